// The binary interface of the Kiv3_3 communication library ("Kiv3_3.DLL"):
// the callback block handed to Initialise, the callbacks, and every entry
// point in the order the program binds them. The program's wrapper
// (TKiv3_3) and any library that takes Kiv3_3's place both include this
// header, so a signature changed here changes both sides.
//
// Conventions of every entry point: C calling convention; the channel handle
// (32-bit, written by Initialise) first for every channel operation; the
// 32-bit result a status 0..4 (see ResponseOfLibraryStatus), except where a
// comment says otherwise. Records cross by address: `const T*` is a copy the
// caller keeps only for the call, `T*` is filled in place by the library.
// Texts are NUL-terminated Latin-1 (`const char*`), SendRawString's text is
// NUL-terminated UTF-16 (`const char16_t*`). Real numbers cross as float.
//
// The records themselves (SUserConfig, SFlowInfo, SMeasurement, ...) keep
// the meters' byte-packed wire layout and are pinned in their own headers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/FirmwareRecords.h"
#include "core/GlobalTypes.h"
#include "core/Kiv3_3ConfigRecords.h"
#include "core/LegacyConfigRecords.h"
#include "core/MeterRecords.h"

namespace Kiv3_3Api {

inline constexpr const char* LibraryName = "Kiv3_3";
inline constexpr const char* LibraryFileName = "Kiv3_3.DLL";

extern "C" {

// ---------------------------------------------------------------------------
// Callbacks. The library calls them from a thread of its own, the context of
// cell 0 first. Record arguments point at the library's record, valid only
// for the call.

typedef void TConnectCallback(void* context, const char* serial);
typedef void TDisconnectCallback(void* context);
// `data` is a NUL-terminated text; `size` is passed on as the library gives
// it and need not match the text's length.
typedef void TMessageCallback(void* context, std::uint8_t code, std::uint16_t size,
                              const char* data);
typedef void TSysMessageCallback(void* context, const char* text);
typedef void TOSStatusInfoCallback(void* context, const SOSStatus* info);          // 34 bytes
typedef void TOSStatusExCallback(void* context, const SSysStatusEx* exStatus);     // 14 bytes
typedef void TFlowStatusCallback(void* context, const SFlowInfo* info);            // 166 bytes
typedef void TPointDetailCallback(void* context, const SSamplePoint* point);       // 24 bytes
typedef void TMeasurementCallback(void* context, const SMeasurement* results);     // 2590 bytes

// The block handed to Initialise: eleven cells in this order. Every cell
// holds a context, a window handle or a code address, so every cell is
// pointer-sized: on a 32-bit build this is the library's array of eleven
// 32-bit cells, on a 64-bit build the same cells in the same order as 64-bit
// values. The block lives only while Initialise runs; a library copies what
// it keeps.
struct SLibraryCallbacks {
    void* Context;                       // 0: passed back as every callback's first argument
    std::uintptr_t hMsgHandle;           // 1: window handle, 0 in this program
    TConnectCallback* Connect;           // 2
    TDisconnectCallback* Disconnect;     // 3
    TMessageCallback* Message;           // 4
    TSysMessageCallback* SysMessage;     // 5
    TOSStatusInfoCallback* OSStatusInfo; // 6
    TOSStatusExCallback* OSStatusEx;     // 7
    TFlowStatusCallback* FlowStatus;     // 8
    TPointDetailCallback* PointDetail;   // 9
    TMeasurementCallback* Measurement;   // 10
};

}  // extern "C"

inline constexpr std::size_t CallbackCellCount = 11;
static_assert(sizeof(SLibraryCallbacks) == CallbackCellCount * sizeof(void*),
              "one pointer-sized cell per callback slot, no padding");
static_assert(offsetof(SLibraryCallbacks, hMsgHandle) == 1 * sizeof(void*));
static_assert(offsetof(SLibraryCallbacks, Connect) == 2 * sizeof(void*));
static_assert(offsetof(SLibraryCallbacks, SysMessage) == 5 * sizeof(void*));
static_assert(offsetof(SLibraryCallbacks, OSStatusInfo) == 6 * sizeof(void*));
static_assert(offsetof(SLibraryCallbacks, Measurement) == 10 * sizeof(void*));
static_assert(sizeof(void*) != 4 || sizeof(SLibraryCallbacks) == 44,
              "a 32-bit build has the library's own block of eleven 32-bit cells");

}  // namespace Kiv3_3Api

// ---------------------------------------------------------------------------
// Entry points in binding order: X(name, result type, parameter list).
// Expand it to declare or define the exports, to build the name table below,
// or to give each entry a typed pointer. Names are the library's own,
// misspellings included (Kiv3_3_RetreiveUserConfig).
// One entry point a line, kept as laid out.
#define VARSEN_KIV3_3_ENTRY_POINTS(X)                                                             \
    /* 1: result not examined by the program */                                                \
    X(Initialise, std::int32_t,                                                                 \
      (const Kiv3_3Api::SLibraryCallbacks* callbacks, std::int32_t* channelID,                  \
       const char* identifier, const char* serial))                                             \
    /* 2, 3: plain 32-bit values, not statuses */                                               \
    X(GetVersionInfo, std::uint32_t, (void))                                                    \
    X(GetVersionDate, std::uint32_t, (void))                                                    \
    X(ResetSystem, std::int32_t, (std::int32_t channelID))                                      \
    /* 5: text may be null (an empty text) */                                                   \
    X(SendRawString, std::int32_t, (std::int32_t channelID, const char16_t* text))              \
    /* 6: integer handed back as is */                                                          \
    X(Close, std::int32_t, (std::int32_t channelID))                                            \
    X(Kiv3_3_TestResponse, std::int32_t, (std::int32_t channelID, const STestValues* values))   \
    X(Kiv3_3_SetConfig, std::int32_t,                                                           \
      (std::int32_t channelID, const SKiv3_3Configuration* config))                             \
    X(Kiv3_3_SetDisplayOptions, std::int32_t, (std::int32_t channelID, std::uint8_t option))    \
    X(Kiv3_3_SetUserConfig, std::int32_t, (std::int32_t channelID, const SUserConfig* config))  \
    X(Kiv3_3_GetConfig, std::int32_t, (std::int32_t channelID, SKiv3_3Configuration* config))   \
    X(Kiv3_3_GetUserConfig, std::int32_t, (std::int32_t channelID, SUserConfig* config))        \
    X(Kiv3_3_SetOptions, std::int32_t, (std::int32_t channelID, std::uint16_t option))          \
    X(Kiv3_3_SetDebugOptions, std::int32_t, (std::int32_t channelID, std::uint16_t options))    \
    X(Kiv3_3_SetPoint, std::int32_t, (std::int32_t channelID, std::uint8_t pointIndex))         \
    X(Kiv3_3_EraseExtended, std::int32_t, (std::int32_t channelID))                             \
    X(Kiv3_3_ProgramExtended, std::int32_t, (std::int32_t channelID, const SProgramPageDW* page)) \
    X(Kiv3_3_CheckExtended, std::int32_t, (std::int32_t channelID, std::uint16_t* crc))         \
    X(Kiv3_3_ProgramOS, std::int32_t, (std::int32_t channelID, std::uint16_t crc))              \
    X(Kiv3_3_SetAppMode, std::int32_t, (std::int32_t channelID, std::uint8_t mode))             \
    X(Kiv3_3_ZeroNullMode, std::int32_t,                                                        \
      (std::int32_t channelID, std::uint8_t mode, std::uint8_t blockAccumulation))              \
    X(Kiv3_3_AppKeyPress, std::int32_t, (std::int32_t channelID, CKeyCode key))                 \
    /* 23: NUL-terminated serial characters */                                                  \
    X(Kiv3_3_AppSetSerial, std::int32_t, (std::int32_t channelID, const char* serial))          \
    X(Kiv3_3_ChangePing, std::int32_t, (std::int32_t channelID, const SPing* ping))             \
    X(Kiv3_3_ChangeAcquisition, std::int32_t,                                                   \
      (std::int32_t channelID, const SAcquisition* acquisition))                                \
    X(Kiv3_3_ChangeConditioning, std::int32_t,                                                  \
      (std::int32_t channelID, const SConditioning* conditioning))                              \
    X(Kiv3_3_ChangeAnalysis, std::int32_t, (std::int32_t channelID, const SAnalysis* analysis)) \
    X(Kiv3_3_ChangeCorrection, std::int32_t,                                                    \
      (std::int32_t channelID, const SCorrection* correction))                                  \
    X(Kiv3_3_ChangeToFDetect, std::int32_t, (std::int32_t channelID, const SToFDetect* tof))    \
    /* 30: a 48-bit count: low 32 bits, then the next 16 */                                     \
    X(Kiv3_3_SetAccumulatedTotal, std::int32_t,                                                 \
      (std::int32_t channelID, std::uint32_t dwTotalL, std::uint16_t wTotalU))                  \
    X(Kiv3_3_CloseComms, std::int32_t, (std::int32_t channelID))                                \
    X(Kiv3_3_StoreUserConfig, std::int32_t, (std::int32_t channelID, const SUserConfig* config)) \
    X(Kiv3_3_RetreiveUserConfig, std::int32_t, (std::int32_t channelID, SUserConfig* config))   \
    X(Kiv3_3_SetDateTime, std::int32_t, (std::int32_t channelID, const SDateTime* when))        \
    X(Kiv3_3_GetDateTime, std::int32_t, (std::int32_t channelID, SDateTime* when))              \
    X(Kiv3_3_ReadMemory, std::int32_t,                                                          \
      (std::int32_t channelID, const SMemoryBlockHeader* header, SByteData* data))              \
    X(Kiv3_3_WriteMemory, std::int32_t, (std::int32_t channelID, const SMemoryBlock* block))    \
    X(Kiv3_3_NullCommand, std::int32_t, (std::int32_t channelID))                               \
    X(Kiv3_3_GetVersion, std::int32_t, (std::int32_t channelID, SVersionInfo* version))         \
    X(Kiv3_3_Configure, std::int32_t, (std::int32_t channelID, std::uint8_t action))            \
    X(Kiv3_3_GetFPGAFileStatus, std::int32_t,                                                   \
      (std::int32_t channelID, std::uint8_t mode, SFPGAFileHeader* header))                     \
    X(Kiv3_3_SetFPGAFileStatus, std::int32_t,                                                   \
      (std::int32_t channelID, const SFPGAFileHeader* header))                                  \
    X(Kiv3_3_SetCommsSpeed, std::int32_t,                                                       \
      (std::int32_t channelID, std::uint16_t requested, std::uint16_t* allocated))              \
    X(Kiv3_3_EraseFPGAImage, std::int32_t, (std::int32_t channelID, std::uint8_t size))         \
    X(Kiv3_3_RetrieveFPGAImage, std::int32_t, (std::int32_t channelID, std::uint16_t* result))  \
    X(Kiv3_3_EraseApp, std::int32_t, (std::int32_t channelID))                                  \
    X(Kiv3_3_StartApp, std::int32_t, (std::int32_t channelID, std::uint8_t mode))               \
    X(Kiv3_3_StopApp, std::int32_t, (std::int32_t channelID))                                   \
    X(Kiv3_3_GetAppInfo, std::int32_t, (std::int32_t channelID, SAppHeader* header))            \
    X(Kiv3_3_ProgramFlashPage, std::int32_t, (std::int32_t channelID, const SProgramPage* page)) \
    X(Kiv3_3_ProgramAppPage, std::int32_t, (std::int32_t channelID, const SProgramPageDW* page)) \
    X(Kiv3_3_GetFPGAStatus, std::int32_t, (std::int32_t channelID, SFPGAInfo* info))            \
    X(Kiv3_3_GetAppInfoEx, std::int32_t, (std::int32_t channelID, SAppHeaderEx* header))        \
    X(Kiv3_3_EraseSector, std::int32_t,                                                         \
      (std::int32_t channelID, std::uint8_t device, std::uint8_t sector, std::uint8_t* status)) \
    X(Kiv3_3_KeyPress, std::int32_t, (std::int32_t channelID, CKeyCode key))                    \
    /* 56: NUL-terminated serial characters, at least 18 bytes readable */                      \
    X(Kiv3_3_SetSerial, std::int32_t, (std::int32_t channelID, const char* serial))

namespace Kiv3_3Api {

extern "C" {
// One function type per entry point: Kiv3_3Api::Initialise_fn,
// Kiv3_3Api::Kiv3_3_TestResponse_fn, ...
#define VARSEN_KIV3_3_FN_TYPE(name, result, params) typedef result name##_fn params;
VARSEN_KIV3_3_ENTRY_POINTS(VARSEN_KIV3_3_FN_TYPE)
#undef VARSEN_KIV3_3_FN_TYPE
}  // extern "C"

// The position of each entry in the binding order: Kiv3_3Api::eInitialise,
// Kiv3_3Api::eKiv3_3_TestResponse, ...
enum EntryIndex : std::size_t {
#define VARSEN_KIV3_3_INDEX(name, result, params) e##name,
    VARSEN_KIV3_3_ENTRY_POINTS(VARSEN_KIV3_3_INDEX)
#undef VARSEN_KIV3_3_INDEX
    EntryPointCount
};
static_assert(EntryPointCount == 56);

// The names, in binding order.
inline constexpr std::array<const char*, EntryPointCount> EntryPointNames = {
#define VARSEN_KIV3_3_NAME(name, result, params) #name,
    VARSEN_KIV3_3_ENTRY_POINTS(VARSEN_KIV3_3_NAME)
#undef VARSEN_KIV3_3_NAME
};

}  // namespace Kiv3_3Api
