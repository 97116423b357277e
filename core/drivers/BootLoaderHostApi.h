// The binary interface of the two boot-loader host libraries,
// "DqtFTDIBuildUtils.DLL" and "DqtCypBuildUtils.DLL": the eleven entry
// points in the order the program binds them, the three callbacks the
// program hands them, and the device list that GetDeviceList fills. The
// program's boot-loader (TBootLoader, firmware/BootLoaderUtils) and every
// library that takes a host library's place include this header.
//
// Conventions: C calling convention; texts are NUL-terminated 8-bit text
// (`const char*`). The libraries make no thread of their own: every
// callback comes from inside an entry point's call, on the caller's thread,
// and is never kept past SetUpMessages' next call or the library's unload.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace BootLoaderHostApi {

// The library names the program loads (".DLL" is appended by the loader's
// caller).
inline constexpr const char* FTDILibraryName = "DqtFTDIBuildUtils";
inline constexpr const char* CypressLibraryName = "DqtCypBuildUtils";

// USB identifiers of the device search.
inline constexpr std::uint16_t FTDIVendorID = 0x0403;
inline constexpr std::uint16_t FTDIProductID = 0x6001;
inline constexpr std::uint16_t CypressVendorID = 0x04B4;
inline constexpr std::uint16_t CypressProductID = 0x0004;

// OpenUSBSerialID's speed and its two further arguments, as the program
// passes them (their meaning is the library's).
inline constexpr std::uint32_t OpenBaudRate = 115200;
inline constexpr std::int32_t OpenArgument2 = 2;
inline constexpr std::int32_t OpenArgument3 = 0;

// The device list GetDeviceList fills: a 32-bit device count, then one
// entry per device; an entry's serial-number text starts 2 bytes into it
// and holds at most 256 characters. The caller hands a zeroed list of this
// fixed size; a library writes no more than DeviceListCapacity entries.
inline constexpr std::size_t DeviceSerialChars = 256;
inline constexpr std::size_t DeviceListCapacity = 16;

#pragma pack(push, 1)
struct SDeviceEntry {
    std::uint16_t wIndex;                   // the device's place in the library's search
    char szSerial[DeviceSerialChars];       // NUL-terminated unless all 256 are used
};
struct SDeviceList {
    std::uint32_t dwCount;
    SDeviceEntry Devices[DeviceListCapacity];
};
#pragma pack(pop)
static_assert(sizeof(SDeviceEntry) == 2 + DeviceSerialChars);
static_assert(offsetof(SDeviceEntry, szSerial) == 2, "the serial starts 2 bytes into an entry");
static_assert(offsetof(SDeviceList, Devices) == 4, "the first entry follows the 32-bit count");
static_assert(sizeof(SDeviceList) == 4 + DeviceListCapacity * sizeof(SDeviceEntry));

// StatusUSB's status byte as the stand-ins report it: bit 0 a device is
// open, bit 1 it is in boot-loader mode. The program only shows the byte.
inline constexpr std::uint8_t StatusOpen = 0x01;
inline constexpr std::uint8_t StatusBootloader = 0x02;

extern "C" {

// Progress of an erase, verify or program: the row's array id, the row,
// and the first and last rows of the file. Answers 0.
typedef std::int32_t TProgressCallback(std::uint8_t byID, std::uint16_t wRow, std::uint16_t wFirstRow,
                                       std::uint16_t wLastRow);
// A message for the operator: code 0 adds a line, 1 replaces the last line,
// 2 the line before it.
typedef void TMessageCallback(std::uint8_t byCode, const char* text);
// A line for the debug list.
typedef void TDebugCallback(std::uint8_t byCode, const char* text);

}  // extern "C"

}  // namespace BootLoaderHostApi

// ---------------------------------------------------------------------------
// Entry points in binding order: X(name, result type, parameter list).
// One entry point a line, kept as laid out.
#define VARSEN_BOOTLOADER_HOST_ENTRY_POINTS(X)                                                       \
    /* 1 when the search ran; the count may still be 0 */                                         \
    X(GetDeviceList, std::int32_t,                                                                \
      (std::uint16_t wVendorID, std::uint16_t wProductID, const char* descriptor,                 \
       BootLoaderHostApi::SDeviceList* deviceList))                                               \
    /* 1 when the device was opened */                                                            \
    X(OpenUSBSerialID, std::int32_t,                                                              \
      (const BootLoaderHostApi::SDeviceEntry* device, std::uint32_t baudRate, std::int32_t arg2,  \
       std::int32_t arg3))                                                                        \
    X(CloseUSB, void, (std::int32_t unplug))                                                      \
    X(ResetUSB, void, (std::int32_t activateBootloader, std::int32_t oneWireMode))                \
    /* bound, never called by the program: bytes read / written, or -1 */                         \
    X(ReadData, std::int32_t, (std::uint8_t* buffer, std::int32_t size))                          \
    X(WriteData, std::int32_t, (const std::uint8_t* buffer, std::int32_t size))                   \
    X(StatusUSB, void, (std::uint8_t* status))                                                    \
    /* the three boot-loader operations answer a status code (0 = done) */                        \
    X(CyBtldr_Verify, std::int32_t, (const char* fileName, BootLoaderHostApi::TProgressCallback* progress)) \
    X(CyBtldr_Erase, std::int32_t, (const char* fileName, BootLoaderHostApi::TProgressCallback* progress))  \
    /* the second argument is a security key; the program passes null */                          \
    X(CyBtldr_Program, std::int32_t,                                                              \
      (const char* fileName, const std::uint8_t* securityKey,                                     \
       BootLoaderHostApi::TProgressCallback* progress))                                           \
    X(SetUpMessages, void,                                                                        \
      (BootLoaderHostApi::TMessageCallback* message, BootLoaderHostApi::TDebugCallback* debug))

namespace BootLoaderHostApi {

extern "C" {
#define VARSEN_BOOTLOADER_FN_TYPE(name, result, params) typedef result name##_fn params;
VARSEN_BOOTLOADER_HOST_ENTRY_POINTS(VARSEN_BOOTLOADER_FN_TYPE)
#undef VARSEN_BOOTLOADER_FN_TYPE
}  // extern "C"

enum EntryIndex : std::size_t {
#define VARSEN_BOOTLOADER_INDEX(name, result, params) e##name,
    VARSEN_BOOTLOADER_HOST_ENTRY_POINTS(VARSEN_BOOTLOADER_INDEX)
#undef VARSEN_BOOTLOADER_INDEX
    EntryPointCount
};
static_assert(EntryPointCount == 11);

inline constexpr std::array<const char*, EntryPointCount> EntryPointNames = {
#define VARSEN_BOOTLOADER_NAME(name, result, params) #name,
    VARSEN_BOOTLOADER_HOST_ENTRY_POINTS(VARSEN_BOOTLOADER_NAME)
#undef VARSEN_BOOTLOADER_NAME
};

// Boot-loader status codes (the low byte of an operation's answer; bit
// $2000 marks a communication error, bit $4000 a boot-loader error).
inline constexpr std::int32_t CyDone = 0;
inline constexpr std::int32_t CyFileAccess = 1;
inline constexpr std::int32_t CyEndOfFile = 2;
inline constexpr std::int32_t CyLength = 3;
inline constexpr std::int32_t CyData = 4;
inline constexpr std::int32_t CyCommand = 5;
inline constexpr std::int32_t CyDevice = 6;
inline constexpr std::int32_t CyVersion = 7;
inline constexpr std::int32_t CyChecksum = 8;
inline constexpr std::int32_t CyArray = 9;
inline constexpr std::int32_t CyRow = 10;
inline constexpr std::int32_t CyNotReady = 11;
inline constexpr std::int32_t CyActive = 12;
inline constexpr std::int32_t CyUnknown = 15;
inline constexpr std::int32_t CyAbort = 255;
inline constexpr std::int32_t CyCommunicationError = 0x2000;
inline constexpr std::int32_t CyBootloaderError = 0x4000;

}  // namespace BootLoaderHostApi
