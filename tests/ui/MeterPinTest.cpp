// The meter PIN through the real windows against the simulated world: the
// PIN dialog creating, changing and removing the PIN, the PIN stored in
// the meter's non-volatile copy at once, log off locking the settings frame
// and log on (with the meter's and the service PIN) unlocking it, a failed
// store keeping the old PIN, and a trace that never holds the PIN.
//
// With VARSEN_SCREENSHOT_DIR set, the tests leave pictures there.
#include "core/DelayedRunner.h"
#include "core/MeterLink.h"
#include "firmware/ProgramFPGA.h"
#include "platform/Platform.h"
#include "tests/support/qt/ProgramInWorld.h"
#include "tests/support/qt/Screenshot.h"
#include "tests/support/LinkCore.h"
#include "tests/support/MemorySettingsStore.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/ScriptedPrompt.h"
#include "tests/support/SimControl.h"
#include "tests/support/TraceCollector.h"
#include "ui/AdvancedUserSettings.h"
#include "ui/controls/FeaturePages.h"
#include "ui/InterfacePanel.h"
#include "ui/PINDlg.h"
#include "ui/PinIO.h"
#include "ui/PinSelection.h"
#include "ui/PlatformQt.h"
#include "ui/ProgramForms.h"
#include "ui/UserMain.h"
#include "ui/logic/PinAccess.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSlider>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using testsupport::screenshot;

// The ASSERT_NE returns from this helper at once when the simulator offers no fail hook, so the
// call below never goes through a null function pointer; the caller's test still goes on after
// that failure.
void failEntry(const char* entry, std::int32_t status)
{
    ASSERT_NE(sim().fail, nullptr);
    sim().fail(entry, status);
}

// Reads the settings copy at index 1, the one these tests check as the stored PIN; ram() further
// down reads index 0. The record is value-initialised, so a failed read yields 0. EXPECT_EQ is
// used because ASSERT macros cannot return from a function that returns a value.
std::uint16_t storedPassword()
{
    SUserConfig c{};
    EXPECT_EQ(sim().readUserSettings(0, 1, &c), 0);
    return c.Advanced.wPassword;
}

class MeterPinInWindow : public testsupport::ProgramInWorld {
protected:
    // Every confirmation the program asks for is answered Yes unless a test queues another answer.
    // ChangeRemoveAndTheLockBoxesStoreAtOnce relies on this for the second "remove PIN" question.
    MeterPinInWindow() { prompt_.defaultAnswer = platform::PromptAnswer::Yes; }

    // The advanced page, which holds the PIN's controls.
    TAdvancedUserForm* page() { return forms_.advancedUserForm; }
    // Dereferences the settings frame without a check, so it may only be called after start() has
    // succeeded.
    TInterfaceFrame& frame() { return *window_->settingsFrame(); }

    // The operator types `pin` (and `confirm`) into the dialog and presses
    // OK; `seen` gets the dialog's caption.
    static ScriptedModalRunner::Script enter(QString pin, QString confirm = {}, QString* seen = nullptr,
                                             const char* picture = nullptr)
    {
        // pin and confirm are captured by value. seen is a pointer, so the QString it points to
        // must outlive the dialog the script answers.
        return [pin, confirm, seen, picture](QDialog& d) {
            // The reference dynamic_cast throws std::bad_cast if the modal dialog that came up is
            // not the PIN dialog.
            auto& dialog = dynamic_cast<TPINForm&>(d);
            EXPECT_TRUE(dialog.PINEdit->text().isEmpty());
            EXPECT_EQ(dialog.PINEdit->echoMode(), QLineEdit::Password);
            dialog.show();
            QTest::keyClicks(dialog.PINEdit, pin);
            // The confirm field is filled only when the dialog shows it, so `confirm` is ignored
            // in the "Enter PIN" dialog and in the "Change PIN" dialog until typing switches it to
            // creating.
            if (dialog.ConfirmPINEdit->isVisible())
                QTest::keyClicks(dialog.ConfirmPINEdit, confirm);
            // The caption is read after the keystrokes. That is how
            // ChangeRemoveAndTheLockBoxesStoreAtOnce sees "Create New PIN" after typing into a
            // dialog that opened as "Change PIN".
            if (seen)
                *seen = dialog.windowTitle();
            if (picture) {
                // Lets the typed characters and layout changes paint before the picture is taken.
                QCoreApplication::processEvents();
                screenshot(dialog, picture);
            }
            dialog.OKBtn->click();
            // If the dialog is still visible after OK, it refused the entry and asked a question
            // or gave a warning. The -1 marker turns that into Rejected, so a refused entry ends
            // as a cancel. Otherwise result() is whatever OK set when it closed.
            const int result = dialog.isVisible() ? -1 : dialog.result();
            dialog.hide();
            return result < 0 ? int(QDialog::Rejected) : result;
        };
    }
};

TEST_F(MeterPinInWindow, CreateLogOffAndLogOnThroughTheRealDialog)
{
    // Clears the shared trace collector, so the count of "4821" at the end sees only this test's
    // traces.
    testsupport::sharedTraces().clear();
    start();
    // start() reports its problems as gtest fatal failures, and the test stops here instead of
    // driving a window that was never built.
    if (HasFatalFailure())
        return;
    // Scripts queued with then() answer the PIN dialogs that the following clicks open, in the
    // order they were queued.
    ScriptedModalRunner runner;
    // No PIN: logged on, the lock boxes off, log on / off hidden.
    EXPECT_EQ(page()->SetPasswordBtn->text(), "Create Meter PIN");
    EXPECT_FALSE(page()->btLogonoff->isVisibleTo(page()));
    EXPECT_FALSE(page()->LockAllBox->isEnabled());

    QString caption;
    runner.then(enter("4821", "4821", &caption, "pin-dialog-create"));
    page()->SetPasswordBtn->click();
    EXPECT_EQ(caption, "Create New PIN");
    // The lock-all flag, bit 14 by the later tests, is added to the four digits. With 4821 that is
    // 16384 + 4821 = 21205 in the stored copy.
    EXPECT_EQ(storedPassword(), MeterPinLocksAll + 4821);
    // Creating a PIN also logs the operator on with it, which is why the settings frame stays
    // enabled just below.
    EXPECT_EQ(LoggedOnPIN, 4821);
    EXPECT_EQ(page()->SetPasswordBtn->text(), "Change Meter PIN");
    EXPECT_TRUE(page()->LockAllBox->isChecked());
    EXPECT_TRUE(page()->LockAvcOnlyBox->isChecked());
    EXPECT_TRUE(frame().SetFactorEdit->isEnabled());

    // Logging off zeroes LoggedOnPIN. Because the lock-all flag is set, the user settings frame
    // and the PIN button are disabled as well.
    page()->btLogonoff->click();
    EXPECT_EQ(LoggedOnPIN, 0);
    EXPECT_EQ(page()->btLogonoff->text(), "Log On");
    EXPECT_FALSE(frame().SetFactorEdit->isEnabled());
    EXPECT_FALSE(page()->SetPasswordBtn->isEnabled());
    EXPECT_EQ(window_->statusPanelText(4), "All controls protected by PIN");
    // The pages are switched only so the screenshot shows the advanced page; the user settings
    // page is selected again afterwards.
    window_->SelectPageByCaption(TAdvancedUserForm::Caption);
    QCoreApplication::processEvents();
    screenshot(*window_, "advanced-logged-off");
    window_->SelectPageByCaption(TInterfaceMainForm::UserSettingsCaption);

    // A wrong PIN: still locked, no message.
    prompt_.clear();
    runner.then(enter("1111"));
    page()->btLogonoff->click();
    EXPECT_FALSE(frame().SetFactorEdit->isEnabled());
    EXPECT_EQ(page()->btLogonoff->text(), "Log On");
    EXPECT_TRUE(prompt_.firstText().empty());

    // The confirm field is left empty because logging on shows the PIN field alone.
    runner.then(enter("4821", {}, &caption));
    page()->btLogonoff->click();
    EXPECT_EQ(caption, "Enter PIN");
    EXPECT_TRUE(frame().SetFactorEdit->isEnabled());
    EXPECT_EQ(page()->btLogonoff->text(), "Log Off");
    EXPECT_EQ(window_->statusPanelText(4), "All Controls enabled");

    // The status notifications keep the lock as it is: a dozen of them,
    // each shown.
    ASSERT_TRUE(nextReportsShown(12));
    EXPECT_TRUE(frame().SetFactorEdit->isEnabled());
    screenshot(*window_, "advanced-pin-logged-on");

    // The PIN never reaches the trace.
    EXPECT_EQ(testsupport::sharedTraces().count("4821"), 0);
}

// A pin frame locked by the PIN looks locked as a whole, on whatever colour
// its pin has: every control greyed as Qt greys a disabled control, while it
// still shows the meter's values. Logged on, it looks as before.
TEST_F(MeterPinInWindow, LockedPinFramesLookDisabledAndStillShowTheirValues)
{
    // Each meter family is configured through the simulator's cable section and gets its own
    // restart, so state from the first pass cannot carry into the second.
    for (const char* config : {"[cable 1]\nFamily=Dorvex\n", "[cable 1]\nFamily=Lumetto\n"}) {
        SCOPED_TRACE(config);
        restart(config);
        if (HasFatalFailure())
            return;
        // Reads the meter's record so that only the pin and PIN fields below differ from what the
        // meter already holds.
        SUserConfig locked{};
        ASSERT_EQ(sim().readUserSettings(0, 1, &locked), 0);
        locked.Pins[0].PinMode = CPinType::ptOutput;
        locked.Pins[0].OutputMode = COutputType::otPulse;
        locked.Pins[0].fPulsePerUnit = 12.5f;
        // OR gives the same value as the + used elsewhere here: 4821 is below 16384, so bit 14 is
        // clear in it and the result is 21205.
        locked.Advanced.wPassword = MeterPinLocksAll | 4821;
        // Recomputed after the edits so that the record written to both copies carries a checksum
        // matching its new contents.
        SetUserConfigChecksum(locked);
        // Both copies are written so that whichever one the program reads, it sees the locked
        // record; the retrieve command then makes the program load it.
        ASSERT_EQ(sim().writeUserSettings(0, 0, &locked), 0);
        ASSERT_EQ(sim().writeUserSettings(0, 1, &locked), 0);
        window_->action("retrieveSettingsBtn")->trigger();
        // The lock shown, and kept by the status reports' lock passes.
        waitFor([this] { return !frame().SetFactorEdit->isEnabled(); });
        ASSERT_TRUE(nextReportsShown(5));
        ASSERT_EQ(LoggedOnPIN, 0);

        TPinFrame* pin = frame().PinDetailFrames[0];
        TPinSelectionFrame* use = frame().PinSelectionFrames[0];
        // The panel's active text colour is captured while locked and compared, after logging on,
        // with the pulse label's colour.
        const QColor strongText = pin->FramePanel->palette().color(QPalette::Active, QPalette::WindowText);
        // What the operator sees of every shown control of both frames of
        // each pin: its state, and the colour its text is drawn in.
        auto eachShownControl = [this](const std::function<void(QWidget&)>& see) {
            for (int i = 0; i < 3; ++i)
                for (QWidget* f : {static_cast<QWidget*>(frame().PinDetailFrames[i]),
                                   static_cast<QWidget*>(frame().PinSelectionFrames[i])}) {
                    if (!f->isVisible())
                        continue;
                    for (QWidget* w : f->findChildren<QWidget*>())
                        if (w->isVisible() && (qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) ||
                                               qobject_cast<QComboBox*>(w) || qobject_cast<QLineEdit*>(w)))
                            see(*w);
                }
        };
        int seen = 0;
        eachShownControl([&seen](QWidget& w) {
            SCOPED_TRACE(w.objectName().toStdString() + " " + w.metaObject()->className());
            ++seen;
            EXPECT_FALSE(w.isEnabled());
            const QPalette::ColorRole text = w.foregroundRole();
            // A control counts as greyed only if its palette draws its foreground role differently
            // when disabled than when active.
            EXPECT_NE(w.palette().color(QPalette::Disabled, text).rgb(),
                      w.palette().color(QPalette::Active, text).rgb())
                << "drawn in its enabled colour";
        });
        // Guards against the check passing on no controls at all, for instance if every frame were
        // hidden.
        EXPECT_GT(seen, 10);
        // The values stay readable.
        EXPECT_TRUE(use->PinOutputRB->isChecked());
        EXPECT_TRUE(pin->PinPulseRB->isChecked());
        EXPECT_EQ(pin->OutPulseRateEdit->text(), QStringLiteral("12.5"));
        EXPECT_TRUE(pin->OutPulseRateEdit->isVisible());
        QCoreApplication::processEvents();
        // autoFillBackground tells a panel painted in its pin's colour from a plain one, and the
        // picture name records which case was shown.
        screenshot(*window_, std::string("pin-frames-locked-") + (pin->FramePanel->autoFillBackground() ? "coloured" : "plain"));

        ScriptedModalRunner runner;
        runner.then(enter("4821"));
        page()->btLogonoff->click();
        ASSERT_EQ(LoggedOnPIN, 4821);
        eachShownControl([](QWidget& w) {
            SCOPED_TRACE(w.objectName().toStdString());
            EXPECT_TRUE(w.isEnabled());
        });
        // After logging on, the label is drawn again in the strong text colour captured while
        // locked, not in a greyed one.
        EXPECT_EQ(pin->PinPulseLabel->palette().color(pin->PinPulseLabel->foregroundRole()).rgb(), strongText.rgb());
        EXPECT_EQ(pin->OutPulseRateEdit->text(), QStringLiteral("12.5"));
        QCoreApplication::processEvents();
        screenshot(*window_, std::string("pin-frames-logged-on-") + (pin->FramePanel->autoFillBackground() ? "coloured" : "plain"));
    }
}

TEST_F(MeterPinInWindow, ChangeRemoveAndTheLockBoxesStoreAtOnce)
{
    start();
    if (HasFatalFailure())
        return;
    ScriptedModalRunner runner;
    // The PIN is set through the page directly, skipping the dialog. SetPermissions must follow so
    // the controls match it.
    ASSERT_TRUE(page()->ChangeMeterPIN(MeterPinLocksAll + 1357));
    page()->SetPermissions();
    ASSERT_EQ(storedPassword(), MeterPinLocksAll + 1357);

    // OK without typing in "Change PIN": unchanged.
    QString caption;
    // Pressing OK with nothing typed in "Change PIN" leaves the stored PIN as it was and only
    // reports it.
    runner.then(enter({}, {}, &caption));
    page()->SetPasswordBtn->click();
    EXPECT_EQ(caption, "Change PIN");
    EXPECT_EQ(window_->statusPanelText(4), "PIN unchanged");
    EXPECT_EQ(storedPassword(), MeterPinLocksAll + 1357);

    // Typing switches to creating: the new PIN keeps bit 14.
    runner.then(enter("2468", "2468", &caption));
    page()->SetPasswordBtn->click();
    EXPECT_EQ(caption, "Create New PIN");
    EXPECT_EQ(storedPassword(), MeterPinLocksAll + 2468);

    // "User Settings Tab protected with PIN" flips bit 14 only.
    page()->LockAllBox->click();
    EXPECT_EQ(storedPassword(), 2468);
    EXPECT_FALSE(page()->LockAllBox->isChecked());
    EXPECT_TRUE(page()->LockAvcOnlyBox->isChecked());
    // Logged off with only the advanced page protected, the user settings frame stays usable. The
    // next click logs on again for the removal below.
    page()->btLogonoff->click();
    EXPECT_EQ(window_->statusPanelText(4), "Advanced controls protected by PIN");
    EXPECT_TRUE(frame().SetFactorEdit->isEnabled());
    runner.then(enter("2468"));
    page()->btLogonoff->click();

    // Removing: No keeps both boxes, Yes stores 0.
    prompt_.answers.push_back(platform::PromptAnswer::No);
    page()->LockAvcOnlyBox->click();
    EXPECT_TRUE(page()->LockAvcOnlyBox->isChecked());
    EXPECT_EQ(storedPassword(), 2468);
    page()->LockAvcOnlyBox->click();
    EXPECT_EQ(prompt_.count("This will remove meter PIN.  Are your sure?"), 2);
    EXPECT_EQ(storedPassword(), 0);
    EXPECT_EQ(page()->SetPasswordBtn->text(), "Create Meter PIN");
}

TEST_F(MeterPinInWindow, TheDialogRefusesBadEntries)
{
    start();
    if (HasFatalFailure())
        return;
    ScriptedModalRunner runner;
    struct Case {
        const char* pin;
        const char* confirm;
        const char* warning;  // null: accepted
    } cases[] = {
        {"1234", "1243", "Entries are not the same"},
        {"123", "123", "PIN must be four digits"},
        {"", "", "PIN must be four digits"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pin);
        // Clears the prompts for each case, so exactly one warning is expected and no earlier
        // warning counts.
        prompt_.clear();
        runner.then(enter(c.pin, c.confirm));
        page()->SetPasswordBtn->click();
        EXPECT_EQ(prompt_.count(c.warning), 1);
        EXPECT_EQ(storedPassword(), 0);
        EXPECT_EQ(window_->statusPanelText(4), "PIN unchanged");
    }
    // 0000 asks first; No keeps the dialog open (the script then gives up).
    prompt_.clear();
    // No to the 0000 question leaves the dialog visible, so the script reports Rejected and
    // nothing is stored.
    prompt_.answers.push_back(platform::PromptAnswer::No);
    runner.then(enter("0000", "0000"));
    page()->SetPasswordBtn->click();
    EXPECT_EQ(prompt_.count("This entry (0000) cancels any PIN; are your sure?"), 1);
    EXPECT_EQ(storedPassword(), 0);
}

// The dialog's own questions (a mismatch, the 0000 question) are the
// program's real boxes, answered by the operator's hand: each stacks above
// the stay-on-top dialog that asked, not behind it under the main window.
TEST_F(MeterPinInWindow, TheDialogsOwnBoxesComeAboveIt)
{
    start();
    if (HasFatalFailure())
        return;
    // Installs the real message-box prompt owned by the main window in place of the scripted one;
    // prompt_ is put back once the dialog has been driven.
    QtPrompt boxes;
    boxes.setOwner(window_, QString::fromLatin1(TInterfaceMainForm::Caption));
    platform::setPrompt(&boxes);
    struct Seen {
        QString text;
        QWidget* parent = nullptr;
        bool onTop = false;
    };
    std::vector<Seen> seen;
    TPINForm* asking = nullptr;
    // A 5 ms timer plays the operator. It fires inside the nested event loop of each message box,
    // records the box's text, parent and stay-on-top flag, then answers it.
    QTimer operatorHand;
    QObject::connect(&operatorHand, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        seen.push_back({box->text(), box->parentWidget(), box->windowFlags().testFlag(Qt::WindowStaysOnTopHint)});
        // Retry for the mismatch, No for the 0000 question.
        QAbstractButton* answer = box->button(QMessageBox::Retry) ? box->button(QMessageBox::Retry)
                                                                   : box->button(QMessageBox::No);
        // On failure this ASSERT returns only from the timer's lambda and leaves the box
        // unanswered.
        ASSERT_NE(answer, nullptr) << box->text().toStdString();
        answer->click();
    });
    operatorHand.start(5);
    ScriptedModalRunner runner;
    runner.then([&](QDialog& d) {
        auto& dialog = dynamic_cast<TPINForm&>(d);
        asking = &dialog;
        // As exec() shows it: modal, above everything else.
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.show();
        // The mismatch and then 0000 are each entered into cleared fields. Because the operator
        // answers Retry and then No, each OK leaves the dialog waiting.
        for (const auto& [pin, confirm] : {std::pair{"1234", "1243"}, std::pair{"0000", "0000"}}) {
            dialog.PINEdit->clear();
            dialog.ConfirmPINEdit->clear();
            QTest::keyClicks(dialog.PINEdit, pin);
            QTest::keyClicks(dialog.ConfirmPINEdit, confirm);
            dialog.OKBtn->click();
            EXPECT_TRUE(dialog.isVisible()) << pin << ": the dialog waits for the operator";
        }
        dialog.hide();
        dialog.setWindowModality(Qt::NonModal);
        return int(QDialog::Rejected);
    });
    // The script runs while this click is handled, so every box has been seen and answered by the
    // time the timer is stopped.
    page()->SetPasswordBtn->click();
    operatorHand.stop();
    platform::setPrompt(&prompt_);
    ASSERT_NE(asking, nullptr);
    // Exactly two boxes: one for the mismatch, one for the 0000 question.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].text, "Entries are not the same");
    EXPECT_EQ(seen[1].text, "This entry (0000) cancels any PIN; are your sure?");
    for (const Seen& s : seen) {
        SCOPED_TRACE(s.text.toStdString());
        EXPECT_EQ(s.parent, asking) << "the box opens under " << (s.parent ? s.parent->objectName().toStdString() : "nothing");
        EXPECT_TRUE(s.onTop) << "a box of a stay-on-top dialog stays on top too";
    }
    EXPECT_EQ(storedPassword(), 0);
}

TEST_F(MeterPinInWindow, AFailedStoreKeepsTheOldPin)
{
    start();
    if (HasFatalFailure())
        return;
    ScriptedModalRunner runner;
    // Makes the simulator's entry of that name return status 4, so the store of the new PIN fails.
    failEntry("Kiv3_3_StoreUserConfig", 4);
    runner.then(enter("9753", "9753"));
    page()->SetPasswordBtn->click();
    // The program's own copy of the settings keeps the old value as well as the meter, and no
    // log-on happens.
    EXPECT_EQ(TMeterLink::userSettings.Advanced.wPassword, 0);
    EXPECT_EQ(LoggedOnPIN, 0);
    EXPECT_EQ(storedPassword(), 0);
    EXPECT_EQ(page()->SetPasswordBtn->text(), "Create Meter PIN");
    EXPECT_EQ(testsupport::sharedTraces().count("9753"), 0);
    // The operator is told, in a box that the next status pass cannot hide.
    bool warned = false;
    // rfind(prefix, 0) == 0 is a starts-with test. The warning must carry that prefix and the
    // warning icon, because the failure detail follows inside the brackets.
    for (const auto& q : prompt_.asked())
        warned = warned || (q.text.rfind("PIN not stored: Failed to store user settings [", 0) == 0 &&
                            q.icon == platform::PromptIcon::Warning);
    EXPECT_TRUE(warned) << prompt_.firstText();
}

TEST_F(MeterPinInWindow, TheServicePinLogsOnLikeTheMetersPin)
{
    std::string error;
    // Salt of 16 bytes; the hash of the salt followed by "0042".
    const std::string salt = "000102030405060708090a0b0c0d0e0f";
    // Turns each pair of hex digits into one raw byte, so "0a" becomes byte 10, giving 16 salt
    // bytes.
    std::string bytes;
    for (std::size_t i = 0; i < salt.size(); i += 2)
        bytes += static_cast<char>(std::stoi(salt.substr(i, 2), nullptr, 16));
    const TSha256Digest digest = Sha256(bytes + "0042");
    std::string hash;
    // Hex-encodes the digest in lower case: each byte gives its high nibble then its low nibble,
    // so byte 0xab becomes "a" then "b".
    for (std::uint8_t b : digest) {
        static const char* hex = "0123456789abcdef";
        hash += hex[b >> 4];
        hash += hex[b & 15];
    }
    // FromText parses the salt and hash from the INI-style text; on failure it leaves the reason
    // in `error`.
    const TServicePIN service = TServicePIN::FromText("[ServicePIN]\nSalt=" + salt + "\nHash=" + hash + "\n", error);
    ASSERT_TRUE(service.configured()) << error;
    SetServicePIN(service);

    start();
    if (HasFatalFailure())
        return;
    ScriptedModalRunner runner;
    // The meter PIN 5555 locks everything. LoggedOnPIN is zeroed to log off before the service PIN
    // 0042 alone is entered.
    ASSERT_TRUE(page()->ChangeMeterPIN(MeterPinLocksAll + 5555));
    LoggedOnPIN = 0;
    page()->SetPermissions();
    EXPECT_FALSE(frame().SetFactorEdit->isEnabled());
    runner.then(enter("0042"));
    page()->btLogonoff->click();
    EXPECT_TRUE(frame().SetFactorEdit->isEnabled());
    EXPECT_EQ(page()->btLogonoff->text(), "Log Off");
}

// --- The advanced page's measurement controls --------------------------------

void setFlow(float litresPerSecond)
{
    using TSetFlow = std::int32_t (*)(std::int32_t, float);
    // The symbol is looked up once and kept in the static. If it is missing, the ASSERT returns
    // from setFlow before the null pointer is called.
    static const auto set = reinterpret_cast<TSetFlow>(platform::librarySymbol(sim().library, "metersim_set_flow"));
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set(0, litresPerSecond), 0);
}

class AdvancedPageInWindow : public MeterPinInWindow {
protected:
    void showAdvanced()
    {
        // The page is shown through the window's page selection and pumped until visible, because
        // its updates and controls depend on being shown.
        window_->SelectPageByCaption("Advanced");
        ASSERT_TRUE(testsupport::PumpUntil([this] { return page()->isVisible(); }, 5)) << "the page never showed";
    }
    SUserConfig ram()
    {
        // Reads copy 0; the edits on the page are sent there and are polled for below.
        SUserConfig c{};
        EXPECT_EQ(sim().readUserSettings(0, 0, &c), 0);
        return c;
    }
};

// Every edit of the page sends the whole record; the correction pairs the
// meter holds (the pulse-input page's table) come back unchanged.
TEST_F(AdvancedPageInWindow, EditsLeaveTheCorrectionPairsInTheMeter)
{
    const struct {
        const char* name;
        const char* config;
    } meters[] = {{"Lumetto", nullptr}, {"Dorvex", "[cable 1]\nFamily=Dorvex\n"}};
    // Lumetto runs with no extra configuration; Dorvex is chosen through the cable section.
    for (const auto& m : meters) {
        SCOPED_TRACE(m.name);
        restart(m.config);
        if (HasFatalFailure())
            return;
        SUserConfig seeded = ram();
        // Six pairs of distinct values, so an overwrite of any single entry is noticed.
        for (int i = 0; i < 6; ++i) {
            seeded.Advanced.Correction[i][0] = static_cast<std::uint16_t>(0x3C00 + 0x100 * i);
            seeded.Advanced.Correction[i][1] = static_cast<std::uint16_t>(0x4000 + 0x10 * i + 1);
        }
        seeded.Advanced.byMedianFilterSize = 4;  // not in the list
        // An offset of 80 shows as -8 on the speed bar, where Slow is off and Fast on; one Fast
        // click moves it to 70.
        seeded.Cal.sbOffset = 80;
        SetUserConfigChecksum(seeded);
        ASSERT_EQ(sim().writeUserSettings(0, 0, &seeded), 0);
        ASSERT_EQ(sim().writeUserSettings(0, 1, &seeded), 0);
        // Reads the seeded record into the program. settle() waits until the windows show it,
        // before the page's values are checked.
        frame().RetrieveSettingsBtnClick(nullptr);
        ASSERT_TRUE(settle()) << "the windows never caught up with the settings read";
        showAdvanced();
        if (HasFatalFailure())
            return;
        EXPECT_EQ(page()->ResponseFilterList->currentText(), "1 (No filter)");
        EXPECT_EQ(page()->SpeedAdjustBar->value(), -8);
        EXPECT_FALSE(page()->SlowBtn->isEnabled());
        EXPECT_TRUE(page()->FastBtn->isEnabled());

        page()->ResponseFilterList->setCurrentIndex(4);  // 9
        // Each edit goes to the meter asynchronously, so the RAM copy is polled until it holds the
        // new value.
        ASSERT_TRUE(testsupport::PumpUntil([this] { return ram().Advanced.byMedianFilterSize == 9; }, 5));
        page()->FastBtn->click();
        ASSERT_TRUE(testsupport::PumpUntil([this] { return ram().Cal.sbOffset == 70; }, 5));
        // The timeout field is not shown for every family, and then this part is skipped.
        if (page()->leFlowDetectionTimeout->isVisibleTo(page())) {
            page()->leFlowDetectionTimeout->setFocus();
            page()->leFlowDetectionTimeout->selectAll();
            // Typed a key at a time and entered: "40" is past the meter's
            // 31 s and refused, and nothing typed on the way ("4") is sent.
            const std::uint8_t before = ram().Advanced.byNoLiquidTC;
            QTest::keyClicks(page()->leFlowDetectionTimeout, "40");
            QTest::keyClick(page()->leFlowDetectionTimeout, Qt::Key_Return);
            const std::string range = "Enter a whole number from 0 to 31";
            // Waits for the range tooltip, which marks the refusal, before checking that the
            // meter's value is still the one read before typing.
            waitFor([&] { return page()->leFlowDetectionTimeout->toolTip().toStdString() == range; });
            EXPECT_EQ(ram().Advanced.byNoLiquidTC, before);
            EXPECT_EQ(page()->leFlowDetectionTimeout->toolTip().toStdString(), "Enter a whole number from 0 to 31");
        }
        // Once everything sent has arrived, each of the six pairs must equal what was seeded,
        // although every edit sent the whole record.
        ASSERT_TRUE(settle());
        const SUserConfig after = ram();
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(after.Advanced.Correction[i][0], seeded.Advanced.Correction[i][0]) << i;
            EXPECT_EQ(after.Advanced.Correction[i][1], seeded.Advanced.Correction[i][1]) << i;
        }
    }
}

TEST_F(AdvancedPageInWindow, SignalBarsFollowTheFlow)
{
    start();
    if (HasFatalFailure())
        return;
    // Sets a flow of 0.5 litres per second in the simulated meter before the page is shown, so its
    // reports carry a signal.
    setFlow(0.5f);
    showAdvanced();
    if (HasFatalFailure())
        return;
    // Waits until any bar rises above zero, then checks that every bar stays within 100.
    ASSERT_TRUE(testsupport::PumpUntil(
        [this] {
            for (const TSignalBar& bar : page()->AmplitudeGraph->bars())
                if (bar.value > 0)
                    return true;
            return false;
        },
        5))
        << "no signal bar rose";
    for (const TSignalBar& bar : page()->AmplitudeGraph->bars())
        EXPECT_LE(bar.value, 100.0);
    EXPECT_TRUE(page()->SlowBtn->isVisible());
    screenshot(*window_, "advanced-lumetto-flow");

    // Hidden, the page takes no flow updates.
    window_->SelectPageByCaption("User Settings");
    ASSERT_TRUE(waitFor([this] { return !page()->isVisible(); }));
    // The page's activity count is taken once it is hidden; it must not move over the next ten
    // reports.
    const std::uint8_t count = page()->pageLogic().byActivityCount();
    // Ten reports of the flowing meter later, each shown.
    ASSERT_TRUE(nextReportsShown(10));
    EXPECT_EQ(page()->pageLogic().byActivityCount(), count);
}

TEST_F(AdvancedPageInWindow, ProcessLumettoShowsTheAccumulatedTotal)
{
    start("[cable 1]\nFamily=ProcessLumetto\n");
    if (HasFatalFailure())
        return;
    showAdvanced();
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(page()->TotalAccPanel->isVisible());
    EXPECT_FALSE(page()->clearTotalAccBtn->isVisible());
    // The total arrives with a later report, so the test waits until its text ends in the litre
    // unit.
    ASSERT_TRUE(testsupport::PumpUntil([this] { return page()->ltotalAccFlow->text().endsWith(" litre"); }, 5))
        << page()->ltotalAccFlow->text().toStdString();
}

TEST_F(AdvancedPageInWindow, DorvexZeroNullRunsNullingThenNulled)
{
    start("[cable 1]\nFamily=Dorvex\n");
    if (HasFatalFailure())
        return;
    showAdvanced();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(page()->ZeroNullGroup->isVisible());
    EXPECT_TRUE(page()->ZeroNullBtn->isEnabled());
    EXPECT_FALSE(page()->RmvZeroNullBtn->isEnabled());
    // The meter nulls for three seconds of its clock: here five times as
    // fast, which still leaves some thirty flow frames of nulling to watch
    // the arrows turn in.
    ASSERT_NO_FATAL_FAILURE(setClockRate(5.0));
    page()->ZeroNullBtn->click();
    ASSERT_TRUE(testsupport::PumpUntil([this] { return page()->ZeroNullPanel->text().contains("Nulling"); }, 3));
    EXPECT_FALSE(page()->ZeroNullBtn->isEnabled());
    EXPECT_FALSE(page()->RmvZeroNullBtn->isEnabled());
    const QString first = page()->ZeroNullPanel->text();
    // A change of text while "Nulling" is still shown is the turning arrow.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return page()->ZeroNullPanel->text() != first; }, 2));
    EXPECT_TRUE(page()->ZeroNullPanel->text().contains("Nulling")) << "the arrows turn while nulling";
    screenshot(*window_, "advanced-dorvex-nulling");
    ASSERT_TRUE(testsupport::PumpUntil([this] { return page()->ZeroNullPanel->text() == "Nulled"; }, 6));
    ASSERT_NO_FATAL_FAILURE(setClockRate(1.0));
    EXPECT_TRUE(page()->ZeroNullBtn->isEnabled());
    EXPECT_TRUE(page()->RmvZeroNullBtn->isEnabled());
    page()->RmvZeroNullBtn->click();
    ASSERT_TRUE(testsupport::PumpUntil([this] { return page()->ZeroNullPanel->text().isEmpty(); }, 3));
    EXPECT_FALSE(page()->RmvZeroNullBtn->isEnabled());
}

TEST_F(AdvancedPageInWindow, LoggedOffLocksTheMeasurementControls)
{
    start();
    if (HasFatalFailure())
        return;
    showAdvanced();
    if (HasFatalFailure())
        return;
    ScriptedModalRunner runner;
    // Without the lock-all flag only the advanced page is protected. The loop checks the
    // measurement controls first logged off, then logged on with 5555.
    ASSERT_TRUE(page()->ChangeMeterPIN(5555));  // the advanced page alone protected
    for (bool loggedOn : {false, true}) {
        SCOPED_TRACE(loggedOn);
        LoggedOnPIN = loggedOn ? 5555 : 0;
        page()->SetPermissions();
        EXPECT_EQ(page()->ResponseFilterList->isEnabled(), loggedOn);
        EXPECT_EQ(page()->SpeedAdjustBar->isEnabled(), loggedOn);
        EXPECT_EQ(page()->SlowBtn->isEnabled(), loggedOn);
        EXPECT_EQ(page()->cbLimitGain->isEnabled(), loggedOn);
        EXPECT_EQ(page()->leFlowDetectionTimeout->isEnabled(), loggedOn);
    }
}

}  // namespace
