// The Hardware Control window's logic: its state tables, the status and
// message listeners, the boot-loader reports, loading application files by
// meter kind, and, against the simulated meters through the real stand-ins,
// application transfers (refused pages and header) and the FPGA controls.
#include "core/DelayedRunner.h"
#include "core/connect/LinkFactory.h"
#include "core/Scrambler.h"
#include "firmware/BootloaderManagement.h"
#include "firmware/ProgramFPGA.h"
#include "platform/Platform.h"
#include "tests/firmware/FirmwareTestFiles.h"
#include "tests/support/FirmwareFiles.h"
#include "tests/support/FakeLink.h"
#include "tests/support/LinkCore.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/PlatformServices.h"
#include "tests/support/SimControl.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WindowLogic.h"
#include "ui/logic/HardwareControl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Counts every StateChanged call and each board repaint. At each hpBusy notification it records
// logic's Busy flag, or false while logic is unset.
class TCountingView : public IHardwareView {
public:
    void StateChanged(unsigned parts) override
    {
        ++changes;
        if (parts & hpBoard)
            ++boardRepaints;
        if (parts & hpBusy)
            busyChanges.push_back(logic ? logic->State().Busy : false);
    }
    THardwareControlLogic* logic = nullptr;
    int changes = 0, boardRepaints = 0;
    std::vector<bool> busyChanges;
};

// A scripted link that also answers the board's name and the programming
// operations the window uses.
class TScriptedLink : public TFakeLink {
public:
    TScriptedLink() { loaded = true; }
    std::string boardName = "Lumetto";
    std::string BoardName() override { return boardName; }
    std::string sFPGAVer() override { return "1.0.05"; }
    CResponse EraseApp() override
    {
        ++erases;
        return CResponse::rsOK;
    }
    CResponse SetDateTimeFromSDT(SDateTime) override { return CResponse::rsOK; }
    // The page is recorded before onPage runs, so inside onPage pages.size() already counts the
    // current page.
    CResponse ProgramAppPage(const SProgramPageDW& page) override
    {
        pages.push_back(page);
        if (onPage)
            onPage(page);
        return CResponse::rsOK;
    }
    int erases = 0;
    std::vector<SProgramPageDW> pages;
    std::function<void(const SProgramPageDW&)> onPage;
};

// An application image of n bytes with version 3.3.build in its block.
std::vector<std::uint8_t> AppBytes(std::size_t n, std::uint8_t build)
{
    std::vector<std::uint8_t> image(n);
    for (std::size_t i = 0; i < n; ++i)
        image[i] = static_cast<std::uint8_t>(i * 7 + 3);
    // Date words 0 and 1, version words 2 (minor, build) and 3 (major).
    const std::uint8_t block[12] = {0x05, 0x30, 0, 0x64, 0x65, 0, build, 0x00, 0, 0x03, 0x03, 0};
    std::memcpy(image.data(), block, sizeof block);
    return image;
}

std::string AppHex(std::size_t n, std::uint8_t build)
{
    // Writes the image as Intel hex starting at the application base plus the version-block
    // offset, so the file begins with that block.
    return fwtest::Image24ToHex(AppBytes(n, build), TMeterLink::applicationCodeBase + AppVersionBlockOffset);
}

// TMeterLink::link and BootloaderManager are globals, so they are reset before and after every
// test. processMessages and delaySeconds are no-ops, so transfers run without pumping or waiting.
// Status lines are collected in logLines.
class HardwareControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::ResetLinkCore();
        testsupport::ResetWindowLogic();
        logic.processMessages = [] {};
        logic.delaySeconds = [](double) {};
        logic.StatusMessageWithColour = [this](const std::string& text, TColor colour) {
            logLines.push_back({text, colour});
        };
        view.logic = &logic;
        // Cleared in TearDown, so the global never outlives the fixture's manager.
        BootloaderManager = &manager;
    }
    void TearDown() override
    {
        BootloaderManager = nullptr;
        TMeterLink::link = nullptr;
        testsupport::ResetLinkCore();
        testsupport::ResetWindowLogic();
    }
    // Only an exact match of a whole line counts.
    bool logged(const std::string& text) const
    {
        for (const TSummaryLine& l : logLines)
            if (l.Text == text)
                return true;
        return false;
    }

    testsupport::PlatformServices services;
    testsupport::TempFolder folder{"hardware"};
    TBootloaderManager manager;
    TProgramFPGA fpga;
    TCountingView view;
    // Declared after view and fpga, so both exist before logic is built from them.
    THardwareControlLogic logic{view, fpga.FPGALoader};
    std::vector<TSummaryLine> logLines;
};

// The rows map each status to its panel text, colours, enabled buttons and CRT state; bAppQuiet is
// always the opposite of CRTDown. Status 6 shows "Unknown", but status 8 leaves the panel exactly
// as it was.
TEST_F(HardwareControl, AppStatusTable)
{
    const struct {
        std::uint8_t status;
        const char* text;
        TColor colour, font;
        bool stop, play, pause, crtDown;
    } rows[] = {
        {0, "No Application", 0xB0B0FF, 0xFF, false, false, false, true},
        {1, "App Stopped", 0xF0CAA6, 0xFF0000, true, true, true, true},
        {5, "App Silent", 0x3000, 0xFFFFFF, true, true, true, false},
        {3, "App Stopping...", 0xFF0000, 0x800000, true, false, false, false},  // CRT stays up
        {2, "App Running", 0xBBFF42, 0x7DA52C, true, true, true, true},
        {4, "App Paused", 0x70FFFF, 0x8080, true, true, false, true},
        {7, "App Loading", 0xFFFF00, 0xFF, true, true, true, false},
        {6, "Unknown", 0x808080, 0, false, false, false, false},
    };
    for (const auto& r : rows) {
        logic.AppStatus(r.status);
        const THardwareState& s = logic.State();
        EXPECT_EQ(s.AppStatusPanel, (TColouredText{r.text, r.colour, r.font})) << r.text;
        EXPECT_EQ(s.StopEnabled, r.stop) << r.text;
        EXPECT_EQ(s.PlayEnabled, r.play) << r.text;
        EXPECT_EQ(s.PauseEnabled, r.pause) << r.text;
        EXPECT_EQ(s.CRTDown, r.crtDown) << r.text;
        EXPECT_EQ(s.bAppQuiet, !r.crtDown) << r.text;
    }
    const THardwareState before = logic.State();
    logic.AppStatus(8);
    EXPECT_EQ(logic.State().AppStatusPanel, before.AppStatusPanel);
}

TEST_F(HardwareControl, FPGAStatusTable)
{
    // FormCreate supplies the initial "Unknown" panel.
    logic.FormCreate();
    EXPECT_EQ(logic.State().FPGAStatusPanel.Text, "Unknown");
    const struct {
        std::uint8_t status;
        TColouredText panel;
        std::array<std::string, 3> memo;
        bool label;
    } rows[] = {
        {0, {"No FPGA File", 0xFF00FF, 0x80}, {"???", "???", "?.?.??"}, false},
        {1, {"Unconfigured", 0xFFFF00, 0xFF0000}, {"Unconfigured", "Not valid", "-.-.--"}, false},
        // Configured keeps line 2 as it was.
        {2, {"Configured", 0xFFFFFF, 0x7DA52C}, {"Configured", "Validated", "-.-.--"}, true},
        {3, {"Unknown", 0x808080, 0}, {"???", "???", "?.?.??"}, false},
    };
    for (const auto& r : rows) {
        logic.FPGAStatus(r.status);
        EXPECT_EQ(logic.State().FPGAStatusPanel, r.panel) << r.panel.Text;
        EXPECT_EQ(logic.State().FPGAStatusMemo, r.memo) << r.panel.Text;
        EXPECT_EQ(logic.State().FPGAStatusLabelVisible, r.label) << r.panel.Text;
    }
    EXPECT_EQ(logic.State().FPGAInfoPanelColour, 0x808080u);
    const auto memo = logic.State().FPGAStatusMemo;
    // Status 4 shows "Unknown" but, unlike status 3, leaves the memo untouched.
    logic.FPGAStatus(4);
    EXPECT_EQ(logic.State().FPGAStatusPanel.Text, "Unknown");
    EXPECT_EQ(logic.State().FPGAStatusMemo, memo);
    // 0x5A is printed as two binary nibbles with a space between them.
    logic.ShowFPGAStatusReg(0x5A);
    EXPECT_EQ(logic.State().FPGAStatusLabel, " Status: 0101 1010");
}

// BoardInformation is reset so that the board name and FPGA version are read again from the
// scripted link.
TEST_F(HardwareControl, ThreadedStatusListenerFillsTheBoardAndTheStateTablesOnTheMainThread)
{
    TScriptedLink link;
    link.boardName = "Dorvex";
    link.hw = THardwareFeatures{HardwareFeatures::hasFPGA};
    TMeterLink::link = &link;
    SOSStatus status{};
    status.SysInfo.byAppStatus = 0x02;
    status.SysInfo.byFPGAStatus = 2;
    TMeterLink::storeOSStatus(status);
    BoardInformation().Reset();

    // Five statuses from the library's thread before the main thread gets
    // to them: one repaint.
    std::thread library([&] {
        for (int i = 0; i < 5; ++i)
            logic.ShowHardwareStatus();
    });
    library.join();
    EXPECT_EQ(view.boardRepaints, 0);
    platform::processPosted();
    EXPECT_EQ(view.boardRepaints, 1);
    const THardwareState& s = logic.State();
    EXPECT_EQ(s.Board.StatusActivity, "OS:05:02");
    EXPECT_EQ(s.Board.BoardLabel.Caption, "Board : Dorvex");
    EXPECT_EQ(s.Board.FPGAVerLabel.Caption, "FPGA : 1.0.05");
    EXPECT_EQ(s.StatusPanels[1], "Serial N\u00BA: FT-FAKE-01");
    EXPECT_EQ(s.AppStatusPanel.Text, "App Running");
    EXPECT_EQ(s.FPGAStatusPanel.Text, "Configured");

    // A boot-loader board does not drive the state tables.
    link.appStyle = CAppStyle::asBootloader;
    status.SysInfo.byAppStatus = 0x01;
    TMeterLink::storeOSStatus(status);
    logic.ShowHardwareStatus();
    platform::processPosted();
    EXPECT_EQ(logic.State().AppStatusPanel.Text, "App Running");
    EXPECT_EQ(logic.State().Board.BLBoardLabel.Caption, "Board : Dorvex");

    // No link: nothing at all.
    TMeterLink::link = nullptr;
    const int repaints = view.boardRepaints;
    logic.ShowHardwareStatus();
    platform::processPosted();
    EXPECT_EQ(view.boardRepaints, repaints);
}

// Kinds 9 and 2 are hidden, and so is a kind-4 message whose text is a ROM write; other kind-4
// text is listed. Each listed kind has its own colour.
TEST_F(HardwareControl, SummaryKeepsTheNewestMessages)
{
    // Application messages: kinds 9 and 2 and ROM writes are not listed.
    const struct {
        std::uint8_t kind;
        const char* text;
        bool listed;
        TColor colour;
    } messages[] = {
        {0, "first", true, 0xFF0000},
        {9, "hidden nine", false, 0},
        {2, "hidden two", false, 0},
        {4, "ROM Write (Page 12)", false, 0},
        {1, "second", true, 0xFF},
        {3, "third", true, 0x80},
        {4, "fourth", true, 0x8000},
        {7, "fifth", true, 0},
    };
    std::vector<TSummaryLine> expected;
    for (const auto& m : messages) {
        TMeterLink::appMessageKind = m.kind;
        TMeterLink::setDriverMessage(m.text, 0);
        logic.AppMessage();
        if (m.listed)
            expected.push_back({m.text, m.colour});
    }
    // Only the three newest listed application messages remain: third, fourth and fifth.
    expected.erase(expected.begin(), expected.end() - 3);
    EXPECT_EQ(logic.State().Summary, expected);

    // The boot-loader's reports: 0 adds, 1 replaces the last, 2 the one
    // before it; four lines kept; the debug lines go to the manager's list.
    TReporter& r = logic.Reporter();
    // Traced: "a" is appended after fifth. "b" replaces "a", and "c" replaces fifth, leaving
    // fourth, c, b at the end.
    r.ShowMessage(0, 0x8000, "a");
    r.ShowMessage(1, 0x800000, "b");
    r.ShowMessage(2, 0xFF, "c");
    const std::vector<TSummaryLine> afterReplace{{"fourth", 0x8000}, {"c", 0xFF}, {"b", 0x800000}};
    EXPECT_EQ(std::vector<TSummaryLine>(logic.State().Summary.end() - 3, logic.State().Summary.end()),
              afterReplace);
    // Four lines are kept, so appending "e" drops the oldest line.
    r.ShowMessage(5, 0, "d");
    r.ShowMessage(0, 0, "e");
    EXPECT_EQ(logic.State().Summary.size(), 4u);
    EXPECT_EQ(logic.State().Summary.back().Text, "e");
    r.ShowStatusIDX(1, "Connected");
    r.ShowProgress(42);
    r.DebugMessage(0, "Open connexion");
    EXPECT_EQ(logic.State().StatusPanels[1], "Connected");
    EXPECT_EQ(logic.State().Progress, 42);
    ASSERT_FALSE(manager.DebugList().empty());
    EXPECT_EQ(manager.DebugList().back(), "Open connexion");
}

TEST_F(HardwareControl, LoadingAnApplicationFileByMeterKind)
{
    // Each image is 192 bytes plus code; Tiny's 96 bytes leave no code at all.
    const std::string hexUpper = folder.write("App.HEX", AppHex(192 + 600, 6));
    const std::string hexLower = folder.write("lower.hex", AppHex(192 + 300, 7));
    const std::string cyacd = std::string(VARSEN_TEST_FIXTURES) + "/TessiqApp.cyacd";
    const std::string badHex = folder.write("Bad.HEX", ":0400000001020304XX\r\n");
    const std::string tiny = folder.write("Tiny.HEX", AppHex(96, 1));

    // Without a meter the file's kind is unknown: nothing loads.
    EXPECT_FALSE(logic.LoadAppFile(hexUpper, false));

    TScriptedLink link;
    TMeterLink::link = &link;
    const struct {
        CAppStyle style;
        std::string file;
        bool loads;
    } cases[] = {
        {CAppStyle::asOSBased, hexUpper, true},
        {CAppStyle::asOSBased, hexLower, true},
        {CAppStyle::asOSBased, cyacd, false},
        {CAppStyle::asOSBased, folder.file("Missing.HEX"), false},
        {CAppStyle::asOSBased, badHex, false},
        {CAppStyle::asOSBased, tiny, false},  // nothing after the version block
        {CAppStyle::asBootloader, cyacd, true},
        {CAppStyle::asBootloader, hexUpper, false},
    };
    // OS-based meters accept only Intel hex, and boot-loader meters only cyacd. A refused file
    // leaves the earlier application loaded.
    for (const auto& c : cases) {
        link.appStyle = c.style;
        EXPECT_EQ(logic.LoadAppFile(c.file, false), c.loads) << c.file;
    }
    // The last boot-loader file is the manager's source, its details shown.
    EXPECT_EQ(manager.Source(), cyacd);
    EXPECT_EQ(logic.State().FileInfo[0], "TessiqApp.cyacd");
    EXPECT_EQ(logic.State().FileInfo[2], "---");
    EXPECT_EQ(logic.State().FileInfoColour, 0xFFFF00u);
    EXPECT_EQ(logic.State().StatusPanels[1], "Source <TessiqApp> loaded");
    // A refused file left the application loaded before it.
    EXPECT_EQ(logic.sAppSourceFile(), hexLower);
    EXPECT_EQ(logic.AppImage().dwAppSize, 192 + 300);
    EXPECT_TRUE(logged(" [App] : Intel file error"));
    // Recent files: newest first, each once.
    EXPECT_EQ(logic.State().RecentFiles, (std::vector<std::string>{cyacd, hexLower, hexUpper}));
    link.appStyle = CAppStyle::asOSBased;
    ASSERT_TRUE(logic.ReloadBtnClick(2));
    EXPECT_EQ(logic.State().RecentFiles, (std::vector<std::string>{hexUpper, cyacd, hexLower}));
    // The details of an application.
    const auto& info = logic.State().FileInfo;
    EXPECT_EQ(info[0], "App");
    EXPECT_EQ(info[2], "3.3.6");
    // These figures are in a ratio of two locations per three bytes: 600 code bytes give 0x190
    // (400), and the 792-byte total gives 0x210 (528).
    EXPECT_EQ(info[3].substr(4), " (0190 locations)");
    EXPECT_EQ(logic.State().FileInfoColour, 0xC0DCC0u);
    EXPECT_TRUE(logged(" [App] : Total size (Code + Version) 792 bytes : 000210 locations"));

    // Two files dropped at once load nothing.
    EXPECT_FALSE(logic.AppFileDropFileDrop({hexLower, hexUpper}));
    EXPECT_TRUE(logic.AppFileDropFileDrop({hexLower}));

    // "Make Bin" writes the export beside the program under the file's base name.
    logic.MakeBinary = true;
    ASSERT_TRUE(logic.LoadAppFile(hexUpper, false));
    EXPECT_EQ(logic.LastBinaryFile(), platform::writableProgramFolder() + "/App.XBN");
    EXPECT_TRUE(logged(" [App] : Created binary file"));
    std::vector<SProgramPageDW> pages;
    std::string sError;
    EXPECT_TRUE(ReadAppBinary(logic.LastBinaryFile(), pages, sError)) << sError;
    // The binary holds a header page plus the data pages. It is removed afterwards so that nothing
    // is left in the program folder.
    EXPECT_EQ(pages.size(), 1 + AppPageCount(192 + 600));
    std::filesystem::remove(logic.LastBinaryFile());
}

TEST_F(HardwareControl, TransferNeedsAValidMeterAndAWholeApplication)
{
    TScriptedLink link;
    TMeterLink::link = &link;
    TMeterLink::connected = true;
    // With nothing loaded, the transfer is refused before any erase.
    EXPECT_FALSE(logic.TransferBtnClick());
    EXPECT_EQ(logic.State().StatusPanels[0], "No application loaded");
    EXPECT_EQ(link.erases, 0);  // the meter is not erased for nothing

    // 586 bytes make four data pages; with the header page, five pages reach the link.
    ASSERT_TRUE(logic.LoadAppFile(folder.write("App.HEX", AppHex(192 * 3 + 10, 6)), false));
    // The buttons are off while the pages go.
    bool busyWhileSending = true;
    // busyWhileSending is true only if Busy was set for every page.
    link.onPage = [&](const SProgramPageDW&) { busyWhileSending = busyWhileSending && logic.State().Busy; };
    ASSERT_TRUE(logic.TransferBtnClick());
    EXPECT_TRUE(busyWhileSending);
    EXPECT_FALSE(logic.State().Busy);
    EXPECT_EQ(link.erases, 1);
    ASSERT_EQ(link.pages.size(), 1u + 4u);
    // The check value chains the firmware CRC over the data pages as sent.
    TCRC16 crc;
    std::uint16_t check = TCRC16::StartValue;
    // The header page is skipped. For each data page the CRC covers 256 bytes starting 2 bytes
    // into the page structure, chained from StartValue.
    for (std::size_t p = 1; p < link.pages.size(); ++p)
        check = crc.Calculate(reinterpret_cast<const std::uint8_t*>(&link.pages[p]) + 2, 256, check);
    EXPECT_EQ(logic.TransferCheck(), check);
    EXPECT_EQ(logic.State().StatusPanels[0], "Transfer complete:" + HexDigits(check, 4));
    EXPECT_EQ(logic.State().StatusPanels[1], "Downloaded CRC = " + HexDigits(check, 4));
    EXPECT_EQ(logic.State().Progress, 100);

    // A meter that is not connected gets nothing.
    TMeterLink::connected = false;
    // A disconnected meter is refused before its memory is erased, so the count stays at 1.
    EXPECT_FALSE(logic.TransferBtnClick());
    EXPECT_EQ(link.erases, 1);
}

// A transfer belongs to the meter it started on: the cable pulled, or
// another meter behind it, after the second page, the transfer ends there,
// and the log and panel 1 say what became of its meter.
TEST_F(HardwareControl, ATransferEndsWhenItsMeterLeavesTheLink)
{
    // The zeroed status and the size-1 copy leave the serial null-terminated.
    const auto reportMeterSerial = [](const char* serial) {
        SOSStatus status{};
        std::strncpy(status.Board.chSerialNumber, serial, sizeof status.Board.chSerialNumber - 1);
        TMeterLink::storeOSStatus(status);
    };
    TScriptedLink link;
    TMeterLink::link = &link;
    ASSERT_TRUE(logic.LoadAppFile(folder.write("App.HEX", AppHex(192 * 6 + 10, 6)), false));
    const std::string cable = TMeterLink::currentMeter().cableSerial;
    const struct {
        const char* name;
        bool pulled;
        std::string told;
    } cases[] = {
        {"cable pulled", true, "Transfer stopped: the meter (cable " + cable + ", meter M-FIRST) is not connected"},
        {"another meter", false,
         "Transfer stopped: another meter is now connected (cable " + cable + ", meter M-SECOND)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMeterLink::connected = true;
        reportMeterSerial("M-FIRST");
        link.pages.clear();
        logLines.clear();
        // At the second page, either the meter disconnects or another serial is reported. The
        // transfer must stop without sending a third page.
        link.onPage = [&](const SProgramPageDW&) {
            if (link.pages.size() != 2)
                return;
            if (c.pulled)
                TMeterLink::connected = false;
            else
                reportMeterSerial("M-SECOND");
        };
        EXPECT_FALSE(logic.TransferBtnClick());
        EXPECT_EQ(link.pages.size(), 2u) << "pages went on to the link after its meter went";
        EXPECT_TRUE(logged(" [App] : " + c.told));
        EXPECT_EQ(logic.State().StatusPanels[0], "Transfer Error ");
        EXPECT_EQ(logic.State().StatusPanels[1], c.told);
        EXPECT_FALSE(logic.State().Busy);
    }
}

// ---------------------------------------------------------------------------
// Against the simulated meters


class ThreadedHardwareControlWorld : public HardwareControl {
protected:
    // Any test in this fixture fails early if the simulator library did not bind.
    void SetUp() override
    {
        HardwareControl::SetUp();
        ASSERT_TRUE(sim().bound) << sim().error;
    }
    void TearDown() override
    {
        // The link is disconnected before its factory is destroyed. Then the delayed runner is
        // shut down and its posted work is drained before the simulator is reset.
        if (factory_) {
            TMeterLink::disconnectLink();
            factory_.reset();
        }
        shutdownDelayedRunner();
        platform::processPosted();
        if (sim().bound)
            sim().reset(nullptr);
        HardwareControl::TearDown();
    }
    // Connects to the world's one meter and waits for its application.
    bool connect(const char* world, const char* cable, const char* serial)
    {
        if (sim().reset(world) != 0)
            return false;
        factory_ = std::make_unique<TLinkFactoryForm>();
        factory_->getMeterLinkFromCableID(cable, serial, false);
        return testsupport::PumpUntil(
            [] { return TMeterLink::valid() && TMeterLink::appStatus() == CAppStatus::asRunning; }, 15.0);
    }
    std::unique_ptr<TLinkFactoryForm> factory_;
};

TEST_F(ThreadedHardwareControlWorld, ApplicationReachesTheLumettoDespiteARefusedPage)
{
    ASSERT_TRUE(connect("[cable 1]\nFamily=Lumetto\nSerial=FTLUM001\nBootMs=100\n", "VS836-001 Lumetto",
                        "FTLUM001"));
    // AppMessage must listen here, or the driver messages checked below never reach the Summary.
    TMeterLink::addListener(nAppMessage, MakeProc<&THardwareControlLogic::AppMessage>(&logic));
    const std::string file = folder.write("Lumetto.HEX", AppHex(192 * 20 + 50, 0x42));
    ASSERT_TRUE(logic.LoadAppFile(file, false));
    // 3890 bytes give 21 pages, the figure expected in the log line.
    const std::uint32_t count = AppPageCount(192 * 20 + 50);

    // Page refusals are armed once `after` pages (header included) went
    // through, from inside the pump that runs after every page.
    const char* entry = "Kiv3_3_ProgramAppPage";
    // armAfter clears the call counts and installs a hook that, once `after` page calls have been
    // made, makes the next `times` calls fail. The flag is shared through a shared_ptr, so the
    // by-value lambda can still set it and the refusal is armed only once.
    auto armAfter = [&](std::uint64_t after, std::int32_t times) {
        sim().clearCounts();
        auto armed = std::make_shared<bool>(false);
        logic.processMessages = [=] {
            if (!*armed && sim().callCount(entry) == after) {
                *armed = true;
                sim().failNext(entry, 1, times);
            }
        };
    };

    const struct {
        const char* name;
        std::uint64_t after;   // 0: the header page is refused
        std::int32_t times;
        bool complete;
        const char* panel0;
        const char* logLine;   // null: no olive or red line at all
    } cases[] = {
        {"header refused", 0, 1, false, "Transfer Error ", nullptr},
        {"page refused twice", 3, 2, false, "Transfer Error ", "Incomplet transfer 2 pages"},
        {"page refused once", 3, 1, true, nullptr, "Transferred 21 pages"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logLines.clear();
        // The header is the first page call after the erase, so the refusal is armed immediately.
        if (c.after == 0) {
            sim().clearCounts();
            logic.processMessages = [] {};
            sim().failNext(entry, 1, c.times);
            // The erase comes first; the header is the first page call.
        } else {
            armAfter(c.after, c.times);
        }
        EXPECT_EQ(logic.TransferBtnClick(), c.complete);
        if (c.panel0) {
            EXPECT_EQ(logic.State().StatusPanels[0], c.panel0);
        }
        if (c.logLine) {
            EXPECT_TRUE(logged(c.logLine)) << c.logLine;
        } else {
            // With no log line expected, no line may start with either transfer summary.
            for (const TSummaryLine& l : logLines)
                EXPECT_TRUE(l.Text.rfind("Transferred", 0) != 0 && l.Text.rfind("Incomplet", 0) != 0) << l.Text;
        }
        if (std::string(c.name) == "page refused twice") {
            EXPECT_EQ(TMeterLink::driverMessage().text,
                      "Transferred 2 of " + std::to_string(count) + "pages ... incomplete");
        }
    }
    // The last case completed, so its "Done" message is both the driver message and the newest
    // Summary line.
    EXPECT_EQ(TMeterLink::driverMessage().text, "Transferred " + std::to_string(count) + " pages ... Done");
    ASSERT_FALSE(logic.State().Summary.empty());
    EXPECT_EQ(logic.State().Summary.back().Text, TMeterLink::driverMessage().text);

    // Started again, the meter runs the new application: 3.3 build $42.
    TMeterLink::link->StartApp(false);
    // Build 0x42 was written into the image's version block, so a running 3.3 build 0x42 reads
    // back as 0x3342.
    EXPECT_TRUE(testsupport::PumpUntil([] { return TMeterLink::BoardAppVer() == 0x3342; }, 5.0))
        << std::hex << TMeterLink::BoardAppVer();
}

TEST_F(ThreadedHardwareControlWorld, FPGAImageLoadsTransfersChecksAndConfiguresOnADorvex)
{
    ASSERT_TRUE(connect("[cable 1]\nFamily=Dorvex\nSerial=FTDOR001\nBootMs=100\n", "VS836-361 Dorvex", "FTDOR001"));
    logic.processMessages = [] { DelaySeconds(0); };
    // A compressible image: varied bytes between runs of zeros.
    std::vector<std::uint8_t> bytes(3000, 0);
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
        x = x * 1103515245u + 12345u;
        bytes[i] = static_cast<std::uint8_t>(2 + (x >> 16) % 250);
    }
    std::string ttf;
    // Each byte is written in decimal, with 32 per line separated by commas and each line ended by
    // CRLF.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        ttf += std::to_string(bytes[i]) + ((i % 32 == 31 || i + 1 == bytes.size()) ? "\r\n" : ",");
    const std::string file = folder.write("Image.ttf", ttf);

    // A .TXT file is refused, while .ttf in lower case is accepted by the drop.
    EXPECT_FALSE(logic.LoadFPGAImage(folder.write("Image.TXT", ttf), CCODEC_Type::ctByte));
    ASSERT_TRUE(logic.FPGAFileDropFileDrop({file})) << services.prompt.firstText();  // extension in any case
    EXPECT_EQ(logic.State().FPGAFileInfo[0], "Image");
    EXPECT_EQ(logic.State().FPGAFileInfoColour, 0xC0DCC0u);

    ASSERT_TRUE(logic.FPGATransferBtnClick()) << logic.State().StatusPanels[0];
    EXPECT_EQ(logic.State().StatusPanels[0], "OK");  // the file check after the set-up
    EXPECT_EQ(logic.State().FPGAFileInfo[0], "Image");
    // Once transferred, the file panel shows the source's CRC as four hex digits.
    EXPECT_EQ(logic.State().FPGAFileInfo[3], HexDigits(fpga.FPGALoader.FPGASource().wCRC, 4));
    EXPECT_EQ(logic.State().FPGAFileInfoColour, 0x70FFFFu);

    EXPECT_TRUE(logic.ConfBtnClick());
    EXPECT_EQ(logic.State().FPGAStatusMemo[0], "Configured");
    EXPECT_EQ(logic.State().FPGAStatusMemo[1], "Validated");
    // (The simulated Dorvex does not act on a deconfigure yet; the window
    // reads the status back after it all the same.)
    logic.DeconfBtnClick();
    EXPECT_EQ(logic.State().StatusPanels[0], "OK");
}

TEST_F(ThreadedHardwareControlWorld, AnErasedHeaderIsNotShownAsAnImage)
{
    // The erase stops at sector 5: the sectors before it, the header's
    // among them, read back blank.
    ASSERT_TRUE(connect("[cable 1]\nFamily=Dorvex\nSerial=FTDOR001\nBootMs=100\nFailSector=5\n",
                        "VS836-361 Dorvex", "FTDOR001"));
    logic.processMessages = [] { DelaySeconds(0); };
    ASSERT_TRUE(logic.FPGAFileDropFileDrop({folder.write("Image.TTF", testsupport::TTFText(3000))}));
    EXPECT_FALSE(logic.FPGATransferBtnClick());
    services.prompt.clear();

    EXPECT_FALSE(logic.FPGACheckFileBtnClick());
    EXPECT_EQ(logic.State().StatusPanels[0], "FPGA file error");
    EXPECT_EQ(services.prompt.firstText(), "FPGA file invalid or missing");
    EXPECT_EQ(logic.State().FPGAFileInfoColour, 0xC0DCC0u);
}

TEST_F(ThreadedHardwareControlWorld, FPGAControlsOnAMeterWithoutFPGASaySo)
{
    ASSERT_TRUE(connect("[cable 1]\nFamily=Lumetto\nSerial=FTLUM001\nBootMs=100\n", "VS836-001 Lumetto",
                        "FTLUM001"));
    for (auto handler : {&THardwareControlLogic::FPGATransferBtnClick, &THardwareControlLogic::FPGACheckFileBtnClick,
                         &THardwareControlLogic::ConfBtnClick, &THardwareControlLogic::okCheckFPGA}) {
        // Panel 0 is cleared before each handler, so the text checked comes from that handler
        // alone.
        logic.SetStatusPanel(0, "");
        EXPECT_FALSE((logic.*handler)());
        EXPECT_EQ(logic.State().StatusPanels[0], "No FPGA on this meter");
    }
    // No handler raises a prompt; each one only sets the panel.
    EXPECT_TRUE(services.prompt.empty());
}

}  // namespace
