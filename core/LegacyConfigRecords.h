// Measurement configuration of the older meter generation.
//
// The program keeps one 1380-byte record, SLegacyConfiguration (also the
// payload of the binary settings file). The two outside libraries each take
// a shorter driver record of their own: SConfiguration3225 (Kiv3_2_25, board
// types 5 and 7) and SConfiguration32M (Kiv3_2M, board type 4). All records
// are byte-packed and little-endian; the driver records are the libraries'
// wire format. The conversions between the program record and each driver
// record are at the end of this header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/Checksum.h"
#include "core/GlobalTypes.h"
#include "core/Kiv3_3ConfigRecords.h"
#include "core/MeterRecords.h"

#pragma pack(push, 1)

// ---------------------------------------------------------------------------
// Program-side record and its own parts

// The transmitted ping. The ping frequency in kHz is 500000 / wPeriod.
struct SPing {
    std::uint16_t wPingCtrl;
    std::uint8_t byCycles;
    std::uint8_t bySweep;
    std::int16_t iPhase;
    std::uint16_t wPeriod;
    std::uint8_t byGain;          // 100 from the conversions and defaults
    std::uint8_t byAttack;
    std::int8_t sbOffset;
    std::int8_t sbSymmetry;
    std::uint8_t byBand;
    std::uint8_t bySpare1[3];
    std::uint32_t dwSpare2[2];
};

// Phase-detection window and demodulation.
struct SAnalysis {
    std::uint16_t wAnalysisCtrl;  // low byte: the driver records' analysis mode
    std::int8_t sbPhaseWndOffset; // samples
    std::uint8_t byPhaseWndWidth; // samples
    float fDMFreqkHz;
    float fZeroDetThreshold;      // carried, never converted
    float fSpare1;
    float fSpare2;
    float fSpare3;
    std::uint32_t dwSpare[3];
    float fMatrixOp[16];          // carried, never converted
};

// Speed-of-sound adjustment: fParams[0..2] are the offset, linear and
// quadratic coefficients.
struct SPolyAdjust {
    CSoSMethod Method;
    std::uint8_t byPolyCtrl;
    float fParams[23];
};

// Output linearisation and speed-of-sound correction. Only Points[0..9] of
// the linearisation are used; the first point whose x is 0 ends the list,
// and fEnd is the full-scale value of the curve.
struct SCorrection {
    std::uint16_t wCorCtrl;
    SAdjustment Linearisation;
    SPolyAdjust SoS;
    std::uint32_t dwSpare;
};

// Spare method slot of the older detection block.
struct SToFSpare {
    CToFMethod Method;
    std::uint8_t bySpare;
    float fRecursive;
    float fOffset;
    std::uint8_t byPadding[34];
};

// Stored reference waveform.
struct SStoredRef {
    std::uint16_t wCtrl;
    std::uint16_t wSpare;
    float fOffset;                // the driver records' body offset
    std::uint8_t byStart;
    std::uint8_t byWidth;
    std::uint16_t wPoints[100];
    std::uint32_t dwSpare1[5];
};

// Time-of-flight detection methods and stored reference.
struct SToFDetect {
    std::uint16_t wToFCtrl;
    float fInitialValue;          // µs
    SToFThreshold Method1;
    SToFMonopole Method2;
    SToFSpare Method3;
    SToFSideBand Method4;
    SToFSpare Method5;
    SToFSpare Method6;
    SStoredRef Reference;
    std::uint32_t dwSpare[3];
};

struct SLegacyConfiguration {
    SRunSettings RunParameters;
    SPing PingSignal;
    SAcquisition Capture;
    SConditioning PreProcess;
    SAnalysis Process;
    SCorrection PostProcess;
    SToFDetect ToF;
    SBlocks Averaging;
    SCheck Auto;
    SParameters Controls;
    std::uint16_t wChecksum;      // wrap-around sum of the 689 words before it
};

// Output-adjustment table sampled from the linearisation curve: fValue[i] is
// the correction factor at flow 10^((i - 192) / 48) x fFSV.
struct SAdjustmentTable3225 {
    float fFSV;
    float fValue[200];
};

// ---------------------------------------------------------------------------
// Driver record of the Kiv3_2_25 library

struct SRunSettings3225 {
    std::uint16_t wControl;
    std::uint16_t wAmpThreshold;
    std::uint16_t wDiffThreshold;
    float fScale;
    float fSpare;                 // older files' temperature output scale
    float fPhaseOffset;
    std::uint8_t byMedianSize;
    std::uint8_t byReporting;
};

struct SWaveform3225 {
    std::uint8_t byCycles;
    std::uint8_t byPhase;
    std::uint16_t wPeriod;        // 50 ns steps: 20000 / frequency in kHz
};

struct SAcquisition3225 {
    std::uint16_t wInterPingDelay;
    std::uint16_t wCaptureDelay;
    std::uint8_t byAccumulations;
    CSamplingRate Sampling;
    std::uint16_t wSpare;         // older files' minimum peak
};

struct SFilterInfo3225 {
    std::uint8_t byFilterIndex;
    std::uint8_t byTOFFilterIndex;
    std::uint8_t byGain;
    std::uint8_t byExptCount;
};

struct SAnalysisInfo3225 {
    std::uint8_t byMode;
    std::uint8_t byAutoPosProp;
    std::uint16_t wDiffSamples;   // moment width, samples
    std::uint16_t wDiffNoiseFloor;
    float fDMFreqkHz;
    float fInitialToF;            // µs
    float fRecursive;
    float fAreaWeighting;
    float fPhaseDetWidth;         // µs
    float fPhaseDetOffset;        // µs
    float fVarianceLimit;
    float fTToFSrchProp;
};

struct SStoredRef3225 {
    float fTimeOfFlight;
    float fBodyOffset;
};

struct SControlValues3225 {
    float fValues[7];
};

struct SPolySoSAdjust3225 {
    float fOffset;
    float fLinear;
    float fQuadratic;
    float fPadding[29];
};

// The linearisation knots as the library takes them.
struct SAdjParameters3225 {
    float fFSV;
    SAdjStep Steps[10];
};

struct SAveragingControl3225 {
    float fOffset;
    float fCoeff;
};

// SCheck without its trailing reserved bytes. Bit 7 of byCheckCtrl carries
// the automatic set-up flag that the program record keeps in bit 4.
struct SCheck3225 {
    std::uint8_t byCheckCtrl;
    std::uint8_t byWindow;
    std::uint16_t wRepeat;
    std::uint16_t wThreshold;
    std::uint8_t byGainIdealMin;
    std::uint8_t byGainIdealMax;
    std::uint8_t byHysteresis;
    std::uint8_t byAutoPosProp;
    std::uint16_t wSearchStart;
    std::uint16_t wSearchEnd;
    std::uint8_t byDiffThreshold;
    std::uint8_t bySignalThreshold;
    std::uint8_t byRecFdbck;
    std::uint8_t byAGCLimit;
};

// Bits of SCheck3225::byCheckCtrl (and of an older file's [AutoSetUp] Mode).
inline constexpr std::uint8_t Check3225AutoSetUp = 1u << 7;

struct SConfiguration3225 {
    SRunSettings3225 RunParameters;
    SWaveform3225 WaveformData;
    SAcquisition3225 Capture;
    SFilterInfo3225 Filter;
    SAnalysisInfo3225 Analysis;
    SStoredRef3225 Reference;
    SControlValues3225 Controls;
    SAdjustmentTable3225 OutputAdjust;
    SPolySoSAdjust3225 SoSAdjust;
    SAdjParameters3225 OutputAdjParams;
    SAveragingControl3225 Averaging;
    SCheck3225 Check;
    std::uint16_t wChecksum;      // wrap-around sum of the 576 words before it
};

// ---------------------------------------------------------------------------
// Driver record of the Kiv3_2M library: the 3225 parts, except the waveform,
// analysis and check parts.

using SRunSettings32M = SRunSettings3225;
// As SAcquisition3225, but byAccumulations holds the accumulation count in
// bits 0-4 and the block-averaging number in bits 5-7.
using SAcquisition32M = SAcquisition3225;
using SFilterInfo32M = SFilterInfo3225;
using SStoredRef32M = SStoredRef3225;
using SControlValues32M = SControlValues3225;
using SAdjustmentTable32M = SAdjustmentTable3225;
using SPolySoSAdjust32M = SPolySoSAdjust3225;
using SAdjParameters32M = SAdjParameters3225;
using SAveragingControl32M = SAveragingControl3225;

struct SWaveform32M {
    std::uint8_t byCycles;
    std::uint8_t byChirpCycles;
    std::uint8_t byChirpCtrl;
    std::uint8_t byPhase;
    std::uint16_t wPeriod;        // steps of 1/6 µs: 6000 / frequency in kHz
};

struct SAnalysisInfo32M {
    std::uint8_t byMode;
    std::uint8_t byAutoPosProp;
    std::uint16_t wDiffSamples;
    std::uint16_t wDiffNoiseFloor;
    float fInitialDiffToF;
    std::uint16_t wChirpNoiseFloor;
    float fDMFreqkHz;
    float fInitialToFTime;
    float fInitialToFPhase;
    float fRecursive;
    float fPhaseDetWidth;         // µs
    float fPhaseDetOffset;        // µs
    float fSpare1;
    float fSpare2;
    float fVarianceLimit;
};

struct SCheck32M {
    std::uint8_t byMode;          // the program record's byCheckCtrl, unchanged
    std::uint8_t byWindow;
    std::uint16_t wRepeat;
    std::uint16_t wThreshold;
    std::uint8_t byGainIdealMin;
    std::uint8_t byGainIdealMax;
    std::uint8_t byHysteresis;
    std::uint8_t bySpare;
    std::uint16_t wSearchStart;
    std::uint16_t wSearchEnd;
    std::uint8_t byDiffThreshold;
    std::uint8_t bySignalThreshold;
    std::uint8_t byRecFdbck;
    std::uint8_t byReserved;
};

struct SConfiguration32M {
    SRunSettings32M RunParameters;
    SWaveform32M WaveformData;
    SAcquisition32M Capture;
    SFilterInfo32M Filter;
    SAnalysisInfo32M Analysis;
    SStoredRef32M Reference;
    SControlValues32M Controls;
    SAdjustmentTable32M OutputAdjust;
    SPolySoSAdjust32M SoSAdjust;
    SAdjParameters32M OutputAdjParams;
    SAveragingControl32M Averaging;
    SCheck32M Check;
    std::uint16_t wChecksum;      // wrap-around sum of the 582 words before it
};

#pragma pack(pop)

// ---------------------------------------------------------------------------
// Conversions between the program record and the driver records.
//
// "Read" builds a driver record from the program record: the driver record
// is cleared first, so every field the conversion does not fill is zero; the
// output-adjustment table is recomputed from the linearisation curve into
// adjTable and copied into the record, and the record's checksum is set.
//
// "Write" replaces the program record from a driver record: the program
// record is cleared first (the spline table is not), filled, and its checksum
// set. The 3225 write also takes the driver's output-adjustment table into
// adjTable; the 32M write leaves that table alone.
//
// Values that do not fit their destination field (a ping period scaled past
// 16 bits, a capture delay outside 0-65535 µs, a window width or offset
// outside its byte) are clamped to the field's range rather than wrapped.

void ReadSysConfig3225(const SLegacyConfiguration& sysConfig, SAdjustmentTable3225& adjTable,
                       SConfiguration3225& driver);
void WriteSysConfig3225(const SConfiguration3225& driver, SLegacyConfiguration& sysConfig,
                        SAdjustmentTable3225& adjTable);

void ReadSysConfig32M(const SLegacyConfiguration& sysConfig, SAdjustmentTable3225& adjTable,
                      SConfiguration32M& driver);
void WriteSysConfig32M(const SConfiguration32M& driver, SLegacyConfiguration& sysConfig);

// Fills the output-adjustment table from a linearisation curve; the read
// conversions call it. Defined, with the log-spaced scale it bins on, in
// CubicSpline.h/.cpp.
void CalculateCubicSpline(const SAdjustment& curve, SAdjustmentTable3225& table);

// ---------------------------------------------------------------------------
// Layout

static_assert(sizeof(SPing) == 24);
static_assert(offsetof(SPing, byCycles) == 2);
static_assert(offsetof(SPing, bySweep) == 3);
static_assert(offsetof(SPing, iPhase) == 4);
static_assert(offsetof(SPing, wPeriod) == 6);
static_assert(offsetof(SPing, byGain) == 8);
static_assert(offsetof(SPing, byAttack) == 9);
static_assert(offsetof(SPing, sbOffset) == 10);
static_assert(offsetof(SPing, sbSymmetry) == 11);
static_assert(offsetof(SPing, byBand) == 12);
static_assert(offsetof(SPing, bySpare1) == 13);
static_assert(offsetof(SPing, dwSpare2) == 16);

static_assert(sizeof(SAnalysis) == 100);
static_assert(offsetof(SAnalysis, sbPhaseWndOffset) == 2);
static_assert(offsetof(SAnalysis, byPhaseWndWidth) == 3);
static_assert(offsetof(SAnalysis, fDMFreqkHz) == 4);
static_assert(offsetof(SAnalysis, fZeroDetThreshold) == 8);
static_assert(offsetof(SAnalysis, fSpare1) == 12);
static_assert(offsetof(SAnalysis, fSpare2) == 16);
static_assert(offsetof(SAnalysis, fSpare3) == 20);
static_assert(offsetof(SAnalysis, dwSpare) == 24);
static_assert(offsetof(SAnalysis, fMatrixOp) == 36);

static_assert(sizeof(SPolyAdjust) == 94);
static_assert(offsetof(SPolyAdjust, byPolyCtrl) == 1);
static_assert(offsetof(SPolyAdjust, fParams) == 2);

static_assert(sizeof(SCorrection) == 286);
static_assert(offsetof(SCorrection, Linearisation) == 2);
static_assert(offsetof(SCorrection, SoS) == 188);
static_assert(offsetof(SCorrection, dwSpare) == 282);

static_assert(sizeof(SToFSpare) == 44);
static_assert(offsetof(SToFSpare, bySpare) == 1);
static_assert(offsetof(SToFSpare, fRecursive) == 2);
static_assert(offsetof(SToFSpare, fOffset) == 6);
static_assert(offsetof(SToFSpare, byPadding) == 10);

static_assert(sizeof(SStoredRef) == 230);
static_assert(offsetof(SStoredRef, wSpare) == 2);
static_assert(offsetof(SStoredRef, fOffset) == 4);
static_assert(offsetof(SStoredRef, byStart) == 8);
static_assert(offsetof(SStoredRef, byWidth) == 9);
static_assert(offsetof(SStoredRef, wPoints) == 10);
static_assert(offsetof(SStoredRef, dwSpare1) == 210);

static_assert(sizeof(SToFDetect) == 524);
static_assert(offsetof(SToFDetect, fInitialValue) == 2);
static_assert(offsetof(SToFDetect, Method1) == 6);
static_assert(offsetof(SToFDetect, Method2) == 54);
static_assert(offsetof(SToFDetect, Method3) == 102);
static_assert(offsetof(SToFDetect, Method4) == 146);
static_assert(offsetof(SToFDetect, Method5) == 194);
static_assert(offsetof(SToFDetect, Method6) == 238);
static_assert(offsetof(SToFDetect, Reference) == 282);
static_assert(offsetof(SToFDetect, dwSpare) == 512);

static_assert(sizeof(SLegacyConfiguration) == 1380);
static_assert(offsetof(SLegacyConfiguration, PingSignal) == 48);
static_assert(offsetof(SLegacyConfiguration, Capture) == 72);
static_assert(offsetof(SLegacyConfiguration, PreProcess) == 100);
static_assert(offsetof(SLegacyConfiguration, Process) == 220);
static_assert(offsetof(SLegacyConfiguration, PostProcess) == 320);
static_assert(offsetof(SLegacyConfiguration, ToF) == 606);
static_assert(offsetof(SLegacyConfiguration, Averaging) == 1130);
static_assert(offsetof(SLegacyConfiguration, Auto) == 1168);
static_assert(offsetof(SLegacyConfiguration, Controls) == 1198);
static_assert(offsetof(SLegacyConfiguration, wChecksum) == 1378);

static_assert(sizeof(SAdjustmentTable3225) == 804);
static_assert(offsetof(SAdjustmentTable3225, fValue) == 4);

static_assert(sizeof(SRunSettings3225) == 20);
static_assert(offsetof(SRunSettings3225, wAmpThreshold) == 2);
static_assert(offsetof(SRunSettings3225, wDiffThreshold) == 4);
static_assert(offsetof(SRunSettings3225, fScale) == 6);
static_assert(offsetof(SRunSettings3225, fSpare) == 10);
static_assert(offsetof(SRunSettings3225, fPhaseOffset) == 14);
static_assert(offsetof(SRunSettings3225, byMedianSize) == 18);
static_assert(offsetof(SRunSettings3225, byReporting) == 19);

static_assert(sizeof(SWaveform3225) == 4);
static_assert(offsetof(SWaveform3225, byPhase) == 1);
static_assert(offsetof(SWaveform3225, wPeriod) == 2);

static_assert(sizeof(SAcquisition3225) == 8);
static_assert(offsetof(SAcquisition3225, wCaptureDelay) == 2);
static_assert(offsetof(SAcquisition3225, byAccumulations) == 4);
static_assert(offsetof(SAcquisition3225, Sampling) == 5);
static_assert(offsetof(SAcquisition3225, wSpare) == 6);

static_assert(sizeof(SFilterInfo3225) == 4);
static_assert(offsetof(SFilterInfo3225, byTOFFilterIndex) == 1);
static_assert(offsetof(SFilterInfo3225, byGain) == 2);
static_assert(offsetof(SFilterInfo3225, byExptCount) == 3);

static_assert(sizeof(SAnalysisInfo3225) == 38);
static_assert(offsetof(SAnalysisInfo3225, byAutoPosProp) == 1);
static_assert(offsetof(SAnalysisInfo3225, wDiffSamples) == 2);
static_assert(offsetof(SAnalysisInfo3225, wDiffNoiseFloor) == 4);
static_assert(offsetof(SAnalysisInfo3225, fDMFreqkHz) == 6);
static_assert(offsetof(SAnalysisInfo3225, fInitialToF) == 10);
static_assert(offsetof(SAnalysisInfo3225, fRecursive) == 14);
static_assert(offsetof(SAnalysisInfo3225, fAreaWeighting) == 18);
static_assert(offsetof(SAnalysisInfo3225, fPhaseDetWidth) == 22);
static_assert(offsetof(SAnalysisInfo3225, fPhaseDetOffset) == 26);
static_assert(offsetof(SAnalysisInfo3225, fVarianceLimit) == 30);
static_assert(offsetof(SAnalysisInfo3225, fTToFSrchProp) == 34);

static_assert(sizeof(SStoredRef3225) == 8);
static_assert(offsetof(SStoredRef3225, fBodyOffset) == 4);
static_assert(sizeof(SControlValues3225) == 28);

static_assert(sizeof(SPolySoSAdjust3225) == 128);
static_assert(offsetof(SPolySoSAdjust3225, fLinear) == 4);
static_assert(offsetof(SPolySoSAdjust3225, fQuadratic) == 8);
static_assert(offsetof(SPolySoSAdjust3225, fPadding) == 12);

static_assert(sizeof(SAdjParameters3225) == 84);
static_assert(offsetof(SAdjParameters3225, Steps) == 4);

static_assert(sizeof(SAveragingControl3225) == 8);
static_assert(offsetof(SAveragingControl3225, fCoeff) == 4);

static_assert(sizeof(SCheck3225) == 18);
static_assert(offsetof(SCheck3225, byWindow) == 1);
static_assert(offsetof(SCheck3225, wRepeat) == 2);
static_assert(offsetof(SCheck3225, wThreshold) == 4);
static_assert(offsetof(SCheck3225, byGainIdealMin) == 6);
static_assert(offsetof(SCheck3225, byGainIdealMax) == 7);
static_assert(offsetof(SCheck3225, byHysteresis) == 8);
static_assert(offsetof(SCheck3225, byAutoPosProp) == 9);
static_assert(offsetof(SCheck3225, wSearchStart) == 10);
static_assert(offsetof(SCheck3225, wSearchEnd) == 12);
static_assert(offsetof(SCheck3225, byDiffThreshold) == 14);
static_assert(offsetof(SCheck3225, bySignalThreshold) == 15);
static_assert(offsetof(SCheck3225, byRecFdbck) == 16);
static_assert(offsetof(SCheck3225, byAGCLimit) == 17);

static_assert(sizeof(SConfiguration3225) == 1154);
static_assert(offsetof(SConfiguration3225, WaveformData) == 20);
static_assert(offsetof(SConfiguration3225, Capture) == 24);
static_assert(offsetof(SConfiguration3225, Filter) == 32);
static_assert(offsetof(SConfiguration3225, Analysis) == 36);
static_assert(offsetof(SConfiguration3225, Reference) == 74);
static_assert(offsetof(SConfiguration3225, Controls) == 82);
static_assert(offsetof(SConfiguration3225, OutputAdjust) == 110);
static_assert(offsetof(SConfiguration3225, SoSAdjust) == 914);
static_assert(offsetof(SConfiguration3225, OutputAdjParams) == 1042);
static_assert(offsetof(SConfiguration3225, Averaging) == 1126);
static_assert(offsetof(SConfiguration3225, Check) == 1134);
static_assert(offsetof(SConfiguration3225, wChecksum) == 1152);

static_assert(sizeof(SWaveform32M) == 6);
static_assert(offsetof(SWaveform32M, byChirpCycles) == 1);
static_assert(offsetof(SWaveform32M, byChirpCtrl) == 2);
static_assert(offsetof(SWaveform32M, byPhase) == 3);
static_assert(offsetof(SWaveform32M, wPeriod) == 4);

static_assert(sizeof(SAnalysisInfo32M) == 48);
static_assert(offsetof(SAnalysisInfo32M, byAutoPosProp) == 1);
static_assert(offsetof(SAnalysisInfo32M, wDiffSamples) == 2);
static_assert(offsetof(SAnalysisInfo32M, wDiffNoiseFloor) == 4);
static_assert(offsetof(SAnalysisInfo32M, fInitialDiffToF) == 6);
static_assert(offsetof(SAnalysisInfo32M, wChirpNoiseFloor) == 10);
static_assert(offsetof(SAnalysisInfo32M, fDMFreqkHz) == 12);
static_assert(offsetof(SAnalysisInfo32M, fInitialToFTime) == 16);
static_assert(offsetof(SAnalysisInfo32M, fInitialToFPhase) == 20);
static_assert(offsetof(SAnalysisInfo32M, fRecursive) == 24);
static_assert(offsetof(SAnalysisInfo32M, fPhaseDetWidth) == 28);
static_assert(offsetof(SAnalysisInfo32M, fPhaseDetOffset) == 32);
static_assert(offsetof(SAnalysisInfo32M, fSpare1) == 36);
static_assert(offsetof(SAnalysisInfo32M, fSpare2) == 40);
static_assert(offsetof(SAnalysisInfo32M, fVarianceLimit) == 44);

static_assert(sizeof(SCheck32M) == 18);
static_assert(offsetof(SCheck32M, byWindow) == 1);
static_assert(offsetof(SCheck32M, wRepeat) == 2);
static_assert(offsetof(SCheck32M, wThreshold) == 4);
static_assert(offsetof(SCheck32M, byGainIdealMin) == 6);
static_assert(offsetof(SCheck32M, byGainIdealMax) == 7);
static_assert(offsetof(SCheck32M, byHysteresis) == 8);
static_assert(offsetof(SCheck32M, bySpare) == 9);
static_assert(offsetof(SCheck32M, wSearchStart) == 10);
static_assert(offsetof(SCheck32M, wSearchEnd) == 12);
static_assert(offsetof(SCheck32M, byDiffThreshold) == 14);
static_assert(offsetof(SCheck32M, bySignalThreshold) == 15);
static_assert(offsetof(SCheck32M, byRecFdbck) == 16);
static_assert(offsetof(SCheck32M, byReserved) == 17);

static_assert(sizeof(SConfiguration32M) == 1166);
static_assert(offsetof(SConfiguration32M, WaveformData) == 20);
static_assert(offsetof(SConfiguration32M, Capture) == 26);
static_assert(offsetof(SConfiguration32M, Filter) == 34);
static_assert(offsetof(SConfiguration32M, Analysis) == 38);
static_assert(offsetof(SConfiguration32M, Reference) == 86);
static_assert(offsetof(SConfiguration32M, Controls) == 94);
static_assert(offsetof(SConfiguration32M, OutputAdjust) == 122);
static_assert(offsetof(SConfiguration32M, SoSAdjust) == 926);
static_assert(offsetof(SConfiguration32M, OutputAdjParams) == 1054);
static_assert(offsetof(SConfiguration32M, Averaging) == 1138);
static_assert(offsetof(SConfiguration32M, Check) == 1146);
static_assert(offsetof(SConfiguration32M, wChecksum) == 1164);
