// The meter's PIN word in a send, through the real windows against the
// simulated world: a PIN (or lock bits) written to the meter from elsewhere
// while the program stays connected is kept by the typing pause's send, by
// Send and Store, by a send held back during an operation and by the output
// test's give-back, on every family; the program's record and its PIN state
// follow the meter; a PIN that locks the settings stops the send, says so,
// and a log on with it lets the settings go; the operator's own PIN change
// is not made over a PIN set from elsewhere meanwhile.
#include "core/LinkGate.h"
#include "core/MeterLink.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/SimControl.h"
#include "tests/support/qt/ProgramInWorld.h"
#include "ui/AdvancedUserSettings.h"
#include "ui/InterfacePanel.h"
#include "ui/PINDlg.h"
#include "ui/TestOutputsDlg.h"
#include "ui/UserMain.h"
#include "ui/logic/PinAccess.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QButtonGroup>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* RemovePinQuestion = "This will remove meter PIN.  Are your sure?";
// A PIN that protects the advanced page alone, and one that locks the
// whole settings frame; bit 15 rides along as the meter set it.
constexpr std::uint16_t AdvancedOnlyPin = 0x8000 | 4321;
constexpr std::uint16_t LockingPin = MeterPinLocksAll | 1357;

class MeterPinWord : public testsupport::ProgramInWorld {
protected:
    MeterPinWord() { prompt_.defaultAnswer = platform::PromptAnswer::Yes; }

    void startOn(const char* config)
    {
        restart(config);
        page_ = forms_.advancedUserForm;
    }
    TInterfaceFrame& frame() { return *window_->settingsFrame(); }

    // Someone else writes `word` into both copies of the meter's settings:
    // the program is not told.
    static void pinSetElsewhere(std::uint16_t word)
    {
        for (int copy : {0, 1}) {
            SUserConfig c = meterCopy(copy);
            c.Advanced.wPassword = word;
            SetUserConfigChecksum(c);
            ASSERT_EQ(sim().writeUserSettings(0, copy, &c), 0);
        }
    }
    // The number edit of the frame that this meter shows, and its field.
    struct TTyped {
        QLineEdit* edit = nullptr;
        std::function<float(const SUserConfig&)> field;
    };
    TTyped anEdit()
    {
        if (frame().SetFactorEdit->isVisible() && frame().SetFactorEdit->isEnabled())
            return {frame().SetFactorEdit, [](const SUserConfig& s) { return s.Cal.fScale; }};
        return {frame().LowFlowCutOffEdit, [](const SUserConfig& s) { return s.Cal.fCutOff; }};
    }
    std::string status() { return frame().statusPanelText(2).toStdString(); }

    // The operator types `pin` into the PIN dialog and presses OK.
    static ScriptedModalRunner::Script enter(QString pin, QString confirm = {})
    {
        return [pin, confirm](QDialog& d) {
            auto& dialog = dynamic_cast<TPINForm&>(d);
            dialog.show();
            QTest::keyClicks(dialog.PINEdit, pin);
            if (dialog.ConfirmPINEdit->isVisible())
                QTest::keyClicks(dialog.ConfirmPINEdit, confirm);
            dialog.OKBtn->click();
            const int result = dialog.isVisible() ? -1 : dialog.result();
            dialog.hide();
            return result < 0 ? int(QDialog::Rejected) : result;
        };
    }

    TAdvancedUserForm* page_ = nullptr;
};

constexpr const char* Families[] = {
    "[cable 1]\nFamily=Lumetto\n", "[cable 1]\nFamily=Lumetto-3.2\n", "[cable 1]\nFamily=ProcessLumetto\n",
    "[cable 1]\nFamily=Dorvex\n",  "[cable 1]\nFamily=Tessiq\n",      "[cable 1]\nFamily=TessiqD\n",
};

// The typing pause's send, then Store: the meter's RAM and stored copies
// keep the PIN set from elsewhere, the program's record holds it, and the
// advanced page shows the operator logged off it; no store asks to remove a
// PIN, since none removes one.
TEST_F(MeterPinWord, SendsAndStoresKeepAPinSetOnTheMeterFromElsewhere)
{
    for (const char* config : Families) {
        SCOPED_TRACE(config);
        startOn(config);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(TMeterLink::userSettings.Advanced.wPassword, 0);
        ASSERT_NO_FATAL_FAILURE(pinSetElsewhere(AdvancedOnlyPin));
        const TTyped typed = anEdit();
        ASSERT_TRUE(typed.edit->isEnabled());

        // Typed without Return: the pause sends it.
        typeInto(typed.edit, QStringLiteral("2"));
        ASSERT_TRUE(pumpUntil([&] { return typed.field(meterCopy(0)) == 2.0f; }, 5)) << status();
        EXPECT_EQ(meterCopy(0).Advanced.wPassword, AdvancedOnlyPin);
        ASSERT_TRUE(settle());
        EXPECT_EQ(TMeterLink::userSettings.Advanced.wPassword, AdvancedOnlyPin);
        EXPECT_EQ(page_->btLogonoff->text(), "Log On");
        EXPECT_FALSE(page_->SetPasswordBtn->isEnabled());
        EXPECT_EQ(window_->statusPanelText(4), "Advanced controls protected by PIN");

        // Send (a store): both copies keep it.
        frame().SendSettingsBtnClick(&frame());
        ASSERT_TRUE(pumpUntil([] { return TMeterLink::userSettingsState == ssMatchesStored; }, 5)) << status();
        EXPECT_EQ(meterCopy(1).Advanced.wPassword, AdvancedOnlyPin);
        EXPECT_EQ(typed.field(meterCopy(1)), 2.0f);
        EXPECT_EQ(meterCopy(0).Advanced.wPassword, AdvancedOnlyPin);

        // Removed from elsewhere as well: the next send keeps it removed,
        // and the page shows no PIN.
        ASSERT_NO_FATAL_FAILURE(pinSetElsewhere(0));
        typeIntoAndEnter(typed.edit, QStringLiteral("3"));
        ASSERT_TRUE(pumpUntil([&] { return typed.field(meterCopy(0)) == 3.0f; }, 5)) << status();
        EXPECT_EQ(meterCopy(0).Advanced.wPassword, 0);
        ASSERT_TRUE(settle());
        EXPECT_EQ(page_->SetPasswordBtn->text(), "Create Meter PIN");
        EXPECT_EQ(prompt_.count(RemovePinQuestion), 0);
    }
}

// A PIN set from elsewhere that locks the settings: the send takes nothing
// to the meter and says why in plain words, the frame locks; logged on with
// that PIN, Store takes the typed value and keeps the PIN.
TEST_F(MeterPinWord, APinThatLocksTheSettingsStopsTheSendUntilTheOperatorLogsOn)
{
    for (const char* config : Families) {
        SCOPED_TRACE(config);
        startOn(config);
        if (HasFatalFailure())
            return;
        const SUserConfig before = meterCopy(0);
        ASSERT_NO_FATAL_FAILURE(pinSetElsewhere(LockingPin));
        const TTyped typed = anEdit();
        typeIntoAndEnter(typed.edit, QStringLiteral("2"));
        ASSERT_TRUE(pumpUntil([this] { return status() == TMeterLink::SettingsLockedElsewhereText; }, 5))
            << status();
        EXPECT_EQ(typed.field(meterCopy(0)), typed.field(before));
        EXPECT_EQ(typed.field(meterCopy(1)), typed.field(before));
        ASSERT_TRUE(settle());
        EXPECT_FALSE(typed.edit->isEnabled());
        EXPECT_EQ(window_->statusPanelText(4), "All controls protected by PIN");
        EXPECT_EQ(window_->settingsStateText(), "Settings do not match meter");
        // A store meanwhile: refused the same way.
        frame().SendSettingsBtnClick(&frame());
        EXPECT_EQ(status(), TMeterLink::SettingsLockedElsewhereText);
        EXPECT_EQ(typed.field(meterCopy(1)), typed.field(before));
        EXPECT_EQ(meterCopy(1).Advanced.wPassword, LockingPin);

        ScriptedModalRunner runner;
        runner.then(enter("1357"));
        page_->btLogonoff->click();
        ASSERT_EQ(LoggedOnPIN, 1357);
        ASSERT_TRUE(settle());
        EXPECT_TRUE(typed.edit->isEnabled());
        frame().SendSettingsBtnClick(&frame());
        ASSERT_TRUE(pumpUntil([] { return TMeterLink::userSettingsState == ssMatchesStored; }, 5)) << status();
        EXPECT_EQ(typed.field(meterCopy(1)), 2.0f);
        EXPECT_EQ(meterCopy(1).Advanced.wPassword, LockingPin);
        EXPECT_EQ(meterCopy(0).Advanced.wPassword, LockingPin);
    }
}

// The operator creates a PIN on a meter the program read without one, while
// someone has set one on it from elsewhere: the change is not made over it,
// the operator is told, and the page shows the meter's PIN.
TEST_F(MeterPinWord, ThePinChangeIsNotMadeOverAPinSetFromElsewhere)
{
    startOn("[cable 1]\nFamily=Lumetto\n");
    if (HasFatalFailure())
        return;
    ASSERT_EQ(page_->SetPasswordBtn->text(), "Create Meter PIN");
    ASSERT_NO_FATAL_FAILURE(pinSetElsewhere(AdvancedOnlyPin));
    ScriptedModalRunner runner;
    runner.then(enter("2468", "2468"));
    page_->SetPasswordBtn->click();
    EXPECT_EQ(meterCopy(1).Advanced.wPassword, AdvancedOnlyPin);
    EXPECT_EQ(meterCopy(0).Advanced.wPassword, AdvancedOnlyPin);
    EXPECT_EQ(TMeterLink::userSettings.Advanced.wPassword, AdvancedOnlyPin);
    EXPECT_EQ(LoggedOnPIN, 0);
    EXPECT_EQ(prompt_.count(std::string("PIN not stored: ") + TMeterLink::PinChangedElsewhereText), 1)
        << prompt_.firstText();
    ASSERT_TRUE(settle());
    EXPECT_EQ(page_->btLogonoff->text(), "Log On");
    EXPECT_FALSE(page_->SetPasswordBtn->isEnabled());

    // Logged on to it, the operator's change goes.
    runner.then(enter("4321"));
    page_->btLogonoff->click();
    runner.then(enter("2468", "2468"));
    page_->SetPasswordBtn->click();
    EXPECT_EQ(meterCopy(1).Advanced.wPassword, 0x8000 | 2468);
    EXPECT_EQ(LoggedOnPIN, 2468);
}

// A send held back while an operation owned the meter goes afterwards with
// the PIN the meter holds by then, not the one read before.
TEST_F(MeterPinWord, ASendHeldBackKeepsThePinSetMeanwhile)
{
    for (const char* config : {"[cable 1]\nFamily=Lumetto\n", "[cable 1]\nFamily=ProcessLumetto\n",
                               "[cable 1]\nFamily=Dorvex\n"}) {
        SCOPED_TRACE(config);
        startOn(config);
        if (HasFatalFailure())
            return;
        const TTyped typed = anEdit();
        {
            // Only the owner's own steps pass: the typing's send is held.
            const TLinkGate::TOwner owning(TMeterLink::link->gate, "firmware transfer", false);
            typeIntoAndEnter(typed.edit, QStringLiteral("2"));
            ASSERT_TRUE(pumpUntil([this] { return status().rfind("Not sent yet", 0) == 0; }, 5)) << status();
            ASSERT_NO_FATAL_FAILURE(pinSetElsewhere(AdvancedOnlyPin));
        }
        ASSERT_TRUE(pumpUntil([&] { return typed.field(meterCopy(0)) == 2.0f; }, 5)) << status();
        EXPECT_EQ(meterCopy(0).Advanced.wPassword, AdvancedOnlyPin);
        EXPECT_EQ(meterCopy(1).Advanced.wPassword, AdvancedOnlyPin);
        ASSERT_TRUE(settle());
        EXPECT_EQ(TMeterLink::userSettings.Advanced.wPassword, AdvancedOnlyPin);
    }
}

// The output test gives the meter its settings back afterwards: with the
// PIN set on it from elsewhere during the test.
TEST_F(MeterPinWord, TheOutputTestsGiveBackKeepsThePinSetDuringTheTest)
{
    for (const char* config : {"[cable 1]\nFamily=Lumetto\n", "[cable 1]\nFamily=Dorvex\n"}) {
        SCOPED_TRACE(config);
        startOn(config);
        if (HasFatalFailure())
            return;
        const CAnalogMode mode = meterCopy(0).Analog.Mode;
        ASSERT_NE(mode, CAnalogMode::an0_10V);
        ScriptedModalRunner runner;
        runner.then([&](QDialog& shown) {
            auto& d = dynamic_cast<TSysTestDialog&>(shown);
            d.show();
            QCoreApplication::processEvents();
            d.analogModeButtons->button(2)->click();
            d.EndTestBtn->click();
            EXPECT_TRUE(pumpUntil([&] { return meterCopy(0).Analog.Mode == CAnalogMode::an0_10V; }, 5));
            pinSetElsewhere(AdvancedOnlyPin);
            if (d.EndTestBtn->text() == QStringLiteral("Cancel Test"))
                d.EndTestBtn->click();
            if (d.isVisible())
                QTest::keyClick(&d, Qt::Key_Escape);
            return d.result();
        });
        window_->action(QStringLiteral("TestModeBtn"))->trigger();
        ASSERT_EQ(runner.ran, std::vector<std::string>{"SysTestDialog"});
        ASSERT_TRUE(pumpUntil([&] { return meterCopy(0).Analog.Mode == mode; }, 5)) << status();
        EXPECT_EQ(meterCopy(0).Advanced.wPassword, AdvancedOnlyPin);
        EXPECT_EQ(meterCopy(1).Advanced.wPassword, AdvancedOnlyPin);
        ASSERT_TRUE(settle());
        EXPECT_EQ(TMeterLink::userSettings.Advanced.wPassword, AdvancedOnlyPin);
    }
}

}  // namespace
