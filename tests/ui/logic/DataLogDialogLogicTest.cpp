// The diagnostic data log's dialog and writer on a recording view: which
// names close the dialog how, the header with and without the meter's
// configuration, new / appended / overwritten files, records scrambled and
// read back, a start during logging, a close while a record is being
// written, and a record that cannot be written.
#include "ui/logic/DataLogDialogLogic.h"

#include "core/ScramblerKeys.h"
#include "core/config/ConfigAccess.h"
#include "core/SavePath.h"
#include "tests/support/FakeLink.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/PlatformFixture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

class TDialogView final : public IDataLoggingDlgView {
public:
    std::string name;
    // Consumed front first, one per question; an empty queue gives Cancel, so a test that queues
    // nothing sees a cancelled overwrite/append choice.
    std::deque<CExistingFileAnswer> answers;
    std::vector<std::string> questions;
    std::vector<CModalResult> results;

    std::string fileName() const override { return name; }
    void setFileName(const std::string& n) override { name = n; }
    CExistingFileAnswer askExistingFile(const std::string& text) override
    {
        questions.push_back(text);
        // Cancel is the default when nothing is queued; the answer is popped only when one
        // existed.
        CExistingFileAnswer a = answers.empty() ? CExistingFileAnswer::Cancel : answers.front();
        if (!answers.empty())
            answers.pop_front();
        return a;
    }
    void setModalResult(CModalResult r) override { results.push_back(r); }
};

// Fills every byte of a measurement from the seed so records differ from each other. Byte i is the
// low 8 bits of seed + 13·i + i/512; for seed 1, byte 0 is 1, byte 1 is 14, and byte 512 is (1 +
// 6656 + 1) mod 256 = 2.
SMeasurementExt measurement(unsigned seed)
{
    SMeasurementExt m{};
    auto* b = reinterpret_cast<std::uint8_t*>(&m);
    for (std::size_t i = 0; i < sizeof m; ++i)
        b[i] = static_cast<std::uint8_t>(seed + i * 13 + (i >> 9));
    return m;
}

// Splits on CRLF only, so a lone LF stays inside a line. Empty lines between two CRLFs are kept,
// and a trailing CRLF adds no empty last line because start then equals the size.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        // Skips the two characters of the CRLF; when no CRLF was found, end is the size and the
        // loop ends.
        start = end + 2;
    }
    return lines;
}

// Header line that the fixture's fixed clock yields; the clock's 250 ms are not shown in it.
const std::string Created = "Log File created : 14:03:07 Tuesday 25 December 2018";

class DataLogDialogLogic : public testsupport::PlatformTest {
protected:
    // Each test starts with a fresh logic bound to the scripted view, a fixed clock, no
    // configuration block in the header, and a name inside the test's temporary folder.
    void SetUp() override
    {
        PlatformTest::SetUp();
        logic = std::make_unique<TDataLoggingDlgLogic>(view);
        // A fixed time makes header and record lines comparable as whole strings.
        logic->now = [] { return EncodeDateTime(2018, 12, 25, 14, 3, 7, 250); };
        logic->configurationSource = [](TIniFile&) { return false; };
        view.name = folder.file("diag.XLF");
    }
    void TearDown() override
    {
        // The logic is destroyed before the platform is torn down, so anything it still holds is
        // released while the platform exists.
        logic.reset();
        PlatformTest::TearDown();
    }
    std::vector<std::string> fileLines() const { return linesOf(folder.read("diag.XLF")); }

    testsupport::TempFolder folder;
    TDialogView view;
    std::unique_ptr<TDataLoggingDlgLogic> logic;
};

// The tests with a second thread (the sanitizer run picks them by name).
class ThreadedDataLogDialogLogic : public DataLogDialogLogic {};

TEST_F(DataLogDialogLogic, NamesWithoutFileOrFolderAreSaidAndKeepTheDialogOpen)
{
    const struct {
        std::string name;
        std::string message;
    } cases[] = {
        {"", "No filename specified"},
        {folder.path() + "/", "No Log fileName"},
        {"diag.XLF", "No folder specified for the log file <diag.XLF>"},
        {folder.file("none/diag.XLF"), "Can not access or create directory<" + folder.file("none/") + ">"},
    };
    // Each case must leave the dialog open (mrNone), open no file, and add exactly one message
    // with the expected text.
    for (const auto& c : cases) {
        view.name = c.name;
        view.results.clear();
        // Message count before the click, so the check below proves one new message per case.
        const int asked = prompt().size();
        logic->Acceptclick();
        EXPECT_EQ(view.results, std::vector<CModalResult>{CModalResult::mrNone}) << c.name;
        EXPECT_FALSE(logic->bLogfileOpen()) << c.name;
        EXPECT_EQ(prompt().size(), asked + 1) << c.name;
        EXPECT_EQ(prompt().last().text, c.message) << c.name;
    }
}

// A plain name goes to the default folder, as the data logging page's: the
// folder is made when missing (one that cannot be made is said) and the
// field shows where the log went; a name with a folder of its own stays.
TEST_F(DataLogDialogLogic, APlainNameGoesToTheDefaultFolderMadeWhenMissing)
{
    // The default folder two levels below the temporary folder does not exist yet, so accepting
    // must create it.
    logic->defaultFolder = TDefaultLogFolder(folder.file("made/XLF"));
    view.name = "diag.XLF";
    logic->Acceptclick();
    EXPECT_EQ(view.results, std::vector<CModalResult>{CModalResult::mrOk}) << prompt().last().text;
    EXPECT_EQ(view.name, folder.file("made/XLF/diag.XLF"));
    ASSERT_TRUE(logic->bLogfileOpen());
    EXPECT_EQ(logic->logFileName(), folder.file("made/XLF/diag.XLF"));
    logic->closeLogfile();
    // Three lines: the start marker, the creation time and the format line, with no records.
    EXPECT_EQ(linesOf(folder.read("made/XLF/diag.XLF")).size(), 3u);

    view.name = folder.file("own.XLF");
    view.results.clear();
    logic->Acceptclick();
    EXPECT_EQ(view.results, std::vector<CModalResult>{CModalResult::mrOk}) << prompt().last().text;
    EXPECT_EQ(logic->logFileName(), folder.file("own.XLF"));
    logic->closeLogfile();

    // A regular file stands where a folder is needed, so the folder below it cannot be made and
    // the dialog stays open.
    const std::string blocked = folder.write("blocker", "") + "/XLF";
    logic->defaultFolder = TDefaultLogFolder(blocked);
    view.name = "diag.XLF";
    view.results.clear();
    logic->Acceptclick();
    EXPECT_EQ(view.results, std::vector<CModalResult>{CModalResult::mrNone});
    EXPECT_FALSE(logic->bLogfileOpen());
    // The message names the folder with a trailing slash.
    EXPECT_EQ(prompt().last().text, "Can not access or create directory<" + blocked + "/>");
}

TEST_F(DataLogDialogLogic, ANewFileGetsTheHeaderWithOrWithoutTheConfiguration)
{
    // The default source returns false, so the header has no initialisation block.
    logic->Acceptclick();
    EXPECT_EQ(view.results, std::vector<CModalResult>{CModalResult::mrOk});
    ASSERT_TRUE(logic->bLogfileOpen());
    logic->closeLogfile();
    EXPECT_EQ(fileLines(), (std::vector<std::string>{":LOGGING START ================", Created,
                                                     "3.2(1.0) : Size 2136"}));

    logic->configurationSource = [](TIniFile& ini) {
        // The configuration goes through an ini with this fixed name; its content then becomes the
        // block ahead of the logging header.
        EXPECT_EQ(ini.FileName(), "$$$TMP_BCF$$$");
        ini.WriteString("Settings", "Data", "0A0B");
        return true;
    };
    view.answers = {CExistingFileAnswer::Overwrite};
    logic->Acceptclick();
    logic->closeLogfile();
    // The ini's section and key are written between the initialisation marker and two empty lines,
    // then the usual three header lines follow.
    EXPECT_EQ(fileLines(), (std::vector<std::string>{":INITIALISATION START =========", "[Settings]", "Data=0A0B", "",
                                                     "", ":LOGGING START ================", Created,
                                                     "3.2(1.0) : Size 2136"}));

    // A source that raises leaves the header without it.
    logic->configurationSource = [](TIniFile&) -> bool { throw EConfigAccessError("SaveBinaryToIni not implemented"); };
    // The file now exists from the run above, so an Overwrite answer is queued to get past the
    // question.
    view.answers = {CExistingFileAnswer::Overwrite};
    logic->Acceptclick();
    logic->closeLogfile();
    EXPECT_EQ(fileLines().front(), ":LOGGING START ================");
}

// A link without a configuration check (as Kiv3_3 and Dorvex) whose accessor
// writes a known block.
class TAccess final : public TConfigAccess {
public:
    // Always succeeds with one known key, so the header's block can be checked line by line.
    bool SaveBinaryToIni(TMemIniFile& ini) override
    {
        ini.WriteString("Header", "Model", "Kiv3_3");
        return true;
    }
};
class TUncheckedLink final : public TFakeLink {
public:
    TAccess access;
    // Raises instead of checking, so the logic must get the configuration through the accessor
    // alone.
    bool CheckConfiguration() override { raise("CheckConfiguration not supported by Kiv3_3"); }
    TConfigAccess* oConfiguration() override { return &access; }
};

TEST_F(DataLogDialogLogic, TheLinksConfigurationGoesIntoTheHeaderWhenItHasNoCheck)
{
    // The link is a local of this test, so the fixture must not free it.
    freeLinkOnTearDown = false;
    TUncheckedLink link;
    TMeterLink::link = &link;
    logic->configurationSource = &TDataLoggingDlgLogic::LinkConfiguration;

    // While not connected, the link's configuration is not asked for and the header starts with
    // the logging marker.
    TMeterLink::connected = false;
    logic->Acceptclick();
    logic->closeLogfile();
    EXPECT_EQ(fileLines().front(), ":LOGGING START ================") << "not connected: no configuration";

    TMeterLink::connected = true;
    view.answers = {CExistingFileAnswer::Overwrite};
    logic->Acceptclick();
    logic->closeLogfile();
    const auto lines = fileLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], ":INITIALISATION START =========");
    EXPECT_EQ(lines[1], "[Header]");
    EXPECT_EQ(lines[2], "Model=Kiv3_3");
    // Static link state is reset so later tests do not see a pointer to this local.
    TMeterLink::connected = false;
    TMeterLink::link = nullptr;
}

TEST_F(DataLogDialogLogic, ExistingFilesAreAppendedToOverwrittenOrLeft)
{
    const SMeasurementExt m = measurement(1);
    // Header plus one record gives four lines.
    logic->Acceptclick();
    logic->LogData(&m, true);
    logic->closeLogfile();
    ASSERT_EQ(fileLines().size(), 4u);

    // Cancel keeps the dialog open and the file as it was.
    logic->Acceptclick();
    EXPECT_EQ(view.results.back(), CModalResult::mrNone);
    EXPECT_FALSE(logic->bLogfileOpen());
    // The question names the file without its folder or extension, then the full path in brackets,
    // joined by CRLF.
    EXPECT_EQ(view.questions.back(), "File : diag\r\n(" + view.name +
                                         ")\r\nalready exists. Please select to overwrite or append.");

    view.answers = {CExistingFileAnswer::Append};
    logic->Acceptclick();
    EXPECT_EQ(view.results.back(), CModalResult::mrOk);
    // Appending starts the count from zero; the first record then returns 1.
    EXPECT_EQ(logic->iLogCount(), 0) << "counted from the file's choice";
    EXPECT_EQ(logic->LogData(&m, true), 1);
    logic->closeLogfile();
    auto lines = fileLines();
    ASSERT_EQ(lines.size(), 5u) << "a record line only";
    // The same bytes at the same fixed time give an identical scrambled line, so the scrambled
    // line depends only on those two.
    EXPECT_EQ(lines[3], lines[4]) << "same record, same time: the same line";

    view.answers = {CExistingFileAnswer::Overwrite};
    logic->Acceptclick();
    logic->closeLogfile();
    // Overwriting truncates the file: the record lines are gone and a fresh three-line header is
    // written.
    EXPECT_EQ(fileLines().size(), 3u) << "a new header, no records";
}

TEST_F(DataLogDialogLogic, AFileThatCannotBeMadeKeepsTheDialogOpenAndSaysWhy)
{
    // A folder at the log's path makes the file impossible to create; the message adds the reason
    // from NotRegularFileMessage.
    std::filesystem::create_directory(folder.file("dir.XLF"));
    view.name = folder.file("dir.XLF");
    logic->Acceptclick();
    EXPECT_EQ(view.results, std::vector<CModalResult>{CModalResult::mrNone});
    EXPECT_FALSE(logic->bLogfileOpen());
    EXPECT_EQ(prompt().last().text,
              "Can not create log file :" + view.name + "\n" + NotRegularFileMessage(view.name, "a folder"));

    // A header that cannot be written: the file made new is not left
    // behind empty.
    view.name = folder.write("full.XLF", "");
    view.answers = {CExistingFileAnswer::Overwrite};
    {
        // The size limit holds only inside this block, so the header write fails while later steps
        // run without it.
        testsupport::TFileSizeLimit limit(0);
        logic->Acceptclick();
    }
    EXPECT_EQ(view.results.back(), CModalResult::mrNone);
    EXPECT_FALSE(logic->bLogfileOpen());
    EXPECT_EQ(prompt().last().text, "Can not write to log file :" + view.name + "\n" + view.name + ": File too large");
    // The file was truncated for overwriting; after the failed header it is removed rather than
    // left empty.
    EXPECT_FALSE(std::filesystem::exists(view.name)) << "an empty file left behind";
    // The same for a file that was not there.
    view.name = folder.file("new.XLF");
    {
        testsupport::TFileSizeLimit limit(0);
        logic->Acceptclick();
    }
    EXPECT_EQ(prompt().last().text, "Can not write to log file :" + view.name + "\n" + view.name + ": File too large");
    EXPECT_FALSE(std::filesystem::exists(view.name)) << "an empty file left behind";
}

TEST_F(DataLogDialogLogic, RecordsAreScrambledPerLineOrWrittenPlain)
{
    const SMeasurementExt first = measurement(7), second = measurement(99);
    // With no open file a record is not counted and the count stays 0.
    EXPECT_EQ(logic->LogData(&first, true), 0) << "no file: nothing written";
    // Starts the log directly with the format line for the record size, bypassing the dialog.
    ASSERT_TRUE(logic->okStartLogFile(view.name, XlfFormatLine(sizeof(SMeasurementExt))));
    int ms = 250;
    // The clock reads ms from the test, so two records can get different millisecond fields.
    logic->now = [&ms] { return EncodeDateTime(2018, 12, 25, 14, 3, 7, ms); };
    EXPECT_EQ(logic->LogData(&first, true), 1);
    ms = 750;
    EXPECT_EQ(logic->LogData(&second, true), 2);
    // With the encode flag false the bytes are written as plain hex.
    EXPECT_EQ(logic->LogData(&first, false), 3);
    SExtendedCapture capture{};
    std::memset(&capture, 0x5A, sizeof capture);
    // The capture overload writes its own bytes, counted like a measurement.
    EXPECT_EQ(logic->LogData(capture, false), 4);
    // A null record is skipped and the count stays at 4.
    EXPECT_EQ(logic->LogData(nullptr, true), 4);
    logic->closeLogfile();
    EXPECT_EQ(logic->LogData(&first, true), 4) << "closed: nothing written";

    const auto lines = fileLines();
    ASSERT_EQ(lines.size(), 7u);
    // The line key is the time without milliseconds as 8 hex digits; with ".250:" that is the
    // 13-character prefix, e.g. 8 + 5 = 13.
    const std::string key = HexDigits(DateTimeToSDateTime(EncodeDateTime(2018, 12, 25, 14, 3, 7, 0)), 8);
    EXPECT_EQ(lines[3].substr(0, 13), key + ".250:");
    EXPECT_EQ(lines[4].substr(0, 13), key + ".750:");
    // Length of one record line without its CRLF.
    EXPECT_EQ(lines[3].size(), 17017u);
    EXPECT_EQ(lines[5].substr(13), BytesToHex(&first, sizeof first)) << "bEncode False";
    EXPECT_EQ(lines[6].substr(13), BytesToHex(&capture, sizeof capture));
    // The same record scrambled and plain give different text, so scrambling did change the bytes.
    EXPECT_NE(lines[3].substr(13), lines[5].substr(13));

    const SMeasurementExt* sent[] = {&first, &second};
    for (int i = 0; i < 2; ++i) {
        // A fresh reader for each line, as each line is scrambled on its own; reading must give
        // back the exact bytes sent.
        TScrambler reader(ScramblerKeys().byDiagnosticLogKey);
        std::uint32_t k = 0;
        int msBack = 0;
        std::vector<std::uint8_t> bytes;
        ASSERT_TRUE(XlfReadRecordLine(lines[3 + static_cast<std::size_t>(i)], &reader, k, msBack, bytes));
        ASSERT_EQ(bytes.size(), sizeof(SMeasurementExt));
        EXPECT_EQ(std::memcmp(bytes.data(), sent[i], bytes.size()), 0) << "record " << i;
    }
}

TEST_F(DataLogDialogLogic, AStartDuringLoggingEndsThatLog)
{
    ASSERT_TRUE(logic->okStartLogFile(view.name, "3.2(1.0) : Size 2136"));
    EXPECT_FALSE(logic->okStartLogFile(folder.file("other.XLF"), "3.2(1.0) : Size 2136"));
    EXPECT_FALSE(logic->bLogfileOpen());
    EXPECT_FALSE(std::filesystem::exists(folder.file("other.XLF")));
    EXPECT_NE(logic->lastError().find("has been closed"), std::string::npos);
}

TEST_F(ThreadedDataLogDialogLogic, ClosingWaitsForARecordBeingWritten)
{
    // The fourth record's line is held up while it is being made (its
    // time is read under the writer's lock), until the test lets it go.
    std::mutex gateLock;
    // Holds the clock on its fourth call until the test opens the gate, so a record stays
    // mid-write under the writer's lock.
    std::condition_variable gate;
    bool open = false;
    std::atomic<int> times{0};
    logic->now = [&] {
        if (++times == 4) {
            std::unique_lock<std::mutex> hold(gateLock);
            gate.wait(hold, [&] { return open; });
        }
        return Now();
    };
    const std::string file = folder.file("held.XLF");
    ASSERT_TRUE(logic->okStartLogFile(file, "")) << logic->lastError();
    const std::size_t header = std::filesystem::file_size(file);
    times = 0;  // the header's time was read too

    const SMeasurementExt m = measurement(3);
    std::atomic<int> written{0};
    // Plays the library's thread, writing eight records; written keeps the count the last call
    // returned.
    std::thread library([&] {
        for (int i = 0; i < 8; ++i)
            written = logic->LogData(&m, true);
    });
    // Polls for up to 20 s until the fourth clock call has started and is blocked.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (times < 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(times.load(), 4) << "the fourth record never came";
    // The held record must be seen as in progress before the close begins.
    ASSERT_TRUE(logic->bWritingLog()) << "the fourth record is being written";

    std::atomic<bool> closed{false};
    // Closing runs on its own thread, as it is expected to block while the record is held.
    std::thread closer([&] {
        logic->closeLogfile();
        closed = true;
    });
    // The record is held, so the close cannot have ended: a close seen done
    // here did not wait for it.
    std::this_thread::sleep_for(200ms);
    // 200 ms after starting, the close must still be waiting.
    EXPECT_FALSE(closed) << "the close waits for the write";
    {
        std::lock_guard<std::mutex> let(gateLock);
        open = true;
    }
    // Releasing the gate lets the held record finish, then the close, then the remaining records,
    // which find no file.
    gate.notify_all();
    closer.join();
    library.join();
    EXPECT_TRUE(closed);
    // Records five to eight find the log closed, so they write nothing and return the count of 4.
    EXPECT_EQ(written.load(), 4) << "the held record is written whole, nothing after the close";
    // A record line of 17017 characters plus its CRLF; the file must grow by four whole lines.
    const std::size_t lineSize = 17019;
    EXPECT_EQ(std::filesystem::file_size(file), header + 4 * lineSize) << "whole lines only";
}

TEST_F(ThreadedDataLogDialogLogic, ARecordThatCannotBeWrittenStopsLoggingAndSaysSoOnTheMainThread)
{
    std::vector<std::string> stopped;
    logic->OnLogStopped = [&](const std::string& reason) { stopped.push_back(reason); };
    const std::string full = folder.write("full.XLF", "");
    // An existing file is appended to, so no header is written and the start succeeds before the
    // limit applies.
    ASSERT_TRUE(logic->okStartLogFile(full, "")) << "appended: no header to write";
    const SMeasurementExt m = measurement(5);
    {
        testsupport::TFileSizeLimit limit(0);
        // The failing record is not counted, so the count stays 0.
        std::thread library([&] { EXPECT_EQ(logic->LogData(&m, true), 0); });
        library.join();
    }
    EXPECT_FALSE(logic->bLogfileOpen());
    // The failure is only posted from the writing thread; nothing is shown until posted work runs.
    EXPECT_TRUE(prompt().empty()) << "not from the library's thread";
    // Runs the posted work on the main thread, where the message is shown and the stop callback
    // runs.
    platform::processPosted();
    const std::string message = "Error : Can not write to Log file\n" + full + ": File too large";
    EXPECT_EQ(prompt().last().text, message);
    EXPECT_TRUE(prompt().last().onMainThread);
    // The stop callback gets the same text as the message.
    EXPECT_EQ(stopped, std::vector<std::string>{message});
}

// The status of a meter whose own serial is `serial`.
void reportMeterSerial(const char* serial)
{
    SOSStatus status{};
    // Copies at most one byte less than the field, so the zeroed last byte keeps the serial
    // terminated.
    std::strncpy(status.Board.chSerialNumber, serial, sizeof status.Board.chSerialNumber - 1);
    TMeterLink::storeOSStatus(status);
}

// The log belongs to the meter it started on. A record of the log's own
// connection is that meter's, also when the link has moved on before it is
// written; a later connection's first record is checked against the meter
// behind the link: the same meter again and the log goes on, another and it
// stops before that record, told on the main thread.
TEST_F(DataLogDialogLogic, RecordsOfAnotherMeterStopTheLogBeforeTheirFirst)
{
    std::vector<std::string> stopped;
    // Collects each reason the log gives for stopping itself.
    logic->OnLogStopped = [&](const std::string& reason) { stopped.push_back(reason); };
    TFakeLink first("FTA001");
    TMeterLink::link = &first;
    first.CommsConnect(nullptr, "FTA001");
    reportMeterSerial("MA001");
    ASSERT_TRUE(logic->okStartLogFile(view.name, "")) << logic->lastError();
    std::vector<SMeasurementExt> logged;
    // Logs one record tagged with a connection generation and keeps it in logged only when the
    // count rose.
    auto log = [&](unsigned seed, std::uint32_t connection) {
        const SMeasurementExt m = measurement(seed);
        const int before = logic->iLogCount();
        if (logic->LogData(&m, true, connection) > before)
            logged.push_back(m);
    };
    // Generation of the connection the log started on.
    const std::uint32_t started = TMeterLink::linkGeneration();
    log(1, started);
    first.CommsDisconnect(nullptr);
    log(2, started);                          // taken before the pull
    // The generation after the pull has no meter behind it, so this record is dropped without
    // stopping the log.
    log(3, TMeterLink::linkGeneration());     // no meter: not the log's
    first.CommsConnect(nullptr, "FTA001");    // the same cable, the same meter
    const std::uint32_t again = TMeterLink::linkGeneration();
    // Reconnecting the same cable reports the same meter, so the new generation's records are
    // accepted: records 1, 2, 4 and 5 make four.
    log(4, again);
    log(5, again);
    EXPECT_EQ(logged.size(), 4u);
    EXPECT_TRUE(logic->bLogfileOpen());

    // The program goes over to another meter behind another cable.
    first.CommsDisconnect(nullptr);
    // Generation of the gap between the two cables.
    const std::uint32_t between = TMeterLink::linkGeneration();
    TFakeLink other("FTB002");
    TMeterLink::link = &other;
    other.CommsConnect(nullptr, "FTB002");
    reportMeterSerial("MB002");
    // Tagged with the earlier generation, so it still counts as the first meter's and is written.
    log(6, again);    // taken before the swap: still the first meter's
    // A connection that ended unchecked is dropped without stopping the log.
    log(7, between);  // a connection over before it was checked
    EXPECT_EQ(logged.size(), 5u);
    EXPECT_TRUE(logic->bLogfileOpen());
    EXPECT_TRUE(stopped.empty());
    // The first record of the new connection is checked against the meter behind the link; another
    // meter stops the log before writing it, and the next record finds it closed.
    log(8, TMeterLink::linkGeneration());
    log(9, TMeterLink::linkGeneration());
    EXPECT_FALSE(logic->bLogfileOpen());
    EXPECT_EQ(logged.size(), 5u) << "a record of the other meter was logged";
    // The stop is posted, not shown inside the write; processing posted work then gives the
    // message.
    EXPECT_TRUE(prompt().empty()) << "told on the main thread, not inside the write";
    platform::processPosted();
    const std::string told =
        "Diagnostic data logging has been stopped: the log was started on the meter (cable FTA001, meter MA001) "
        "and another meter is now connected (cable FTB002, meter MB002); its records are not logged";
    EXPECT_EQ(prompt().last().text, told);
    EXPECT_EQ(stopped, std::vector<std::string>{told});
    // An empty string from the close means no error.
    EXPECT_EQ(logic->closeLogfile(), "") << "what was logged is stored";

    const std::vector<std::string> lines = fileLines();
    // Three header lines plus one line for each accepted record, read back in order.
    ASSERT_EQ(lines.size(), 3 + logged.size());
    for (std::size_t i = 0; i < logged.size(); ++i) {
        TScrambler reader(ScramblerKeys().byDiagnosticLogKey);
        std::uint32_t key = 0;
        int ms = 0;
        std::vector<std::uint8_t> bytes;
        ASSERT_TRUE(XlfReadRecordLine(lines[3 + i], &reader, key, ms, bytes));
        ASSERT_EQ(bytes.size(), sizeof(SMeasurementExt));
        EXPECT_EQ(std::memcmp(bytes.data(), &logged[i], bytes.size()), 0) << "record " << i;
    }
    // Clears the static link so later tests do not see this local.
    TMeterLink::link = nullptr;
}

// A log that stopped itself is over for a start that its report leads to,
// although the writing thread has not yet left the write: the next log
// starts.
TEST_F(ThreadedDataLogDialogLogic, ALogStartedRightAfterOneStoppedItselfStarts)
{
    std::vector<std::string> stopped;
    logic->OnLogStopped = [&](const std::string& reason) { stopped.push_back(reason); };
    std::mutex heldLock;
    std::condition_variable held;
    bool posted = false, letGo = false;
    // Holds the writing thread right after it has posted its stop, at most 5 s, so a start can run
    // while that thread is still inside the write.
    logic->afterStopPosted = [&] {
        std::unique_lock<std::mutex> hold(heldLock);
        posted = true;
        held.notify_all();
        // Until the start below is over; a start that waits for this
        // writer would wait for ever, so the hold is bounded.
        held.wait_for(hold, 5s, [&] { return letGo; });
    };
    ASSERT_TRUE(logic->okStartLogFile(folder.write("full.XLF", ""), "")) << "appended: no header to write";
    const SMeasurementExt m = measurement(7);
    // Kept in an optional so the limit can be lifted before the next log starts.
    std::optional<testsupport::TFileSizeLimit> full;
    full.emplace(0);
    // A record that cannot be written, on the library's thread.
    std::thread library([&] { logic->LogData(&m, true); });
    {
        std::unique_lock<std::mutex> wait(heldLock);
        // Waits up to 20 s for the failed record to post its stop.
        ASSERT_TRUE(held.wait_for(wait, 20s, [&] { return posted; })) << "the record never failed";
    }
    // The limit is lifted so the next log's header can be written.
    full.reset();
    platform::processPosted();
    EXPECT_EQ(stopped.size(), 1u);

    // Runs while the stopped writer is still held; it must not wait for that writer.
    const bool started = logic->okStartLogFile(folder.file("next.XLF"), "3.2(1.0) : Size 2136");
    {
        std::lock_guard<std::mutex> let(heldLock);
        letGo = true;
    }
    held.notify_all();
    library.join();
    // Checked after the writer is let go so a failure still lets the thread join.
    EXPECT_TRUE(started) << logic->lastError();
    EXPECT_TRUE(logic->bLogfileOpen());
    EXPECT_EQ(logic->logFileName(), folder.file("next.XLF"));
}

TEST_F(DataLogDialogLogic, TheFileNameInAnIniFile)
{
    TIniFile ini;
    // The stored name has spaces before and after it; loading trims both ends but keeps the inner
    // space.
    ini.WriteString("DataLogging", "File", "  /data/run 1.XLF ");
    logic->LoadSettings(ini);
    EXPECT_EQ(view.name, "/data/run 1.XLF");
    view.name = "/data/run 2.XLF";
    // Saving writes the name the view shows now.
    logic->SaveSettings(ini);
    EXPECT_EQ(ini.ReadString("DataLogging", "File", ""), "/data/run 2.XLF");
}

}  // namespace
