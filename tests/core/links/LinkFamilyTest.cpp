// What the meter links share: the table of their constants against the
// boards they describe, the erase retries, the load-failure dialog and its
// Abort, the drop guard of the flow and measurement handlers, and the
// helpers for forwarding (serial characters, reads that only land on
// success).
#include "tests/support/RecordChecks.h"
#include "tests/support/FakeLink.h"
#include "tests/support/ScriptedPrompt.h"
#include "tests/support/TraceCollector.h"

#include "core/drivers/Kiv3_3Component.h"
#include "core/links/LumettoKiv3_3Link.h"
#include "core/links/MeterLinkFamily.h"
#include "core/links/ProcessLumettoLink.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

using SF = SoftwareFeatures;
using HF = HardwareFeatures;

// ---------------------------------------------------------------------------
// A link that is nothing but its row of the table.

class TRowLink : public TMeterLinkFamily {
public:
    // A link with no behaviour of its own: every answer comes from the row and the base class, and
    // there is no wrapper unless one is passed.
    explicit TRowLink(const TLinkConstants& row, TLibraryWrapper* wrapper = nullptr)
        : TMeterLinkFamily(wrapper, "FT-ROW", row)
    {
    }
    // Releases the driver before the base part is destroyed.
    ~TRowLink() override { releaseDriver(); }

    // Scripted answers of the sector erase, and the sectors asked for.
    std::deque<CResponse> eraseAnswers;
    // Every sector asked for, in order, repeated attempts included.
    std::vector<int> erasedSectors;

protected:
    // Logs the sector, then hands out the scripted answers in order. Once they run out, each
    // further erase answers rsOK.
    CResponse eraseSector(std::uint8_t sector) override
    {
        erasedSectors.push_back(sector);
        if (eraseAnswers.empty())
            return CResponse::rsOK;
        const CResponse answer = eraseAnswers.front();
        eraseAnswers.pop_front();
        return answer;
    }
};

using testsupport::raisedText;

// The link core is shared static state, so it is reset before and after every test.
class LinkFamily : public ::testing::Test {
protected:
    void SetUp() override { testsupport::ResetLinkCore(); }
    void TearDown() override { testsupport::ResetLinkCore(); }
};

// ---------------------------------------------------------------------------
// The constants of the five boards

struct TFeatureCase {
    // One board row, its expected feature words, and the member lists that must produce those
    // words.
    const char* name;
    const TLinkConstants& row;
    std::uint32_t swWord;
    std::uint32_t hwWord;
    TSoftwareFeatures sw;
    THardwareFeatures hw;
};

TEST_F(LinkFamily, FeatureWordsNameExactlyTheBoardsFeatures)
{
    // Tessiq has no software features, so its software word is 0.
    const TFeatureCase cases[] = {
        {"Kiv3_3", LinkConstants::Kiv3_3, 0x06F2FE58, 0x593E5,
         {SF::hasChirp, SF::hasBatchMode, SF::hasTotal, SF::hasMedian, SF::hasOffsetAdjust, SF::hasPingPhase,
          SF::hasRetrievableConfig, SF::hasSidebands, SF::hasPingMulti, SF::hasMonopole, SF::hasReferenceToF,
          SF::hasCommsModeControl, SF::hasRHButResetTotalDisable, SF::hasFilteredFlow, SF::hasKiv33Calibration,
          SF::hasNoFluidAlarm, SF::hasKiv33SoSAdjust},
         {HF::hasLCD, HF::hasDiffAmp, HF::hasRelay, HF::hasAnalog, HF::hasAnalogFull, HF::hasAGC, HF::hasApp,
          HF::hasBlocks, HF::hasAGCConditions, HF::hasInputPins, HF::usePhaseToF}},
        {"Kiv3_2_25", LinkConstants::Kiv3_2_25, 0x525E40, 0x583E5,
         {SF::hasTotal, SF::hasMedian, SF::hasOffsetAdjust, SF::hasPingPhase, SF::hasRetrievableConfig,
          SF::hasPingMulti, SF::hasReferenceToF, SF::hasCommsModeControl, SF::hasFilteredFlow},
         {HF::hasLCD, HF::hasDiffAmp, HF::hasRelay, HF::hasAnalog, HF::hasAnalogFull, HF::hasAGC, HF::hasApp,
          HF::hasAGCConditions, HF::hasInputPins, HF::usePhaseToF}},
        {"Dorvex", LinkConstants::Dorvex, 0x43976D, 0x11EC5,
         {SF::hasZeroNull, SF::hasRefPhase, SF::hasChirp, SF::hasAutoPosition, SF::hasTotal, SF::hasAutoBlocks,
          SF::hasMedian, SF::hasOffsetAdjust, SF::hasRetrievableConfig, SF::hasMonopole, SF::hasThreshold,
          SF::hasReferenceToF, SF::hasFilteredFlow},
         {HF::hasLCD, HF::hasDiffAmp, HF::hasAnalog, HF::hasAnalogFull, HF::hasApp, HF::hasSanityCheck, HF::hasFPGA,
          HF::hasBlocks, HF::hasInputPins}},
        {"Process", LinkConstants::ProcessLumetto, 0x525EC0, 0x493E4,
         {SF::hasTotal, SF::hasAccTotal, SF::hasMedian, SF::hasOffsetAdjust, SF::hasPingPhase,
          SF::hasRetrievableConfig, SF::hasPingMulti, SF::hasReferenceToF, SF::hasCommsModeControl,
          SF::hasFilteredFlow},
         {HF::hasDiffAmp, HF::hasRelay, HF::hasAnalog, HF::hasAnalogFull, HF::hasAGC, HF::hasApp, HF::hasBlocks,
          HF::hasAGCConditions, HF::usePhaseToF}},
        {"Tessiq", LinkConstants::TessiqLink, 0, 0x200C8, {},
         {HF::hasOneWireMode, HF::hasAnalog, HF::hasAnalogFull, HF::hasPulseInput}},
    };
    for (const TFeatureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The stored words and the member lists describe the same board.
        EXPECT_EQ(c.sw.Word(), c.swWord);
        EXPECT_EQ(c.hw.Word(), c.hwWord);
        // A link built on the row alone, with no wrapper, must report the same sets.
        TRowLink link(c.row);
        EXPECT_EQ(link.SWFeatures(), c.sw);
        EXPECT_EQ(link.HWFeatures(), c.hw);
    }
}

// What each board answers; a text in `raises` is the exception of an
// operation the board keeps at the interface's default.
struct TConstantsCase {
    // Answers are held as text so that a value and a raised message compare alike.
    const TLinkConstants& row;
    std::string linkID;
    CBoardType board;
    std::string cable, name, code;
    std::int32_t startup;
    std::vector<std::string> pins;
    std::string maxPulse;  // the number, or the raised text
    std::string granularity;
    std::string pingOutput;
    std::uint16_t sectors;
    std::string electronics;
    CAppStyle style;
    CEnvelopeToF envToF;
    std::string extension;
    std::string filterStart;
    bool kiv33, tempComp, special;
    std::size_t gainNames;
    std::string gainLength;  // the number, or the raised text
    std::string gainLevel200;
};

// Turns the call's result into text: a string as it is, an enumeration as its integer, and
// anything else through a stream, so 40.0 prints as "40". An EMeterLinkError gives its message
// instead. Other exceptions are not caught and fail the test.
template <class T>
std::string answerOrRaised(const std::function<T()>& call)
{
    try {
        if constexpr (std::is_same_v<T, std::string>)
            return call();
        else if constexpr (std::is_enum_v<T>)
            return std::to_string(static_cast<int>(call()));
        else {
            std::ostringstream text;
            text << call();
            return text.str();
        }
    } catch (const EMeterLinkError& e) {
        return e.what();
    }
}

TEST_F(LinkFamily, EachBoardAnswersItsOwnConstantsAndKeepsTheDefaultsElsewhere)
{
    // Only the start of each filter is compared, and these are the first entries of FilterSS3First
    // and FilterSSFFirst.
    const std::string filterA = "Kiv3.3 Sensor Specification File|*.SS3";
    const std::string filterB = "Sensor Specification File|*.SSF";
    const TConstantsCase cases[] = {
        {LinkConstants::Kiv3_3, "LumettoKiv3_3Link", CBoardType::bd836_001, "VS836-001 Lumetto", "Lumetto", "VS836-001",
         25000, {"Pin 7 (NPN)", "Pin 6 (PNP)"}, "1000", "40", "0", 16, "0", CAppStyle::asOSBased,
         CEnvelopeToF::etDifference, "SS3", filterA, true, true, true, 8, "8", "32"},
        {LinkConstants::Kiv3_2_25, "Lumetto3_2_25Link", CBoardType::bd836_001, "VS836-001 Lumetto", "Lumetto",
         "VS836-001", 6000, {"Pin 7 (NPN)", "Pin 6 (PNP)"}, "1000", "40", "0", 16, "0", CAppStyle::asOSBased,
         CEnvelopeToF::etDifference, "SSF", filterB, false, false, false, 8, "getGainLength not implemented",
         "getGainLevel not implemented"},
        {LinkConstants::Dorvex, "DorvexLink", CBoardType::bd836_361, "VS836-361 Dorvex", "Dorvex", "VS836-361", 20000,
         {"Pin 8 Black (NPN)", "Pin 7 White (PNP)", "Pin 6 Yellow (NPN)"}, "10000", "12", "2", 32, "0",
         CAppStyle::asOSBased, CEnvelopeToF::etDifference, ".SSF", filterB, false, false, false, 8,
         "getGainLength not implemented", "getGainLevel not implemented"},
        {LinkConstants::ProcessLumetto, "Process Lumetto Link", CBoardType::bd836_052, "VS836-052 Process Lumetto",
         "Process Lumetto", "VS836-052", 6000, {"Black (NPN)", "White (PNP)"}, "Max PulseFrequency Not defined", "40",
         "0", 16, "0", CAppStyle::asOSBased, CEnvelopeToF::etDifference, ".SS3", "configFileFilter not supported",
         false, false, false, 0, "getGainLength not implemented", "getGainLevel not implemented"},
        {LinkConstants::TessiqLink, "TessiqLinkLink", CBoardType::bd836_900, "VS836-900 Tessiq Link", "Tessiq Link",
         "VS836-900", 5000, {"NPN", "PNP"}, "5000", "PingGranularityMHz not implemented", "PingOutput not implemented",
         0, "1", CAppStyle::asBootloader, CEnvelopeToF::etThreshold, "configFileExtension not supported",
         "configFileFilter not supported", false, false, false, 0, "getGainLength not implemented",
         "getGainLevel not implemented"},
    };
    for (const TConstantsCase& c : cases) {
        SCOPED_TRACE(c.linkID);
        TRowLink link(c.row);
        EXPECT_EQ(link.linkID(), c.linkID);
        EXPECT_EQ(link.BoardType(), c.board);
        EXPECT_EQ(link.CableID(), c.cable);
        EXPECT_EQ(link.BoardName(), c.name);
        EXPECT_EQ(link.BoardCode(), c.code);
        EXPECT_EQ(link.startupTimeout_ms(), c.startup);
        ASSERT_EQ(link.numberOfPins(), static_cast<std::int32_t>(c.pins.size()));
        for (std::size_t i = 0; i < c.pins.size(); ++i)
            EXPECT_EQ(link.pinName(static_cast<std::int32_t>(i)), c.pins[i]);
        // Indices just outside the list, the count itself and -1, both give "Unknown pin".
        EXPECT_EQ(link.pinName(static_cast<std::int32_t>(c.pins.size())), "Unknown pin");
        EXPECT_EQ(link.pinName(-1), "Unknown pin");
        EXPECT_EQ(answerOrRaised<std::int32_t>([&] { return link.maxPulseFrequency(); }), c.maxPulse);
        EXPECT_EQ(answerOrRaised<double>([&] { return link.PingGranularityMhz(); }), c.granularity);
        EXPECT_EQ(answerOrRaised<CPingOutputType>([&] { return link.PingOutput(); }), c.pingOutput);
        EXPECT_EQ(link.promSectorCount(), c.sectors);
        EXPECT_EQ(answerOrRaised<CElectronicsType>([&] { return link.ElectronicsType(); }), c.electronics);
        EXPECT_EQ(link.AppStyle(), c.style);
        EXPECT_EQ(link.EnvToFMethod(), c.envToF);
        EXPECT_EQ(answerOrRaised<std::string>([&] { return link.configFileExtension(); }), c.extension);
        // For the boards that raise, filterStart is the whole message, so the prefix compared is
        // the message itself.
        EXPECT_EQ(answerOrRaised<std::string>([&] { return link.configFileFilter(); }).substr(0, c.filterStart.size()),
                  c.filterStart);
        EXPECT_EQ(link.isKiv3_3(), c.kiv33);
        EXPECT_EQ(link.hasDisableTempComp(), c.tempComp);
        EXPECT_EQ(link.hasSpecialFeatures(), c.special);
        // Preloaded with an entry to show that SetGainList replaces the list. Boards with gains
        // end with 8 entries, the last being "32"; the others end with none.
        TStrings gains = {"left over"};
        link.SetGainList(gains);
        EXPECT_EQ(gains.size(), c.gainNames);
        if (c.gainNames) {
            EXPECT_EQ(gains.back(), "32");
        }
        EXPECT_EQ(answerOrRaised<std::int32_t>([&] { return link.GetGainLength(); }), c.gainLength);
        EXPECT_EQ(answerOrRaised<std::string>([&] { return link.GetGainLevel(200); }), c.gainLevel200);
        // No wrapper: never loaded, no version.
        EXPECT_FALSE(link.dllLoaded());
        EXPECT_EQ(link.dllVersion(), 0u);
    }
    // The filters in full, as the file dialogs split them.
    EXPECT_EQ(std::string(LinkConstants::FilterSS3First),
              "Kiv3.3 Sensor Specification File|*.SS3|Sensor Specification File|*.SSF|Binary Configuration "
              "File|*.BCF|All Files|*.*");
    EXPECT_EQ(std::string(LinkConstants::FilterSSFFirst),
              "Sensor Specification File|*.SSF|Kiv3.3 Sensor Specification File|*.SS3|Binary Configuration "
              "File|*.BCF|All Files|*.*");
}

TEST_F(LinkFamily, TheTwoKiv3_3LinksAnswerTheirRows)
{
    // The wrapper's file does not exist; only the links' constants are checked here.
    TKiv3_3 dll("NoSuchKiv3_3.DLL");
    TLumettoKiv3_3Link kiv33(&dll, "FT1");
    TProcessLumettoLink process(&dll, "FT2");
    // Each link must refer to the very row object, compared by address, not to a copy of it.
    EXPECT_EQ(&kiv33.constants(), &LinkConstants::Kiv3_3);
    EXPECT_EQ(&process.constants(), &LinkConstants::ProcessLumetto);
    EXPECT_EQ(kiv33.SWFeatures().Word(), 0x06F2FE58u);
    EXPECT_EQ(process.HWFeatures().Word(), 0x493E4u);
    // Only the Kiv3_3 link carries a configuration.
    EXPECT_NE(kiv33.oConfiguration(), nullptr);
    EXPECT_EQ(raisedText([&] { process.oConfiguration(); }), "OConfiguration not implemented");
}

// ---------------------------------------------------------------------------
// Erasing the settings sectors

struct TEraseCase {
    const char* name;
    const TLinkConstants& row;
    bool userSettings;
    std::int32_t retries;
    std::vector<CResponse> answers;
    bool result;
    std::vector<int> sectors;
    std::vector<std::string> failureLines;
};

TEST_F(LinkFamily, EraseRetriesUntilTheMeterAgreesAndTracesEachFailure)
{
    using R = CResponse;
    // Retries count extra attempts: 2 allows three, 0 allows one, and a negative count allows
    // none, failing without asking for a sector. The Process rows and Tessiq user settings succeed
    // without erasing anything, and each failed attempt traces the response number.
    const TEraseCase cases[] = {
        {"refused three times", LinkConstants::Kiv3_3, false, 2, {R::rsFail, R::rsFail, R::rsFail}, false,
         {15, 15, 15},
         {"Failed attempt 1 to erase settings (sector 0,15). Response:4",
          "Failed attempt 2 to erase settings (sector 0,15). Response:4",
          "Failed attempt 3 to erase settings (sector 0,15). Response:4"}},
        {"second attempt succeeds", LinkConstants::Kiv3_3, false, 2, {R::rsTimeOut, R::rsOK}, true, {15, 15},
         {"Failed attempt 1 to erase settings (sector 0,15). Response:3"}},
        {"negative retries", LinkConstants::Kiv3_3, false, -1, {}, false, {}, {}},
        {"no retries", LinkConstants::Kiv3_3, true, 0, {R::rsMissing}, false, {14},
         {"Failed attempt 1 to erase setings (EEProm,14). Response:5"}},
        {"older library's user sector", LinkConstants::Kiv3_2_25, true, 0, {R::rsError}, false, {14},
         {"Failed attempt 1 to erase settings (EEProm,14). Response:1"}},
        {"Dorvex user settings", LinkConstants::Dorvex, true, 1, {R::rsOK}, true, {30}, {}},
        {"Dorvex settings", LinkConstants::Dorvex, false, 0, {R::rsFail}, false, {31},
         {"Failed attempt 1 to erase settings (EEProm,31). Response:4"}},
        {"Process settings", LinkConstants::ProcessLumetto, false, 3, {R::rsFail}, true, {}, {}},
        {"Process user settings", LinkConstants::ProcessLumetto, true, -1, {}, true, {}, {}},
        {"Tessiq user settings", LinkConstants::TessiqLink, true, 2, {R::rsFail}, true, {}, {}},
    };
    for (const TEraseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh collector per case, so failure lines of earlier cases are not counted.
        testsupport::TraceCollector& viewer = testsupport::freshTraces();
        ASSERT_TRUE(viewer.active());
        TRowLink link(c.row);
        link.eraseAnswers.assign(c.answers.begin(), c.answers.end());
        const bool result = c.userSettings ? link.okEraseUserSettings(c.retries, 0.0f)
                                           : link.okEraseSettings(c.retries, 0.0f);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(link.erasedSectors, c.sectors);
        const auto failures = viewer.linesStarting("Failed attempt");
        ASSERT_EQ(failures.size(), c.failureLines.size());
        for (std::size_t i = 0; i < failures.size(); ++i) {
            EXPECT_EQ(failures[i].text, c.failureLines[i]);
            // Every failure line is traced in colour 255.
            EXPECT_EQ(failures[i].colour, 255u);
        }
    }
    // A board without a settings erase keeps the interface's default.
    TRowLink tessiq(LinkConstants::TessiqLink);
    // Tessiq answers user-settings erases but raises on the settings erase.
    EXPECT_EQ(raisedText([&] { tessiq.okEraseSettings(1, 0.0f); }), "okEraseSettings not implemented");
}

TEST_F(LinkFamily, EraseWaitsBeforeEachAttempt)
{
    TRowLink link(LinkConstants::Kiv3_3);
    link.eraseAnswers = {CResponse::rsFail, CResponse::rsFail};
    const auto start = std::chrono::steady_clock::now();
    // One retry means two failed attempts, each preceded by a 0.1 s wait, so at least 200 ms pass.
    // The 190 ms bound leaves room for timer rounding.
    EXPECT_FALSE(link.okEraseSettings(1, 0.1f));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
}

// ---------------------------------------------------------------------------
// Loading the library

std::atomic<int> g_abortRequests{0};
// Installed as the program abort handler, it only counts requests, so a test can see an Abort
// without the program ending.
void recordAbort()
{
    ++g_abortRequests;
}

struct TLoadCase {
    const char* name;
    const TLinkConstants& row;
    platform::PromptAnswer answer;
    std::string dialog;  // empty: no dialog
    // Abort requests expected: 1 for Cancel or Abort, and 0 for Ok or for the board that shows no
    // dialog.
    int aborts;
};

// The warning joins the row's board name with the wrapper's error text, and Tessiq spells the word
// differently. The Process row shows no dialog, so its Cancel requests no abort.
TEST_F(LinkFamily, AMissingLibraryIsExplainedAndAbortEndsTheProgram)
{
    using A = platform::PromptAnswer;
    const TLoadCase cases[] = {
        {"Kiv3_3, OK", LinkConstants::Kiv3_3, A::Ok,
         "Could not create Kiv3.3 connexion object <Kiv3_3.DLL not loaded>\nNo connexion possible", 0},
        {"Kiv3_3, Abort", LinkConstants::Kiv3_3, A::Cancel,
         "Could not create Kiv3.3 connexion object <Kiv3_3.DLL not loaded>\nNo connexion possible", 1},
        {"Kiv3_2_25 texts", LinkConstants::Kiv3_2_25, A::Ok,
         "Could not create Kiv3.2.25 connexion object <Kiv3_3.DLL not loaded>\nNo connexion possible", 0},
        {"Dorvex texts", LinkConstants::Dorvex, A::Abort,
         "Could not create Kiv3.2M connexion object <Kiv3_3.DLL not loaded>\nNo connexion possible", 1},
        {"Tessiq texts", LinkConstants::TessiqLink, A::Ok,
         "Could not create TessiqLink connection object <Kiv3_3.DLL not loaded>\nNo connection possible", 0},
        {"Process: no dialog", LinkConstants::ProcessLumetto, A::Cancel, "", 0},
    };
    // Installed once for all cases and removed after the last one.
    setProgramAbortHandler(&recordAbort);
    for (const TLoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        g_abortRequests = 0;
        testsupport::ScriptedPrompt prompt(c.answer);
        platform::setPrompt(&prompt);
        // Any wrapper serves: the texts around its error are the row's.
        TKiv3_3 dll("NoSuchKiv3_3.DLL");
        TRowLink link(c.row, &dll);
        EXPECT_FALSE(link.okLoadDriver());
        EXPECT_FALSE(link.dllLoaded());
        // The scripted prompt is local to the loop body, so it is unregistered before it goes out
        // of scope.
        platform::setPrompt(nullptr);
        if (c.dialog.empty()) {
            EXPECT_TRUE(prompt.empty());
        } else {
            ASSERT_EQ(prompt.size(), 1);
            EXPECT_EQ(prompt.last().text, c.dialog);
            EXPECT_EQ(prompt.last().caption, "Warning");
            EXPECT_EQ(prompt.last().icon, platform::PromptIcon::Warning);
            EXPECT_EQ(prompt.last().buttons, platform::PromptButtons::OkCancel);
        }
        EXPECT_EQ(g_abortRequests.load(), c.aborts);
        // Nothing loaded, so nothing to unload and no driver message.
        link.unloadDriver();
        EXPECT_EQ(TMeterLink::driverMessage().text, "");
    }
    setProgramAbortHandler(nullptr);
}

// With no wrapper nothing loads and no dialog appears. Unload and disconnect then return without
// raising.
TEST_F(LinkFamily, ALinkWithoutAWrapperNeverLoads)
{
    testsupport::ScriptedPrompt prompt(platform::PromptAnswer::Ok);
    platform::setPrompt(&prompt);
    TRowLink link(LinkConstants::Kiv3_3);
    EXPECT_FALSE(link.okLoadDriver());
    link.unloadDriver();
    link.disconnectDriver();
    platform::setPrompt(nullptr);
    EXPECT_TRUE(prompt.empty());
}

// ---------------------------------------------------------------------------
// The drop guard

TEST_F(LinkFamily, DropGuardDropsWhileTakenAndTracesWhatItDropped)
{
    // A fresh collector, so only this guard's traces are counted.
    testsupport::TraceCollector& viewer = testsupport::freshTraces();
    ASSERT_TRUE(viewer.active());
    TDropGuard guard;
    {
        // enter returns a handle that tests true when handling may go on, and it holds the guard
        // until it leaves scope.
        auto first = guard.enter("Discarding flow status");
        ASSERT_TRUE(first);
        EXPECT_TRUE(guard.busy());
        // Re-entered on the same thread, as a listener calling back would.
        auto second = guard.enter("Discarding measurement");
        // The dropped entry traces its own text, so "Discarding measurement" is the only drop
        // line. Texts given to successful entries are not traced.
        EXPECT_FALSE(second);
    }
    // Leaving the block released the guard.
    EXPECT_FALSE(guard.busy());
    auto third = guard.enter("Discarding flow status");
    EXPECT_TRUE(third);
    // First and third entered and the second was dropped: 2 handled, 1 dropped.
    EXPECT_EQ(guard.handled(), 2u);
    EXPECT_EQ(guard.dropped(), 1u);

    const auto drops = viewer.linesStarting("Discarding");
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0].text, "Discarding measurement");
    EXPECT_EQ(drops[0].colour, 255u);
}

TEST_F(LinkFamily, ConnectingFreesAGuardLeftTaken)
{
    TDropGuard guard;
    auto held = guard.enter("x");
    // clear frees the guard even though its handle is still in scope, so the next entry succeeds.
    guard.clear();
    EXPECT_FALSE(guard.busy());
    EXPECT_TRUE(guard.enter("x"));
}

class ThreadedDropGuard : public LinkFamily {};

// Four threads try 20000 entries each. A counter of handlers inside catches any overlap, and
// handled plus dropped must cover all 80000 attempts.
TEST_F(ThreadedDropGuard, NeverTwoHandlersAtOnceAndEveryRecordCounted)
{
    TDropGuard guard;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    constexpr int Threads = 4;
    constexpr int PerThread = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < PerThread; ++i) {
                auto handling = guard.enter("Discarding flow status");
                if (!handling)
                    continue;
                // A non-zero count before this increment means another handler was inside at the
                // same time.
                if (inside.fetch_add(1) != 0)
                    ++overlaps;
                inside.fetch_sub(1);
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(guard.handled() + guard.dropped(), static_cast<std::uint64_t>(Threads * PerThread));
    EXPECT_GT(guard.handled(), 0u);
    EXPECT_FALSE(guard.busy());
}

// ---------------------------------------------------------------------------
// Helpers for forwarding

TEST_F(LinkFamily, InternalSerialIsBoundedByTheBoardsField)
{
    // What reaches the library; "" for a serial refused with rsWrongSize.
    const struct {
        std::string serial;
        std::string chars;
        CResponse result;
    } cases[] = {
        {"", "", CResponse::rsOK},
        {"MFT0042", "MFT0042", CResponse::rsOK},
        {"12345678901234567", "12345678901234567", CResponse::rsOK},
        // Longer than the field: refused whole, never cut.
        {"123456789012345678", "", CResponse::rsWrongSize},
        {"123456789012345678901", "", CResponse::rsWrongSize},
        // One byte per character: the low byte of each; the count is of
        // characters, not of UTF-8 bytes.
        {"Z\xC3\xA9", "Z\xE9", CResponse::rsOK},
        {"\xC5\x81x", "\x41x", CResponse::rsOK},
        {"1234567890123456\xC3\xA9", "1234567890123456\xE9", CResponse::rsOK},
    };
    // A refused serial never reaches the callback, so sent stays empty.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial);
        std::string sent;
        const CResponse result = WithInternalSerial(c.serial, [&](const std::string& chars) {
            sent = chars;
            return CResponse::rsOK;
        });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(sent, c.chars);
    }
    // The field holds 17 characters, so the 17-character case passes and the 18-character ones
    // fail. The last case, 16 digits plus one two-byte character, is 18 bytes but 17 characters
    // and is accepted.
    EXPECT_EQ(InternalSerialLength, 17u);
    // StartAppMode maps true to 1 and false to 0.
    EXPECT_EQ(StartAppMode(true), 1);
    EXPECT_EQ(StartAppMode(false), 0);
}

TEST_F(LinkFamily, ARecordReadReachesItsTargetOnlyWhenTheReadSucceeded)
{
    struct TRecord {
        int value;
    };
    const struct {
        CResponse answer;
        int expected;
    } cases[] = {{CResponse::rsOK, 7}, {CResponse::rsTimeOut, 1}, {CResponse::rsWrongSize, 1}, {CResponse::rsFail, 1}};
    // ReadRecordIfOK hands the read a local record and copies it to the target only on rsOK. On
    // any other answer the target keeps 1 even though the read wrote 7, and the answer is returned
    // unchanged.
    for (const auto& c : cases) {
        TRecord target{1};
        const CResponse result = ReadRecordIfOK(target, [&](TRecord& local) {
            local.value = 7;  // a library may write before it fails
            return c.answer;
        });
        EXPECT_EQ(result, c.answer);
        EXPECT_EQ(target.value, c.expected);
    }
    // The library is handed a copy, never the caller's record.
    TRecord shared{3};
    WithCopy(shared, [&](const TRecord& copy) {
        // The address check shows it is a copy; the value check shows it carries the caller's
        // contents.
        EXPECT_NE(&copy, &shared);
        EXPECT_EQ(copy.value, 3);
        return CResponse::rsOK;
    });
}

}  // namespace
