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
//  - Reading accepts CR LF, LF or CR line ends; every byte order mark
//    (U+FEFF) and blank before the first line is dropped, so a file saved
//    twice with a mark, or with a blank in front, keeps its first section.
//    Text that is not UTF-8 is taken as Latin-1 (files of older Windows
//    installations). Lines are trimmed; "; ..." comment lines and lines
//    without "=" are kept in place and written back, never matched as keys.
//    A section that appears twice is merged into its first appearance; of
//    two equal keys the first one counts.
//  - Sections and keys are found through hashed indexes: a file of tens of
//    thousands of sections parses, and each look-up costs, the same per
//    line as a small one.
//  - Writing gives UTF-8 without byte order mark, CR LF line ends and an
//    empty line after each section.
//  - Every typed read has a default that applies when the key is missing or
//    its text does not convert. Integers are decimal, or hexadecimal with a
//    "$" or "0x" prefix, and must fit 32 bits (hexadecimal as the 32-bit
//    pattern, so $FFFFFFFF reads as -1). Booleans are integers, non-zero
//    true, written as 1 and 0. Reals carry the user's decimal separator and
//    are read whether the separator is "." or ",". Every real written reads
//    back as itself: a 64-bit real (WriteFloat) is written with 15
//    significant digits when those give it back, else with the fewest that do
//    (at most 17; DBL_MAX is 1.7976931348623157E308); a 32-bit real
//    (WriteSingle) is written widened, with 15 significant digits (0.7 as
//    0.699999988079071), and ReadSingle rounds to the nearest 32-bit real, so
//    FLT_MAX, written 3.40282346638529E38, reads back as FLT_MAX.
//  - Saving writes a temporary file beside the target and renames it into
//    place, so a failed save leaves the old file as it was.
//
// Not shared between threads.
#pragma once

#include "core/ReadPath.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class TIniFile {
public:
    // An empty ini without file.
    TIniFile() = default;
    // The ini of this file: its contents when it exists and can be read,
    // empty otherwise; UpdateFile writes it back there.
    explicit TIniFile(const std::string& fileName, TReadKind kind = TReadKind::SettingsFile);
    virtual ~TIniFile() = default;

    TIniFile(const TIniFile&) = default;
    TIniFile& operator=(const TIniFile&) = default;

    const std::string& FileName() const { return fileName_; }
    void SetFileName(const std::string& fileName) { fileName_ = fileName; }

    // --- Whole contents -----------------------------------------------------

    // Replaces the contents with the file's and makes it the ini's file.
    // False (contents and file name unchanged, reason in `error`) when the
    // file cannot be read; it is read through the read path
    // (core/ReadPath.h) as a file of `kind`, so no pipe or device is read.
    bool LoadFromFile(const std::string& fileName, std::string* error = nullptr,
                      TReadKind kind = TReadKind::SettingsFile);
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
    // The real rounded to the nearest 32-bit real; a value beyond FLT_MAX by
    // half a unit in the last place or more is the infinity of its sign.
    float ReadSingle(const std::string& section, const std::string& ident, float defaultValue) const;

    bool SectionExists(const std::string& section) const;
    bool ValueExists(const std::string& section, const std::string& ident) const;
    // The text of a key, or nullptr when there is none; valid until the next
    // change of the contents.
    const std::string* FindValue(const std::string& section, const std::string& ident) const;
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
    void WriteSingle(const std::string& section, const std::string& ident, float value);

    void EraseSection(const std::string& section);
    void DeleteKey(const std::string& section, const std::string& ident);

    // --- The value forms, for code that converts ini text itself -------------

    // Decimal, "$"/"0x" hexadecimal, optional sign, surrounding blanks;
    // False when the text is no integer or does not fit 32 bits.
    static bool TextToInteger(const std::string& text, std::int32_t& value);
    // "." or "," as the decimal separator, optional exponent, INF and NAN;
    // False when the text is no number.
    static bool TextToFloat(const std::string& text, double& value);
    // 15 significant digits when they read back as the value, otherwise the
    // fewest that do (16 or 17); trailing zeros dropped; fixed notation from
    // 1E-4 to below 1E15 and exponent notation ("1.5E-5", "1E20") outside;
    // the user's separator; "NAN", "INF", "-INF", and "-0" for a negative
    // zero.
    static std::string FloatToText(double value);
    // The same layout with exactly `significantDigits` (1-17) significant
    // digits, trailing zeros dropped: the files' form of a 32-bit real is
    // FloatToText(value, 15).
    static std::string FloatToText(double value, int significantDigits);
    // The 32-bit real nearest to a 64-bit one (infinity past FLT_MAX by half
    // a unit in the last place).
    static float ToSingle(double value);

private:
    struct TEntry {
        std::string Key;
        std::string Value;
        bool Raw = false;  // a comment or a line without "=": kept, never matched
    };
    // Names compared and hashed without regard to ASCII case.
    struct TFoldedHash {
        std::size_t operator()(const std::string& name) const noexcept;
    };
    struct TFoldedEqual {
        bool operator()(const std::string& a, const std::string& b) const noexcept;
    };
    // Name to position; of equal names the first. A list this short or
    // shorter is scanned instead: hashing costs more than comparing a few.
    using TNameIndex = std::unordered_map<std::string, std::size_t, TFoldedHash, TFoldedEqual>;
    static constexpr std::size_t IndexFrom = 8;

    struct TSection {
        std::string Name;
        std::vector<TEntry> Entries;
        TNameIndex Keys;  // key of each entry that is no raw line, once there are IndexFrom entries
        void Add(TEntry entry);
        void Reindex();
        // Position of the first key of that name, or npos.
        std::size_t Find(const std::string& key) const;
    };
    // Position of the section, or npos.
    std::size_t SectionAt(const std::string& name) const;

    // One line of ini text into the contents; `current` is the section the
    // lines before it opened.
    void AddLine(std::string_view line, TSection*& current);
    const TSection* FindSection(const std::string& name) const;
    TSection* FindSection(const std::string& name);
    const TEntry* FindEntry(const std::string& section, const std::string& ident) const;
    TSection& AddSection(const std::string& name);
    void ReindexSections();

    std::string fileName_;
    std::vector<std::string> preamble_;  // lines before the first section
    std::vector<TSection> sections_;
    TNameIndex sectionIndex_;  // once there are IndexFrom sections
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
