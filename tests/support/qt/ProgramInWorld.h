// A window test of the program's own windows (ui/ProgramForms.h) against
// the simulated world, built from the stand-in libraries beside the test
// program:
//
//     class MyPage : public testsupport::ProgramInWorld {};
//     TEST_F(MyPage, ...) { start("[cable 1]\nFamily=Dorvex\n"); ... window_ ... }
//
// SetUp skips the test when a stand-in is not built, and installs the
// platform services (the Qt main thread, a scripted prompt, a settings store
// in memory) with no PIN logged on and no service PIN. `start` makes the
// windows in the program's order and waits until the meter runs and its
// settings were read. TearDown stores nothing the test left in the meter's
// RAM (the store entry fails), ends the windows, resets the world and takes
// the services back, whether or not `start` ran. Needs the `ui` library.
#pragma once

#include "core/WaitClock.h"
#include "firmware/ProgramFPGA.h"
#include "platform/Platform.h"
#include "tests/support/LinkCore.h"
#include "tests/support/MemorySettingsStore.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/ScriptedPrompt.h"
#include "tests/support/SimControl.h"
#include "tests/support/TraceCollector.h"
#include "tests/support/WindowLogic.h"
#include "tests/support/qt/ProgramWindows.h"
#include "ui/InterfacePanel.h"
#include "ui/PlatformQt.h"
#include "ui/ProgramForms.h"
#include "ui/SystemDiagnostics.h"
#include "ui/UserMain.h"
#include "ui/logic/MainThreadRelay.h"
#include "ui/logic/PinAccess.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace testsupport {

class ProgramInWorld : public testing::Test {
protected:
    void SetUp() override
    {
        const std::string bin = platform::programFolder();
        for (const char* needed : {"libftd2xx.so", "libKiv3_3.so", "libmetersim.so", "libTessiqLink2_0.so"})
            if (!std::filesystem::exists(bin + "/" + needed))
                GTEST_SKIP() << needed << " is not built beside the test program";
        ASSERT_TRUE(sim().bound) << sim().error;
        sharedTraces();
        ResetLinkCore();
        ResetWindowLogic();
        platform::setMainThread(&mainThread_);
        platform::setPrompt(&prompt_);
        platform::setSettingsStore(&store_);
    }
    void TearDown() override
    {
        if (window_) {
            if (sim().fail)
                sim().fail("Kiv3_3_StoreUserConfig", -1);
            AbandonProgramForms(forms_);
            window_ = nullptr;
        }
        ResetLinkCore();
        ResetWindowLogic();
        sim().reset(nullptr);
        platform::setMainThread(nullptr);
        platform::setPrompt(nullptr);
        platform::setSettingsStore(nullptr);
    }

    // The world `config` describes (null: one Lumetto cable) and the
    // program's windows on it, shown.
    void makeWindows(const char* config, double clockRate = 1.0)
    {
        ASSERT_EQ(sim().reset(config), 0) << sim().lastError();
        ASSERT_NO_FATAL_FAILURE(setClockRate(clockRate));
        MakeProgramForms(forms_);
        window_ = forms_.mainForm.get();
        window_->show();
    }
    // The windows, once the meter runs and its settings have been read.
    // How long the meter took to start is not what these tests look at: its
    // boot, the running statuses and the connection's own waits pass on
    // clocks ten times as fast, then both are back on real time. A test
    // about the start-up's timing uses makeWindows and waits itself.
    void start(const char* config = nullptr)
    {
        makeWindows(config, kStartClockRate);
        if (testing::Test::HasFatalFailure())
            return;
        const bool started = pumpUntil(
            [] {
                return sharedTraces().count("successfully retrieved settings in connectTimerTimer") > 0 &&
                       TMeterLink::valid();
            },
            30);
        ASSERT_NO_FATAL_FAILURE(setClockRate(1.0));
        ASSERT_TRUE(started) << "the settings were never read";
        ASSERT_TRUE(settle()) << "the windows never caught up with the meter";
    }
    // The program started afresh on another world, as if in a test of its
    // own: for a table of worlds walked in one test. A fatal failure in it
    // is the caller's to look at (HasFatalFailure), as after start. It
    // calls this start, not one a fixture hides it with.
    void restart(const char* config = nullptr)
    {
        TearDown();
        SetUp();
        start(config);
    }
    // How many times the connection has read the meter's settings.
    static int settingsReads() { return sharedTraces().count("successfully retrieved settings in connectTimerTimer"); }
    // Until the main thread has done every work the listeners and the
    // libraries' callbacks handed to the windows (the meter keeps reporting:
    // the wait ends between two of its reports).
    bool settle(double seconds = 10) { return pumpUntil([] { return TMainThreadRelay::waitingEverywhere() == 0; }, seconds); }
    // The simulated meter's clock and the connection's waits, together: at
    // 10 a start-up (or a wait for one to time out) takes a tenth of its
    // real time and goes through the same steps.
    void setClockRate(double rate)
    {
        ASSERT_EQ(sim().setClockRate(rate), 0);
        SetCoreWaitRate(rate);
    }
    static constexpr double kStartClockRate = 10.0;
    // `n` more status reports of the meter, with the meter's clock and the
    // program's waits ten times as fast meanwhile.
    bool seeStatusReports(int n)
    {
        // The board's count runs 1 .. 99, then 0 again.
        const int first = BoardInformation().Snapshot().byOSStatusCount;
        setClockRate(kStartClockRate);
        const bool seen = pumpUntil(
            [first, n] { return (BoardInformation().Snapshot().byOSStatusCount - first + 100) % 100 >= n; }, 10);
        setClockRate(1.0);
        return seen;
    }
    // Types `text` into `edit` as the operator would: the field focused, its
    // text selected, the keys pressed (an empty text deletes what was there).
    static void typeInto(QLineEdit* edit, const QString& text)
    {
        edit->setFocus();
        edit->selectAll();
        if (text.isEmpty())
            QTest::keyClick(edit, Qt::Key_Delete);
        else
            QTest::keyClicks(edit, text);
    }
    // The same, then Enter.
    static void typeIntoAndEnter(QLineEdit* edit, const QString& text)
    {
        typeInto(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
    }
    // The simulated meter's copy of its settings behind the first cable:
    // 0 its RAM, 1 its non-volatile memory.
    static SUserConfig meterCopy(int nv)
    {
        SUserConfig c{};
        EXPECT_EQ(sim().readUserSettings(0, nv, &c), 0);
        return c;
    }
    // Both copies of the meter's settings changed by `edit`, then read into
    // the window: returns once the windows have shown what was read.
    void meterHolds(const std::function<void(SUserConfig&)>& edit)
    {
        for (int copy : {0, 1}) {
            SUserConfig c = meterCopy(copy);
            edit(c);
            SetUserConfigChecksum(c);
            ASSERT_EQ(sim().writeUserSettings(0, copy, &c), 0);
        }
        window_->settingsFrame()->RetrieveSettingsBtnClick(nullptr);
        ASSERT_TRUE(settle()) << "the windows never caught up with the settings read";
    }
    bool pumpUntil(const std::function<bool()>& done, double seconds) { return PumpUntil(done, seconds); }
    // A fixed time of pumping: only where the time itself is what a test
    // looks at; every other wait is for the state the test checks.
    void pumpFor(double seconds)
    {
        PumpUntil([] { return false; }, seconds);
    }
    // Until `state` holds and the windows have done what was handed to them
    // meanwhile: the wait after an action for the state a test then checks
    // (the checks say what was wrong when the wait ran out).
    bool waitFor(const std::function<bool()>& state, double seconds = 5)
    {
        return pumpUntil(state, seconds) && settle();
    }
    // The meter's next `n` status reports, and the windows caught up with
    // them: whatever an action before them would have sent, written or
    // shown has been by then, so a check that it was not has teeth. The
    // world's clock is back on real time afterwards.
    bool nextReportsShown(int n = 2) { return seeStatusReports(n) && settle(); }
    // `action` runs once, from the message pump, when `entry` has been
    // called `calls` times.
    void whenCalled(const char* entry, std::uint64_t calls, std::function<void()> action)
    {
        auto* poller = new QTimer(window_);
        poller->setInterval(5);
        QObject::connect(poller, &QTimer::timeout, poller, [poller, entry, calls, action] {
            if (sim().callCount(entry) < calls)
                return;
            poller->stop();
            poller->deleteLater();
            action();
        });
        poller->start();
    }
    // The diagnostics window shown, once its tool bar follows the
    // connection.
    bool diagnosticsShown()
    {
        TDiagnosticForm* form = forms_.diagnosticForm.get();
        form->show();
        return waitFor(
            [form] { return form->isVisible() && form->ToolBar->isEnabled() == TMeterLink::connected.load(); });
    }

    QtMainThread mainThread_;
    ScriptedPrompt prompt_;
    MemorySettingsStore store_;
    // The program's FPGA loader; outlives the windows.
    TProgramFPGA fpga_;
    TProgramForms forms_;
    TInterfaceMainForm* window_ = nullptr;
};

}  // namespace testsupport
