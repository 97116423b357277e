/*
 * Keeps an ini text in memory as the lines before the first section (preamble_) and a list of
 * sections, each holding entries in file order, with hash indexes from case-folded names to
 * positions once a list has IndexFrom items. Text comes in through LoadFromFile, SetText or
 * SetStrings. These drop leading marks and blanks, turn text that is not UTF-8 into UTF-8 as
 * Latin-1, and pass each line to AddLine along with the section opened so far. GetStrings and
 * GetText lay the contents out again, and SaveToFile hands that text to SaveWholeFile. Typed reads
 * go through FindEntry and typed writes through WriteString, both converting with TextToInteger,
 * TextToFloat and FloatToText. Every change to sections_ or to a section's Entries goes through
 * AddSection or Add, or is followed by a reindex, because the indexes hold positions.
 */
#include "core/IniFile.h"

#include "core/FormatSettings.h"
#include "core/SavePath.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <limits>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

char FoldAscii(char c)
{
    // Only A to Z are folded, so the bytes of a multibyte UTF-8 letter must match exactly: "É" and
    // "é" are different names.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameText(const std::string& a, const std::string& b)
{
    // Folding never changes a length, so strings of different sizes can be rejected before any
    // byte is compared.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    return true;
}

bool IsBlank(char c)
{
    // The cast keeps bytes from 0x80 up (UTF-8 and Latin-1 letters) from counting as blanks, while
    // NUL, tab and every other control byte do count.
    return static_cast<unsigned char>(c) <= ' ';
}

std::string_view TrimmedView(std::string_view s)
{
    // The result points into `s` and lives only as long as `s` does; a text made only of blanks
    // gives an empty view.
    std::size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::string Trimmed(const std::string& s)
{
    return std::string(TrimmedView(s));
}

// A name or value never carries a line break into the file.
std::string OneLine(const std::string& s)
{
    // Each CR or LF becomes exactly one blank, so a CR LF pair inside a value turns into two
    // blanks and the length stays the same.
    std::string out = s;
    for (char& c : out)
        if (c == '\r' || c == '\n') c = ' ';
    return out;
}

bool IsValidUtf8(std::string_view s)
{
    // The lead byte gives the number of continuation bytes `n` and the top bits of the code point.
    // For example, C3 A9 gives n 1 and cp (0x03 << 6) | 0x29 = 0xE9.
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        std::uint32_t cp;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) { n = 1; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { n = 2; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { n = 3; cp = c & 0x07; }
        else return false;
        // The last continuation byte sits at i + n, so a sequence cut off by the end of the text
        // is rejected here, before any read past it.
        if (i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms are rejected, such as C0 80, which decodes to 0 with n 1. So are UTF-16
        // surrogate halves and anything above U+10FFFF.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

std::string Latin1ToUtf8(std::string_view s)
{
    std::string out;
    // Every byte from 0x80 up becomes two bytes with lead C2 or C3; 0xE9 becomes C3 A9. The
    // reserve allows growth of one byte in eight.
    out.reserve(s.size() + s.size() / 8);
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Calls `line` with each line of the text (without its line end).
template <typename F>
void ForEachLine(std::string_view text, F&& line)
{
    // Empty text gives no call, and a line break at the very end adds no empty last line:
    // "a\r\n\nb" gives "a", "" and "b".
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            line(text.substr(start));
            break;
        }
        line(text.substr(start, end - start));
        start = end + 1;
        // A CR directly followed by LF is one line end; a lone CR or a lone LF is one as well.
        if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
    }
}

// Where the text proper begins: after every byte order mark and blank in
// front of it (an editor that adds a mark to a file that has one, or a
// blank pasted before it, must not hide the first section).
std::size_t TextStart(const std::string& text)
{
    static constexpr std::string_view Bom = "\xEF\xBB\xBF";
    // `i` only grows past a full mark or a byte inside the text, so it never exceeds the size. A
    // compare at the end compares an empty tail and fails.
    std::size_t i = 0;
    for (;;) {
        if (text.compare(i, Bom.size(), Bom) == 0)
            i += Bom.size();
        else if (i < text.size() && IsBlank(text[i]))
            ++i;
        else
            return i;
    }
}

// The layout of a real's text from its decimal digits: fixed notation from
// 1E-4 to below 1E15, exponent notation outside; "." as the separator.
// `digits` 0 gives the fewest digits that read back as the value.
std::string LayOutReal(double value, int digits)
{
    // With digits > 0 the scientific form has digits - 1 places after the point. For example,
    // 1234.5 with 15 digits gives "1.23450000000000e+03".
    char buf[64];
    const auto [end, ec] = digits > 0
        ? std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, digits - 1)
        : std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    // A failed conversion gives the text "0".
    if (ec != std::errc()) return "0";
    const std::string_view t(buf, static_cast<std::size_t>(end - buf));
    // The mantissa keeps only its digits, with no sign and no point. The sign comes from the text
    // and is put back in front of the laid-out digits.
    const bool negative = t.front() == '-';
    const std::size_t e = t.find('e');
    std::string mantissa;
    for (char c : t.substr(0, e))
        if (c >= '0' && c <= '9') mantissa += c;
    std::string_view expText = t.substr(e + 1);
    // from_chars for an integer accepts a leading "-" but not "+", so the "+" of "e+03" is removed
    // first.
    if (!expText.empty() && expText.front() == '+') expText.remove_prefix(1);
    int exponent = 0;
    std::from_chars(expText.data(), expText.data() + expText.size(), exponent);
    while (mantissa.size() > 1 && mantissa.back() == '0') mantissa.pop_back();

    // By this point trailing zeros are gone: "123450000000000" with exponent 3 has become "12345".
    std::string out = negative ? "-" : "";
    // Examples: exponent 20 gives "1E20", 1.5e-5 gives "1.5E-5", and 0.00015 (exponent -4) gives
    // "0.00015" with -exponent - 1 = 3 zeros after "0.".
    if (exponent < -4 || exponent >= 15) {
        out += mantissa[0];
        if (mantissa.size() > 1) out += "." + mantissa.substr(1);
        out += "E" + std::to_string(exponent);
    } else if (exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += mantissa;
    } else {
        // `whole` counts the digits before the point. 100 has mantissa "1" and exponent 2, so
        // whole is 3 and two zeros are appended; 1234.5 splits as "1234" "." "5".
        const auto whole = static_cast<std::size_t>(exponent) + 1;
        if (mantissa.size() <= whole) {
            out += mantissa;
            out.append(whole - mantissa.size(), '0');
        } else {
            out += mantissa.substr(0, whole) + "." + mantissa.substr(whole);
        }
    }
    return out;
}

std::string WithUserSeparator(std::string text)
{
    // Callers apply this last, so the round-trip check in FloatToText always parses the "." form.
    const char sep = FormatSettings().DecimalSeparator;
    for (char& c : text)
        if (c == '.') c = sep;
    return text;
}

// NAN, INF and the zeros, which have no digits to lay out.
bool SpecialRealText(double value, std::string& text)
{
    // True when `text` was set. "-0" keeps the sign of a negative zero, and TextToFloat gives it
    // back as -0.0 by negating 0.
    if (std::isnan(value)) text = "NAN";
    else if (std::isinf(value)) text = value < 0 ? "-INF" : "INF";
    else if (value == 0) text = std::signbit(value) ? "-0" : "0";
    else return false;
    return true;
}

void SetError(std::string* error, const std::string& text)
{
    // A null `error` means the caller does not want the reason.
    if (error) *error = text;
}

}  // namespace

// ---------------------------------------------------------------------------
// Value forms
// ---------------------------------------------------------------------------

bool TIniFile::TextToInteger(const std::string& text, std::int32_t& value)
{
    // Trace: " -$10 " trims to "-$10", giving negative, base 16 and magnitude 16, and reads as
    // -16. "$" or "0x" with nothing after it fails at the next check.
    const std::string s = Trimmed(text);
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < s.size() && s[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= s.size()) return false;
    std::uint64_t magnitude = 0;
    const char* first = s.data() + i;
    const char* last = s.data() + s.size();
    if (*first == '+' || *first == '-') return false;  // from_chars would take a second sign
    const auto [ptr, ec] = std::from_chars(first, last, magnitude, base);
    if (ec != std::errc() || ptr != last) return false;
    // Positive hexadecimal takes the 32-bit pattern: "$80000000" reads as INT32_MIN. Negative
    // hexadecimal falls through to the signed range below, so "-$FFFFFFFF" fails.
    if (base == 16) {
        // Hexadecimal is the 32-bit pattern.
        if (magnitude > 0xFFFFFFFFull) return false;
        if (!negative) {
            value = static_cast<std::int32_t>(static_cast<std::uint32_t>(magnitude));
            return true;
        }
    }
    if (negative) {
        // A negative value may reach 2^31: "-2147483648" gives INT32_MIN, while "2147483648" fails
        // below. A magnitude beyond 64 bits already failed in from_chars.
        if (magnitude > static_cast<std::uint64_t>(INT32_MAX) + 1) return false;
        value = static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
        return true;
    }
    if (magnitude > static_cast<std::uint64_t>(INT32_MAX)) return false;
    value = static_cast<std::int32_t>(magnitude);
    return true;
}

bool TIniFile::TextToFloat(const std::string& text, double& value)
{
    std::string s = Trimmed(text);
    if (s.empty()) return false;
    // Each ".", "," and user separator is turned into "." before parsing, so a file written under
    // another locale still reads.
    const char userSeparator = FormatSettings().DecimalSeparator;
    int separators = 0;
    for (char& c : s) {
        if (c == '.' || c == ',' || c == userSeparator) {
            c = '.';
            ++separators;
        }
    }
    // A thousands grouping such as "1,234.5" has two separators and is no number.
    if (separators > 1) return false;
    bool negative = false;
    std::size_t i = 0;
    // The sign is taken here because from_chars does not accept "+". The check below stops a
    // second sign such as "--5" from reaching from_chars.
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        i = 1;
    }
    if (i >= s.size() || s[i] == '+' || s[i] == '-') return false;
    double v = 0;
    const char* first = s.data() + i;
    const char* last = s.data() + s.size();
    // The general format accepts "inf", "infinity" and "nan" in any case, but not hexadecimal.
    // Text left over after the number fails the ptr check.
    const auto [ptr, ec] = std::from_chars(first, last, v, std::chars_format::general);
    if (ec != std::errc() || ptr != last) return false;
    value = negative ? -v : v;
    return true;
}

std::string TIniFile::FloatToText(double value)
{
    // Example: 0.1 gives "0.1" at 15 digits, which reads back. 0.1 + 0.2 gives "0.3" at 15 digits,
    // which does not, so the shortest form "0.30000000000000004" is used.
    std::string text;
    if (SpecialRealText(value, text)) return text;
    text = LayOutReal(value, 15);
    double back = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
    if (ec != std::errc() || back != value) text = LayOutReal(value, 0);
    return WithUserSeparator(text);
}

std::string TIniFile::FloatToText(double value, int significantDigits)
{
    std::string text;
    if (SpecialRealText(value, text)) return text;
    // The clamp turns 0 or a negative count into 1, so this overload never reaches the
    // shortest-form mode of LayOutReal.
    return WithUserSeparator(LayOutReal(value, std::clamp(significantDigits, 1, 17)));
}

float TIniFile::ToSingle(double value)
{
    // Converting a finite double beyond the float range is undefined in C++, so those values are
    // settled here. NaN fails the comparison and is cast as it is.
    constexpr double Max = std::numeric_limits<float>::max();
    // Half a unit in the last place above FLT_MAX: 2^128 - 2^103. A tie
    // rounds to the even neighbour, which is 2^128, the infinity.
    constexpr double Overflow = 0x1.ffffffp127;
    if (std::fabs(value) > Max) {
        const float limit = std::fabs(value) >= Overflow ? std::numeric_limits<float>::infinity()
                                                         : std::numeric_limits<float>::max();
        return value < 0 ? -limit : limit;
    }
    return static_cast<float>(value);
}

// ---------------------------------------------------------------------------
// Contents
// ---------------------------------------------------------------------------

TIniFile::TIniFile(const std::string& fileName, TReadKind kind) : fileName_(fileName)
{
    // Only an existing file is read. A read failure is ignored and leaves the contents empty, and
    // fileName_ stays set, so UpdateFile still writes there.
    struct stat st{};
    if (::stat(fileName.c_str(), &st) == 0) LoadFromFile(fileName, nullptr, kind);
}

bool TIniFile::LoadFromFile(const std::string& fileName, std::string* error, TReadKind kind)
{
    std::string data;
    std::string why;
    // The file is read completely before anything changes, so on failure both the contents and
    // fileName_ stay as they were.
    if (!ReadOutsideFile(fileName, kind, data, why)) {
        SetError(error, why);
        return false;
    }
    fileName_ = fileName;
    SetText(data);
    return true;
}

void TIniFile::SetText(const std::string& text)
{
    // The encoding is decided once for the whole text. A single byte that is not valid UTF-8 makes
    // every byte from 0x80 up count as Latin-1, including bytes of otherwise valid UTF-8 letters.
    const std::string_view rest = std::string_view(text).substr(TextStart(text));
    const std::string latin1 = IsValidUtf8(rest) ? std::string() : Latin1ToUtf8(rest);
    Clear();
    TSection* current = nullptr;
    ForEachLine(latin1.empty() ? rest : std::string_view(latin1),
                [this, &current](std::string_view line) { AddLine(line, current); });
}

void TIniFile::SetStrings(const std::vector<std::string>& lines)
{
    // Lines made only of marks and blanks before the first text become empty and are dropped by
    // AddLine. Only the first line with text loses its leading marks.
    Clear();
    TSection* current = nullptr;
    bool atStart = true;  // marks and blanks before the first text go, as in SetText
    for (const std::string& line : lines) {
        const std::size_t start = atStart ? TextStart(line) : 0;
        atStart = atStart && start == line.size();
        AddLine(std::string_view(line).substr(start), current);
    }
}

void TIniFile::AddLine(std::string_view raw, TSection*& current)
{
    // Every stored name, key, value and raw line is trimmed, so the original indentation and
    // blanks around "=" are not written back.
    const std::string_view s = TrimmedView(raw);
    if (s.empty()) return;
    if (s.size() >= 2 && s.front() == '[' && s.back() == ']') {
        const std::string name(TrimmedView(s.substr(1, s.size() - 2)));
        current = FindSection(name);
        if (!current) current = &AddSection(name);
        return;
    }
    // Before any section, every non-empty line goes to the preamble, even "key=value". Inside a
    // section, a comment becomes a raw entry holding the whole line as Key.
    if (s.front() == ';' || !current) {
        if (current) current->Add(TEntry{std::string(s), {}, true});
        else preamble_.emplace_back(s);
        return;
    }
    const std::size_t eq = s.find('=');
    if (eq == std::string_view::npos) {
        current->Add(TEntry{std::string(s), {}, true});
        return;
    }
    // The split is at the first "=", so "a=b=c" gives key "a" and value "b=c". "=x" gives an empty
    // key.
    current->Add(TEntry{std::string(TrimmedView(s.substr(0, eq))), std::string(TrimmedView(s.substr(eq + 1))), false});
}

std::vector<std::string> TIniFile::GetStrings() const
{
    // Preamble lines come first and each section ends with an empty line. A raw entry is written
    // as its Key, which holds the whole original line.
    std::vector<std::string> lines = preamble_;
    for (const TSection& sec : sections_) {
        lines.push_back("[" + sec.Name + "]");
        for (const TEntry& e : sec.Entries)
            lines.push_back(e.Raw ? e.Key : e.Key + "=" + e.Value);
        lines.emplace_back();
    }
    return lines;
}

std::string TIniFile::GetText() const
{
    // Every line gets CR LF, including the empty line after the last section. An empty ini gives
    // empty text.
    std::string text;
    for (const std::string& line : GetStrings()) {
        text += line;
        text += "\r\n";
    }
    return text;
}

void TIniFile::Clear()
{
    // All three are cleared together so that no index keeps positions into a list that is gone;
    // fileName_ is kept.
    preamble_.clear();
    sections_.clear();
    sectionIndex_.clear();
}

bool TIniFile::UpdateFile(std::string* error) const
{
    if (fileName_.empty()) {
        SetError(error, "No file name");
        return false;
    }
    return SaveToFile(fileName_, error);
}

bool TIniFile::SaveToFile(const std::string& fileName, std::string* error) const
{
    if (fileName.empty()) {
        SetError(error, "No file name");
        return false;
    }
    std::string reason;
    // SaveWholeFile (core/SavePath.h) receives the whole text and fills `reason` on failure; the
    // reason given here adds the file name to it.
    if (!SaveWholeFile(fileName, GetText(), "a settings file being saved", reason)) {
        SetError(error, "Cannot write " + fileName + ": " + reason);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Look-up
// ---------------------------------------------------------------------------

std::size_t TIniFile::TFoldedHash::operator()(const std::string& name) const noexcept
{
    // FNV-1a over the folded bytes.
    std::uint64_t h = 14695981039346656037ull;
    // The hash folds exactly as TFoldedEqual compares, so names that compare equal, such as "Key"
    // and "KEY", also hash alike.
    for (char c : name) {
        h ^= static_cast<unsigned char>(FoldAscii(c));
        h *= 1099511628211ull;
    }
    return static_cast<std::size_t>(h);
}

bool TIniFile::TFoldedEqual::operator()(const std::string& a, const std::string& b) const noexcept
{
    return SameText(a, b);
}

void TIniFile::TSection::Add(TEntry entry)
{
    // Example with IndexFrom 8: up to 7 entries there is no index and Find scans. Adding the 8th
    // builds the whole index, and later non-raw entries are added one at a time. emplace keeps the
    // first of two equal keys.
    const bool raw = entry.Raw;
    Entries.push_back(std::move(entry));
    if (Entries.size() == IndexFrom)
        Reindex();
    else if (!raw && Entries.size() > IndexFrom)
        Keys.emplace(Entries.back().Key, Entries.size() - 1);
}

void TIniFile::TSection::Reindex()
{
    // Below IndexFrom the index stays empty, because Find then scans. This is needed after an
    // erase that shrinks the list or shifts positions.
    Keys.clear();
    if (Entries.size() < IndexFrom) return;
    for (std::size_t i = 0; i < Entries.size(); ++i)
        if (!Entries[i].Raw) Keys.emplace(Entries[i].Key, i);
}

std::size_t TIniFile::TSection::Find(const std::string& key) const
{
    // Both branches count raw entries toward IndexFrom, just as Add does, so the index is present
    // exactly when this branch uses it.
    if (Entries.size() >= IndexFrom) {
        const auto it = Keys.find(key);
        return it == Keys.end() ? std::string::npos : it->second;
    }
    for (std::size_t i = 0; i < Entries.size(); ++i)
        if (!Entries[i].Raw && SameText(Entries[i].Key, key)) return i;
    return std::string::npos;
}

std::size_t TIniFile::SectionAt(const std::string& name) const
{
    // The same threshold rule as TSection::Find, applied to sections_ and sectionIndex_.
    if (sections_.size() >= IndexFrom) {
        const auto it = sectionIndex_.find(name);
        return it == sectionIndex_.end() ? std::string::npos : it->second;
    }
    for (std::size_t i = 0; i < sections_.size(); ++i)
        if (SameText(sections_[i].Name, name)) return i;
    return std::string::npos;
}

const TIniFile::TSection* TIniFile::FindSection(const std::string& name) const
{
    const std::size_t at = SectionAt(name);
    return at == std::string::npos ? nullptr : &sections_[at];
}

TIniFile::TSection* TIniFile::FindSection(const std::string& name)
{
    // Removing const is sound here because `this` is not const in this overload.
    return const_cast<TSection*>(static_cast<const TIniFile*>(this)->FindSection(name));
}

const TIniFile::TEntry* TIniFile::FindEntry(const std::string& section, const std::string& ident) const
{
    const TSection* sec = FindSection(section);
    if (!sec) return nullptr;
    const std::size_t at = sec->Find(ident);
    return at == std::string::npos ? nullptr : &sec->Entries[at];
}

TIniFile::TSection& TIniFile::AddSection(const std::string& name)
{
    // push_back may move every section, so a TSection pointer or reference taken before this call
    // may dangle. AddLine and WriteString use only the returned reference. Callers look the name
    // up first, so names stay unique.
    sections_.push_back(TSection{name, {}, {}});
    if (sections_.size() == IndexFrom)
        ReindexSections();
    else if (sections_.size() > IndexFrom)
        sectionIndex_.emplace(name, sections_.size() - 1);
    return sections_.back();
}

void TIniFile::ReindexSections()
{
    // Positions shift after an erase, so the whole index is rebuilt, or left empty below
    // IndexFrom.
    sectionIndex_.clear();
    if (sections_.size() < IndexFrom) return;
    for (std::size_t i = 0; i < sections_.size(); ++i) sectionIndex_.emplace(sections_[i].Name, i);
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

std::string TIniFile::ReadString(const std::string& section, const std::string& ident,
                                 const std::string& defaultValue) const
{
    const TEntry* e = FindEntry(section, ident);
    // A key with an empty value gives "" rather than the default.
    return e ? e->Value : defaultValue;
}

std::int32_t TIniFile::ReadInteger(const std::string& section, const std::string& ident,
                                   std::int32_t defaultValue) const
{
    const TEntry* e = FindEntry(section, ident);
    std::int32_t v = 0;
    // A value such as "12abc" or "" does not convert and gives the default, exactly as a missing
    // key does.
    return (e && TextToInteger(e->Value, v)) ? v : defaultValue;
}

bool TIniFile::ReadBool(const std::string& section, const std::string& ident, bool defaultValue) const
{
    // Text such as "true" is no integer, so the default applies. "2" and "-1" read as true.
    return ReadInteger(section, ident, defaultValue ? 1 : 0) != 0;
}

double TIniFile::ReadFloat(const std::string& section, const std::string& ident, double defaultValue) const
{
    const TEntry* e = FindEntry(section, ident);
    double v = 0;
    return (e && TextToFloat(e->Value, v)) ? v : defaultValue;
}

float TIniFile::ReadSingle(const std::string& section, const std::string& ident, float defaultValue) const
{
    const TEntry* e = FindEntry(section, ident);
    double v = 0;
    // The text is parsed as a double first and then rounded once by ToSingle;
    // "3.40282346638529E38" becomes FLT_MAX.
    return (e && TextToFloat(e->Value, v)) ? ToSingle(v) : defaultValue;
}

bool TIniFile::SectionExists(const std::string& section) const
{
    return FindSection(section) != nullptr;
}

const std::string* TIniFile::FindValue(const std::string& section, const std::string& ident) const
{
    const TEntry* e = FindEntry(section, ident);
    return e ? &e->Value : nullptr;
}

bool TIniFile::ValueExists(const std::string& section, const std::string& ident) const
{
    return FindEntry(section, ident) != nullptr;
}

std::vector<std::string> TIniFile::ReadSections() const
{
    std::vector<std::string> names;
    names.reserve(sections_.size());
    for (const TSection& sec : sections_) names.push_back(sec.Name);
    return names;
}

std::vector<std::string> TIniFile::ReadSection(const std::string& section) const
{
    std::vector<std::string> keys;
    // Raw entries are skipped. A key that appears twice is listed twice, even though reads find
    // only the first.
    if (const TSection* sec = FindSection(section))
        for (const TEntry& e : sec->Entries)
            if (!e.Raw) keys.push_back(e.Key);
    return keys;
}

std::vector<std::pair<std::string, std::string>> TIniFile::ReadSectionValues(const std::string& section) const
{
    std::vector<std::pair<std::string, std::string>> values;
    if (const TSection* sec = FindSection(section))
        for (const TEntry& e : sec->Entries)
            if (!e.Raw) values.emplace_back(e.Key, e.Value);
    return values;
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

void TIniFile::WriteString(const std::string& section, const std::string& ident, const std::string& value)
{
    // Names are not trimmed here, unlike in AddLine, and are looked up with the same case folding.
    // An existing key keeps its position and original spelling; only its value changes.
    const std::string secName = OneLine(section);
    const std::string key = OneLine(ident);
    TSection* sec = FindSection(secName);
    if (!sec) sec = &AddSection(secName);
    const std::size_t at = sec->Find(key);
    if (at != std::string::npos)
        sec->Entries[at].Value = OneLine(value);
    else
        sec->Add(TEntry{key, OneLine(value), false});
}

void TIniFile::WriteInteger(const std::string& section, const std::string& ident, std::int32_t value)
{
    WriteString(section, ident, std::to_string(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& ident, bool value)
{
    WriteString(section, ident, value ? "1" : "0");
}

void TIniFile::WriteFloat(const std::string& section, const std::string& ident, double value)
{
    WriteString(section, ident, FloatToText(value));
}

void TIniFile::WriteSingle(const std::string& section, const std::string& ident, float value)
{
    // Widening to double is exact, and 15 digits are enough for every float to read back through
    // ToSingle.
    WriteString(section, ident, FloatToText(static_cast<double>(value), 15));
}

void TIniFile::EraseSection(const std::string& section)
{
    // Sections merge on reading and AddSection is only reached after a failed look-up, so one
    // erase removes every instance of the name. Positions after it shift, which calls for the
    // reindex.
    const std::size_t at = SectionAt(section);
    if (at == std::string::npos) return;
    sections_.erase(sections_.begin() + static_cast<std::ptrdiff_t>(at));
    ReindexSections();
}

void TIniFile::DeleteKey(const std::string& section, const std::string& ident)
{
    TSection* sec = FindSection(section);
    // The Find check skips the erase and reindex when the key is missing. erase_if then removes
    // every matching key, including later duplicates that reads never saw.
    if (!sec || sec->Find(ident) == std::string::npos) return;
    std::erase_if(sec->Entries, [&ident](const TEntry& e) { return !e.Raw && SameText(e.Key, ident); });
    sec->Reindex();
}

// ---------------------------------------------------------------------------
// TLegacyIniFile
// ---------------------------------------------------------------------------

std::int32_t TLegacyIniFile::ReadInteger(const std::string& section, const std::string& oldSection,
                                         const std::string& ident, std::int32_t defaultValue) const
{
    // The old section is read first and its result becomes the default for the new one. So the new
    // section wins when it converts, then the old one, then defaultValue.
    return TIniFile::ReadInteger(section, ident, TIniFile::ReadInteger(oldSection, ident, defaultValue));
}

double TLegacyIniFile::ReadFloat(const std::string& section, const std::string& oldSection,
                                 const std::string& ident, double defaultValue) const
{
    return TIniFile::ReadFloat(section, ident, TIniFile::ReadFloat(oldSection, ident, defaultValue));
}
