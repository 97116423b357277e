// The user settings frame in the real main window against the simulated
// world: each meter family's settings through the frame, edits reaching the
// meter's RAM, the store / undo / cancel dialog, settings files, and a
// trace that never holds the meter's PIN.
//
// With VARSEN_SCREENSHOT_DIR set, the tests leave pictures of the window and
// of the dialog there (run under a real X server, e.g. xvfb-run, with
// QT_QPA_PLATFORM=xcb).
#include "core/DelayedRunner.h"
#include "core/IniFile.h"
#include "core/MeterLink.h"
#include "platform/Platform.h"
#include "tests/support/qt/ProgramInWorld.h"
#include "tests/support/qt/Screenshot.h"
#include "tests/support/LinkCore.h"
#include "tests/support/MemorySettingsStore.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/ScriptedPrompt.h"
#include "tests/support/SimControl.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TraceCollector.h"
#include "ui/Communications.h"
#include "ui/controls/FeaturePages.h"
#include "ui/InterfacePanel.h"
#include "ui/TestOutputsDlg.h"
#include "ui/controls/ColourList.h"
#include "ui/PinIO.h"
#include "ui/PlatformQt.h"
#include "ui/ProgramForms.h"
#include "firmware/ProgramFPGA.h"
#include "ui/UserMain.h"
#include "ui/VolatileActionDlg.h"
#include "ui/logic/PinAccess.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QAbstractButton>
#include <QButtonGroup>
#include <QListWidgetItem>
#include <QTabWidget>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace {


using testsupport::screenshotDir;

using testsupport::screenshot;

// The world's failure rule (not on the shared panel).
void failEntry(const char* entry, std::int32_t status)
{
    ASSERT_NE(sim().fail, nullptr);
    sim().fail(entry, status);
}

class SettingsFrameInWindow : public testsupport::ProgramInWorld {
protected:
    TInterfaceFrame& frame() { return *window_->settingsFrame(); }
    // The operator types into an edit and presses Enter.
    static void typeAndEnter(QLineEdit* edit, const QString& text) { typeIntoAndEnter(edit, text); }
    static ScriptedModalRunner::Script press(QPushButton* TVolatileActionDlgForm::*button, const char* picture = nullptr)
    {
        return [button, picture](QDialog& dialog) {
            auto& choose = dynamic_cast<TVolatileActionDlgForm&>(dialog);
            if (picture) {
                choose.show();
                QCoreApplication::processEvents();
                screenshot(choose, picture);
            }
            (choose.*button)->click();
            return choose.result();
        };
    }

};

// What reading the controls back does to a record the frame showed: the
// fields it does not own are cleared, inputs whose edge bits name no edge
// get the rising (or, on the pulse-input display, the low) edge.
SUserConfig normalised(SUserConfig s, bool boardType9)
{
    s.wOption = 0;
    s.Cal.bySpare = 0;
    s.Display.byOptions &= DisplayReverseFlowDecreasesTotal | DisplayRHButtonKeepsTotal;
    for (SDigitalPinSettings& pin : s.Pins) {
        if (pin.PinMode == CPinType::ptNotUsed)
            pin.byOptions = 0;
        if (pin.PinMode == CPinType::ptInput && !boardType9) {
            const std::uint8_t edge = pin.byOptions & PinEdgeBits;
            pin.byOptions = edge == PinEdgeFalling || edge == PinEdgeBoth ? edge
                            : edge == PinLevelHigh                        ? PinEdgeFalling
                                                                          : PinEdgeRising;
        }
    }
    return s;
}

TEST_F(SettingsFrameInWindow, EveryFamilysSettingsComeBackFromTheFrameUnchanged)
{
    struct TFamily {
        const char* name;
        const char* config;
        int pins;
        const char* picture;
    };
    const TFamily families[] = {
        {"Lumetto", nullptr, 2, "main-lumetto"},
        {"Lumetto-3.2", "[cable 1]\nFamily=Lumetto-3.2\n", 2, nullptr},
        {"ProcessLumetto", "[cable 1]\nFamily=ProcessLumetto\n", -1, nullptr},
        {"Dorvex", "[cable 1]\nFamily=Dorvex\n", 3, "main-dorvex"},
        {"Tessiq", "[cable 1]\nFamily=Tessiq\n", -1, nullptr},
        {"TessiqD", "[cable 1]\nFamily=TessiqD\n", -1, "main-tessiqd"},
    };
    for (const TFamily& f : families) {
        SCOPED_TRACE(f.name);
        restart(f.config);
        if (HasFatalFailure())
            return;
        TMeterLink* link = TMeterLink::link;
        ASSERT_NE(link, nullptr);
        const bool board9 = link->BoardType() == CBoardType::bd836_910;
        if (f.pins >= 0) {
            EXPECT_EQ(link->numberOfPins(), f.pins);
        }
        EXPECT_TRUE(frame().isVisible());
        EXPECT_EQ(window_->settingsStateText(), "Settings match meter non-volatile memory");
        const int shownPins = std::min(link->numberOfPins(), 3);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(frame().PinGroups[i]->isVisible(), i < shownPins) << "pin group " << i;
        EXPECT_EQ(frame().TessiqLinkLCDGroup->isVisible(), board9);
        EXPECT_EQ(frame().MagneticGroup->isVisible(), board9);
        EXPECT_EQ(frame().RelayGroup->isVisible(), link->hasHW(HardwareFeatures::hasRelay));
        if (f.picture)
            screenshot(*window_, f.picture);

        const SUserConfig before = TMeterLink::userSettings;
        frame().UpdateSettingsFromDisplay();
        const SUserConfig expected = normalised(before, board9);
        const SUserConfig& after = TMeterLink::userSettings;
        for (std::size_t i = 0; i < offsetof(SUserConfig, wChecksum); ++i)
            EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(&after)[i],
                      reinterpret_cast<const std::uint8_t*>(&expected)[i])
                << "byte " << i;
    }
}

TEST_F(SettingsFrameInWindow, EditStoreSaveAndReloadThroughTheWindow)
{
    start();
    if (HasFatalFailure())
        return;
    ScriptedModalRunner runner;
    ScriptedFileDialogs files;
    testsupport::TempFolder folder;

    // Litres need no density; the lock pass of each status leaves it off.
    ASSERT_TRUE(nextReportsShown(5));
    EXPECT_FALSE(frame().DensityEdit->isEnabled());

    // Scale factor and Enter: the meter's RAM has it, its non-volatile copy not.
    typeAndEnter(frame().SetFactorEdit, QStringLiteral("1.5"));
    waitFor([this] {
        return meterCopy(0).Cal.fScale == 1.5f && window_->settingsStateText() == "Settings match meter RAM";
    });
    EXPECT_EQ(meterCopy(0).Cal.fScale, 1.5f);
    EXPECT_EQ(meterCopy(1).Cal.fScale, 1.0f);
    EXPECT_EQ(window_->settingsStateText(), "Settings match meter RAM");

    // The send button asks; "Save to meter's permanent storage" stores.
    runner.then(press(&TVolatileActionDlgForm::btStore, "choose-action"));
    window_->action("SendSettingsBtn")->trigger();
    ASSERT_EQ(runner.ran.size(), 1u);
    EXPECT_EQ(forms_.volatileActionDlg->Label1->text(), "Confirm save changes");
    EXPECT_EQ(meterCopy(1).Cal.fScale, 1.5f);
    EXPECT_EQ(window_->settingsStateText(), "Settings match meter non-volatile memory");

    // Another edit, then File > Save Settings...: the question, the store,
    // then the file.
    typeAndEnter(frame().LowFlowCutOffEdit, QStringLiteral("0.25"));
    waitFor([] { return meterCopy(0).Cal.fCutOff == 0.25f; });
    EXPECT_EQ(meterCopy(0).Cal.fCutOff, 0.25f);
    runner.then(press(&TVolatileActionDlgForm::btStore));
    files.answer(folder.file("meter"));
    window_->action("SaveSettingsItem")->trigger();
    EXPECT_EQ(forms_.volatileActionDlg->Label1->text(), "Settings not saved to meter");
    ASSERT_EQ(files.requests.size(), 1u);
    EXPECT_EQ(files.requests[0].title, "Save Settings File");
    EXPECT_EQ(meterCopy(1).Cal.fCutOff, 0.25f);
    ASSERT_TRUE(folder.exists("meter.FSF"));
    TMemIniFile saved;
    ASSERT_TRUE(saved.LoadFromFile(folder.file("meter.FSF")));
    EXPECT_EQ(saved.ReadFloat("CALIBRATION", "Scale", 0), 1.5);
    EXPECT_EQ(frame().statusPanelText(0), "meter");

    // The meter changes its mind; loading the file brings the settings back
    // (not sent: the state says they differ).
    SUserConfig other = meterCopy(0);
    other.Cal.fScale = 3.0f;
    other.Advanced.wPassword = 0;
    SetUserConfigChecksum(other);
    ASSERT_EQ(sim().writeUserSettings(0, 0, &other), 0);
    ASSERT_EQ(sim().writeUserSettings(0, 1, &other), 0);
    frame().RetrieveSettingsBtnClick(nullptr);
    waitFor([this] { return frame().SetFactorEdit->text() == "3"; });
    EXPECT_EQ(frame().SetFactorEdit->text(), "3");
    files.answer(folder.file("meter.FSF"));
    window_->action("LoadSettingsBtn")->trigger();
    waitFor([this] {
        return TMeterLink::userSettings.Cal.fScale == 1.5f && frame().SetFactorEdit->text() == "1.5" &&
               window_->settingsStateText() == "Settings do not match meter";
    });
    EXPECT_EQ(TMeterLink::userSettings.Cal.fScale, 1.5f);
    EXPECT_EQ(frame().SetFactorEdit->text(), "1.5");
    EXPECT_EQ(window_->settingsStateText(), "Settings do not match meter");
    EXPECT_EQ(meterCopy(0).Cal.fScale, 3.0f);
    EXPECT_TRUE(prompt_.empty()) << prompt_.firstText();
}

TEST_F(SettingsFrameInWindow, AFailedStoreSaysSoAndClosingGoesOn)
{
    start();
    if (HasFatalFailure())
        return;
    ScriptedModalRunner runner;
    typeAndEnter(frame().SetFactorEdit, QStringLiteral("2"));
    waitFor([] { return meterCopy(0).Cal.fScale == 2.0f; });
    failEntry("Kiv3_3_StoreUserConfig", 4);
    sim().clearCounts();

    runner.then(press(&TVolatileActionDlgForm::btStore));
    window_->action("SendSettingsItem")->trigger();
    EXPECT_EQ(sim().callCount("Kiv3_3_StoreUserConfig"), 4u);
    EXPECT_EQ(prompt_.count("Unable to store settings"), 1);
    EXPECT_TRUE(frame().statusPanelText(2).startsWith("Failed to store user settings ["));
    EXPECT_EQ(window_->settingsStateText(), "Settings do not match meter");
    EXPECT_EQ(meterCopy(1).Cal.fScale, 1.0f);
    screenshot(*window_, "failed-store");

    prompt_.clear();
    runner.then(press(&TVolatileActionDlgForm::btStore));
    EXPECT_TRUE(window_->close());
    EXPECT_EQ(prompt_.count("Unable to store settings, exiting anyway"), 1);
}

TEST_F(SettingsFrameInWindow, TheTraceOfAWholeRunNeverHoldsTheMetersPin)
{
    // PIN 7391 with the whole frame locked.
    ASSERT_EQ(sim().reset(nullptr), 0);
    SUserConfig locked = meterCopy(1);
    locked.Advanced.wPassword = MeterPinLocksAll | 7391;
    SetUserConfigChecksum(locked);
    ASSERT_EQ(sim().writeUserSettings(0, 0, &locked), 0);
    ASSERT_EQ(sim().writeUserSettings(0, 1, &locked), 0);
    testsupport::sharedTraces().clear();
    start();
    if (HasFatalFailure())
        return;
    // start() resets the world: put the PIN back and read it.
    ASSERT_EQ(sim().writeUserSettings(0, 0, &locked), 0);
    ASSERT_EQ(sim().writeUserSettings(0, 1, &locked), 0);
    frame().RetrieveSettingsBtnClick(nullptr);
    pumpUntil([this] { return !frame().SetFactorEdit->isEnabled(); }, 1.2);  // status reports apply the lock
    EXPECT_FALSE(frame().SetFactorEdit->isEnabled());

    // Locked: a file may not be loaded.
    ScriptedFileDialogs files;
    window_->action("LoadSettingsItem")->trigger();
    EXPECT_EQ(prompt_.count("Must be logged on the meter to load settings"), 1);
    EXPECT_TRUE(files.requests.empty());

    // Logged on, edits and a store go through; then close.
    LoggedOnPIN = 7391;
    pumpUntil([this] { return frame().SetFactorEdit->isEnabled(); }, 1.2);
    EXPECT_TRUE(frame().SetFactorEdit->isEnabled());
    ScriptedModalRunner runner;
    typeAndEnter(frame().SetFactorEdit, QStringLiteral("1.25"));
    waitFor([] { return meterCopy(0).Cal.fScale == 1.25f; });
    runner.then(press(&TVolatileActionDlgForm::btStore));
    EXPECT_TRUE(window_->close());
    EXPECT_EQ(meterCopy(1).Advanced.wPassword, MeterPinLocksAll | 7391);

    const auto lines = testsupport::sharedTraces().lines();
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines) {
        EXPECT_EQ(line.text.find("7391"), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find("1CDF"), std::string::npos) << line.text;  // 7391 in hexadecimal
        EXPECT_EQ(line.text.find("5CDF"), std::string::npos) << line.text;  // with the lock bit
    }
}

// The output test through the real dialog: the meter's outputs are driven
// while the dialog counts down, and closing it leaves the meter with the
// settings it had before, in RAM and in non-volatile memory.
TEST_F(SettingsFrameInWindow, AnOutputTestLeavesTheMetersSettingsAsTheyWere)
{
    start();
    if (HasFatalFailure())
        return;
    ScriptedModalRunner runner;
    QAction* test = window_->action(QStringLiteral("TestModeBtn"));
    ASSERT_TRUE(test->isEnabled());
    EXPECT_TRUE(window_->action(QStringLiteral("EnterTestModeItem"))->isEnabled());
    const SUserConfig ramBefore = meterCopy(0), nvBefore = meterCopy(1);
    ASSERT_NE(ramBefore.Analog.Mode, CAnalogMode::an0_10V);

    bool sawTest = false;
    runner.then([&](QDialog& shown) {
        auto& d = dynamic_cast<TSysTestDialog&>(shown);
        // The frame's hint, as the dialog comes up: the first flow record
        // the shown dialog hears puts its own status in its place.
        EXPECT_EQ(d.statusText(), QStringLiteral("Select parameter(s) and click \"Start Test\" to begin"));
        d.show();
        QCoreApplication::processEvents();
        // 0..10V: the mode reaches the meter's RAM when the test starts.
        d.analogModeButtons->button(2)->click();
        // The captions follow the pick where a send during a test would
        // go, at once.
        waitFor([&d] { return d.hundredPercent->text() == QStringLiteral("10V"); });
        EXPECT_EQ(meterCopy(0).Analog.Mode, ramBefore.Analog.Mode);
        EXPECT_EQ(d.hundredPercent->text(), QStringLiteral("10V"));
        d.NPN1FreqBox->setCurrentText(QStringLiteral("400"));
        d.TestChange(d.NPN1FreqBox);
        d.fiftypercent->click();
        EXPECT_FLOAT_EQ(d.logic().testValues().fAnalogPercent, 50.0f);
        EXPECT_EQ(d.logic().testValues().byTime, 0);
        d.EndTestBtn->click();
        EXPECT_EQ(d.logic().testValues().byTime, TSysTestDialogLogic::TestTime);
        sawTest = pumpUntil(
            [&] {
                return d.EndTestBtn->text() == QStringLiteral("Cancel Test") &&
                       d.statusText().startsWith(QStringLiteral("Test outputs will remain for about 2"));
            },
            5);
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Testing Outputs ..."));
        EXPECT_EQ(meterCopy(0).Analog.Mode, CAnalogMode::an0_10V);
        EXPECT_FLOAT_EQ(TMeterLink::flowInfo().Digital[0].fValue, 400.0f);
        screenshot(d, "output-test-dialog");
        d.EndTestBtn->click();  // "Cancel Test": stops and closes
        return d.result();
    });
    test->trigger();
    EXPECT_TRUE(sawTest) << forms_.testDialog->statusText().toStdString();
    EXPECT_EQ(runner.ran, std::vector<std::string> {"SysTestDialog"});
    EXPECT_FALSE(forms_.testDialog->isVisible());
    pumpUntil([] { return !TMeterLink::isInTestMode(); }, 3);
    EXPECT_FALSE(TMeterLink::isInTestMode());
    EXPECT_EQ(frame().statusPanelText(2), QStringLiteral("Testing Complete"));
    const SUserConfig ramAfter = meterCopy(0), nvAfter = meterCopy(1);
    EXPECT_EQ(std::memcmp(&ramAfter, &ramBefore, sizeof ramAfter), 0);
    EXPECT_EQ(std::memcmp(&nvAfter, &nvBefore, sizeof nvAfter), 0);
    EXPECT_EQ(ramAfter.Analog.Mode, ramBefore.Analog.Mode);
}

// The communications panel: docked into the pages, hidden at the main
// window's first show, its listeners running all the same; shown by the
// test, it lists the connection.
TEST_F(SettingsFrameInWindow, TheHiddenCommunicationsPanelListensAndServesTheReset)
{
    start();
    if (HasFatalFailure())
        return;
    TCommunicationsForm* panel = forms_.communicationsForm;
    EXPECT_FALSE(window_->featurePages()->isPageVisible(panel));
    auto* driver = panel->findChild<TColourList*>(QStringLiteral("DriverMemo"));
    ASSERT_NE(driver, nullptr);
    ASSERT_GE(driver->count(), 1);
    EXPECT_EQ(driver->item(0)->text(), QString::fromStdString("Connected : " + TMeterLink::USBSerial()));

    window_->featurePages()->setPageVisible(panel, true);
    window_->featurePages()->selectPageByCaption(QStringLiteral("Communications"), QStringLiteral("User Settings"));
    // The date is read and shown at once; the picture waits only for what
    // was handed to the windows.
    panel->findChild<QPushButton*>(QStringLiteral("GetDateBtn"))->click();
    ASSERT_TRUE(settle());
    panel->StatusMessageWithColour(QStringLiteral("A line of the Hardware Control window"), 0x008000);
    panel->findChild<QTabWidget*>(QStringLiteral("CommsMemoPages"))->setCurrentIndex(1);
    ASSERT_TRUE(settle());
    screenshot(*window_, "communications-panel");

    // Reset Flowmeter resets the interface system through the panel. The
    // pause after it is not what this test is about: it passes on the fast
    // clocks.
    const auto resetsBefore = sim().callCount("ResetSystem");
    ASSERT_NO_FATAL_FAILURE(setClockRate(kStartClockRate));
    window_->action(QStringLiteral("ResetItem"))->trigger();
    ASSERT_NO_FATAL_FAILURE(setClockRate(1.0));
    EXPECT_EQ(sim().callCount("ResetSystem"), resetsBefore + 1);
}

using ThreadedSettingsFrameInWindow = SettingsFrameInWindow;

// Driver lines raised on a library's thread, faster than the main thread
// takes them: each reaches the panel's list with its own text and colour.
TEST_F(ThreadedSettingsFrameInWindow, DriverLinesFromALibraryKeepTheirOwnText)
{
    start();
    if (HasFatalFailure())
        return;
    auto* driver = forms_.communicationsForm->findChild<TColourList*>(QStringLiteral("DriverMemo"));
    ASSERT_NE(driver, nullptr);
    const int before = driver->count();
    std::thread library([] {
        TMeterLink::postDriverMessage("Channel opened", 0x000080);
        TMeterLink::postDriverMessage("Packet info on", 0x008000);
    });
    library.join();
    EXPECT_TRUE(testsupport::PumpUntil([&] { return driver->count() >= before + 2; }, 3));
    ASSERT_EQ(driver->count(), before + 2);
    EXPECT_EQ(driver->item(before)->text(), QStringLiteral("Channel opened"));
    EXPECT_EQ(driver->lineColour(before), 0x000080u);
    EXPECT_EQ(driver->item(before + 1)->text(), QStringLiteral("Packet info on"));
    EXPECT_EQ(driver->lineColour(before + 1), 0x008000u);
}

}  // namespace
