// What the program remembers of a meter's settings belongs to that meter:
// the real main window against the simulated world, with cables pulled and
// plugged as an operator would, a second meter behind the same cable, two
// cables in turn, a meter that stores whatever it is sent, and a settings
// file loaded before the connection has read the meter.
#include "core/MeterLink.h"
#include "platform/Platform.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/SimControl.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TraceCollector.h"
#include "tests/support/qt/ProgramInWorld.h"
#include "ui/InterfacePanel.h"
#include "ui/UserMain.h"
#include "ui/VolatileActionDlg.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <functional>
#include <string>

namespace {

using testsupport::sharedTraces;

constexpr const char* ReadTrace = "successfully retrieved settings in connectTimerTimer";

bool sameSettings(const SUserConfig& a, const SUserConfig& b)
{
    return std::memcmp(&a, &b, offsetof(SUserConfig, wChecksum)) == 0;
}

// The meters connect and report on their library's thread: the suite runs
// under the thread sanitizer.
class ThreadedSettingsPerMeter : public testsupport::ProgramInWorld {
protected:
    TInterfaceFrame& frame() { return *window_->settingsFrame(); }
    SUserConfig meterCopy(int cable, int nv)
    {
        SUserConfig c{};
        EXPECT_EQ(sim().readUserSettings(cable, nv, &c), 0);
        return c;
    }
    void writeBoth(int cable, SUserConfig c)
    {
        SetUserConfigChecksum(c);
        ASSERT_EQ(sim().writeUserSettings(cable, 0, &c), 0);
        ASSERT_EQ(sim().writeUserSettings(cable, 1, &c), 0);
    }
    void typeAndEnter(QLineEdit* edit, const QString& text)
    {
        typeIntoAndEnter(edit, text);
        // Enter sends at once; what the send handed to the windows, done.
        EXPECT_TRUE(settle());
    }
    static ScriptedModalRunner::Script press(QPushButton* TVolatileActionDlgForm::*button)
    {
        return [button](QDialog& dialog) {
            auto& choose = dynamic_cast<TVolatileActionDlgForm&>(dialog);
            (choose.*button)->click();
            return choose.result();
        };
    }
    int reads() { return sharedTraces().count(ReadTrace); }
    // Pulls cable `out`, runs `whileOut`, plugs cable `in` and waits, on the
    // fast clocks, until the connection has read that meter's settings.
    void replug(int out, int in, const std::function<void()>& whileOut = {})
    {
        const int before = reads();
        ASSERT_NO_FATAL_FAILURE(setClockRate(kStartClockRate));
        sim().plug(out, 0);
        ASSERT_TRUE(pumpUntil([] { return !TMeterLink::connected; }, 10)) << "the pulled cable was never seen";
        if (whileOut)
            whileOut();
        ASSERT_NO_FATAL_FAILURE(setClockRate(kStartClockRate));
        sim().plug(in, 1);
        const bool back = pumpUntil(
            [before, this] {
                return reads() > before && TMeterLink::valid() && TMeterLink::userSettingsState >= ssMatchesRAM;
            },
            30);
        ASSERT_NO_FATAL_FAILURE(setClockRate(1.0));
        // What the connection had reached tells a meter that never connected
        // from one whose read never came.
        ASSERT_TRUE(back) << "the meter never came back: connected " << TMeterLink::connected.load() << ", valid "
                          << TMeterLink::valid() << ", reads " << reads() - before << ", state \""
                          << window_->settingsStateText().toStdString() << '"';
        ASSERT_TRUE(settle()) << "the windows never caught up with the read";
    }
};

// Behind the cable, while it was out, the meter changed (or another meter
// took its place): nothing remembered of the first one is used for it, and
// Undo sends it nothing that was not read from it.
TEST_F(ThreadedSettingsPerMeter, AnotherMeterBehindTheCableIsNotGivenTheFirstOnesSettings)
{
    start();
    if (HasFatalFailure())
        return;
    ScriptedModalRunner runner;
    typeAndEnter(frame().SetFactorEdit, QStringLiteral("2.5"));
    runner.then(press(&TVolatileActionDlgForm::btStore));
    window_->action("SendSettingsBtn")->trigger();
    ASSERT_EQ(meterCopy(0, 1).Cal.fScale, 2.5f);
    typeAndEnter(frame().SetFactorEdit, QStringLiteral("3.3"));
    ASSERT_EQ(meterCopy(0, 0).Cal.fScale, 3.3f);
    ASSERT_EQ(window_->settingsStateText().toStdString(), "Settings match meter RAM");

    // The same serials, other settings in both copies (edited in the world
    // while the cable was out).
    SUserConfig other = meterCopy(0, 1);
    other.Cal.fScale = 7.0f;
    other.Cal.fCutOff = 0.07f;
    other.Relay.fFlowThreshold = 77.0f;
    ASSERT_NO_FATAL_FAILURE(replug(0, 0, [&] { writeBoth(0, other); }));
    EXPECT_EQ(frame().SetFactorEdit->text(), "7");
    EXPECT_EQ(window_->settingsStateText().toStdString(), "Settings match meter non-volatile memory");
    window_->action("SendSettingsBtn")->trigger();
    // The button sends (or not) at once; what it handed on, done.
    ASSERT_TRUE(settle());
    EXPECT_EQ(runner.ran.size(), 1u) << "asked about settings the meter holds";
    EXPECT_TRUE(sameSettings(meterCopy(0, 0), other)) << "RAM overwritten";
    EXPECT_TRUE(sameSettings(meterCopy(0, 1), other));

    // Another meter (its own serial) whose two copies hold what the first
    // one's RAM held: still another meter.
    typeAndEnter(frame().SetFactorEdit, QStringLiteral("4.5"));
    const SUserConfig lastSent = meterCopy(0, 0);
    ASSERT_EQ(lastSent.Cal.fScale, 4.5f);
    ASSERT_EQ(window_->settingsStateText().toStdString(), "Settings match meter RAM");
    ASSERT_NO_FATAL_FAILURE(replug(0, 0, [&] {
        ASSERT_EQ(sim().reset("[cable 1]\nFamily=Lumetto\nMeterSerial=MOTHER002\nPlugged=0\n"), 0);
        writeBoth(0, lastSent);
    }));
    EXPECT_EQ(frame().SetFactorEdit->text(), "4.5");
    EXPECT_EQ(window_->settingsStateText().toStdString(), "Settings match meter non-volatile memory");
    window_->action("SendSettingsBtn")->trigger();
    ASSERT_TRUE(settle());
    EXPECT_EQ(runner.ran.size(), 1u) << "asked about settings the meter holds";
    EXPECT_TRUE(sameSettings(meterCopy(0, 0), lastSent)) << "the first meter's stored copy sent";
}

// A visit to a meter on another cable leaves what is known of the first:
// its RAM still holds settings not stored, exit asks, and Undo gives back
// its own stored settings.
TEST_F(ThreadedSettingsPerMeter, AMeterMetAgainAfterAnotherStillHoldsItsUnstoredSettings)
{
    start("[cable 1]\nFamily=Lumetto\n[cable 2]\nFamily=Dorvex\nPlugged=0\n");
    if (HasFatalFailure())
        return;
    ScriptedModalRunner runner;
    const SUserConfig stored = meterCopy(0, 1);
    typeAndEnter(frame().SetFactorEdit, QStringLiteral("2.5"));
    ASSERT_EQ(meterCopy(0, 0).Cal.fScale, 2.5f);

    ASSERT_NO_FATAL_FAILURE(replug(0, 1));
    ASSERT_EQ(TMeterLink::link->BoardType(), CBoardType::bd836_361) << "not the Dorvex";
    EXPECT_EQ(window_->settingsStateText().toStdString(), "Settings match meter non-volatile memory");
    ASSERT_NO_FATAL_FAILURE(replug(1, 0));
    EXPECT_EQ(frame().SetFactorEdit->text(), "2.5");
    EXPECT_EQ(window_->settingsStateText().toStdString(), "Settings match meter RAM");

    // Exit asks (Cancel keeps the program).
    runner.then(press(&TVolatileActionDlgForm::btCancel));
    EXPECT_FALSE(window_->close());
    EXPECT_EQ(runner.ran.size(), 1u) << "exit asked nothing";

    // Undo: this meter's own stored settings, in RAM and on screen.
    runner.then(press(&TVolatileActionDlgForm::btrestore));
    window_->action("SendSettingsBtn")->trigger();
    waitFor([&] {
        return sameSettings(meterCopy(0, 0), stored) && frame().SetFactorEdit->text() == "1" &&
               window_->settingsStateText() == "Settings match meter non-volatile memory";
    });
    ASSERT_EQ(runner.ran.size(), 2u) << "undo was not offered";
    EXPECT_TRUE(sameSettings(meterCopy(0, 0), stored));
    EXPECT_EQ(frame().SetFactorEdit->text(), "1");
    EXPECT_EQ(window_->settingsStateText().toStdString(), "Settings match meter non-volatile memory");
    EXPECT_TRUE(frame().statusPanelText(2).startsWith("Retrieved settings from board"))
        << frame().statusPanelText(2).toStdString();
}

// Every family whose RAM can hold settings not stored answers a read with
// what it was sent, so the record stands across a re-plug: RAM is still
// called RAM.
TEST_F(ThreadedSettingsPerMeter, EveryFamilyKeepsItsUnstoredSettingsAcrossARePlug)
{
    for (const char* config :
         {"[cable 1]\nFamily=Lumetto\n", "[cable 1]\nFamily=Lumetto-3.2\n", "[cable 1]\nFamily=Dorvex\n",
          "[cable 1]\nFamily=Tessiq\nAppVersion=0x1205\n", "[cable 1]\nFamily=TessiqD\nAppVersion=0x1205\n"}) {
        SCOPED_TRACE(config);
        restart(config);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(frame().SetFactorEdit->isVisible());
        typeAndEnter(frame().SetFactorEdit, QStringLiteral("2.5"));
        ASSERT_EQ(meterCopy(0, 0).Cal.fScale, 2.5f);
        ASSERT_NE(meterCopy(0, 1).Cal.fScale, 2.5f);
        ASSERT_EQ(window_->settingsStateText().toStdString(), "Settings match meter RAM");
        ASSERT_NO_FATAL_FAILURE(replug(0, 0));
        EXPECT_EQ(frame().SetFactorEdit->text(), "2.5");
        EXPECT_EQ(window_->settingsStateText().toStdString(), "Settings match meter RAM");
    }
}

// The Process Lumetto stores every record it is sent: its RAM never holds
// settings not stored, nothing asks about them, and Undo after a failed
// send reads the meter back, leaving its non-volatile memory as it was.
TEST_F(ThreadedSettingsPerMeter, AMeterThatStoresWhatItIsSentIsNeverAskedAboutUnstoredSettings)
{
    start("[cable 1]\nFamily=ProcessLumetto\n");
    if (HasFatalFailure())
        return;
    ScriptedModalRunner runner;
    typeAndEnter(frame().SetFactorEdit, QStringLiteral("2.5"));
    ASSERT_EQ(meterCopy(0, 1).Cal.fScale, 2.5f) << "the world's meter does not store on send";
    EXPECT_EQ(window_->settingsStateText().toStdString(), "Settings match meter non-volatile memory");
    window_->action("retrieveSettingsBtn")->trigger();
    waitFor([this] { return window_->settingsStateText() == "Settings match meter non-volatile memory"; });
    EXPECT_EQ(window_->settingsStateText().toStdString(), "Settings match meter non-volatile memory");
    window_->action("SendSettingsBtn")->trigger();
    // A question is asked at once, or never.
    ASSERT_TRUE(settle());
    EXPECT_TRUE(runner.ran.empty()) << "asked about settings the meter holds";

    // A send that fails (both tries): the edit differs from the meter.
    const SUserConfig nv = meterCopy(0, 1);
    sim().failNext("Kiv3_3_SetUserConfig", 4, 2);
    typeAndEnter(frame().SetFactorEdit, QStringLiteral("3.5"));
    ASSERT_EQ(window_->settingsStateText().toStdString(), "Settings do not match meter");
    sim().clearCounts();
    runner.then(press(&TVolatileActionDlgForm::btrestore));
    window_->action("SendSettingsBtn")->trigger();
    waitFor([this] {
        return frame().statusPanelText(2) == "Retrieved settings from board" &&
               frame().SetFactorEdit->text() == "2.5";
    });
    ASSERT_EQ(runner.ran.size(), 1u) << "undo was not offered";
    EXPECT_EQ(sim().callCount("Kiv3_3_SetUserConfig"), 0u) << "undo wrote to the meter";
    EXPECT_TRUE(sameSettings(meterCopy(0, 1), nv)) << "the non-volatile copy changed";
    EXPECT_EQ(frame().statusPanelText(2), "Retrieved settings from board");
    EXPECT_EQ(frame().SetFactorEdit->text(), "2.5");
    EXPECT_EQ(window_->settingsStateText().toStdString(), "Settings match meter non-volatile memory");
}

// A settings file chosen while the connection still waits to read the
// meter would be replaced by that read: it is refused, saying why, and
// loads once the meter's settings have been read.
TEST_F(ThreadedSettingsPerMeter, ASettingsFileLoadedBeforeTheMeterWasReadIsRefused)
{
    testsupport::TempFolder folder;
    const std::string file = folder.file("scale.FSF");
    {
        const SUserConfig kept = TMeterLink::userSettings;
        TMeterLink::userSettings.Cal.fScale = 4.25f;
        TMeterLink::userSettings.Cal.fDensity = 1.0f;
        TMeterLink::userSettings.Display.LED.fRateFSD = 1.0f;
        TMeterLink::userSettings.Analog.fHighEndpointRate = 1.0f;
        // A size the meter's median filter takes: a file of what no meter
        // holds is refused whenever it is loaded.
        TMeterLink::userSettings.Advanced.byMedianFilterSize = 5;
        TMeterLink::SaveUserSettings(file);
        TMeterLink::userSettings = kept;
    }
    ASSERT_EQ(sim().reset("[cable 1]\nFamily=Lumetto\nBootMs=4000\n"), 0);
    ScriptedFileDialogs files;
    int tried = 0;
    std::string told;
    QTimer operatorHand;
    QObject::connect(&operatorHand, &QTimer::timeout, [&] {
        if (tried > 0 || window_ == nullptr || window_->statusPanelText(2) != "Waiting for meter to start...")
            return;
        prompt_.clear();
        files.answer(file);
        window_->action("LoadSettingsBtn")->trigger();
        told = prompt_.firstText();
        ++tried;
    });
    operatorHand.start(50);
    ASSERT_NO_FATAL_FAILURE(setClockRate(kStartClockRate));
    MakeProgramForms(forms_);
    window_ = forms_.mainForm.get();
    window_->show();
    const bool read = pumpUntil([this] { return reads() > 0 && TMeterLink::valid(); }, 30);
    ASSERT_NO_FATAL_FAILURE(setClockRate(1.0));
    operatorHand.stop();
    ASSERT_TRUE(read);
    ASSERT_EQ(tried, 1) << "the start-up wait was never seen";
    EXPECT_EQ(told, TInterfaceFrameLogic::LoadBeforeReadText);
    waitFor([this] {
        return TMeterLink::userSettings.Cal.fScale == meterCopy(0, 0).Cal.fScale &&
               window_->settingsStateText() == "Settings match meter non-volatile memory";
    });
    EXPECT_EQ(TMeterLink::userSettings.Cal.fScale, meterCopy(0, 0).Cal.fScale);
    EXPECT_EQ(window_->settingsStateText().toStdString(), "Settings match meter non-volatile memory");

    // Read: the same file loads, and stays.
    prompt_.clear();
    files.answer(file);
    window_->action("LoadSettingsBtn")->trigger();
    waitFor([this] {
        return frame().SetFactorEdit->text() == "4.25" &&
               window_->settingsStateText() == "Settings do not match meter";
    });
    EXPECT_TRUE(prompt_.empty()) << prompt_.firstText();
    EXPECT_EQ(frame().SetFactorEdit->text(), "4.25");
    EXPECT_EQ(window_->settingsStateText().toStdString(), "Settings do not match meter");
}

}  // namespace
