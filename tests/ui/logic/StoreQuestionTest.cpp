// The store / undo / cancel question: when it is asked at all, and what each
// answer does to the meter.
#include "ui/logic/StoreQuestion.h"

#include "core/MeterLink.h"
#include "tests/support/FakeLink.h"
#include "tests/support/PlatformFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::PromptAnswer;

class StoreQuestion : public testsupport::PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        freeLinkOnTearDown = false;  // the link is the fixture's own
        TMeterLink::link = &link_;
    }
    void TearDown() override
    {
        TMeterLink::link = nullptr;
        TMeterLink::connected = false;
        PlatformTest::TearDown();
    }
    TFakeLink link_{"FT-STORE-01"};
};

TEST_F(StoreQuestion, IsAskedOnlyWhenSettingsWorthKeepingDifferFromTheMeter)
{
    struct Case {
        const char* name;
        bool connected;
        std::uint8_t state;
        bool known;  // read, loaded or edited since the meter connected
        bool asked;
    };
    const Case cases[] = {
        {"not connected", false, 4, true, false},
        {"state 0", true, 0, true, false},
        {"read failed", true, 1, true, false},
        {"matches the meter's permanent memory", true, 3, true, false},
        {"sent to RAM", true, 2, true, true},
        {"differs", true, 4, true, true},
        // The meter is still starting: the state is 4 from the connect on,
        // but nothing has been read, loaded or edited.
        {"differs, nothing read yet", true, 4, false, false},
        {"RAM, nothing known", true, 2, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompt().clear();
        link_.clearCalls();
        TMeterLink::connected = c.connected;
        TMeterLink::userSettingsState = c.state;
        TMeterLink::userSettingsKnown = c.known;
        prompt().answers = {PromptAnswer::Yes};
        EXPECT_TRUE(CheckVolatile("Changes not yet saved", true));
        EXPECT_EQ(prompt().size(), c.asked ? 1 : 0);
        EXPECT_EQ(link_.count("StoreUserConfiguration"), c.asked ? 1 : 0) << "stored without being asked";
        prompt().answers.clear();
    }
}

TEST_F(StoreQuestion, EachAnswerDoesWhatItSays)
{
    struct Case {
        const char* name;
        PromptAnswer answer;
        bool forExit;
        CResponse store;
        bool result;
        int stores, retrieves;
        const char* message;  // after the question, or null
    };
    const Case cases[] = {
        {"store", PromptAnswer::Yes, false, CResponse::rsOK, true, 1, 0, nullptr},
        {"undo", PromptAnswer::No, false, CResponse::rsOK, true, 0, 1, nullptr},
        {"cancel", PromptAnswer::Cancel, true, CResponse::rsOK, false, 0, 0, nullptr},
        // Two OkSendSettings, each trying twice.
        {"store fails", PromptAnswer::Yes, false, CResponse::rsTimeOut, false, 4, 0, nullptr},
        {"store fails on exit", PromptAnswer::Yes, true, CResponse::rsTimeOut, true, 4, 0,
         "Unable to store settings, exiting anyway"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompt().clear();
        link_.clearCalls();
        link_.storeResult = c.store;
        TMeterLink::connected = true;
        TMeterLink::userSettingsState = 4;
        TMeterLink::userSettingsKnown = true;
        prompt().answers = {c.answer};
        EXPECT_EQ(CheckVolatile("Disconnect from meter", c.forExit), c.result);
        const auto asked = prompt().asked();
        ASSERT_GE(asked.size(), 1u);
        EXPECT_EQ(asked[0].caption, "Choose action");
        EXPECT_EQ(asked[0].text,
                  "Disconnect from meter\n\nYes: Save to meter's permanent storage\nNo: Undo changes\nCancel: "
                  "Abandon action");
        EXPECT_EQ(asked[0].buttons, platform::PromptButtons::YesNoCancel);
        ASSERT_EQ(asked.size(), c.message ? 2u : 1u);
        if (c.message) {
            EXPECT_EQ(asked[1].text, c.message);
        }
        EXPECT_EQ(link_.count("StoreUserConfiguration"), c.stores);
        EXPECT_EQ(link_.count("RetrieveUserConfiguration"), c.retrieves);
    }
}

// What makes the shared copy worth asking about, and what makes it not.
TEST_F(StoreQuestion, TheSettingsCountAsKnownFromTheirFirstReadOrEditUntilTheMeterGoes)
{
    std::string error;
    link_.CommsConnect(nullptr, "FT-STORE-01");
    EXPECT_EQ(TMeterLink::userSettingsState, 4);
    EXPECT_FALSE(TMeterLink::userSettingsKnown) << "nothing read yet";

    // A read that fails leaves nothing worth keeping.
    link_.retrieveResult = CResponse::rsTimeOut;
    EXPECT_FALSE(TMeterLink::okRetrieveUserSettings(error));
    EXPECT_FALSE(TMeterLink::userSettingsKnown);

    link_.retrieveResult = CResponse::rsOK;
    ASSERT_TRUE(TMeterLink::okRetrieveUserSettings(error));
    EXPECT_TRUE(TMeterLink::userSettingsKnown);

    // The meter connects again (it restarted): what was read belongs to
    // the meter as it was.
    link_.CommsConnect(nullptr, "FT-STORE-01");
    EXPECT_FALSE(TMeterLink::userSettingsKnown);

    // An edit sent to RAM counts, whether or not the send succeeds.
    link_.setResult = CResponse::rsTimeOut;
    EXPECT_FALSE(TMeterLink::okSendUserSettings(false, error));
    EXPECT_TRUE(TMeterLink::userSettingsKnown);

    TMeterLink::clearUserSettings();
    EXPECT_FALSE(TMeterLink::userSettingsKnown) << "cleared to defaults";

    ASSERT_TRUE(TMeterLink::okRetrieveUserSettings(error));
    TMeterLink::disconnectLink();
    EXPECT_FALSE(TMeterLink::userSettingsKnown);
}

}  // namespace
