// The main window's decisions without Qt: the registry values it keeps, the
// close of the program, and the list of listeners it registers on the bus
// for every window. The Qt form (ui/UserMain) implements IMainWindowView and
// keeps the method names the operator's actions arrive at as forwarders:
//
//     class TInterfaceMainForm : public QMainWindow, private IMainWindowView {
//         TMainWindowLogic logic_{*this, sequence_};
//         bool FormCloseQuery() { return logic_.FormCloseQuery(); }
//     };
//     logic_.addWindow(&lcdForm->logic());          // each window, in the program's order
//     logic_.wireWindows();                         // on the first showing
//     logic_.settings().load(); logic_.giveKeptTexts();
//
// The windows bring their own listener rows, kept texts and connection
// handling (ui/logic/WindowPart.h); the main window names none of them.
//
// Threads. Main thread only. The listeners themselves run on the thread that
// notifies; each window's logic hands its widget work to the main thread.
#pragma once

#include "ui/logic/ListenerTable.h"
#include "ui/logic/WindowPart.h"

#include <array>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

class TConnectionSequence;

// --- Registry ----------------------------------------------------------------

// A window's place as the registry keeps it.
struct TWindowPlace {
    bool docked = true;
    int left = 0;
    int top = 0;
};

// What the main window reads from the registry at its first showing and
// writes back at the close (core/RegistryValues.h names the values).
struct TMainWindowSettings {
    // The windows' texts by value: every text under the program's own key
    // (the data log's file name, the diagnostics window's last files, the
    // settings file), read whether or not a window holds it, so that saving
    // writes back what a window not part of the program left.
    std::string& text(const registry::TValue& value);
    bool hasText(const registry::TValue& value) const;
    // The flow details window: docked, or floating at left, top (never
    // negative: a window left of or above the screen could not be reached).
    TWindowPlace lcd{true, 100, 100};
    // Written only: the data logging page's place (none: not written) and
    // the main window's.
    std::optional<TWindowPlace> dataLog;
    int mainLeft = 0;
    int mainTop = 0;

    void load();
    // Writes every value, also after one the store did not keep; False when
    // any was lost (each traced by the registry's writer).
    bool save() const;

private:
    struct TText {
        registry::TValue value;
        std::string text;
    };
    std::vector<TText> texts_;
};

// --- Listeners ---------------------------------------------------------------

// The whole table: the windows' listeners in MainListenerOrder, then the
// sequence's.
TListenerTable MainWindowListenerTable(const TMainWindowProcs& procs, TConnectionSequence& sequence);

// --- The close ---------------------------------------------------------------

// What the close asks of the main window. Main thread.
class IMainWindowView {
public:
    virtual ~IMainWindowView() = default;
    // The question asked while a firmware transfer runs; True for Yes.
    virtual bool askExitDuringOperation(const std::string& question) = 0;
    // The settings frame's store / undo / cancel question; True when the
    // caller may go on.
    virtual bool CheckVolatile(const std::string& sMessage, bool forExit) = 0;
    // The connect and spinner timers stop.
    virtual void StopTimers() = 0;
    // Both data logs close their files (nothing written is lost).
    virtual void CloseLogFiles() = 0;
    virtual void SaveWindowSettings() = 0;
    // The close sequence has run; the window is about to close.
    virtual void CloseSequenceDone() = 0;
    // Every command that reaches the meter (Disconnect and Reset among
    // them) follows whether the link is free.
    virtual void EnableLinkCommands(bool enabled) = 0;
    // Closes the window once the caller's frames have unwound (queued).
    virtual void CloseLater() = 0;

    // The windows' requests of the main window (IWindowHost): the PIN and
    // user status panel, the PIN status also reading the settings frame
    // back; the "Log On" item.
    virtual void showUserStatusMessage2(const std::string& text) = 0;
    virtual void showPINStatus(const std::string& text) = 0;
    virtual void EnableAccessMenu(bool enable) = 0;
    // What the settings frame places for its meter: a page's tab shown or
    // hidden, the diagnostics command shown or hidden, the pulse-input page
    // enabled with the frame's PIN lock; and the about box shown.
    virtual void showMeterPage(TMeterPage page, bool shown) = 0;
    virtual void showDiagnosticsCommand(bool shown) = 0;
    virtual void enableRecordPages(bool enabled) = 0;
    virtual void showAboutBox() = 0;
};

// The main window's logic is the windows' host: it hands itself to every
// window it is given, and walks them for one another.
class TMainWindowLogic : public IWindowHost, public ISettingsPages {
public:
    TMainWindowLogic(IMainWindowView& view, TConnectionSequence& sequence);
    // Removes the listeners it registered.
    ~TMainWindowLogic();
    TMainWindowLogic(const TMainWindowLogic&) = delete;
    TMainWindowLogic& operator=(const TMainWindowLogic&) = delete;

    // The close query: False keeps the window open. While an operation of
    // the link runs, a firmware transfer first asks; then the operation is
    // asked to stop and the close runs again once it has ended (the link
    // and its library must not go from under it). A connected meter with
    // unsaved changes asks the store / undo / cancel question; output tests
    // left in meters that store what they are sent are told, and Cancel
    // there keeps the program open (OutputTestsStayText). Then:
    // the meter gets its text protocol back, the connection sequence stops,
    // timers stop, log files close, the registry is written, the link core
    // is cleaned up. True from then on.
    bool FormCloseQuery();
    // What the close's note of output tests left adds: the operator may stay
    // and give the meter its mode back now.
    static constexpr const char* OutputTestsStayText =
        "Cancel keeps the program open: connect the meter again and it is given its mode back now. OK closes "
        "the program.";
    // The window's close event: FormCloseQuery, except while its question
    // is still open (a second close waits for the first); a close that
    // raises keeps the window open and is traced.
    bool closeRequested();
    bool closeSequenceDone() const { return closeSequenceDone_; }
    bool closeAfterOperation() const { return closeAfterOperation_; }
    // The link's operation began or ended.
    void FollowLinkOperation();

    // The windows, in the order the program makes them (not owned): a
    // window given twice is kept once; replacing keeps the old one's place
    // (a null one: taken out).
    void addWindow(IWindowPart* window);
    void replaceWindow(IWindowPart* old, IWindowPart* now);
    const std::vector<IWindowPart*>& windows() const { return windows_; }

    // Every window's listener rows; without a window of its own on nStatus,
    // the board model's listener fills that row.
    TMainWindowProcs windowListeners() const;
    // wireListeners(windowListeners()).
    void wireWindows();
    // Each window takes its kept texts from settings() (a text outside the
    // program's own key is read now); at the close, what they hold goes
    // back into settings().
    void giveKeptTexts();
    void gatherKeptTexts();
    // Every window hears of the meter's coming and going.
    void connectionChanged(bool connected);
    // Every window hears that the meter fell silent, or reports again.
    void meterSilent(bool silent);
    // The settings frame's pages, in the program's order: the refused
    // fields of each page that has some, joined by "; "; each forgets its
    // own; whether any holds typing not yet committed (every page is
    // asked); each hears that a commit read it.
    std::string refusedFields() const override;
    void forgetRefused() override;
    bool holdsTyping() const override;
    void typingCommitted() override;
    // Each window hears that the meter's project changed, in the program's
    // order.
    void projectChanged() override;
    // Each window hears that the PIN's permissions may have changed, in
    // the program's order.
    void permissionsChanged() override;
    // Each page shows the record, reads its controls back, hears of a send;
    // any page counting both edges.
    void showSettings() override;
    void readBack(SUserConfig& s) override;
    void readBackBefore(const IWindowPart* page, SUserConfig& s) override;
    bool countsBothEdges() const override;
    void settingsSent() override;

    // --- The windows' host ---------------------------------------------------
    // The first window that is a settings frame.
    ISettingsFrame* settingsFrame() override;
    ISettingsPages& settingsPages() override { return *this; }
    // A window that resets the meter its own way does (the communications
    // panel); otherwise the connection sequence's own reset.
    void resetMeter() override;
    void showUserStatus(const std::string& text) override { view_.showUserStatusMessage2(text); }
    void showPinStatus(const std::string& text) override { view_.showPINStatus(text); }
    void enableAccessMenu(bool enable) override { view_.EnableAccessMenu(enable); }
    void flowRowsRebuilt() override;
    void showMeterPage(TMeterPage page, bool shown) override { view_.showMeterPage(page, shown); }
    void showDiagnosticsCommand(bool shown) override { view_.showDiagnosticsCommand(shown); }
    void enableRecordPages(bool enabled) override { view_.enableRecordPages(enabled); }
    // The first window that has an output test runs it.
    bool runOutputTest(int analogModeItem, const TMeterClaim& claim) override;
    void showAboutBox() override { view_.showAboutBox(); }

    // Registers the table once (a second call does nothing); unwire removes
    // exactly what was registered.
    void wireListeners(const TMainWindowProcs& procs);
    void unwireListeners();
    const TListenerTable& listeners() const { return listeners_; }

    TMainWindowSettings& settings() { return settings_; }

private:
    IMainWindowView& view_;
    TConnectionSequence& sequence_;
    TListenerTable listeners_;
    TMainWindowSettings settings_;
    std::vector<IWindowPart*> windows_;
    bool closeSequenceDone_ = false;
    bool inCloseQuery_ = false;
    bool closeAfterOperation_ = false;
};
