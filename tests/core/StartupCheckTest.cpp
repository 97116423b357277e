// The installation check of "RequiredFiles.txt": one table of lists and
// folders, and the routine that shows a failed check and ends the program.
#include "core/StartupCheck.h"
#include "platform/Platform.h"
#include "tests/support/ScriptedPrompt.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using testsupport::TempFolder;

// A calendar day, with months and days counted from 1.
struct Date {
    int year, month, day;
};

// Noon local time of the day, so the day holds in any time zone offset.
void SetFileDate(const std::string& path, Date d)
{
    std::tm t{};
    t.tm_year = d.year - 1900;
    t.tm_mon = d.month - 1;
    t.tm_mday = d.day;
    t.tm_hour = 12;
    // -1 lets mktime decide whether daylight saving applies on that day.
    t.tm_isdst = -1;
    // mktime reads the fields as local time. The result passes through the system clock to the
    // file clock that last_write_time takes.
    const auto sys = std::chrono::system_clock::from_time_t(std::mktime(&t));
    fs::last_write_time(path, std::chrono::file_clock::from_sys(sys));
}

// Each search resumes after the inserted text, so a replacement that contains what it replaces is
// not replaced again: replacing "a" with "aa" in "ab" gives "aab".
std::string ReplaceAll(std::string text, const std::string& what, const std::string& with)
{
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + with.size()))
        text.replace(p, what.size(), with);
    return text;
}

using namespace std::string_literals;
using namespace std::string_view_literals;

// A list as an editor saves it in UTF-16, byte order mark first.
std::string Utf16Le(std::u16string_view text)
{
    // After the mark, each 16-bit unit is written low byte first.
    std::string bytes = "\xFF\xFE";
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

// The same with the big-endian mark and each unit written high byte first.
std::string Utf16Be(std::u16string_view text)
{
    std::string bytes = "\xFE\xFF";
    for (char16_t c : text) {
        bytes += static_cast<char>(c >> 8);
        bytes += static_cast<char>(c & 0xFF);
    }
    return bytes;
}

// One thing to create in the folder; a file without a date keeps the time it was written.
struct Entry {
    const char* path;  // relative to the folder; ending in "/" makes a folder
    std::optional<Date> date;
};

// One row of the table: what to create, the list text (none means no list file at all), whether
// the check passes, and the exact findings.
struct Case {
    const char* name;
    std::vector<Entry> present;
    std::optional<std::string> list;  // "{dir}" stands for the folder
    bool passed;
    std::string findings;             // "{dir}" stands for the folder
};

const Date kJan1st2021{2021, 1, 1};

TEST(StartupCheck, Table)
{
    // As the rows show, a file passes when it is dated on or after the listed day: a file of
    // 2021-01-01 passes 20210101 and 20201231 and fails 20210102. A folder entry ends in a
    // backslash, and each finding ends in "\r\n". The folder line has no blank after its colon,
    // while the file line has one.
    const Case cases[] = {
        {"no list", {}, std::nullopt, true, ""},
        {"empty list", {}, "", true, ""},
        {"missing folder", {}, "Data\\\r\n", false, "Required directory missing:{dir}/Data/\r\n"},
        {"folder present", {{"Data/", {}}}, "Data\\\r\n", true, ""},
        {"missing file", {}, "x.dll\r\n", false, "Required file missing: {dir}/x.dll\r\n"},
        {"a folder where a file is listed", {{"Sub/", {}}}, "Sub\n", false,
         "Required file missing: {dir}/Sub\r\n"},
        {"a file where a folder is listed", {{"Sub", {}}}, "Sub\\\n", false,
         "Required directory missing:{dir}/Sub/\r\n"},
        {"date boundaries, failures in file order",
         {{"a.dll", kJan1st2021}},
         "a.dll,20200315\r\n"
         "a.dll,20210102\r\n"
         "a.dll,20210101\r\n"
         "a.dll,20201231\r\n"
         "a.dll,20210201\r\n"
         "a.dll,20220101\r\n",
         false,
         "File: {dir}/a.dll is dated too early\r\n"
         "File: {dir}/a.dll is dated too early\r\n"
         "File: {dir}/a.dll is dated too early\r\n"},
        {"no date, empty date, bad digits, short date",
         {{"old.dll", kJan1st2021}},
         "old.dll\nold.dll,\nold.dll,2021xx01\nold.dll,abcdefgh\nold.dll,2022,ignored\n",
         false,
         "File: {dir}/old.dll is dated too early\r\n"},
        {"two failures of different kinds, in file order",
         {{"a.dll", kJan1st2021}},
         "Missing\\\na.dll,20210102\nnone.txt\n",
         false,
         "Required directory missing:{dir}/Missing/\r\n"
         "File: {dir}/a.dll is dated too early\r\n"
         "Required file missing: {dir}/none.txt\r\n"},
        {"quoted path is read whole, unquoted splits at the blank",
         {{"a b.dll", kJan1st2021}},
         "\"a b.dll\",20200101\na b.dll,20200101\n",
         false,
         "Required file missing: {dir}/a\r\n"},
        {"quoted path with comma and doubled quote",
         {{"x,\"y\".dll", kJan1st2021}},
         "\"x,\"\"y\"\".dll\", 20210101\n",
         true,
         ""},
        {"blank lines, blank-only lines, empty path, byte order mark",
         {{"a.dll", kJan1st2021}},
         "\xEF\xBB\xBF" "a.dll,20200101\r\n\r\n   \t\r\n,20200101\n\n",
         true,
         ""},
        {"backslashes read as folder separators",
         {{"Sub/Inner/", {}}, {"Sub/Inner/c.dll", kJan1st2021}},
         "Sub\\Inner\\c.dll,20201231\nSub\\Inner\\\nSub\\Missing\\\nSub\\Inner\\d.dll\n",
         false,
         "Required directory missing:{dir}/Sub/Missing/\r\n"
         "Required file missing: {dir}/Sub/Inner/d.dll\r\n"},
        {"absolute paths are used as written",
         {{"abs.dll", kJan1st2021}},
         "{dir}/abs.dll,20210101\n/nonexistent-startup-check/zz.dll\n"
         "\\nonexistent-startup-check\\\n",
         false,
         "Required file missing: /nonexistent-startup-check/zz.dll\r\n"
         "Required directory missing:/nonexistent-startup-check/\r\n"},
        {"a drive-letter path is relative here", {}, "C:\\Tools\\x.dll,20200101\n", false,
         "Required file missing: {dir}/C:/Tools/x.dll\r\n"},
        // Damaged lists: a zero byte used to hold the field splitter in place.
        {"a zero byte ends its line",
         {{"a.dll", kJan1st2021}},
         "gone.dll\0junk, more\r\n\0\0\0\r\na.dll,2021\0" "0102\n\"q\0uoted\"\n"s,
         false,
         "Required file missing: {dir}/gone.dll\r\n"
         "Required file missing: {dir}/q\r\n"},
        {"UTF-16, little-endian, with its byte order mark",
         {{"a b.dll", kJan1st2021}},
         Utf16Le(u"\"a b.dll\",20210102\r\ngone.dll\r\n\u00e9t\u00e9.dll"),
         false,
         "File: {dir}/a b.dll is dated too early\r\n"
         "Required file missing: {dir}/gone.dll\r\n"
         "Required file missing: {dir}/\u00e9t\u00e9.dll\r\n"},
        {"UTF-16, big-endian, with its byte order mark, odd last byte",
         {},
         Utf16Be(u"gone.dll\n") + "x",
         false,
         "Required file missing: {dir}/gone.dll\r\n"
         "Required file missing: {dir}/\uFFFD\r\n"},
    };

    // Each row gets a fresh temporary folder with its entries and list, then the check runs and
    // the findings and message are compared.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        ASSERT_FALSE(folder.path().empty());
        const std::string& dir = folder.path();
        for (const Entry& e : c.present) {
            const std::string path = dir + "/" + e.path;
            // A trailing "/" makes the folder and nothing more.
            if (path.back() == '/') {
                fs::create_directories(path);
                continue;
            }
            // Parent folders come first, so nested entries such as "Sub/Inner/c.dll" can be
            // written.
            fs::create_directories(fs::path(path).parent_path());
            std::ofstream(path) << "x";
            if (e.date)
                SetFileDate(path, *e.date);
        }
        // Binary mode keeps "\r\n", zero bytes and byte order marks exactly as in the row. "{dir}"
        // is replaced by the real folder first, for the absolute-path row.
        if (c.list)
            std::ofstream(dir + "/RequiredFiles.txt", std::ios::binary)
                << ReplaceAll(*c.list, "{dir}", dir);

        const TRequiredFilesCheck check = CheckRequiredFiles(dir);
        // bListFound says only whether the list exists; it is true for the empty list too.
        EXPECT_EQ(check.bListFound, c.list.has_value());
        EXPECT_EQ(check.bPassed, c.passed);
        EXPECT_EQ(check.sFindings, ReplaceAll(c.findings, "{dir}", dir));
        // The message is the findings followed by "** PROGRAM EXITING **", so a passing check
        // gives that marker alone.
        EXPECT_EQ(RequiredFilesMessage(check),
                  ReplaceAll(c.findings, "{dir}", dir) + "** PROGRAM EXITING **");
    }
}

TEST(StartupCheck, UnreadableListFailsWithAClearFinding)
{
    // A folder in the list's place cannot be read as a list; a pipe would
    // never end; an unreadable file is root's only to read, so it is left
    // out when the tests run as root.
    const std::vector<std::pair<const char*, void (*)(const std::string&)>> makers = {
        {"folder", [](const std::string& p) { fs::create_directories(p); }},
        {"pipe", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"no read permission",
         [](const std::string& p) {
             std::ofstream(p) << "x.dll\n";
             fs::permissions(p, fs::perms::none);
         }},
    };
    // Each maker puts something that cannot be read as a list where the list belongs.
    for (const auto& [what, make] : makers) {
        SCOPED_TRACE(what);
        // Root can read a file without permissions, so this case would not fail there.
        if (std::string(what) == "no read permission" && ::geteuid() == 0)
            continue;
        TempFolder folder;
        const std::string list = folder.path() + "/RequiredFiles.txt";
        make(list);
        const TRequiredFilesCheck check = CheckRequiredFiles(folder.path());
        EXPECT_TRUE(check.bListFound);
        EXPECT_FALSE(check.bPassed);
        // One line, naming the list and saying why.
        const std::string head = "Required file list could not be read: " + list + " (";
        // rfind with position 0 matches only at the start, so the finding must begin with the
        // head.
        EXPECT_EQ(check.sFindings.rfind(head, 0), 0u) << check.sFindings;
        // The first "\r\n" must be the last two characters, so the finding is a single line.
        EXPECT_EQ(check.sFindings.find("\r\n"), check.sFindings.size() - 2) << check.sFindings;
        // The reason must also show the list's path followed by ">".
        EXPECT_NE(check.sFindings.find(list + ">"), std::string::npos) << check.sFindings;
    }
}

TEST(StartupCheck, EntriesOfAListText)
{
    // What the check reads from a list, without touching the disk.
    using Fields = std::vector<std::string>;
    // Fields split at blanks and commas outside quotes, and a doubled quote inside quotes gives
    // one quote. A trailing comma leaves an empty last field, and an unclosed quote runs to the
    // end. An empty line, or a line whose first field is empty (",x"), gives no entry.
    EXPECT_EQ(RequiredFilesEntries("a.dll 20200101 extra\n\n,x\n\"b, c\"\"d\",\n\"open quote"),
              (std::vector<Fields>{{"a.dll", "20200101", "extra"}, {"b, c\"d", ""}, {"open quote"}}));
    // Zero bytes alone give no entry, and neither does a byte order mark alone.
    EXPECT_EQ(RequiredFilesEntries("\0\0\0"s), std::vector<Fields>{});
    EXPECT_EQ(RequiredFilesEntries("\xFF\xFE"), std::vector<Fields>{});
    // In UTF-16 text the zero unit ends its line, so "b,c" is dropped and "d" is the next entry.
    EXPECT_EQ(RequiredFilesEntries(Utf16Le(u"a\0b,c\nd"sv)), (std::vector<Fields>{{"a"}, {"d"}}));
}

// Called without a folder, the check looks in platform::programFolder().
TEST(StartupCheck, DefaultFolderIsTheProgramsFolder)
{
    // The test program's folder holds no list, so the check passes there.
    ASSERT_FALSE(fs::exists(platform::programFolder() + "/RequiredFiles.txt"));
    const TRequiredFilesCheck check = CheckRequiredFiles();
    EXPECT_FALSE(check.bListFound);
    EXPECT_TRUE(check.bPassed);
}

TEST(StartupCheck, PassingCheckReturnsWithoutAsking)
{
    TempFolder folder;
    // The list names itself, so the listed file exists and the check passes.
    std::ofstream(folder.path() + "/RequiredFiles.txt") << "RequiredFiles.txt\n";
    testsupport::ScriptedPrompt prompt;
    platform::setPrompt(&prompt);
    CheckRequiredFilesOrExit(folder.path());
    platform::setPrompt(nullptr);
    // No question was put to the prompt.
    EXPECT_EQ(prompt.size(), 0);
}

TEST(StartupCheckDeathTest, FailedCheckShowsFindingsAndExitsWithCode1)
{
    // The threadsafe style starts the child as a fresh run of the test program instead of a bare
    // fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempFolder folder;
    // gone.dll does not exist, so the check fails and the program must end with code 1.
    std::ofstream(folder.path() + "/RequiredFiles.txt") << "gone.dll\n";
    // Without a prompt service the box's text goes to standard error.
    EXPECT_EXIT(CheckRequiredFilesOrExit(folder.path()), ::testing::ExitedWithCode(1),
                "Required file missing: .*/gone.dll\r\n\\*\\* PROGRAM EXITING \\*\\*");

    // With one, the findings are asked as a plain box with one OK button,
    // and the program ends once it is closed.
    EXPECT_EXIT(
        {
            // Writes each question to standard error, where the death test
            // sees it.
            testsupport::ScriptedPrompt prompt;
            prompt.echo = true;
            platform::setPrompt(&prompt);
            CheckRequiredFilesOrExit(folder.path());
        },
        ::testing::ExitedWithCode(1),
        "asked plain: VarsenInterfaceSoftware\\|Required file missing: .*/gone.dll\r\n"
        "\\*\\* PROGRAM EXITING \\*\\*\\|");
}

}  // namespace
