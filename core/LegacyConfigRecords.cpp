/*
 * Converts between the legacy configuration record and the 3225 and 32M driver records, by
 * copying, rescaling or moving bits in each field. Each Read or Write first value-initialises its
 * output, so any field it does not set is zero. It then runs the steps the two drivers share, in
 * ReadCommon or WriteCommon, and then the model's own fields. The checksum is computed last, since
 * any later change would leave it stale. Reads also build the output adjustment table from the
 * linearisation points; the 3225 write hands the driver's table back.
 */
#include "core/LegacyConfigRecords.h"

#include "core/DqtUtils.h"

#include <cmath>
#include <cstdint>

namespace {

// Turns the sampling-rate code into MHz. Sample counts divided by it give µs, and µs multiplied by
// it give samples.
double RateMHz(CSamplingRate sampling)
{
    return SamplingRateToMHz(static_cast<std::uint8_t>(sampling));
}

// Rounds to the nearest integer, halves to the even neighbour, and limits the
// result to [lo, hi]. Not-a-number gives 0, so that nothing read from a meter
// can make the conversion undefined.
long RoundClamped(double value, long lo, long hi)
{
    if (std::isnan(value)) return 0;
    // The bounds are checked before the cast, so a double beyond long's range never reaches it;
    // for example, 70000.4 with hi 65535 gives 65535.
    if (value <= static_cast<double>(lo)) return lo;
    if (value >= static_cast<double>(hi)) return hi;
    return static_cast<long>(Round(value));
}

std::uint16_t ClampToWord(std::uint32_t value)
{
    // Saturates instead of truncating: 65550 gives 0xFFFF, not 14.
    return value > 0xFFFFu ? std::uint16_t{0xFFFF} : static_cast<std::uint16_t>(value);
}

std::uint16_t DriverRunControl(const SLegacyConfiguration& c)
{
    // Bit 2 of the driver's control word is rebuilt from SCheck bit 4, whatever bit 2 of the
    // legacy wRunCtrl held.
    std::uint16_t control = c.RunParameters.wRunCtrl & ~RunCtrlOlderAutoSetUp;
    if (c.Auto.byCheckCtrl & CheckCtrlAutoSetUp) control |= RunCtrlOlderAutoSetUp;
    return control;
}

// The parts the two driver records fill alike. Their sub-records share field
// names but not types, so the shared steps are written once over both.
template <typename Driver>
void ReadCommon(const SLegacyConfiguration& c, Driver& d)
{
    // The rate is read once and used for both phase-window conversions below.
    const double rate = RateMHz(c.Capture.Sampling);

    d.RunParameters.wControl = DriverRunControl(c);
    d.RunParameters.wAmpThreshold = c.RunParameters.wAmpThreshold;
    d.RunParameters.wDiffThreshold = c.RunParameters.wDiffThreshold;
    d.RunParameters.fScale = c.RunParameters.fScale;
    d.RunParameters.fPhaseOffset = c.RunParameters.fPhaseOffset;
    d.RunParameters.byReporting = c.RunParameters.byReporting;

    d.WaveformData.byCycles = c.PingSignal.byCycles;

    d.Capture.wInterPingDelay = c.Capture.wInterPingDelay;
    // The driver keeps whole µs: 12.5 gives 12 (halves go to even), and -3 gives 0.
    d.Capture.wCaptureDelay = static_cast<std::uint16_t>(RoundClamped(c.Capture.fCaptureDelay, 0, 0xFFFF));
    d.Capture.Sampling = c.Capture.Sampling;

    d.Filter.byFilterIndex = c.PreProcess.byFilterIndex;
    d.Filter.byGain = c.PreProcess.byGain;

    // Only the low byte of the analysis control word reaches the driver; on write, the high byte
    // comes back as zero.
    d.Analysis.byMode = static_cast<std::uint8_t>(c.Process.wAnalysisCtrl & 0xFF);
    d.Analysis.byAutoPosProp = c.Auto.byAutoPosProp;
    d.Analysis.wDiffSamples = c.ToF.Method2.wWidth;
    d.Analysis.wDiffNoiseFloor = c.ToF.Method2.wNoiseFloor;
    d.Analysis.fRecursive = c.ToF.Method2.fRecursive;
    d.Analysis.fDMFreqkHz = c.Process.fDMFreqkHz;
    // Samples become µs: 25 samples at 10 MHz give 2.5 µs.
    d.Analysis.fPhaseDetWidth = static_cast<float>(c.Process.byPhaseWndWidth / rate);
    // Signed: -5 samples at 10 MHz give -0.5 µs.
    d.Analysis.fPhaseDetOffset = static_cast<float>(c.Process.sbPhaseWndOffset / rate);

    d.Reference.fBodyOffset = c.ToF.Reference.fOffset;

    for (int i = 0; i < 7; ++i) d.Controls.fValues[i] = c.Controls.fReal[i];

    d.SoSAdjust.fOffset = c.PostProcess.SoS.fParams[0];
    d.SoSAdjust.fLinear = c.PostProcess.SoS.fParams[1];
    d.SoSAdjust.fQuadratic = c.PostProcess.SoS.fParams[2];

    d.OutputAdjParams.fFSV = c.PostProcess.Linearisation.fEnd;
    for (int i = 0; i < 10; ++i) d.OutputAdjParams.Steps[i] = c.PostProcess.Linearisation.Points[i];

    d.Averaging.fOffset = c.Averaging.fOffset;
    d.Averaging.fCoeff = c.Averaging.fCoeff;

    d.Check.byWindow = c.Auto.byWindow;
    d.Check.wRepeat = c.Auto.wRepeat;
    d.Check.wThreshold = c.Auto.wThreshold;
    d.Check.byGainIdealMin = c.Auto.byGainIdealMin;
    d.Check.byGainIdealMax = c.Auto.byGainIdealMax;
    d.Check.byHysteresis = c.Auto.byHysteresis;
    d.Check.wSearchStart = c.Auto.wSearchStart;
    d.Check.wSearchEnd = c.Auto.wSearchEnd;
    d.Check.byDiffThreshold = c.Auto.byDiffThreshold;
    d.Check.bySignalThreshold = c.Auto.bySignalThreshold;
    d.Check.byRecFdbck = c.Auto.byRecFdbck;
}

// The spline goes into the caller's table, and that same table is copied into the driver, so both
// hold it.
template <typename Driver>
void FillOutputAdjust(const SLegacyConfiguration& c, SAdjustmentTable3225& adjTable, Driver& d)
{
    CalculateCubicSpline(c.PostProcess.Linearisation, adjTable);
    d.OutputAdjust = adjTable;
}

template <typename Driver>
void WriteCommon(const Driver& d, SLegacyConfiguration& c)
{
    // Bit 2 is dropped here; the set-up flag returns to the record through byCheckCtrl instead.
    c.RunParameters.wRunCtrl = d.RunParameters.wControl & ~RunCtrlOlderAutoSetUp;
    c.RunParameters.wDiffThreshold = d.RunParameters.wDiffThreshold;
    c.RunParameters.fScale = d.RunParameters.fScale;
    c.RunParameters.fPhaseOffset = d.RunParameters.fPhaseOffset;
    c.RunParameters.byReporting = d.RunParameters.byReporting;

    c.PingSignal.byCycles = d.WaveformData.byCycles;
    // ReadCommon never reads the ping gain, so every written record gets 100 whatever the record
    // it was read from held.
    c.PingSignal.byGain = 100;

    c.Capture.wInterPingDelay = d.Capture.wInterPingDelay;
    // The whole µs from the driver become the float delay, for example 12 becomes 12.0.
    c.Capture.fCaptureDelay = d.Capture.wCaptureDelay;
    c.Capture.Sampling = d.Capture.Sampling;

    c.PreProcess.byFilterIndex = d.Filter.byFilterIndex;
    c.PreProcess.byGain = d.Filter.byGain;

    // Taken after Sampling is copied above, so the rescaling uses the driver's rate code.
    const double rate = RateMHz(c.Capture.Sampling);
    c.Process.wAnalysisCtrl = d.Analysis.byMode;
    c.Process.fDMFreqkHz = d.Analysis.fDMFreqkHz;
    // 2.5 µs at 10 MHz gives 25 samples; results outside 0-255 saturate instead of wrapping.
    c.Process.byPhaseWndWidth = static_cast<std::uint8_t>(
        RoundClamped(rate * static_cast<double>(d.Analysis.fPhaseDetWidth), 0, 255));
    // Clamped to the signed byte range, so -13.0 µs at 10 MHz gives -128, not a wrapped value.
    c.Process.sbPhaseWndOffset = static_cast<std::int8_t>(
        RoundClamped(rate * static_cast<double>(d.Analysis.fPhaseDetOffset), -128, 127));

    c.ToF.Method2.wWidth = d.Analysis.wDiffSamples;
    c.ToF.Method2.wNoiseFloor = d.Analysis.wDiffNoiseFloor;
    c.ToF.Method2.fRecursive = d.Analysis.fRecursive;
    c.ToF.Reference.fOffset = d.Reference.fBodyOffset;

    for (int i = 0; i < 7; ++i) c.Controls.fReal[i] = d.Controls.fValues[i];

    c.PostProcess.SoS.fParams[0] = d.SoSAdjust.fOffset;
    c.PostProcess.SoS.fParams[1] = d.SoSAdjust.fLinear;
    c.PostProcess.SoS.fParams[2] = d.SoSAdjust.fQuadratic;
    c.PostProcess.Linearisation.fEnd = d.OutputAdjParams.fFSV;
    for (int i = 0; i < 10; ++i) c.PostProcess.Linearisation.Points[i] = d.OutputAdjParams.Steps[i];

    c.Averaging.fOffset = d.Averaging.fOffset;
    c.Averaging.fCoeff = d.Averaging.fCoeff;

    c.Auto.byWindow = d.Check.byWindow;
    c.Auto.wRepeat = d.Check.wRepeat;
    c.Auto.wThreshold = d.Check.wThreshold;
    c.Auto.byGainIdealMin = d.Check.byGainIdealMin;
    c.Auto.byGainIdealMax = d.Check.byGainIdealMax;
    c.Auto.byHysteresis = d.Check.byHysteresis;
    c.Auto.wSearchStart = d.Check.wSearchStart;
    c.Auto.wSearchEnd = d.Check.wSearchEnd;
    c.Auto.byDiffThreshold = d.Check.byDiffThreshold;
    c.Auto.bySignalThreshold = d.Check.bySignalThreshold;
    c.Auto.byRecFdbck = d.Check.byRecFdbck;
}

} // namespace

void ReadSysConfig3225(const SLegacyConfiguration& sysConfig, SAdjustmentTable3225& adjTable,
                       SConfiguration3225& driver)
{
    // Driver fields that no step below sets are left zero, and they count in the checksum as zero.
    driver = SConfiguration3225{};
    ReadCommon(sysConfig, driver);

    // 20000 / kHz in 50 ns steps from 500000 / kHz: at most 2621, no overflow.
    driver.WaveformData.wPeriod = static_cast<std::uint16_t>(sysConfig.PingSignal.wPeriod * 40u / 1000u);
    driver.Capture.byAccumulations = sysConfig.Capture.byAccumulations;
    driver.Analysis.fInitialToF = sysConfig.ToF.fInitialValue;

    // Moves the set-up flag from legacy bit 4 to the 3225 bit; all other bits are copied as they
    // are.
    std::uint8_t check = sysConfig.Auto.byCheckCtrl & ~Check3225AutoSetUp;
    if (sysConfig.Auto.byCheckCtrl & CheckCtrlAutoSetUp) check |= Check3225AutoSetUp;
    driver.Check.byCheckCtrl = check;
    driver.Check.byAutoPosProp = sysConfig.Auto.byAutoPosProp;
    driver.Check.byAGCLimit = sysConfig.Auto.byAGCLimit;

    FillOutputAdjust(sysConfig, adjTable, driver);
    // Runs last, after the output table, because the checksum covers every field before it.
    driver.wChecksum = RecordChecksum(driver);
}

void WriteSysConfig3225(const SConfiguration3225& driver, SLegacyConfiguration& sysConfig,
                        SAdjustmentTable3225& adjTable)
{
    // Reserved and unwritten legacy fields start at zero, as a record built from nothing requires.
    sysConfig = SLegacyConfiguration{};
    WriteCommon(driver, sysConfig);

    // This library's record does not carry a usable amplitude threshold.
    sysConfig.RunParameters.wAmpThreshold = 4000;
    // x 25 passes 16 bits from a driver period of 2622 up: keep the longest
    // period the field can hold rather than a wrapped, much shorter one.
    sysConfig.PingSignal.wPeriod = ClampToWord(driver.WaveformData.wPeriod * 1000u / 40u);
    // The 3225 keeps the full accumulation byte; the 32M keeps only its low 5 bits.
    sysConfig.Capture.byAccumulations = driver.Capture.byAccumulations;
    sysConfig.ToF.fInitialValue = driver.Analysis.fInitialToF;
    // Each driver model writes one fixed method; only the first three SoS parameters travel with
    // it.
    sysConfig.PostProcess.SoS.Method = CSoSMethod::smPartialBiQuadratic;

    std::uint8_t check = driver.Check.byCheckCtrl & ~CheckCtrlAutoSetUp;
    if (driver.Check.byCheckCtrl & Check3225AutoSetUp) check |= CheckCtrlAutoSetUp;
    sysConfig.Auto.byCheckCtrl = check;
    sysConfig.Auto.byAutoPosProp = driver.Check.byAutoPosProp;
    sysConfig.Auto.byAGCLimit = driver.Check.byAGCLimit;

    // The table is handed back as the driver holds it, not recomputed from the linearisation
    // points.
    adjTable = driver.OutputAdjust;

    sysConfig.wChecksum = RecordChecksum(sysConfig);
}

void ReadSysConfig32M(const SLegacyConfiguration& sysConfig, SAdjustmentTable3225& adjTable,
                      SConfiguration32M& driver)
{
    driver = SConfiguration32M{};
    ReadCommon(sysConfig, driver);

    // 6000 / kHz in 1/6 µs steps: at most 786, no overflow.
    driver.WaveformData.wPeriod = static_cast<std::uint16_t>(sysConfig.PingSignal.wPeriod * 12u / 1000u);
    // Accumulations take bits 0-4 and the averaging exponent takes bits 5-7: 4 accumulations with
    // byNumber 3 give 4 | 96 = 100. Accumulations above 31 lose their high bits.
    driver.Capture.byAccumulations = static_cast<std::uint8_t>(
        (sysConfig.Capture.byAccumulations & 0x1F) | ((sysConfig.Averaging.byNumber & 7) << 5));
    driver.Analysis.fInitialDiffToF = sysConfig.ToF.fInitialValue;
    // The whole check byte is copied, with no bit moved, unlike the 3225.
    driver.Check.byMode = sysConfig.Auto.byCheckCtrl;

    FillOutputAdjust(sysConfig, adjTable, driver);
    driver.wChecksum = RecordChecksum(driver);
}

void WriteSysConfig32M(const SConfiguration32M& driver, SLegacyConfiguration& sysConfig)
{
    sysConfig = SLegacyConfiguration{};
    WriteCommon(driver, sysConfig);

    sysConfig.RunParameters.wAmpThreshold = driver.RunParameters.wAmpThreshold;
    // x 83.3 passes 16 bits from a driver period of 787 up: clamp, as above.
    sysConfig.PingSignal.wPeriod = ClampToWord(driver.WaveformData.wPeriod * 1000u / 12u);
    sysConfig.Capture.byAccumulations = driver.Capture.byAccumulations & 0x1F;
    // Undoes the packing: 100 gives 4 accumulations and byNumber 3.
    sysConfig.Averaging.byNumber = (driver.Capture.byAccumulations >> 5) & 7;
    sysConfig.ToF.fInitialValue = driver.Analysis.fInitialDiffToF;
    sysConfig.PostProcess.SoS.Method = CSoSMethod::smRatioOfSquares;
    sysConfig.Auto.byCheckCtrl = driver.Check.byMode;
    // Taken from the Analysis copy, where the 3225 write takes it from Check.
    sysConfig.Auto.byAutoPosProp = driver.Analysis.byAutoPosProp;

    // Set last, so that it covers every field written above.
    sysConfig.wChecksum = RecordChecksum(sysConfig);
}
