/*
 * Holds the PIN dialog's decisions and the page's PIN operations. The dialog's FormShow lays it
 * out for its Process. Typing in "Change PIN" switches it to creating, and OKBtnClick checks the
 * texts and leaves the entered value in wPIN. LogOnOff and SetPasswordBtnClick run that dialog
 * through the view. ChangeMeterPIN sets both the program-side and the meter-side PIN word, sends
 * the settings, and puts both back when the send fails. Every operation ends in ApplyRestrictions,
 * which sets the lock boxes and buttons from the access model. While it does so,
 * bSettingRestrictions_ makes the lock box handlers ignore the clicks it causes.
 */
#include "ui/logic/PinOperations.h"

#include "core/DqtUtils.h"
#include "core/MeterLink.h"
#include "platform/Platform.h"
#include "ui/logic/PinAccess.h"

namespace {

// An empty string passes, so callers check the length themselves.
bool allDigits(const std::string& s)
{
    for (char ch : s)
        if (ch < '0' || ch > '9')
            return false;
    return true;
}

// The edits take digits only; anything else reads as no number.
std::uint16_t pinNumber(const std::string& s)
{
    // At most four digits, so std::stoi cannot throw and the value fits 16 bits: "0123" gives 123,
    // and "12a4" or "" give 0.
    if (s.empty() || s.size() > 4 || !allDigits(s))
        return 0;
    return static_cast<std::uint16_t>(std::stoi(s));
}

// A confirmation whose default (Return) is No.
bool yes(const std::string& text)
{
    return platform::ask("", text, platform::PromptButtons::YesNo, platform::PromptIcon::Question,
                         platform::PromptAnswer::No) == platform::PromptAnswer::Yes;
}

}  // namespace

// --- The dialog -------------------------------------------------------------

void TPinDialogLogic::showCreate()
{
    // The create layout is taller than the 100 of the other two, to make room for the confirm
    // edit.
    height = 130;
    caption = "Create New PIN";
    PINEdit.hint = CreateHint;
    ConfirmPINEdit.visible = true;
}

void TPinDialogLogic::FormShow()
{
    PINEdit.text.clear();
    ConfirmPINEdit.text.clear();
    ConfirmPINEdit.hint = "Confirm PIN";
    switch (Process) {
    case PINProcess::ppCreate:
        showCreate();
        break;
    case PINProcess::ppCheck:
        height = 100;
        caption = "Enter PIN";
        PINEdit.hint = "Enter PIN";
        ConfirmPINEdit.visible = false;
        break;
    case PINProcess::ppShow:
        height = 100;
        caption = "Change PIN";
        PINEdit.hint = "Enter new PIN";
        ConfirmPINEdit.visible = false;
        break;
    }
}

void TPinDialogLogic::PINEditChange()
{
    // Only the first keystroke in ppShow acts: it moves to ppCreate, so later keystrokes return
    // here at once.
    if (Process != PINProcess::ppShow)
        return;
    Process = PINProcess::ppCreate;
    showCreate();
    ConfirmPINEdit.text.clear();
}

TPinDialogLogic::Result TPinDialogLogic::OKBtnClick()
{
    switch (Process) {
    case PINProcess::ppCreate: {
        // The match is tested before the format, so "12a4" typed twice is refused by the
        // four-digit rule, not as a mismatch.
        if (PINEdit.text != ConfirmPINEdit.text) {
            platform::ask("", "Entries are not the same", platform::PromptButtons::Retry,
                          platform::PromptIcon::Warning);
            return Result::None;
        }
        if (PINEdit.text.size() != 4 || !allDigits(PINEdit.text)) {
            platform::ask("", "PIN must be four digits", platform::PromptButtons::Ok, platform::PromptIcon::Warning);
            return Result::None;
        }
        const std::uint16_t pin = pinNumber(PINEdit.text);
        // "0000" gives 0, which removes the PIN, so it needs an explicit Yes; No keeps the dialog
        // open.
        if (pin == 0 && !yes("This entry (0000) cancels any PIN; are your sure?"))
            return Result::None;
        wPIN = pin;
        return Result::Ok;
    }
    case PINProcess::ppCheck:
        // A check entry is not validated: any text that is not one to four digits reads as 0.
        wPIN = pinNumber(PINEdit.text);
        return Result::Ok;
    case PINProcess::ppShow:
        // Reached only when OK is pressed in "Change PIN" before any typing, since typing moves
        // the dialog to ppCreate.
        return Result::Cancel;
    }
    return Result::None;
}

// --- The operations -----------------------------------------------------------

void TPinOperations::LogOnOff()
{
    if (!TPinAccess::LoggedOn()) {
        // The dialog is seeded with the current log-on PIN, and a cancelled dialog leaves
        // LoggedOnPIN as it was.
        std::uint16_t pin = LoggedOnPIN;
        if (view_.runPinDialog(PINProcess::ppCheck, pin))
            LoggedOnPIN = pin;
    } else {
        LoggedOnPIN = 0;
    }
    // Runs after both log-on and log-off, so the controls always follow the new log-on state.
    SetPermissions();
}

bool TPinOperations::ChangeMeterPIN(std::uint16_t wNewPIN)
{
    const std::uint16_t oldPassword = TMeterLink::userSettings.Advanced.wPassword;
    const std::uint16_t oldLoggedOn = LoggedOnPIN;
    // The one send that may change the meter's PIN word.
    const TMeterLink::TPinChange change;
    // The log-on PIN keeps only the digit bits, while the meter word keeps the flag bits as well.
    LoggedOnPIN = wNewPIN & MeterPinDigits;
    TMeterLink::userSettings.Advanced.wPassword = wNewPIN;
    SendDebugText("advanceduserForm writing updated password");
    // Stays as the reported error when there is no program or settings frame, so no send is
    // attempted.
    std::string error = "no link to the meter";
    ISettingsFrame* frame = program() ? program()->settingsFrame() : nullptr;
    if (frame && frame->sendSettings(true, &error))
        return true;
    // The meter kept its old PIN: so does the program (or the one the
    // send found on the meter, set there from elsewhere).
    if (TMeterLink::userSettings.Advanced.wPassword == wNewPIN)
        TMeterLink::userSettings.Advanced.wPassword = oldPassword;
    LoggedOnPIN = oldLoggedOn;
    // The status text is replaced by the next restriction pass: the
    // operator is told in a box as well.
    if (program())
        program()->showPinStatus("PIN not stored: " + error);
    platform::ask("", "PIN not stored: " + error, platform::PromptButtons::Ok, platform::PromptIcon::Warning);
    return false;
}

void TPinOperations::SetPasswordBtnClick()
{
    const bool hasPin = TPinAccess::MeterHasPin();
    const PINProcess process = hasPin ? PINProcess::ppShow : PINProcess::ppCreate;
    // An existing PIN keeps its meter flags, and a first PIN starts with MeterPinLocksAll.
    const std::uint16_t kept = hasPin ? (TPinAccess::wMeterPIN() & MeterPinFlags) : MeterPinLocksAll;
    std::uint16_t pin = LoggedOnPIN;
    // Without a program nothing is shown or sent, so the dialog is not run at all.
    if (!program())
        return;
    if (!view_.runPinDialog(process, pin)) {
        program()->showPinStatus("PIN unchanged");
        return;
    }
    // A zero PIN clears the whole word, flags included; otherwise the new digits are combined with
    // the kept flags.
    const std::uint16_t newValue = pin != 0 ? static_cast<std::uint16_t>((pin & MeterPinDigits) | kept) : 0;
    SendDebugText("passwordbutton setting permisisons");
    if (ChangeMeterPIN(newValue))
        program()->showPinStatus(pin != 0 ? "New PIN assigned" : "PIN removed");
    // Runs even when the store failed, so the boxes and captions show the PIN the meter still has.
    SetPermissions();
}

void TPinOperations::ChangeUserRestrictions()
{
    // ApplyRestrictions changes the boxes' checked state while this flag is set, and that must not
    // send a PIN change.
    if (bSettingRestrictions_)
        return;
    // The XOR flips only the MeterPinLocksAll bits of the meter word and leaves the digits alone.
    ChangeMeterPIN(TPinAccess::wMeterPIN() ^ MeterPinLocksAll);
    ApplyRestrictions();
}

void TPinOperations::ChangeAdvancedRestrictions()
{
    if (bSettingRestrictions_)
        return;
    // The calls short-circuit: nothing is sent unless the operator answers Yes, and "PIN removed"
    // shows only after a successful store.
    if (yes("This will remove meter PIN.  Are your sure?") && ChangeMeterPIN(0) && program())
        program()->showPinStatus("PIN removed");
    // Runs even after No or a failed store, so the box goes back to the meter's state.
    ApplyRestrictions();
}

void TPinOperations::ApplyRestrictions()
{
    // With no meter nothing can be changed: the access text says so, not
    // what a PIN would allow.
    const auto userStatus = [this](const char* text) {
        if (program())
            program()->showUserStatus(TMeterLink::connected ? text : NoMeterConnectedText);
    };
    // With no link, the controls are rendered as they last were, and the settings frame and page
    // passes are skipped.
    if (TMeterLink::link == nullptr) {
        userStatus(NoMeterConnectedText);
        view_.renderPinControls(c_);
        return;
    }
    bSettingRestrictions_ = true;
    const bool hasPin = TPinAccess::MeterHasPin();
    const std::uint16_t wPin = TPinAccess::wMeterPIN();
    c_.LockAvcOnlyBox.checked = hasPin;
    // LockAllBox is checked only when a PIN exists and its MeterPinLocksAll bits are set.
    c_.LockAllBox.checked = hasPin && (wPin & MeterPinLocksAll) != 0;
    const auto accessMenu = [this] {
        if (program())
            program()->enableAccessMenu(true);
    };
    if (TPinAccess::LoggedOn()) {
        userStatus("All Controls enabled");
        c_.SetPasswordBtn.enabled = true;
        c_.btLogonoff.caption = "Log Off";
        if (hasPin) {
            c_.LockAllBox.enabled = c_.LockAvcOnlyBox.enabled = true;
            c_.btLogonoff.visible = true;
            c_.SetPasswordBtn.caption = "Change Meter PIN";
            accessMenu();
        } else {
            // Logged on without a meter PIN, there is nothing to lock or log off from, so only PIN
            // creation is offered.
            c_.LockAllBox.enabled = c_.LockAvcOnlyBox.enabled = false;
            c_.SetPasswordBtn.caption = "Create Meter PIN";
            c_.btLogonoff.visible = false;
        }
    } else {
        c_.btLogonoff.caption = "Log On";
        c_.btLogonoff.visible = true;
        c_.SetPasswordBtn.enabled = false;
        c_.LockAllBox.enabled = c_.LockAvcOnlyBox.enabled = false;
        userStatus(TPinAccess::UserSettingsLocked() ? "All controls protected by PIN"
                                                    : "Advanced controls protected by PIN");
        accessMenu();
    }
    view_.renderPinControls(c_);
    // The flag is cleared before the frame and page passes, so clicks from those passes are
    // handled again.
    bSettingRestrictions_ = false;
    // The settings frame follows the same PIN, then the page's other
    // controls.
    if (ISettingsFrame* frame = program() ? program()->settingsFrame() : nullptr)
        frame->SetEnableControls();
    if (host_.applyPageRestrictions)
        host_.applyPageRestrictions();
}
