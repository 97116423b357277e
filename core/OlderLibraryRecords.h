// The flow and measurement records of the older communication libraries
// (Kiv3_2_25 and Kiv3_2M). They exist only at those libraries' boundary: the
// links convert them into SFlowInfo and SMeasurementExt at once. Byte-packed
// and little-endian; sizes and offsets are pinned below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/GlobalTypes.h"
#include "core/MeterRecords.h"

#pragma pack(push, 1)

// ---------------------------------------------------------------------------
// Kiv3_2_25

// One live flow frame of the Kiv3_2_25 library.
struct SFlowInfo3225 {
    // With pack(1) nothing is padded, so each field starts where the previous one ends: four
    // single bytes, then five 4-byte values from offset 4 to 24. Reordering, resizing or inserting
    // a field moves the offsets that VARSEN_OLDER_FLOW_LAYOUT asserts.
    std::uint8_t byResultInfo;   // result format bits
    CBatchState Batch;
    CRelayState Relay;
    std::uint8_t byGain;         // gain index in the low nibble
    float fFlowLPS;              // litres per second
    std::uint32_t dwTotalLitres; // not used
    float fFilteredFlow;
    float fFlow;                 // in the user unit and rate
    float fTotal;                // in the user unit
    // The asserted offsets fix the sizes of the types from the included headers: Analog 6 bytes
    // (24 to 30), three 8-byte Digital entries (30 to 54), Stats 16, LCDCurrent 1 and LCD 8. A
    // change to any of those types fails the build here.
    SAnalogInfo Analog;
    SDigitalPinState Digital[3]; // pin 1 first, as in SFlowInfo
    SProcStats Stats;
    CLCDCurrentDisplay LCDCurrent;
    std::uint8_t byFlowStatus;   // flow status bits
    SLCDDisplay LCD;
    // 24 bytes from offset 80 end the frame at 104, the size asserted for both flow frames and the
    // offset of byReserved in each measurement.
    std::uint8_t bySignal[24];   // signal levels
};

struct SSamplePoint3225 {
    // wIndex is two bytes, so fTime sits unaligned at offset 2; the record is 2 + 4 + six 2-byte
    // samples + two 4-byte phases + 2 = 28 bytes.
    std::uint16_t wIndex;
    float fTime;
    std::int16_t iUpData;
    std::int16_t iDownData;
    std::int16_t iUpI;
    std::int16_t iUpQ;
    std::int16_t iDownI;
    std::int16_t iDownQ;
    std::int32_t lUpPhase;
    std::int32_t lDownPhase;
    std::int16_t iDiffAmp;
};

struct STofInfo3225 {
    float fRawToF;
    float fFilteredToF;
    // The two bytes after the ToF floats leave fSampleFraction at offset 10 and lArea at 14, which
    // only packing allows; the record ends at 22.
    std::uint8_t byStart;
    std::uint8_t byEnd;
    float fSampleFraction;
    std::int32_t lArea;
    float fSoSToF;
};

struct SPhaseDetInfo3225 {
    std::uint8_t byStart;
    std::uint8_t byEnd;
    std::uint8_t bySamples;
    std::uint8_t bySampleUsed;
    float fMean;
    float fVariance;
};

struct SBatchInfo3225 {
    std::uint32_t dwTimeReading;
    std::uint32_t dwTimeStop;
};

struct SConstants3225 {
    float fPingFrequencyMHz;
    float fSamplingRateMHz;
    // Seven floats, 28 bytes, from offset 8 to 36.
    float fBlockBoundaries[7];
    float fDemodFreq;
    float fAreaDivider;
    float fPingLengthus;
    std::uint16_t wMIPSPerSample;
    // Ends the constants at 52 bytes, which is where fCalculations starts in SAlgDetail3225.
    std::uint16_t wReserved;
};

struct SAlgDetail3225 {
    SConstants3225 Derived;
    // 30 floats from 52 to 172, then 30 16-bit values from 172 to 232.
    float fCalculations[30];
    std::int16_t iIntVals[30];
};

struct SDataChannels3225 {
    float fOffset;
    float fPhaseOffset;
    float fSamplingRate;
    // Each sample array is 150 16-bit values, 300 bytes, so after the 12 bytes of floats the
    // arrays start at 12, 312, 612 and 912 and the record is 1212 bytes.
    std::int16_t iUpData[150];
    std::int16_t iDownData[150];
    std::int16_t iDiffPhase[150];  // scaled 16-bit samples (DecodeScaled16)
    std::int16_t iDiffAmp[150];
};

// The full measurement of the Kiv3_2_25 library.
struct SMeasurement3225 {
    SFlowInfo3225 Info;
    // Info takes 104 bytes, so this byte is at 104 and AppStatus, asserted to one byte, at 105;
    // iMaxSample then lies at the even offset 106.
    std::uint8_t byReserved;
    CAppStatus AppStatus;
    std::int16_t iMaxSample;   // largest sample
    float fRawFlowLPS;
    std::uint32_t dwFPGATime;  // microseconds
    float fAdjustment;
    float fSoSAdj;
    // From here: Point 124 to 152, ToF 152 to 174, Phase 174 to 186, fTemp 186 to 190, Batch 190
    // to 198, Detail 198 to 430 and Channels 430 to 1642, the measurement's size.
    SSamplePoint3225 Point;
    STofInfo3225 ToF;
    SPhaseDetInfo3225 Phase;
    float fTemp;
    SBatchInfo3225 Batch;
    SAlgDetail3225 Detail;
    SDataChannels3225 Channels;
};

// ---------------------------------------------------------------------------
// Kiv3_2M

// The same fields, offsets and meanings as SFlowInfo3225; a type of its own
// because the two libraries' frames convert differently.
struct SFlowInfo32M {
    // Checked by the same VARSEN_OLDER_FLOW_LAYOUT as SFlowInfo3225, with the same asserted size,
    // so a change to either frame alone fails the build.
    std::uint8_t byResultInfo;
    CBatchState Batch;
    CRelayState Relay;
    std::uint8_t byGain;
    float fFlowLPS;
    std::uint32_t dwTotalLitres;
    float fFilteredFlow;
    float fFlow;
    float fTotal;
    SAnalogInfo Analog;
    SDigitalPinState Digital[3];
    SProcStats Stats;
    CLCDCurrentDisplay LCDCurrent;
    std::uint8_t byFlowStatus;
    SLCDDisplay LCD;
    std::uint8_t bySignal[24];
};

using SSamplePoint32M = SSamplePoint3225;
using SPhaseDetInfo32M = SPhaseDetInfo3225;

struct STofInfo32M {
    // Three floats come before the byte pair here, so byStart is at 12 and the record is 26 bytes,
    // four more than STofInfo3225. That shifts Phase, fTemp, Batch and Detail in SMeasurement32M
    // four bytes past their SMeasurement3225 offsets.
    float fDiffToF;
    float fChirpToF;
    float fChirpPhase;
    std::uint8_t byStart;
    std::uint8_t byEnd;
    float fSampleFraction;
    std::int32_t lArea;
    float fSpare;
};

struct SBatchInfo32M {
    std::uint32_t dwTimeReading;
    std::uint32_t dwTimeStop;
};

struct SConstants32M {
    float fPingFrequencyMHz;
    float fSamplingRateMHz;
    // fSpare1 moves fBlockBoundaries to offset 12, and fSpare2 sits right after fDemodFreq where
    // SConstants3225 has fAreaDivider, so this record is 56 bytes and SAlgDetail32M's arrays start
    // at 56 and 176.
    float fSpare1;
    float fBlockBoundaries[7];
    float fDemodFreq;
    float fSpare2;
    float fPingLengthus;
    std::uint16_t wMIPSPerSample;
    std::uint16_t wSpare3;
};

struct SAlgDetail32M {
    SConstants32M Derived;
    float fCalculations[30];
    std::int16_t iIntVals[30];
};

struct SDataChannels32M {
    float fOffset;
    float fPhaseOffset;
    float fSamplingRate;
    std::int16_t iUpData[150];
    std::int16_t iDownData[150];
    // These two arrays hold 100 entries, not 150: 12 + 300 + 300 + 200 + 200 = 1012 bytes, with
    // iDiffAmp at 812.
    std::int16_t iDiffPhase[100];  // scaled 16-bit samples (DecodeScaled16)
    std::int16_t iDiffAmp[100];
};

// The full measurement of the Kiv3_2M library.
struct SMeasurement32M {
    SFlowInfo32M Info;
    std::uint8_t byReserved;
    CAppStatus AppStatus;
    std::int16_t iMaxSample;
    float fRawFlowLPS;
    std::uint32_t dwFPGATime;  // microseconds
    float fAdjustment;
    float fSoSAdj;
    SSamplePoint32M Point;
    // The fields up to Point match SMeasurement3225 offset for offset; after the longer ToF and
    // Detail, Channels lies at 438 and the record ends at 438 + 1012 = 1450.
    STofInfo32M ToF;
    SPhaseDetInfo32M Phase;
    float fTemp;
    SBatchInfo32M Batch;
    SAlgDetail32M Detail;
    SDataChannels32M Channels;
};

#pragma pack(pop)

// ---------------------------------------------------------------------------
// Layout

#define VARSEN_OLDER_RECORD_SIZE(T, n)                               \
    static_assert(sizeof(T) == (n), #T " has the wrong size");       \
    static_assert(std::is_trivially_copyable_v<T>, #T " must be copyable as bytes")

// Each line fails the build when a record's size differs from the figure given, or when a member
// makes the record not trivially copyable, which copying a record as raw bytes needs.
VARSEN_OLDER_RECORD_SIZE(SFlowInfo3225, 104);
VARSEN_OLDER_RECORD_SIZE(SSamplePoint3225, 28);
VARSEN_OLDER_RECORD_SIZE(STofInfo3225, 22);
VARSEN_OLDER_RECORD_SIZE(SPhaseDetInfo3225, 12);
VARSEN_OLDER_RECORD_SIZE(SBatchInfo3225, 8);
VARSEN_OLDER_RECORD_SIZE(SConstants3225, 52);
VARSEN_OLDER_RECORD_SIZE(SAlgDetail3225, 232);
VARSEN_OLDER_RECORD_SIZE(SDataChannels3225, 1212);
VARSEN_OLDER_RECORD_SIZE(SMeasurement3225, 1642);
VARSEN_OLDER_RECORD_SIZE(SFlowInfo32M, 104);
VARSEN_OLDER_RECORD_SIZE(STofInfo32M, 26);
VARSEN_OLDER_RECORD_SIZE(SBatchInfo32M, 8);
VARSEN_OLDER_RECORD_SIZE(SConstants32M, 56);
VARSEN_OLDER_RECORD_SIZE(SAlgDetail32M, 236);
VARSEN_OLDER_RECORD_SIZE(SDataChannels32M, 1012);
VARSEN_OLDER_RECORD_SIZE(SMeasurement32M, 1450);

#undef VARSEN_OLDER_RECORD_SIZE

// Compares offsetof with the expected offset at compile time; the message names the record and the
// field that moved.
#define VARSEN_OLDER_FIELD_AT(T, f, n) \
    static_assert(offsetof(T, f) == (n), #T "." #f " is at the wrong offset")

// Both flow frames share one layout.
#define VARSEN_OLDER_FLOW_LAYOUT(T)                 \
    VARSEN_OLDER_FIELD_AT(T, byResultInfo, 0);      \
    VARSEN_OLDER_FIELD_AT(T, Batch, 1);             \
    VARSEN_OLDER_FIELD_AT(T, Relay, 2);             \
    VARSEN_OLDER_FIELD_AT(T, byGain, 3);            \
    VARSEN_OLDER_FIELD_AT(T, fFlowLPS, 4);          \
    VARSEN_OLDER_FIELD_AT(T, dwTotalLitres, 8);     \
    VARSEN_OLDER_FIELD_AT(T, fFilteredFlow, 12);    \
    VARSEN_OLDER_FIELD_AT(T, fFlow, 16);            \
    VARSEN_OLDER_FIELD_AT(T, fTotal, 20);           \
    VARSEN_OLDER_FIELD_AT(T, Analog, 24);           \
    VARSEN_OLDER_FIELD_AT(T, Digital, 30);          \
    VARSEN_OLDER_FIELD_AT(T, Stats, 54);            \
    VARSEN_OLDER_FIELD_AT(T, LCDCurrent, 70);       \
    VARSEN_OLDER_FIELD_AT(T, byFlowStatus, 71);     \
    VARSEN_OLDER_FIELD_AT(T, LCD, 72);              \
    VARSEN_OLDER_FIELD_AT(T, bySignal, 80)

// Checks all sixteen flow fields of each library's frame against the one shared layout.
VARSEN_OLDER_FLOW_LAYOUT(SFlowInfo3225);
VARSEN_OLDER_FLOW_LAYOUT(SFlowInfo32M);
#undef VARSEN_OLDER_FLOW_LAYOUT

// Each offset is the previous offset plus the previous field's width, for example lUpPhase at 18
// after six 2-byte samples from 6.
VARSEN_OLDER_FIELD_AT(SSamplePoint3225, wIndex, 0);
VARSEN_OLDER_FIELD_AT(SSamplePoint3225, fTime, 2);
VARSEN_OLDER_FIELD_AT(SSamplePoint3225, iUpData, 6);
VARSEN_OLDER_FIELD_AT(SSamplePoint3225, iDownData, 8);
VARSEN_OLDER_FIELD_AT(SSamplePoint3225, iUpI, 10);
VARSEN_OLDER_FIELD_AT(SSamplePoint3225, iUpQ, 12);
VARSEN_OLDER_FIELD_AT(SSamplePoint3225, iDownI, 14);
VARSEN_OLDER_FIELD_AT(SSamplePoint3225, iDownQ, 16);
VARSEN_OLDER_FIELD_AT(SSamplePoint3225, lUpPhase, 18);
VARSEN_OLDER_FIELD_AT(SSamplePoint3225, lDownPhase, 22);
VARSEN_OLDER_FIELD_AT(SSamplePoint3225, iDiffAmp, 26);

VARSEN_OLDER_FIELD_AT(STofInfo3225, fRawToF, 0);
VARSEN_OLDER_FIELD_AT(STofInfo3225, fFilteredToF, 4);
VARSEN_OLDER_FIELD_AT(STofInfo3225, byStart, 8);
VARSEN_OLDER_FIELD_AT(STofInfo3225, byEnd, 9);
VARSEN_OLDER_FIELD_AT(STofInfo3225, fSampleFraction, 10);
VARSEN_OLDER_FIELD_AT(STofInfo3225, lArea, 14);
VARSEN_OLDER_FIELD_AT(STofInfo3225, fSoSToF, 18);

VARSEN_OLDER_FIELD_AT(SPhaseDetInfo3225, byStart, 0);
VARSEN_OLDER_FIELD_AT(SPhaseDetInfo3225, byEnd, 1);
VARSEN_OLDER_FIELD_AT(SPhaseDetInfo3225, bySamples, 2);
VARSEN_OLDER_FIELD_AT(SPhaseDetInfo3225, bySampleUsed, 3);
VARSEN_OLDER_FIELD_AT(SPhaseDetInfo3225, fMean, 4);
VARSEN_OLDER_FIELD_AT(SPhaseDetInfo3225, fVariance, 8);

VARSEN_OLDER_FIELD_AT(SBatchInfo3225, dwTimeReading, 0);
VARSEN_OLDER_FIELD_AT(SBatchInfo3225, dwTimeStop, 4);

VARSEN_OLDER_FIELD_AT(SConstants3225, fPingFrequencyMHz, 0);
VARSEN_OLDER_FIELD_AT(SConstants3225, fSamplingRateMHz, 4);
// fDemodFreq below follows at 8 + 7 × 4 = 36.
VARSEN_OLDER_FIELD_AT(SConstants3225, fBlockBoundaries, 8);
VARSEN_OLDER_FIELD_AT(SConstants3225, fDemodFreq, 36);
VARSEN_OLDER_FIELD_AT(SConstants3225, fAreaDivider, 40);
VARSEN_OLDER_FIELD_AT(SConstants3225, fPingLengthus, 44);
VARSEN_OLDER_FIELD_AT(SConstants3225, wMIPSPerSample, 48);
VARSEN_OLDER_FIELD_AT(SConstants3225, wReserved, 50);

VARSEN_OLDER_FIELD_AT(SAlgDetail3225, Derived, 0);
VARSEN_OLDER_FIELD_AT(SAlgDetail3225, fCalculations, 52);
VARSEN_OLDER_FIELD_AT(SAlgDetail3225, iIntVals, 172);

VARSEN_OLDER_FIELD_AT(SDataChannels3225, fOffset, 0);
VARSEN_OLDER_FIELD_AT(SDataChannels3225, fPhaseOffset, 4);
VARSEN_OLDER_FIELD_AT(SDataChannels3225, fSamplingRate, 8);
VARSEN_OLDER_FIELD_AT(SDataChannels3225, iUpData, 12);
VARSEN_OLDER_FIELD_AT(SDataChannels3225, iDownData, 312);
VARSEN_OLDER_FIELD_AT(SDataChannels3225, iDiffPhase, 612);
VARSEN_OLDER_FIELD_AT(SDataChannels3225, iDiffAmp, 912);

VARSEN_OLDER_FIELD_AT(SMeasurement3225, Info, 0);
VARSEN_OLDER_FIELD_AT(SMeasurement3225, byReserved, 104);
VARSEN_OLDER_FIELD_AT(SMeasurement3225, AppStatus, 105);
VARSEN_OLDER_FIELD_AT(SMeasurement3225, iMaxSample, 106);
VARSEN_OLDER_FIELD_AT(SMeasurement3225, fRawFlowLPS, 108);
VARSEN_OLDER_FIELD_AT(SMeasurement3225, dwFPGATime, 112);
VARSEN_OLDER_FIELD_AT(SMeasurement3225, fAdjustment, 116);
VARSEN_OLDER_FIELD_AT(SMeasurement3225, fSoSAdj, 120);
VARSEN_OLDER_FIELD_AT(SMeasurement3225, Point, 124);
VARSEN_OLDER_FIELD_AT(SMeasurement3225, ToF, 152);
VARSEN_OLDER_FIELD_AT(SMeasurement3225, Phase, 174);
VARSEN_OLDER_FIELD_AT(SMeasurement3225, fTemp, 186);
VARSEN_OLDER_FIELD_AT(SMeasurement3225, Batch, 190);
VARSEN_OLDER_FIELD_AT(SMeasurement3225, Detail, 198);
// 430 = 198 + 232, the size of SAlgDetail3225.
VARSEN_OLDER_FIELD_AT(SMeasurement3225, Channels, 430);

VARSEN_OLDER_FIELD_AT(STofInfo32M, fDiffToF, 0);
VARSEN_OLDER_FIELD_AT(STofInfo32M, fChirpToF, 4);
VARSEN_OLDER_FIELD_AT(STofInfo32M, fChirpPhase, 8);
VARSEN_OLDER_FIELD_AT(STofInfo32M, byStart, 12);
VARSEN_OLDER_FIELD_AT(STofInfo32M, byEnd, 13);
VARSEN_OLDER_FIELD_AT(STofInfo32M, fSampleFraction, 14);
VARSEN_OLDER_FIELD_AT(STofInfo32M, lArea, 18);
VARSEN_OLDER_FIELD_AT(STofInfo32M, fSpare, 22);

VARSEN_OLDER_FIELD_AT(SBatchInfo32M, dwTimeReading, 0);
VARSEN_OLDER_FIELD_AT(SBatchInfo32M, dwTimeStop, 4);

VARSEN_OLDER_FIELD_AT(SConstants32M, fPingFrequencyMHz, 0);
VARSEN_OLDER_FIELD_AT(SConstants32M, fSamplingRateMHz, 4);
VARSEN_OLDER_FIELD_AT(SConstants32M, fSpare1, 8);
VARSEN_OLDER_FIELD_AT(SConstants32M, fBlockBoundaries, 12);
VARSEN_OLDER_FIELD_AT(SConstants32M, fDemodFreq, 40);
VARSEN_OLDER_FIELD_AT(SConstants32M, fSpare2, 44);
VARSEN_OLDER_FIELD_AT(SConstants32M, fPingLengthus, 48);
VARSEN_OLDER_FIELD_AT(SConstants32M, wMIPSPerSample, 52);
VARSEN_OLDER_FIELD_AT(SConstants32M, wSpare3, 54);

VARSEN_OLDER_FIELD_AT(SAlgDetail32M, Derived, 0);
// 56 because SConstants32M is four bytes longer than SConstants3225; iIntVals follows 120 bytes
// later at 176.
VARSEN_OLDER_FIELD_AT(SAlgDetail32M, fCalculations, 56);
VARSEN_OLDER_FIELD_AT(SAlgDetail32M, iIntVals, 176);

VARSEN_OLDER_FIELD_AT(SDataChannels32M, fOffset, 0);
VARSEN_OLDER_FIELD_AT(SDataChannels32M, fPhaseOffset, 4);
VARSEN_OLDER_FIELD_AT(SDataChannels32M, fSamplingRate, 8);
VARSEN_OLDER_FIELD_AT(SDataChannels32M, iUpData, 12);
VARSEN_OLDER_FIELD_AT(SDataChannels32M, iDownData, 312);
VARSEN_OLDER_FIELD_AT(SDataChannels32M, iDiffPhase, 612);
VARSEN_OLDER_FIELD_AT(SDataChannels32M, iDiffAmp, 812);

VARSEN_OLDER_FIELD_AT(SMeasurement32M, Info, 0);
VARSEN_OLDER_FIELD_AT(SMeasurement32M, byReserved, 104);
VARSEN_OLDER_FIELD_AT(SMeasurement32M, AppStatus, 105);
VARSEN_OLDER_FIELD_AT(SMeasurement32M, iMaxSample, 106);
VARSEN_OLDER_FIELD_AT(SMeasurement32M, fRawFlowLPS, 108);
VARSEN_OLDER_FIELD_AT(SMeasurement32M, dwFPGATime, 112);
VARSEN_OLDER_FIELD_AT(SMeasurement32M, fAdjustment, 116);
VARSEN_OLDER_FIELD_AT(SMeasurement32M, fSoSAdj, 120);
VARSEN_OLDER_FIELD_AT(SMeasurement32M, Point, 124);
VARSEN_OLDER_FIELD_AT(SMeasurement32M, ToF, 152);
// 178, four bytes later than in SMeasurement3225, because STofInfo32M is 26 bytes.
VARSEN_OLDER_FIELD_AT(SMeasurement32M, Phase, 178);
VARSEN_OLDER_FIELD_AT(SMeasurement32M, fTemp, 190);
VARSEN_OLDER_FIELD_AT(SMeasurement32M, Batch, 194);
VARSEN_OLDER_FIELD_AT(SMeasurement32M, Detail, 202);
// 438 = 202 + 236, the size of SAlgDetail32M.
VARSEN_OLDER_FIELD_AT(SMeasurement32M, Channels, 438);

#undef VARSEN_OLDER_FIELD_AT
