// The listener bus: tells the windows what happened on the meter link. It is
// class-level state of TMeterLink (which derives from TListenerBus), so it
// exists before any link and outlives every link.
//
// A listener is a parameterless method of some object (`Tproc`), registered
// per kind of notification; UI code registers with
//
//     TMeterLink::addListener(nStatus, MakeProc<&TInterfaceMainForm::UpdateStatus>(this));
//
// (MakeProc: see DelayedRunner.h). Listeners are told apart by their code
// address only: the same method of two objects counts as one listener, so
// the second registration is ignored and removing either removes the one
// registered.
//
// Delivery is synchronous, on the raising thread, in registration order. A
// kind already being delivered (by an outer call or by another thread) is not
// delivered again: that notification is dropped. Registrations and removals
// made while a kind is being delivered are queued and take effect, in the
// order they were made, as that delivery ends, so the listeners of a
// delivery are the ones registered when it began, and a change made after
// it always comes after them. An exception raised by a listener ends that
// delivery (the later listeners are not called) and is traced; it never
// reaches the code that raised the notification, which is often a
// communication library's thread.
#pragma once

#include "core/DelayedRunner.h"

#include <cstdint>

enum CNotification : std::uint8_t {
    nNone,
    nProjectChange,
    nLinkChange,
    nConnect,
    nDisconnect,
    nMessage,
    nDriverMessage,
    nAppMessage,
    nDiagnosticsMessage,
    nFlowInfo,
    nStatus,
    nWaveForm,
    nExtendedCapture,
    nBoardInfo,
    nUserSettingsChanged,
    nSettingsChanged,
    nMessageFromLCD,
    nBootloaderDisconnected,
    nZNStore,
    nAppStarted,
    nUserSettingsStateChanged,
    nDBConnectionChanged,
};

inline constexpr int NotificationCount = nDBConnectionChanged + 1;

// Display names used in log lines, indexed by ordinal.
inline constexpr const char* NotificationNames[NotificationCount] = {
    "None",
    "ProjectChange",
    "LinkChange",
    "Connect",
    "Disconnect",
    "Message",
    "DriverMessage",
    "AppMessage",
    "DiagnosticsMessage",
    "FlowInfo",
    "Status",
    "Waveform",
    "ExtendedCapture",
    "BoardInfo",
    "UserSettingsChanged",
    "SettingsChanged",
    "MessageFromLCD",
    "BootloaderDisconnected",
    "ZNStore",
    "AppStarted",
    "UserSettingsStateChanged",
    "DBConnectionChanged",
};

// A listener: a parameterless method bound to its object.
using Tproc = TBoundMethod<>;

// Holds one registered (or queued) listener.
class TProcHolder {
public:
    Tproc proc;

    TProcHolder() = default;
    explicit TProcHolder(Tproc listener) : proc(listener) {}

    // Equal code addresses; the objects are not compared.
    bool holdsTheSameAs(const TProcHolder& other) const { return proc.sameCode(other.proc); }
};

class TListenerBus {
public:
    // Makes the lists of every kind, empty (the link core calls it at start,
    // before any window exists). Lists that exist already are left as they are.
    static void initialise();

    // Registers `listener` for `ntype`; a listener whose code address is
    // already registered for that kind is not added again.
    static void addListener(CNotification ntype, Tproc listener);
    // Unregisters the listener with the same code address, if any.
    static void removeListener(CNotification ntype, Tproc listener);
    // Unregisters every listener of one kind with its queued changes. Waits
    // (pumping messages on the main thread) for a delivery of that kind on
    // another thread to end; asked from inside a delivery of that kind on the
    // same thread, the rest of that delivery still runs and the listeners are
    // gone when it returns.
    static void removeListeners(CNotification ntype);
    // Every kind's listeners and lists; from then on every operation of the
    // bus does nothing until `initialise` is called again.
    static void removeAllListeners();

    // Delivers `nType` now, on the calling thread.
    static void notifyListeners(CNotification nType);
    // Delivers `nType` on the main thread after `delay` seconds.
    static void notifyListenersLater(CNotification nType, float delay);
    // Delivers the kind of that ordinal; 0 and ordinals outside the
    // enumeration are only logged.
    static void notifyListenersAsInt(int notification);
    // True while any kind is being delivered.
    static bool notifyingAny();
};
