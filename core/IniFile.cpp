#include "core/IniFile.h"

#include "core/FormatSettings.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

char FoldAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameText(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    return true;
}

bool IsBlank(char c)
{
    return static_cast<unsigned char>(c) <= ' ';
}

std::string Trimmed(const std::string& s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// A name or value never carries a line break into the file.
std::string OneLine(const std::string& s)
{
    std::string out = s;
    for (char& c : out)
        if (c == '\r' || c == '\n') c = ' ';
    return out;
}

bool IsValidUtf8(const std::string& s)
{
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
        if (i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

std::string Latin1ToUtf8(const std::string& s)
{
    std::string out;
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

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

std::string ErrnoText(int err)
{
    return std::strerror(err);
}

std::string ParentFolder(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool WriteAll(int fd, const std::string& data, int& err)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        if (n == 0) {
            err = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::atomic<unsigned> g_tempCounter{0};

void SetError(std::string* error, const std::string& text)
{
    if (error) *error = text;
}

}  // namespace

// ---------------------------------------------------------------------------
// Value forms
// ---------------------------------------------------------------------------

bool TIniFile::TextToInteger(const std::string& text, std::int32_t& value)
{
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
    if (base == 16) {
        // Hexadecimal is the 32-bit pattern.
        if (magnitude > 0xFFFFFFFFull) return false;
        if (!negative) {
            value = static_cast<std::int32_t>(static_cast<std::uint32_t>(magnitude));
            return true;
        }
    }
    if (negative) {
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
    const char userSeparator = FormatSettings().DecimalSeparator;
    int separators = 0;
    for (char& c : s) {
        if (c == '.' || c == ',' || c == userSeparator) {
            c = '.';
            ++separators;
        }
    }
    if (separators > 1) return false;
    bool negative = false;
    std::size_t i = 0;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        i = 1;
    }
    if (i >= s.size() || s[i] == '+' || s[i] == '-') return false;
    double v = 0;
    const char* first = s.data() + i;
    const char* last = s.data() + s.size();
    const auto [ptr, ec] = std::from_chars(first, last, v, std::chars_format::general);
    if (ec != std::errc() || ptr != last) return false;
    value = negative ? -v : v;
    return true;
}

std::string TIniFile::FloatToText(double value)
{
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
    if (value == 0) return "0";
    char buf[64];
    const auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
    if (ec != std::errc()) return "0";
    std::string s(buf, ptr);
    // "1.5e-05" becomes "1.5E-5", "1e+20" becomes "1E20".
    const std::size_t e = s.find('e');
    if (e != std::string::npos) {
        std::string mantissa = s.substr(0, e);
        std::string exponent = s.substr(e + 1);
        bool negExp = false;
        if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
            negExp = exponent[0] == '-';
            exponent.erase(0, 1);
        }
        const std::size_t nz = exponent.find_first_not_of('0');
        exponent = nz == std::string::npos ? "0" : exponent.substr(nz);
        s = mantissa + "E" + (negExp ? "-" : "") + exponent;
    }
    const char sep = FormatSettings().DecimalSeparator;
    for (char& c : s)
        if (c == '.') c = sep;
    return s;
}

// ---------------------------------------------------------------------------
// Contents
// ---------------------------------------------------------------------------

TIniFile::TIniFile(const std::string& fileName) : fileName_(fileName)
{
    struct stat st{};
    if (::stat(fileName.c_str(), &st) == 0) LoadFromFile(fileName);
}

bool TIniFile::LoadFromFile(const std::string& fileName, std::string* error)
{
    struct stat st{};
    if (::stat(fileName.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        SetError(error, "Cannot read " + fileName + ": " + ErrnoText(EISDIR));
        return false;
    }
    std::ifstream in(fileName, std::ios::binary);
    if (!in) {
        SetError(error, "Cannot open " + fileName + ": " + ErrnoText(errno));
        return false;
    }
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        SetError(error, "Cannot read " + fileName);
        return false;
    }
    fileName_ = fileName;
    SetText(data);
    return true;
}

void TIniFile::SetText(const std::string& text)
{
    std::string data = text;
    if (data.size() >= 3 && static_cast<unsigned char>(data[0]) == 0xEF &&
        static_cast<unsigned char>(data[1]) == 0xBB && static_cast<unsigned char>(data[2]) == 0xBF)
        data.erase(0, 3);
    if (!IsValidUtf8(data)) data = Latin1ToUtf8(data);
    SetStrings(SplitLines(data));
}

void TIniFile::SetStrings(const std::vector<std::string>& lines)
{
    Clear();
    TSection* current = nullptr;
    for (const std::string& raw : lines) {
        const std::string s = Trimmed(raw);
        if (s.empty()) continue;
        if (s.size() >= 2 && s.front() == '[' && s.back() == ']') {
            const std::string name = Trimmed(s.substr(1, s.size() - 2));
            current = FindSection(name);
            if (!current) current = &AddSection(name);
            continue;
        }
        if (s.front() == ';') {
            if (current) current->Entries.push_back(TEntry{s, {}, true});
            else preamble_.push_back(s);
            continue;
        }
        if (!current) {
            preamble_.push_back(s);
            continue;
        }
        const std::size_t eq = s.find('=');
        if (eq == std::string::npos) {
            current->Entries.push_back(TEntry{s, {}, true});
            continue;
        }
        current->Entries.push_back(TEntry{Trimmed(s.substr(0, eq)), Trimmed(s.substr(eq + 1)), false});
    }
}

std::vector<std::string> TIniFile::GetStrings() const
{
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
    std::string text;
    for (const std::string& line : GetStrings()) {
        text += line;
        text += "\r\n";
    }
    return text;
}

void TIniFile::Clear()
{
    preamble_.clear();
    sections_.clear();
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
    // Through a symbolic link the file it points at is replaced, not the link.
    std::string target = fileName;
    struct stat lst{};
    if (::lstat(fileName.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        if (char* real = ::realpath(fileName.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }
    struct stat st{};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        SetError(error, "Cannot write " + fileName + ": not a regular file");
        return false;
    }

    const std::string folder = ParentFolder(target);
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = folder + "/.ini-" + std::to_string(::getpid()) + "-" + std::to_string(g_tempCounter++) + ".tmp";
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        SetError(error, "Cannot write " + fileName + ": " + ErrnoText(errno));
        return false;
    }

    int err = 0;
    bool ok = WriteAll(fd, GetText(), err);
    if (ok && exists) ::fchmod(fd, st.st_mode & 07777);
    if (ok && ::fsync(fd) != 0 && errno != EINVAL) {
        err = errno;
        ok = false;
    }
    if (::close(fd) != 0 && ok) {
        err = errno;
        ok = false;
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        err = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        SetError(error, "Cannot write " + fileName + ": " + ErrnoText(err));
        return false;
    }
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Look-up
// ---------------------------------------------------------------------------

const TIniFile::TSection* TIniFile::FindSection(const std::string& name) const
{
    for (const TSection& sec : sections_)
        if (SameText(sec.Name, name)) return &sec;
    return nullptr;
}

TIniFile::TSection* TIniFile::FindSection(const std::string& name)
{
    return const_cast<TSection*>(static_cast<const TIniFile*>(this)->FindSection(name));
}

const TIniFile::TEntry* TIniFile::FindEntry(const std::string& section, const std::string& ident) const
{
    const TSection* sec = FindSection(section);
    if (!sec) return nullptr;
    for (const TEntry& e : sec->Entries)
        if (!e.Raw && SameText(e.Key, ident)) return &e;
    return nullptr;
}

TIniFile::TSection& TIniFile::AddSection(const std::string& name)
{
    sections_.push_back(TSection{name, {}});
    return sections_.back();
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

std::string TIniFile::ReadString(const std::string& section, const std::string& ident,
                                 const std::string& defaultValue) const
{
    const TEntry* e = FindEntry(section, ident);
    return e ? e->Value : defaultValue;
}

std::int32_t TIniFile::ReadInteger(const std::string& section, const std::string& ident,
                                   std::int32_t defaultValue) const
{
    const TEntry* e = FindEntry(section, ident);
    std::int32_t v = 0;
    return (e && TextToInteger(e->Value, v)) ? v : defaultValue;
}

bool TIniFile::ReadBool(const std::string& section, const std::string& ident, bool defaultValue) const
{
    return ReadInteger(section, ident, defaultValue ? 1 : 0) != 0;
}

double TIniFile::ReadFloat(const std::string& section, const std::string& ident, double defaultValue) const
{
    const TEntry* e = FindEntry(section, ident);
    double v = 0;
    return (e && TextToFloat(e->Value, v)) ? v : defaultValue;
}

bool TIniFile::SectionExists(const std::string& section) const
{
    return FindSection(section) != nullptr;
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
    const std::string secName = OneLine(section);
    const std::string key = OneLine(ident);
    TSection* sec = FindSection(secName);
    if (!sec) sec = &AddSection(secName);
    for (TEntry& e : sec->Entries)
        if (!e.Raw && SameText(e.Key, key)) {
            e.Value = OneLine(value);
            return;
        }
    sec->Entries.push_back(TEntry{key, OneLine(value), false});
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

void TIniFile::EraseSection(const std::string& section)
{
    for (auto it = sections_.begin(); it != sections_.end(); ++it)
        if (SameText(it->Name, section)) {
            sections_.erase(it);
            return;
        }
}

void TIniFile::DeleteKey(const std::string& section, const std::string& ident)
{
    TSection* sec = FindSection(section);
    if (!sec) return;
    std::erase_if(sec->Entries, [&ident](const TEntry& e) { return !e.Raw && SameText(e.Key, ident); });
}

// ---------------------------------------------------------------------------
// TLegacyIniFile
// ---------------------------------------------------------------------------

std::int32_t TLegacyIniFile::ReadInteger(const std::string& section, const std::string& oldSection,
                                         const std::string& ident, std::int32_t defaultValue) const
{
    return TIniFile::ReadInteger(section, ident, TIniFile::ReadInteger(oldSection, ident, defaultValue));
}

double TLegacyIniFile::ReadFloat(const std::string& section, const std::string& oldSection,
                                 const std::string& ident, double defaultValue) const
{
    return TIniFile::ReadFloat(section, ident, TIniFile::ReadFloat(oldSection, ident, defaultValue));
}
