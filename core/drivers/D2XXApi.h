// The binary interface of the FTDI D2XX library ("ftd2xx.dll", on Linux
// libftd2xx.so) as this program binds it: the twenty functions in the order
// TD2XXDriverObject resolves them, their argument types and the flag values
// the program passes. These are our own declarations of the calls we make;
// a library that takes D2XX's place (the simulated one in sim/, the test
// libraries) includes this header so that both sides agree.
//
// Conventions: C calling convention; every function answers a 32-bit status,
// 0 meaning success. A device handle is an opaque pointer-sized value, null
// meaning "none". Texts are 8-bit and NUL-terminated.
#pragma once

#include <cstddef>
#include <cstdint>

namespace D2XXApi {

inline constexpr const char* LibraryFileName = "ftd2xx.dll";

using TD2XXHandle = void*;
using TD2XXStatus = std::uint32_t;

inline constexpr TD2XXStatus StatusOK = 0;

// Flags of ListDevices. With ListNumberOnly the first argument points at a
// 32-bit count and the second is null. With ListByIndex the first argument
// is not an address but the device index itself, carried in the pointer
// ((void*)(uintptr_t)index), and the second points at the caller's buffer,
// which receives a NUL-terminated text (the description is at most 64
// characters, the serial at most 16).
inline constexpr std::uint32_t ListNumberOnly = 0x80000000u;
inline constexpr std::uint32_t ListByIndex = 0x40000000u;
// Also the flags of OpenEx.
inline constexpr std::uint32_t OpenBySerialNumber = 1;
inline constexpr std::uint32_t OpenByDescription = 2;

// Mask of Purge.
inline constexpr std::uint32_t PurgeRx = 1;
inline constexpr std::uint32_t PurgeTx = 2;

// Stop bits of SetDataCharacteristics: one (0) or two (2).
inline constexpr std::uint8_t StopBitsOne = 0;
inline constexpr std::uint8_t StopBitsTwo = 2;
// Flow control of SetFlowControl: none, or RTS/CTS.
inline constexpr std::uint16_t FlowNone = 0x0000;
inline constexpr std::uint16_t FlowRtsCts = 0x0100;
// The bit mode of SetBitMode that drives the CBUS pins: the mask's high
// nibble their directions (1 an output), the low nibble the levels driven.
inline constexpr std::uint8_t BitModeCbus = 0x20;

// The markers and layout version of the EEPROM program-data record.
inline constexpr std::uint32_t ProgramDataSignature1 = 0x00000000u;
inline constexpr std::uint32_t ProgramDataSignature2 = 0xFFFFFFFFu;
inline constexpr std::uint32_t ProgramDataVersion = 2;
// The texts of the cable's memory: at most 64 characters and the NUL.
inline constexpr std::size_t ProgramDataTextSize = 65;

// The cable's EEPROM contents as EE_Read fills them and EE_Program takes
// them (FTDI's program-data record). The four text fields are addresses of
// buffers of the caller's, which the library fills or reads
// (ProgramDataTextSize bytes each). The chip options of the later chip
// generations follow the common words; this program passes them through as
// they are, so they stay one block of bytes here. It crosses only our
// in-process library boundary and holds addresses, so it has natural
// alignment with pointer-sized address cells: on a 32-bit build it is the
// library's own 132-byte record without padding.
struct SFT_ProgramData {
    std::uint32_t dwSignature1;   // ProgramDataSignature1
    std::uint32_t dwSignature2;   // ProgramDataSignature2
    std::uint32_t dwVersion;      // ProgramDataVersion
    std::uint16_t wVendorId;
    std::uint16_t wProductId;
    char* szManufacturer;
    char* szManufacturerId;
    char* szDescription;
    char* szSerialNumber;
    std::uint16_t wMaxPower;
    std::uint16_t wPnP;
    std::uint16_t wSelfPowered;
    std::uint16_t wRemoteWakeup;
    std::uint8_t byChipOptions[91];
    std::uint8_t byDIsVCP8;
};

static_assert(offsetof(SFT_ProgramData, wVendorId) == 12);
static_assert(offsetof(SFT_ProgramData, szManufacturer) == 16);
static_assert(offsetof(SFT_ProgramData, wMaxPower) == 16 + 4 * sizeof(void*));
static_assert(offsetof(SFT_ProgramData, byChipOptions) == 24 + 4 * sizeof(void*));
static_assert(offsetof(SFT_ProgramData, byDIsVCP8) == 115 + 4 * sizeof(void*));
static_assert(sizeof(void*) != 4 || (sizeof(SFT_ProgramData) == 132 && offsetof(SFT_ProgramData, byDIsVCP8) == 131),
              "a 32-bit build has the library's own record");

extern "C" {

typedef TD2XXStatus TFTOpen(std::int32_t deviceNumber, TD2XXHandle* handle);
typedef TD2XXStatus TFTClose(TD2XXHandle handle);
typedef TD2XXStatus TFTRead(TD2XXHandle handle, void* buffer, std::uint32_t bytesToRead,
                            std::uint32_t* bytesReturned);
typedef TD2XXStatus TFTWrite(TD2XXHandle handle, void* buffer, std::uint32_t bytesToWrite,
                             std::uint32_t* bytesWritten);
typedef TD2XXStatus TFTListDevs(void* arg1, void* arg2, std::uint32_t flags);
// arg1: the serial or description text (flags OpenBySerialNumber or
// OpenByDescription).
typedef TD2XXStatus TFTOpenEx(void* arg1, std::uint32_t flags, TD2XXHandle* handle);
typedef TD2XXStatus TFTSetBaudRate(TD2XXHandle handle, std::uint32_t baudRate);
typedef TD2XXStatus TFTSetCharacteristics(TD2XXHandle handle, std::uint8_t wordLength,
                                          std::uint8_t stopBits, std::uint8_t parity);
typedef TD2XXStatus TFTQueueStatus(TD2XXHandle handle, std::uint32_t* rxBytes);
typedef TD2XXStatus TFTPurge(TD2XXHandle handle, std::uint32_t mask);
typedef TD2XXStatus TFTSetBitMode(TD2XXHandle handle, std::uint8_t mask, std::uint8_t enable);
typedef TD2XXStatus TFTGetBitMode(TD2XXHandle handle, std::uint8_t* mode);
typedef TD2XXStatus TFTSetBreakOn(TD2XXHandle handle);
typedef TD2XXStatus TFTSetBreakOff(TD2XXHandle handle);
typedef TD2XXStatus TFTSetLatencyTimer(TD2XXHandle handle, std::uint8_t timer);
typedef TD2XXStatus TFTGetLatencyTimer(TD2XXHandle handle, std::uint8_t* timer);
typedef TD2XXStatus TFTSetFlowControl(TD2XXHandle handle, std::uint16_t flowControl,
                                      std::uint8_t xon, std::uint8_t xoff);
typedef TD2XXStatus TFT_EE_Read(TD2XXHandle handle, SFT_ProgramData* programData);
typedef TD2XXStatus TFT_EE_Program(TD2XXHandle handle, SFT_ProgramData* programData);
typedef TD2XXStatus TFT_CyclePort(TD2XXHandle handle);

}  // extern "C"

}  // namespace D2XXApi

// The twenty functions in binding order: X(field, exported name, function
// type). The wrapper keeps one typed pointer per entry under the field's
// name; a stand-in library can expand it to declare its exports from the
// types above (each as "D2XXApi::type name;"), so that a definition that
// differs fails to compile.
// One entry point a line, kept as laid out.
#define VARSEN_D2XX_FUNCTIONS(X)                                    \
    X(FTOpen, FT_Open, TFTOpen)                                     \
    X(FTClose, FT_Close, TFTClose)                                  \
    X(FTRead, FT_Read, TFTRead)                                     \
    X(FTWrite, FT_Write, TFTWrite)                                  \
    X(FTListDevs, FT_ListDevices, TFTListDevs)                      \
    X(FTOpenEx, FT_OpenEx, TFTOpenEx)                               \
    X(FTSetBaudRate, FT_SetBaudRate, TFTSetBaudRate)                \
    X(FTSetCharacteristics, FT_SetDataCharacteristics, TFTSetCharacteristics) \
    X(FTQueueStatus, FT_GetQueueStatus, TFTQueueStatus)             \
    X(FTPurge, FT_Purge, TFTPurge)                                  \
    X(FTSetBitMode, FT_SetBitMode, TFTSetBitMode)                   \
    X(FTGetBitMode, FT_GetBitMode, TFTGetBitMode)                   \
    X(FTSetBreakOn, FT_SetBreakOn, TFTSetBreakOn)                   \
    X(FTSetBreakOff, FT_SetBreakOff, TFTSetBreakOff)                \
    X(FTSetLatencyTimer, FT_SetLatencyTimer, TFTSetLatencyTimer)    \
    X(FTGetLatencyTimer, FT_GetLatencyTimer, TFTGetLatencyTimer)    \
    X(FTSetFlowControl, FT_SetFlowControl, TFTSetFlowControl)       \
    X(FT_EE_Read, FT_EE_Read, TFT_EE_Read)                          \
    X(FT_EE_Program, FT_EE_Program, TFT_EE_Program)                 \
    X(FT_CyclePort, FT_CyclePort, TFT_CyclePort)

namespace D2XXApi {
inline constexpr int FunctionCount = 20;
}
