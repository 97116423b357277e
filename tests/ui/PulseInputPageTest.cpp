// The pulse-input page in the real main window against the simulated Tessiq
// displays (old firmware: the 16-bit table in the user settings; new: the
// float table of its own): the tab's rows, a typed value reaching the
// meter's RAM after the typing pause, Enter committing at once, the
// smoothing bar's short pause, and the tab hidden for a flow meter.
//
// With VARSEN_SCREENSHOT_DIR set, the test leaves pictures of the tab there
// (run under a real X server, e.g. xvfb-run, with QT_QPA_PLATFORM=xcb).
#include "core/DelayedRunner.h"
#include "core/DqtUtils.h"
#include "core/MeterLink.h"
#include "platform/Platform.h"
#include "tests/support/qt/ProgramInWorld.h"
#include "tests/support/qt/Screenshot.h"
#include "tests/support/LinkCore.h"
#include "tests/support/MemorySettingsStore.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/ScriptedPrompt.h"
#include "tests/support/SimControl.h"
#include "tests/support/TraceCollector.h"
#include "ui/controls/FeaturePages.h"
#include "ui/InterfacePanel.h"
#include "ui/PlatformQt.h"
#include "ui/ProgramForms.h"
#include "ui/PulseInputConfigPanel.h"
#include "ui/UserMain.h"
#include "firmware/ProgramFPGA.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using testsupport::screenshot;

class PulseInputPage : public testsupport::ProgramInWorld {
protected:
    void start(const char* config)
    {
        ProgramInWorld::start(config);
        page_ = forms_.pulseInputForm;
    }
    SUserConfig meterRAM()
    {
        SUserConfig c{};
        EXPECT_EQ(sim().readUserSettings(0, 0, &c), 0);
        return c;
    }
    // The operator types `text` into a cell (data row `row`, from 1).
    QLineEdit* typeInto(int row, int column, const QString& text)
    {
        QTableWidget* grid = page_->grKFactorGrid;
        grid->setFocus();
        grid->setCurrentCell(row - 1, column);
        grid->editItem(grid->item(row - 1, column));
        QLineEdit* editor = nullptr;
        for (QLineEdit* e : grid->viewport()->findChildren<QLineEdit*>())
            if (e->isVisible())
                editor = e;
        EXPECT_NE(editor, nullptr);
        if (!editor)
            return nullptr;
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(editor, text);
        return editor;
    }
    void selectTab()
    {
        window_->featurePages()->setCurrentWidget(page_);
        QCoreApplication::processEvents();
    }

    TPulseInputForm* page_ = nullptr;
};

TEST_F(PulseInputPage, OldFirmwareEditsTheSixPairsOfTheUserSettings)
{
    start("[cable 1]\nFamily=Tessiq\nAppVersion=0x1005\n");
    ASSERT_TRUE(window_->featurePages()->isPageVisible(page_));
    selectTab();
    EXPECT_EQ(page_->grKFactorGrid->rowCount(), 6);
    EXPECT_NE(page_->grKFactorGrid->toolTip().indexOf(QStringLiteral("+/-0.05%")), -1);
    screenshot(*window_, "pulse-input-old-tessiq");

    // Enter commits at once, rounded to four significant digits.
    QLineEdit* editor = typeInto(1, 0, QStringLiteral("12.3456"));
    ASSERT_NE(editor, nullptr);
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(testsupport::PumpUntil(
        [&] { return meterRAM().Advanced.Correction[0][0] == EncodeFloat16Rounded(11, 12.35f); }, 5))
        << DecodeFloat16(meterRAM().Advanced.Correction[0][0], 11);
    EXPECT_EQ(page_->grKFactorGrid->item(0, 0)->text().toStdString(), NiceNumberStr(12.35f));

    // The bar commits half a second after it moves, through the link.
    page_->responsetimeSB->setValue(1);
    EXPECT_TRUE(page_->UpdateSettingsTimer->isActive());
    EXPECT_EQ(page_->UpdateSettingsTimer->interval(), 500);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return (meterRAM().Advanced.wAdditionalSettings & AdvancedResponseTimeBits) >> AdvancedResponseTimeShift == 1; }, 3));
    EXPECT_EQ(page_->responseTimeLB->text(), QStringLiteral("Response time=1s"));
    EXPECT_FALSE(page_->cbAutoSmooth->isEnabled());
}

TEST_F(PulseInputPage, NewFirmwareCommitsTheTableAfterTheTypingPause)
{
    start("[cable 1]\nFamily=Tessiq\nAppVersion=0x1205\n");
    selectTab();
    EXPECT_EQ(page_->grKFactorGrid->rowCount(), 10);
    screenshot(*window_, "pulse-input-new-tessiq");

    const SUserConfig before = meterRAM();
    TMeterLink::userSettingsState = ssMatchesStored;
    QLineEdit* editor = typeInto(5, 0, QStringLiteral("7.5"));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(TMeterLink::userSettingsState, ssDiffers);
    EXPECT_TRUE(page_->UpdateSettingsTimer->isActive());
    EXPECT_EQ(page_->UpdateSettingsTimer->interval(), 4000);
    QTest::keyClick(editor, Qt::Key_Tab);  // the cell takes the text, no commit
    SAdjustment table{};
    ASSERT_EQ(TMeterLink::link->GetLinearisation(table), CResponse::rsOK);
    EXPECT_NE(table.Points[4].fXPosition, 7.5f);
    // The pause ends: the table reaches the meter (sorted by flow), the
    // 16-bit pairs stay as they were.
    ASSERT_TRUE(testsupport::PumpUntil(
        [&] {
            SAdjustment t{};
            if (TMeterLink::link->GetLinearisation(t) != CResponse::rsOK)
                return false;
            for (const SAdjStep& p : t.Points)
                if (p.fXPosition == 7.5f)
                    return true;
            return false;
        },
        8));
    const SUserConfig after = meterRAM();
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(after.Advanced.Correction[i][1], before.Advanced.Correction[i][1]) << i;

    // Leaving the grid fills empty cells with 0.
    page_->grKFactorGrid->item(9, 1)->setText(QString());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(page_->grKFactorGrid, &leave);
    EXPECT_EQ(page_->grKFactorGrid->item(9, 1)->text(), QStringLiteral("0"));
}

// The settings frame's cut-off edit carries the pulse-input page's hint,
// worked out from the display's pulse rate and response time, in place of
// the frame's own.
TEST_F(PulseInputPage, TheCutOffEditShowsThePageHint)
{
    start("[cable 1]\nFamily=Tessiq\nAppVersion=0x1205\n");
    QLineEdit* cutOff = window_->settingsFrame()->LowFlowCutOffEdit;
    ASSERT_NE(cutOff, nullptr);
    EXPECT_TRUE(testsupport::PumpUntil(
        [&] { return cutOff->toolTip().startsWith(QStringLiteral("Flow rates below this")); }, 5))
        << cutOff->toolTip().toStdString();
}

TEST_F(PulseInputPage, AFlowMeterHasNoPulseInputTab)
{
    start("[cable 1]\nFamily=Lumetto\n");
    EXPECT_FALSE(window_->featurePages()->isPageVisible(page_));
}

}  // namespace
