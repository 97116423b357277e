// A meter that stays connected but stops reporting, in the program's
// windows against the simulated world: the main window's status says so and
// the live values (the flow details' rows and LCD, the advanced page's
// signal bars and total) are marked as the meter's last ones, until it
// reports again; a meter that goes away meanwhile is told as a disconnected
// one.
#include "tests/support/qt/ProgramInWorld.h"
#include "tests/support/qt/Screenshot.h"
#include "tests/support/qt/TimerTicks.h"

#include "core/Palette.h"
#include "ui/AdvancedUserSettings.h"
#include "ui/LCDDisplay.h"
#include "ui/controls/ControlColours.h"
#include "ui/controls/DrawStringGrid.h"
#include "ui/controls/LCD_836_100.h"
#include "ui/logic/ConnectionSequence.h"

#include <gtest/gtest.h>

#include <QLabel>

#include <string>

namespace {

constexpr const char* Silent = "No report from the meter for ";

class SilentMeter : public testsupport::ProgramInWorld {
protected:
    void start()
    {
        ProgramInWorld::start("[cable 1]\nFamily=Lumetto\nRipple=0\n");
        if (HasFatalFailure())
            return;
        ASSERT_EQ(sim().setFlow(0, 0.25f), 0);
        // The flow details show records only while in sight.
        window_->SelectPageByCaption(TLCDForm::Caption);
        const int shown = lcd().logic().iShownCount;
        ASSERT_TRUE(waitFor([&] { return lcd().isVisible() && lcd().logic().iShownCount >= shown + 3; }))
            << "the flow details never showed the meter's records";
        ASSERT_TRUE(lcd().logic().flowRow() && lcd().logic().totalRow());
    }

    TLCDForm& lcd() { return *forms_.lcdForm; }
    TAdvancedUserForm& advanced() { return *forms_.advancedUserForm; }
    std::string progressPanel() const { return window_->statusPanelText(2).toStdString(); }
    bool saysSilent() const { return progressPanel().rfind(Silent, 0) == 0; }
    // The grid row of a row of the flow details' table.
    int gridRowOf(const TTableRow* row)
    {
        for (int r = 1; r <= TLCDFormLogic::MaxRows; ++r)
            if (lcd().logic().rowOfGridRow(r) == row)
                return r;
        return -1;
    }
    std::string conditionShown(const TTableRow* row) { return lcd().ParameterGrid->Cells(2, gridRowOf(row)); }

    // How every value of the windows looks: as the meter's last report
    // (stale) or as live ones.
    void expectValuesLook(bool stale)
    {
        const TLCDFormLogic& l = lcd().logic();
        EXPECT_EQ(l.stale(), stale);
        EXPECT_EQ(lcd().LCD_836_100->Colour(), stale ? TLCDFormLogic::StalePanelColour : TLCDFormLogic::PanelColour);
        const std::string condition = stale ? TLCDFormLogic::StaleCondition : "";
        EXPECT_EQ(conditionShown(l.flowRow()), condition);
        EXPECT_EQ(conditionShown(l.totalRow()), condition);
        EXPECT_EQ(l.CellTextColour(*l.flowRow(), 1), stale ? TLCDFormLogic::StaleTextColour : l.flowRow()->TextColour);
        // Every signal bar is a grey while stale; those inside the receive
        // window are in colour while live.
        int grey = 0;
        for (const TSignalBar& bar : advanced().AmplitudeGraph->bars()) {
            const TRgb c = RgbOf(bar.colour);
            grey += c.r == c.g && c.g == c.b;
        }
        if (stale)
            EXPECT_EQ(grey, SignalBarCount) << "grey bars";
        else
            EXPECT_LT(grey, SignalBarCount) << "grey bars";
        EXPECT_EQ(advanced().ltotalAccFlow->palette().color(QPalette::Active, QPalette::WindowText) ==
                      ColourToQt(TAdvancedPageLogic::StaleTextColour),
                  stale);
    }
};

// Silent: the status tells how long, and counts on; the values are marked.
// Reporting again: the mark goes with the first report, not at the connect
// timer's next look (the timer is slowed to make the difference plain), and
// the values follow the meter again.
TEST_F(SilentMeter, IsToldAndItsValuesMarkedUntilItReportsAgain)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(progressPanel(), "Meter running...");
    expectValuesLook(false);

    ASSERT_EQ(sim().setSilent(0, 1), 0);
    ASSERT_TRUE(waitFor([&] { return saysSilent(); }, 10)) << progressPanel();
    const std::string first = progressPanel();
    const int seconds = std::stoi(first.substr(std::string(Silent).size()));
    EXPECT_GE(seconds, TReportWatch::MinSilence_ms / 1000);
    EXPECT_EQ(first, Silent + std::to_string(seconds) + " s");
    EXPECT_TRUE(TMeterLink::connected);
    EXPECT_EQ(window_->statusPanelText(3).toStdString(), "Meter : " + TMeterLink::USBSerial());
    expectValuesLook(true);
    testsupport::screenshot(*window_, "silent-meter-main-window");
    testsupport::screenshot(lcd(), "silent-meter-flow-details");
    ASSERT_TRUE(waitFor([&] { return saysSilent() && progressPanel() != first; }, 5))
        << "the silence's length is not kept up: " << progressPanel();
    EXPECT_GT(std::stoi(progressPanel().substr(std::string(Silent).size())), seconds);

    // The connect timer at a tenth of its pace, once it has ticked at it.
    setClockRate(1.0);
    SetCoreWaitRate(0.1);
    {
        testsupport::TimerTicks ticks(window_->connectTimer());
        ASSERT_TRUE(pumpUntil([&] { return ticks.count() >= 1; }, 5));
    }
    testsupport::TimerTicks ticks(window_->connectTimer());
    const int shown = lcd().logic().iShownCount;
    ASSERT_EQ(sim().setSilent(0, 0), 0);
    ASSERT_TRUE(waitFor([&] { return progressPanel() == "Meter running..."; }, 5)) << progressPanel();
    EXPECT_EQ(ticks.count(), 0) << "the mark went at a tick of the connect timer";
    SetCoreWaitRate(1.0);
    ASSERT_TRUE(waitFor([&] { return lcd().logic().iShownCount >= shown + 2; }));
    expectValuesLook(false);
}

// A silent meter that goes away is a disconnected one (the disconnect's
// own texts, no silence counted on); the next meter's reports take the
// mark off the values.
TEST_F(SilentMeter, ThatGoesAwayIsToldAsDisconnected)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(sim().setSilent(0, 1), 0);
    ASSERT_TRUE(waitFor([&] { return saysSilent(); }, 10)) << progressPanel();

    ASSERT_EQ(sim().plug(0, 0), 0);
    ASSERT_TRUE(waitFor([&] {
        return window_->statusPanelText(3) == "Meter:disconnected" && progressPanel() == "Waiting for connection ...";
    }, 10)) << progressPanel();
    {
        // The connect timer's next looks say nothing of a silence.
        testsupport::TimerTicks ticks(window_->connectTimer());
        ASSERT_TRUE(pumpUntil([&] { return ticks.count() >= 3; }, 10));
        EXPECT_EQ(progressPanel(), "Waiting for connection ...");
    }

    ASSERT_EQ(sim().setSilent(0, 0), 0);
    ASSERT_EQ(sim().plug(0, 1), 0);
    setClockRate(kStartClockRate);
    const bool running = pumpUntil([&] { return progressPanel() == "Meter running..." && TMeterLink::valid(); }, 30);
    setClockRate(1.0);
    ASSERT_TRUE(running) << progressPanel();
    ASSERT_TRUE(waitFor([&] { return !lcd().logic().stale(); })) << "the values stayed marked";
    EXPECT_FALSE(window_->sequence().meterSilent());
}

}  // namespace
