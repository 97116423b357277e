#include "core/config/SensorSpecFile.h"

#include "core/DqtUtils.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <string>

namespace {

const TSpecContext& SpecOf(const TIniContext& c)
{
    static const TSpecContext none{offsetof(SKiv3_3Configuration, Capture) + offsetof(SAcquisition, Sampling)};
    return c.User ? *static_cast<const TSpecContext*>(c.User) : none;
}

double RateOf(const TIniContext& c)
{
    return SamplingRateToMHz(c.Field<std::uint8_t>(SpecOf(c).samplingOffset));
}

bool PeriodRead(double& v, const TIniContext&)
{
    if (!std::isfinite(v) || v <= 0) return false;
    const double period = std::nearbyint(500000.0 / v);
    if (!(period >= 1 && period <= 65535)) return false;
    v = period;
    return true;
}
bool PeriodWrite(double& v, const TIniContext&)
{
    if (v <= 0) return false;  // no frequency to give: the key is left out
    v = 500000.0 / v;
    return true;
}
bool IndexRead(double& v, const TIniContext&) { v += 2; return true; }
bool IndexWrite(double& v, const TIniContext&) { v -= 2; return true; }
bool SamplesRead(double& v, const TIniContext& c) { v *= RateOf(c); return true; }
bool SamplesWrite(double& v, const TIniContext& c) { v /= RateOf(c); return true; }
bool HundredthsRead(double& v, const TIniContext&) { v *= 100; return true; }
bool HundredthsWrite(double& v, const TIniContext&) { v /= 100; return true; }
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
std::int64_t Bits(double v) { return static_cast<std::int64_t>(v); }
// Bit 2 of the older run control moved out of the record.
bool ClearBit2Read(double& v, const TIniContext&)
{
    v = static_cast<double>(Bits(v) & ~std::int64_t{4});
    return true;
}
// The older set-up mode kept its automatic flag in bit 7; the record keeps
// it in bit 4.
bool AutoModeRead(double& v, const TIniContext&)
{
    const std::int64_t b = Bits(v);
    v = static_cast<double>((b & ~std::int64_t{0x10}) | ((b & 0x80) ? 0x10 : 0));
    return true;
}
constexpr TIniConversion Whole{WholeRead, nullptr, nullptr};
constexpr TIniConversion ClearBit2{ClearBit2Read, nullptr, nullptr};
constexpr TIniConversion AutoMode{AutoModeRead, nullptr, nullptr};

// A 32-bit word of a spare array read and written as a signed number.
constexpr TIniField SignedWord(std::size_t offset)
{
    return TIniField{static_cast<std::uint32_t>(offset), 4, TIniFieldKind::Signed};
}

constexpr TIniKeyForm Real = TIniKeyForm::Real;
constexpr TIniKeyForm Integer = TIniKeyForm::Integer;

}  // namespace

namespace spec {
const TIniConversion PingPeriod{PeriodRead, PeriodWrite, nullptr};
const TIniConversion SamplingIndex{IndexRead, IndexWrite, nullptr};
const TIniConversion Samples{SamplesRead, SamplesWrite, nullptr};
const TIniConversion Hundredths{HundredthsRead, HundredthsWrite, nullptr};
const TIniConversion Float16k10{Float16Read, Float16Write, nullptr};
}  // namespace spec

// ---------------------------------------------------------------------------
// The rows of the shared sub-records

namespace {

using K = SKiv3_3Configuration;

const TIniRow RunParameterRows[] = {
    IniRow("RunParameters", "Control", INI_FIELD(SRunSettings, wRunCtrl), 0),
    IniRow("RunParameters", "AmpThreshold", INI_FIELD(SRunSettings, wAmpThreshold), 4000),
    IniRow("RunParameters", "DifferenceThreshold", INI_FIELD(SRunSettings, wDiffThreshold), 30),
    IniRow("RunParameters", "MinReporting", INI_FIELD(SRunSettings, byReporting), 10),
    IniRow("RunParameters", "Scale", INI_FIELD(SRunSettings, fScale), 1.0),
    IniRow("RunParameters", "PhaseOffset", INI_FIELD(SRunSettings, fPhaseOffset), 0.0),
};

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
    IniRow("PingSignal", "Frequency_kHz", INI_FIELD(SKiv3_3Ping, wPeriod), Real, 240.0).Converted(spec::PingPeriod),
};

const TIniRow CaptureRows[] = {
    IniRow("Capture", "Control", INI_FIELD(SAcquisition, wAcqCtrl), 0),
    IniRow("Capture", "InterPing", INI_FIELD(SAcquisition, wInterPingDelay), 1400),
    IniRow("Capture", "Delay", INI_FIELD(SAcquisition, fCaptureDelay), 60.0),
    IniRow("Capture", "Accumulations", INI_FIELD(SAcquisition, byAccumulations), 16),
    IniRow("Capture", "SamplingRateIndex", INI_FIELD(SAcquisition, Sampling), 0).Converted(spec::SamplingIndex),
    IniRow("Capture", "SamplingRateMHz", INI_FIELD(SAcquisition, fSamplingRateMHz), 2.0),
};

const TIniRow PreProcessRows[] = {
    IniRow("PreProcess", "Control", INI_FIELD(SConditioning, wCondCtrl), 0),
    IniRow("PreProcess", "Index", INI_FIELD(SConditioning, byFilterIndex), 6),
    IniRow("PreProcess", "AuxIndex", INI_FIELD(SConditioning, byAuxFilterIndex), -1),
    IniRow("PreProcess", "GainIndex", INI_FIELD(SConditioning, byGain), 0),
};

const TIniRow Kiv3_3ProcessRows[] = {
    IniRow("Process", "Control", INI_FIELD(SKiv3_3Analysis, wAnalysisCtrl), 0),
    IniRow("Process", "PhaseDetOffset", INI_FIELD(SKiv3_3Analysis, sbPhaseWndOffset), Real, 0.0)
        .Converted(spec::Samples),
    IniRow("Process", "PhaseDetWidth", INI_FIELD(SKiv3_3Analysis, byPhaseWndWidth), Real, 12.0)
        .Converted(spec::Samples),
    IniRow("Process", "DemodFreqkHz", INI_FIELD(SKiv3_3Analysis, fDMFreqkHz), 240.0),
    IniRow("Process", "ZeroDetectionThreshold", INI_FIELD(SKiv3_3Analysis, fZeroDetThreshold), 0.0),
    IniRow("Process", "PipePhaseWindowStart", INI_FIELD(SKiv3_3Analysis, byPipePhaseWndStart), Real, 0.0)
        .Converted(spec::Samples),
    IniRow("Process", "PipePhaseWindowEnd", INI_FIELD(SKiv3_3Analysis, byPipePhaseWndEnd), Real, 12.0)
        .Converted(spec::Samples),
    IniRow("Process", "SpareInt4", INI_FIELD(SKiv3_3Analysis, wSpare4), 0),
    IniRow("Process", "SpareReal1", INI_FIELD(SKiv3_3Analysis, fSpare1), 240.0),
    IniRow("Process", "SpareReal2", INI_FIELD(SKiv3_3Analysis, fSpare2), 240.0),
    IniRow("Process", "SpareReal3", INI_FIELD(SKiv3_3Analysis, fSpare3), 240.0),
    IniRow("Process", "SpareInt0", SignedWord(offsetof(SKiv3_3Analysis, dwSpare)), 0),
    IniRow("Process", "SpareInt1", SignedWord(offsetof(SKiv3_3Analysis, dwSpare) + 4), 0),
};

const TIniRow PostProcessHeadRows[] = {
    IniRow("PostProcess", "Control", INI_FIELD(SKiv3_3Correction, wCorCtrl), 0),
    IniConstant("PostProcess", "AdjMethod", 0),
    IniRow("PostProcess", "AdjStart", INI_FIELD(SKiv3_3Correction, Linearisation.fStart), 0.0),
    IniRow("PostProcess", "AdjEnd", INI_FIELD(SKiv3_3Correction, Linearisation.fEnd), 10.0),
    IniKey("Adjustment", "Tension", Real, 0.15),
    IniRow("PostProcess", "AdjTension", INI_FIELD(SKiv3_3Correction, Linearisation.fTension), 0.15)
        .DefaultFrom("Adjustment", "Tension"),
};
const TIniRow AdjPointRows[] = {
    IniRow("PostProcess", "AdjXPos{}", INI_FIELD(SAdjStep, fXPosition), 0.0),
    IniRow("PostProcess", "AdjYVal{}", INI_FIELD(SAdjStep, fYValue), 1.0),
};
const TIniRow SoSMethodRows[] = {
    IniRow("PostProcess", "SoSAdjMethod", INI_FIELD(SSoSAdjust, Method), 1),
};
const TIniRow SoSParamRows[] = {
    IniRow("PostProcess", "SoSAdjParam{}", TIniField::Of<float>(0), 0.0),
};
const TIniRow SoSTailRows[] = {
    IniRow("PostProcess", "SoSCalTemp", INI_FIELD(SSoSAdjust, fCalTemp), 20.0),
};

const TIniRow Kiv3_3ToFRows[] = {
    IniRow("ToF", "Control", INI_FIELD(SKiv3_3ToFDetect, wToFCtrl), 0),
    IniRow("ToF", "InitialToF", INI_FIELD(SKiv3_3ToFDetect, fInitialValue), 60.0),
    IniRow("ToF", "FluidLength", INI_FIELD(SKiv3_3ToFDetect, wLength), Real, 80.0).Converted(spec::Hundredths),
    IniConstant("ToF", "Method1", 0),
    IniConstant("ToF", "Method2", 1),
    IniConstant("ToF", "Method4", 3),
};

const TIniRow ThresholdRows[] = {
    IniRow("ToFThreshold", "Control", INI_FIELD(SToFThreshold, wCtrl), 0),
    IniRow("ToFThreshold", "Recursive", INI_FIELD(SToFThreshold, fRecursive), 1.0),
    IniRow("ToFThreshold", "Selection", INI_FIELD(SToFThreshold, wSelection), 0),
    IniRow("ToFThreshold", "Offset", INI_FIELD(SToFThreshold, fOffset), 0.0),
    IniRow("ToFThreshold", "Threshold", INI_FIELD(SToFThreshold, byThreshold), 0),
};

const TIniRow MonopoleRows[] = {
    IniRow("ToFMonopole", "Control", INI_FIELD(SToFMonopole, wCtrl), 0),
    IniRow("ToFMonopole", "Recursive", INI_FIELD(SToFMonopole, fRecursive), 1.0),
    IniRow("ToFMonopole", "Selection", INI_FIELD(SToFMonopole, wSelection), 0),
    IniRow("ToFMonopole", "Offset", INI_FIELD(SToFMonopole, fOffset), 0.0),
    IniRow("ToFMonopole", "MomentWidth", INI_FIELD(SToFMonopole, wWidth), 60),
    IniRow("ToFMonopole", "NoiseFloor", INI_FIELD(SToFMonopole, wNoiseFloor), 12),
};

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

const TIniRow ReferenceHeadRows[] = {
    IniRow("Reference", "Offset", INI_FIELD(SKiv3_3StoredRef, fOffset), 0.0),
    IniRow("Reference", "Recursive", INI_FIELD(SKiv3_3StoredRef, fRecursive), 1.0),
    IniRow("Reference", "End", INI_FIELD(SKiv3_3StoredRef, byEnd), 0),
    IniRow("Reference", "Width", INI_FIELD(SKiv3_3StoredRef, byWidth), 48),
};

const TIniRow BlocksHeadRows[] = {
    IniRow("Blocks", "Control", INI_FIELD(SBlocks, wBlockCtrl), 0),
    IniRow("Blocks", "Number", INI_FIELD(SBlocks, byNumber), 0),
    IniRow("Blocks", "Offset", INI_FIELD(SBlocks, fOffset), 0.0),
    IniRow("Blocks", "Reciprocal", INI_FIELD(SBlocks, fCoeff), 1.0),
};
// [SoSSpare] Value22..Value28 are the block thresholds of older files.
constexpr std::array<const char*, 7> SoSSpareThresholdKeys = {"Value22", "Value23", "Value24", "Value25",
                                                               "Value26", "Value27", "Value28"};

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

const TIniRow ControlValueRow[] = {IniRow("Controls", "Value{}", TIniField::Of<float>(0), 0.0)};
const TIniRow ControlNumberRow[] = {IniRow("Controls", "Number{}", TIniField::Of<std::int16_t>(0), 0)};

// [Controls] Value0, Number0, Value1, ... from an SParameters at `base`.
void AddControls(TIniRecordMap& map, std::size_t base, int count)
{
    for (int n = 0; n < count; ++n) {
        map.Add(ControlValueRow, base + offsetof(SParameters, fReal) + 4 * static_cast<std::size_t>(n), n);
        map.Add(ControlNumberRow, base + offsetof(SParameters, iInteger) + 2 * static_cast<std::size_t>(n), n);
    }
}

constexpr std::size_t Of(std::size_t a, std::size_t b) { return a + b; }

TIniRecordMap BuildKiv3_3Map()
{
    TIniRecordMap map(sizeof(K));
    map.Add(RunParameterRows, offsetof(K, RunParameters));
    map.Add(Kiv3_3PingRows, offsetof(K, Kiv3_3PingSignal));
    map.Add(CaptureRows, offsetof(K, Capture));
    map.Add(PreProcessRows, offsetof(K, PreProcess));
    map.Add(Kiv3_3ProcessRows, offsetof(K, Kiv3_3Process));
    const std::size_t post = offsetof(K, Kiv3_3PostProcess);
    map.Add(PostProcessHeadRows, post);
    map.Repeat(AdjPointRows, 10, Of(post, offsetof(SKiv3_3Correction, Linearisation.Points)), sizeof(SAdjStep));
    const std::size_t sos = Of(post, offsetof(SKiv3_3Correction, SoS));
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
    for (int n = 0; n < 100; ++n) {
        const TIniRow point[] = {IniRow("Reference", "Point{}", TIniField::Of<std::uint16_t>(0), n * 100.0)};
        map.Add(point, ref + offsetof(SKiv3_3StoredRef, wPoints) + 2 * static_cast<std::size_t>(n), n);
    }
    const std::size_t blocks = offsetof(K, Averaging);
    map.Add(BlocksHeadRows, blocks);
    for (int n = 0; n < 7; ++n) {
        const TIniRow rows[] = {
            IniKey("SoSSpare", SoSSpareThresholdKeys[static_cast<std::size_t>(n)], Real, 0.0),
            IniRow("Blocks", "Threshold{}", TIniField::Of<std::uint16_t>(0), Real, 0.0)
                .Converted(spec::Float16k10)
                .DefaultFrom("SoSSpare", SoSSpareThresholdKeys[static_cast<std::size_t>(n)]),
        };
        map.Add(rows, blocks + offsetof(SBlocks, wThresholds) + 2 * static_cast<std::size_t>(n), n);
    }
    map.Add(CheckRows, offsetof(K, Auto));
    AddControls(map, offsetof(K, Controls), 30);
    return map;
}

// The older layout, in its reading order; all rows read only.
TIniRecordMap BuildOlderKiv3_3Map()
{
    const auto ro = [](TIniRow row) { return row.ReadOnly(); };
    TIniRecordMap map(sizeof(K));
    map.Add({
        ro(IniRow("WaveformData", "Cycles", INI_FIELD(K, Kiv3_3PingSignal.byCycles), 4)),
        ro(IniRow("WaveformData", "Frequency_kHz", INI_FIELD(K, Kiv3_3PingSignal.wPeriod), Real, 240.0)
               .Converted(spec::PingPeriod)),
        ro(IniRow("Capture", "Delay", INI_FIELD(K, Capture.fCaptureDelay), 60.0).Converted(Whole)),
        ro(IniRow("Capture", "InterPing", INI_FIELD(K, Capture.wInterPingDelay), 1400)),
        ro(IniRow("Capture", "SamplingRateIndex", INI_FIELD(K, Capture.Sampling), 0).Converted(spec::SamplingIndex)),
        ro(IniRow("Capture", "MinPeak", INI_FIELD(K, Capture.wSpare), 900)),
        ro(IniRow("Capture", "Accumulations", INI_FIELD(K, Capture.byAccumulations), 16)),
        ro(IniRow("Filter", "GainIndex", INI_FIELD(K, PreProcess.byGain), 0)),
        ro(IniRow("Filter", "Index", INI_FIELD(K, PreProcess.byFilterIndex), 6)),
        // The family's files name the reference offset BodyOffset.
        IniKey("Reference", "BodyOffset", Real, 15.0),
        ro(IniRow("Reference", "Offset", INI_FIELD(K, Kiv3_3ToF.Reference.fOffset), 15.0)
               .DefaultFrom("Reference", "BodyOffset")),
    });
    for (int n = 0; n < 7; ++n)
        map.Add({ro(IniRow("Controls", "Value{}", TIniField::Of<float>(0), 0.0))},
                offsetof(K, Controls.fReal) + 4 * static_cast<std::size_t>(n), n);
    map.Repeat(std::initializer_list<TIniRow>{
                   ro(IniRow("Adjustment", "XPos{}", INI_FIELD(SAdjStep, fXPosition), 0.0)),
                   ro(IniRow("Adjustment", "YVal{}", INI_FIELD(SAdjStep, fYValue), 0.0)),
               },
               10, offsetof(K, Kiv3_3PostProcess.Linearisation.Points), sizeof(SAdjStep));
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
               .Converted(spec::Samples)),
        // The family's files keep the phase offset in [Analysis].
        IniKey("Analysis", "PhaseDetOffset", Real, 0.0),
        ro(IniRow("Process", "PhaseDetOffset", INI_FIELD(K, Kiv3_3Process.sbPhaseWndOffset), Real, 0.0)
               .Converted(spec::Samples)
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
    for (int n = 3; n <= 17; ++n)
        map.Add({ro(IniRow("SoSSpare", "Value{}", TIniField::Of<float>(0), 0.0))},
                offsetof(K, Kiv3_3PostProcess.SoS.fParams) + 4 * static_cast<std::size_t>(n), n);
    return map;
}

const TSpecContext Kiv3_3Context{offsetof(K, Capture) + offsetof(SAcquisition, Sampling)};

// Sections of the older layout; a file with none of them and no current
// section is no specification file.
constexpr std::array<const char*, 14> OlderSections = {
    "WaveformData", "Capture", "Filter", "Reference", "Controls", "Adjustment", "RunParameters",
    "Analysis", "Process", "Averaging", "AutoSetUp", "SoSPolynomial", "SoSSpare", "PingSignal"};

}  // namespace

const TIniRecordMap& Kiv3_3SpecMap()
{
    static const TIniRecordMap map = BuildKiv3_3Map();
    return map;
}

const TIniRecordMap& Kiv3_3OlderSpecMap()
{
    static const TIniRecordMap map = BuildOlderKiv3_3Map();
    return map;
}

TSpecLayout Kiv3_3SpecLayout(const TIniFile& ini)
{
    if (ini.SectionExists("PingSignal") && !ini.ValueExists("PingSignal", "Symmetry"))
        return TSpecLayout::Oldest;
    if (ini.SectionExists("PreProcess"))
        return TSpecLayout::Current;
    for (const char* section : OlderSections)
        if (ini.SectionExists(section))
            return TSpecLayout::Older;
    return TSpecLayout::Unknown;
}

void WriteKiv3_3Spec(TIniFile& ini, const SKiv3_3Configuration& record)
{
    Kiv3_3SpecMap().Write(ini, record, &Kiv3_3Context);
}

void ReadKiv3_3Spec(const TIniFile& ini, SKiv3_3Configuration& record)
{
    Kiv3_3SpecMap().Read(ini, record, &Kiv3_3Context);
    record.Kiv3_3PostProcess.Linearisation.Method = CLinearisationMethod::lmArray;
    record.Kiv3_3ToF.Threshold.Method = CToFMethod::tfmThreshold;
    record.Kiv3_3ToF.Monopole.Method = CToFMethod::tfmMonopole;
    record.Kiv3_3ToF.Sideband.Method = CToFMethod::tfmSidebandTime;
}

float ReadOlderKiv3_3Spec(const TIniFile& ini, SKiv3_3Configuration& record)
{
    Kiv3_3OlderSpecMap().Read(ini, record, &Kiv3_3Context);
    record.Kiv3_3PingSignal.byGain = 100;
    return ini.ReadSingle("Adjustment", "Tension", 0.15f);
}
