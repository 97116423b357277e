// The ini-to-record mapper (TIniRecordMap) on a table of its own that uses
// every kind of row: unsigned, signed, real and text fields of each width,
// a real key into an integer field, a conversion, a default taken from
// another key (through a conversion), a row under a condition, write-only
// and read-only rows, and a repeated sub-record. The input is the ini text.
// Properties: reading never touches the record outside the rows' fields;
// after one write and read the record is settled: writing it again gives
// the same text and reading that the same bytes.
#include "core/IniRecordMap.h"

#include "FuzzSupport.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>

namespace {

#pragma pack(push, 1)
struct SPart {
    std::uint8_t byLevel;
    std::int16_t iOffset;
};
struct SRecord {
    std::uint8_t byByte;
    std::int8_t sbSigned;
    std::uint16_t wWord;
    std::int16_t iSmall;
    std::uint32_t dwLong;
    std::int32_t iLong;
    float fSingle;
    double dDouble;
    char szName[9];
    std::uint16_t wFromReal;
    std::uint16_t wHundredths;
    std::uint16_t wDefaulted;
    std::uint8_t byMode;
    std::uint16_t wOnlyInMode1;
    SPart Parts[3];
    std::uint8_t byUntouched;  // no row names it
};
#pragma pack(pop)

const TIniConversion Hundredths{
    [](double& v, const TIniContext&) {
        v = std::round(v * 100);
        return std::isfinite(v);
    },
    [](double& v, const TIniContext&) {
        v /= 100;
        return true;
    },
    nullptr,
};
// A period of 0 is left out of the file (its key deleted), as the ping
// period of the sensor files is.
const TIniConversion LeftOutAtZero{
    [](double& v, const TIniContext&) { return std::isfinite(v) && v > 0; },
    [](double& v, const TIniContext&) { return v != 0; },
    nullptr,
};
bool InMode1(const TIniContext& context)
{
    return context.Field<std::uint8_t>(offsetof(SRecord, byMode)) == 1;
}

constexpr TIniRow PartRows[] = {
    IniRow("Part{}", "Level", INI_FIELD(SPart, byLevel), 7),
    IniRow("Part{}", "Offset", INI_FIELD(SPart, iOffset), -3),
};

const TIniRecordMap& Map()
{
    static const TIniRecordMap map = [] {
        TIniRecordMap m(sizeof(SRecord));
        m.Add({
            IniRow("Fields", "Byte", INI_FIELD(SRecord, byByte), 200).Within({0, 250, false, true}),
            IniRow("Fields", "Signed", INI_FIELD(SRecord, sbSigned), -100).NoRange(),
            IniRow("Fields", "Word", INI_FIELD(SRecord, wWord), 60000),
            IniRow("Fields", "Small", INI_FIELD(SRecord, iSmall), -30000),
            IniRow("Fields", "Long", INI_FIELD(SRecord, dwLong), 4000000000.0),
            IniRow("Fields", "SignedLong", INI_FIELD(SRecord, iLong), -2000000000),
            IniRow("Fields", "Single", INI_FIELD(SRecord, fSingle), 0.7).Within({0, 1e9, true, false}),
            IniRow("Fields", "Double", INI_FIELD(SRecord, dDouble), 1e300),
            IniText("Fields", "Name", INI_FIELD(SRecord, szName), "Kiv3_3"),
            IniRow("Forms", "FromReal", INI_FIELD(SRecord, wFromReal), TIniKeyForm::Real, 12.5),
            IniRow("Forms", "Hundredths", INI_FIELD(SRecord, wHundredths), TIniKeyForm::Real, 1.5)
                .Converted(Hundredths),
            IniKey("Forms", "Base", TIniKeyForm::Real, 2.5),
            IniRow("Forms", "Defaulted", INI_FIELD(SRecord, wDefaulted), TIniKeyForm::Real, 9)
                .DefaultFrom("Forms", "Base", &Hundredths)
                .Converted(LeftOutAtZero),
            IniRow("Forms", "Mode", INI_FIELD(SRecord, byMode), 0),
            IniRow("Forms", "OnlyInMode1", INI_FIELD(SRecord, wOnlyInMode1), 5).Only(InMode1),
            IniConstant("Forms", "Version", 3),
        });
        m.Repeat(PartRows, 3, offsetof(SRecord, Parts), sizeof(SPart), 1);
        return m;
    }();
    return map;
}

std::string Written(const SRecord& record)
{
    TIniFile ini;
    Map().Write(ini, record);
    return ini.GetText();
}

SRecord Read(const std::string& text, std::uint8_t fill)
{
    TIniFile ini;
    ini.SetText(text);
    SRecord record;
    std::memset(&record, fill, sizeof record);
    Map().Read(ini, record);
    return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const SRecord first = Read(text, 0xA5);
    FUZZ_CHECK(first.byUntouched == 0xA5, "the reader changed a field no row names");

    // The check names a row the file holds, with the text it holds.
    {
        TIniFile ini;
        ini.SetText(text);
        const TIniRecordMap::TCheck check = Map().Check(ini);
        if (check.Refused) {
            const std::string* held = ini.FindValue(check.Refused->Section, check.Refused->Key);
            FUZZ_CHECK(held && *held == check.RefusedText, "the check refused a key the file does not hold so");
        }
        FUZZ_CHECK(check.Missing <= static_cast<int>(Map().Entries().size()), "more keys missing than rows");
    }

    const std::string once = Written(first);
    const SRecord settled = Read(once, 0);
    const std::string twice = Written(settled);
    const SRecord again = Read(twice, 0x5A);
    FUZZ_CHECK(twice == Written(again), "first written:\n%s\nthen:\n%s", twice.c_str(), Written(again).c_str());
    SRecord a = settled, b = again;
    a.byUntouched = b.byUntouched = 0;
    // A row under a condition that fails keeps what the record held.
    if (a.byMode != 1)
        a.wOnlyInMode1 = b.wOnlyInMode1 = 0;
    FUZZ_CHECK(std::memcmp(&a, &b, sizeof a) == 0, "the settled record does not read back:\n%s", twice.c_str());
    return 0;
}
