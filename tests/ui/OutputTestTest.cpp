// The output test through the real dialog against the simulated world: it
// sends the analogue mode picked, and only when a test runs; opening and
// closing it without a test changes nothing in the meter; the data logging
// page keeps its columns through a test; after the meter's own time-out
// only "Start Test" starts a test again.
#include "core/MeterLink.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/qt/ProgramInWorld.h"
#include "tests/support/qt/Screenshot.h"
#include "ui/DataLogPage.h"
#include "ui/TestOutputsDlg.h"
#include "ui/DqSpinEdit.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <cstring>
#include <string>
#include <vector>

namespace {

SUserConfig meterCopy(int nv)
{
    SUserConfig c{};
    EXPECT_EQ(sim().readUserSettings(0, nv, &c), 0);
    return c;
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
        pumpFor(0.3);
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
    pumpFor(0.5);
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
    ASSERT_EQ(TMeterLink::userSettingsState, 3);
    runTest([&](TSysTestDialog& d) {
        d.analogModeButtons->button(2)->click();
        d.EndTestBtn->click();
        ASSERT_TRUE(testing(d, 5));
        d.EndTestBtn->click();  // "Cancel Test"
    });
    pumpFor(0.5);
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
    ASSERT_EQ(TMeterLink::userSettingsState, 3);
    const auto sends = sim().callCount("Kiv3_3_SetUserConfig");
    runTest([&](TSysTestDialog& d) { d.analogModeButtons->button(1)->click(); });
    pumpFor(0.3);
    EXPECT_EQ(sim().callCount("Kiv3_3_SetUserConfig"), sends);
    EXPECT_EQ(TMeterLink::userSettingsState, 3);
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
        pumpFor(0.5);
        EXPECT_FALSE(TMeterLink::isInTestMode());
        d.AnalogLevelEdit->editor()->setFocus();
        QTest::keyClick(d.AnalogLevelEdit->editor(), Qt::Key_Up);
        // A test started again would show in the meter's next statuses (ten
        // a second of its time): fifteen of them pass on fast clocks.
        ASSERT_NO_FATAL_FAILURE(setClockRate(5.0));
        pumpFor(0.3);
        ASSERT_NO_FATAL_FAILURE(setClockRate(1.0));
        EXPECT_FALSE(TMeterLink::isInTestMode()) << "a level change started the test again";
        EXPECT_EQ(d.logic().testValues().byTime, 0);
        EXPECT_EQ(d.EndTestBtn->text(), QStringLiteral("Start Test"));
        testsupport::screenshot(d, "output-test-after-time-out");
    });
    pumpFor(0.5);
    EXPECT_EQ(checked(), ticked);
}

}  // namespace
