// The output test through the real dialog against the simulated world: it
// sends the analogue mode picked, and only when a test runs; opening and
// closing it without a test changes nothing in the meter; the data logging
// page keeps its columns through a test; after the meter's own time-out
// only "Start Test" starts a test again; a test cut by a cable pull gives
// the settings from before it back to that meter (and to no other) when it
// comes back.
#include "core/MeterLink.h"
#include "core/RegistryValues.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TraceCollector.h"
#include "tests/support/qt/ProgramInWorld.h"
#include "tests/support/qt/Screenshot.h"
#include "ui/DataLogPage.h"
#include "ui/InterfacePanel.h"
#include "ui/TestOutputsDlg.h"
#include "ui/UserMain.h"
#include "ui/logic/MainWindowLogic.h"
#include "ui/DqSpinEdit.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// The checksum aside: the meter sets its own.
bool sameSettings(const SUserConfig& a, const SUserConfig& b)
{
    return std::memcmp(&a, &b, offsetof(SUserConfig, wChecksum)) == 0;
}

class OutputTestInWindow : public testsupport::ProgramInWorld {
protected:
    // Runs the output test from the tool button with `script` in the dialog.
    void runTest(const std::function<void(TSysTestDialog&)>& script)
    {
        ScriptedModalRunner runner;
        runner.then([&](QDialog& shown) {
            auto& d = dynamic_cast<TSysTestDialog&>(shown);
            d.show();
            QCoreApplication::processEvents();
            script(d);
            if (d.isVisible())
                QTest::keyClick(&d, Qt::Key_Escape);
            return d.result();
        });
        window_->action(QStringLiteral("TestModeBtn"))->trigger();
        EXPECT_EQ(runner.ran, std::vector<std::string>{"SysTestDialog"});
    }
    bool testing(TSysTestDialog& d, double seconds)
    {
        return pumpUntil([&] { return d.EndTestBtn->text() == QStringLiteral("Cancel Test"); }, seconds);
    }
};

class OutputTestMode : public OutputTestInWindow, public testing::WithParamInterface<const char*> {};

// The mode picked is the one the meter runs the test in; before the test
// nothing is sent, after it the meter has its settings back.
TEST_P(OutputTestMode, ThePickedAnalogueModeIsTheOneTested)
{
    start(GetParam());
    if (HasFatalFailure())
        return;
    const SUserConfig ramBefore = meterCopy(0), nvBefore = meterCopy(1);
    ASSERT_NE(ramBefore.Analog.Mode, CAnalogMode::an0_10V);
    runTest([&](TSysTestDialog& d) {
        d.analogModeButtons->button(2)->click();
        // The captions follow the pick where a send during a test would
        // go, at once.
        waitFor([&d] { return d.hundredPercent->text() == QStringLiteral("10V"); });
        EXPECT_EQ(d.hundredPercent->text(), QStringLiteral("10V"));
        EXPECT_EQ(meterCopy(0).Analog.Mode, ramBefore.Analog.Mode) << "nothing sent before a test";
        d.EndTestBtn->click();
        ASSERT_TRUE(testing(d, 5));
        const auto meterMode = [](CAnalogMode mode) {
            return [mode] { return meterCopy(0).Analog.Mode == mode; };
        };
        pumpUntil(meterMode(CAnalogMode::an0_10V), 1);
        EXPECT_EQ(meterCopy(0).Analog.Mode, CAnalogMode::an0_10V) << "the mode picked, while the test runs";
        // Picked during the test: sent at once.
        d.analogModeButtons->button(1)->click();
        pumpUntil(meterMode(CAnalogMode::an0_5V), 1);
        EXPECT_EQ(meterCopy(0).Analog.Mode, CAnalogMode::an0_5V);
        d.EndTestBtn->click();  // "Cancel Test"
    });
    waitFor([&] {
        const SUserConfig ram = meterCopy(0), nv = meterCopy(1);
        return std::memcmp(&ram, &ramBefore, sizeof ram) == 0 && std::memcmp(&nv, &nvBefore, sizeof nv) == 0;
    });
    const SUserConfig ramAfter = meterCopy(0), nvAfter = meterCopy(1);
    EXPECT_EQ(std::memcmp(&ramAfter, &ramBefore, sizeof ramAfter), 0);
    EXPECT_EQ(std::memcmp(&nvAfter, &nvBefore, sizeof nvAfter), 0);
}

// A test that switched the analogue mode and gave the settings back
// leaves the meter's RAM equal to its stored copy: the strip says so, and
// closing the program asks nothing.
TEST_P(OutputTestMode, AfterATestThatGaveEverythingBackExitAsksNothing)
{
    start(GetParam());
    if (HasFatalFailure())
        return;
    ASSERT_EQ(TMeterLink::userSettingsState, ssMatchesStored);
    runTest([&](TSysTestDialog& d) {
        d.analogModeButtons->button(2)->click();
        d.EndTestBtn->click();
        ASSERT_TRUE(testing(d, 5));
        d.EndTestBtn->click();  // "Cancel Test"
    });
    waitFor([this] {
        const SUserConfig ram = meterCopy(0), nv = meterCopy(1);
        return std::memcmp(&ram, &nv, sizeof ram) == 0 &&
               window_->settingsStateText() == "Settings match meter non-volatile memory";
    });
    const SUserConfig ram = meterCopy(0), nv = meterCopy(1);
    ASSERT_EQ(std::memcmp(&ram, &nv, sizeof ram), 0) << "the meter's RAM is its stored copy again";
    EXPECT_EQ(window_->settingsStateText().toStdString(), "Settings match meter non-volatile memory");
    ScriptedModalRunner runner;
    EXPECT_TRUE(window_->FormCloseQuery());
    EXPECT_TRUE(runner.ran.empty()) << runner.ran.front();
}

INSTANTIATE_TEST_SUITE_P(LumettoAndDorvex, OutputTestMode,
                         testing::Values("[cable 1]\nFamily=Lumetto\n", "[cable 1]\nFamily=Dorvex\n"));

// Opened and closed with Escape, no test run: nothing is sent, and the
// settings are still the stored ones, so closing the program asks nothing.
TEST_F(OutputTestInWindow, OpenedAndClosedWithoutATestSendsNothing)
{
    start();
    if (HasFatalFailure())
        return;
    ASSERT_EQ(TMeterLink::userSettingsState, ssMatchesStored);
    const auto sends = sim().callCount("Kiv3_3_SetUserConfig");
    runTest([&](TSysTestDialog& d) { d.analogModeButtons->button(1)->click(); });
    // Whatever the dialog's close would send has gone by the time the
    // windows show the meter's next reports.
    ASSERT_TRUE(nextReportsShown());
    EXPECT_EQ(sim().callCount("Kiv3_3_SetUserConfig"), sends);
    EXPECT_EQ(TMeterLink::userSettingsState, ssMatchesStored);
    ScriptedModalRunner runner;
    EXPECT_TRUE(window_->FormCloseQuery());
    EXPECT_TRUE(runner.ran.empty()) << runner.ran.front();
}

// The data logging page keeps the columns ticked through a test that
// changed the analogue mode; after the meter ended the test by itself, a
// level change starts nothing: "Start Test" is needed again.
TEST_F(OutputTestInWindow, ColumnsSurviveATestAndItsTimeOutNeedsStartTestAgain)
{
    start();
    if (HasFatalFailure())
        return;
    TDataLogForm& page = *window_->dataLogForm();
    QTableWidget* grid = page.ColumnsGrid;
    const auto checked = [grid] {
        std::vector<std::string> names;
        for (int r = 0; r < grid->rowCount(); ++r)
            if (grid->item(r, 2)->checkState() == Qt::Checked)
                names.push_back(grid->item(r, 1)->text().toStdString());
        return names;
    };
    for (const char* name : {"Flow", "Total (litre)", "Date/Time :"}) {
        const auto found = grid->findItems(QString::fromLatin1(name), Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << name;
        grid->item(found.front()->row(), 2)->setCheckState(Qt::Checked);
    }
    const std::vector<std::string> ticked = checked();
    ASSERT_EQ(ticked.size(), 3u);

    runTest([&](TSysTestDialog& d) {
        d.analogModeButtons->button(2)->click();
        d.EndTestBtn->click();
        ASSERT_TRUE(testing(d, 5));
        // The meter's own time (24.9 s) runs out; what follows is the point
        // here, not how long the meter counts, so its clock runs fast.
        ASSERT_EQ(sim().setClockRate(20.0), 0);
        const bool ended = pumpUntil([&] { return d.EndTestBtn->text() == QStringLiteral("Start Test"); }, 30);
        ASSERT_EQ(sim().setClockRate(1.0), 0);
        ASSERT_TRUE(ended);
        waitFor([] { return !TMeterLink::isInTestMode(); });
        EXPECT_FALSE(TMeterLink::isInTestMode());
        d.AnalogLevelEdit->editor()->setFocus();
        QTest::keyClick(d.AnalogLevelEdit->editor(), Qt::Key_Up);
        // A test started again would show in the meter's next statuses (ten
        // a second of its time): fifteen of them pass on fast clocks.
        ASSERT_TRUE(nextReportsShown(15));
        EXPECT_FALSE(TMeterLink::isInTestMode()) << "a level change started the test again";
        EXPECT_EQ(d.logic().testValues().byTime, 0);
        EXPECT_EQ(d.EndTestBtn->text(), QStringLiteral("Start Test"));
        testsupport::screenshot(d, "output-test-after-time-out");
    });
    waitFor([&] { return checked() == ticked; });
    EXPECT_EQ(checked(), ticked);
}

// --- A test cut by a cable pull ----------------------------------------------

class OutputTestWithCable : public OutputTestInWindow {
protected:
    TInterfaceFrame& frame() { return *window_->settingsFrame(); }
    static int reads() { return testsupport::sharedTraces().count("successfully retrieved settings in connectTimerTimer"); }
    std::string stateText() { return window_->settingsStateText().toStdString(); }
    void writeBoth(SUserConfig c)
    {
        SetUserConfigChecksum(c);
        ASSERT_EQ(sim().writeUserSettings(0, 0, &c), 0);
        ASSERT_EQ(sim().writeUserSettings(0, 1, &c), 0);
    }
    // The cable out, and the disconnection's message answered.
    void pull()
    {
        ASSERT_NO_FATAL_FAILURE(setClockRate(kStartClockRate));
        sim().plug(0, 0);
        const bool gone = pumpUntil([] { return !TMeterLink::connected; }, 10);
        ASSERT_NO_FATAL_FAILURE(setClockRate(1.0));
        ASSERT_TRUE(gone) << "the pulled cable was never seen";
        // The windows have taken the disconnection (its message, if any,
        // is asked in the same turn).
        ASSERT_TRUE(waitFor([this] { return stateText() == "Not connected"; }));
    }
    // The cable in again, until the connection has read the meter.
    void plugBack()
    {
        const int before = reads();
        ASSERT_NO_FATAL_FAILURE(setClockRate(kStartClockRate));
        sim().plug(0, 1);
        const bool back = pumpUntil(
            [before] {
                return reads() > before && TMeterLink::valid() && TMeterLink::userSettingsState >= ssMatchesRAM;
            },
            30);
        ASSERT_NO_FATAL_FAILURE(setClockRate(1.0));
        ASSERT_TRUE(back) << "the meter never came back";
        ASSERT_TRUE(settle()) << "the windows never caught up with the read";
    }
    // 0..10V picked, the test started and seen running, the cable pulled
    // and, with `cancelWhileOut`, "Cancel Test" pressed while it is out.
    void testCutByAPull(bool cancelWhileOut, const std::function<void(TSysTestDialog&)>& more = {})
    {
        prompt_.clear();
        runTest([&](TSysTestDialog& d) {
            d.analogModeButtons->button(2)->click();
            d.EndTestBtn->click();
            ASSERT_TRUE(testing(d, 5));
            ASSERT_EQ(meterCopy(0).Analog.Mode, CAnalogMode::an0_10V);
            // Told on every family: a meter that stores what it is sent
            // holds nothing unstored, but keeps the test's mode all the same.
            ASSERT_NO_FATAL_FAILURE(pull());
            EXPECT_EQ(prompt_.count("Meter disconnected before settings updated"), 1)
                << (prompt_.size() ? prompt_.last().text : std::string("nothing said"));
            if (cancelWhileOut) {
                d.EndTestBtn->click();  // "Cancel Test"
                EXPECT_FALSE(d.isVisible());
            }
            if (more)
                more(d);
        });
    }
    // Closing the program asks nothing.
    void exitAsksNothing()
    {
        ScriptedModalRunner runner;
        EXPECT_TRUE(window_->FormCloseQuery());
        EXPECT_TRUE(runner.ran.empty()) << runner.ran.front();
    }
};

// The meter connects, reports and goes away on its library's thread: the
// suites run under the thread sanitizer.
class ThreadedOutputTestCutByAPull : public OutputTestWithCable, public testing::WithParamInterface<const char*> {};
class ThreadedOutputTestCutOnALumetto : public OutputTestWithCable {};

// Cancelled while the cable is out, the test cannot give the meter its
// settings back; the meter keeps the test's mode in RAM, which is what the
// program last put there, so the re-plug's read agrees with what is
// remembered of it. The settings from before the test go back then: the
// frame never shows the test's mode as the meter's own, RAM is its stored
// copy again, and nothing asks to store.
TEST_P(ThreadedOutputTestCutByAPull, CancelledWhileTheCableIsOutTheSettingsGoBackAtTheRePlug)
{
    start(GetParam());
    if (HasFatalFailure())
        return;
    ASSERT_EQ(TMeterLink::userSettingsState, ssMatchesStored);
    const SUserConfig ramBefore = meterCopy(0), nvBefore = meterCopy(1);
    ASSERT_NE(ramBefore.Analog.Mode, CAnalogMode::an0_10V);
    const QString modeShown = frame().AnalogModeBox->currentText();
    ASSERT_NO_FATAL_FAILURE(testCutByAPull(true));
    ASSERT_EQ(meterCopy(0).Analog.Mode, CAnalogMode::an0_10V) << "nothing reaches a meter that is away";

    ASSERT_NO_FATAL_FAILURE(plugBack());
    const SUserConfig ram = meterCopy(0), nv = meterCopy(1);
    EXPECT_TRUE(sameSettings(ram, ramBefore)) << "RAM keeps analogue mode " << int(ram.Analog.Mode);
    EXPECT_TRUE(sameSettings(nv, nvBefore)) << "stored analogue mode " << int(nv.Analog.Mode);
    EXPECT_EQ(frame().AnalogModeBox->currentText(), modeShown);
    EXPECT_EQ(stateText(), "Settings match meter non-volatile memory");
    // A meter that stores what it is sent is also told what it had kept.
    EXPECT_EQ(frame().statusPanelText(2).toStdString().substr(0, std::string(TInterfaceFrameLogic::GivenBackText).size()),
              TInterfaceFrameLogic::GivenBackText);
    EXPECT_EQ(prompt_.size(), prompt_.count("Meter disconnected before settings updated")) << prompt_.last().text;
    exitAsksNothing();
}

// The dialog stays open through the pull and the re-plug: the test goes
// on with the test's mode (nothing is given back under it), and its end
// gives the settings back as a test that was never cut.
TEST_P(ThreadedOutputTestCutByAPull, TheDialogOpenAtTheRePlugGivesTheSettingsBackWhenItCloses)
{
    start(GetParam());
    if (HasFatalFailure())
        return;
    const SUserConfig ramBefore = meterCopy(0);
    const QString modeShown = frame().AnalogModeBox->currentText();
    ASSERT_NO_FATAL_FAILURE(testCutByAPull(false, [&](TSysTestDialog& d) {
        ASSERT_NO_FATAL_FAILURE(plugBack());
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(meterCopy(0).Analog.Mode, CAnalogMode::an0_10V) << "given back while the dialog is open";
    }));  // closed with Escape
    waitFor([&] {
        return sameSettings(meterCopy(0), ramBefore) && frame().AnalogModeBox->currentText() == modeShown &&
               stateText() == "Settings match meter non-volatile memory";
    });
    EXPECT_TRUE(sameSettings(meterCopy(0), ramBefore));
    EXPECT_EQ(frame().AnalogModeBox->currentText(), modeShown);
    EXPECT_EQ(stateText(), "Settings match meter non-volatile memory");
    exitAsksNothing();
}

// A test that gave everything back while connected leaves nothing unstored
// in what is remembered of the meter either: a re-plug reads its stored
// settings, and nothing asks to store them.
TEST_P(ThreadedOutputTestCutByAPull, ATestGivenBackWhileConnectedLeavesNothingToStoreAfterARePlug)
{
    start(GetParam());
    if (HasFatalFailure())
        return;
    runTest([&](TSysTestDialog& d) {
        d.analogModeButtons->button(2)->click();
        d.EndTestBtn->click();
        ASSERT_TRUE(testing(d, 5));
        d.EndTestBtn->click();  // "Cancel Test"
    });
    waitFor([this] { return stateText() == "Settings match meter non-volatile memory"; });
    ASSERT_EQ(stateText(), "Settings match meter non-volatile memory");
    ASSERT_NO_FATAL_FAILURE(pull());
    ASSERT_NO_FATAL_FAILURE(plugBack());
    EXPECT_EQ(stateText(), "Settings match meter non-volatile memory");
    exitAsksNothing();
}

INSTANTIATE_TEST_SUITE_P(Families, ThreadedOutputTestCutByAPull,
                         testing::Values("[cable 1]\nFamily=Lumetto\n", "[cable 1]\nFamily=Dorvex\n",
                                         "[cable 1]\nFamily=ProcessLumetto\n"));

// Behind the cable, at the re-plug, another meter (its own serial), or the
// same serials with other settings (edited while the cable was out): the
// settings from before the test are the first meter's, and none of it is
// sent to this one; the frame shows this meter's own settings.
TEST_F(ThreadedOutputTestCutOnALumetto, AnotherMeterBehindTheCableIsGivenNothingBack)
{
    struct TCase {
        const char* name;
        std::function<void(SUserConfig&)> otherMeter;  // the world changed; its settings given back
    };
    const TCase cases[] = {
        {"another meter, holding what the first one's RAM held",
         [this](SUserConfig& c) {
             c = meterCopy(0);
             ASSERT_EQ(sim().reset("[cable 1]\nFamily=Lumetto\nMeterSerial=MOTHER002\nPlugged=0\n"), 0);
             ASSERT_NO_FATAL_FAILURE(writeBoth(c));
         }},
        {"the same serials, other settings in both copies",
         [this](SUserConfig& c) {
             c = meterCopy(0);
             c.Cal.fScale = 7.0f;
             ASSERT_NO_FATAL_FAILURE(writeBoth(c));
         }},
    };
    for (const TCase& k : cases) {
        SCOPED_TRACE(k.name);
        restart();
        if (HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(testCutByAPull(true));
        SUserConfig theirs{};
        ASSERT_NO_FATAL_FAILURE(k.otherMeter(theirs));
        ASSERT_EQ(theirs.Analog.Mode, CAnalogMode::an0_10V);
        sim().clearCounts();
        ASSERT_NO_FATAL_FAILURE(plugBack());
        EXPECT_EQ(sim().callCount("Kiv3_3_SetUserConfig"), 0u) << "settings sent to another meter";
        EXPECT_TRUE(sameSettings(meterCopy(0), theirs));
        EXPECT_EQ(frame().AnalogModeBox->currentText(), QStringLiteral("0-10V"));
        EXPECT_EQ(stateText(), "Settings match meter non-volatile memory");
        EXPECT_NE(frame().statusPanelText(2).toStdString(), TInterfaceFrameLogic::GivenBackText);
        exitAsksNothing();
    }
}

// The meter refuses the give-back at the re-plug: the operator is told, the
// frame shows the settings from before the test (not the meter's RAM, which
// may hold the test's mode) as not matching the meter, and exit asks.
TEST_F(ThreadedOutputTestCutOnALumetto, AGiveBackTheMeterRefusesIsToldAtTheRePlug)
{
    start();
    if (HasFatalFailure())
        return;
    const QString modeShown = frame().AnalogModeBox->currentText();
    ASSERT_NO_FATAL_FAILURE(testCutByAPull(true));
    sim().failNext("Kiv3_3_SetUserConfig", 4, 2);
    ASSERT_NO_FATAL_FAILURE(plugBack());
    EXPECT_EQ(meterCopy(0).Analog.Mode, CAnalogMode::an0_10V);
    EXPECT_EQ(prompt_.count(TInterfaceFrameLogic::NotGivenBackText), 1);
    EXPECT_EQ(frame().AnalogModeBox->currentText(), modeShown);
    EXPECT_EQ(stateText(), "Settings do not match meter");
    ScriptedModalRunner runner;
    EXPECT_FALSE(window_->FormCloseQuery()) << "closing asked nothing";
    EXPECT_EQ(runner.ran.size(), 1u);
}

// --- A meter that stores what it is sent ---------------------------------------

// A Process Lumetto stores whatever it is sent, so a test cut by a pull
// leaves its 0..10V in the meter's permanent memory, where no restart takes
// it away.
class ThreadedOutputTestCutOnAProcessLumetto : public OutputTestWithCable {
protected:
    static constexpr const char* World = "[cable 1]\nFamily=ProcessLumetto\n";
    static std::string keptText(const char* before)
    {
        return std::string(TInterfaceFrameLogic::GivenBackText) +
               ": the meter had kept the test's analogue mode 0..10V in its permanent memory; before the test it "
               "held " + before;
    }
};

// Back in the same run, the meter is given its mode back and the frame says
// what it had kept; Exit has nothing left to say.
TEST_F(ThreadedOutputTestCutOnAProcessLumetto, AtTheRePlugTheFrameSaysWhatTheMeterHadKept)
{
    start(World);
    if (HasFatalFailure())
        return;
    const SUserConfig before = meterCopy(1);
    ASSERT_EQ(before.Analog.Mode, CAnalogMode::an4_20mA);
    ASSERT_NO_FATAL_FAILURE(testCutByAPull(true));
    ASSERT_EQ(meterCopy(1).Analog.Mode, CAnalogMode::an0_10V) << "the send stores";
    ASSERT_NO_FATAL_FAILURE(plugBack());
    EXPECT_TRUE(sameSettings(meterCopy(1), before)) << "stored mode " << int(meterCopy(1).Analog.Mode);
    EXPECT_EQ(frame().statusPanelText(2).toStdString(), keptText("4-20mA"));
    prompt_.clear();
    EXPECT_TRUE(window_->FormCloseQuery());
    EXPECT_EQ(prompt_.size(), 0) << prompt_.last().text;
}

// The program closed before the meter comes back: Exit says that the meter
// still holds the test's mode and what it held before. The meter's next
// connection, in the next run, gives that mode back and says so; it is
// given once, and to that meter only.
TEST_F(ThreadedOutputTestCutOnAProcessLumetto, ExitSaysWhatTheMeterKeepsAndItsNextConnectionGivesItBack)
{
    start(World);
    if (HasFatalFailure())
        return;
    const TMeterKey tested = TMeterLink::currentMeter();
    ASSERT_FALSE(tested.meterSerial.empty());
    const SUserConfig before = meterCopy(1);
    ASSERT_EQ(before.Analog.Mode, CAnalogMode::an4_20mA);
    ASSERT_NO_FATAL_FAILURE(testCutByAPull(true));
    ASSERT_EQ(meterCopy(1).Analog.Mode, CAnalogMode::an0_10V);

    prompt_.clear();
    EXPECT_TRUE(window_->FormCloseQuery());
    ASSERT_EQ(prompt_.count("still holds the test's analogue mode 0..10V in its permanent memory"), 1)
        << (prompt_.size() ? prompt_.last().text : std::string("nothing said"));
    const std::string told = prompt_.last().text;
    EXPECT_NE(told.find("before the test it held 4-20mA"), std::string::npos) << told;
    EXPECT_NE(told.find("cable " + tested.cableSerial + " (serial " + tested.meterSerial + ")"), std::string::npos)
        << told;
    EXPECT_EQ(meterCopy(1).Analog.Mode, CAnalogMode::an0_10V);

    // The next run, the same settings store; the meter comes back.
    testsupport::AbandonProgramForms(forms_);
    window_ = nullptr;
    testsupport::ResetLinkCore();
    testsupport::ResetWindowLogic();
    prompt_.clear();
    const int before2 = reads();
    ASSERT_NO_FATAL_FAILURE(setClockRate(kStartClockRate));
    sim().plug(0, 1);
    MakeProgramForms(forms_);
    window_ = forms_.mainForm.get();
    window_->show();
    const bool back = pumpUntil(
        [before2] { return reads() > before2 && TMeterLink::valid() && TMeterLink::userSettingsState >= ssMatchesRAM; },
        30);
    ASSERT_NO_FATAL_FAILURE(setClockRate(1.0));
    ASSERT_TRUE(back) << "the meter never came back";
    waitFor([&] {
        return frame().statusPanelText(2).toStdString() == keptText("4-20mA") &&
               frame().AnalogModeBox->currentText() == QStringLiteral("4-20mA") &&
               stateText() == "Settings match meter non-volatile memory";
    });
    EXPECT_TRUE(sameSettings(meterCopy(1), before)) << "stored mode " << int(meterCopy(1).Analog.Mode);
    EXPECT_TRUE(sameSettings(meterCopy(0), before));
    EXPECT_EQ(frame().statusPanelText(2).toStdString(), keptText("4-20mA"));
    EXPECT_EQ(frame().AnalogModeBox->currentText(), QStringLiteral("4-20mA"));
    EXPECT_EQ(stateText(), "Settings match meter non-volatile memory");
    EXPECT_EQ(registry::TRegistryView().readText(registry::OutputTestsLeft), "");
    // Nothing is left to tell.
    prompt_.clear();
    EXPECT_TRUE(window_->FormCloseQuery());
    EXPECT_EQ(prompt_.size(), 0) << prompt_.last().text;
}

// Exit's note lets the operator stay: Cancel keeps the program open, the
// meter plugged back is given its mode back now, and Exit then has nothing
// left to say.
TEST_F(ThreadedOutputTestCutOnAProcessLumetto, CancelAtExitsNoteKeepsTheProgramOpenForTheGiveBack)
{
    start(World);
    if (HasFatalFailure())
        return;
    const SUserConfig before = meterCopy(1);
    ASSERT_NO_FATAL_FAILURE(testCutByAPull(true));
    prompt_.clear();
    prompt_.answerFor = [](const testsupport::ScriptedPrompt::Question& q) {
        return q.buttons == platform::PromptButtons::OkCancel ? platform::PromptAnswer::Cancel
                                                              : platform::firstAnswer(q.buttons);
    };
    EXPECT_FALSE(window_->FormCloseQuery()) << "the program closed";
    ASSERT_EQ(prompt_.count("still holds the test's analogue mode 0..10V"), 1);
    const testsupport::ScriptedPrompt::Question note = prompt_.asked().back();
    EXPECT_EQ(note.buttons, platform::PromptButtons::OkCancel) << note.text;
    EXPECT_NE(note.text.find(TMainWindowLogic::OutputTestsStayText), std::string::npos) << note.text;
    EXPECT_FALSE(window_->logic().closeSequenceDone());

    // Still running: the meter comes back and is given its mode back.
    ASSERT_NO_FATAL_FAILURE(plugBack());
    waitFor([&] { return sameSettings(meterCopy(1), before); });
    EXPECT_TRUE(sameSettings(meterCopy(1), before)) << "stored mode " << int(meterCopy(1).Analog.Mode);
    EXPECT_EQ(frame().statusPanelText(2).toStdString(), keptText("4-20mA"));
    prompt_.clear();
    EXPECT_TRUE(window_->FormCloseQuery());
    EXPECT_EQ(prompt_.size(), 0) << prompt_.last().text;
    EXPECT_EQ(registry::TRegistryView().readText(registry::OutputTestsLeft), "");
}

// A later run with another meter on the tested meter's cable: Exit's note
// of the tested meter, still away, says that it comes from an earlier run
// instead of telling of a test just cut.
TEST_F(ThreadedOutputTestCutOnAProcessLumetto, ANoteFromAnEarlierRunSaysSo)
{
    start(World);
    if (HasFatalFailure())
        return;
    const TMeterKey tested = TMeterLink::currentMeter();
    ASSERT_NO_FATAL_FAILURE(testCutByAPull(true));
    prompt_.clear();
    EXPECT_TRUE(window_->FormCloseQuery());
    ASSERT_EQ(prompt_.count("still holds the test's analogue mode 0..10V"), 1);
    EXPECT_EQ(prompt_.last().text.rfind("An output test was cut with its meter disconnected: ", 0), 0u)
        << prompt_.last().text;

    testsupport::AbandonProgramForms(forms_);
    window_ = nullptr;
    testsupport::ResetLinkCore();
    testsupport::ResetWindowLogic();
    ASSERT_EQ(sim().reset("[cable 1]\nFamily=ProcessLumetto\nMeterSerial=MOTHER002\nPlugged=0\n"), 0);
    const int before = reads();
    ASSERT_NO_FATAL_FAILURE(setClockRate(kStartClockRate));
    sim().plug(0, 1);
    MakeProgramForms(forms_);
    window_ = forms_.mainForm.get();
    window_->show();
    const bool back = pumpUntil([before] { return reads() > before && TMeterLink::valid(); }, 30);
    ASSERT_NO_FATAL_FAILURE(setClockRate(1.0));
    ASSERT_TRUE(back);
    ASSERT_NE(TMeterLink::currentMeter(), tested) << "the same meter came back";
    ASSERT_TRUE(settle());
    prompt_.clear();
    EXPECT_TRUE(window_->FormCloseQuery());
    ASSERT_EQ(prompt_.size(), 1);
    const std::string told = prompt_.last().text;
    EXPECT_EQ(told.rfind("From an earlier run: an output test was cut with its meter disconnected: the meter on "
                         "cable " + tested.cableSerial + " (serial " + tested.meterSerial + ")",
                         0),
              0u)
        << told;
}

// What the close kept is given only to a meter that still shows the test's
// mode: one set to another mode meanwhile keeps it, and is told nothing.
TEST_F(ThreadedOutputTestCutOnAProcessLumetto, AMeterSetToAnotherModeMeanwhileKeepsIt)
{
    start(World);
    if (HasFatalFailure())
        return;
    ASSERT_NO_FATAL_FAILURE(testCutByAPull(true));
    EXPECT_TRUE(window_->FormCloseQuery());
    ASSERT_EQ(prompt_.count("still holds the test's analogue mode 0..10V"), 1);
    SUserConfig changed = meterCopy(1);
    changed.Analog.Mode = CAnalogMode::an0_5V;
    ASSERT_NO_FATAL_FAILURE(writeBoth(changed));

    testsupport::AbandonProgramForms(forms_);
    window_ = nullptr;
    testsupport::ResetLinkCore();
    testsupport::ResetWindowLogic();
    const int before = reads();
    ASSERT_NO_FATAL_FAILURE(setClockRate(kStartClockRate));
    sim().plug(0, 1);
    MakeProgramForms(forms_);
    window_ = forms_.mainForm.get();
    window_->show();
    const bool back = pumpUntil([before] { return reads() > before && TMeterLink::valid(); }, 30);
    ASSERT_NO_FATAL_FAILURE(setClockRate(1.0));
    ASSERT_TRUE(back);
    // The read shown: a give-back would have been said with it.
    ASSERT_TRUE(settle());
    EXPECT_EQ(meterCopy(1).Analog.Mode, CAnalogMode::an0_5V);
    EXPECT_NE(frame().statusPanelText(2).toStdString().rfind(TInterfaceFrameLogic::GivenBackText, 0), 0u);
    EXPECT_EQ(registry::TRegistryView().readText(registry::OutputTestsLeft), "");
}

}  // namespace
