// TIniRecordMap ties the keys of an ini file to the fields of a packed
// record: one table of rows, walked in its order by one writer and by one
// reader, so that what is written and what is read cannot drift apart. The
// user settings file is one such table; the configuration files are others.
//
//     constexpr TIniRow Rows[] = {
//         IniRow("SYSTEM", "Option", INI_FIELD(SUserConfig, wOption), 8),
//         IniRow("RELAY", "Hysteresis", INI_FIELD(SUserConfig, Relay.sbHysteresis), 10),
//     };
//     static const TIniRecordMap map = TIniRecordMap(sizeof(SUserConfig)).Add(Rows);
//     map.Write(ini, settings);      // keys in the order of the rows
//     map.Read(ini, copyOfSettings); // every readable row, same order
//
// A row holds
//  - the section and the key. "{}" in either is replaced by the index the
//    rows were added with, so one list of rows serves "PIN1".."PIN3" or
//    "Rate_0".."Rate_19" (Repeat);
//  - the field: offset and width in the record, and how it holds its value
//    (unsigned or signed integer, real, zero-terminated text). INI_FIELD
//    takes all three from the member itself. Fields are read and written
//    with memcpy, so any offset of a packed record will do. A row without a
//    field writes a constant (IniConstant) or is a key read only as the
//    default of others (IniKey);
//  - the key's form: integer, real or text. It follows the field unless the
//    row says otherwise (a real key into an integer field, say);
//  - the default that a missing key, or one whose text does not convert,
//    gives: a value, or the value of another key (DefaultFrom: that key's
//    value in the file, or its own default, optionally through a conversion
//    of its own);
//  - an optional conversion between the key's value and the field's, with
//    the text the key is written as;
//  - whether it is read and written, read only, or written only;
//  - an optional condition (Only) under which it takes part at all: a row
//    whose condition fails is neither read nor written, and the file keeps
//    whatever that key holds.
//  - the values its key may hold in a file (Within: a number range), or
//    NoRange for a key that takes any value the reader converts, on purpose;
//    a row that says neither is not checked. Reading does not enforce the
//    range (a value out of range is stored as above); a caller that must not
//    take such a file checks it first (Check). A row with a range reads its
//    key's number as a number field reads its text (core/NumberField.h), so
//    the number checked and the number stored are one ("1e-400" is 0 to
//    both, "INF" and "NAN" no number to either).
//
// Writing a row: the field's value (a constant for a row without a field),
// through the write conversion, into the key. Integers are written in
// decimal, a 32-bit field as the 32-bit signed number (so 0xFFFFFFFF is
// -1); reals with 15 significant digits of their value taken to 64 bits
// (a 64-bit field with the fewest digits that give it back, see TIniFile);
// text as it stands. A write conversion that answers False leaves the key
// out for this record: it is deleted from the file. Keys and sections the
// table does not name stay as the file had them.
//
// Reading a row: the key's value, or the default; through the read
// conversion; into the field. A read conversion that answers False makes the
// default apply instead, and when the default does not convert either the
// field keeps its value. Into an integer field, an integer key keeps its low
// bits (-1 into a byte is 255); a real (a real key, or a conversion's
// result for one) is rounded half to even and clamped to the field's range,
// and one that is not finite gives the default. Into a 32-bit real field, a
// value is rounded to the nearest 32-bit real. Text is cut, at a character,
// to the field's size less the terminating zero. Fields that no row names
// keep their values: the reader does not clear the record, so a caller that
// must not change its record on a bad file reads into a copy.
//
// Checking a file (Check), before it is read: every row that is read and has
// a range, whether or not its condition holds (a file of either form is
// checked whole), refuses a key the file holds whose text is not a number
// in that range, read as a number field is (core/NumberField.h; a key
// stored as it stands into a 32-bit real is checked as that real). A key the
// file lacks is refused by no range; it is counted as missing when every
// file the table writes holds it: a row read and written, with no condition
// and no write conversion (either may leave the key out).
//
// Limiting a record (Limit), before it is written: every row that is
// written and has a range, and whose condition holds, gets a value its range
// holds: a value out of range goes through the row's Limit, then to the
// range's nearer end (its default when that end is not in the range, or the
// value is no number); a value its key would read back as another (a
// subnormal or -0 of a 32-bit field, which Check and Read take as 0) becomes
// that one. What changed is listed, so a save can say it; a file written
// from a limited record passes Check and reads back as the limited record.
//
// A table is built once (a function-local static) and is then read-only:
// any number of threads may walk it at once, each with its own ini and
// record. Building checks every row against the record's size, every
// DefaultFrom against the rows before it and every range against its key's
// form, and raises std::logic_error on a mistake, so a test that builds each
// table catches them.
#pragma once

#include "core/IniFile.h"
#include "core/NumberField.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// How a field holds its value.
enum class TIniFieldKind : std::uint8_t { None, Unsigned, Signed, Real, Text };

// A field of a record: where it is, how wide, what it holds.
struct TIniField {
    std::uint32_t Offset = 0;
    // Bytes: 1, 2 or 4 for integers (an integer key holds 32 bits), 4 or 8
    // for reals, the array's size for text.
    std::uint32_t Width = 0;
    TIniFieldKind Kind = TIniFieldKind::None;

    // The field of a member of type T at `offset`: enumerations by their
    // underlying type, char arrays as text.
    template <typename T>
    static constexpr TIniField Of(std::size_t offset);
};

// The field of `member` (a member designator such as Display.LED.fRateFSD)
// in `Record`.
#define INI_FIELD(Record, member) \
    TIniField::Of<decltype(std::declval<Record&>().member)>(offsetof(Record, member))

// The form of the key's text.
enum class TIniKeyForm : std::uint8_t { Integer, Real, Text };

enum class TIniAccess : std::uint8_t { ReadWrite, ReadOnly, WriteOnly };

// What a conversion or a condition sees of the walk.
struct TIniContext {
    const TIniFile& Ini;          // the ini read, or the ini written so far
    const std::byte* Record;      // the record being written, or as read so far
    std::size_t Base;             // offset of the rows' sub-record (Add's base)
    int Index;                    // the rows' index (Add's index)
    bool Writing;
    const void* User;             // what the caller passed to Read or Write

    // The value of a field of the record.
    template <typename T>
    T Field(std::size_t offset) const
    {
        static_assert(std::is_trivially_copyable_v<T>);
        T value;
        std::memcpy(&value, Record + offset, sizeof value);
        return value;
    }
};

// Between a key's value and its field's. Values are 64-bit reals (every
// integer of a field fits exactly).
struct TIniConversion {
    // The key's value (or its default) into the field's value; False: it
    // does not convert.
    bool (*Read)(double& value, const TIniContext& context) = nullptr;
    // The field's value into the key's; False: the key is left out for this
    // record and deleted from the file.
    bool (*Write)(double& value, const TIniContext& context) = nullptr;
    // The text written for the key's value; the key form's own when absent.
    std::string (*Format)(double value) = nullptr;
};

using TIniCondition = bool (*)(const TIniContext& context);

// Whether a row says which values its key may hold.
enum class TIniRangeKind : std::uint8_t { Unset, None, Within };

// One row of a table, as written in the table. Build rows with IniRow,
// IniText, IniConstant and IniKey and refine them with the modifiers.
struct TIniRow {
    const char* Section = "";
    const char* Key = "";
    TIniField Field;
    TIniKeyForm Form = TIniKeyForm::Integer;
    TIniAccess Access = TIniAccess::ReadWrite;
    double Default = 0;
    const char* DefaultText = "";
    // When set, the default is the value of that key (its own default when
    // the file lacks it), through DefaultConvert's Read when there is one
    // (Default itself when that does not convert); the key must be a row
    // added before.
    const char* DefaultSection = nullptr;
    const char* DefaultKey = nullptr;
    const TIniConversion* DefaultConvert = nullptr;
    const TIniConversion* Convert = nullptr;
    TIniCondition When = nullptr;
    TIniRangeKind RangeKind = TIniRangeKind::Unset;
    TNumberRange Range;
    // A value the key holds besides its range (a field's "not set").
    bool HasUnset = false;
    double Unset = 0;
    // What a value outside the range becomes before it is limited to the
    // range (Limit below): a magnitude, say.
    double (*Limit)(double value) = nullptr;

private:
    // Defined before the modifiers use it: clang 14 cannot evaluate a
    // member template defined further down the class at compile time.
    template <typename M, typename V>
    constexpr TIniRow With(M TIniRow::*member, V value) const
    {
        TIniRow row = *this;
        row.*member = value;
        return row;
    }

public:
    constexpr TIniRow ReadOnly() const { return With(&TIniRow::Access, TIniAccess::ReadOnly); }
    constexpr TIniRow WriteOnly() const { return With(&TIniRow::Access, TIniAccess::WriteOnly); }
    constexpr TIniRow Converted(const TIniConversion& conversion) const
    {
        return With(&TIniRow::Convert, &conversion);
    }
    constexpr TIniRow Only(TIniCondition condition) const { return With(&TIniRow::When, condition); }
    constexpr TIniRow DefaultFrom(const char* section, const char* key,
                                  const TIniConversion* through = nullptr) const
    {
        TIniRow row = *this;
        row.DefaultSection = section;
        row.DefaultKey = key;
        row.DefaultConvert = through;
        return row;
    }
    // The values the key may hold in a file that is checked.
    constexpr TIniRow Within(TNumberRange range) const
    {
        TIniRow row = With(&TIniRow::RangeKind, TIniRangeKind::Within);
        row.Range = range;
        return row;
    }
    // The key takes any value the reader converts: said on purpose, so that
    // a table whose every numeric row must have a range can tell it from a
    // range forgotten.
    constexpr TIniRow NoRange() const { return With(&TIniRow::RangeKind, TIniRangeKind::None); }
};

// A key for a field, in the field's own form (integer for integers, real for
// reals, text for text).
constexpr TIniRow IniRow(const char* section, const char* key, TIniField field, double defaultValue);
// A key of another form than its field's (a real key into an integer field).
constexpr TIniRow IniRow(const char* section, const char* key, TIniField field, TIniKeyForm form,
                         double defaultValue);
constexpr TIniRow IniText(const char* section, const char* key, TIniField field, const char* defaultText);
// A key written with a constant and never read ("written as 0; not read").
constexpr TIniRow IniConstant(const char* section, const char* key, double value);
// A key read only for the defaults of other rows; it fills no field.
constexpr TIniRow IniKey(const char* section, const char* key, TIniKeyForm form, double defaultValue);

class TIniRecordMap {
public:
    explicit TIniRecordMap(std::size_t recordSize) : recordSize_(recordSize) {}

    // Adds rows whose field offsets count from `base`, with "{}" in their
    // names replaced by `index`. Raises std::logic_error for a field outside
    // the record, a DefaultFrom that names no row before, or a range that
    // cannot hold (on a text key, with fractions on an integer key, empty).
    TIniRecordMap& Add(std::span<const TIniRow> rows, std::size_t base = 0, int index = 0);
    TIniRecordMap& Add(std::initializer_list<TIniRow> rows, std::size_t base = 0, int index = 0)
    {
        return Add(std::span<const TIniRow>(rows.begin(), rows.size()), base, index);
    }
    // `count` copies of the rows, the k-th at base + k * stride with the index
    // firstIndex + k: the elements of an array of sub-records, in turn.
    TIniRecordMap& Repeat(std::span<const TIniRow> rows, int count, std::size_t base, std::size_t stride,
                          int firstIndex = 0);

    // Writes every row that is not read only, in order. `size` must be the
    // table's record size.
    void Write(TIniFile& ini, const void* record, std::size_t size, const void* user = nullptr) const;
    // Reads every row that is not written only, in order, into the record.
    void Read(const TIniFile& ini, void* record, std::size_t size, const void* user = nullptr) const;

    template <typename R>
    void Write(TIniFile& ini, const R& record, const void* user = nullptr) const
    {
        static_assert(std::is_trivially_copyable_v<R>);
        Write(ini, &record, sizeof record, user);
    }
    template <typename R>
    void Read(const TIniFile& ini, R& record, const void* user = nullptr) const
    {
        static_assert(std::is_trivially_copyable_v<R>);
        Read(ini, &record, sizeof record, user);
    }

    std::size_t RecordSize() const { return recordSize_; }

    // A row as the table holds it: names with their index, absolute offset.
    struct TEntry {
        std::string Section;
        std::string Key;
        TIniRow Row;           // as written in the table (offset relative to Base)
        TIniField Field;       // absolute in the record
        std::size_t Base = 0;
        int Index = 0;
        int DefaultRow = -1;   // the entry whose value is the default
    };
    const std::vector<TEntry>& Entries() const { return entries_; }

    // What a file holds against the table (see Check above).
    struct TCheck {
        bool HoldsASection = false;         // a section of a row that is read
        const TEntry* Refused = nullptr;    // the first row whose range refuses its key
        std::string RefusedText;            // that key's text, as the file holds it
        int Missing = 0;                    // rows every written file holds, lacking here
        const TEntry* FirstMissing = nullptr;
    };
    TCheck Check(const TIniFile& ini) const;

    // A field whose value no file of the table can hold (see Limit above).
    struct TLimited {
        const TEntry* Entry = nullptr;
        double Was = 0;
        double Now = 0;
    };
    std::vector<TLimited> Limit(void* record, std::size_t size, const void* user = nullptr) const;
    template <typename R>
    std::vector<TLimited> Limit(R& record, const void* user = nullptr) const
    {
        static_assert(std::is_trivially_copyable_v<R>);
        return Limit(&record, sizeof record, user);
    }
    // The value of an entry's field in a record, as a number.
    static double FieldNumber(const TEntry& entry, const void* record);

private:
    struct TValue {
        double Number = 0;
        std::string Text;
    };
    bool KeyValue(const TIniFile& ini, const TEntry& entry, TValue& value) const;
    TValue DefaultValue(const TIniFile& ini, const TEntry& entry, const std::byte* record, const void* user) const;
    void ReadEntry(const TIniFile& ini, const TEntry& entry, std::byte* record, const void* user) const;
    void WriteEntry(TIniFile& ini, const TEntry& entry, const std::byte* record, const void* user) const;

    std::size_t recordSize_;
    std::vector<TEntry> entries_;
};

// ---------------------------------------------------------------------------

template <typename T>
constexpr TIniField TIniField::Of(std::size_t offset)
{
    using U = std::remove_cv_t<T>;
    TIniField field;
    field.Offset = static_cast<std::uint32_t>(offset);
    field.Width = static_cast<std::uint32_t>(sizeof(U));
    if constexpr (std::is_array_v<U>) {
        static_assert(std::is_same_v<std::remove_cv_t<std::remove_extent_t<U>>, char> && std::rank_v<U> == 1,
                      "only char arrays map to a key (as text)");
        field.Kind = TIniFieldKind::Text;
    } else if constexpr (std::is_enum_v<U>) {
        field.Kind = std::is_signed_v<std::underlying_type_t<U>> ? TIniFieldKind::Signed : TIniFieldKind::Unsigned;
    } else if constexpr (std::is_same_v<U, bool>) {
        field.Kind = TIniFieldKind::Unsigned;
    } else if constexpr (std::is_integral_v<U>) {
        field.Kind = std::is_signed_v<U> ? TIniFieldKind::Signed : TIniFieldKind::Unsigned;
    } else if constexpr (std::is_floating_point_v<U>) {
        static_assert(sizeof(U) == 4 || sizeof(U) == 8, "reals are 32 or 64 bits");
        field.Kind = TIniFieldKind::Real;
    } else {
        static_assert(std::is_array_v<U>, "a field is an integer, an enumeration, a real or a char array");
    }
    return field;
}

constexpr TIniRow IniRow(const char* section, const char* key, TIniField field, TIniKeyForm form,
                         double defaultValue)
{
    TIniRow row;
    row.Section = section;
    row.Key = key;
    row.Field = field;
    row.Form = form;
    row.Default = defaultValue;
    return row;
}

constexpr TIniRow IniRow(const char* section, const char* key, TIniField field, double defaultValue)
{
    return IniRow(section, key, field,
                  field.Kind == TIniFieldKind::Real   ? TIniKeyForm::Real
                  : field.Kind == TIniFieldKind::Text ? TIniKeyForm::Text
                                                      : TIniKeyForm::Integer,
                  defaultValue);
}

constexpr TIniRow IniText(const char* section, const char* key, TIniField field, const char* defaultText)
{
    TIniRow row = IniRow(section, key, field, TIniKeyForm::Text, 0);
    row.DefaultText = defaultText;
    return row;
}

constexpr TIniRow IniConstant(const char* section, const char* key, double value)
{
    return IniRow(section, key, TIniField{}, TIniKeyForm::Integer, value).WriteOnly();
}

constexpr TIniRow IniKey(const char* section, const char* key, TIniKeyForm form, double defaultValue)
{
    return IniRow(section, key, TIniField{}, form, defaultValue).ReadOnly();
}
