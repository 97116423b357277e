/*
 * Maps ini keys to fields of a packed byte record through entries built by Add and Repeat; each
 * entry holds its indexed section and key, its absolute field and the index of a row that supplies
 * its default. Read, Write, Check and Limit each walk entries_ in table order. Read parses a key
 * with KeyValue, falls back to DefaultValue, converts the value and stores it in the field. Write
 * loads the field as a number or text, converts and formats it into the key, or deletes the key.
 * Check inspects only the file, while Limit rewrites out-of-range fields so that a later Write
 * puts in-range values into the file.
 */
#include "core/IniRecordMap.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>
#include <stdexcept>

// StoreBits and the field loads copy the first Width bytes of a 64-bit value, and only on a
// little-endian target are those its low bytes, so a 1-byte field gets bits 0 to 7.
static_assert(std::endian::native == std::endian::little, "fields are the low bytes of their values");

namespace {

// Ignores ASCII case only: "Rate" equals "RATE", but any byte outside A to Z, UTF-8 included, must
// match exactly. Add uses it to find a DefaultFrom row.
bool SameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The name with every "{}" replaced by the index.
std::string WithIndex(const char* name, int index)
{
    std::string out = name ? name : "";
    const std::string number = std::to_string(index);
    // The search resumes past the inserted digits, so a number is never rescanned: "Rate_{}" with
    // index 7 gives "Rate_7", and "PIN{}{}" with 12 gives "PIN1212".
    for (std::size_t at = out.find("{}"); at != std::string::npos; at = out.find("{}", at + number.size()))
        out.replace(at, 2, number);
    return out;
}

std::string RowName(const std::string& section, const std::string& key)
{
    // Used only in the messages of the errors Add throws.
    return "[" + section + "] " + key;
}

// The longest start of the text that fits `room` bytes without cutting a
// UTF-8 character.
std::size_t FittingLength(const std::string& text, std::size_t room)
{
    if (text.size() <= room) return text.size();
    // From here text.size() > room, so text[room] exists. Stepping back over continuation bytes
    // (10xxxxxx) stops at a character start: for "aé" (61 C3 A9) with room 2, text[2] is A9, so 1
    // byte fits.
    std::size_t n = room;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

// Low bytes of a 64-bit pattern into a field.
void StoreBits(std::byte* at, std::uint32_t width, std::uint64_t bits)
{
    // Width is at most 8 here.
    std::memcpy(at, &bits, width);
}

// An integral real clamped to the range of an integer field (at most 32
// bits), as its bits.
std::uint64_t ClampedBits(double r, const TIniField& field)
{
    const int bits = static_cast<int>(field.Width) * 8;
    const bool isSigned = field.Kind == TIniFieldKind::Signed;
    // For widths up to 4 these bounds are exact in a double. A signed byte gives −128..127 and an
    // unsigned byte 0..255, so 300 stores 255 and −5 stores 0. The result is the two's-complement
    // pattern of the int64, of which StoreBits keeps the low bytes, so −128 leaves 0x80.
    const double min = isSigned ? -std::ldexp(1.0, bits - 1) : 0.0;
    const double max = isSigned ? std::ldexp(1.0, bits - 1) - 1 : std::ldexp(1.0, bits) - 1;
    const double clamped = r < min ? min : (r > max ? max : r);
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(clamped));
}

// The integer text of a value: decimal; a value of 32 unsigned bits beyond
// the signed range as the 32-bit signed number, as a 32-bit field's key has
// always held it.
std::string IntegerText(double value)
{
    if (!std::isfinite(value)) return "0";
    const double r = std::nearbyint(value);
    if (r >= INT32_MIN && r <= INT32_MAX) return std::to_string(static_cast<std::int32_t>(r));
    // A non-finite value writes "0". A full unsigned 32-bit value such as 4294967295 lies past
    // INT32_MAX and is written as −1, and 3000000000 as −1294967296. Values beyond ±2^63 saturate
    // to the int64 limits instead of overflowing the cast.
    if (r > INT32_MAX && r <= UINT32_MAX)
        return std::to_string(static_cast<std::int32_t>(static_cast<std::uint32_t>(r)));
    if (r >= 0x1p63) return std::to_string(std::numeric_limits<std::int64_t>::max());
    if (r < -0x1p63) return std::to_string(std::numeric_limits<std::int64_t>::min());
    return std::to_string(static_cast<std::int64_t>(r));
}

// A value as a range checks it: a subnormal 32-bit real as the 0 it is next
// to.
double Checked(double v, const TNumberRange& range)
{
    // Only a value whose float is subnormal becomes 0: 1e-40 does, so it is checked as 0. A value
    // so small that its float is 0 is returned unchanged.
    return range.single && std::fpclassify(static_cast<float>(v)) == FP_SUBNORMAL ? 0.0 : v;
}

// The key's text is the row's unset value.
bool IsUnset(const std::string& text, const TIniRow& row)
{
    // Parses with no bounds, only the range's whole and single flags, so any number the key holds
    // is compared with Unset after the same subnormal folding.
    TNumberRange any{-DBL_MAX, DBL_MAX, false, row.Range.whole, row.Range.single};
    double v = 0;
    return row.HasUnset && ReadNumberField(text, any, v) && Checked(v, row.Range) == row.Unset;
}

// The end of a range as a field holds it: for a 32-bit real the real
// nearest to it on the inside.
double HeldEnd(double end, const TNumberRange& range, bool high)
{
    if (!range.single)
        return end;
    float f = static_cast<float>(end);
    // Example: hi = 0.1 on a 32-bit real rounds to 0.100000001…, which is above 0.1, so it steps
    // one float down to 0.099999994…, which lies inside. A low end is moved up in the same way.
    if (high ? f > end : f < end)
        f = std::nextafter(f, high ? -FLT_MAX : FLT_MAX);
    return f;
}

}  // namespace

TIniRecordMap& TIniRecordMap::Add(std::span<const TIniRow> rows, std::size_t base, int index)
{
    // Each row becomes one entry. An exception on a bad row comes after the earlier rows of this
    // call are already in entries_.
    for (const TIniRow& row : rows) {
        TEntry entry;
        entry.Section = WithIndex(row.Section, index);
        entry.Key = WithIndex(row.Key, index);
        entry.Row = row;
        entry.Base = base;
        entry.Index = index;
        entry.Field = row.Field;
        const std::string name = RowName(entry.Section, entry.Key);
        const TIniFieldKind kind = row.Field.Kind;
        // A row without a field either writes its constant (WriteOnly) or is read only as a
        // default source, because there is no field to carry a value both ways.
        if (kind == TIniFieldKind::None) {
            if (row.Access == TIniAccess::ReadWrite)
                throw std::logic_error(name + ": a row without a field is read only or written only");
        } else {
            entry.Field.Offset = static_cast<std::uint32_t>(base + row.Field.Offset);
            const std::uint32_t w = row.Field.Width;
            // Integers are 1, 2 or 4 bytes because integer keys are parsed as int32. Text needs at
            // least the byte of its terminating zero.
            const bool widthOk = kind == TIniFieldKind::Text ? w >= 1
                                 : kind == TIniFieldKind::Real ? (w == 4 || w == 8)
                                                               : (w == 1 || w == 2 || w == 4);
            if (!widthOk) throw std::logic_error(name + ": a field of " + std::to_string(w) + " bytes");
            // Example: for a record of 16 bytes, base 12, offset 2 and width 4 end at 18 > 16, and
            // Add throws.
            if (base + row.Field.Offset + w > recordSize_)
                throw std::logic_error(name + ": the field lies outside the record of " + std::to_string(recordSize_) +
                                       " bytes");
            // Text keys and text fields pair one to one, so ReadEntry's store can tell text by the
            // field kind alone.
            if ((kind == TIniFieldKind::Text) != (row.Form == TIniKeyForm::Text))
                throw std::logic_error(name + ": text keys go into text fields, and only they");
        }
        if (row.RangeKind == TIniRangeKind::Within) {
            const TNumberRange& r = row.Range;
            if (row.Form == TIniKeyForm::Text) throw std::logic_error(name + ": a text key has no number range");
            if (row.Form == TIniKeyForm::Integer && !r.whole)
                throw std::logic_error(name + ": an integer key's range holds whole numbers only");
            // A range with lo == hi holds its one value only when lo itself is included (aboveLo
            // false).
            if (!(r.lo < r.hi || (r.lo == r.hi && !r.aboveLo)))
                throw std::logic_error(name + ": its range holds no value");
            // A key stored as it stands into a 32-bit real is checked as
            // that real, so a file's value cannot round into one its range
            // refuses.
            if (kind == TIniFieldKind::Real && row.Field.Width == 4 && !row.Convert)
                entry.Row.Range.single = true;
        }
        if (row.DefaultKey) {
            const std::string section = WithIndex(row.DefaultSection, index);
            const std::string key = WithIndex(row.DefaultKey, index);
            // Searches backwards, so when a name was added twice the latest readable row before
            // this one wins. WriteOnly rows are skipped because Read never takes their value. The
            // index found is always below this entry's, so the recursion in DefaultValue ends.
            for (std::size_t i = entries_.size(); i-- > 0;)
                if (SameName(entries_[i].Section, section) && SameName(entries_[i].Key, key) &&
                    entries_[i].Row.Access != TIniAccess::WriteOnly) {
                    entry.DefaultRow = static_cast<int>(i);
                    break;
                }
            if (entry.DefaultRow < 0)
                throw std::logic_error(name + ": its default " + RowName(section, key) +
                                       " is no row read before it");
        }
        entries_.push_back(std::move(entry));
    }
    return *this;
}

TIniRecordMap& TIniRecordMap::Repeat(std::span<const TIniRow> rows, int count, std::size_t base,
                                     std::size_t stride, int firstIndex)
{
    // Example: count 3, base 40, stride 12 and firstIndex 1 add the rows at bases 40, 52 and 64
    // with indices 1, 2 and 3.
    for (int k = 0; k < count; ++k) Add(rows, base + static_cast<std::size_t>(k) * stride, firstIndex + k);
    return *this;
}

// ---------------------------------------------------------------------------
// Reading

bool TIniRecordMap::KeyValue(const TIniFile& ini, const TEntry& entry, TValue& value) const
{
    // Returns false for a missing key or a text that does not convert, and the caller then takes
    // the default. Range rows parse with unbounded limits, so an out-of-range number is still
    // returned and only Check refuses it.
    const std::string* found = ini.FindValue(entry.Section, entry.Key);
    if (!found) return false;
    const std::string& text = *found;
    if (entry.Row.RangeKind == TIniRangeKind::Within) {
        // As Check reads it: the number checked is the number stored.
        TNumberRange any{-DBL_MAX, DBL_MAX, false, entry.Row.Range.whole};
        double v = 0;
        if (!ReadNumberField(text, any, v)) return false;
        // A number its 32-bit field would hold as a subnormal, or round to
        // 0, is the 0 Check took it as; "-0" is 0.
        if (entry.Row.Range.single && std::fabs(TIniFile::ToSingle(v)) < FLT_MIN) v = 0;
        value.Number = v == 0 ? 0.0 : v;
        return true;
    }
    switch (entry.Row.Form) {
    case TIniKeyForm::Integer: {
        // Integer keys go through a 32-bit signed parse, so ReadEntry never sees more than 32 bits
        // from them.
        std::int32_t n = 0;
        if (!TIniFile::TextToInteger(text, n)) return false;
        value.Number = n;
        return true;
    }
    case TIniKeyForm::Real:
        return TIniFile::TextToFloat(text, value.Number);
    case TIniKeyForm::Text:
        value.Text = text;
        return true;
    }
    return false;
}

TIniRecordMap::TValue TIniRecordMap::DefaultValue(const TIniFile& ini, const TEntry& entry, const std::byte* record,
                                                 const void* user) const
{
    const TIniRow& row = entry.Row;
    // Without DefaultFrom, the row's own constants apply. Otherwise the other row's key applies,
    // or that row's default in turn. A refusal by DefaultConvert falls back to this row's
    // constants, not to the other key's value.
    if (entry.DefaultRow < 0) return TValue{row.Default, row.DefaultText};
    const TEntry& other = entries_[static_cast<std::size_t>(entry.DefaultRow)];
    TValue value;
    if (!KeyValue(ini, other, value)) value = DefaultValue(ini, other, record, user);
    if (row.DefaultConvert && row.DefaultConvert->Read) {
        const TIniContext context{ini, record, entry.Base, entry.Index, false, user};
        if (!row.DefaultConvert->Read(value.Number, context)) return TValue{row.Default, row.DefaultText};
    }
    return value;
}

void TIniRecordMap::ReadEntry(const TIniFile& ini, const TEntry& entry, std::byte* record, const void* user) const
{
    const TIniRow& row = entry.Row;
    const TIniContext context{ini, record, entry.Base, entry.Index, false, user};
    // A failing condition leaves the field untouched. The context's Record holds the fields read
    // so far.
    if (row.When && !row.When(context)) return;
    const TIniField& field = entry.Field;
    if (field.Kind == TIniFieldKind::None) return;  // read where another row takes it as its default

    // Returns false when the value cannot go into the field, so the default is tried next. The
    // result for the default is ignored, so if it fails too the field keeps its old bytes.
    const auto store = [&](TValue value) {
        std::byte* at = record + field.Offset;
        if (field.Kind == TIniFieldKind::Text) {
            // The room is Width−1, so the terminating zero always fits (Add ensures Width ≥ 1).
            // The rest of the field is zero-filled, so nothing of a longer earlier text remains.
            const std::size_t n = FittingLength(value.Text, field.Width - 1);
            std::memcpy(at, value.Text.data(), n);
            std::memset(at + n, 0, field.Width - n);
            return true;
        }
        // The read conversion applies to the default as well as to the key's value, and it runs
        // before any rounding or clamping.
        if (row.Convert && row.Convert->Read && !row.Convert->Read(value.Number, context)) return false;
        const double v = value.Number;
        if (field.Kind == TIniFieldKind::Real) {
            if (field.Width == 4) {
                const float f = TIniFile::ToSingle(v);
                std::memcpy(at, &f, sizeof f);
            } else {
                std::memcpy(at, &v, sizeof v);
            }
            return true;
        }
        if (!std::isfinite(v)) return false;
        const double r = std::nearbyint(v);  // half to even
        if (row.Form == TIniKeyForm::Integer) {
            // An integer keeps its low bits.
            if (std::fabs(r) >= 0x1p62) return false;
            StoreBits(at, field.Width, static_cast<std::uint64_t>(static_cast<std::int64_t>(r)));
        } else {
            // A real key into an integer field saturates instead, so 300.0 into an unsigned byte
            // stores 255.
            StoreBits(at, field.Width, ClampedBits(r, field));
        }
        return true;
    };
    TValue value;
    // The default is used when the key is missing or unparsable, when the read conversion refuses
    // it, or when its value is not finite for an integer field.
    if (KeyValue(ini, entry, value) && store(value)) return;
    store(DefaultValue(ini, entry, record, user));
}

void TIniRecordMap::Read(const TIniFile& ini, void* record, std::size_t size, const void* user) const
{
    // Read, Write and Limit all refuse a record of another size, so the offsets Add checked stay
    // inside it.
    if (size != recordSize_)
        throw std::logic_error("a record of " + std::to_string(size) + " bytes for a table of " +
                               std::to_string(recordSize_));
    auto* bytes = static_cast<std::byte*>(record);
    // Table order matters: a condition or conversion may read fields that earlier rows have just
    // filled.
    for (const TEntry& entry : entries_)
        if (entry.Row.Access != TIniAccess::WriteOnly) ReadEntry(ini, entry, bytes, user);
}

// ---------------------------------------------------------------------------
// Checking

TIniRecordMap::TCheck TIniRecordMap::Check(const TIniFile& ini) const
{
    TCheck check;
    for (const TEntry& entry : entries_) {
        const TIniRow& row = entry.Row;
        if (row.Access == TIniAccess::WriteOnly) continue;
        // Set when the file has any section that a read row names, whether or not its keys are
        // present.
        check.HoldsASection = check.HoldsASection || ini.SectionExists(entry.Section);
        const std::string* text = ini.FindValue(entry.Section, entry.Key);
        if (!text) {
            // Only keys that every written file holds are counted, because a condition or a write
            // conversion may leave a key out.
            const bool alwaysWritten = row.Access == TIniAccess::ReadWrite && !row.When &&
                                       !(row.Convert && row.Convert->Write);
            if (alwaysWritten && check.Missing++ == 0) check.FirstMissing = &entry;
            continue;
        }
        double value = 0;
        // Only the first refusal is kept, and later rows are still scanned for missing keys. The
        // check uses row.Range as Add adjusted it, so a 32-bit real key is checked as a float. The
        // row's Unset value passes, and the When condition is not consulted.
        if (!check.Refused && row.RangeKind == TIniRangeKind::Within && !ReadNumberField(*text, row.Range, value) &&
            !IsUnset(*text, row)) {
            check.Refused = &entry;
            check.RefusedText = *text;
        }
    }
    return check;
}

// ---------------------------------------------------------------------------
// Writing

void TIniRecordMap::WriteEntry(TIniFile& ini, const TEntry& entry, const std::byte* record, const void* user) const
{
    const TIniRow& row = entry.Row;
    const TIniContext context{ini, record, entry.Base, entry.Index, true, user};
    if (row.When && !row.When(context)) return;
    const TIniField& field = entry.Field;
    const std::byte* at = record + field.Offset;

    // The value starts as the row's default, which a row without a field (IniConstant) writes as
    // it is.
    TValue value{row.Default, row.DefaultText};
    switch (field.Kind) {
    case TIniFieldKind::None:
        break;
    case TIniFieldKind::Unsigned: {
        std::uint64_t bits = 0;
        std::memcpy(&bits, at, field.Width);
        value.Number = static_cast<double>(bits);
        break;
    }
    case TIniFieldKind::Signed: {
        std::uint64_t bits = 0;
        std::memcpy(&bits, at, field.Width);
        const int shift = 64 - static_cast<int>(field.Width) * 8;
        // Sign-extends by shifting the field's bits to the top and back: width 2, bits 0xFFFE and
        // shift 48 give −2.
        value.Number = static_cast<double>(static_cast<std::int64_t>(bits << shift) >> shift);
        break;
    }
    case TIniFieldKind::Real:
        if (field.Width == 4) {
            float f;
            std::memcpy(&f, at, sizeof f);
            value.Number = f;
        } else {
            std::memcpy(&value.Number, at, sizeof value.Number);
        }
        break;
    case TIniFieldKind::Text: {
        const auto* chars = reinterpret_cast<const char*>(at);
        // Text stops at the first zero or after Width bytes, so a field filled to its end without
        // a terminator is still bounded.
        std::size_t n = 0;
        while (n < field.Width && chars[n] != '\0') ++n;
        value.Text.assign(chars, n);
        break;
    }
    }

    // A write conversion that refuses deletes the key, so a file written earlier keeps no stale
    // value for it.
    if (row.Form != TIniKeyForm::Text && row.Convert && row.Convert->Write &&
        !row.Convert->Write(value.Number, context)) {
        ini.DeleteKey(entry.Section, entry.Key);
        return;
    }
    std::string text;
    if (row.Form != TIniKeyForm::Text && row.Convert && row.Convert->Format) {
        text = row.Convert->Format(value.Number);
    } else {
        switch (row.Form) {
        case TIniKeyForm::Integer:
            text = IntegerText(value.Number);
            break;
        // A 64-bit real field without a conversion gets the shortest text that reads back exactly.
        // A 32-bit field or a converted value is written with 15 significant digits.
        case TIniKeyForm::Real:
            // A 64-bit field as itself; everything else in the files' form.
            text = field.Kind == TIniFieldKind::Real && field.Width == 8 && !row.Convert
                       ? TIniFile::FloatToText(value.Number)
                       : TIniFile::FloatToText(value.Number, 15);
            break;
        case TIniKeyForm::Text:
            text = value.Text;
            break;
        }
    }
    ini.WriteString(entry.Section, entry.Key, text);
}

void TIniRecordMap::Write(TIniFile& ini, const void* record, std::size_t size, const void* user) const
{
    if (size != recordSize_)
        throw std::logic_error("a record of " + std::to_string(size) + " bytes for a table of " +
                               std::to_string(recordSize_));
    const auto* bytes = static_cast<const std::byte*>(record);
    for (const TEntry& entry : entries_)
        if (entry.Row.Access != TIniAccess::ReadOnly) WriteEntry(ini, entry, bytes, user);
}

// ---------------------------------------------------------------------------
// Limiting

double TIniRecordMap::FieldNumber(const TEntry& entry, const void* record)
{
    const auto* at = static_cast<const std::byte*>(record) + entry.Field.Offset;
    const TIniField& field = entry.Field;
    std::uint64_t bits = 0;
    // Text fields and rows without a field give 0. Integers convert exactly, since they are at
    // most 4 bytes wide.
    switch (field.Kind) {
    case TIniFieldKind::Unsigned:
        std::memcpy(&bits, at, field.Width);
        return static_cast<double>(bits);
    case TIniFieldKind::Signed: {
        std::memcpy(&bits, at, field.Width);
        const int shift = 64 - static_cast<int>(field.Width) * 8;
        return static_cast<double>(static_cast<std::int64_t>(bits << shift) >> shift);
    }
    case TIniFieldKind::Real:
        if (field.Width == 4) {
            float f;
            std::memcpy(&f, at, sizeof f);
            return f;
        } else {
            double d;
            std::memcpy(&d, at, sizeof d);
            return d;
        }
    default:
        return 0;
    }
}

std::vector<TIniRecordMap::TLimited> TIniRecordMap::Limit(void* record, std::size_t size, const void* user) const
{
    if (size != recordSize_)
        throw std::logic_error("a record of " + std::to_string(size) + " bytes for a table of " +
                               std::to_string(recordSize_));
    std::vector<TLimited> limited;
    auto* bytes = static_cast<std::byte*>(record);
    // Conditions and conversions get an empty TIniFile as their Ini, since no file is involved
    // while limiting.
    const TIniFile none;
    for (const TEntry& entry : entries_) {
        const TIniRow& row = entry.Row;
        const TIniField& field = entry.Field;
        // Only rows that are written, have a range and hold a number are limited.
        if (row.Access == TIniAccess::ReadOnly || row.RangeKind != TIniRangeKind::Within ||
            field.Kind == TIniFieldKind::None || field.Kind == TIniFieldKind::Text)
            continue;
        const TIniContext context{none, bytes, entry.Base, entry.Index, true, user};
        if (row.When && !row.When(context)) continue;
        const double was = FieldNumber(entry, bytes);
        std::byte* at = bytes + field.Offset;
        if (row.Convert) {
            // A coded value: what its key's text reads back as.
            if (!row.Convert->Write || !row.Convert->Read) continue;
            // A converted row makes a round trip: field to key through Write and Format, the text
            // parsed back, then Read. A text that does not parse leaves back at the row's default.
            // Real fields stay as they are. For integer fields, the rounded and clamped result
            // replaces the field.
            double key = was;
            if (!row.Convert->Write(key, context)) continue;
            const std::string text = row.Convert->Format ? row.Convert->Format(key) : TIniFile::FloatToText(key, 15);
            double back = row.Default;
            ReadNumberField(text, TNumberRange{-DBL_MAX, DBL_MAX, false, false}, back);
            const TIniContext reading{none, bytes, entry.Base, entry.Index, false, user};
            if (!row.Convert->Read(back, reading) || !std::isfinite(back)) continue;
            std::uint64_t before = 0;
            std::memcpy(&before, at, field.Width);
            if (field.Kind == TIniFieldKind::Real) continue;
            StoreBits(at, field.Width, ClampedBits(std::nearbyint(back), field));
            std::uint64_t after = 0;
            std::memcpy(&after, at, field.Width);
            // Listed only when the stored bytes changed.
            if (after != before) limited.push_back(TLimited{&entry, was, FieldNumber(entry, bytes)});
            continue;
        }
        double held = 0;
        const TNumberRange& r = row.Range;
        // Compares bit patterns, so −0.0 differs from 0.0, and a subnormal differs from the 0 it
        // reads as.
        const auto asItself = [was](double v) { return std::memcmp(&v, &was, sizeof v) == 0; };
        // A value its key reads back as another (a subnormal or a negative
        // zero, which read as 0) is written as that one.
        double now = was;
        // The Unset value is kept even outside the range. A value that checks as Unset is
        // rewritten to Unset's exact bits.
        const bool unset = row.HasUnset && Checked(was, r) == row.Unset;
        if (unset) {
            if (asItself(row.Unset)) continue;
            now = row.Unset;
        } else if (NumberInRange(was, r, held)) {
            if (asItself(held)) continue;
            now = held;
        } else if (row.Limit && !std::isnan(was)) {
            now = row.Limit(was);
        }
        // Example: with range 0..10 and aboveLo false, 12 becomes 10 and −3 becomes 0. With
        // aboveLo true, 0 is excluded, so −3 becomes the row's default. For a 32-bit real, HeldEnd
        // first moves the end inside.
        if (!unset && !NumberInRange(now, r, held)) {
            if (std::isnan(now))
                now = row.Default;
            else if (now > r.hi)
                now = HeldEnd(r.hi, r, true);
            else
                now = r.aboveLo ? row.Default : HeldEnd(r.lo, r, false);
        }
        if (field.Kind == TIniFieldKind::Real) {
            if (field.Width == 4) {
                const float f = static_cast<float>(now);
                std::memcpy(at, &f, sizeof f);
            } else {
                std::memcpy(at, &now, sizeof now);
            }
        } else {
            // An integer field is rounded half to even and clamped to its width.
            StoreBits(at, field.Width, ClampedBits(std::nearbyint(now), field));
        }
        // Every entry that reaches here is listed, with Now read back from the field as stored.
        limited.push_back(TLimited{&entry, was, FieldNumber(entry, bytes)});
    }
    return limited;
}
