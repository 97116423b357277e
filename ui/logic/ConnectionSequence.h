// The main window's connection sequence without Qt: the connect timer's
// attempt (find a cable, make a link, wait for the connection, wait for the
// meter to start, read its settings), the listeners for connect,
// disconnect, status, flow and settings-state notifications, the delayed
// unload of a link whose meter went away, and the Flowmeter menu's
// Disconnect and Reset. The main window implements TConnectionView and
// forwards its methods of the same names here:
//
//     class TInterfaceMainForm : public QMainWindow, private TConnectionView {
//         TConnectionSequence sequence_{*this};
//         void ConnectTimerTimer() { sequence_.ConnectTimerTimer(); }
//         ...
//     };
//     sequence_.setConnector(&cableSelector);
//     sequence_.addListeners();           // on the window's first showing
//     view.StartConnectTimer();           // whose ticks call Tick()
//
// A silent meter. Each tick of the connect timer also looks whether the
// started meter still reports (TReportWatch): when it has sent nothing for
// several of its report periods, panel 2 says how long in place of the
// application's text and the windows mark their live values as its last
// ones (TConnectionView::ShowMeterSilent); the spinners' tick that the
// first report after it brings undoes both. A meter that goes away is left
// to the disconnect's texts.
//
// Threads. Everything runs on the main thread except the first part of each
// listener, which runs on the thread that notifies (often a communication
// library's); that part touches only atomics and hands the rest to the main
// thread through the sequence's relay, which drops it once the sequence has
// gone; status and flow updates are only counted there, and the spinners'
// timer shows them. The sequence's waits pump messages (DelaySeconds), so
// listeners, the delayed runner's calls, timer ticks and operator actions
// run in the middle of an attempt: after every wait it checks that the
// program is not closing and that the link it started with is still the
// current one. The view is called on the main
// thread only.
#pragma once

#include "ui/logic/ListenerTable.h"
#include "ui/logic/MainThreadRelay.h"
#include "ui/logic/MeterConnector.h"
#include "ui/logic/RefreshPace.h"
#include "ui/logic/ReportWatch.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

class TMeterLink;

namespace connection_sequence {

// The connection's own waits (the connect timer, the steps of the waits
// for the connected flag and for the meter's start, the pauses before and
// between settings reads and after a reset, the delayed unload) run on the
// core's wait clock (core/WaitClock.h): they count steps, so a test that
// runs that clock faster sees the same sequence.

inline constexpr int ConnectTimerInterval_ms = 750;
// The wait for the connected flag: 300 steps of 0.1 s.
inline constexpr double WaitStep_s = 0.1;
inline constexpr int ConnectWaitSteps = 300;
// More than this many status reports in a row with the application running
// count as "the meter has started".
inline constexpr int RunningStatusCount = 20;
// The pause before the settings are read: longer for the pulse-input
// display (board type 8).
inline constexpr double SettingsReadPause_s = 0.1;
inline constexpr double PulseInputSettingsReadPause_s = 2.3;
inline constexpr int SettingsReadTries = 4;
inline constexpr double SettingsReadRetryPause_s = 2.0;
// The driver of a link whose meter went away is unloaded this long after
// the disconnect, through the delayed runner.
inline constexpr float UnloadDelay_s = 0.1f;
// Reset Flowmeter holds the connect timer off this long.
inline constexpr double ResetPause_s = 4.0;

// Panel 2 once the meter is there but its application does not run, with
// what brings it back: the diagnostics window's Info (which starts the
// application) or the Flowmeter menu's Reset.
inline constexpr const char* MeterApplicationNotRunning = "Meter application not running";
inline constexpr const char* MeterApplicationNotRunningHelp =
    "Meter application not running: Diagnostics Info or Reset";
inline constexpr const char* MeterApplicationStoppedHelp = "Meter application stopped: Diagnostics Info or Reset";
inline constexpr const char* MeterApplicationMissingHelp = "Meter has no application: Diagnostics App";
// A start or a reset brings back only an application that is whole: after
// a transfer that was cut the way back is another transfer.
// Each fits the status bar with the panels beside it.
inline constexpr const char* MeterApplicationIncompleteHelp = "Program the application again: Diagnostics > App";
inline constexpr const char* MeterFPGAIncompleteHelp = "Program the FPGA image again: Diagnostics > FPGA";
inline constexpr const char* MeterRunningIncompleteHelp = "Meter running, application incomplete: Diagnostics > App";
// The application runs on an FPGA image that a cut transfer left not
// valid: running is not working.
inline constexpr const char* MeterRunningFPGAIncompleteHelp = "FPGA image incomplete: program the FPGA image again";

inline constexpr const char* SpinnerChars[4] = {"|", "/", "-", "\\"};
// The spinners' tick, and how many ticks without news stop it.
inline constexpr int SpinnerTick_ms = 100;
inline constexpr int SpinnerIdleTicks = 10;
// After a tick that a flow frame brought, the timer waits this long: while
// frames come at their steady rate each one brings the tick itself, and
// the timer only covers for a frame that is late or a meter that sends
// statuses alone.
inline constexpr int SpinnerAfterFlow_ms = 150;
// However fast frames come, a frame brings the flow spinner's tick at most
// this often (20 a second); the ones between are shown by the next tick,
// or by the timer that the last tick armed.
inline constexpr int SpinnerRefresh_ms = 50;

// Panel 2 while a started meter sends no report (TReportWatch decides),
// in place of what the meter's application showed there: "No report from
// the meter for 36 s". What was there comes back with the first report.
std::string MeterSilentText(std::int64_t silentFor_ms);

// The status-bar panels the sequence writes.
inline constexpr int LinkSpinnerPanel = 0;
inline constexpr int FlowSpinnerPanel = 1;
inline constexpr int ProgressPanel = 2;
inline constexpr int MeterPanel = 3;

}  // namespace connection_sequence

// What the sequence asks of the main window. Main thread only.
class TConnectionView {
public:
    virtual ~TConnectionView() = default;
    // Panel iIndex of the status bar := sText.
    virtual void ShowStatusMessage(int iIndex, const std::string& sText) = 0;
    // The "User Settings" page becomes the current one.
    virtual void SelectUserSettingsPage() = 0;
    // The settings frame is shown (a meter is there) or hidden.
    virtual void ShowSettingsFrame(bool visible) = 0;
    // The commands that need a connected meter follow bConnected.
    virtual void ShowConnectedState(bool bConnected) = 0;
    // The settings frame's layout follows the current link.
    virtual void UpdateFrameForProjectChange() = 0;
    // After each status: the settings frame's controls follow the meter.
    virtual void SetEnableControls() = 0;
    // The settings frame's store / undo / cancel question with `sMessage`;
    // True when the caller may go on.
    virtual bool CheckVolatile(const std::string& sMessage, bool forExit) = 0;
    virtual void StartConnectTimer() = 0;
    virtual void StopConnectTimer() = 0;
    // (Re)starts the spinners' timer from now:
    // TConnectionSequence::SpinnerTimerTick every intervalMs.
    virtual void StartSpinnerTimer(int intervalMs) = 0;
    virtual void StopSpinnerTimer() = 0;
    // The operator chose to leave: the window closes as by File > Exit.
    virtual void CloseProgram() = 0;
    // The meter has sent no report for a while (True): the windows mark the
    // live values they show as stale, until the meter reports again (False).
    virtual void ShowMeterSilent(bool silent) { (void)silent; }
};

class TConnectionSequence {
public:
    explicit TConnectionSequence(TConnectionView& view);
    // Removes the listeners and drops the work still waiting for the main
    // thread. The program has run the close sequence by then (the link's
    // driver is unloaded, so no library thread can still be inside a
    // listener). Main thread.
    ~TConnectionSequence();
    TConnectionSequence(const TConnectionSequence&) = delete;
    TConnectionSequence& operator=(const TConnectionSequence&) = delete;

    // How the attempt makes a link; not owned. Without one no cable is
    // found.
    void setConnector(TMeterConnector* connector) { connector_ = connector; }

    // The listeners nConnect, nDisconnect, nStatus, nFlowInfo and
    // nUserSettingsStateChanged, in the program's order: the rows the main
    // window's table ends with, or registered by the sequence itself
    // (once) and removed again.
    TListenerTable listenerRows();
    void addListeners();
    void removeListeners();

    // --- The connect timer ---------------------------------------------------

    // The timer's tick: the look whether the started meter still reports,
    // then ConnectTimerTimer, where a link that raises ends the attempt (the
    // next tick starts over).
    void Tick();
    void ConnectTimerTimer();

    // --- Listeners (any thread) ----------------------------------------------

    void UpdateConnectionStatus();
    void ondisconnect();
    void UpdateStatus();
    void UpdateFlowIndicator();
    void CheckSettingsUpdatedBeforeDisconnect();
    // The pace of the ticks that frames bring (tests set its clock).
    TRefreshPace flowTickPace{connection_sequence::SpinnerRefresh_ms};

    // The spinners' timer tick (main thread): shows the spinners that
    // moved, and stops the timer when nothing has come for a while.
    void SpinnerTimerTick();
    void SpinnerTick();

    // The delayed runner's method: unloads the driver of the link whose
    // meter went away.
    void UnloadLinkAsync(int Value);

    // --- Connected state and the Flowmeter menu --------------------------------

    void UpdateUIWithConnectedState(bool bConnected);
    void DisconnectFlowmeterClick();
    void ResetFlowmeterClick();
    // The communications panel's reset (ResetBtnClick), which Reset
    // Flowmeter uses; True when a panel reset the meter. Without one the
    // link's interface system is reset here.
    std::function<bool()> resetCommunications;

    // TMeterLink::link := nil, then the old link is freed (the main window
    // owns the link it lets go).
    void releaseLink();

    // The close query has begun the end: no attempt starts or goes on, no
    // listener work is done.
    void setProgramClosing() { programClosing_ = true; }

    bool connectAttemptActive() const { return connectAttemptActive_; }
    bool disconnecting() const { return disconnecting_; }
    bool programClosing() const { return programClosing_; }
    int appRunningCount() const { return iAppRunningCount_; }
    bool appRunning() const { return bAppRunning_; }
    // The windows were told that the meter fell silent, and not yet that it
    // reports again.
    bool meterSilent() const { return silentShown_; }
    const TReportWatch& reportWatch() const { return reportWatch_; }

private:
    struct TUnloadScope;

    void showStatusUi();
    void showFlowUi();
    void showApplicationState();
    // The end of an attempt once the meter has started: panel 2, the
    // settings read. `appRuns` is False when the attempt goes on with the
    // application stopped (after a transfer that ended whole).
    void meterHasStarted(int n, bool appRuns = true);
    // A tick while the application of a kept link is not running.
    void awaitApplication();
    // A transfer that ended whole during this attempt left the meter's
    // firmware whole and its application stopped, as the reports that
    // came after it say.
    bool stoppedAfterWholeTransfer();
    void startSpinners();
    // The connect timer's look at the started meter's reports (main thread):
    // panel 2 and the windows told of a silence, its length kept up.
    void watchReports();
    // The first report after a silence (main thread): panel 2 shows the
    // application's text again and the windows' values are live again.
    void reportsCameAgain();
    std::uint32_t reportCount() const { return statusCount_ + flowCount_; }
    void abandonAttempt(bool linkMissing, bool timedOut, int n, bool notConnected);
    // After each wait of the sequence: the link it started with is still
    // the current one.
    bool attemptLinkStillCurrent() const;
    static void UnloadLinkAsyncOfCurrent(int Value);

    TConnectionView& view_;
    TMeterConnector* connector_ = nullptr;
    TListenerTable listeners_;

    std::atomic<bool> programClosing_{false};
    std::atomic<bool> weUnloadedLink_{false};
    std::atomic<bool> disconnecting_{false};

    std::atomic<int> iProgress_{0};
    std::atomic<int> iAppProgress_{0};
    // The flow spinner's character as shown: one step at each refresh that
    // a frame came before, so that it turns whatever the rate (the frame
    // count modulo 4 stands still when the frames per refresh are a
    // multiple of 4). Main thread only.
    int flowStepShown_ = 0;
    std::atomic<bool> bAppRunning_{false};
    std::atomic<std::uint8_t> appState_{0};
    std::atomic<int> iAppRunningCount_{0};
    std::atomic<bool> updatingStatus_{false};
    // The spinners follow statuses and flow frames, ten of each a second:
    // the notifying thread counts them, and a main-thread tick shows what
    // changed, so that both panels are painted together. A flow frame
    // brings the tick with it (the newest one waiting only), so the panels
    // are painted in the same pass as the windows that draw that frame (the
    // display, the advanced page) and not in one of their own; the timer
    // ticks for statuses without frames. The tick stops when nothing has
    // come for a while; the next notification starts it again.
    std::atomic<std::uint32_t> statusCount_{0};
    std::atomic<std::uint32_t> flowCount_{0};
    std::atomic<bool> spinnerTicking_{false};
    std::uint32_t statusShown_ = 0;  // main thread
    std::uint32_t flowShown_ = 0;    // main thread
    int spinnerIdleTicks_ = 0;       // main thread
    // Main thread: whether the started meter still reports, judged from
    // the counts above at the connect timer's ticks (the notifying thread
    // does no more than count), and whether the windows were told it fell
    // silent. The spinners' tick, which the first report after the
    // silence brings, tells them that it reports again.
    TReportWatch reportWatch_;
    bool silentShown_ = false;

    // Main thread: the attempt ended with the meter's application started
    // (panel 2 follows the application from then on), or with the meter
    // there and its application not running (the link is kept and each
    // tick looks whether it runs again).
    bool meterStarted_ = false;
    // The commands that need a meter were last shown on; showMeterGone
    // turns them off once.
    bool commandsShownConnected_ = false;
    void showMeterGone();
    bool appNotRunning_ = false;
    int appStartWaits_ = 0;
    std::string shownApplicationText_;
    // The advice panel 2 gives while the kept link waits for the
    // application (it follows what a transfer meanwhile left in the meter).
    const char* waitAdviceShown_ = nullptr;
    // Whole transfers counted when the attempt began; whether one since
    // has been seen, and the status count then (the reports after it say
    // whether the application runs).
    std::uint64_t wholeTransfersAtStart_ = 0;
    bool wholeTransferSeen_ = false;
    std::uint32_t statusesAtWholeTransfer_ = 0;

    bool connectAttemptActive_ = false;
    std::int64_t connectAttemptStartTick_ = 0;
    TMeterLink* attemptLink_ = nullptr;

    // Counts the links the main window has let go (freed or replaced), so a
    // late unload request can tell that its link is no longer current.
    std::atomic<std::uint64_t> linkGeneration_{0};
    // The unload the delayed runner will run: for which link, and whether
    // one is pending.
    TMeterLink* unloadLink_ = nullptr;
    std::uint64_t unloadGeneration_ = 0;
    bool unloadPending_ = false;

    // Last member: it goes first, so no relay work runs on a half-destroyed
    // sequence.
    TMainThreadRelay relay_;
};
