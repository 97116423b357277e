// Reading, sending and storing the user settings: the settings state after
// each outcome, the error texts, what reaches the meter, and that a failed
// read leaves the shared records alone.
#include "tests/support/FakeLink.h"

#include "core/MeterLink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Records the order of the two settings notifications.
class SettingsEvents {
public:
    // Constructing one subscribes both handlers, so each case builds it only after its own set-up;
    // it then records just the notifications raised by the call under test.
    SettingsEvents()
    {
        TMeterLink::addListener(nUserSettingsChanged, MakeProc<&SettingsEvents::changed>(this));
        TMeterLink::addListener(nUserSettingsStateChanged, MakeProc<&SettingsEvents::state>(this));
    }
    std::vector<std::string> seen;

private:
    void changed() { seen.push_back("Changed"); }
    // The state is read when the notification arrives, so the recorded name shows the state
    // already set; the tables below pair ssNotConnected with "State0", ssReadFailed with "State1"
    // and ssMatchesStored with "State3".
    void state() { seen.push_back("State" + std::to_string(TMeterLink::userSettingsState.load())); }
};

// A record whose every byte says where it came from.
SUserConfig patterned(std::uint8_t seed)
{
    // Byte i becomes seed + 7 * i, truncated to eight bits. Seed 11 gives 11, 18, 25, … and seed
    // 200 gives 200, 207, 214, 221, 228, 235, 242, 249, 0, …, so records built from different
    // seeds differ throughout. The checksum is recomputed last, so the record passes the checksum
    // test unless a case spoils it.
    SUserConfig s;
    auto* bytes = reinterpret_cast<std::uint8_t*>(&s);
    for (std::size_t i = 0; i < sizeof s; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    SetUserConfigChecksum(s);
    return s;
}

// Point i is (base + i, base * 10 + i). Base 100 gives (100, 1000), (101, 1001), …, and base 5
// gives (5, 50), (6, 51), …, so the meter's table and the shared one never match.
SAdjustment patternedTable(float base)
{
    SAdjustment t{};
    for (int i = 0; i < 20; ++i)
        t.Points[i] = {base + i, base * 10 + i};
    return t;
}

// The comparison is byte for byte, so any differing field counts, checksum included.
bool same(const SUserConfig& a, const SUserConfig& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool same(const SAdjustment& a, const SAdjustment& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class UserSettingsTest : public ::testing::Test {
protected:
    // The meter's records (seeds 11 and 100) and the shared records (seeds 200 and 5) are made
    // different, so each check can tell where a record came from. The table-driven tests call this
    // again for every case, because all their cases share one fixture.
    void SetUp() override
    {
        // The TMeterLink members are shared by every test, so they are reset at both ends of each
        // test.
        testsupport::ResetLinkCore();
        link.clearCalls();
        link.meterSettings = patterned(11);
        link.meterTable = patternedTable(100);
        before = patterned(200);
        beforeTable = patternedTable(5);
        TMeterLink::userSettings = before;
        TMeterLink::pulseInputLinearisation = beforeTable;
    }
    void TearDown() override { testsupport::ResetLinkCore(); }

    // This only marks the link connected. It reads nothing, so a send on its own is refused until
    // a read has been tried.
    void connect()
    {
        TMeterLink::link = &link;
        TMeterLink::connected = true;
    }
    // Connected, and the connection has read the settings once (a send
    // before that is refused); the shared records and the calls as at set-up.
    void connectAndRead()
    {
        connect();
        std::string error;
        ASSERT_TRUE(TMeterLink::okRetrieveUserSettings(error)) << error;
        // Calls are cleared after the read, so a later check sees only the calls made by the code
        // under test. The shared records are restored because the read replaced them with the
        // meter's.
        link.clearCalls();
        TMeterLink::userSettings = before;
        TMeterLink::pulseInputLinearisation = beforeTable;
    }

    TFakeLink link;
    SUserConfig before{};
    SAdjustment beforeTable{};
};

TEST_F(UserSettingsTest, ReadOutcomes)
{
    // NotLoaded keeps the connected flag on, and NotConnected keeps the library loaded, so each of
    // these cases tests one missing condition on its own.
    enum class Link { None, NotLoaded, NotConnected, Valid };
    struct Case {
        const char* name;
        Link link;
        // separate turns on the meter's hasSeparatePulseInputConfig feature, which makes a read
        // also fetch the linearisation table.
        bool separate;
        CResponse read;
        // badChecksum adds one to the meter's checksum after patterned() has made it valid.
        bool badChecksum;
        CResponse tableRead;
        bool ok;
        int state;
        const char* error;
        std::vector<std::string> events;
    };
    const auto OK = CResponse::rsOK;
    // Every outcome raises a state notification. Only a successful read also raises "Changed", and
    // it comes first. A settings read that fails, or whose checksum is wrong, leaves the state at
    // ssReadFailed. A failed table read counts as faulty settings, not as a read error.
    const Case cases[] = {
        {"no link", Link::None, false, OK, false, OK, false, ssNotConnected, "Unknown", {"State0"}},
        {"library not loaded", Link::NotLoaded, false, OK, false, OK, false, ssNotConnected, "Unknown",
         {"State0"}},
        {"meter not connected", Link::NotConnected, false, OK, false, OK, false, ssNotConnected, "Unknown",
         {"State0"}},
        {"read", Link::Valid, false, OK, false, OK, true, ssMatchesStored, "Unknown", {"Changed", "State3"}},
        {"read with the table", Link::Valid, true, OK, false, OK, true, ssMatchesStored, "Unknown",
         {"Changed", "State3"}},
        {"time-out", Link::Valid, false, CResponse::rsTimeOut, false, OK, false, ssReadFailed,
         "Error retrieving settings [Timeout]", {"State1"}},
        {"refused", Link::Valid, true, CResponse::rsFail, false, OK, false, ssReadFailed,
         "Error retrieving settings [Failed]", {"State1"}},
        {"checksum off by one", Link::Valid, false, OK, true, OK, false, ssReadFailed, "Retrieved settings faulty",
         {"State1"}},
        {"table read failed", Link::Valid, true, OK, false, CResponse::rsMissing, false, ssReadFailed,
         "Retrieved settings faulty", {"State1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.link != Link::None)
            TMeterLink::link = &link;
        link.loaded = c.link != Link::NotLoaded;
        TMeterLink::connected = c.link == Link::Valid || c.link == Link::NotLoaded;
        // ssMatchesRAM is none of the expected states, so every case must change the state for its
        // check to pass.
        TMeterLink::userSettingsState = ssMatchesRAM;
        link.sw = c.separate ? TSoftwareFeatures{SoftwareFeatures::hasSeparatePulseInputConfig} : TSoftwareFeatures{};
        link.retrieveResult = c.read;
        link.getTableResult = c.tableRead;
        if (c.badChecksum)
            ++link.meterSettings.wChecksum;
        SettingsEvents events;

        // Pre-filling the error text shows that every outcome overwrites it, with "Unknown" on
        // success.
        std::string error = "left over";
        EXPECT_EQ(TMeterLink::okRetrieveUserSettings(error), c.ok);

        EXPECT_EQ(error, c.error);
        EXPECT_EQ(TMeterLink::userSettingsState.load(), c.state);
        EXPECT_EQ(events.seen, c.events);
        if (c.ok) {
            EXPECT_TRUE(same(TMeterLink::userSettings, link.meterSettings));
            // Without a separate table on the meter, the shared table keeps its set-up value.
            EXPECT_TRUE(same(TMeterLink::pulseInputLinearisation, c.separate ? link.meterTable : beforeTable));
        } else {
            // Nothing of a failed read reaches the shared records.
            EXPECT_TRUE(same(TMeterLink::userSettings, before));
            EXPECT_TRUE(same(TMeterLink::pulseInputLinearisation, beforeTable));
        }
        // The table is requested only after the settings arrive with a valid checksum. It is still
        // requested, once, in the case where the table read itself then fails.
        EXPECT_EQ(link.count("GetLinearisation"),
                  c.link == Link::Valid && c.separate && c.read == OK && !c.badChecksum ? 1 : 0);
    }
}

TEST_F(UserSettingsTest, SendAndStoreOutcomes)
{
    struct Case {
        const char* name;
        bool store;
        bool separate;
        CResponse settings;
        CResponse table;
        bool ok;
        int state;
        const char* error;
        std::vector<std::string> calls;
    };
    const auto OK = CResponse::rsOK;
    // Sending ends in ssMatchesRAM and storing in ssMatchesStored. Any failure ends in ssDiffers.
    // A failed settings call skips the table call. A failed table call is reported under the
    // settings text, with the table's result in brackets.
    const Case cases[] = {
        {"send", false, false, OK, OK, true, ssMatchesRAM, "Unknown", {"SetUserConfiguration"}},
        {"store", true, false, OK, OK, true, ssMatchesStored, "Unknown", {"StoreUserConfiguration"}},
        {"send with the table", false, true, OK, OK, true, ssMatchesRAM, "Unknown",
         {"SetUserConfiguration", "SetLinearisation"}},
        {"store with the table", true, true, OK, OK, true, ssMatchesStored, "Unknown",
         {"StoreUserConfiguration", "StoreLinearisation"}},
        {"send failed", false, false, CResponse::rsTimeOut, OK, false, ssDiffers,
         "Failed to send user settings [Timeout]",
         {"SetUserConfiguration"}},
        {"store failed", true, false, CResponse::rsError, OK, false, ssDiffers,
         "Failed to store user settings [Error]",
         {"StoreUserConfiguration"}},
        {"settings refused, table not sent", false, true, CResponse::rsFail, OK, false, ssDiffers,
         "Failed to send user settings [Failed]", {"SetUserConfiguration"}},
        {"table store failed", true, true, OK, CResponse::rsWrongSize, false, ssDiffers,
         "Failed to store user settings [Wrong Size]", {"StoreUserConfiguration", "StoreLinearisation"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        connectAndRead();
        // ssReadFailed is never an expected state, so every outcome must move the state.
        TMeterLink::userSettingsState = ssReadFailed;
        link.sw = c.separate ? TSoftwareFeatures{SoftwareFeatures::hasSeparatePulseInputConfig} : TSoftwareFeatures{};
        // Set and store get the same result, so whichever path the case takes meets it.
        link.setResult = link.storeResult = c.settings;
        link.setTableResult = link.storeTableResult = c.table;
        // A zeroed checksum is invalid. The checks below show that the send recomputed it.
        TMeterLink::userSettings.wChecksum = 0;  // stale
        SettingsEvents events;

        std::string error = "left over";
        EXPECT_EQ(TMeterLink::okSendUserSettings(c.store, error), c.ok);

        EXPECT_EQ(error, c.error);
        EXPECT_EQ(TMeterLink::userSettingsState.load(), c.state);
        // A send raises exactly one notification, the new state, and never "Changed".
        EXPECT_EQ(events.seen, (std::vector<std::string>{"State" + std::to_string(c.state)}));
        // Each send reads the meter's record first, for the PIN word it holds.
        std::vector<std::string> calls{"RetrieveUserConfiguration"};
        calls.insert(calls.end(), c.calls.begin(), c.calls.end());
        EXPECT_EQ(link.calls(), calls);
        // The checksum is set before the record goes, and kept after a failure.
        EXPECT_TRUE(UserConfigChecksumValid(link.sentSettings));
        EXPECT_TRUE(UserConfigChecksumValid(TMeterLink::userSettings));
        // The sent bytes equal the shared record, so the checksum was set in the shared record
        // itself and not only in the copy sent.
        EXPECT_TRUE(same(link.sentSettings, TMeterLink::userSettings));
    }
}

// A meter that stores whatever it is sent has one copy of its settings:
// a send is a store, and its RAM is never said to hold unstored settings,
// whether the send succeeded or not; the read afterwards says so too.
TEST_F(UserSettingsTest, ASendThatAlsoStoresNeverLeavesRamUnstored)
{
    struct Case {
        const char* name;
        bool storesOnSend;
        CResponse result;
        int stateAfterSend;
        bool unstored;
        int stateAfterRead;
    };
    const Case cases[] = {
        {"RAM apart: sent", false, CResponse::rsOK, ssMatchesRAM, true, ssMatchesRAM},
        {"RAM apart: send failed", false, CResponse::rsTimeOut, ssDiffers, true, ssMatchesRAM},
        {"stores on send: sent", true, CResponse::rsOK, ssMatchesStored, false, ssMatchesStored},
        {"stores on send: send failed", true, CResponse::rsTimeOut, ssDiffers, false, ssMatchesStored},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // The feature is set before connectAndRead, so the meter reports it from the start.
        link.sw = c.storesOnSend ? TSoftwareFeatures{SoftwareFeatures::hasUserConfigInNVMOnly} : TSoftwareFeatures{};
        connectAndRead();
        link.setResult = c.result;
        std::string error;
        EXPECT_EQ(TMeterLink::okSendUserSettings(false, error), c.result == CResponse::rsOK);
        EXPECT_EQ(TMeterLink::userSettingsState.load(), c.stateAfterSend);
        // Whether RAM holds unstored settings depends on the meter's feature alone, not on whether
        // the send succeeded.
        EXPECT_EQ(TMeterLink::ramHoldsUnstoredSettings(), c.unstored);
        link.setResult = CResponse::rsOK;
        // The follow-up read returns exactly the record that was sent.
        link.meterSettings = link.sentSettings;  // what it took
        ASSERT_TRUE(TMeterLink::okRetrieveUserSettings(error)) << error;
        // After the read, a meter that stores on send reports ssMatchesStored, and one with
        // separate RAM reports ssMatchesRAM, whatever happened to the send.
        EXPECT_EQ(TMeterLink::userSettingsState.load(), c.stateAfterRead);
    }
}

TEST_F(UserSettingsTest, SendingWithoutAConnectedMeterFailsAndChangesNothing)
{
    for (bool store : {false, true}) {
        for (bool haveLink : {false, true}) {
            SCOPED_TRACE(std::string(store ? "store" : "send") + (haveLink ? ", link not connected" : ", no link"));
            // SetUp leaves the link unconnected. The inner loop covers both a missing link and one
            // that is present but not connected.
            SetUp();
            if (haveLink)
                TMeterLink::link = &link;
            TMeterLink::userSettingsState = ssMatchesStored;
            SettingsEvents events;
            std::string error;
            EXPECT_FALSE(TMeterLink::okSendUserSettings(store, error));
            EXPECT_EQ(error, "Unknown");
            EXPECT_EQ(TMeterLink::userSettingsState.load(), ssMatchesStored);
            EXPECT_TRUE(events.seen.empty());
            // Not even the retrieve that every connected send starts with is made.
            EXPECT_TRUE(link.calls().empty());
            EXPECT_TRUE(same(TMeterLink::userSettings, before));
        }
    }
}

// A connected meter whose settings were never read gets nothing: the
// shared records hold defaults, not its settings. A failed read counts.
TEST_F(UserSettingsTest, NothingIsSentBeforeTheConnectionTriedToRead)
{
    // Connecting the fake directly leaves no read attempt behind it. The state is taken as the
    // connection left it.
    link.CommsConnect(nullptr, "FT-NEW");
    TMeterLink::link = &link;
    link.clearCalls();
    const std::uint8_t state = TMeterLink::userSettingsState;
    for (bool store : {false, true}) {
        std::string error;
        EXPECT_FALSE(TMeterLink::okSendUserSettings(store, error));
        EXPECT_EQ(error, TMeterLink::SettingsNotReadText);
    }
    EXPECT_TRUE(link.calls().empty());
    EXPECT_EQ(TMeterLink::userSettingsState.load(), state);

    // The time-out makes the read fail. That failed attempt is enough to let the store below go
    // ahead.
    link.retrieveResult = CResponse::rsTimeOut;
    std::string error;
    EXPECT_FALSE(TMeterLink::okRetrieveUserSettings(error));
    EXPECT_TRUE(TMeterLink::okSendUserSettings(true, error)) << error;
}

TEST_F(UserSettingsTest, TheTableIsSortedInTheSharedRecordBeforeItIsSent)
{
    connectAndRead();
    link.sw = {SoftwareFeatures::hasSeparatePulseInputConfig};
    SAdjustment table{};
    // The y values are 10 to 60 by position, so after sorting each y shows where its point came
    // from: rate 2 brings 40, 5 brings 20 and 9 brings 50.
    const float rates[6] = {0, 5, 0, 2, 9, 0};
    for (int i = 0; i < 6; ++i)
        table.Points[i] = {rates[i], 10.0f * (i + 1)};
    TMeterLink::pulseInputLinearisation = table;

    std::string error;
    ASSERT_TRUE(TMeterLink::okSendUserSettings(false, error));

    const SAdjustment& shared = TMeterLink::pulseInputLinearisation;
    EXPECT_EQ(shared.Points[0].fXPosition, 2.0f);
    EXPECT_EQ(shared.Points[0].fYValue, 40.0f);
    EXPECT_EQ(shared.Points[1].fXPosition, 5.0f);
    EXPECT_EQ(shared.Points[1].fYValue, 20.0f);
    EXPECT_EQ(shared.Points[2].fXPosition, 9.0f);
    EXPECT_EQ(shared.Points[2].fYValue, 50.0f);
    // Only the rates are checked past the third point. Points with a zero rate sort last, after
    // every non-zero rate.
    for (int i = 3; i < 20; ++i)
        EXPECT_EQ(shared.Points[i].fXPosition, 0.0f) << i;
    // What went to the meter is the sorted shared table, not the order the caller left it in.
    EXPECT_TRUE(same(link.sentTable, shared));
}

// Points are sorted by rising rate, and points with a zero rate go after every other point. Points
// with equal rates, zero included, keep their relative order. fTension is left unchanged.
TEST(PulseInputSort, Cases)
{
    struct Point {
        float x, y;
    };
    struct Case {
        const char* name;
        std::vector<Point> in;
        std::vector<Point> out;
    };
    const Case cases[] = {
        {"empty points go last", {{0, 1}, {5, 2}, {0, 3}, {2, 4}, {9, 5}, {0, 6}},
         {{2, 4}, {5, 2}, {9, 5}, {0, 1}, {0, 3}, {0, 6}}},
        {"all empty stays as it is", {{0, 1}, {0, 2}, {0, 3}}, {{0, 1}, {0, 2}, {0, 3}}},
        {"equal rates keep their order", {{3, 1}, {0, 9}, {3, 2}, {1, 7}, {3, 3}},
         {{1, 7}, {3, 1}, {3, 2}, {3, 3}, {0, 9}}},
        {"descending", {{20, 1}, {10, 2}, {5, 3}, {1, 4}}, {{1, 4}, {5, 3}, {10, 2}, {20, 1}}},
        {"a point in the last place", {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
                                       {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
                                       {4, 0}, {0.5f, 8}},
         {{0.5f, 8}, {4, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SAdjustment table{};
        table.fTension = 0.25f;
        for (std::size_t i = 0; i < c.in.size(); ++i)
            table.Points[i] = {c.in[i].x, c.in[i].y};
        TMeterLink::sortPulseInputLinearisation(table);
        for (std::size_t i = 0; i < 20; ++i) {
            // Any position beyond the expected list must hold (0, 0). The last case fills all 20
            // places to show the sort reaches the final point.
            const Point want = i < c.out.size() ? c.out[i] : Point{0, 0};
            EXPECT_EQ(table.Points[i].fXPosition, want.x) << i;
            EXPECT_EQ(table.Points[i].fYValue, want.y) << i;
        }
        EXPECT_EQ(table.fTension, 0.25f);
    }
}

}  // namespace
