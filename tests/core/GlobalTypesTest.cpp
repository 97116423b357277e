// The shared meter vocabulary: result texts and the library status mapping,
// the cable tables, units and rates, the name tables and the feature sets.
#include "core/GlobalTypes.h"
#include "core/MeterFeatures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

namespace {

// ---------------------------------------------------------------------------
// Results

TEST(GlobalTypesResponse, NamesFollowTheOrdinalsAndUnknownValuesReadAsError)
{
    // Ordinals 0 to 5 have names; any value past rsMissing, including 6 just beyond it, reads as
    // Error.
    const struct {
        CResponse response;
        const char* text;
    } cases[] = {
        {CResponse::rsOK, "OK"},
        {CResponse::rsError, "Error"},
        {CResponse::rsWrongSize, "Wrong Size"},
        {CResponse::rsTimeOut, "Timeout"},
        {CResponse::rsFail, "Failed"},
        {CResponse::rsMissing, "Missing"},
        {static_cast<CResponse>(6), "Error"},
        {static_cast<CResponse>(255), "Error"},
    };
    // The cast to int makes a failure show the ordinal as a number; a byte-sized value would
    // otherwise print as a character.
    for (const auto& c : cases)
        EXPECT_EQ(ResponseName(c.response), c.text) << int(Ordinal(c.response));
}

TEST(GlobalTypesResponse, LibraryStatusMapsByItsOwnNumbering)
{
    // The library's numbering is not the ordinal order of the results.
    const struct {
        // A 32-bit field, so values past 255 reach the mapping intact.
        std::uint32_t status;
        CResponse expected;
    } cases[] = {
        {0, CResponse::rsOK},
        {1, CResponse::rsFail},
        {2, CResponse::rsWrongSize},
        {3, CResponse::rsMissing},
        {4, CResponse::rsTimeOut},
        {5, CResponse::rsError},
        {255, CResponse::rsError},
        // A status must not be cut to a byte before it is mapped.
        {256, CResponse::rsError},
        {0x101, CResponse::rsError},
        {0xFFFFFFFFu, CResponse::rsError},
    };
    // Example: 0x101 cut to a byte would become 1 and read as rsFail, and 256 would become 0 and
    // read as rsOK; both must stay rsError.
    for (const auto& c : cases)
        EXPECT_EQ(ResponseOfLibraryStatus(c.status), c.expected) << c.status;

    // Negative results, as a signed 32-bit result arrives from C.
    EXPECT_EQ(ResponseOfLibraryStatus(std::int32_t{-1}), CResponse::rsError);
    // INT32_MIN is spelled -2147483647 - 1 because the literal 2147483648 does not fit an int, so
    // negating it would give a wider type.
    EXPECT_EQ(ResponseOfLibraryStatus(std::int32_t{-2147483647 - 1}), CResponse::rsError);
    // A positive signed status maps like the same unsigned value: 4 gives rsTimeOut.
    EXPECT_EQ(ResponseOfLibraryStatus(std::int32_t{4}), CResponse::rsTimeOut);
}

// The last member of each enumeration: a dropped or reordered member moves it.
TEST(GlobalTypesEnumerations, LastMembersHaveTheirStoredOrdinals)
{
    // The name field labels each row, since the two numbers alone would not say which enumeration
    // failed.
    const struct {
        const char* name;
        std::uint8_t actual;
        std::uint8_t expected;
    } cases[] = {
        {"rsMissing", Ordinal(CResponse::rsMissing), 5},
        {"mtCyclone", Ordinal(CMemoryType::mtCyclone), 5},
        {"asLoading", Ordinal(CAppStatus::asLoading), 7},
        {"asQuiet", Ordinal(CAppStatus::asQuiet), 5},
        {"fsUnknown", Ordinal(CFPGAStatus::fsUnknown), 3},
        {"bd836_910", Ordinal(CBoardType::bd836_910), 9},
        {"bd836_090", Ordinal(CBoardType::bd836_090), 6},
        {"isF", Ordinal(CIssueNumber::isF), 9},
        {"kcExtBothHold", Ordinal(CKeyCode::kcExtBothHold), 10},
        {"ctByte", Ordinal(CCODEC_Type::ctByte), 2},
        {"sr6MHz", Ordinal(CSamplingRate::sr6MHz), 5},
        {"tfmReference", Ordinal(CToFMethod::tfmReference), 6},
        {"lmParametric", Ordinal(CLinearisationMethod::lmParametric), 1},
        {"smVelocityRatioPolynomial", Ordinal(CSoSMethod::smVelocityRatioPolynomial), 2},
        {"crInitialisation", Ordinal(CCheckReason::crInitialisation), 4},
        {"cpCompleted", Ordinal(CCheckProcess::cpCompleted), 7},
        {"paSettodifference", Ordinal(CPositionAction::paSettodifference), 3},
        {"acmReferenceviaLF", Ordinal(CToFAnchorMethod::acmReferenceviaLF), 6},
        {"otError", Ordinal(COutputType::otError), 6},
        {"rmNoLiquid", Ordinal(CRelayMode::rmNoLiquid), 3},
        {"an0_10V", Ordinal(CAnalogMode::an0_10V), 3},
        {"dmTFT", Ordinal(CDisplayMode::dmTFT), 2},
        {"ptInput", Ordinal(CPinType::ptInput), 2},
        {"itDual_Swap_Reset", Ordinal(CInputType::itDual_Swap_Reset), 7},
        {"rsOn", Ordinal(CRelayState::rsOn), 1},
        {"aoFault", Ordinal(CAnalogOutputState::aoFault), 3},
        {"bsDone", Ordinal(CBatchState::bsDone), 3},
        {"vfF5", Ordinal(CViewingFilter::vfF5), 5},
        {"utCustom", Ordinal(CUnitType::utCustom), 6},
        {"rtHour", Ordinal(CRatePer::rtHour), 2},
        {"lcmCycle6", Ordinal(CLCDMode::lcmCycle6), 5},
        {"lcdBatchTotal", Ordinal(CLCDCurrentDisplay::lcdBatchTotal), 4},
        {"pt3Resistor", Ordinal(CPingOutputType::pt3Resistor), 2},
        {"etPSoC5", Ordinal(CElectronicsType::etPSoC5), 2},
        {"asBootloader", Ordinal(CAppStyle::asBootloader), 1},
        {"etSlope", Ordinal(CEnvelopeToF::etSlope), 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.name;
}

// ---------------------------------------------------------------------------
// Cables and boards

TEST(GlobalTypesCables, DescriptionSelectsBoardOnlyOnAnExactMatch)
{
    // Matching is exact: a change of case, a blank at either end, one character more or less, or
    // the code alone all give bdUnknown.
    const struct {
        const char* description;
        CBoardType expected;
    } cases[] = {
        {"VS836-001 Lumetto", CBoardType::bd836_001},
        {"VS836-052 Process Lumetto", CBoardType::bd836_052},
        {"VS836-361 Dorvex", CBoardType::bd836_361},
        {"VS836-900 Tessiq Link", CBoardType::bd836_900},
        {"VS836-910 Tessiq LinkD", CBoardType::bd836_910},
        {"vs836-001 lumetto", CBoardType::bdUnknown},
        {"VS836-001 LUMETTO", CBoardType::bdUnknown},
        {" VS836-001 Lumetto", CBoardType::bdUnknown},
        {"VS836-001 Lumetto ", CBoardType::bdUnknown},
        {"VS836-001 Lumett", CBoardType::bdUnknown},
        {"VS836-900 Tessiq LinkDX", CBoardType::bdUnknown},
        {"VS836-650", CBoardType::bdUnknown},
        {"", CBoardType::bdUnknown},
    };
    // Quotes around the description make leading and trailing blanks visible in a failure.
    for (const auto& c : cases)
        EXPECT_EQ(BoardTypeOfCableID(c.description), c.expected) << '"' << c.description << '"';
}

TEST(GlobalTypesCables, BoardTypeGivesItsCableAndTheTablesAreInverse)
{
    // These five boards have a cable description, and each description maps back to the board that
    // produced it.
    for (CBoardType board : {CBoardType::bd836_361, CBoardType::bd836_001, CBoardType::bd836_052,
                             CBoardType::bd836_900, CBoardType::bd836_910})
        EXPECT_EQ(BoardTypeOfCableID(CableIDOfBoardType(board)), board) << int(Ordinal(board));

    EXPECT_EQ(CableIDOfBoardType(CBoardType::bd836_361), "VS836-361 Dorvex");
    EXPECT_EQ(CableIDOfBoardType(CBoardType::bd836_910), "VS836-910 Tessiq LinkD");

    // By the ordinal table above, ordinal 6 is bd836_090, a board with no cable text, so it reads
    // Unsupported just like 0 to 3, 10 and 255.
    for (int value : {0, 1, 2, 3, 6, 10, 255})
        EXPECT_EQ(CableIDOfBoardType(static_cast<CBoardType>(value)), "Unsupported") << value;
}

TEST(GlobalTypesCables, IssueLetterIsTheMemberNameWithoutItsPrefix)
{
    // Ordinal 0 and anything past isF (9) give "?"; ordinals 1 to 9 give X, Y, Z and then A to F
    // in order.
    const struct {
        int value;
        const char* letter;
    } cases[] = {
        {0, "?"}, {1, "X"}, {2, "Y"}, {3, "Z"}, {4, "A"}, {5, "B"},
        {6, "C"}, {7, "D"}, {8, "E"}, {9, "F"}, {10, "?"}, {15, "?"}, {255, "?"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IssueLetter(static_cast<CIssueNumber>(c.value)), c.letter) << c.value;
}

// ---------------------------------------------------------------------------
// Units and rates

TEST(GlobalTypesUnits, EachUnitTypeFillsItsRowAndUnknownTypesAreCustom)
{
    // Multipliers count units per base unit: one litre is 1000 ml or 0.264172 US gallons, and one
    // kg is 1000 g.
    const struct {
        int type;
        const char* name;
        const char* abbreviation;
        double multiplier;
    } cases[] = {
        {0, "litre", "l", 1.0},
        {1, "ml", "ml", 1000.0},
        {2, "g", "g", 1000.0},
        {3, "kg", "kg", 1.0},
        {4, "US gallon", "US gal", 0.264172},
        {5, "UK gallon", "UK gal", 0.219969},
        {6, "custom unit", "unit", 1.0},
        {7, "custom unit", "unit", 1.0},
        {255, "custom unit", "unit", 1.0},
    };
    for (const auto& c : cases) {
        // For out-of-range types such as 7 and 255 the constructor keeps the given value in
        // UnitType while filling the custom unit's row, as the next check shows.
        const TUnit unit(static_cast<CUnitType>(c.type));
        EXPECT_EQ(Ordinal(unit.UnitType), c.type);
        EXPECT_EQ(unit.sName, c.name) << c.type;
        EXPECT_EQ(unit.sAbreviation, c.abbreviation) << c.type;
        EXPECT_DOUBLE_EQ(unit.rMultiplier, c.multiplier) << c.type;
    }
}

TEST(GlobalTypesUnits, EachRateFillsItsRowAndUnknownRatesAreNotDefined)
{
    // Periods are seconds per rate step, 60 for a minute and 3600 for an hour; rates 3 and 200
    // fall back to a one-second period named not defined.
    const struct {
        int type;
        const char* name;
        const char* abbreviation;
        std::int32_t period;
    } cases[] = {
        {0, "second", "s", 1},
        {1, "minute", "min", 60},
        {2, "hour", "hr", 3600},
        {3, "not defined", "?", 1},
        {200, "not defined", "?", 1},
    };
    for (const auto& c : cases) {
        // As with units, an unknown rate keeps its own value in RateType.
        const TRate rate(static_cast<CRatePer>(c.type));
        EXPECT_EQ(Ordinal(rate.RateType), c.type);
        EXPECT_EQ(rate.sName, c.name) << c.type;
        EXPECT_EQ(rate.sAbreviation, c.abbreviation) << c.type;
        EXPECT_EQ(rate.iPeriod, c.period) << c.type;
    }
}

// The settings index a unit or rate by its stored byte, so each table's
// position must be its type.
TEST(GlobalTypesUnits, TablesHoldOneEntryPerTypeInOrdinalOrder)
{
    const auto units = CreateUnitTable();
    // Seven entries, one for each type from 0 to utCustom (6).
    ASSERT_EQ(units.size(), 7u);
    for (std::size_t i = 0; i < units.size(); ++i) {
        // Entries are pointers, and ASSERT stops the loop before a null one is dereferenced.
        ASSERT_NE(units[i], nullptr);
        EXPECT_EQ(Ordinal(units[i]->UnitType), i);
        // A table row must agree with what the constructor fills for the same type.
        EXPECT_EQ(units[i]->sName, TUnit(static_cast<CUnitType>(i)).sName);
    }
    // Settings look a unit up by its type's ordinal; utGalUS sits at position 4.
    EXPECT_EQ(units[Ordinal(CUnitType::utGalUS)]->sName, "US gallon");

    const auto rates = CreateRateTable();
    // Three rates: second, minute and hour at positions 0 to 2.
    ASSERT_EQ(rates.size(), 3u);
    for (std::size_t i = 0; i < rates.size(); ++i) {
        ASSERT_NE(rates[i], nullptr);
        EXPECT_EQ(Ordinal(rates[i]->RateType), i);
    }
    EXPECT_EQ(rates[Ordinal(CRatePer::rtHour)]->iPeriod, 3600);
}

// ---------------------------------------------------------------------------
// Name tables

TEST(GlobalTypesNames, GainAndBlockTablesInIndexOrder)
{
    // Index i of GainNames is the name of gain byte i; 5 and 10 sit among the powers of two.
    const char* gains[] = {"1", "2", "4", "5", "8", "10", "16", "32"};
    ASSERT_EQ(GainNames.size(), std::size(gains));
    for (std::size_t i = 0; i < GainNames.size(); ++i) {
        EXPECT_EQ(GainNames[i], gains[i]) << i;
        // GainName must agree with the table at every valid index.
        EXPECT_EQ(GainName(static_cast<std::uint8_t>(i)), gains[i]) << i;
    }
    // Past the table the last gain is named, never a read past its end.
    for (int index : {8, 9, 15, 255})
        EXPECT_EQ(GainName(static_cast<std::uint8_t>(index)), "32") << index;

    // Nine block names: powers of two up to 128, then Auto at index 8.
    const char* blocks[] = {"1", "2", "4", "8", "16", "32", "64", "128", "Auto"};
    ASSERT_EQ(BlockNames.size(), std::size(blocks));
    for (std::size_t i = 0; i < BlockNames.size(); ++i)
        EXPECT_EQ(BlockNames[i], blocks[i]) << i;
}

// ---------------------------------------------------------------------------
// Feature sets

TEST(GlobalTypesFeatures, MemberNIsBitN)
{
    // Each case builds a set holding one member and reads its packed word, which must have exactly
    // bit n set for member n.
    const struct {
        const char* name;
        std::uint32_t word;
        std::uint32_t expected;
    } cases[] = {
        {"hasZeroNull", TSoftwareFeatures{SoftwareFeatures::hasZeroNull}.Word(), 1u << 0},
        {"hasAccTotal", TSoftwareFeatures{SoftwareFeatures::hasAccTotal}.Word(), 1u << 7},
        {"hasInternalSerial", TSoftwareFeatures{SoftwareFeatures::hasInternalSerial}.Word(), 1u << 18},
        {"hasCommsModeControl", TSoftwareFeatures{SoftwareFeatures::hasCommsModeControl}.Word(), 1u << 20},
        {"hasSeparatePulseInputConfig", TSoftwareFeatures{SoftwareFeatures::hasSeparatePulseInputConfig}.Word(), 1u << 24},
        {"hasLoggingDisabled", TSoftwareFeatures{SoftwareFeatures::hasLoggingDisabled}.Word(), 1u << 27},
        {"hasLCD", THardwareFeatures{HardwareFeatures::hasLCD}.Word(), 1u << 0},
        {"hasApp", THardwareFeatures{HardwareFeatures::hasApp}.Word(), 1u << 9},
        {"hasFPGA", THardwareFeatures{HardwareFeatures::hasFPGA}.Word(), 1u << 11},
        {"hasPulseInput", THardwareFeatures{HardwareFeatures::hasPulseInput}.Word(), 1u << 17},
        {"usePhaseToF", THardwareFeatures{HardwareFeatures::usePhaseToF}.Word(), 1u << 18},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.word, c.expected) << c.name;
}

TEST(GlobalTypesFeatures, BitsThatNameNoFeatureAreIgnored)
{
    // Setting all 32 bits keeps only bits 0 to 18 (0x7FFFF), so the hardware features run from bit
    // 0 to usePhaseToF at bit 18.
    const auto hardware = THardwareFeatures::FromWord(0xFFFFFFFFu);
    EXPECT_EQ(hardware.Word(), (1u << 19) - 1);
    EXPECT_TRUE(hardware.Contains(HardwareFeatures::usePhaseToF));
    // Bit 19 alone names no feature, so it gives the empty set, which equals a default-built one.
    EXPECT_EQ(THardwareFeatures::FromWord(1u << 19), THardwareFeatures{});
    EXPECT_FALSE(THardwareFeatures::FromWord(1u << 19).Contains(static_cast<HardwareFeatures>(19)));

    // From 0xF0000001, bits 28 to 31 are dropped and bit 0 survives as hasZeroNull.
    const auto software = TSoftwareFeatures::FromWord(0xF0000001u);
    EXPECT_EQ(software, TSoftwareFeatures{SoftwareFeatures::hasZeroNull});
    // Bit 28 is the first past the software features, and bit 27 (hasLoggingDisabled) is the last
    // within them.
    EXPECT_TRUE(TSoftwareFeatures::FromWord(1u << 28).Empty());
    EXPECT_TRUE(TSoftwareFeatures::FromWord(1u << 27).Contains(SoftwareFeatures::hasLoggingDisabled));
}

TEST(GlobalTypesFeatures, IncludeExcludeAndSetOperations)
{
    TSoftwareFeatures sw{SoftwareFeatures::hasTotal, SoftwareFeatures::hasAccTotal};
    EXPECT_TRUE(sw.Contains(SoftwareFeatures::hasTotal));
    EXPECT_FALSE(sw.Contains(SoftwareFeatures::hasBatchMode));

    // Include and Exclude return the set itself, so they chain; removing hasTotal leaves
    // hasAccTotal (bit 7), and hasBatchMode adds bit 4.
    sw.Include(SoftwareFeatures::hasBatchMode).Exclude(SoftwareFeatures::hasTotal);
    EXPECT_EQ(sw.Word(), (1u << 4) | (1u << 7));

    const TSoftwareFeatures other{SoftwareFeatures::hasAccTotal, SoftwareFeatures::hasMedian};
    // With sw as bits 4 and 7 and other as bits 7 and 9: + unites them to 4, 7 and 9, - keeps 4,
    // and * keeps the shared 7.
    EXPECT_EQ((sw + other).Word(), (1u << 4) | (1u << 7) | (1u << 9));
    EXPECT_EQ((sw - other).Word(), 1u << 4);
    EXPECT_EQ((sw * other).Word(), 1u << 7);
    EXPECT_TRUE(TSoftwareFeatures{}.Empty());
}

} // namespace

// The loop walks every ordinal from 0 to utCustom, so a type inserted before utCustom falls under
// the check too.
TEST(GlobalTypesUnits, OnlyTheMassUnitsAndTheCustomUnitNeedADensity)
{
    const CUnitType withDensity[] = {CUnitType::utgm, CUnitType::utkg, CUnitType::utCustom};
    for (int value = 0; value <= static_cast<int>(CUnitType::utCustom); ++value) {
        const auto unit = static_cast<CUnitType>(value);
        // A unit needs a density exactly when it is listed in withDensity; litre, ml and both
        // gallons must not need one.
        const bool listed = std::find(std::begin(withDensity), std::end(withDensity), unit) != std::end(withDensity);
        // The unit's name labels a failure.
        EXPECT_EQ(UnitNeedsDensity(unit), listed) << TUnit(unit).sName;
    }
}
