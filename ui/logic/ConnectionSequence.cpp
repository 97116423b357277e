// The connection sequence; threads and waits: see the header.
#include "ui/logic/ConnectionSequence.h"

#include "core/DelayedRunner.h"
#include "core/DqtUtils.h"
#include "core/MeterLink.h"
#include "core/WaitClock.h"
#include "platform/Platform.h"
#include "ui/logic/LinkOperation.h"

#include <chrono>
#include <exception>

using namespace connection_sequence;

namespace {

// The relay's kind of the spinners' tick that a flow frame brings.
constexpr std::uint32_t FlowTickWork = 1;

// The message-pumping wait of the connection's clock.
void connectionWait(double seconds)
{
    DelaySeconds(CoreWaitSeconds(seconds));
}

void log(const std::string& text, std::uint32_t colour = 0)
{
    SendDebugMessageMulti(colour, text);
}

// The delayed unload's wait, on the connection's clock too: at another
// rate it stays as short beside the attempt's waits as it is in the program.
float unloadDelay()
{
    return static_cast<float>(CoreWaitSeconds(UnloadDelay_s));
}

std::int64_t tickCount()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string boolText(bool value)
{
    return value ? "True" : "False";
}

// n tenths of a second as the trace shows them: "2", "2.3".
std::string tenthsText(int n)
{
    std::string text = std::to_string(n / 10);
    if (n % 10 != 0)
        text += "." + std::to_string(n % 10);
    return text;
}

// The sequence that exists when a delayed unload request runs (a request
// older than the sequence finds nothing pending and is ignored). Main
// thread.
TConnectionSequence* currentSequence = nullptr;

// What brings a stopped meter back: a start or a reset (`whole`) when its
// firmware is whole, another transfer when the last one was cut.
const char* adviceForStoppedMeter(const char* whole)
{
    const TMeterKey meter = TMeterLink::currentMeter();
    if (TLinkOperation::leftIncomplete(TLinkOperation::Kind::Application, meter))
        return connection_sequence::MeterApplicationIncompleteHelp;
    if (TLinkOperation::leftIncomplete(TLinkOperation::Kind::FPGA, meter))
        return connection_sequence::MeterFPGAIncompleteHelp;
    return whole;
}

// Panel 2 while the application runs: running is not working when a cut
// transfer left the application or the FPGA image incomplete.
const char* runningText()
{
    const TMeterKey meter = TMeterLink::currentMeter();
    if (TLinkOperation::leftIncomplete(TLinkOperation::Kind::Application, meter))
        return connection_sequence::MeterRunningIncompleteHelp;
    if (TLinkOperation::leftIncomplete(TLinkOperation::Kind::FPGA, meter))
        return connection_sequence::MeterRunningFPGAIncompleteHelp;
    return "Meter running...";
}

}  // namespace

void TConnectionSequence::UnloadLinkAsyncOfCurrent(int Value)
{
    if (currentSequence)
        currentSequence->UnloadLinkAsync(Value);
}

TConnectionSequence::TConnectionSequence(TConnectionView& view) : view_(view)
{
    if (currentSequence == nullptr)
        currentSequence = this;
}

TConnectionSequence::~TConnectionSequence()
{
    programClosing_ = true;
    removeListeners();
    relay_.close();
    if (currentSequence == this)
        currentSequence = nullptr;
}

TListenerTable TConnectionSequence::listenerRows()
{
    TListenerTable rows;
    rows.add(nConnect, "UpdateConnectionStatus", MakeProc<&TConnectionSequence::UpdateConnectionStatus>(this));
    rows.add(nDisconnect, "ondisconnect", MakeProc<&TConnectionSequence::ondisconnect>(this));
    rows.add(nStatus, "UpdateStatus", MakeProc<&TConnectionSequence::UpdateStatus>(this));
    rows.add(nFlowInfo, "UpdateFlowIndicator", MakeProc<&TConnectionSequence::UpdateFlowIndicator>(this));
    rows.add(nUserSettingsStateChanged, "CheckSettingsUpdatedBeforeDisconnect",
             MakeProc<&TConnectionSequence::CheckSettingsUpdatedBeforeDisconnect>(this));
    return rows;
}

void TConnectionSequence::addListeners()
{
    if (listeners_.wired())
        return;
    listeners_ = listenerRows();
    listeners_.wire();
}

void TConnectionSequence::removeListeners()
{
    listeners_.unwire();
}

// ---------------------------------------------------------------------------
// The connect timer

void TConnectionSequence::releaseLink()
{
    TMeterLink* old = TMeterLink::link;
    TMeterLink::link = nullptr;
    ++linkGeneration_;
    delete old;
}

bool TConnectionSequence::attemptLinkStillCurrent() const
{
    return attemptLink_ != nullptr && TMeterLink::link == attemptLink_;
}

void TConnectionSequence::Tick()
{
    watchReports();
    try {
        ConnectTimerTimer();
    } catch (const std::exception& e) {
        // A link that raises ends this attempt; the next tick starts over.
        log(std::string("Connection attempt failed: ") + e.what(), clRed);
        connectAttemptActive_ = false;
    }
}

void TConnectionSequence::ConnectTimerTimer()
{
    // A transfer on the current link keeps it: a new attempt would free it
    // under the transfer's next page. Panel 2 still follows the link: a
    // meter gone while a tool waits (in a file dialog, say) is not shown
    // running.
    if (TLinkOperation::running()) {
        if (!TMeterLink::connected && !programClosing_)
            view_.ShowStatusMessage(ProgressPanel, "Waiting for connection ...");
        return;
    }
    if (appNotRunning_ && !connectAttemptActive_ && !programClosing_) {
        awaitApplication();
        return;
    }
    if (TMeterLink::connected || connectAttemptActive_ || disconnecting_ || programClosing_)
        return;
    // The attempt counts from here: the wait inside disconnectLink already
    // lets other work run.
    connectAttemptActive_ = true;
    attemptLink_ = nullptr;
    meterStarted_ = false;
    appNotRunning_ = false;
    waitAdviceShown_ = nullptr;
    wholeTransfersAtStart_ = TLinkOperation::wholeTransfers();
    wholeTransferSeen_ = false;
    view_.ShowStatusMessage(ProgressPanel, "Waiting for connection ...");
    view_.SelectUserSettingsPage();
    view_.ShowSettingsFrame(false);
    // However the meter went (the library need not say so), its commands
    // go with it.
    showMeterGone();
    TMeterLink::disconnectLink();
    if (programClosing_)
        return;
    releaseLink();
    connectAttemptStartTick_ = tickCount();
    // Each attempt counts the running statuses of its own meter only.
    iAppRunningCount_ = 0;
    bAppRunning_ = false;

    int count = 0;
    const bool made = connector_ != nullptr && connector_->okMakeMeterConnection(count, false);
    if (programClosing_)
        return;
    if (!made) {
        log("OKMAKEMETERCONNECTION FALSE took " + std::to_string(tickCount() - connectAttemptStartTick_) + "mS");
        if (count == 0) {
            connectAttemptActive_ = false;
            return;
        }
        const bool exitProgram = platform::ask("", "Would you like to exit program?", platform::PromptButtons::YesNo,
                                               platform::PromptIcon::Question) == platform::PromptAnswer::Yes;
        connectAttemptActive_ = false;
        if (exitProgram && !programClosing_)
            view_.CloseProgram();
        return;
    }

    log("USBSelectorForm.okMakeMeterConnection returned True");
    attemptLink_ = TMeterLink::link;
    for (int step = 0; attemptLinkStillCurrent() && !TMeterLink::connected && step < ConnectWaitSteps; ++step) {
        connectionWait(WaitStep_s);
        if (programClosing_)
            return;
    }
    if (!attemptLinkStillCurrent() || !TMeterLink::connected) {
        log("Meter did not connect properly");
        TMeterLink::disconnectLink();
        connectAttemptActive_ = false;
        return;
    }

    log("OKMAKEMETERCONNECTION TRUE took " + std::to_string(tickCount() - connectAttemptStartTick_) + "mS");
    view_.ShowStatusMessage(ProgressPanel, "Waiting for meter to start...");
    UpdateUIWithConnectedState(true);
    bAppRunning_ = false;
    const std::uint32_t statusesBefore = statusCount_;
    int n = 0;
    for (;;) {
        connectionWait(WaitStep_s);
        if (programClosing_) {
            connectAttemptActive_ = false;
            return;
        }
        ++n;
        TMeterLink* current = attemptLinkStillCurrent() ? TMeterLink::link.get() : nullptr;
        const bool timedOut = current != nullptr && n > current->startupTimeout_ms() / 100;
        const bool notConnected = !TMeterLink::connected;
        if (timedOut && !notConnected && statusCount_ != statusesBefore) {
            // The meter talks but its application does not run (stopped
            // after a transfer, or erased): a new attempt would find it the
            // same. The link stays, so that the diagnostics tools can reach
            // it, and the operator is told what brings it back.
            log("timeoutCount(" + std::to_string(n) + ")>startuptimeout(" +
                std::to_string(current->startupTimeout_ms()));
            log(MeterApplicationNotRunning);
            appNotRunning_ = true;
            appStartWaits_ = n;
            view_.ShowStatusMessage(ProgressPanel, adviceForStoppedMeter(MeterApplicationNotRunningHelp));
            connectAttemptActive_ = false;
            return;
        }
        if (current == nullptr || timedOut || notConnected) {
            abandonAttempt(current == nullptr, timedOut, n, notConnected);
            return;
        }
        if (!current->dllLoaded())
            continue;
        if (IsPulseInputDisplay(TMeterLink::boardTypeOf(current)) && TMeterLink::osStatusValid)
            break;
        if (bAppRunning_ && iAppRunningCount_ > RunningStatusCount)
            break;
    }

    meterHasStarted(n);
}

void TConnectionSequence::awaitApplication()
{
    // The attempt that found the application stopped ended with the link
    // kept; it goes on here once the application runs again (the
    // diagnostics tools or the meter started it), or is given up when the
    // meter went away.
    if (!attemptLinkStillCurrent() || !TMeterLink::connected) {
        appNotRunning_ = false;
        return;
    }
    appStartWaits_ += ConnectTimerInterval_ms / 100;  // in tenths, as the wait counts
    const bool runs = bAppRunning_ && iAppRunningCount_ > RunningStatusCount;
    if (!runs && !stoppedAfterWholeTransfer()) {
        // The advice follows what the meter holds: a transfer that ended
        // whole takes back "program it again".
        const char* advice = adviceForStoppedMeter(MeterApplicationNotRunningHelp);
        if (advice != waitAdviceShown_) {
            waitAdviceShown_ = advice;
            view_.ShowStatusMessage(ProgressPanel, advice);
        }
        return;
    }
    appNotRunning_ = false;
    connectAttemptActive_ = true;
    meterHasStarted(appStartWaits_, runs);
}

bool TConnectionSequence::stoppedAfterWholeTransfer()
{
    // An FPGA transfer does not start the application it stopped, so the
    // wait for a running one would never end although nothing is left to
    // program: the meter is then as after a transfer on a meter that had
    // started, and the attempt goes on to its settings with the application
    // stopped. The App tool starts what it programmed: the reports that
    // come after the transfer was seen tell the two apart.
    constexpr std::uint32_t ReportsAfterTransfer = 2;
    const TMeterKey meter = TMeterLink::currentMeter();
    if (TLinkOperation::leftIncomplete(TLinkOperation::Kind::Application, meter) ||
        TLinkOperation::leftIncomplete(TLinkOperation::Kind::FPGA, meter))
        return false;
    if (!wholeTransferSeen_) {
        if (!TLinkOperation::endedWholeSince(wholeTransfersAtStart_, meter))
            return false;
        wholeTransferSeen_ = true;
        statusesAtWholeTransfer_ = statusCount_;
        return false;
    }
    return statusCount_ - statusesAtWholeTransfer_ >= ReportsAfterTransfer && !bAppRunning_;
}

void TConnectionSequence::meterHasStarted(int n, bool appRuns)
{
    view_.UpdateFrameForProjectChange();
    bAppRunning_ = false;
    log("===Waited for " + tenthsText(n) + " seconds====");
    shownApplicationText_ = appRuns ? runningText() : adviceForStoppedMeter(MeterApplicationStoppedHelp);
    view_.ShowStatusMessage(ProgressPanel, shownApplicationText_);
    meterStarted_ = true;
    connectionWait(TMeterLink::boardTypeOf(attemptLink_) == CBoardType::bd836_900 ? PulseInputSettingsReadPause_s
                                                                     : SettingsReadPause_s);
    if (programClosing_)
        return;
    if (!TMeterLink::connected || !attemptLinkStillCurrent()) {
        connectAttemptActive_ = false;
        return;
    }
    std::string sError;
    bool ok = TMeterLink::okRetrieveUserSettings(sError);
    for (int tries = 1; !ok && tries < SettingsReadTries; ++tries) {
        connectionWait(SettingsReadRetryPause_s);
        if (programClosing_)
            return;
        if (!TMeterLink::connected || !attemptLinkStillCurrent()) {
            connectAttemptActive_ = false;
            return;
        }
        log("Another 2 " + sError);
        ok = TMeterLink::okRetrieveUserSettings(sError);
    }
    if (ok)
        log("successfully retrieved settings in connectTimerTimer");
    else
        platform::ask("", "Failed to retrieve user settings:" + sError + "\n" + "Try manual read",
                      platform::PromptButtons::Ok, platform::PromptIcon::Warning);
    connectAttemptActive_ = false;
}

void TConnectionSequence::abandonAttempt(bool linkMissing, bool timedOut, int n, bool notConnected)
{
    if (linkMissing)
        log("link is nil");
    if (timedOut)
        log("timeoutCount(" + std::to_string(n) + ")>startuptimeout(" +
            std::to_string(TMeterLink::link ? TMeterLink::link->startupTimeout_ms() : 0));
    if (notConnected)
        log("TmeterLink.connected is FALSE");
    log("Abandoning meter connection timer1");
    TMeterLink::disconnectLink();
    connectAttemptActive_ = false;
}

// ---------------------------------------------------------------------------
// Listeners

void TConnectionSequence::UpdateConnectionStatus()
{
    if (programClosing_)
        return;
    log("UpdateConnectionStatus connected=" + boolText(TMeterLink::connected) + " USBSerial=" +
        TMeterLink::USBSerial());
    relay_.run([this] {
        if (programClosing_)
            return;
        if (TMeterLink::connected) {
            view_.ShowStatusMessage(MeterPanel, "Meter : " + TMeterLink::USBSerial());
            view_.ShowSettingsFrame(true);
            return;
        }
        // The meter went away before the notification was handled.
        view_.SelectUserSettingsPage();
        view_.ShowSettingsFrame(false);
        TMeterLink::clearUserSettings();
        if (TMeterLink::userSettingsState == ssMatchesRAM) {
            TMeterLink::userSettingsState = ssNotConnected;
            TMeterLink::notifyListeners(nUserSettingsStateChanged);
            relay_.post([] { platform::ask("", "Meter disconnected before settings stored"); });
        }
        view_.ShowStatusMessage(MeterPanel, "Meter: -none-");
        showMeterGone();
        const bool statusValid = TMeterLink::osStatusValid;
        TMeterLink::storeOSStatus(SOSStatus{});
        TMeterLink::osStatusValid = statusValid;
    });
}

void TConnectionSequence::ondisconnect()
{
    // Which link went away is read now: by the time the main thread looks,
    // the connect timer may have let it go.
    TMeterLink* gone = TMeterLink::link;
    const std::uint64_t generation = linkGeneration_;
    const bool unload = !weUnloadedLink_ && gone != nullptr;
    if (unload)
        disconnecting_ = true;
    relay_.run([this, gone, generation, unload] {
        meterStarted_ = false;
        view_.ShowStatusMessage(MeterPanel, "Meter:disconnected");
        // (A meter already back keeps its commands.)
        if (!TMeterLink::connected)
            showMeterGone();
        // Settings sent but not stored are lost with the meter: told now,
        // before the next attempt of the connect timer sets the state to 0.
        CheckSettingsUpdatedBeforeDisconnect();
        if (unload) {
            if (generation == linkGeneration_ && gone == TMeterLink::link && !weUnloadedLink_) {
                log("ABOUT to run Asynchronous thread");
                unloadLink_ = gone;
                unloadGeneration_ = generation;
                unloadPending_ = true;
                runDelayed(0, unloadDelay(), MakeProc<&TConnectionSequence::UnloadLinkAsyncOfCurrent>());
            } else if (!unloadPending_) {
                disconnecting_ = false;
            }
        }
        if (!programClosing_)
            view_.StartConnectTimer();
    });
}

void TConnectionSequence::UnloadLinkAsync(int Value)
{
    if (!unloadPending_)
        return;
    // A connection attempt or a transfer may be working with this driver:
    // the unload waits for it to end.
    if ((connectAttemptActive_ || TLinkOperation::running()) && !programClosing_) {
        runDelayed(Value, unloadDelay(), MakeProc<&TConnectionSequence::UnloadLinkAsyncOfCurrent>());
        return;
    }
    unloadPending_ = false;
    TMeterLink* current = TMeterLink::link;
    if (current != nullptr && current == unloadLink_ && unloadGeneration_ == linkGeneration_) {
        log("We are ASYNCHRONOUSLY unloading a dll");
        try {
            current->disconnectDriver();
            current->unloadDriver();
        } catch (const std::exception& e) {
            log(std::string("Unloading the driver failed: ") + e.what(), clRed);
        }
    }
    disconnecting_ = false;
}

void TConnectionSequence::UpdateStatus()
{
    if (updatingStatus_.exchange(true)) {
        log("Reentrant calling of UpdateStatus");
        return;
    }
    if (TMeterLink::connected) {
        iProgress_ = (iProgress_ + 1) % 4;
        const CAppStatus state = TMeterLink::appStatus();
        appState_ = static_cast<std::uint8_t>(state);
        const bool running = state == CAppStatus::asRunning || state == CAppStatus::asQuiet;
        bAppRunning_ = running;
        log("usermain.updatestatus assigning bAppRunning:=" + boolText(running));
        if (running)
            ++iAppRunningCount_;
        else
            iAppRunningCount_ = 0;
        ++statusCount_;
        startSpinners();
    }
    updatingStatus_ = false;
}

void TConnectionSequence::showStatusUi()
{
    view_.ShowStatusMessage(LinkSpinnerPanel, SpinnerChars[iProgress_ % 4]);
    showApplicationState();
    // The frame's lock and the advanced page's restriction pass.
    view_.SetEnableControls();
}

void TConnectionSequence::UpdateFlowIndicator()
{
    iAppProgress_ = (iAppProgress_ + 1) % 4;
    ++flowCount_;
    spinnerTicking_ = true;
    // A flood of frames would repaint the panel at every one: a frame that
    // comes sooner than the pace allows after the last one that brought the
    // tick leaves its showing to the next one, or to the timer that tick
    // armed, which shows the newest.
    if (!flowTickPace.take())
        return;
    relay_.latest(FlowTickWork, [this] {
        SpinnerTick();
        if (!programClosing_)
            view_.StartSpinnerTimer(SpinnerAfterFlow_ms);
    });
}

void TConnectionSequence::startSpinners()
{
    if (spinnerTicking_.exchange(true))
        return;
    relay_.run([this] {
        SpinnerTick();
        if (!programClosing_)
            view_.StartSpinnerTimer(SpinnerTick_ms);
    });
}

void TConnectionSequence::SpinnerTimerTick()
{
    // The timer may have been armed for a late frame: from here it ticks at
    // the plain rate until the next frame (the tick may still stop it).
    if (!programClosing_)
        view_.StartSpinnerTimer(SpinnerTick_ms);
    SpinnerTick();
}

void TConnectionSequence::SpinnerTick()
{
    if (programClosing_) {
        view_.StopSpinnerTimer();
        return;
    }
    const std::uint32_t statuses = statusCount_;
    const std::uint32_t frames = flowCount_;
    // The first report after a silence ends it at once, before the
    // application's state is shown again.
    if (silentShown_ && (statuses != statusShown_ || frames != flowShown_))
        reportsCameAgain();
    bool changed = false;
    if (statuses != statusShown_) {
        statusShown_ = statuses;
        showStatusUi();
        changed = true;
    }
    if (frames != flowShown_) {
        flowShown_ = frames;
        showFlowUi();
        changed = true;
    }
    if (changed) {
        spinnerIdleTicks_ = 0;
        return;
    }
    if (++spinnerIdleTicks_ < SpinnerIdleTicks)
        return;
    // Nothing for a while: the tick stops, unless a notification came
    // after the look above and found it still running.
    view_.StopSpinnerTimer();
    spinnerIdleTicks_ = 0;
    spinnerTicking_ = false;
    if (statusCount_ != statusShown_ || flowCount_ != flowShown_)
        startSpinners();
}

void TConnectionSequence::showApplicationState()
{
    // Once the meter has started, panel 2 follows its application: a
    // transfer stops it, and only a start or a reset brings it back.
    if (!meterStarted_ || !TMeterLink::connected)
        return;
    // The pulse-input display reports its board alone: its application
    // byte is never written, and reading it would call a working display
    // one without an application.
    if (IsPulseInputDisplay(TMeterLink::boardTypeOf(TMeterLink::link)))
        return;
    const char* text = nullptr;
    switch (static_cast<CAppStatus>(appState_.load())) {
    case CAppStatus::asRunning:
    case CAppStatus::asQuiet: text = runningText(); break;
    case CAppStatus::asIdle:
    case CAppStatus::asStopping: text = adviceForStoppedMeter(MeterApplicationStoppedHelp); break;
    case CAppStatus::asEmpty: text = MeterApplicationMissingHelp; break;
    default: return;
    }
    if (shownApplicationText_ == text)
        return;
    shownApplicationText_ = text;
    view_.ShowStatusMessage(ProgressPanel, text);
}

std::string connection_sequence::MeterSilentText(std::int64_t silentFor_ms)
{
    return "No report from the meter for " + std::to_string(silentFor_ms / 1000) + " s";
}

void TConnectionSequence::watchReports()
{
    // A meter that is starting has its own wait, and one that went away is
    // told by the disconnect: only a started, connected meter is watched.
    if (!meterStarted_ || !TMeterLink::connected) {
        reportWatch_.stop();
        return;
    }
    const std::int64_t now = tickCount();
    if (!reportWatch_.watching()) {
        reportWatch_.start(now, reportCount());
        return;
    }
    reportWatch_.look(now, reportCount());
    if (!reportWatch_.silent())
        return;
    view_.ShowStatusMessage(ProgressPanel, MeterSilentText(reportWatch_.silentFor_ms(now)));
    if (silentShown_)
        return;
    silentShown_ = true;
    log("No report from the meter for " + std::to_string(reportWatch_.silentFor_ms(now)) + " ms", clRed);
    view_.ShowMeterSilent(true);
}

void TConnectionSequence::reportsCameAgain()
{
    silentShown_ = false;
    reportWatch_.look(tickCount(), reportCount());
    log("The meter reports again");
    if (meterStarted_ && TMeterLink::connected)
        view_.ShowStatusMessage(ProgressPanel, shownApplicationText_);
    view_.ShowMeterSilent(false);
}

void TConnectionSequence::showFlowUi()
{
    flowStepShown_ = (flowStepShown_ + 1) % 4;
    view_.ShowStatusMessage(FlowSpinnerPanel, SpinnerChars[flowStepShown_]);
}

void TConnectionSequence::CheckSettingsUpdatedBeforeDisconnect()
{
    relay_.run([this] {
        if (TMeterLink::connected)
            return;
        if (TMeterLink::userSettingsState == ssMatchesRAM) {
            TMeterLink::userSettingsState = ssNotConnected;
            // Shown once this notification has been delivered.
            relay_.post([] { platform::ask("", "Meter disconnected before settings updated"); });
        } else if (TMeterLink::takeOutputTestCutByPull()) {
            // A meter that stores what it is sent never holds settings
            // unstored, but a test cut on it leaves the test's mode where
            // the settings from before should be: the same loss to the
            // operator.
            relay_.post([] { platform::ask("", "Meter disconnected before settings updated"); });
        }
    });
}

// ---------------------------------------------------------------------------
// Connected state and the Flowmeter menu

void TConnectionSequence::UpdateUIWithConnectedState(bool bConnected)
{
    log(std::string("TInterfaceMainForm.UpdateUIWithConnctedState - ") + (bConnected ? "1" : "0"));
    view_.UpdateFrameForProjectChange();
    view_.ShowConnectedState(bConnected);
    commandsShownConnected_ = bConnected;
}

void TConnectionSequence::showMeterGone()
{
    if (!commandsShownConnected_)
        return;
    commandsShownConnected_ = false;
    view_.ShowConnectedState(false);
}

// The operator's unload of the link: whatever the link raises, the flags
// are cleared and the connect timer runs again afterwards.
struct TConnectionSequence::TUnloadScope {
    explicit TUnloadScope(TConnectionSequence& sequence) : sequence(sequence) {}
    ~TUnloadScope()
    {
        sequence.disconnecting_ = false;
        sequence.weUnloadedLink_ = false;
        if (!sequence.programClosing_)
            sequence.view_.StartConnectTimer();
    }
    TUnloadScope(const TUnloadScope&) = delete;
    TUnloadScope& operator=(const TUnloadScope&) = delete;
    TConnectionSequence& sequence;
};

void TConnectionSequence::DisconnectFlowmeterClick()
{
    if (!TMeterLink::valid() || TLinkOperation::running())
        return;
    if (!view_.CheckVolatile("Disconnect from meter", false))
        return;
    TMeterLink::enableASCIIComms();
    TMeterLink* current = TMeterLink::link;
    if (current == nullptr)  // gone while the question was open
        return;
    meterStarted_ = false;
    appNotRunning_ = false;
    {
        TUnloadScope scope(*this);
        current->disconnectDriver();
        weUnloadedLink_ = true;
        view_.StopConnectTimer();
        disconnecting_ = true;
        current->unloadDriver();
        releaseLink();
    }
    TMeterLink::clearUserSettings();
    // No meter is behind the program now, whichever one it named.
    view_.ShowStatusMessage(MeterPanel, "Meter: -none-");
}

void TConnectionSequence::ResetFlowmeterClick()
{
    if (TMeterLink::link == nullptr || TLinkOperation::running())
        return;
    // A restart reloads RAM from the non-volatile memory: what was only
    // sent is lost.
    if (TMeterLink::valid() && !view_.CheckVolatile("Reset Flowmeter", false))
        return;
    TMeterLink* current = TMeterLink::link;
    if (current == nullptr || TLinkOperation::running())  // gone while the question was open
        return;
    meterStarted_ = false;
    appNotRunning_ = false;
    log("Resetting meter");
    view_.ShowStatusMessage(ProgressPanel, "Resetting Meter");
    const bool panelReset = resetCommunications && resetCommunications();
    if (!panelReset && TMeterLink::valid()) {
        try {
            current->resetCBXSystem();
        } catch (const std::exception& e) {
            log(std::string("Reset failed: ") + e.what(), clRed);
        }
    }
    TMeterLink::meterRestarted();
    {
        TUnloadScope scope(*this);
        current->disconnectDriver();
        disconnecting_ = true;
        weUnloadedLink_ = true;
        current->unloadDriver();
        releaseLink();
    }
    TMeterLink::clearUserSettings();
    view_.StopConnectTimer();
    connectionWait(ResetPause_s);
    if (!programClosing_)
        view_.StartConnectTimer();
}
