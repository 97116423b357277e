// The stand-in for FTDI's D2XX library: the twenty functions the program
// binds, over the cables of the simulated world (libmetersim). The devices
// present are the world's plugged cables, in the order of the world
// description; their texts come from the cable's USB memory as the world
// keeps it. Opening gives a handle of our own; power-cycling a port unplugs
// the cable for a moment in the world, so the meter link behind it sees a
// disconnect and a new connect. A handle reaches the cable's converter in
// the world: its serial line (what the far end sends, what the host
// writes, the line settings), its CBUS pins and its memory. The meter
// libraries reach their meters through the world directly, not over it.
//
// The status numbers are D2XX's published ones.
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "core/drivers/D2XXApi.h"
#include "sim/metersim/MeterSim.h"
#include "sim/standin/StandIn.h"

using namespace D2XXApi;

// Declared from the function list, so that every definition below must
// match the type the program binds.
#define FTD2XX_DECLARE(field, name, type) \
    extern "C" __attribute__((visibility("default"))) D2XXApi::type name;
VARSEN_D2XX_FUNCTIONS(FTD2XX_DECLARE)
#undef FTD2XX_DECLARE

namespace {

constexpr const char* kLibrary = "ftd2xx";

constexpr TD2XXStatus kInvalidHandle = 1;
constexpr TD2XXStatus kDeviceNotFound = 2;
constexpr TD2XXStatus kDeviceNotOpened = 3;
constexpr TD2XXStatus kIOError = 4;
constexpr TD2XXStatus kInvalidParameter = 6;
constexpr TD2XXStatus kInvalidBaudRate = 7;
constexpr TD2XXStatus kOtherError = 18;

// How long a power-cycled cable is gone before it enumerates again.
constexpr std::int32_t kCycleMs = 500;
// The texts written for ListDevices: at most this many bytes and the NUL,
// which fits the program's 256-byte buffer.
constexpr std::size_t kTextLimit = 255;
constexpr std::uint32_t kTextKinds = OpenBySerialNumber | OpenByDescription;

// One open device. The handle the caller holds is this record's address;
// it is looked up before every use, so a stale handle is refused rather
// than followed.
struct Device {
    std::string serial;  // the cable's serial number: cables are found by it
    bool cycled = false;  // the port was power-cycled: the device is gone
};

std::mutex devicesLock;
std::map<const void*, std::unique_ptr<Device>> devices;

// The world index of the `index`-th plugged cable, -1 when there is none.
std::int32_t pluggedCable(std::uint32_t index)
{
    const std::int32_t count = metersim_cable_count();
    std::uint32_t seen = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        MeterSimCableInfo info{};
        if (metersim_cable_info(i, &info) != 0 || !info.plugged)
            continue;
        if (seen++ == index)
            return i;
    }
    return -1;
}

std::uint32_t pluggedCount()
{
    const std::int32_t count = metersim_cable_count();
    std::uint32_t plugged = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        MeterSimCableInfo info{};
        if (metersim_cable_info(i, &info) == 0 && info.plugged)
            ++plugged;
    }
    return plugged;
}

// The world index of the cable with this serial, plugged or not.
std::int32_t cableOfSerial(const std::string& serial)
{
    const std::int32_t count = metersim_cable_count();
    for (std::int32_t i = 0; i < count; ++i) {
        MeterSimCableInfo info{};
        if (metersim_cable_info(i, &info) == 0 && serial == info.serial)
            return i;
    }
    return -1;
}

bool cablePlugged(const std::string& serial)
{
    const std::int32_t cable = cableOfSerial(serial);
    MeterSimCableInfo info{};
    return cable >= 0 && metersim_cable_info(cable, &info) == 0 && info.plugged;
}

// Called with devicesLock held.
Device* deviceOf(TD2XXHandle handle)
{
    auto it = devices.find(handle);
    return it == devices.end() ? nullptr : it->second.get();
}

bool alreadyOpen(const std::string& serial)
{
    for (const auto& [handle, device] : devices)
        if (!device->cycled && device->serial == serial)
            return true;
    return false;
}

// Opens the world's cable `cable` (plugged) and hands its handle out.
TD2XXStatus openCable(std::int32_t cable, TD2XXHandle* handle)
{
    MeterSimCableInfo info{};
    if (cable < 0 || metersim_cable_info(cable, &info) != 0 || !info.plugged)
        return kDeviceNotFound;
    std::lock_guard<std::mutex> lock(devicesLock);
    // A device serves one handle at a time, as D2XX's do.
    if (alreadyOpen(info.serial))
        return kDeviceNotOpened;
    auto device = std::make_unique<Device>();
    device->serial = info.serial;
    const void* address = device.get();
    devices.emplace(address, std::move(device));
    *handle = const_cast<void*>(address);
    return StatusOK;
}

// Every function: counted, delayed or failed as the tests ask, and no
// exception out into the caller.
template <typename F>
TD2XXStatus entry(const char* name, F&& body)
{
    return standin::guarded(kLibrary, name, kOtherError, std::forward<F>(body));
}

// A function on an open device: refused for an unknown handle; `live`
// functions also need the cable still there.
template <typename F>
TD2XXStatus onDevice(const char* name, TD2XXHandle handle, bool live, F&& body)
{
    return entry(name, [&]() -> TD2XXStatus {
        std::string serial;
        {
            std::lock_guard<std::mutex> lock(devicesLock);
            Device* device = deviceOf(handle);
            if (!device)
                return kInvalidHandle;
            if (live && device->cycled)
                return kIOError;
            serial = device->serial;
        }
        if (live && !cablePlugged(serial))
            return kIOError;
        std::lock_guard<std::mutex> lock(devicesLock);
        Device* device = deviceOf(handle);
        if (!device)
            return kInvalidHandle;
        return body(*device);
    });
}

// The world's answer as a D2XX status: a cable gone is an I/O error.
TD2XXStatus worldStatus(std::int32_t status)
{
    switch (status) {
    case 0: return StatusOK;
    case 3: return kIOError;
    default: return kInvalidParameter;
    }
}

// A function on the serial line of a device that is still there, with the
// world's number of its cable.
template <typename F>
TD2XXStatus onLine(const char* name, TD2XXHandle handle, F&& body)
{
    return onDevice(name, handle, true, [&](Device& device) -> TD2XXStatus {
        const std::int32_t cable = cableOfSerial(device.serial);
        if (cable < 0)
            return kIOError;
        return body(cable);
    });
}

// A change of the line's settings: `change` edits them and answers the
// status; they are kept only when it answers StatusOK.
template <typename F>
TD2XXStatus onLineSettings(const char* name, TD2XXHandle handle, F&& change)
{
    return onLine(name, handle, [&](std::int32_t cable) -> TD2XXStatus {
        MeterSimUsbLine line{};
        TD2XXStatus status = worldStatus(metersim_usb_line(cable, &line));
        if (status == StatusOK)
            status = change(line);
        if (status == StatusOK)
            status = worldStatus(metersim_usb_set_line(cable, &line));
        return status;
    });
}

}  // namespace

// ---------------------------------------------------------------------------
// Listing and opening

extern "C" TD2XXStatus FT_ListDevices(void* arg1, void* arg2, std::uint32_t flags)
{
    return entry("FT_ListDevices", [&]() -> TD2XXStatus {
        if (flags & ListNumberOnly) {
            if (!arg1)
                return kInvalidParameter;
            const std::uint32_t count = pluggedCount();
            std::memcpy(arg1, &count, sizeof count);
            return StatusOK;
        }
        if (flags & ListByIndex) {
            const std::uint32_t kind = flags & kTextKinds;
            if (!arg2 || (kind != OpenBySerialNumber && kind != OpenByDescription))
                return kInvalidParameter;
            // The index travels in the pointer itself.
            const auto index = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(arg1));
            const std::int32_t cable = pluggedCable(index);
            if (cable < 0)
                return kDeviceNotFound;
            char text[kTextLimit + 1] = {};
            const std::int32_t status = metersim_usb_text(cable, kind == OpenBySerialNumber ? 1 : 0, text, sizeof text);
            if (status == 3)
                return kDeviceNotFound;
            if (status != 0)
                return kIOError;  // the cable's memory did not read this time
            std::memcpy(arg2, text, std::strlen(text) + 1);
            return StatusOK;
        }
        return kInvalidParameter;
    });
}

extern "C" TD2XXStatus FT_Open(std::int32_t deviceNumber, TD2XXHandle* handle)
{
    return entry("FT_Open", [&]() -> TD2XXStatus {
        if (!handle)
            return kInvalidParameter;
        if (deviceNumber < 0)
            return kDeviceNotFound;
        return openCable(pluggedCable(static_cast<std::uint32_t>(deviceNumber)), handle);
    });
}

extern "C" TD2XXStatus FT_OpenEx(void* arg1, std::uint32_t flags, TD2XXHandle* handle)
{
    return entry("FT_OpenEx", [&]() -> TD2XXStatus {
        if (!handle || !arg1 || (flags != OpenBySerialNumber && flags != OpenByDescription))
            return kInvalidParameter;
        const std::string wanted(static_cast<const char*>(arg1), ::strnlen(static_cast<const char*>(arg1), kTextLimit));
        const std::uint32_t count = pluggedCount();
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::int32_t cable = pluggedCable(i);
            char text[kTextLimit + 1] = {};
            if (cable < 0 || metersim_usb_text(cable, flags == OpenBySerialNumber ? 1 : 0, text, sizeof text) != 0)
                continue;
            if (wanted == text)
                return openCable(cable, handle);
        }
        return kDeviceNotFound;
    });
}

extern "C" TD2XXStatus FT_Close(TD2XXHandle handle)
{
    return entry("FT_Close", [&]() -> TD2XXStatus {
        std::unique_ptr<Device> gone;
        std::lock_guard<std::mutex> lock(devicesLock);
        auto it = devices.find(handle);
        if (it == devices.end())
            return kInvalidHandle;
        gone = std::move(it->second);
        devices.erase(it);
        return StatusOK;
    });
}

// Power-cycles the port: the cable leaves the world for a moment and comes
// back as a new device. The handle can then only be closed.
extern "C" TD2XXStatus FT_CyclePort(TD2XXHandle handle)
{
    return onDevice("FT_CyclePort", handle, true, [&](Device& device) -> TD2XXStatus {
        const std::int32_t cable = cableOfSerial(device.serial);
        if (cable < 0 || metersim_cycle_port(cable, kCycleMs) != 0)
            return kIOError;
        device.cycled = true;
        return StatusOK;
    });
}

// ---------------------------------------------------------------------------
// The cable's serial line: what the far end sends waits to be read, what
// the host writes is taken; the settings are the cable's in the world.

extern "C" TD2XXStatus FT_Read(TD2XXHandle handle, void* buffer, std::uint32_t bytesToRead,
                               std::uint32_t* bytesReturned)
{
    return onLine("FT_Read", handle, [&](std::int32_t cable) -> TD2XXStatus {
        if (!bytesReturned || (bytesToRead > 0 && !buffer))
            return kInvalidParameter;
        return worldStatus(metersim_usb_read(cable, buffer, bytesToRead, bytesReturned));
    });
}

extern "C" TD2XXStatus FT_Write(TD2XXHandle handle, void* buffer, std::uint32_t bytesToWrite,
                                std::uint32_t* bytesWritten)
{
    return onLine("FT_Write", handle, [&](std::int32_t cable) -> TD2XXStatus {
        if (!bytesWritten || (bytesToWrite > 0 && !buffer))
            return kInvalidParameter;
        *bytesWritten = 0;
        const TD2XXStatus status = worldStatus(metersim_usb_write(cable, buffer, bytesToWrite));
        if (status == StatusOK)
            *bytesWritten = bytesToWrite;
        return status;
    });
}

extern "C" TD2XXStatus FT_GetQueueStatus(TD2XXHandle handle, std::uint32_t* rxBytes)
{
    return onLine("FT_GetQueueStatus", handle, [&](std::int32_t cable) -> TD2XXStatus {
        if (!rxBytes)
            return kInvalidParameter;
        return worldStatus(metersim_usb_queue(cable, rxBytes));
    });
}

extern "C" TD2XXStatus FT_Purge(TD2XXHandle handle, std::uint32_t mask)
{
    return onLine("FT_Purge", handle, [&](std::int32_t cable) -> TD2XXStatus {
        if (mask & ~(PurgeRx | PurgeTx))
            return kInvalidParameter;
        // Nothing waits on the way out: what is written is taken at once.
        return worldStatus(metersim_usb_purge(cable, (mask & PurgeRx) ? 1 : 0));
    });
}

// ---------------------------------------------------------------------------
// Line settings

extern "C" TD2XXStatus FT_SetBaudRate(TD2XXHandle handle, std::uint32_t baudRate)
{
    return onLineSettings("FT_SetBaudRate", handle, [&](MeterSimUsbLine& line) -> TD2XXStatus {
        if (baudRate < 183 || baudRate > 3000000)
            return kInvalidBaudRate;
        line.baudRate = baudRate;
        return StatusOK;
    });
}

extern "C" TD2XXStatus FT_SetDataCharacteristics(TD2XXHandle handle, std::uint8_t wordLength, std::uint8_t stopBits,
                                                 std::uint8_t parity)
{
    return onLineSettings("FT_SetDataCharacteristics", handle, [&](MeterSimUsbLine& line) -> TD2XXStatus {
        // 7 or 8 data bits; stop bits 0 (one) or 2 (two); parity none, odd,
        // even, mark or space.
        if ((wordLength != 7 && wordLength != 8) || (stopBits != 0 && stopBits != 2) || parity > 4)
            return kInvalidParameter;
        line.wordLength = wordLength;
        line.stopBits = stopBits;
        line.parity = parity;
        return StatusOK;
    });
}

extern "C" TD2XXStatus FT_SetFlowControl(TD2XXHandle handle, std::uint16_t flowControl, std::uint8_t xon,
                                         std::uint8_t xoff)
{
    return onLineSettings("FT_SetFlowControl", handle, [&](MeterSimUsbLine& line) -> TD2XXStatus {
        switch (flowControl) {
        case 0x0000:  // none
        case 0x0100:  // RTS/CTS
        case 0x0200:  // DTR/DSR
        case 0x0400:  // XON/XOFF
            line.flowControl = flowControl;
            line.xon = xon;
            line.xoff = xoff;
            return StatusOK;
        default:
            return kInvalidParameter;
        }
    });
}

extern "C" TD2XXStatus FT_SetBitMode(TD2XXHandle handle, std::uint8_t mask, std::uint8_t enable)
{
    return onLineSettings("FT_SetBitMode", handle, [&](MeterSimUsbLine& line) -> TD2XXStatus {
        line.bitMask = mask;
        line.bitMode = enable;
        return StatusOK;
    });
}

// The CBUS pins as they read now: driven ones as driven, the others as the
// far end holds them.
extern "C" TD2XXStatus FT_GetBitMode(TD2XXHandle handle, std::uint8_t* mode)
{
    return onLine("FT_GetBitMode", handle, [&](std::int32_t cable) -> TD2XXStatus {
        if (!mode)
            return kInvalidParameter;
        return worldStatus(metersim_usb_cbus(cable, mode));
    });
}

extern "C" TD2XXStatus FT_SetBreakOn(TD2XXHandle handle)
{
    return onLineSettings("FT_SetBreakOn", handle, [&](MeterSimUsbLine& line) -> TD2XXStatus {
        line.breakOn = 1;
        return StatusOK;
    });
}

extern "C" TD2XXStatus FT_SetBreakOff(TD2XXHandle handle)
{
    return onLineSettings("FT_SetBreakOff", handle, [&](MeterSimUsbLine& line) -> TD2XXStatus {
        line.breakOn = 0;
        return StatusOK;
    });
}

extern "C" TD2XXStatus FT_SetLatencyTimer(TD2XXHandle handle, std::uint8_t timer)
{
    return onLineSettings("FT_SetLatencyTimer", handle, [&](MeterSimUsbLine& line) -> TD2XXStatus {
        if (timer < 2)
            return kInvalidParameter;
        line.latency = timer;
        return StatusOK;
    });
}

extern "C" TD2XXStatus FT_GetLatencyTimer(TD2XXHandle handle, std::uint8_t* timer)
{
    return onLine("FT_GetLatencyTimer", handle, [&](std::int32_t cable) -> TD2XXStatus {
        if (!timer)
            return kInvalidParameter;
        MeterSimUsbLine line{};
        const TD2XXStatus status = worldStatus(metersim_usb_line(cable, &line));
        if (status == StatusOK)
            *timer = line.latency;
        return status;
    });
}

// ---------------------------------------------------------------------------
// The cable's memory. The record's texts are addresses of the caller's
// buffers of ProgramDataTextSize bytes; they are checked, never followed
// when null.

namespace {

constexpr std::size_t kOptionBytes = sizeof(SFT_ProgramData::byChipOptions);
static_assert(sizeof(MeterSimUsbMemory::options) == kOptionBytes + 1);
static_assert(sizeof(MeterSimUsbMemory::description) == ProgramDataTextSize);

bool textsGiven(const SFT_ProgramData& data)
{
    return data.szManufacturer && data.szManufacturerId && data.szDescription && data.szSerialNumber;
}

bool recordMarked(const SFT_ProgramData& data)
{
    return data.dwSignature1 == ProgramDataSignature1 && data.dwSignature2 == ProgramDataSignature2;
}

void copyText(char* to, const char* from)
{
    std::memcpy(to, from, ::strnlen(from, ProgramDataTextSize - 1));
}

}  // namespace

extern "C" TD2XXStatus FT_EE_Read(TD2XXHandle handle, SFT_ProgramData* programData)
{
    return onLine("FT_EE_Read", handle, [&](std::int32_t cable) -> TD2XXStatus {
        if (!programData || !recordMarked(*programData) || !textsGiven(*programData))
            return kInvalidParameter;
        MeterSimUsbMemory memory{};
        const TD2XXStatus status = worldStatus(metersim_usb_memory(cable, &memory));
        if (status != StatusOK)
            return status;
        SFT_ProgramData& d = *programData;
        d.wVendorId = memory.vendorId;
        d.wProductId = memory.productId;
        d.wMaxPower = memory.maxPower;
        d.wPnP = memory.pnp;
        d.wSelfPowered = memory.selfPowered;
        d.wRemoteWakeup = memory.remoteWakeup;
        std::memcpy(d.byChipOptions, memory.options, kOptionBytes);
        d.byDIsVCP8 = memory.options[kOptionBytes];
        std::memcpy(d.szManufacturer, memory.manufacturer, ProgramDataTextSize);
        std::memcpy(d.szManufacturerId, memory.manufacturerId, ProgramDataTextSize);
        std::memcpy(d.szDescription, memory.description, ProgramDataTextSize);
        std::memcpy(d.szSerialNumber, memory.serial, ProgramDataTextSize);
        return StatusOK;
    });
}

extern "C" TD2XXStatus FT_EE_Program(TD2XXHandle handle, SFT_ProgramData* programData)
{
    return onLine("FT_EE_Program", handle, [&](std::int32_t cable) -> TD2XXStatus {
        if (!programData || !recordMarked(*programData) || !textsGiven(*programData))
            return kInvalidParameter;
        const SFT_ProgramData& d = *programData;
        MeterSimUsbMemory memory{};
        memory.vendorId = d.wVendorId;
        memory.productId = d.wProductId;
        memory.maxPower = d.wMaxPower;
        memory.pnp = d.wPnP;
        memory.selfPowered = d.wSelfPowered;
        memory.remoteWakeup = d.wRemoteWakeup;
        std::memcpy(memory.options, d.byChipOptions, kOptionBytes);
        memory.options[kOptionBytes] = d.byDIsVCP8;
        copyText(memory.manufacturer, d.szManufacturer);
        copyText(memory.manufacturerId, d.szManufacturerId);
        copyText(memory.description, d.szDescription);
        copyText(memory.serial, d.szSerialNumber);
        return worldStatus(metersim_usb_program_memory(cable, &memory));
    });
}
