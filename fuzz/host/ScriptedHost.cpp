// A library in place of the two outside libraries whose answers the fuzz
// targets d2xx_answers and bootloader_answers feed: FTDI's D2XX library
// (its twenty functions) and a boot-loader host library (its eleven entry
// points). Every answer - each status, count, text and byte - is taken off
// the front of a script the target hands over with FuzzHost_Script; past
// its end every answer is 0. Within what the interfaces promise (a text fits
// the caller's buffer, FT_Read writes no more than it was asked for) the
// answers are anything: texts without their NUL, counts beyond the lists,
// byte counts above what was asked for, any status. Single-threaded, as the
// wrappers' callers are.
#include "core/drivers/BootLoaderHostApi.h"
#include "core/drivers/D2XXApi.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#define FUZZ_HOST_EXPORT extern "C" __attribute__((visibility("default")))

using D2XXApi::TD2XXHandle;
using D2XXApi::TD2XXStatus;

#define FUZZ_HOST_DECLARE_D2XX(field, name, type) FUZZ_HOST_EXPORT D2XXApi::type name;
VARSEN_D2XX_FUNCTIONS(FUZZ_HOST_DECLARE_D2XX)
#undef FUZZ_HOST_DECLARE_D2XX
#define FUZZ_HOST_DECLARE_HOST(name, result, params) FUZZ_HOST_EXPORT BootLoaderHostApi::name##_fn name;
VARSEN_BOOTLOADER_HOST_ENTRY_POINTS(FUZZ_HOST_DECLARE_HOST)
#undef FUZZ_HOST_DECLARE_HOST

namespace {

std::string gScript;
std::size_t gAt = 0;
BootLoaderHostApi::TMessageCallback* gMessage = nullptr;
BootLoaderHostApi::TDebugCallback* gDebug = nullptr;

template <class T>
T Take()
{
    T value{};
    const std::size_t n = std::min(sizeof value, gScript.size() - gAt);
    std::memcpy(&value, gScript.data() + gAt, n);
    gAt += n;
    return value;
}

// Mostly success: a status byte below 0xC0 answers 0, the rest the byte.
TD2XXStatus Status()
{
    const auto b = Take<std::uint8_t>();
    return b < 0xC0 ? 0 : b;
}

// Up to `room` bytes into `out`: a length byte, then that many bytes; a
// NUL follows when there is room for it.
void Text(char* out, std::size_t room)
{
    const std::size_t n = std::min<std::size_t>(Take<std::uint8_t>(), room);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<char>(Take<std::uint8_t>());
    if (n < room)
        out[n] = 0;
}

TD2XXHandle Handle()
{
    return reinterpret_cast<TD2XXHandle>(static_cast<std::uintptr_t>(0x100 + Take<std::uint8_t>() % 4));
}

}  // namespace

FUZZ_HOST_EXPORT void FuzzHost_Script(const std::uint8_t* data, std::size_t size)
{
    gScript.assign(reinterpret_cast<const char*>(data), size);
    gAt = 0;
    gMessage = nullptr;
    gDebug = nullptr;
}

// ---------------------------------------------------------------------------
// D2XX

TD2XXStatus FT_Open(std::int32_t, TD2XXHandle* handle)
{
    *handle = Handle();
    return Status();
}
TD2XXStatus FT_Close(TD2XXHandle) { return Status(); }
TD2XXStatus FT_Read(TD2XXHandle, void* buffer, std::uint32_t bytesToRead, std::uint32_t* bytesReturned)
{
    const std::uint32_t n = std::min<std::uint32_t>(bytesToRead, Take<std::uint8_t>());
    for (std::uint32_t i = 0; i < n; ++i)
        static_cast<std::uint8_t*>(buffer)[i] = Take<std::uint8_t>();
    // The count claimed: what was written, or any number.
    *bytesReturned = (Take<std::uint8_t>() & 1) ? Take<std::uint32_t>() : n;
    return Status();
}
TD2XXStatus FT_Write(TD2XXHandle, void*, std::uint32_t bytesToWrite, std::uint32_t* bytesWritten)
{
    *bytesWritten = (Take<std::uint8_t>() & 1) ? Take<std::uint32_t>() : bytesToWrite;
    return Status();
}
TD2XXStatus FT_ListDevices(void* arg1, void* arg2, std::uint32_t flags)
{
    if (flags & D2XXApi::ListNumberOnly) {
        *static_cast<std::uint32_t*>(arg1) = (Take<std::uint8_t>() & 1) ? Take<std::uint32_t>() : Take<std::uint8_t>() % 8;
        return Status();
    }
    // By index: the caller's buffer holds a description (64 characters and
    // the NUL) or a serial; the wrapper's is larger still.
    Text(static_cast<char*>(arg2), 65);
    return Status();
}
TD2XXStatus FT_OpenEx(void*, std::uint32_t, TD2XXHandle* handle)
{
    *handle = (Take<std::uint8_t>() & 0x0F) ? Handle() : nullptr;
    return Status();
}
TD2XXStatus FT_SetBaudRate(TD2XXHandle, std::uint32_t) { return Status(); }
TD2XXStatus FT_SetDataCharacteristics(TD2XXHandle, std::uint8_t, std::uint8_t, std::uint8_t) { return Status(); }
TD2XXStatus FT_GetQueueStatus(TD2XXHandle, std::uint32_t* rxBytes)
{
    *rxBytes = (Take<std::uint8_t>() & 1) ? Take<std::uint32_t>() : Take<std::uint8_t>();
    return Status();
}
TD2XXStatus FT_Purge(TD2XXHandle, std::uint32_t) { return Status(); }
TD2XXStatus FT_SetBitMode(TD2XXHandle, std::uint8_t, std::uint8_t) { return Status(); }
TD2XXStatus FT_GetBitMode(TD2XXHandle, std::uint8_t* mode)
{
    *mode = Take<std::uint8_t>();
    return Status();
}
TD2XXStatus FT_SetBreakOn(TD2XXHandle) { return Status(); }
TD2XXStatus FT_SetBreakOff(TD2XXHandle) { return Status(); }
TD2XXStatus FT_SetLatencyTimer(TD2XXHandle, std::uint8_t) { return Status(); }
TD2XXStatus FT_GetLatencyTimer(TD2XXHandle, std::uint8_t* timer)
{
    *timer = Take<std::uint8_t>();
    return Status();
}
TD2XXStatus FT_SetFlowControl(TD2XXHandle, std::uint16_t, std::uint8_t, std::uint8_t) { return Status(); }
TD2XXStatus FT_EE_Read(TD2XXHandle, D2XXApi::SFT_ProgramData* data)
{
    // The four texts go to the caller's buffers, 65 bytes each; the words
    // and chip options are anything.
    char* texts[] = {data->szManufacturer, data->szManufacturerId, data->szDescription, data->szSerialNumber};
    for (char* text : texts)
        if (text)
            Text(text, D2XXApi::ProgramDataTextSize);
    data->wVendorId = Take<std::uint16_t>();
    data->wProductId = Take<std::uint16_t>();
    data->wMaxPower = Take<std::uint16_t>();
    for (std::uint8_t& b : data->byChipOptions)
        b = Take<std::uint8_t>();
    return Status();
}
TD2XXStatus FT_EE_Program(TD2XXHandle, D2XXApi::SFT_ProgramData*) { return Status(); }
TD2XXStatus FT_CyclePort(TD2XXHandle) { return Status(); }

// ---------------------------------------------------------------------------
// Boot-loader host

namespace {

// Messages and progress reports from inside an operation, as many as the
// script asks for (at most 8), with texts of up to 255 characters.
void Callbacks(BootLoaderHostApi::TProgressCallback* progress)
{
    const int count = Take<std::uint8_t>() % 9;
    for (int i = 0; i < count; ++i) {
        const auto kind = Take<std::uint8_t>() % 3;
        char text[256];
        if (kind == 0 && progress) {
            const auto id = Take<std::uint8_t>();
            const auto row = Take<std::uint16_t>(), first = Take<std::uint16_t>(), last = Take<std::uint16_t>();
            progress(id, row, first, last);
        } else if (kind == 1 && gMessage) {
            const auto code = Take<std::uint8_t>();
            Text(text, sizeof text - 1);
            text[sizeof text - 1] = 0;
            gMessage(code, text);
        } else if (gDebug) {
            const auto code = Take<std::uint8_t>();
            Text(text, sizeof text - 1);
            text[sizeof text - 1] = 0;
            gDebug(code, text);
        }
    }
}

}  // namespace

std::int32_t GetDeviceList(std::uint16_t, std::uint16_t, const char*, BootLoaderHostApi::SDeviceList* list)
{
    // The count is anything, beyond the list's capacity too; no more than
    // the capacity's entries are written.
    list->dwCount = (Take<std::uint8_t>() & 1) ? Take<std::uint32_t>() : Take<std::uint8_t>() % 20;
    const std::size_t filled = std::min<std::size_t>(list->dwCount, BootLoaderHostApi::DeviceListCapacity);
    for (std::size_t i = 0; i < filled; ++i) {
        list->Devices[i].wIndex = Take<std::uint16_t>();
        // 256 characters fill the entry with no NUL after them.
        const std::size_t n = Take<std::uint8_t>() == 0xFF ? BootLoaderHostApi::DeviceSerialChars : Take<std::uint8_t>();
        for (std::size_t k = 0; k < n; ++k)
            list->Devices[i].szSerial[k] = static_cast<char>(Take<std::uint8_t>());
    }
    return Take<std::uint8_t>() % 3 == 0 ? 0 : 1;
}
std::int32_t OpenUSBSerialID(const BootLoaderHostApi::SDeviceEntry*, std::uint32_t, std::int32_t, std::int32_t)
{
    Callbacks(nullptr);
    return Take<std::uint8_t>() % 4 == 0 ? 0 : 1;
}
void CloseUSB(std::int32_t) { Callbacks(nullptr); }
void ResetUSB(std::int32_t, std::int32_t) { Callbacks(nullptr); }
std::int32_t ReadData(std::uint8_t*, std::int32_t) { return -1; }
std::int32_t WriteData(const std::uint8_t*, std::int32_t) { return -1; }
void StatusUSB(std::uint8_t* status) { *status = Take<std::uint8_t>(); }
std::int32_t CyBtldr_Verify(const char*, BootLoaderHostApi::TProgressCallback* progress)
{
    Callbacks(progress);
    return (Take<std::uint8_t>() & 1) ? Take<std::int32_t>() : 0;
}
std::int32_t CyBtldr_Erase(const char*, BootLoaderHostApi::TProgressCallback* progress)
{
    Callbacks(progress);
    return (Take<std::uint8_t>() & 1) ? Take<std::int32_t>() : 0;
}
std::int32_t CyBtldr_Program(const char*, const std::uint8_t*, BootLoaderHostApi::TProgressCallback* progress)
{
    Callbacks(progress);
    return (Take<std::uint8_t>() & 1) ? Take<std::int32_t>() : 0;
}
void SetUpMessages(BootLoaderHostApi::TMessageCallback* message, BootLoaderHostApi::TDebugCallback* debug)
{
    gMessage = message;
    gDebug = debug;
}
