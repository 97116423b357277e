// Every number a person types that reaches a meter, in the real windows
// against the simulated world: the pin frames, the pulse-input grid, the
// advanced page's time-out and the output test's frequencies take a finite
// number in their range with either separator; any other text stays on
// screen in the error colour with a hint naming the range, and its field is
// not sent. A refused field holds back only itself, and while one stands
// the actions that would leave it behind ask first.
#include "core/DqtUtils.h"
#include "core/MeterLink.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/SimControl.h"
#include "tests/support/qt/ProgramInWorld.h"
#include "ui/AdvancedUserSettings.h"
#include "ui/InterfacePanel.h"
#include "ui/NumberEditQt.h"
#include "ui/PinIO.h"
#include "ui/PinSelection.h"
#include "ui/PulseInputConfigPanel.h"
#include "ui/TestOutputsDlg.h"
#include "ui/UserMain.h"
#include "ui/controls/ControlColours.h"
#include "ui/controls/FeaturePages.h"
#include "ui/controls/StatusPanel.h"
#include "ui/logic/ControlState.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Texts no number field takes, whatever its range.
const char* const NoNumbers[] = {"abc", "1e40", "inf", "1.5.1", "1,234.5", "12x", ""};

class NumberFieldsInWindow : public testsupport::ProgramInWorld {
protected:
    TInterfaceFrame& frame() { return *window_->settingsFrame(); }
    static void type(QLineEdit* edit, const QString& text) { typeInto(edit, text); }
    // The whole text at once, as a paste.
    void paste(QLineEdit* edit, const QString& text)
    {
        edit->setFocus();
        edit->selectAll();
        if (text.isEmpty())
            edit->del();
        else
            edit->insert(text);
    }
    void typeAndEnter(QLineEdit* edit, const QString& text)
    {
        typeIntoAndEnter(edit, text);
        // Enter commits at once; what the commit handed to the windows, done.
        EXPECT_TRUE(settle());
    }
    std::string status() { return frame().statusPanelText(2).toStdString(); }
};

// Pulses per unit and both thresholds of a pin frame, on each family with
// pins.
class PinFrameNumbers : public NumberFieldsInWindow, public testing::WithParamInterface<const char*> {};

TEST_P(PinFrameNumbers, PinFrameEditsTakeOnlyNumbersInTheirRange)
{
    start(GetParam());
    if (HasFatalFailure())
        return;
    ASSERT_GT(TMeterLink::link->numberOfPins(), 0);
    struct TEditCase {
        const char* name;  // as the status names it
        COutputType output;
        QLineEdit* TPinFrame::*edit;
        TEditState TPinFrameControls::*state;
        std::function<float(const SUserConfig&)> field;
    };
    const TEditCase edits[] = {
        {"pulses per unit", COutputType::otPulse, &TPinFrame::OutPulseRateEdit, &TPinFrameControls::OutPulseRateEdit,
         [](const SUserConfig& s) { return s.Pins[0].fPulsePerUnit; }},
        {"low threshold", COutputType::otAlarmDual, &TPinFrame::OutRateFlowEdit, &TPinFrameControls::OutRateFlowEdit,
         [](const SUserConfig& s) { return s.Pins[0].fFlowThresholdLow; }},
        {"high threshold", COutputType::otAlarmDual, &TPinFrame::OutRateFlowHighEdit,
         &TPinFrameControls::OutRateFlowHighEdit, [](const SUserConfig& s) { return s.Pins[0].fFlowThresholdHigh; }},
    };
    std::vector<const char*> refused(std::begin(NoNumbers), std::end(NoNumbers));
    refused.push_back("5e9");  // a number, past what the field takes
    for (const TEditCase& e : edits) {
        SCOPED_TRACE(e.name);
        meterHolds([&](SUserConfig& s) {
            SDigitalPinSettings& p = s.Pins[0];
            p.PinMode = CPinType::ptOutput;
            p.OutputMode = e.output;
            p.byOptions = 0;
            p.byHysteresis = 0;
            p.fPulsePerUnit = 10;
            p.fFlowThresholdLow = 1;
            p.fFlowThresholdHigh = 9;
        });
        TPinFrame* pin = frame().PinDetailFrames[0];
        QLineEdit* edit = pin->*e.edit;
        ASSERT_TRUE(edit->isVisible());
        const std::string hint =
            NumberRangeHint(TPinFrameLogic::NumberRows()[static_cast<std::size_t>(
                e.edit == &TPinFrame::OutPulseRateEdit ? PinPulses
                : e.edit == &TPinFrame::OutRateFlowEdit ? PinLowThreshold
                                                        : PinHighThreshold)].range);
        for (const char* text : refused) {
            SCOPED_TRACE(text);
            const float before = e.field(meterCopy(0));
            typeAndEnter(edit, QString::fromLatin1(text));
            EXPECT_EQ(e.field(meterCopy(0)), before) << "sent";
            EXPECT_EQ(edit->text().toStdString(), text);
            EXPECT_EQ((frame().logic().controls().PinDetailFrames[0].*e.state).colour, clErrorColour);
            EXPECT_EQ(edit->toolTip().toStdString(), hint);
            EXPECT_EQ(status().rfind("Settings not sent: ", 0), 0u) << status();
            EXPECT_NE(status().find(e.name), std::string::npos) << status();
        }
        // Either separator; the look goes with a value taken.
        typeAndEnter(edit, QStringLiteral("1,5"));
        EXPECT_EQ(e.field(meterCopy(0)), 1.5f);
        EXPECT_NE((frame().logic().controls().PinDetailFrames[0].*e.state).colour, clErrorColour);
        EXPECT_NE(edit->toolTip().toStdString(), hint);
        EXPECT_EQ(status().find("Settings not sent"), std::string::npos) << status();
    }
}

INSTANTIATE_TEST_SUITE_P(Families, PinFrameNumbers,
                         testing::Values("[cable 1]\nFamily=Lumetto\n", "[cable 1]\nFamily=Lumetto-3.2\n",
                                         "[cable 1]\nFamily=ProcessLumetto\n", "[cable 1]\nFamily=Dorvex\n",
                                         "[cable 1]\nFamily=TessiqD\n"));

// The advanced page's liquid-detection time-out: whole seconds 0..31, and
// nothing past them is sent as 31.
TEST_F(NumberFieldsInWindow, TheTimeOutTakesOnlyWholeSecondsTheMeterHolds)
{
    start();
    if (HasFatalFailure())
        return;
    TAdvancedUserForm* page = forms_.advancedUserForm;
    window_->SelectPageByCaption("Advanced");
    ASSERT_TRUE(pumpUntil([page] { return page->isVisible(); }, 5));
    QLineEdit* edit = page->leFlowDetectionTimeout;
    ASSERT_TRUE(edit->isVisibleTo(page) && edit->isEnabled());
    typeAndEnter(edit, QStringLiteral("7"));
    ASSERT_EQ(meterCopy(0).Advanced.byNoLiquidTC, 7);
    std::vector<const char*> refused(std::begin(NoNumbers), std::end(NoNumbers));
    for (const char* more : {"32", "40", "-1", "2.5", "1,0"})
        refused.push_back(more);
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        typeAndEnter(edit, QString::fromLatin1(text));
        // Refused at once, where a send would go.
        waitFor([&] {
            return edit->text().toStdString() == text &&
                   page->pageLogic().controls().leFlowDetectionTimeout.colour == clErrorColour &&
                   status().find("Liquid detection timeout") != std::string::npos;
        });
        EXPECT_EQ(meterCopy(0).Advanced.byNoLiquidTC, 7) << "sent";
        EXPECT_EQ(edit->text().toStdString(), text);
        EXPECT_EQ(page->pageLogic().controls().leFlowDetectionTimeout.colour, clErrorColour);
        EXPECT_EQ(edit->toolTip().toStdString(), "Enter a whole number from 0 to 31");
        EXPECT_NE(status().find("Liquid detection timeout"), std::string::npos) << status();
    }
    typeAndEnter(edit, QStringLiteral("31"));
    waitFor([&] {
        return meterCopy(0).Advanced.byNoLiquidTC == 31 &&
               edit->toolTip().toStdString() == TAdvancedPageLogic::TimeoutHint;
    });
    EXPECT_EQ(meterCopy(0).Advanced.byNoLiquidTC, 31);
    EXPECT_EQ(edit->toolTip().toStdString(), TAdvancedPageLogic::TimeoutHint);
    EXPECT_NE(page->pageLogic().controls().leFlowDetectionTimeout.colour, clErrorColour);
}

// The time-out typed a key at a time: "40" sends neither 4 nor 40 (which it
// refuses) and "25" nothing until Return, which sends 25 alone.
TEST_F(NumberFieldsInWindow, TheTimeOutTypedKeyByKeyReachesTheMeterOnlyOnReturn)
{
    start();
    if (HasFatalFailure())
        return;
    meterHolds([](SUserConfig& s) { s.Advanced.byNoLiquidTC = 7; });
    TAdvancedUserForm* page = forms_.advancedUserForm;
    window_->SelectPageByCaption("Advanced");
    ASSERT_TRUE(pumpUntil([page] { return page->isVisible(); }, 5));
    QLineEdit* edit = page->leFlowDetectionTimeout;
    ASSERT_TRUE(edit->isVisibleTo(page) && edit->isEnabled());
    auto sends = [] { return testsupport::sharedTraces().count("InterfacePanel SendingSettings 0"); };
    const int before = sends();
    typeInto(edit, QStringLiteral("40"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(sends(), before) << "sent on a keystroke";
    EXPECT_EQ(meterCopy(0).Advanced.byNoLiquidTC, 7);
    QTest::keyClick(edit, Qt::Key_Return);
    waitFor([&] { return status().find("Liquid detection timeout") != std::string::npos; });
    EXPECT_EQ(meterCopy(0).Advanced.byNoLiquidTC, 7) << "4 or 40 sent";
    EXPECT_EQ(page->pageLogic().controls().leFlowDetectionTimeout.colour, clErrorColour);

    const int typed = sends();
    typeInto(edit, QStringLiteral("25"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(sends(), typed) << "sent on a keystroke";
    EXPECT_EQ(meterCopy(0).Advanced.byNoLiquidTC, 7) << "2 sent";
    QTest::keyClick(edit, Qt::Key_Return);
    waitFor([] { return meterCopy(0).Advanced.byNoLiquidTC == 25; });
    EXPECT_EQ(meterCopy(0).Advanced.byNoLiquidTC, 25);
    EXPECT_EQ(sends(), typed + 1) << "one send, of the value typed";
    EXPECT_NE(page->pageLogic().controls().leFlowDetectionTimeout.colour, clErrorColour);
}

// Every number field of every settings page commits the same way: typed a
// key at a time it sends nothing (each key only restarts the typing pause,
// "1" of "12" is no value anyone typed), and it is sent on Return, on
// leaving it and when the typing pause ends. The walk takes every edit the
// pages show for a meter whose settings show them all, so a field wired to
// commit on a keystroke fails it, whichever it is.
class EveryNumberField : public NumberFieldsInWindow, public testing::WithParamInterface<const char*> {};

TEST_P(EveryNumberField, CommitsOnReturnLeavingOrThePauseNeverOnAKey)
{
    start(GetParam());
    if (HasFatalFailure())
        return;
    meterHolds([](SUserConfig& s) {
        s.Display.Units = CUnitType::utkg;  // the density typed
        s.Relay.RelayMode = CRelayMode::rmRate;
        s.Analog.Mode = CAnalogMode::an4_20mA;
        SDigitalPinSettings& pulse = s.Pins[0];
        pulse.PinMode = CPinType::ptOutput;
        pulse.OutputMode = COutputType::otPulse;
        pulse.byOptions = PinSynchronous | PinFixedWidth;
        pulse.byFixedWidth = 10;
        pulse.fPulsePerUnit = 1;
        SDigitalPinSettings& alarm = s.Pins[1];
        alarm.PinMode = CPinType::ptOutput;
        alarm.OutputMode = COutputType::otAlarmDual;
        alarm.byOptions = 0;
        alarm.fFlowThresholdLow = 1;
        alarm.fFlowThresholdHigh = 9;
    });
    // Every send of the settings to the meter's RAM, on whichever library
    // the meter has.
    auto sends = [] { return testsupport::sharedTraces().count("InterfacePanel SendingSettings 0"); };
    enum class CWay { Return, Leave, Pause };
    const char* const wayNames[] = {"Return", "leaving", "the typing pause"};
    std::vector<std::string> walked;
    int next = 0;
    auto walk = [&](QWidget* page) {
        for (QLineEdit* edit : page->findChildren<QLineEdit*>()) {
            if (!edit->isVisible() || !edit->isEnabled() || edit->isReadOnly())
                continue;
            const CWay way = static_cast<CWay>(next++ % 3);
            const std::string name = edit->objectName().toStdString();
            SCOPED_TRACE(name + ", committed by " + wayNames[static_cast<int>(way)]);
            walked.push_back(name);
            EXPECT_TRUE(IsNumberEdit(edit)) << "not wired as a number edit";
            const QString value = edit->text() == QStringLiteral("12") ? QStringLiteral("13") : QStringLiteral("12");
            const SUserConfig before = meterCopy(0);
            const int sendsBefore = sends();
            QElapsedTimer typing;
            typing.start();
            typeInto(edit, value);
            const int onKeys = sends() - sendsBefore;
            EXPECT_TRUE(settle());
            // Checked before the pause could have ended it.
            if (typing.elapsed() < TInterfaceFrame::UpdateSettingsInterval_ms / 2) {
                EXPECT_EQ(onKeys, 0) << "sent on a keystroke";
                EXPECT_EQ(sends(), sendsBefore) << "sent before the edit was done";
                const SUserConfig ram = meterCopy(0);
                EXPECT_EQ(std::memcmp(&ram, &before, sizeof ram), 0) << "the meter holds a value half typed";
            }
            switch (way) {
            case CWay::Return: QTest::keyClick(edit, Qt::Key_Return); break;
            case CWay::Leave: window_->setFocus(); break;
            case CWay::Pause: break;
            }
            EXPECT_TRUE(waitFor([&] { return sends() > sendsBefore; }, 10)) << "never sent";
            const SUserConfig ram = meterCopy(0);
            EXPECT_NE(std::memcmp(&ram, &before, sizeof ram), 0) << "the value typed never reached the meter";
            EXPECT_EQ(status().find("Settings not sent"), std::string::npos) << status();
            // Left (a field the pause committed commits once more on
            // leaving), before the next field is typed.
            window_->setFocus();
            EXPECT_TRUE(settle());
        }
    };
    walk(&frame());
    TAdvancedUserForm* advanced = forms_.advancedUserForm;
    if (TMeterLink::link->hasSW(SoftwareFeatures::hasNoFluidAlarm)) {
        window_->SelectPageByCaption("Advanced");
        ASSERT_TRUE(pumpUntil([advanced] { return advanced->isVisible(); }, 5));
        walk(advanced);
        EXPECT_NE(std::find(walked.begin(), walked.end(), "leFlowDetectionTimeout"), walked.end());
    }
    std::vector<const char*> expected = {"SetFactorEdit", "DensityEdit", "LowFlowCutOffEdit", "OutPulseRateEdit",
                                         "OutRateFlowEdit", "OutRateFlowHighEdit"};
    if (TMeterLink::link->hasHW(HardwareFeatures::hasRelay))
        expected.insert(expected.end(), {"RelayRateFlowBatchTotalEdit", "RelayHysteresisEdit"});
    for (const char* name : expected)
        if (std::find(walked.begin(), walked.end(), name) == walked.end())
            ADD_FAILURE() << name << " was not walked";
}

INSTANTIATE_TEST_SUITE_P(Families, EveryNumberField,
                         testing::Values("[cable 1]\nFamily=Lumetto\n", "[cable 1]\nFamily=TessiqD\n"));

// The pulse-input page's k-factor grid, in both storage forms.
TEST_F(NumberFieldsInWindow, TheKFactorGridTakesOnlyNumbersTheTableHolds)
{
    const struct {
        const char* name;
        const char* config;
        bool form16;
    } meters[] = {{"16-bit table", "[cable 1]\nFamily=Tessiq\nAppVersion=0x1005\n", true},
                  {"separate table", "[cable 1]\nFamily=TessiqD\n", false}};
    for (const auto& m : meters) {
        SCOPED_TRACE(m.name);
        restart(m.config);
        if (HasFatalFailure())
            return;
        TPulseInputForm* page = forms_.pulseInputForm;
        window_->featurePages()->setCurrentWidget(page);
        QCoreApplication::processEvents();
        ASSERT_EQ(page->logic().controls().gridHint.find("Note: To accommodate") == 0, m.form16);
        QTableWidget* grid = page->grKFactorGrid;
        auto typeInCell = [&](int row, int column, const QString& text) {
            grid->setFocus();
            grid->setCurrentCell(row, column);
            grid->editItem(grid->item(row, column));
            QLineEdit* editor = nullptr;
            for (QLineEdit* e : grid->viewport()->findChildren<QLineEdit*>())
                if (e->isVisible())
                    editor = e;
            ASSERT_NE(editor, nullptr);
            QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
            if (text.isEmpty())
                QTest::keyClick(editor, Qt::Key_Delete);
            else
                QTest::keyClicks(editor, text);
            QTest::keyClick(editor, Qt::Key_Return);
            // The cell commits at once; what it handed to the windows, done.
            EXPECT_TRUE(settle());
        };
        auto meterK = [&] {
            return m.form16 ? static_cast<double>(meterCopy(0).Advanced.Correction[0][1])
                            : static_cast<double>(TMeterLink::pulseInputLinearisation.Points[0].fYValue);
        };
        typeInCell(0, 1, QStringLiteral("100"));
        const double taken = meterK();
        std::vector<const char*> refused(std::begin(NoNumbers), std::end(NoNumbers) - 1);  // empty is 0
        for (const char* more : {"-5", "5e9"})
            refused.push_back(more);
        const std::string hint = NumberRangeHint(TPulseInputLogic::CellRange(1, m.form16));
        for (const char* text : refused) {
            SCOPED_TRACE(text);
            typeInCell(0, 1, QString::fromLatin1(text));
            if (HasFatalFailure())
                return;
            EXPECT_EQ(meterK(), taken) << "sent";
            const QTableWidgetItem* item = grid->item(0, 1);
            EXPECT_EQ(item->text().toStdString(), text);
            EXPECT_EQ(item->toolTip().toStdString(), hint);
            EXPECT_EQ(item->background().color(), ColourToQt(clErrorColour));
            EXPECT_NE(status().find("K factor 1"), std::string::npos) << status();
        }
        typeInCell(0, 1, QStringLiteral("2,5"));
        if (m.form16)
            EXPECT_EQ(meterCopy(0).Advanced.Correction[0][1], EncodeFloat16Rounded(9, 2.5f));
        else
            EXPECT_EQ(TMeterLink::pulseInputLinearisation.Points[0].fYValue, 2.5f);
        EXPECT_TRUE(grid->item(0, 1)->toolTip().isEmpty());
        EXPECT_EQ(status().find("Settings not sent"), std::string::npos) << status();
    }
}

// The output test's frequency boxes: a refused text keeps its pin's
// frequency and shows why; the other pins take theirs.
TEST_F(NumberFieldsInWindow, OutputTestFrequenciesTakeOnlyNumbersInTheirRange)
{
    start();
    if (HasFatalFailure())
        return;
    ScriptedModalRunner runner;
    runner.then([&](QDialog& shown) {
        auto& d = dynamic_cast<TSysTestDialog&>(shown);
        d.show();
        QCoreApplication::processEvents();
        QComboBox* box = d.NPN1FreqBox;
        auto typeFrequency = [&](const QString& text) {
            // Return would press the dialog's default button: the operator
            // moves on with Tab.
            QLineEdit* edit = box->lineEdit();
            paste(edit, text);
            QTest::keyClick(edit, Qt::Key_Tab);
            // Leaving the box commits at once; what it handed on, done.
            EXPECT_TRUE(settle());
        };
        auto sentHz = [] {
            STestValues v{};
            EXPECT_EQ(sim().lastTest(0, &v), 0);
            return v.fFreq[0];
        };
        typeFrequency(QStringLiteral("100"));
        EXPECT_EQ(sentHz(), 100.0f);
        std::vector<const char*> refused(std::begin(NoNumbers), std::end(NoNumbers));
        for (const char* more : {"-1", "5e9", "10001"})
            refused.push_back(more);
        const std::string hint = NumberRangeHint(TSysTestDialogLogic::FrequencyRange);
        for (const char* text : refused) {
            SCOPED_TRACE(text);
            typeFrequency(QString::fromLatin1(text));
            EXPECT_EQ(sentHz(), 100.0f) << "sent";
            EXPECT_EQ(box->toolTip().toStdString(), hint);
            EXPECT_EQ(box->lineEdit()->palette().color(QPalette::Active, QPalette::Base), ColourToQt(clErrorColour));
        }
        typeFrequency(QStringLiteral("12,5"));
        EXPECT_EQ(sentHz(), 12.5f);
        EXPECT_TRUE(box->toolTip().isEmpty());
        if (d.isVisible())
            QTest::keyClick(&d, Qt::Key_Escape);
        return d.result();
    });
    window_->action(QStringLiteral("TestModeBtn"))->trigger();
    EXPECT_EQ(runner.ran, std::vector<std::string>{"SysTestDialog"});
}

// A status wider than its panel at the window's fixed size shows what fits
// and the panel's hint holds it whole; a text that fits needs no hint.
// Every panel of the main window's and the settings frame's status bars
// behaves so, whichever path sets its text.
TEST_F(NumberFieldsInWindow, ACutStatusTextIsWholeInItsPanelsHint)
{
    start();
    if (HasFatalFailure())
        return;
    const SUserConfig before = meterCopy(0);
    type(frame().SetFactorEdit, QStringLiteral("abc"));
    const int filter = Ordinal(before.Display.LCD.Filter) == 2 ? 4 : 2;
    frame().ViewingFilterList->setCurrentIndex(filter);
    emit frame().ViewingFilterList->activated(filter);
    waitFor([&] { return status().rfind("Settings not sent: ", 0) == 0; });
    const auto* panel = frame().UserStatusBar->findChild<TStatusPanel*>(QStringLiteral("UserStatusPanel2"));
    ASSERT_NE(panel, nullptr);
    const QString whole = QString::fromStdString(status());
    ASSERT_GT(panel->fontMetrics().horizontalAdvance(whole), panel->contentsRect().width()) << "the text fits: no test";
    EXPECT_EQ(panel->toolTip(), whole);

    std::vector<TStatusPanel*> panels;
    for (QStatusBar* bar : {window_->statusBar(), frame().UserStatusBar}) {
        for (QWidget* child : bar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (qobject_cast<QLabel*>(child))
                ADD_FAILURE() << child->objectName().toStdString() << " is a label: it cuts its text silently";
        }
        for (TStatusPanel* p : bar->findChildren<TStatusPanel*>())
            panels.push_back(p);
    }
    ASSERT_EQ(panels.size(), std::size_t(TInterfaceMainForm::StatusPanelCount + 3));
    // Wider than any of these panels.
    const QString held = TMeterLink::SettingsHeldBackText;
    for (TStatusPanel* p : panels) {
        SCOPED_TRACE(p->objectName().toStdString());
        p->setText(held);
        EXPECT_EQ(p->toolTip(), held);
        p->setText(QStringLiteral("|"));  // as narrow as a spinner
        EXPECT_TRUE(p->toolTip().isEmpty());
    }
}

// A refused field holds back only itself: the cut-off and the filter typed
// beside a refused scale factor reach the meter, the status names the
// scale factor, and Exit asks before that edit is lost.
TEST_F(NumberFieldsInWindow, ARefusedFieldHoldsBackOnlyItselfAndExitAsks)
{
    start();
    if (HasFatalFailure())
        return;
    const SUserConfig before = meterCopy(0);
    type(frame().SetFactorEdit, QStringLiteral("abc"));
    type(frame().LowFlowCutOffEdit, QStringLiteral("0,25"));
    const int filter = Ordinal(before.Display.LCD.Filter) == 2 ? 4 : 2;
    frame().ViewingFilterList->setCurrentIndex(filter);
    emit frame().ViewingFilterList->activated(filter);
    waitFor([&] {
        return meterCopy(0).Display.LCD.Filter != before.Display.LCD.Filter &&
               status().rfind("Settings not sent: ", 0) == 0;
    });
    const SUserConfig ram = meterCopy(0);
    EXPECT_EQ(ram.Cal.fScale, before.Cal.fScale);
    EXPECT_EQ(ram.Cal.fCutOff, 0.25f);
    EXPECT_NE(ram.Display.LCD.Filter, before.Display.LCD.Filter);
    EXPECT_EQ(status(), "Settings not sent: Scale factor (Enter a number above 0 and up to 999999936)");
    EXPECT_EQ(frame().SetFactorEdit->text(), "abc");
    EXPECT_EQ(window_->settingsStateText(), "Settings match meter RAM");

    // Exit asks about the refused text first: No keeps the window.
    prompt_.clear();
    prompt_.answers = {platform::PromptAnswer::No};
    ScriptedModalRunner runner;
    EXPECT_FALSE(window_->FormCloseQuery());
    ASSERT_EQ(prompt_.size(), 1);
    EXPECT_NE(prompt_.firstText().find("Scale factor"), std::string::npos) << prompt_.firstText();
    EXPECT_TRUE(runner.ran.empty());
    // Disconnect asks the same.
    prompt_.clear();
    prompt_.answers = {platform::PromptAnswer::No};
    EXPECT_FALSE(frame().CheckVolatile("Disconnect from meter", false));
    EXPECT_EQ(prompt_.size(), 1);
    EXPECT_TRUE(TMeterLink::connected);

    // Corrected, nothing more is asked about it.
    typeAndEnter(frame().SetFactorEdit, QStringLiteral("2"));
    EXPECT_EQ(meterCopy(0).Cal.fScale, 2.0f);
    EXPECT_EQ(status().find("Settings not sent"), std::string::npos) << status();
}

// A density refused and then disabled by a unit change keeps the density
// the meter has; it does not turn into 0.
TEST_F(NumberFieldsInWindow, ARefusedDensityDisabledByAUnitChangeIsNotZeroed)
{
    start();
    if (HasFatalFailure())
        return;
    meterHolds([](SUserConfig& s) {
        s.Display.Units = CUnitType::utkg;
        s.Cal.fDensity = 0.8f;
    });
    ASSERT_TRUE(frame().DensityEdit->isEnabled());
    typeAndEnter(frame().DensityEdit, QStringLiteral("abc"));
    EXPECT_EQ(meterCopy(0).Cal.fDensity, 0.8f);
    frame().UnitList->setCurrentIndex(Ordinal(CUnitType::utLtr));
    emit frame().UnitList->activated(Ordinal(CUnitType::utLtr));
    waitFor([this] {
        return meterCopy(0).Display.Units == CUnitType::utLtr && !frame().DensityEdit->isEnabled();
    });
    ASSERT_EQ(meterCopy(0).Display.Units, CUnitType::utLtr);
    EXPECT_FALSE(frame().DensityEdit->isEnabled());
    EXPECT_EQ(meterCopy(0).Cal.fDensity, 0.8f);
    // The next edit reads the disabled density too.
    typeAndEnter(frame().LowFlowCutOffEdit, QStringLiteral("0,5"));
    ASSERT_EQ(meterCopy(0).Cal.fCutOff, 0.5f);
    EXPECT_EQ(meterCopy(0).Cal.fDensity, 0.8f);
    EXPECT_EQ(TMeterLink::userSettings.Cal.fDensity, 0.8f);
}

// The relay hysteresis loses the error colour and the range hint as soon as
// a valid value is sent, as the scale factor does.
TEST_F(NumberFieldsInWindow, TheRelayHysteresisLookGoesWithAValidValue)
{
    start();
    if (HasFatalFailure())
        return;
    frame().RelayRateRB->click();
    waitFor([this] { return frame().RelayHysteresisEdit->isVisible(); });
    ASSERT_TRUE(frame().RelayHysteresisEdit->isVisible());
    for (QLineEdit* edit : {frame().RelayHysteresisEdit, frame().SetFactorEdit}) {
        SCOPED_TRACE(edit->objectName().toStdString());
        const bool hysteresis = edit == frame().RelayHysteresisEdit;
        // A whole percentage only; a scale factor above 0.
        typeAndEnter(edit, hysteresis ? QStringLiteral("12.7") : QStringLiteral("0"));
        const TEditState& shown = hysteresis ? frame().logic().controls().RelayHysteresisEdit
                                             : frame().logic().controls().SetFactorEdit;
        ASSERT_EQ(shown.colour, clErrorColour);
        ASSERT_EQ(edit->toolTip().toStdString().rfind("Enter a ", 0), 0u);
        typeAndEnter(edit, QStringLiteral("12"));
        if (hysteresis)
            EXPECT_EQ(meterCopy(0).Relay.sbHysteresis, 12);
        else
            EXPECT_EQ(meterCopy(0).Cal.fScale, 12.0f);
        EXPECT_NE(shown.colour, clErrorColour);
        EXPECT_EQ(edit->toolTip().toStdString().rfind("Enter a ", 0), std::string::npos) << edit->toolTip().toStdString();
        EXPECT_EQ(status().find("Settings not sent"), std::string::npos) << status();
    }
}

}  // namespace
