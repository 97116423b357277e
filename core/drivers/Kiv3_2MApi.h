// The binary interface of the Kiv3_2M communication library ("Kiv3_2M.DLL"),
// used by the Dorvex link and its FPGA operations (board type 4):
// the callback block handed to Initialise, the callbacks, and every entry
// point in the order the program binds them.
// The program's wrapper (TKiv3_2M) and any library that takes Kiv3_2M's
// place both include this header.
//
// Against its twin Kiv3_2_25 this library has no CloseComms and no SetSerial
// (51 entries against 53), its StartApp takes no mode, cell 6 of the block
// is the 2-byte status SSysStatus, and its configuration, flow and
// measurement records are the 32M ones.
//
// Conventions of every entry point: C calling convention; the channel handle
// (32-bit, written by Initialise) first for every channel operation; the
// 32-bit result a status 0..4 (see ResponseOfLibraryStatus), except where a
// comment says otherwise. Records cross by address: `const T*` is a copy the
// caller keeps only for the call, `T*` is filled in place by the library.
// Texts are NUL-terminated Latin-1 (`const char*`), SendRawString's text is
// NUL-terminated UTF-16 (`const char16_t*`). Real numbers cross as float.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/FirmwareRecords.h"
#include "core/GlobalTypes.h"
#include "core/LegacyConfigRecords.h"
#include "core/MeterRecords.h"
#include "core/OlderLibraryRecords.h"

namespace Kiv3_2MApi {

inline constexpr const char* LibraryName = "Kiv3_2M";
inline constexpr const char* LibraryFileName = "Kiv3_2M.DLL";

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
typedef void TOSStatusCallback(void* context, const SSysStatus* status);           // 2 bytes
typedef void TOSStatusExCallback(void* context, const SSysStatusEx* exStatus);       // 14 bytes
typedef void TFlowInfoCallback(void* context, const SFlowInfo32M* flowInfo);         // 104 bytes
// The address of the meter's 16-bit zero-null value; the program hands the
// address itself on, so it must stay valid while the library is loaded.
typedef void TZNStoreCallback(void* context, std::int16_t* piData);
typedef void TExtCaptureCallback(void* context, const SExtendedCapture* extCap);     // 2026 bytes
typedef void TAppMeasurementCallback(void* context, const SMeasurement32M* meas);   // 1450 bytes

// The block handed to Initialise: twelve cells in this order. Every cell
// holds a context, a window handle or a code address, so every cell is
// pointer-sized: on a 32-bit build this is the library's array of twelve
// 32-bit cells, on a 64-bit build the same cells in the same order as 64-bit
// values. The block lives only while Initialise runs; a library copies what
// it keeps.
struct SLibraryCallbacks {
    void* Context;                          // 0: passed back as every callback's first argument
    std::uintptr_t hMsgHandle;              // 1: window handle, 0 in this program
    TConnectCallback* Connect;              // 2
    TDisconnectCallback* Disconnect;        // 3
    TMessageCallback* Message;              // 4
    TSysMessageCallback* SysMessage;        // 5
    TOSStatusCallback* OSStatus;         // 6: SSysStatus, 2 bytes
    TOSStatusExCallback* OSStatusEx;        // 7
    TFlowInfoCallback* FlowInfo;            // 8
    TZNStoreCallback* ZNStore;              // 9
    TExtCaptureCallback* ExtCapture;        // 10
    TAppMeasurementCallback* AppMeasurement; // 11
};

}  // extern "C"

inline constexpr std::size_t CallbackCellCount = 12;
static_assert(sizeof(SLibraryCallbacks) == CallbackCellCount * sizeof(void*),
              "one pointer-sized cell per callback slot, no padding");
static_assert(offsetof(SLibraryCallbacks, hMsgHandle) == 1 * sizeof(void*));
static_assert(offsetof(SLibraryCallbacks, Connect) == 2 * sizeof(void*));
static_assert(offsetof(SLibraryCallbacks, SysMessage) == 5 * sizeof(void*));
static_assert(offsetof(SLibraryCallbacks, OSStatus) == 6 * sizeof(void*));
static_assert(offsetof(SLibraryCallbacks, ZNStore) == 9 * sizeof(void*));
static_assert(offsetof(SLibraryCallbacks, AppMeasurement) == 11 * sizeof(void*));
static_assert(sizeof(void*) != 4 || sizeof(SLibraryCallbacks) == 48,
              "a 32-bit build has the library's own block of twelve 32-bit cells");

}  // namespace Kiv3_2MApi

// ---------------------------------------------------------------------------
// Entry points in binding order: X(name, result type, parameter list).
// Expand it to declare or define the exports, to build the name table below,
// or to give each entry a typed pointer.
// One entry point a line, kept as laid out.
#define VARSEN_KIV3_2M_ENTRY_POINTS(X) \
    /* result not examined by the program */ \
    X(Initialise, std::int32_t, (const Kiv3_2MApi::SLibraryCallbacks* callbacks, std::int32_t* channelID, const char* identifier, const char* serial)) \
    /* plain 32-bit values, not statuses */ \
    X(GetVersionInfo, std::uint32_t, (void)) \
    X(GetVersionDate, std::uint32_t, (void)) \
    X(ResetSystem, std::int32_t, (std::int32_t channelID)) \
    /* text may be null (an empty text) */ \
    X(SendRawString, std::int32_t, (std::int32_t channelID, const char16_t* text)) \
    /* integer handed back as is */ \
    X(Close, std::int32_t, (std::int32_t channelID)) \
    X(Kiv3_2M_AppSetColour, std::int32_t, (std::int32_t channelID, std::uint8_t byBlue, std::uint8_t byRed, std::uint8_t byGreen)) \
    X(Kiv3_2M_ResetTotal, std::int32_t, (std::int32_t channelID)) \
    X(Kiv3_2M_StartBatch, std::int32_t, (std::int32_t channelID, float fAmount)) \
    X(Kiv3_2M_StopBatch, std::int32_t, (std::int32_t channelID)) \
    X(Kiv3_2M_GetUserConfiguration, std::int32_t, (std::int32_t channelID, SUserConfig* config)) \
    X(Kiv3_2M_SetUserConfiguration, std::int32_t, (std::int32_t channelID, const SUserConfig* config)) \
    X(Kiv3_2M_StoreUserConfiguration, std::int32_t, (std::int32_t channelID, const SUserConfig* config)) \
    X(Kiv3_2M_RetrieveUserConfiguration, std::int32_t, (std::int32_t channelID, SUserConfig* config)) \
    X(Kiv3_2M_EraseExtended, std::int32_t, (std::int32_t channelID)) \
    X(Kiv3_2M_ProgramExtended, std::int32_t, (std::int32_t channelID, const SProgramPageDW* page)) \
    X(Kiv3_2M_SetVectorIndex, std::int32_t, (std::int32_t channelID, std::uint8_t byIndex)) \
    X(Kiv3_2M_ReadExtended, std::int32_t, (std::int32_t channelID, const SMemoryBlockHeader* header, SByteData* data)) \
    X(Kiv3_2M_CheckExtended, std::int32_t, (std::int32_t channelID, std::uint16_t* wCRC)) \
    X(Kiv3_2M_ProgramOS, std::int32_t, (std::int32_t channelID, std::uint16_t wCRC)) \
    X(Kiv3_2M_SendConfiguration, std::int32_t, (std::int32_t channelID, const SConfiguration32M* config)) \
    X(Kiv3_2M_StoreConfiguration, std::int32_t, (std::int32_t channelID, const SConfiguration32M* config)) \
    X(Kiv3_2M_RetrieveConfiguration, std::int32_t, (std::int32_t channelID, std::uint8_t byMode, SConfiguration32M* config)) \
    X(Kiv3_2M_SetAppMode, std::int32_t, (std::int32_t channelID, std::uint8_t byMode)) \
    X(Kiv3_2M_TestOutputs, std::int32_t, (std::int32_t channelID, const STestValues* values)) \
    X(Kiv3_2M_RequestCheck, std::int32_t, (std::int32_t channelID, std::uint8_t byGain)) \
    X(Kiv3_2M_ZeroNullMode, std::int32_t, (std::int32_t channelID, std::uint8_t byMode, std::uint8_t byBlockAcc)) \
    X(Kiv3_2M_AppKeyPress, std::int32_t, (std::int32_t channelID, CKeyCode key)) \
    X(Kiv3_2M_CheckConfiguration, std::int32_t, (std::int32_t channelID, const SConfiguration32M* config, std::uint8_t* byOK)) \
    X(Kiv3_2M_SetDateTime, std::int32_t, (std::int32_t channelID, const SDateTime* when)) \
    X(Kiv3_2M_GetDateTime, std::int32_t, (std::int32_t channelID, SDateTime* when)) \
    X(Kiv3_2M_ReadMemory, std::int32_t, (std::int32_t channelID, const SMemoryBlockHeader* header, SByteData* data)) \
    X(Kiv3_2M_WriteMemory, std::int32_t, (std::int32_t channelID, const SMemoryBlock* block)) \
    X(Kiv3_2M_NullCommand, std::int32_t, (std::int32_t channelID)) \
    X(Kiv3_2M_GetVersion, std::int32_t, (std::int32_t channelID, SVersionInfo* version)) \
    X(Kiv3_2M_Configure, std::int32_t, (std::int32_t channelID, std::uint8_t byAction)) \
    X(Kiv3_2M_GetFPGAFileStatus, std::int32_t, (std::int32_t channelID, std::uint8_t byMode, SFPGAFileHeader* header)) \
    X(Kiv3_2M_SetFPGAFileStatus, std::int32_t, (std::int32_t channelID, const SFPGAFileHeader* header)) \
    X(Kiv3_2M_SetCommsSpeed, std::int32_t, (std::int32_t channelID, std::uint16_t wSpeedReq, std::uint16_t* wSpeedAlloc)) \
    X(Kiv3_2M_EraseFPGAImage, std::int32_t, (std::int32_t channelID, std::uint8_t bySize)) \
    X(Kiv3_2M_RetrieveFPGAImage, std::int32_t, (std::int32_t channelID, std::uint16_t* wResult)) \
    X(Kiv3_2M_EraseApp, std::int32_t, (std::int32_t channelID)) \
    /* no mode argument in this library */ \
    X(Kiv3_2M_StartApp, std::int32_t, (std::int32_t channelID)) \
    X(Kiv3_2M_StopApp, std::int32_t, (std::int32_t channelID)) \
    X(Kiv3_2M_GetAppInfo, std::int32_t, (std::int32_t channelID, SAppHeader* header)) \
    X(Kiv3_2M_ProgramFlashPage, std::int32_t, (std::int32_t channelID, const SProgramPage* page)) \
    X(Kiv3_2M_ProgramAppPage, std::int32_t, (std::int32_t channelID, const SProgramPageDW* page)) \
    X(Kiv3_2M_GetFPGAStatus, std::int32_t, (std::int32_t channelID, SFPGAInfo* info)) \
    X(Kiv3_2M_GetAppInfoEx, std::int32_t, (std::int32_t channelID, SAppHeaderEx* header)) \
    X(Kiv3_2M_EraseSector, std::int32_t, (std::int32_t channelID, std::uint8_t byDevice, std::uint8_t bySector, std::uint8_t* byStatus)) \
    X(Kiv3_2M_KeyPress, std::int32_t, (std::int32_t channelID, CKeyCode key))

namespace Kiv3_2MApi {

extern "C" {
// One function type per entry point: Kiv3_2MApi::Initialise_fn,
// Kiv3_2MApi::Kiv3_2M_ResetTotal_fn, ...
#define VARSEN_KIV3_2M_FN_TYPE(name, result, params) typedef result name##_fn params;
VARSEN_KIV3_2M_ENTRY_POINTS(VARSEN_KIV3_2M_FN_TYPE)
#undef VARSEN_KIV3_2M_FN_TYPE
}  // extern "C"

// The position of each entry in the binding order: Kiv3_2MApi::eInitialise,
// Kiv3_2MApi::eKiv3_2M_ResetTotal, ...
enum EntryIndex : std::size_t {
#define VARSEN_KIV3_2M_INDEX(name, result, params) e##name,
    VARSEN_KIV3_2M_ENTRY_POINTS(VARSEN_KIV3_2M_INDEX)
#undef VARSEN_KIV3_2M_INDEX
    EntryPointCount
};
static_assert(EntryPointCount == 51);

// The names, in binding order.
inline constexpr std::array<const char*, EntryPointCount> EntryPointNames = {
#define VARSEN_KIV3_2M_NAME(name, result, params) #name,
    VARSEN_KIV3_2M_ENTRY_POINTS(VARSEN_KIV3_2M_NAME)
#undef VARSEN_KIV3_2M_NAME
};

}  // namespace Kiv3_2MApi
