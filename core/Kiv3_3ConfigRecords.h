// Measurement configuration of the current meter generation, as the Kiv3_3
// library takes and returns it: one 1304-byte record, byte-packed and
// little-endian. Every offset, width and reserved field is wire format, so
// reserved fields are carried unchanged and are zero in a record built from
// nothing (value-initialise: `SKiv3_3Configuration c{};`).
//
// The parts shared with the older generation's record (SRunSettings,
// SAcquisition, SConditioning, SToFThreshold, SToFMonopole, SToFSideBand,
// SBlocks, SCheck) live here too; LegacyConfigRecords.h builds on them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/Checksum.h"
#include "core/GlobalTypes.h"
#include "core/MeterRecords.h"

#pragma pack(push, 1)

// Run control, detection thresholds, reporting, scale and phase offset.
struct SRunSettings {
    std::uint16_t wRunCtrl;       // bit 7: number of averaging blocks chosen automatically
    std::uint16_t wAmpThreshold;
    std::uint16_t wDiffThreshold;
    // These two bytes keep fScale at offset 8, so each float starts on a 4-byte offset even though
    // the record is packed.
    std::uint8_t bySpare1;
    std::uint8_t byReporting;
    float fScale;
    float fPhaseOffset;
    float fSpare3;
    float fSpare4;
    // Six dwords take the struct from 24 bytes to its fixed 48.
    std::uint32_t dwSpare[6];
};

// Bits of SRunSettings::wRunCtrl.
inline constexpr std::uint16_t RunCtrlAutoBlocks = 1u << 7;     // number of averaging blocks chosen automatically
// The legacy conversion never copies this bit out of wRunCtrl: reading sets it from
// CheckCtrlAutoSetUp in SCheck::byCheckCtrl, and writing clears it.
inline constexpr std::uint16_t RunCtrlOlderAutoSetUp = 1u << 2; // older records' and files' automatic set-up flag

// The transmitted ping. The ping frequency in kHz is 500000 / wPeriod.
struct SKiv3_3Ping {
    std::uint16_t wPingCtrl;      // bits 0-1 window shape, bits 2-3 output type
    std::uint8_t byCycles;
    std::uint8_t bySweep;
    // Signed, so negative phases are kept.
    std::int16_t iPhase;          // degrees
    // For example, 5000 gives 100 kHz and 2500 gives 200 kHz; a larger value means a lower
    // frequency. The legacy conversion rescales this same unit for its drivers.
    std::uint16_t wPeriod;
    std::uint8_t byGain;          // hundredths
    std::uint8_t byAttack;        // percent
    // Signed tenths: -15 stands for -1.5.
    std::int8_t sbOffset;         // tenths
    std::int8_t sbSymmetry;
    std::uint8_t byBand;
    std::uint8_t bySubHamonics;
    std::uint8_t bySHPercent;
    // Starts at offset 15, so the 24-byte size holds only while the struct is packed.
    std::uint32_t dwSpare2[2];    // deliberately unaligned: the meter's layout
    std::uint8_t bySpare1;
};

// Capture timing, accumulations and sampling rate.
struct SAcquisition {
    std::uint16_t wAcqCtrl;       // bits 0-1 noise cancellation
    std::uint16_t wInterPingDelay; // µs
    // The legacy drivers keep whole microseconds: 12.5 reads as 12 (halves go to even), and values
    // outside 0-65535 are clamped.
    float fCaptureDelay;          // µs, start of the capture window
    // The 32M legacy driver keeps only the low 5 bits (0-31) and shares its byte with the
    // averaging exponent.
    std::uint8_t byAccumulations;
    // One byte on the wire, as the asserted offsets 9 and 10 fix.
    CSamplingRate Sampling;
    std::uint16_t wSpare;         // older files' minimum peak lands here
    std::uint32_t dwSpare[3];
    float fSamplingRateMHz;       // as filed; rates are computed from Sampling
};

// Receive filter and gain.
struct SConditioning {
    std::uint16_t wCondCtrl;
    std::uint8_t byFilterIndex;   // 255: no filter
    std::uint8_t byAuxFilterIndex;
    std::uint8_t byGain;          // gain index
    std::uint8_t bySpare;
    // A 12-byte array despite its name; it places Filters at offset 18.
    std::uint8_t dwSpare1[12];
    std::uint8_t Filters[102];    // filter data carried for the meter
};

// Phase-detection windows and demodulation.
struct SKiv3_3Analysis {
    // The legacy conversion carries only the low byte of this word, as the driver's analysis mode.
    std::uint16_t wAnalysisCtrl;
    std::int8_t sbPhaseWndOffset; // samples
    // The legacy drivers hold this window in µs: 25 samples at 10 MHz are 2.5 µs.
    std::uint8_t byPhaseWndWidth; // samples
    float fDMFreqkHz;
    float fZeroDetThreshold;
    std::uint8_t byPipePhaseWndStart;
    std::uint8_t byPipePhaseWndEnd;
    std::uint16_t wSpare4;
    float fSpare1;
    float fSpare2;
    float fSpare3;
    std::uint32_t dwSpare[2];
    // Sixteen floats fill offsets 36 to 99 and end the 100-byte struct.
    float fMatrixOp[16];
};

// Speed-of-sound adjustment.
struct SSoSAdjust {
    // One byte wide, since byPolyCtrl sits at offset 1.
    CSoSMethod Method;
    std::uint8_t byPolyCtrl;
    float fCalTemp;
    std::uint32_t dwSpare[4];
    float fParams[18];
};

// Output linearisation and speed-of-sound adjustment.
struct SKiv3_3Correction {
    std::uint16_t wCorCtrl;       // the linearisation applies only while this is 0
    // SAdjustment takes 186 bytes, which puts SoS at offset 188.
    SAdjustment Linearisation;
    SSoSAdjust SoS;
    std::uint32_t dwSpare;
};

// Time-of-flight threshold method (Method is always tfmThreshold).
struct SToFThreshold {
    std::uint16_t wCtrl;
    CToFMethod Method;
    std::uint8_t bySpare;
    float fRecursive;             // shown as 1/fRecursive
    std::uint16_t wSelection;
    float fOffset;                // µs
    std::uint8_t byThreshold;     // percent
    std::uint8_t bySpare1;
    std::uint32_t dwSpare[4];
    // Pads the slot to 48 bytes, the size all four method slots share, so each slot starts 48
    // bytes after the one before.
    std::uint8_t byPadding[16];
};

// Time-of-flight monopole method (Method is always tfmMonopole).
struct SToFMonopole {
    std::uint16_t wCtrl;
    CToFMethod Method;
    std::uint8_t bySpare;
    float fRecursive;
    std::uint16_t wSelection;
    float fOffset;                // µs
    std::uint16_t wWidth;         // moment width, samples
    std::uint16_t wNoiseFloor;
    std::uint32_t dwSpare[4];
    // Two bytes shorter than the threshold slot's padding, because wWidth and wNoiseFloor take
    // four bytes where byThreshold and bySpare1 take two.
    std::uint8_t byPadding[14];
};

// Spare method slot of the Kiv3_3 detection block.
struct SKiv3_3ToFSpare {
    // Unlike the other three slots, the method byte is at offset 0, with no control word before
    // it.
    CToFMethod Method;
    std::uint8_t bySpare;
    float fRecursive;
    float fOffset;
    // These 38 bytes bring the slot to 48.
    std::uint8_t byPadding[38];
};

// Time-of-flight side-band method (Method is always tfmSidebandTime).
struct SToFSideBand {
    std::uint16_t wCtrl;
    CToFMethod Method;
    // Anchor takes the byte that the threshold and monopole slots leave spare at offset 3.
    CToFAnchorMethod Anchor;
    float fRecursive;
    std::uint16_t wSelection;
    float fOffset;                // µs
    std::uint8_t byRepeat;
    std::uint8_t byFilters;
    std::uint16_t wInitialFloor;
    // Signed percent, so negative separations are kept.
    std::int16_t iPhaseSep;       // percent
    float fReserved2;
    float fLFOffset;
    float fCalPhase;
    std::uint8_t byStartWnd;
    std::uint8_t byEndWnd;
    std::uint8_t byLFStartWnd;
    std::uint8_t byLFEndWnd;
    std::uint8_t byLFFilters;
    std::uint8_t byLFRegionWidth;
    std::int16_t iLFPhaseSep;
    float fLFCalPhase;
    // This field ends exactly at byte 48, so the slot needs no padding.
    float fLFDemodFreqkHz;
};

// Stored reference waveform.
struct SKiv3_3StoredRef {
    std::uint16_t wCtrl;
    std::uint16_t wSpare;
    float fRecursive;
    float fOffset;
    std::uint8_t byEnd;
    std::uint8_t byWidth;
    // Each of the 100 points takes 2 bytes, spanning offsets 14 to 213.
    std::uint16_t wPoints[100];
    std::uint32_t dwSpare1[4];
};

// Time-of-flight detection.
struct SKiv3_3ToFDetect {
    std::uint16_t wToFCtrl;
    float fInitialValue;          // µs
    // The four method slots sit at offsets 6, 54, 102 and 150, and Reference follows at 198.
    SToFThreshold Threshold;
    SToFMonopole Monopole;
    SKiv3_3ToFSpare Spare;
    SToFSideBand Sideband;
    SKiv3_3StoredRef Reference;
    std::uint16_t wLength;        // fluid length in hundredths
    std::uint8_t bySpare[18];
};

// Block averaging.
struct SBlocks {
    std::uint16_t wBlockCtrl;
    // For example, 3 means 8 blocks. The 32M legacy driver packs this value into bits 5-7 of its
    // accumulation byte.
    std::uint8_t byNumber;        // 2^byNumber blocks, 0-7
    std::uint8_t byAuxNumber;
    float fOffset;
    float fCoeff;
    std::uint16_t wThresholds[7]; // compact 16-bit floats, exponent offset 10
    std::uint32_t dwSpare[3];
};

// Automatic set-up check.
struct SCheck {
    // The legacy conversion moves this bit into the 3225 driver's own set-up bit but copies the
    // whole byte to the 32M.
    std::uint8_t byCheckCtrl;     // bit 4: automatic set-up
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
    std::uint32_t dwSpare[3];
};

// Bits of SCheck::byCheckCtrl.
inline constexpr std::uint8_t CheckCtrlAutoSetUp = 1u << 4;

// Nine sections in a fixed order, then the parameter block, then the checksum. Any edit to an
// earlier field leaves wChecksum stale until it is recomputed, so the checksum must be set after
// every other field.
struct SKiv3_3Configuration {
    SRunSettings RunParameters;
    SKiv3_3Ping Kiv3_3PingSignal;
    SAcquisition Capture;
    SConditioning PreProcess;
    SKiv3_3Analysis Kiv3_3Process;
    SKiv3_3Correction Kiv3_3PostProcess;
    SKiv3_3ToFDetect Kiv3_3ToF;
    SBlocks Averaging;
    SCheck Auto;
    // SParameters fills 180 bytes, offsets 1122 to 1301.
    SParameters Controls;
    // 1302 bytes before it make 651 words, so the sum ends just before this field and never
    // includes it.
    std::uint16_t wChecksum;      // wrap-around sum of the 651 words before it
};

#pragma pack(pop)

// Each group of asserts pins one struct's size and field offsets to the wire format, so an edit
// that moves any byte fails the build instead of producing records the meter misreads.
static_assert(sizeof(SRunSettings) == 48);
static_assert(offsetof(SRunSettings, wAmpThreshold) == 2);
static_assert(offsetof(SRunSettings, wDiffThreshold) == 4);
static_assert(offsetof(SRunSettings, bySpare1) == 6);
static_assert(offsetof(SRunSettings, byReporting) == 7);
static_assert(offsetof(SRunSettings, fScale) == 8);
static_assert(offsetof(SRunSettings, fPhaseOffset) == 12);
static_assert(offsetof(SRunSettings, fSpare3) == 16);
static_assert(offsetof(SRunSettings, fSpare4) == 20);
static_assert(offsetof(SRunSettings, dwSpare) == 24);

// The size of 24 also holds only while packing is in force, since dwSpare2 sits at the odd offset
// 15.
static_assert(sizeof(SKiv3_3Ping) == 24);
static_assert(offsetof(SKiv3_3Ping, byCycles) == 2);
static_assert(offsetof(SKiv3_3Ping, bySweep) == 3);
static_assert(offsetof(SKiv3_3Ping, iPhase) == 4);
static_assert(offsetof(SKiv3_3Ping, wPeriod) == 6);
static_assert(offsetof(SKiv3_3Ping, byGain) == 8);
static_assert(offsetof(SKiv3_3Ping, byAttack) == 9);
static_assert(offsetof(SKiv3_3Ping, sbOffset) == 10);
static_assert(offsetof(SKiv3_3Ping, sbSymmetry) == 11);
static_assert(offsetof(SKiv3_3Ping, byBand) == 12);
static_assert(offsetof(SKiv3_3Ping, bySubHamonics) == 13);
static_assert(offsetof(SKiv3_3Ping, bySHPercent) == 14);
static_assert(offsetof(SKiv3_3Ping, dwSpare2) == 15);
static_assert(offsetof(SKiv3_3Ping, bySpare1) == 23);

static_assert(sizeof(SAcquisition) == 28);
static_assert(offsetof(SAcquisition, wInterPingDelay) == 2);
static_assert(offsetof(SAcquisition, fCaptureDelay) == 4);
static_assert(offsetof(SAcquisition, byAccumulations) == 8);
static_assert(offsetof(SAcquisition, Sampling) == 9);
static_assert(offsetof(SAcquisition, wSpare) == 10);
static_assert(offsetof(SAcquisition, dwSpare) == 12);
static_assert(offsetof(SAcquisition, fSamplingRateMHz) == 24);

// 120 = 18 bytes of fields before Filters plus its 102 bytes.
static_assert(sizeof(SConditioning) == 120);
static_assert(offsetof(SConditioning, byFilterIndex) == 2);
static_assert(offsetof(SConditioning, byAuxFilterIndex) == 3);
static_assert(offsetof(SConditioning, byGain) == 4);
static_assert(offsetof(SConditioning, bySpare) == 5);
static_assert(offsetof(SConditioning, dwSpare1) == 6);
static_assert(offsetof(SConditioning, Filters) == 18);

static_assert(sizeof(SKiv3_3Analysis) == 100);
static_assert(offsetof(SKiv3_3Analysis, sbPhaseWndOffset) == 2);
static_assert(offsetof(SKiv3_3Analysis, byPhaseWndWidth) == 3);
static_assert(offsetof(SKiv3_3Analysis, fDMFreqkHz) == 4);
static_assert(offsetof(SKiv3_3Analysis, fZeroDetThreshold) == 8);
static_assert(offsetof(SKiv3_3Analysis, byPipePhaseWndStart) == 12);
static_assert(offsetof(SKiv3_3Analysis, byPipePhaseWndEnd) == 13);
static_assert(offsetof(SKiv3_3Analysis, wSpare4) == 14);
static_assert(offsetof(SKiv3_3Analysis, fSpare1) == 16);
static_assert(offsetof(SKiv3_3Analysis, fSpare2) == 20);
static_assert(offsetof(SKiv3_3Analysis, fSpare3) == 24);
static_assert(offsetof(SKiv3_3Analysis, dwSpare) == 28);
static_assert(offsetof(SKiv3_3Analysis, fMatrixOp) == 36);

static_assert(sizeof(SSoSAdjust) == 94);
static_assert(offsetof(SSoSAdjust, byPolyCtrl) == 1);
static_assert(offsetof(SSoSAdjust, fCalTemp) == 2);
static_assert(offsetof(SSoSAdjust, dwSpare) == 6);
static_assert(offsetof(SSoSAdjust, fParams) == 22);

// 286 = 2 + 186 + 94 + 4.
static_assert(sizeof(SKiv3_3Correction) == 286);
static_assert(offsetof(SKiv3_3Correction, Linearisation) == 2);
static_assert(offsetof(SKiv3_3Correction, SoS) == 188);
static_assert(offsetof(SKiv3_3Correction, dwSpare) == 282);

static_assert(sizeof(SToFThreshold) == 48);
static_assert(offsetof(SToFThreshold, Method) == 2);
static_assert(offsetof(SToFThreshold, bySpare) == 3);
static_assert(offsetof(SToFThreshold, fRecursive) == 4);
static_assert(offsetof(SToFThreshold, wSelection) == 8);
static_assert(offsetof(SToFThreshold, fOffset) == 10);
static_assert(offsetof(SToFThreshold, byThreshold) == 14);
static_assert(offsetof(SToFThreshold, bySpare1) == 15);
static_assert(offsetof(SToFThreshold, dwSpare) == 16);
static_assert(offsetof(SToFThreshold, byPadding) == 32);

static_assert(sizeof(SToFMonopole) == 48);
static_assert(offsetof(SToFMonopole, Method) == 2);
static_assert(offsetof(SToFMonopole, bySpare) == 3);
static_assert(offsetof(SToFMonopole, fRecursive) == 4);
static_assert(offsetof(SToFMonopole, wSelection) == 8);
static_assert(offsetof(SToFMonopole, fOffset) == 10);
static_assert(offsetof(SToFMonopole, wWidth) == 14);
static_assert(offsetof(SToFMonopole, wNoiseFloor) == 16);
static_assert(offsetof(SToFMonopole, dwSpare) == 18);
static_assert(offsetof(SToFMonopole, byPadding) == 34);

static_assert(sizeof(SKiv3_3ToFSpare) == 48);
static_assert(offsetof(SKiv3_3ToFSpare, bySpare) == 1);
static_assert(offsetof(SKiv3_3ToFSpare, fRecursive) == 2);
static_assert(offsetof(SKiv3_3ToFSpare, fOffset) == 6);
static_assert(offsetof(SKiv3_3ToFSpare, byPadding) == 10);

static_assert(sizeof(SToFSideBand) == 48);
static_assert(offsetof(SToFSideBand, Method) == 2);
static_assert(offsetof(SToFSideBand, Anchor) == 3);
static_assert(offsetof(SToFSideBand, fRecursive) == 4);
static_assert(offsetof(SToFSideBand, wSelection) == 8);
static_assert(offsetof(SToFSideBand, fOffset) == 10);
static_assert(offsetof(SToFSideBand, byRepeat) == 14);
static_assert(offsetof(SToFSideBand, byFilters) == 15);
static_assert(offsetof(SToFSideBand, wInitialFloor) == 16);
static_assert(offsetof(SToFSideBand, iPhaseSep) == 18);
static_assert(offsetof(SToFSideBand, fReserved2) == 20);
static_assert(offsetof(SToFSideBand, fLFOffset) == 24);
static_assert(offsetof(SToFSideBand, fCalPhase) == 28);
static_assert(offsetof(SToFSideBand, byStartWnd) == 32);
static_assert(offsetof(SToFSideBand, byEndWnd) == 33);
static_assert(offsetof(SToFSideBand, byLFStartWnd) == 34);
static_assert(offsetof(SToFSideBand, byLFEndWnd) == 35);
static_assert(offsetof(SToFSideBand, byLFFilters) == 36);
static_assert(offsetof(SToFSideBand, byLFRegionWidth) == 37);
static_assert(offsetof(SToFSideBand, iLFPhaseSep) == 38);
static_assert(offsetof(SToFSideBand, fLFCalPhase) == 40);
static_assert(offsetof(SToFSideBand, fLFDemodFreqkHz) == 44);

static_assert(sizeof(SKiv3_3StoredRef) == 230);
static_assert(offsetof(SKiv3_3StoredRef, wSpare) == 2);
static_assert(offsetof(SKiv3_3StoredRef, fRecursive) == 4);
static_assert(offsetof(SKiv3_3StoredRef, fOffset) == 8);
static_assert(offsetof(SKiv3_3StoredRef, byEnd) == 12);
static_assert(offsetof(SKiv3_3StoredRef, byWidth) == 13);
static_assert(offsetof(SKiv3_3StoredRef, wPoints) == 14);
static_assert(offsetof(SKiv3_3StoredRef, dwSpare1) == 214);

// 448 = 6 + 4 × 48 + 230 + 2 + 18.
static_assert(sizeof(SKiv3_3ToFDetect) == 448);
static_assert(offsetof(SKiv3_3ToFDetect, fInitialValue) == 2);
static_assert(offsetof(SKiv3_3ToFDetect, Threshold) == 6);
static_assert(offsetof(SKiv3_3ToFDetect, Monopole) == 54);
static_assert(offsetof(SKiv3_3ToFDetect, Spare) == 102);
static_assert(offsetof(SKiv3_3ToFDetect, Sideband) == 150);
static_assert(offsetof(SKiv3_3ToFDetect, Reference) == 198);
static_assert(offsetof(SKiv3_3ToFDetect, wLength) == 428);
static_assert(offsetof(SKiv3_3ToFDetect, bySpare) == 430);

static_assert(sizeof(SBlocks) == 38);
static_assert(offsetof(SBlocks, byNumber) == 2);
static_assert(offsetof(SBlocks, byAuxNumber) == 3);
static_assert(offsetof(SBlocks, fOffset) == 4);
static_assert(offsetof(SBlocks, fCoeff) == 8);
static_assert(offsetof(SBlocks, wThresholds) == 12);
static_assert(offsetof(SBlocks, dwSpare) == 26);

static_assert(sizeof(SCheck) == 30);
static_assert(offsetof(SCheck, byWindow) == 1);
static_assert(offsetof(SCheck, wRepeat) == 2);
static_assert(offsetof(SCheck, wThreshold) == 4);
static_assert(offsetof(SCheck, byGainIdealMin) == 6);
static_assert(offsetof(SCheck, byGainIdealMax) == 7);
static_assert(offsetof(SCheck, byHysteresis) == 8);
static_assert(offsetof(SCheck, byAutoPosProp) == 9);
static_assert(offsetof(SCheck, wSearchStart) == 10);
static_assert(offsetof(SCheck, wSearchEnd) == 12);
static_assert(offsetof(SCheck, byDiffThreshold) == 14);
static_assert(offsetof(SCheck, bySignalThreshold) == 15);
static_assert(offsetof(SCheck, byRecFdbck) == 16);
static_assert(offsetof(SCheck, byAGCLimit) == 17);
static_assert(offsetof(SCheck, dwSpare) == 18);

// 1304 = 48 + 24 + 28 + 120 + 100 + 286 + 448 + 38 + 30 + 180 + 2.
static_assert(sizeof(SKiv3_3Configuration) == 1304);
static_assert(offsetof(SKiv3_3Configuration, Kiv3_3PingSignal) == 48);
static_assert(offsetof(SKiv3_3Configuration, Capture) == 72);
static_assert(offsetof(SKiv3_3Configuration, PreProcess) == 100);
static_assert(offsetof(SKiv3_3Configuration, Kiv3_3Process) == 220);
static_assert(offsetof(SKiv3_3Configuration, Kiv3_3PostProcess) == 320);
static_assert(offsetof(SKiv3_3Configuration, Kiv3_3ToF) == 606);
static_assert(offsetof(SKiv3_3Configuration, Averaging) == 1054);
static_assert(offsetof(SKiv3_3Configuration, Auto) == 1092);
static_assert(offsetof(SKiv3_3Configuration, Controls) == 1122);
// The checksum takes the record's last two bytes.
static_assert(offsetof(SKiv3_3Configuration, wChecksum) == 1302);
