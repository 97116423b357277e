// The table of what the program remembers per meter: which meter a record
// belongs to, when a read confirms it and when it drops it, what a failed
// send or store leaves in doubt, and what a restart brings back.
#include "core/MeterMemory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A settings record told apart by its scale factor; the checksum is the
// meter's and never decides.
SUserConfig settings(float scale, std::uint16_t checksum = 0)
{
    SUserConfig s{};
    s.Cal.fScale = scale;
    s.wChecksum = checksum;
    return s;
}

const TMeterKey lumetto{"FTLUM001", "MFTLUM001"};

// One step of what happens to a meter, as the settings exchange reports it.
struct TStep {
    enum Kind { Read, Sent, SendFailed, Stored, StoreFailed, Restart } kind;
    float scale = 0;
};

struct TCase {
    const char* name;
    std::vector<TStep> steps;
    bool lastReadUnstored;   // what the last Read step answered
    bool ramUnstored;        // afterwards
    float storedScale;       // the non-volatile copy afterwards; 0: not known
};

TEST(MeterMemory, ReadsConfirmOrDropWhatIsRememberedOfAMeter)
{
    using K = TStep::Kind;
    const TCase cases[] = {
        {"read alone: RAM is the stored copy", {{K::Read, 1}}, false, false, 1},
        {"sent, then the same read back: RAM still unstored, the old stored copy kept",
         {{K::Read, 1}, {K::Sent, 2.5f}, {K::Read, 2.5f}}, true, true, 1},
        {"sent, then another record read back (the meter changed behind the cable): dropped",
         {{K::Read, 1}, {K::Sent, 2.5f}, {K::Read, 7}}, false, false, 7},
        {"stored: both copies", {{K::Read, 1}, {K::Sent, 2.5f}, {K::Stored, 3}, {K::Read, 3}}, false, false, 3},
        {"a failed send: RAM holds the old record or the new",
         {{K::Read, 1}, {K::Sent, 2}, {K::SendFailed, 3}, {K::Read, 2}}, true, true, 1},
        {"a failed send that did land", {{K::Read, 1}, {K::Sent, 2}, {K::SendFailed, 3}, {K::Read, 3}}, true, true, 1},
        {"a failed send, then neither record read: dropped",
         {{K::Read, 1}, {K::Sent, 2}, {K::SendFailed, 3}, {K::Read, 4}}, false, false, 4},
        {"a failed store forgets the stored copy", {{K::Read, 1}, {K::StoreFailed, 2}}, false, true, 0},
        {"a restart gives back the stored copy", {{K::Read, 1}, {K::Sent, 2}, {K::Restart}, {K::Read, 1}}, false,
         false, 1},
        {"a restart with no stored copy known: the next read decides",
         {{K::Read, 1}, {K::StoreFailed, 2}, {K::Restart}, {K::Read, 5}}, false, false, 5},
        {"a restart, then RAM is not the stored copy: dropped",
         {{K::Read, 1}, {K::Sent, 2}, {K::Restart}, {K::Read, 2}}, false, false, 2},
    };
    for (const TCase& k : cases) {
        SCOPED_TRACE(k.name);
        TMeterMemory memory;
        const SAdjustment table{};
        bool answered = false;
        for (const TStep& step : k.steps) {
            switch (step.kind) {
            case K::Read: answered = memory.noteRead(lumetto, settings(step.scale, 0x1234), table); break;
            case K::Sent: memory.noteSent(lumetto, settings(step.scale), table, false, true); break;
            case K::SendFailed: memory.noteSent(lumetto, settings(step.scale), table, false, false); break;
            case K::Stored: memory.noteSent(lumetto, settings(step.scale), table, true, true); break;
            case K::StoreFailed: memory.noteSent(lumetto, settings(step.scale), table, true, false); break;
            case K::Restart: memory.noteRestart(lumetto); break;
            }
        }
        EXPECT_EQ(answered, k.lastReadUnstored);
        EXPECT_EQ(memory.ramUnstored(lumetto), k.ramUnstored);
        const TSettingsCopy* stored = memory.storedCopy(lumetto);
        if (k.storedScale == 0) {
            EXPECT_EQ(stored, nullptr);
        } else {
            ASSERT_NE(stored, nullptr);
            EXPECT_EQ(stored->settings.Cal.fScale, k.storedScale);
        }
    }
}

// A record belongs to the pair of serials: another meter behind the same
// cable, or the same meter on another cable, is another record, and each
// is kept for the whole run.
TEST(MeterMemory, EachMeterHasARecordOfItsOwn)
{
    TMeterMemory memory;
    const SAdjustment table{};
    const TMeterKey otherMeterSameCable{"FTLUM001", "MOTHER"};
    const TMeterKey sameMeterOtherCable{"FTLUM002", "MFTLUM001"};
    const TMeterKey dorvex{"FTDVX002", "MFTDVX002"};

    memory.noteRead(lumetto, settings(1), table);
    memory.noteSent(lumetto, settings(2.5f), table, false, true);
    EXPECT_FALSE(memory.noteRead(otherMeterSameCable, settings(2.5f), table)) << "another meter's record used";
    EXPECT_FALSE(memory.noteRead(sameMeterOtherCable, settings(2.5f), table));
    memory.noteRead(dorvex, settings(9), table);
    memory.noteSent(dorvex, settings(8), table, true, true);
    EXPECT_EQ(memory.size(), 4u);

    // The first meter, after the others: still sent and not stored.
    EXPECT_TRUE(memory.ramUnstored(lumetto));
    EXPECT_TRUE(memory.noteRead(lumetto, settings(2.5f), table));
    ASSERT_NE(memory.storedCopy(lumetto), nullptr);
    EXPECT_EQ(memory.storedCopy(lumetto)->settings.Cal.fScale, 1.0f);
    ASSERT_NE(memory.storedCopy(otherMeterSameCable), nullptr);
    EXPECT_EQ(memory.storedCopy(otherMeterSameCable)->settings.Cal.fScale, 2.5f);
    ASSERT_NE(memory.storedCopy(dorvex), nullptr);
    EXPECT_EQ(memory.storedCopy(dorvex)->settings.Cal.fScale, 8.0f);

    memory.forget(dorvex);
    EXPECT_EQ(memory.find(dorvex), nullptr);
    EXPECT_EQ(memory.size(), 3u);
    EXPECT_NE(memory.find(lumetto), nullptr);
    memory.clear();
    EXPECT_EQ(memory.find(lumetto), nullptr);
    EXPECT_FALSE(memory.ramUnstored(lumetto));
}

// What else is kept in a meter's record goes with it when the meter
// disagrees, and stays while it agrees.
TEST(MeterMemory, ADisagreeingReadDropsTheWholeRecord)
{
    TMeterMemory memory;
    const SAdjustment table{};
    memory.noteRead(lumetto, settings(1), table);
    memory.at(lumetto).ramPerhaps = TSettingsCopy{true, settings(6), table};
    memory.noteRead(lumetto, settings(1), table);
    EXPECT_FALSE(memory.find(lumetto)->ramPerhaps.known) << "a read settles what RAM holds";

    memory.noteSent(lumetto, settings(2), table, false, true);
    SUserConfig pinFromElsewhere = settings(2);
    pinFromElsewhere.Advanced.wPassword = MeterPinLocksAll | 1234;
    EXPECT_FALSE(memory.noteRead(lumetto, pinFromElsewhere, table));
    ASSERT_NE(memory.storedCopy(lumetto), nullptr);
    EXPECT_EQ(memory.storedCopy(lumetto)->settings.Advanced.wPassword, pinFromElsewhere.Advanced.wPassword)
        << "the old stored copy would clear the PIN";

    // Settings to give back after an output test: kept while the meter
    // answers with what it was last sent, gone with a disagreeing read or a
    // restart (RAM holds the stored settings then).
    const TGiveBack due{true, true, settings(1)};
    memory.noteSent(lumetto, settings(3), table, false, true);
    memory.at(lumetto).afterOutputTest = due;
    memory.noteRead(lumetto, settings(3), table);
    EXPECT_TRUE(memory.find(lumetto)->afterOutputTest.due);
    memory.noteRead(lumetto, settings(4), table);
    EXPECT_FALSE(memory.find(lumetto)->afterOutputTest.held);
    memory.at(lumetto).afterOutputTest = due;
    memory.noteRestart(lumetto);
    EXPECT_FALSE(memory.find(lumetto)->afterOutputTest.held);
}

// Settings put back into RAM that are the stored ones leave nothing
// unstored; anything else, or a RAM in doubt, does not.
TEST(MeterMemory, RamGivenBackItsStoredSettingsHoldsNothingUnstored)
{
    using K = TStep::Kind;
    struct TRamCase {
        const char* name;
        std::vector<TStep> steps;
        bool matches;
    };
    const TRamCase cases[] = {
        {"sent away and back", {{K::Read, 1}, {K::Sent, 2}, {K::Sent, 1}}, true},
        {"sent away", {{K::Read, 1}, {K::Sent, 2}}, false},
        {"sent back, but a later send failed", {{K::Read, 1}, {K::Sent, 2}, {K::Sent, 1}, {K::SendFailed, 2}}, false},
        {"the stored copy not known", {{K::Read, 1}, {K::StoreFailed, 2}, {K::Sent, 1}}, false},
        {"nothing known of the meter", {}, false},
    };
    for (const TRamCase& k : cases) {
        SCOPED_TRACE(k.name);
        TMeterMemory memory;
        const SAdjustment table{};
        for (const TStep& step : k.steps) {
            switch (step.kind) {
            case K::Read: memory.noteRead(lumetto, settings(step.scale, 0x1234), table); break;
            case K::Sent: memory.noteSent(lumetto, settings(step.scale), table, false, true); break;
            case K::SendFailed: memory.noteSent(lumetto, settings(step.scale), table, false, false); break;
            case K::StoreFailed: memory.noteSent(lumetto, settings(step.scale), table, true, false); break;
            default: break;
            }
        }
        const bool unstoredBefore = memory.ramUnstored(lumetto);
        EXPECT_EQ(memory.noteRamIsStored(lumetto), k.matches);
        EXPECT_EQ(memory.ramUnstored(lumetto), k.matches ? false : unstoredBefore);
    }
}

}  // namespace
