// The binary interface of our own pulse-input library TessiqLink2_0
// ("TessiqLink2_0.DLL"): the host callback block handed to Initialise, the
// host callbacks, and the 23 exports. The program's wrapper (TTessiqLink2_0)
// binds them by name; the library and its tests include this header too, so
// a signature changed here changes every side.
//
// Conventions: C calling convention; the channel handle (32-bit, written by
// Initialise) first in every channel call; the command exports answer the
// status of the USB interface library unchanged (0 OK, 1 failed, 2 wrong
// size, 3 missing, 4 time-out, anything else an error: see
// ResponseOfLibraryStatus). Records cross by address: `const T*` is read
// during the call only, `T*` is filled in place. Texts are NUL-terminated
// 8-bit Latin-1; SendRawString's text is NUL-terminated UTF-16.
//
// The command exports share one command frame and one reply frame inside
// the library: they must be called one at a time, never overlapping.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/GlobalTypes.h"
#include "core/MeterRecords.h"

namespace TessiqLink2_0Api {

inline constexpr const char* LibraryName = "TessiqLink2_0";
inline constexpr const char* LibraryFileName = "TessiqLink2_0.DLL";

// What GetVersionInfo and GetVersionDate answer: version 2.0.0.20, and
// 2024-11-08 11:12:18 as a packed date and time.
inline constexpr std::uint32_t VersionInfo = 0x20000014;
inline constexpr std::uint32_t VersionDate = 0x62D0B312;

// Initialise's answers.
inline constexpr std::int32_t InitialiseDone = 0;
inline constexpr std::int32_t InitialiseNotLoaded = 1;

extern "C" {

// ---------------------------------------------------------------------------
// Host callbacks. They are called on the USB interface library's thread,
// the context of cell 0 first; a record argument points at that library's
// record, valid only for the call.

typedef void TConnectCallback(void* context, const char* serial);
typedef void TDisconnectCallback(void* context);
// The code (8-bit) and size (16-bit) as the display gave them, widened
// without sign; `data` is a NUL-terminated text whose length need not match
// `size`.
typedef void TMessageCallback(void* context, std::uint32_t code, std::uint32_t size,
                              const char* data);
// Called by the USB interface library directly.
typedef void TSysMessageCallback(void* context, const char* text);
typedef void TStatusCallback(void* context, const SBoardInfo* board);     // 26 bytes
typedef void TFlowStatusCallback(void* context, const SFlowInfo* info);   // 166 bytes

// The block handed to Initialise: eight cells in this order. Every cell
// holds a context, a window handle or a code address, so every cell is
// pointer-sized: on a 32-bit build this is the library's block of eight
// 32-bit cells, on a 64-bit build the same cells in the same order as 64-bit
// values. The block lives only while Initialise runs: the library copies
// the cells it keeps. A null cell means "no callback".
struct SHostCallbacks {
    void* Context;                     // 0: handed back as every callback's first argument
    std::uintptr_t hMsgHandle;         // 1: window handle, 0 in this program
    TConnectCallback* Connect;         // 2
    TDisconnectCallback* Disconnect;   // 3
    TMessageCallback* Message;         // 4
    TSysMessageCallback* SysMessage;   // 5
    TStatusCallback* Status;           // 6: SBoardInfo, 26 bytes
    TFlowStatusCallback* FlowStatus;   // 7: SFlowInfo, 166 bytes
};

}  // extern "C"

inline constexpr std::size_t CallbackCellCount = 8;
static_assert(sizeof(SHostCallbacks) == CallbackCellCount * sizeof(void*),
              "one pointer-sized cell per callback slot, no padding");
static_assert(offsetof(SHostCallbacks, hMsgHandle) == 1 * sizeof(void*));
static_assert(offsetof(SHostCallbacks, Connect) == 2 * sizeof(void*));
static_assert(offsetof(SHostCallbacks, SysMessage) == 5 * sizeof(void*));
static_assert(offsetof(SHostCallbacks, Status) == 6 * sizeof(void*));
static_assert(offsetof(SHostCallbacks, FlowStatus) == 7 * sizeof(void*));
#if UINTPTR_MAX == 0xFFFFFFFF
static_assert(sizeof(SHostCallbacks) == 32, "a 32-bit build has the block of eight 32-bit cells");
#endif

}  // namespace TessiqLink2_0Api

// ---------------------------------------------------------------------------
// The exports that the program binds, in its binding order:
// X(name, result type, parameter list). Expand it to declare or define the
// exports, to build the name table below, or to give each a typed pointer.
// One entry point a line, kept as laid out.
#define VARSEN_TESSIQLINK2_0_ENTRY_POINTS(X) \
    /* 0 after opening a channel (its handle written to *channelID), 1   */ \
    /* when the USB interface library is not loaded (handle untouched).  */ \
    /* callbacks may be null; descriptor and serial hold at most 119     */ \
    /* characters each (longer texts are cut).                           */ \
    X(Initialise, std::int32_t, (const TessiqLink2_0Api::SHostCallbacks* callbacks, std::int32_t* channelID, const char* descriptor, const char* serial)) \
    /* plain 32-bit values, not statuses */ \
    X(GetVersionInfo, std::uint32_t, (void)) \
    X(GetVersionDate, std::uint32_t, (void)) \
    /* reset of the interface system */ \
    X(ResetSystem, std::int32_t, (std::int32_t channelID)) \
    /* text passed on unchanged; null for an empty text */ \
    X(SendRawString, std::int32_t, (std::int32_t channelID, const char16_t* text)) \
    X(Close, std::int32_t, (std::int32_t channelID)) \
    X(TessiqLink2_0_TestResponse, std::int32_t, (std::int32_t channelID, const STestValues* testValues)) \
    X(TessiqLink2_0_SetDisplayOptions, std::int32_t, (std::int32_t channelID, std::uint8_t byOption)) \
    X(TessiqLink2_0_StoreUserConfig, std::int32_t, (std::int32_t channelID, const SUserConfig* config)) \
    X(TessiqLink2_0_GetUserConfig, std::int32_t, (std::int32_t channelID, SUserConfig* config)) \
    X(TessiqLink2_0_SetOptions, std::int32_t, (std::int32_t channelID, std::uint16_t wOption)) \
    /* 18 readable bytes: the serial's 8-bit characters, then zeros. The */ \
    /* display receives those 18 bytes as they are.                      */ \
    X(TessiqLink2_0_SetSerial, std::int32_t, (std::int32_t channelID, const char* chSerial)) \
    /* fills 18 bytes */ \
    X(TessiqLink2_0_GetSerial, std::int32_t, (std::int32_t channelID, char* chSerial)) \
    X(TessiqLink2_0_SetDebugOptions, std::int32_t, (std::int32_t channelID, std::uint16_t wOption)) \
    X(TessiqLink2_0_SetUserConfig, std::int32_t, (std::int32_t channelID, const SUserConfig* config)) \
    /* wChecksum: the wrap-around sum of the table's first 92 words */ \
    X(TessiqLink2_0_SetLinearisation, std::int32_t, (std::int32_t channelID, const SAdjustment* linearise, std::uint16_t wChecksum)) \
    X(TessiqLink2_0_GetLinearisation, std::int32_t, (std::int32_t channelID, SAdjustment* linearise)) \
    X(TessiqLink2_0_StoreLinearisation, std::int32_t, (std::int32_t channelID, const SAdjustment* linearise, std::uint16_t wChecksum)) \
    X(TessiqLink2_0_CloseComms, std::int32_t, (std::int32_t channelID)) \
    X(TessiqLink2_0_RetrieveUserConfiguration, std::int32_t, (std::int32_t channelID, SUserConfig* config)) \
    X(TessiqLink2_0_RetrieveLinearisation, std::int32_t, (std::int32_t channelID, SAdjustment* linearise)) \
    X(TessiqLink2_0_KeyPress, std::int32_t, (std::int32_t channelID, CKeyCode key))

// The one export the program does not bind: the last buffer depth that the
// USB interface library reported, 0 before any report.
// One entry point a line, kept as laid out.
#define VARSEN_TESSIQLINK2_0_UNBOUND_EXPORTS(X) \
    X(GetCBXBufferDepth, std::uint8_t, (void))

// All 23 exports.
// One entry point a line, kept as laid out.
#define VARSEN_TESSIQLINK2_0_EXPORTS(X) \
    VARSEN_TESSIQLINK2_0_ENTRY_POINTS(X) \
    VARSEN_TESSIQLINK2_0_UNBOUND_EXPORTS(X)

namespace TessiqLink2_0Api {

extern "C" {
// One function type per export: TessiqLink2_0Api::Initialise_fn,
// TessiqLink2_0Api::TessiqLink2_0_KeyPress_fn, ...
#define VARSEN_TESSIQLINK2_0_FN_TYPE(name, result, params) typedef result name##_fn params;
VARSEN_TESSIQLINK2_0_EXPORTS(VARSEN_TESSIQLINK2_0_FN_TYPE)
#undef VARSEN_TESSIQLINK2_0_FN_TYPE
}  // extern "C"

// The position of each bound export in the program's binding order:
// TessiqLink2_0Api::eInitialise, ...
enum EntryIndex : std::size_t {
#define VARSEN_TESSIQLINK2_0_INDEX(name, result, params) e##name,
    VARSEN_TESSIQLINK2_0_ENTRY_POINTS(VARSEN_TESSIQLINK2_0_INDEX)
#undef VARSEN_TESSIQLINK2_0_INDEX
    EntryPointCount
};
static_assert(EntryPointCount == 22);

// The names the program binds, in binding order.
inline constexpr std::array<const char*, EntryPointCount> EntryPointNames = {
#define VARSEN_TESSIQLINK2_0_NAME(name, result, params) #name,
    VARSEN_TESSIQLINK2_0_ENTRY_POINTS(VARSEN_TESSIQLINK2_0_NAME)
#undef VARSEN_TESSIQLINK2_0_NAME
};

// Every name the library exports besides its loader entry callback DllMain.
inline constexpr std::size_t ExportCount = 23;
inline constexpr std::array<const char*, ExportCount> ExportNames = {
#define VARSEN_TESSIQLINK2_0_NAME(name, result, params) #name,
    VARSEN_TESSIQLINK2_0_EXPORTS(VARSEN_TESSIQLINK2_0_NAME)
#undef VARSEN_TESSIQLINK2_0_NAME
};

}  // namespace TessiqLink2_0Api
