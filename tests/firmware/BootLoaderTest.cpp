// The boot-loader host (TBootLoader) and the boot-loader manager against
// the stand-in host libraries and the simulated Tessiq: binding, the
// connection paths, a whole erase / program / verify run with a ".CYACD"
// file, and the status texts.
#include "core/ListenerBus.h"
#include "firmware/BootLoaderUtils.h"
#include "firmware/BootloaderManagement.h"
#include "platform/HostPrompt.h"
#include "platform/Platform.h"
#include "sim/metersim/MeterSimControl.h"
#include "tests/support/FakeLink.h"
#include "tests/support/ScriptedPrompt.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>


namespace {

using platform::PromptButtons;
using platform::PromptIcon;

// Path built from the build-time fixture folder; FixtureLines asserts the file has nine lines, and
// a successful program leaves eight rows on the simulated board.
const std::string kFixture = std::string(VARSEN_TEST_FIXTURES) + "/TessiqApp.cyacd";
// The descriptor the FTDI search must match; the open path trims spaces from both ends before
// comparing, so a padded copy still finds the cable.
const char* const kTessiqCable = "VS836-900 Tessiq Link";

// One captured reporter call: code holds the percentage for 'P', the panel index for 'S' and the
// message code for 'M' and 'D'; colour is filled only for 'M'.
struct TReport {
    char kind;  // 'P' progress, 'S' status panel, 'M' message, 'D' debug
    int code;
    TColor colour;
    std::string text;
};

// Records every reporter callback in arrival order, so a test can check messages, panel texts and
// progress after the call under test has returned.
class TRecordingReporter : public TReporter {
public:
    void ShowProgress(int iPercentage) override { lines.push_back({'P', iPercentage, 0, {}}); }
    void ShowStatusIDX(int iIndex, const std::string& sMsg) override { lines.push_back({'S', iIndex, 0, sMsg}); }
    void ShowMessage(int iCode, TColor Colour, const std::string& sMsg) override
    {
        lines.push_back({'M', iCode, Colour, sMsg});
    }
    void DebugMessage(int iCode, const std::string& sMsg) override { lines.push_back({'D', iCode, 0, sMsg}); }

    // Matches kind and whole text exactly; a line that only contains the text does not count.
    bool has(char kind, const std::string& text) const
    {
        for (const TReport& r : lines)
            if (r.kind == kind && r.text == text)
                return true;
        return false;
    }
    // Arrival order is kept, so back() is the latest line of that kind.
    std::vector<std::string> texts(char kind) const
    {
        std::vector<std::string> out;
        for (const TReport& r : lines)
            if (r.kind == kind)
                out.push_back(r.text);
        return out;
    }
    std::vector<int> progress() const
    {
        std::vector<int> out;
        for (const TReport& r : lines)
            if (r.kind == 'P')
                out.push_back(r.code);
        return out;
    }
    // Used only in failure output: one line per report, as kind letter, code, a space and the
    // text.
    std::string dump() const
    {
        std::ostringstream s;
        for (const TReport& r : lines)
            s << r.kind << r.code << " " << r.text << "\n";
        return s.str();
    }
    std::vector<TReport> lines;
};

// The simulated Tessiq as the host library sees it (cable 0).
class BootLoaderTest : public ::testing::Test {
protected:
    // Resets the simulator to a single Tessiq cable with serial FTTSQ042, which the open path
    // later prints as "Device 0 : Serial Number = FTTSQ042". The scripted prompt records error
    // boxes instead of showing them, and the pump counter lets tests check that long runs keep the
    // message loop turning.
    void SetUp() override
    {
        ASSERT_EQ(metersim_reset("[cable 1]\nFamily=Tessiq\nSerial=FTTSQ042\n"), 0) << metersim_last_error();
        platform::setPrompt(&prompt);
        loader.processMessages = [this] { ++pumps; };
    }
    // Unloads the library before the prompt and the simulator go away, so the next SetUp starts
    // from an unbound loader and a freshly reset simulator.
    void TearDown() override
    {
        loader.UnloadDLL();
        platform::setPrompt(nullptr);
        metersim_reset(nullptr);
    }

    std::string WriteFile(const std::string& name, const std::string& text) { return folder.write(name, text); }

    // Strips a trailing '\r' so rows can be edited character by character and rejoined by Join. A
    // missing fixture gives an empty vector because the first getline already fails.
    static std::vector<std::string> FixtureLines()
    {
        std::ifstream in(kFixture);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(line);
        }
        return lines;
    }
    // Every line, the last one included, ends in "\r\n".
    static std::string Join(const std::vector<std::string>& lines)
    {
        std::string text;
        for (const auto& l : lines)
            text += l + "\r\n";
        return text;
    }

    testsupport::TempFolder folder{"bootloader"};
    testsupport::ScriptedPrompt prompt;
    TRecordingReporter reports;
    // Constructed with &reports, so reports must stay declared before loader; members are built in
    // declaration order.
    TBootLoader loader{&reports};
    int pumps = 0;
};

// Trace of the rule the cases pin down: 0x6001 has both the 0x4000 and 0x2000 bits, the
// boot-loader prefix wins and the rest (0x2001) is printed. 0x12345 carries the 0x2000 bit, so
// removing it leaves 0x10345, which is unknown and shown in brackets. Unknown codes without a
// prefix bit show four hex digits, for example [000D].
TEST(BootLoaderStatusText, CodesPrefixesAndUnknowns)
{
    const struct {
        std::int32_t status;
        const char* text;
    } cases[] = {
        {0x0000, "Completed successfully"},
        {0x0001, "File is not accessable"},
        {0x0004, "The data is not of the proper form"},
        {0x0008, "The checksum does not match the expected value"},
        {0x000B, "The bootloader is not ready to process data"},
        {0x000F, "An unknown error occured"},
        {0x00FF, "The operation was aborted"},
        {0x000D, "[000D]"},
        {0x4005, "Bootloader error: Status=05"},
        {0x4123, "Bootloader error: Status=123"},
        {0x6001, "Bootloader error: Status=2001"},  // the boot-loader bit wins
        {0x2003, "Communication error: The amount of data available is outside the expected range"},
        {0x2000, "Communication error: "},
        {0x200D, "Communication error: [000D]"},
        {0x1234, "[1234]"},
        {0x12345, "Communication error: [10345]"},
    };
    // The status is streamed in hex so a failing case names its code in the same form as the
    // table.
    for (const auto& c : cases)
        EXPECT_EQ(StatusText(c.status), c.text) << std::hex << c.status;
}

// All cases run on one loader, so a later LoadDLL must replace the library bound by an earlier
// case. A missing library or missing entry points produce exactly one Ok/Error box.
TEST_F(BootLoaderTest, LoadDLLBindsAllElevenOrShowsOneErrorBox)
{
    const struct {
        const char* name;
        bool loads;
        const char* box;
    } cases[] = {
        {"DqtFTDIBuildUtils", true, nullptr},
        {"DqtCypBuildUtils", true, nullptr},
        {"NoSuchHostLibrary", false, "NoSuchHostLibrary.DLL not loaded"},
        // Lacks ReadData and StatusUSB: both names in one text, no separator.
        {"BootHostLacking", false, "ReadData : DLL address faulty" "StatusUSB : DLL address faulty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Boxes recorded so far, so each case checks that exactly one new box appeared or none
        // did.
        const int asked = prompt.size();
        EXPECT_EQ(loader.LoadDLL(c.name), c.loads);
        EXPECT_EQ(loader.bLoaded(), c.loads);
        EXPECT_EQ(loader.DLLHandle() != nullptr, c.loads);
        EXPECT_FALSE(loader.bConnected());
        if (c.box) {
            ASSERT_EQ(prompt.size(), asked + 1);
            EXPECT_EQ(prompt.last().text, c.box);
            EXPECT_EQ(prompt.last().buttons, PromptButtons::Ok);
            EXPECT_EQ(prompt.last().icon, PromptIcon::Error);
            // Nothing bound: the status byte of a missing entry point.
            EXPECT_EQ(loader.StatusUSB(), 0xFF);
        } else {
            EXPECT_EQ(prompt.size(), asked);
        }
    }
}

// Each case forces at most one entry point to answer 0 and closes the connection afterwards, so
// the cases do not depend on each other's order.
TEST_F(BootLoaderTest, OpenConnectionPaths)
{
    ASSERT_TRUE(loader.LoadDLL("DqtFTDIBuildUtils"));
    const struct {
        const char* name;
        const char* channel;
        CHostDriver driver;
        const char* failEntry;  // forced to answer 0
        bool opens;
        const char* message;    // the last message line
    } cases[] = {
        {"FTDI search", kTessiqCable, CHostDriver::hdFTDI, nullptr, true,
         "Channel <VS836-900 Tessiq Link> opened successfully"},
        {"descriptor trimmed", "  VS836-900 Tessiq Link ", CHostDriver::hdFTDI, nullptr, true,
         "Channel <VS836-900 Tessiq Link> opened successfully"},
        {"Cypress identifiers find nothing", kTessiqCable, CHostDriver::hdCypress, nullptr, false,
         "No devices found matching the descriptor <VS836-900 Tessiq Link>"},
        {"another descriptor", "VS836-001 Lumetto", CHostDriver::hdFTDI, nullptr, false,
         "No devices found matching the descriptor <VS836-001 Lumetto>"},
        {"search fails", kTessiqCable, CHostDriver::hdFTDI, "DqtFTDIBuildUtils.GetDeviceList", false,
         "GetListofDevices failed for VS836-900 Tessiq Link"},
        {"open fails", kTessiqCable, CHostDriver::hdFTDI, "DqtFTDIBuildUtils.OpenUSBSerialID", false,
         "Could not open device matching the descriptor <VS836-900 Tessiq Link>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reports.lines.clear();
        if (c.failEntry)
            metersim_fail(c.failEntry, 0);
        EXPECT_EQ(loader.OpenConnection(c.channel, c.driver), c.opens);
        if (c.failEntry)
            metersim_fail(c.failEntry, -1);
        EXPECT_EQ(loader.bConnected(), c.opens);
        const auto messages = reports.texts('M');
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back(), c.message);
        const auto status = reports.texts('S');
        EXPECT_EQ(status.back(), c.opens ? "Connected" : "Disconnected");
        // The serial is shown only when the search found a device.
        const bool found = c.opens || std::string(c.name) == "open fails";
        EXPECT_EQ(reports.has('M', "Device 0 : Serial Number = FTTSQ042"), found) << reports.dump();
        loader.CloseConnection(false);
        EXPECT_FALSE(loader.bConnected());
    }

    // Without the library nothing is called.
    loader.UnloadDLL();
    reports.lines.clear();
    EXPECT_FALSE(loader.OpenConnection(kTessiqCable, CHostDriver::hdFTDI));
    EXPECT_EQ(reports.texts('M').back(), "Function pointers missing");
}

TEST_F(BootLoaderTest, WholeRunProgramsVerifiesAndErasesTheBoard)
{
    ASSERT_TRUE(loader.LoadDLL("DqtFTDIBuildUtils"));
    // The flags true, false put the simulated board into boot state 1 here; the call with false,
    // false at the end of the test brings it back to 0 and leaves the loader disconnected.
    loader.ResetUSB(kTessiqCable, CHostDriver::hdFTDI, true, false);
    EXPECT_EQ(metersim_boot_state(0), 1);
    EXPECT_EQ(reports.texts('S').back(), "Reset Complete");

    reports.lines.clear();
    pumps = 0;
    EXPECT_TRUE(loader.CyProgram(kFixture, kTessiqCable, CHostDriver::hdFTDI)) << reports.dump();
    EXPECT_EQ(metersim_boot_row_count(0), 8);
    EXPECT_TRUE(reports.has('M', "Programming..."));
    EXPECT_TRUE(reports.has('S', "Programming..."));
    EXPECT_TRUE(reports.has('M', "Response := 0000 : Completed successfully"));
    EXPECT_TRUE(reports.has('S', "Completed successfully"));
    // The library's own lines arrive through the message callback in its
    // colour; the response line is black on success.
    bool libraryLine = false;
    for (const TReport& r : reports.lines) {
        if (r.kind == 'M' && r.text == "Silicon ID 1E8B11A8 rev 00")
            libraryLine = r.colour == 0x800000 && r.code == 0;
        if (r.kind == 'M' && r.text == "Response := 0000 : Completed successfully") {
            EXPECT_EQ(r.colour, 0u);
        }
    }
    EXPECT_TRUE(libraryLine) << reports.dump();
    // Progress per row, 0 to 100 over rows $10 .. $17, pumping each time.
    const std::vector<int> progress = reports.progress();
    EXPECT_NE(std::find(progress.begin(), progress.end(), 14), progress.end());  // row $11: 100 div 7
    EXPECT_NE(std::find(progress.begin(), progress.end(), 100), progress.end());
    // At least one pump per row keeps the message loop running during the run.
    EXPECT_GE(pumps, 8);

    EXPECT_TRUE(loader.CyVerify(kFixture, kTessiqCable, CHostDriver::hdFTDI)) << reports.dump();
    EXPECT_TRUE(loader.CyErase(kFixture, kTessiqCable, CHostDriver::hdFTDI));
    // Erase leaves no rows, so the following verify must fail on the first row, $10, which is 16
    // in the debug line.
    EXPECT_EQ(metersim_boot_row_count(0), 0);

    reports.lines.clear();
    EXPECT_FALSE(loader.CyVerify(kFixture, kTessiqCable, CHostDriver::hdFTDI));
    EXPECT_TRUE(reports.has('M', "Response := 0008 : The checksum does not match the expected value"));
    // On a failed verify every response line carries the error colour, not the black of a
    // successful run.
    for (const TReport& r : reports.lines)
        if (r.kind == 'M' && r.text.rfind("Response := ", 0) == 0) {
            EXPECT_EQ(r.colour, 0xFFu);
        }
    EXPECT_TRUE(reports.has('D', "Row 16 differs")) << reports.dump();

    loader.ResetUSB(kTessiqCable, CHostDriver::hdFTDI, false, false);
    EXPECT_EQ(metersim_boot_state(0), 0);
    EXPECT_FALSE(loader.bConnected());
}

// Damaged copies of the fixture, each breaking one rule: index 5 of a row becomes 'G', which is
// not a hex digit; the last digit of a row's checksum is flipped between '0' and '1'; four
// characters are cut from a row; and a file keeps only its header.
TEST_F(BootLoaderTest, OperationsAnswerTheLibrarysStatus)
{
    ASSERT_TRUE(loader.LoadDLL("DqtCypBuildUtils"));
    std::vector<std::string> lines = FixtureLines();
    ASSERT_EQ(lines.size(), 9u);
    std::vector<std::string> badRow = lines;
    badRow[3][5] = 'G';
    std::vector<std::string> badSum = lines;
    badSum[2].back() = badSum[2].back() == '0' ? '1' : '0';
    std::vector<std::string> shortRow = lines;
    shortRow[4].resize(shortRow[4].size() - 4);
    const std::string badRowFile = WriteFile("badrow.cyacd", Join(badRow));
    const std::string badSumFile = WriteFile("badsum.cyacd", Join(badSum));
    const std::string shortFile = WriteFile("short.cyacd", Join(shortRow));
    const std::string headerOnly = WriteFile("header.cyacd", lines[0] + "\r\n");

    const struct {
        const char* name;
        std::string file;
        bool bootMode;
        std::int32_t forced;  // forced status of CyBtldr_Program, -1 none
        const char* response;
    } cases[] = {
        {"missing file", folder.file("absent.cyacd"), true, -1, "Response := 0001 : File is not accessable"},
        {"bad row", badRowFile, true, -1, "Response := 0004 : The data is not of the proper form"},
        {"short row", shortFile, true, -1, "Response := 0004 : The data is not of the proper form"},
        {"wrong checksum", badSumFile, true, -1,
         "Response := 0008 : The checksum does not match the expected value"},
        {"no rows", headerOnly, true, -1,
         "Response := 0003 : The amount of data available is outside the expected range"},
        {"not in boot-loader mode", kFixture, false, -1,
         "Response := 000B : The bootloader is not ready to process data"},
        {"forced status", kFixture, true, 0x4005, "Response := 4005 : Bootloader error: Status=05"},
        {"good file", kFixture, true, -1, "Response := 0000 : Completed successfully"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case sets the boot mode and erases the board first, so the row count afterwards
        // shows only what this case wrote.
        metersim_boot_mode(0, c.bootMode ? 1 : 0);
        metersim_boot_erase(0);
        if (c.forced >= 0)
            metersim_fail("DqtCypBuildUtils.CyBtldr_Program", c.forced);
        reports.lines.clear();
        const bool done = loader.CyProgram(c.file, kTessiqCable, CHostDriver::hdFTDI);
        // Forcing is released whether or not this case set it, so "good file" runs with the
        // library's real status.
        metersim_fail("DqtCypBuildUtils.CyBtldr_Program", -1);
        EXPECT_EQ(done, std::string(c.name) == "good file");
        EXPECT_TRUE(reports.has('M', c.response)) << reports.dump();
        // A refused file leaves the board as it was.
        EXPECT_EQ(metersim_boot_row_count(0), done ? 8 : 0);
        EXPECT_FALSE(loader.bConnected());
    }
}

// The eight-row run divides the row index by seven; a single row leaves no span to divide, and the
// test expects a row line in the message colour instead of a percentage.
TEST_F(BootLoaderTest, OneRowFileReportsTheRowInsteadOfAPercentage)
{
    const std::vector<std::string> lines = FixtureLines();
    const std::string oneRow = WriteFile("one.cyacd", lines[0] + "\r\n" + lines[1] + "\r\n");
    ASSERT_TRUE(loader.LoadDLL("DqtFTDIBuildUtils"));
    metersim_boot_mode(0, 1);
    EXPECT_TRUE(loader.CyProgram(oneRow, kTessiqCable, CHostDriver::hdFTDI));
    bool seen = false;
    for (const TReport& r : reports.lines)
        if (r.kind == 'M' && r.text == "Update ID=0  Row=16")
            seen = r.colour == 0xFF0000;
    EXPECT_TRUE(seen) << reports.dump();
}

// The status byte is 0 while closed, StatusOpen once connected, and gains StatusBootloader when
// the simulated board enters boot mode; closing drops it back to 0.
TEST_F(BootLoaderTest, StatusByteTellsOpenAndBootMode)
{
    ASSERT_TRUE(loader.LoadDLL("DqtFTDIBuildUtils"));
    EXPECT_EQ(loader.StatusUSB(), 0);
    ASSERT_TRUE(loader.OpenConnection(kTessiqCable, CHostDriver::hdFTDI));
    EXPECT_EQ(loader.StatusUSB(), BootLoaderHostApi::StatusOpen);
    metersim_boot_mode(0, 1);
    EXPECT_EQ(loader.StatusUSB(), BootLoaderHostApi::StatusOpen | BootLoaderHostApi::StatusBootloader);
    loader.CloseConnection(false);
    EXPECT_EQ(loader.StatusUSB(), 0);
}

// ---------------------------------------------------------------------------
// The manager

class TTessiqFake : public TFakeLink {
public:
    TTessiqFake()
    {
        cableID = kTessiqCable;
        appStyle = CAppStyle::asBootloader;
    }
};

class BootloaderManagerTest : public BootLoaderTest {
protected:
    // The manager's boot-loader reports into the same recorder. Pumping is turned off, and
    // currentLink reads `current` so a test can take the link away by setting it to nullptr.
    void SetUp() override
    {
        BootLoaderTest::SetUp();
        manager.createBootloader(&reports);
        manager.BootLoader()->processMessages = [] {};
        manager.currentLink = [this] { return current; };
        TMeterLink::initialise();
    }
    TTessiqFake tessiq;
    TMeterLink* current = &tessiq;
    TBootloaderManager manager;
};

// A free function because the listener is built with MakeProc from a function address; the counter
// is reset by each test that uses it.
int disconnectedNotices = 0;
void CountDisconnected()
{
    ++disconnectedNotices;
}

TEST_F(BootloaderManagerTest, ProgramsACyacdFileIntoTheTessiq)
{
    TMeterLink::addListener(nBootloaderDisconnected, MakeProc<&CountDisconnected>());
    disconnectedNotices = 0;
    manager.setSource(kFixture);
    // The source is set, but without EnterProgramMode the manager refuses to program.
    EXPECT_FALSE(manager.CyProgram());  // not in programming mode yet

    ASSERT_TRUE(manager.EnterProgramMode(CUSBLayer::ulFTDI));
    EXPECT_TRUE(manager.Loaded());
    EXPECT_EQ(metersim_boot_state(0), 1);
    EXPECT_TRUE(reports.has('S', "In programming mode"));

    EXPECT_TRUE(manager.CyProgram()) << reports.dump();
    EXPECT_EQ(metersim_boot_row_count(0), 8);

    manager.Unload();
    EXPECT_FALSE(manager.Loaded());
    EXPECT_FALSE(manager.BootLoader()->bLoaded());
    EXPECT_EQ(metersim_boot_state(0), 0);
    EXPECT_EQ(reports.texts('S').back(), "In normal (run) mode");
    // Unload sends one nBootloaderDisconnected notice; the second Unload finds nothing to leave
    // and sends none.
    EXPECT_EQ(disconnectedNotices, 1);
    manager.Unload();  // not in programming mode: nothing
    EXPECT_EQ(disconnectedNotices, 1);
    EXPECT_FALSE(manager.CyProgram());
    // Removed here, or later tests would keep counting into the global.
    TMeterLink::removeListener(nBootloaderDisconnected, MakeProc<&CountDisconnected>());
}

TEST_F(BootloaderManagerTest, EnterProgramModeRefusals)
{
    // The Cypress layer loads the other library, with the FTDI search.
    metersim_clear_counts();
    ASSERT_TRUE(manager.EnterProgramMode(CUSBLayer::ulCypress));
    // Call counts show which library was loaded: the Cypress layer loads DqtCypBuildUtils, while
    // the search is still run as an FTDI search.
    EXPECT_EQ(metersim_call_count("DqtCypBuildUtils.SetUpMessages"), 1u);
    EXPECT_EQ(metersim_call_count("DqtFTDIBuildUtils.SetUpMessages"), 0u);
    EXPECT_EQ(metersim_boot_state(0), 1);
    manager.Unload();

    current = nullptr;
    EXPECT_FALSE(manager.EnterProgramMode(CUSBLayer::ulFTDI));

    // A manager on which createBootloader was never called refuses both entering program mode and
    // programming.
    TBootloaderManager bare;
    bare.currentLink = [this] { return &tessiq; };
    EXPECT_FALSE(bare.EnterProgramMode(CUSBLayer::ulFTDI));  // no boot-loader made
    EXPECT_FALSE(bare.CyProgram());
}

TEST(BootloaderDebugList, KeepsTheNewestLines)
{
    TBootloaderManager manager;
    for (std::size_t i = 0; i < TBootloaderManager::DebugListLimit + 5; ++i)
        manager.AddDebugMessage("line " + std::to_string(i));
    ASSERT_EQ(manager.DebugList().size(), TBootloaderManager::DebugListLimit);
    EXPECT_EQ(manager.DebugList().front(), "line 5");
}

}  // namespace
