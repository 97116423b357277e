// Layout of the meter records against their wire format, and the user
// settings checksum.
#include "core/MeterRecords.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

// One checked fact about the layout: the value the compiler gives (sizeof or offsetof) next to the
// value the meter's wire format needs. The name is the text printed when the two differ.
struct LayoutRow {
    const char* name;
    std::size_t actual;
    std::size_t expected;
};

// Turns the type name into text with #T, so a failing row reports which record's size is wrong
// without a name written out by hand.
#define SIZE_ROW(T, n) LayoutRow{#T, sizeof(T), n}
// Builds the name as "Type.field" by pasting the two stringized tokens together. The offset is
// taken from the compiler, so any padding or reordering in the header shows up here.
#define FIELD_ROW(T, f, n) LayoutRow{#T "." #f, offsetof(T, f), n}

// Expected byte sizes of every record as sent on the wire. They leave no room for padding. For
// example, SCalibration keeps its fields at 0, 4, 8, 12 and 13 and must end at 14. Natural
// alignment of its floats would round that up to 16.
const LayoutRow RecordSizes[] = {
    SIZE_ROW(SUserConfig, 136),
    SIZE_ROW(SDisplayConfig, 12),
    SIZE_ROW(SLCDOptions, 4),
    SIZE_ROW(SLEDOptions, 4),
    SIZE_ROW(SCalibration, 14),
    SIZE_ROW(SDigitalPinSettings, 18),
    SIZE_ROW(SRelayConfig, 8),
    SIZE_ROW(SAnalogConfig, 10),
    SIZE_ROW(SAdvancedConfig, 34),
    SIZE_ROW(SFlowInfo, 166),
    SIZE_ROW(SBoardInfo, 26),
    SIZE_ROW(SDigitalPinState, 8),
    SIZE_ROW(SAnalogInfo, 6),
    SIZE_ROW(SProcStats, 16),
    SIZE_ROW(SLCDDisplay, 8),
    SIZE_ROW(SOSStatus, 34),
    SIZE_ROW(SSysStatus, 2),
    SIZE_ROW(SSysStatusEx, 14),
    SIZE_ROW(SMeasurement, 2590),
    SIZE_ROW(SMeasurementExt, 8502),
    SIZE_ROW(SSamplePoint, 24),
    SIZE_ROW(SComplex16, 4),
    SIZE_ROW(SPhaseDetInfo, 12),
    SIZE_ROW(STofInfo, 40),
    SIZE_ROW(SMonopoleInfo, 6),
    SIZE_ROW(SSidebandInfo, 20),
    SIZE_ROW(SCorrectionInfo, 12),
    SIZE_ROW(SParameters, 180),
    SIZE_ROW(SAlgorithmInfo, 96),
    SIZE_ROW(SConstants, 56),
    SIZE_ROW(SDataChannels, 2000),
    SIZE_ROW(SDataChannelsExt, 7808),
    SIZE_ROW(SCapture, 602),
    SIZE_ROW(SChannel, 300),
    SIZE_ROW(SPolarChannel, 400),
    SIZE_ROW(SLocals, 104),
    SIZE_ROW(SExtendedCapture, 2026),
    SIZE_ROW(SCaptureSettings, 10),
    SIZE_ROW(STestValues, 18),
    SIZE_ROW(SDateTime, 4),
    SIZE_ROW(SAdjustment, 186),
    SIZE_ROW(SAdjStep, 8),
    SIZE_ROW(SMemoryBlock, 1032),
    SIZE_ROW(SMemoryBlockHeader, 8),
    SIZE_ROW(SByteData, 1024),
    SIZE_ROW(SVersionInfo, 14),
    SIZE_ROW(SFPGAInfo, 6),
};

// Expected offsets of each field from the start of its own record, followed by offsets reached
// through nested records and array elements. Those nested values are sums of the flat rows. For
// example, Display.LCD.byTotalDPPos is 2 (Display in SUserConfig) plus 4 (LCD) plus 3, giving 9.
// Pins[1] is 28 plus one 18-byte SDigitalPinSettings, giving 46.
const LayoutRow FieldOffsets[] = {
    FIELD_ROW(SUserConfig, wOption, 0),
    FIELD_ROW(SUserConfig, Display, 2),
    FIELD_ROW(SUserConfig, Cal, 14),
    FIELD_ROW(SUserConfig, Pins, 28),
    FIELD_ROW(SUserConfig, Relay, 82),
    FIELD_ROW(SUserConfig, Analog, 90),
    FIELD_ROW(SUserConfig, Advanced, 100),
    FIELD_ROW(SUserConfig, wChecksum, 134),

    FIELD_ROW(SDisplayConfig, Mode, 0),
    FIELD_ROW(SDisplayConfig, byOptions, 1),
    FIELD_ROW(SDisplayConfig, Units, 2),
    FIELD_ROW(SDisplayConfig, Rate, 3),
    FIELD_ROW(SDisplayConfig, LCD, 4),
    FIELD_ROW(SDisplayConfig, LED, 8),

    FIELD_ROW(SLCDOptions, LCDMode, 0),
    FIELD_ROW(SLCDOptions, Filter, 1),
    FIELD_ROW(SLCDOptions, byRateDPPos, 2),
    FIELD_ROW(SLCDOptions, byTotalDPPos, 3),

    FIELD_ROW(SLEDOptions, fRateFSD, 0),

    FIELD_ROW(SCalibration, fDensity, 0),
    FIELD_ROW(SCalibration, fScale, 4),
    FIELD_ROW(SCalibration, fCutOff, 8),
    FIELD_ROW(SCalibration, sbOffset, 12),
    FIELD_ROW(SCalibration, bySpare, 13),

    FIELD_ROW(SDigitalPinSettings, PinMode, 0),
    FIELD_ROW(SDigitalPinSettings, InputMode, 1),
    FIELD_ROW(SDigitalPinSettings, byFixedWidth, 2),
    FIELD_ROW(SDigitalPinSettings, OutputMode, 3),
    FIELD_ROW(SDigitalPinSettings, byOptions, 4),
    FIELD_ROW(SDigitalPinSettings, byHysteresis, 5),
    FIELD_ROW(SDigitalPinSettings, fPulsePerUnit, 6),
    FIELD_ROW(SDigitalPinSettings, fFlowThresholdHigh, 10),
    FIELD_ROW(SDigitalPinSettings, fFlowThresholdLow, 14),

    FIELD_ROW(SRelayConfig, RelayMode, 0),
    FIELD_ROW(SRelayConfig, sbHysteresis, 1),
    FIELD_ROW(SRelayConfig, wBatchControl, 2),
    FIELD_ROW(SRelayConfig, fFlowThreshold, 4),

    FIELD_ROW(SAnalogConfig, Mode, 0),
    FIELD_ROW(SAnalogConfig, bySpare, 1),
    FIELD_ROW(SAnalogConfig, fLowEndpointRate, 2),
    FIELD_ROW(SAnalogConfig, fHighEndpointRate, 6),

    FIELD_ROW(SAdvancedConfig, wAdditionalSettings, 0),
    FIELD_ROW(SAdvancedConfig, byNoLiquidTC, 2),
    FIELD_ROW(SAdvancedConfig, byMedianFilterSize, 3),
    FIELD_ROW(SAdvancedConfig, fSpare, 4),
    FIELD_ROW(SAdvancedConfig, Correction, 8),
    FIELD_ROW(SAdvancedConfig, wPassword, 32),

    FIELD_ROW(SFlowInfo, wStatus, 0),
    FIELD_ROW(SFlowInfo, Board, 2),
    FIELD_ROW(SFlowInfo, byResultFormat, 28),
    FIELD_ROW(SFlowInfo, Batch, 29),
    FIELD_ROW(SFlowInfo, Relay, 30),
    FIELD_ROW(SFlowInfo, byBlockGain, 31),
    FIELD_ROW(SFlowInfo, fPhase, 32),
    FIELD_ROW(SFlowInfo, fFlowLPS, 36),
    FIELD_ROW(SFlowInfo, deprecated_dwTotalLitres, 40),
    FIELD_ROW(SFlowInfo, fFilteredFlow, 44),
    FIELD_ROW(SFlowInfo, fFlow, 48),
    FIELD_ROW(SFlowInfo, fTotal, 52),
    FIELD_ROW(SFlowInfo, fTemp, 56),
    FIELD_ROW(SFlowInfo, dwAccTotalL, 60),
    FIELD_ROW(SFlowInfo, wAccTotalU, 64),
    FIELD_ROW(SFlowInfo, wSpare3, 66),
    FIELD_ROW(SFlowInfo, fSpare, 68),
    FIELD_ROW(SFlowInfo, Digital, 84),
    FIELD_ROW(SFlowInfo, Analog, 108),
    FIELD_ROW(SFlowInfo, Stats, 114),
    FIELD_ROW(SFlowInfo, byMaxSignal, 130),
    FIELD_ROW(SFlowInfo, LCDCurrent, 131),
    FIELD_ROW(SFlowInfo, bySpare1, 132),
    FIELD_ROW(SFlowInfo, bySpare2, 133),
    FIELD_ROW(SFlowInfo, LCD, 134),
    FIELD_ROW(SFlowInfo, bySignal, 142),

    FIELD_ROW(SBoardInfo, wHardware, 0),
    FIELD_ROW(SBoardInfo, wSoftware, 2),
    FIELD_ROW(SBoardInfo, chSerialNumber, 4),
    FIELD_ROW(SBoardInfo, fWhen, 22),

    FIELD_ROW(SDigitalPinState, byState, 0),
    FIELD_ROW(SDigitalPinState, bySpare, 1),
    FIELD_ROW(SDigitalPinState, wInputLevel, 2),
    FIELD_ROW(SDigitalPinState, fValue, 4),

    FIELD_ROW(SAnalogInfo, Status, 0),
    FIELD_ROW(SAnalogInfo, byFlags, 1),
    FIELD_ROW(SAnalogInfo, fValue, 2),

    FIELD_ROW(SProcStats, byProcStat, 0),
    FIELD_ROW(SProcStats, byCount, 1),
    FIELD_ROW(SProcStats, wTTotal, 2),
    FIELD_ROW(SProcStats, dwTimeStamp, 4),
    FIELD_ROW(SProcStats, wTCapture, 8),
    FIELD_ROW(SProcStats, wTProcess, 10),
    FIELD_ROW(SProcStats, wTOutputs, 12),
    FIELD_ROW(SProcStats, wTTransmit, 14),

    FIELD_ROW(SLCDDisplay, byNumbers, 0),
    FIELD_ROW(SLCDDisplay, byDPPos, 6),
    FIELD_ROW(SLCDDisplay, byRateUnit, 7),

    FIELD_ROW(SOSStatus, SysInfo, 0),
    FIELD_ROW(SOSStatus, wOSVer, 2),
    FIELD_ROW(SOSStatus, wAppVer, 4),
    FIELD_ROW(SOSStatus, wFPGAVer, 6),
    FIELD_ROW(SOSStatus, Board, 8),

    FIELD_ROW(SSysStatus, byAppStatus, 0),
    FIELD_ROW(SSysStatus, byFPGAStatus, 1),

    FIELD_ROW(SSysStatusEx, byAppStatus, 0),
    FIELD_ROW(SSysStatusEx, byFPGAStatus, 1),
    FIELD_ROW(SSysStatusEx, wOSVer, 2),
    FIELD_ROW(SSysStatusEx, wAppVer, 4),
    FIELD_ROW(SSysStatusEx, wFPGAVer, 6),
    FIELD_ROW(SSysStatusEx, Board, 8),
    FIELD_ROW(SSysStatusEx, Issue, 9),
    FIELD_ROW(SSysStatusEx, dwSpare, 10),

    FIELD_ROW(SMeasurement, Info, 0),
    FIELD_ROW(SMeasurement, wVersion, 166),
    FIELD_ROW(SMeasurement, wSize, 168),
    FIELD_ROW(SMeasurement, Point, 170),
    FIELD_ROW(SMeasurement, Phase, 194),
    FIELD_ROW(SMeasurement, ToF, 206),
    FIELD_ROW(SMeasurement, Adjustment, 246),
    FIELD_ROW(SMeasurement, Calculations, 258),
    FIELD_ROW(SMeasurement, Algorithm, 438),
    FIELD_ROW(SMeasurement, Derived, 534),
    FIELD_ROW(SMeasurement, Channels, 590),

    FIELD_ROW(SMeasurementExt, Info, 0),
    FIELD_ROW(SMeasurementExt, wVersion, 166),
    FIELD_ROW(SMeasurementExt, wSize, 168),
    FIELD_ROW(SMeasurementExt, Point, 170),
    FIELD_ROW(SMeasurementExt, Phase, 194),
    FIELD_ROW(SMeasurementExt, ToF, 206),
    FIELD_ROW(SMeasurementExt, Adjustment, 246),
    FIELD_ROW(SMeasurementExt, Calculations, 258),
    FIELD_ROW(SMeasurementExt, Algorithm, 438),
    FIELD_ROW(SMeasurementExt, Derived, 534),
    FIELD_ROW(SMeasurementExt, Channels, 590),
    FIELD_ROW(SMeasurementExt, Local, 8398),

    FIELD_ROW(SSamplePoint, wIndex, 0),
    FIELD_ROW(SSamplePoint, fTime, 2),
    FIELD_ROW(SSamplePoint, iUpData, 6),
    FIELD_ROW(SSamplePoint, iDownData, 8),
    FIELD_ROW(SSamplePoint, UpDemod, 10),
    FIELD_ROW(SSamplePoint, DownDemod, 14),
    FIELD_ROW(SSamplePoint, iUpPhase, 18),
    FIELD_ROW(SSamplePoint, iDownPhase, 20),
    FIELD_ROW(SSamplePoint, iDiffAmp, 22),

    FIELD_ROW(SComplex16, iReal, 0),
    FIELD_ROW(SComplex16, iImaginary, 2),

    FIELD_ROW(SPhaseDetInfo, wPhaseStat, 0),
    FIELD_ROW(SPhaseDetInfo, byStart, 2),
    FIELD_ROW(SPhaseDetInfo, byEnd, 3),
    FIELD_ROW(SPhaseDetInfo, fMean, 4),
    FIELD_ROW(SPhaseDetInfo, fCarrierFreq, 8),

    FIELD_ROW(STofInfo, wToFStat, 0),
    FIELD_ROW(STofInfo, fToF, 2),
    FIELD_ROW(STofInfo, fThreshold, 6),
    FIELD_ROW(STofInfo, Monopole, 10),
    FIELD_ROW(STofInfo, Sideband, 16),
    FIELD_ROW(STofInfo, fReference, 36),

    FIELD_ROW(SMonopoleInfo, fTime, 0),
    FIELD_ROW(SMonopoleInfo, byStart, 4),
    FIELD_ROW(SMonopoleInfo, byEnd, 5),

    FIELD_ROW(SSidebandInfo, byStart, 0),
    FIELD_ROW(SSidebandInfo, byEnd, 1),
    FIELD_ROW(SSidebandInfo, fTime, 2),
    FIELD_ROW(SSidebandInfo, fPhase, 6),
    FIELD_ROW(SSidebandInfo, byLFStart, 10),
    FIELD_ROW(SSidebandInfo, byLFEnd, 11),
    FIELD_ROW(SSidebandInfo, fLFTime, 12),
    FIELD_ROW(SSidebandInfo, fLFPhase, 16),

    FIELD_ROW(SCorrectionInfo, wCorrStatus, 0),
    FIELD_ROW(SCorrectionInfo, wMaxAmplitude, 2),
    FIELD_ROW(SCorrectionInfo, fLinearise, 4),
    FIELD_ROW(SCorrectionInfo, fSoS, 8),

    FIELD_ROW(SParameters, fReal, 0),
    FIELD_ROW(SParameters, iInteger, 120),

    FIELD_ROW(SAlgorithmInfo, wAlgStatus, 0),
    FIELD_ROW(SAlgorithmInfo, byPipePhaseStart, 2),
    FIELD_ROW(SAlgorithmInfo, byPipePhaseEnd, 3),
    FIELD_ROW(SAlgorithmInfo, fPipePhaseSlope, 4),
    FIELD_ROW(SAlgorithmInfo, fPipePhaseOffset, 8),
    FIELD_ROW(SAlgorithmInfo, bySpare, 12),

    FIELD_ROW(SConstants, fPingFrequencyMHz, 0),
    FIELD_ROW(SConstants, fSamplingRateMHz, 4),
    FIELD_ROW(SConstants, fPingFwT, 8),
    FIELD_ROW(SConstants, fBlockBoundaries, 12),
    FIELD_ROW(SConstants, fDemodFreq, 40),
    FIELD_ROW(SConstants, fPingFcotwT, 44),
    FIELD_ROW(SConstants, fPingLengthus, 48),
    FIELD_ROW(SConstants, wMIPSPerSample, 52),
    FIELD_ROW(SConstants, wReserved3, 54),

    FIELD_ROW(SDataChannels, fOffset, 0),
    FIELD_ROW(SDataChannels, fSpare, 4),
    FIELD_ROW(SDataChannels, fSamplingRate, 8),
    FIELD_ROW(SDataChannels, Capture, 12),
    FIELD_ROW(SDataChannels, Difference, 614),
    FIELD_ROW(SDataChannels, Details, 1014),
    FIELD_ROW(SDataChannels, RawCapture, 1398),

    FIELD_ROW(SDataChannelsExt, fOffset, 0),
    FIELD_ROW(SDataChannelsExt, fSpare, 4),
    FIELD_ROW(SDataChannelsExt, fSamplingRate, 8),
    FIELD_ROW(SDataChannelsExt, Capture, 12),
    FIELD_ROW(SDataChannelsExt, Difference, 614),
    FIELD_ROW(SDataChannelsExt, Details, 1014),
    FIELD_ROW(SDataChannelsExt, RawCapture, 1398),
    FIELD_ROW(SDataChannelsExt, AuxCapture, 2000),
    FIELD_ROW(SDataChannelsExt, Sum, 3806),
    FIELD_ROW(SDataChannelsExt, UpPhase, 4206),
    FIELD_ROW(SDataChannelsExt, DownPhase, 4806),
    FIELD_ROW(SDataChannelsExt, AuxPhase, 5406),
    FIELD_ROW(SDataChannelsExt, AuxData, 6606),
    FIELD_ROW(SDataChannelsExt, wSpare, 7806),

    FIELD_ROW(SCapture, Up, 0),
    FIELD_ROW(SCapture, Down, 300),
    FIELD_ROW(SCapture, wStatus, 600),

    FIELD_ROW(SChannel, iData, 0),

    FIELD_ROW(SPolarChannel, iAmplitude, 0),
    FIELD_ROW(SPolarChannel, iPhase, 200),

    FIELD_ROW(SLocals, fTemp, 0),
    FIELD_ROW(SLocals, fActualFlow, 4),
    FIELD_ROW(SLocals, dwSpare1, 8),

    FIELD_ROW(SExtendedCapture, Why, 0),
    FIELD_ROW(SExtendedCapture, Action, 1),
    FIELD_ROW(SExtendedCapture, PosAction, 2),
    FIELD_ROW(SExtendedCapture, byReserved, 3),
    FIELD_ROW(SExtendedCapture, wOffset, 4),
    FIELD_ROW(SExtendedCapture, SamplingRate, 6),
    FIELD_ROW(SExtendedCapture, byGain, 7),
    FIELD_ROW(SExtendedCapture, byMaxSignal, 8),
    FIELD_ROW(SExtendedCapture, byMaxExtent, 9),
    FIELD_ROW(SExtendedCapture, sbSingle, 10),
    FIELD_ROW(SExtendedCapture, byDiff, 1010),
    FIELD_ROW(SExtendedCapture, wTSignal, 2010),
    FIELD_ROW(SExtendedCapture, wTDifference, 2012),
    FIELD_ROW(SExtendedCapture, wTEstimate, 2014),
    FIELD_ROW(SExtendedCapture, wTPosition, 2016),
    FIELD_ROW(SExtendedCapture, wSearchStart, 2018),
    FIELD_ROW(SExtendedCapture, wSearchEnd, 2020),
    FIELD_ROW(SExtendedCapture, fAutoPos, 2022),

    FIELD_ROW(SCaptureSettings, wAquireLength, 0),
    FIELD_ROW(SCaptureSettings, wProcessLength, 2),
    FIELD_ROW(SCaptureSettings, wProcessOffset, 4),
    FIELD_ROW(SCaptureSettings, wDetailLength, 6),
    FIELD_ROW(SCaptureSettings, wDetailOffset, 8),

    FIELD_ROW(STestValues, byTime, 0),
    FIELD_ROW(STestValues, byDummy, 1),
    FIELD_ROW(STestValues, fAnalogPercent, 2),
    FIELD_ROW(STestValues, fFreq, 6),

    FIELD_ROW(SDateTime, dwDateTime, 0),

    FIELD_ROW(SAdjustment, Method, 0),
    FIELD_ROW(SAdjustment, bySpare, 1),
    FIELD_ROW(SAdjustment, fTension, 2),
    FIELD_ROW(SAdjustment, fStart, 6),
    FIELD_ROW(SAdjustment, fEnd, 10),
    FIELD_ROW(SAdjustment, Points, 14),
    FIELD_ROW(SAdjustment, dwSpare, 174),

    FIELD_ROW(SAdjStep, fXPosition, 0),
    FIELD_ROW(SAdjStep, fYValue, 4),

    FIELD_ROW(SMemoryBlock, MemoryType, 0),
    FIELD_ROW(SMemoryBlock, byDummy, 1),
    FIELD_ROW(SMemoryBlock, wLength, 2),
    FIELD_ROW(SMemoryBlock, dwAddress, 4),
    FIELD_ROW(SMemoryBlock, byData, 8),

    FIELD_ROW(SMemoryBlockHeader, MemoryType, 0),
    FIELD_ROW(SMemoryBlockHeader, byDummy, 1),
    FIELD_ROW(SMemoryBlockHeader, wLength, 2),
    FIELD_ROW(SMemoryBlockHeader, dwAddress, 4),

    FIELD_ROW(SByteData, byData, 0),

    FIELD_ROW(SVersionInfo, dwVersionNumber, 0),
    FIELD_ROW(SVersionInfo, When, 4),
    FIELD_ROW(SVersionInfo, wPacketModuleVersion, 8),
    FIELD_ROW(SVersionInfo, dwFPGAVersion, 10),

    FIELD_ROW(SFPGAInfo, byValidation, 0),
    FIELD_ROW(SFPGAInfo, byStatus, 1),
    FIELD_ROW(SFPGAInfo, dwVersion, 2),

    // Fields reached through nested records and arrays: these catch a
    // nested record that is right on its own but placed or sized wrongly.
    FIELD_ROW(SUserConfig, Display.LCD.byTotalDPPos, 9),
    FIELD_ROW(SUserConfig, Display.LED.fRateFSD, 10),
    FIELD_ROW(SUserConfig, Cal.sbOffset, 26),
    FIELD_ROW(SUserConfig, Pins[1], 46),
    FIELD_ROW(SUserConfig, Pins[2].fFlowThresholdLow, 78),
    FIELD_ROW(SUserConfig, Relay.fFlowThreshold, 86),
    FIELD_ROW(SUserConfig, Analog.fHighEndpointRate, 96),
    FIELD_ROW(SUserConfig, Advanced.Correction, 108),
    FIELD_ROW(SUserConfig, Advanced.Correction[5][1], 130),
    FIELD_ROW(SUserConfig, Advanced.wPassword, 132),
    FIELD_ROW(SFlowInfo, Board.chSerialNumber, 6),
    FIELD_ROW(SFlowInfo, Board.fWhen, 24),
    FIELD_ROW(SFlowInfo, Digital[1], 92),
    FIELD_ROW(SFlowInfo, Digital[2].fValue, 104),
    FIELD_ROW(SFlowInfo, Analog.fValue, 110),
    FIELD_ROW(SFlowInfo, Stats.dwTimeStamp, 118),
    FIELD_ROW(SFlowInfo, Stats.wTTransmit, 128),
    FIELD_ROW(SFlowInfo, LCD.byRateUnit, 141),
    FIELD_ROW(SFlowInfo, bySignal[23], 165),
    FIELD_ROW(SOSStatus, SysInfo.byFPGAStatus, 1),
    FIELD_ROW(SOSStatus, Board.wSoftware, 10),
    FIELD_ROW(SOSStatus, Board.fWhen, 30),
    FIELD_ROW(SMeasurement, Info.bySignal, 142),
    FIELD_ROW(SMeasurement, Point.iDiffAmp, 192),
    FIELD_ROW(SMeasurement, ToF.Sideband.fLFPhase, 238),
    FIELD_ROW(SMeasurement, Calculations.iInteger, 378),
    FIELD_ROW(SMeasurement, Derived.wReserved3, 588),
    FIELD_ROW(SMeasurement, Channels.Details[15], 1964),
    FIELD_ROW(SMeasurement, Channels.RawCapture.wStatus, 2588),
    FIELD_ROW(SMeasurementExt, Channels.RawCapture.wStatus, 2588),
    FIELD_ROW(SMeasurementExt, Channels.AuxCapture, 2590),
    FIELD_ROW(SMeasurementExt, Channels.AuxCapture[2].wStatus, 4394),
    FIELD_ROW(SMeasurementExt, Channels.UpPhase[2], 5196),
    FIELD_ROW(SMeasurementExt, Channels.wSpare, 8396),
    FIELD_ROW(SMeasurementExt, Local.dwSpare1, 8406),
    FIELD_ROW(SMeasurementExt, Local.dwSpare1[23], 8498),
    FIELD_ROW(SDataChannelsExt, UpPhase[1][0], 4406),
    FIELD_ROW(SDataChannelsExt, DownPhase[2][99], 5404),
    FIELD_ROW(SAdjustment, Points[19].fYValue, 170),
    FIELD_ROW(SVersionInfo, When.dwDateTime, 4),
};

#undef SIZE_ROW
#undef FIELD_ROW

// Every entry in RecordSizes is checked, and a failure names the record. The loop does not stop at
// the first mismatch, so one run lists every wrong size.
TEST(MeterRecordsLayout, EveryRecordHasItsWireSize)
{
    // EXPECT rather than ASSERT, so all rows are reported even after one fails.
    for (const auto& row : RecordSizes)
        EXPECT_EQ(row.actual, row.expected) << row.name;
}

// The same check as the size table, applied row by row to FieldOffsets. A nested row can fail
// while the flat rows pass, when an inner record is placed or sized wrongly inside its parent.
TEST(MeterRecordsLayout, EveryFieldLiesAtItsWireOffset)
{
    // Each failing offset is printed with its "Type.field" name.
    for (const auto& row : FieldOffsets)
        EXPECT_EQ(row.actual, row.expected) << row.name;
}

// The shared measurement's first 2590 bytes are copied from the library's
// measurement as one block; both must lay those bytes out alike.
TEST(MeterRecordsLayout, ExtendedMeasurementBeginsWithTheLibraryMeasurement)
{
    // Zero-initialised and then fully overwritten below, so every byte of the library record holds
    // a known value.
    SMeasurement library{};
    // One byte per byte of SMeasurement, 2590 in all according to the size table.
    std::vector<std::uint8_t> bytes(sizeof library);
    // The pattern i*7+3 is truncated to 8 bits: bytes 0, 1 and 2 get 3, 10 and 17. Because 7 is
    // odd, a field displaced by k bytes reads values that differ by 7k modulo 256. That difference
    // is nonzero for any shift that is not a multiple of 256, so a misplaced field fails the
    // comparisons below.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    // Fills the library record from the patterned bytes as one block, the same way a record
    // arrives from the wire.
    std::memcpy(&library, bytes.data(), bytes.size());

    // Zero-initialised so the bytes past the copied prefix, such as Local, are defined.
    SMeasurementExt ext{};
    // Copies only the first sizeof library bytes. This mirrors how the shared measurement is
    // filled, and it leaves the extended tail untouched.
    std::memcpy(&ext, &library, sizeof library);

    // Info is the first 166 bytes in both records. This is sizeof(SFlowInfo), which is also where
    // wVersion starts.
    EXPECT_EQ(std::memcmp(&ext.Info, &library.Info, sizeof(SFlowInfo)), 0);
    // Derived.wMIPSPerSample sits at 534 + 52 = 586 in both records. A single word deep inside the
    // prefix catches a shift in anything before it.
    EXPECT_EQ(ext.Derived.wMIPSPerSample, library.Derived.wMIPSPerSample);
    // Details starts at 590 + 1014 = 1604. Details[15] at 1964 gives 360 / 15 = 24 bytes per
    // entry, so the array spans 16 entries, or 384 bytes.
    EXPECT_EQ(std::memcmp(&ext.Channels.Details, &library.Channels.Details, sizeof library.Channels.Details), 0);
    // RawCapture runs from 1988 to 2590, the last bytes of the prefix. Matching it shows the two
    // records agree right up to the end of the copied block.
    EXPECT_EQ(std::memcmp(&ext.Channels.RawCapture, &library.Channels.RawCapture, sizeof(SCapture)), 0);
}

// Fields are read from bytes as they come off the wire: little-endian and
// without alignment.
TEST(MeterRecordsLayout, FieldsReadLittleEndianFromUnalignedOffsets)
{
    // Zero-filled, so any field not set below reads as zero after the copy.
    std::array<std::uint8_t, sizeof(SFlowInfo)> wire{};
    // Integer fields are written low byte first, as they come off the wire: 0x34 then 0x12 must
    // read back as 0x1234.
    wire[0] = 0x34; wire[1] = 0x12;                           // wStatus
    // The stored word is 0x0510. The checks below take its high byte, 0x05, and bits 4–7, giving
    // 1.
    wire[2] = 0x10; wire[3] = 0x05;                           // Board.wHardware: board 5, issue 1
    const float flow = 12.5f;
    // fFlow is copied in as the float's own bytes, at offset 48 in SFlowInfo.
    std::memcpy(&wire[48], &flow, sizeof flow);               // fFlow
    // dwAccTotalL at offset 60 takes four bytes, low first, so the record must read 0x12345678.
    wire[60] = 0x78; wire[61] = 0x56; wire[62] = 0x34; wire[63] = 0x12;  // dwAccTotalL
    // wAccTotalU at 64, with both bytes 0xFF, reads as 65535.
    wire[64] = 0xFF; wire[65] = 0xFF;                         // wAccTotalU: none
    // Digital starts at 84. wInputLevel is 2 bytes into SDigitalPinState, so
    // Digital[0].wInputLevel lies at 86. fValue follows at 88.
    wire[86] = 0x01; wire[87] = 0x00;                         // Digital[0].wInputLevel
    const float pinValue = -3.25f;
    std::memcpy(&wire[88], &pinValue, sizeof pinValue);       // Digital[0].fValue
    // LCD starts at 134 and byRateUnit is its eighth byte, so it lies at 141.
    wire[141] = 0x21;                                         // LCD.byRateUnit

    // Left uninitialised because the memcpy below writes all sizeof(SFlowInfo) bytes.
    SFlowInfo info;
    // The whole buffer is copied byte for byte, so the fields read here are exactly what the
    // record's layout places at those offsets.
    std::memcpy(&info, wire.data(), wire.size());

    EXPECT_EQ(info.wStatus, 0x1234);
    // 0x0510 >> 8 is 5. The test holds only if the ordinal of CBoardType::bd836_001 is 5.
    EXPECT_EQ(info.Board.wHardware >> 8, Ordinal(CBoardType::bd836_001));
    // (0x0510 >> 4) & 0x0F is 1. The test holds only if the ordinal of CIssueNumber::isX is 1.
    EXPECT_EQ((info.Board.wHardware >> 4) & 0x0F, Ordinal(CIssueNumber::isX));
    // Exact float equality holds because the bytes are copied unchanged, with no arithmetic on the
    // value.
    EXPECT_EQ(info.fFlow, 12.5f);
    EXPECT_EQ(info.dwAccTotalL, 0x12345678u);
    EXPECT_EQ(info.wAccTotalU, 65535);
    EXPECT_EQ(info.Digital[0].wInputLevel, 1);
    EXPECT_EQ(info.Digital[0].fValue, -3.25f);
    EXPECT_EQ(info.LCD.byRateUnit, 0x21);
}

// A byte outside an enumeration's members, as a meter may send it, is kept
// exactly when the record is copied in and out.
TEST(MeterRecordsLayout, UnlistedEnumerationBytesSurviveARoundTrip)
{
    std::array<std::uint8_t, sizeof(SUserConfig)> wire{};
    // These offsets follow from the layout tables. Display at 2 gives Mode 2, Units 4, Rate 5,
    // LCDMode 6 and Filter 7. Pins at 28 gives PinMode 28, InputMode 29 and OutputMode 31. Relay's
    // RelayMode is at 82 and Analog's Mode at 90. Offset 29 is not read back field by field below;
    // the whole-record comparison still covers it.
    const std::size_t enumOffsets[] = {2, 4, 5, 6, 7, 28, 29, 31, 82, 90};
    for (std::size_t offset : enumOffsets)
        wire[offset] = 0xC7;

    // Filled entirely by the memcpy, so every enumeration field starts out holding 0xC7.
    SUserConfig config;
    std::memcpy(&config, wire.data(), wire.size());
    // Ordinal reads back the raw stored value. It must give 0xC7 even though no enumerator needs
    // to have that value.
    EXPECT_EQ(Ordinal(config.Display.Mode), 0xC7);
    EXPECT_EQ(Ordinal(config.Display.Units), 0xC7);
    EXPECT_EQ(Ordinal(config.Display.Rate), 0xC7);
    EXPECT_EQ(Ordinal(config.Display.LCD.LCDMode), 0xC7);
    EXPECT_EQ(Ordinal(config.Display.LCD.Filter), 0xC7);
    EXPECT_EQ(Ordinal(config.Pins[0].PinMode), 0xC7);
    EXPECT_EQ(Ordinal(config.Pins[0].OutputMode), 0xC7);
    EXPECT_EQ(Ordinal(config.Relay.RelayMode), 0xC7);
    EXPECT_EQ(Ordinal(config.Analog.Mode), 0xC7);

    // A fresh buffer, so bytes the record failed to hand back would show up as zeros and fail the
    // comparison.
    std::array<std::uint8_t, sizeof(SUserConfig)> back{};
    std::memcpy(back.data(), &config, sizeof config);
    // Compares all 136 bytes. The unlisted values must be kept exactly, and no other byte,
    // checksum included, may change on the way in and out.
    EXPECT_EQ(back, wire);
}

// ---------------------------------------------------------------------------
// User settings checksum

// The reference sum, written from the rule itself: 67 little-endian words.
std::uint16_t ReferenceSum(const std::array<std::uint8_t, 136>& bytes)
{
    // A 32-bit total cannot overflow. The largest possible sum is 67 × 65535 = 4,390,845, well
    // under 2^32.
    std::uint32_t sum = 0;
    // Words 0 to 66 cover bytes 0 to 133. The loop stops just before wChecksum at 134, so the
    // stored sum is never part of the total.
    for (std::size_t k = 0; k < 67; ++k)
        sum += bytes[2 * k] + 256u * bytes[2 * k + 1];
    // Keeping the remainder modulo 65536 keeps the low 16 bits. With all bytes 0xFF this gives
    // 65536 − 67 = 0xFFBD.
    return static_cast<std::uint16_t>(sum % 65536);
}

// Copies raw bytes into a record. wChecksum is whatever bytes 134 and 135 hold; it is not
// computed.
SUserConfig FromBytes(const std::array<std::uint8_t, 136>& bytes)
{
    SUserConfig config;
    std::memcpy(&config, bytes.data(), bytes.size());
    return config;
}

// Every byte differs from every other. The value i*37+11 is truncated to 8 bits, 37 is odd, and
// there are fewer than 256 bytes. For example, byte 0 is 11 and byte 7 is 270 mod 256 = 14.
std::array<std::uint8_t, 136> Patterned()
{
    std::array<std::uint8_t, 136> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
    return bytes;
}

// The named bits of the option and status words sit where the meter keeps
// them; each is written here as the meter's bit, not through its name.
TEST(MeterRecordsBits, EveryNamedBitIsTheMetersBit)
{
    // The actual values are widened to unsigned, so constants of any integer type compare against
    // plain bit patterns. The edge values 2, 4, 6 and 8 all fall inside PinEdgeBits = 0x0E.
    // MeterPinDigits (0x3FFF) and MeterPinFlags (0xC000) split the 16-bit PIN word between them.
    const struct {
        const char* name;
        unsigned actual;
        unsigned expected;
    } rows[] = {
        {"DisplayReverseFlowDecreasesTotal", DisplayReverseFlowDecreasesTotal, 1u << 7},
        {"DisplayRHButtonKeepsTotal", DisplayRHButtonKeepsTotal, 1u << 6},
        {"PinInverted", PinInverted, 1u << 0},
        {"PinEdgeBits", PinEdgeBits, 7u << 1},
        {"PinEdgeRising", PinEdgeRising, 2},
        {"PinEdgeFalling", PinEdgeFalling, 4},
        {"PinEdgeBoth", PinEdgeBoth, 6},
        {"PinLevelHigh", PinLevelHigh, 8},
        {"PinLatching", PinLatching, 1u << 4},
        {"PinLatchLow", PinLatchLow, 1u << 5},
        {"PinSynchronous", PinSynchronous, 1u << 6},
        {"PinFixedWidth", PinFixedWidth, 1u << 7},
        {"AdvancedLimitGain", AdvancedLimitGain, 1u << 3},
        {"AdvancedDisableTempComp", AdvancedDisableTempComp, 1u << 4},
        {"AdvancedResponseTimeBits", AdvancedResponseTimeBits, 7u << 5},
        {"AdvancedResponseTimeShift", AdvancedResponseTimeShift, 5},
        {"AdvancedReedInput", AdvancedReedInput, 1u << 8},
        {"AdvancedEdgeBits", AdvancedEdgeBits, 3u << 9},
        {"AdvancedEdgeShift", AdvancedEdgeShift, 9},
        {"AdvancedMagneticSwitch", AdvancedMagneticSwitch, 1u << 11},
        {"MeterPinDigits", MeterPinDigits, (1u << 14) - 1},
        {"MeterPinLocksAll", MeterPinLocksAll, 1u << 14},
        {"MeterPinFlags", MeterPinFlags, 3u << 14},
        {"AnalogPowered", AnalogPowered, 1u << 7},
        {"AnalogFault", AnalogFault, 1u << 4},
        {"AnalogRangeBits", AnalogRangeBits, 3},
        {"FlowStatusFluidText", FlowStatusFluidText, 1u << 1},
        {"FlowStatusNulled", FlowStatusNulled, 1u << 5},
        {"FlowStatusNulling", FlowStatusNulling, 1u << 6},
        {"ResultFormatTestMode", ResultFormatTestMode, 1u << 7},
        {"AppStatusStateBits", AppStatusStateBits, 0xF},
        {"AppStatusOlivePanel", AppStatusOlivePanel, 1u << 4},
        {"AppStatusSilverText", AppStatusSilverText, 1u << 5},
        {"AppStatusOSBoot", AppStatusOSBoot, 1u << 6},
        {"AppStatusScrambled", AppStatusScrambled, 1u << 7},
    };
    // Every row is checked, and a failure names the constant, so a moved bit is reported by its
    // name.
    for (const auto& r : rows)
        EXPECT_EQ(r.actual, r.expected) << r.name;
}

TEST(MeterRecordsChecksum, AllZeroRecordSumsToZeroAndIsValid)
{
    // Default-initialised, so all 136 bytes are zero.
    const SUserConfig config{};
    // Sixty-seven zero words sum to 0, and the stored zero sum matches it, so an all-zero record
    // counts as valid.
    EXPECT_EQ(UserConfigChecksum(config), 0);
    EXPECT_TRUE(UserConfigChecksumValid(config));
}

TEST(MeterRecordsChecksum, SumMatchesTheWordRuleForPatternedAndAllOnesRecords)
{
    // A byte image of the record together with the sum it must produce.
    struct Case {
        const char* name;
        std::array<std::uint8_t, 136> bytes;
        std::uint16_t expected;
    };
    // Left uninitialised until the fill below sets every byte.
    std::array<std::uint8_t, 136> ones;
    ones.fill(0xFF);
    // The patterned case is checked against the separate word-by-word reference. The all-0xFF case
    // is checked against a fixed value.
    const Case cases[] = {
        {"patterned", Patterned(), ReferenceSum(Patterned())},
        // 67 x 0xFFFF wraps to 0x10000 - 67.
        {"all 0xFF", ones, 0xFFBD},
    };
    // Each case runs the same sequence: compute, damage the stored sum, compute again, set the
    // sum, then read it back from the bytes.
    for (const auto& c : cases) {
        SUserConfig config = FromBytes(c.bytes);
        EXPECT_EQ(UserConfigChecksum(config), c.expected) << c.name;
        // The stored sum is not part of what is summed.
        config.wChecksum = static_cast<std::uint16_t>(config.wChecksum ^ 0x5A5A);
        EXPECT_EQ(UserConfigChecksum(config), c.expected) << c.name;

        // Writes the computed sum into wChecksum, replacing the damaged value.
        SetUserConfigChecksum(config);
        EXPECT_EQ(config.wChecksum, c.expected) << c.name;
        EXPECT_TRUE(UserConfigChecksumValid(config)) << c.name;

        // A copy of the record as it would be sent, so the position and byte order of the sum can
        // be checked.
        std::array<std::uint8_t, 136> sent{};
        std::memcpy(sent.data(), &config, sizeof config);
        // Low byte at 134 and high byte at 135. For all 0xFF this means 0xBD then 0xFF.
        EXPECT_EQ(sent[134] | (sent[135] << 8), c.expected) << c.name << ": stored little-endian at 134";
    }
}

TEST(MeterRecordsChecksum, DamageAnywhereIsDetected)
{
    // Patterned bytes with a correct sum set below, so any later failure comes from the single
    // byte changed.
    SUserConfig good = FromBytes(Patterned());
    SetUserConfigChecksum(good);
    ASSERT_TRUE(UserConfigChecksumValid(good));

    // First byte, a high byte, the last summed byte, and the sum itself.
    for (std::size_t offset : {std::size_t{0}, std::size_t{33}, std::size_t{133}, std::size_t{134}, std::size_t{135}}) {
        // A fresh copy on each pass, so exactly one byte differs from the valid record.
        SUserConfig bad = good;
        auto* bytes = reinterpret_cast<std::uint8_t*>(&bad);
        // Flipping bit 0 changes the sum by 1 at an even offset and by 256 at an odd one, such as
        // 33 or 133. Neither change is a multiple of 65536, so the total always moves. At 134 or
        // 135 the stored sum itself changes by 1 or 256 instead.
        bytes[offset] = static_cast<std::uint8_t>(bytes[offset] ^ 0x01);
        EXPECT_FALSE(UserConfigChecksumValid(bad)) << "byte " << offset;
    }

    // Changing the PIN without setting the sum again leaves a record the
    // meter would refuse.
    SUserConfig edited = good;
    // wPassword is the last summed word, at 132–133. With the patterned bytes, 31 and 68, it is
    // 17439; adding 1 makes 17440, so the total no longer matches the stored sum.
    edited.Advanced.wPassword = static_cast<std::uint16_t>(edited.Advanced.wPassword + 1);
    EXPECT_FALSE(UserConfigChecksumValid(edited));
    // Setting the sum again after the edit brings the stored value back in line with the new
    // total.
    SetUserConfigChecksum(edited);
    EXPECT_TRUE(UserConfigChecksumValid(edited));
}

} // namespace
