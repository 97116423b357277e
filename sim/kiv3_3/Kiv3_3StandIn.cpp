// The stand-in for the Kiv3_3 communication library: its 56 entry points,
// each a thin translation onto the simulated world (libmetersim). A channel
// opened by Initialise reports through the callback block it was given, from
// the world's channel thread; Close, and unloading the library, stop and
// join that thread, so no callback runs after either returns.
#include <cstdint>
#include <utility>

#include "core/drivers/Kiv3_3Api.h"
#include "sim/metersim/MeterSim.h"
#include "sim/standin/StandIn.h"

using namespace Kiv3_3Api;

// Declared from the entry point list, so that every definition below must
// match the signature the program binds.
#define KIV3_3_DECLARE(name, result, params) extern "C" __attribute__((visibility("default"))) result name params;
// Expands the entry point list into one exported C-linkage declaration per entry point; default
// visibility keeps each symbol bindable even when the build hides other symbols.
VARSEN_KIV3_3_ENTRY_POINTS(KIV3_3_DECLARE)
#undef KIV3_3_DECLARE

namespace {

// The library name handed to every guarded entry point, to initialise and to the shared library
// entries, next to each entry point's own name.
constexpr const char* kLibrary = "Kiv3_3";
using standin::kRefused;

// One open channel: the callback cells it was given (copied: the block
// lives only while Initialise runs) and the world's channel behind it.
struct Connection {
    SLibraryCallbacks callbacks{};
    // The world's channel number behind this connection; nothing in this file reads it.
    std::int32_t channel = 0;
};

// The table of open connections, shared by Initialise and the common entry points the library
// macro expands below.
standin::Channels<Connection> channels;

// Every entry point body runs through standin::guarded with the library name, its own name and
// kRefused. The body is forwarded so its value category is kept.
template <typename F>
std::int32_t entry(const char* name, F&& body)
{
    return standin::guarded(kLibrary, name, kRefused, std::forward<F>(body));
}

// The world's reports go to the cells of the same names.
template <auto Cell, typename... A>
void sink(void* context, A... args)
{
    // One instance per callback cell: Cell is a pointer to a member of SLibraryCallbacks. No
    // record is translated on the way; each report goes on in the form the world gives it.
    standin::forward<Connection, Cell>(context, args...);
}

}  // namespace

// #name turns the entry point's token into its name, so ENTRY(Kiv3_3_SetPoint, ...) gives
// "Kiv3_3_SetPoint". The lambda captures by reference so the body can use the parameters.
// __VA_ARGS__ lets a braced body that contains commas pass through as one argument.
#define ENTRY(name, ...) return entry(#name, [&]() -> std::int32_t { __VA_ARGS__; })

// ---------------------------------------------------------------------------
// Library

extern "C" std::int32_t Initialise(const SLibraryCallbacks* callbacks, std::int32_t* channelID,
                                   const char* identifier, const char* serial)
{
    using B = SLibraryCallbacks;
    // Positional: the first slot stays null, and the nine sinks must follow the order of
    // MeterSimSink's fields. Here every report slot has a sink, including the point detail slot
    // that the older libraries leave null.
    const MeterSimSink reports{nullptr,
                               sink<&B::Connect>,
                               sink<&B::Disconnect>,
                               sink<&B::Message>,
                               sink<&B::SysMessage>,
                               sink<&B::OSStatusInfo>,
                               sink<&B::OSStatusEx>,
                               sink<&B::FlowStatus>,
                               sink<&B::PointDetail>,
                               sink<&B::Measurement>};
    // The given callback block and this file's channel table go to the shared opener, and its
    // status is returned unchanged.
    return standin::initialise(kLibrary, channels, callbacks, channelID, identifier, serial, reports);
}

// The entry points common to the meter libraries, bound to this library's name and channel table.
STANDIN_METER_LIBRARY_ENTRIES(kLibrary, channels)

// ---------------------------------------------------------------------------
// Settings

extern "C" std::int32_t Kiv3_3_TestResponse(std::int32_t channelID, const STestValues* values)
{
    ENTRY(Kiv3_3_TestResponse, return metersim_test_outputs(channelID, values));
}

extern "C" std::int32_t Kiv3_3_SetConfig(std::int32_t channelID, const SKiv3_3Configuration* config)
{
    // The size of the Kiv3_3 layout goes along with the pointer, as in GetConfig. This lets the
    // same world configuration calls serve layouts of other sizes.
    ENTRY(Kiv3_3_SetConfig, return metersim_send_configuration(channelID, config, sizeof(SKiv3_3Configuration)));
}

extern "C" std::int32_t Kiv3_3_SetDisplayOptions(std::int32_t channelID, std::uint8_t option)
{
    // Display, general and debug options and the point index are each a single named value in the
    // world.
    ENTRY(Kiv3_3_SetDisplayOptions, return metersim_set_value(channelID, "DisplayOptions", option));
}

extern "C" std::int32_t Kiv3_3_SetUserConfig(std::int32_t channelID, const SUserConfig* config)
{
    // Final argument 0 sends the settings without storing them; StoreUserConfig makes the same
    // call with 1.
    ENTRY(Kiv3_3_SetUserConfig, return metersim_send_user_settings(channelID, config, 0));
}

extern "C" std::int32_t Kiv3_3_GetConfig(std::int32_t channelID, SKiv3_3Configuration* config)
{
    ENTRY(Kiv3_3_GetConfig, return metersim_configuration(channelID, config, sizeof(SKiv3_3Configuration)));
}

extern "C" std::int32_t Kiv3_3_GetUserConfig(std::int32_t channelID, SUserConfig* config)
{
    // The same world call as RetreiveUserConfig: both read the settings back.
    ENTRY(Kiv3_3_GetUserConfig, return metersim_user_settings(channelID, config));
}

extern "C" std::int32_t Kiv3_3_SetOptions(std::int32_t channelID, std::uint16_t option)
{
    ENTRY(Kiv3_3_SetOptions, return metersim_set_value(channelID, "Options", option));
}

extern "C" std::int32_t Kiv3_3_SetDebugOptions(std::int32_t channelID, std::uint16_t options)
{
    ENTRY(Kiv3_3_SetDebugOptions, return metersim_set_value(channelID, "DebugOptions", options));
}

extern "C" std::int32_t Kiv3_3_SetPoint(std::int32_t channelID, std::uint8_t pointIndex)
{
    ENTRY(Kiv3_3_SetPoint, return metersim_set_value(channelID, "Point", pointIndex));
}

extern "C" std::int32_t Kiv3_3_EraseExtended(std::int32_t channelID)
{
    ENTRY(Kiv3_3_EraseExtended, return metersim_erase_extended(channelID));
}

extern "C" std::int32_t Kiv3_3_ProgramExtended(std::int32_t channelID, const SProgramPageDW* page)
{
    ENTRY(Kiv3_3_ProgramExtended, return metersim_program_extended(channelID, page));
}

extern "C" std::int32_t Kiv3_3_CheckExtended(std::int32_t channelID, std::uint16_t* crc)
{
    // The world writes the checksum of the extended area through crc.
    ENTRY(Kiv3_3_CheckExtended, return metersim_check_extended(channelID, crc));
}

extern "C" std::int32_t Kiv3_3_ProgramOS(std::int32_t channelID, std::uint16_t crc)
{
    ENTRY(Kiv3_3_ProgramOS, return metersim_program_os(channelID, crc));
}

extern "C" std::int32_t Kiv3_3_SetAppMode(std::int32_t channelID, std::uint8_t mode)
{
    ENTRY(Kiv3_3_SetAppMode, return metersim_set_value(channelID, "AppMode", mode));
}

extern "C" std::int32_t Kiv3_3_ZeroNullMode(std::int32_t channelID, std::uint8_t mode, std::uint8_t blockAccumulation)
{
    // Steps run in order. If setting ZeroNullMode fails, BlockAccumulation is left untouched. If
    // only the second step fails, the new mode stays set.
    ENTRY(Kiv3_3_ZeroNullMode, {
        const std::int32_t status = metersim_set_value(channelID, "ZeroNullMode", mode);
        if (status != 0)
            return status;
        return metersim_set_value(channelID, "BlockAccumulation", blockAccumulation);
    });
}

extern "C" std::int32_t Kiv3_3_AppKeyPress(std::int32_t channelID, CKeyCode key)
{
    // Ordinal gives the world the key code's number; KeyPress makes the same call.
    ENTRY(Kiv3_3_AppKeyPress, return metersim_key(channelID, Ordinal(key)));
}

extern "C" std::int32_t Kiv3_3_AppSetSerial(std::int32_t channelID, const char* serial)
{
    // AppSetSerial and SetSerial both reach the same world call.
    ENTRY(Kiv3_3_AppSetSerial, return metersim_set_internal_serial(channelID, serial));
}

// The parts of the measurement set-up in the older generation's layout: the
// meter keeps each as a record of its own.
extern "C" std::int32_t Kiv3_3_ChangePing(std::int32_t channelID, const SPing* ping)
{
    // Each Change call sends one named record, with its size and a final 0.
    ENTRY(Kiv3_3_ChangePing, return metersim_send_record(channelID, "Ping", ping, sizeof(SPing), 0));
}

extern "C" std::int32_t Kiv3_3_ChangeAcquisition(std::int32_t channelID, const SAcquisition* acquisition)
{
    ENTRY(Kiv3_3_ChangeAcquisition,
          return metersim_send_record(channelID, "Acquisition", acquisition, sizeof(SAcquisition), 0));
}

extern "C" std::int32_t Kiv3_3_ChangeConditioning(std::int32_t channelID, const SConditioning* conditioning)
{
    ENTRY(Kiv3_3_ChangeConditioning,
          return metersim_send_record(channelID, "Conditioning", conditioning, sizeof(SConditioning), 0));
}

extern "C" std::int32_t Kiv3_3_ChangeAnalysis(std::int32_t channelID, const SAnalysis* analysis)
{
    ENTRY(Kiv3_3_ChangeAnalysis, return metersim_send_record(channelID, "Analysis", analysis, sizeof(SAnalysis), 0));
}

extern "C" std::int32_t Kiv3_3_ChangeCorrection(std::int32_t channelID, const SCorrection* correction)
{
    ENTRY(Kiv3_3_ChangeCorrection,
          return metersim_send_record(channelID, "Correction", correction, sizeof(SCorrection), 0));
}

extern "C" std::int32_t Kiv3_3_ChangeToFDetect(std::int32_t channelID, const SToFDetect* tof)
{
    ENTRY(Kiv3_3_ChangeToFDetect, return metersim_send_record(channelID, "ToFDetect", tof, sizeof(SToFDetect), 0));
}

// Both parts of the total are passed through unchanged.
extern "C" std::int32_t Kiv3_3_SetAccumulatedTotal(std::int32_t channelID, std::uint32_t dwTotalL, std::uint16_t wTotalU)
{
    ENTRY(Kiv3_3_SetAccumulatedTotal, return metersim_set_accumulated_total(channelID, dwTotalL, wTotalU));
}

extern "C" std::int32_t Kiv3_3_CloseComms(std::int32_t channelID)
{
    // The same world call NullCommand makes, with 0 here and 1 there.
    ENTRY(Kiv3_3_CloseComms, return metersim_set_binary(channelID, 0));
}

extern "C" std::int32_t Kiv3_3_StoreUserConfig(std::int32_t channelID, const SUserConfig* config)
{
    ENTRY(Kiv3_3_StoreUserConfig, return metersim_send_user_settings(channelID, config, 1));
}

extern "C" std::int32_t Kiv3_3_RetreiveUserConfig(std::int32_t channelID, SUserConfig* config)
{
    ENTRY(Kiv3_3_RetreiveUserConfig, return metersim_user_settings(channelID, config));
}

extern "C" std::int32_t Kiv3_3_SetDateTime(std::int32_t channelID, const SDateTime* when)
{
    // A null pointer is refused before the world is called; only the dwDateTime field crosses.
    ENTRY(Kiv3_3_SetDateTime, return when ? metersim_set_clock(channelID, when->dwDateTime) : kRefused);
}

extern "C" std::int32_t Kiv3_3_GetDateTime(std::int32_t channelID, SDateTime* when)
{
    // A null pointer is refused; otherwise the world writes the clock into when->dwDateTime.
    ENTRY(Kiv3_3_GetDateTime, return when ? metersim_clock(channelID, &when->dwDateTime) : kRefused);
}

extern "C" std::int32_t Kiv3_3_ReadMemory(std::int32_t channelID, const SMemoryBlockHeader* header, SByteData* data)
{
    // Takes the same world call as any other memory read; the header selects the block.
    ENTRY(Kiv3_3_ReadMemory, return metersim_read_memory(channelID, header, data));
}

extern "C" std::int32_t Kiv3_3_WriteMemory(std::int32_t channelID, const SMemoryBlock* block)
{
    ENTRY(Kiv3_3_WriteMemory, return metersim_write_memory(channelID, block));
}

extern "C" std::int32_t Kiv3_3_NullCommand(std::int32_t channelID)
{
    ENTRY(Kiv3_3_NullCommand, return metersim_set_binary(channelID, 1));
}

extern "C" std::int32_t Kiv3_3_GetVersion(std::int32_t channelID, SVersionInfo* version)
{
    ENTRY(Kiv3_3_GetVersion, return metersim_version_info(channelID, version));
}

extern "C" std::int32_t Kiv3_3_Configure(std::int32_t channelID, std::uint8_t action)
{
    ENTRY(Kiv3_3_Configure, return metersim_set_value(channelID, "Configure", action));
}

// ---------------------------------------------------------------------------
// FPGA and firmware

extern "C" std::int32_t Kiv3_3_GetFPGAFileStatus(std::int32_t channelID, std::uint8_t mode, SFPGAFileHeader* header)
{
    (void)mode;
    // The mode is accepted but ignored: every mode reads the same file header.
    ENTRY(Kiv3_3_GetFPGAFileStatus, return metersim_fpga_file(channelID, header));
}

extern "C" std::int32_t Kiv3_3_SetFPGAFileStatus(std::int32_t channelID, const SFPGAFileHeader* header)
{
    ENTRY(Kiv3_3_SetFPGAFileStatus, return metersim_set_fpga_file(channelID, header));
}

extern "C" std::int32_t Kiv3_3_SetCommsSpeed(std::int32_t channelID, std::uint16_t requested, std::uint16_t* allocated)
{
    // The requested speed goes through as given; the world reports what it allocated through
    // allocated.
    ENTRY(Kiv3_3_SetCommsSpeed, return metersim_comms_speed(channelID, requested, allocated));
}

extern "C" std::int32_t Kiv3_3_EraseFPGAImage(std::int32_t channelID, std::uint8_t size)
{
    ENTRY(Kiv3_3_EraseFPGAImage, return metersim_erase_fpga(channelID, size));
}

extern "C" std::int32_t Kiv3_3_RetrieveFPGAImage(std::int32_t channelID, std::uint16_t* result)
{
    ENTRY(Kiv3_3_RetrieveFPGAImage, return metersim_retrieve_fpga(channelID, result));
}

extern "C" std::int32_t Kiv3_3_EraseApp(std::int32_t channelID)
{
    ENTRY(Kiv3_3_EraseApp, return metersim_erase_app(channelID));
}

extern "C" std::int32_t Kiv3_3_StartApp(std::int32_t channelID, std::uint8_t mode)
{
    // Only mode 1 passes 1; every other value, 0, 2 or 255 alike, passes 0.
    ENTRY(Kiv3_3_StartApp, return metersim_start_app(channelID, mode == 1 ? 1 : 0));
}

extern "C" std::int32_t Kiv3_3_StopApp(std::int32_t channelID)
{
    ENTRY(Kiv3_3_StopApp, return metersim_stop_app(channelID));
}

extern "C" std::int32_t Kiv3_3_GetAppInfo(std::int32_t channelID, SAppHeader* header)
{
    // Goes through the shared standin helper, whereas GetAppInfoEx reads the extended header
    // straight from the world.
    ENTRY(Kiv3_3_GetAppInfo, return standin::appInfo(channelID, header));
}

extern "C" std::int32_t Kiv3_3_ProgramFlashPage(std::int32_t channelID, const SProgramPage* page)
{
    ENTRY(Kiv3_3_ProgramFlashPage, return metersim_program_flash_page(channelID, page));
}

extern "C" std::int32_t Kiv3_3_ProgramAppPage(std::int32_t channelID, const SProgramPageDW* page)
{
    // Application pages use the double-word page layout; ProgramFlashPage takes the plain page.
    ENTRY(Kiv3_3_ProgramAppPage, return metersim_program_app_page(channelID, page));
}

extern "C" std::int32_t Kiv3_3_GetFPGAStatus(std::int32_t channelID, SFPGAInfo* info)
{
    ENTRY(Kiv3_3_GetFPGAStatus, return metersim_fpga_status(channelID, info));
}

extern "C" std::int32_t Kiv3_3_GetAppInfoEx(std::int32_t channelID, SAppHeaderEx* header)
{
    ENTRY(Kiv3_3_GetAppInfoEx, return metersim_app_header(channelID, header));
}

extern "C" std::int32_t Kiv3_3_EraseSector(std::int32_t channelID, std::uint8_t device, std::uint8_t sector,
                                           std::uint8_t* status)
{
    // The world reports the sector's erase outcome through status, apart from the returned call
    // status.
    ENTRY(Kiv3_3_EraseSector, return metersim_erase_sector(channelID, device, sector, status));
}

extern "C" std::int32_t Kiv3_3_KeyPress(std::int32_t channelID, CKeyCode key)
{
    ENTRY(Kiv3_3_KeyPress, return metersim_key(channelID, Ordinal(key)));
}

extern "C" std::int32_t Kiv3_3_SetSerial(std::int32_t channelID, const char* serial)
{
    // Same world call as AppSetSerial.
    ENTRY(Kiv3_3_SetSerial, return metersim_set_internal_serial(channelID, serial));
}
