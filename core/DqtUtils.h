// Small routines every unit of the program shares: text to number where bad
// text must not stop the program, hexadecimal and binary text, significant
// digit and rounded-step number text, the meters' packed date and time, the
// compact 16-bit float of device data, version text, the message-pumping
// delay and the diagnostic trace.
//
// Text is UTF-8 (std::string). Routines that work "per character" treat the
// ASCII characters as the meters and files use them and never cut a UTF-8
// sequence; positions are byte positions. The only routines that throw are
// HexToInt and EncodeDateTime (EConvertError).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/Palette.h"

// A text that does not convert (bad hexadecimal digit, impossible date).
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------
// Text encodings
// ---------------------------------------------------------------------------

// A malformed UTF-8 sequence becomes U+FFFD; never throws.
std::u16string Utf8ToUtf16(std::string_view text);
// An unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
// The 8-bit texts that cross the outside libraries' boundaries: one byte per
// character, a character above U+00FF (or a malformed sequence) becomes "?".
std::string Utf8ToLatin1(std::string_view text);
std::string Latin1ToUtf8(std::string_view bytes);

// ---------------------------------------------------------------------------
// Text
// ---------------------------------------------------------------------------

// Remove every character at or below the blank (controls included) from the
// ends, as the operator's typing and fixed-width fields leave them.
std::string Trim(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);

// "a".."z" become "A".."Z"; everything else is returned unchanged.
char UpCaseChar(char c);
char16_t UpCaseChar(char16_t c);

// The text trimmed, then without every occurrence of `c`. The char32_t form
// removes a whole (possibly multi-byte) character.
std::string RemoveChar(std::string_view text, char c);
std::string RemoveChar(std::string_view text, char32_t c);

// The file-name part of the path ("/" or "\" separate folders), trimmed and
// cut before its last "." when it has one.
std::string FileBaseName(std::string_view path);
// The extension of the file-name part, its "." included and its case kept
// ("a/b.BSF" -> ".BSF"); empty when the name has no ".". A "." in a folder
// name does not count.
std::string ExtractFileExt(std::string_view path);
// The path with the extension of its file-name part replaced by `ext` (given
// with its "."), or `ext` appended when the name has none.
std::string ChangeFileExt(std::string_view path, std::string_view ext);
// The folder part of the path up to and including its last "/" or "";
// empty for a bare file name.
std::string ExtractFilePath(std::string_view path);
// A regular file (or a link to one) exists under this name.
bool FileExists(const std::string& path);

// 1-based position of the last `c` in the text, 0 when there is none.
int LastCharPos(char c, std::string_view text);

// The text without each run from `open` to the next `close`, both included;
// runs do not nest; an `open` without a `close` removes the rest.
std::string StripEnclosed(std::string_view text, char open, char close);

// Splits at the first occurrence of `separator` (trimming the text first and
// both halves afterwards when `trim` is set). Not found (or an empty
// separator): left is the (trimmed) text, right is empty.
void SplitAt(std::string_view text, std::string_view separator, bool trim, std::string& left,
             std::string& right);
void SplitTrimmed(std::string_view text, std::string_view separator, std::string& left,
                  std::string& right);

// ---------------------------------------------------------------------------
// Hexadecimal, binary and byte buffers
// ---------------------------------------------------------------------------

// Two upper-case hexadecimal digits per byte, no separator.
std::string BytesToHex(const void* bytes, std::uint16_t count);
// Exactly n upper-case digits of the n lowest nibbles; n <= 0 gives "".
std::string HexDigits(std::uint32_t value, int n);
// Hexadecimal text (either case) to a 32-bit value; digits beyond the eighth
// push the highest ones out. Any other character, or empty text, throws
// EConvertError("Illegal Hexadecimal Character").
std::uint32_t HexToInt(std::string_view text);
// HexToInt, but 0 for empty or bad text.
std::uint32_t SafeHexToInt(std::string_view text);

// At least `digits` binary digits, a blank before every `group` digits
// counted from the right end of the requested width (5, 8, 4 -> "0000 0101").
std::string IntToBinStr(std::uint32_t value, int digits, int group);

// b0 is the highest byte.
std::uint32_t BytesToDWord(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3);
// One Latin-1 character per byte, up to the first zero byte or `count`.
std::string BytesToStr(const void* buffer, std::size_t count);
// The text as Latin-1, at most size - 1 bytes of it, then a zero byte; a
// size of 0 writes nothing.
void StrToBytes(void* buffer, std::size_t size, std::string_view text);
// True when count is 0 or every byte is 0xFF (erased flash).
bool AllBytesFF(const void* buffer, std::uint16_t count);

// ---------------------------------------------------------------------------
// Numbers
// ---------------------------------------------------------------------------

// Nearest integer, halves to the even one.
double Round(double value);

// Decimal text (blanks around it allowed) to a 32-bit integer; empty, bad or
// out-of-range text gives 0.
std::int32_t SafeStrToInt(std::string_view text);
// The text trimmed, the user's thousands separators removed, read with the
// user's decimal separator (optional sign and exponent); empty, bad or
// out-of-range text gives 0.0.
double SafeStrToFloat(std::string_view text);

// `value` with exactly `decimals` decimals (halves away from zero, the
// user's decimal separator; no "-" when every digit shown is 0).
// Non-finite values give "NaN", "INF" or "-INF".
std::string FormatFixed(double value, int decimals);

// `value` to about n significant digits, trailing decimal zeros removed;
// "Ovf" from 10^9 up (and for an infinite value), "NaN" for not-a-number.
// (A Single argument widens exactly, so callers may pass either.)
std::string SigDigitsStr(int n, double value);
// Four significant digits, the last rounded to a step of 1, 2 or 5
// (123456 -> "123500", 12.5 -> "12.50", -0.5 -> "-0.500"); "Ovf" or "NaN"
// for a value that is not finite.
std::string NiceNumberStr(float value);

// Digit text and decimal-point position for a display field of `width`
// digits ("-" takes the first place of a negative value): 12.5 in 6 gives
// "125000" with the point after digit 2. Answers true when the text fills
// exactly the field; false when the value is too large (the text keeps all
// its digits, position = width) or not finite (a field of "-", position =
// width).
bool LCDDigitField(int width, double value, std::string& digits, int& pointPos);

// major.minor.build from bits 24-31, 16-23, 0-15.
std::string VersionStrSep(std::uint32_t version, std::string_view separator);
std::string VersionStr(std::uint32_t version);
// major.minor.build from bits 12-15, 8-11, 0-7 (0x3219 -> "3.2.25").
std::string WordVersionStr(std::uint16_t version);

// Rounded and limited; not-a-number gives 0 and -128.
std::uint8_t ClampToByte(double value);
std::int8_t ClampToShortInt(double value);

// MHz of a sampling-rate index (bit 7 ignored): 0 0.5, 1 1, 3 3, 4 4, 5 6,
// anything else 2.
float SamplingRateToMHz(std::uint8_t samplingRate);

// The viewing filter's blend factors, 2^-i for setting i.
inline constexpr std::array<float, 10> FilterFactors = {
    1.0f, 0.5f, 0.25f, 0.125f, 0.0625f, 0.03125f, 0.015625f, 0.0078125f, 0.00390625f, 0.001953125f};
// The factor for a filter setting; a setting outside 0..9 uses the last.
float FilterFactor(int setting);

// ---------------------------------------------------------------------------
// Compact 16-bit float of device data
// ---------------------------------------------------------------------------
// Bit 15 sign, bits 11-14 exponent field E, bits 0-10 mantissa m; with the
// field's exponent offset k the value is (1 + m/2048) * 2^(E + 10 - k) for
// E >= 1 and m * 2^-k for E = 0. 0x7FFF is the largest magnitude.

// Truncating to 11 mantissa bits; too large saturates (0x7FFF, 0xFFFF), too
// small gives 0; not-a-number gives 0.
std::uint16_t EncodeFloat16(int k, float value);
// The same, the 11 mantissa bits rounded half up.
std::uint16_t EncodeFloat16Rounded(int k, float value);
// 0x0000 and 0x8000 both decode to +0.0.
float DecodeFloat16(std::uint16_t word, int k);

// Scaled waveform sample: bits 3-15 a signed value in steps of 8, bits 0-2
// a scale code s; the value is that number * 2^(s - 3), truncated toward 0.
std::int32_t DecodeScaled16(std::uint16_t word);

// ---------------------------------------------------------------------------
// Colours and cubic curves
// ---------------------------------------------------------------------------
// Colours are window colours (TColor, core/Palette.h): red in bits 0-7,
// green 8-15, blue 16-23.

// A colour from a hue (degrees, any integer) at a brightness percent (255 at
// 100 and above): three sines 120 degrees apart, each channel rounded (halves
// to even) and taken as its low 8 bits.
TColor HueToColour(int hue, int percent);

// The luma/chroma split used to dim or brighten a colour: Y 0..255, C1 and
// C2 -128..127, each rounded and limited (ClampToByte, ClampToShortInt), so
// strong colours saturate their chroma. Packed as Y + C1 x 2^8 + C2 x 2^16
// (the chroma values as bytes).
void ColourToYCC(TColor colour, std::uint8_t& Y, std::int8_t& C1, std::int8_t& C2);
constexpr std::uint32_t PackYCC(std::uint8_t Y, std::int8_t C1, std::int8_t C2)
{
    return static_cast<std::uint32_t>(Y) | static_cast<std::uint32_t>(static_cast<std::uint8_t>(C1)) << 8 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(C2)) << 16;
}
TColor YCCToColour(std::uint32_t packedYCC);
// The colour with its luma scaled by percent / 100 (0..255) and its chroma
// kept.
TColor ScaleBrightness(TColor colour, int percent);

// A cubic basis matrix, column by column: element 4c + r is row r, column c;
// row 0 weighs u^3, row 1 u^2, row 2 u, row 3 the constant; column j weighs
// control point j of the segment's four points P0..P3.
using TSplineMatrix = std::array<float, 16>;
// The cardinal-spline basis of tension t (the segment runs from P1 to P2).
TSplineMatrix CardinalMatrix(float t);
// Kinds of SplineSegmentCoefficients.
inline constexpr int SplineBSpline = 0;   // uniform cubic B-spline (any kind but 1)
inline constexpr int SplineCardinal = 1;

// Coefficients of one segment, per coordinate: out[k] weighs u^k, so the
// coordinate at u is out[0] + out[1] u + out[2] u^2 + out[3] u^3. The points
// are the four values P0..P3 of each coordinate. Products are summed in
// extended precision and stored as Singles.
void SplineSegmentCoefficients(int kind, std::array<float, 4>& xOut, std::array<float, 4>& yOut,
                               const std::array<float, 4>& yPoints, const std::array<float, 4>& xPoints,
                               float tension);

// ---------------------------------------------------------------------------
// Date and time
// ---------------------------------------------------------------------------

// Days since 1899-12-30 00:00, the time of day as the fraction. Before that
// day the whole days count down and the fraction still counts up.
using TDateTime = double;

bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                       int millisecond, TDateTime& result);
// Throws EConvertError for fields that make no date or time.
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond);
// Fields of a date-time, milliseconds rounded; false (all fields 0) for a
// value outside the years 1-9999 or not finite.
bool DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute,
                    int& second, int& millisecond);
// The local date and time.
TDateTime Now();
// The weekday of the date, 1 Sunday .. 7 Saturday; 0 for a value that is no
// date-time (see DecodeDateTime).
int DayOfWeek(TDateTime value);

// The meters' packed date and time: bits 26-30 year - 2000, 22-25 month,
// 17-21 day, 12-16 hour, 6-11 minute, 0-5 second. A word that makes no valid
// date or time gives 0.0.
TDateTime SDateTimeToDateTime(std::uint32_t packed);
// Each field masked to its width (years outside 2000-2031 wrap);
// milliseconds dropped; a value that is no date-time gives 0.
std::uint32_t DateTimeToSDateTime(TDateTime value);

// ---------------------------------------------------------------------------
// Waits and folders
// ---------------------------------------------------------------------------

// Waits `seconds` (to the millisecond) while the main thread keeps running
// posted work, timers and window events; on another thread a plain sleep. A
// wait of 0, a negative or a non-finite one processes what is pending once
// and returns.
void DelaySeconds(double seconds);

// Folder numbers the program asks for.
inline constexpr int CSIDL_PERSONAL = 0x0005;        // the user's documents
inline constexpr int CSIDL_APPDATA = 0x001A;         // per-user program data
inline constexpr int CSIDL_LOCAL_APPDATA = 0x001C;   // the same here
// The folder's path (nothing is created); empty for a number without one.
std::string SpecialFolderPath(int csidl);

// ---------------------------------------------------------------------------
// Diagnostic trace
// ---------------------------------------------------------------------------
// A line is a text and a colour $00BBGGRR (low 24 bits sent); nothing is sent
// and nothing fails when no viewer listens. Safe from any thread.

// To the viewer "TDebugMessageFormMulti": the routine behind every log line.
void SendDebugMessageMulti(std::uint32_t colour, std::string_view text);
// To the viewer "TDebugMessageForm".
void SendDebugMessage(std::uint32_t colour, std::string_view text);
// SendDebugMessageMulti(0, text).
void SendDebugText(std::string_view text);
