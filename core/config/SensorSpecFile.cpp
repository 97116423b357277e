/*
 * Maps sensor configuration records to the sections and keys of a specification ini. Each row ties
 * a key to a field offset, a default, and optionally a conversion or a fallback key. The current
 * Kiv3_3 and legacy maps are read and written; the older Kiv3_3, QTX and both driver layouts have
 * only ReadOnly rows, and the full curve only WriteOnly ones. Each map is built on the first call
 * of its accessor and kept from then on. Kiv3_3SpecLayout and IsQTXLayout tell callers which
 * reader fits a file, and a TSpecContext's sampling offset lets the Samples conversion find the
 * rate inside the record being converted.
 */
#include "core/config/SensorSpecFile.h"

#include "core/DqtUtils.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>

namespace {

// Conversions see only the context, so the sampling index's offset travels in User. A read or
// write given no context falls back on the offset of that index in the Kiv3_3 record.
const TSpecContext& SpecOf(const TIniContext& c)
{
    static const TSpecContext none{offsetof(SKiv3_3Configuration, Capture) + offsetof(SAcquisition, Sampling)};
    return c.User ? *static_cast<const TSpecContext*>(c.User) : none;
}

// Reads the record's sampling index through that offset. Each map therefore adds its
// SamplingRateIndex row before any row converted with Samples; otherwise a read would scale by
// whatever index the record held before.
double RateOf(const TIniContext& c)
{
    return SamplingRateToMHz(c.Field<std::uint8_t>(SpecOf(c).samplingOffset));
}

// Turns a file frequency in kHz into the record's period: 240 gives 500000 / 240 = 2083.3, stored
// as 2083. It returns false for a non-finite or non-positive value and for periods outside
// 1..65535, so 5 kHz (100000) and 2,000,000 kHz (0.25, rounded to 0) are both refused.
bool PeriodRead(double& v, const TIniContext&)
{
    if (!std::isfinite(v) || v <= 0) return false;
    const double period = std::nearbyint(500000.0 / v);
    if (!(period >= 1 && period <= 65535)) return false;
    v = period;
    return true;
}
// The inverse, without rounding: period 2083 writes 240.04 kHz, and reading that back gives 2083
// again.
bool PeriodWrite(double& v, const TIniContext&)
{
    if (v <= 0) return false;  // no frequency to give: the key is left out
    v = 500000.0 / v;
    return true;
}
// The file holds the index two below the record, so a file 0 reads as 2 and a record 2 writes as
// 0.
bool IndexRead(double& v, const TIniContext&) { v += 2; return true; }
bool IndexWrite(double& v, const TIniContext&) { v -= 2; return true; }
// For window positions, the file value times the rate in MHz gives the record's value. At a 2 MHz
// rate, 12 reads as 24 and 24 writes back as 12.
bool SamplesRead(double& v, const TIniContext& c) { v *= RateOf(c); return true; }
bool SamplesWrite(double& v, const TIniContext& c) { v /= RateOf(c); return true; }
// The file value is a hundredth of the record's, so FluidLength 80.0 reads as 8000.
bool HundredthsRead(double& v, const TIniContext&) { v *= 100; return true; }
bool HundredthsWrite(double& v, const TIniContext&) { v /= 100; return true; }
// NaN is refused. Other values go through EncodeFloat16 with 10, the same 10 DecodeFloat16 takes
// on write, so the two must keep matching.
bool Float16Read(double& v, const TIniContext&)
{
    if (std::isnan(v)) return false;
    v = EncodeFloat16(10, static_cast<float>(v));
    return true;
}
bool Float16Write(double& v, const TIniContext&)
{
    v = DecodeFloat16(static_cast<std::uint16_t>(v), 10);
    return true;
}

// The older layout's own steps.
bool WholeRead(double& v, const TIniContext&) { v = std::nearbyint(v); return true; }
// Truncates toward zero so the bit masks below work on an integer.
std::int64_t Bits(double v) { return static_cast<std::int64_t>(v); }
// Bit 2 of the older run control moved out of the record.
bool ClearBit2Read(double& v, const TIniContext&)
{
    // Only that one flag is removed; every other bit of the file's value is kept.
    v = static_cast<double>(Bits(v) & ~std::int64_t{RunCtrlOlderAutoSetUp});
    return true;
}
// The older set-up mode kept its automatic flag in bit 7; the record keeps
// it in bit 4.
bool AutoModeRead(double& v, const TIniContext&)
{
    const std::int64_t b = Bits(v);
    // The record's flag is cleared first and then set only from the older flag. A file value with
    // the record's bit but not the older one therefore reads without it; all other bits are kept
    // as read.
    v = static_cast<double>((b & ~std::int64_t{CheckCtrlAutoSetUp}) | ((b & Check3225AutoSetUp) ? CheckCtrlAutoSetUp : 0));
    return true;
}
// These have read steps only, and every row that uses them is ReadOnly.
constexpr TIniConversion Whole{WholeRead, nullptr, nullptr};
constexpr TIniConversion ClearBit2{ClearBit2Read, nullptr, nullptr};
constexpr TIniConversion AutoMode{AutoModeRead, nullptr, nullptr};

// A 32-bit word of a spare array read and written as a signed number.
constexpr TIniField SignedWord(std::size_t offset)
{
    // Gives one 4-byte word of an array member its own key; SpareInt0 and SpareInt1 use dwSpare
    // and dwSpare + 4.
    return TIniField{static_cast<std::uint32_t>(offset), 4, TIniFieldKind::Signed};
}

constexpr TIniKeyForm Real = TIniKeyForm::Real;
constexpr TIniKeyForm Integer = TIniKeyForm::Integer;

}  // namespace

namespace sensorconv {
// Each conversion holds the read step (file to record) and the write step (record to file), with
// the third member null.
const TIniConversion PingPeriod{PeriodRead, PeriodWrite, nullptr};
const TIniConversion SamplingIndex{IndexRead, IndexWrite, nullptr};
const TIniConversion Samples{SamplesRead, SamplesWrite, nullptr};
const TIniConversion Hundredths{HundredthsRead, HundredthsWrite, nullptr};
const TIniConversion Float16k10{Float16Read, Float16Write, nullptr};
}  // namespace sensorconv

// ---------------------------------------------------------------------------
// The rows of the shared sub-records

namespace {

using K = SKiv3_3Configuration;

// Offsets here are within SRunSettings and the builders add the sub-record's place, so the Kiv3_3
// and legacy maps share these rows.
const TIniRow RunParameterRows[] = {
    IniRow("RunParameters", "Control", INI_FIELD(SRunSettings, wRunCtrl), 0),
    IniRow("RunParameters", "AmpThreshold", INI_FIELD(SRunSettings, wAmpThreshold), 4000),
    IniRow("RunParameters", "DifferenceThreshold", INI_FIELD(SRunSettings, wDiffThreshold), 30),
    IniRow("RunParameters", "MinReporting", INI_FIELD(SRunSettings, byReporting), 10),
    IniRow("RunParameters", "Scale", INI_FIELD(SRunSettings, fScale), 1.0),
    IniRow("RunParameters", "PhaseOffset", INI_FIELD(SRunSettings, fPhaseOffset), 0.0),
};

// Frequency_kHz is kept in the file as a real frequency and converted to the record's period; the
// other rows copy their values unchanged.
const TIniRow Kiv3_3PingRows[] = {
    IniRow("PingSignal", "Control", INI_FIELD(SKiv3_3Ping, wPingCtrl), 0),
    IniRow("PingSignal", "Cycles", INI_FIELD(SKiv3_3Ping, byCycles), 4),
    IniRow("PingSignal", "Subharmonics", INI_FIELD(SKiv3_3Ping, bySubHamonics), 1),
    IniRow("PingSignal", "SubharmonicsPercent", INI_FIELD(SKiv3_3Ping, bySHPercent), 50),
    IniRow("PingSignal", "Sweep", INI_FIELD(SKiv3_3Ping, bySweep), 0),
    IniRow("PingSignal", "Symmetry", INI_FIELD(SKiv3_3Ping, sbSymmetry), 0),
    IniRow("PingSignal", "Gain", INI_FIELD(SKiv3_3Ping, byGain), 100),
    IniRow("PingSignal", "Offset", INI_FIELD(SKiv3_3Ping, sbOffset), 0),
    IniRow("PingSignal", "Attack", INI_FIELD(SKiv3_3Ping, byAttack), 50),
    IniRow("PingSignal", "Phase", INI_FIELD(SKiv3_3Ping, iPhase), 0),
    IniRow("PingSignal", "Band", INI_FIELD(SKiv3_3Ping, byBand), 0),
    IniRow("PingSignal", "Frequency_kHz", INI_FIELD(SKiv3_3Ping, wPeriod), Real, 240.0).Converted(sensorconv::PingPeriod),
};

// Row order matters here. The legacy map takes only the first five rows, so SamplingRateMHz must
// stay last. SamplingRateIndex must also come before the Samples rows of [Process].
const TIniRow CaptureRows[] = {
    IniRow("Capture", "Control", INI_FIELD(SAcquisition, wAcqCtrl), 0),
    IniRow("Capture", "InterPing", INI_FIELD(SAcquisition, wInterPingDelay), 1400),
    IniRow("Capture", "Delay", INI_FIELD(SAcquisition, fCaptureDelay), 60.0),
    IniRow("Capture", "Accumulations", INI_FIELD(SAcquisition, byAccumulations), 16),
    IniRow("Capture", "SamplingRateIndex", INI_FIELD(SAcquisition, Sampling), 0).Converted(sensorconv::SamplingIndex),
    IniRow("Capture", "SamplingRateMHz", INI_FIELD(SAcquisition, fSamplingRateMHz), 2.0),
};

// Shared by the Kiv3_3 and legacy maps at their PreProcess members.
const TIniRow PreProcessRows[] = {
    IniRow("PreProcess", "Control", INI_FIELD(SConditioning, wCondCtrl), 0),
    IniRow("PreProcess", "Index", INI_FIELD(SConditioning, byFilterIndex), 6),
    IniRow("PreProcess", "AuxIndex", INI_FIELD(SConditioning, byAuxFilterIndex), -1),
    IniRow("PreProcess", "GainIndex", INI_FIELD(SConditioning, byGain), 0),
};

// The four window rows hold sample counts in the record but appear in the file divided by the
// sampling rate (see Samples).
const TIniRow Kiv3_3ProcessRows[] = {
    IniRow("Process", "Control", INI_FIELD(SKiv3_3Analysis, wAnalysisCtrl), 0),
    IniRow("Process", "PhaseDetOffset", INI_FIELD(SKiv3_3Analysis, sbPhaseWndOffset), Real, 0.0)
        .Converted(sensorconv::Samples),
    IniRow("Process", "PhaseDetWidth", INI_FIELD(SKiv3_3Analysis, byPhaseWndWidth), Real, 12.0)
        .Converted(sensorconv::Samples),
    IniRow("Process", "DemodFreqkHz", INI_FIELD(SKiv3_3Analysis, fDMFreqkHz), 240.0),
    IniRow("Process", "ZeroDetectionThreshold", INI_FIELD(SKiv3_3Analysis, fZeroDetThreshold), 0.0),
    IniRow("Process", "PipePhaseWindowStart", INI_FIELD(SKiv3_3Analysis, byPipePhaseWndStart), Real, 0.0)
        .Converted(sensorconv::Samples),
    IniRow("Process", "PipePhaseWindowEnd", INI_FIELD(SKiv3_3Analysis, byPipePhaseWndEnd), Real, 12.0)
        .Converted(sensorconv::Samples),
    IniRow("Process", "SpareInt4", INI_FIELD(SKiv3_3Analysis, wSpare4), 0),
    IniRow("Process", "SpareReal1", INI_FIELD(SKiv3_3Analysis, fSpare1), 240.0),
    IniRow("Process", "SpareReal2", INI_FIELD(SKiv3_3Analysis, fSpare2), 240.0),
    IniRow("Process", "SpareReal3", INI_FIELD(SKiv3_3Analysis, fSpare3), 240.0),
    IniRow("Process", "SpareInt0", SignedWord(offsetof(SKiv3_3Analysis, dwSpare)), 0),
    IniRow("Process", "SpareInt1", SignedWord(offsetof(SKiv3_3Analysis, dwSpare) + 4), 0),
};

// AdjMethod is a fixed key with no field. AdjTension falls back on [Adjustment] Tension, declared
// just before it with its own default 0.15, so a file with only that older key still gives its
// tension.
const TIniRow PostProcessHeadRows[] = {
    IniRow("PostProcess", "Control", INI_FIELD(SKiv3_3Correction, wCorCtrl), 0),
    IniConstant("PostProcess", "AdjMethod", 0),
    IniRow("PostProcess", "AdjStart", INI_FIELD(SKiv3_3Correction, Linearisation.fStart), 0.0),
    IniRow("PostProcess", "AdjEnd", INI_FIELD(SKiv3_3Correction, Linearisation.fEnd), 10.0),
    IniKey("Adjustment", "Tension", Real, 0.15),
    IniRow("PostProcess", "AdjTension", INI_FIELD(SKiv3_3Correction, Linearisation.fTension), 0.15)
        .DefaultFrom("Adjustment", "Tension"),
};
// "{}" takes the repeat index, so Repeat yields AdjXPos0/AdjYVal0 through AdjXPos9/AdjYVal9, each
// pair one SAdjStep apart.
const TIniRow AdjPointRows[] = {
    IniRow("PostProcess", "AdjXPos{}", INI_FIELD(SAdjStep, fXPosition), 0.0),
    IniRow("PostProcess", "AdjYVal{}", INI_FIELD(SAdjStep, fYValue), 1.0),
};
const TIniRow SoSMethodRows[] = {
    IniRow("PostProcess", "SoSAdjMethod", INI_FIELD(SSoSAdjust, Method), 1),
};
// One float at offset 0. Repeat places SoSAdjParamN at fParams + 4 x N, 18 times for Kiv3_3 and 23
// times for the legacy record.
const TIniRow SoSParamRows[] = {
    IniRow("PostProcess", "SoSAdjParam{}", TIniField::Of<float>(0), 0.0),
};
// Added at the SSoSAdjust base, like the method row, so its offset is within that sub-record.
const TIniRow SoSTailRows[] = {
    IniRow("PostProcess", "SoSCalTemp", INI_FIELD(SSoSAdjust, fCalTemp), 20.0),
};

// FluidLength goes through Hundredths (file 80.0, record 8000). The Method keys are constants with
// no field, and ReadKiv3_3Spec sets the method fields itself.
const TIniRow Kiv3_3ToFRows[] = {
    IniRow("ToF", "Control", INI_FIELD(SKiv3_3ToFDetect, wToFCtrl), 0),
    IniRow("ToF", "InitialToF", INI_FIELD(SKiv3_3ToFDetect, fInitialValue), 60.0),
    IniRow("ToF", "FluidLength", INI_FIELD(SKiv3_3ToFDetect, wLength), Real, 80.0).Converted(sensorconv::Hundredths),
    IniConstant("ToF", "Method1", 0),
    IniConstant("ToF", "Method2", 1),
    IniConstant("ToF", "Method4", 3),
};

// Offsets are within SToFThreshold: the Kiv3_3 map places these rows at Threshold, the legacy map
// at Method1.
const TIniRow ThresholdRows[] = {
    IniRow("ToFThreshold", "Control", INI_FIELD(SToFThreshold, wCtrl), 0),
    IniRow("ToFThreshold", "Recursive", INI_FIELD(SToFThreshold, fRecursive), 1.0),
    IniRow("ToFThreshold", "Selection", INI_FIELD(SToFThreshold, wSelection), 0),
    IniRow("ToFThreshold", "Offset", INI_FIELD(SToFThreshold, fOffset), 0.0),
    IniRow("ToFThreshold", "Threshold", INI_FIELD(SToFThreshold, byThreshold), 0),
};

// The Kiv3_3 map places these rows at Monopole, the legacy map at Method2.
const TIniRow MonopoleRows[] = {
    IniRow("ToFMonopole", "Control", INI_FIELD(SToFMonopole, wCtrl), 0),
    IniRow("ToFMonopole", "Recursive", INI_FIELD(SToFMonopole, fRecursive), 1.0),
    IniRow("ToFMonopole", "Selection", INI_FIELD(SToFMonopole, wSelection), 0),
    IniRow("ToFMonopole", "Offset", INI_FIELD(SToFMonopole, fOffset), 0.0),
    IniRow("ToFMonopole", "MomentWidth", INI_FIELD(SToFMonopole, wWidth), 60),
    IniRow("ToFMonopole", "NoiseFloor", INI_FIELD(SToFMonopole, wNoiseFloor), 12),
};

// Only the Kiv3_3 map has a sideband sub-record.
const TIniRow SidebandRows[] = {
    IniRow("ToFSideband", "Control", INI_FIELD(SToFSideBand, wCtrl), 0),
    IniRow("ToFSideband", "Recursive", INI_FIELD(SToFSideBand, fRecursive), 1.0),
    IniRow("ToFSideband", "Anchor", INI_FIELD(SToFSideBand, Anchor), 0),
    IniRow("ToFSideband", "Selection", INI_FIELD(SToFSideBand, wSelection), 0),
    IniRow("ToFSideband", "InitialFloor", INI_FIELD(SToFSideBand, wInitialFloor), 1000),
    IniRow("ToFSideband", "Offset", INI_FIELD(SToFSideBand, fOffset), 0.0),
    IniRow("ToFSideband", "LFOffset", INI_FIELD(SToFSideBand, fLFOffset), 0.0),
    IniRow("ToFSideband", "FilterSeperationIndex", INI_FIELD(SToFSideBand, byFilters), 0),
    IniRow("ToFSideband", "Repeat", INI_FIELD(SToFSideBand, byRepeat), 30),
    IniRow("ToFSideband", "PhaseAdjust", INI_FIELD(SToFSideBand, iPhaseSep), 0),
    IniRow("ToFSideband", "CalibrationPhase", INI_FIELD(SToFSideBand, fCalPhase), 0.0),
    IniRow("ToFSideband", "StartWnd", INI_FIELD(SToFSideBand, byStartWnd), 0),
    IniRow("ToFSideband", "EndWnd", INI_FIELD(SToFSideBand, byEndWnd), 255),
    IniRow("ToFSideband", "LFFilterSeperationIndex", INI_FIELD(SToFSideBand, byLFFilters), 0),
    IniRow("ToFSideband", "LFStartWnd", INI_FIELD(SToFSideBand, byLFStartWnd), 0),
    IniRow("ToFSideband", "LFEndWnd", INI_FIELD(SToFSideBand, byLFEndWnd), 255),
    IniRow("ToFSideband", "LFPhaseAdjust", INI_FIELD(SToFSideBand, iLFPhaseSep), 0),
    IniRow("ToFSideband", "LFCalibrationPhase", INI_FIELD(SToFSideBand, fLFCalPhase), 0.0),
    IniRow("ToFSideband", "LFDemodulationFrequency", INI_FIELD(SToFSideBand, fLFDemodFreqkHz), 60.0),
    IniRow("ToFSideband", "LFRegionWidth", INI_FIELD(SToFSideBand, byLFRegionWidth), 1),
};

// Point0..Point99 are added separately by AddReferencePoints, because each point's default
// differs.
const TIniRow ReferenceHeadRows[] = {
    IniRow("Reference", "Offset", INI_FIELD(SKiv3_3StoredRef, fOffset), 0.0),
    IniRow("Reference", "Recursive", INI_FIELD(SKiv3_3StoredRef, fRecursive), 1.0),
    IniRow("Reference", "End", INI_FIELD(SKiv3_3StoredRef, byEnd), 0),
    IniRow("Reference", "Width", INI_FIELD(SKiv3_3StoredRef, byWidth), 48),
};

// The seven Threshold keys come from AddBlocks, each with its own fallback key.
const TIniRow BlocksHeadRows[] = {
    IniRow("Blocks", "Control", INI_FIELD(SBlocks, wBlockCtrl), 0),
    IniRow("Blocks", "Number", INI_FIELD(SBlocks, byNumber), 0),
    IniRow("Blocks", "Offset", INI_FIELD(SBlocks, fOffset), 0.0),
    IniRow("Blocks", "Reciprocal", INI_FIELD(SBlocks, fCoeff), 1.0),
};
// [SoSSpare] Value22..Value28 are the block thresholds of older files.
constexpr std::array<const char*, 7> SoSSpareThresholdKeys = {"Value22", "Value23", "Value24", "Value25",
                                                               "Value26", "Value27", "Value28"};

// [Check] Control falls back on [AutoSetUp] Mode, so a file holding only that older key still
// fills byCheckCtrl.
const TIniRow CheckRows[] = {
    IniKey("AutoSetUp", "Mode", Integer, 0),
    IniRow("Check", "Control", INI_FIELD(SCheck, byCheckCtrl), 0).DefaultFrom("AutoSetUp", "Mode"),
    IniRow("Check", "Window", INI_FIELD(SCheck, byWindow), 1),
    IniRow("Check", "Repeat", INI_FIELD(SCheck, wRepeat), 100),
    IniRow("Check", "Threshold", INI_FIELD(SCheck, wThreshold), 10),
    IniRow("Check", "IdealGainMin", INI_FIELD(SCheck, byGainIdealMin), 30),
    IniRow("Check", "IdealGainMax", INI_FIELD(SCheck, byGainIdealMax), 85),
    IniRow("Check", "AGCLimit", INI_FIELD(SCheck, byAGCLimit), 2),
    IniRow("Check", "Hysteresis", INI_FIELD(SCheck, byHysteresis), 10),
    IniRow("Check", "AutoPosProportion", INI_FIELD(SCheck, byAutoPosProp), 0),
    IniRow("Check", "SearchStart", INI_FIELD(SCheck, wSearchStart), 0),
    IniRow("Check", "SearchEnd", INI_FIELD(SCheck, wSearchEnd), 900),
    IniRow("Check", "SigThreshold", INI_FIELD(SCheck, bySignalThreshold), 10),
    IniRow("Check", "DiffThreshold", INI_FIELD(SCheck, byDiffThreshold), 10),
    IniRow("Check", "RecFdbckProp", INI_FIELD(SCheck, byRecFdbck), 30),
};

// One-row arrays at offset 0, which AddControls places per index.
const TIniRow ControlValueRow[] = {IniRow("Controls", "Value{}", TIniField::Of<float>(0), 0.0)};
const TIniRow ControlNumberRow[] = {IniRow("Controls", "Number{}", TIniField::Of<std::int16_t>(0), 0)};

// [Controls] Value0, Number0, Value1, ... from an SParameters at `base`.
void AddControls(TIniRecordMap& map, std::size_t base, int count)
{
    // Values and numbers interleave, so the rows run Value0, Number0, Value1, Number1 and so on.
    // Floats step by 4 bytes and int16 numbers by 2, so n = 2 lands at fReal + 8 and iInteger + 4.
    // Both read-write maps pass 30.
    for (int n = 0; n < count; ++n) {
        map.Add(ControlValueRow, base + offsetof(SParameters, fReal) + 4 * static_cast<std::size_t>(n), n);
        map.Add(ControlNumberRow, base + offsetof(SParameters, iInteger) + 2 * static_cast<std::size_t>(n), n);
    }
}

// The offset of a member of a sub-record: the sub-record's place plus the member's place within
// it.
constexpr std::size_t Of(std::size_t a, std::size_t b) { return a + b; }

// [Reference] Point0..Point99 (default i x 100) over the words at `points`.
void AddReferencePoints(TIniRecordMap& map, std::size_t points)
{
    // The row is rebuilt each time because its default depends on n: Point0 defaults to 0, Point1
    // to 100 and Point99 to 9900. Each point is a 16-bit word 2 bytes after the last.
    for (int n = 0; n < 100; ++n) {
        const TIniRow point[] = {IniRow("Reference", "Point{}", TIniField::Of<std::uint16_t>(0), n * 100.0)};
        map.Add(point, points + 2 * static_cast<std::size_t>(n), n);
    }
}

// [Blocks] of the SBlocks at `blocks`, the thresholds falling back on the
// [SoSSpare] keys of older files.
void AddBlocks(TIniRecordMap& map, std::size_t blocks)
{
    map.Add(BlocksHeadRows, blocks);
    // For each n the fallback key is declared first, then Threshold{n}, decoded through
    // Float16k10, falls back on it. Threshold0 falls back on [SoSSpare] Value22 and Threshold6 on
    // Value28; the words sit 2 bytes apart from wThresholds.
    for (int n = 0; n < 7; ++n) {
        const TIniRow rows[] = {
            IniKey("SoSSpare", SoSSpareThresholdKeys[static_cast<std::size_t>(n)], Real, 0.0),
            IniRow("Blocks", "Threshold{}", TIniField::Of<std::uint16_t>(0), Real, 0.0)
                .Converted(sensorconv::Float16k10)
                .DefaultFrom("SoSSpare", SoSSpareThresholdKeys[static_cast<std::size_t>(n)]),
        };
        map.Add(rows, blocks + offsetof(SBlocks, wThresholds) + 2 * static_cast<std::size_t>(n), n);
    }
}

TIniRecordMap BuildKiv3_3Map()
{
    // Sized to the whole record; each Add below gives a section's base offset within it.
    TIniRecordMap map(sizeof(K));
    map.Add(RunParameterRows, offsetof(K, RunParameters));
    map.Add(Kiv3_3PingRows, offsetof(K, Kiv3_3PingSignal));
    map.Add(CaptureRows, offsetof(K, Capture));
    map.Add(PreProcessRows, offsetof(K, PreProcess));
    map.Add(Kiv3_3ProcessRows, offsetof(K, Kiv3_3Process));
    const std::size_t post = offsetof(K, Kiv3_3PostProcess);
    map.Add(PostProcessHeadRows, post);
    // Ten linearisation steps, AdjXPos0..AdjXPos9, one SAdjStep apart from Linearisation.Points.
    map.Repeat(AdjPointRows, 10, Of(post, offsetof(SKiv3_3Correction, Linearisation.Points)), sizeof(SAdjStep));
    const std::size_t sos = Of(post, offsetof(SKiv3_3Correction, SoS));
    // The method, the parameters and SoSCalTemp all take the sos base, the parameters at fParams
    // within it.
    map.Add(SoSMethodRows, sos);
    map.Repeat(SoSParamRows, 18, Of(sos, offsetof(SSoSAdjust, fParams)), sizeof(float));
    map.Add(SoSTailRows, sos);
    const std::size_t tof = offsetof(K, Kiv3_3ToF);
    map.Add(Kiv3_3ToFRows, tof);
    map.Add(ThresholdRows, Of(tof, offsetof(SKiv3_3ToFDetect, Threshold)));
    map.Add(MonopoleRows, Of(tof, offsetof(SKiv3_3ToFDetect, Monopole)));
    map.Add(SidebandRows, Of(tof, offsetof(SKiv3_3ToFDetect, Sideband)));
    const std::size_t ref = Of(tof, offsetof(SKiv3_3ToFDetect, Reference));
    map.Add(ReferenceHeadRows, ref);
    AddReferencePoints(map, ref + offsetof(SKiv3_3StoredRef, wPoints));
    // Block averaging sits at Averaging in the record but is written as [Blocks].
    AddBlocks(map, offsetof(K, Averaging));
    map.Add(CheckRows, offsetof(K, Auto));
    AddControls(map, offsetof(K, Controls), 30);
    return map;
}

// The older layout, in its reading order; all rows read only.
TIniRecordMap BuildOlderKiv3_3Map()
{
    // Marks each row ReadOnly, since this layout is only read.
    const auto ro = [](TIniRow row) { return row.ReadOnly(); };
    TIniRecordMap map(sizeof(K));
    // Fields are named by their path inside K, so these rows carry offsets from the start of the
    // record.
    map.Add({
        ro(IniRow("WaveformData", "Cycles", INI_FIELD(K, Kiv3_3PingSignal.byCycles), 4)),
        ro(IniRow("WaveformData", "Frequency_kHz", INI_FIELD(K, Kiv3_3PingSignal.wPeriod), Real, 240.0)
               .Converted(sensorconv::PingPeriod)),
        ro(IniRow("Capture", "Delay", INI_FIELD(K, Capture.fCaptureDelay), 60.0).Converted(Whole)),
        ro(IniRow("Capture", "InterPing", INI_FIELD(K, Capture.wInterPingDelay), 1400)),
        ro(IniRow("Capture", "SamplingRateIndex", INI_FIELD(K, Capture.Sampling), 0).Converted(sensorconv::SamplingIndex)),
        ro(IniRow("Capture", "MinPeak", INI_FIELD(K, Capture.wSpare), 900)),
        ro(IniRow("Capture", "Accumulations", INI_FIELD(K, Capture.byAccumulations), 16)),
        ro(IniRow("Filter", "GainIndex", INI_FIELD(K, PreProcess.byGain), 0)),
        ro(IniRow("Filter", "Index", INI_FIELD(K, PreProcess.byFilterIndex), 6)),
        // The family's files name the reference offset BodyOffset.
        IniKey("Reference", "BodyOffset", Real, 15.0),
        ro(IniRow("Reference", "Offset", INI_FIELD(K, Kiv3_3ToF.Reference.fOffset), 15.0)
               .DefaultFrom("Reference", "BodyOffset")),
    });
    // This layout has only seven control values, Value0..Value6, and no Number keys.
    for (int n = 0; n < 7; ++n)
        map.Add({ro(IniRow("Controls", "Value{}", TIniField::Of<float>(0), 0.0))},
                offsetof(K, Controls.fReal) + 4 * static_cast<std::size_t>(n), n);
    // The older [Adjustment] points, XPos0..XPos9 and YVal0..YVal9, go into the same linearisation
    // steps the current map fills.
    map.Repeat(std::initializer_list<TIniRow>{
                   ro(IniRow("Adjustment", "XPos{}", INI_FIELD(SAdjStep, fXPosition), 0.0)),
                   ro(IniRow("Adjustment", "YVal{}", INI_FIELD(SAdjStep, fYValue), 0.0)),
               },
               10, offsetof(K, Kiv3_3PostProcess.Linearisation.Points), sizeof(SAdjStep));
    // Run control loses the flag ClearBit2 removes. [AutoSetUp] Mode goes into the check control
    // through AutoMode, and the three [SoSPolynomial] keys fill fParams[0..2].
    map.Add({
        ro(IniRow("RunParameters", "Control", INI_FIELD(K, RunParameters.wRunCtrl), 0).Converted(ClearBit2)),
        ro(IniRow("RunParameters", "AmpThreshold", INI_FIELD(K, RunParameters.wAmpThreshold), 4000)),
        ro(IniRow("RunParameters", "Scale", INI_FIELD(K, RunParameters.fScale), 1.0)),
        ro(IniRow("RunParameters", "PhaseOffset", INI_FIELD(K, RunParameters.fPhaseOffset), 0.0)),
        ro(IniRow("RunParameters", "DifferenceThreshold", INI_FIELD(K, RunParameters.wDiffThreshold), 30)),
        ro(IniRow("RunParameters", "MinReporting", INI_FIELD(K, RunParameters.byReporting), 10)),
        ro(IniRow("Analysis", "Mode", INI_FIELD(K, Kiv3_3Process.wAnalysisCtrl), 0)),
        ro(IniRow("Analysis", "AutoPosProportion", INI_FIELD(K, Auto.byAutoPosProp), 0)),
        ro(IniRow("Analysis", "MomentWidth", INI_FIELD(K, Kiv3_3ToF.Monopole.wWidth), 60)),
        ro(IniRow("Analysis", "NoiseFloor", INI_FIELD(K, Kiv3_3ToF.Monopole.wNoiseFloor), 12)),
        ro(IniRow("Analysis", "Recursive", INI_FIELD(K, Kiv3_3ToF.Monopole.fRecursive), 1.0)),
        ro(IniRow("Analysis", "InitialDiffToF", INI_FIELD(K, Kiv3_3ToF.fInitialValue), 60.0)),
        ro(IniRow("Analysis", "DemodFreqkHz", INI_FIELD(K, Kiv3_3Process.fDMFreqkHz), 240.0)),
        ro(IniRow("Analysis", "PhaseDetWidth", INI_FIELD(K, Kiv3_3Process.byPhaseWndWidth), Real, 12.0)
               .Converted(sensorconv::Samples)),
        // The family's files keep the phase offset in [Analysis].
        IniKey("Analysis", "PhaseDetOffset", Real, 0.0),
        ro(IniRow("Process", "PhaseDetOffset", INI_FIELD(K, Kiv3_3Process.sbPhaseWndOffset), Real, 0.0)
               .Converted(sensorconv::Samples)
               .DefaultFrom("Analysis", "PhaseDetOffset")),
        ro(IniRow("Averaging", "Offset", INI_FIELD(K, Averaging.fOffset), 0.0)),
        ro(IniRow("Averaging", "Reciprocal", INI_FIELD(K, Averaging.fCoeff), 1.0)),
        ro(IniRow("AutoSetUp", "Mode", INI_FIELD(K, Auto.byCheckCtrl), 0).Converted(AutoMode)),
        ro(IniRow("AutoSetUp", "Window", INI_FIELD(K, Auto.byWindow), 1)),
        ro(IniRow("AutoSetUp", "Repeat", INI_FIELD(K, Auto.wRepeat), 100)),
        ro(IniRow("AutoSetUp", "Threshold", INI_FIELD(K, Auto.wThreshold), 10)),
        ro(IniRow("AutoSetUp", "IdealGainMin", INI_FIELD(K, Auto.byGainIdealMin), 30)),
        ro(IniRow("AutoSetUp", "IdealGainMax", INI_FIELD(K, Auto.byGainIdealMax), 85)),
        ro(IniRow("AutoSetUp", "Hysteresis", INI_FIELD(K, Auto.byHysteresis), 10)),
        ro(IniRow("AutoSetUp", "SearchStart", INI_FIELD(K, Auto.wSearchStart), 0)),
        ro(IniRow("AutoSetUp", "SearchEnd", INI_FIELD(K, Auto.wSearchEnd), 900)),
        ro(IniRow("AutoSetUp", "SigThreshold", INI_FIELD(K, Auto.bySignalThreshold), 10)),
        ro(IniRow("AutoSetUp", "DiffThreshold", INI_FIELD(K, Auto.byDiffThreshold), 10)),
        ro(IniRow("AutoSetUp", "RecFdbckProp", INI_FIELD(K, Auto.byRecFdbck), 30)),
        ro(IniRow("SoSPolynomial", "Offset", TIniField::Of<float>(offsetof(K, Kiv3_3PostProcess.SoS.fParams) + 4 * 0), 30.0)),
        ro(IniRow("SoSPolynomial", "Linear", TIniField::Of<float>(offsetof(K, Kiv3_3PostProcess.SoS.fParams) + 4 * 1), 0.0)),
        ro(IniRow("SoSPolynomial", "Quadratic", TIniField::Of<float>(offsetof(K, Kiv3_3PostProcess.SoS.fParams) + 4 * 2), 2.0)),
    });
    // [SoSSpare] Value3..Value17 fill fParams[3..17], so together with the polynomial keys all 18
    // parameters come from the file.
    for (int n = 3; n <= 17; ++n)
        map.Add({ro(IniRow("SoSSpare", "Value{}", TIniField::Of<float>(0), 0.0))},
                offsetof(K, Kiv3_3PostProcess.SoS.fParams) + 4 * static_cast<std::size_t>(n), n);
    return map;
}

// The sampling index's offset in SKiv3_3Configuration, the same offset SpecOf uses when no context
// is given.
const TSpecContext Kiv3_3Context{offsetof(K, Capture) + offsetof(SAcquisition, Sampling)};

// Sections of the older layout; a file with none of them and no current
// section is no sensor settings file.
constexpr std::array<const char*, 14> OlderSections = {
    "WaveformData", "Capture", "Filter", "Reference", "Controls", "Adjustment", "RunParameters",
    "Analysis", "Process", "Averaging", "AutoSetUp", "SoSPolynomial", "SoSSpare", "PingSignal"};

}  // namespace

const TIniRecordMap& Kiv3_3SpecMap()
{
    // Built on the first call; every later call returns the same map.
    static const TIniRecordMap map = BuildKiv3_3Map();
    return map;
}

const TIniRecordMap& Kiv3_3OlderSpecMap()
{
    // Built once on first call, like Kiv3_3SpecMap.
    static const TIniRecordMap map = BuildOlderKiv3_3Map();
    return map;
}

// The tests run in a fixed order. A QTX file (a [PingSignal] without Symmetry) is Oldest even when
// it has [PreProcess]. Otherwise any [PreProcess] makes it Current, and otherwise one of the
// fourteen older sections makes it Older. A file with only [Capture] is Older; an empty file is
// Unknown.
TSpecLayout Kiv3_3SpecLayout(const TIniFile& ini)
{
    // The oldest Kiv3_3 files are the QTX layout the legacy model reads.
    if (IsQTXLayout(ini))
        return TSpecLayout::Oldest;
    if (!IsPreProcessMissing(ini))
        return TSpecLayout::Current;
    for (const char* section : OlderSections)
        if (ini.SectionExists(section))
            return TSpecLayout::Older;
    return TSpecLayout::Unknown;
}

// The context lets the Samples rows divide by the rate of this record's own sampling index.
void WriteKiv3_3Spec(TIniFile& ini, const SKiv3_3Configuration& record)
{
    Kiv3_3SpecMap().Write(ini, record, &Kiv3_3Context);
}

void ReadKiv3_3Spec(const TIniFile& ini, SKiv3_3Configuration& record)
{
    // No row fills the method fields, so they are set after the read whatever the file held.
    Kiv3_3SpecMap().Read(ini, record, &Kiv3_3Context);
    record.Kiv3_3PostProcess.Linearisation.Method = CLinearisationMethod::lmArray;
    record.Kiv3_3ToF.Threshold.Method = CToFMethod::tfmThreshold;
    record.Kiv3_3ToF.Monopole.Method = CToFMethod::tfmMonopole;
    record.Kiv3_3ToF.Sideband.Method = CToFMethod::tfmSidebandTime;
}

float ReadOlderKiv3_3Spec(const TIniFile& ini, SKiv3_3Configuration& record)
{
    Kiv3_3OlderSpecMap().Read(ini, record, &Kiv3_3Context);
    // The older layout has no gain key, and 100 matches the current map's default. The older map
    // has no tension row, so the tension is returned for the caller to place.
    record.Kiv3_3PingSignal.byGain = 100;
    return ini.ReadSingle("Adjustment", "Tension", 0.15f);
}

// ---------------------------------------------------------------------------
// The legacy sensor specification file and the older layouts

namespace {

using L = SLegacyConfiguration;

// The older drivers' ping periods: 50 ns steps (Kiv3_2_25) and 1/6 µs steps
// (Kiv3_2M). Like the current period, a frequency that gives no period of
// 1..65535 does not convert and the default 240 kHz applies.
bool DriverPeriod(double& v, double steps)
{
    if (!std::isfinite(v) || v <= 0) return false;
    const double period = std::nearbyint(1000.0 / v * steps / 2);
    if (!(period >= 1 && period <= 65535)) return false;
    v = period;
    return true;
}
bool Period3225Read(double& v, const TIniContext&) { return DriverPeriod(v, 40); }
bool Period32MRead(double& v, const TIniContext&) { return DriverPeriod(v, 12); }
constexpr TIniConversion Period3225{Period3225Read, nullptr, nullptr};
constexpr TIniConversion Period32M{Period32MRead, nullptr, nullptr};

// QTX run control: bits 0, 3, 9 and 12 stay, bit 8 moves to bit 7.
bool QTXRunRead(double& v, const TIniContext&)
{
    const std::int64_t b = Bits(v);
    // For example, 0x1309 reads as 0x1209 with RunCtrlAutoBlocks added; bits outside the kept
    // four, such as bit 1, are dropped.
    v = static_cast<double>((b & 0x1209) | ((b & 0x100) ? RunCtrlAutoBlocks : 0));
    return true;
}
// Degrees to radians: 180 reads as pi.
bool DegreesRead(double& v, const TIniContext&) { v /= 57.29577951308232; return true; }
// The file's phase is half the record's, so 45 reads as 90.
bool TwiceRead(double& v, const TIniContext&) { v *= 2; return true; }
// QTX [Capture] Accumulations: the count in bits 0-4, the block-averaging
// number in bits 5-7.
bool CountBitsRead(double& v, const TIniContext&) { v = static_cast<double>(Bits(v) & 0x1F); return true; }
// For example, 0x53 (83) gives an accumulation count of 19 and a block-averaging number of 2.
bool BlockBitsRead(double& v, const TIniContext&) { v = static_cast<double>((Bits(v) >> 5) & 7); return true; }
constexpr TIniConversion QTXRun{QTXRunRead, nullptr, nullptr};
constexpr TIniConversion Degrees{DegreesRead, nullptr, nullptr};
constexpr TIniConversion Twice{TwiceRead, nullptr, nullptr};
constexpr TIniConversion CountBits{CountBitsRead, nullptr, nullptr};
constexpr TIniConversion BlockBits{BlockBitsRead, nullptr, nullptr};

// The Kiv3_3 ping rows over SPing, without the subharmonic keys.
const TIniRow LegacyPingRows[] = {
    IniRow("PingSignal", "Control", INI_FIELD(SPing, wPingCtrl), 0),
    IniRow("PingSignal", "Cycles", INI_FIELD(SPing, byCycles), 4),
    IniRow("PingSignal", "Sweep", INI_FIELD(SPing, bySweep), 0),
    IniRow("PingSignal", "Symmetry", INI_FIELD(SPing, sbSymmetry), 0),
    IniRow("PingSignal", "Gain", INI_FIELD(SPing, byGain), 100),
    IniRow("PingSignal", "Offset", INI_FIELD(SPing, sbOffset), 0),
    IniRow("PingSignal", "Attack", INI_FIELD(SPing, byAttack), 50),
    IniRow("PingSignal", "Phase", INI_FIELD(SPing, iPhase), 0),
    IniRow("PingSignal", "Band", INI_FIELD(SPing, byBand), 0),
    IniRow("PingSignal", "Frequency_kHz", INI_FIELD(SPing, wPeriod), Real, 240.0).Converted(sensorconv::PingPeriod),
};

// The legacy [Process] has only these four keys; the two window rows scale by the rate like the
// Kiv3_3 ones.
const TIniRow LegacyProcessRows[] = {
    IniRow("Process", "Control", INI_FIELD(SAnalysis, wAnalysisCtrl), 0),
    IniRow("Process", "PhaseDetOffset", INI_FIELD(SAnalysis, sbPhaseWndOffset), Real, 0.0).Converted(sensorconv::Samples),
    IniRow("Process", "PhaseDetWidth", INI_FIELD(SAnalysis, byPhaseWndWidth), Real, 12.0).Converted(sensorconv::Samples),
    IniRow("Process", "DemodFreqkHz", INI_FIELD(SAnalysis, fDMFreqkHz), 240.0),
};

// Each adjustment row falls back on its older [Adjustment] key: AdjStart on Origin, AdjEnd on FSV
// and AdjTension on Tension.
const TIniRow LegacyPostProcessHeadRows[] = {
    IniRow("PostProcess", "Control", INI_FIELD(SCorrection, wCorCtrl), 0),
    IniConstant("PostProcess", "AdjMethod", 0),
    IniKey("Adjustment", "Origin", Real, 0.0),
    IniRow("PostProcess", "AdjStart", INI_FIELD(SCorrection, Linearisation.fStart), 0.0)
        .DefaultFrom("Adjustment", "Origin"),
    IniKey("Adjustment", "FSV", Real, 10.0),
    IniRow("PostProcess", "AdjEnd", INI_FIELD(SCorrection, Linearisation.fEnd), 10.0).DefaultFrom("Adjustment", "FSV"),
    IniKey("Adjustment", "Tension", Real, 0.15),
    IniRow("PostProcess", "AdjTension", INI_FIELD(SCorrection, Linearisation.fTension), 0.15)
        .DefaultFrom("Adjustment", "Tension"),
};
const TIniRow LegacySoSMethodRows[] = {
    IniRow("PostProcess", "SoSAdjMethod", INI_FIELD(SPolyAdjust, Method), 1),
};
// Read after the parameters: older files named the first three this way.
const TIniRow LegacySoSOverrideRows[] = {
    IniRow("PostProcess", "SoSAdjOffset", TIniField::Of<float>(0), 0.0)
        .ReadOnly()
        .DefaultFrom("PostProcess", "SoSAdjParam0"),
    IniRow("PostProcess", "SoSAdjLinear", TIniField::Of<float>(4), 0.0)
        .ReadOnly()
        .DefaultFrom("PostProcess", "SoSAdjParam1"),
    IniRow("PostProcess", "SoSAdjQuadratic", TIniField::Of<float>(8), 0.0)
        .ReadOnly()
        .DefaultFrom("PostProcess", "SoSAdjParam2"),
};

// Only two methods, since the legacy record has no sideband.
const TIniRow LegacyToFRows[] = {
    IniRow("ToF", "Control", INI_FIELD(SToFDetect, wToFCtrl), 0),
    IniRow("ToF", "InitialToF", INI_FIELD(SToFDetect, fInitialValue), 60.0),
    IniConstant("ToF", "Method1", 0),
    IniConstant("ToF", "Method2", 1),
};

// The legacy reference keeps Start where the Kiv3_3 one keeps End and Recursive.
const TIniRow LegacyReferenceHeadRows[] = {
    IniRow("Reference", "Offset", INI_FIELD(SStoredRef, fOffset), 0.0),
    IniRow("Reference", "Start", INI_FIELD(SStoredRef, byStart), 0),
    IniRow("Reference", "Width", INI_FIELD(SStoredRef, byWidth), 48),
};

// Follows the same order as the Kiv3_3 map, over SLegacyConfiguration.
TIniRecordMap BuildLegacyMap()
{
    TIniRecordMap map(sizeof(L));
    map.Add(RunParameterRows, offsetof(L, RunParameters));
    map.Add(LegacyPingRows, offsetof(L, PingSignal));
    // The legacy record has no sampling rate in MHz: the first five rows.
    map.Add(std::span<const TIniRow>(CaptureRows).first(5), offsetof(L, Capture));
    map.Add(PreProcessRows, offsetof(L, PreProcess));
    map.Add(LegacyProcessRows, offsetof(L, Process));
    const std::size_t post = offsetof(L, PostProcess);
    map.Add(LegacyPostProcessHeadRows, post);
    map.Repeat(AdjPointRows, 10, Of(post, offsetof(SCorrection, Linearisation.Points)), sizeof(SAdjStep));
    const std::size_t sos = Of(post, offsetof(SCorrection, SoS));
    map.Add(LegacySoSMethodRows, sos);
    // Twenty-three parameters, SoSAdjParam0..SoSAdjParam22.
    map.Repeat(SoSParamRows, 23, Of(sos, offsetof(SPolyAdjust, fParams)), sizeof(float));
    // Added at the fParams base after the parameters, so offsets 0, 4 and 8 land on parameters
    // 0..2. Each row falls back on the matching SoSAdjParamN. A file with SoSAdjParam0 = 5 and no
    // SoSAdjOffset keeps 5; one with SoSAdjOffset = 7 gets 7.
    map.Add(LegacySoSOverrideRows, Of(sos, offsetof(SPolyAdjust, fParams)));
    const std::size_t tof = offsetof(L, ToF);
    map.Add(LegacyToFRows, tof);
    // The legacy record's Method1 and Method2 hold the threshold and monopole settings that the
    // Kiv3_3 record keeps in Threshold and Monopole.
    map.Add(ThresholdRows, Of(tof, offsetof(SToFDetect, Method1)));
    map.Add(MonopoleRows, Of(tof, offsetof(SToFDetect, Method2)));
    const std::size_t ref = Of(tof, offsetof(SToFDetect, Reference));
    map.Add(LegacyReferenceHeadRows, ref);
    AddReferencePoints(map, ref + offsetof(SStoredRef, wPoints));
    AddBlocks(map, offsetof(L, Averaging));
    map.Add(CheckRows, offsetof(L, Auto));
    AddControls(map, offsetof(L, Controls), 30);
    return map;
}

TIniRecordMap BuildFullCurveMap()
{
    // Only written: FSV, then P0..P199 from the 200 floats at fValue.
    TIniRecordMap map(sizeof(SAdjustmentTable3225));
    map.Add({IniRow("FullCurve", "FSV", INI_FIELD(SAdjustmentTable3225, fFSV), 0.0).WriteOnly()});
    const TIniRow point[] = {IniRow("FullCurve", "P{}", TIniField::Of<float>(0), 0.0).WriteOnly()};
    map.Repeat(point, 200, offsetof(SAdjustmentTable3225, fValue), sizeof(float));
    return map;
}

// Marks a row ReadOnly, for the driver and QTX maps.
TIniRow RO(TIniRow row) { return row.ReadOnly(); }

// The rows the two driver layouts share up to [Analysis], over either
// record: R is SConfiguration3225 or SConfiguration32M.
template <typename R>
void AddDriverHead(TIniRecordMap& map, bool is32M)
{
    // The chirp keys exist only in the 32M record, so if constexpr keeps them out of the 3225 map
    // at compile time. is32M picks the period conversion, and callers pass it to match R: false
    // for 3225, true for 32M.
    map.Add({RO(IniRow("WaveformData", "Cycles", INI_FIELD(R, WaveformData.byCycles), 4))});
    if constexpr (std::is_same_v<R, SConfiguration32M>)
        map.Add({RO(IniRow("WaveformData", "ChirpCycles", INI_FIELD(R, WaveformData.byChirpCycles), 4))});
    map.Add({
        RO(IniRow("WaveformData", "Frequency_kHz", INI_FIELD(R, WaveformData.wPeriod), Real, 240.0)
               .Converted(is32M ? Period32M : Period3225)),
        RO(IniRow("WaveformData", "Phase", INI_FIELD(R, WaveformData.byPhase), 0)),
    });
    if constexpr (std::is_same_v<R, SConfiguration32M>)
        map.Add({RO(IniRow("WaveformData", "ChirpCtl", INI_FIELD(R, WaveformData.byChirpCtrl), 0))});
    // The delay's file value is a real, and Whole rounds it before it goes into the integer
    // wCaptureDelay.
    map.Add({
        RO(IniRow("Capture", "Delay", INI_FIELD(R, Capture.wCaptureDelay), Real, 60.0).Converted(Whole)),
        RO(IniRow("Capture", "InterPing", INI_FIELD(R, Capture.wInterPingDelay), 1400)),
        RO(IniRow("Capture", "SamplingRateIndex", INI_FIELD(R, Capture.Sampling), 0).Converted(sensorconv::SamplingIndex)),
        RO(IniRow("Capture", "MinPeak", INI_FIELD(R, Capture.wSpare), 900)),
        RO(IniRow("Capture", "Accumulations", INI_FIELD(R, Capture.byAccumulations), 16)),
        RO(IniRow("Filter", "GainIndex", INI_FIELD(R, Filter.byGain), 0)),
        RO(IniRow("Filter", "Index", INI_FIELD(R, Filter.byFilterIndex), 6)),
        RO(IniRow("Filter", "ToFIndex", INI_FIELD(R, Filter.byTOFFilterIndex), 6)),
        RO(IniRow("Reference", "TOF", INI_FIELD(R, Reference.fTimeOfFlight), 75.0)),
        RO(IniRow("Reference", "BodyOffset", INI_FIELD(R, Reference.fBodyOffset), 15.0)),
    });
    // Seven control values at fValues + 4 x n.
    for (int n = 0; n < 7; ++n)
        map.Add({RO(IniRow("Controls", "Value{}", TIniField::Of<float>(0), 0.0))},
                offsetof(R, Controls.fValues) + 4 * static_cast<std::size_t>(n), n);
    map.Repeat(std::initializer_list<TIniRow>{
                   RO(IniRow("Adjustment", "XPos{}", INI_FIELD(SAdjStep, fXPosition), 0.0)),
                   RO(IniRow("Adjustment", "YVal{}", INI_FIELD(SAdjStep, fYValue), 0.0)),
               },
               10, offsetof(R, OutputAdjParams.Steps), sizeof(SAdjStep));
    // MedianSize and TempOutScale appear only in these driver layouts.
    map.Add({
        RO(IniRow("Adjustment", "FSV", INI_FIELD(R, OutputAdjParams.fFSV), 10.0)),
        RO(IniRow("RunParameters", "Control", INI_FIELD(R, RunParameters.wControl), 0)),
        RO(IniRow("RunParameters", "AmpThreshold", INI_FIELD(R, RunParameters.wAmpThreshold), 4000)),
        RO(IniRow("RunParameters", "Scale", INI_FIELD(R, RunParameters.fScale), 1.0)),
        RO(IniRow("RunParameters", "TempOutScale", INI_FIELD(R, RunParameters.fSpare), 0.02)),
        RO(IniRow("RunParameters", "PhaseOffset", INI_FIELD(R, RunParameters.fPhaseOffset), 0.0)),
        RO(IniRow("RunParameters", "DifferenceThreshold", INI_FIELD(R, RunParameters.wDiffThreshold), 30)),
        RO(IniRow("RunParameters", "MedianSize", INI_FIELD(R, RunParameters.byMedianSize), 1)),
        RO(IniRow("RunParameters", "MinReporting", INI_FIELD(R, RunParameters.byReporting), 10)),
    });
}

// From [Averaging] on; the check mode's field differs by record.
template <typename R>
void AddDriverTail(TIniRecordMap& map, TIniField checkMode)
{
    // checkMode is the one field whose member differs: Check.byCheckCtrl in 3225, Check.byMode in
    // 32M. Here the [SoSPolynomial] keys go into named fields, not a parameter array.
    map.Add({
        RO(IniRow("Averaging", "Offset", INI_FIELD(R, Averaging.fOffset), 0.0)),
        RO(IniRow("Averaging", "Reciprocal", INI_FIELD(R, Averaging.fCoeff), 1.0)),
        RO(IniRow("AutoSetUp", "Mode", checkMode, 0)),
        RO(IniRow("AutoSetUp", "Window", INI_FIELD(R, Check.byWindow), 1)),
        RO(IniRow("AutoSetUp", "Repeat", INI_FIELD(R, Check.wRepeat), 100)),
        RO(IniRow("AutoSetUp", "Threshold", INI_FIELD(R, Check.wThreshold), 10)),
        RO(IniRow("AutoSetUp", "IdealGainMin", INI_FIELD(R, Check.byGainIdealMin), 30)),
        RO(IniRow("AutoSetUp", "IdealGainMax", INI_FIELD(R, Check.byGainIdealMax), 85)),
        RO(IniRow("AutoSetUp", "Hysteresis", INI_FIELD(R, Check.byHysteresis), 10)),
        RO(IniRow("AutoSetUp", "SearchStart", INI_FIELD(R, Check.wSearchStart), 0)),
        RO(IniRow("AutoSetUp", "SearchEnd", INI_FIELD(R, Check.wSearchEnd), 900)),
        RO(IniRow("AutoSetUp", "SigThreshold", INI_FIELD(R, Check.bySignalThreshold), 10)),
        RO(IniRow("AutoSetUp", "DiffThreshold", INI_FIELD(R, Check.byDiffThreshold), 10)),
        RO(IniRow("AutoSetUp", "RecFdbckProp", INI_FIELD(R, Check.byRecFdbck), 30)),
        RO(IniRow("SoSPolynomial", "Offset", INI_FIELD(R, SoSAdjust.fOffset), 30.0)),
        RO(IniRow("SoSPolynomial", "Linear", INI_FIELD(R, SoSAdjust.fLinear), 0.0)),
        RO(IniRow("SoSPolynomial", "Quadratic", INI_FIELD(R, SoSAdjust.fQuadratic), 2.0)),
    });
    // Value0..Value28: 29 floats from fPadding, 4 bytes apart.
    for (int n = 0; n <= 28; ++n)
        map.Add({RO(IniRow("SoSSpare", "Value{}", TIniField::Of<float>(0), 0.0))},
                offsetof(R, SoSAdjust.fPadding) + 4 * static_cast<std::size_t>(n), n);
}

TIniRecordMap Build3225Map()
{
    using R = SConfiguration3225;
    TIniRecordMap map(sizeof(R));
    AddDriverHead<R>(map, false);
    // The 3225 [Analysis] rows copy the phase window values into real fields without Samples
    // scaling, unlike the QTX and older Kiv3_3 maps.
    map.Add({
        RO(IniRow("Analysis", "Mode", INI_FIELD(R, Analysis.byMode), 0)),
        RO(IniRow("Analysis", "AutoPosProportion", INI_FIELD(R, Analysis.byAutoPosProp), 0)),
        RO(IniRow("Analysis", "MomentWidth", INI_FIELD(R, Analysis.wDiffSamples), 60)),
        RO(IniRow("Analysis", "NoiseFloor", INI_FIELD(R, Analysis.wDiffNoiseFloor), 12)),
        RO(IniRow("Analysis", "DemodFreqkHz", INI_FIELD(R, Analysis.fDMFreqkHz), 240.0)),
        RO(IniRow("Analysis", "InitialDiffToF", INI_FIELD(R, Analysis.fInitialToF), 60.0)),
        RO(IniRow("Analysis", "Recursive", INI_FIELD(R, Analysis.fRecursive), 1.0)),
        RO(IniRow("Analysis", "PhaseDetWidth", INI_FIELD(R, Analysis.fPhaseDetWidth), 12.0)),
        RO(IniRow("Analysis", "PhaseDetOffset", INI_FIELD(R, Analysis.fPhaseDetOffset), 0.0)),
        RO(IniRow("Analysis", "VarianceLimit", INI_FIELD(R, Analysis.fVarianceLimit), 0.0)),
    });
    AddDriverTail<R>(map, INI_FIELD(R, Check.byCheckCtrl));
    return map;
}

TIniRecordMap Build32MMap()
{
    using R = SConfiguration32M;
    TIniRecordMap map(sizeof(R));
    AddDriverHead<R>(map, true);
    // The 32M [Analysis] adds the ToF time and phase and ChirpNoiseFloor after the shared head.
    map.Add({
        RO(IniRow("Analysis", "Mode", INI_FIELD(R, Analysis.byMode), 0)),
        RO(IniRow("Analysis", "AutoPosProportion", INI_FIELD(R, Analysis.byAutoPosProp), 0)),
        RO(IniRow("Analysis", "DemodFreqkHz", INI_FIELD(R, Analysis.fDMFreqkHz), 240.0)),
        RO(IniRow("Analysis", "InitialDiffToF", INI_FIELD(R, Analysis.fInitialDiffToF), 60.0)),
        RO(IniRow("Analysis", "InitialToFTime", INI_FIELD(R, Analysis.fInitialToFTime), 60.0)),
        RO(IniRow("Analysis", "InitialToFPhase", INI_FIELD(R, Analysis.fInitialToFPhase), 0.0)),
        RO(IniRow("Analysis", "Recursive", INI_FIELD(R, Analysis.fRecursive), 1.0)),
        RO(IniRow("Analysis", "MomentWidth", INI_FIELD(R, Analysis.wDiffSamples), 60)),
        RO(IniRow("Analysis", "NoiseFloor", INI_FIELD(R, Analysis.wDiffNoiseFloor), 12)),
        RO(IniRow("Analysis", "PhaseDetWidth", INI_FIELD(R, Analysis.fPhaseDetWidth), 12.0)),
        RO(IniRow("Analysis", "PhaseDetOffset", INI_FIELD(R, Analysis.fPhaseDetOffset), 0.0)),
        RO(IniRow("Analysis", "VarianceLimit", INI_FIELD(R, Analysis.fVarianceLimit), 0.0)),
        RO(IniRow("Analysis", "ChirpNoiseFloor", INI_FIELD(R, Analysis.wChirpNoiseFloor), 1000)),
    });
    AddDriverTail<R>(map, INI_FIELD(R, Check.byMode));
    return map;
}

TIniRecordMap BuildQTXMap()
{
    // QTX files fill the legacy record, but only the fields listed here; ReadLegacyQTX zeroes the
    // rest first.
    TIniRecordMap map(sizeof(L));
    // SamplingRateIndex comes before the [Analysis] window rows so that Samples scales by this
    // file's rate. [Analysis] NoiseFloor goes into the threshold method's byThreshold.
    map.Add({
        RO(IniRow("RunParameters", "Control", INI_FIELD(L, RunParameters.wRunCtrl), 0).Converted(QTXRun)),
        RO(IniRow("RunParameters", "AmpThreshold", INI_FIELD(L, RunParameters.wAmpThreshold), 4000)),
        RO(IniRow("RunParameters", "DifferenceThreshold", INI_FIELD(L, RunParameters.wDiffThreshold), 30)),
        RO(IniRow("RunParameters", "MinReporting", INI_FIELD(L, RunParameters.byReporting), 10)),
        RO(IniRow("RunParameters", "Scale", INI_FIELD(L, RunParameters.fScale), 1.0)),
        RO(IniRow("RunParameters", "PhaseOffset", INI_FIELD(L, RunParameters.fPhaseOffset), 0.0).Converted(Degrees)),
        RO(IniRow("WaveformData", "Cycles", INI_FIELD(L, PingSignal.byCycles), 4)),
        RO(IniRow("WaveformData", "Phase", INI_FIELD(L, PingSignal.iPhase), 0).Converted(Twice)),
        RO(IniRow("WaveformData", "Frequency_kHz", INI_FIELD(L, PingSignal.wPeriod), Real, 240.0)
               .Converted(sensorconv::PingPeriod)),
        RO(IniRow("Capture", "InterPing", INI_FIELD(L, Capture.wInterPingDelay), 1400)),
        RO(IniRow("Capture", "Delay", INI_FIELD(L, Capture.fCaptureDelay), 60.0)),
        RO(IniRow("Capture", "Accumulations", INI_FIELD(L, Capture.byAccumulations), 16).Converted(CountBits)),
        RO(IniRow("Capture", "SamplingRateIndex", INI_FIELD(L, Capture.Sampling), 0).Converted(sensorconv::SamplingIndex)),
        RO(IniRow("Filter", "Index", INI_FIELD(L, PreProcess.byFilterIndex), 6)),
        RO(IniRow("Filter", "GainIndex", INI_FIELD(L, PreProcess.byGain), 0)),
        RO(IniRow("Analysis", "PhaseDetOffset", INI_FIELD(L, Process.sbPhaseWndOffset), Real, 0.0)
               .Converted(sensorconv::Samples)),
        RO(IniRow("Analysis", "PhaseDetWidth", INI_FIELD(L, Process.byPhaseWndWidth), Real, 12.0)
               .Converted(sensorconv::Samples)),
        RO(IniRow("Analysis", "DemodFreqkHz", INI_FIELD(L, Process.fDMFreqkHz), 240.0)),
        RO(IniRow("Analysis", "InitialDiffToF", INI_FIELD(L, ToF.fInitialValue), 60.0)),
        RO(IniRow("Analysis", "Recursive", INI_FIELD(L, ToF.Method1.fRecursive), 1.0)),
        RO(IniRow("Analysis", "NoiseFloor", INI_FIELD(L, ToF.Method1.byThreshold), 0)),
        // The same key again: its bits 5-7 are the block-averaging number.
        RO(IniRow("Capture", "Accumulations", INI_FIELD(L, Averaging.byNumber), 0).Converted(BlockBits)),
        RO(IniRow("Blocks", "Offset", INI_FIELD(L, Averaging.fOffset), 0.0)),
        RO(IniRow("Blocks", "Reciprocal", INI_FIELD(L, Averaging.fCoeff), 1.0)),
    });
    return map;
}

// The sampling index's offset in SLegacyConfiguration, passed by the legacy write, the legacy read
// and the QTX read.
const TSpecContext LegacyContext{offsetof(L, Capture) + offsetof(SAcquisition, Sampling)};

// Sections any legacy layout knows.
constexpr std::array<const char*, 22> LegacySections = {
    "RunParameters", "PingSignal", "Capture", "PreProcess", "Process", "PostProcess", "ToF", "ToFThreshold",
    "ToFMonopole", "Reference", "Blocks", "Check", "Controls", "FullCurve", "WaveformData", "Filter",
    "Analysis", "Averaging", "Adjustment", "AutoSetUp", "SoSPolynomial", "SoSSpare"};

}  // namespace

const TIniRecordMap& LegacySpecMap()
{
    // Built on the first call and shared afterwards; the same holds for the four maps below.
    static const TIniRecordMap map = BuildLegacyMap();
    return map;
}
const TIniRecordMap& LegacyFullCurveMap()
{
    static const TIniRecordMap map = BuildFullCurveMap();
    return map;
}
const TIniRecordMap& Legacy3225Map()
{
    static const TIniRecordMap map = Build3225Map();
    return map;
}
const TIniRecordMap& Legacy32MMap()
{
    static const TIniRecordMap map = Build32MMap();
    return map;
}
const TIniRecordMap& LegacyQTXMap()
{
    static const TIniRecordMap map = BuildQTXMap();
    return map;
}

// The file needs a [PingSignal] without a Symmetry key; with no [PingSignal] at all it is not QTX.
bool IsQTXLayout(const TIniFile& ini)
{
    return ini.SectionExists("PingSignal") && !ini.ValueExists("PingSignal", "Symmetry");
}

// True when the file has no [PreProcess] section.
bool IsPreProcessMissing(const TIniFile& ini) { return !ini.SectionExists("PreProcess"); }

// True when any one of the twenty-two sections a legacy layout uses is present.
bool HasLegacySpecSection(const TIniFile& ini)
{
    for (const char* section : LegacySections)
        if (ini.SectionExists(section))
            return true;
    return false;
}

void WriteLegacySpec(TIniFile& ini, const SLegacyConfiguration& record, const SAdjustmentTable3225& table)
{
    // The record is written first, then the full-curve table, which gets no context because none
    // of its rows converts.
    LegacySpecMap().Write(ini, record, &LegacyContext);
    LegacyFullCurveMap().Write(ini, table);
    // An older file's names of the first three parameters would override
    // what was just written when the file is read again.
    for (const TIniRow& row : LegacySoSOverrideRows)
        ini.DeleteKey(row.Section, row.Key);
}

void ReadLegacySpec(const TIniFile& ini, SLegacyConfiguration& record)
{
    // Methods are set after the read because no row fills them; the legacy record has no sideband
    // method to set.
    LegacySpecMap().Read(ini, record, &LegacyContext);
    record.PostProcess.Linearisation.Method = CLinearisationMethod::lmArray;
    record.ToF.Method1.Method = CToFMethod::tfmThreshold;
    record.ToF.Method2.Method = CToFMethod::tfmMonopole;
}

float ReadLegacy3225(const TIniFile& ini, SConfiguration3225& record)
{
    // No context is passed: none of the 3225 rows scales by the sampling rate. The tension has no
    // row here, so it is returned.
    Legacy3225Map().Read(ini, record);
    return ini.ReadSingle("Adjustment", "Tension", 0.15f);
}

float ReadLegacy32M(const TIniFile& ini, SConfiguration32M& record)
{
    // Works as ReadLegacy3225 does, for the 32M record.
    Legacy32MMap().Read(ini, record);
    return ini.ReadSingle("Adjustment", "Tension", 0.15f);
}

void ReadLegacyQTX(const TIniFile& ini, SLegacyConfiguration& record)
{
    // Zeroed first because the QTX map covers only some fields, so any field without a row reads
    // as zero.
    std::memset(&record, 0, sizeof record);
    LegacyQTXMap().Read(ini, record, &LegacyContext);
}
