// The main window as the connection sequence's view: the sequence itself
// is tested without a window in tests/ui/logic; here the window's own part
// is checked against scripted meters (each link runs a thread of its own
// that reports connect, status and flow the way a communication library
// does) and against the simulated meters beside the test program: the
// status texts, the settings state, closing the window in the middle of an
// attempt. The window's texts are sampled from a timer that also runs
// inside the sequence's waits.
//
// How long a meter takes to start is not what these tests look at: the
// connection's clock and the meters' (the scripted meters follow it, the
// simulated world's clock is set with it) run ten times as fast, and the
// sequence goes through the same steps.
#include "core/DelayedRunner.h"
#include "core/DqtUtils.h"
#include "core/MeterLink.h"
#include "core/WaitClock.h"
#include "platform/Platform.h"
#include "tests/support/LinkCore.h"
#include "tests/support/qt/ProgramWindows.h"
#include "tests/support/qt/TimerTicks.h"
#include "tests/support/PlatformServices.h"
#include "tests/support/ScriptedMeter.h"
#include "tests/support/SimControl.h"
#include "tests/support/TraceCollector.h"
#include "tests/support/WindowLogic.h"
#include "ui/PlatformQt.h"
#include "ui/ProgramForms.h"
#include "firmware/ProgramFPGA.h"
#include "ui/UserMain.h"
#include "ui/logic/ConnectionSequence.h"
#include "ui/logic/MainThreadRelay.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Counts the layout requests that reach the widgets it filters.
class TLayoutCounter : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::LayoutRequest)
            ++count;
        return false;
    }
};

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using platform::PromptAnswer;
using testsupport::currentMeter;
using testsupport::TScriptedConnector;
using testsupport::TScriptedMeter;

testsupport::TraceCollector& traces()
{
    return testsupport::sharedTraces();
}

class ThreadedMainWindowConnection : public testing::Test {
protected:
    void SetUp() override
    {
        traces();
        testsupport::ResetLinkCore();
        testsupport::ResetWindowLogic();
        // Before the windows: the connect timer takes its interval then.
        SetCoreWaitRate(kFastRate);
        services_ = std::make_unique<testsupport::PlatformServices>(&mainThread_);
        traces().clear();
        // The program's windows; with the scripted meters, its cable
        // selector and link factory give way to the scripted connector.
        if (scripted_) {
            MakeProgramForms(forms_, {TFormStep::USBSelector, TFormStep::LinkFactory});
            forms_.mainForm->setConnector(&connector_);
        } else {
            MakeProgramForms(forms_);
        }
        window_ = forms_.mainForm.get();
        sampler_.setInterval(5);
        QObject::connect(&sampler_, &QTimer::timeout, [this] { sample(); });
        sampler_.start();
    }
    void TearDown() override
    {
        sampler_.stop();
        testsupport::AbandonProgramForms(forms_);
        window_ = nullptr;
        testsupport::ResetLinkCore();
        testsupport::ResetWindowLogic();
        services_.reset();
    }

    static constexpr double kFastRate = 10.0;
    // Seconds of the connection's clock since start().
    double connectionSecondsSinceStart() const { return secondsSinceStart() * CoreWaitRate(); }

    void start()
    {
        started_ = Clock::now();
        window_->show();
    }
    double secondsSinceStart() const { return std::chrono::duration<double>(Clock::now() - started_).count(); }

    // Runs `action` once, on the main thread, as soon as `when` holds; checked
    // every few milliseconds, also inside the sequence's waits.
    void on(std::function<bool()> when, std::function<void()> action)
    {
        auto* timer = new QTimer(window_);
        timer->setInterval(5);
        QObject::connect(timer, &QTimer::timeout, [timer, when, action] {
            if (!when())
                return;
            timer->stop();
            action();
        });
        timer->start();
    }

    // Runs the program's events until `done` holds (the connect timer's
    // sequence runs inside); False after `seconds`.
    template <class Pred>
    bool pumpUntil(Pred done, double seconds)
    {
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (Clock::now() > end)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    // Every text that panels 2 and 3 and the settings state ("S") showed, in
    // order.
    void sample()
    {
        const std::string texts[3] = {window_->statusPanelText(2).toStdString(),
                                      window_->statusPanelText(3).toStdString(),
                                      window_->settingsStateText().toStdString()};
        for (int i = 0; i < 3; ++i)
            if (texts[i] != last_[i]) {
                last_[i] = texts[i];
                history_.push_back(std::string(i == 0 ? "2" : i == 1 ? "3" : "S") + ":" + texts[i]);
            }
    }
    bool shown(const std::string& entry) const
    {
        return std::find(history_.begin(), history_.end(), entry) != history_.end();
    }
    int shownIndex(const std::string& entry, int from = 0) const
    {
        for (std::size_t i = from; i < history_.size(); ++i)
            if (history_[i] == entry)
                return static_cast<int>(i);
        return -1;
    }

    bool running() const { return shown("2:Meter running..."); }
    bool settingsRead() const
    {
        return TMeterLink::userSettingsState == ssMatchesStored && !window_->connectAttemptActive();
    }

    testsupport::ScriptedPrompt& prompt() { return services_->prompt; }

    QtMainThread mainThread_;
    std::unique_ptr<testsupport::PlatformServices> services_;
    TScriptedConnector connector_;
    // Scripted meters, or the simulated ones through the program's own
    // cable selector and link factory.
    bool scripted_ = true;
    // The program's FPGA loader; outlives the windows.
    TProgramFPGA fpga_;
    TProgramForms forms_;
    TInterfaceMainForm* window_ = nullptr;
    Clock::time_point started_ = Clock::now();
    QTimer sampler_;
    std::string last_[3];
    std::vector<std::string> history_;
};

// ---------------------------------------------------------------------------

// The sequence's own steps (the waits, the count of running statuses, the
// trace lines) are checked without a window in tests/ui/logic; here what
// the window shows of them.
TEST_F(ThreadedMainWindowConnection, ShowsTheSequenceInItsStatusBarAndSettingsFrame)
{
    start();
    ASSERT_TRUE(pumpUntil([this] { return settingsRead(); }, 10)) << "the settings were never read";

    // The texts in their order, on the window's own panels.
    const int waiting = shownIndex("2:Waiting for connection ...");
    const int starting = shownIndex("2:Waiting for meter to start...");
    const int runningAt = shownIndex("2:Meter running...");
    ASSERT_GE(waiting, 0);
    EXPECT_GT(starting, waiting);
    EXPECT_GT(runningAt, starting);
    EXPECT_TRUE(shown("3:Meter : FTSIM1"));
    EXPECT_EQ(window_->settingsStateText(), "Settings match meter non-volatile memory");
    EXPECT_TRUE(window_->action(QStringLiteral("SendSettingsItem"))->isEnabled());
    EXPECT_TRUE(prompt().empty()) << prompt().firstText();

    // The spinners move with the statuses and flow frames.
    pumpUntil(
        [this] {
            return !window_->statusPanelText(0).isEmpty() && !window_->statusPanelText(1).isEmpty() &&
                   TMainThreadRelay::waitingEverywhere() == 0;
        },
        5);
    EXPECT_FALSE(window_->statusPanelText(0).isEmpty());
    EXPECT_FALSE(window_->statusPanelText(1).isEmpty());
    // Idle: the windows have done what the connection handed them, and the
    // spinner has turned once since (the layouts those texts asked for ran
    // on the way).
    const QString firstTurn = window_->statusPanelText(0);
    pumpUntil([&] { return window_->statusPanelText(0) != firstTurn; }, 5);

    // Connected and idle, a spinner's turn repaints its panel alone: the
    // status bar and the window are never laid out again for it.
    TLayoutCounter layouts;
    window_->statusBar()->installEventFilter(&layouts);
    window_->installEventFilter(&layouts);
    // Until the spinner has turned twice.
    std::set<QString> spinner;
    pumpUntil(
        [&] {
            spinner.insert(window_->statusPanelText(0));
            return spinner.size() >= 3;
        },
        5);
    EXPECT_GE(spinner.size(), 2u);
    EXPECT_EQ(layouts.count, 0);
}

TEST_F(ThreadedMainWindowConnection, AnUnknownCableAsksWhetherToExit)
{
    connector_.makesLink = false;
    // No keeps the program running and asks again at the next tick; Yes
    // closes it.
    prompt().answers = {PromptAnswer::No, PromptAnswer::Yes};
    start();
    ASSERT_TRUE(pumpUntil([&] { return prompt().size() >= 2; }, 5));
    pumpUntil([this] { return window_->closeSequenceDone(); }, 2);
    EXPECT_EQ(prompt().count("Would you like to exit program?"), 2);
    EXPECT_TRUE(window_->closeSequenceDone());
    EXPECT_TRUE(window_->programClosing());
}

TEST_F(ThreadedMainWindowConnection, TheWaitForAConnectionKeepsTheWindowResponsive)
{
    connector_.script.connects = false;
    // The wait for the connected flag is 30 s; two seconds into it the
    // window still runs its events and the operator can close it.
    bool attemptActive = false, claimedMeter = true;
    on([this] { return connector_.calls >= 1 && connectionSecondsSinceStart() > 2.0; },
       [&] {
           attemptActive = window_->connectAttemptActive();
           claimedMeter = shown("2:Waiting for meter to start...");
           window_->close();
       });
    start();
    ASSERT_TRUE(pumpUntil([this] { return window_->closeSequenceDone(); }, 6));
    EXPECT_TRUE(attemptActive);
    EXPECT_FALSE(claimedMeter);
    // The closing ended the wait: the tick that waited has returned (the
    // wait above is checked between the program's events, never inside
    // the tick), and the wait never ran to its end, which it says.
    EXPECT_EQ(traces().count("Meter did not connect properly"), 0);
}

// ---------------------------------------------------------------------------
// The same sequence through the program's own cable selector and link
// factory, against the simulated meters beside the test program (the FTDI
// stand-in lists the simulated cables, the Kiv3_3 stand-in reaches the
// meter). The world is driven through the simulation's control panel.

class ThreadedMainWindowWorld : public ThreadedMainWindowConnection {
protected:
    ThreadedMainWindowWorld() { scripted_ = false; }
    void SetUp() override
    {
        const std::string bin = platform::programFolder();
        for (const char* needed : {"libftd2xx.so", "libKiv3_3.so", "libmetersim.so"})
            if (!std::filesystem::exists(bin + "/" + needed))
                GTEST_SKIP() << needed << " is not built beside the test program";
        ASSERT_TRUE(sim().bound) << sim().error;
        ASSERT_NO_FATAL_FAILURE(resetWorld(nullptr));  // one Lumetto cable, current firmware
        ThreadedMainWindowConnection::SetUp();
    }
    void TearDown() override
    {
        if (!window_)
            return;
        sampler_.stop();
        testsupport::AbandonProgramForms(forms_);
        window_ = nullptr;
        sim().reset(nullptr);
        ThreadedMainWindowConnection::TearDown();
    }

    // The world `config` describes (null: the default one), its clock as
    // fast as the connection's (a reset brings the world's back to 1).
    void resetWorld(const char* config)
    {
        ASSERT_EQ(sim().reset(config), 0) << sim().lastError();
        ASSERT_EQ(sim().setClockRate(kFastRate), 0);
    }
};

TEST_F(ThreadedMainWindowWorld, ConnectsReadsTheSettingsAndFollowsTheCableOutAndBackIn)
{
    start();
    ASSERT_TRUE(pumpUntil([this] { return settingsRead(); }, 20)) << "the settings were never read";
    EXPECT_TRUE(running());
    EXPECT_EQ(window_->statusPanelText(3), "Meter : FTLUM001");
    EXPECT_EQ(window_->settingsStateText(), "Settings match meter non-volatile memory");
    EXPECT_TRUE(TMeterLink::valid());

    // Out: the driver goes, the next ticks find no cable and ask nothing.
    ASSERT_EQ(sim().plug(0, 0), 0);
    ASSERT_TRUE(pumpUntil([] { return TMeterLink::link == nullptr; }, 10));
    EXPECT_TRUE(shown("3:Meter:disconnected"));
    EXPECT_EQ(window_->settingsStateText(), "Not connected");
    const testsupport::TimerTicks ticks(window_->connectTimer());
    ASSERT_TRUE(pumpUntil([&ticks] { return ticks.count() >= 2; }, 10)) << "no tick of the connect timer";
    EXPECT_TRUE(prompt().empty()) << prompt().firstText();

    // Back in: connected and read again.
    history_.clear();
    ASSERT_EQ(sim().plug(0, 1), 0);
    ASSERT_TRUE(pumpUntil([this] { return settingsRead() && TMeterLink::valid(); }, 20));
    EXPECT_TRUE(running());
    EXPECT_TRUE(prompt().empty()) << prompt().firstText();
}

// File > Exit while a slow meter is still booting: its settings have not
// been read, so there is nothing to ask about and nothing to store. The
// meter's permanent copy stays as it was (the question used to be asked,
// and its default answer stored the cleared defaults there).
TEST_F(ThreadedMainWindowWorld, ExitWhileTheMeterBootsLeavesItsPermanentSettingsAlone)
{
    ASSERT_NO_FATAL_FAILURE(resetWorld("[cable 1]\nFamily=Lumetto\nBootMs=60000\n"));
    SUserConfig before{};
    ASSERT_EQ(sim().readUserSettings(0, 1, &before), 0);
    // The operator's Exit comes while the sequence waits for the meter to
    // start (inside its wait, as a menu command would).
    Clock::time_point waitingSince{};
    std::uint8_t stateAtExit = 0;
    bool defaultsDiffer = false;
    on([&] {
           if (waitingSince == Clock::time_point{} && shown("2:Waiting for meter to start..."))
               waitingSince = Clock::now();
           return waitingSince != Clock::time_point{} &&
                  Clock::now() - waitingSince > std::chrono::duration<double>(CoreWaitSeconds(0.5));
       },
       [&] {
           stateAtExit = TMeterLink::userSettingsState;
           // What a store would write: the cleared defaults, not the
           // meter's own settings.
           defaultsDiffer = std::memcmp(&TMeterLink::userSettings, &before, sizeof before) != 0;
           window_->action(QStringLiteral("ExitItem"))->trigger();
       });
    start();
    ASSERT_TRUE(pumpUntil([this] { return window_->closeSequenceDone(); }, 20));
    EXPECT_EQ(stateAtExit, ssDiffers);
    EXPECT_TRUE(defaultsDiffer);
    EXPECT_FALSE(running());
    EXPECT_TRUE(prompt().empty()) << prompt().firstText();
    SUserConfig after{};
    ASSERT_EQ(sim().readUserSettings(0, 1, &after), 0);
    EXPECT_EQ(std::memcmp(&after, &before, sizeof before), 0) << "the meter's permanent settings changed";
}

}  // namespace
