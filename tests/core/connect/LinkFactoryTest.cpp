// The link factory against the simulated world: the Kiv3_3 stand-in beside
// the program reaches the Lumetto and Process Lumetto meters; the other
// wrappers are pointed at files that do not exist, so their load fails
// (the link's dialog answered OK by a scripted prompt) and the link still
// becomes current. Also the FTDI port cycler the factory installs.
#include "core/connect/LinkFactory.h"

#include "core/WaitClock.h"
#include "core/MeterLink.h"
#include "core/drivers/D2XXPortCycler.h"
#include "core/links/LumettoKiv3_3Link.h"
#include "platform/Platform.h"
#include "tests/support/FakeLink.h"
#include "tests/support/ScriptedPrompt.h"
#include "tests/support/SimControl.h"
#include "tests/support/TraceCollector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Cable 0 a current Lumetto, cable 1 a Process Lumetto.
constexpr const char* kWorld =
    "[cable 1]\nFamily=Lumetto\nSerial=FTLUM001\n"
    "[cable 2]\nFamily=ProcessLumetto\nSerial=FTPRO001\n";
constexpr std::uint16_t kLumettoHardware = 0x0550;

// ---------------------------------------------------------------------------
// Bus recorder

struct Counter {
    static inline std::atomic<int> linkChanges{0};
    static inline std::atomic<int> connects{0};
    static inline std::atomic<int> settingsStates{0};
    void onLinkChange() { ++linkChanges; }
    void onConnect() { ++connects; }
    void onSettingsState() { ++settingsStates; }
    void clear()
    {
        linkChanges = 0;
        connects = 0;
        settingsStates = 0;
    }
};

// A link that tells when it is freed.
class TWatchedLink : public TFakeLink {
public:
    explicit TWatchedLink(bool* freed) : TFakeLink("FTOLD"), freed_(freed) {}
    ~TWatchedLink() override { *freed_ = true; }

private:
    bool* freed_;
};

TLinkFactoryForm::TLibraryFiles TestFiles()
{
    TLinkFactoryForm::TLibraryFiles files = TLinkFactoryForm::TLibraryFiles::Defaults();
    // Stand-ins that must not be found whatever is built beside the tests.
    files.Kiv3_2_25 = "NoSuchKiv3_2_25.DLL";
    files.Kiv3_2M = "NoSuchKiv3_2M.DLL";
    files.TessiqLink = "NoSuchTessiqLink2_0.DLL";
    return files;
}

class ThreadedLinkFactory : public testing::Test {
protected:
    void SetUp() override
    {
        testsupport::ResetLinkCore();
        ASSERT_TRUE(sim().bound) << "libmetersim.so beside the tests: " << sim().error;
        ASSERT_TRUE(std::filesystem::exists(platform::programFolder() + "/libKiv3_3.so"))
            << "the Kiv3_3 stand-in beside the tests";
        ASSERT_EQ(sim().reset(kWorld), 0);
        platform::setPrompt(&prompt_);
        counter_.clear();
        TMeterLink::addListener(nLinkChange, MakeProc<&Counter::onLinkChange>(&counter_));
        TMeterLink::addListener(nConnect, MakeProc<&Counter::onConnect>(&counter_));
        TMeterLink::addListener(nUserSettingsStateChanged, MakeProc<&Counter::onSettingsState>(&counter_));
        factory_ = std::make_unique<TLinkFactoryForm>(TestFiles());
    }
    void TearDown() override
    {
        factory_.reset();
        delete TMeterLink::link;
        TMeterLink::link = nullptr;
        platform::setPrompt(nullptr);
        testsupport::ResetLinkCore();
        if (sim().bound)
            sim().reset(nullptr);
    }

    // Puts a fake link in place as the current one, as the previous meter.
    TWatchedLink* OldLink(bool* freed)
    {
        auto* old = new TWatchedLink(freed);
        TMeterLink::link = old;
        TMeterLink::connected = true;
        TMeterLink::userSettingsState = ssMatchesStored;
        return old;
    }

    static bool WaitFor(const std::function<bool()>& done, double seconds)
    {
        const auto start = Clock::now();
        while (!done()) {
            if (SecondsSince(start) > seconds)
                return false;
            DelaySeconds(0.05);
        }
        return true;
    }

    testsupport::ScriptedPrompt prompt_{platform::PromptAnswer::Ok};
    Counter counter_;
    std::unique_ptr<TLinkFactoryForm> factory_;
};

// ---------------------------------------------------------------------------

TEST_F(ThreadedLinkFactory, EachCableDescriptionMakesItsLink)
{
    struct Case {
        const char* description;
        const char* serial;
        const char* linkID;
        CBoardType board;
        bool loaded;
        // The load-failure dialog's first text, or empty for none.
        std::string dialog;
        std::string driverError;
    } cases[] = {
        {"VS836-001 Lumetto", "FTLUM001", "LumettoKiv3_3Link", CBoardType::bd836_001, true, "", ""},
        {"VS836-052 Process Lumetto", "FTPRO001", "Process Lumetto Link", CBoardType::bd836_052, true, "", ""},
        {"VS836-361 Dorvex", "FTDOR001", "DorvexLink", CBoardType::bd836_361, false,
         "Could not create Kiv3.2M connexion object <", "Kiv3_2M.DLL not loaded"},
        {"VS836-900 Tessiq Link", "FTTES001", "TessiqLinkLink", CBoardType::bd836_900, false,
         "Could not create TessiqLink connection object <", "TessiqLink2_0.DLL not loaded"},
        {"VS836-910 Tessiq LinkD", "FTTED001", "TessiqLinkLink", CBoardType::bd836_910, false,
         "Could not create TessiqLink connection object <", "TessiqLink2_0.DLL not loaded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        delete TMeterLink::link;  // the previous row's link
        TMeterLink::link = nullptr;
        bool oldFreed = false;
        OldLink(&oldFreed);
        counter_.clear();
        prompt_.clear();

        factory_->getMeterLinkFromCableID(c.description, c.serial, false);

        EXPECT_TRUE(oldFreed);
        TMeterLink* link = TMeterLink::link;
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->linkID(), c.linkID);
        EXPECT_EQ(link->BoardType(), c.board);
        EXPECT_EQ(link->dllLoaded(), c.loaded);
        EXPECT_EQ(TMeterLink::USBSerial(), c.serial);
        EXPECT_EQ(counter_.linkChanges, 1);
        EXPECT_EQ(factory_->driverError(), c.driverError);
        if (c.dialog.empty()) {
            EXPECT_TRUE(prompt_.empty());
        } else {
            ASSERT_EQ(prompt_.size(), 1);
            EXPECT_TRUE(prompt_.askedStarting(c.dialog)) << prompt_.firstText();
        }
        if (c.loaded) {
            // The meter connects: set directly on the Lumetto path, by the
            // library's connect event for the others.
            EXPECT_TRUE(WaitFor([] { return TMeterLink::connected.load(); }, 5.0));
            EXPECT_EQ(TMeterLink::connectSerial(), c.serial);
            EXPECT_EQ(TMeterLink::userSettingsState, ssDiffers);
        } else {
            EXPECT_FALSE(TMeterLink::connected);
            EXPECT_EQ(TMeterLink::userSettingsState, ssNotConnected);
        }
    }
}

TEST_F(ThreadedLinkFactory, LumettoOnKiv3_3GetsTheConnectHandlingOfEveryOtherMeter)
{
    factory_->getMeterLinkFromCableID("VS836-001 Lumetto", "FTLUM001", false);

    TMeterLink* link = TMeterLink::link;
    ASSERT_NE(link, nullptr);
    ASSERT_TRUE(link->isKiv3_3());
    // All of it has happened when the factory returns.
    EXPECT_TRUE(TMeterLink::connected);
    EXPECT_EQ(TMeterLink::userSettingsState, ssDiffers);
    EXPECT_EQ(counter_.connects, 1);
    EXPECT_EQ(counter_.linkChanges, 1);
    EXPECT_EQ(TMeterLink::connectSerial(), "FTLUM001");
    EXPECT_EQ(TMeterLink::enableDisableASCII.load(), link->hasSW(SoftwareFeatures::hasCommsModeControl));
    EXPECT_TRUE(TMeterLink::valid());
    EXPECT_EQ(sim().callCount("Kiv3_3.Initialise"), 1u);
}

// The flow frames of the link core, as its listeners see them: each new
// frame's number and the connection it was stored in.
class TFlowFrames {
public:
    void onFlow()
    {
        std::uint64_t number = 0;
        std::uint32_t connection = 0;
        TMeterLink::flowInfo(number, connection);
        std::lock_guard<std::mutex> guard(lock_);
        if (!frames_.empty() && frames_.back().first == number)
            return;
        frames_.emplace_back(number, connection);
    }
    std::vector<std::pair<std::uint64_t, std::uint32_t>> frames() const
    {
        std::lock_guard<std::mutex> guard(lock_);
        return frames_;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> frames_;
};

// The meter reports its first flow frame right after the status that decides
// the library, while the detector has the library's events: that frame and
// every one before the link core's connect handling reach the listeners,
// in order, as frames of the connection that follows.
TEST_F(ThreadedLinkFactory, EveryFlowFrameOfTheDetectionReachesTheConnection)
{
    TFlowFrames flow;
    TMeterLink::addListener(nFlowInfo, MakeProc<&TFlowFrames::onFlow>(&flow));
    const std::uint64_t sentBefore = sim().sent(0, msFlow);
    factory_->getMeterLinkFromCableID("VS836-001 Lumetto", "FTLUM001", false);
    ASSERT_TRUE(TMeterLink::valid());
    const std::uint32_t connection = TMeterLink::linkGeneration();
    ASSERT_TRUE(WaitFor([&] { return flow.frames().size() >= 5; }, 5.0));
    // No frame in flight once the cable is out and its disconnect is in.
    ASSERT_EQ(sim().plug(0, 0), 0);
    ASSERT_TRUE(WaitFor([] { return !TMeterLink::connected.load(); }, 5.0));
    TMeterLink::removeListener(nFlowInfo, MakeProc<&TFlowFrames::onFlow>(&flow));

    const auto frames = flow.frames();
    EXPECT_EQ(frames.size(), sim().sent(0, msFlow) - sentBefore) << "frames the meter sent that never came";
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].second, connection) << "frame " << i;
        if (i > 0) {
            EXPECT_EQ(frames[i].first, frames[i - 1].first + 1) << "frame " << i;
        }
    }
}

TEST_F(ThreadedLinkFactory, DetectorChoosesTheLibraryFromTheReportedVersions)
{
    struct Case {
        const char* name;
        std::uint16_t os, app;
        bool defaultToKiv3_3, forceDefault;
        bool staysOnKiv3_3;
    } cases[] = {
        {"operating system too old", 0x77FF, 0x3305, false, false, false},
        {"current application", 0x7800, 0x3300, false, false, true},
        {"older application", 0x7800, 0x32FF, false, false, false},
        {"forced default Kiv3_3, older application", 0x7810, 0x3000, true, true, true},
        {"forced default Kiv3_2_25, current application", 0x7810, 0x3305, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        factory_.reset();
        ASSERT_EQ(sim().reset(kWorld), 0);
        ASSERT_EQ(sim().setVersions(0, c.os, c.app, 0, kLumettoHardware), 0);
        factory_ = std::make_unique<TLinkFactoryForm>(TestFiles());
        counter_.clear();
        prompt_.clear();

        factory_->getMeterLinkFromBoardType(CBoardType::bd836_001, "FTLUM001", c.defaultToKiv3_3,
                                            c.forceDefault);

        TMeterLink* link = TMeterLink::link;
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->linkID(), c.staysOnKiv3_3 ? "LumettoKiv3_3Link" : "Lumetto3_2_25Link");
        EXPECT_EQ(counter_.linkChanges, 1);
        // The detector always loads Kiv3_3 first; the change loads the second
        // library, whose failure is the link's own dialog.
        EXPECT_EQ(sim().callCount("Kiv3_3.Initialise"), 1u);
        EXPECT_EQ(TMeterLink::connected.load(), c.staysOnKiv3_3);
        EXPECT_EQ(link->dllLoaded(), c.staysOnKiv3_3);
        if (c.staysOnKiv3_3) {
            EXPECT_TRUE(prompt_.empty());
            EXPECT_EQ(sim().openChannels(), 1);
        } else {
            EXPECT_TRUE(prompt_.askedStarting("Could not create Kiv3.2.25 connexion object <"));
            EXPECT_EQ(factory_->driverError(), "Kiv3_2_25.DLL not loaded");
            // The Kiv3_3 library has let go of the meter again.
            EXPECT_EQ(sim().openChannels(), 0);
            EXPECT_EQ(counter_.connects, 0);
        }
    }
}

// Times the detector's wait: a suite of its own that runs alone.
class ThreadedLinkFactoryTiming : public ThreadedLinkFactory {};

TEST_F(ThreadedLinkFactoryTiming, DetectorThatHearsNothingUsableTimesOut)
{
    struct Case {
        const char* name;
        bool silent;
        std::uint16_t app;
        bool forceDefault;
        double seconds;  // the detector's wait
        // The core's clock and the world's: the shorter wait is timed in
        // real time, the longer one passes its steps on clocks ten times as
        // fast (its seconds are those of the core's clock).
        double clockRate;
        // What the wait must end before, in seconds of the core's clock: a
        // forced default does not wait as long as an open question. A busy
        // machine only lengthens each step, so the fast case has no upper
        // bound (the link's own test counts its steps).
        double endsBefore;
    } cases[] = {
        {"no application version: about 6.1 s", false, 0, false, 6.1, 10, 0},
        {"silent meter with forced default: about 2.1 s", true, 0x3305, true, 2.1, 1, 6.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        factory_.reset();
        ASSERT_EQ(sim().reset(kWorld), 0);
        ASSERT_EQ(sim().setVersions(0, 0x7810, c.app, 0, kLumettoHardware), 0);
        ASSERT_EQ(sim().setSilent(0, c.silent ? 1 : 0), 0);
        ASSERT_EQ(sim().setClockRate(c.clockRate), 0);
        SetCoreWaitRate(c.clockRate);  // the fixture's reset puts it back
        factory_ = std::make_unique<TLinkFactoryForm>(TestFiles());
        counter_.clear();
        testsupport::TraceCollector& trace = testsupport::freshTraces();

        const auto start = Clock::now();
        factory_->getMeterLinkFromBoardType(CBoardType::bd836_001, "FTLUM001", true, c.forceDefault);
        const double took = SecondsSince(start) * c.clockRate;

        ASSERT_NE(TMeterLink::link, nullptr);
        EXPECT_EQ(TMeterLink::link->linkID(), "Lumetto3_2_25Link");
        EXPECT_EQ(trace.count("Timed out Kiv33 detector"), 1) << "the wait ended by its time-out";
        EXPECT_EQ(trace.count("Connection detected in "), 0);
        EXPECT_GE(took, c.seconds - 0.1);
        if (c.endsBefore > 0) {
            EXPECT_LT(took, c.endsBefore);
        }
        EXPECT_FALSE(TMeterLink::connected);
        EXPECT_EQ(counter_.linkChanges, 1);
    }
}

TEST_F(ThreadedLinkFactory, BoardTypeWithoutALinkFreesTheOldOneAndAnnouncesTheChange)
{
    bool oldFreed = false;
    OldLink(&oldFreed);

    factory_->getMeterLinkFromBoardType(CBoardType::bd836_090, "FT6", false, false);

    EXPECT_TRUE(oldFreed);
    EXPECT_EQ(TMeterLink::link, nullptr);
    EXPECT_EQ(counter_.linkChanges, 1);
    // disconnectLink ran: state 0 announced.
    EXPECT_EQ(TMeterLink::userSettingsState, ssNotConnected);
    EXPECT_EQ(counter_.settingsStates, 1);
    EXPECT_FALSE(TMeterLink::connected);
    EXPECT_EQ(sim().callCount("Kiv3_3.Initialise"), 0u);
    EXPECT_EQ(factory_->driverError(), "");
}

TEST_F(ThreadedLinkFactory, DescriptionOutsideTheTableChangesNothing)
{
    for (const char* description : {"VS836-999 Gizmo", "", "vs836-001 lumetto", "VS836-090"}) {
        SCOPED_TRACE(description);
        testsupport::TraceCollector& trace = testsupport::sharedTraces();
        ASSERT_TRUE(trace.active());
        trace.clear();
        bool oldFreed = false;
        TWatchedLink* old = OldLink(&oldFreed);
        old->clearCalls();
        counter_.clear();

        factory_->getMeterLinkFromCableID(description, "FT9", false);

        EXPECT_EQ(TMeterLink::link, old);
        EXPECT_FALSE(oldFreed);
        EXPECT_TRUE(old->calls().empty());
        EXPECT_TRUE(TMeterLink::connected);
        EXPECT_EQ(TMeterLink::userSettingsState, ssMatchesStored);
        EXPECT_EQ(counter_.linkChanges, 0);
        EXPECT_EQ(counter_.settingsStates, 0);
        EXPECT_TRUE(trace.saw(std::string("Could not find board type for ") + description + " serial=FT9"));

        delete old;
        TMeterLink::link = nullptr;
    }
}

TEST_F(ThreadedLinkFactory, WithoutASerialTheLinkIsOnlyMade)
{
    struct Case {
        CBoardType board;
        bool defaultToKiv3_3;
        const char* linkID;  // null: no link
    } cases[] = {
        {CBoardType::bd836_001, true, "LumettoKiv3_3Link"},
        {CBoardType::bd836_001, false, "Lumetto3_2_25Link"},
        {CBoardType::bd836_361, false, "DorvexLink"},
        {CBoardType::bd836_052, false, "Process Lumetto Link"},
        {CBoardType::bd836_900, false, "TessiqLinkLink"},
        {CBoardType::bd836_910, false, "TessiqLinkLink"},
        {CBoardType::bd836_090, false, nullptr},
        {CBoardType::bdUnknown, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.board));
        counter_.clear();
        prompt_.clear();
        sim().clearCounts();

        factory_->getMeterLinkFromBoardType(c.board, "", c.defaultToKiv3_3, false);

        EXPECT_EQ(counter_.linkChanges, 1);
        EXPECT_TRUE(prompt_.empty());
        EXPECT_EQ(sim().callCount("Kiv3_3.Initialise"), 0u);
        if (c.linkID == nullptr) {
            EXPECT_EQ(TMeterLink::link, nullptr);
            continue;
        }
        ASSERT_NE(TMeterLink::link, nullptr);
        EXPECT_EQ(TMeterLink::link->linkID(), c.linkID);
        EXPECT_EQ(TMeterLink::link->BoardType(), c.board);
        EXPECT_FALSE(TMeterLink::link->dllLoaded());
        // Not loaded because nothing tried: no load failure to report.
        EXPECT_EQ(factory_->driverError(), "");
    }
}

TEST_F(ThreadedLinkFactory, FactoryGoingFreesItsCurrentLinkBeforeItsWrappers)
{
    factory_->getMeterLinkFromCableID("VS836-052 Process Lumetto", "FTPRO001", false);
    ASSERT_NE(TMeterLink::link, nullptr);
    ASSERT_TRUE(TMeterLink::link->dllLoaded());
    ASSERT_EQ(sim().openChannels(), 1);
    EXPECT_EQ(LinkFactoryForm, factory_.get());

    factory_.reset();

    EXPECT_EQ(TMeterLink::link, nullptr);
    EXPECT_EQ(sim().openChannels(), 0);
    EXPECT_EQ(LinkFactoryForm, nullptr);

    // A link the factory did not make is not its to free.
    bool freed = false;
    OldLink(&freed);
    { TLinkFactoryForm other(TestFiles()); }
    EXPECT_FALSE(freed);
    EXPECT_NE(TMeterLink::link, nullptr);
}

// ---------------------------------------------------------------------------
// The port power cycle through the FTDI driver (scripted D2XX library)

std::string ScriptedD2XX()
{
    return platform::programFolder() + "/d2xx-test/complete/ftd2xx.dll";
}

std::unique_ptr<TUSBPortCycler> ScriptedCycler()
{
    return std::make_unique<TD2XXPortCycler>(ScriptedD2XX());
}

class PortCyclerTest : public testing::Test {
protected:
    void SetUp() override
    {
        testsupport::ResetLinkCore();
        lib_ = platform::loadLibrary(ScriptedD2XX());
        ASSERT_NE(lib_, nullptr);
        reset_ = reinterpret_cast<void (*)()>(platform::librarySymbol(lib_, "D2XXTest_Reset"));
        addCable_ = reinterpret_cast<void (*)(const char*, const char*, int, int)>(
            platform::librarySymbol(lib_, "D2XXTest_AddCable"));
        setStatus_ = reinterpret_cast<void (*)(const char*, std::uint32_t)>(
            platform::librarySymbol(lib_, "D2XXTest_SetStatus"));
        log_ = reinterpret_cast<const char* (*)()>(platform::librarySymbol(lib_, "D2XXTest_Log"));
        ASSERT_TRUE(reset_ && addCable_ && setStatus_ && log_);
        reset_();
        TMeterLink::setPortCyclerFactory(&ScriptedCycler);
    }
    void TearDown() override
    {
        TMeterLink::link = nullptr;
        testsupport::ResetLinkCore();
        platform::unloadLibrary(lib_);
    }

    platform::Library* lib_ = nullptr;
    void (*reset_)() = nullptr;
    void (*addCable_)(const char*, const char*, int, int) = nullptr;
    void (*setStatus_)(const char*, std::uint32_t) = nullptr;
    const char* (*log_)() = nullptr;
};

TEST_F(PortCyclerTest, CyclePortOpensTheLinksCableAndCyclesItsPort)
{
    struct Case {
        const char* name;
        const char* serial;
        std::uint32_t cycleStatus;
        std::string d2xxLog;
        std::string driverMessage;
    } cases[] = {
        {"cycled", "FT2", 0, "FT_Open 1;FT_CyclePort 1;FT_Close 1", "...success"},
        {"cycle refused", "FT2", 4, "FT_Open 1;FT_CyclePort 1;FT_Close 1", "Error cycling port"},
        {"cable not there", "FT9", 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_();
        addCable_("VS836-361 Dorvex", "FT2", 0, 0);
        addCable_("VS836-001 Lumetto", "FT2", 0, 0);
        setStatus_("cycle", c.cycleStatus);
        TMeterLink::setDriverMessage("", 0);

        TFakeLink link(c.serial);
        link.cableID = "VS836-001 Lumetto";
        TMeterLink::link = &link;
        TMeterLink::connected = true;

        link.CyclePort();

        EXPECT_EQ(log_(), c.d2xxLog);
        EXPECT_EQ(TMeterLink::driverMessage().text, c.driverMessage);
        EXPECT_FALSE(TMeterLink::portCycling);
        TMeterLink::link = nullptr;
    }
}

}  // namespace
