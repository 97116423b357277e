// What the main window asks of each of the other windows, without Qt: the
// rows of its listener order the window serves, with the listener for each;
// the texts it keeps in the registry between runs; the meter's coming and
// going; and, for a page that edits the settings record, what the settings
// frame asks of its pages and tells them. The main window walks the windows it is given, in the order
// the program makes them, through this interface alone, so that a window
// brings its own wiring:
//
//     class TSomeLogic : public IWindowPart {
//         void offerListeners(TMainWindowProcs& procs) override
//         {
//             procs[TMainListener::SomeFlow] = MakeProc<&TSomeLogic::Flow>(this);
//         }
//         std::vector<TKeptText> keptTexts() override
//         {
//             return {TKeptText::of(registry::SomeFile, sSomeFile)};
//         }
//         void connectionChanged(bool connected) override { ... }
//     };
//     mainForm->addWindow(&someForm->logic());       // in its maker
//
// Threads. Main thread: the walks run at the main window's first showing,
// at the close, on a connection change and when the settings frame asks. The listeners offered run on
// the thread that notifies, and hand widget work to the main thread.
#pragma once

#include "core/ListenerBus.h"
#include "core/MeterClaim.h"
#include "core/RegistryValues.h"
#include "core/MeterRecords.h"

#include <array>
#include <cstddef>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

// The other windows' listeners the main window registers.
enum class TMainListener : std::size_t {
    CommsMessage,           // TCommunicationsLogic.StatusMessage
    CommsDriverMessage,     // TCommunicationsLogic.doDriverMessage
    CommsConnect,           // TCommunicationsLogic.updateConnected
    CommsDisconnect,        // TCommunicationsLogic.updateDisconnected
    DiagnosticsMessage,     // TDiagnosticFormLogic.StatusMessageFromCache
    DiagnosticsWaveForm,    // TDiagnosticFormLogic.ProcessMeterResultsMEx
    DiagnosticsConnect,     // TDiagnosticFormLogic.ConnectionChanged
    DiagnosticsDisconnect,  // the same, on nDisconnect
    HardwareAppMessage,     // THardwareForm.AppMessage
    SettingsChanged,        // TInterfaceFrame.UpdateDisplayFromSettings
    HardwareStatus,         // THardwareForm.ShowHardwareStatus, or the board model's
    AdvancedFlow,           // TAdvancedUserForm.UpdateFlowInfo
    LCDFlow,                // TLCDForm.ProcessFlowInformation
    DataLogFlow,            // TDataLogForm.LogData
    TestDialogFlow,         // TSysTestDialog.updateTimeRemaining
    SettingsState,          // TInterfaceFrame.showUserSettingsState
    LCDCaptions,            // TLCDForm.SetTableCaptions
    Count
};

struct TMainListenerSlot {
    TMainListener listener;
    CNotification kind;
    const char* name;
};

// The order the main window registers them in. The connection sequence's
// own (nConnect, nDisconnect, nStatus, nFlowInfo, nUserSettingsStateChanged)
// follow all of these, so each of those kinds reaches the other windows'
// listeners first, as in the program's order: the flow indicator and the
// disconnect handling see the windows already updated.
inline constexpr TMainListenerSlot MainListenerOrder[] = {
    // The communications panel's go first: the panel is made, and listens,
    // before the main window is shown.
    {TMainListener::CommsMessage, nMessage, "TCommunicationsLogic.StatusMessage"},
    {TMainListener::CommsDriverMessage, nDriverMessage, "TCommunicationsLogic.doDriverMessage"},
    {TMainListener::CommsConnect, nConnect, "TCommunicationsLogic.updateConnected"},
    {TMainListener::CommsDisconnect, nDisconnect, "TCommunicationsLogic.updateDisconnected"},
    {TMainListener::DiagnosticsMessage, nDiagnosticsMessage, "TDiagnosticFormLogic.StatusMessageFromCache"},
    {TMainListener::DiagnosticsWaveForm, nWaveForm, "TDiagnosticFormLogic.ProcessMeterResultsMEx"},
    {TMainListener::DiagnosticsConnect, nConnect, "TDiagnosticFormLogic.ConnectionChanged"},
    {TMainListener::DiagnosticsDisconnect, nDisconnect, "TDiagnosticFormLogic.ConnectionChanged"},
    {TMainListener::HardwareAppMessage, nAppMessage, "THardwareForm.AppMessage"},
    {TMainListener::SettingsChanged, nUserSettingsChanged, "TInterfaceFrame.UpdateDisplayFromSettings"},
    {TMainListener::HardwareStatus, nStatus, "THardwareForm.ShowHardwareStatus"},
    {TMainListener::AdvancedFlow, nFlowInfo, "TAdvancedUserForm.UpdateFlowInfo"},
    {TMainListener::LCDFlow, nFlowInfo, "TLCDForm.ProcessFlowInformation"},
    {TMainListener::DataLogFlow, nFlowInfo, "TDataLogForm.LogData"},
    {TMainListener::TestDialogFlow, nFlowInfo, "TSysTestDialog.updateTimeRemaining"},
    {TMainListener::SettingsState, nUserSettingsStateChanged, "TInterfaceFrame.showUserSettingsState"},
    {TMainListener::LCDCaptions, nUserSettingsChanged, "TLCDForm.SetTableCaptions"},
};
static_assert(std::size(MainListenerOrder) == static_cast<std::size_t>(TMainListener::Count),
              "every listener has its place in the order");

// The listeners by TMainListener; an empty one is a window not part of the
// program.
class TMainWindowProcs {
public:
    Tproc& operator[](TMainListener listener) { return procs_[static_cast<std::size_t>(listener)]; }
    const Tproc& operator[](TMainListener listener) const { return procs_[static_cast<std::size_t>(listener)]; }

private:
    std::array<Tproc, static_cast<std::size_t>(TMainListener::Count)> procs_{};
};

// A text a window keeps between runs: the registry value it lives in, what
// the window holds now (read at the close) and how it takes what was read
// (at the main window's first showing).
struct TKeptText {
    const registry::TValue* value = nullptr;
    std::function<std::string()> held;
    std::function<void(const std::string&)> take;

    // A text the window holds in a string of its own.
    static TKeptText of(const registry::TValue& value, std::string& text)
    {
        return {&value, [&text] { return text; }, [&text](const std::string& read) { text = read; }};
    }
};

// The settings frame as the other windows reach it.
class ISettingsFrame {
public:
    virtual ~ISettingsFrame() = default;
    // A page's control changed: the frame reads its pages back into the
    // record and sends it (the frame's InterfaceChange).
    virtual void interfaceChange() = 0;
    // A keystroke in a page's number edit: the frame's typing pause
    // (re)starts, and its end commits (the frame's updateLater).
    virtual void updateLater() = 0;
    // The typing pause ran out on a page's timer that is also the frame's.
    virtual void typingPauseEnded() = 0;
    // The hint of the frame's low flow cut-off edit.
    virtual void setLowFlowCutOffHint(const std::string& hint) = 0;
    // The record sent to the meter's RAM, or stored in its non-volatile
    // memory; False with the frame's status in `error` (when given).
    virtual bool sendSettings(bool store, std::string* error) = 0;
    // The frame's controls follow the meter's PIN.
    virtual void SetEnableControls() = 0;
    // The settings file a tool wrote, shown as the frame's file.
    virtual void ShowSettingsFileStem(const std::string& sFile) = 0;
    // The frame's controls read back into the record.
    virtual void UpdateSettingsFromDisplay() = 0;
};

// The frame's pages walked as one, in the program's order (the main
// window's logic walks its windows).
class ISettingsPages {
public:
    virtual ~ISettingsPages() = default;
    // IWindowPart's members of the same names, for every page.
    virtual std::string refusedFields() const = 0;
    virtual void forgetRefused() = 0;
    virtual bool holdsTyping() const = 0;
    virtual void typingCommitted() = 0;
    virtual void projectChanged() = 0;
    virtual void permissionsChanged() = 0;
    virtual void showSettings() = 0;
    virtual void readBack(SUserConfig& s) = 0;
    // The pages made before `page` read back into `s` (a page that writes
    // over what those write).
    virtual void readBackBefore(const class IWindowPart* page, SUserConfig& s) = 0;
    virtual bool countsBothEdges() const = 0;
    virtual void settingsSent() = 0;
};

// The pages the settings frame shows only for a meter that has them.
enum class TMeterPage { Advanced, DataLog, PulseInput };

// What a window's logic asks of the rest of the program, handed out by the
// main window's logic to every window it is given (IWindowPart::program).
class IWindowHost {
public:
    virtual ~IWindowHost() = default;
    // The settings frame; null while the program has none.
    virtual ISettingsFrame* settingsFrame() = 0;
    virtual ISettingsPages& settingsPages() = 0;
    // The "Flowmeter" menu's "Reset Flowmeter".
    virtual void resetMeter() = 0;
    // The main window's PIN and user status panel; the PIN status also
    // reads the frame back. The log-on item follows the user status.
    virtual void showUserStatus(const std::string& text) = 0;
    virtual void showPinStatus(const std::string& text) = 0;
    // The "Log On" / "Log Off" item offered (a meter with a PIN) or not.
    virtual void enableAccessMenu(bool enable) = 0;
    // The flow details rows were built again: the windows that follow
    // them (the data logging columns) build theirs.
    virtual void flowRowsRebuilt() = 0;
    // What the settings frame places in the main window for the meter it
    // shows: a page's tab shown or hidden; the diagnostics command shown or
    // hidden; the pages that edit the frame's record (the pulse-input page)
    // enabled with the frame's PIN lock.
    virtual void showMeterPage(TMeterPage page, bool shown) = 0;
    virtual void showDiagnosticsCommand(bool shown) = 0;
    virtual void enableRecordPages(bool enabled) = 0;
    // The output test run modally by the window that has one, on the meter
    // `claim` holds, its analogue mode item set (-1: left as it is); True
    // when it changed something in the meter (a test ran, or settings were
    // sent) that the record must be put back over; False also when no
    // window has one.
    virtual bool runOutputTest(int analogModeItem, const TMeterClaim& claim) = 0;
    // The about box shown; nothing without one.
    virtual void showAboutBox() = 0;
};

class IWindowPart {
public:
    virtual ~IWindowPart() = default;
    // The program the window is part of (set by the main window's logic
    // while it holds the window); null outside one.
    IWindowHost* program() const { return program_; }
    void joinProgram(IWindowHost* program) { program_ = program; }
    // The settings frame, for the window that is it.
    virtual ISettingsFrame* asSettingsFrame() { return nullptr; }
    // Fills the rows of MainListenerOrder the window serves; the others it
    // leaves as they are.
    virtual void offerListeners(TMainWindowProcs& procs) { (void)procs; }
    // The texts it keeps in the registry, by value.
    virtual std::vector<TKeptText> keptTexts() { return {}; }
    // The meter connected (True) or went away, as the main window shows it.
    virtual void connectionChanged(bool connected) { (void)connected; }
    // The connected meter has sent no report for a while (True): the live
    // values the window shows are the last ones it sent, and are marked so
    // until it reports again (False).
    virtual void meterSilent(bool silent) { (void)silent; }

    // A page that edits the settings frame's record (the advanced and
    // pulse-input pages): the fields whose typed text the number rule
    // refused (their names, then the first one's range in brackets; empty
    // when none), forgotten when a record from the meter or a file replaces
    // them; and typing not yet committed, which the frame's commit reads.
    virtual std::string refusedFields() const { return {}; }
    virtual void forgetRefused() {}
    virtual bool holdsTyping() const { return false; }
    virtual void typingCommitted() {}
    // The meter's project (the features its hardware and software report)
    // changed: the page shows only the controls this meter has.
    virtual void projectChanged() {}
    // The settings were read from the meter or a file: what the operator
    // may change follows the meter's PIN as it stands now.
    virtual void permissionsChanged() {}
    // The frame showed the record: the page shows its part of it (when its
    // meter has that part); the page's controls read back into `s`; the
    // frame sent an edit to the meter.
    virtual void showSettings() {}
    virtual void readBack(SUserConfig& s) { (void)s; }
    virtual void settingsSent() {}
    // The page counts both edges of the input pulses.
    virtual bool countsBothEdges() const { return false; }
    // The flow details rows were built again.
    virtual void flowRowsRebuilt() {}
    // The "Reset Flowmeter" of a window that resets the meter its own way
    // (the communications panel); False: the window has none.
    virtual bool resetMeter() { return false; }
    // The output test of the window that runs one (the output test dialog),
    // as IWindowHost::runOutputTest; none: the window has none.
    virtual std::optional<bool> runOutputTest(int analogModeItem, const TMeterClaim& claim)
    {
        (void)analogModeItem, (void)claim;
        return std::nullopt;
    }

private:
    IWindowHost* program_ = nullptr;
};
