/*
 * TLibraryWrapper loads a communication library, binds each named entry into a table and opens a
 * channel by calling Initialise with a callback block. Channel operations read the table under a
 * shared lock, while Load and Unload replace or clear it under an exclusive lock, so an unload
 * waits for calls in flight. Callbacks arrive on the library's threads. CallbackScope admits them
 * only while acceptCallbacks_ is set and counts them. Unload first stops admission and waits for
 * that count, then clears the table and frees the library outside every lock.
 */
#include "core/drivers/LibraryWrapper.h"

#include <algorithm>
#include <exception>

#include "core/DqtUtils.h"
#include "platform/Platform.h"

namespace {

// The places of the entries every library has, right after Initialise.
enum CommonEntry : std::size_t {
    // Every derived name table must start with these six names in this order, because the base
    // indexes entries_ by these places whatever the library.
    ceInitialise,
    ceGetVersionInfo,
    ceGetVersionDate,
    ceResetSystem,
    ceSendRawString,
    ceClose,
    CommonEntryCount
};

using Common_GetVersion_fn = std::uint32_t(void);
using Common_Channel_fn = std::int32_t(std::int32_t channelID);
using Common_SendRawString_fn = std::int32_t(std::int32_t channelID, const char16_t* text);

// Close returns this when no Close entry is bound, in the library's raw status form rather than as
// a CResponse.
constexpr std::int32_t MissingStatus = 3;

constexpr std::uint32_t FaultColour = clRed;

// The wrappers whose callbacks the calling thread is inside, innermost last.
// Unload consults it so that a handler that unloads its own wrapper does not
// wait for itself.
thread_local std::vector<const TLibraryWrapper*> tCallbacksOfThisThread;

// A null text becomes an empty string; otherwise the Latin-1 bytes up to the first zero are
// converted to UTF-8.
std::string TextOf(const char* latin1)
{
    if (latin1 == nullptr)
        return {};
    return Latin1ToUtf8(std::string_view(latin1));
}

}  // namespace

TLibraryWrapper::TLibraryWrapper(std::string libraryName, std::string libraryFile,
                                 std::span<const char* const> entryNames)
    : libraryName_(std::move(libraryName)),
      libraryFile_(std::move(libraryFile)),
      entryNames_(entryNames),
      entries_(entryNames.size(), nullptr)
{
}

TLibraryWrapper::~TLibraryWrapper()
{
    Unload();
}

bool TLibraryWrapper::Load(const std::string& sIdentifier, const std::string& sSerial)
{
    // Unloading first means a second Load never holds two libraries or stale entries.
    Unload();
    sError.clear();

    std::string why;
    platform::Library* library = platform::loadLibrary(libraryFile_, {}, &why);
    if (library == nullptr) {
        sError = libraryName_ + ".DLL not loaded";
        if (!why.empty())
            SendDebugMessageMulti(FaultColour, why);
        return false;
    }

    // Binding into a local table and listing every missing name lets one failure report all of
    // them; on any miss the library is freed and entries_ stays all null, so the table is never
    // half bound.
    std::vector<void*> bound(entryNames_.size(), nullptr);
    for (std::size_t i = 0; i < entryNames_.size(); ++i) {
        bound[i] = platform::librarySymbol(library, entryNames_[i]);
        if (bound[i] == nullptr)
            sError += std::string(entryNames_[i]) + " : DLL address faulty, ";
    }
    if (!sError.empty()) {
        platform::unloadLibrary(library);
        return false;
    }

    {
        std::unique_lock guard(tableLock_);
        entries_ = std::move(bound);
        DLLHandle = library;
        // Initialise writes its channel into initialiseChannel_ while only a shared lock is held,
        // so readers of ChannelID keep seeing iChannelID_ unchanged until it is copied across
        // under the exclusive lock below.
        initialiseChannel_ = iChannelID_;
    }
    {
        std::lock_guard guard(callbackLock_);
        acceptCallbacks_ = true;  // callbacks may come from inside Initialise on
    }

    // The library takes Latin-1 texts; the program's strings are UTF-8.
    const std::string identifier = Utf8ToLatin1(sIdentifier);
    const std::string serial = Utf8ToLatin1(sSerial);
    {
        // Shared, like any channel operation: a handler that calls the
        // library while Initialise runs is not kept waiting.
        std::shared_lock guard(tableLock_);
        CallInitialise(entries_[ceInitialise], &initialiseChannel_, identifier.c_str(),
                       serial.c_str());
    }
    {
        std::unique_lock guard(tableLock_);
        iChannelID_ = initialiseChannel_;
    }

    sError.clear();
    return true;
}

void TLibraryWrapper::Unload()
{
    StopCallbacks();
    ForgetLibrary();
}

void TLibraryWrapper::StopCallbacks()
{
    std::unique_lock guard(callbackLock_);
    acceptCallbacks_ = false;
    // This thread's own callbacks into this wrapper cannot finish while it waits here, so they are
    // subtracted. For example, a measurement handler that unloads its own wrapper sees one
    // callback in flight and one of its own, and returns at once. Clearing the flag first means
    // the count can only fall.
    const auto own = std::count(tCallbacksOfThisThread.begin(), tCallbacksOfThisThread.end(), this);
    callbacksDone_.wait(guard, [&] { return callbacksInFlight_ <= own; });
}

void TLibraryWrapper::ForgetLibrary()
{
    platform::Library* library = nullptr;
    {
        // Waits for the channel calls in flight; none starts afterwards.
        std::unique_lock guard(tableLock_);
        // Taking the exclusive lock waits until every channel call holding the shared lock is
        // done.
        library = std::exchange(DLLHandle, nullptr);
        std::fill(entries_.begin(), entries_.end(), nullptr);
    }
    // Outside every lock: the library may join its own threads here, and
    // they may still be on their way out of a callback.
    if (library != nullptr)
        platform::unloadLibrary(library);
}

bool TLibraryWrapper::Loaded() const
{
    std::shared_lock guard(tableLock_);
    return DLLHandle != nullptr;
}

std::int32_t TLibraryWrapper::ChannelID() const
{
    std::shared_lock guard(tableLock_);
    return iChannelID_;
}

std::string TLibraryWrapper::GetCBXLastError() const
{
    return sError;
}

std::uint32_t TLibraryWrapper::GetDLLVersionInfo()
{
    std::shared_lock guard(tableLock_);
    auto* fn = reinterpret_cast<Common_GetVersion_fn*>(entries_[ceGetVersionInfo]);
    // Returns 0 when the library is not loaded.
    return fn != nullptr ? fn() : 0;
}

std::uint32_t TLibraryWrapper::GetDLLVersionDate()
{
    std::shared_lock guard(tableLock_);
    auto* fn = reinterpret_cast<Common_GetVersion_fn*>(entries_[ceGetVersionDate]);
    return fn != nullptr ? fn() : 0;
}

void TLibraryWrapper::ResetCBXSystem()
{
    (void)CallChannel<Common_Channel_fn>(ceResetSystem);
}

std::int32_t TLibraryWrapper::Close()
{
    std::shared_lock guard(tableLock_);
    auto* fn = reinterpret_cast<Common_Channel_fn*>(entries_[ceClose]);
    // Returns the library's integer as is, not a mapped CResponse.
    return fn != nullptr ? fn(iChannelID_) : MissingStatus;
}

CResponse TLibraryWrapper::SendRawString(const std::string& sString)
{
    const std::u16string text = Utf8ToUtf16(sString);
    // An empty text goes as a null pointer, which the entry takes as an empty text.
    return CallChannel<Common_SendRawString_fn>(ceSendRawString,
                                                text.empty() ? nullptr : text.c_str());
}

void TLibraryWrapper::EvOnConnect(const std::string& sSerial)
{
    OnConnect.Raise(this, sSerial);
}

void TLibraryWrapper::EvOnDisconnect()
{
    OnDisconnect.Raise(this);
}

void TLibraryWrapper::EvOnMessage(std::uint8_t byCode, std::uint16_t wSize, const std::string& sStream)
{
    OnMessage.Raise(this, byCode, wSize, sStream);
}

void TLibraryWrapper::EvOnSysMessage(const std::string& sMessage)
{
    OnSysMessage.Raise(this, sMessage);
}

std::vector<char> TLibraryWrapper::SerialBuffer(std::string_view chars)
{
    // Always at least 18 bytes, with at least one zero after the characters: 5 characters give 18
    // bytes, 25 give 26.
    std::vector<char> buffer(std::max<std::size_t>(chars.size() + 1, 18), '\0');
    std::copy(chars.begin(), chars.end(), buffer.begin());
    return buffer;
}

void TLibraryWrapper::ConnectCallback(void* context, const char* serial)
{
    Dispatch(context, "connect", [&](TLibraryWrapper& self) { self.EvOnConnect(TextOf(serial)); });
}

void TLibraryWrapper::DisconnectCallback(void* context)
{
    Dispatch(context, "disconnect", [](TLibraryWrapper& self) { self.EvOnDisconnect(); });
}

void TLibraryWrapper::MessageCallback(void* context, std::uint8_t code, std::uint16_t size,
                                      const char* data)
{
    // The text ends at its first zero byte whatever `size` says; the size
    // is handed on as received.
    Dispatch(context, "message",
             [&](TLibraryWrapper& self) { self.EvOnMessage(code, size, TextOf(data)); });
}

void TLibraryWrapper::SysMessageCallback(void* context, const char* text)
{
    Dispatch(context, "system message",
             [&](TLibraryWrapper& self) { self.EvOnSysMessage(TextOf(text)); });
}

TLibraryWrapper::CallbackScope::CallbackScope(TLibraryWrapper& owner) : wrapper(owner)
{
    std::lock_guard guard(wrapper.callbackLock_);
    // A callback that arrives after StopCallbacks is not accepted, and the destructor then does
    // nothing.
    if (!wrapper.acceptCallbacks_)
        return;
    tCallbacksOfThisThread.push_back(&wrapper);
    ++wrapper.callbacksInFlight_;
    accepted = true;
}

TLibraryWrapper::CallbackScope::~CallbackScope()
{
    if (!accepted)
        return;
    // Scopes nest on one thread, so the innermost is the last entry.
    tCallbacksOfThisThread.pop_back();
    // Notified under the lock: the moment the count drops, Unload may
    // return and the wrapper may go.
    std::lock_guard guard(wrapper.callbackLock_);
    --wrapper.callbacksInFlight_;
    wrapper.callbacksDone_.notify_all();
}

void TLibraryWrapper::TraceCallbackFault(const char* what, const char* why) const noexcept
{
    try {
        SendDebugMessageMulti(FaultColour, libraryName_ + " " + what + " callback: " + why);
    } catch (...) {
        // Nothing more can be done about a trace that fails; the library
        // must not see it.
    }
}

bool TLibraryWrapper::GateAdmits(std::size_t index) const
{
    // Without a gate, every operation is admitted.
    TLinkGate* gate = gate_.load();
    if (gate == nullptr)
        return true;
    // An index beyond the name table is checked under an empty name.
    const char* name = index < entryNames_.size() ? entryNames_[index] : "";
    // Admitted passes. OtherMeter and Owned each leave a trace naming why the operation is held
    // off, and the caller gets false.
    switch (gate->admission(name)) {
    case TLinkGate::CAdmission::Admitted: return true;
    case TLinkGate::CAdmission::OtherMeter: {
        TMeterKey meter;
        TLinkGate::stepMeter(meter);
        SendDebugMessageMulti(FaultColour, libraryName_ + " " + name + " held off: the operation belongs to the meter (" +
                                               MeterName(meter) + "), which is not behind the link");
        return false;
    }
    case TLinkGate::CAdmission::Owned: break;
    }
    SendDebugMessageMulti(FaultColour, libraryName_ + " " + name + " held off: the meter belongs to the " +
                                           gate->ownerText());
    return false;
}
