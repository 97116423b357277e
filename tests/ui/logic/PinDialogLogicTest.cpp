// The PIN dialog's decisions: the three modes' layout, typing in "Change
// PIN" switching to creating, and the refusals of OK.
#include "tests/support/ScriptedPrompt.h"
#include "ui/logic/PinOperations.h"

#include <gtest/gtest.h>

namespace {

using Result = TPinDialogLogic::Result;

// Each case starts with a PIN already in wPIN and both edits holding it, so the two emptiness
// checks show that FormShow clears the edits in every mode instead of keeping the earlier entry.
TEST(PinDialogLogic, EachShowingEmptiesBothEditsAndLaysOutItsMode)
{
    // One row per mode gives the dialog height, caption, PIN edit hint and whether the confirm
    // edit shows; of the three, only creating uses the taller 130 layout with the confirm edit.
    struct Case {
        PINProcess process;
        int height;
        const char* caption;
        const char* hint;
        bool confirmShown;
    } cases[] = {
        {PINProcess::ppCreate, 130, "Create New PIN", TPinDialogLogic::CreateHint, true},
        {PINProcess::ppCheck, 100, "Enter PIN", "Enter PIN", false},
        {PINProcess::ppShow, 100, "Change PIN", "Enter new PIN", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        // A fresh dialog for each case, so no layout from the previous mode carries over.
        TPinDialogLogic d;
        d.Process = c.process;
        d.wPIN = 4321;
        d.PINEdit.text = "4321";
        d.ConfirmPINEdit.text = "4321";
        d.FormShow();
        EXPECT_EQ(d.height, c.height);
        EXPECT_EQ(d.caption, c.caption);
        EXPECT_EQ(d.PINEdit.hint, c.hint);
        EXPECT_EQ(d.ConfirmPINEdit.visible, c.confirmShown);
        EXPECT_TRUE(d.PINEdit.text.empty());
        EXPECT_TRUE(d.ConfirmPINEdit.text.empty());
    }
}

// Typing while changing a PIN turns the dialog into creating one, with its caption, confirm edit
// and 130 height; in checking mode the same change handler leaves the mode and layout alone.
TEST(PinDialogLogic, TypingInChangePinSwitchesToCreateOnlyThere)
{
    TPinDialogLogic d;
    d.Process = PINProcess::ppShow;
    d.FormShow();
    d.PINEdit.text = "5";
    // The edit's change handler is called directly, as the form would call it on a keystroke.
    d.PINEditChange();
    EXPECT_EQ(d.Process, PINProcess::ppCreate);
    EXPECT_EQ(d.caption, "Create New PIN");
    EXPECT_TRUE(d.ConfirmPINEdit.visible);
    EXPECT_EQ(d.height, 130);

    TPinDialogLogic check;
    check.Process = PINProcess::ppCheck;
    check.FormShow();
    // The edit is still empty here, so this shows only that check mode keeps its mode and layout
    // when the handler runs.
    check.PINEditChange();
    EXPECT_EQ(check.Process, PINProcess::ppCheck);
    EXPECT_FALSE(check.ConfirmPINEdit.visible);
}

// wPIN starts at 7, so a refused or cancelled OK leaves 7. For example, "0815" is stored as 815,
// and "0000" stores 0 only after a Yes to the removal question. An empty entry gives Ok with 0 in
// check mode but Cancel in change mode.
TEST(PinDialogLogic, OkAcceptsOnlyWhatEachModeAllows)
{
    struct Case {
        PINProcess process;
        const char* pin;
        const char* confirm;
        platform::PromptAnswer answer;  // to a confirmation
        Result result;
        std::uint16_t wPIN;
        const char* asked;  // "" none
    } cases[] = {
        {PINProcess::ppCreate, "0815", "0815", platform::PromptAnswer::Yes, Result::Ok, 815, ""},
        {PINProcess::ppCreate, "0815", "0816", platform::PromptAnswer::Yes, Result::None, 7, "Entries are not the same"},
        {PINProcess::ppCreate, "815", "815", platform::PromptAnswer::Yes, Result::None, 7, "PIN must be four digits"},
        {PINProcess::ppCreate, "12a4", "12a4", platform::PromptAnswer::Yes, Result::None, 7, "PIN must be four digits"},
        {PINProcess::ppCreate, "0000", "0000", platform::PromptAnswer::Yes, Result::Ok, 0, "(0000) cancels any PIN"},
        {PINProcess::ppCreate, "0000", "0000", platform::PromptAnswer::No, Result::None, 7, "(0000) cancels any PIN"},
        {PINProcess::ppCheck, "", "", platform::PromptAnswer::Yes, Result::Ok, 0, ""},
        {PINProcess::ppCheck, "9999", "", platform::PromptAnswer::Yes, Result::Ok, 9999, ""},
        {PINProcess::ppShow, "", "", platform::PromptAnswer::Yes, Result::Cancel, 7, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pin) + "/" + c.confirm);
        // The scripted prompt gives c.answer to any confirmation and records each text it is
        // shown.
        testsupport::ScriptedPrompt prompt(c.answer);
        platform::setPrompt(&prompt);
        TPinDialogLogic d;
        d.Process = c.process;
        d.wPIN = 7;
        d.PINEdit.text = c.pin;
        d.ConfirmPINEdit.text = c.confirm;
        EXPECT_EQ(d.OKBtnClick(), c.result);
        EXPECT_EQ(d.wPIN, c.wPIN);
        if (*c.asked)
            EXPECT_EQ(prompt.count(c.asked), 1);
        else
            EXPECT_TRUE(prompt.firstText().empty());
        // The prompt is uninstalled before the iteration ends, since the prompt object is
        // destroyed with it.
        platform::setPrompt(nullptr);
    }
}

// Return must never confirm what removes a PIN: the confirmations offer
// No as their default; a mismatch sends the operator back with Retry.
TEST(PinDialogLogic, ConfirmationsDefaultToNoAndAMismatchOffersRetry)
{
    testsupport::ScriptedPrompt prompt;  // answers each box's default
    platform::setPrompt(&prompt);
    TPinDialogLogic d;
    d.Process = PINProcess::ppCreate;
    d.wPIN = 7;
    // Both edits hold 0000, so OK asks the removal question, which the scripted prompt answers
    // with that box's default.
    d.PINEdit.text = d.ConfirmPINEdit.text = "0000";
    EXPECT_EQ(d.OKBtnClick(), Result::None) << "the default kept the PIN";
    d.ConfirmPINEdit.text = "0001";
    d.OKBtnClick();
    const auto asked = prompt.asked();
    // There are exactly two boxes: the removal question from the first click, then the mismatch
    // notice from the second.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].buttons, platform::PromptButtons::YesNo);
    EXPECT_EQ(asked[0].defaultButton, platform::PromptAnswer::No);
    EXPECT_EQ(asked[1].text, "Entries are not the same");
    EXPECT_EQ(asked[1].buttons, platform::PromptButtons::Retry);
    platform::setPrompt(nullptr);
}

}  // namespace
