// The log archive of the diagnostic data log (zipLogFile): a meter's ".LOG"
// file is renamed with the time, added deflated under that name to the
// meter's ".zip" archive (made, then added to) and deleted; read back with
// libzip, every entry has its name, deflate and its bytes. A missing log, a
// log another writer holds, an archive that is no file or no archive are
// said in words and lose nothing.
#include "ui/logic/DataLogDialogLogic.h"

#include "core/OpenLogFiles.h"
#include "core/SavePath.h"
#include "tests/support/OtherProcess.h"
#include "tests/support/PlatformFixture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <zip.h>

namespace {

class TNoDialog final : public IDataLoggingDlgView {
public:
    std::string fileName() const override { return std::string(); }
    void setFileName(const std::string&) override {}
    CExistingFileAnswer askExistingFile(const std::string&) override { return CExistingFileAnswer::Cancel; }
    void setModalResult(CModalResult) override {}
};

struct TEntry {
    std::string name;
    zip_uint16_t method = 0;
    std::string bytes;
};

// The archive's entries as libzip reads them back.
std::vector<TEntry> entriesOf(const std::string& archive)
{
    int error = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    EXPECT_NE(za, nullptr) << "not an archive: " << error;
    std::vector<TEntry> entries;
    if (!za)
        return entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        EXPECT_EQ(zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st), 0);
        TEntry e;
        e.name = st.name;
        e.method = st.comp_method;
        e.bytes.resize(static_cast<std::size_t>(st.size));
        zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
        EXPECT_NE(f, nullptr);
        if (f) {
            EXPECT_EQ(zip_fread(f, e.bytes.data(), st.size), static_cast<zip_int64_t>(st.size));
            zip_fclose(f);
        }
        entries.push_back(e);
    }
    zip_close(za);
    return entries;
}

class LogArchive : public testsupport::PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        logic = std::make_unique<TDataLoggingDlgLogic>(view);
        logic->now = [this] { return clock; };
        path = folder.path() + "/";
    }
    void TearDown() override
    {
        logic.reset();
        PlatformTest::TearDown();
    }

    testsupport::TempFolder folder;
    TNoDialog view;
    std::unique_ptr<TDataLoggingDlgLogic> logic;
    TDateTime clock = EncodeDateTime(2018, 12, 25, 14, 3, 7, 0);
    std::string path;
};

TEST_F(LogArchive, ASnapshotGoesIntoTheArchiveDeflatedUnderItsTimedName)
{
    // Text that deflate shrinks, and bytes of every value.
    std::string first;
    for (int i = 0; i < 400; ++i)
        first += "[14:03:07] : Msg[1D]:meter says " + std::to_string(i % 7) + "\r\n";
    std::string second;
    for (int i = 0; i < 3000; ++i)
        second += static_cast<char>(i * 7 % 256);

    folder.write("FT001.LOG", first);
    ASSERT_TRUE(logic->zipLogFile(path, "FT001")) << logic->lastError();
    EXPECT_EQ(prompt().last().text, "Successfully logged snapshot");
    EXPECT_FALSE(std::filesystem::exists(path + "FT001.LOG"));
    EXPECT_FALSE(std::filesystem::exists(path + "FT001_20181225140307.LOG")) << "the renamed log is deleted";

    clock = EncodeDateTime(2018, 12, 25, 14, 5, 0, 0);
    folder.write("FT001.LOG", second);
    ASSERT_TRUE(logic->zipLogFile(path, "FT001")) << logic->lastError();

    const std::vector<TEntry> entries = entriesOf(path + "FT001.zip");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "FT001_20181225140307.LOG");
    EXPECT_EQ(entries[1].name, "FT001_20181225140500.LOG");
    for (const TEntry& e : entries)
        EXPECT_EQ(e.method, ZIP_CM_DEFLATE) << e.name;
    EXPECT_EQ(entries[0].bytes, first);
    EXPECT_EQ(entries[1].bytes, second);
    EXPECT_LT(std::filesystem::file_size(path + "FT001.zip"), first.size()) << "not compressed";
}

TEST_F(LogArchive, AFailureIsSaidAndLosesNothing)
{
    // No log file.
    EXPECT_FALSE(logic->zipLogFile(path, "NONE"));
    EXPECT_EQ(prompt().last().text, "No snapshot logged: the log file <" + path + "NONE.LOG> does not exist");
    EXPECT_FALSE(std::filesystem::exists(path + "NONE.zip"));

    // A log another writer holds stays as it is.
    const std::string held = folder.write("HELD.LOG", "running\r\n");
    {
        TWrittenFile writer("the information log");
        std::string error;
        ASSERT_TRUE(writer.Open(held, TWriteOpen::Append, error)) << error;
        EXPECT_FALSE(logic->zipLogFile(path, "HELD"));
        EXPECT_EQ(prompt().last().text, "No snapshot logged: " + LogFileInUseMessage(held, "the information log"));
        EXPECT_TRUE(std::filesystem::exists(held));
    }

    // An archive that is a folder, or not an archive: the log is kept,
    // renamed, and the message says where.
    const struct {
        const char* serial;
        std::function<void(const std::string&)> make;
        std::string told;
    } cases[] = {
        {"DIR", [](const std::string& a) { std::filesystem::create_directory(a); },
         NotRegularFileMessage(path + "DIR.zip", "a folder")},
        {"BAD", [this](const std::string&) { folder.write("BAD.zip", "not a zip file"); },
         "the archive cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial);
        const std::string log = folder.write(std::string(c.serial) + ".LOG", "lines\r\n");
        c.make(path + c.serial + ".zip");
        EXPECT_FALSE(logic->zipLogFile(path, c.serial));
        EXPECT_NE(prompt().last().text.find(c.told), std::string::npos) << prompt().last().text;
        EXPECT_EQ(prompt().last().text.rfind("No snapshot logged: ", 0), 0u) << prompt().last().text;
        const bool kept = std::filesystem::exists(log) ||
                          std::filesystem::exists(path + c.serial + "_20181225140307.LOG");
        EXPECT_TRUE(kept) << "the log is lost";
    }
    EXPECT_EQ(folder.read("BAD.zip"), "not a zip file") << "the damaged archive was replaced";
}

// Nothing is replaced: a second snapshot in the same second, and a log kept
// by an earlier failure under the timed name, each leave what was there and
// add the new log under the name with a suffix.
TEST_F(LogArchive, ASnapshotNeverReplacesAnEntryOrAFile)
{
    const struct {
        const char* what;
        // Made before the snapshot under test, in the same second.
        std::function<void()> before;
        std::vector<std::pair<std::string, std::string>> entries;
        const char* kept;  // a file that must be there as it was
    } cases[] = {
        {"a second snapshot in the same second",
         [this] {
             folder.write("FT001.LOG", "first\r\n");
             ASSERT_TRUE(logic->zipLogFile(path, "FT001")) << logic->lastError();
         },
         {{"FT001_20181225140307.LOG", "first\r\n"}, {"FT001_20181225140307_2.LOG", "second\r\n"}}, nullptr},
        {"a log kept by an earlier failure",
         [this] { folder.write("FT001_20181225140307.LOG", "kept\r\n"); },
         {{"FT001_20181225140307_2.LOG", "second\r\n"}}, "FT001_20181225140307.LOG"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            std::filesystem::remove(entry.path());
        c.before();
        folder.write("FT001.LOG", "second\r\n");
        ASSERT_TRUE(logic->zipLogFile(path, "FT001")) << logic->lastError();
        EXPECT_EQ(prompt().last().text, "Successfully logged snapshot");
        std::vector<std::pair<std::string, std::string>> found;
        for (const TEntry& e : entriesOf(path + "FT001.zip"))
            found.emplace_back(e.name, e.bytes);
        EXPECT_EQ(found, c.entries);
        if (c.kept) {
            EXPECT_EQ(folder.read(c.kept), "kept\r\n");
        }
        EXPECT_FALSE(std::filesystem::exists(path + "FT001.LOG"));
        EXPECT_FALSE(std::filesystem::exists(path + "FT001_20181225140307_2.LOG")) << "the renamed log is deleted";
    }
}

// A log another program writes (it holds the save path's lock) is neither
// archived nor deleted, and the message says so.
TEST_F(LogArchive, ALogAnotherProgramHoldsStaysWhereItIs)
{
    const std::string log = folder.write("FT002.LOG", "running\r\n");
    const char* name = log.c_str();
    testsupport::TOtherProcess other(
        [name] {
            const int fd = ::open(name, O_WRONLY | O_APPEND | O_CLOEXEC);
            return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        },
        true);
    ASSERT_TRUE(other.holds());
    EXPECT_FALSE(logic->zipLogFile(path, "FT002"));
    EXPECT_EQ(prompt().last().text, "No snapshot logged: the log file <" + log +
                                        "> is being written by another program; the log is neither archived nor "
                                        "deleted");
    EXPECT_EQ(folder.read("FT002.LOG"), "running\r\n");
    EXPECT_FALSE(std::filesystem::exists(path + "FT002.zip"));
    EXPECT_FALSE(std::filesystem::exists(path + "FT002_20181225140307.LOG"));
}

// A serial that holds a folder's separator or ".." would reach files
// elsewhere through the log, the archive and the timed name: it is refused
// in words and nothing anywhere is moved.
TEST_F(LogArchive, ASerialThatIsNoPlainNameIsRefused)
{
    const std::string inner = folder.path() + "/inner/";
    std::filesystem::create_directory(inner);
    folder.write("OUT.LOG", "outside\r\n");
    folder.write("inner/sub/FT003.LOG", "below\r\n");
    folder.write("inner/A..B.LOG", "dots\r\n");
    for (const std::string serial : {"../OUT", "sub/FT003", "A..B", "sub\\FT003"}) {
        SCOPED_TRACE(serial);
        EXPECT_FALSE(logic->zipLogFile(inner, serial));
        EXPECT_EQ(prompt().last().text, "No snapshot logged: the serial <" + serial +
                                            "> is not a plain name (it holds a folder's separator or \"..\"); "
                                            "nothing was moved");
    }
    EXPECT_EQ(folder.read("OUT.LOG"), "outside\r\n");
    EXPECT_EQ(folder.read("inner/sub/FT003.LOG"), "below\r\n");
    EXPECT_EQ(folder.read("inner/A..B.LOG"), "dots\r\n");
    std::vector<std::string> made;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path()))
        if (entry.path().extension() == ".zip")
            made.push_back(entry.path().string());
    EXPECT_TRUE(made.empty()) << made.front();
}

}  // namespace
