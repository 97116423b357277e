// The log archive of the diagnostic data log (zipLogFile): a meter's ".LOG"
// file is renamed with the time, added deflated under that name to the
// meter's ".zip" archive (made, then added to) and deleted; read back with
// libzip, every entry has its name, deflate and its bytes. A missing log, a
// log another writer holds, an archive that is no file or no archive are
// said in words and lose nothing.
#include "ui/logic/DataLogDialogLogic.h"

#include "core/OpenLogFiles.h"
#include "core/SavePath.h"
#include "tests/support/PlatformFixture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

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

}  // namespace
