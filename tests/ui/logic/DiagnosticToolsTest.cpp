// The diagnostics window's logic against a scripted link and a recording
// view: the console and its information log, the tools' failure lines and
// what they leave behind, the diagnostic data log's start, stop and end,
// and the listeners, which reach the view on the main thread only.
#include "ui/logic/DiagnosticTools.h"

#include "core/MeterLink.h"
#include "core/Scrambler.h"
#include "firmware/ACEX.h"
#include "firmware/FPGASupport.h"
#include "platform/Platform.h"
#include "tests/support/FakeWindowHost.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/FakeLink.h"
#include "tests/support/FirmwareFiles.h"
#include "tests/support/PlatformFixture.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ThreadNote.h"
#include "ui/logic/LinkOperation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// The window as the logic sees it. isShowing and the data log's two calls
// may come from any thread; every other call must come from the test's.
class TDiagnosticView final : public IDiagnosticView, public testsupport::TThreadNote {
public:
    std::atomic<bool> showing{true};
    std::vector<std::string> console;
    std::vector<TConsoleStyle> styles;
    std::vector<int> gauges;
    bool toolBarEnabled = true;
    std::vector<bool> toolBarChanges;
    bool fpgaShown = false, appShown = false;
    std::vector<std::string> messages;
    int pumps = 0;
    // Work a test runs inside a tool's wait (as a nested event loop would).
    std::function<void()> duringPump;
    bool dialogAccepts = true;
    std::atomic<int> recordsLogged{0};
    std::atomic<int> logsClosed{0};
    std::string lostReason;
    std::string panel;
    std::vector<std::string> panels;
    std::string activity;
    int activityChanges = 0;
    bool logBtnEnabled = false, configLogBtnEnabled = true;
    // Calls after the logic has gone (the test sets `gone`).
    bool gone = false;
    int callsAfterGone = 0;

    bool isShowing() const override { return showing.load(); }
    void clearConsole() override
    {
        note();
        console.clear();
        styles.clear();
    }
    void appendConsoleLine(const std::string& text, TConsoleStyle style) override
    {
        note();
        console.push_back(text);
        styles.push_back(style);
    }
    void setGauge(int position) override
    {
        note();
        gauges.push_back(position);
    }
    void setToolBarEnabled(bool enabled) override
    {
        note();
        toolBarEnabled = enabled;
        toolBarChanges.push_back(enabled);
    }
    void showTools(bool fpga, bool app) override
    {
        note();
        fpgaShown = fpga;
        appShown = app;
    }
    void showMessage(const std::string& text) override
    {
        note();
        messages.push_back(text);
    }
    void processMessages(double) override
    {
        note();
        ++pumps;
        if (duringPump) {
            auto work = std::move(duringPump);
            duringPump = nullptr;
            work();
        }
    }
    bool runDataLogDialog() override
    {
        note();
        return dialogAccepts;
    }
    // Runs on the notifying thread inside a record's write (set before the
    // thread starts).
    std::function<void()> whileLogging;
    int logLatestMeasurement() override
    {
        const int count = ++recordsLogged;
        if (whileLogging)
            whileLogging();
        return count;
    }
    std::string closeDataLog() override
    {
        ++logsClosed;
        return lostReason;
    }
    void setRecordingPanel(const std::string& text, bool, TColor, TColor) override
    {
        note();
        panel = text;
        panels.push_back(text);
    }
    void setActivity(const std::string& character) override
    {
        note();
        activity = character;
        ++activityChanges;
    }
    void setLogButtons(bool logBtn, bool configLogBtn) override
    {
        note();
        logBtnEnabled = logBtn;
        configLogBtnEnabled = configLogBtn;
    }

private:
    void note()
    {
        TThreadNote::note();
        if (gone)
            ++callsAfterGone;
    }
};

// A meter whose application operations answer what the test scripts.
class TDiagnosticLink final : public TFakeLink {
public:
    using TFakeLink::TFakeLink;
    CResponse stopAppResult = CResponse::rsOK;
    CResponse appInfoResult = CResponse::rsOK;
    CResponse eraseResult = CResponse::rsOK;
    // Pages accepted before ProgramAppPage refuses (-1: all of them).
    int pagesAccepted = -1;
    // SetAppMode raises (an operation the meter lacks).
    bool appModeRaises = false;
    std::vector<int> appModes;
    int pagesProgrammed = 0;
    int startApps = 0;

    CResponse StopApp() override
    {
        appCall("StopApp");
        return stopAppResult;
    }
    void StartApp(bool) override
    {
        appCall("StartApp");
        ++startApps;
    }
    CResponse GetAppInfoEx(SAppHeaderEx& header) override
    {
        appCall("GetAppInfoEx");
        header = SAppHeaderEx{};
        std::memcpy(header.szName, "Dorvex", 6);
        header.dwVersion = (3u << 24) | (3u << 16) | 0x52;
        return appInfoResult;
    }
    CResponse EraseApp() override
    {
        appCall("EraseApp");
        return eraseResult;
    }
    CResponse ProgramAppPage(const SProgramPageDW&) override
    {
        if (pagesAccepted >= 0 && pagesProgrammed >= pagesAccepted)
            return CResponse::rsTimeOut;
        ++pagesProgrammed;
        appCall("ProgramAppPage");
        return CResponse::rsOK;
    }
    CResponse SetAppMode(std::uint8_t mode) override
    {
        if (appModeRaises)
            throw std::runtime_error("SetAppMode is not offered by this meter");
        appModes.push_back(mode);
        return CResponse::rsOK;
    }

    std::vector<std::string> appCalls;
    // Runs after each application call it has recorded (its name).
    std::function<void(const std::string&)> afterAppCall;

private:
    void appCall(const char* name)
    {
        appCalls.push_back(name);
        if (afterAppCall)
            afterAppCall(name);
    }
};

// The meter behind the link reports its own serial.
void reportMeterSerial(const char* serial)
{
    SOSStatus status{};
    std::strncpy(status.Board.chSerialNumber, serial, sizeof status.Board.chSerialNumber - 1);
    TMeterLink::storeOSStatus(status);
}

// Answers each file dialog with the next name; an empty name cancels.
class TScriptedFiles final : public platform::FileDialogs {
public:
    TScriptedFiles() { platform::setFileDialogs(this); }
    ~TScriptedFiles() override { platform::setFileDialogs(nullptr); }
    TScriptedFiles(const TScriptedFiles&) = delete;
    TScriptedFiles& operator=(const TScriptedFiles&) = delete;
    std::deque<std::string> answers;
    std::vector<platform::FileDialogRequest> requests;
    platform::FileDialogResult choose(const platform::FileDialogRequest& request) override
    {
        requests.push_back(request);
        platform::FileDialogResult result;
        if (!answers.empty()) {
            result.fileName = answers.front();
            result.accepted = !result.fileName.empty();
            answers.pop_front();
        }
        return result;
    }
};

std::string readFile(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DiagnosticTools : public testsupport::PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        freeLinkOnTearDown = false;
        logic = std::make_unique<TDiagnosticFormLogic>(view, loader);
        program.add(*logic);
        logic->FormCreate();
    }
    void TearDown() override
    {
        TMeterLink::removeAllListeners();
        if (logic)
            logic->joinProgram(nullptr);
        program.windows.clear();
        logic.reset();
        platform::processPosted();
        TMeterLink::link = nullptr;
        TMeterLink::connected = false;
        PlatformTest::TearDown();
    }
    void connect(THardwareFeatures hw = {}, TSoftwareFeatures sw = {})
    {
        link.hw = hw;
        link.sw = sw;
        TMeterLink::link = &link;
        TMeterLink::connected = true;
    }
    // The view shown and the console cleared, as the window's show does.
    void show()
    {
        view.showing = true;
        logic->FormShow();
    }
    // What the console shows from `first` on.
    std::vector<std::string> lines(std::size_t first = 0) const
    {
        return {view.console.begin() + static_cast<std::ptrdiff_t>(std::min(first, view.console.size())),
                view.console.end()};
    }
    // The data log started through an accepted dialog.
    void startDataLog()
    {
        view.dialogAccepts = true;
        logic->ConfigLogBtnClick();
        ASSERT_TRUE(logic->bLogging());
    }

    TDiagnosticView view;
    TDiagnosticLink link;
    TACEX image;
    TFPGALoader loader{image};
    TScriptedFiles files;
    testsupport::TempFolder folder{"varsen-diagnostics"};
    std::unique_ptr<TDiagnosticFormLogic> logic;
    // The program: its settings frame and its Reset Flowmeter.
    testsupport::FakeWindowHost program;
};

// --- What it keeps between runs ------------------------------------------------

// Each tool's last file under its own name: a text given by name reaches
// that tool's file, and the tool's file is what is kept under that name.
TEST_F(DiagnosticTools, EachToolsLastFileIsKeptUnderItsOwnName)
{
    struct TCase {
        const registry::TValue& value;
        std::string& file;
    };
    const TCase cases[] = {
        {registry::ConfigSourceFile, logic->sSettingsFile()}, {registry::AppSourceFile, logic->sAppFile()},
        {registry::FPGASourceFile, logic->sFPGAFile()},       {registry::LogFile, logic->sLogFile},
        {registry::NewAppSourceFile, logic->sNewAppFile()},
    };
    const std::vector<TKeptText> kept = logic->keptTexts();
    for (const TKeptText& k : kept)
        k.take("/given/" + std::string(k.value->name));
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.value.name));
        EXPECT_EQ(c.file, "/given/" + std::string(c.value.name));
        c.file = "/used/" + std::string(c.value.name);
        const auto named = std::find_if(kept.begin(), kept.end(), [&](const TKeptText& k) {
            return k.value->section == c.value.section && k.value->name == c.value.name;
        });
        ASSERT_NE(named, kept.end());
        EXPECT_EQ(named->held(), c.file);
    }
}

// --- The console and the information log --------------------------------------

TEST_F(DiagnosticTools, TheConsoleShowsOnlyColouredCodesAndTheLogTakesEveryLineWhileShowing)
{
    show();
    logic->StatusMessage(-3, "Checking FPGA ...");
    logic->StatusMessage(39, "never on the console");
    logic->StatusMessage(1, "no colour either");
    logic->StatusMessage(29, "a meter message");
    EXPECT_EQ(lines(), (std::vector<std::string>{"Checking FPGA ...", "a meter message"}));
    ASSERT_EQ(view.styles.size(), 2u);
    EXPECT_TRUE(view.styles[0].highlighted);
    EXPECT_FALSE(view.styles[1].highlighted);

    // The information log: every later line, shown or not, with its code.
    const std::string log = folder.path() + "/session.LOG";
    files.answers.push_back(log);
    logic->StartLogFile();
    ASSERT_TRUE(logic->bRedirectLog());
    EXPECT_EQ(files.requests.back().title, "Save Log file (all session information)");
    logic->StatusMessage(39, "hidden line");
    logic->StatusMessage(-2, "failed step");
    logic->StatusMessage(29, "meter says");
    const std::string text = readFile(log);
    for (const char* expected :
         {"] : Msg[27]:hidden line\r\n", "] : SysMsg[-2]:failed step\r\n", "] : Msg[1D]:meter says\r\n"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << " in\n" << text;

    // Hidden: nothing on the console, nothing in the log.
    view.showing = false;
    const std::size_t shown = view.console.size();
    logic->StatusMessage(-3, "while hidden");
    EXPECT_EQ(view.console.size(), shown);
    EXPECT_EQ(readFile(log), text);
    EXPECT_TRUE(view.messages.empty());
}

TEST_F(DiagnosticTools, AnInformationLogThatCannotBeWrittenSaysSoOnceAndStops)
{
    show();
    // A log that cannot be made: told, nothing redirected.
    files.answers.push_back(folder.path() + "/no-such-folder/session.LOG");
    logic->StartLogFile();
    EXPECT_FALSE(logic->bRedirectLog());
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_NE(view.messages[0].find("Could not create the information log"), std::string::npos);

    // Made, then its folder goes: the next line says so once, the rest
    // stay on the console only.
    const std::string sub = folder.path() + "/logs";
    std::filesystem::create_directory(sub);
    files.answers.push_back(sub + "/session.LOG");
    logic->StartLogFile();
    ASSERT_TRUE(logic->bRedirectLog());
    std::filesystem::remove_all(sub);
    logic->StatusMessage(-3, "one");
    logic->StatusMessage(-3, "two");
    EXPECT_FALSE(logic->bRedirectLog());
    ASSERT_EQ(view.messages.size(), 2u);
    EXPECT_NE(view.messages[1].find("Could not write the information log"), std::string::npos);
    ASSERT_EQ(lines().size(), 3u);
    EXPECT_EQ(lines()[0], "one");
    EXPECT_EQ(lines()[1].rfind("Information log stopped: ", 0), 0u) << lines()[1];
    EXPECT_EQ(lines()[2], "two");
    EXPECT_EQ(logic->logWriteFailures(), 1);

    // Cancelled: nothing changes.
    logic->StartLogFile();
    EXPECT_FALSE(logic->bRedirectLog());
    EXPECT_EQ(view.messages.size(), 2u);
}

// A full disk: Info never says a log is written that holds no line, leaves
// no empty file and counts the failure (no "No errors" after it); a disk
// that fills after the log's first line stops the log with a line that says
// so, and that counts too.
TEST_F(DiagnosticTools, InfoOnAFullDiskTellsTheLogFailedAndCountsIt)
{
    const std::string first = ConsoleLogLine(TDiagnosticTools::ProgressCode,
                                             TDiagnosticFormLogic::InformationLogStartedText);
    // "[hh:nn:ss] : " before each line, CR LF after.
    const std::size_t firstLineSize = 13 + first.size() + 2;
    const struct {
        const char* what;
        std::uintmax_t room;
        // What the console shows after "Saving information log...", up to
        // the count; a text ending in a blank is a line's beginning.
        std::vector<std::string> console;
        bool fileStays;
    } cases[] = {
        {"no room", 0,
         {"Information log not written: ", "Information collection complete", "1 error"}, false},
        {"room for a part of the first line", firstLineSize - 5,
         {"Information log not written: ", "Information collection complete", "1 error"}, false},
        {"room for the first line only", firstLineSize,
         {"Information log written to ", "Information log stopped: ", "Information collection complete",
          "1 error"},
         true},
    };
    connect();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        logic->FormCreate();
        show();
        view.messages.clear();
        const std::string log = folder.file(std::string(c.what) + ".LOG");
        files.answers.push_back(log);
        {
            testsupport::TFileSizeLimit full(c.room);
            logic->InfoBtnClick();
        }
        std::vector<std::string> shown = lines();
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.front(), "Saving information log...");
        shown.erase(shown.begin());
        ASSERT_EQ(shown.size(), c.console.size()) << ::testing::PrintToString(shown);
        for (std::size_t i = 0; i < shown.size(); ++i) {
            const std::string& want = c.console[i];
            if (want.ends_with(" "))
                EXPECT_EQ(shown[i].rfind(want, 0), 0u) << shown[i];
            else
                EXPECT_EQ(shown[i], want);
        }
        EXPECT_EQ(view.messages.size(), 1u) << "one box";
        EXPECT_FALSE(logic->bRedirectLog());
        EXPECT_EQ(std::filesystem::exists(log), c.fileStays);
        if (c.fileStays) {
            const std::string text = readFile(log);
            EXPECT_EQ(text.size(), firstLineSize);
            EXPECT_TRUE(text.ends_with("] : " + first + "\r\n")) << text;
        }
    }
}

// --- The tools ------------------------------------------------------------------------

TEST_F(DiagnosticTools, InfoOnAMeterWithoutFeaturesWritesTheLogQuestionAndTheEnd)
{
    connect();
    show();
    view.toolBarChanges.clear();
    logic->InfoBtnClick();
    EXPECT_EQ(lines(), (std::vector<std::string>{"Saving information log...",
                                                 "Information log not saved (no file chosen)",
                                                 "Information collection complete", "No errors"}));
    // The tool bar was off while the tool ran and follows the meter after.
    EXPECT_EQ(view.toolBarChanges, (std::vector<bool>{false, true}));
    EXPECT_FALSE(logic->toolRunning());
}

TEST_F(DiagnosticTools, InfoCountsEachFailedApplicationStepAndRestartsTheApplication)
{
    struct Case {
        const char* name;
        CResponse stop, info;
        std::vector<std::string> tail;
    } cases[] = {
        {"details read",
         CResponse::rsOK,
         CResponse::rsOK,
         {"App Name:Dorvex", "App Date:", "App Version :3.3.82", "App Status:", "Completed", "No errors",
          "Information collection complete", "No errors"}},
        {"channel refused",
         CResponse::rsTimeOut,
         CResponse::rsOK,
         {"Could not secure communication channel", "Completed", "1 error", "Information collection complete",
          "1 error"}},
        {"no application",
         CResponse::rsOK,
         CResponse::rsError,
         {"Application invalid or missing", "Completed", "1 error", "Information collection complete", "1 error"}},
    };
    connect(THardwareFeatures{HardwareFeatures::hasApp});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        show();
        link.stopAppResult = c.stop;
        link.appInfoResult = c.info;
        link.startApps = 0;
        logic->InfoBtnClick();
        const std::vector<std::string> all = lines();
        ASSERT_GE(all.size(), c.tail.size() + 3);
        EXPECT_EQ(all[0], "Saving information log...");
        EXPECT_EQ(all[1], "Information log not saved (no file chosen)");
        EXPECT_EQ(all[2], "Checking App details ...");
        const std::vector<std::string> tail(all.end() - static_cast<std::ptrdiff_t>(c.tail.size()), all.end());
        for (std::size_t k = 0; k < tail.size(); ++k)
            EXPECT_EQ(tail[k].substr(0, c.tail[k].size()), c.tail[k]) << "line " << k;
        // Whatever failed, the meter's application runs again.
        EXPECT_EQ(link.startApps, 1);
    }
}

TEST_F(DiagnosticTools, AnApplicationTransferThatFailsSaysWhatTheMeterHoldsNow)
{
    connect(THardwareFeatures{HardwareFeatures::hasApp});
    show();
    const TEncryptSource plain;
    const std::string xbn = testsupport::WriteXBN(folder, "App.XBN", 192 * 5, 0x52, plain);
    struct Case {
        const char* name;
        std::string file;
        CResponse erase;
        int accepted;
        std::string last;
        bool meterTouched;
    } cases[] = {
        {"cancelled", "", CResponse::rsOK, -1, "No Application file selected - operation cancelled", false},
        {"damaged file", folder.write("Bad.XBN", "not pages"), CResponse::rsOK, -1,
         "Application file error - operation cancelled", false},
        {"erase refused", xbn, CResponse::rsError, -1,
         "Could not erase previous Application - operation cancelled", true},
        {"third page refused", xbn, CResponse::rsOK, 2,
         "Application transfer error - operation cancelled. The meter's application was erased: program it again "
         "before use.",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        files.answers.push_back(c.file);
        link.eraseResult = c.erase;
        link.pagesAccepted = c.accepted;
        link.pagesProgrammed = 0;
        link.appCalls.clear();
        view.gauges.clear();
        logic->AppBtnClick();
        ASSERT_FALSE(view.console.empty());
        EXPECT_EQ(view.console.back(), c.last);
        EXPECT_EQ(!link.appCalls.empty(), c.meterTouched);
        ASSERT_FALSE(view.gauges.empty());
        EXPECT_EQ(view.gauges.back(), 0) << "a failed tool leaves the gauge at 0";
        EXPECT_TRUE(view.toolBarEnabled);
    }
    EXPECT_EQ(link.pagesProgrammed, 2);
    // The last file chosen is kept for the next time.
    EXPECT_EQ(logic->sAppFile(), xbn);
}

// An application transfer belongs to the meter it started on: its cable
// pulled or another meter behind it, at any step, the transfer ends there,
// nothing more reaches the link, the console says what became of the meter
// before the failure line, and what the transfer left is noted for its own
// meter. A meter swapped after the last page gets no application details.
TEST_F(DiagnosticTools, AnApplicationTransferEndsWhenItsMeterLeavesTheLink)
{
    connect(THardwareFeatures{HardwareFeatures::hasApp});
    show();
    const std::string xbn = testsupport::WriteXBN(folder, "App.XBN", 192 * 5, 0x52, TEncryptSource());
    const std::string cable = TMeterLink::currentMeter().cableSerial;
    const TMeterKey first{cable, "M-FIRST"}, second{cable, "M-SECOND"};
    const std::string gone = "Transfer stopped: the meter (cable " + cable + ", meter M-FIRST) is not connected";
    const std::string other = "another meter is now connected (cable " + cable + ", meter M-SECOND)";
    const std::string erased = ". The meter's application was erased: program it again before use.";
    const struct {
        const char* name;
        std::string swapAfter;  // the call after which the meter goes
        int calls;              // that call's count
        bool pulled;            // no meter, or the second one
        std::vector<std::string> said;  // the tool's last lines
        bool firstIncomplete;
    } cases[] = {
        {"another meter after the stop", "StopApp", 1, false,
         {"Transfer stopped: " + other, "Could not erase previous Application - operation cancelled"}, false},
        {"cable pulled after two pages", "ProgramAppPage", 2, true,
         {gone, "Application transfer error - operation cancelled" + erased}, true},
        {"another meter after two pages", "ProgramAppPage", 2, false,
         {"Transfer stopped: " + other, "Application transfer error - operation cancelled" + erased}, true},
        // The header page and five data pages.
        {"another meter after the last page", "ProgramAppPage", 6, false,
         {"Success - New Application program transferred", "Checking App details ...",
          "Application details not read: " + other},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TLinkOperation::forgetIncomplete();
        TMeterLink::connected = true;
        reportMeterSerial("M-FIRST");
        link.appCalls.clear();
        std::size_t callsBeforeSwap = 0;
        int seen = 0;
        link.afterAppCall = [&](const std::string& name) {
            if (name != c.swapAfter || ++seen != c.calls)
                return;
            callsBeforeSwap = link.appCalls.size();
            if (c.pulled)
                TMeterLink::connected = false;
            else
                reportMeterSerial("M-SECOND");
        };
        files.answers.push_back(xbn);
        logic->AppBtnClick();
        link.afterAppCall = nullptr;
        ASSERT_NE(callsBeforeSwap, 0u) << "the meter was never swapped";
        EXPECT_EQ(std::vector<std::string>(link.appCalls.begin() + static_cast<std::ptrdiff_t>(callsBeforeSwap),
                                           link.appCalls.end()),
                  std::vector<std::string>{})
            << "reached the link after its meter went";
        const std::vector<std::string> all = lines();
        ASSERT_GE(all.size(), c.said.size());
        EXPECT_EQ(std::vector<std::string>(all.end() - static_cast<std::ptrdiff_t>(c.said.size()), all.end()), c.said);
        EXPECT_EQ(TLinkOperation::leftIncomplete(TLinkOperation::Kind::Application, first), c.firstIncomplete);
        EXPECT_FALSE(TLinkOperation::leftIncomplete(TLinkOperation::Kind::Application, second));
        EXPECT_EQ(view.gauges.back(), 0);
    }
    TMeterLink::connected = true;
    TLinkOperation::forgetIncomplete();
}

TEST_F(DiagnosticTools, ALinkThatRaisesEndsTheToolWithItsFailureLine)
{
    connect(THardwareFeatures{HardwareFeatures::hasApp},
            TSoftwareFeatures{SoftwareFeatures::hasRetrievableConfig});
    link.appModeRaises = true;
    show();
    logic->InfoBtnClick();
    ASSERT_FALSE(view.console.empty());
    EXPECT_EQ(view.console.back(), "SetAppMode is not offered by this meter - operation cancelled");
    EXPECT_EQ(view.messages, std::vector<std::string>{"SetAppMode is not offered by this meter"});
    EXPECT_EQ(view.gauges.back(), 0);
    EXPECT_TRUE(view.toolBarEnabled);
    EXPECT_FALSE(logic->toolRunning());
}

TEST_F(DiagnosticTools, SettingsCancelledOrWithoutALinkSayWhy)
{
    show();
    files.answers.push_back("");
    logic->SettingsBtnClick();
    EXPECT_EQ(view.console.back(), "No new System Settings file selected - operation cancelled");
    const std::string bcf = folder.write("Bad.BCF", "no settings here");
    files.answers.push_back(bcf);
    logic->SettingsBtnClick();
    EXPECT_EQ(view.console.back(), "System Settings file error - operation cancelled");
    EXPECT_EQ(logic->sNewAppFile(), bcf);
    EXPECT_NE(files.requests.back().filter.find("*.BSF"), std::string::npos);
}

TEST_F(DiagnosticTools, TheResetClearsTheConsoleAndAsksTheMainWindowsReset)
{
    connect();
    show();
    logic->StatusMessage(-3, "old line");
    logic->RestartBtnClick();
    EXPECT_EQ(lines(), std::vector<std::string>{"Resetting meter..."});
    EXPECT_EQ(program.resets, 1);
}

// A connection change while a tool runs waits for the tool's end: the
// tool bar stays off until then, and then follows the meter as it is.
TEST_F(DiagnosticTools, TheToolBarFollowsTheMeterButNotWhileAToolRuns)
{
    connect(THardwareFeatures{HardwareFeatures::hasApp});
    show();
    EXPECT_TRUE(view.appShown);
    EXPECT_FALSE(view.fpgaShown);
    view.duringPump = [&] {
        TMeterLink::connected = false;
        logic->ConnectionChanged();
        EXPECT_FALSE(view.toolBarEnabled) << "changed under a running tool";
    };
    logic->InfoBtnClick();
    EXPECT_FALSE(view.toolBarEnabled) << "the meter went during the tool";
    TMeterLink::connected = true;
    logic->ConnectionChanged();
    EXPECT_TRUE(view.toolBarEnabled);
    TMeterLink::link = nullptr;
    logic->ConnectionChanged();
    EXPECT_FALSE(view.appShown);
}

// --- The diagnostic data log ---------------------------------------------------------------

TEST_F(DiagnosticTools, TheDataLogStartsStopsAndTellsWhatBecameOfItsFile)
{
    connect();
    show();
    view.dialogAccepts = false;
    logic->ConfigLogBtnClick();
    EXPECT_FALSE(logic->bLogging());
    EXPECT_FALSE(view.logBtnEnabled);
    EXPECT_TRUE(view.configLogBtnEnabled);
    EXPECT_TRUE(link.appModes.empty());

    startDataLog();
    EXPECT_EQ(view.panel, "Logging...");
    EXPECT_TRUE(view.logBtnEnabled);
    EXPECT_FALSE(view.configLogBtnEnabled);
    EXPECT_EQ(link.appModes, std::vector<int>{2});
    for (int i = 0; i < 3; ++i)
        logic->ProcessMeterResultsMEx();
    EXPECT_EQ(view.recordsLogged.load(), 3);
    EXPECT_EQ(view.panel, "Log Smpl 3");
    EXPECT_EQ(logic->iLogCount(), 3);

    logic->LogBtnClick();
    EXPECT_EQ(view.panel, "Logfile Stored");
    EXPECT_EQ(link.appModes, (std::vector<int>{2, 5}));
    EXPECT_FALSE(view.logBtnEnabled);
    EXPECT_TRUE(view.configLogBtnEnabled);
    logic->ProcessMeterResultsMEx();
    EXPECT_EQ(view.recordsLogged.load(), 3) << "nothing logged after the stop";

    // A file that could not keep what was logged says so.
    startDataLog();
    view.lostReason = "the disk is full";
    logic->LogBtnClick();
    EXPECT_EQ(view.panel, "Logfile lost");
    ASSERT_FALSE(view.messages.empty());
    EXPECT_EQ(view.messages.back(), "Error : Can not write to Log file\nthe disk is full");
}

TEST_F(DiagnosticTools, TheDataLogEndsWhenTheWindowHidesOrAMeasurementArrivesHidden)
{
    connect();
    show();
    startDataLog();
    logic->FormHide();
    EXPECT_FALSE(logic->bLogging());
    EXPECT_EQ(view.logsClosed.load(), 1);
    EXPECT_EQ(view.panel, "Logfile Stored");

    // Hidden without the window's hide (a measurement comes first): the
    // file is closed and the buttons keep their states.
    startDataLog();
    view.showing = false;
    const int activity = view.activityChanges;
    logic->ProcessMeterResultsMEx();
    EXPECT_FALSE(logic->bLogging());
    EXPECT_EQ(view.logsClosed.load(), 2);
    EXPECT_TRUE(view.logBtnEnabled);
    EXPECT_EQ(view.activityChanges, activity) << "no activity while hidden";

    // A log that stopped itself (a record could not be written).
    show();
    startDataLog();
    logic->DataLogStopped("the file went");
    EXPECT_EQ(view.panel, "Log stopped");
    EXPECT_FALSE(logic->bLogging());
    EXPECT_FALSE(view.logBtnEnabled);
    logic->DataLogStopped("again");
    EXPECT_EQ(std::count(view.panels.begin(), view.panels.end(), "Log stopped"), 1);
}

// The data log's mode goes back to the meter the log started on only: a
// log that stopped for another meter leaves that meter's mode alone; its
// own meter behind another cable gets it back.
TEST_F(DiagnosticTools, TheDataLogGivesItsModeBackOnlyToItsOwnMeter)
{
    const struct {
        const char* name;
        const char* serialBehindTheOtherCable;
        std::vector<int> modesGiven;
    } cases[] = {{"another meter", "M-OTHER", {}}, {"the same meter", "M-LOGGED", {5}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TDiagnosticLink logged("FT-LOGGED");
        TMeterLink::link = &logged;
        TMeterLink::connected = true;
        reportMeterSerial("M-LOGGED");
        show();
        startDataLog();
        EXPECT_EQ(logged.appModes, std::vector<int>{2});

        TDiagnosticLink other("FT-OTHER");
        TMeterLink::link = &other;
        TMeterLink::connected = true;
        reportMeterSerial(c.serialBehindTheOtherCable);
        logic->DataLogStopped("the meter changed");
        EXPECT_EQ(other.appModes, c.modesGiven);
        EXPECT_EQ(view.panel, "Log stopped");
        EXPECT_FALSE(view.logBtnEnabled);
        EXPECT_TRUE(view.configLogBtnEnabled);
        TMeterLink::link = nullptr;
    }
}

TEST_F(DiagnosticTools, AStartWithAMeterThatRaisesStillLogs)
{
    connect();
    link.appModeRaises = true;
    show();
    startDataLog();
    EXPECT_EQ(view.messages, std::vector<std::string>{"SetAppMode is not offered by this meter"});
    logic->ProcessMeterResultsMEx();
    EXPECT_EQ(view.recordsLogged.load(), 1);
}

// --- The listeners on a library's thread -------------------------------------------------

class ThreadedDiagnosticTools : public DiagnosticTools {
protected:
    void SetUp() override
    {
        DiagnosticTools::SetUp();
        // Wired as the main window wires them.
        TMeterLink::addListener(nDiagnosticsMessage,
                                MakeProc<&TDiagnosticFormLogic::StatusMessageFromCache>(logic.get()));
        TMeterLink::addListener(nWaveForm, MakeProc<&TDiagnosticFormLogic::ProcessMeterResultsMEx>(logic.get()));
        TMeterLink::addListener(nConnect, MakeProc<&TDiagnosticFormLogic::ConnectionChanged>(logic.get()));
        TMeterLink::addListener(nDisconnect, MakeProc<&TDiagnosticFormLogic::ConnectionChanged>(logic.get()));
    }
    // Raises each kind from a thread of its own, as a library would.
    static void raiseFromLibrary(std::initializer_list<CNotification> kinds, int times = 1)
    {
        std::thread library([&] {
            for (int i = 0; i < times; ++i)
                for (CNotification kind : kinds)
                    TMeterLink::notifyListeners(kind);
        });
        library.join();
    }
};

TEST_F(ThreadedDiagnosticTools, EveryListenerReachesTheViewOnTheMainThreadOnly)
{
    connect(THardwareFeatures{HardwareFeatures::hasApp, HardwareFeatures::hasFPGA});
    show();
    startDataLog();
    const int activity = view.activityChanges;
    link.CommsMessage(nullptr, 29, 0, "a meter message");
    TMeterLink::connected = false;
    raiseFromLibrary({nDiagnosticsMessage, nDisconnect});
    raiseFromLibrary({nWaveForm}, 5);
    EXPECT_FALSE(view.offThread()) << "the window was touched on the library's thread";
    EXPECT_TRUE(view.console.empty());
    EXPECT_EQ(view.activityChanges, activity);
    EXPECT_EQ(view.recordsLogged.load(), 5) << "every measurement logged as it came";

    platform::processPosted();
    EXPECT_FALSE(view.offThread());
    EXPECT_EQ(lines(), std::vector<std::string>{"a meter message"});
    EXPECT_FALSE(view.toolBarEnabled) << "the tool bar follows the disconnection";
    EXPECT_EQ(view.activityChanges, activity + 1) << "five measurements, one repaint";
    EXPECT_EQ(view.panel, "Log Smpl 5");
}

// Each meter message gets its own line, with its own text, however late the
// main thread gets to them.
TEST_F(ThreadedDiagnosticTools, MessagesKeepTheirOwnTextAndOrder)
{
    show();
    std::thread library([this] {
        for (int i = 1; i <= 3; ++i) {
            link.CommsMessage(nullptr, 29, 0, "message " + std::to_string(i));
            TMeterLink::notifyListeners(nDiagnosticsMessage);
        }
    });
    library.join();
    platform::processPosted();
    EXPECT_EQ(lines(), (std::vector<std::string>{"message 1", "message 2", "message 3"}));
}

// A record count on its way to the main thread when "Stop log" is pressed
// never replaces what the stop shows.
TEST_F(ThreadedDiagnosticTools, ACountInFlightNeverOverwritesTheStop)
{
    connect();
    show();
    // The count waits for the main thread when the operator stops.
    startDataLog();
    raiseFromLibrary({nWaveForm});
    logic->LogBtnClick();
    platform::processPosted();
    EXPECT_EQ(view.panel, "Logfile Stored");

    // The count is handed over after the stop: the operator pressed the
    // button while the library was writing its record.
    startDataLog();
    std::atomic<bool> stopped{false};
    view.whileLogging = [&] {
        while (!stopped) {
            std::this_thread::yield();
        }
    };
    const int before = view.recordsLogged.load();
    std::thread library([] { TMeterLink::notifyListeners(nWaveForm); });
    while (view.recordsLogged.load() == before) {
        std::this_thread::yield();
    }
    logic->LogBtnClick();
    stopped = true;
    library.join();
    platform::processPosted();
    EXPECT_EQ(view.panel, "Logfile Stored");

    // Stopped and started again while the old log's count still waits: it
    // never shows over the new log's start.
    view.whileLogging = nullptr;
    startDataLog();
    raiseFromLibrary({nWaveForm});
    logic->LogBtnClick();
    startDataLog();
    platform::processPosted();
    EXPECT_EQ(view.panel, "Logging...");
    EXPECT_FALSE(view.offThread());
}

// The window goes while the library's work waits for the main thread:
// none of it runs.
TEST_F(ThreadedDiagnosticTools, WorkForAWindowThatWentNeverRuns)
{
    connect();
    show();
    startDataLog();
    link.CommsMessage(nullptr, 29, 0, "late message");
    raiseFromLibrary({nDiagnosticsMessage, nWaveForm, nConnect});
    TMeterLink::removeAllListeners();
    program.windows.clear();
    logic.reset();
    view.gone = true;
    platform::processPosted();
    EXPECT_EQ(view.callsAfterGone, 0);
    EXPECT_FALSE(view.offThread());
}

}  // namespace
