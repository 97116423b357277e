// The vocabulary that every part of the program and every meter
// communication library share: the enumerations of meter states, modes and
// kinds, the cable description / board type tables, the unit and rate
// classes and the fixed name tables.
//
// Every enumeration is held in one byte wherever it is stored (records,
// arguments, results). A byte read from a meter may lie outside the listed
// members; it stays unchanged in the enumeration (a fixed-width enum class
// holds any byte), and the lookups below give their fallback text for it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// Result of every meter operation.
enum class CResponse : std::uint8_t {
    rsOK, rsError, rsWrongSize, rsTimeOut, rsFail, rsMissing
};

// Memory area of a memory block (ReadMemory, WriteMemory, ReadExtended).
enum class CMemoryType : std::uint8_t {
    mtROM, mtRAM, mtFlash0, mtFlash1, mtFlash2, mtCyclone
};

// State of the meter's application (low nibble of SSysStatus.byAppStatus).
enum class CAppStatus : std::uint8_t {
    asEmpty, asIdle, asRunning, asStopping, asPaused, asQuiet, asUnknown, asLoading
};

enum class CFPGAStatus : std::uint8_t {
    fsEmpty, fsUnconfigured, fsConfigured, fsUnknown
};

// Board type of the meter behind an interface cable; selects the link.
// 4 Dorvex, 5 Lumetto, 7 Process Lumetto, 8 Tessiq display, 9 Tessiq display
// with its own display model; 1, 2, 3 and 6 have no link.
enum class CBoardType : std::uint8_t {
    bdUnknown, bd836_xxx, bd836_650, bd836_060, bd836_361, bd836_001,
    bd836_090, bd836_052, bd836_900, bd836_910
};

enum class CIssueNumber : std::uint8_t {
    isUnknown, isX, isY, isZ, isA, isB, isC, isD, isE, isF
};

// Key event sent to the meter's application with AppKeyPress.
enum class CKeyCode : std::uint8_t {
    kcNone, kcLeft, kcLeftHold, kcRight, kcRightHold, kcBothHold,
    kcExtLeft, kcExtLeftHold, kcExtRight, kcExtRightHold, kcExtBothHold
};

// Compression of an FPGA image.
enum class CCODEC_Type : std::uint8_t { ctNone, ct7Bit, ctByte };

enum class CSamplingRate : std::uint8_t {
    sr500kHz, sr1MHz, sr2MHz, sr3MHz, sr4MHz, sr6MHz
};

enum class CToFMethod : std::uint8_t {
    tfmThreshold, tfmMonopole, tfmChirp, tfmSidebandTime, tfmSpare1, tfmSpare2, tfmReference
};

enum class CLinearisationMethod : std::uint8_t { lmArray, lmParametric };

enum class CSoSMethod : std::uint8_t {
    smRatioOfSquares, smPartialBiQuadratic, smVelocityRatioPolynomial
};

enum class CCheckReason : std::uint8_t {
    crManual, crTimed, crThreshold, crOverflow, crInitialisation
};

enum class CCheckProcess : std::uint8_t {
    cpNone, cpCheckGainUnderflow, cpAdjGainUnderflow, cpCheckGainOverflow,
    cpAdjGainOverflow, cpCheckPosition, cpAdjPosition, cpCompleted
};

enum class CPositionAction : std::uint8_t {
    paNotchecked, paUnchanged, paSettosignal, paSettodifference
};

enum class CToFAnchorMethod : std::uint8_t {
    acmNone, acmThreshold, acmMonopole, acmReference,
    acmThresholdviaLF, acmMonopoleviaLF, acmReferenceviaLF
};

// What a pin used as an output does.
enum class COutputType : std::uint8_t {
    otNone, otPulse, otAlarmSingle, otAlarmDual, otDirection, otNoLiquid, otError
};

enum class CRelayMode : std::uint8_t { rmNone, rmRate, rmBatch, rmNoLiquid };

enum class CAnalogMode : std::uint8_t { anNone, an4_20mA, an0_5V, an0_10V };

enum class CDisplayMode : std::uint8_t { dmLCD, dmLED, dmTFT };

enum class CPinType : std::uint8_t { ptNotUsed, ptOutput, ptInput };

// What a pin used as an input does.
enum class CInputType : std::uint8_t {
    itNone, itResetTotal, itResetAlarm, itResetSystem, itStartPauseBatch,
    itResetBatch, itRate_Total_Swap, itDual_Swap_Reset
};

enum class CRelayState : std::uint8_t { rsOff, rsOn };

enum class CAnalogOutputState : std::uint8_t { aoOff, aoRunning, aoNoPower, aoFault };

enum class CBatchState : std::uint8_t { bsReady, bsRun, bsPaused, bsDone };

enum class CViewingFilter : std::uint8_t { vfNone, vfF1, vfF2, vfF3, vfF4, vfF5 };

// Unit of rate and total: index into the unit table.
enum class CUnitType : std::uint8_t {
    utLtr, utcc, utgm, utkg, utGalUS, utGalIp, utCustom
};

// Rate period: index into the rate table.
enum class CRatePer : std::uint8_t { rtSecond, rtMinute, rtHour };

enum class CLCDMode : std::uint8_t {
    lcmRate, lcmTotal, lcmBoth, lcmBatch, lcmCycle3, lcmCycle6
};

// Which value the meter display shows at the moment of a flow frame.
enum class CLCDCurrentDisplay : std::uint8_t {
    lcdRate, lcdTotal, lcdPreAccTotal, lcdAccTotal, lcdBatchTotal
};

enum class CPingOutputType : std::uint8_t { pt1Resistor, pt2Resistor, pt3Resistor };

// Processor family of the meter electronics.
enum class CElectronicsType : std::uint8_t { etdsPIC, etPSoC4, etPSoC5 };

// The meter runs its application under its own operating system, or is a
// boot-loader board.
enum class CAppStyle : std::uint8_t { asOSBased, asBootloader };

enum class CEnvelopeToF : std::uint8_t { etThreshold, etDifference, etSlope };

// The stored byte of any of the enumerations above.
template <typename E>
constexpr std::uint8_t Ordinal(E value)
{
    static_assert(std::is_enum_v<E> && sizeof(E) == 1, "one-byte enumerations only");
    return static_cast<std::uint8_t>(value);
}

// ---------------------------------------------------------------------------
// Results

inline constexpr std::array<std::string_view, 6> ResponseNames = {
    "OK", "Error", "Wrong Size", "Timeout", "Failed", "Missing"};

// The text of a result. A value outside the members reads "Error": whatever
// it is, the operation did not succeed.
std::string ResponseName(CResponse response);

// The one mapping of a communication library's 32-bit status to a result:
// 0 OK, 1 Fail, 2 WrongSize, 3 Missing, 4 TimeOut, any other value
// (negative ones included: the status is read as unsigned) Error.
CResponse ResponseOfLibraryStatus(std::uint32_t status);
inline CResponse ResponseOfLibraryStatus(std::int32_t status)
{
    return ResponseOfLibraryStatus(static_cast<std::uint32_t>(status));
}

// ---------------------------------------------------------------------------
// Cables and boards

// The board type a cable description selects: an exact, case-sensitive match
// of the whole text, else bdUnknown. The caller trims.
CBoardType BoardTypeOfCableID(std::string_view description);

// The Tessiq pulse-input display's boards (types 8 and 9; 9 has a display
// of its own): the one rule for every window and the connection.
constexpr bool IsPulseInputDisplay(CBoardType board)
{
    return board == CBoardType::bd836_900 || board == CBoardType::bd836_910;
}

// The cable description of a board type that has a link, else "Unsupported".
std::string CableIDOfBoardType(CBoardType board);

// The board issue letter ("X", "Y", ... "F"); "?" for any other value.
std::string IssueLetter(CIssueNumber issue);

// ---------------------------------------------------------------------------
// Units and rates

// One unit of volume or mass. rMultiplier is this unit per litre; for the
// mass units and the custom unit it is multiplied by the calibration density
// when a rate is converted.
class TUnit {
public:
    // Fills the fields from the unit table; a type outside the members gives
    // the custom unit. UnitType keeps the value given.
    explicit TUnit(CUnitType TypeOfUnit);

    CUnitType UnitType;
    std::string sName;
    std::string sAbreviation;
    double rMultiplier;
};

// The units a rate in them takes the calibration density for: the mass
// units (g, kg) and the custom unit. The density edit is offered for these.
constexpr bool UnitNeedsDensity(CUnitType unit)
{
    return unit == CUnitType::utgm || unit == CUnitType::utkg || unit == CUnitType::utCustom;
}

// One rate period of iPeriod seconds.
class TRate {
public:
    // Fills the fields from the rate table; a value outside the members gives
    // "not defined", "?", 1. RateType keeps the value given.
    explicit TRate(CRatePer Rate);

    CRatePer RateType;
    std::string sName;
    std::string sAbreviation;
    std::int32_t iPeriod;
};

inline constexpr std::size_t UnitTypeCount = 7;
inline constexpr std::size_t RatePerCount = 3;

// The unit table: one TUnit per CUnitType, in ordinal order (index = the
// value of SDisplayConfig.Units). The caller owns the table; the link core
// makes it once at start and frees it at cleanup.
std::vector<std::unique_ptr<TUnit>> CreateUnitTable();

// The rate table: one TRate per CRatePer, in ordinal order (index = the
// value of SDisplayConfig.Rate). Owned by the caller, as the unit table.
std::vector<std::unique_ptr<TRate>> CreateRateTable();

// ---------------------------------------------------------------------------
// Fixed name tables

inline constexpr std::array<std::string_view, 8> GainNames = {
    "1", "2", "4", "5", "8", "10", "16", "32"};

inline constexpr std::array<std::string_view, 9> BlockNames = {
    "1", "2", "4", "8", "16", "32", "64", "128", "Auto"};

// The gain name of a gain index; the last name for an index past the table.
std::string GainName(std::uint8_t gainIndex);
