// TIniFile is the one ini file class of the program: user settings files,
// sensor specification files, binary settings companions, the diagnostics
// window's files and every other ini text are read and written through it
// (TMemIniFile is the same class under the name the settings code uses).
// The registry alone goes elsewhere.
//
// The whole file lives in memory; nothing touches the disk until SaveToFile
// or UpdateFile.
//  - Sections and keys are matched without regard to ASCII case; the order of
//    sections and of the keys in each is kept, new ones go at the end.
//  - Reading accepts CR LF, LF or CR line ends and a UTF-8 byte order mark;
//    text that is not UTF-8 is taken as Latin-1 (files of older Windows
//    installations). Lines are trimmed; "; ..." comment lines and lines
//    without "=" are kept in place and written back, never matched as keys.
//    A section that appears twice is merged into its first appearance; of
//    two equal keys the first one counts.
//  - Writing gives UTF-8 without byte order mark, CR LF line ends and an
//    empty line after each section.
//  - Every typed read has a default that applies when the key is missing or
//    its text does not convert. Integers are decimal, or hexadecimal with a
//    "$" or "0x" prefix, and must fit 32 bits (hexadecimal as the 32-bit
//    pattern, so $FFFFFFFF reads as -1). Booleans are integers, non-zero
//    true, written as 1 and 0. Reals are written with 15 significant digits
//    and the user's decimal separator, and read whether the separator is "."
//    or ",".
//  - Saving writes a temporary file beside the target and renames it into
//    place, so a failed save leaves the old file as it was.
//
// Not shared between threads.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class TIniFile {
public:
    // An empty ini without file.
    TIniFile() = default;
    // The ini of this file: its contents when it exists and can be read,
    // empty otherwise; UpdateFile writes it back there.
    explicit TIniFile(const std::string& fileName);
    virtual ~TIniFile() = default;

    TIniFile(const TIniFile&) = default;
    TIniFile& operator=(const TIniFile&) = default;

    const std::string& FileName() const { return fileName_; }
    void SetFileName(const std::string& fileName) { fileName_ = fileName; }

    // --- Whole contents -----------------------------------------------------

    // Replaces the contents with the file's and makes it the ini's file.
    // False (contents and file name unchanged, reason in `error`) when the
    // file cannot be read.
    bool LoadFromFile(const std::string& fileName, std::string* error = nullptr);
    // Replaces the contents with the ini text (lines as a file holds them).
    void SetText(const std::string& text);
    void LoadFromString(const std::string& text) { SetText(text); }
    void SetStrings(const std::vector<std::string>& lines);
    // The contents as a file would hold them (CR LF line ends).
    std::string GetText() const;
    std::string SaveToString() const { return GetText(); }
    std::vector<std::string> GetStrings() const;
    // Removes every section.
    void Clear();

    // Writes the contents to the file (temporary beside it, then renamed into
    // place). False with the reason in `error` when that fails; the old file
    // is then untouched and no temporary is left behind.
    bool SaveToFile(const std::string& fileName, std::string* error = nullptr) const;
    // SaveToFile to FileName(); False when there is none.
    bool UpdateFile(std::string* error = nullptr) const;

    // --- Reading ------------------------------------------------------------

    std::string ReadString(const std::string& section, const std::string& ident,
                           const std::string& defaultValue) const;
    std::int32_t ReadInteger(const std::string& section, const std::string& ident,
                             std::int32_t defaultValue) const;
    bool ReadBool(const std::string& section, const std::string& ident, bool defaultValue) const;
    double ReadFloat(const std::string& section, const std::string& ident, double defaultValue) const;

    bool SectionExists(const std::string& section) const;
    bool ValueExists(const std::string& section, const std::string& ident) const;
    // Section names, in file order.
    std::vector<std::string> ReadSections() const;
    // Key names of a section, in order (empty for a missing section).
    std::vector<std::string> ReadSection(const std::string& section) const;
    // Key and value pairs of a section, in order.
    std::vector<std::pair<std::string, std::string>> ReadSectionValues(const std::string& section) const;

    // --- Writing ------------------------------------------------------------
    // A missing section or key is added at the end. Line breaks inside a
    // name or value become blanks, so a value can never start a new line.

    void WriteString(const std::string& section, const std::string& ident, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& ident, std::int32_t value);
    void WriteBool(const std::string& section, const std::string& ident, bool value);
    void WriteFloat(const std::string& section, const std::string& ident, double value);

    void EraseSection(const std::string& section);
    void DeleteKey(const std::string& section, const std::string& ident);

    // --- The value forms, for code that converts ini text itself -------------

    // Decimal, "$"/"0x" hexadecimal, optional sign, surrounding blanks;
    // False when the text is no integer or does not fit 32 bits.
    static bool TextToInteger(const std::string& text, std::int32_t& value);
    // "." or "," as the decimal separator, optional exponent, INF and NAN;
    // False when the text is no number.
    static bool TextToFloat(const std::string& text, double& value);
    // 15 significant digits, fixed notation from 1E-4 to below 1E15 and
    // exponent notation ("1.5E-5", "1E20") outside, the user's separator.
    static std::string FloatToText(double value);

private:
    struct TEntry {
        std::string Key;
        std::string Value;
        bool Raw = false;  // a comment or a line without "=": kept, never matched
    };
    struct TSection {
        std::string Name;
        std::vector<TEntry> Entries;
    };

    const TSection* FindSection(const std::string& name) const;
    TSection* FindSection(const std::string& name);
    const TEntry* FindEntry(const std::string& section, const std::string& ident) const;
    TSection& AddSection(const std::string& name);

    std::string fileName_;
    std::vector<std::string> preamble_;  // lines before the first section
    std::vector<TSection> sections_;
};

// The name the settings and configuration code gives its ini parameter.
using TMemIniFile = TIniFile;

// The ini of the configuration text readers: an integer or real key that is
// not in a section may still be in the older section of the same data.
class TLegacyIniFile : public TIniFile {
public:
    using TIniFile::TIniFile;
    using TIniFile::ReadFloat;
    using TIniFile::ReadInteger;

    // The key from `section`; when it is missing (or does not convert) the
    // key from `oldSection`; when that fails too, `defaultValue`.
    std::int32_t ReadInteger(const std::string& section, const std::string& oldSection,
                             const std::string& ident, std::int32_t defaultValue) const;
    double ReadFloat(const std::string& section, const std::string& oldSection,
                     const std::string& ident, double defaultValue) const;
};
