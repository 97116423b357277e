// What the wrapper components of the meter communication libraries share:
// loading a library by name, binding its entry points by name in the
// library's order, the channel handle, the last error text, the result
// mapping, and turning the library's callbacks into events.
//
// Threads. Load, Unload and the channel operations are meant for the main
// thread; the events are raised on the library's own thread, directly,
// while the library waits in its callback. A handler may call channel
// operations from there. The wrapper keeps three promises whatever the
// timing:
//   - an entry point that is not bound is never called: a channel operation
//     of a wrapper that is not loaded answers rsMissing and touches nothing;
//   - a callback that arrives after Unload has begun has no effect, and
//     Unload returns only when no handler of this wrapper is still running
//     (unless Unload is itself called from inside one of its handlers);
//   - no C++ exception reaches the library: every callback catches and
//     traces what a handler throws (colour 255).
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/GlobalTypes.h"
#include "core/LinkGate.h"
#include "core/MeterRecords.h"

namespace platform {
struct Library;
}

class TLibraryWrapper;

// ---------------------------------------------------------------------------
// Events

// One event of a wrapper: a handler or nothing. The handler's first argument
// is the wrapper that raises it (the sender). Assigning and raising may
// happen on different threads: assigning takes the slot's lock, raising
// copies the handler out under it and calls the copy, so a handler cleared
// while it runs finishes its call.
//
//   dll.OnFlowStatus.Bind(this, &TMyLink::OnFlowStatus);   // a method
//   dll.OnFlowStatus = [this](TLibraryWrapper*, const SFlowInfo& info) {...};
//   dll.OnFlowStatus = nullptr;                            // unassigned
//
// Record arguments are the wrapper's own copy of the library's record,
// valid for the call; a handler that keeps the data copies it.
template <typename... Args>
class TLibraryEvent {
public:
    using THandler = std::function<void(TLibraryWrapper* oSender, Args...)>;

    TLibraryEvent() = default;
    TLibraryEvent(const TLibraryEvent&) = delete;
    TLibraryEvent& operator=(const TLibraryEvent&) = delete;

    TLibraryEvent& operator=(THandler handler)
    {
        THandler previous;
        {
            std::lock_guard guard(lock_);
            previous = std::exchange(handler_, std::move(handler));
        }
        return *this;  // `previous` goes outside the lock
    }

    // A method with the sender first.
    template <class Obj>
    void Bind(Obj* object, void (Obj::*method)(TLibraryWrapper*, Args...))
    {
        *this = THandler([object, method](TLibraryWrapper* sender, Args... args) {
            (object->*method)(sender, args...);
        });
    }

    // A method without the sender.
    template <class Obj>
    void Bind(Obj* object, void (Obj::*method)(Args...))
    {
        *this = THandler([object, method](TLibraryWrapper*, Args... args) {
            (object->*method)(args...);
        });
    }

    bool Assigned() const
    {
        std::lock_guard guard(lock_);
        return static_cast<bool>(handler_);
    }
    explicit operator bool() const { return Assigned(); }

    // Calls the handler when one is assigned; nothing happens otherwise.
    void Raise(TLibraryWrapper* sender, Args... args) const
    {
        THandler handler;
        {
            std::lock_guard guard(lock_);
            handler = handler_;
        }
        if (handler)
            handler(sender, args...);
    }

private:
    mutable std::mutex lock_;
    THandler handler_;
};

// The events every wrapper has.
using TEv_Connect = TLibraryEvent<const std::string& /*sSerial*/>;
using TEv_Disconnect = TLibraryEvent<>;
using TEv_Message =
    TLibraryEvent<std::uint8_t /*byCode*/, std::uint16_t /*wSize*/, const std::string& /*sStream*/>;
using TEv_SysMessage = TLibraryEvent<const std::string& /*sMessage*/>;

// Events of some of the wrappers, over the shared records.
using TEv_OSStatusInfo = TLibraryEvent<const SOSStatus& /*Info*/>;
using TEv_OSStatusEx = TLibraryEvent<const SSysStatusEx& /*ExStatus*/>;
using TEv_OSStatus = TLibraryEvent<SSysStatus /*Status*/>;
// The zero-null store passes the library's own address of the meter's
// 16-bit zero-null value through unchanged; it is the library's memory.
using TEv_ZNStore = TLibraryEvent<std::int16_t* /*piData*/>;
using TEv_ExtCapture = TLibraryEvent<const SExtendedCapture& /*ExtCap*/>;
using TEv_FlowStatus = TLibraryEvent<const SFlowInfo& /*Info*/>;
using TEv_PointDetail = TLibraryEvent<const SSamplePoint& /*Point*/>;
using TEv_Measurement = TLibraryEvent<const SMeasurement& /*Results*/>;

// ---------------------------------------------------------------------------
// The shared part of the wrappers

// Whether a library's binding order opens with the six entries that every
// library has, at the places where TLibraryWrapper calls them. Each wrapper
// asserts it of its list.
template <std::size_t N>
constexpr bool OpensWithSharedEntries(const std::array<const char*, N>& names)
{
    constexpr std::array<std::string_view, 6> shared = {"Initialise",    "GetVersionInfo", "GetVersionDate",
                                                        "ResetSystem",   "SendRawString",  "Close"};
    if (N < shared.size())
        return false;
    for (std::size_t i = 0; i < shared.size(); ++i)
        if (std::string_view(names[i]) != shared[i])
            return false;
    return true;
}

class TLibraryWrapper {
public:
    TLibraryWrapper(const TLibraryWrapper&) = delete;
    TLibraryWrapper& operator=(const TLibraryWrapper&) = delete;
    virtual ~TLibraryWrapper();

    // Loads the library, binds every entry point and calls Initialise with
    // the callback block, the identifier and the serial (converted to
    // Latin-1; an empty text passes as an empty text, never as null). A
    // wrapper that is loaded is unloaded first. Answers False, with the
    // reason in GetCBXLastError, when the library is missing
    // ("<name>.DLL not loaded") or lacks entry points (each missing name
    // followed by " : DLL address faulty, ", in binding order); nothing
    // stays loaded then. Initialise's own result is not examined.
    bool Load(const std::string& sIdentifier, const std::string& sSerial);

    // Frees the library; nothing when none is loaded. The library's Close
    // is not called. Every entry point is forgotten before the library goes,
    // and callbacks stop having effect; see the header comment.
    void Unload();

    bool Loaded() const;
    std::int32_t ChannelID() const;
    // The last error text of Load (empty after a successful one).
    std::string GetCBXLastError() const;

    // Kept for the components' interface: the program has no window for the
    // libraries to post to, so the handle in cell 1 stays 0 either way.
    bool LocalThreadMessages() const { return bLocalThread; }
    void SetLocalThreadMessages(bool value) { bLocalThread = value; }

    // The library's name ("Kiv3_3") and the file Load opens ("Kiv3_3.DLL",
    // unless the component was made with another file name).
    const std::string& LibraryName() const { return libraryName_; }
    const std::string& LibraryFileName() const { return libraryFile_; }
    // The file the next Load opens; error texts keep the library's name.
    void SetLibraryFileName(std::string libraryFile) { libraryFile_ = std::move(libraryFile); }

    // The entries every library has, at the same places (2 to 6).
    // Both version calls answer 0 when the library is not loaded.
    std::uint32_t GetDLLVersionInfo();
    std::uint32_t GetDLLVersionDate();
    // The result is dropped.
    void ResetCBXSystem();
    // The library's integer as is; 3 (the libraries' "missing") when not loaded.
    std::int32_t Close();
    // Sends the text as UTF-16, NUL-terminated; an empty text passes a null
    // pointer.
    CResponse SendRawString(const std::string& sString);

    // The gate of the link that talks through this wrapper (not owned):
    // every channel operation asks it first, and one it refuses answers
    // rsFail without reaching the library. ClearGate forgets it only when
    // it is still the one set (a newer link may have set its own).
    void SetGate(TLinkGate* gate) { gate_.store(gate); }
    void ClearGate(TLinkGate* gate)
    {
        TLinkGate* expected = gate;
        gate_.compare_exchange_strong(expected, nullptr);
    }

    TEv_Connect OnConnect;
    TEv_Disconnect OnDisconnect;
    TEv_Message OnMessage;
    TEv_SysMessage OnSysMessage;

    // Raise the events (what the callbacks do once they have converted their
    // arguments); nothing happens for an unassigned event.
    void EvOnConnect(const std::string& sSerial);
    void EvOnDisconnect();
    void EvOnMessage(std::uint8_t byCode, std::uint16_t wSize, const std::string& sStream);
    void EvOnSysMessage(const std::string& sMessage);

protected:
    // entryNames: the library's entry points in binding order; the first six
    // are Initialise, GetVersionInfo, GetVersionDate, ResetSystem,
    // SendRawString and Close.
    TLibraryWrapper(std::string libraryName, std::string libraryFile,
                    std::span<const char* const> entryNames);

    // Builds the library's callback block (cell 0 `CallbackContext()`, cell 1
    // hMsgHandle, then the library's callbacks) and calls Initialise through
    // `initialise`.
    virtual void CallInitialise(void* initialise, std::int32_t* channelID, const char* identifier,
                                const char* serial) = 0;

    // A channel operation: calls entry `index` with the channel handle first
    // and maps its status; rsMissing when the entry is not bound.
    template <typename Fn, typename... A>
    CResponse CallChannel(std::size_t index, A... args)
    {
        std::shared_lock guard(tableLock_);
        auto* fn = reinterpret_cast<Fn*>(entries_[index]);
        if (fn == nullptr)
            return CResponse::rsMissing;
        if (!GateAdmits(index))
            return CResponse::rsFail;
        return ResponseOfLibraryStatus(static_cast<std::int32_t>(fn(iChannelID_, args...)));
    }

    // The value Initialise finds in cell 0 and every callback hands back.
    void* CallbackContext() { return static_cast<TLibraryWrapper*>(this); }

    // Cells 0 to 5 of a library's callback block, the same in every
    // library; one whose message callback takes other argument types fills
    // that cell itself.
    template <class Block>
    void SetSharedCells(Block& block)
    {
        block.Context = CallbackContext();
        block.hMsgHandle = hMsgHandle;
        block.Connect = &TLibraryWrapper::ConnectCallback;
        block.Disconnect = &TLibraryWrapper::DisconnectCallback;
        if constexpr (std::is_assignable_v<decltype(block.Message)&, decltype(&TLibraryWrapper::MessageCallback)>)
            block.Message = &TLibraryWrapper::MessageCallback;
        block.SysMessage = &TLibraryWrapper::SysMessageCallback;
    }

    // The guard of every callback: finds the wrapper behind `context`, runs
    // `raise` only while the wrapper accepts callbacks, and stops and traces
    // any exception. `what` names the callback in the trace.
    template <typename F>
    static void Dispatch(void* context, const char* what, F&& raise) noexcept
    {
        TLibraryWrapper* self = static_cast<TLibraryWrapper*>(context);
        if (self == nullptr)
            return;
        try {
            CallbackScope scope(*self);
            if (scope.accepted)
                raise(*self);
        } catch (const std::exception& e) {
            self->TraceCallbackFault(what, e.what());
        } catch (...) {
            self->TraceCallbackFault(what, "unknown exception");
        }
    }

    // Copies the library's record at `source` (all sizeof(T) bytes); false,
    // with a trace line, for a null address.
    template <typename T>
    bool CopyRecord(const T* source, T& copy, const char* what) const
    {
        static_assert(std::is_trivially_copyable_v<T>);
        if (source == nullptr) {
            TraceCallbackFault(what, "null record");
            return false;
        }
        std::memcpy(&copy, source, sizeof(T));
        return true;
    }

    // The callback of a record cell: copies the library's record and raises
    // the wrapper's event through `raise` with the copy, under Dispatch's
    // guard. A null record is traced and raises nothing.
    template <class W, typename T>
    static void ForwardRecord(void* context, const T* record, const char* what,
                              void (W::*raise)(const T&)) noexcept
    {
        Dispatch(context, what, [&](TLibraryWrapper& self) {
            T copy;
            if (self.CopyRecord(record, copy, what))
                (static_cast<W&>(self).*raise)(copy);
        });
    }

    // The serial characters for a library that reads a fixed field: the
    // bytes, a zero byte, and zeros up to at least 18 bytes.
    static std::vector<char> SerialBuffer(std::string_view chars);

    // The callbacks of cells 2 to 5, the same for every library.
    static void ConnectCallback(void* context, const char* serial);
    static void DisconnectCallback(void* context);
    static void MessageCallback(void* context, std::uint8_t code, std::uint16_t size,
                                const char* data);
    static void SysMessageCallback(void* context, const char* text);

    // Cell 1: no window in this program.
    std::uintptr_t hMsgHandle = 0;

private:
    // Counts a callback in flight while the wrapper accepts callbacks.
    struct CallbackScope {
        explicit CallbackScope(TLibraryWrapper& owner);
        ~CallbackScope();
        CallbackScope(const CallbackScope&) = delete;
        CallbackScope& operator=(const CallbackScope&) = delete;
        TLibraryWrapper& wrapper;
        bool accepted = false;
    };

    void TraceCallbackFault(const char* what, const char* why) const noexcept;
    // Asks the link's gate about entry `index`; a refusal is traced.
    bool GateAdmits(std::size_t index) const;
    void StopCallbacks();
    void ForgetLibrary();

    const std::string libraryName_;
    std::string libraryFile_;
    const std::span<const char* const> entryNames_;

    // The entry table and the module, per instance. Shared while an entry is
    // called, exclusive while they are set or cleared, so Unload waits for
    // the calls in flight and no call starts through a stale address.
    mutable std::shared_mutex tableLock_;
    std::vector<void*> entries_;
    platform::Library* DLLHandle = nullptr;
    std::int32_t iChannelID_ = 0;
    // What Initialise writes; moved into iChannelID_ after it returns.
    std::int32_t initialiseChannel_ = 0;

    // Whether callbacks have effect, and how many are running.
    mutable std::mutex callbackLock_;
    std::condition_variable callbacksDone_;
    bool acceptCallbacks_ = false;
    int callbacksInFlight_ = 0;

    std::string sError;
    bool bLocalThread = false;
    std::atomic<TLinkGate*> gate_{nullptr};
};
