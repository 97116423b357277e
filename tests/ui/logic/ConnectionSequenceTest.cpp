// The connection sequence without a window: a recording view, the test
// event loop as the main thread (its timers tick inside the sequence's
// waits, as the window's do) and scripted meters whose own threads report
// connect, status and flow the way a communication library does, so every
// listener is called off the main thread. The trace lines are collected
// through a test trace viewer. The last tests run the program's own cable
// selector and link factory against the simulated meters beside the test
// program.
//
// How long the meter takes to start, or a wait of the sequence to time out,
// is not what most of these tests look at: they run the connection's clock
// and the meters' (the scripted meters follow it; the simulated world's
// clock is set with it) ten times as fast, and count the same steps. The
// tests about a wait's length in time put real time back for that part.
#include "ui/logic/ConnectionSequence.h"

#include "core/DelayedRunner.h"
#include "core/connect/LinkFactory.h"
#include "core/MeterLink.h"
#include "core/connect/USBSelector.h"
#include "core/WaitClock.h"
#include "platform/Platform.h"
#include "tests/support/LinkCore.h"
#include "tests/support/PlatformServices.h"
#include "tests/support/ScriptedMeter.h"
#include "tests/support/SimControl.h"
#include "tests/support/TestEventLoop.h"
#include "tests/support/TraceCollector.h"
#include "tests/support/WindowLogic.h"
#include "ui/logic/MainThreadRelay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using platform::PromptAnswer;
using testsupport::currentMeter;
using testsupport::TScriptedMeter;

testsupport::TraceCollector& traces()
{
    return testsupport::sharedTraces();
}

// The main window as the sequence sees it: what it was told, in order.
class TRecordingView final : public TConnectionView {
public:
    explicit TRecordingView(testsupport::TestEventLoop& loop) : loop_(loop) {}

    void ShowStatusMessage(int iIndex, const std::string& sText) override
    {
        if (iIndex < 0 || iIndex >= 6)
            return;
        if ((iIndex == 2 || iIndex == 3) && panels[iIndex] != sText)
            history.push_back(std::to_string(iIndex) + ":" + sText);
        if (iIndex == connection_sequence::FlowSpinnerPanel) {
            flowSpinnerShown.push_back(paceClock ? paceClock() : 0);
            if (onFlowSpinner)
                onFlowSpinner(sText);
        }
        panels[iIndex] = sText;
    }
    void SelectUserSettingsPage() override { ++pageSelections; }
    void ShowSettingsFrame(bool visible) override { frameVisible = visible; }
    void ShowConnectedState(bool bConnected) override { connectedState = bConnected; }
    void UpdateFrameForProjectChange() override { ++frameUpdates; }
    void SetEnableControls() override { ++enableControls; }
    bool CheckVolatile(const std::string& sMessage, bool) override
    {
        volatileQuestions.push_back(sMessage);
        return mayGoOn;
    }
    // The window's connect timer runs on the connection's clock.
    void StartConnectTimer() override
    {
        loop_.restartTimer(timer, CoreWaitMs(connection_sequence::ConnectTimerInterval_ms));
    }
    void StopConnectTimer() override { loop_.stopTimer(timer); }
    void StartSpinnerTimer(int intervalMs) override { loop_.restartTimer(spinnerTimer, intervalMs); }
    void StopSpinnerTimer() override { loop_.stopTimer(spinnerTimer); }
    void CloseProgram() override
    {
        ++closeRequests;
        if (onClose)
            onClose();
    }

    bool timerActive() const { return loop_.timerActive(timer); }
    bool shown(const std::string& entry) const
    {
        return std::find(history.begin(), history.end(), entry) != history.end();
    }
    int shownIndex(const std::string& entry) const
    {
        auto it = std::find(history.begin(), history.end(), entry);
        return it == history.end() ? -1 : static_cast<int>(it - history.begin());
    }

    int timer = 0;
    int spinnerTimer = 0;
    std::string panels[6];
    std::vector<std::string> history;  // every change of panels 2 and 3
    // When the flow spinner was shown, on paceClock.
    std::vector<std::int64_t> flowSpinnerShown;
    std::function<std::int64_t()> paceClock;
    // Each text the flow spinner shows.
    std::function<void(const std::string&)> onFlowSpinner;
    bool frameVisible = true;
    bool connectedState = false;
    int pageSelections = 0;
    int enableControls = 0;
    int frameUpdates = 0;
    int closeRequests = 0;
    // The settings frame's store question: what it was asked, and whether
    // the caller may go on.
    std::vector<std::string> volatileQuestions;
    bool mayGoOn = true;
    std::function<void()> onClose;

private:
    testsupport::TestEventLoop& loop_;
};

class ThreadedConnectionSequence : public testing::Test {
protected:
    void SetUp() override
    {
        traces();
        testsupport::ResetLinkCore();
        testsupport::ResetWindowLogic();
        SetCoreWaitRate(kFastRate);
        services_ = std::make_unique<testsupport::PlatformServices>(&loop_);
        traces().clear();
        sequence_ = std::make_unique<TConnectionSequence>(view_);
        sequence_->setConnector(&connector_);
        view_.timer = loop_.startTimer(connection_sequence::ConnectTimerInterval_ms, [this] {
            sequence_->Tick();
            ++connectTicks_;
        });
        loop_.stopTimer(view_.timer);
        view_.spinnerTimer = loop_.startTimer(connection_sequence::SpinnerTick_ms, [this] {
            if (sequence_)
                sequence_->SpinnerTimerTick();
        });
        loop_.stopTimer(view_.spinnerTimer);
        // The window's close query, as far as the sequence takes part in it.
        view_.onClose = [this] {
            if (TMeterLink::valid() && !view_.CheckVolatile("Changes not yet saved", true))
                return;
            sequence_->setProgramClosing();
            view_.StopConnectTimer();
            TMeterLink::cleanup();
            closed_ = true;
        };
    }
    void TearDown() override
    {
        loop_.stopTimer(view_.timer);
        loop_.stopTimer(view_.spinnerTimer);
        TMeterLink::disconnectLink();
        shutdownDelayedRunner();
        loop_.runOnce();
        sequence_.reset();
        testsupport::FreeCurrentLink();
        testsupport::ResetLinkCore();
        testsupport::ResetWindowLogic();
        services_.reset();
    }

    static constexpr double kFastRate = 10.0;
    // `seconds` of the connection's clock, in real time.
    static double connectionSeconds(double seconds) { return CoreWaitSeconds(seconds); }
    // Seconds of the connection's clock since start().
    double connectionSecondsSinceStart() const { return secondsSinceStart() * CoreWaitRate(); }

    // The window's first showing.
    void start()
    {
        started_ = Clock::now();
        sequence_->addListeners();
        sequence_->UpdateUIWithConnectedState(false);
        view_.StartConnectTimer();
    }
    double secondsSinceStart() const { return std::chrono::duration<double>(Clock::now() - started_).count(); }

    template <class Pred>
    bool pumpUntil(Pred done, double seconds)
    {
        return loop_.runUntil(done, seconds);
    }
    // Until the connect timer has ticked `n` times more (each tick's work
    // done), however late a busy machine runs them.
    bool pumpTicks(int n, double seconds = 10)
    {
        const int target = connectTicks_ + n;
        return pumpUntil([this, target] { return connectTicks_ >= target; }, seconds);
    }
    int connectTicks_ = 0;

    bool running() const { return view_.shown("2:Meter running..."); }
    bool settingsRead() const
    {
        return TMeterLink::userSettingsState == ssMatchesStored && !sequence_->connectAttemptActive();
    }
    testsupport::ScriptedPrompt& prompt() { return services_->prompt; }

    testsupport::TestEventLoop loop_;
    std::unique_ptr<testsupport::PlatformServices> services_;
    TRecordingView view_{loop_};
    testsupport::TScriptedConnector connector_;
    std::unique_ptr<TConnectionSequence> sequence_;
    Clock::time_point started_ = Clock::now();
    bool closed_ = false;
};

// ---------------------------------------------------------------------------

TEST_F(ThreadedConnectionSequence, ConnectsWaitsForTheMeterAndReadsItsSettings)
{
    start();
    ASSERT_TRUE(pumpUntil([this] { return settingsRead(); }, 10)) << "the settings were never read";

    // The texts in their order.
    const int waiting = view_.shownIndex("2:Waiting for connection ...");
    const int starting = view_.shownIndex("2:Waiting for meter to start...");
    const int runningAt = view_.shownIndex("2:Meter running...");
    ASSERT_GE(waiting, 0);
    EXPECT_GT(starting, waiting);
    EXPECT_GT(runningAt, starting);
    EXPECT_TRUE(view_.shown("3:Meter : FTSIM1"));
    EXPECT_TRUE(view_.frameVisible);
    EXPECT_TRUE(view_.connectedState);
    EXPECT_GE(view_.frameUpdates, 2) << "at the connection and once the meter has started";
    EXPECT_EQ(TMeterLink::userSettings.Display.Units, CUnitType::utcc);

    // More than 20 running statuses came before the meter counted as started.
    TScriptedMeter* meter = currentMeter();
    ASSERT_NE(meter, nullptr);
    EXPECT_GT(meter->statusesAtFirstRetrieve, connection_sequence::RunningStatusCount);
    EXPECT_EQ(meter->retrieves, 1);
    EXPECT_GE(traces().count("===Waited for "), 1);
    EXPECT_GE(traces().count("successfully retrieved settings in connectTimerTimer"), 1);
    EXPECT_TRUE(prompt().empty()) << prompt().firstText();

    // Once connected, ticks change nothing: no new attempt.
    const int calls = connector_.calls;
    ASSERT_TRUE(pumpTicks(2));
    EXPECT_EQ(connector_.calls, calls);
    EXPECT_EQ(TMeterLink::link, meter);
    // The spinners move with the statuses and flow frames, and the frame
    // follows each status.
    EXPECT_FALSE(view_.panels[0].empty());
    EXPECT_FALSE(view_.panels[1].empty());
    EXPECT_GT(view_.enableControls, 0);
}

TEST_F(ThreadedConnectionSequence, NoCableMeansNoQuestionAndAnotherLookAtEachTick)
{
    connector_.cables = 0;
    start();
    // Two ticks, however late a busy machine runs them.
    ASSERT_TRUE(pumpUntil([this] { return connector_.calls >= 2; }, 10));
    EXPECT_TRUE(prompt().empty()) << prompt().firstText();
    EXPECT_FALSE(sequence_->connectAttemptActive());
    EXPECT_GE(traces().count("OKMAKEMETERCONNECTION FALSE took "), 2);
    EXPECT_FALSE(view_.frameVisible);
}

TEST_F(ThreadedConnectionSequence, AnUnknownCableAsksWhetherToExit)
{
    connector_.makesLink = false;
    // No keeps the program running and asks again at the next tick; Yes
    // closes it.
    prompt().answers = {PromptAnswer::No, PromptAnswer::Yes};
    start();
    ASSERT_TRUE(pumpUntil([&] { return prompt().size() >= 2; }, 5));
    pumpUntil([this] { return closed_; }, 2);
    EXPECT_EQ(prompt().count("Would you like to exit program?"), 2);
    EXPECT_EQ(view_.closeRequests, 1);
    EXPECT_TRUE(closed_);
    EXPECT_TRUE(sequence_->programClosing());
    EXPECT_FALSE(view_.timerActive());
}

// A meter that reports its status but never a running application is kept
// after its start-up time: a new attempt would find it the same. The
// operator is told what brings it back, and once the application runs the
// attempt goes on to the settings.
TEST_F(ThreadedConnectionSequence, AMeterWhoseApplicationNeverRunsIsKeptAndToldAfterItsStartupTimeout)
{
    connector_.script.runs = false;
    connector_.script.startupTimeoutMs = 800;
    start();
    ASSERT_TRUE(pumpUntil([this] { return view_.panels[2] == connection_sequence::MeterApplicationNotRunningHelp; },
                          8))
        << view_.panels[2];
    EXPECT_GE(traces().count("timeoutCount(9)>startuptimeout(800"), 1);
    EXPECT_GE(traces().count("Meter application not running"), 1);
    ASSERT_TRUE(pumpTicks(3));
    EXPECT_EQ(connector_.calls, 1) << "no second attempt";
    EXPECT_EQ(traces().count("Abandoning meter connection timer1"), 0);
    EXPECT_EQ(view_.panels[2], connection_sequence::MeterApplicationNotRunningHelp);
    EXPECT_FALSE(running());
    EXPECT_TRUE(view_.connectedState);
    EXPECT_TRUE(prompt().empty()) << prompt().firstText();

    // Started (by the diagnostics tools, say): the settings are read.
    currentMeter()->setRuns(true);
    ASSERT_TRUE(pumpUntil([this] { return settingsRead(); }, 8));
    EXPECT_TRUE(running());
    EXPECT_EQ(connector_.calls, 1);
}

// A meter that never reports at all is still abandoned and tried again.
TEST_F(ThreadedConnectionSequence, ASilentMeterIsAbandonedAfterItsStartupTimeout)
{
    connector_.script.runs = false;
    connector_.script.reportsStatus = false;
    connector_.script.startupTimeoutMs = 800;
    start();
    ASSERT_TRUE(pumpUntil([this] { return connector_.calls >= 2; }, 8)) << "no second attempt";
    EXPECT_FALSE(running());
    EXPECT_GE(traces().count("Abandoning meter connection timer1"), 1);
    EXPECT_GE(connector_.linksMade, 2);
    EXPECT_TRUE(prompt().empty()) << prompt().firstText();
}

TEST_F(ThreadedConnectionSequence, TheWaitForAConnectionLetsOtherWorkRunAndEndsOnClosing)
{
    connector_.script.connects = false;
    // The wait for the connected flag is 30 s; two seconds into it other
    // work still runs and the operator can close the program.
    bool attemptActive = false, claimedMeter = true;
    loop_.on([this] { return connector_.calls >= 1 && connectionSecondsSinceStart() > 2.0; },
             [&] {
                 attemptActive = sequence_->connectAttemptActive();
                 claimedMeter = view_.shown("2:Waiting for meter to start...");
                 view_.CloseProgram();
             });
    start();
    ASSERT_TRUE(pumpUntil([this] { return closed_; }, 6));
    EXPECT_TRUE(attemptActive);
    EXPECT_FALSE(claimedMeter);
    // The closing ended the wait: the tick that waited has returned (the
    // wait above is checked between the program's events, never inside
    // the tick), and the wait never ran to its end, which it says.
    EXPECT_EQ(traces().count("Meter did not connect properly"), 0);
}

TEST_F(ThreadedConnectionSequence, UnpluggingUnloadsTheDriverAndPluggingBackReconnects)
{
    start();
    ASSERT_TRUE(pumpUntil([this] { return settingsRead(); }, 10));
    TScriptedMeter* first = currentMeter();
    ASSERT_NE(first, nullptr);

    connector_.cables = 0;
    first->unplug();
    ASSERT_TRUE(pumpUntil([&] { return !first->libraryLoaded; }, 3)) << "the driver was not unloaded";
    EXPECT_TRUE(view_.shown("3:Meter:disconnected"));
    EXPECT_GE(traces().count("ABOUT to run Asynchronous thread"), 1);
    EXPECT_GE(traces().count("We are ASYNCHRONOUSLY unloading a dll"), 1);
    // The next ticks free the old link and find no cable.
    ASSERT_TRUE(pumpUntil([] { return TMeterLink::link == nullptr; }, 3));
    EXPECT_FALSE(sequence_->disconnecting());
    EXPECT_EQ(TMeterLink::userSettingsState, ssNotConnected);
    EXPECT_TRUE(prompt().empty()) << prompt().firstText();

    view_.history.clear();
    connector_.cables = 1;
    ASSERT_TRUE(pumpUntil([this] { return settingsRead() && currentMeter() != nullptr; }, 10));
    EXPECT_TRUE(running());
    EXPECT_EQ(connector_.linksMade, 2);
}

TEST_F(ThreadedConnectionSequence, EachAttemptCountsTheRunningStatusesOfItsOwnMeter)
{
    start();
    ASSERT_TRUE(pumpUntil([this] { return settingsRead(); }, 10));
    // The first meter has been running a while: a count far above 20.
    ASSERT_TRUE(pumpUntil([this] { return sequence_->appRunningCount() > 40; }, 10));

    // It goes away silently (no status saying it stopped) and another one
    // comes; the new one must report its own 20 statuses first.
    connector_.script.statusEveryMs = 40;
    currentMeter()->unplug();
    ASSERT_TRUE(pumpUntil([this] { return connector_.linksMade == 2 && settingsRead(); }, 10));
    TScriptedMeter* second = currentMeter();
    ASSERT_NE(second, nullptr);
    EXPECT_GT(second->statusesAtFirstRetrieve, connection_sequence::RunningStatusCount);
}

TEST_F(ThreadedConnectionSequence, TheDriverIsNotUnloadedWhileTheSequenceStillUsesIt)
{
    // The first read fails, so the sequence waits 2 s before trying again;
    // the meter drops out and comes back within that wait. The unload that
    // the disconnect asked for must wait for the sequence.
    connector_.script.retrieve = CResponse::rsTimeOut;
    TScriptedMeter* meter = nullptr;
    Clock::time_point unpluggedAt{};
    bool loadedDuringWait = false;
    loop_.on([] { return currentMeter() && currentMeter()->retrieves >= 1; },
             [&] {
                 meter = currentMeter();
                 meter->unplug();
                 unpluggedAt = Clock::now();
             });
    loop_.on([&] {
                 return meter && !TMeterLink::connected &&
                        Clock::now() - unpluggedAt > std::chrono::duration<double>(connectionSeconds(0.5));
             },
             [&] {
                 // Well past the 0.1 s of the delayed unload.
                 loadedDuringWait = meter->libraryLoaded;
                 meter->retrieveResult = CResponse::rsOK;
                 meter->plug();
             });
    start();
    ASSERT_TRUE(
        pumpUntil([&] { return meter && meter->retrieves >= 2 && !sequence_->connectAttemptActive(); }, 10));
    EXPECT_TRUE(loadedDuringWait) << "unloaded while the sequence waits with it";
    EXPECT_EQ(meter->retrievesWhileUnloaded, 0);
    EXPECT_GE(traces().count("Another 2 Error retrieving settings [Timeout]"), 1);

    // Once the sequence is done, the unload asked for still happens, and
    // the next tick starts over.
    ASSERT_TRUE(pumpUntil([&] { return connector_.linksMade >= 2; }, 5));
    EXPECT_GE(traces().count("We are ASYNCHRONOUSLY unloading a dll"), 1);
}

TEST_F(ThreadedConnectionSequence, FourFailedReadsTellTheOperator)
{
    connector_.script.retrieve = CResponse::rsTimeOut;
    start();
    ASSERT_TRUE(pumpUntil([this] { return prompt().count("Failed to retrieve user settings:") > 0; }, 15));
    EXPECT_EQ(prompt().count("Failed to retrieve user settings:Error retrieving settings [Timeout]\nTry manual read"),
              1);
    ASSERT_NE(currentMeter(), nullptr);
    EXPECT_EQ(currentMeter()->retrieves, connection_sequence::SettingsReadTries);
    EXPECT_EQ(TMeterLink::userSettingsState, ssReadFailed) << "shown as \"Settings do not match meter\"";
    // The meter stays connected; no new attempt follows.
    EXPECT_TRUE(TMeterLink::connected);
}

// Counts the notifications of one kind, from whichever thread raises them.
struct TStateNotes {
    std::atomic<int> count{0};
    void Note() { ++count; }
};

TEST_F(ThreadedConnectionSequence, UnpluggedWithSettingsOnlyInRamTellsAndForgetsThem)
{
    start();
    ASSERT_TRUE(pumpUntil([this] { return settingsRead(); }, 10));
    std::string error;
    TMeterLink::userSettings.Cal.fScale += 1.0f;
    ASSERT_TRUE(TMeterLink::okSendUserSettings(false, error));
    ASSERT_EQ(TMeterLink::userSettingsState, ssMatchesRAM);
    connector_.cables = 0;
    // The settings-state notifications from the pull on, counted after the
    // sequence's own listener has taken each.
    TStateNotes notes;
    TMeterLink::addListener(nUserSettingsStateChanged, MakeProc<&TStateNotes::Note>(&notes));
    currentMeter()->unplug();
    ASSERT_TRUE(pumpUntil([this] { return prompt().count("Meter disconnected before settings updated") > 0; }, 3));
    EXPECT_EQ(TMeterLink::userSettingsState, ssNotConnected);
    EXPECT_EQ(prompt().offMainThread(), 0);
    // The settings-state notification that follows the disconnect 0.2 s
    // later (in real time: the link core's), and the next attempts, tell
    // nothing more: until that notification has come, two attempts have
    // looked for the cable, and the main thread has done what they handed
    // to it.
    const int calls = connector_.calls;
    const bool followed = pumpUntil(
        [&] {
            return notes.count > 0 && connector_.calls >= calls + 2 && TMainThreadRelay::waitingEverywhere() == 0;
        },
        10);
    TMeterLink::removeListener(nUserSettingsStateChanged, MakeProc<&TStateNotes::Note>(&notes));
    ASSERT_TRUE(followed) << notes.count << " notifications, " << connector_.calls - calls << " attempts";
    EXPECT_EQ(prompt().count("Meter disconnected before settings updated"), 1);
}

TEST_F(ThreadedConnectionSequence, OperatorDisconnectReconnectsAPluggedCable)
{
    connector_.script.board = CBoardType::bd836_052;
    start();
    ASSERT_TRUE(pumpUntil([this] { return settingsRead(); }, 10));
    const std::string named = view_.panels[connection_sequence::MeterPanel];
    EXPECT_NE(named.find(TMeterLink::USBSerial()), std::string::npos) << named;
    sequence_->DisconnectFlowmeterClick();
    EXPECT_EQ(view_.volatileQuestions, std::vector<std::string>{"Disconnect from meter"});
    // The operator's own unload: done at once, no delayed one on top, and
    // the meter no longer named.
    EXPECT_EQ(TMeterLink::link, nullptr);
    EXPECT_EQ(view_.panels[connection_sequence::MeterPanel], "Meter: -none-");
    EXPECT_FALSE(sequence_->disconnecting());
    EXPECT_TRUE(view_.timerActive());
    ASSERT_TRUE(pumpUntil([this] { return connector_.linksMade == 2 && settingsRead(); }, 10));
    EXPECT_NE(currentMeter(), nullptr);
    EXPECT_TRUE(prompt().empty()) << prompt().firstText();
}

TEST_F(ThreadedConnectionSequence, DisconnectCancelledAtTheStoreQuestionKeepsTheMeter)
{
    start();
    ASSERT_TRUE(pumpUntil([this] { return settingsRead(); }, 10));
    TScriptedMeter* meter = currentMeter();
    view_.mayGoOn = false;
    sequence_->DisconnectFlowmeterClick();
    EXPECT_EQ(view_.volatileQuestions.size(), 1u);
    EXPECT_EQ(TMeterLink::link, meter);
    EXPECT_TRUE(meter->libraryLoaded);
    EXPECT_TRUE(TMeterLink::connected);
}

TEST_F(ThreadedConnectionSequence, ResetRestartsTheMeterAndHoldsTheTimerOffForFourSeconds)
{
    start();
    ASSERT_TRUE(pumpUntil([this] { return settingsRead(); }, 10));
    const int calls = connector_.calls;
    testsupport::meterResets = 0;
    // The pause is what this test looks at: in real time.
    SetCoreWaitRate(1.0);
    const auto before = Clock::now();
    sequence_->ResetFlowmeterClick();
    // The reset went through the link, whose object is let go at once; no
    // attempt starts during the pause.
    EXPECT_GE(Clock::now() - before, 3900ms);
    EXPECT_EQ(testsupport::meterResets, 1);
    EXPECT_EQ(TMeterLink::link, nullptr);
    EXPECT_EQ(connector_.calls, calls);
    EXPECT_TRUE(view_.shown("2:Resetting Meter"));
    EXPECT_TRUE(view_.timerActive());
    SetCoreWaitRate(kFastRate);
    ASSERT_TRUE(pumpUntil([this] { return connector_.linksMade == 2 && settingsRead(); }, 10));
}

TEST_F(ThreadedConnectionSequence, ThePulseInputDisplayCountsAsStartedAtItsFirstStatus)
{
    connector_.script.board = CBoardType::bd836_900;
    connector_.script.runs = false;  // a display reports no running application
    connector_.script.statusEveryMs = 200;
    // The 2.3 s pause against the meter's reports, both in real time.
    SetCoreWaitRate(1.0);
    start();
    ASSERT_TRUE(pumpUntil([this] { return settingsRead(); }, 10));
    TScriptedMeter* display = currentMeter();
    ASSERT_NE(display, nullptr);
    EXPECT_LE(display->statusesAtFirstRetrieve, 16) << "read 2.3 s after the first status, not after 20";
    EXPECT_GE(display->statusesAtFirstRetrieve, 10) << "the read comes 2.3 s after the start";
}

// A flow frame brings the spinners' tick with it, in the same main-thread
// pass as the other windows' work for that frame, so that the window is
// painted once per frame and not once more when a timer of its own comes.
// Statuses alone wait for the timer.
TEST_F(ThreadedConnectionSequence, AFlowFrameMovesTheFlowSpinnerInItsOwnPass)
{
    start();
    ASSERT_TRUE(pumpUntil([this] { return settingsRead(); }, 10));
    currentMeter()->unloadDriver();
    loop_.runFor(0.2);
    loop_.stopTimer(view_.spinnerTimer);
    const std::string linkSpinner = view_.panels[0];
    const std::string flowSpinner = view_.panels[1];

    std::thread library([] {
        TMeterLink::notifyListeners(nStatus);
        TMeterLink::notifyListeners(nFlowInfo);
    });
    library.join();
    loop_.runOnce();
    EXPECT_NE(view_.panels[1], flowSpinner);
    EXPECT_NE(view_.panels[0], linkSpinner) << "the status that came first is shown with the frame";
    EXPECT_TRUE(loop_.timerActive(view_.spinnerTimer));

    const std::string afterFrame = view_.panels[0];
    std::thread statusOnly([] { TMeterLink::notifyListeners(nStatus); });
    statusOnly.join();
    loop_.runOnce();
    EXPECT_EQ(view_.panels[0], afterFrame) << "a status alone waits for the tick";
    ASSERT_TRUE(pumpUntil([&] { return view_.panels[0] != afterFrame; }, 1));
}

// Frames far faster than the meter's ten a second (a flood of 6,000 a
// second of the spinner's clock): the flow spinner turns at most 20 times a
// second and at least 10, and after the last frame the timer shows the
// spinner where that frame left it.
// However fast frames come, the flow spinner is refreshed at a bounded rate
// and turns at each refresh that a frame came before: at 80 frames a second
// (four frames a refresh) as at 6000; the last frame is shown.
TEST_F(ThreadedConnectionSequence, AFloodOfFramesTurnsTheFlowSpinnerAtABoundedRate)
{
    start();
    ASSERT_TRUE(pumpUntil([this] { return settingsRead(); }, 10));
    currentMeter()->unloadDriver();
    loop_.runFor(0.2);
    std::atomic<std::int64_t> ms{0};
    sequence_->flowTickPace.clock = [&ms] { return ms.load(); };
    view_.paceClock = sequence_->flowTickPace.clock;
    using connection_sequence::FlowSpinnerPanel;
    using connection_sequence::SpinnerChars;
    ASSERT_NE(std::find(std::begin(SpinnerChars), std::end(SpinnerChars), view_.panels[FlowSpinnerPanel]),
              std::end(SpinnerChars))
        << "no flow spinner shown";
    std::vector<std::string> shown;
    view_.onFlowSpinner = [&shown](const std::string& text) { shown.push_back(text); };

    std::int64_t origin = 0;
    for (const int rate : {80, 6000}) {
        SCOPED_TRACE(std::to_string(rate) + " frames a second");
        view_.flowSpinnerShown.clear();
        shown.clear();
        const std::string before = view_.panels[FlowSpinnerPanel];
        // A main thread that keeps up: each frame's work runs as it comes
        // (here inside the notification), and no timer meanwhile.
        constexpr int kSeconds = 2;
        const int frames = rate * kSeconds + 1;
        for (int i = 0; i < frames; ++i) {
            ms = origin + static_cast<std::int64_t>(i) * 1000 / rate;
            TMeterLink::notifyListeners(nFlowInfo);
        }
        std::vector<int> perSecond(kSeconds + 1, 0);
        for (const std::int64_t at : view_.flowSpinnerShown)
            ++perSecond[static_cast<std::size_t>(std::min<std::int64_t>((at - origin) / 1000, kSeconds))];
        for (int second = 0; second < kSeconds; ++second) {
            EXPECT_LE(perSecond[static_cast<std::size_t>(second)], 20) << "second " << second;
            EXPECT_GE(perSecond[static_cast<std::size_t>(second)], 10) << "second " << second;
        }
        std::string previous = before;
        for (std::size_t k = 0; k < shown.size(); ++k) {
            EXPECT_NE(shown[k], previous) << "refresh " << k << " left the spinner standing";
            previous = shown[k];
        }
        // The last frame is shown, by its own refresh or the trailing one
        // (the clock stands at its time from here on).
        EXPECT_TRUE(pumpUntil(
            [&] { return !view_.flowSpinnerShown.empty() && view_.flowSpinnerShown.back() == ms.load(); }, 2))
            << "the last frame never shown";
        origin = ms + 10000;
    }
}

TEST_F(ThreadedConnectionSequence, WorkForTheWindowIsDroppedOnceTheSequenceHasGone)
{
    start();
    ASSERT_TRUE(pumpUntil([this] { return settingsRead(); }, 10));
    // The meter's own thread stops (as the close sequence unloads the
    // driver); then a status and a disconnect arrive from a library thread
    // and the window goes before the main thread gets to their work.
    currentMeter()->unloadDriver();
    std::thread library([] {
        TMeterLink::notifyListeners(nStatus);
        TMeterLink::notifyListeners(nDisconnect);
    });
    library.join();
    view_.history.clear();
    const std::string spinner = view_.panels[0];
    loop_.stopTimer(view_.timer);
    sequence_.reset();
    loop_.runFor(0.3);
    EXPECT_TRUE(view_.history.empty()) << view_.history.front();
    EXPECT_EQ(view_.panels[0], spinner);
    EXPECT_FALSE(view_.timerActive());
}

// ---------------------------------------------------------------------------
// The same sequence through the program's own cable selector and link
// factory against the simulated meters beside the test program (the FTDI
// stand-in lists the simulated cables, the Kiv3_3 stand-in reaches the
// meter). The world is driven through the simulation's control panel.

class TSelectorConnector final : public TMeterConnector, public TSelectorStatus {
public:
    explicit TSelectorConnector(TConnectionView& view) : view_(view), selector_(nullptr, this) {}
    bool okMakeMeterConnection(int& iConnectionCount, bool defaultToKiv3_3) override
    {
        std::int32_t count = 0;
        const bool made = selector_.okMakeMeterConnection(count, defaultToKiv3_3);
        iConnectionCount = count;
        return made;
    }
    void SetPanelText(int panel, const std::string& text) override { view_.ShowStatusMessage(panel, text); }

private:
    TConnectionView& view_;
    TUSBSelector selector_;
};

class ThreadedConnectionSequenceWorld : public ThreadedConnectionSequence {
protected:
    void SetUp() override
    {
        const std::string bin = platform::programFolder();
        for (const char* needed : {"libftd2xx.so", "libKiv3_3.so", "libmetersim.so"})
            if (!std::filesystem::exists(bin + "/" + needed))
                GTEST_SKIP() << needed << " is not built beside the test program";
        ThreadedConnectionSequence::SetUp();
        ASSERT_TRUE(sim().bound) << sim().error;
        ASSERT_NO_FATAL_FAILURE(resetWorld(nullptr));  // one Lumetto cable, current firmware
        factory_ = std::make_unique<TLinkFactoryForm>();
        selector_ = std::make_unique<TSelectorConnector>(view_);
        sequence_->setConnector(selector_.get());
    }
    void TearDown() override
    {
        if (!factory_)
            return;
        loop_.stopTimer(view_.timer);
        loop_.stopTimer(view_.spinnerTimer);
        TMeterLink::disconnectLink();
        shutdownDelayedRunner();
        loop_.runOnce();
        sequence_.reset();
        selector_.reset();
        factory_.reset();
        testsupport::FreeCurrentLink();
        sim().reset(nullptr);
        ThreadedConnectionSequence::TearDown();
    }

    // The world `config` describes (null: the default one), its clock as
    // fast as the connection's (a reset brings the world's back to 1).
    void resetWorld(const char* config)
    {
        ASSERT_EQ(sim().reset(config), 0) << sim().lastError();
        ASSERT_EQ(sim().setClockRate(CoreWaitRate()), 0);
    }

    std::unique_ptr<TLinkFactoryForm> factory_;
    std::unique_ptr<TSelectorConnector> selector_;
};

TEST_F(ThreadedConnectionSequenceWorld, ConnectsReadsTheSettingsAndFollowsTheCableOutAndBackIn)
{
    start();
    ASSERT_TRUE(pumpUntil([this] { return settingsRead(); }, 20)) << "the settings were never read";
    EXPECT_TRUE(running());
    EXPECT_EQ(view_.panels[3], "Meter : FTLUM001");
    EXPECT_TRUE(TMeterLink::valid());

    // Out: the driver goes, the next ticks find no cable and ask nothing.
    ASSERT_EQ(sim().plug(0, 0), 0);
    ASSERT_TRUE(pumpUntil([] { return TMeterLink::link == nullptr; }, 10));
    EXPECT_TRUE(view_.shown("3:Meter:disconnected"));
    EXPECT_EQ(TMeterLink::userSettingsState, ssNotConnected);
    ASSERT_TRUE(pumpTicks(2));
    EXPECT_TRUE(prompt().empty()) << prompt().firstText();

    // Back in: connected and read again.
    view_.history.clear();
    ASSERT_EQ(sim().plug(0, 1), 0);
    ASSERT_TRUE(pumpUntil([this] { return settingsRead() && TMeterLink::valid(); }, 20));
    EXPECT_TRUE(running());
    EXPECT_TRUE(prompt().empty()) << prompt().firstText();
}

TEST_F(ThreadedConnectionSequenceWorld, AMeterWhoseApplicationNeverRunsIsKeptAndNamed)
{
    // A Process Lumetto: its link gives the meter 6 s to start.
    ASSERT_NO_FATAL_FAILURE(resetWorld("[cable 1]\nFamily=ProcessLumetto\n"));
    ASSERT_EQ(sim().forceAppStatus(0, static_cast<std::int32_t>(CAppStatus::asIdle)), 0);
    start();
    ASSERT_TRUE(pumpUntil([this] { return view_.panels[2] == connection_sequence::MeterApplicationNotRunningHelp; },
                          20))
        << view_.panels[2];
    EXPECT_GE(traces().count(">startuptimeout(6000"), 1);
    EXPECT_EQ(traces().count("Abandoning meter connection timer1"), 0);
    EXPECT_FALSE(running());
    EXPECT_TRUE(TMeterLink::valid());
    EXPECT_EQ(traces().count("successfully retrieved settings in connectTimerTimer"), 0);

    // Its application starts: the attempt goes on to the settings.
    ASSERT_EQ(sim().forceAppStatus(0, -1), 0);
    ASSERT_TRUE(pumpUntil([this] { return settingsRead(); }, 15));
    EXPECT_TRUE(running());
}

}  // namespace
