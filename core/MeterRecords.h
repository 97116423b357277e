// The records that carry the meter's data between the communication
// libraries, the links and the windows. Their layout is the libraries' wire
// format: byte-packed, little-endian, every field at a fixed offset. The
// static_asserts at the end pin each size and offset; a change that moves a
// field breaks the build, not the meter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/Checksum.h"
#include "core/GlobalTypes.h"

#pragma pack(push, 1)

// ---------------------------------------------------------------------------
// User settings

struct SLCDOptions {
    CLCDMode LCDMode;
    CViewingFilter Filter;
    std::uint8_t byRateDPPos;
    std::uint8_t byTotalDPPos;
};

struct SLEDOptions {
    float fRateFSD;
};

struct SDisplayConfig {
    CDisplayMode Mode;
    std::uint8_t byOptions;
    CUnitType Units;  // index into the unit table
    CRatePer Rate;    // index into the rate table
    SLCDOptions LCD;
    SLEDOptions LED;
};

// Bits of SDisplayConfig::byOptions.
inline constexpr std::uint8_t DisplayReverseFlowDecreasesTotal = 0x80;  // negative flow counts the total down
inline constexpr std::uint8_t DisplayRHButtonKeepsTotal = 0x40;         // the right-hand key does not reset the total

struct SCalibration {
    float fDensity;  // multiplies the mass units and the custom unit
    float fScale;
    float fCutOff;
    std::int8_t sbOffset;
    std::uint8_t bySpare;
};

struct SDigitalPinSettings {
    CPinType PinMode;
    CInputType InputMode;
    std::uint8_t byFixedWidth;  // 0.1 ms steps
    COutputType OutputMode;
    std::uint8_t byOptions;     // polarity, edges, latching
    std::uint8_t byHysteresis;  // percent
    float fPulsePerUnit;
    float fFlowThresholdHigh;
    float fFlowThresholdLow;
};

// Bits of SDigitalPinSettings::byOptions.
inline constexpr std::uint8_t PinInverted = 0x01;     // alarm, direction and no-liquid outputs: sense inverted
inline constexpr std::uint8_t PinEdgeBits = 0x0E;     // an input's edge, one of the four below
inline constexpr std::uint8_t PinEdgeRising = 0x02;
inline constexpr std::uint8_t PinEdgeFalling = 0x04;
inline constexpr std::uint8_t PinEdgeBoth = 0x06;
inline constexpr std::uint8_t PinLevelHigh = 0x08;    // the pulse-input display's high level (0 its low level)
inline constexpr std::uint8_t PinLatching = 0x10;     // an alarm stays on until reset
inline constexpr std::uint8_t PinLatchLow = 0x20;     // a single alarm latches on its low threshold
inline constexpr std::uint8_t PinSynchronous = 0x40;  // synchronous pulse output
inline constexpr std::uint8_t PinFixedWidth = 0x80;   // synchronous pulses of byFixedWidth each

struct SRelayConfig {
    CRelayMode RelayMode;
    std::int8_t sbHysteresis;
    std::uint16_t wBatchControl;
    float fFlowThreshold;
};

struct SAnalogConfig {
    CAnalogMode Mode;
    std::uint8_t bySpare;
    float fLowEndpointRate;
    float fHighEndpointRate;
};

struct SAdvancedConfig {
    std::uint16_t wAdditionalSettings;
    std::uint8_t byNoLiquidTC;
    std::uint8_t byMedianFilterSize;
    float fSpare;
    // Six (rate, k-factor) points in the compact 16-bit float of device data:
    // Correction[i][0] the rate, Correction[i][1] the k-factor.
    std::uint16_t Correction[6][2];
    // Bits 0-13 the PIN (0 = none), bit 14 the whole settings frame locked.
    // Never written to a trace line.
    std::uint16_t wPassword;
};

// Bits of SAdvancedConfig::wAdditionalSettings.
inline constexpr std::uint16_t AdvancedLimitGain = 1u << 3;
inline constexpr std::uint16_t AdvancedDisableTempComp = 1u << 4;
inline constexpr unsigned AdvancedResponseTimeShift = 5;  // the pulse-input response-time code, 0-7
inline constexpr std::uint16_t AdvancedResponseTimeBits = 0x7u << AdvancedResponseTimeShift;
inline constexpr std::uint16_t AdvancedReedInput = 0x0100;  // the pulse input is a reed switch
inline constexpr unsigned AdvancedEdgeShift = 9;            // the pulse input's edge detection, 0-3
inline constexpr std::uint16_t AdvancedEdgeBits = 0x3u << AdvancedEdgeShift;
inline constexpr std::uint16_t AdvancedMagneticSwitch = 1u << 11;  // the magnetic switch resets the total

// Bits of SAdvancedConfig::wPassword.
inline constexpr std::uint16_t MeterPinDigits = 0x3FFF;   // the PIN itself, 0 = none
inline constexpr std::uint16_t MeterPinLocksAll = 0x4000; // the whole settings frame locked, not only advanced
inline constexpr std::uint16_t MeterPinFlags = 0xC000;    // the bits a PIN change carries along

// The user settings of one meter or display, exchanged whole with the meter.
struct SUserConfig {
    std::uint16_t wOption;
    SDisplayConfig Display;
    SCalibration Cal;
    SDigitalPinSettings Pins[3];  // pin 1 first
    SRelayConfig Relay;
    SAnalogConfig Analog;
    SAdvancedConfig Advanced;
    std::uint16_t wChecksum;  // sum of the 67 words before it
};

// ---------------------------------------------------------------------------
// Flow frame

struct SBoardInfo {
    // Bits 8-15 the board type (CBoardType), bits 4-7 the issue (CIssueNumber).
    std::uint16_t wHardware;
    // Bits 12-15 major, 8-11 minor, 0-7 build; on boot-loader boards bit 15
    // marks a development build.
    std::uint16_t wSoftware;
    char chSerialNumber[18];  // NUL-terminated; all bytes 0xFF = none
    float fWhen;
};

// State of one I/O pin in a flow frame.
struct SDigitalPinState {
    std::uint8_t byState;      // state code
    std::uint8_t bySpare;      // not read
    std::uint16_t wInputLevel; // non-zero = high
    float fValue;
};

struct SAnalogInfo {
    CAnalogOutputState Status;
    // Bit 7 output powered, bit 4 fault; bits 0-1: 0 in range, 1 overflow,
    // 2 underflow, 3 error.
    std::uint8_t byFlags;
    float fValue;
};

// Bits of SAnalogInfo::byFlags.
inline constexpr std::uint8_t AnalogPowered = 0x80;
inline constexpr std::uint8_t AnalogFault = 0x10;
inline constexpr std::uint8_t AnalogRangeBits = 0x03;  // 0 in range, 1 overflow, 2 underflow, 3 error

struct SProcStats {
    std::uint8_t byProcStat;
    std::uint8_t byCount;
    std::uint16_t wTTotal;
    std::uint32_t dwTimeStamp;
    std::uint16_t wTCapture;
    std::uint16_t wTProcess;
    std::uint16_t wTOutputs;
    std::uint16_t wTTransmit;
};

// The meter display contents: six characters, the decimal point position,
// and the unit code (low nibble) and rate code (high nibble).
struct SLCDDisplay {
    std::uint8_t byNumbers[6];
    std::uint8_t byDPPos;
    std::uint8_t byRateUnit;
};

// One live flow frame of the meter.
struct SFlowInfo {
    std::uint16_t wStatus;
    SBoardInfo Board;
    std::uint8_t byResultFormat;  // bit 7: the meter is in test mode
    CBatchState Batch;
    CRelayState Relay;
    std::uint8_t byBlockGain;  // low nibble gain index, high nibble block index
    float fPhase;
    float fFlowLPS;
    std::uint32_t deprecated_dwTotalLitres;
    float fFilteredFlow;
    float fFlow;   // in the user unit and rate
    float fTotal;  // in the user unit
    float fTemp;   // degrees Celsius
    std::uint32_t dwAccTotalL;
    std::uint16_t wAccTotalU;  // 65535: no accumulated total
    std::uint16_t wSpare3;
    float fSpare[4];
    SDigitalPinState Digital[3];  // pin 1 first
    SAnalogInfo Analog;
    SProcStats Stats;
    std::uint8_t byMaxSignal;
    CLCDCurrentDisplay LCDCurrent;
    std::uint8_t bySpare1;
    std::uint8_t bySpare2;
    SLCDDisplay LCD;
    std::uint8_t bySignal[24];  // amplitude samples, 6 bits each, LSB first
};

// Bits of SFlowInfo::wStatus.
inline constexpr std::uint16_t FlowStatusFluidText = 1u << 1;  // the meter's display shows " Fluid" for a value
inline constexpr std::uint16_t FlowStatusNulled = 1u << 5;     // a zero null is in force
inline constexpr std::uint16_t FlowStatusNulling = 1u << 6;    // a zero null is under way

// Bits of SFlowInfo::byResultFormat.
inline constexpr std::uint8_t ResultFormatTestMode = 0x80;  // the meter is in test mode

// ---------------------------------------------------------------------------
// Status

struct SSysStatus {
    std::uint8_t byAppStatus;   // low nibble CAppStatus; bit 7 scrambled image
    std::uint8_t byFPGAStatus;  // CFPGAStatus
};

// Bits of SSysStatus::byAppStatus (and SSysStatusEx's).
inline constexpr std::uint8_t AppStatusStateBits = 0x0F;  // CAppStatus
inline constexpr std::uint8_t AppStatusOlivePanel = 0x10; // shown as an olive App panel (maroon without)
inline constexpr std::uint8_t AppStatusSilverText = 0x20; // shown as silver App text (yellow without)
inline constexpr std::uint8_t AppStatusOSBoot = 0x40;     // shown as the OS panel's boot colour (black without)
inline constexpr std::uint8_t AppStatusScrambled = 0x80;  // the application image is scrambled

// The meter operating system's status as the link core holds it.
struct SOSStatus {
    SSysStatus SysInfo;
    std::uint16_t wOSVer;
    std::uint16_t wAppVer;
    std::uint16_t wFPGAVer;
    SBoardInfo Board;
};

// The extended status of the older libraries.
struct SSysStatusEx {
    std::uint8_t byAppStatus;
    std::uint8_t byFPGAStatus;
    std::uint16_t wOSVer;
    std::uint16_t wAppVer;
    std::uint16_t wFPGAVer;
    CBoardType Board;
    CIssueNumber Issue;
    std::uint32_t dwSpare;
};

// ---------------------------------------------------------------------------
// Measurements

struct SComplex16 {
    std::int16_t iReal;
    std::int16_t iImaginary;
};

struct SSamplePoint {
    std::uint16_t wIndex;
    float fTime;
    std::int16_t iUpData;
    std::int16_t iDownData;
    SComplex16 UpDemod;
    SComplex16 DownDemod;
    std::int16_t iUpPhase;
    std::int16_t iDownPhase;
    std::int16_t iDiffAmp;
};

struct SPhaseDetInfo {
    std::uint16_t wPhaseStat;
    std::uint8_t byStart;
    std::uint8_t byEnd;
    float fMean;
    float fCarrierFreq;
};

struct SMonopoleInfo {
    float fTime;
    std::uint8_t byStart;
    std::uint8_t byEnd;
};

struct SSidebandInfo {
    std::uint8_t byStart;
    std::uint8_t byEnd;
    float fTime;
    float fPhase;
    std::uint8_t byLFStart;
    std::uint8_t byLFEnd;
    float fLFTime;
    float fLFPhase;
};

struct STofInfo {
    std::uint16_t wToFStat;
    float fToF;
    float fThreshold;
    SMonopoleInfo Monopole;
    SSidebandInfo Sideband;
    float fReference;
};

struct SCorrectionInfo {
    std::uint16_t wCorrStatus;
    std::uint16_t wMaxAmplitude;
    float fLinearise;
    float fSoS;
};

struct SParameters {
    float fReal[30];
    std::int16_t iInteger[30];
};

struct SAlgorithmInfo {
    std::uint16_t wAlgStatus;
    std::uint8_t byPipePhaseStart;
    std::uint8_t byPipePhaseEnd;
    float fPipePhaseSlope;
    float fPipePhaseOffset;
    std::uint8_t bySpare[84];
};

struct SConstants {
    float fPingFrequencyMHz;
    float fSamplingRateMHz;
    float fPingFwT;
    float fBlockBoundaries[7];
    float fDemodFreq;
    float fPingFcotwT;
    float fPingLengthus;
    std::uint16_t wMIPSPerSample;
    std::uint16_t wReserved3;
};

struct SChannel {
    std::int16_t iData[150];
};

struct SCapture {
    SChannel Up;
    SChannel Down;
    std::uint16_t wStatus;
};

struct SPolarChannel {
    std::int16_t iAmplitude[100];
    std::int16_t iPhase[100];
};

struct SDataChannels {
    float fOffset;
    float fSpare;
    float fSamplingRate;
    SCapture Capture;
    SPolarChannel Difference;
    SSamplePoint Details[16];
    SCapture RawCapture;
};

// The waveform part of the program's own measurement: the library's channels
// (the first 2000 bytes, as SDataChannels) followed by the channels the
// links add.
struct SDataChannelsExt {
    float fOffset;
    float fSpare;
    float fSamplingRate;
    SCapture Capture;
    SPolarChannel Difference;
    SSamplePoint Details[16];
    SCapture RawCapture;
    SCapture AuxCapture[3];
    SPolarChannel Sum;
    // Three 100-value channels each; the links also address them as one run
    // of 300 values.
    std::int16_t UpPhase[3][100];
    std::int16_t DownPhase[3][100];
    std::int16_t AuxPhase[600];
    std::int16_t AuxData[600];
    std::uint16_t wSpare;
};

struct SLocals {
    float fTemp;
    float fActualFlow;
    std::uint32_t dwSpare1[24];
};

// The full measurement that the Kiv3_3 library reports.
struct SMeasurement {
    SFlowInfo Info;
    std::uint16_t wVersion;
    std::uint16_t wSize;
    SSamplePoint Point;
    SPhaseDetInfo Phase;
    STofInfo ToF;
    SCorrectionInfo Adjustment;
    SParameters Calculations;
    SAlgorithmInfo Algorithm;
    SConstants Derived;
    SDataChannels Channels;
};

// The program's own full measurement: its first 2590 bytes have the layout
// of SMeasurement. A diagnostic log record holds it whole.
struct SMeasurementExt {
    SFlowInfo Info;
    std::uint16_t wVersion;
    std::uint16_t wSize;
    SSamplePoint Point;
    SPhaseDetInfo Phase;
    STofInfo ToF;
    SCorrectionInfo Adjustment;
    SParameters Calculations;
    SAlgorithmInfo Algorithm;
    SConstants Derived;
    SDataChannelsExt Channels;
    SLocals Local;
};
using PSMeasurementExt = SMeasurementExt*;

// ---------------------------------------------------------------------------
// Other records

// The extended signal capture of the older libraries.
struct SExtendedCapture {
    CCheckReason Why;
    CCheckProcess Action;
    CPositionAction PosAction;
    std::uint8_t byReserved;
    std::uint16_t wOffset;
    CSamplingRate SamplingRate;
    std::uint8_t byGain;
    std::uint8_t byMaxSignal;
    std::uint8_t byMaxExtent;
    std::int8_t sbSingle[1000];
    std::uint8_t byDiff[1000];
    std::uint16_t wTSignal;
    std::uint16_t wTDifference;
    std::uint16_t wTEstimate;
    std::uint16_t wTPosition;
    std::uint16_t wSearchStart;
    std::uint16_t wSearchEnd;
    float fAutoPos;
};

struct SCaptureSettings {
    std::uint16_t wAquireLength;
    std::uint16_t wProcessLength;
    std::uint16_t wProcessOffset;
    std::uint16_t wDetailLength;
    std::uint16_t wDetailOffset;
};

// An output test request.
struct STestValues {
    std::uint8_t byTime;
    std::uint8_t byDummy;
    float fAnalogPercent;
    float fFreq[3];  // Hz, pin 1 first
};

// The meter's packed date and time.
struct SDateTime {
    std::uint32_t dwDateTime;
};

struct SAdjStep {
    float fXPosition;
    float fYValue;
};

// A linearisation or pulse-input table. In the pulse-input table x is the
// input rate and y the k-factor; a point with x = 0 is empty.
struct SAdjustment {
    CLinearisationMethod Method;
    std::uint8_t bySpare;
    float fTension;
    float fStart;
    float fEnd;
    SAdjStep Points[20];
    std::uint32_t dwSpare[3];
};

// A memory block written with WriteMemory.
struct SMemoryBlock {
    CMemoryType MemoryType;
    std::uint8_t byDummy;
    std::uint16_t wLength;  // number of data bytes
    std::uint32_t dwAddress;
    std::uint8_t byData[1024];
};

// The address part of a memory read.
struct SMemoryBlockHeader {
    CMemoryType MemoryType;
    std::uint8_t byDummy;
    std::uint16_t wLength;
    std::uint32_t dwAddress;
};

// The data of a memory read.
struct SByteData {
    std::uint8_t byData[1024];
};

struct SVersionInfo {
    std::uint32_t dwVersionNumber;
    SDateTime When;
    std::uint16_t wPacketModuleVersion;
    std::uint32_t dwFPGAVersion;
};

// FPGA state read with GetFPGAStatus.
struct SFPGAInfo {
    std::uint8_t byValidation;
    std::uint8_t byStatus;
    std::uint32_t dwVersion;
};

#pragma pack(pop)

// ---------------------------------------------------------------------------
// The user settings checksum: the 16-bit wrap-around sum of the record's
// first 67 little-endian words (bytes 0-133), held in wChecksum.

inline std::uint16_t UserConfigChecksum(const SUserConfig& config)
{
    return RecordChecksum(config);
}

inline void SetUserConfigChecksum(SUserConfig& config)
{
    config.wChecksum = UserConfigChecksum(config);
}

inline bool UserConfigChecksumValid(const SUserConfig& config)
{
    return config.wChecksum == UserConfigChecksum(config);
}

// ---------------------------------------------------------------------------
// Layout. Records hold raw bytes and are copied whole with memcpy.

#define VARSEN_RECORD_SIZE(T, n)                                        \
    static_assert(sizeof(T) == (n), #T " has the wrong size");          \
    static_assert(std::is_trivially_copyable_v<T>, #T " must be copyable as bytes")

VARSEN_RECORD_SIZE(SLCDOptions, 4);
VARSEN_RECORD_SIZE(SLEDOptions, 4);
VARSEN_RECORD_SIZE(SDisplayConfig, 12);
VARSEN_RECORD_SIZE(SCalibration, 14);
VARSEN_RECORD_SIZE(SDigitalPinSettings, 18);
VARSEN_RECORD_SIZE(SRelayConfig, 8);
VARSEN_RECORD_SIZE(SAnalogConfig, 10);
VARSEN_RECORD_SIZE(SAdvancedConfig, 34);
VARSEN_RECORD_SIZE(SUserConfig, 136);
VARSEN_RECORD_SIZE(SBoardInfo, 26);
VARSEN_RECORD_SIZE(SDigitalPinState, 8);
VARSEN_RECORD_SIZE(SAnalogInfo, 6);
VARSEN_RECORD_SIZE(SProcStats, 16);
VARSEN_RECORD_SIZE(SLCDDisplay, 8);
VARSEN_RECORD_SIZE(SFlowInfo, 166);
VARSEN_RECORD_SIZE(SSysStatus, 2);
VARSEN_RECORD_SIZE(SOSStatus, 34);
VARSEN_RECORD_SIZE(SSysStatusEx, 14);
VARSEN_RECORD_SIZE(SComplex16, 4);
VARSEN_RECORD_SIZE(SSamplePoint, 24);
VARSEN_RECORD_SIZE(SPhaseDetInfo, 12);
VARSEN_RECORD_SIZE(SMonopoleInfo, 6);
VARSEN_RECORD_SIZE(SSidebandInfo, 20);
VARSEN_RECORD_SIZE(STofInfo, 40);
VARSEN_RECORD_SIZE(SCorrectionInfo, 12);
VARSEN_RECORD_SIZE(SParameters, 180);
VARSEN_RECORD_SIZE(SAlgorithmInfo, 96);
VARSEN_RECORD_SIZE(SConstants, 56);
VARSEN_RECORD_SIZE(SChannel, 300);
VARSEN_RECORD_SIZE(SCapture, 602);
VARSEN_RECORD_SIZE(SPolarChannel, 400);
VARSEN_RECORD_SIZE(SDataChannels, 2000);
VARSEN_RECORD_SIZE(SDataChannelsExt, 7808);
VARSEN_RECORD_SIZE(SLocals, 104);
VARSEN_RECORD_SIZE(SMeasurement, 2590);
VARSEN_RECORD_SIZE(SMeasurementExt, 8502);
VARSEN_RECORD_SIZE(SExtendedCapture, 2026);
VARSEN_RECORD_SIZE(SCaptureSettings, 10);
VARSEN_RECORD_SIZE(STestValues, 18);
VARSEN_RECORD_SIZE(SDateTime, 4);
VARSEN_RECORD_SIZE(SAdjStep, 8);
VARSEN_RECORD_SIZE(SAdjustment, 186);
VARSEN_RECORD_SIZE(SMemoryBlock, 1032);
VARSEN_RECORD_SIZE(SMemoryBlockHeader, 8);
VARSEN_RECORD_SIZE(SByteData, 1024);
VARSEN_RECORD_SIZE(SVersionInfo, 14);
VARSEN_RECORD_SIZE(SFPGAInfo, 6);

#undef VARSEN_RECORD_SIZE

// Every field at its wire offset.
#define VARSEN_FIELD_AT(T, f, n) static_assert(offsetof(T, f) == (n), #T "." #f " is at the wrong offset")

VARSEN_FIELD_AT(SUserConfig, wOption, 0);
VARSEN_FIELD_AT(SUserConfig, Display, 2);
VARSEN_FIELD_AT(SUserConfig, Cal, 14);
VARSEN_FIELD_AT(SUserConfig, Pins, 28);
VARSEN_FIELD_AT(SUserConfig, Relay, 82);
VARSEN_FIELD_AT(SUserConfig, Analog, 90);
VARSEN_FIELD_AT(SUserConfig, Advanced, 100);
VARSEN_FIELD_AT(SUserConfig, wChecksum, 134);

VARSEN_FIELD_AT(SDisplayConfig, Mode, 0);
VARSEN_FIELD_AT(SDisplayConfig, byOptions, 1);
VARSEN_FIELD_AT(SDisplayConfig, Units, 2);
VARSEN_FIELD_AT(SDisplayConfig, Rate, 3);
VARSEN_FIELD_AT(SDisplayConfig, LCD, 4);
VARSEN_FIELD_AT(SDisplayConfig, LED, 8);

VARSEN_FIELD_AT(SLCDOptions, LCDMode, 0);
VARSEN_FIELD_AT(SLCDOptions, Filter, 1);
VARSEN_FIELD_AT(SLCDOptions, byRateDPPos, 2);
VARSEN_FIELD_AT(SLCDOptions, byTotalDPPos, 3);

VARSEN_FIELD_AT(SLEDOptions, fRateFSD, 0);

VARSEN_FIELD_AT(SCalibration, fDensity, 0);
VARSEN_FIELD_AT(SCalibration, fScale, 4);
VARSEN_FIELD_AT(SCalibration, fCutOff, 8);
VARSEN_FIELD_AT(SCalibration, sbOffset, 12);
VARSEN_FIELD_AT(SCalibration, bySpare, 13);

VARSEN_FIELD_AT(SDigitalPinSettings, PinMode, 0);
VARSEN_FIELD_AT(SDigitalPinSettings, InputMode, 1);
VARSEN_FIELD_AT(SDigitalPinSettings, byFixedWidth, 2);
VARSEN_FIELD_AT(SDigitalPinSettings, OutputMode, 3);
VARSEN_FIELD_AT(SDigitalPinSettings, byOptions, 4);
VARSEN_FIELD_AT(SDigitalPinSettings, byHysteresis, 5);
VARSEN_FIELD_AT(SDigitalPinSettings, fPulsePerUnit, 6);
VARSEN_FIELD_AT(SDigitalPinSettings, fFlowThresholdHigh, 10);
VARSEN_FIELD_AT(SDigitalPinSettings, fFlowThresholdLow, 14);

VARSEN_FIELD_AT(SRelayConfig, RelayMode, 0);
VARSEN_FIELD_AT(SRelayConfig, sbHysteresis, 1);
VARSEN_FIELD_AT(SRelayConfig, wBatchControl, 2);
VARSEN_FIELD_AT(SRelayConfig, fFlowThreshold, 4);

VARSEN_FIELD_AT(SAnalogConfig, Mode, 0);
VARSEN_FIELD_AT(SAnalogConfig, bySpare, 1);
VARSEN_FIELD_AT(SAnalogConfig, fLowEndpointRate, 2);
VARSEN_FIELD_AT(SAnalogConfig, fHighEndpointRate, 6);

VARSEN_FIELD_AT(SAdvancedConfig, wAdditionalSettings, 0);
VARSEN_FIELD_AT(SAdvancedConfig, byNoLiquidTC, 2);
VARSEN_FIELD_AT(SAdvancedConfig, byMedianFilterSize, 3);
VARSEN_FIELD_AT(SAdvancedConfig, fSpare, 4);
VARSEN_FIELD_AT(SAdvancedConfig, Correction, 8);
VARSEN_FIELD_AT(SAdvancedConfig, wPassword, 32);

VARSEN_FIELD_AT(SFlowInfo, wStatus, 0);
VARSEN_FIELD_AT(SFlowInfo, Board, 2);
VARSEN_FIELD_AT(SFlowInfo, byResultFormat, 28);
VARSEN_FIELD_AT(SFlowInfo, Batch, 29);
VARSEN_FIELD_AT(SFlowInfo, Relay, 30);
VARSEN_FIELD_AT(SFlowInfo, byBlockGain, 31);
VARSEN_FIELD_AT(SFlowInfo, fPhase, 32);
VARSEN_FIELD_AT(SFlowInfo, fFlowLPS, 36);
VARSEN_FIELD_AT(SFlowInfo, deprecated_dwTotalLitres, 40);
VARSEN_FIELD_AT(SFlowInfo, fFilteredFlow, 44);
VARSEN_FIELD_AT(SFlowInfo, fFlow, 48);
VARSEN_FIELD_AT(SFlowInfo, fTotal, 52);
VARSEN_FIELD_AT(SFlowInfo, fTemp, 56);
VARSEN_FIELD_AT(SFlowInfo, dwAccTotalL, 60);
VARSEN_FIELD_AT(SFlowInfo, wAccTotalU, 64);
VARSEN_FIELD_AT(SFlowInfo, wSpare3, 66);
VARSEN_FIELD_AT(SFlowInfo, fSpare, 68);
VARSEN_FIELD_AT(SFlowInfo, Digital, 84);
VARSEN_FIELD_AT(SFlowInfo, Analog, 108);
VARSEN_FIELD_AT(SFlowInfo, Stats, 114);
VARSEN_FIELD_AT(SFlowInfo, byMaxSignal, 130);
VARSEN_FIELD_AT(SFlowInfo, LCDCurrent, 131);
VARSEN_FIELD_AT(SFlowInfo, bySpare1, 132);
VARSEN_FIELD_AT(SFlowInfo, bySpare2, 133);
VARSEN_FIELD_AT(SFlowInfo, LCD, 134);
VARSEN_FIELD_AT(SFlowInfo, bySignal, 142);

VARSEN_FIELD_AT(SBoardInfo, wHardware, 0);
VARSEN_FIELD_AT(SBoardInfo, wSoftware, 2);
VARSEN_FIELD_AT(SBoardInfo, chSerialNumber, 4);
VARSEN_FIELD_AT(SBoardInfo, fWhen, 22);

VARSEN_FIELD_AT(SDigitalPinState, byState, 0);
VARSEN_FIELD_AT(SDigitalPinState, bySpare, 1);
VARSEN_FIELD_AT(SDigitalPinState, wInputLevel, 2);
VARSEN_FIELD_AT(SDigitalPinState, fValue, 4);

VARSEN_FIELD_AT(SAnalogInfo, Status, 0);
VARSEN_FIELD_AT(SAnalogInfo, byFlags, 1);
VARSEN_FIELD_AT(SAnalogInfo, fValue, 2);

VARSEN_FIELD_AT(SProcStats, byProcStat, 0);
VARSEN_FIELD_AT(SProcStats, byCount, 1);
VARSEN_FIELD_AT(SProcStats, wTTotal, 2);
VARSEN_FIELD_AT(SProcStats, dwTimeStamp, 4);
VARSEN_FIELD_AT(SProcStats, wTCapture, 8);
VARSEN_FIELD_AT(SProcStats, wTProcess, 10);
VARSEN_FIELD_AT(SProcStats, wTOutputs, 12);
VARSEN_FIELD_AT(SProcStats, wTTransmit, 14);

VARSEN_FIELD_AT(SLCDDisplay, byNumbers, 0);
VARSEN_FIELD_AT(SLCDDisplay, byDPPos, 6);
VARSEN_FIELD_AT(SLCDDisplay, byRateUnit, 7);

VARSEN_FIELD_AT(SOSStatus, SysInfo, 0);
VARSEN_FIELD_AT(SOSStatus, wOSVer, 2);
VARSEN_FIELD_AT(SOSStatus, wAppVer, 4);
VARSEN_FIELD_AT(SOSStatus, wFPGAVer, 6);
VARSEN_FIELD_AT(SOSStatus, Board, 8);

VARSEN_FIELD_AT(SSysStatus, byAppStatus, 0);
VARSEN_FIELD_AT(SSysStatus, byFPGAStatus, 1);

VARSEN_FIELD_AT(SSysStatusEx, byAppStatus, 0);
VARSEN_FIELD_AT(SSysStatusEx, byFPGAStatus, 1);
VARSEN_FIELD_AT(SSysStatusEx, wOSVer, 2);
VARSEN_FIELD_AT(SSysStatusEx, wAppVer, 4);
VARSEN_FIELD_AT(SSysStatusEx, wFPGAVer, 6);
VARSEN_FIELD_AT(SSysStatusEx, Board, 8);
VARSEN_FIELD_AT(SSysStatusEx, Issue, 9);
VARSEN_FIELD_AT(SSysStatusEx, dwSpare, 10);

VARSEN_FIELD_AT(SMeasurement, Info, 0);
VARSEN_FIELD_AT(SMeasurement, wVersion, 166);
VARSEN_FIELD_AT(SMeasurement, wSize, 168);
VARSEN_FIELD_AT(SMeasurement, Point, 170);
VARSEN_FIELD_AT(SMeasurement, Phase, 194);
VARSEN_FIELD_AT(SMeasurement, ToF, 206);
VARSEN_FIELD_AT(SMeasurement, Adjustment, 246);
VARSEN_FIELD_AT(SMeasurement, Calculations, 258);
VARSEN_FIELD_AT(SMeasurement, Algorithm, 438);
VARSEN_FIELD_AT(SMeasurement, Derived, 534);
VARSEN_FIELD_AT(SMeasurement, Channels, 590);

VARSEN_FIELD_AT(SMeasurementExt, Info, 0);
VARSEN_FIELD_AT(SMeasurementExt, wVersion, 166);
VARSEN_FIELD_AT(SMeasurementExt, wSize, 168);
VARSEN_FIELD_AT(SMeasurementExt, Point, 170);
VARSEN_FIELD_AT(SMeasurementExt, Phase, 194);
VARSEN_FIELD_AT(SMeasurementExt, ToF, 206);
VARSEN_FIELD_AT(SMeasurementExt, Adjustment, 246);
VARSEN_FIELD_AT(SMeasurementExt, Calculations, 258);
VARSEN_FIELD_AT(SMeasurementExt, Algorithm, 438);
VARSEN_FIELD_AT(SMeasurementExt, Derived, 534);
VARSEN_FIELD_AT(SMeasurementExt, Channels, 590);
VARSEN_FIELD_AT(SMeasurementExt, Local, 8398);

VARSEN_FIELD_AT(SSamplePoint, wIndex, 0);
VARSEN_FIELD_AT(SSamplePoint, fTime, 2);
VARSEN_FIELD_AT(SSamplePoint, iUpData, 6);
VARSEN_FIELD_AT(SSamplePoint, iDownData, 8);
VARSEN_FIELD_AT(SSamplePoint, UpDemod, 10);
VARSEN_FIELD_AT(SSamplePoint, DownDemod, 14);
VARSEN_FIELD_AT(SSamplePoint, iUpPhase, 18);
VARSEN_FIELD_AT(SSamplePoint, iDownPhase, 20);
VARSEN_FIELD_AT(SSamplePoint, iDiffAmp, 22);

VARSEN_FIELD_AT(SComplex16, iReal, 0);
VARSEN_FIELD_AT(SComplex16, iImaginary, 2);

VARSEN_FIELD_AT(SPhaseDetInfo, wPhaseStat, 0);
VARSEN_FIELD_AT(SPhaseDetInfo, byStart, 2);
VARSEN_FIELD_AT(SPhaseDetInfo, byEnd, 3);
VARSEN_FIELD_AT(SPhaseDetInfo, fMean, 4);
VARSEN_FIELD_AT(SPhaseDetInfo, fCarrierFreq, 8);

VARSEN_FIELD_AT(STofInfo, wToFStat, 0);
VARSEN_FIELD_AT(STofInfo, fToF, 2);
VARSEN_FIELD_AT(STofInfo, fThreshold, 6);
VARSEN_FIELD_AT(STofInfo, Monopole, 10);
VARSEN_FIELD_AT(STofInfo, Sideband, 16);
VARSEN_FIELD_AT(STofInfo, fReference, 36);

VARSEN_FIELD_AT(SMonopoleInfo, fTime, 0);
VARSEN_FIELD_AT(SMonopoleInfo, byStart, 4);
VARSEN_FIELD_AT(SMonopoleInfo, byEnd, 5);

VARSEN_FIELD_AT(SSidebandInfo, byStart, 0);
VARSEN_FIELD_AT(SSidebandInfo, byEnd, 1);
VARSEN_FIELD_AT(SSidebandInfo, fTime, 2);
VARSEN_FIELD_AT(SSidebandInfo, fPhase, 6);
VARSEN_FIELD_AT(SSidebandInfo, byLFStart, 10);
VARSEN_FIELD_AT(SSidebandInfo, byLFEnd, 11);
VARSEN_FIELD_AT(SSidebandInfo, fLFTime, 12);
VARSEN_FIELD_AT(SSidebandInfo, fLFPhase, 16);

VARSEN_FIELD_AT(SCorrectionInfo, wCorrStatus, 0);
VARSEN_FIELD_AT(SCorrectionInfo, wMaxAmplitude, 2);
VARSEN_FIELD_AT(SCorrectionInfo, fLinearise, 4);
VARSEN_FIELD_AT(SCorrectionInfo, fSoS, 8);

VARSEN_FIELD_AT(SParameters, fReal, 0);
VARSEN_FIELD_AT(SParameters, iInteger, 120);

VARSEN_FIELD_AT(SAlgorithmInfo, wAlgStatus, 0);
VARSEN_FIELD_AT(SAlgorithmInfo, byPipePhaseStart, 2);
VARSEN_FIELD_AT(SAlgorithmInfo, byPipePhaseEnd, 3);
VARSEN_FIELD_AT(SAlgorithmInfo, fPipePhaseSlope, 4);
VARSEN_FIELD_AT(SAlgorithmInfo, fPipePhaseOffset, 8);
VARSEN_FIELD_AT(SAlgorithmInfo, bySpare, 12);

VARSEN_FIELD_AT(SConstants, fPingFrequencyMHz, 0);
VARSEN_FIELD_AT(SConstants, fSamplingRateMHz, 4);
VARSEN_FIELD_AT(SConstants, fPingFwT, 8);
VARSEN_FIELD_AT(SConstants, fBlockBoundaries, 12);
VARSEN_FIELD_AT(SConstants, fDemodFreq, 40);
VARSEN_FIELD_AT(SConstants, fPingFcotwT, 44);
VARSEN_FIELD_AT(SConstants, fPingLengthus, 48);
VARSEN_FIELD_AT(SConstants, wMIPSPerSample, 52);
VARSEN_FIELD_AT(SConstants, wReserved3, 54);

VARSEN_FIELD_AT(SDataChannels, fOffset, 0);
VARSEN_FIELD_AT(SDataChannels, fSpare, 4);
VARSEN_FIELD_AT(SDataChannels, fSamplingRate, 8);
VARSEN_FIELD_AT(SDataChannels, Capture, 12);
VARSEN_FIELD_AT(SDataChannels, Difference, 614);
VARSEN_FIELD_AT(SDataChannels, Details, 1014);
VARSEN_FIELD_AT(SDataChannels, RawCapture, 1398);

VARSEN_FIELD_AT(SDataChannelsExt, fOffset, 0);
VARSEN_FIELD_AT(SDataChannelsExt, fSpare, 4);
VARSEN_FIELD_AT(SDataChannelsExt, fSamplingRate, 8);
VARSEN_FIELD_AT(SDataChannelsExt, Capture, 12);
VARSEN_FIELD_AT(SDataChannelsExt, Difference, 614);
VARSEN_FIELD_AT(SDataChannelsExt, Details, 1014);
VARSEN_FIELD_AT(SDataChannelsExt, RawCapture, 1398);
VARSEN_FIELD_AT(SDataChannelsExt, AuxCapture, 2000);
VARSEN_FIELD_AT(SDataChannelsExt, Sum, 3806);
VARSEN_FIELD_AT(SDataChannelsExt, UpPhase, 4206);
VARSEN_FIELD_AT(SDataChannelsExt, DownPhase, 4806);
VARSEN_FIELD_AT(SDataChannelsExt, AuxPhase, 5406);
VARSEN_FIELD_AT(SDataChannelsExt, AuxData, 6606);
VARSEN_FIELD_AT(SDataChannelsExt, wSpare, 7806);

VARSEN_FIELD_AT(SCapture, Up, 0);
VARSEN_FIELD_AT(SCapture, Down, 300);
VARSEN_FIELD_AT(SCapture, wStatus, 600);

VARSEN_FIELD_AT(SChannel, iData, 0);

VARSEN_FIELD_AT(SPolarChannel, iAmplitude, 0);
VARSEN_FIELD_AT(SPolarChannel, iPhase, 200);

VARSEN_FIELD_AT(SLocals, fTemp, 0);
VARSEN_FIELD_AT(SLocals, fActualFlow, 4);
VARSEN_FIELD_AT(SLocals, dwSpare1, 8);

VARSEN_FIELD_AT(SExtendedCapture, Why, 0);
VARSEN_FIELD_AT(SExtendedCapture, Action, 1);
VARSEN_FIELD_AT(SExtendedCapture, PosAction, 2);
VARSEN_FIELD_AT(SExtendedCapture, byReserved, 3);
VARSEN_FIELD_AT(SExtendedCapture, wOffset, 4);
VARSEN_FIELD_AT(SExtendedCapture, SamplingRate, 6);
VARSEN_FIELD_AT(SExtendedCapture, byGain, 7);
VARSEN_FIELD_AT(SExtendedCapture, byMaxSignal, 8);
VARSEN_FIELD_AT(SExtendedCapture, byMaxExtent, 9);
VARSEN_FIELD_AT(SExtendedCapture, sbSingle, 10);
VARSEN_FIELD_AT(SExtendedCapture, byDiff, 1010);
VARSEN_FIELD_AT(SExtendedCapture, wTSignal, 2010);
VARSEN_FIELD_AT(SExtendedCapture, wTDifference, 2012);
VARSEN_FIELD_AT(SExtendedCapture, wTEstimate, 2014);
VARSEN_FIELD_AT(SExtendedCapture, wTPosition, 2016);
VARSEN_FIELD_AT(SExtendedCapture, wSearchStart, 2018);
VARSEN_FIELD_AT(SExtendedCapture, wSearchEnd, 2020);
VARSEN_FIELD_AT(SExtendedCapture, fAutoPos, 2022);

VARSEN_FIELD_AT(SCaptureSettings, wAquireLength, 0);
VARSEN_FIELD_AT(SCaptureSettings, wProcessLength, 2);
VARSEN_FIELD_AT(SCaptureSettings, wProcessOffset, 4);
VARSEN_FIELD_AT(SCaptureSettings, wDetailLength, 6);
VARSEN_FIELD_AT(SCaptureSettings, wDetailOffset, 8);

VARSEN_FIELD_AT(STestValues, byTime, 0);
VARSEN_FIELD_AT(STestValues, byDummy, 1);
VARSEN_FIELD_AT(STestValues, fAnalogPercent, 2);
VARSEN_FIELD_AT(STestValues, fFreq, 6);

VARSEN_FIELD_AT(SDateTime, dwDateTime, 0);

VARSEN_FIELD_AT(SAdjustment, Method, 0);
VARSEN_FIELD_AT(SAdjustment, bySpare, 1);
VARSEN_FIELD_AT(SAdjustment, fTension, 2);
VARSEN_FIELD_AT(SAdjustment, fStart, 6);
VARSEN_FIELD_AT(SAdjustment, fEnd, 10);
VARSEN_FIELD_AT(SAdjustment, Points, 14);
VARSEN_FIELD_AT(SAdjustment, dwSpare, 174);

VARSEN_FIELD_AT(SAdjStep, fXPosition, 0);
VARSEN_FIELD_AT(SAdjStep, fYValue, 4);

VARSEN_FIELD_AT(SMemoryBlock, MemoryType, 0);
VARSEN_FIELD_AT(SMemoryBlock, byDummy, 1);
VARSEN_FIELD_AT(SMemoryBlock, wLength, 2);
VARSEN_FIELD_AT(SMemoryBlock, dwAddress, 4);
VARSEN_FIELD_AT(SMemoryBlock, byData, 8);

VARSEN_FIELD_AT(SMemoryBlockHeader, MemoryType, 0);
VARSEN_FIELD_AT(SMemoryBlockHeader, byDummy, 1);
VARSEN_FIELD_AT(SMemoryBlockHeader, wLength, 2);
VARSEN_FIELD_AT(SMemoryBlockHeader, dwAddress, 4);

VARSEN_FIELD_AT(SByteData, byData, 0);

VARSEN_FIELD_AT(SVersionInfo, dwVersionNumber, 0);
VARSEN_FIELD_AT(SVersionInfo, When, 4);
VARSEN_FIELD_AT(SVersionInfo, wPacketModuleVersion, 8);
VARSEN_FIELD_AT(SVersionInfo, dwFPGAVersion, 10);

VARSEN_FIELD_AT(SFPGAInfo, byValidation, 0);
VARSEN_FIELD_AT(SFPGAInfo, byStatus, 1);
VARSEN_FIELD_AT(SFPGAInfo, dwVersion, 2);

#undef VARSEN_FIELD_AT
