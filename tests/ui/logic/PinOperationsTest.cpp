// The PIN operations of the advanced page against a scripted dialog and
// store: what the restriction pass shows for each PIN state, every change
// stored at once (and undone when the store fails), the lock boxes, and
// logging on and off.
#include "ui/logic/PinOperations.h"

#include "core/MeterLink.h"
#include "tests/support/FakeWindowHost.h"
#include "tests/support/FakeLink.h"
#include "tests/support/PlatformFixture.h"
#include "tests/support/WindowLogic.h"
#include "ui/logic/PinAccess.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace {

// The PIN dialog answers from a script (no answer left: cancelled); every
// render is kept. `duringRender` stands for the check boxes' own click
// signals, which a render of their state fires.
class TPinView final : public IPinOperationsView {
public:
    struct TRun {
        PINProcess process;
        std::uint16_t shownPIN;
    };
    std::deque<std::uint16_t> entries;
    std::vector<TRun> runs;
    std::vector<TPinControls> renders;
    std::function<void()> duringRender;

    bool runPinDialog(PINProcess process, std::uint16_t& wPIN) override
    {
        runs.push_back({process, wPIN});
        if (entries.empty())
            return false;
        wPIN = entries.front();
        entries.pop_front();
        return true;
    }
    void renderPinControls(const TPinControls& c) override
    {
        renders.push_back(c);
        if (duringRender)
            duringRender();
    }
    const TPinControls& shown() const { return renders.back(); }
};

class PinOperations : public testsupport::PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        freeLinkOnTearDown = false;
        testsupport::ResetWindowLogic();
        program.add(ops);
        program.send = [this](bool, std::string* error) {
            stored.push_back(TMeterLink::userSettings.Advanced.wPassword);
            *error = storeError;
            return storeError.empty();
        };
        ops.host().applyPageRestrictions = [this] { ++pagePasses; };
    }
    void TearDown() override
    {
        TMeterLink::link = nullptr;
        TMeterLink::connected = false;
        testsupport::ResetWindowLogic();
        PlatformTest::TearDown();
    }
    void connect(std::uint16_t wPassword, std::uint16_t loggedOn = 0)
    {
        TMeterLink::link = &link;
        TMeterLink::connected = true;
        TMeterLink::userSettings.Advanced.wPassword = wPassword;
        LoggedOnPIN = loggedOn;
    }
    std::uint16_t meterPIN() const { return TMeterLink::userSettings.Advanced.wPassword; }

    TFakeLink link;
    TPinView view;
    TPinOperations ops{view};
    // The program the page is part of: the main window's status and log-on
    // item, the settings frame's store.
    testsupport::FakeWindowHost program;
    std::vector<std::string>& pinStatus = program.pinStatus;
    std::vector<std::string>& userStatus = program.userStatus;
    std::vector<bool>& accessMenu = program.accessMenu;
    std::vector<std::uint16_t> stored;
    std::string storeError;  // empty: the store succeeds
    int pagePasses = 0;
};

TEST_F(PinOperations, TheRestrictionPassShowsEachPinState)
{
    struct Case {
        const char* name;
        std::uint16_t wPassword, loggedOn;
        const char* status;
        const char* logonCaption;
        bool logonVisible;
        const char* setCaption;  // null: left as it was
        bool setEnabled, boxesEnabled, lockAll, lockAdvanced, accessMenu;
    } cases[] = {
        {"no PIN", 0, 0, "All Controls enabled", "Log Off", false, "Create Meter PIN", true, false, false, false,
         false},
        {"PIN, logged on", 1234, 1234, "All Controls enabled", "Log Off", true, "Change Meter PIN", true, true,
         false, true, true},
        {"PIN locking all, logged on", MeterPinLocksAll | 1234, 1234, "All Controls enabled", "Log Off", true,
         "Change Meter PIN", true, true, true, true, true},
        {"PIN, logged off", 1234, 0, "Advanced controls protected by PIN", "Log On", true, nullptr, false, false,
         false, true, true},
        {"PIN locking all, wrong PIN", MeterPinLocksAll | 1234, 4321, "All controls protected by PIN", "Log On", true,
         nullptr, false, false, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connect(c.wPassword, c.loggedOn);
        userStatus.clear();
        accessMenu.clear();
        const int passes = pagePasses, frameEnables = program.frameEnables;
        ops.ApplyRestrictions();
        EXPECT_EQ(program.frameEnables, frameEnables + 1) << "the settings frame follows the PIN";
        const TPinControls& shown = view.shown();
        EXPECT_EQ(userStatus, std::vector<std::string>{c.status});
        EXPECT_EQ(shown.btLogonoff.caption, c.logonCaption);
        EXPECT_EQ(shown.btLogonoff.visible, c.logonVisible);
        if (c.setCaption) {
            EXPECT_EQ(shown.SetPasswordBtn.caption, c.setCaption);
        }
        EXPECT_EQ(shown.SetPasswordBtn.enabled, c.setEnabled);
        EXPECT_EQ(shown.LockAllBox.enabled, c.boxesEnabled);
        EXPECT_EQ(shown.LockAvcOnlyBox.enabled, c.boxesEnabled);
        EXPECT_EQ(shown.LockAllBox.checked, c.lockAll);
        EXPECT_EQ(shown.LockAvcOnlyBox.checked, c.lockAdvanced);
        EXPECT_EQ(accessMenu, c.accessMenu ? std::vector<bool>{true} : std::vector<bool>{});
        EXPECT_EQ(pagePasses, passes + 1) << "the page's other controls follow";
    }
    // A link whose meter has gone says so, not what its PIN allowed.
    connect(0, 0);
    TMeterLink::connected = false;
    userStatus.clear();
    ops.ApplyRestrictions();
    EXPECT_EQ(userStatus, std::vector<std::string>{"No meter connected"});
    // Without a link the controls are shown as they were, and the access
    // text says there is no meter.
    TMeterLink::link = nullptr;
    TMeterLink::connected = false;
    const TPinControls before = view.shown();
    userStatus.clear();
    ops.ApplyRestrictions();
    EXPECT_EQ(view.shown().btLogonoff.caption, before.btLogonoff.caption);
    EXPECT_EQ(userStatus, std::vector<std::string>{"No meter connected"});
}

TEST_F(PinOperations, ANewPinIsStoredAtOnceAndLocksTheWholeFrame)
{
    connect(0);
    view.entries = {1234};
    ops.SetPasswordBtnClick();
    ASSERT_EQ(view.runs.size(), 1u);
    EXPECT_EQ(view.runs[0].process, PINProcess::ppCreate);
    EXPECT_EQ(stored, std::vector<std::uint16_t>{MeterPinLocksAll | 1234});
    EXPECT_EQ(meterPIN(), MeterPinLocksAll | 1234);
    EXPECT_EQ(LoggedOnPIN, 1234) << "the operator who set it stays logged on";
    EXPECT_EQ(pinStatus, std::vector<std::string>{"New PIN assigned"});
    EXPECT_TRUE(TPinAccess::LoggedOn());
    EXPECT_EQ(view.shown().SetPasswordBtn.caption, "Change Meter PIN");

    // A change keeps the lock bits the meter has.
    TMeterLink::userSettings.Advanced.wPassword = 0x8000 | 1234;
    view.entries = {5678};
    ops.SetPasswordBtnClick();
    EXPECT_EQ(view.runs.back().process, PINProcess::ppShow);
    EXPECT_EQ(meterPIN(), 0x8000 | 5678);
    EXPECT_EQ(LoggedOnPIN, 5678);

    // 0000 removes it; a cancelled dialog stores nothing.
    view.entries = {0};
    ops.SetPasswordBtnClick();
    EXPECT_EQ(meterPIN(), 0);
    EXPECT_EQ(pinStatus.back(), "PIN removed");
    const std::size_t stores = stored.size();
    ops.SetPasswordBtnClick();
    EXPECT_EQ(stored.size(), stores);
    EXPECT_EQ(pinStatus.back(), "PIN unchanged");
}

TEST_F(PinOperations, AFailedStoreKeepsTheOldPinAndSaysWhy)
{
    connect(1234, 1234);
    storeError = "the meter did not answer";
    view.entries = {5678};
    ops.SetPasswordBtnClick();
    EXPECT_EQ(stored, std::vector<std::uint16_t>{5678}) << "the store was tried with the new PIN";
    EXPECT_EQ(meterPIN(), 1234);
    EXPECT_EQ(LoggedOnPIN, 1234);
    EXPECT_EQ(pinStatus, std::vector<std::string>{"PIN not stored: the meter did not answer"});
    EXPECT_EQ(prompt().count("PIN not stored: the meter did not answer"), 1);
    EXPECT_TRUE(TPinAccess::LoggedOn());

    // Without a store at all: the same, with its own reason.
    program.hasFrame = false;
    EXPECT_FALSE(ops.ChangeMeterPIN(0));
    EXPECT_EQ(meterPIN(), 1234);
    EXPECT_EQ(pinStatus.back(), "PIN not stored: no link to the meter");
}

TEST_F(PinOperations, TheLockBoxesStoreOnlyTheOperatorsClicks)
{
    connect(1234, 1234);
    // The boxes' own click signals fire while the pass sets them: those
    // are not the operator's and store nothing.
    view.duringRender = [this] {
        ops.ChangeUserRestrictions();
        ops.ChangeAdvancedRestrictions();
    };
    ops.ApplyRestrictions();
    EXPECT_TRUE(stored.empty());
    EXPECT_EQ(prompt().count("This will remove meter PIN.  Are your sure?"), 0);
    view.duringRender = nullptr;

    // "Lock all" flips the frame's lock bit and stores it.
    ops.ChangeUserRestrictions();
    EXPECT_EQ(meterPIN(), MeterPinLocksAll | 1234);
    ops.ChangeUserRestrictions();
    EXPECT_EQ(meterPIN(), 1234);
    EXPECT_EQ(stored, (std::vector<std::uint16_t>{MeterPinLocksAll | 1234, 1234}));

    // "Lock advanced" removes the PIN, only when the operator says yes.
    prompt().answers = {platform::PromptAnswer::No};
    ops.ChangeAdvancedRestrictions();
    EXPECT_EQ(meterPIN(), 1234);
    EXPECT_EQ(stored.size(), 2u);
    prompt().answers = {platform::PromptAnswer::Yes};
    ops.ChangeAdvancedRestrictions();
    EXPECT_EQ(meterPIN(), 0);
    EXPECT_EQ(pinStatus.back(), "PIN removed");
    EXPECT_EQ(view.shown().SetPasswordBtn.caption, "Create Meter PIN");
}

TEST_F(PinOperations, LogOnAsksForThePinAndLogOffForgetsIt)
{
    connect(MeterPinLocksAll | 1234);
    ops.ApplyRestrictions();
    EXPECT_EQ(view.shown().btLogonoff.caption, "Log On");

    // A wrong PIN: asked, kept, still locked.
    view.entries = {1111};
    ops.LogOnOff();
    EXPECT_EQ(view.runs.back().process, PINProcess::ppCheck);
    EXPECT_FALSE(TPinAccess::LoggedOn());
    EXPECT_EQ(userStatus.back(), "All controls protected by PIN");

    view.entries = {1234};
    ops.LogOnOff();
    EXPECT_TRUE(TPinAccess::LoggedOn());
    EXPECT_EQ(view.shown().btLogonoff.caption, "Log Off");

    // Logging off asks nothing.
    const std::size_t runs = view.runs.size();
    ops.LogOnOff();
    EXPECT_EQ(view.runs.size(), runs);
    EXPECT_EQ(LoggedOnPIN, 0);
    EXPECT_FALSE(TPinAccess::LoggedOn());
    EXPECT_TRUE(stored.empty()) << "logging on and off never stores";
}

}  // namespace
