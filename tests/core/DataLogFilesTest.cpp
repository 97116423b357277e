// The two data log file forms: RFC 4180 fields and "." numbers whatever the
// user's separator, the log file's append and create modes and its failures,
// the extended log's header, record lines and time keys, a record read back
// with the log's key; and the link's configuration check that the extended
// log's header relies on.
#include "core/DataLogFiles.h"
#include "core/SavePath.h"

#include "core/FormatSettings.h"
#include "core/IniFile.h"
#include "core/OpenLogFiles.h"
#include "core/MeterRecords.h"
#include "core/Scrambler.h"
#include "core/ScramblerKeys.h"
#include "tests/support/FakeLink.h"
#include "tests/support/PlatformFixture.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

// The user's number format for one scope.
struct TFormatScope {
    explicit TFormatScope(TFormatSettings settings) : saved(FormatSettings()) { SetFormatSettings(settings); }
    ~TFormatScope() { SetFormatSettings(saved); }
    TFormatSettings saved;
};

TEST(CsvFields, QuotedOnlyWhenTheyMustBe)
{
    const struct {
        const char* text;
        const char* field;
    } cases[] = {
        {"Flow", "Flow"},
        {"", ""},
        {" Total (litre) ", " Total (litre) "},
        {"On (Latched)", "On (Latched)"},
        {"Tue, 25 Dec", "\"Tue, 25 Dec\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\rhere", "\"cr\rhere\""},
        {"\"", "\"\"\"\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CsvField(c.text), c.field) << c.text;
    EXPECT_EQ(CsvRecord({"a", "b,c", "", "d\"e"}), "a,\"b,c\",,\"d\"\"e\"");
}

// A header line read back: every record CsvRecord writes splits into its
// fields again; lines it never writes are refused.
TEST(CsvFields, ALineSplitsBackIntoItsFields)
{
    const std::vector<std::vector<std::string>> records = {
        {"Flow (l/min)"},
        {"Date/Time", "Flow (l/min)", "Total (litre)"},
        {"Lumetto, bench \"A\"", ""},
        {"", "", ""},
        {"\"", ",", "a\"\"b"},
    };
    for (const auto& r : records) {
        std::vector<std::string> back;
        EXPECT_TRUE(CsvSplit(CsvRecord(r), back)) << CsvRecord(r);
        EXPECT_EQ(back, r) << CsvRecord(r);
    }
    for (const char* bad : {"a\"b", "\"open", "\"closed\"after", "x,\"y"}) {
        std::vector<std::string> fields;
        EXPECT_FALSE(CsvSplit(bad, fields)) << bad;
    }
}

// The first lines of a log to append to, read without waiting on anything
// that is not a file, and no more of it than the cap.
TEST(LogFileHead, ReadsTheFirstLinesOfARegularFileOnly)
{
    testsupport::TempFolder folder;
    std::vector<std::string> lines;
    std::uint64_t size = 0;
    std::string error;
    const std::string name = folder.write("log.CSV", "Run\r\nFlow (l/min)\nrow\r\n");
    ASSERT_EQ(ReadLogFileHead(name, 2, lines, size, error), TLogHeadRead::Read) << error;
    EXPECT_EQ(lines, (std::vector<std::string>{"Run", "Flow (l/min)"}));
    EXPECT_EQ(size, 23u);
    // A line the cap cuts is left out; one the file ends in is kept.
    ASSERT_EQ(ReadLogFileHead(name, 5, lines, size, error, 8), TLogHeadRead::Read);
    EXPECT_EQ(lines, std::vector<std::string>{"Run"});
    ASSERT_EQ(ReadLogFileHead(folder.write("end.CSV", "a\r\nb"), 5, lines, size, error), TLogHeadRead::Read);
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(ReadLogFileHead(folder.write("empty.CSV", ""), 5, lines, size, error), TLogHeadRead::Read);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(size, 0u);

    // A named pipe nobody writes would block a plain open: it is not
    // opened for a read that never ends, and neither is a device.
    const std::string fifo = folder.file("pipe.CSV");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(ReadLogFileHead(fifo, 2, lines, size, error), TLogHeadRead::NotRegular);
    EXPECT_EQ(ReadLogFileHead("/dev/zero", 2, lines, size, error), TLogHeadRead::NotRegular);
    EXPECT_EQ(ReadLogFileHead(folder.file("none.CSV"), 2, lines, size, error), TLogHeadRead::Failed);
    EXPECT_NE(error.find("none.CSV"), std::string::npos) << error;
}

TEST(CsvFields, NumbersUseThePointWhateverTheUsersSeparator)
{
    for (const TFormatSettings format : {TFormatSettings{'.', ','}, TFormatSettings{',', '.'}}) {
        TFormatScope scope(format);
        SCOPED_TRACE(std::string("separator ") + format.DecimalSeparator);
        EXPECT_EQ(CsvSigDigits(6, 12.5f), "12.5");
        EXPECT_EQ(CsvSigDigits(6, 15.0), "15");
        EXPECT_EQ(CsvSigDigits(6, -0.0123456), "-0.01235");
        EXPECT_EQ(CsvSigDigits(6, 1234567.0), "1234567");
        EXPECT_EQ(CsvFixed(1234.5, 2), "1234.50");
        EXPECT_EQ(CsvFixed(0.25, 2), "0.25");
    }
}

TEST(CsvFields, DayAndMonthNamesAreEnglish)
{
    const TDateTime christmas = EncodeDateTime(2018, 12, 25, 14, 3, 7, 0);
    EXPECT_EQ(FormatDateTime("ddd dd mmm yyyy hh:nn:ss", christmas, EnglishDateNames()), "Tue 25 Dec 2018 14:03:07");
    EXPECT_EQ(FormatDateTime(XlfCreatedPattern, christmas, EnglishDateNames()), "14:03:07 Tuesday 25 December 2018");
}

// --- The file ----------------------------------------------------------------

TEST(LogTextFile, AppendsAfterTheLastLineAndCreatesAnew)
{
    testsupport::TempFolder folder;
    std::string error;
    const struct {
        const char* before;
        TLogTextFile::TOpenMode mode;
        const char* after;
    } cases[] = {
        {"a,b\r\n", TLogTextFile::TOpenMode::Append, "a,b\r\nx\r\n"},
        {"a,b", TLogTextFile::TOpenMode::Append, "a,b\r\nx\r\n"},
        {"", TLogTextFile::TOpenMode::Append, "x\r\n"},
        {"a,b\r\nold\r\n", TLogTextFile::TOpenMode::Create, "x\r\n"},
    };
    for (const auto& c : cases) {
        const std::string name = folder.write("log.CSV", c.before);
        TLogTextFile file;
        ASSERT_TRUE(file.Open(name, c.mode, error)) << error;
        ASSERT_TRUE(file.WriteLine("x", error)) << error;
        EXPECT_TRUE(file.Close(&error));
        EXPECT_EQ(folder.read("log.CSV"), c.after) << c.before;
    }
}

TEST(LogTextFile, FailuresCarryTheSystemsReason)
{
    testsupport::TempFolder folder;
    TLogTextFile file;
    std::string error;

    EXPECT_FALSE(file.Open(folder.file("missing/log.CSV"), TLogTextFile::TOpenMode::Create, error));
    EXPECT_NE(error.find("missing/log.CSV: No such file or directory"), std::string::npos) << error;
    EXPECT_FALSE(file.IsOpen());

    // A folder where the file should be.
    std::filesystem::create_directory(folder.file("dir.CSV"));
    EXPECT_FALSE(LogFileExists(folder.file("dir.CSV")));
    EXPECT_FALSE(file.Open(folder.file("dir.CSV"), TLogTextFile::TOpenMode::Create, error));
    EXPECT_EQ(error, NotRegularFileMessage(folder.file("dir.CSV"), "a folder"));

    // A full disk: the file opens, and the first write says why it failed.
    const std::string full = folder.write("full.CSV", "");
    ASSERT_TRUE(file.Open(full, TLogTextFile::TOpenMode::Append, error)) << error;
    {
        testsupport::TFileSizeLimit limit(0);
        EXPECT_FALSE(file.WriteLine("12.5,Tue 25 Dec 2018", error));
    }
    EXPECT_EQ(error, full + ": File too large");
    EXPECT_TRUE(file.IsOpen()) << "the caller decides what a failed write means";
    file.Close();

    EXPECT_TRUE(LogFolderExists(""));
    EXPECT_TRUE(LogFolderExists(folder.path() + "/"));
    EXPECT_FALSE(LogFolderExists(folder.file("missing/")));
}

// A file one log writes is refused by a second log in either mode, under
// its own name or another name of it, and by a save of an ini file: nothing
// of it is emptied or replaced, and the refusal names the file and who
// writes it. Closed, it is free again.
TEST(LogTextFile, AFileALogWritesIsRefusedToEveryOtherWriter)
{
    testsupport::TempFolder folder;
    std::string error;
    const std::string name = folder.write("same.CSV", "");
    std::filesystem::create_symlink(name, folder.file("link.CSV"));
    TLogTextFile first("the first log");
    ASSERT_TRUE(first.Open(name, TLogTextFile::TOpenMode::Create, error)) << error;
    ASSERT_TRUE(first.WriteLine("Flow", error)) << error;
    EXPECT_EQ(LogWriterOf(name), "the first log");

    const struct {
        std::string name;
        TLogTextFile::TOpenMode mode;
    } others[] = {{name, TLogTextFile::TOpenMode::Create},
                  {name, TLogTextFile::TOpenMode::Append},
                  {folder.path() + "/./same.CSV", TLogTextFile::TOpenMode::Create},
                  {folder.file("link.CSV"), TLogTextFile::TOpenMode::Create}};
    for (const auto& other : others) {
        SCOPED_TRACE(other.name);
        TLogTextFile second("the second log");
        EXPECT_FALSE(second.Open(other.name, other.mode, error));
        EXPECT_FALSE(second.IsOpen());
        EXPECT_EQ(error, LogFileInUseMessage(other.name, "the first log"));
        EXPECT_EQ(folder.read("same.CSV"), "Flow\r\n") << "emptied or written to";
    }
    TIniFile ini;
    ini.WriteString("Section", "Key", "1");
    EXPECT_FALSE(ini.SaveToFile(name, &error));
    EXPECT_NE(error.find(name), std::string::npos) << error;
    EXPECT_NE(error.find("the first log"), std::string::npos) << error;
    ASSERT_TRUE(first.WriteLine("12.5", error)) << "replaced under the log: " << error;
    EXPECT_EQ(folder.read("same.CSV"), "Flow\r\n12.5\r\n");

    ASSERT_TRUE(first.Close(&error));
    EXPECT_EQ(LogWriterOf(name), "");
    TLogTextFile second("the second log");
    EXPECT_TRUE(second.Open(name, TLogTextFile::TOpenMode::Create, error)) << error;
    EXPECT_EQ(folder.read("same.CSV"), "");
}

// What became of a log file under its name is told as it is: deleted,
// replaced by another file, moved away, or moved away with another file made
// under the name. A write then fails with that reason.
TEST(LogTextFile, ADeletedReplacedOrMovedFileIsToldApart)
{
    testsupport::TempFolder folder;
    const struct {
        const char* name;
        std::function<void(const std::string& file)> change;
        const char* told;
    } cases[] = {
        {"deleted", [](const std::string& f) { std::filesystem::remove(f); }, "the file has been deleted"},
        {"replaced",
         [&folder](const std::string& f) { std::filesystem::rename(folder.write("other.CSV", "theirs\r\n"), f); },
         "the file has been replaced by another file"},
        {"moved", [&folder](const std::string& f) { std::filesystem::rename(f, folder.file("kept.CSV")); },
         "the file has been moved away or renamed"},
        {"moved, name taken",
         [&folder](const std::string& f) {
             std::filesystem::rename(f, folder.file("kept.CSV"));
             folder.write("log.CSV", "new\r\n");
         },
         "the file has been moved away and another file has taken its name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(folder.file("kept.CSV"));
        const std::string name = folder.write("log.CSV", "");
        TLogTextFile file;
        std::string error;
        ASSERT_TRUE(file.Open(name, TLogTextFile::TOpenMode::Append, error)) << error;
        ASSERT_TRUE(file.StillAtItsName(error)) << error;
        c.change(name);
        EXPECT_FALSE(file.StillAtItsName(error));
        EXPECT_EQ(error.rfind(name + ": " + c.told, 0), 0u) << error;
        std::string written;
        EXPECT_FALSE(file.WriteLine("x", written));
        EXPECT_EQ(written, error);
    }
}

// --- The diagnostic data log ---------------------------------------------------

TEST(ExtendedLog, FormatLineAndHeader)
{
    static_assert(sizeof(SMeasurementExt) == 8502);
    EXPECT_EQ(XlfFormatLine(sizeof(SMeasurementExt)), "3.2(1.0) : Size 2136");

    const TDateTime created = EncodeDateTime(2018, 12, 25, 14, 3, 7, 0);
    const std::string tail = ":LOGGING START ================\r\n"
                             "Log File created : 14:03:07 Tuesday 25 December 2018\r\n"
                             "3.2(1.0) : Size 2136\r\n";
    EXPECT_EQ(XlfHeader(nullptr, created, XlfFormatLine(8502)), tail);

    TIniFile ini;
    ini.SetFileName(XlfConfigurationIniName);
    ini.WriteString("Header", "Model", "Kiv3_3");
    ini.WriteString("Header", "Stamp", "1C9B80C7");
    ini.WriteString("Data", "Record", "00FF");
    EXPECT_EQ(XlfHeader(&ini, created, XlfFormatLine(8502)),
              ":INITIALISATION START =========\r\n"
              "[Header]\r\nModel=Kiv3_3\r\nStamp=1C9B80C7\r\n\r\n"
              "[Data]\r\nRecord=00FF\r\n\r\n"
              "\r\n" +
                  tail);
}

TEST(ExtendedLog, RecordLinesCarryTheTimeKeyAndTheRecord)
{
    SMeasurementExt m{};
    auto* bytes = reinterpret_cast<std::uint8_t*>(&m);
    for (std::size_t i = 0; i < sizeof m; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    const TDateTime when = EncodeDateTime(2024, 5, 3, 14, 5, 9, 42);

    // Plain: exactly the record in hexadecimal.
    const std::string plain = XlfRecordLine(when, &m, sizeof m, nullptr);
    ASSERT_EQ(plain.size(), 8u + 1 + 3 + 1 + 17004 + 2);
    const std::uint32_t key = DateTimeToSDateTime(EncodeDateTime(2024, 5, 3, 14, 5, 9, 0));
    EXPECT_EQ(plain.substr(0, 13), HexDigits(key, 8) + ".042:");
    EXPECT_EQ(plain.substr(13, 17004), BytesToHex(&m, sizeof m));
    EXPECT_EQ(plain.substr(plain.size() - 2), "\r\n");

    // Scrambled: different bytes, and the log's key with the line's own time
    // key gives the record back, whatever the scrambler wrote before.
    TScrambler writer(ScramblerKeys().byDiagnosticLogKey);
    const std::string first = XlfRecordLine(when, &m, sizeof m, &writer);
    EXPECT_NE(first.substr(13), plain.substr(13));
    const std::string sameSecond = XlfRecordLine(when + 500.0 / 86400000.0, &m, sizeof m, &writer);
    EXPECT_EQ(sameSecond.substr(0, 13), HexDigits(key, 8) + ".542:");
    EXPECT_EQ(sameSecond.substr(13), first.substr(13)) << "one second, one key stream";
    const std::string nextSecond = XlfRecordLine(when + 1.0 / 86400.0, &m, sizeof m, &writer);
    EXPECT_NE(nextSecond.substr(13), first.substr(13));

    for (const std::string& line : {first, sameSecond, nextSecond}) {
        TScrambler reader(ScramblerKeys().byDiagnosticLogKey);
        std::uint32_t k = 0;
        int ms = 0;
        std::vector<std::uint8_t> back;
        ASSERT_TRUE(XlfReadRecordLine(line, &reader, k, ms, back));
        ASSERT_EQ(back.size(), sizeof m);
        EXPECT_EQ(std::memcmp(back.data(), &m, sizeof m), 0);
    }

    std::uint32_t k = 0;
    int ms = 0;
    std::vector<std::uint8_t> back;
    for (const char* bad : {"", "1C9B80C7.042", "1C9B80C7-042:00", "1C9B80C7.042:0", "1C9B80CG.042:00",
                            "1C9B80C7.04x:00", "1C9B80C7.042:0Z"})
        EXPECT_FALSE(XlfReadRecordLine(bad, nullptr, k, ms, back)) << bad;
}

TEST(ExtendedLog, AMillisecondRoundingUpMovesTheKeyToTheNextSecond)
{
    std::uint32_t key = 0;
    int ms = -1;
    XlfTimeKey(EncodeDateTime(2024, 5, 3, 14, 5, 9, 999) + 0.6 / 86400000.0, key, ms);
    EXPECT_EQ(key, DateTimeToSDateTime(EncodeDateTime(2024, 5, 3, 14, 5, 10, 0)));
    EXPECT_EQ(ms, 0);
}

// --- The configuration check ------------------------------------------------------

class TCheckingLink final : public TFakeLink {
public:
    std::function<bool()> check;
    bool CheckConfiguration() override { return check(); }
};

class ConfigurationCheck : public testsupport::PlatformTest {};

TEST_F(ConfigurationCheck, NeverRaisesAndAnswersAsForFalseWhenThereIsNoCheck)
{
    freeLinkOnTearDown = false;
    TCheckingLink link;
    const struct {
        const char* what;
        bool connected;
        std::function<bool()> check;
        bool expected;
    } cases[] = {
        {"not connected", false, [] { return false; }, false},
        {"the check answers False", true, [] { return false; }, true},
        {"the check answers True", true, [] { return true; }, false},
        {"no check on this link", true, []() -> bool { throw EMeterLinkError("CheckConfiguration not supported"); },
         true},
    };
    for (const auto& c : cases) {
        link.check = c.check;
        TMeterLink::connected = c.connected;
        bool answer = !c.expected;
        EXPECT_NO_THROW(answer = link.okRetrieveConfiguration()) << c.what;
        EXPECT_EQ(answer, c.expected) << c.what;
    }
    TMeterLink::connected = false;
}

}  // namespace
