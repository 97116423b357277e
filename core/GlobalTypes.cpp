/*
 * Turns bytes from meters and library statuses into the program's names, board types, units and
 * rates, each through a fixed table here or in the header. Indexed lookups compare the ordinal
 * with the table's size and fall back to fixed text or a default entry; the cable lookups search
 * their table linearly instead.
 */
#include "core/GlobalTypes.h"

namespace {

struct CableEntry {
    std::string_view description;
    CBoardType board;
};

// Searched in this order; the first exact match wins.
constexpr std::array<CableEntry, 5> CableTable = {{
    {"VS836-001 Lumetto", CBoardType::bd836_001},
    {"VS836-052 Process Lumetto", CBoardType::bd836_052},
    {"VS836-361 Dorvex", CBoardType::bd836_361},
    {"VS836-900 Tessiq Link", CBoardType::bd836_900},
    {"VS836-910 Tessiq LinkD", CBoardType::bd836_910},
}};

struct UnitEntry {
    const char* name;
    const char* abbreviation;
    double multiplier;
};

// Indexed by Ordinal(CUnitType), so its order must follow the enumeration; e.g. utGalUS (4) reads
// the fifth row, 0.264172 US gallons per litre.
constexpr std::array<UnitEntry, UnitTypeCount> UnitTable = {{
    {"litre", "l", 1.0},
    {"ml", "ml", 1000.0},
    {"g", "g", 1000.0},
    {"kg", "kg", 1.0},
    {"US gallon", "US gal", 0.264172},
    {"UK gallon", "UK gal", 0.219969},
    {"custom unit", "unit", 1.0},
}};

struct RateEntry {
    const char* name;
    const char* abbreviation;
    std::int32_t period;
};

// Indexed by Ordinal(CRatePer); the period is in seconds, e.g. rtHour (2) gives 3600.
constexpr std::array<RateEntry, RatePerCount> RateTable = {{
    {"second", "s", 1},
    {"minute", "min", 60},
    {"hour", "hr", 3600},
}};

constexpr RateEntry UndefinedRate = {"not defined", "?", 1};

} // namespace

std::string ResponseName(CResponse response)
{
    const std::size_t index = Ordinal(response);
    // An out-of-range byte such as 9 reads ResponseNames[1], "Error".
    if (index < ResponseNames.size())
        return std::string(ResponseNames[index]);
    return std::string(ResponseNames[Ordinal(CResponse::rsError)]);
}

CResponse ResponseOfLibraryStatus(std::uint32_t status)
{
    switch (status) {
    case 0: return CResponse::rsOK;
    case 1: return CResponse::rsFail;
    case 2: return CResponse::rsWrongSize;
    case 3: return CResponse::rsMissing;
    case 4: return CResponse::rsTimeOut;
    default: return CResponse::rsError;
    }
}

CBoardType BoardTypeOfCableID(std::string_view description)
{
    for (const auto& entry : CableTable)
        if (entry.description == description)
            return entry.board;
    return CBoardType::bdUnknown;
}

std::string CableIDOfBoardType(CBoardType board)
{
    for (const auto& entry : CableTable)
        if (entry.board == board)
            return std::string(entry.description);
    return "Unsupported";
}

std::string IssueLetter(CIssueNumber issue)
{
    // Ordinal 1 (isX) takes Letters[0] and 9 (isF) takes Letters[8]; 0 (isUnknown) and anything
    // above 9 give "?".
    static constexpr std::string_view Letters = "XYZABCDEF";
    const std::size_t index = Ordinal(issue);
    if (index >= 1 && index <= Letters.size())
        return std::string(1, Letters[index - 1]);
    return "?";
}

TUnit::TUnit(CUnitType TypeOfUnit) : UnitType(TypeOfUnit)
{
    std::size_t index = Ordinal(TypeOfUnit);
    // A meter byte such as 9 falls back to the custom unit's row.
    if (index >= UnitTable.size())
        index = Ordinal(CUnitType::utCustom);
    const UnitEntry& entry = UnitTable[index];
    sName = entry.name;
    sAbreviation = entry.abbreviation;
    rMultiplier = entry.multiplier;
}

TRate::TRate(CRatePer Rate) : RateType(Rate)
{
    const std::size_t index = Ordinal(Rate);
    // Any ordinal of 3 or more reads UndefinedRate rather than RateTable.
    const RateEntry& entry = index < RateTable.size() ? RateTable[index] : UndefinedRate;
    sName = entry.name;
    sAbreviation = entry.abbreviation;
    iPeriod = entry.period;
}

std::vector<std::unique_ptr<TUnit>> CreateUnitTable()
{
    std::vector<std::unique_ptr<TUnit>> units;
    units.reserve(UnitTypeCount);
    // Index i holds the unit of ordinal i, so a stored CUnitType byte from 0 to 6 indexes the
    // table directly.
    for (std::size_t i = 0; i < UnitTypeCount; ++i)
        units.push_back(std::make_unique<TUnit>(static_cast<CUnitType>(i)));
    return units;
}

std::vector<std::unique_ptr<TRate>> CreateRateTable()
{
    std::vector<std::unique_ptr<TRate>> rates;
    rates.reserve(RatePerCount);
    for (std::size_t i = 0; i < RatePerCount; ++i)
        rates.push_back(std::make_unique<TRate>(static_cast<CRatePer>(i)));
    return rates;
}

std::string GainName(std::uint8_t gainIndex)
{
    // Clamps to the last name: index 200 gives GainNames[7], "32".
    const std::size_t index = gainIndex < GainNames.size() ? gainIndex : GainNames.size() - 1;
    return std::string(GainNames[index]);
}
