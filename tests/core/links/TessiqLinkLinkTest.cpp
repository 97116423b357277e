// The Tessiq link against the real TessiqLink2_0 library with the scripted
// CabrixFTDI double beside it (bin/tessiq-doubles/complete): the two
// firmware generations and the display model, the commands each operation
// makes the display receive, the settings and table exchange through the
// link core, the response-time choices, the pulse-input limits, and the
// status and flow handlers.
#include "core/links/TessiqLinkLink.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/drivers/TessiqLink2_0Component.h"
#include "tests/support/FakeLink.h"
#include "tests/support/ScriptedPrompt.h"
#include "tests/support/TraceCollector.h"
#include "tests/tessiqlink/extra/CabrixFTDIDouble.h"
#include "tests/support/RecordChecks.h"

namespace {

// 0x10FF is the highest version treated as old firmware and 0x1100 the lowest treated as new. The
// model test shows that bit 15 is ignored in this comparison.
constexpr std::uint16_t OldFirmware = 0x10FF;
constexpr std::uint16_t NewFirmware = 0x1100;

// SetUp skips every test when this folder of doubles is absent.
std::string completeFolder()
{
    return platform::programFolder() + "/tessiq-doubles/complete";
}

std::string libraryPath()
{
    return completeFolder() + "/TessiqLink2_0.DLL";
}

// True only for a path that exists and is a directory.
bool folderExists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Raw bytes of a record, padding included, in memory order.
template <typename Record>
std::vector<std::uint8_t> BytesOf(const Record& record)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(&record);
    return std::vector<std::uint8_t>(p, p + sizeof record);
}

// A frame is the command code as two little-endian bytes, the payload length as two little-endian
// bytes, then the payload. Example: FrameOf(0x2D, {0x02}) is 2D 00 01 00 02.
std::vector<std::uint8_t> FrameOf(std::uint16_t code, const std::vector<std::uint8_t>& payload)
{
    std::vector<std::uint8_t> frame(4 + payload.size());
    frame[0] = static_cast<std::uint8_t>(code);
    frame[1] = static_cast<std::uint8_t>(code >> 8);
    frame[2] = static_cast<std::uint8_t>(payload.size());
    frame[3] = static_cast<std::uint8_t>(payload.size() >> 8);
    std::copy(payload.begin(), payload.end(), frame.begin() + 4);
    return frame;
}

// The table followed by the check word the display expects: the sum of the
// table's first 92 little-endian words.
std::vector<std::uint8_t> TablePayload(const SAdjustment& table)
{
    std::vector<std::uint8_t> bytes = BytesOf(table);
    std::uint32_t sum = 0;
    // The sum is kept in 32 bits, but only its low 16 bits are appended, low byte first. The check
    // later reads them at payload bytes 186 and 187, which puts them right after the table bytes.
    for (std::size_t i = 0; i < 92; ++i)
        sum += bytes[2 * i] | (bytes[2 * i + 1] << 8);
    bytes.push_back(static_cast<std::uint8_t>(sum));
    bytes.push_back(static_cast<std::uint8_t>(sum >> 8));
    return bytes;
}

// Fills Points from index 0 in the order given. Every point after those stays zero.
SAdjustment Table(std::initializer_list<SAdjStep> points)
{
    SAdjustment table{};
    std::size_t i = 0;
    for (const SAdjStep& p : points)
        table.Points[i++] = p;
    return table;
}

// Records the order of notification kinds. duringFlow runs once: std::exchange clears it before it
// runs, so a flow delivered from inside it does not run it again.
struct Heard {
    static inline std::vector<std::string> kinds;
    static inline std::function<void()> duringFlow;
    static void Flow()
    {
        kinds.push_back("FlowInfo");
        if (auto step = std::exchange(duringFlow, nullptr))
            step();
    }
    static void Status() { kinds.push_back("Status"); }
};

class TessiqLink : public testing::Test {
protected:
    void SetUp() override
    {
        // The tests skip rather than fail when the doubles have not been built.
        if (!folderExists(completeFolder()))
            GTEST_SKIP() << "the tessiq doubles are not built (" << completeFolder() << ")";
        testsupport::ResetLinkCore();
        Heard::kinds.clear();
        Heard::duringFlow = nullptr;
        TMeterLink::addListener(nFlowInfo, MakeProc<&Heard::Flow>());
        TMeterLink::addListener(nStatus, MakeProc<&Heard::Status>());
        // Prompts go to the scripted prompt, and program aborts are counted rather than carried
        // out.
        platform::setPrompt(&prompt);
        setProgramAbortHandler(&RecordAbort);
        aborts = 0;

        // The test's own hold keeps the library and its double mapped, so the
        // double is scripted before the wrapper's Initialise reaches it.
        std::string why;
        keep = platform::loadLibrary(libraryPath(), {}, &why);
        ASSERT_NE(keep, nullptr) << why;
        // RTLD_NOLOAD only finds the double if loading the library has already mapped it, so this
        // check also shows that the library pulled the double in.
        cabrixHandle = dlopen((completeFolder() + "/libCabrixFTDI.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(cabrixHandle, nullptr);
        auto control = reinterpret_cast<CabrixDouble_Control_fn*>(dlsym(cabrixHandle, CabrixDoubleControlName));
        ASSERT_NE(control, nullptr);
        // The control object reached through the double's exported entry point scripts the
        // double's answers and exposes its call log.
        cabrix = control();
        cabrix->reset();
        cabrix->scriptInit(0x51, true);
        dll = std::make_unique<TTessiqLink2_0>(libraryPath());
    }

    // The order runs opposite to SetUp. The link and its wrapper are released before the double is
    // reset and its handle closed, and the test's own hold on the library goes last.
    void TearDown() override
    {
        TMeterLink::link = nullptr;
        link.reset();
        dll.reset();
        if (cabrix)
            cabrix->reset();
        if (cabrixHandle)
            dlclose(cabrixHandle);
        if (keep)
            platform::unloadLibrary(keep);
        testsupport::ResetLinkCore();
        platform::setPrompt(nullptr);
        setProgramAbortHandler(nullptr);
    }

    // A connected link of the given model whose board reports `version`.
    void Connect(bool display, std::uint16_t version)
    {
        // The display flag picks the model. fireConnect delivers the connect event on the calling
        // thread, which is why connected is checked without waiting. The version is reported last,
        // so the link decides its generation from it.
        link = std::make_unique<TTessiqLinkLink>(dll.get(), "FT-TQ-77", display);
        link->connectDriver();
        ASSERT_TRUE(link->okLoadDriver());
        TMeterLink::link = link.get();
        cabrix->fireConnect("FT-TQ-77");
        ASSERT_TRUE(TMeterLink::connected);
        ReportVersion(version);
    }

    // Frees the link, as the link factory does, current link first.
    void Drop()
    {
        // Safe to call when no link exists yet, so the loops call it before their first Connect as
        // well.
        TMeterLink::link = nullptr;
        link.reset();
    }

    void ReportVersion(std::uint16_t version)
    {
        SBoardInfo board{};
        board.wHardware = 0x0800;
        // The link reads the software word of this board status to choose its firmware generation.
        board.wSoftware = version;
        cabrix->fireEvent(CabrixFTDIApi::EventBoardStatus, sizeof board, &board);
    }

    void FireFlow(const SFlowInfo& info) { cabrix->fireEvent(CabrixFTDIApi::EventFlowStatus, sizeof info, &info); }

    const CabrixDoubleLog& log() const { return *cabrix->log(); }
    // The most recent frame the double received.
    std::vector<std::uint8_t> SentFrame() const
    {
        return std::vector<std::uint8_t>(log().frame, log().frame + log().frameSize);
    }
    std::string InitDescriptor() const
    {
        // The logged block is copied into a properly typed record before its text fields are read.
        CabrixFTDIApi::SInitDLLParams block;
        std::memcpy(&block, log().initParams, sizeof block);
        return block.szDescriptor;
    }
    std::string InitSerial() const
    {
        CabrixFTDIApi::SInitDLLParams block;
        std::memcpy(&block, log().initParams, sizeof block);
        return block.szSerial;
    }
    // The scripted status and reply are what the double answers to commands. The round-trip test
    // relies on every later command getting this same reply.
    void ScriptReply(std::int32_t status, const std::vector<std::uint8_t>& reply)
    {
        cabrix->scriptCommand(status, reply.data(), reply.size());
    }

    // A plain static function and counter, because the abort handler is registered as a function
    // pointer.
    static void RecordAbort() { ++aborts; }
    static inline int aborts = 0;

    testsupport::TraceCollector& trace = testsupport::freshTraces();  // emptied before the link traces
    testsupport::ScriptedPrompt prompt{platform::PromptAnswer::Ok};
    platform::Library* keep = nullptr;
    void* cabrixHandle = nullptr;
    const CabrixDoubleControl* cabrix = nullptr;
    std::unique_ptr<TTessiqLink2_0> dll;
    std::unique_ptr<TTessiqLinkLink> link;
};

// ---------------------------------------------------------------------------
// Model, firmware and identity

TEST_F(TessiqLink, ModelAndFirmwareDecideBoardTypeAndFeatureWords)
{
    // Worked cases: 0x9100 with bit 15 ignored is 0x1100, so it counts as new firmware; 0x90FF is
    // 0x10FF, so it counts as old. Version 0 stands for no status yet and counts as old. The
    // display model changes the board type and the hardware word, but not the software word.
    const struct {
        bool display;
        std::uint16_t version;
        CBoardType board;
        std::uint32_t hw, sw;
    } cases[] = {
        {false, 0x0000, CBoardType::bd836_900, 0x200C8, 0x8180000},  // no status yet: old
        {false, 0x10FF, CBoardType::bd836_900, 0x200C8, 0x8180000},
        {false, 0x1100, CBoardType::bd836_900, 0x200C8, 0x1100000},
        {false, 0x9100, CBoardType::bd836_900, 0x200C8, 0x1100000},  // bit 15 does not count
        {false, 0x90FF, CBoardType::bd836_900, 0x200C8, 0x8180000},
        {true, 0x10FF, CBoardType::bd836_910, 0x300C8, 0x8180000},
        {true, 0x2301, CBoardType::bd836_910, 0x300C8, 0x1100040},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "display " << c.display << " version " << std::hex << c.version);
        // The link is rebuilt for every case, so features decided by one case cannot carry into
        // the next.
        Drop();
        Connect(c.display, c.version);
        EXPECT_EQ(link->BoardType(), c.board);
        EXPECT_EQ(link->HWFeatures().Word(), c.hw);
        EXPECT_EQ(link->SWFeatures().Word(), c.sw);
        // The separate pulse-input feature follows bit 0x1000000 of the software word. 0x1100000
        // has it and 0x8180000 does not.
        EXPECT_EQ(link->hasSW(SoftwareFeatures::hasSeparatePulseInputConfig), (c.sw & 0x1000000) != 0);
        // Both models carry the cable texts of board type 8.
        EXPECT_EQ(link->CableID(), "VS836-900 Tessiq Link");
        EXPECT_EQ(link->BoardName(), "Tessiq Link");
        EXPECT_EQ(link->BoardCode(), "VS836-900");
        // The init descriptor follows the model, even though the cable texts above stay the same
        // for both.
        EXPECT_EQ(InitDescriptor(), c.display ? "VS836-910 Tessiq LinkD" : "VS836-900 Tessiq Link");
        EXPECT_EQ(InitSerial(), "FT-TQ-77");
    }
}

TEST_F(TessiqLink, AnswersItsOwnConstantsAndKeepsTheDefaultsItLacks)
{
    Connect(false, NewFirmware);
    EXPECT_EQ(link->linkID(), "TessiqLinkLink");
    EXPECT_EQ(link->dllVersion(), 0u);  // even with the library loaded
    EXPECT_EQ(link->startupTimeout_ms(), 5000);
    EXPECT_EQ(link->numberOfPins(), 2);
    EXPECT_EQ(link->pinName(0), "NPN");
    EXPECT_EQ(link->pinName(1), "PNP");
    EXPECT_EQ(link->maxPulseFrequency(), 5000);
    EXPECT_EQ(link->ElectronicsType(), CElectronicsType::etPSoC4);
    EXPECT_EQ(link->AppStyle(), CAppStyle::asBootloader);
    EXPECT_TRUE(link->okEraseUserSettings(3, 0.0f));
    // Snapshot of command calls. None of the operations below may send anything to the display.
    const int sent = log().commandCalls;
    // try/catch is used so the exception's text can be compared, not just its type.
    try {
        link->ProgramOS(0x1234);
        ADD_FAILURE() << "ProgramOS answered";
    } catch (const EMeterLinkError& e) {
        EXPECT_STREQ(e.what(), "ProgramOS not implemented");
    }
    // A configuration model to look at, but no record moves.
    EXPECT_NE(link->oConfiguration(), nullptr);
    EXPECT_THROW(link->RetrieveConfiguration(), EMeterLinkError);
    EXPECT_THROW(link->okEraseSettings(0, 0.0f), EMeterLinkError);
    EXPECT_EQ(log().commandCalls, sent);  // nothing reached the display
}

TEST_F(TessiqLink, LoadFailureShowsTheLibrarysErrorAndAbortEndsTheProgram)
{
    TTessiqLink2_0 missing(platform::programFolder() + "/no-such-folder/TessiqLink2_0.DLL");
    // Both answers leave exactly one prompt carrying the library's error. Only Cancel calls the
    // abort handler.
    for (auto answer : {platform::PromptAnswer::Ok, platform::PromptAnswer::Cancel}) {
        prompt.clear();
        prompt.defaultAnswer = answer;
        aborts = 0;
        TTessiqLinkLink failing(&missing, "FT-TQ-77", true);
        failing.connectDriver();
        EXPECT_FALSE(failing.okLoadDriver());
        EXPECT_FALSE(failing.dllLoaded());
        ASSERT_EQ(prompt.size(), 1);
        EXPECT_EQ(prompt.firstText(),
                  "Could not create TessiqLink connection object <TessiqLink2_0.DLL not loaded>\nNo connection possible");
        EXPECT_EQ(aborts, answer == platform::PromptAnswer::Ok ? 0 : 1);
    }
}

// With no wrapper, the settings, table and key operations answer rsMissing, while openComms and
// resetCBXSystem just do nothing. The inner block destroys the link before the second reset.
TEST(TessiqLinkWithoutWrapper, AnswersMissingAndNeverLoads)
{
    testsupport::ResetLinkCore();
    {
        TTessiqLinkLink link(nullptr, "FT-0", false);
        link.connectDriver();
        EXPECT_FALSE(link.okLoadDriver());
        EXPECT_FALSE(link.dllLoaded());
        SUserConfig config{};
        SAdjustment table{};
        EXPECT_EQ(link.RetrieveUserConfiguration(config), CResponse::rsMissing);
        EXPECT_EQ(link.SetUserConfiguration(config), CResponse::rsMissing);
        EXPECT_EQ(link.SetLinearisation(table), CResponse::rsMissing);
        EXPECT_EQ(link.GetLinearisation(table), CResponse::rsMissing);
        EXPECT_EQ(link.AppKeyPress(CKeyCode::kcLeft), CResponse::rsMissing);
        EXPECT_NO_THROW(link.openComms());
        EXPECT_NO_THROW(link.resetCBXSystem());
    }
    testsupport::ResetLinkCore();
}

// ---------------------------------------------------------------------------
// Commands

TEST_F(TessiqLink, UserSettingsTakeTheCallsOfEachGeneration)
{
    SUserConfig config;
    testsupport::fillBytes(config, 0x21, 11);
    // Command codes per generation. Old firmware uses the same code to set and to store.
    const struct {
        std::uint16_t version;
        std::uint16_t set, store, retrieve;
    } cases[] = {
        {NewFirmware, 0x26, 0x20, 0x2B},
        {OldFirmware, 0x20, 0x20, 0x21},  // its settings live in non-volatile memory only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.version);
        Drop();
        Connect(false, c.version);
        ScriptReply(0, {});
        EXPECT_EQ(link->SetUserConfiguration(config), CResponse::rsOK);
        // The settings go out whole as the payload, byte for byte.
        EXPECT_EQ(SentFrame(), FrameOf(c.set, BytesOf(config)));
        EXPECT_EQ(link->StoreUserConfiguration(config), CResponse::rsOK);
        EXPECT_EQ(SentFrame(), FrameOf(c.store, BytesOf(config)));

        SUserConfig meter;
        testsupport::fillBytes(meter, 0x63, 11);
        ScriptReply(0, BytesOf(meter));
        SUserConfig got{};
        EXPECT_EQ(link->RetrieveUserConfiguration(got), CResponse::rsOK);
        EXPECT_EQ(SentFrame(), FrameOf(c.retrieve, {}));
        EXPECT_TRUE(testsupport::sameBytes(got, meter));
    }
}

TEST_F(TessiqLink, FailedReadsLeaveTheCallersRecordAsItWas)
{
    Connect(false, NewFirmware);
    SUserConfig meter;
    testsupport::fillBytes(meter, 0x63, 11);
    SAdjustment meterTable;
    testsupport::fillBytes(meterTable, 0x17, 11);
    // Every nonzero status is a failed read. The reply frame is scripted with data anyway, so a
    // link that copied on failure would be caught.
    for (std::int32_t status : {1, 2, 4, 9}) {
        SCOPED_TRACE(status);
        // The reply frame holds data even though the read failed.
        ScriptReply(status, BytesOf(meter));
        SUserConfig config;
        testsupport::fillBytes(config, 0x05, 11);
        const SUserConfig before = config;
        EXPECT_NE(link->RetrieveUserConfiguration(config), CResponse::rsOK);
        EXPECT_TRUE(testsupport::sameBytes(config, before));

        ScriptReply(status, BytesOf(meterTable));
        SAdjustment table = Table({{5.0f, 50.0f}});
        const SAdjustment tableBefore = table;
        EXPECT_NE(link->GetLinearisation(table), CResponse::rsOK);
        EXPECT_TRUE(testsupport::sameBytes(table, tableBefore));
    }
    // Status 0 lets the table read succeed, and the reply replaces the caller's table.
    ScriptReply(0, BytesOf(meterTable));
    SAdjustment table{};
    EXPECT_EQ(link->GetLinearisation(table), CResponse::rsOK);
    EXPECT_EQ(SentFrame(), FrameOf(0x28, {}));
    EXPECT_TRUE(testsupport::sameBytes(table, meterTable));
}

TEST_F(TessiqLink, TableIsSentWithTheCheckWordOfTheTableSent)
{
    Connect(false, NewFirmware);
    // The shared table is set to something else, so the check word has to come from the table
    // passed in.
    TMeterLink::pulseInputLinearisation = Table({{1.0f, 2.0f}});  // not the one sent
    SAdjustment table = Table({{10.0f, 120.5f}, {25.0f, 118.0f}, {60.0f, 117.25f}});
    table.Method = static_cast<CLinearisationMethod>(1);
    table.fTension = 0.5f;
    // dwSpare[2] has its high word outside the summed words, so this value tests that the sum
    // stops at 92 words.
    table.dwSpare[2] = 0xABCD1234;  // its high word lies past the 92 summed words
    ScriptReply(0, {});
    EXPECT_EQ(link->SetLinearisation(table), CResponse::rsOK);
    EXPECT_EQ(SentFrame(), FrameOf(0x27, TablePayload(table)));
    EXPECT_EQ(link->StoreLinearisation(table), CResponse::rsOK);
    EXPECT_EQ(SentFrame(), FrameOf(0x29, TablePayload(table)));
    // The exported check-word function agrees with the two bytes appended to the payload.
    EXPECT_EQ(PulseInputTableCheckWord(table),
              static_cast<std::uint16_t>(TablePayload(table)[186] | (TablePayload(table)[187] << 8)));
}

TEST_F(TessiqLink, SettingsAndTableRoundTripThroughTheLinkCore)
{
    SUserConfig meter;
    testsupport::fillBytes(meter, 0x31, 11);
    meter.Display.Units = CUnitType::utcc;
    meter.Display.Rate = CRatePer::rtMinute;
    SetUserConfigChecksum(meter);
    // Every command of the double answers the same reply: the settings and,
    // after them, bytes that fill the rest of the table.
    std::vector<std::uint8_t> reply = BytesOf(meter);
    // The reply is padded to the table's size with 0x42. The same reply then answers both the
    // settings read and the table read, and the table read takes its leading bytes.
    reply.resize(sizeof(SAdjustment), 0x42);
    SAdjustment meterTable;
    std::memcpy(&meterTable, reply.data(), sizeof meterTable);

    // New firmware: settings from RAM, then the separate table.
    Connect(false, NewFirmware);
    ScriptReply(0, reply);
    std::string error;
    int before = log().commandCalls;
    ASSERT_TRUE(TMeterLink::okRetrieveUserSettings(error)) << error;
    // New firmware reads settings and then the table: two commands, the last one being the table
    // read.
    EXPECT_EQ(log().commandCalls, before + 2);
    EXPECT_EQ(SentFrame(), FrameOf(0x28, {}));
    EXPECT_TRUE(testsupport::sameBytes(TMeterLink::userSettings, meter));
    EXPECT_TRUE(testsupport::sameBytes(TMeterLink::pulseInputLinearisation, meterTable));

    TMeterLink::pulseInputLinearisation = Table({{40.0f, 90.0f}, {0.0f, 0.0f}, {20.0f, 95.0f}});
    // On send, the zero-rate point is left out and the rest are ordered by rate.
    // {40,90},{0,0},{20,95} goes out as {20,95},{40,90}.
    const SAdjustment sorted = Table({{20.0f, 95.0f}, {40.0f, 90.0f}});
    before = log().commandCalls;
    ASSERT_TRUE(TMeterLink::okSendUserSettings(false, error)) << error;
    // The settings read for the PIN word they hold, the settings to RAM,
    // then the table.
    EXPECT_EQ(log().commandCalls, before + 3);
    EXPECT_EQ(SentFrame(), FrameOf(0x27, TablePayload(sorted)));
    // A send without store leaves the settings marked as matching the meter's RAM.
    EXPECT_EQ(TMeterLink::userSettingsState, ssMatchesRAM);

    // Old firmware: one copy of the settings, no separate table.
    Drop();
    Connect(false, OldFirmware);
    ScriptReply(0, reply);
    TMeterLink::pulseInputLinearisation = SAdjustment{};
    before = log().commandCalls;
    ASSERT_TRUE(TMeterLink::okRetrieveUserSettings(error)) << error;
    EXPECT_EQ(log().commandCalls, before + 1);
    EXPECT_EQ(SentFrame(), FrameOf(0x21, {}));
    EXPECT_TRUE(testsupport::sameBytes(TMeterLink::userSettings, meter));
    // Old firmware reads the settings only, so the table keeps the empty value set before the
    // read.
    EXPECT_TRUE(testsupport::sameBytes(TMeterLink::pulseInputLinearisation, SAdjustment{}));
    // (A send of what was just read would find nothing to change.)
    TMeterLink::userSettings.Cal.fScale = 2.5f;
    before = log().commandCalls;
    ASSERT_TRUE(TMeterLink::okSendUserSettings(false, error)) << error;
    EXPECT_EQ(log().commandCalls, before + 2);  // the read for the PIN word, the settings
    EXPECT_EQ(SentFrame(), FrameOf(0x20, BytesOf(TMeterLink::userSettings)));
}

TEST_F(TessiqLink, ForwardedOperationsReachTheDisplay)
{
    Connect(false, NewFirmware);
    STestValues test;
    testsupport::fillBytes(test, 0x0F, 11);
    // The UTF-8 text sent below reaches the display as single bytes, with Ä as 0xC4, zero-padded
    // to the display's 18-byte field.
    std::vector<std::uint8_t> serial = {'T', 'Q', '-', 0xC4, 'B'};  // "TQ-" A-umlaut "B", low bytes
    serial.resize(18, 0);
    const struct {
        const char* name;
        std::function<CResponse()> call;
        std::vector<std::uint8_t> frame;
    } rows[] = {
        {"AppKeyPress", [&] { return link->AppKeyPress(CKeyCode::kcLeftHold); }, FrameOf(0x2D, {0x02})},
        {"TestOutputs", [&] { return link->TestOutputs(test); }, FrameOf(0x1E, BytesOf(test))},
        {"SetInternalSerialNumber", [&] { return link->SetInternalSerialNumber("TQ-\xC3\x84" "B"); },
         FrameOf(0x23, serial)},
        {"SetDebugOptions", [&] { return link->SetDebugOptions(0x0102); }, FrameOf(0x25, {0x02, 0x01})},
        {"SetOptions", [&] { return link->SetOptions(0x8001); }, FrameOf(0x22, {0x01, 0x80})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The double answers status 4, which each operation reports as rsTimeOut. The frame is
        // still checked, because it was sent before the failure.
        ScriptReply(4, {});
        EXPECT_EQ(row.call(), CResponse::rsTimeOut);
        EXPECT_EQ(SentFrame(), row.frame);
    }

    // Eighteen characters do not fit the display's field: nothing is sent.
    const int before = log().commandCalls;
    // An 18-character serial is refused before any command goes out, even though the 5-character
    // one above fits.
    EXPECT_EQ(link->SetInternalSerialNumber("TQ-456789012345678"), CResponse::rsWrongSize);
    EXPECT_EQ(log().commandCalls, before);

    // Reset and opening comms go through the double's own calls and not through command frames.
    // Opening writes a line end as UTF-16 text.
    link->resetCBXSystem();
    EXPECT_EQ(log().resetCalls, 1);
    link->openComms();
    EXPECT_EQ(log().writeCalls, 1);
    EXPECT_EQ(std::u16string(log().writeText), u"\r\n");
}

TEST_F(TessiqLink, OnlyTheNewFirmwareClosesItsCommsMode)
{
    for (std::uint16_t version : {NewFirmware, OldFirmware}) {
        SCOPED_TRACE(version);
        Drop();
        Connect(false, version);
        // Traces are cleared so each generation's close is judged only by what it traced itself.
        trace.clear();
        const int before = log().commandCalls;
        link->closeComms();
        if (version == NewFirmware) {
            EXPECT_EQ(log().commandCalls, before + 1);
            EXPECT_EQ(SentFrame(), FrameOf(0x2A, {}));
            EXPECT_TRUE(trace.has("Tessiq linklink closing comms", 32768));
            EXPECT_TRUE(trace.has("Tessiq linklink closed comms", 32768));
        } else {
            EXPECT_EQ(log().commandCalls, before);
            EXPECT_FALSE(trace.has("Tessiq linklink closing comms", 32768));
        }
    }
}

// ---------------------------------------------------------------------------
// Response time

TEST_F(TessiqLink, ResponseTimeChoicesMapToTheDisplaysCodesBothWays)
{
    // Example for new firmware: code 1 reads as index 3 ("1s"), and index 1 ("0.2s") writes code
    // 3. Old firmware maps codes to indexes one to one and names only three. New firmware counts
    // seven times yet still names index 7 "Auto".
    const struct {
        std::uint16_t version;
        int count;
        std::vector<std::string> names;    // index 0..7
        std::vector<int> indexOfCode;      // code 0..7
        std::vector<int> codeOfIndex;      // index 0..7
        std::string outside;               // the name of index 8 and -1
    } cases[] = {
        {NewFirmware, 7, {"0.1s", "0.2s", "0.5s", "1s", "2s", "5s", "10s", "Auto"}, {0, 3, 6, 1, 2, 4, 5, 7},
         {0, 3, 4, 1, 5, 6, 2, 7}, ""},
        {OldFirmware, 3, {"0.1s", "1s", "10s", "invalid", "invalid", "invalid", "invalid", "invalid"},
         {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}, "invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.version);
        Drop();
        Connect(false, c.version);
        EXPECT_EQ(link->getNumberOfPulseInputResponseTimes(), c.count);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(link->getPulseInputResponseTime(i), c.names[i]) << "index " << i;
        EXPECT_EQ(link->getPulseInputResponseTime(8), c.outside);
        EXPECT_EQ(link->getPulseInputResponseTime(-1), c.outside);

        std::uint16_t& word = TMeterLink::userSettings.Advanced.wAdditionalSettings;
        // With the other bits set, the test shows that only bits 5–7 of the word are read and
        // written.
        constexpr std::uint16_t OtherBits = 0xFF1F;  // every bit but 5-7
        for (int code = 0; code < 8; ++code) {
            word = static_cast<std::uint16_t>(OtherBits | (code << 5));
            EXPECT_EQ(link->getPulseInputResponseTimeIndex(), c.indexOfCode[code]) << "code " << code;
        }
        for (int index = 0; index < 8; ++index) {
            word = OtherBits | 0x00E0;
            link->setPulseInputResponseTime(index);
            EXPECT_EQ(word, OtherBits | (c.codeOfIndex[index] << 5)) << "index " << index;
            EXPECT_EQ(link->getPulseInputResponseTimeIndex(), index);
        }
        // Indexes outside 0–7 leave the word untouched.
        word = 0x1234;
        link->setPulseInputResponseTime(8);
        link->setPulseInputResponseTime(-1);
        EXPECT_EQ(word, 0x1234);
    }
    // Response-time handling only touches the shared settings. No command reaches the display.
    EXPECT_EQ(log().commandCalls, 0);  // the shared settings only
}

// ---------------------------------------------------------------------------
// Pulse-input limits

using TCorrectionPoints = std::vector<std::pair<float, float>>;

// Clears every correction row, then encodes each rate and k-factor into a row with the given
// EncodeFloat16 parameters, in the order given.
void SetCorrection(const TCorrectionPoints& points)
{
    auto& correction = TMeterLink::userSettings.Advanced.Correction;
    std::memset(correction, 0, sizeof correction);
    std::size_t i = 0;
    for (const auto& [rate, k] : points) {
        correction[i][0] = EncodeFloat16(11, rate);
        correction[i][1] = EncodeFloat16(9, k);
        ++i;
    }
}

// The maximum flow is the largest rate and the minimum k the smallest k-factor, taken over the
// points in use. Example "ordered": rates 10, 30, 20 give 30, and k-factors 50, 40, 60 give 40.
// With no k-factor at all the answers are 0 and 1000000.
TEST_F(TessiqLink, PulseInputLimitsReadTheTableInUse)
{
    struct Case {
        const char* name;
        SAdjustment table;
        TCorrectionPoints correction;
        float maxFlow, minK;
    };
    SAdjustment thirteen{};
    // Rates run 1 to 13 and k-factors 100 down to 88. Only the first twelve points count, which
    // gives a maximum of 12 and a minimum k of 89.
    for (int i = 0; i < 13; ++i)
        thirteen.Points[i] = {static_cast<float>(i + 1), static_cast<float>(100 - i)};
    thirteen.Points[12] = {500.0f, 1.0f};  // the thirteenth point is not read

    // New firmware: the separate table; the correction points are ignored.
    const Case separate[] = {
        {"ordered", Table({{10.0f, 50.0f}, {30.0f, 40.0f}, {20.0f, 60.0f}}), {{900.0f, 2.0f}}, 30.0f, 40.0f},
        {"ends at the first point without k-factor", Table({{10.0f, 50.0f}, {99.0f, 0.0f}, {200.0f, 5.0f}}),
         {{900.0f, 2.0f}}, 10.0f, 50.0f},
        {"no k-factor at all", Table({{10.0f, 0.0f}, {20.0f, 30.0f}}), {{900.0f, 2.0f}}, 0.0f, 1000000.0f},
        {"twelve points at most", thirteen, {}, 12.0f, 89.0f},
    };
    // Old firmware: the correction points; the table is ignored.
    const Case corrections[] = {
        {"six points", Table({{900.0f, 2.0f}}), {{12.5f, 250.0f}, {100.0f, 40.5f}, {3.0f, 60.0f}}, 100.0f, 40.5f},
        {"k-factors end at the first zero, rates do not",
         Table({{900.0f, 2.0f}}), {{12.5f, 250.0f}, {100.0f, 0.0f}, {400.0f, 7.0f}}, 400.0f, 250.0f},
        {"empty", Table({{900.0f, 2.0f}}), {}, 0.0f, 1000000.0f},
    };
    const struct {
        std::uint16_t version;
        const Case* cases;
        std::size_t count;
    } generations[] = {
        {NewFirmware, separate, std::size(separate)},
        {OldFirmware, corrections, std::size(corrections)},
    };
    for (const auto& g : generations) {
        Drop();
        Connect(false, g.version);
        for (std::size_t i = 0; i < g.count; ++i) {
            const Case& c = g.cases[i];
            SCOPED_TRACE(c.name);
            // Both the table and the corrections are set in every case, so each generation is
            // shown ignoring the source it does not use.
            TMeterLink::pulseInputLinearisation = c.table;
            SetCorrection(c.correction);
            EXPECT_FLOAT_EQ(link->maxFlowSetPoint(), c.maxFlow);
            EXPECT_FLOAT_EQ(link->minkFInput(), c.minK);
        }
    }
}

// ---------------------------------------------------------------------------
// Handlers

TEST_F(TessiqLink, StatusReplacesOnlyTheBoardOfTheSharedStatus)
{
    Connect(false, NewFirmware);
    SOSStatus status{};
    status.SysInfo.byAppStatus = 0x83;
    status.wOSVer = 0x0456;
    status.wAppVer = 0x0789;
    // The status stored earlier holds known values, so the board event can be shown to replace
    // only the board part.
    TMeterLink::storeOSStatus(status);
    TMeterLink::osStatusValid = false;
    Heard::kinds.clear();
    trace.clear();

    SBoardInfo board;
    testsupport::fillBytes(board, 0x44, 11);
    board.wSoftware = 0x9123;
    cabrix->fireEvent(CabrixFTDIApi::EventBoardStatus, sizeof board, &board);

    const SOSStatus now = TMeterLink::osStatus();
    EXPECT_TRUE(testsupport::sameBytes(now.Board, board));
    EXPECT_EQ(now.SysInfo.byAppStatus, 0x83);
    EXPECT_EQ(now.wOSVer, 0x0456);
    EXPECT_EQ(now.wAppVer, 0x0789);
    EXPECT_TRUE(TMeterLink::osStatusValid);
    EXPECT_EQ(Heard::kinds, std::vector<std::string>{"Status"});
    // The trace writes the software word in decimal.
    EXPECT_TRUE(trace.has("BoardOnlyStatus:ver=" + std::to_string(0x9123), 255));
}

TEST_F(TessiqLink, FlowFramesGetTheirDisplayRecordBuilt)
{
    Connect(false, NewFirmware);
    TMeterLink::userSettings.Display.Units = CUnitType::utcc;
    TMeterLink::userSettings.Display.Rate = CRatePer::rtMinute;
    // The display units are published before any frame, so the LCD record built for each frame
    // uses cc per minute.
    TMeterLink::publishDisplayUnits();

    const struct {
        const char* name;
        CLCDCurrentDisplay shown;
        std::uint8_t rateUnit;  // high nibble the rate legend, low the unit legend
    } cases[] = {
        {"rate", CLCDCurrentDisplay::lcdRate, 0x12},
        {"total", CLCDCurrentDisplay::lcdTotal, 0x02},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SFlowInfo frame{};
        frame.fFlowLPS = 0.025f;
        frame.fTotal = 12.5f;
        frame.LCDCurrent = c.shown;
        SFlowInfo expected = frame;
        // The expected frame is built by the same routine the link applies to incoming flow
        // frames.
        TMeterLink::synthesizeLCD(expected);
        Heard::kinds.clear();
        FireFlow(frame);

        const SFlowInfo shared = TMeterLink::flowInfo();
        EXPECT_TRUE(testsupport::sameBytes(shared, expected));
        // The unit legend in the low nibble is set in both cases. Only the rate display also sets
        // the high nibble and scales fFlow by the rate multiplier.
        EXPECT_EQ(shared.LCD.byRateUnit & 0x0F, c.rateUnit & 0x0F);
        if (c.shown == CLCDCurrentDisplay::lcdRate) {
            EXPECT_EQ(shared.LCD.byRateUnit, c.rateUnit);
            EXPECT_FLOAT_EQ(shared.fFlow, 0.025f * TMeterLink::rateMultiplier());
        }
        EXPECT_FALSE(testsupport::sameBytes(shared.LCD, SLCDDisplay{}));
        EXPECT_EQ(Heard::kinds, std::vector<std::string>{"FlowInfo"});
    }
}

TEST_F(TessiqLink, FlowFrameArrivingDuringAnotherIsDropped)
{
    Connect(false, NewFirmware);
    SFlowInfo first{};
    first.fFlowLPS = 1.0f;
    SFlowInfo second{};
    second.fFlowLPS = 2.0f;
    trace.clear();
    // The second frame is fired from inside the first frame's notification, while the guard is
    // still held.
    Heard::duringFlow = [&] { FireFlow(second); };
    FireFlow(first);
    EXPECT_FLOAT_EQ(TMeterLink::flowInfo().fFlowLPS, 1.0f);
    EXPECT_EQ(link->flowGuard().dropped(), 1u);
    // The drop is counted once and traced once.
    EXPECT_EQ(trace.countExact("Discarding flow status", 255), 1);

    // The guard is free again.
    FireFlow(second);
    EXPECT_FLOAT_EQ(TMeterLink::flowInfo().fFlowLPS, 2.0f);
}

TEST_F(TessiqLink, DisconnectedLinkHearsNothingMore)
{
    Connect(false, NewFirmware);
    trace.clear();
    // Disconnecting clears connected at once and traces both its start and its end.
    link->disconnectDriver();
    EXPECT_FALSE(TMeterLink::connected);
    EXPECT_TRUE(trace.has("TessiqLinkLink driver being disconnected", 32768));
    EXPECT_TRUE(trace.has("TessiqLinkLink driver been disconnected", 32768));

    TMeterLink::osStatusValid = false;
    Heard::kinds.clear();
    // A board status, a flow frame and a connect event all arrive after the disconnect. None of
    // them may change the shared state or reach a listener.
    ReportVersion(0x2222);
    SFlowInfo frame{};
    frame.fFlowLPS = 3.0f;
    FireFlow(frame);
    cabrix->fireConnect("FT-TQ-77");
    EXPECT_FALSE(TMeterLink::osStatusValid);
    EXPECT_FALSE(TMeterLink::connected);
    EXPECT_TRUE(Heard::kinds.empty());
    EXPECT_NE(TMeterLink::osStatus().Board.wSoftware, 0x2222);

    // Unloading: the driver message, and the library is let go.
    link->unloadDriver();
    EXPECT_FALSE(link->dllLoaded());
    EXPECT_EQ(TMeterLink::driverMessage().text, "Unloading TessiqLink driver");
}

}  // namespace
