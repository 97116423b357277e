// A stand-in communication library for the wrapper tests: exports the
// entry points of one library (chosen by WRAPPER_TEST_LIBRARY) by name, each
// answering a status the test sets, and a few WrapperTest_ controls through
// which the test reads what the library was given and reaches the callback
// block the wrapper handed over. WRAPPER_TEST_MISSING_* leave entries out.
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#define WRAPPER_TEST_EXPORT extern "C" __attribute__((visibility("default")))

#if WRAPPER_TEST_LIBRARY == 33
#include "core/drivers/Kiv3_3Api.h"
namespace StubApi = Kiv3_3Api;
#define STUB_ENTRY_POINTS VARSEN_KIV3_3_ENTRY_POINTS
#elif WRAPPER_TEST_LIBRARY == 3225
#include "core/drivers/Kiv3_2_25Api.h"
namespace StubApi = Kiv3_2_25Api;
#define STUB_ENTRY_POINTS VARSEN_KIV3_2_25_ENTRY_POINTS
#elif WRAPPER_TEST_LIBRARY == 32
#include "core/drivers/Kiv3_2MApi.h"
namespace StubApi = Kiv3_2MApi;
#define STUB_ENTRY_POINTS VARSEN_KIV3_2M_ENTRY_POINTS
#else
#error "WRAPPER_TEST_LIBRARY must name a library"
#endif

namespace {

std::mutex gLock;
std::int32_t gStatus = 0;
int gInitialiseCount = 0;
StubApi::SLibraryCallbacks gBlock{};
std::string gIdentifier;
std::string gSerial;
bool gIdentifierNull = false;
bool gSerialNull = false;
bool gRawTextNull = false;
std::u16string gRawText;
std::int32_t gLastChannel = -1;
std::string gLastCall;
std::string gSerialBytes;  // the 18 bytes a fixed-field reader would take

std::int32_t Answer(const char* name, std::int32_t channel)
{
    std::lock_guard guard(gLock);
    gLastCall = name;
    gLastChannel = channel;
    return gStatus;
}

}  // namespace

// ---------------------------------------------------------------------------
// Entries with a behaviour of their own; the others answer the status.

#define STUB_SPECIAL_Initialise ~, 1
#define STUB_SPECIAL_GetVersionInfo ~, 1
#define STUB_SPECIAL_GetVersionDate ~, 1
#define STUB_SPECIAL_SendRawString ~, 1
#define STUB_SPECIAL_Kiv3_3_CheckExtended ~, 1
#define STUB_SPECIAL_Kiv3_2_25_CheckExtended ~, 1
#define STUB_SPECIAL_Kiv3_2M_CheckExtended ~, 1
#define STUB_SPECIAL_Kiv3_3_SetSerial ~, 1
#define STUB_SPECIAL_Kiv3_2_25_SetSerial ~, 1
#ifdef WRAPPER_TEST_MISSING_33
#define STUB_SPECIAL_Kiv3_3_SetOptions ~, 1
#define STUB_SPECIAL_Kiv3_3_RetreiveUserConfig ~, 1
#endif

WRAPPER_TEST_EXPORT std::int32_t Initialise(const StubApi::SLibraryCallbacks* callbacks,
                                            std::int32_t* channelID, const char* identifier,
                                            const char* serial)
{
    std::lock_guard guard(gLock);
    ++gInitialiseCount;
    gBlock = *callbacks;
    gIdentifierNull = identifier == nullptr;
    gSerialNull = serial == nullptr;
    gIdentifier = identifier ? identifier : "";
    gSerial = serial ? serial : "";
    *channelID = 0x1230 + gInitialiseCount;
    return 7;  // not examined
}

WRAPPER_TEST_EXPORT std::uint32_t GetVersionInfo(void)
{
    return 0xFEDCBA98u;
}

WRAPPER_TEST_EXPORT std::uint32_t GetVersionDate(void)
{
    return 0x12345678u;
}

WRAPPER_TEST_EXPORT std::int32_t SendRawString(std::int32_t channelID, const char16_t* text)
{
    const std::int32_t status = Answer("SendRawString", channelID);
    std::lock_guard guard(gLock);
    gRawTextNull = text == nullptr;
    gRawText = text ? text : u"";
    return status;
}

#define STUB_CHECK_EXTENDED(name)                                            \
    WRAPPER_TEST_EXPORT std::int32_t name(std::int32_t channelID, std::uint16_t* crc) \
    {                                                                        \
        *crc = 0xBEEF;                                                       \
        return Answer(#name, channelID);                                     \
    }
#define STUB_SET_SERIAL(name)                                                \
    WRAPPER_TEST_EXPORT std::int32_t name(std::int32_t channelID, const char* serial) \
    {                                                                        \
        {                                                                    \
            std::lock_guard guard(gLock);                                    \
            gSerialBytes.assign(serial, 18);                                 \
        }                                                                    \
        return Answer(#name, channelID);                                     \
    }

#if WRAPPER_TEST_LIBRARY == 33
STUB_CHECK_EXTENDED(Kiv3_3_CheckExtended)
STUB_SET_SERIAL(Kiv3_3_SetSerial)
#elif WRAPPER_TEST_LIBRARY == 3225
STUB_CHECK_EXTENDED(Kiv3_2_25_CheckExtended)
#ifndef WRAPPER_TEST_MISSING_SERIAL
STUB_SET_SERIAL(Kiv3_2_25_SetSerial)
#endif
#else
STUB_CHECK_EXTENDED(Kiv3_2M_CheckExtended)
// Names the twin library has; this one's binding never asks for them.
WRAPPER_TEST_EXPORT std::int32_t Kiv3_2M_CloseComms(std::int32_t channelID)
{
    return Answer("Kiv3_2M_CloseComms", channelID);
}
STUB_SET_SERIAL(Kiv3_2M_SetSerial)
#endif

#ifdef WRAPPER_TEST_MISSING_33
// The spelling a careful library writer would choose, which is not the one bound.
WRAPPER_TEST_EXPORT std::int32_t Kiv3_3_RetrieveUserConfig(std::int32_t channelID, SUserConfig*)
{
    return Answer("Kiv3_3_RetrieveUserConfig", channelID);
}
#endif

// The generic entries: every name without a STUB_SPECIAL_ marker. The first
// parameter is always the channel (entries without one are all special).
#define STUB_SECOND(a, b, ...) b
#define STUB_SECOND_(...) STUB_SECOND(__VA_ARGS__)
#define STUB_IS_SPECIAL(name) STUB_SECOND_(STUB_SPECIAL_##name, 0, ~)
#define STUB_CAT_(a, b) a##b
#define STUB_CAT(a, b) STUB_CAT_(a, b)
#define STUB_GENERIC_0(name, result, params)                                  \
    WRAPPER_TEST_EXPORT result name params                                    \
    {                                                                         \
        return static_cast<result>(Answer(#name, channelID));                 \
    }
#define STUB_GENERIC_1(name, result, params)
#define STUB_GENERIC(name, result, params) \
    STUB_CAT(STUB_GENERIC_, STUB_IS_SPECIAL(name))(name, result, params)

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
STUB_ENTRY_POINTS(STUB_GENERIC)
#pragma GCC diagnostic pop

// ---------------------------------------------------------------------------
// Controls for the tests

WRAPPER_TEST_EXPORT void WrapperTest_Reset()
{
    std::lock_guard guard(gLock);
    gStatus = 0;
    gInitialiseCount = 0;
    gBlock = {};
    gIdentifier.clear();
    gSerial.clear();
    gIdentifierNull = gSerialNull = gRawTextNull = false;
    gRawText.clear();
    gLastChannel = -1;
    gLastCall.clear();
    gSerialBytes.clear();
}

WRAPPER_TEST_EXPORT void WrapperTest_SetStatus(std::int32_t status)
{
    std::lock_guard guard(gLock);
    gStatus = status;
}

WRAPPER_TEST_EXPORT int WrapperTest_InitialiseCount()
{
    std::lock_guard guard(gLock);
    return gInitialiseCount;
}

// The block of the latest Initialise, as the library kept it.
WRAPPER_TEST_EXPORT const void* WrapperTest_Block()
{
    return &gBlock;
}

// Copies of what the library was given. `which`: 0 identifier, 1 serial,
// 2 last call's name, 3 serial bytes of SetSerial (18, raw).
WRAPPER_TEST_EXPORT std::size_t WrapperTest_Text(int which, char* buffer, std::size_t size)
{
    std::lock_guard guard(gLock);
    const std::string& text = which == 0   ? gIdentifier
                              : which == 1 ? gSerial
                              : which == 2 ? gLastCall
                                           : gSerialBytes;
    if (size > 0) {
        const std::size_t n = text.size() < size ? text.size() : size;
        std::memcpy(buffer, text.data(), n);
    }
    return text.size();
}

// Bit 0 identifier null, bit 1 serial null, bit 2 raw text null.
WRAPPER_TEST_EXPORT int WrapperTest_NullFlags()
{
    std::lock_guard guard(gLock);
    return (gIdentifierNull ? 1 : 0) | (gSerialNull ? 2 : 0) | (gRawTextNull ? 4 : 0);
}

WRAPPER_TEST_EXPORT std::size_t WrapperTest_RawText(char16_t* buffer, std::size_t size)
{
    std::lock_guard guard(gLock);
    const std::size_t n = gRawText.size() < size ? gRawText.size() : size;
    if (n > 0)
        std::memcpy(buffer, gRawText.data(), n * sizeof(char16_t));
    return gRawText.size();
}

WRAPPER_TEST_EXPORT std::int32_t WrapperTest_LastChannel()
{
    std::lock_guard guard(gLock);
    return gLastChannel;
}
