// The two links of the older libraries against the simulated world (the
// Kiv3_2_25 and Kiv3_2M stand-ins beside the program, each reaching its
// simulated meter): connecting, the meter's versions deciding the features,
// status and flow reaching the bus from the library's thread, the settings
// crossing whole into the meter's RAM and permanent copies, and a cable
// pulled out. What the world cannot do (a log of call arguments, a chosen
// status per entry, a record raised at a chosen moment) stays with the
// scripted libraries of Lumetto3_2_25LinkTest and DorvexLinkTest.
#include "core/drivers/Kiv3_2MComponent.h"
#include "core/drivers/Kiv3_2_25Component.h"
#include "core/links/DorvexLink.h"
#include "core/links/Lumetto3_2_25Link.h"
#include "tests/support/LinkCore.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/SimControl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct TBus {
    static inline std::atomic<int> status{0}, flow{0}, connects{0}, disconnects{0};
    static void Status() { ++status; }
    static void Flow() { ++flow; }
    static void Connect() { ++connects; }
    static void Disconnect() { ++disconnects; }
    static void listen()
    {
        status = flow = connects = disconnects = 0;
        TMeterLink::addListener(nStatus, MakeProc<&TBus::Status>());
        TMeterLink::addListener(nFlowInfo, MakeProc<&TBus::Flow>());
        TMeterLink::addListener(nConnect, MakeProc<&TBus::Connect>());
        TMeterLink::addListener(nDisconnect, MakeProc<&TBus::Disconnect>());
    }
};

// One older meter family: its world, its wrapper and its link.
struct TFamily {
    const char* name;
    const char* world;
    std::uint16_t appVersion;
    std::function<std::unique_ptr<TLibraryWrapper>()> makeWrapper;
    std::function<std::unique_ptr<TMeterLink>(TLibraryWrapper*)> makeLink;
    std::function<void(TMeterLink&)> checkFeatures;
};

const TFamily Families[] = {
    {"Kiv3_2_25 / Lumetto 3.2", "[cable 1]\nFamily=Lumetto-3.2\nSerial=FTOLD001\nFlow=0.5\nRipple=0\n", 0x322C,
     [] { return std::make_unique<TKiv3_2_25>(); },
     [](TLibraryWrapper* w) {
         return std::make_unique<TLumetto3_2_25Link>(static_cast<TKiv3_2_25*>(w), "FTOLD001");
     },
     [](TMeterLink& link) {
         // 3.2.44: batch mode and the reset key of the total that can be
         // disabled.
         EXPECT_TRUE(link.hasSW(SoftwareFeatures::hasBatchMode));
         EXPECT_TRUE(link.hasSW(SoftwareFeatures::hasRHButResetTotalDisable));
     }},
    {"Kiv3_2M / Dorvex", "[cable 1]\nFamily=Dorvex\nSerial=FTOLD001\nFlow=0.5\nRipple=0\n", 0x2218,
     [] { return std::make_unique<TKiv3_2M>(); },
     [](TLibraryWrapper* w) { return std::make_unique<TDorvexLink>(static_cast<TKiv3_2M*>(w), "FTOLD001"); },
     [](TMeterLink& link) { EXPECT_EQ(link.BoardType(), CBoardType::bd836_361); }},
};

class ThreadedOlderLinksInTheWorld : public testing::TestWithParam<TFamily> {
protected:
    void SetUp() override
    {
        testsupport::ResetLinkCore();
        ASSERT_TRUE(sim().bound) << "the simulated world is not beside the program: " << sim().error;
        ASSERT_EQ(sim().reset(GetParam().world), 0) << sim().lastError();
        TBus::listen();
        dll = GetParam().makeWrapper();
        link = GetParam().makeLink(dll.get());
        link->connectDriver();
        ASSERT_TRUE(link->okLoadDriver());
        TMeterLink::link = link.get();
        ASSERT_TRUE(testsupport::PumpUntil([] { return TMeterLink::connected.load(); }, 4)) << "no connect event";
        link->openComms();
    }
    void TearDown() override
    {
        TMeterLink::link = nullptr;
        link.reset();
        dll.reset();
        if (sim().bound) {
            EXPECT_EQ(sim().openChannels(), 0) << "a channel outlived its library";
            sim().reset(nullptr);
        }
        testsupport::ResetLinkCore();
    }

    std::unique_ptr<TLibraryWrapper> dll;
    std::unique_ptr<TMeterLink> link;
};

TEST_P(ThreadedOlderLinksInTheWorld, ConnectsAndTheMetersVersionsDecideItsFeatures)
{
    EXPECT_EQ(TBus::connects, 1);
    ASSERT_TRUE(testsupport::PumpUntil(
        [] { return TMeterLink::osStatusValid.load() && TBus::status >= 2 && TBus::flow >= 3; }, 4));
    EXPECT_EQ(TMeterLink::BoardAppVer(), GetParam().appVersion);
    GetParam().checkFeatures(*link);
    // Once the meter's application runs, its flow reaches the shared frame.
    EXPECT_TRUE(testsupport::PumpUntil([] { return TMeterLink::flowInfo().fFlowLPS == 0.5f; }, 4));
}

TEST_P(ThreadedOlderLinksInTheWorld, SettingsCrossWholeIntoTheMetersRamAndPermanentCopies)
{
    std::string error;
    ASSERT_TRUE(TMeterLink::okRetrieveUserSettings(error)) << error;
    SUserConfig ram{}, nv{};
    ASSERT_EQ(sim().readUserSettings(0, 0, &ram), 0);
    EXPECT_EQ(std::memcmp(&ram, &TMeterLink::userSettings, sizeof ram), 0);

    const CUnitType original = TMeterLink::userSettings.Display.Units;
    TMeterLink::userSettings.Display.Units = original == CUnitType::utcc ? CUnitType::utkg : CUnitType::utcc;
    ASSERT_TRUE(TMeterLink::okSendUserSettings(false, error)) << error;
    ASSERT_EQ(sim().readUserSettings(0, 0, &ram), 0);
    ASSERT_EQ(sim().readUserSettings(0, 1, &nv), 0);
    EXPECT_EQ(std::memcmp(&ram, &TMeterLink::userSettings, sizeof ram), 0);
    EXPECT_EQ(nv.Display.Units, original) << "a send reached the permanent copy";

    ASSERT_TRUE(TMeterLink::okSendUserSettings(true, error)) << error;
    ASSERT_EQ(sim().readUserSettings(0, 1, &nv), 0);
    EXPECT_EQ(std::memcmp(&nv, &TMeterLink::userSettings, sizeof nv), 0);
}

TEST_P(ThreadedOlderLinksInTheWorld, ACablePulledOutDisconnectsAndAReleasedLinkHearsNothingMore)
{
    ASSERT_EQ(sim().plug(0, 0), 0);
    ASSERT_TRUE(testsupport::PumpUntil([] { return !TMeterLink::connected.load(); }, 4)) << "no disconnect event";
    EXPECT_EQ(TBus::disconnects, 1);

    ASSERT_EQ(sim().plug(0, 1), 0);
    ASSERT_TRUE(testsupport::PumpUntil([] { return TMeterLink::connected.load() && TBus::flow > 0; }, 4));
    link->disconnectDriver();
    const int flows = TBus::flow;
    DelaySeconds(0.5);
    EXPECT_EQ(TBus::flow, flows) << "the released link still delivers";
}

INSTANTIATE_TEST_SUITE_P(Families, ThreadedOlderLinksInTheWorld, testing::ValuesIn(Families),
                         [](const testing::TestParamInfo<TFamily>& info) {
                             return info.index == 0 ? std::string("Kiv3_2_25") : std::string("Kiv3_2M");
                         });

}  // namespace
