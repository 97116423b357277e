// A scripted D2XX library for the FTDI wrapper tests. It exports the twenty
// functions the wrapper binds (D2XX_TEST_NO_SETBITMODE or
// D2XX_TEST_NO_CYCLEPORT leave one out) and a few D2XXTest_ controls through
// which a test lays out the cables, makes calls fail and reads what was
// called. Single-threaded, as the wrapper's callers are.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/drivers/D2XXApi.h"

#define D2XX_TEST_EXPORT extern "C" __attribute__((visibility("default")))

using D2XXApi::TD2XXHandle;
using D2XXApi::TD2XXStatus;

// Declared from the shared types, so a signature that drifts from the
// wrapper's view fails to compile here.
#define D2XX_TEST_DECLARE(field, name, type) D2XX_TEST_EXPORT D2XXApi::type name;
VARSEN_D2XX_FUNCTIONS(D2XX_TEST_DECLARE)
#undef D2XX_TEST_DECLARE

namespace {

constexpr TD2XXStatus kInvalidHandle = 1;
constexpr TD2XXStatus kDeviceNotFound = 2;
constexpr TD2XXStatus kIoError = 4;

struct Cable {
    std::string description;
    std::string serial;
    int descriptionFailures = 0;  // calls that fail before one succeeds; -1 always
    int serialFailures = 0;
    bool open = false;
};

std::vector<Cable> gCables;
TD2XXStatus gCountStatus = 0;
// A count reported in place of the cables' (-1: the cables'); indices
// beyond the cables answer as made-up cables "Extra <i>", serial "X<i>".
std::int64_t gReportedCount = -1;
TD2XXStatus gOpenStatus = 0;
TD2XXStatus gCloseStatus = 0;
TD2XXStatus gCycleStatus = 0;
std::map<std::string, int> gCalls;
std::string gLog;

void Count(const std::string& key)
{
    ++gCalls[key];
    ++gCalls["any"];
}

void Log(const std::string& entry)
{
    if (!gLog.empty())
        gLog += ";";
    gLog += entry;
}

TD2XXHandle HandleOf(std::size_t index)
{
    return reinterpret_cast<TD2XXHandle>(static_cast<std::uintptr_t>(0x100 + index));
}

// The cable behind a handle this library gave out and that is still open.
Cable* CableOf(TD2XXHandle handle, std::string& name)
{
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    if (value >= 0x100 && value - 0x100 < gCables.size() && gCables[value - 0x100].open) {
        name = std::to_string(value - 0x100);
        return &gCables[value - 0x100];
    }
    name = "?";
    return nullptr;
}

bool Fails(int& failures)
{
    if (failures < 0)
        return true;
    if (failures > 0) {
        --failures;
        return true;
    }
    return false;
}

TD2XXStatus Plain(const char* name)
{
    Count(name);
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Controls

D2XX_TEST_EXPORT void D2XXTest_Reset()
{
    gCables.clear();
    gCountStatus = gOpenStatus = gCloseStatus = gCycleStatus = 0;
    gReportedCount = -1;
    gCalls.clear();
    gLog.clear();
}

D2XX_TEST_EXPORT void D2XXTest_AddCable(const char* description, const char* serial,
                                        int descriptionFailures, int serialFailures)
{
    gCables.push_back({description, serial, descriptionFailures, serialFailures, false});
}

// The device count the library reports from now on, whatever the cables.
D2XX_TEST_EXPORT void D2XXTest_ReportCount(std::uint32_t count)
{
    gReportedCount = count;
}

// which: "count", "open", "close", "cycle".
D2XX_TEST_EXPORT void D2XXTest_SetStatus(const char* which, std::uint32_t status)
{
    const std::string w = which;
    if (w == "count")
        gCountStatus = status;
    else if (w == "open")
        gOpenStatus = status;
    else if (w == "close")
        gCloseStatus = status;
    else if (w == "cycle")
        gCycleStatus = status;
}

// Calls per key: a function's name, "description:<i>", "serial:<i>",
// "count", or "any" for every call.
D2XX_TEST_EXPORT int D2XXTest_Calls(const char* key)
{
    const auto it = gCalls.find(key);
    return it == gCalls.end() ? 0 : it->second;
}

// Opens, closes and cycles in order, each with its device index
// ("FT_Open 1;FT_CyclePort 1;FT_Close 1"); "?" for a handle not open.
D2XX_TEST_EXPORT const char* D2XXTest_Log()
{
    return gLog.c_str();
}

D2XX_TEST_EXPORT int D2XXTest_OpenDevices()
{
    int n = 0;
    for (const Cable& c : gCables)
        n += c.open ? 1 : 0;
    return n;
}

// ---------------------------------------------------------------------------
// The D2XX functions

TD2XXStatus FT_Open(std::int32_t deviceNumber, TD2XXHandle* handle)
{
    Count("FT_Open");
    Log("FT_Open " + std::to_string(deviceNumber));
    if (handle == nullptr)
        return kInvalidHandle;
    // A failed open leaves rubbish behind, as a careless library may.
    if (gOpenStatus != 0) {
        *handle = reinterpret_cast<TD2XXHandle>(static_cast<std::uintptr_t>(0xBAD));
        return gOpenStatus;
    }
    if (deviceNumber < 0 || static_cast<std::size_t>(deviceNumber) >= gCables.size()) {
        *handle = reinterpret_cast<TD2XXHandle>(static_cast<std::uintptr_t>(0xBAD));
        return kDeviceNotFound;
    }
    gCables[deviceNumber].open = true;
    *handle = HandleOf(static_cast<std::size_t>(deviceNumber));
    return 0;
}

TD2XXStatus FT_Close(TD2XXHandle handle)
{
    Count("FT_Close");
    std::string name;
    Cable* cable = CableOf(handle, name);
    Log("FT_Close " + name);
    if (cable == nullptr)
        return kInvalidHandle;
    if (gCloseStatus != 0)
        return gCloseStatus;
    cable->open = false;
    return 0;
}

TD2XXStatus FT_ListDevices(void* arg1, void* arg2, std::uint32_t flags)
{
    Count("FT_ListDevices");
    if (flags & D2XXApi::ListNumberOnly) {
        Count("count");
        if (gCountStatus != 0)
            return gCountStatus;
        *static_cast<std::uint32_t*>(arg1) = static_cast<std::uint32_t>(
            gReportedCount >= 0 ? static_cast<std::size_t>(gReportedCount) : gCables.size());
        return 0;
    }
    if (!(flags & D2XXApi::ListByIndex))
        return kIoError;
    const auto index = reinterpret_cast<std::uintptr_t>(arg1);
    const bool description = (flags & D2XXApi::OpenByDescription) != 0;
    Count((description ? "description:" : "serial:") + std::to_string(index));
    if (index >= gCables.size()) {
        if (gReportedCount < 0 || index >= static_cast<std::uint64_t>(gReportedCount))
            return kDeviceNotFound;
        const std::string text = (description ? "Extra " : "X") + std::to_string(index);
        std::memcpy(arg2, text.c_str(), text.size() + 1);
        return 0;
    }
    Cable& cable = gCables[index];
    if (Fails(description ? cable.descriptionFailures : cable.serialFailures))
        return kIoError;
    const std::string& text = description ? cable.description : cable.serial;
    std::memcpy(arg2, text.c_str(), text.size() + 1);
    return 0;
}

#ifndef D2XX_TEST_NO_CYCLEPORT
TD2XXStatus FT_CyclePort(TD2XXHandle handle)
{
    Count("FT_CyclePort");
    std::string name;
    Cable* cable = CableOf(handle, name);
    Log("FT_CyclePort " + name);
    return cable == nullptr ? kInvalidHandle : gCycleStatus;
}
#endif

TD2XXStatus FT_Read(TD2XXHandle, void*, std::uint32_t, std::uint32_t* returned)
{
    if (returned)
        *returned = 0;
    return Plain("FT_Read");
}
TD2XXStatus FT_Write(TD2XXHandle, void*, std::uint32_t, std::uint32_t* written)
{
    if (written)
        *written = 0;
    return Plain("FT_Write");
}
TD2XXStatus FT_OpenEx(void*, std::uint32_t, TD2XXHandle*) { return Plain("FT_OpenEx"); }
TD2XXStatus FT_SetBaudRate(TD2XXHandle, std::uint32_t) { return Plain("FT_SetBaudRate"); }
TD2XXStatus FT_SetDataCharacteristics(TD2XXHandle, std::uint8_t, std::uint8_t, std::uint8_t)
{
    return Plain("FT_SetDataCharacteristics");
}
TD2XXStatus FT_GetQueueStatus(TD2XXHandle, std::uint32_t* rx)
{
    if (rx)
        *rx = 0;
    return Plain("FT_GetQueueStatus");
}
TD2XXStatus FT_Purge(TD2XXHandle, std::uint32_t) { return Plain("FT_Purge"); }
#ifndef D2XX_TEST_NO_SETBITMODE
TD2XXStatus FT_SetBitMode(TD2XXHandle, std::uint8_t, std::uint8_t) { return Plain("FT_SetBitMode"); }
#endif
TD2XXStatus FT_GetBitMode(TD2XXHandle, std::uint8_t*) { return Plain("FT_GetBitMode"); }
TD2XXStatus FT_SetBreakOn(TD2XXHandle) { return Plain("FT_SetBreakOn"); }
TD2XXStatus FT_SetBreakOff(TD2XXHandle) { return Plain("FT_SetBreakOff"); }
TD2XXStatus FT_SetLatencyTimer(TD2XXHandle, std::uint8_t) { return Plain("FT_SetLatencyTimer"); }
TD2XXStatus FT_GetLatencyTimer(TD2XXHandle, std::uint8_t*) { return Plain("FT_GetLatencyTimer"); }
TD2XXStatus FT_SetFlowControl(TD2XXHandle, std::uint16_t, std::uint8_t, std::uint8_t)
{
    return Plain("FT_SetFlowControl");
}
TD2XXStatus FT_EE_Read(TD2XXHandle, D2XXApi::SFT_ProgramData*) { return Plain("FT_EE_Read"); }
TD2XXStatus FT_EE_Program(TD2XXHandle, D2XXApi::SFT_ProgramData*) { return Plain("FT_EE_Program"); }
