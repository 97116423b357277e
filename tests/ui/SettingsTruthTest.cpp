// The settings pages in the real main window against the simulated world,
// as the operator meets them: what the meter gets (nothing it was not
// meant to have, nothing typed lost), and what the status says it holds
// (RAM or non-volatile memory).
#include "core/DqtUtils.h"
#include "core/MeterLink.h"
#include "platform/Platform.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/SimControl.h"
#include "tests/support/TempFolder.h"
#include "core/IniFile.h"
#include "tests/support/TraceCollector.h"
#include "tests/support/qt/ProgramInWorld.h"
#include "tests/support/qt/Screenshot.h"
#include "ui/InterfacePanel.h"
#include "ui/controls/FeaturePages.h"
#include "ui/PINDlg.h"
#include "ui/PulseInputConfigPanel.h"
#include "ui/UserMain.h"
#include "ui/VolatileActionDlg.h"
#include "ui/logic/BoardInformation.h"
#include "ui/logic/ControlState.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <cstring>
#include <string>

namespace {

using testsupport::sharedTraces;

bool sameSettings(const SUserConfig& a, const SUserConfig& b)
{
    return std::memcmp(&a, &b, offsetof(SUserConfig, wChecksum)) == 0;
}

class SettingsTruth : public testsupport::ProgramInWorld {
protected:
    TInterfaceFrame& frame() { return *window_->settingsFrame(); }
    static void type(QLineEdit* edit, const QString& text) { typeInto(edit, text); }
    static void typeAndEnter(QLineEdit* edit, const QString& text) { typeIntoAndEnter(edit, text); }
    static ScriptedModalRunner::Script press(QPushButton* TVolatileActionDlgForm::*button)
    {
        return [button](QDialog& dialog) {
            auto& choose = dynamic_cast<TVolatileActionDlgForm&>(dialog);
            (choose.*button)->click();
            return choose.result();
        };
    }
    // The connection sequence read the settings `n` times in all.
    bool readTimes(int n)
    {
        return pumpUntil(
            [n] {
                return sharedTraces().count("successfully retrieved settings in connectTimerTimer") >= n &&
                       TMeterLink::valid() && TMeterLink::userSettingsState >= ssMatchesRAM;
            },
            30);
    }
    int reads() { return sharedTraces().count("successfully retrieved settings in connectTimerTimer"); }
};

// While the meter starts, the window holds the defaults, not the meter's
// settings: a send then would overwrite the meter with values nobody chose.
TEST_F(SettingsTruth, NothingIsSentBeforeTheMetersSettingsWereRead)
{
    // The start-up wait pumps events as the operator's clicks arrive:
    // the clicks come from a timer that fires inside it.
    ASSERT_EQ(sim().reset("[cable 1]\nFamily=Lumetto\nBootMs=4000\n"), 0);
    // Settings of the meter's own that the window's defaults do not hold.
    for (int copy : {0, 1}) {
        SUserConfig c = meterCopy(copy);
        c.Cal.fScale = 1.25f;
        SetUserConfigChecksum(c);
        ASSERT_EQ(sim().writeUserSettings(0, copy, &c), 0);
    }
    const SUserConfig ram = meterCopy(0), nv = meterCopy(1);
    int clicked = 0;
    std::string refusal;
    ScriptedModalRunner runner;
    QTimer operatorHand;
    QObject::connect(&operatorHand, &QTimer::timeout, [&] {
        if (clicked > 0 || window_ == nullptr || window_->statusPanelText(2) != "Waiting for meter to start...")
            return;
        // A value typed while the window still holds the defaults, then sent
        // and stored.
        typeAndEnter(frame().SetFactorEdit, QStringLiteral("1.5"));
        for (const char* name : {"SendSettingsItem", "SendSettingsBtn"}) {
            QAction* send = window_->action(QString::fromLatin1(name));
            runner.then(press(&TVolatileActionDlgForm::btStore));
            if (send->isEnabled())
                send->trigger();
            refusal = frame().statusPanelText(2).toStdString();
        }
        ++clicked;
    });
    operatorHand.start(50);
    // The meter's long boot passes on the fast clocks: the clicks need a
    // start-up wait to land in, not its length in real time.
    ASSERT_NO_FATAL_FAILURE(setClockRate(kStartClockRate));
    MakeProgramForms(forms_);
    window_ = forms_.mainForm.get();
    window_->show();
    const bool read = readTimes(1);
    ASSERT_NO_FATAL_FAILURE(setClockRate(1.0));
    ASSERT_TRUE(read);
    operatorHand.stop();
    ASSERT_EQ(clicked, 1) << "the start-up wait was never seen";
    EXPECT_EQ(refusal, TInterfaceFrameLogic::NotReadYetText);
    EXPECT_TRUE(sameSettings(meterCopy(0), ram));
    EXPECT_TRUE(sameSettings(meterCopy(1), nv));
    EXPECT_EQ(TMeterLink::userSettings.Cal.fScale, 1.25f);

    // Once read, what is typed reaches the meter again.
    typeAndEnter(frame().SetFactorEdit, QStringLiteral("1.75"));
    waitFor([] { return meterCopy(0).Cal.fScale == 1.75f; });
    EXPECT_EQ(meterCopy(0).Cal.fScale, 1.75f) << frame().statusPanelText(2).toStdString();
    EXPECT_EQ(meterCopy(0).Analog.fHighEndpointRate, ram.Analog.fHighEndpointRate);
}

// Typed, not yet sent, and the cable pulled while the typing pause runs
// (a pull asks nothing, so nothing commits the text): the pause must not
// outlive the connection and send what was typed for the meter that went
// to the next one, here the same meter read again.
TEST_F(SettingsTruth, ATypingPauseDiesWithItsConnection)
{
    start();
    if (HasFatalFailure())
        return;
    const SUserConfig ram = meterCopy(0);
    const SUserConfig nv = meterCopy(1);
    QTimer* typingPause = frame().updateSettingsTimer();
    sim().clearCounts();
    type(frame().SetFactorEdit, QStringLiteral("1.5"));
    ASSERT_TRUE(typingPause->isActive()) << "typing started no pause";
    const int readsBefore = reads();
    // The reconnection on the fast clocks, well inside the pause, which is
    // the window's own timer and keeps real time.
    ASSERT_NO_FATAL_FAILURE(setClockRate(kStartClockRate));
    sim().plug(0, 0);
    ASSERT_TRUE(pumpUntil([] { return !TMeterLink::connected; }, 10)) << "the pulled cable was never seen";
    sim().plug(0, 1);
    const bool back = readTimes(readsBefore + 1);
    ASSERT_NO_FATAL_FAILURE(setClockRate(1.0));
    ASSERT_TRUE(back) << "the meter never came back";
    // Past the end of the pause: until its timer has fired (a firing sends
    // at once) or was stopped, then until the windows have shown the
    // meter's next reports, after anything a firing handed on.
    ASSERT_TRUE(pumpUntil([typingPause] { return !typingPause->isActive(); },
                          TInterfaceFrame::UpdateSettingsInterval_ms / 1000.0 + 1.0));
    ASSERT_TRUE(nextReportsShown());
    EXPECT_EQ(sim().callCount("Kiv3_3_SetUserConfig"), 0u) << "sent to the next connection";
    EXPECT_TRUE(sameSettings(meterCopy(0), ram)) << "RAM changed after the reconnection";
    EXPECT_TRUE(sameSettings(meterCopy(1), nv));
    EXPECT_EQ(frame().SetFactorEdit->text(), "1");
    EXPECT_EQ(window_->settingsStateText(), "Settings match meter non-volatile memory");
}

// Sent but not stored: every read afterwards (the read button, a re-plug)
// says RAM, exit asks, and Undo gives back the stored settings.
TEST_F(SettingsTruth, RamThatHoldsUnstoredSettingsIsNeverCalledNonVolatile)
{
    start();
    if (HasFatalFailure())
        return;
    ScriptedModalRunner runner;
    typeAndEnter(frame().SetFactorEdit, QStringLiteral("2.5"));
    waitFor([] { return meterCopy(0).Cal.fScale == 2.5f; });
    ASSERT_EQ(meterCopy(0).Cal.fScale, 2.5f);
    ASSERT_EQ(meterCopy(1).Cal.fScale, 1.0f);

    window_->action("retrieveSettingsBtn")->trigger();
    waitFor([this] { return window_->settingsStateText() == "Settings match meter RAM"; });
    EXPECT_EQ(window_->settingsStateText(), "Settings match meter RAM");

    // Out and in again: the meter kept its RAM.
    // What the re-plug reads is the point, not how long it takes: on the
    // fast clocks.
    const int readsBefore = reads();
    ASSERT_NO_FATAL_FAILURE(setClockRate(kStartClockRate));
    sim().plug(0, 0);
    ASSERT_TRUE(pumpUntil([] { return !TMeterLink::connected; }, 10)) << "the pulled cable was never seen";
    prompt_.clear();
    sim().plug(0, 1);
    const bool back = readTimes(readsBefore + 1);
    ASSERT_NO_FATAL_FAILURE(setClockRate(1.0));
    ASSERT_TRUE(back);
    waitFor([this] {
        return frame().SetFactorEdit->text() == "2.5" &&
               window_->settingsStateText() == "Settings match meter RAM";
    });
    EXPECT_EQ(frame().SetFactorEdit->text(), "2.5");
    EXPECT_EQ(window_->settingsStateText(), "Settings match meter RAM");

    // Undo: the stored settings, in RAM and on screen.
    runner.then(press(&TVolatileActionDlgForm::btrestore));
    window_->action("SendSettingsBtn")->trigger();
    ASSERT_EQ(runner.ran.size(), 1u) << "undo was not offered";
    waitFor([this] {
        return meterCopy(0).Cal.fScale == 1.0f && frame().SetFactorEdit->text() == "1" &&
               window_->settingsStateText() == "Settings match meter non-volatile memory";
    });
    EXPECT_EQ(meterCopy(0).Cal.fScale, 1.0f);
    EXPECT_EQ(frame().SetFactorEdit->text(), "1");
    EXPECT_EQ(window_->settingsStateText(), "Settings match meter non-volatile memory");
}

// A value typed without Enter is committed before the action that would
// lose it: exit asks about it and stores it; Reset Flowmeter asks first.
TEST_F(SettingsTruth, TypedValuesAreCommittedOrAskedAboutBeforeTheyCouldBeLost)
{
    start();
    if (HasFatalFailure())
        return;
    ScriptedModalRunner runner;

    // Reset with an unstored edit asks; Cancel keeps the meter running.
    typeAndEnter(frame().SetFactorEdit, QStringLiteral("1.5"));
    waitFor([] { return meterCopy(0).Cal.fScale == 1.5f; });
    runner.then(press(&TVolatileActionDlgForm::btCancel));
    window_->action("ResetItem")->trigger();
    ASSERT_EQ(runner.ran.size(), 1u) << "reset asked nothing";
    EXPECT_EQ(forms_.volatileActionDlg->Label1->text(), "Reset Flowmeter");
    EXPECT_TRUE(TMeterLink::valid());
    EXPECT_EQ(meterCopy(0).Cal.fScale, 1.5f);
    runner.then(press(&TVolatileActionDlgForm::btStore));
    window_->action("SendSettingsBtn")->trigger();
    ASSERT_EQ(meterCopy(1).Cal.fScale, 1.5f);

    // Typed, no Enter, then exit at once: the question, and the store.
    type(frame().SetFactorEdit, QStringLiteral("2.75"));
    runner.then(press(&TVolatileActionDlgForm::btStore));
    EXPECT_TRUE(window_->close());
    EXPECT_EQ(runner.ran.size(), 3u) << "exit asked nothing";
    EXPECT_EQ(meterCopy(1).Cal.fScale, 2.75f);
}

// A k-factor typed into the grid without Enter is what the send button
// stores, and the page then says so truthfully. This display's firmware
// stores whatever it is sent: the send that commits the typing has stored
// it already, and nothing is left to ask about.
TEST_F(SettingsTruth, AKFactorTypedWithoutEnterIsStored)
{
    start("[cable 1]\nFamily=Tessiq\nAppVersion=0x1005\n");
    if (HasFatalFailure())
        return;
    ScriptedModalRunner runner;
    TPulseInputForm* page = forms_.pulseInputForm;
    window_->featurePages()->setCurrentWidget(page);
    QCoreApplication::processEvents();
    QTableWidget* grid = page->grKFactorGrid;
    grid->setFocus();
    grid->setCurrentCell(0, 1);
    grid->editItem(grid->item(0, 1));
    QLineEdit* editor = nullptr;
    for (QLineEdit* e : grid->viewport()->findChildren<QLineEdit*>())
        if (e->isVisible())
            editor = e;
    ASSERT_NE(editor, nullptr);
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, QStringLiteral("103"));

    runner.then(press(&TVolatileActionDlgForm::btStore));
    window_->action("SendSettingsBtn")->trigger();
    EXPECT_TRUE(runner.ran.empty()) << "asked about settings the meter has stored";
    EXPECT_EQ(meterCopy(1).Advanced.Correction[0][1], EncodeFloat16Rounded(9, 103.0f))
        << DecodeFloat16(meterCopy(1).Advanced.Correction[0][1], 9);
    waitFor([this] { return window_->settingsStateText() == "Settings match meter non-volatile memory"; });
    EXPECT_EQ(window_->settingsStateText(), "Settings match meter non-volatile memory");
}

}  // namespace

namespace {

// A number field takes a finite number in its range, with either decimal
// separator; anything else stays on screen in the error colour, with a
// hint naming the range, and nothing reaches the meter.
TEST_F(SettingsTruth, NumberFieldsSendOnlyNumbersInTheirRange)
{
    start();
    if (HasFatalFailure())
        return;
    struct TCase {
        const char* typed;
        bool accepted;
        float sent;
    };
    const TCase cases[] = {
        {"abc", false, 0}, {"1e40", false, 0}, {"0", false, 0}, {"", false, 0},
        {"1,5", true, 1.5f}, {"2.25", true, 2.25f}, {" 3e0 ", true, 3.0f},
    };
    for (const TCase& k : cases) {
        SCOPED_TRACE(k.typed);
        const float before = meterCopy(0).Cal.fScale;
        typeAndEnter(frame().SetFactorEdit, QString::fromLatin1(k.typed));
        // Taken, it is in the meter; refused, the status names it (where a
        // send would have gone, at once).
        waitFor([&] {
            return k.accepted ? meterCopy(0).Cal.fScale == k.sent
                              : frame().statusPanelText(2).startsWith("Settings not sent: ");
        });
        const TEditState& shown = frame().logic().controls().SetFactorEdit;
        if (k.accepted) {
            EXPECT_EQ(meterCopy(0).Cal.fScale, k.sent);
            EXPECT_NE(shown.colour, clErrorColour);
        } else {
            EXPECT_EQ(meterCopy(0).Cal.fScale, before) << "sent";
            EXPECT_EQ(frame().SetFactorEdit->text().toStdString(), k.typed);
            EXPECT_EQ(shown.colour, clErrorColour);
            EXPECT_EQ(frame().SetFactorEdit->toolTip().toStdString(), "Enter a number above 0 and up to 999999936");
            EXPECT_TRUE(frame().statusPanelText(2).startsWith("Settings not sent: "));
        }
    }

    // The relay hysteresis takes whole percentages only, on screen and on
    // the wire alike.
    frame().RelayRateRB->click();
    waitFor([this] { return frame().RelayHysteresisEdit->isVisible(); });
    ASSERT_TRUE(frame().RelayHysteresisEdit->isVisible());
    const int before = meterCopy(0).Relay.sbHysteresis;
    typeAndEnter(frame().RelayHysteresisEdit, QStringLiteral("12.7"));
    waitFor([this] { return frame().logic().controls().RelayHysteresisEdit.colour == clErrorColour; });
    EXPECT_EQ(meterCopy(0).Relay.sbHysteresis, before);
    EXPECT_EQ(frame().RelayHysteresisEdit->text(), "12.7");
    EXPECT_EQ(frame().logic().controls().RelayHysteresisEdit.colour, clErrorColour);
    testsupport::screenshot(*window_, "refused-number");
    typeAndEnter(frame().RelayHysteresisEdit, QStringLiteral("-12"));
    waitFor([] { return meterCopy(0).Relay.sbHysteresis == -12; });
    EXPECT_EQ(meterCopy(0).Relay.sbHysteresis, -12);
    EXPECT_EQ(frame().RelayHysteresisEdit->text(), "-12");
}

}  // namespace

namespace {

// What File > Load Settings... does with files that are not, or not
// wholly, user settings: refused with a message naming the file and the
// key, or asked about; nothing changes in the window or the meter.
TEST_F(SettingsTruth, SettingsFilesThatAreNotSettingsAreRefused)
{
    start();
    if (HasFatalFailure())
        return;
    ScriptedFileDialogs files;
    testsupport::TempFolder folder;
    // A good file to start from, as the program writes it.
    const std::string good = folder.file("good.FSF");
    TMeterLink::SaveUserSettings(good);
    std::string goodText;
    {
        TMemIniFile ini;
        ASSERT_TRUE(ini.LoadFromFile(good));
        goodText = ini.GetText();
    }
    auto withValue = [&](const char* section, const char* key, const char* value) {
        TMemIniFile ini;
        ini.SetText(goodText);
        ini.WriteString(section, key, value);
        return ini.GetText();
    };
    std::string random(2000, '\0');
    for (std::size_t i = 0; i < random.size(); ++i)
        random[i] = static_cast<char>((i * 7919u + 13u) % 251u);
    struct TCase {
        const char* name;
        std::string content;
        const char* says;  // in the message
        bool asks;         // a question (answered No) instead of a refusal
    };
    const TCase cases[] = {
        {"random", random, "holds no user settings", false},
        {"empty", "", "holds no user settings", false},
        {"binary", std::string("\x42\x53\x46\x00\x01\x02", 6) + std::string(300, '\x7f'), "holds no user settings",
         false},
        {"units", withValue("DISPLAY", "Units", "99"), "[DISPLAY] Units = 99", false},
        {"mode", withValue("DISPLAY", "DisplayMode", "77"), "[DISPLAY] DisplayMode = 77", false},
        {"scale", withValue("CALIBRATION", "Scale", "0"), "[CALIBRATION] Scale = 0", false},
        {"word", withValue("CALIBRATION", "Density", "heavy"), "[CALIBRATION] Density = heavy", false},
        {"cut", goodText.substr(0, 250), "would take their defaults", true},
    };
    const SUserConfig before = TMeterLink::userSettings;
    const std::string stateBefore = window_->settingsStateText().toStdString();
    for (const TCase& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string path = folder.file(std::string(k.name) + ".FSF");
        {
            std::FILE* f = std::fopen(path.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fwrite(k.content.data(), 1, k.content.size(), f);
            std::fclose(f);
        }
        prompt_.clear();
        prompt_.answers = {platform::PromptAnswer::No};
        files.answer(path);
        window_->action("LoadSettingsBtn")->trigger();
        waitFor([this] { return !prompt_.empty(); });
        ASSERT_EQ(prompt_.size(), 1);
        EXPECT_NE(prompt_.firstText().find(k.says), std::string::npos) << prompt_.firstText();
        if (!k.asks) {
            EXPECT_NE(prompt_.firstText().find(path), std::string::npos) << "the file is not named";
        }
        EXPECT_TRUE(sameSettings(TMeterLink::userSettings, before));
        EXPECT_EQ(window_->settingsStateText().toStdString(), stateBefore);
    }

    // The good file still loads.
    prompt_.clear();
    files.answer(good);
    window_->action("LoadSettingsBtn")->trigger();
    waitFor([this] { return window_->settingsStateText() == "Settings do not match meter"; });
    EXPECT_TRUE(prompt_.empty()) << prompt_.firstText();
    EXPECT_EQ(window_->settingsStateText(), "Settings do not match meter");
}

// A flow meter's file loaded into a pulse-input display with a table of
// its own leaves that table alone.
TEST_F(SettingsTruth, AnotherFamilysFileKeepsThePulseInputTable)
{
    testsupport::TempFolder folder;
    const std::string lumetto = folder.file("lumetto.FSF");
    {
        TMemIniFile ini;
        ini.WriteInteger("DISPLAY", "Units", 1);
        for (int i = 0; i < 6; ++i) {
            ini.WriteString("ADVANCED", "Param" + std::to_string(i) + "_X", "0");
            ini.WriteString("ADVANCED", "Param" + std::to_string(i) + "_Y", "0");
        }
        ASSERT_TRUE(ini.SaveToFile(lumetto));
    }
    start("[cable 1]\nFamily=Tessiq\nAppVersion=0x1205\n");
    if (HasFatalFailure())
        return;
    const SAdjustment table = TMeterLink::pulseInputLinearisation;
    bool anyPoint = false;
    for (const SAdjStep& p : table.Points)
        anyPoint = anyPoint || p.fXPosition != 0;
    ASSERT_TRUE(anyPoint) << "the world's table is empty";
    ScriptedFileDialogs files;
    prompt_.answers = {platform::PromptAnswer::Yes};  // it lacks most keys: load anyway
    files.answer(lumetto);
    window_->action("LoadSettingsBtn")->trigger();
    waitFor([] { return TMeterLink::userSettings.Display.Units == CUnitType(1); });
    EXPECT_EQ(std::memcmp(&TMeterLink::pulseInputLinearisation, &table, sizeof table), 0);
    EXPECT_EQ(TMeterLink::userSettings.Display.Units, CUnitType(1));
}

}  // namespace

namespace {

// A pulse-input display has no advanced page: its PIN is logged on to from
// the Flowmeter menu, and while it locks the settings, the display's mode
// list and the pulse-input page are locked with the rest.
TEST_F(SettingsTruth, APinLockedPulseInputDisplayCanBeLoggedOnTo)
{
    for (const char* config : {"[cable 1]\nFamily=Tessiq\n", "[cable 1]\nFamily=TessiqD\n"}) {
        SCOPED_TRACE(config);
        restart(config);
        if (HasFatalFailure())
            return;
        SUserConfig locked = meterCopy(1);
        locked.Advanced.wPassword = MeterPinLocksAll | 4821;
        SetUserConfigChecksum(locked);
        ASSERT_EQ(sim().writeUserSettings(0, 0, &locked), 0);
        ASSERT_EQ(sim().writeUserSettings(0, 1, &locked), 0);
        window_->action("retrieveSettingsBtn")->trigger();
        TPulseInputForm* page = forms_.pulseInputForm;
        QAction* logOn = window_->action("LogOnItem");
        ASSERT_NE(logOn, nullptr);
        waitFor([&] {
            return logOn->isVisible() && !frame().TessiqLinkModeList->isEnabled() && !page->isEnabled() &&
                   !frame().ScaleGroup->isEnabled();
        });
        EXPECT_TRUE(logOn->isVisible());
        EXPECT_FALSE(frame().TessiqLinkModeList->isEnabled());
        EXPECT_FALSE(page->isEnabled());
        EXPECT_FALSE(frame().ScaleGroup->isEnabled());

        ScriptedModalRunner runner;
        runner.then([](QDialog& d) {
            auto& dialog = dynamic_cast<TPINForm&>(d);
            dialog.show();
            QTest::keyClicks(dialog.PINEdit, QStringLiteral("4821"));
            dialog.OKBtn->click();
            const int result = dialog.result();
            dialog.hide();
            return result;
        });
        logOn->trigger();
        waitFor([&] {
            return frame().TessiqLinkModeList->isEnabled() && page->isEnabled() &&
                   logOn->text() == QStringLiteral("Log O&ff");
        });
        ASSERT_EQ(runner.ran.size(), 1u) << "no PIN dialog";
        EXPECT_EQ(LoggedOnPIN, 4821);
        EXPECT_TRUE(frame().TessiqLinkModeList->isEnabled());
        EXPECT_TRUE(page->isEnabled());
        EXPECT_EQ(logOn->text(), QStringLiteral("Log O&ff"));
    }
}

}  // namespace

namespace {

// Return presses the button that has the focus, and Cancel when none has.
TEST_F(SettingsTruth, ReturnInTheStoreQuestionPressesTheFocusedButton)
{
    start();
    if (HasFatalFailure())
        return;
    ScriptedModalRunner runner;
    typeAndEnter(frame().SetFactorEdit, QStringLiteral("1.5"));
    waitFor([] { return meterCopy(0).Cal.fScale == 1.5f; });
    auto returnOn = [](QPushButton* TVolatileActionDlgForm::*button) {
        return [button](QDialog& dialog) {
            auto& choose = dynamic_cast<TVolatileActionDlgForm&>(dialog);
            choose.show();
            QCoreApplication::processEvents();
            if (button)
                (choose.*button)->setFocus();
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &choose, Qt::Key_Return);
            const int result = choose.isVisible() ? -1 : choose.result();
            choose.hide();
            return result < 0 ? int(QDialog::Rejected) : result;
        };
    };
    runner.then(returnOn(nullptr));
    window_->action("SendSettingsBtn")->trigger();
    EXPECT_EQ(meterCopy(1).Cal.fScale, 1.0f) << "Return alone stored";
    runner.then(returnOn(&TVolatileActionDlgForm::btStore));
    window_->action("SendSettingsBtn")->trigger();
    EXPECT_EQ(runner.ran.size(), 2u);
    EXPECT_EQ(meterCopy(1).Cal.fScale, 1.5f) << "Return on the focused store button did not store";
}

}  // namespace

namespace {

// The diagnostics tool button with each family, after the status reports
// have run the lock pass many times: shown exactly for a meter that has no
// pulse input.
TEST_F(SettingsTruth, TheDiagnosticsButtonWithEachFamily)
{
    for (const char* config :
         {"[cable 1]\nFamily=Lumetto\n", "[cable 1]\nFamily=Lumetto-3.2\n", "[cable 1]\nFamily=ProcessLumetto\n",
          "[cable 1]\nFamily=Dorvex\n", "[cable 1]\nFamily=Tessiq\n", "[cable 1]\nFamily=TessiqD\n"}) {
        SCOPED_TRACE(config);
        restart(config);
        if (HasFatalFailure())
            return;
        // Ten status reports more, on the fast clocks (half a second of
        // real time gave five).
        ASSERT_TRUE(seeStatusReports(10));
        const bool pulseInput = TMeterLink::link->hasHW(HardwareFeatures::hasPulseInput);
        EXPECT_EQ(window_->action("DiagToolsBtn")->isVisible(), !pulseInput);
    }
}

}  // namespace
