// Layout and checksums of the configuration records of both meter
// generations and of the older generation's driver records.
#include "core/Kiv3_3ConfigRecords.h"
#include "core/LegacyConfigRecords.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// One check of the layout table: a label for the failure message, the size or offset the compiler
// computed, and the byte count the record must have.
struct LayoutRow {
    const char* name;
    std::size_t actual;
    std::size_t expected;
};

// Builds a size row labelled like "sizeof SPing", with sizeof evaluated at compile time.
#define SIZE_ROW(T, n) LayoutRow{"sizeof " #T, sizeof(T), n}
// Builds an offset row labelled "Type.field". A dotted field path measures the nested member's
// offset from the start of the outer record, so SKiv3_3Configuration.Capture.Sampling at 81 is
// Capture at 72 plus Sampling at 9 inside SAcquisition.
#define AT(T, f, n) LayoutRow{#T "." #f, offsetof(T, f), n}

// Expected sizes and offsets for every record type. The numbers leave no room for alignment
// padding: SSoSAdjust.fCalTemp spans bytes 2 to 5 because dwSpare starts at 6, and
// SRunSettings3225.fScale starts at 6. Nested offsets add up along the parents. For example,
// Kiv3_3ToF at 606 plus Sideband at 150 plus fLFDemodFreqkHz at 44 gives 800, and ToF at 606 plus
// Reference at 282 plus wPoints at 10 gives 898. A field whose size changes shifts every later
// offset, so one edit can fail many rows.
const LayoutRow kLayout[] = {
    // ---- Kiv3_3 configuration and the shared parts
    SIZE_ROW(SKiv3_3Configuration, 1304),
    AT(SKiv3_3Configuration, RunParameters, 0),
    AT(SKiv3_3Configuration, Kiv3_3PingSignal, 48),
    AT(SKiv3_3Configuration, Capture, 72),
    AT(SKiv3_3Configuration, PreProcess, 100),
    AT(SKiv3_3Configuration, Kiv3_3Process, 220),
    AT(SKiv3_3Configuration, Kiv3_3PostProcess, 320),
    AT(SKiv3_3Configuration, Kiv3_3ToF, 606),
    AT(SKiv3_3Configuration, Averaging, 1054),
    AT(SKiv3_3Configuration, Auto, 1092),
    AT(SKiv3_3Configuration, Controls, 1122),
    AT(SKiv3_3Configuration, wChecksum, 1302),
    // nested: the ping part is gap-free and ends in its reserved byte
    AT(SKiv3_3Configuration, Kiv3_3PingSignal.dwSpare2, 63),
    AT(SKiv3_3Configuration, Kiv3_3PingSignal.bySpare1, 71),
    AT(SKiv3_3Configuration, Capture.Sampling, 81),
    AT(SKiv3_3Configuration, PreProcess.Filters, 118),
    AT(SKiv3_3Configuration, Kiv3_3Process.fMatrixOp, 256),
    AT(SKiv3_3Configuration, Kiv3_3PostProcess.Linearisation.Points, 336),
    AT(SKiv3_3Configuration, Kiv3_3PostProcess.SoS.fParams, 530),
    AT(SKiv3_3Configuration, Kiv3_3ToF.Sideband.fLFDemodFreqkHz, 800),
    AT(SKiv3_3Configuration, Kiv3_3ToF.Reference.wPoints, 818),
    AT(SKiv3_3Configuration, Kiv3_3ToF.wLength, 1034),
    AT(SKiv3_3Configuration, Averaging.wThresholds, 1066),
    AT(SKiv3_3Configuration, Auto.byAGCLimit, 1109),
    AT(SKiv3_3Configuration, Controls.iInteger, 1242),

    SIZE_ROW(SRunSettings, 48),
    AT(SRunSettings, wRunCtrl, 0),
    AT(SRunSettings, wAmpThreshold, 2),
    AT(SRunSettings, wDiffThreshold, 4),
    AT(SRunSettings, bySpare1, 6),
    AT(SRunSettings, byReporting, 7),
    AT(SRunSettings, fScale, 8),
    AT(SRunSettings, fPhaseOffset, 12),
    AT(SRunSettings, fSpare3, 16),
    AT(SRunSettings, fSpare4, 20),
    AT(SRunSettings, dwSpare, 24),

    SIZE_ROW(SKiv3_3Ping, 24),
    AT(SKiv3_3Ping, wPingCtrl, 0),
    AT(SKiv3_3Ping, byCycles, 2),
    AT(SKiv3_3Ping, bySweep, 3),
    AT(SKiv3_3Ping, iPhase, 4),
    AT(SKiv3_3Ping, wPeriod, 6),
    AT(SKiv3_3Ping, byGain, 8),
    AT(SKiv3_3Ping, byAttack, 9),
    AT(SKiv3_3Ping, sbOffset, 10),
    AT(SKiv3_3Ping, sbSymmetry, 11),
    AT(SKiv3_3Ping, byBand, 12),
    AT(SKiv3_3Ping, bySubHamonics, 13),
    AT(SKiv3_3Ping, bySHPercent, 14),
    AT(SKiv3_3Ping, dwSpare2, 15),
    AT(SKiv3_3Ping, bySpare1, 23),

    SIZE_ROW(SAcquisition, 28),
    AT(SAcquisition, wAcqCtrl, 0),
    AT(SAcquisition, wInterPingDelay, 2),
    AT(SAcquisition, fCaptureDelay, 4),
    AT(SAcquisition, byAccumulations, 8),
    AT(SAcquisition, Sampling, 9),
    AT(SAcquisition, wSpare, 10),
    AT(SAcquisition, dwSpare, 12),
    AT(SAcquisition, fSamplingRateMHz, 24),

    SIZE_ROW(SConditioning, 120),
    AT(SConditioning, wCondCtrl, 0),
    AT(SConditioning, byFilterIndex, 2),
    AT(SConditioning, byAuxFilterIndex, 3),
    AT(SConditioning, byGain, 4),
    AT(SConditioning, bySpare, 5),
    AT(SConditioning, dwSpare1, 6),
    AT(SConditioning, Filters, 18),

    SIZE_ROW(SKiv3_3Analysis, 100),
    AT(SKiv3_3Analysis, wAnalysisCtrl, 0),
    AT(SKiv3_3Analysis, sbPhaseWndOffset, 2),
    AT(SKiv3_3Analysis, byPhaseWndWidth, 3),
    AT(SKiv3_3Analysis, fDMFreqkHz, 4),
    AT(SKiv3_3Analysis, fZeroDetThreshold, 8),
    AT(SKiv3_3Analysis, byPipePhaseWndStart, 12),
    AT(SKiv3_3Analysis, byPipePhaseWndEnd, 13),
    AT(SKiv3_3Analysis, wSpare4, 14),
    AT(SKiv3_3Analysis, fSpare1, 16),
    AT(SKiv3_3Analysis, fSpare2, 20),
    AT(SKiv3_3Analysis, fSpare3, 24),
    AT(SKiv3_3Analysis, dwSpare, 28),
    AT(SKiv3_3Analysis, fMatrixOp, 36),

    SIZE_ROW(SKiv3_3Correction, 286),
    AT(SKiv3_3Correction, wCorCtrl, 0),
    AT(SKiv3_3Correction, Linearisation, 2),
    AT(SKiv3_3Correction, SoS, 188),
    AT(SKiv3_3Correction, dwSpare, 282),

    SIZE_ROW(SSoSAdjust, 94),
    AT(SSoSAdjust, Method, 0),
    AT(SSoSAdjust, byPolyCtrl, 1),
    AT(SSoSAdjust, fCalTemp, 2),
    AT(SSoSAdjust, dwSpare, 6),
    AT(SSoSAdjust, fParams, 22),

    SIZE_ROW(SKiv3_3ToFDetect, 448),
    AT(SKiv3_3ToFDetect, wToFCtrl, 0),
    AT(SKiv3_3ToFDetect, fInitialValue, 2),
    AT(SKiv3_3ToFDetect, Threshold, 6),
    AT(SKiv3_3ToFDetect, Monopole, 54),
    AT(SKiv3_3ToFDetect, Spare, 102),
    AT(SKiv3_3ToFDetect, Sideband, 150),
    AT(SKiv3_3ToFDetect, Reference, 198),
    AT(SKiv3_3ToFDetect, wLength, 428),
    AT(SKiv3_3ToFDetect, bySpare, 430),

    SIZE_ROW(SToFThreshold, 48),
    AT(SToFThreshold, wCtrl, 0),
    AT(SToFThreshold, Method, 2),
    AT(SToFThreshold, bySpare, 3),
    AT(SToFThreshold, fRecursive, 4),
    AT(SToFThreshold, wSelection, 8),
    AT(SToFThreshold, fOffset, 10),
    AT(SToFThreshold, byThreshold, 14),
    AT(SToFThreshold, bySpare1, 15),
    AT(SToFThreshold, dwSpare, 16),
    AT(SToFThreshold, byPadding, 32),

    SIZE_ROW(SToFMonopole, 48),
    AT(SToFMonopole, wCtrl, 0),
    AT(SToFMonopole, Method, 2),
    AT(SToFMonopole, bySpare, 3),
    AT(SToFMonopole, fRecursive, 4),
    AT(SToFMonopole, wSelection, 8),
    AT(SToFMonopole, fOffset, 10),
    AT(SToFMonopole, wWidth, 14),
    AT(SToFMonopole, wNoiseFloor, 16),
    AT(SToFMonopole, dwSpare, 18),
    AT(SToFMonopole, byPadding, 34),

    SIZE_ROW(SKiv3_3ToFSpare, 48),
    AT(SKiv3_3ToFSpare, Method, 0),
    AT(SKiv3_3ToFSpare, bySpare, 1),
    AT(SKiv3_3ToFSpare, fRecursive, 2),
    AT(SKiv3_3ToFSpare, fOffset, 6),
    AT(SKiv3_3ToFSpare, byPadding, 10),

    SIZE_ROW(SToFSideBand, 48),
    AT(SToFSideBand, wCtrl, 0),
    AT(SToFSideBand, Method, 2),
    AT(SToFSideBand, Anchor, 3),
    AT(SToFSideBand, fRecursive, 4),
    AT(SToFSideBand, wSelection, 8),
    AT(SToFSideBand, fOffset, 10),
    AT(SToFSideBand, byRepeat, 14),
    AT(SToFSideBand, byFilters, 15),
    AT(SToFSideBand, wInitialFloor, 16),
    AT(SToFSideBand, iPhaseSep, 18),
    AT(SToFSideBand, fReserved2, 20),
    AT(SToFSideBand, fLFOffset, 24),
    AT(SToFSideBand, fCalPhase, 28),
    AT(SToFSideBand, byStartWnd, 32),
    AT(SToFSideBand, byEndWnd, 33),
    AT(SToFSideBand, byLFStartWnd, 34),
    AT(SToFSideBand, byLFEndWnd, 35),
    AT(SToFSideBand, byLFFilters, 36),
    AT(SToFSideBand, byLFRegionWidth, 37),
    AT(SToFSideBand, iLFPhaseSep, 38),
    AT(SToFSideBand, fLFCalPhase, 40),
    AT(SToFSideBand, fLFDemodFreqkHz, 44),

    SIZE_ROW(SKiv3_3StoredRef, 230),
    AT(SKiv3_3StoredRef, wCtrl, 0),
    AT(SKiv3_3StoredRef, wSpare, 2),
    AT(SKiv3_3StoredRef, fRecursive, 4),
    AT(SKiv3_3StoredRef, fOffset, 8),
    AT(SKiv3_3StoredRef, byEnd, 12),
    AT(SKiv3_3StoredRef, byWidth, 13),
    AT(SKiv3_3StoredRef, wPoints, 14),
    AT(SKiv3_3StoredRef, dwSpare1, 214),

    SIZE_ROW(SBlocks, 38),
    AT(SBlocks, wBlockCtrl, 0),
    AT(SBlocks, byNumber, 2),
    AT(SBlocks, byAuxNumber, 3),
    AT(SBlocks, fOffset, 4),
    AT(SBlocks, fCoeff, 8),
    AT(SBlocks, wThresholds, 12),
    AT(SBlocks, dwSpare, 26),

    SIZE_ROW(SCheck, 30),
    AT(SCheck, byCheckCtrl, 0),
    AT(SCheck, byWindow, 1),
    AT(SCheck, wRepeat, 2),
    AT(SCheck, wThreshold, 4),
    AT(SCheck, byGainIdealMin, 6),
    AT(SCheck, byGainIdealMax, 7),
    AT(SCheck, byHysteresis, 8),
    AT(SCheck, byAutoPosProp, 9),
    AT(SCheck, wSearchStart, 10),
    AT(SCheck, wSearchEnd, 12),
    AT(SCheck, byDiffThreshold, 14),
    AT(SCheck, bySignalThreshold, 15),
    AT(SCheck, byRecFdbck, 16),
    AT(SCheck, byAGCLimit, 17),
    AT(SCheck, dwSpare, 18),

    // ---- program record of the older generation
    SIZE_ROW(SLegacyConfiguration, 1380),
    AT(SLegacyConfiguration, RunParameters, 0),
    AT(SLegacyConfiguration, PingSignal, 48),
    AT(SLegacyConfiguration, Capture, 72),
    AT(SLegacyConfiguration, PreProcess, 100),
    AT(SLegacyConfiguration, Process, 220),
    AT(SLegacyConfiguration, PostProcess, 320),
    AT(SLegacyConfiguration, ToF, 606),
    AT(SLegacyConfiguration, Averaging, 1130),
    AT(SLegacyConfiguration, Auto, 1168),
    AT(SLegacyConfiguration, Controls, 1198),
    AT(SLegacyConfiguration, wChecksum, 1378),
    AT(SLegacyConfiguration, PingSignal.wPeriod, 54),
    AT(SLegacyConfiguration, Capture.Sampling, 81),
    AT(SLegacyConfiguration, Process.byPhaseWndWidth, 223),
    AT(SLegacyConfiguration, PostProcess.Linearisation.fEnd, 332),
    AT(SLegacyConfiguration, PostProcess.SoS.fParams, 510),
    AT(SLegacyConfiguration, ToF.Method2.wWidth, 674),
    AT(SLegacyConfiguration, ToF.Method4.Anchor, 755),
    AT(SLegacyConfiguration, ToF.Reference.fOffset, 892),
    AT(SLegacyConfiguration, ToF.Reference.wPoints, 898),
    AT(SLegacyConfiguration, ToF.dwSpare, 1118),
    AT(SLegacyConfiguration, Auto.byCheckCtrl, 1168),

    SIZE_ROW(SPing, 24),
    AT(SPing, wPingCtrl, 0),
    AT(SPing, byCycles, 2),
    AT(SPing, bySweep, 3),
    AT(SPing, iPhase, 4),
    AT(SPing, wPeriod, 6),
    AT(SPing, byGain, 8),
    AT(SPing, byAttack, 9),
    AT(SPing, sbOffset, 10),
    AT(SPing, sbSymmetry, 11),
    AT(SPing, byBand, 12),
    AT(SPing, bySpare1, 13),
    AT(SPing, dwSpare2, 16),

    SIZE_ROW(SAnalysis, 100),
    AT(SAnalysis, wAnalysisCtrl, 0),
    AT(SAnalysis, sbPhaseWndOffset, 2),
    AT(SAnalysis, byPhaseWndWidth, 3),
    AT(SAnalysis, fDMFreqkHz, 4),
    AT(SAnalysis, fZeroDetThreshold, 8),
    AT(SAnalysis, fSpare1, 12),
    AT(SAnalysis, fSpare2, 16),
    AT(SAnalysis, fSpare3, 20),
    AT(SAnalysis, dwSpare, 24),
    AT(SAnalysis, fMatrixOp, 36),

    SIZE_ROW(SCorrection, 286),
    AT(SCorrection, wCorCtrl, 0),
    AT(SCorrection, Linearisation, 2),
    AT(SCorrection, SoS, 188),
    AT(SCorrection, dwSpare, 282),

    SIZE_ROW(SPolyAdjust, 94),
    AT(SPolyAdjust, Method, 0),
    AT(SPolyAdjust, byPolyCtrl, 1),
    AT(SPolyAdjust, fParams, 2),

    SIZE_ROW(SToFDetect, 524),
    AT(SToFDetect, wToFCtrl, 0),
    AT(SToFDetect, fInitialValue, 2),
    AT(SToFDetect, Method1, 6),
    AT(SToFDetect, Method2, 54),
    AT(SToFDetect, Method3, 102),
    AT(SToFDetect, Method4, 146),
    AT(SToFDetect, Method5, 194),
    AT(SToFDetect, Method6, 238),
    AT(SToFDetect, Reference, 282),
    AT(SToFDetect, dwSpare, 512),

    SIZE_ROW(SToFSpare, 44),
    AT(SToFSpare, Method, 0),
    AT(SToFSpare, bySpare, 1),
    AT(SToFSpare, fRecursive, 2),
    AT(SToFSpare, fOffset, 6),
    AT(SToFSpare, byPadding, 10),

    SIZE_ROW(SStoredRef, 230),
    AT(SStoredRef, wCtrl, 0),
    AT(SStoredRef, wSpare, 2),
    AT(SStoredRef, fOffset, 4),
    AT(SStoredRef, byStart, 8),
    AT(SStoredRef, byWidth, 9),
    AT(SStoredRef, wPoints, 10),
    AT(SStoredRef, dwSpare1, 210),

    SIZE_ROW(SAdjustmentTable3225, 804),
    AT(SAdjustmentTable3225, fFSV, 0),
    AT(SAdjustmentTable3225, fValue, 4),

    // ---- Kiv3_2_25 driver record
    SIZE_ROW(SConfiguration3225, 1154),
    AT(SConfiguration3225, RunParameters, 0),
    AT(SConfiguration3225, WaveformData, 20),
    AT(SConfiguration3225, Capture, 24),
    AT(SConfiguration3225, Filter, 32),
    AT(SConfiguration3225, Analysis, 36),
    AT(SConfiguration3225, Reference, 74),
    AT(SConfiguration3225, Controls, 82),
    AT(SConfiguration3225, OutputAdjust, 110),
    AT(SConfiguration3225, SoSAdjust, 914),
    AT(SConfiguration3225, OutputAdjParams, 1042),
    AT(SConfiguration3225, Averaging, 1126),
    AT(SConfiguration3225, Check, 1134),
    AT(SConfiguration3225, wChecksum, 1152),
    AT(SConfiguration3225, WaveformData.wPeriod, 22),
    AT(SConfiguration3225, Analysis.fPhaseDetWidth, 58),
    AT(SConfiguration3225, OutputAdjust.fValue, 114),
    AT(SConfiguration3225, OutputAdjParams.Steps, 1046),
    AT(SConfiguration3225, Check.byAGCLimit, 1151),

    SIZE_ROW(SRunSettings3225, 20),
    AT(SRunSettings3225, wControl, 0),
    AT(SRunSettings3225, wAmpThreshold, 2),
    AT(SRunSettings3225, wDiffThreshold, 4),
    AT(SRunSettings3225, fScale, 6),
    AT(SRunSettings3225, fSpare, 10),
    AT(SRunSettings3225, fPhaseOffset, 14),
    AT(SRunSettings3225, byMedianSize, 18),
    AT(SRunSettings3225, byReporting, 19),

    SIZE_ROW(SWaveform3225, 4),
    AT(SWaveform3225, byCycles, 0),
    AT(SWaveform3225, byPhase, 1),
    AT(SWaveform3225, wPeriod, 2),

    SIZE_ROW(SAcquisition3225, 8),
    AT(SAcquisition3225, wInterPingDelay, 0),
    AT(SAcquisition3225, wCaptureDelay, 2),
    AT(SAcquisition3225, byAccumulations, 4),
    AT(SAcquisition3225, Sampling, 5),
    AT(SAcquisition3225, wSpare, 6),

    SIZE_ROW(SFilterInfo3225, 4),
    AT(SFilterInfo3225, byFilterIndex, 0),
    AT(SFilterInfo3225, byTOFFilterIndex, 1),
    AT(SFilterInfo3225, byGain, 2),
    AT(SFilterInfo3225, byExptCount, 3),

    SIZE_ROW(SAnalysisInfo3225, 38),
    AT(SAnalysisInfo3225, byMode, 0),
    AT(SAnalysisInfo3225, byAutoPosProp, 1),
    AT(SAnalysisInfo3225, wDiffSamples, 2),
    AT(SAnalysisInfo3225, wDiffNoiseFloor, 4),
    AT(SAnalysisInfo3225, fDMFreqkHz, 6),
    AT(SAnalysisInfo3225, fInitialToF, 10),
    AT(SAnalysisInfo3225, fRecursive, 14),
    AT(SAnalysisInfo3225, fAreaWeighting, 18),
    AT(SAnalysisInfo3225, fPhaseDetWidth, 22),
    AT(SAnalysisInfo3225, fPhaseDetOffset, 26),
    AT(SAnalysisInfo3225, fVarianceLimit, 30),
    AT(SAnalysisInfo3225, fTToFSrchProp, 34),

    SIZE_ROW(SStoredRef3225, 8),
    AT(SStoredRef3225, fTimeOfFlight, 0),
    AT(SStoredRef3225, fBodyOffset, 4),

    SIZE_ROW(SControlValues3225, 28),
    AT(SControlValues3225, fValues, 0),

    SIZE_ROW(SPolySoSAdjust3225, 128),
    AT(SPolySoSAdjust3225, fOffset, 0),
    AT(SPolySoSAdjust3225, fLinear, 4),
    AT(SPolySoSAdjust3225, fQuadratic, 8),
    AT(SPolySoSAdjust3225, fPadding, 12),

    SIZE_ROW(SAdjParameters3225, 84),
    AT(SAdjParameters3225, fFSV, 0),
    AT(SAdjParameters3225, Steps, 4),

    SIZE_ROW(SAveragingControl3225, 8),
    AT(SAveragingControl3225, fOffset, 0),
    AT(SAveragingControl3225, fCoeff, 4),

    SIZE_ROW(SCheck3225, 18),
    AT(SCheck3225, byCheckCtrl, 0),
    AT(SCheck3225, byWindow, 1),
    AT(SCheck3225, wRepeat, 2),
    AT(SCheck3225, wThreshold, 4),
    AT(SCheck3225, byGainIdealMin, 6),
    AT(SCheck3225, byGainIdealMax, 7),
    AT(SCheck3225, byHysteresis, 8),
    AT(SCheck3225, byAutoPosProp, 9),
    AT(SCheck3225, wSearchStart, 10),
    AT(SCheck3225, wSearchEnd, 12),
    AT(SCheck3225, byDiffThreshold, 14),
    AT(SCheck3225, bySignalThreshold, 15),
    AT(SCheck3225, byRecFdbck, 16),
    AT(SCheck3225, byAGCLimit, 17),

    // ---- Kiv3_2M driver record
    SIZE_ROW(SConfiguration32M, 1166),
    AT(SConfiguration32M, RunParameters, 0),
    AT(SConfiguration32M, WaveformData, 20),
    AT(SConfiguration32M, Capture, 26),
    AT(SConfiguration32M, Filter, 34),
    AT(SConfiguration32M, Analysis, 38),
    AT(SConfiguration32M, Reference, 86),
    AT(SConfiguration32M, Controls, 94),
    AT(SConfiguration32M, OutputAdjust, 122),
    AT(SConfiguration32M, SoSAdjust, 926),
    AT(SConfiguration32M, OutputAdjParams, 1054),
    AT(SConfiguration32M, Averaging, 1138),
    AT(SConfiguration32M, Check, 1146),
    AT(SConfiguration32M, wChecksum, 1164),
    AT(SConfiguration32M, WaveformData.wPeriod, 24),
    AT(SConfiguration32M, Capture.byAccumulations, 30),
    AT(SConfiguration32M, Analysis.fPhaseDetOffset, 70),
    AT(SConfiguration32M, Check.byReserved, 1163),

    SIZE_ROW(SRunSettings32M, 20),
    SIZE_ROW(SAcquisition32M, 8),
    SIZE_ROW(SFilterInfo32M, 4),
    SIZE_ROW(SStoredRef32M, 8),
    SIZE_ROW(SControlValues32M, 28),
    SIZE_ROW(SAdjustmentTable32M, 804),
    SIZE_ROW(SPolySoSAdjust32M, 128),
    SIZE_ROW(SAdjParameters32M, 84),
    SIZE_ROW(SAveragingControl32M, 8),

    SIZE_ROW(SWaveform32M, 6),
    AT(SWaveform32M, byCycles, 0),
    AT(SWaveform32M, byChirpCycles, 1),
    AT(SWaveform32M, byChirpCtrl, 2),
    AT(SWaveform32M, byPhase, 3),
    AT(SWaveform32M, wPeriod, 4),

    SIZE_ROW(SAnalysisInfo32M, 48),
    AT(SAnalysisInfo32M, byMode, 0),
    AT(SAnalysisInfo32M, byAutoPosProp, 1),
    AT(SAnalysisInfo32M, wDiffSamples, 2),
    AT(SAnalysisInfo32M, wDiffNoiseFloor, 4),
    AT(SAnalysisInfo32M, fInitialDiffToF, 6),
    AT(SAnalysisInfo32M, wChirpNoiseFloor, 10),
    AT(SAnalysisInfo32M, fDMFreqkHz, 12),
    AT(SAnalysisInfo32M, fInitialToFTime, 16),
    AT(SAnalysisInfo32M, fInitialToFPhase, 20),
    AT(SAnalysisInfo32M, fRecursive, 24),
    AT(SAnalysisInfo32M, fPhaseDetWidth, 28),
    AT(SAnalysisInfo32M, fPhaseDetOffset, 32),
    AT(SAnalysisInfo32M, fSpare1, 36),
    AT(SAnalysisInfo32M, fSpare2, 40),
    AT(SAnalysisInfo32M, fVarianceLimit, 44),

    SIZE_ROW(SCheck32M, 18),
    AT(SCheck32M, byMode, 0),
    AT(SCheck32M, byWindow, 1),
    AT(SCheck32M, wRepeat, 2),
    AT(SCheck32M, wThreshold, 4),
    AT(SCheck32M, byGainIdealMin, 6),
    AT(SCheck32M, byGainIdealMax, 7),
    AT(SCheck32M, byHysteresis, 8),
    AT(SCheck32M, bySpare, 9),
    AT(SCheck32M, wSearchStart, 10),
    AT(SCheck32M, wSearchEnd, 12),
    AT(SCheck32M, byDiffThreshold, 14),
    AT(SCheck32M, bySignalThreshold, 15),
    AT(SCheck32M, byRecFdbck, 16),
    AT(SCheck32M, byReserved, 17),
};

#undef SIZE_ROW
#undef AT

// A single test covers the whole table, so a layout change shows up as a list of failing labels
// rather than one failure.
TEST(ConfigRecordsLayout, EveryRecordHasItsSizeAndEveryFieldItsOffset)
{
    // EXPECT rather than ASSERT, so one run reports every mismatched row by its label instead of
    // stopping at the first.
    for (const LayoutRow& row : kLayout)
        EXPECT_EQ(row.actual, row.expected) << row.name;
}

// Checks at compile time and at run time that the four top-level records can be handled as plain
// bytes and that a default-built record is all zeros.
TEST(ConfigRecordsLayout, RecordsCopyAsBytesAndStartZero)
{
    // These fail the build, not the test run. Trivial copyability is what allows the byte views
    // used below: memcmp here and byte filling in Filled.
    static_assert(std::is_trivially_copyable_v<SKiv3_3Configuration>);
    static_assert(std::is_trivially_copyable_v<SLegacyConfiguration>);
    static_assert(std::is_trivially_copyable_v<SConfiguration3225>);
    static_assert(std::is_trivially_copyable_v<SConfiguration32M>);

    // A record built from nothing has every reserved byte zero.
    const SKiv3_3Configuration kiv{};
    // Value-initialized like kiv, so all 1380 of its bytes must compare zero as well.
    const SLegacyConfiguration legacy{};
    // One zero buffer serves both records because it is sized to the larger one, 1380 bytes
    // against 1304.
    const unsigned char zeros[sizeof(SLegacyConfiguration)] = {};
    // Empty braces value-initialize every member, spares included, so the whole record compares
    // equal to zero bytes.
    EXPECT_EQ(std::memcmp(&kiv, zeros, sizeof kiv), 0);
    EXPECT_EQ(std::memcmp(&legacy, zeros, sizeof legacy), 0);
}

// ---------------------------------------------------------------------------
// Checksums: the sum of the words before wChecksum, never wChecksum itself.

enum class Fill { Zero, Pattern, AllFF };

// Returns a record of type Record whose raw bytes, including wChecksum and every spare, follow the
// chosen fill, bypassing the members' types.
template <typename Record>
Record Filled(Fill fill)
{
    // r starts with indeterminate bytes, and the loop below overwrites each of its sizeof r bytes,
    // so no byte escapes the fill.
    Record r;
    // Viewing the record through unsigned char is the byte access the language permits for any
    // object.
    auto* bytes = reinterpret_cast<unsigned char*>(&r);
    // i runs over every byte including the trailing checksum word, so records of any size are
    // fully covered.
    for (std::size_t i = 0; i < sizeof r; ++i) {
        switch (fill) {
        case Fill::Zero: bytes[i] = 0; break;
        // The product is truncated to a byte, for example byte 0 is 3, byte 1 is 10 and byte 37 is
        // 262 & 0xFF = 6. Because 7 is odd, every byte value recurs along the record.
        case Fill::Pattern: bytes[i] = static_cast<unsigned char>(i * 7 + 3); break;
        // AllFF also sets the checksum word to 0xFFFF, which the sum must ignore.
        case Fill::AllFF: bytes[i] = 0xFF; break;
        }
    }
    return r;
}

// Reference sum computed another way: low bytes plus 256 x high bytes.
std::uint16_t ReferenceSum(const void* data, std::size_t words)
{
    // Adds low and high bytes separately into 64-bit totals that cannot overflow at these sizes,
    // and reduces only at the end. Reducing once gives the same result as wrapping a 16-bit
    // little-endian word sum after each word.
    const auto* b = static_cast<const unsigned char*>(data);
    // Example for two words with bytes 01 02 03 04: low = 1 + 3 = 4, high = 2 + 4 = 6, and the
    // result is 4 + 256 * 6 = 0x0604, the same as 0x0201 + 0x0403.
    std::uint64_t low = 0, high = 0;
    // words counts 16-bit words, so the loop reads bytes 0 to 2 * words - 1 and never touches the
    // checksum word when words stops before it.
    for (std::size_t i = 0; i < words; ++i) {
        low += b[2 * i];
        high += b[2 * i + 1];
    }
    // The & 0xFFFF keeps the low 16 bits, the same wrap a 16-bit running sum would take.
    return static_cast<std::uint16_t>((low + 256 * high) & 0xFFFF);
}

// The checksum expectations for one record type, checked against each other in the test below.
struct ChecksumCase {
    const char* record;
    std::size_t words;       // words summed
    std::uint16_t allFF;     // 0x10000 - words
    // Fills a fresh record of this type and returns RecordChecksum of it; see SumOf.
    std::uint16_t (*sum)(Fill);
    // Byte offset of wChecksum, expected to equal 2 * words.
    std::size_t checksumAt;
    // sizeof the record, expected to be 2 * words + 2.
    std::size_t size;
};

// Record must be a type RecordChecksum accepts. The fill is applied before the sum, so each call
// builds a new record.
template <typename Record>
std::uint16_t SumOf(Fill fill)
{
    // One instantiation per record type gives a plain function pointer, which lets records of
    // different types sit in one table.
    return RecordChecksum(Filled<Record>(fill));
}

// Word counts follow from the layout table as (size - 2) / 2, so 1304 bytes give 651 and 1154 give
// 576. allFF is 65536 - words, for example 65536 - 651 = 64885 = 0xFD75.
const ChecksumCase kChecksumCases[] = {
    {"SKiv3_3Configuration", 651, 0xFD75, &SumOf<SKiv3_3Configuration>,
     offsetof(SKiv3_3Configuration, wChecksum), sizeof(SKiv3_3Configuration)},
    {"SLegacyConfiguration", 689, 0xFD4F, &SumOf<SLegacyConfiguration>,
     offsetof(SLegacyConfiguration, wChecksum), sizeof(SLegacyConfiguration)},
    {"SConfiguration3225", 576, 0xFDC0, &SumOf<SConfiguration3225>,
     offsetof(SConfiguration3225, wChecksum), sizeof(SConfiguration3225)},
    {"SConfiguration32M", 582, 0xFDBA, &SumOf<SConfiguration32M>,
     offsetof(SConfiguration32M, wChecksum), sizeof(SConfiguration32M)},
};

// Cross-checks RecordChecksum for all four top-level record types with three fills: zeros, all
// 0xFF and a byte pattern. Each result is compared against a value derived without RecordChecksum.
TEST(ConfigRecordsChecksum, SumsTheWordsBeforeTheChecksumField)
{
    for (const ChecksumCase& c : kChecksumCases) {
        // Labels any failure inside the loop with the record's name.
        SCOPED_TRACE(c.record);
        // The checksum is the last word of the record.
        EXPECT_EQ(c.checksumAt, 2 * c.words);
        // Together with the offset check, this places wChecksum as the final word with nothing
        // after it, for example 1302 + 2 = 1304 for SKiv3_3Configuration.
        EXPECT_EQ(c.size, 2 * c.words + 2);

        // An all-zero record sums to 0, so a zero-filled record already matches its zero checksum
        // field.
        EXPECT_EQ(c.sum(Fill::Zero), 0);
        // Each 0xFFFF word subtracts one; the 0xFFFF checksum word is not counted.
        EXPECT_EQ(c.sum(Fill::AllFF), c.allFF);

        // Rebuilds the Pattern bytes independently of Filled so the reference sum sees exactly
        // what the record holds. Only the first words words are summed, which leaves out the
        // patterned checksum word.
        std::vector<unsigned char> pattern(c.size);
        for (std::size_t i = 0; i < c.size; ++i) pattern[i] = static_cast<unsigned char>(i * 7 + 3);
        // With Pattern both sides hold identical bytes, so agreement here shows RecordChecksum
        // sums exactly the words before wChecksum, in little-endian order.
        EXPECT_EQ(c.sum(Fill::Pattern), ReferenceSum(pattern.data(), c.words));
    }
}

// Sets single bytes at known offsets and checks that the sum shifts by the byte's weight: 1 at an
// even offset, 256 at an odd one.
TEST(ConfigRecordsChecksum, ZeroRecordIsValidAndAChangedByteIsNoticed)
{
    // With every byte zero, the stored checksum 0 equals the computed sum, so a freshly built
    // record passes as valid.
    SKiv3_3Configuration kiv{};
    EXPECT_EQ(kiv.wChecksum, RecordChecksum(kiv));

    // Little-endian words: a low byte counts once, a high byte 256 times.
    reinterpret_cast<unsigned char*>(&kiv)[71] = 1;  // high byte of word 35
    // Byte 71 is odd, so it is the high byte of word 35 and adds 1 * 256 = 0x0100.
    EXPECT_EQ(RecordChecksum(kiv), 0x0100);
    // Kiv3_3PingSignal starts at 48 and bySweep sits 3 bytes into it, giving offset 51, again a
    // high byte: 2 * 256 adds 0x0200.
    kiv.Kiv3_3PingSignal.bySweep = 2;                 // offset 51: high byte of word 25
    EXPECT_EQ(RecordChecksum(kiv), 0x0300);
    // Capture at 72 plus byAccumulations at 8 gives the even offset 80, a low byte that adds 5 as
    // it is.
    kiv.Capture.byAccumulations = 5;                  // offset 80: low byte of word 40
    EXPECT_EQ(RecordChecksum(kiv), 0x0305);
    // A mismatching checksum leaves the sum at 0x0305, which shows that wChecksum at 1302 is
    // excluded.
    kiv.wChecksum = 0x1234;                           // never part of its own sum
    EXPECT_EQ(RecordChecksum(kiv), 0x0305);
}

} // namespace
