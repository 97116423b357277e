// The stand-in for the two older communication libraries, Kiv3_2_25 and
// its twin Kiv3_2M: every entry point a thin translation onto the simulated
// world (libmetersim). This file builds either library: with
// KIV3_2_STANDIN_M defined it is Kiv3_2M (no CloseComms, no SetSerial,
// StartApp without a mode, the 2-byte status in cell 6 and the 32M records),
// otherwise Kiv3_2_25.
//
// A channel opened by Initialise reports through the callback block it was
// given, from the world's channel thread; the world's records are turned
// into the library's own flow and measurement layouts on the way. Close,
// and unloading the library, stop and join that thread, so no callback runs
// after either returns.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

#include "sim/metersim/MeterSim.h"
#include "sim/standin/StandIn.h"

#if defined(KIV3_2_STANDIN_M)
#include "core/drivers/Kiv3_2MApi.h"
namespace Api = Kiv3_2MApi;
#define KIV3_2_ENTRY_POINTS VARSEN_KIV3_2M_ENTRY_POINTS
#define OLDER(name) Kiv3_2M_##name
using SOlderFlow = SFlowInfo32M;
using SOlderMeasurement = SMeasurement32M;
using SOlderConfiguration = SConfiguration32M;
#else
#include "core/drivers/Kiv3_2_25Api.h"
namespace Api = Kiv3_2_25Api;
#define KIV3_2_ENTRY_POINTS VARSEN_KIV3_2_25_ENTRY_POINTS
#define OLDER(name) Kiv3_2_25_##name
using SOlderFlow = SFlowInfo3225;
using SOlderMeasurement = SMeasurement3225;
using SOlderConfiguration = SConfiguration3225;
#endif

#define KIV3_2_TEXT2(x) #x
#define KIV3_2_TEXT(x) KIV3_2_TEXT2(x)

// Declared from the entry point list, so that every definition below must
// match the signature the program binds.
#define KIV3_2_DECLARE(name, result, params) extern "C" __attribute__((visibility("default"))) result name params;
KIV3_2_ENTRY_POINTS(KIV3_2_DECLARE)
#undef KIV3_2_DECLARE

namespace {

constexpr const char* kLibrary = Api::LibraryName;
using standin::kRefused;
constexpr double kPi = 3.14159265358979323846;
// The older libraries give the mean phase in units of which 102944 make pi.
constexpr double kPhaseUnitsPerPi = 102944.0;

// The zero-null value whose address the ZNStore callback hands over: the
// program keeps the address, so it must live as long as the library. One
// cell per channel (by its number), written only on that channel's thread.
constexpr std::size_t kZeroNullCells = 64;
std::array<std::int16_t, kZeroNullCells> zeroNullValues{};

// One open channel: the callback cells it was given (copied: the block
// lives only while Initialise runs) and the world's channel behind it.
struct Connection {
    Api::SLibraryCallbacks callbacks{};
    // Set once the world has opened the channel, whose thread may already
    // be running by then.
    std::atomic<std::int32_t> channel{0};
    // The application status last reported; only the channel thread uses it.
    std::uint8_t appStatus = 0;
};

standin::Channels<Connection> channels;

Connection* of(void* context)
{
    return static_cast<Connection*>(context);
}

// ---------------------------------------------------------------------------
// The world's records in the library's own layouts

// Bits 3-15 a signed number in steps of 8, bits 0-2 a scale code s: the
// value is the number times 2^(s - 3). Small values keep every bit (s 0),
// larger ones lose the low bits.
std::int16_t encodeScaled16(std::int32_t v)
{
    if (v >= -4096 && v <= 4095)
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(v * 8));
    for (int k = 0; k <= 4; ++k) {
        const std::int32_t n = v >> k;
        if (n >= -32768 && n <= 32767)
            return static_cast<std::int16_t>(static_cast<std::uint16_t>((n & ~7) | (3 + k)));
    }
    return static_cast<std::int16_t>(v < 0 ? 0x8007 : 0x7FF7);
}

// The difference phase of one sample in the older libraries' form: the
// phase in radians times 65536, scaled to 16 bits.
std::int16_t olderPhase(std::int16_t worldPhase)
{
    const double radians = worldPhase / 10000.0;
    return encodeScaled16(static_cast<std::int32_t>(std::lround(radians * 65536.0)));
}

SOlderFlow olderFlow(const SFlowInfo& f)
{
    SOlderFlow o{};
    o.byResultInfo = f.byResultFormat;
    o.Batch = f.Batch;
    o.Relay = f.Relay;
    o.byGain = static_cast<std::uint8_t>(f.byBlockGain & 0x0F);
    o.fFlowLPS = f.fFlowLPS;
    o.dwTotalLitres = f.deprecated_dwTotalLitres;
    o.fFilteredFlow = f.fFilteredFlow;
    o.fFlow = f.fFlow;
    o.fTotal = f.fTotal;
    o.Analog = f.Analog;
    static_assert(sizeof o.Digital == sizeof f.Digital);
    std::memcpy(o.Digital, f.Digital, sizeof o.Digital);
    o.Stats = f.Stats;
    o.LCDCurrent = f.LCDCurrent;
    o.byFlowStatus = static_cast<std::uint8_t>(f.wStatus & 0xFF);
    o.LCD = f.LCD;
    std::memcpy(o.bySignal, f.bySignal, sizeof o.bySignal);
    return o;
}

// Arrays of byte-packed records are copied element by element: their
// elements need not be aligned, so no reference or pointer may be taken.
#define KIV3_2_COPY_ARRAY(to, from)                                   \
    do {                                                              \
        static_assert(sizeof(to) == sizeof(from));                    \
        for (std::size_t i_ = 0; i_ < sizeof(to) / sizeof((to)[0]); ++i_) \
            (to)[i_] = (from)[i_];                                    \
    } while (0)

template <typename Constants>
void copyConstants(const SConstants& d, Constants& o)
{
    o.fPingFrequencyMHz = d.fPingFrequencyMHz;
    o.fSamplingRateMHz = d.fSamplingRateMHz;
    KIV3_2_COPY_ARRAY(o.fBlockBoundaries, d.fBlockBoundaries);
    o.fDemodFreq = d.fDemodFreq;
    o.fPingLengthus = d.fPingLengthus;
    o.wMIPSPerSample = d.wMIPSPerSample;
}

void olderMeasurement(const SMeasurement& m, std::uint8_t appStatus, SOlderMeasurement& o)
{
    std::memset(&o, 0, sizeof o);
    o.Info = olderFlow(m.Info);
    o.AppStatus = static_cast<CAppStatus>(appStatus & 0x0F);
    o.iMaxSample = static_cast<std::int16_t>(std::min<int>(m.Adjustment.wMaxAmplitude, 32767));
    o.fRawFlowLPS = m.Info.fFlowLPS;
    o.dwFPGATime = m.Info.Stats.dwTimeStamp * 1000u;  // microseconds
    o.fAdjustment = m.Adjustment.fLinearise;
    o.fSoSAdj = m.Adjustment.fSoS;

    o.Point.wIndex = m.Point.wIndex;
    o.Point.fTime = m.Point.fTime;
    o.Point.iUpData = m.Point.iUpData;
    o.Point.iDownData = m.Point.iDownData;
    o.Point.iUpI = m.Point.UpDemod.iReal;
    o.Point.iUpQ = m.Point.UpDemod.iImaginary;
    o.Point.iDownI = m.Point.DownDemod.iReal;
    o.Point.iDownQ = m.Point.DownDemod.iImaginary;
    o.Point.lUpPhase = m.Point.iUpPhase;
    o.Point.lDownPhase = m.Point.iDownPhase;
    o.Point.iDiffAmp = m.Point.iDiffAmp;

    o.Phase.byStart = m.Phase.byStart;
    o.Phase.byEnd = m.Phase.byEnd;
    o.Phase.bySamples = static_cast<std::uint8_t>(m.Phase.byEnd - m.Phase.byStart);
    o.Phase.bySampleUsed = o.Phase.bySamples;
    o.Phase.fMean = static_cast<float>(m.Info.fPhase * kPhaseUnitsPerPi / kPi);
    o.Phase.fVariance = 0.01f;
    o.fTemp = m.Info.fTemp;
    o.Batch.dwTimeReading = m.Info.Stats.dwTimeStamp / 1000u;

    copyConstants(m.Derived, o.Detail.Derived);
    KIV3_2_COPY_ARRAY(o.Detail.fCalculations, m.Calculations.fReal);
    KIV3_2_COPY_ARRAY(o.Detail.iIntVals, m.Calculations.iInteger);
    // The block index travels in the low nibble of the eleventh integer.
    o.Detail.iIntVals[10] = static_cast<std::int16_t>((o.Detail.iIntVals[10] & ~0x0F) | (m.Info.byBlockGain >> 4));

    o.Channels.fOffset = m.Channels.fOffset;
    o.Channels.fSamplingRate = m.Derived.fSamplingRateMHz;
    KIV3_2_COPY_ARRAY(o.Channels.iUpData, m.Channels.Capture.Up.iData);
    KIV3_2_COPY_ARRAY(o.Channels.iDownData, m.Channels.Capture.Down.iData);

#if defined(KIV3_2_STANDIN_M)
    o.ToF.fDiffToF = m.ToF.fToF;
    o.ToF.fChirpToF = m.ToF.fReference;
    o.ToF.fChirpPhase = m.Info.fPhase;
    o.ToF.byStart = m.ToF.Monopole.byStart;
    o.ToF.byEnd = m.ToF.Monopole.byEnd;
    o.ToF.fSampleFraction = 0.5f;
    o.ToF.lArea = 1000;
    // The difference channels hold the 100 values themselves.
    for (int i = 0; i < 100; ++i) {
        o.Channels.iDiffAmp[i] = m.Channels.Difference.iAmplitude[i];
        o.Channels.iDiffPhase[i] = olderPhase(m.Channels.Difference.iPhase[i]);
    }
#else
    o.ToF.fRawToF = m.ToF.fToF + 0.05f;
    o.ToF.fFilteredToF = m.ToF.fToF;
    // The library's window starts 25 samples before the one it reports.
    o.ToF.byStart = static_cast<std::uint8_t>(std::min(m.ToF.Monopole.byStart + 25, 255));
    o.ToF.byEnd = static_cast<std::uint8_t>(std::min(m.ToF.Monopole.byEnd + 25, 255));
    o.ToF.fSampleFraction = 0.5f;
    o.ToF.lArea = 1000;
    o.ToF.fSoSToF = m.ToF.fReference;
    // 150 difference values with the 100 that count in the middle.
    for (int i = 0; i < 100; ++i) {
        o.Channels.iDiffAmp[25 + i] = m.Channels.Difference.iAmplitude[i];
        o.Channels.iDiffPhase[25 + i] = olderPhase(m.Channels.Difference.iPhase[i]);
    }
#endif
}

// ---------------------------------------------------------------------------
// The world's reports, handed on to the program's callbacks. They run on
// the world's channel thread and take no lock. Each works on its own copy
// of the cells: a callback may close its channel, which frees them.

// Connect, disconnect, messages and the extended status go to the cells of
// the same names.
template <auto Cell, typename... A>
void sink(void* context, A... args)
{
    standin::forward<Connection, Cell>(context, args...);
}

void sinkOSStatus(void* context, const SOSStatus* status)
{
    of(context)->appStatus = status->SysInfo.byAppStatus;
    const Api::SLibraryCallbacks cb = of(context)->callbacks;
#if defined(KIV3_2_STANDIN_M)
    if (cb.OSStatus) {
        const SSysStatus sys = status->SysInfo;
        cb.OSStatus(cb.Context, &sys);
    }
#else
    if (cb.OSStatusInfo)
        cb.OSStatusInfo(cb.Context, status);
#endif
}

void sinkFlow(void* context, const SFlowInfo* flow)
{
    const Api::SLibraryCallbacks cb = of(context)->callbacks;
    if (!cb.FlowInfo)
        return;
    const SOlderFlow older = olderFlow(*flow);
    cb.FlowInfo(cb.Context, &older);
}

void sinkMeasurement(void* context, const SMeasurement* measurement)
{
    Connection& c = *of(context);
    const Api::SLibraryCallbacks cb = c.callbacks;
    const std::int32_t channel = c.channel.load();
    if (cb.AppMeasurement) {
        auto older = std::make_unique<SOlderMeasurement>();
        olderMeasurement(*measurement, c.appStatus, *older);
        cb.AppMeasurement(cb.Context, older.get());
    }
    // While zero-null mode is on the meter reports the flow it reads as zero
    // (in mL/s) after each measurement.
    std::uint32_t mode = 0;
    if (cb.ZNStore && metersim_value(channel, "ZeroNullMode", &mode) == 0 && mode != 0) {
        std::int16_t& cell = zeroNullValues[static_cast<std::size_t>(channel) % kZeroNullCells];
        cell = static_cast<std::int16_t>(std::clamp(std::lround(measurement->Info.fFlowLPS * 1000.0), -32768L, 32767L));
        cb.ZNStore(cb.Context, &cell);
    }
}

template <typename F>
std::int32_t entry(const char* name, F&& body)
{
    return standin::guarded(kLibrary, name, kRefused, std::forward<F>(body));
}

}  // namespace

#define ENTRY(name, ...) return entry(KIV3_2_TEXT(OLDER(name)), [&]() -> std::int32_t { __VA_ARGS__; })

// ---------------------------------------------------------------------------
// Library

extern "C" std::int32_t Initialise(const Api::SLibraryCallbacks* callbacks, std::int32_t* channelID,
                                   const char* identifier, const char* serial)
{
    using B = Api::SLibraryCallbacks;
    const MeterSimSink reports{nullptr,
                               sink<&B::Connect>,
                               sink<&B::Disconnect>,
                               sink<&B::Message>,
                               sink<&B::SysMessage>,
                               sinkOSStatus,
                               sink<&B::OSStatusEx>,
                               sinkFlow,
                               nullptr,
                               sinkMeasurement};
    return standin::initialise(kLibrary, channels, callbacks, channelID, identifier, serial, reports);
}

STANDIN_METER_LIBRARY_ENTRIES(kLibrary, channels)

// ---------------------------------------------------------------------------
// Meter operations

// The meter's debug options travel as a colour: blue the low byte, red the
// high byte, green the switch.
extern "C" std::int32_t OLDER(AppSetColour)(std::int32_t channelID, std::uint8_t byBlue, std::uint8_t byRed,
                                             std::uint8_t byGreen)
{
    ENTRY(AppSetColour, {
        const std::int32_t status = metersim_set_value(channelID, "DebugOptions", byBlue | (byRed << 8));
        if (status != 0)
            return status;
        return metersim_set_value(channelID, "Colour", byBlue | (byRed << 8) | (byGreen << 16));
    });
}

extern "C" std::int32_t OLDER(ResetTotal)(std::int32_t channelID)
{
    ENTRY(ResetTotal, return metersim_reset_total(channelID));
}

extern "C" std::int32_t OLDER(StartBatch)(std::int32_t channelID, float fAmount)
{
    ENTRY(StartBatch, return metersim_batch(channelID, 1, fAmount));
}

extern "C" std::int32_t OLDER(StopBatch)(std::int32_t channelID)
{
    ENTRY(StopBatch, return metersim_batch(channelID, 0, 0.0f));
}

extern "C" std::int32_t OLDER(GetUserConfiguration)(std::int32_t channelID, SUserConfig* config)
{
    ENTRY(GetUserConfiguration, return metersim_user_settings(channelID, config));
}

extern "C" std::int32_t OLDER(SetUserConfiguration)(std::int32_t channelID, const SUserConfig* config)
{
    ENTRY(SetUserConfiguration, return metersim_send_user_settings(channelID, config, 0));
}

extern "C" std::int32_t OLDER(StoreUserConfiguration)(std::int32_t channelID, const SUserConfig* config)
{
    ENTRY(StoreUserConfiguration, return metersim_send_user_settings(channelID, config, 1));
}

extern "C" std::int32_t OLDER(RetrieveUserConfiguration)(std::int32_t channelID, SUserConfig* config)
{
    ENTRY(RetrieveUserConfiguration, return metersim_user_settings(channelID, config));
}

extern "C" std::int32_t OLDER(EraseExtended)(std::int32_t channelID)
{
    ENTRY(EraseExtended, return metersim_erase_extended(channelID));
}

extern "C" std::int32_t OLDER(ProgramExtended)(std::int32_t channelID, const SProgramPageDW* page)
{
    ENTRY(ProgramExtended, return metersim_program_extended(channelID, page));
}

extern "C" std::int32_t OLDER(SetVectorIndex)(std::int32_t channelID, std::uint8_t byIndex)
{
    ENTRY(SetVectorIndex, return metersim_set_value(channelID, "VectorIndex", byIndex));
}

extern "C" std::int32_t OLDER(ReadExtended)(std::int32_t channelID, const SMemoryBlockHeader* header,
                                             SByteData* data)
{
    ENTRY(ReadExtended, return metersim_read_memory(channelID, header, data));
}

extern "C" std::int32_t OLDER(CheckExtended)(std::int32_t channelID, std::uint16_t* wCRC)
{
    ENTRY(CheckExtended, return metersim_check_extended(channelID, wCRC));
}

extern "C" std::int32_t OLDER(ProgramOS)(std::int32_t channelID, std::uint16_t wCRC)
{
    ENTRY(ProgramOS, return metersim_program_os(channelID, wCRC));
}

// Sending changes what the meter runs with; storing keeps it over a restart.
extern "C" std::int32_t OLDER(SendConfiguration)(std::int32_t channelID, const SOlderConfiguration* config)
{
    ENTRY(SendConfiguration, return metersim_set_configuration(channelID, config, sizeof(SOlderConfiguration), 0));
}

extern "C" std::int32_t OLDER(StoreConfiguration)(std::int32_t channelID, const SOlderConfiguration* config)
{
    ENTRY(StoreConfiguration, return metersim_set_configuration(channelID, config, sizeof(SOlderConfiguration), 1));
}

// Mode 1 reads the configuration the meter runs with, mode 0 the stored one.
extern "C" std::int32_t OLDER(RetrieveConfiguration)(std::int32_t channelID, std::uint8_t byMode,
                                                      SOlderConfiguration* config)
{
    ENTRY(RetrieveConfiguration, {
        if (byMode == 1)
            return metersim_configuration(channelID, config, sizeof(SOlderConfiguration));
        if (byMode == 0)
            return metersim_stored_configuration(channelID, config, sizeof(SOlderConfiguration));
        return kRefused;
    });
}

extern "C" std::int32_t OLDER(SetAppMode)(std::int32_t channelID, std::uint8_t byMode)
{
    ENTRY(SetAppMode, return metersim_set_value(channelID, "AppMode", byMode));
}

extern "C" std::int32_t OLDER(TestOutputs)(std::int32_t channelID, const STestValues* values)
{
    ENTRY(TestOutputs, return metersim_test_outputs(channelID, values));
}

extern "C" std::int32_t OLDER(RequestCheck)(std::int32_t channelID, std::uint8_t byGain)
{
    ENTRY(RequestCheck, return metersim_set_value(channelID, "CheckGain", byGain));
}

extern "C" std::int32_t OLDER(ZeroNullMode)(std::int32_t channelID, std::uint8_t byMode, std::uint8_t byBlockAcc)
{
    ENTRY(ZeroNullMode, {
        const std::int32_t status = metersim_set_value(channelID, "ZeroNullMode", byMode);
        if (status != 0)
            return status;
        return metersim_set_value(channelID, "BlockAccumulation", byBlockAcc);
    });
}

extern "C" std::int32_t OLDER(AppKeyPress)(std::int32_t channelID, CKeyCode key)
{
    ENTRY(AppKeyPress, return metersim_key(channelID, Ordinal(key)));
}

extern "C" std::int32_t OLDER(CheckConfiguration)(std::int32_t channelID, const SOlderConfiguration* config,
                                                   std::uint8_t* byOK)
{
    ENTRY(CheckConfiguration, {
        if (!byOK)
            return kRefused;
        return metersim_check_configuration(channelID, config, sizeof(SOlderConfiguration), byOK);
    });
}

#if !defined(KIV3_2_STANDIN_M)
extern "C" std::int32_t OLDER(CloseComms)(std::int32_t channelID)
{
    ENTRY(CloseComms, return metersim_set_binary(channelID, 0));
}
#endif

extern "C" std::int32_t OLDER(SetDateTime)(std::int32_t channelID, const SDateTime* when)
{
    ENTRY(SetDateTime, return when ? metersim_set_clock(channelID, when->dwDateTime) : kRefused);
}

extern "C" std::int32_t OLDER(GetDateTime)(std::int32_t channelID, SDateTime* when)
{
    ENTRY(GetDateTime, return when ? metersim_clock(channelID, &when->dwDateTime) : kRefused);
}

extern "C" std::int32_t OLDER(ReadMemory)(std::int32_t channelID, const SMemoryBlockHeader* header, SByteData* data)
{
    ENTRY(ReadMemory, return metersim_read_memory(channelID, header, data));
}

extern "C" std::int32_t OLDER(WriteMemory)(std::int32_t channelID, const SMemoryBlock* block)
{
    ENTRY(WriteMemory, return metersim_write_memory(channelID, block));
}

extern "C" std::int32_t OLDER(NullCommand)(std::int32_t channelID)
{
    ENTRY(NullCommand, return metersim_set_binary(channelID, 1));
}

extern "C" std::int32_t OLDER(GetVersion)(std::int32_t channelID, SVersionInfo* version)
{
    ENTRY(GetVersion, return metersim_version_info(channelID, version));
}

extern "C" std::int32_t OLDER(Configure)(std::int32_t channelID, std::uint8_t byAction)
{
    ENTRY(Configure, return metersim_set_value(channelID, "Configure", byAction));
}

// ---------------------------------------------------------------------------
// FPGA and firmware

extern "C" std::int32_t OLDER(GetFPGAFileStatus)(std::int32_t channelID, std::uint8_t byMode, SFPGAFileHeader* header)
{
    (void)byMode;
    ENTRY(GetFPGAFileStatus, return metersim_fpga_file(channelID, header));
}

extern "C" std::int32_t OLDER(SetFPGAFileStatus)(std::int32_t channelID, const SFPGAFileHeader* header)
{
    ENTRY(SetFPGAFileStatus, return metersim_set_fpga_file(channelID, header));
}

extern "C" std::int32_t OLDER(SetCommsSpeed)(std::int32_t channelID, std::uint16_t wSpeedReq,
                                              std::uint16_t* wSpeedAlloc)
{
    ENTRY(SetCommsSpeed, return metersim_comms_speed(channelID, wSpeedReq, wSpeedAlloc));
}

extern "C" std::int32_t OLDER(EraseFPGAImage)(std::int32_t channelID, std::uint8_t bySize)
{
    ENTRY(EraseFPGAImage, return metersim_erase_fpga(channelID, bySize));
}

extern "C" std::int32_t OLDER(RetrieveFPGAImage)(std::int32_t channelID, std::uint16_t* wResult)
{
    ENTRY(RetrieveFPGAImage, return metersim_retrieve_fpga(channelID, wResult));
}

extern "C" std::int32_t OLDER(EraseApp)(std::int32_t channelID)
{
    ENTRY(EraseApp, return metersim_erase_app(channelID));
}

#if defined(KIV3_2_STANDIN_M)
extern "C" std::int32_t OLDER(StartApp)(std::int32_t channelID)
{
    ENTRY(StartApp, return metersim_start_app(channelID, 0));
}
#else
extern "C" std::int32_t OLDER(StartApp)(std::int32_t channelID, std::uint8_t byMode)
{
    ENTRY(StartApp, return metersim_start_app(channelID, byMode == 1 ? 1 : 0));
}
#endif

extern "C" std::int32_t OLDER(StopApp)(std::int32_t channelID)
{
    ENTRY(StopApp, return metersim_stop_app(channelID));
}

extern "C" std::int32_t OLDER(GetAppInfo)(std::int32_t channelID, SAppHeader* header)
{
    ENTRY(GetAppInfo, return standin::appInfo(channelID, header));
}

extern "C" std::int32_t OLDER(ProgramFlashPage)(std::int32_t channelID, const SProgramPage* page)
{
    ENTRY(ProgramFlashPage, return metersim_program_flash_page(channelID, page));
}

extern "C" std::int32_t OLDER(ProgramAppPage)(std::int32_t channelID, const SProgramPageDW* page)
{
    ENTRY(ProgramAppPage, return metersim_program_app_page(channelID, page));
}

extern "C" std::int32_t OLDER(GetFPGAStatus)(std::int32_t channelID, SFPGAInfo* info)
{
    ENTRY(GetFPGAStatus, return metersim_fpga_status(channelID, info));
}

extern "C" std::int32_t OLDER(GetAppInfoEx)(std::int32_t channelID, SAppHeaderEx* header)
{
    ENTRY(GetAppInfoEx, return metersim_app_header(channelID, header));
}

extern "C" std::int32_t OLDER(EraseSector)(std::int32_t channelID, std::uint8_t byDevice, std::uint8_t bySector,
                                            std::uint8_t* byStatus)
{
    ENTRY(EraseSector, return metersim_erase_sector(channelID, byDevice, bySector, byStatus));
}

extern "C" std::int32_t OLDER(KeyPress)(std::int32_t channelID, CKeyCode key)
{
    ENTRY(KeyPress, return metersim_key(channelID, Ordinal(key)));
}

#if !defined(KIV3_2_STANDIN_M)
extern "C" std::int32_t OLDER(SetSerial)(std::int32_t channelID, const char* serial)
{
    ENTRY(SetSerial, return metersim_set_internal_serial(channelID, serial));
}
#endif
