// The one gate to the meter, at the link: while an operation owns a
// meter's link (a firmware transfer, an output test), every command of the
// link that changes the meter, asked from anywhere else (a timer, a queued
// call, a window closing: all of them run inside one of the operation's
// pumps), stops at the link and never reaches the simulated meter, on every
// family; the operation's own steps reach it. A settings send refused so
// is held back and goes when the operation ends, only if the meter's
// settings still differ.
#include "core/MeterClaim.h"
#include "core/MeterLink.h"
#include "core/WaitClock.h"
#include "core/connect/LinkFactory.h"
#include "core/drivers/Kiv3_2MApi.h"
#include "core/drivers/Kiv3_2_25Api.h"
#include "core/drivers/Kiv3_3Api.h"
#include "platform/Platform.h"
#include "tests/support/LinkCore.h"
#include "tests/support/ReadEntries.h"
#include "tests/support/ScriptedPrompt.h"
#include "tests/support/SimControl.h"
#include "ui/logic/LinkOperation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

struct TFamily {
    const char* name;
    const char* world;
    const char* description;
    const char* serial;
    // The library whose entries reach the meter, and their names.
    const char* library;
    std::vector<std::string> entries;
};

template <std::size_t N>
std::vector<std::string> Names(const std::array<const char*, N>& names)
{
    return {names.begin(), names.end()};
}

const std::vector<TFamily>& Families()
{
    static const std::vector<TFamily> families = {
        {"Lumetto", "[cable 1]\nFamily=Lumetto\nSerial=FTLUM001\n", "VS836-001 Lumetto", "FTLUM001", "Kiv3_3",
         Names(Kiv3_3Api::EntryPointNames)},
        {"ProcessLumetto", "[cable 1]\nFamily=ProcessLumetto\nSerial=FTPRO001\n", "VS836-052 Process Lumetto",
         "FTPRO001", "Kiv3_3", Names(Kiv3_3Api::EntryPointNames)},
        {"Dorvex", "[cable 1]\nFamily=Dorvex\nSerial=FTDOR001\n", "VS836-361 Dorvex", "FTDOR001", "Kiv3_2M",
         Names(Kiv3_2MApi::EntryPointNames)},
        {"Lumetto-3.2", "[cable 1]\nFamily=Lumetto-3.2\nSerial=FTOLD001\n", "VS836-001 Lumetto", "FTOLD001",
         "Kiv3_2_25", Names(Kiv3_2_25Api::EntryPointNames)},
    };
    return families;
}

// Calls of the family's entries that change the meter, so far.
std::uint64_t MeterWrites(const TFamily& family, std::vector<std::string>* which = nullptr)
{
    std::uint64_t total = 0;
    for (const std::string& entry : family.entries) {
        if (testsupport::OnlyReads(entry))
            continue;
        const std::string qualified = std::string(family.library) + "." + entry;
        const std::uint64_t calls = sim().callCount(qualified.c_str());
        if (calls && which)
            which->push_back(entry);
        total += calls;
    }
    return total;
}

// Every command of a link that changes its meter, as any caller would ask
// it; a command the family lacks raises and is passed over.
void CallEveryWrite(TMeterLink& link)
{
    auto attempt = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const std::exception&) {
        }
    };
    SUserConfig settings = TMeterLink::userSettings;
    SetUserConfigChecksum(settings);
    SAdjustment table{};
    STestValues test{};
    test.byTime = 5;
    SProgramPage flashPage{};
    SProgramPageDW page{};
    SMemoryBlock block{};
    std::string sError;
    attempt([&] { link.SetUserConfiguration(settings); });
    attempt([&] { link.StoreUserConfiguration(settings); });
    attempt([&] { TMeterLink::okSendUserSettings(false, sError); });
    attempt([&] { TMeterLink::okSendUserSettings(true, sError); });
    attempt([&] { link.SetLinearisation(table); });
    attempt([&] { link.StoreLinearisation(table); });
    attempt([&] { link.SetAppMode(2); });
    attempt([&] { link.SetAppMode(5); });
    attempt([&] { link.StartApp(false); });
    attempt([&] { link.StopApp(); });
    attempt([&] { link.EraseApp(); });
    attempt([&] { link.ProgramAppPage(page); });
    attempt([&] { link.ProgramFlashPage(flashPage); });
    attempt([&] { link.TestOutputs(test); });
    attempt([&] { link.AppKeyPress(CKeyCode::kcLeft); });
    attempt([&] { link.ZeroNullMode(1, 0); });
    attempt([&] { link.SetDebugOptions(1); });
    attempt([&] { link.SetDisplayOptions(1); });
    attempt([&] { link.SetDateTime(Now()); });
    attempt([&] { link.SendConfiguration(); });
    attempt([&] { link.StoreConfiguration(); });
    attempt([&] { link.WriteMemory(block); });
    attempt([&] { link.resetCBXSystem(); });
    attempt([&] { link.okEraseSettings(0, 0); });
    attempt([&] { link.okEraseUserSettings(0, 0); });
    attempt([&] { link.Configure(1); });
    attempt([&] { link.ResetTotal(); });
    attempt([&] { link.StartBatch(1.0f); });
    attempt([&] { link.StopBatch(); });
    attempt([&] { link.EraseExtended(); });
    attempt([&] { link.ProgramExtended(page); });
    attempt([&] { link.SetVectorIndex(1); });
    attempt([&] { link.ProgramOS(0x1234); });
    attempt([&] { link.RequestCheck(1); });
    attempt([&] { link.SetInternalSerialNumber("SN1"); });
    attempt([&] { link.setTotalAccumulatedFlow(1.0); });
    attempt([&] { link.setPulseInputResponseTime(1); });
    if (link.fpga) {
        SFPGAFileHeader header{};
        attempt([&] { link.fpga->SetFPGAFileStatus(header); });
        attempt([&] { link.fpga->EraseFPGAImage(1, {}, {}); });
    }
}

class ThreadedLinkGate : public testing::Test {
protected:
    void SetUp() override
    {
        testsupport::ResetLinkCore();
        ASSERT_TRUE(sim().bound) << sim().error;
        platform::setPrompt(&prompt_);
    }
    void TearDown() override
    {
        factory_.reset();
        TMeterLink::link = nullptr;
        platform::setPrompt(nullptr);
        platform::setPromptDivert(nullptr);
        TLinkOperation::setUnattendedSink(nullptr);
        TMeterLink::setBeforeHeldSend(nullptr);
        testsupport::ResetLinkCore();
        if (sim().bound)
            sim().reset(nullptr);
    }

    static bool WaitFor(const std::function<bool()>& done, double seconds)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            DelaySeconds(0.02);
        }
        return true;
    }

    // The family's meter connected, its settings read.
    TMeterLink* Connect(const TFamily& family)
    {
        factory_.reset();
        TMeterLink::link = nullptr;
        testsupport::ResetLinkCore();
        EXPECT_EQ(sim().reset(family.world), 0);
        // The meter's start and the start-up detector's waits on fast
        // clocks: how long they take is not what this looks at.
        sim().setClockRate(10.0);
        SetCoreWaitRate(10.0);
        factory_ = std::make_unique<TLinkFactoryForm>();
        factory_->getMeterLinkFromCableID(family.description, family.serial, false);
        TMeterLink* link = TMeterLink::link;
        const bool up = link != nullptr && WaitFor([] { return TMeterLink::valid(); }, 10.0);
        std::string sError;
        const bool read = up && WaitFor([&] { return TMeterLink::okRetrieveUserSettings(sError); }, 10.0);
        sim().setClockRate(1.0);
        SetCoreWaitRate(1.0);
        EXPECT_TRUE(read) << sError;
        return read ? link : nullptr;
    }

    // Runs `work` as the pump runs what others asked for meanwhile: queued
    // for the main thread, run by the next turn of the pump.
    static void FromThePump(std::function<void()> work)
    {
        bool ran = false;
        platform::runOnMainThread([&] {
            work();
            ran = true;
        });
        DelaySeconds(0);
        ASSERT_TRUE(ran);
    }

    testsupport::ScriptedPrompt prompt_{platform::PromptAnswer::Ok};
    std::unique_ptr<TLinkFactoryForm> factory_;
};

// Every write entry point of the link, asked from the pump while a transfer
// owns the link, reaches nothing; the transfer's own step does.
TEST_F(ThreadedLinkGate, NoCommandFromThePumpReachesTheMeterDuringATransfer)
{
    for (const TFamily& family : Families()) {
        SCOPED_TRACE(family.name);
        TMeterLink* link = Connect(family);
        ASSERT_NE(link, nullptr);
        {
            TLinkOperation::TScope transfer(TLinkOperation::Kind::Application);
            sim().clearCounts();
            FromThePump([&] { CallEveryWrite(*link); });
            std::vector<std::string> reached;
            EXPECT_EQ(MeterWrites(family, &reached), 0u) << ::testing::PrintToString(reached);
            // The operation's own step, at its own level, goes through.
            EXPECT_EQ(link->SetAppMode(5), CResponse::rsOK);
            EXPECT_EQ(MeterWrites(family), 1u);
        }
    }
}

// Without an operation the same walk reaches the meter: the counts above
// see what they claim to.
TEST_F(ThreadedLinkGate, TheSameCommandsReachTheMeterWhenNothingOwnsIt)
{
    const TFamily& family = Families()[2];  // Dorvex: settings, application, FPGA
    TMeterLink* link = Connect(family);
    ASSERT_NE(link, nullptr);
    sim().clearCounts();
    FromThePump([&] { CallEveryWrite(*link); });
    std::vector<std::string> reached;
    MeterWrites(family, &reached);
    for (const char* entry : {"Kiv3_2M_SetUserConfiguration", "Kiv3_2M_SetAppMode", "Kiv3_2M_ProgramAppPage",
                              "Kiv3_2M_TestOutputs", "Kiv3_2M_EraseSector", "ResetSystem"})
        EXPECT_NE(std::find(reached.begin(), reached.end(), entry), reached.end()) << entry;
}

// An output test owns the link from its dialog's loop, which the other
// windows' timers share: only the steps it marks as its own pass.
TEST_F(ThreadedLinkGate, AnOutputTestPassesOnlyItsOwnSteps)
{
    const TFamily& family = Families()[0];
    TMeterLink* link = Connect(family);
    ASSERT_NE(link, nullptr);
    TLinkGate::TOwner test(link->gate, "output test");
    sim().clearCounts();
    STestValues values{};
    values.byTime = 5;
    FromThePump([&] {
        // A timer of another window, in the dialog's loop.
        link->SetAppMode(5);
        // The dialog's own step.
        const TLinkGate::TPass own(link->gate);
        link->TestOutputs(values);
    });
    EXPECT_EQ(sim().callCount("Kiv3_3.Kiv3_3_SetAppMode"), 0u);
    EXPECT_EQ(sim().callCount("Kiv3_3.Kiv3_3_TestResponse"), 1u);
}

// How the meter's two copies stand to the shared settings record, as the
// settings state says it: both hold it, RAM alone, or neither.
std::uint8_t MetersTruth()
{
    SUserConfig ram{}, stored{};
    if (sim().readUserSettings(0, 0, &ram) != 0 || sim().readUserSettings(0, 1, &stored) != 0)
        return 0xFF;
    auto same = [](const SUserConfig& a, const SUserConfig& b) {
        return std::memcmp(&a, &b, offsetof(SUserConfig, wChecksum)) == 0;
    };
    if (!same(ram, TMeterLink::userSettings))
        return ssDiffers;
    return same(ram, stored) ? ssMatchesStored : ssMatchesRAM;
}

// A send refused during the transfer is held back: it goes when the
// transfer ends, once a read shows the meter still differs, and not when
// the meter holds the same already; the driver message says which. While
// it is held nothing matches (the meter holds neither copy of it); once it
// has gone, or was not needed, the state is what the meter's copies hold.
TEST_F(ThreadedLinkGate, AHeldBackSendGoesAfterTheTransferOnlyIfTheMeterStillDiffers)
{
    const TFamily& family = Families()[2];
    TMeterLink* link = Connect(family);
    ASSERT_NE(link, nullptr);
    struct Case {
        const char* name;
        bool meterTakesItMeanwhile;
        bool sent;
        const char* message;
    } cases[] = {
        // What became of them comes first: a narrow panel cuts the end.
        {"still differs", false, true, "Sent to the meter: settings changed during a firmware transfer or output test"},
        {"the meter holds it", true, false, "Not sent, the meter holds them already: settings changed during a firmware transfer or output test"},
    };
    float scale = 1.5f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scale += 1.0f;
        TMeterLink::userSettings.Cal.fScale = scale;
        std::string sError;
        {
            TLinkOperation::TScope transfer(TLinkOperation::Kind::Application);
            sim().clearCounts();
            bool sent = true;
            FromThePump([&] { sent = TMeterLink::okSendUserSettings(false, sError); });
            EXPECT_FALSE(sent);
            EXPECT_EQ(sError, "Not sent yet: a firmware transfer or output test owns the meter. The settings go "
                              "when it ends, if the meter's settings still differ");
            EXPECT_EQ(sim().callCount("Kiv3_2M.Kiv3_2M_SetUserConfiguration"), 0u);
            EXPECT_EQ(link->gate.heldBack(), std::vector<std::string>{"user settings"});
            EXPECT_EQ(TMeterLink::userSettingsState, ssDiffers);
            if (c.meterTakesItMeanwhile) {
                SUserConfig onMeter = TMeterLink::userSettings;
                SetUserConfigChecksum(onMeter);
                ASSERT_EQ(sim().writeUserSettings(0, 0, &onMeter), 0);
            }
        }
        // Posted: it runs once the operation's own stack has gone.
        EXPECT_EQ(sim().callCount("Kiv3_2M.Kiv3_2M_SetUserConfiguration"), 0u);
        DelaySeconds(0);
        EXPECT_EQ(sim().callCount("Kiv3_2M.Kiv3_2M_SetUserConfiguration"), c.sent ? 1u : 0u);
        SUserConfig ram{};
        ASSERT_EQ(sim().readUserSettings(0, 0, &ram), 0);
        EXPECT_EQ(ram.Cal.fScale, scale);
        EXPECT_EQ(TMeterLink::driverMessage().text, c.message);
        EXPECT_TRUE(link->gate.heldBack().empty());
        EXPECT_NE(MetersTruth(), ssDiffers);
        EXPECT_EQ(TMeterLink::userSettingsState, MetersTruth());
    }
}

// A held send belongs to the meter connected when it was held: with that
// meter gone when the transfer ends, nothing is sent, and the driver
// message names the meter; the hook that runs before a held send changes
// a meter does not run.
TEST_F(ThreadedLinkGate, AHeldBackSendGoesOnlyToTheMeterItWasHeldFor)
{
    const TFamily& family = Families()[2];
    TMeterLink* link = Connect(family);
    ASSERT_NE(link, nullptr);
    static int hookRuns = 0;
    hookRuns = 0;
    TMeterLink::setBeforeHeldSend([] { ++hookRuns; });
    const TMeterKey meter = TMeterLink::currentMeter();
    TMeterLink::userSettings.Cal.fScale += 1.0f;
    {
        TLinkOperation::TScope transfer(TLinkOperation::Kind::Application);
        std::string sError;
        FromThePump([&] { EXPECT_FALSE(TMeterLink::okSendUserSettings(false, sError)); });
        EXPECT_EQ(link->gate.heldBack(), std::vector<std::string>{"user settings"});
        sim().clearCounts();
        ASSERT_EQ(sim().plug(0, 0), 0);
        EXPECT_TRUE(WaitFor([] { return !TMeterLink::connected; }, 5));
    }
    DelaySeconds(0);
    EXPECT_EQ(sim().callCount("Kiv3_2M.Kiv3_2M_SetUserConfiguration"), 0u);
    EXPECT_EQ(TMeterLink::driverMessage().text,
              "Not sent, the meter (" + MeterName(meter) + ") is not connected: " + TMeterLink::HeldBackSettingsText);
    EXPECT_EQ(hookRuns, 0);
    TMeterLink::setBeforeHeldSend(nullptr);
}

// While a firmware transfer runs, a box asked from the transfer's pauses
// (posted work, a timer, a library's thread) is told, not shown: the
// driver message and the main window's sink have its text on one line.
// The transfer's own steps and the operator's own input still ask, as
// does everything while no firmware transfer runs.
TEST_F(ThreadedLinkGate, ABoxFromATransfersPausesIsToldNotShown)
{
    static std::vector<std::string> sunk;
    sunk.clear();
    platform::setPromptDivert(&TLinkOperation::divertPrompt);
    TLinkOperation::setUnattendedSink([](const std::string& text) { sunk.push_back(text); });
    auto box = [](const char* text) {
        return platform::ask("", text, platform::PromptButtons::YesNo, platform::PromptIcon::Question);
    };
    using platform::PromptAnswer;
    prompt_.defaultAnswer = PromptAnswer::Yes;
    struct Case {
        const char* name;
        TLinkOperation::Kind kind;
        std::function<PromptAnswer()> ask;
        bool shown;
    } cases[] = {
        {"the transfer's own step", TLinkOperation::Kind::Application, [&] { return box("own\nstep"); }, true},
        {"posted work", TLinkOperation::Kind::FPGA,
         [&] {
             PromptAnswer got = PromptAnswer::Ignore;
             FromThePump([&] { got = box("posted\r\nwork"); });
             return got;
         },
         false},
        {"the operator's input in a pause", TLinkOperation::Kind::Application,
         [&] {
             PromptAnswer got = PromptAnswer::Ignore;
             FromThePump([&] {
                 const platform::OperatorInput click;
                 got = box("clicked");
             });
             return got;
         },
         true},
        {"posted work in a pause of the operator's input", TLinkOperation::Kind::Application,
         [&] {
             PromptAnswer got = PromptAnswer::Ignore;
             FromThePump([&] {
                 const platform::OperatorInput click;
                 FromThePump([&] { got = box("timer"); });
             });
             return got;
         },
         false},
        {"a library's thread", TLinkOperation::Kind::Application,
         [&] {
             PromptAnswer got = PromptAnswer::Ignore;
             std::thread([&] { got = box("library"); }).join();
             // Told on the main thread.
             DelaySeconds(0);
             return got;
         },
         false},
        {"posted work of another tool", TLinkOperation::Kind::Other,
         [&] {
             PromptAnswer got = PromptAnswer::Ignore;
             FromThePump([&] { got = box("info"); });
             return got;
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompt_.clear();
        sunk.clear();
        TMeterLink::setDriverMessage("", 0);
        PromptAnswer got;
        {
            TLinkOperation::TScope running(c.kind);
            got = c.ask();
        }
        EXPECT_EQ(got, c.shown ? PromptAnswer::Yes : PromptAnswer::No);
        EXPECT_EQ(prompt_.size(), c.shown ? 1 : 0);
        EXPECT_EQ(sunk.size(), c.shown ? 0u : 1u);
        if (!c.shown && !sunk.empty()) {
            EXPECT_EQ(sunk.front().find('\n'), std::string::npos) << sunk.front();
            EXPECT_EQ(TMeterLink::driverMessage().text, sunk.front());
        }
    }
    TLinkOperation::setUnattendedSink(nullptr);
    platform::setPromptDivert(nullptr);
}

// A step of an operation reaches only the meter it belongs to: with another
// meter's key no call of the step, reads included, reaches the meter behind
// the link, whoever owns it, and a send is refused with what became of the
// operation's meter, not held back for a meter that is not its own. What
// runs in the step's pauses is not its own and is not held to its meter.
TEST_F(ThreadedLinkGate, AStepReachesOnlyTheMeterItsOperationBelongsTo)
{
    for (const TFamily& family : Families()) {
        SCOPED_TRACE(family.name);
        TMeterLink* link = Connect(family);
        ASSERT_NE(link, nullptr);
        const TMeterClaim here = TMeterClaim::now();
        ASSERT_TRUE(here.here());
        EXPECT_EQ(here.link(), link);
        const TMeterKey other{"FTGONE01", "MGONE01"};
        sim().clearCounts();
        {
            const TLinkGate::TMeterStep step(other);
            CallEveryWrite(*link);
            std::vector<std::string> reached;
            EXPECT_EQ(MeterWrites(family, &reached), 0u) << ::testing::PrintToString(reached);
            std::string sError;
            EXPECT_FALSE(TMeterLink::okRetrieveUserSettings(sError));
            EXPECT_FALSE(TMeterLink::okSendUserSettings(false, sError));
            EXPECT_EQ(sError.rfind("Not sent: another meter is now connected (cable " + std::string(family.serial), 0),
                      0u)
                << sError;
            EXPECT_TRUE(link->gate.heldBack().empty());
            // The pump's work, one level deeper, is not the step's.
            FromThePump([&] { EXPECT_EQ(link->SetAppMode(5), CResponse::rsOK); });
        }
        EXPECT_EQ(MeterWrites(family), 1u);
        {
            // The step of the meter that is there goes through.
            const TMeterClaim::TStep step(here);
            EXPECT_EQ(link->SetAppMode(5), CResponse::rsOK);
        }
        EXPECT_EQ(MeterWrites(family), 2u);
    }
}

}  // namespace
