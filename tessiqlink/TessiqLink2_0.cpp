// TessiqLink2_0: the pulse-input display's operations as command frames for
// the USB interface library CabrixFTDI.
//
// The library loads CabrixFTDI when it is itself loaded (DllMain) and
// refuses to load without it. Initialise opens a channel and bridges
// CabrixFTDI's callbacks to the host's; the command exports pack their
// arguments into the one static command frame and copy reply data back
// from the one static reply frame.
//
// No thread and no lock of our own: the host calls the exports one at a
// time, and CabrixFTDI calls the forwarding callbacks on its own thread.
// The host callbacks are the only state both sides touch, so they are
// atomics (Initialise may replace them while callbacks run). No C++
// exception leaves any function of this file: each one that the host or
// CabrixFTDI calls catches and traces.
#include "tessiqlink/CabrixFTDIApi.h"
#include "core/drivers/TessiqLink2_0Api.h"

#include "platform/HostPrompt.h"
#include "platform/Platform.h"

#include <atomic>
#include <cstring>
#include <initializer_list>
#include <string>
#include <type_traits>

#define TESSIQ_EXPORT extern "C" __attribute__((visibility("default")))

// The exports, declared from the shared header: a definition below whose
// signature differs from it fails to compile.
#define TESSIQ_DECLARE_EXPORT(name, result, params) TESSIQ_EXPORT result name params;
VARSEN_TESSIQLINK2_0_EXPORTS(TESSIQ_DECLARE_EXPORT)
#undef TESSIQ_DECLARE_EXPORT

// The loader's entry callback: reason 1 attach, 0 detach, 2 and 3 the
// thread notifications. A zero answer to the attach refuses the load.
TESSIQ_EXPORT int DllMain(void* module, std::uint32_t reason, void* reserved);

namespace {

using namespace CabrixFTDIApi;
namespace Host = TessiqLink2_0Api;

// The host's system-message callback goes into the parameter block as it is.
static_assert(std::is_same_v<Host::TSysMessageCallback, CabrixFTDIApi::TSysMessageCallback>);

constexpr std::uint32_t kProcessDetach = 0;
constexpr std::uint32_t kProcessAttach = 1;

constexpr const char* kLoadFailedText = "Can not load communications DLL.\nProgram must close";
constexpr const char* kNotLoadedText =
    "Can not initialise communications driver <CabrixFTDI.dll>.\nProgram must close";

// Answered by an export when it cannot reach CabrixFTDI at all: the library
// was opened without its entry callback (a plain dlopen) or is detaching.
constexpr std::int32_t kStatusNotLoaded = StatusMissing;
// Answered for a record address that is null: nothing is sent.
constexpr std::int32_t kStatusNullArgument = StatusFail;
// Answered when something inside failed unexpectedly.
constexpr std::int32_t kStatusInternalError = -1;

constexpr std::uint32_t kErrorColour = 255;

// ---------------------------------------------------------------------------
// Library-wide state

struct InterfaceLibrary {
    bool loaded = false;
    platform::Library* module = nullptr;
    InitDLL_fn* initDLL = nullptr;
    CloseChannel_fn* closeChannel = nullptr;
    DoCommand_fn* doCommand = nullptr;
    WriteStream_fn* writeStream = nullptr;
    SendReset_fn* sendReset = nullptr;
};

InterfaceLibrary cabrix;

std::atomic<Host::TConnectCallback*> hostConnect {nullptr};
std::atomic<Host::TDisconnectCallback*> hostDisconnect {nullptr};
std::atomic<Host::TMessageCallback*> hostMessage {nullptr};
std::atomic<Host::TStatusCallback*> hostStatus {nullptr};
std::atomic<Host::TFlowStatusCallback*> hostFlowStatus {nullptr};

std::atomic<std::uint8_t> bufferDepth {0};

// The command and reply frames, shared by every command export.
SCommandFrame commandFrame;
SReplyFrame replyFrame;

void clearHostCallbacks()
{
    hostConnect.store(nullptr);
    hostDisconnect.store(nullptr);
    hostMessage.store(nullptr);
    hostStatus.store(nullptr);
    hostFlowStatus.store(nullptr);
}

// To the trace viewer, straight through the platform layer. Core's trace
// routines would also bring the program's main-thread service into the
// library, and its start-up singleton would be lost at every unload.
void traceFailure(const char* where) noexcept
{
    try {
        std::u16string text = u"TessiqLink2_0: ";
        for (const char* c = where; *c; ++c)
            text.push_back(static_cast<unsigned char>(*c));
        text += u" failed unexpectedly";
        platform::sendTrace("TDebugMessageFormMulti", kErrorColour, text);
    } catch (...) {
        // Nothing more can be said.
    }
}

void showMessage(const char* text) noexcept
{
    try {
        platform::askHost("", text, platform::PromptButtons::Ok, platform::PromptIcon::None);
    } catch (...) {
        traceFailure("showing a message");
    }
}

// ---------------------------------------------------------------------------
// Loading CabrixFTDI

void unloadInterfaceLibrary()
{
    platform::Library* module = cabrix.module;
    const bool wasLoaded = cabrix.loaded;
    cabrix = InterfaceLibrary {};
    if (wasLoaded || module)
        platform::unloadLibrary(module);
}

template <typename Fn>
bool bindEntry(platform::Library* module, EntryIndex index, Fn*& target)
{
    target = reinterpret_cast<Fn*>(platform::librarySymbol(module, EntryPointNames[index]));
    return target != nullptr;
}

// Beside this library first, then the system's search.
bool loadInterfaceLibrary()
{
    platform::Library* module = platform::loadLibrary(LibraryFileName, platform::moduleFolderOf(&commandFrame));
    if (!module)
        return false;
    InterfaceLibrary bound;
    bound.module = module;
    // In binding order; the first name missing ends it.
    const bool complete = bindEntry(module, eInitDLL, bound.initDLL) &&
                          bindEntry(module, eCloseChannel, bound.closeChannel) &&
                          bindEntry(module, eDoCommand, bound.doCommand) &&
                          bindEntry(module, eWriteStream, bound.writeStream) &&
                          bindEntry(module, eSendReset, bound.sendReset);
    if (!complete) {
        platform::unloadLibrary(module);
        return false;
    }
    bound.loaded = true;
    cabrix = bound;
    return true;
}

int processAttach()
{
    bufferDepth.store(0);
    clearHostCallbacks();
    if (cabrix.module)  // a second attach without a detach
        unloadInterfaceLibrary();
    if (!loadInterfaceLibrary()) {
        showMessage(kLoadFailedText);
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Callbacks handed to CabrixFTDI

extern "C" void ForwardConnect(void* context, const char* serial) noexcept
{
    try {
        if (auto callback = hostConnect.load())
            callback(context, serial);
    } catch (...) {
        traceFailure("the connect callback");
    }
}

extern "C" void ForwardDisconnect(void* context) noexcept
{
    try {
        if (auto callback = hostDisconnect.load())
            callback(context);
    } catch (...) {
        traceFailure("the disconnect callback");
    }
}

extern "C" void ForwardMessage(void* context, std::uint8_t code, std::uint16_t size, const char* data) noexcept
{
    try {
        if (auto callback = hostMessage.load())
            callback(context, std::uint32_t {code}, std::uint32_t {size}, data);
    } catch (...) {
        traceFailure("the message callback");
    }
}

extern "C" void IgnoreCallback(void*, const char*) noexcept {}

extern "C" void ForwardEvent(void* context, std::uint8_t eventType, std::uint32_t, const void* data) noexcept
{
    try {
        if (eventType == EventBoardStatus) {
            if (auto callback = hostStatus.load())
                callback(context, static_cast<const SBoardInfo*>(data));
        } else if (eventType == EventFlowStatus) {
            if (auto callback = hostFlowStatus.load())
                callback(context, static_cast<const SFlowInfo*>(data));
        }
    } catch (...) {
        traceFailure("the event callback");
    }
}

extern "C" void StoreBufferDepth(void*, std::uint8_t depth) noexcept
{
    bufferDepth.store(depth);
}

// ---------------------------------------------------------------------------
// Commands

// Copies at most TextFieldChars characters and the NUL; a null text is empty.
void copyText(char (&field)[TextFieldChars + 1], const char* text)
{
    std::memset(field, 0, sizeof field);
    if (text)
        std::memcpy(field, text, ::strnlen(text, TextFieldChars));
}

struct Payload {
    const void* data = nullptr;
    std::uint16_t length = 0;
};

// One command: code and length, payload parts in order, the expected reply
// length, DoCommand, and for a read the reply data copied to `replyTo`
// whatever the status.
std::int32_t runCommand(std::int32_t channelID, CCabrixCommand code, std::initializer_list<Payload> payload,
                        void* replyTo = nullptr, std::uint16_t replyLength = 0)
{
    if (!cabrix.loaded)
        return kStatusNotLoaded;
    std::uint16_t length = 0;
    for (const Payload& part : payload)
        length = static_cast<std::uint16_t>(length + part.length);
    // Code in the low half, length in the high half of the first 32 bits.
    const std::uint32_t head = std::uint32_t {code} | (std::uint32_t {length} << 16);
    std::memcpy(&commandFrame, &head, sizeof head);
    std::size_t at = 0;
    for (const Payload& part : payload) {
        std::memcpy(commandFrame.byPayload + at, part.data, part.length);
        at += part.length;
    }
    replyFrame.wExpectedLength = replyTo ? replyLength : 0;
    const std::int32_t status = cabrix.doCommand(channelID, &commandFrame, &replyFrame, CommandTimeoutMs);
    if (replyTo)
        std::memcpy(replyTo, replyFrame.byData, replyLength);
    return status;
}

// Runs an export's body; an exception becomes a traced error status.
template <typename Body>
std::int32_t guarded(const char* name, Body body) noexcept
{
    try {
        return body();
    } catch (...) {
        traceFailure(name);
        return kStatusInternalError;
    }
}

std::int32_t sendRecord(const char* name, std::int32_t channelID, CCabrixCommand code, const void* record,
                        std::uint16_t size) noexcept
{
    return guarded(name, [&] {
        if (!record)
            return kStatusNullArgument;
        return runCommand(channelID, code, {{record, size}});
    });
}

std::int32_t readRecord(const char* name, std::int32_t channelID, CCabrixCommand code, void* record,
                        std::uint16_t size) noexcept
{
    return guarded(name, [&] {
        if (!record)
            return kStatusNullArgument;
        return runCommand(channelID, code, {}, record, size);
    });
}

std::int32_t sendLinearisation(const char* name, std::int32_t channelID, CCabrixCommand code,
                               const SAdjustment* linearise, std::uint16_t wChecksum) noexcept
{
    return guarded(name, [&] {
        if (!linearise)
            return kStatusNullArgument;
        const std::uint8_t check[2] = {static_cast<std::uint8_t>(wChecksum & 0xFF),
                                       static_cast<std::uint8_t>(wChecksum >> 8)};
        return runCommand(channelID, code, {{linearise, AdjustmentSize}, {check, 2}});
    });
}

static_assert(sizeof(STestValues) == TestValuesSize);
static_assert(sizeof(SUserConfig) == UserConfigSize);
static_assert(sizeof(SAdjustment) == AdjustmentSize);
static_assert(sizeof(CKeyCode) == 1);

}  // namespace

// ---------------------------------------------------------------------------
// Loader entry callback

int DllMain(void*, std::uint32_t reason, void*)
{
    try {
        switch (reason) {
        case kProcessAttach:
            return processAttach();
        case kProcessDetach:
            unloadInterfaceLibrary();
            return 1;
        default:  // thread attach and detach
            return 1;
        }
    } catch (...) {
        traceFailure("loading");
        return reason == kProcessAttach ? 0 : 1;
    }
}

// ---------------------------------------------------------------------------
// Channel, version and buffer exports

std::int32_t Initialise(const TessiqLink2_0Api::SHostCallbacks* callbacks, std::int32_t* channelID,
                        const char* descriptor, const char* serial)
{
    try {
        if (!cabrix.loaded) {
            showMessage(kNotLoadedText);
            return Host::InitialiseNotLoaded;
        }
        SInitDLLParams params;
        std::memset(&params, 0, sizeof params);  // padding included
        params.wParamsVersion = ParamsVersion;
        params.wProtocol = ProtocolFrames;
        params.wMessageBase = MessageBase;
        params.wVendorID = FtdiVendorID;
        params.wProductID = FtdiSerialProductID;
        params.byParity = ParityNone;
        params.byStopBits = OneStopBit;
        params.dwBaudRate = BaudRate;
        params.wLatencyMs = LatencyMs;
        params.wDeviceClass = DeviceClassPulseDisplay;
        copyText(params.szDescriptor, descriptor);
        copyText(params.szSerial, serial);

        params.OnConnect = ForwardConnect;
        params.OnDisconnect = ForwardDisconnect;
        params.OnRawReceive = nullptr;
        params.OnMessage = ForwardMessage;
        params.OnTrace = IgnoreCallback;
        params.OnEvent = ForwardEvent;
        params.OnBufferDepth = StoreBufferDepth;

        if (callbacks) {
            // Read once: the block is the host's, valid for this call only.
            const Host::SHostCallbacks cells = *callbacks;
            params.Context = cells.Context;
            params.hMsgHandle = cells.hMsgHandle;
            params.OnSysMessage = cells.SysMessage;
            hostConnect.store(cells.Connect);
            hostDisconnect.store(cells.Disconnect);
            hostMessage.store(cells.Message);
            hostStatus.store(cells.Status);
            hostFlowStatus.store(cells.FlowStatus);
        } else {
            params.Context = nullptr;
            params.hMsgHandle = 0;
            params.OnSysMessage = nullptr;
            clearHostCallbacks();
        }

        // A library that opens no channel writes nothing: the host then
        // reads 0, not whatever its variable held.
        std::int32_t handle = 0;
        cabrix.initDLL(&params, &handle);
        if (channelID)
            *channelID = handle;
        return Host::InitialiseDone;
    } catch (...) {
        traceFailure("Initialise");
        return kStatusInternalError;
    }
}

std::int32_t Close(std::int32_t channelID)
{
    return guarded("Close", [&] {
        return cabrix.loaded ? cabrix.closeChannel(channelID) : kStatusNotLoaded;
    });
}

std::int32_t ResetSystem(std::int32_t channelID)
{
    return guarded("ResetSystem", [&] {
        return cabrix.loaded ? cabrix.sendReset(channelID, ResetTargetInterface, ResetModeFull) : kStatusNotLoaded;
    });
}

std::int32_t SendRawString(std::int32_t channelID, const char16_t* text)
{
    return guarded("SendRawString", [&] {
        return cabrix.loaded ? cabrix.writeStream(channelID, text) : kStatusNotLoaded;
    });
}

std::uint32_t GetVersionInfo()
{
    return Host::VersionInfo;
}

std::uint32_t GetVersionDate()
{
    return Host::VersionDate;
}

std::uint8_t GetCBXBufferDepth()
{
    return bufferDepth.load();
}

// ---------------------------------------------------------------------------
// Command exports

std::int32_t TessiqLink2_0_TestResponse(std::int32_t channelID, const STestValues* testValues)
{
    return sendRecord("TestResponse", channelID, ccTestResponse, testValues, TestValuesSize);
}

std::int32_t TessiqLink2_0_SetDisplayOptions(std::int32_t channelID, std::uint8_t byOption)
{
    return guarded("SetDisplayOptions", [&] {
        return runCommand(channelID, ccSetDisplayOptions, {{&byOption, 1}});
    });
}

std::int32_t TessiqLink2_0_StoreUserConfig(std::int32_t channelID, const SUserConfig* config)
{
    return sendRecord("StoreUserConfig", channelID, ccStoreUserConfig, config, UserConfigSize);
}

std::int32_t TessiqLink2_0_GetUserConfig(std::int32_t channelID, SUserConfig* config)
{
    return readRecord("GetUserConfig", channelID, ccGetUserConfig, config, UserConfigSize);
}

std::int32_t TessiqLink2_0_SetOptions(std::int32_t channelID, std::uint16_t wOption)
{
    return guarded("SetOptions", [&] {
        const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(wOption & 0xFF),
                                       static_cast<std::uint8_t>(wOption >> 8)};
        return runCommand(channelID, ccSetOptions, {{bytes, 2}});
    });
}

std::int32_t TessiqLink2_0_SetSerial(std::int32_t channelID, const char* chSerial)
{
    return guarded("SetSerial", [&] {
        if (!chSerial)
            return kStatusNullArgument;
        // The caller hands over the whole 18-byte field (the serial's
        // characters and zeros); it goes to the display as it is.
        return runCommand(channelID, ccSetSerial, {{chSerial, SerialSize}});
    });
}

std::int32_t TessiqLink2_0_GetSerial(std::int32_t channelID, char* chSerial)
{
    return readRecord("GetSerial", channelID, ccGetSerial, chSerial, SerialSize);
}

std::int32_t TessiqLink2_0_SetDebugOptions(std::int32_t channelID, std::uint16_t wOption)
{
    return guarded("SetDebugOptions", [&] {
        const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(wOption & 0xFF),
                                       static_cast<std::uint8_t>(wOption >> 8)};
        return runCommand(channelID, ccSetDebugOptions, {{bytes, 2}});
    });
}

std::int32_t TessiqLink2_0_SetUserConfig(std::int32_t channelID, const SUserConfig* config)
{
    return sendRecord("SetUserConfig", channelID, ccSetUserConfig, config, UserConfigSize);
}

std::int32_t TessiqLink2_0_SetLinearisation(std::int32_t channelID, const SAdjustment* linearise,
                                            std::uint16_t wChecksum)
{
    return sendLinearisation("SetLinearisation", channelID, ccSetLinearisation, linearise, wChecksum);
}

std::int32_t TessiqLink2_0_GetLinearisation(std::int32_t channelID, SAdjustment* linearise)
{
    return readRecord("GetLinearisation", channelID, ccGetLinearisation, linearise, AdjustmentSize);
}

std::int32_t TessiqLink2_0_StoreLinearisation(std::int32_t channelID, const SAdjustment* linearise,
                                              std::uint16_t wChecksum)
{
    return sendLinearisation("StoreLinearisation", channelID, ccStoreLinearisation, linearise, wChecksum);
}

std::int32_t TessiqLink2_0_CloseComms(std::int32_t channelID)
{
    return guarded("CloseComms", [&] { return runCommand(channelID, ccCloseComms, {}); });
}

std::int32_t TessiqLink2_0_RetrieveUserConfiguration(std::int32_t channelID, SUserConfig* config)
{
    return readRecord("RetrieveUserConfiguration", channelID, ccRetrieveUserConfiguration, config,
                      UserConfigSize);
}

std::int32_t TessiqLink2_0_RetrieveLinearisation(std::int32_t channelID, SAdjustment* linearise)
{
    return readRecord("RetrieveLinearisation", channelID, ccRetrieveLinearisation, linearise, AdjustmentSize);
}

std::int32_t TessiqLink2_0_KeyPress(std::int32_t channelID, CKeyCode key)
{
    return guarded("KeyPress", [&] {
        const std::uint8_t byKey = static_cast<std::uint8_t>(key);
        return runCommand(channelID, ccKeyPress, {{&byKey, 1}});
    });
}
