/*
 * Shared helpers: conversions among UTF-8, UTF-16 and Latin-1; trimming, splitting and file-name
 * text; hex, binary and byte-buffer formatting; lenient number parsing and formatting that read
 * the decimal and thousand separators from FormatSettings(); a compact 16-bit float and a scaled
 * 16-bit integer; colour and spline arithmetic; and date serials counted in days from 1899-12-30
 * with the time as fraction. Most converters answer a neutral value (0, empty text, false) on bad
 * input, while HexToInt and EncodeDateTime throw EConvertError. Waits, folder lookups and trace
 * messages pass through to the platform layer.
 */
#include "core/DqtUtils.h"

#include "core/FormatSettings.h"
#include "platform/Platform.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <limits>
#include <vector>

namespace {

// Lies above the largest code point 0x10FFFF, so it cannot be mistaken for a decoded character;
// Utf8ToUtf16 turns it into Replacement and Utf8ToLatin1 into '?'.
constexpr char32_t BadSequence = 0xFFFFFFFFu;
constexpr char32_t Replacement = 0xFFFD;

// One code point from position i (advanced past it); a malformed, overlong
// or surrogate sequence consumes one byte and answers BadSequence.
char32_t NextCodePoint(std::string_view s, std::size_t& i)
{
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int extra;
    char32_t cp;
    char32_t min;
    // The lead byte gives the count of continuation bytes and its payload bits; min is the
    // smallest code point that needs that length, so an overlong form such as C0 80, which would
    // decode to 0, is refused below.
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        ++i;
        return BadSequence;
    }
    // The whole sequence must fit: a three-byte lead at the last or next-to-last position is
    // truncated.
    if (i + static_cast<std::size_t>(extra) >= s.size()) {
        ++i;
        return BadSequence;
    }
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        // Only the lead byte is consumed on failure, so the byte that broke the sequence is
        // examined again as a possible start.
        if ((b & 0xC0) != 0x80) {
            ++i;
            return BadSequence;
        }
        // Each continuation byte adds six payload bits: E2 82 AC gives (2 << 12) | (2 << 6) | 0x2C
        // = 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    // Code points past 0x10FFFF and the surrogate range D800-DFFF are refused as characters on
    // their own.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return BadSequence;
    }
    i += static_cast<std::size_t>(extra) + 1;
    return cp;
}

// The branch is chosen by magnitude, giving the shortest form: 0xE9 becomes the two bytes C3 A9.
void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool IsBlank(char c)
{
    // Every control character and the space count as blank, so trimming also drops tabs, line ends
    // and NULs.
    return static_cast<unsigned char>(c) <= 0x20;
}

std::string_view TrimView(std::string_view s)
{
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

const char HexChars[] = "0123456789ABCDEF";

int HexNibble(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string DigitsWithPoint(std::string digits, int decimals, bool negative)
{
    // Taken before the separator is inserted, so a value that rounds to zero loses its minus:
    // "000" with 2 decimals and negative gives "0.00".
    const bool allZero = digits.find_first_not_of('0') == std::string::npos;
    // digits must hold more characters than decimals; "12345" with 2 decimals becomes "123.45"
    // with the user's separator.
    if (decimals > 0)
        digits.insert(digits.size() - static_cast<std::size_t>(decimals), 1, FormatSettings().DecimalSeparator);
    if (negative && !allZero)
        digits.insert(digits.begin(), '-');
    return digits;
}

// Days from 0000-03-01 style civil counting (proleptic Gregorian).
// Constant-evaluated, so that DateDelta is ready before any other unit's
// static initialiser encodes a date.
constexpr std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // Counting years from March puts the leap day at the end of the year, so the month offsets
    // before it never depend on the year.
    y -= m <= 2;
    // Floor division into 400-year eras of 146097 days, correct for negative years too.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year: (153 * monthIndex + 2) / 5 gives the days of the months before
    // it, March being index 0.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The result counts days from 1970-01-01: for 1970-01-01, y is 1969, era 4, doe 135080, and 4
    // * 146097 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day)
{
    // Inverse of DaysFromCivil: moves the count to a March-based epoch, splits it into 400-year
    // eras and recovers year, month and day.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the next civil year in the March-based count.
    year = static_cast<int>(y + (month <= 2));
}

// 1899-12-30 counted from 1970-01-01, i.e. -25569; subtracting it makes 1899-12-30 serial 0.
constexpr std::int64_t DateDelta = DaysFromCivil(1899, 12, 30);
constexpr double MSecsPerDay = 86400000.0;

bool IsLeap(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// The pieces of a compact float encoding shared by both rounding forms.
std::uint16_t EncodeFloat16Impl(int k, float value, bool rounded)
{
    if (std::isnan(value))
        return 0;
    std::uint16_t sign = 0;
    if (value < 0) {
        sign = 0x8000;
        value = -value;
    }
    if (value == 0)
        return 0;
    if (std::isinf(value))
        return static_cast<std::uint16_t>(sign | 0x7FFF);
    // value = significand * 2^(exponent - 24), significand of 24 bits.
    int exponent;
    // frexp gives a fraction in [0.5, 1), so significand has its leading one at bit 23; m keeps
    // the next 11 bits and drops the lowest 12.
    const float fraction = std::frexp(value, &exponent);
    auto significand = static_cast<std::uint32_t>(std::ldexp(fraction, 24));
    std::uint32_t m = (significand >> 12) & 0x7FF;
    int unbiased = exponent - 1;
    if (rounded) {
        // Rounding adds the highest dropped bit; a carry out of the 11 bits (m == 0x800) moves the
        // value to the next power of two.
        m += (significand >> 11) & 1;
        if (m == 0x800) {
            m = 0;
            ++unbiased;
        }
    }
    // k shifts the exponent, scaling the encodable range by 2^k: with k 12, 1.0 has e 12 and
    // encodes as 0x1000; with k 0 it has e 0 and encodes as 1.
    const int e = unbiased + k;
    // Exponents past 25 saturate to 0x7FFF with the sign; below 0 the value encodes as 0, sign
    // included.
    if (e > 25)
        return static_cast<std::uint16_t>(sign | 0x7FFF);
    if (e < 0)
        return 0;
    // Below 12 the hidden bit is written out and shifted, so the word holds value * 2^k truncated
    // to an integer, with exponent field 0.
    if (e < 12)
        return static_cast<std::uint16_t>(sign | ((m | 0x800) >> (11 - e)));
    // Otherwise the exponent field, e - 10 and so 2 to 15, sits in bits 11-14 above the 11 stored
    // bits.
    return static_cast<std::uint16_t>(sign | ((e - 10) << 11) | m);
}

}  // namespace

// ---------------------------------------------------------------------------
// Text encodings
// ---------------------------------------------------------------------------

std::u16string Utf8ToUtf16(std::string_view text)
{
    std::u16string out;
    // A UTF-8 text never needs more UTF-16 units than it has bytes, so this reserve is enough.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp = NextCodePoint(text, i);
        if (cp == BadSequence)
            cp = Replacement;
        // Code points past the 16-bit range become a surrogate pair: U+1F600 gives D83D DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = Replacement;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

std::string Utf8ToLatin1(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char32_t cp = NextCodePoint(text, i);
        // Anything past 0xFF, malformed bytes included, becomes one '?' per code point or bad
        // byte.
        out += cp <= 0xFF ? static_cast<char>(cp) : '?';
    }
    return out;
}

std::string Latin1ToUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    // Each byte is its own code point; bytes 80-FF become two UTF-8 bytes.
    for (char c : bytes)
        AppendUtf8(out, static_cast<unsigned char>(c));
    return out;
}

// ---------------------------------------------------------------------------
// Text
// ---------------------------------------------------------------------------

std::string Trim(std::string_view text)
{
    return std::string(TrimView(text));
}

std::string TrimLeft(std::string_view text)
{
    std::size_t b = 0;
    while (b < text.size() && IsBlank(text[b]))
        ++b;
    return std::string(text.substr(b));
}

std::string TrimRight(std::string_view text)
{
    std::size_t e = text.size();
    while (e > 0 && IsBlank(text[e - 1]))
        --e;
    return std::string(text.substr(0, e));
}

char UpCaseChar(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

char16_t UpCaseChar(char16_t c)
{
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

std::string RemoveChar(std::string_view text, char c)
{
    // Blanks at both ends are trimmed before removing: " a-b " with '-' gives "ab".
    std::string out(TrimView(text));
    out.erase(std::remove(out.begin(), out.end(), c), out.end());
    return out;
}

std::string RemoveChar(std::string_view text, char32_t c)
{
    std::string needle;
    // The character is searched as its UTF-8 bytes; a byte that starts no match is copied and the
    // search goes on at the next byte.
    AppendUtf8(needle, c);
    const std::string_view trimmed = TrimView(text);
    std::string out;
    out.reserve(trimmed.size());
    std::size_t i = 0;
    while (i < trimmed.size()) {
        if (trimmed.compare(i, needle.size(), needle) == 0) {
            i += needle.size();
        } else {
            out += trimmed[i];
            ++i;
        }
    }
    return out;
}

std::string FileBaseName(std::string_view path)
{
    const std::size_t slash = path.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // Trimmed after the directory is cut off, then everything from the last dot on goes:
    // "C:\data\run.01.dat" gives "run.01", ".profile" an empty name.
    name = TrimView(name);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos)
        name = name.substr(0, dot);
    return std::string(name);
}

std::string ExtractFileExt(std::string_view path)
{
    const std::size_t slash = path.find_last_of("/\\");
    const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    const std::size_t dot = path.rfind('.');
    // A dot in a directory name is no extension: "dir.v2/file" has none, "a/b.txt" has ".txt", dot
    // included.
    if (dot == std::string_view::npos || dot < start)
        return {};
    return std::string(path.substr(dot));
}

std::string ChangeFileExt(std::string_view path, std::string_view ext)
{
    const std::string current = ExtractFileExt(path);
    // Replaces the extension or appends one: "a/b.txt" and "a/b" with ".csv" both give "a/b.csv".
    return std::string(path.substr(0, path.size() - current.size())) + std::string(ext);
}

std::string ExtractFilePath(std::string_view path)
{
    const std::size_t slash = path.find_last_of("/\\");
    // The path keeps its trailing separator; a bare name gives an empty path.
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

bool FileExists(const std::string& path)
{
    std::error_code error;
    // The error_code form does not throw; a directory and a missing path both answer false.
    return !path.empty() && std::filesystem::is_regular_file(path, error);
}

int LastCharPos(char c, std::string_view text)
{
    const std::size_t p = text.rfind(c);
    // One-based position of the last occurrence, 0 when absent: '.' in "a.b.c" gives 4.
    return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

std::string StripEnclosed(std::string_view text, char open, char close)
{
    std::string out;
    out.reserve(text.size());
    bool inside = false;
    // No nesting: the first close ends the enclosed part, so "a(b(c)d)e" with '(' and ')' gives
    // "ad)e"; an open without a close drops the rest.
    for (char c : text) {
        if (inside) {
            if (c == close)
                inside = false;
        } else if (c == open) {
            inside = true;
        } else {
            out += c;
        }
    }
    return out;
}

void SplitAt(std::string_view text, std::string_view separator, bool trim, std::string& left,
             std::string& right)
{
    const std::string_view whole = trim ? TrimView(text) : text;
    // An empty separator never splits; otherwise only the first occurrence splits, and without one
    // the whole text goes left and right is emptied.
    const std::size_t p = separator.empty() ? std::string_view::npos : whole.find(separator);
    if (p == std::string_view::npos) {
        left = std::string(whole);
        right.clear();
        return;
    }
    std::string_view l = whole.substr(0, p);
    std::string_view r = whole.substr(p + separator.size());
    if (trim) {
        l = TrimView(l);
        r = TrimView(r);
    }
    // The halves may alias the text; build them before assigning.
    std::string newLeft(l);
    std::string newRight(r);
    left = std::move(newLeft);
    right = std::move(newRight);
}

void SplitTrimmed(std::string_view text, std::string_view separator, std::string& left,
                  std::string& right)
{
    SplitAt(text, separator, true, left, right);
}

// ---------------------------------------------------------------------------
// Hexadecimal, binary and byte buffers
// ---------------------------------------------------------------------------

std::string BytesToHex(const void* bytes, std::uint16_t count)
{
    std::string out;
    if (count == 0 || bytes == nullptr)
        return out;
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    out.reserve(2u * count);
    for (std::uint16_t i = 0; i < count; ++i) {
        out += HexChars[p[i] >> 4];
        out += HexChars[p[i] & 0x0F];
    }
    return out;
}

std::string HexDigits(std::uint32_t value, int n)
{
    if (n <= 0)
        return {};
    // Exactly n digits: past eight the extra leading ones stay '0', below eight the high digits
    // are cut, so HexDigits(0x1234, 2) gives "34".
    std::string out(static_cast<std::size_t>(n), '0');
    for (int i = 0; i < n && i < 8; ++i)
        out[static_cast<std::size_t>(n - 1 - i)] = HexChars[(value >> (4 * i)) & 0x0F];
    return out;
}

std::uint32_t HexToInt(std::string_view text)
{
    // No prefix, sign or blank is accepted; any such character throws.
    if (text.empty())
        throw EConvertError("Illegal Hexadecimal Character");
    std::uint32_t value = 0;
    for (char c : text) {
        const int nibble = HexNibble(c);
        if (nibble < 0)
            throw EConvertError("Illegal Hexadecimal Character");
        // Digits past the eighth shift the earlier ones out of the 32-bit result.
        value = (value << 4) + static_cast<std::uint32_t>(nibble);
    }
    return value;
}

std::uint32_t SafeHexToInt(std::string_view text)
{
    // Empty text and an illegal character both answer 0, the same as "0".
    if (text.empty())
        return 0;
    try {
        return HexToInt(text);
    } catch (const EConvertError&) {
        return 0;
    }
}

std::string IntToBinStr(std::uint32_t value, int digits, int group)
{
    // Built from the lowest bit up, then turned round; the blank between two
    // digits belongs to the lower one's level.
    std::string out;
    // Trace 5 with digits 4, group 0: the loop emits 1, 0, 1, 0 and stops once value is at most 1
    // and digits below 2; reversed, "0101". Larger values get more digits than asked.
    for (;;) {
        out += (value & 1) ? '1' : '0';
        if (value <= 1 && digits < 2)
            break;
        // With group 4 and digits 8 a blank follows the digit emitted at digits 5, so 5 reads
        // "0000 0101".
        if (group > 0 && digits % group == 1)
            out += ' ';
        value >>= 1;
        --digits;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

std::uint32_t BytesToDWord(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3)
{
    return (std::uint32_t{b0} << 24) | (std::uint32_t{b1} << 16) | (std::uint32_t{b2} << 8) | b3;
}

std::string BytesToStr(const void* buffer, std::size_t count)
{
    if (buffer == nullptr)
        return {};
    const auto* p = static_cast<const char*>(buffer);
    std::size_t n = 0;
    // Stops at the first NUL or after count bytes, reading the bytes as Latin-1.
    while (n < count && p[n] != 0)
        ++n;
    return Latin1ToUtf8(std::string_view(p, n));
}

void StrToBytes(void* buffer, std::size_t size, std::string_view text)
{
    if (buffer == nullptr || size == 0)
        return;
    // Characters beyond Latin-1 become '?'; at most size - 1 bytes are copied so the terminating
    // NUL always fits.
    const std::string bytes = Utf8ToLatin1(text);
    const std::size_t n = std::min(bytes.size(), size - 1);
    auto* p = static_cast<char*>(buffer);
    std::memcpy(p, bytes.data(), n);
    p[n] = 0;
}

bool AllBytesFF(const void* buffer, std::uint16_t count)
{
    // An empty range holds no other byte, so it answers true even for a null buffer.
    if (count == 0)
        return true;
    if (buffer == nullptr)
        return false;
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    return std::all_of(p, p + count, [](std::uint8_t b) { return b == 0xFF; });
}

// ---------------------------------------------------------------------------
// Numbers
// ---------------------------------------------------------------------------

double Round(double value)
{
    if (!std::isfinite(value))
        return value;
    // Ties go to the even neighbour: 2.5 gives 2, 3.5 gives 4, -2.5 gives -2 since floor -3 is
    // odd. NaN and infinities pass through.
    const double lower = std::floor(value);
    const double diff = value - lower;
    if (diff < 0.5)
        return lower;
    if (diff > 0.5)
        return lower + 1.0;
    return std::fmod(lower, 2.0) == 0.0 ? lower : lower + 1.0;
}

std::int32_t SafeStrToInt(std::string_view text)
{
    const std::string_view t = TrimView(text);
    if (t.empty())
        return 0;
    std::size_t start = 0;
    bool negative = false;
    if (t[0] == '+' || t[0] == '-') {
        negative = t[0] == '-';
        start = 1;
    }
    if (start >= t.size())
        return 0;
    std::int64_t value = 0;
    for (std::size_t i = start; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9')
            return 0;
        value = value * 10 + (t[i] - '0');
        // Stopping past 2^31 keeps the 64-bit sum from overflowing on long digit strings while
        // still letting "-2147483648" through.
        if (value > std::int64_t{1} << 31)
            return 0;
    }
    if (negative)
        value = -value;
    // Only the positive side can still be out of range: "2147483648" gives 0.
    if (value > std::numeric_limits<std::int32_t>::max())
        return 0;
    return static_cast<std::int32_t>(value);
}

double SafeStrToFloat(std::string_view text)
{
    const TFormatSettings& fs = FormatSettings();
    std::string t;
    // Every thousand separator is dropped wherever it stands: with '.' for thousands and ',' for
    // decimals, "1.234,5" becomes "1234,5", then "1234.5".
    for (char c : TrimView(text))
        if (c != fs.ThousandSeparator)
            t += c;
    if (t.empty())
        return 0.0;
    // Validate the shape ourselves so that only the user's separator counts
    // as the decimal point, then hand a "." form to the exact reader.
    std::string plain;
    std::size_t i = 0;
    // A leading '+' is dropped from the copy since from_chars refuses it.
    if (t[i] == '+' || t[i] == '-') {
        if (t[i] == '-')
            plain += '-';
        ++i;
    }
    int mantissaDigits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        plain += t[i++];
        ++mantissaDigits;
    }
    if (i < t.size() && t[i] == fs.DecimalSeparator) {
        plain += '.';
        ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
            plain += t[i++];
            ++mantissaDigits;
        }
    }
    // At least one digit on either side of the separator: ",5" reads 0.5, "-" and "," read 0.
    if (mantissaDigits == 0)
        return 0.0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        plain += 'e';
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-'))
            plain += t[i++];
        int expDigits = 0;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
            plain += t[i++];
            ++expDigits;
        }
        if (expDigits == 0)
            return 0.0;
    }
    // A trailing character, such as a second separator, makes the result 0, as does an
    // out-of-range value like "1e999" below.
    if (i != t.size())
        return 0.0;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    if (ec != std::errc() || end != plain.data() + plain.size() || !std::isfinite(value))
        return 0.0;
    return value;
}

std::string FormatFixed(double value, int decimals)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "INF" : "-INF";
    if (decimals < 0)
        decimals = 0;
    constexpr int MaxDecimals = 1099;  // past a double's 1074 fraction digits
    if (decimals > MaxDecimals)
        decimals = MaxDecimals;
    // Correctly rounded digits already agree with rounding half away from
    // zero, except on an exact tie, where they round to even. A tie at
    // `decimals` places needs the value's lowest set bit at
    // 2^-(decimals + 1), i.e. |value| x 2^(decimals + 1) an odd integer
    // (ldexp is exact here; an overflow means a large integer, no tie).
    const double magnitude = std::fabs(value);
    const double scaled = std::ldexp(magnitude, decimals + 1);
    const bool tie = std::isfinite(scaled) && std::floor(scaled) == scaled && std::fmod(scaled, 2.0) == 1.0;
    // 309 integer digits, the point and the fraction at most.
    char buf[309 + 2 + MaxDecimals + 2];
    // On a tie one more digit is asked for, which to_chars writes exactly as 5, so rounding away
    // from zero is done here. Trace 0.125 at 2 decimals: scaled is 1, odd, a tie; "0.125" becomes
    // "0125", the 5 goes and "012" rounds to "013", read 0.13.
    const int precision = tie ? decimals + 1 : decimals;
    const auto result = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::fixed, precision);
    std::string digits;
    digits.reserve(static_cast<std::size_t>(result.ptr - buf) + 1);
    for (const char* c = buf; c < result.ptr; ++c)
        if (*c != '.')
            digits += *c;
    if (tie) {
        // The last digit is the exact 5: drop it and round the rest up.
        digits.pop_back();
        std::size_t j = digits.size();
        // Carries through nines: 9.5 at 0 decimals gives "95", then "9", then "0" with a new
        // leading 1, "10".
        while (j > 0 && digits[j - 1] == '9')
            digits[--j] = '0';
        if (j == 0)
            digits.insert(digits.begin(), '1');
        else
            ++digits[j - 1];
    }
    return DigitsWithPoint(std::move(digits), decimals, value < 0);
}

std::string SigDigitsStr(int n, double value)
{
    if (std::isnan(value))
        return "NaN";
    double a = std::fabs(value);
    int i = 1;
    // i counts the integer digits up to 10; 1e9 and above, infinities included, give "Ovf".
    while (a >= 10 && i < 10) {
        a /= 10;
        ++i;
    }
    if (i >= 10)
        return "Ovf";
    // Decimals left for n significant digits; values below 1 count one integer digit, so 0.012345
    // with n 3 gives "0.01".
    const int d = n - i;
    if (d < 1)
        return FormatFixed(value, 0);
    std::string s = FormatFixed(value, d);
    // Trailing zeros, then a bare separator, go: 12.50 becomes "12.5", 3.00 "3"; integer zeros are
    // never reached.
    while (!s.empty() && s.back() == '0')
        s.pop_back();
    if (!s.empty() && s.back() == FormatSettings().DecimalSeparator)
        s.pop_back();
    return s;
}

std::string NiceNumberStr(float value)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return "Ovf";
    if (value == 0)
        return "0";
    const bool negative = value < 0;
    double a = std::fabs(static_cast<double>(value));
    int e = 0;
    // Scales the magnitude into [1000, 10000) so a holds four integer digits, with value = a *
    // 10^e.
    while (a < 1000) {
        a *= 10;
        --e;
    }
    while (a >= 10000) {
        a /= 10;
        ++e;
    }
    std::int64_t n;
    // Rounds the fourth digit to a step of 1, 2 or 5 by size: 98765 gives a 9876.5, n 9875 and
    // "98750"; a carry to 10000 becomes 1000 one decade up.
    if (a < 2000) {
        n = static_cast<std::int64_t>(Round(a));
    } else if (a < 5000) {
        n = 2 * static_cast<std::int64_t>(Round(a / 2));
    } else {
        n = 5 * static_cast<std::int64_t>(Round(a / 5));
        if (n == 10000) {
            n = 1000;
            ++e;
        }
    }
    const std::string sign = negative ? "-" : "";
    // From 1000 up the value is written whole, n followed by e zeros.
    if (e >= 0)
        return sign + std::to_string(n) + std::string(static_cast<std::size_t>(e), '0');
    // From 1 to below 1000 the four digits take -e decimals: 3.14159 gives a 3141.59, n 3142 (step
    // 2) and "3.142".
    if (e >= -3)
        return DigitsWithPoint(std::to_string(n), -e, negative);
    // Below 1: three digits of n, as thousandths ("0.000"), halves away from
    // zero as the decimal text reads.
    const std::int64_t m = (n + 5) / 10;  // value = m * 10^(e + 1)
    // Trace 0.0123456: n 1235 and e -5, so m 124, shift 1 and thousandths 12, printed "0.012".
    const int shift = -(e + 4);           // digits of m below the thousandths
    std::int64_t thousandths = 0;
    // A shift of 5 or more leaves thousandths 0 and the text "0.000", without a minus.
    if (shift < 5) {
        std::int64_t p = 1;
        for (int s = 0; s < shift; ++s)
            p *= 10;
        thousandths = (m + p / 2) / p;
    }
    std::string digits = std::to_string(thousandths);
    if (digits.size() < 4)
        digits.insert(0, 4 - digits.size(), '0');
    return DigitsWithPoint(std::move(digits), 3, negative);
}

bool LCDDigitField(int width, double value, std::string& digits, int& pointPos)
{
    if (!std::isfinite(value)) {
        // A non-finite value fills the field with dashes and reports that it does not fit.
        digits.assign(static_cast<std::size_t>(std::max(width, 0)), '-');
        pointPos = width;
        return false;
    }
    std::string sign;
    if (value < 0) {
        sign = "-";
        value = -value;
    }
    if (value == 0) {
        digits.assign(static_cast<std::size_t>(std::max(width, 0)), '0');
        pointPos = 1;
        return true;
    }
    const int places = width - static_cast<int>(sign.size());
    // places is what the sign leaves; largest is the biggest integer they hold, 9999 for four.
    const double largest = std::pow(10.0, std::max(places, 0)) - 1.0;
    pointPos = width;
    // Moves the point left while ten times the value still fits, so pointPos ends as the digit
    // count before the point, at least 1. Trace width 4, 3.14159: pointPos goes 4, 3, 2, 1 as
    // value reaches 3141.59, and "3142" reads 3.142.
    while (Round(value * 10) <= largest && pointPos >= 2) {
        value *= 10;
        --pointPos;
    }
    std::string text = FormatFixed(Round(value), 0);
    // Small results are zero-padded to the field; a value too large leaves more characters than
    // width and answers false.
    if (static_cast<int>(text.size()) < places)
        text.insert(0, static_cast<std::size_t>(places) - text.size(), '0');
    digits = sign + text;
    return static_cast<int>(digits.size()) == width;
}

std::string VersionStrSep(std::uint32_t version, std::string_view separator)
{
    // Top byte, next byte, then the low 16 bits: 0x01020003 gives "1.2.3".
    std::string s = std::to_string(version >> 24);
    s += separator;
    s += std::to_string((version >> 16) & 0xFF);
    s += separator;
    s += std::to_string(version & 0xFFFF);
    return s;
}

std::string VersionStr(std::uint32_t version)
{
    return VersionStrSep(version, ".");
}

std::string WordVersionStr(std::uint16_t version)
{
    // Top nibble, next nibble, low byte: 0x1203 gives "1.2.3".
    return std::to_string(version >> 12) + "." + std::to_string((version >> 8) & 0x0F) + "." +
           std::to_string(version & 0xFF);
}

std::uint8_t ClampToByte(double value)
{
    // NaN and negatives give 0; the rest rounds half to even and caps at 255.
    if (std::isnan(value) || value < 0)
        return 0;
    const double r = Round(value);
    return r >= 255 ? 255 : static_cast<std::uint8_t>(r);
}

std::int8_t ClampToShortInt(double value)
{
    if (std::isnan(value))
        return -128;
    const double r = Round(value);
    if (r <= -128)
        return -128;
    if (r >= 127)
        return 127;
    return static_cast<std::int8_t>(r);
}

float SamplingRateToMHz(std::uint8_t samplingRate)
{
    // The top bit takes no part; code 2 and any unlisted code give 2.
    switch (samplingRate & 0x7F) {
    case 0: return 0.5f;
    case 1: return 1.0f;
    case 3: return 3.0f;
    case 4: return 4.0f;
    case 5: return 6.0f;
    default: return 2.0f;
    }
}

float FilterFactor(int setting)
{
    // A setting outside the table, negative included, uses its last entry.
    if (setting < 0 || setting >= static_cast<int>(FilterFactors.size()))
        return FilterFactors.back();
    return FilterFactors[static_cast<std::size_t>(setting)];
}

// ---------------------------------------------------------------------------
// Compact 16-bit float
// ---------------------------------------------------------------------------

std::uint16_t EncodeFloat16(int k, float value)
{
    return EncodeFloat16Impl(k, value, false);
}

std::uint16_t EncodeFloat16Rounded(int k, float value)
{
    return EncodeFloat16Impl(k, value, true);
}

float DecodeFloat16(std::uint16_t word, int k)
{
    // Inverse of the encoding for the same k: field 0 holds value * 2^k as an integer, higher
    // fields 0x800 | m times 2^(e - 1 - k); 0x1000 with k 12 decodes to 1.0.
    const int m = word & 0x7FF;
    const int e = (word >> 11) & 0x0F;
    if (m == 0 && e == 0)
        return 0.0f;
    const float magnitude = e == 0 ? std::ldexp(static_cast<float>(m), -k)
                                   : std::ldexp(static_cast<float>(0x800 | m), e + 10 - k - 11);
    return (word & 0x8000) ? -magnitude : magnitude;
}

std::int32_t DecodeScaled16(std::uint16_t word)
{
    // The low three bits scale the rest, read as a signed 16-bit number with those bits cleared,
    // eight times the 13-bit value: s 3 keeps it, each step up doubles, each step down halves,
    // truncating toward zero. 0x0010 (s 0) gives 2.
    const int s = word & 7;
    const std::int32_t n = static_cast<std::int16_t>(word & 0xFFF8);
    if (s >= 3)
        return n * (1 << (s - 3));
    return n / (1 << (3 - s));
}

// ---------------------------------------------------------------------------
// Colours and cubic curves
// ---------------------------------------------------------------------------

TColor HueToColour(int hue, int percent)
{
    // percent sets the peak channel level on a 0-255 scale, capped at 255.
    double v = Round(percent * 2.55);
    if (v >= 256)
        v = 255;
    // The remainder keeps the sign of the hue; the constants are the nine
    // digits the palette was made with.
    const double h = static_cast<double>(hue % 360) / 180.0 * 3.14159265;
    // Each channel is a sine of the hue, a third of a turn apart from the others, raised into
    // 0..v.
    const auto channel = [v](double angle) {
        const double c = Round((1.0 + std::sin(angle)) / 2.0 * v);
        return static_cast<std::uint32_t>(static_cast<std::int64_t>(c)) & 0xFF;
    };
    return channel(h - 2.0943951) | channel(h) << 8 | channel(h + 2.0943951) << 16;
}

void ColourToYCC(TColor colour, std::uint8_t& Y, std::int8_t& C1, std::int8_t& C2)
{
    // The low byte is red, the next green and the third blue, the order YCCToColour writes.
    const double r = colour & 0xFF;
    const double g = (colour >> 8) & 0xFF;
    const double b = (colour >> 16) & 0xFF;
    // The Y weights add up to 1, so grey 128,128,128 gives Y 128 and both chroma terms 0.
    Y = ClampToByte(0.299 * r + 0.587 * g + 0.114 * b);
    C1 = ClampToShortInt(0.511 * r - 0.428 * g - 0.083 * b);
    C2 = ClampToShortInt(-0.173 * r - 0.339 * g + 0.511 * b);
}

TColor YCCToColour(std::uint32_t packedYCC)
{
    const double y = packedYCC & 0xFF;
    // The chroma bytes are read back as signed, the range ClampToShortInt produces.
    const double c1 = static_cast<std::int8_t>((packedYCC >> 8) & 0xFF);
    const double c2 = static_cast<std::int8_t>((packedYCC >> 16) & 0xFF);
    const std::uint32_t r = ClampToByte(y + 1.3703 * c1);
    const std::uint32_t g = ClampToByte(y - 0.6982 * c1 - 0.3365 * c2);
    const std::uint32_t b = ClampToByte(y + 1.7324 * c2);
    return r | g << 8 | b << 16;
}

TColor ScaleBrightness(TColor colour, int percent)
{
    std::uint8_t y = 0;
    std::int8_t c1 = 0, c2 = 0;
    ColourToYCC(colour, y, c1, c2);
    // Only luma changes: 50 halves it, chroma stays, and the result is clamped at 255.
    y = ClampToByte(percent * static_cast<double>(y) / 100.0);
    return YCCToColour(PackYCC(y, c1, c2));
}

TSplineMatrix CardinalMatrix(float t)
{
    // Stored column by column, one column per control point as the notes mark; rows give the
    // coefficients of u^3, u^2, u and 1.
    return {-t, 2 * t, -t, 0,             // P0
            2 - t, t - 3, 0, 1,           // P1
            t - 2, 3 - 2 * t, t, 0,       // P2
            t, -t, 0, 0};                 // P3
}

void SplineSegmentCoefficients(int kind, std::array<float, 4>& xOut, std::array<float, 4>& yOut,
                               const std::array<float, 4>& yPoints, const std::array<float, 4>& xPoints,
                               float tension)
{
    // Built once, on first call: the uniform B-spline basis, every entry divided by 6.
    static const TSplineMatrix bSpline = [] {
        // Rows u^3, u^2, u, 1; stored column by column.
        const float rows[4][4] = {{-1, 3, -3, 1}, {3, -6, 3, 0}, {-3, 0, 3, 0}, {1, 4, 1, 0}};
        TSplineMatrix m{};
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                m[4 * c + r] = rows[r][c] / 6.0f;
        return m;
    }();
    // Any kind other than SplineCardinal takes the B-spline; tension matters only for the cardinal
    // one.
    const TSplineMatrix m = kind == SplineCardinal ? CardinalMatrix(tension) : bSpline;
    const auto coefficients = [&m](const std::array<float, 4>& p, std::array<float, 4>& out) {
        for (int r = 0; r < 4; ++r) {
            long double sum = 0;
            for (int c = 0; c < 4; ++c)
                sum += static_cast<long double>(m[4 * c + r]) * p[c];
            out[3 - r] = static_cast<float>(sum);
        }
    };
    coefficients(xPoints, xOut);
    coefficients(yPoints, yOut);
}

// ---------------------------------------------------------------------------
// Date and time
// ---------------------------------------------------------------------------

bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                       int millisecond, TDateTime& result)
{
    // The month is checked before DaysInMonth indexes its table, thanks to the || order.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month))
        return false;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
        millisecond < 0 || millisecond > 999)
        return false;
    const double days = static_cast<double>(
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - DateDelta);
    const double time =
        (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + millisecond) / MSecsPerDay;
    // Before 1899-12-30 the time is subtracted, keeping its magnitude as the time: 1899-12-29
    // 06:00 is -1 - 0.25 = -1.25, while 2000-01-01 12:00 is 36526.5.
    result = days < 0 ? days - time : days + time;
    return true;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond)
{
    TDateTime result;
    if (!TryEncodeDateTime(year, month, day, hour, minute, second, millisecond, result))
        throw EConvertError("Invalid argument to date encode");
    return result;
}

bool DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute,
                    int& second, int& millisecond)
{
    year = month = day = hour = minute = second = millisecond = 0;
    // Years 1-9999 lie within these day counts.
    if (!std::isfinite(value) || value < -693594.0 || value >= 2958466.0)
        return false;
    // Truncating toward zero and taking fabs mirror the encoding of negative serials: -1.25 splits
    // into day -1 and 06:00.
    double whole = std::trunc(value);
    auto ms = static_cast<std::int64_t>(std::llround(std::fabs(value - whole) * MSecsPerDay));
    if (ms >= static_cast<std::int64_t>(MSecsPerDay)) {
        // A time a hair before midnight reads as the next day's midnight.
        ms = 0;
        whole += value < 0 ? -1 : 1;
    }
    // Adding DateDelta moves the serial to the 1970-based count CivilFromDays expects.
    CivilFromDays(static_cast<std::int64_t>(whole) + DateDelta, year, month, day);
    millisecond = static_cast<int>(ms % 1000);
    ms /= 1000;
    second = static_cast<int>(ms % 60);
    ms /= 60;
    minute = static_cast<int>(ms % 60);
    hour = static_cast<int>(ms / 60);
    // The day carry above can push a date out of years 1-9999; every output is then zeroed, as at
    // entry.
    if (year < 1 || year > 9999) {
        year = month = day = hour = minute = second = millisecond = 0;
        return false;
    }
    return true;
}

int DayOfWeek(TDateTime value)
{
    int year, month, day, hour, minute, second, ms;
    if (!DecodeDateTime(value, year, month, day, hour, minute, second, ms))
        return 0;
    // Day 0 of the civil count, 1970-01-01, was a Thursday (5).
    const std::int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // Counts 1 for Sunday to 7 for Saturday, 0 for an invalid value; the double modulo keeps days
    // before 1970 non-negative, and decoding first puts a time rounded up to midnight on the next
    // day.
    return static_cast<int>(((days + 4) % 7 + 7) % 7) + 1;
}

TDateTime Now()
{
    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    // Milliseconds come from the same instant as the calendar fields; a negative remainder before
    // 1970 is wrapped into 0-999.
    int millis = static_cast<int>(ms.count() % 1000);
    if (millis < 0)
        millis += 1000;
    // Stays 0.0 if the local time cannot be encoded.
    TDateTime result = 0.0;
    // A leap second (60) is read as the last second of the minute.
    TryEncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                      local.tm_min, std::min(local.tm_sec, 59), millis, result);
    return result;
}

TDateTime SDateTimeToDateTime(std::uint32_t packed)
{
    // From bit 26 down the word holds 5 bits of year past 2000, 4 of month, 5 of day, 5 of hour, 6
    // of minute and 6 of second; fields that make no valid date, such as month 0, give 0.0.
    const int year = 2000 + static_cast<int>((packed >> 26) & 31);
    const int month = static_cast<int>((packed >> 22) & 15);
    const int day = static_cast<int>((packed >> 17) & 31);
    const int hour = static_cast<int>((packed >> 12) & 31);
    const int minute = static_cast<int>((packed >> 6) & 63);
    const int second = static_cast<int>(packed & 63);
    TDateTime result;
    if (!TryEncodeDateTime(year, month, day, hour, minute, second, 0, result))
        return 0.0;
    return result;
}

std::uint32_t DateTimeToSDateTime(TDateTime value)
{
    int year, month, day, hour, minute, second, ms;
    if (!DecodeDateTime(value, year, month, day, hour, minute, second, ms))
        return 0;
    // Milliseconds are dropped and each field is masked to its width, so 2035 packs as year 3 past
    // 2000.
    return (static_cast<std::uint32_t>((year - 2000) & 31) << 26) |
           (static_cast<std::uint32_t>(month & 15) << 22) |
           (static_cast<std::uint32_t>(day & 31) << 17) |
           (static_cast<std::uint32_t>(hour & 31) << 12) |
           (static_cast<std::uint32_t>(minute & 63) << 6) | static_cast<std::uint32_t>(second & 63);
}

// ---------------------------------------------------------------------------
// Waits and folders
// ---------------------------------------------------------------------------

void DelaySeconds(double seconds)
{
    // A negative wait would read as a wait of weeks, a non-finite one has no
    // length: both only let what is pending run.
    if (!std::isfinite(seconds) || seconds < 0)
        seconds = 0;
    // Whole milliseconds, as the wait is counted; a wait of ages stays one.
    if (seconds < 1e9)
        seconds = Round(seconds * 1000.0) / 1000.0;
    platform::delaySeconds(seconds);
}

std::string SpecialFolderPath(int csidl)
{
    // The creation flag and the other high bits do not change the folder.
    switch (csidl & 0xFF) {
    // Only the low byte selects the folder; documents and both application-data kinds map to
    // platform folders, anything else to an empty path.
    case CSIDL_PERSONAL: return platform::documentsFolder();
    case CSIDL_APPDATA:
    case CSIDL_LOCAL_APPDATA: return platform::userDataFolder();
    default: return {};
    }
}

// ---------------------------------------------------------------------------
// Diagnostic trace
// ---------------------------------------------------------------------------

void SendDebugMessageMulti(std::uint32_t colour, std::string_view text)
{
    // Only the low 24 colour bits are sent, with the text as UTF-16, to the trace target named by
    // the first argument.
    platform::sendTrace("TDebugMessageFormMulti", colour & 0xFFFFFF, Utf8ToUtf16(text));
}

void SendDebugMessage(std::uint32_t colour, std::string_view text)
{
    platform::sendTrace("TDebugMessageForm", colour & 0xFFFFFF, Utf8ToUtf16(text));
}

void SendDebugText(std::string_view text)
{
    SendDebugMessageMulti(0, text);
}
