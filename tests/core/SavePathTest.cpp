// The one save path (core/SavePath.h): every writer of the program, the
// logs held open and the whole-file saves, refuses a file another writer
// holds under any spelling and names the holder; a second process is kept
// out by the advisory lock in both directions; a file held open is written
// at its end even when something outside empties it; only regular files are
// written, and nothing blocks on a named pipe.
#include "core/SavePath.h"

#include "core/DataLogFiles.h"
#include "core/IniFile.h"
#include "core/OpenLogFiles.h"
#include "tests/support/OtherProcess.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// A second process that holds `file` through the save path as a log of its
// own, until it is let go.
struct TOtherProgram : testsupport::TOtherProcess {
    explicit TOtherProgram(const std::string& file)
        : TOtherProcess(
              [&file] {
                  // Held until the child ends: the lambda's end must not close it.
                  auto* log = new TWrittenFile("the other program's log");
                  std::string error;
                  return log->Open(file, TWriteOpen::Append, error);
              },
              true)
    {
    }
};

// Every kind of writer of the program, by the name it is given.
struct TWriterCase {
    const char* what;
    std::function<bool(const std::string& name, std::string& error)> write;
};

std::vector<TWriterCase> writers()
{
    return {
        {"a log made new",
         [](const std::string& name, std::string& error) {
             TLogTextFile log("another log");
             return log.Open(name, TLogTextFile::TOpenMode::Create, error);
         }},
        {"a log appended to",
         [](const std::string& name, std::string& error) {
             TLogTextFile log("another log");
             return log.Open(name, TLogTextFile::TOpenMode::Append, error);
         }},
        {"a whole-file save",
         [](const std::string& name, std::string& error) { return SaveWholeFile(name, "saved\r\n", "a save", error); }},
        {"an ini file save",
         [](const std::string& name, std::string& error) {
             TIniFile ini;
             ini.WriteString("Section", "Key", "1");
             return ini.SaveToFile(name, &error);
         }},
    };
}

TEST(SavePath, AFileHeldByOneWriterIsRefusedToEveryOtherUnderEverySpelling)
{
    testsupport::TempFolder folder;
    const std::string name = folder.write("held.LOG", "");
    std::filesystem::create_directory(folder.file("sub"));
    std::filesystem::create_symlink(name, folder.file("link.LOG"));
    ASSERT_EQ(::link(name.c_str(), folder.file("hard.LOG").c_str()), 0);
    const std::string spellings[] = {name, folder.path() + "/./held.LOG", folder.file("sub/../held.LOG"),
                                     folder.file("link.LOG"), folder.file("hard.LOG")};

    TWrittenFile holder("the information log");
    std::string error;
    ASSERT_TRUE(holder.Open(name, TWriteOpen::Create, error)) << error;
    ASSERT_TRUE(holder.WriteWhole("first line\r\n", error)) << error;
    for (const TWriterCase& w : writers())
        for (const std::string& spelling : spellings) {
            SCOPED_TRACE(std::string(w.what) + " as " + spelling);
            std::string refused;
            EXPECT_FALSE(w.write(spelling, refused));
            EXPECT_NE(refused.find(LogFileInUseMessage(spelling, "the information log")), std::string::npos)
                << refused;
            EXPECT_EQ(folder.read("held.LOG"), "first line\r\n") << "emptied, replaced or written to";
        }
    // A save that was refused holds nothing: the file is free once the
    // holder closes it.
    ASSERT_TRUE(holder.Close(&error)) << error;
    for (const TWriterCase& w : writers()) {
        SCOPED_TRACE(w.what);
        EXPECT_TRUE(w.write(name, error)) << error;
    }
}

TEST(SavePath, ASecondProgramIsKeptOutByTheLockBothWays)
{
    testsupport::TempFolder folder;
    const std::string name = folder.write("shared.CSV", "theirs\r\n");
    {
        TOtherProgram other(name);
        ASSERT_TRUE(other.holds());
        for (const TWriterCase& w : writers()) {
            SCOPED_TRACE(w.what);
            std::string error;
            EXPECT_FALSE(w.write(name, error));
            EXPECT_NE(error.find(FileHeldElsewhereMessage(name)), std::string::npos) << error;
            EXPECT_EQ(folder.read("shared.CSV"), "theirs\r\n");
            EXPECT_EQ(LogWriterOf(name), "") << "a refused writer keeps no claim";
        }
    }
    // This program's log holds it: the other program is refused.
    TLogTextFile log("the Data Logging page");
    std::string error;
    ASSERT_TRUE(log.Open(name, TLogTextFile::TOpenMode::Append, error)) << error;
    {
        TOtherProgram other(name);
        EXPECT_FALSE(other.holds());
    }
    log.Close();
    TOtherProgram free(name);
    EXPECT_TRUE(free.holds()) << "the lock outlived the log";
}

// Something outside empties the file a log holds: the next line goes to its
// new end, never after a hole of zero bytes where the old lines were.
TEST(SavePath, ALogEmptiedFromOutsideGoesOnAtItsNewEnd)
{
    testsupport::TempFolder folder;
    const std::string name = folder.file("log.CSV");
    TLogTextFile log("the Data Logging page");
    std::string error;
    ASSERT_TRUE(log.Open(name, TLogTextFile::TOpenMode::Create, error)) << error;
    ASSERT_TRUE(log.WriteLine("Flow (l/min)", error));
    ASSERT_TRUE(log.WriteLine("12.5", error));
    ASSERT_EQ(::truncate(name.c_str(), 0), 0);
    ASSERT_TRUE(log.WriteLine("12.6", error)) << error;
    EXPECT_EQ(folder.read("log.CSV"), "12.6\r\n");
}

// A named pipe, a device, a socket or a folder at the name is refused, with
// the kind named, by the logs and the saves alike; a pipe with no reader
// does not hold the caller, and one with a reader is not written to.
TEST(SavePath, OnlyRegularFilesAreWrittenAndNothingBlocks)
{
    testsupport::TempFolder folder;
    const std::string fifo = folder.file("pipe.CSV");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string socketName = folder.file("socket.CSV");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketName.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::filesystem::create_directory(folder.file("dir.CSV"));

    const struct {
        std::string name;
        const char* kind;
    } cases[] = {{fifo, "a named pipe"}, {"/dev/null", "a device"}, {socketName, "a socket"},
                 {folder.file("dir.CSV"), "a folder"}};
    for (const auto& c : cases)
        for (const TWriterCase& w : writers()) {
            SCOPED_TRACE(std::string(w.what) + " on " + c.kind);
            auto attempt = std::async(std::launch::async, [&] {
                std::string error;
                const bool ok = w.write(c.name, error);
                return std::make_pair(ok, error);
            });
            ASSERT_EQ(attempt.wait_for(10s), std::future_status::ready) << "blocked";
            const auto [ok, error] = attempt.get();
            EXPECT_FALSE(ok);
            EXPECT_NE(error.find(NotRegularFileMessage(c.name, c.kind)), std::string::npos) << error;
        }
    // With a reader on the pipe, nothing reaches it either.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    TLogTextFile log;
    std::string error;
    EXPECT_FALSE(log.Open(fifo, TLogTextFile::TOpenMode::Append, error));
    char byte = 0;
    EXPECT_LE(::read(reader, &byte, 1), 0);
    ::close(reader);
    ::close(sock);
}

// A start that fails leaves no empty file behind: a file the open made, or
// one it emptied, is removed when nothing was written; a file appended to,
// or one with lines in it, stays.
TEST(SavePath, ADiscardedStartLeavesNoEmptyFile)
{
    testsupport::TempFolder folder;
    std::string error;
    const struct {
        const char* what;
        const char* before;  // null: no file
        TWriteOpen mode;
        const char* written;
        bool stays;
    } cases[] = {
        {"made new", nullptr, TWriteOpen::Create, "", false},
        {"made new by appending", nullptr, TWriteOpen::Append, "", false},
        {"emptied", "old\r\n", TWriteOpen::Create, "", false},
        {"appended to", "old\r\n", TWriteOpen::Append, "", true},
        {"made new, a line in it", nullptr, TWriteOpen::Create, "line\r\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = folder.file(std::string(c.what) + ".XLF");
        if (c.before)
            folder.write(std::string(c.what) + ".XLF", c.before);
        TWrittenFile file("a log");
        ASSERT_TRUE(file.Open(name, c.mode, error)) << error;
        if (*c.written) {
            ASSERT_TRUE(file.WriteWhole(c.written, error));
        }
        file.Discard();
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(std::filesystem::exists(name), c.stays);
        EXPECT_EQ(LogWriterOf(name), "");
    }
}

// A name as long as the file system takes (255 bytes, here 254) is saved,
// made new and replaced, by every whole-file writer: the temporary beside
// it has a short name of its own, and none is left behind.
TEST(SavePath, AWholeFileSaveTakesAnyNameTheFileSystemTakes)
{
    testsupport::TempFolder folder;
    // 254 bytes: within the file system's 255.
    const std::string leaf = std::string(250, 'n') + ".INI";
    const std::string name = folder.file(leaf);
    for (const TWriterCase& w : writers()) {
        if (!std::strstr(w.what, "save"))
            continue;
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(std::string(w.what) + (existing ? ", replacing a file" : ", a new file"));
            std::filesystem::remove(name);
            if (existing)
                folder.write(leaf, "before\r\n");
            std::string error;
            EXPECT_TRUE(w.write(name, error)) << error;
            EXPECT_NE(folder.read(name), existing ? "before\r\n" : "");
            std::vector<std::string> left;
            for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
                if (entry.path().filename() != leaf)
                    left.push_back(entry.path().filename().string());
            EXPECT_TRUE(left.empty()) << left.front();
        }
    }
}

}  // namespace
