// The cable selector's decisions with a scripted cable list, link factory,
// picker, status bar and prompt; and its default listing through a
// scripted D2XX library.
#include "core/connect/USBSelector.h"

#include "core/WaitClock.h"
#include "core/connect/LinkFactory.h"
#include "core/MeterLink.h"
#include "platform/Platform.h"
#include "tests/support/FakeLink.h"
#include "tests/support/ScriptedPrompt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One scripted cable; its position in the list becomes its index through Items, so a picker answer
// of 1 means the second cable given.
struct Cable {
    std::string serial;
    std::string description;
};

// Numbers the cables by position. For example, {FT1, FT2} gives items with indices 0 and 1,
// carrying each serial and description unchanged.
std::vector<TUSBItem> Items(const std::vector<Cable>& cables)
{
    std::vector<TUSBItem> items;
    for (std::size_t i = 0; i < cables.size(); ++i)
        items.emplace_back(static_cast<std::int32_t>(i), cables[i].serial, cables[i].description);
    return items;
}

// A link with a short start-up time-out, so that the reconnection waits
// end quickly.
class TQuickLink : public TFakeLink {
public:
    using TFakeLink::TFakeLink;
    // The selector's reconnection waits end sooner with this time-out; the timing test allows for
    // these 0.3 s in its upper bound of 1.5 + 0.3.
    std::int32_t startupTimeout_ms() override { return 300; }
};

// A link factory that makes a fake link for the descriptions it knows.
class TScriptedMaker : public TLinkMaker {
public:
    // Records one maker call so a test can see which path the selector took. "cable" comes from
    // getMeterLinkFromCableID, which has no ForceDefault argument, so forceDefault stays false
    // there.
    struct Request {
        std::string kind;  // "cable" or "board"
        std::string description;
        CBoardType board = CBoardType::bdUnknown;
        std::string serial;
        bool defaultToKiv3_3 = false;
        bool forceDefault = false;
    };

    // Descriptions that make a link, and whether its library loads.
    std::map<std::string, bool> known = {{"VS836-361 Dorvex", true},
                                         {"VS836-052 Process Lumetto", true},
                                         {"VS836-001 Lumetto", false}};
    // Returned by driverError only while a link exists whose library did not load; the "VS836-001
    // Lumetto" case expects this text on panel 2 instead of "Driver loaded".
    std::string error = "Kiv3_3.DLL not loaded";
    // When set, a board request also marks the core connected, standing in for the meter answering
    // once its cable is back; only the timing test turns it on.
    bool connectOnBoardRequest = false;
    std::vector<Request> requests;

    // The request is recorded before the look-up, so an unknown description still counts as one
    // request but leaves TMeterLink::link as it was; the unsupported-cable case expects False from
    // that.
    void getMeterLinkFromCableID(const std::string& cableID, const std::string& USBSerial,
                                 bool defaultToKiv3_3) override
    {
        requests.push_back({"cable", cableID, CBoardType::bdUnknown, USBSerial, defaultToKiv3_3, false});
        const auto it = known.find(cableID);
        if (it == known.end())
            return;
        replaceLink(USBSerial, it->second);
    }
    // Every board type gets a loaded link, so in the timing test only connectOnBoardRequest
    // decides whether the wait ends with a connected meter.
    void getMeterLinkFromBoardType(CBoardType boardType, const std::string& USBSerial,
                                   bool defaultToKiv3_3, bool ForceDefault) override
    {
        requests.push_back({"board", "", boardType, USBSerial, defaultToKiv3_3, ForceDefault});
        replaceLink(USBSerial, true);
        if (connectOnBoardRequest)
            TMeterLink::connected = true;
    }
    std::string driverError() const override
    {
        return TMeterLink::link != nullptr && !TMeterLink::link->dllLoaded() ? error : "";
    }

private:
    // Frees the previous link first, so the global holds at most one fake at a time and TearDown's
    // single delete releases it.
    void replaceLink(const std::string& serial, bool loaded)
    {
        delete TMeterLink::link;
        auto* link = new TQuickLink(serial);
        link->loaded = loaded;
        TMeterLink::link = link;
    }
};

// Keeps every panel write in order as (panel, text); tests compare the whole sequence, so an extra
// or reordered write fails them.
class TRecordingStatus : public TSelectorStatus {
public:
    std::vector<std::pair<int, std::string>> texts;
    void SetPanelText(int panel, const std::string& text) override { texts.emplace_back(panel, text); }
};

class TScriptedPicker : public TCablePicker {
public:
    // -1 plays a closed dialog; any other value is returned as the chosen line's index, including
    // one the selector knows no cable for.
    int answer = -1;
    std::vector<std::vector<std::string>> shown;
    int PickCable(const std::vector<std::string>& lines) override
    {
        shown.push_back(lines);
        return answer;
    }
};

class USBSelectorTest : public testing::Test {
protected:
    // Starts each test from a reset link core and routes prompts to the scripted one, so messages
    // are recorded rather than shown; TearDown frees the global link and undoes both.
    void SetUp() override
    {
        testsupport::ResetLinkCore();
        platform::setPrompt(&prompt_);
    }
    void TearDown() override
    {
        delete TMeterLink::link;
        TMeterLink::link = nullptr;
        platform::setPrompt(nullptr);
        testsupport::ResetLinkCore();
    }

    // A selector whose listing answers `cables` and records each request.
    TUSBSelector Selector(std::vector<Cable> cables)
    {
        cables_ = std::move(cables);
        // Reads cables_ through this at call time, so the fixture must outlive the selector. An
        // empty description returns every cable, any other only exact matches; for example,
        // "VS836-001 Lumetto" over the specific-device cables gives the three Lumetto entries.
        return TUSBSelector(&maker_, &status_, &picker_, [this](const std::string& description) {
            listings_.push_back(description);
            std::vector<TUSBItem> found;
            for (const TUSBItem& item : Items(cables_))
                if (description.empty() || item.sDescription == description)
                    found.push_back(item);
            return found;
        });
    }

    TScriptedMaker maker_;
    TRecordingStatus status_;
    TScriptedPicker picker_;
    testsupport::ScriptedPrompt prompt_{platform::PromptAnswer::Ok};
    std::vector<Cable> cables_;
    std::vector<std::string> listings_;
};

using Panels = std::vector<std::pair<int, std::string>>;

// With no cable, the selector lists once with an empty description and stops: count 0, False, and
// no maker, status or picker call.
TEST_F(USBSelectorTest, NoCableIsAnOrdinaryOutcome)
{
    TUSBSelector selector = Selector({});
    std::int32_t count = -1;
    EXPECT_FALSE(selector.okMakeMeterConnection(count, false));
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(maker_.requests.empty());
    EXPECT_TRUE(status_.texts.empty());
    EXPECT_TRUE(picker_.shown.empty());
    EXPECT_EQ(listings_, std::vector<std::string>{""});
}

TEST_F(USBSelectorTest, OneCableIsTakenWithoutAsking)
{
    struct Case {
        const char* name;
        Cable cable;
        bool result;
        std::string lookedUp;
        Panels panels;
    } cases[] = {
        {"trailing blanks trimmed before the look-up",
         {"FT100", "VS836-361 Dorvex   "},
         true,
         "VS836-361 Dorvex",
         {{2, "USB Connection detected"}, {3, "Meter:FT100"}, {2, "Driver loaded"}}},
        {"library that did not load: its failure, not 'Driver loaded'",
         {"FT200", "VS836-001 Lumetto"},
         true,
         "VS836-001 Lumetto",
         {{2, "USB Connection detected"}, {3, "Meter:FT200"}, {2, "Kiv3_3.DLL not loaded"}}},
        {"unsupported cable: no link, False",
         {"FT300", "VS836-999 Gizmo"},
         false,
         "VS836-999 Gizmo",
         {{2, "USB Connection detected"}, {3, "Meter:FT300"}}},
    };
    // The fixture's link and records carry over between cases, so each case clears them first;
    // otherwise the previous case's link or panel texts would show up here.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delete TMeterLink::link;
        TMeterLink::link = nullptr;
        maker_.requests.clear();
        status_.texts.clear();
        TUSBSelector selector = Selector({c.cable});
        std::int32_t count = 0;
        // The true passed here comes back as the request's defaultToKiv3_3; the several-cables
        // test passes false and sees false.
        EXPECT_EQ(selector.okMakeMeterConnection(count, true), c.result);
        EXPECT_EQ(count, 1);
        ASSERT_EQ(maker_.requests.size(), 1u);
        EXPECT_EQ(maker_.requests[0].kind, "cable");
        EXPECT_EQ(maker_.requests[0].description, c.lookedUp);
        EXPECT_EQ(maker_.requests[0].serial, c.cable.serial);
        EXPECT_TRUE(maker_.requests[0].defaultToKiv3_3);
        EXPECT_EQ(status_.texts, c.panels);
        EXPECT_TRUE(picker_.shown.empty());
        EXPECT_TRUE(prompt_.empty());
    }
}

// With two cables the listing runs twice, once to count and once for the picker's lines "[serial]
// description". Answer 1 picks FT2, and the status says "selected" instead of "detected".
TEST_F(USBSelectorTest, SeveralCablesAreListedAgainForThePicker)
{
    TUSBSelector selector = Selector({{"FT1", "VS836-361 Dorvex"}, {"FT2", "VS836-052 Process Lumetto"}});
    picker_.answer = 1;
    std::int32_t count = 0;
    EXPECT_TRUE(selector.okMakeMeterConnection(count, false));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(listings_, (std::vector<std::string>{"", ""}));
    ASSERT_EQ(picker_.shown.size(), 1u);
    EXPECT_EQ(picker_.shown[0],
              (std::vector<std::string>{"[FT1] VS836-361 Dorvex", "[FT2] VS836-052 Process Lumetto"}));
    ASSERT_EQ(maker_.requests.size(), 1u);
    EXPECT_EQ(maker_.requests[0].description, "VS836-052 Process Lumetto");
    EXPECT_EQ(maker_.requests[0].serial, "FT2");
    EXPECT_FALSE(maker_.requests[0].defaultToKiv3_3);
    EXPECT_EQ(status_.texts, (Panels{{2, "USB Connection selected"}, {3, "Meter:FT2"}}));
    ASSERT_NE(TMeterLink::link, nullptr);
    EXPECT_EQ(TMeterLink::USBSerial(), "FT2");
    EXPECT_TRUE(prompt_.empty());
}

// Answer 2 picks FT3, whose description the maker does not know: one request, no link, and a
// prompt naming the description. Answer -1 makes no request at all.
TEST_F(USBSelectorTest, SeveralCablesWithoutAPickOrWithAnUnsupportedPick)
{
    struct Case {
        const char* name;
        int answer;
        std::size_t requests;
        std::vector<std::string> messages;
    } cases[] = {
        {"dialog closed", -1, 0, {}},
        {"unsupported cable picked", 2, 1, {"Failed to load driver for VS836-999 Gizmo"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        maker_.requests.clear();
        prompt_.clear();
        TUSBSelector selector = Selector(
            {{"FT1", "VS836-361 Dorvex"}, {"FT2", "VS836-001 Lumetto"}, {"FT3", "VS836-999 Gizmo"}});
        picker_.answer = c.answer;
        std::int32_t count = 0;
        EXPECT_FALSE(selector.okMakeMeterConnection(count, false));
        EXPECT_EQ(count, 3);
        EXPECT_EQ(maker_.requests.size(), c.requests);
        EXPECT_EQ(prompt_.texts(), c.messages);
        EXPECT_EQ(TMeterLink::link, nullptr);
    }
}

// The picker's default answer is -1, so this is a closed dialog without setting one.
TEST_F(USBSelectorTest, TwoCablesAndTheDialogClosedGiveFalseAndACountOfTwo)
{
    TUSBSelector selector = Selector({{"FT1", "VS836-361 Dorvex"}, {"FT2", "VS836-361 Dorvex"}});
    std::int32_t count = 0;
    EXPECT_FALSE(selector.okMakeMeterConnection(count, false));
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(maker_.requests.empty());
    EXPECT_TRUE(status_.texts.empty());
}

TEST_F(USBSelectorTest, PickOutsideTheListingIsACancel)
{
    TUSBSelector selector = Selector({{"FT1", "VS836-361 Dorvex"}});
    // Builds the lines that LineChosen indexes; with one cable only index 0 is valid, so 1 and -1
    // cancel without a request.
    selector.DialogLines();
    EXPECT_EQ(selector.LineChosen(1), CPickResult::prCancel);
    EXPECT_EQ(selector.LineChosen(-1), CPickResult::prCancel);
    EXPECT_TRUE(maker_.requests.empty());
    EXPECT_EQ(selector.LineChosen(0), CPickResult::prOK);
}

TEST_F(USBSelectorTest, SpecificDeviceIsFoundByDescriptionAndSerial)
{
    struct Case {
        const char* name;
        std::string wanted;
        bool found;
        std::string meterPanel;
    } cases[] = {
        {"same text", "FTLUM002", true, "Meter:FTLUM002"},
        {"same number, other spelling", "42", true, "Meter:0042"},
        {"other text is another cable, though neither is a number", "FTLUM009", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        maker_.requests.clear();
        status_.texts.clear();
        listings_.clear();
        TUSBSelector selector = Selector({{"FTDOR001", "VS836-361 Dorvex"},
                                          {"FTLUM001", "VS836-001 Lumetto"},
                                          {"FTLUM002", "VS836-001 Lumetto"},
                                          {"0042", "VS836-001 Lumetto"}});
        // The listing is asked only for the board's description. A serial matches when the texts
        // are equal or equal as numbers: "42" matches "0042", and the panel shows the listed
        // "0042" while the request carries "42".
        EXPECT_EQ(selector.okConnectToSpecificDevice(CBoardType::bd836_001, c.wanted, true), c.found);
        EXPECT_EQ(listings_, std::vector<std::string>{"VS836-001 Lumetto"});
        if (!c.found) {
            EXPECT_TRUE(maker_.requests.empty());
            continue;
        }
        ASSERT_EQ(maker_.requests.size(), 1u);
        EXPECT_EQ(maker_.requests[0].kind, "board");
        EXPECT_EQ(maker_.requests[0].board, CBoardType::bd836_001);
        EXPECT_EQ(maker_.requests[0].serial, c.wanted);
        EXPECT_TRUE(maker_.requests[0].defaultToKiv3_3);
        EXPECT_TRUE(maker_.requests[0].forceDefault);
        EXPECT_EQ(status_.texts, (Panels{{2, "USB Connection detected"}, {3, c.meterPanel}}));
    }
}

// Times the wait: a suite of its own that runs alone.
class USBSelectorTiming : public USBSelectorTest {};

TEST_F(USBSelectorTiming, WaitForReconnectionGivesUpAfterTheStartupTimeout)
{
    struct Case {
        const char* name;
        std::vector<Cable> cables;
        bool connects;
        bool result;
        // The core's clock: the wait that ends with the meter is timed in
        // real time; the two that run into the time-out pass the same
        // pause and the same time-out on a clock ten times as fast.
        double clockRate;
    } cases[] = {
        {"cable back and meter connects", {{"FT7", "VS836-361 Dorvex"}}, true, true, 1},
        {"cable back, meter never connects", {{"FT7", "VS836-361 Dorvex"}}, false, false, 10},
        {"cable never back", {}, true, false, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delete TMeterLink::link;
        // The wait starts from a present, connected link, so the False cases show the selector
        // itself clearing TMeterLink::connected.
        TMeterLink::link = new TQuickLink("FT7");
        TMeterLink::connected = true;
        maker_.connectOnBoardRequest = c.connects;
        TUSBSelector selector = Selector(c.cables);
        SetCoreWaitRate(c.clockRate);  // the fixture's reset puts it back
        const auto start = Clock::now();
        EXPECT_EQ(selector.okWaitForReconnection(CBoardType::bd836_361, false), c.result);
        const double real = std::chrono::duration<double>(Clock::now() - start).count();
        // Converts real seconds to core seconds. At rate 10, 0.15 s of real time counts as the 1.5
        // s the wait must cover.
        EXPECT_GE(real * c.clockRate, 1.5);
        // The margin is real time, whatever the clock's rate: a busy
        // machine lengthens each step by its scheduling, not by the rate.
        EXPECT_LT(real, (1.5 + 0.3) / c.clockRate + 1.0);
        if (!c.result) {
            EXPECT_FALSE(TMeterLink::connected);
        }
    }
}

// ---------------------------------------------------------------------------
// The default listing, through a scripted D2XX library (tests/core/drivers/extra)

class D2XXScript {
public:
    // If the library or either symbol is missing, ok() is false and the test stops at its
    // assertion instead of calling a null pointer.
    D2XXScript()
    {
        lib_ = platform::loadLibrary(File());
        if (lib_ == nullptr)
            return;
        Reset = reinterpret_cast<void (*)()>(platform::librarySymbol(lib_, "D2XXTest_Reset"));
        AddCable = reinterpret_cast<void (*)(const char*, const char*, int, int)>(
            platform::librarySymbol(lib_, "D2XXTest_AddCable"));
        // Clears any cables left in the library by an earlier test, so only the ones added below
        // are listed.
        if (Reset)
            Reset();
    }
    ~D2XXScript() { platform::unloadLibrary(lib_); }
    D2XXScript(const D2XXScript&) = delete;
    D2XXScript& operator=(const D2XXScript&) = delete;

    // The lister below is given this same file; the cables added through this handle are read
    // through it.
    static std::string File() { return platform::programFolder() + "/d2xx-test/complete/ftd2xx.dll"; }
    bool ok() const { return Reset != nullptr && AddCable != nullptr; }

    void (*Reset)() = nullptr;
    void (*AddCable)(const char*, const char*, int, int) = nullptr;

private:
    platform::Library* lib_ = nullptr;
};

TEST_F(USBSelectorTest, DefaultListingReadsTheFTDIDriver)
{
    D2XXScript script;
    ASSERT_TRUE(script.ok());
    // Padding on both texts checks that the listing trims them: the expected values are "VS836-361
    // Dorvex" and "FT1".
    script.AddCable("VS836-361 Dorvex  ", " FT1 ", 0, 0);
    script.AddCable("VS836-001 Lumetto", "FT2", 0, 0);

    TCableLister lister = D2XXCableLister(D2XXScript::File());
    // An empty description lists every cable with indices from 0; a description keeps only exact
    // matches, as the Lumetto look-up below shows.
    const std::vector<TUSBItem> all = lister("");
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].iIndex, 0);
    EXPECT_EQ(all[0].sSerial, "FT1");
    EXPECT_EQ(all[0].sDescription, "VS836-361 Dorvex");
    EXPECT_EQ(all[1].iIndex, 1);
    EXPECT_EQ(all[1].sSerial, "FT2");

    const std::vector<TUSBItem> lumettos = lister("VS836-001 Lumetto");
    ASSERT_EQ(lumettos.size(), 1u);
    EXPECT_EQ(lumettos[0].sSerial, "FT2");

    // Without the library there is simply no cable.
    EXPECT_TRUE(D2XXCableLister(platform::programFolder() + "/d2xx-test/absent/ftd2xx.dll")("").empty());
}

TEST_F(USBSelectorTest, SelectorUsesTheProgramsFactoryWhenGivenNone)
{
    // No factory at all: the one cable cannot make a link.
    cables_ = {{"FT1", "VS836-361 Dorvex"}};
    // With no factory the selector turns to LinkFactoryForm, which is null here. The single cable
    // is still counted, but no link is made and the result is False.
    TUSBSelector selector(nullptr, &status_, &picker_,
                          [this](const std::string&) { return Items(cables_); });
    ASSERT_EQ(LinkFactoryForm, nullptr);
    std::int32_t count = 0;
    EXPECT_FALSE(selector.okMakeMeterConnection(count, false));
    EXPECT_EQ(count, 1);
}

}  // namespace
