// Every reader of a file the operator or an installation names, at a name
// that holds a named pipe nobody writes, a link to /dev/zero, or a file
// larger than any of its kind: each is refused at once with a message that
// names the file, and the thing at the name is left as it was. Each read
// runs in a child process with a deadline (and, outside the sanitizer
// builds, a memory limit), so a reader that would wait for the pipe's writer
// for ever, or read /dev/zero until memory runs out, fails the test rather
// than holding it.
#include "core/DataLogFiles.h"
#include "core/IniFile.h"
#include "core/MeterLink.h"
#include "core/ReadPath.h"
#include "core/ScramblerKeys.h"
#include "core/StartupCheck.h"
#include "core/config/ModelSupport.h"
#include "firmware/FileReading.h"
#include "ui/logic/PinAccess.h"

#include "tests/support/PlatformFixture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::PlatformTest;
using testsupport::TempFolder;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool Sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif
#else
constexpr bool Sanitized = false;
#endif

struct TOutcome {
    bool finished = false;
    std::string message;
    double seconds = 0;
};

// Runs `read` in a child and hands back what it said; a child still busy at
// the deadline is killed.
TOutcome RunAlone(const std::function<std::string()>& read, double deadlineSeconds = 10)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (!Sanitized) {
            // A reader of /dev/zero ends in a refused allocation, not in the
            // machine's memory.
            const rlimit limit{rlim_t(3) << 30, rlim_t(3) << 30};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        std::string said;
        try {
            said = read();
        } catch (const std::exception& e) {
            said = std::string("exception: ") + e.what();
        } catch (...) {
            said = "exception";
        }
        const char* p = said.data();
        std::size_t left = said.size();
        while (left > 0) {
            const ssize_t n = ::write(fds[1], p, left);
            if (n <= 0)
                break;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    TOutcome outcome;
    const auto deadline = start + std::chrono::duration<double>(deadlineSeconds);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            break;
        pollfd pfd{fds[0], POLLIN, 0};
        const int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
        if (::poll(&pfd, 1, ms + 1) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0)
            continue;
        if (n == 0) {
            outcome.finished = true;
            break;
        }
        outcome.message.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (!outcome.finished)
        ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    outcome.finished = outcome.finished && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return outcome;
}

struct TReader {
    const char* what;
    const char* fileName; // at this name in the folder
    TReadKind kind;
    // What the reader said about the file at `path` in `folder`.
    std::function<std::string(const std::string& folder, const std::string& path)> read;
};

class OutsideReaders : public PlatformTest {};

TEST_F(OutsideReaders, APipeADeviceOrAnOversizedFileIsRefusedAtOnceNamingTheFileAndLeftAsItWas)
{
    const std::vector<TReader> readers = {
        {"settings file load", "Settings.XSF", TReadKind::SettingsFile,
         [](const std::string&, const std::string& path) {
             TIniFile ini;
             std::string error;
             return ini.LoadFromFile(path, &error) ? std::string("read") : error;
         }},
        {"settings save, which keeps what the file holds", "Settings.XSF", TReadKind::SettingsFile,
         [](const std::string&, const std::string& path) {
             try {
                 TMeterLink::SaveUserSettings(path);
             } catch (const std::exception& e) {
                 return std::string(e.what());
             }
             return std::string("saved");
         }},
        {"service PIN file", "ServicePIN.ini", TReadKind::ServicePinFile,
         [](const std::string& folder, const std::string&) {
             std::string error;
             const TServicePIN pin = TServicePIN::FromFolder(folder, error);
             return pin.configured() ? std::string("configured") : error;
         }},
        {"required file list", "RequiredFiles.txt", TReadKind::RequiredFileList,
         [](const std::string& folder, const std::string&) {
             const TRequiredFilesCheck check = CheckRequiredFiles(folder);
             return check.bPassed ? std::string("passed") : check.sFindings;
         }},
        {"scrambler keys", "ScramblerKeys.ini", TReadKind::SettingsFile,
         [](const std::string&, const std::string& path) {
             std::string error;
             return LoadScramblerKeys(path, error) ? std::string("loaded") : error;
         }},
        {"sensor specification file", "Sensor.SSF", TReadKind::ConfigurationFile,
         [this](const std::string&, const std::string& path) {
             TMemIniFile ini;
             if (OpenSpecFile(path, ini, [](const TIniFile&) { return true; }))
                 return std::string("opened");
             return prompt().last().text;
         }},
        {"firmware image, whole", "App.XBN", TReadKind::FirmwareImage,
         [](const std::string&, const std::string& path) {
             const TFileContents contents = ReadWholeFile(path);
             return "read " + std::to_string(contents.size()) + " bytes";
         }},
        {"firmware image, by lines", "App.hex", TReadKind::FirmwareImage,
         [](const std::string&, const std::string& path) {
             TFileLines lines(path);
             std::string_view line;
             std::size_t count = 0;
             while (lines.Next(line))
                 ++count;
             return "read " + std::to_string(count) + " lines";
         }},
        {"data log's head, before it is appended to", "Log.CSV", TReadKind::LogFile,
         [](const std::string&, const std::string& path) {
             std::vector<std::string> lines;
             std::uint64_t size = 0;
             std::string error;
             return ReadLogFileHead(path, 2, lines, size, error) == TLogHeadRead::Read ? std::string("read")
                                                                                       : error;
         }},
    };

    enum class At { Pipe, Device, Oversized };
    for (const TReader& reader : readers) {
        for (const At at : {At::Pipe, At::Device, At::Oversized}) {
            const char* atName = at == At::Pipe ? "a named pipe" : at == At::Device ? "a link to /dev/zero"
                                                                                    : "an oversized file";
            SCOPED_TRACE(std::string(reader.what) + " at " + atName);
            TempFolder folder;
            const std::string path = folder.file(reader.fileName);
            const std::uint64_t oversize = ReadCap(reader.kind) + 1;
            switch (at) {
            case At::Pipe:
                ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
                break;
            case At::Device:
                fs::create_symlink("/dev/zero", path);
                break;
            case At::Oversized:
                // Sparse: no disk is spent on it.
                ASSERT_EQ(::close(::open(path.c_str(), O_WRONLY | O_CREAT, 0600)), 0);
                ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(oversize)), 0);
                break;
            }
            // The reader runs in a forked child, so whatever it writes into the folder still shows
            // on disk for the checks below, while a hang or runaway allocation stays in the child.
            const TOutcome outcome = RunAlone([&] { return reader.read(folder.path(), path); });
            if (!outcome.finished) {
                // continue skips the remaining checks for this case, since a killed child's
                // message would be partial and meaningless.
                ADD_FAILURE() << "the reader did not come back within " << outcome.seconds << " s";
                continue;
            }
            // Tighter than RunAlone's 10 s deadline: a reader that does come back, but only after
            // waiting or reading for seconds, still fails here.
            EXPECT_LT(outcome.seconds, 5.0);
            EXPECT_NE(outcome.message.find(path), std::string::npos) << outcome.message;
            // The message must name the file and also say why: an oversized regular file is
            // refused for its size, and a pipe or device for not being a file on disk.
            const char* told = at == At::Oversized ? "larger than any" : "not a file on disk";
            EXPECT_NE(outcome.message.find(told), std::string::npos) << outcome.message;

            // Nothing changed: the same thing at the name, nothing beside it.
            struct stat st {};
            // lstat rather than stat, so the link itself is examined and not /dev/zero behind it.
            ASSERT_EQ(::lstat(path.c_str(), &st), 0);
            switch (at) {
            case At::Pipe:
                EXPECT_TRUE(S_ISFIFO(st.st_mode));
                break;
            case At::Device:
                EXPECT_TRUE(S_ISLNK(st.st_mode));
                EXPECT_EQ(fs::read_symlink(path), "/dev/zero");
                break;
            case At::Oversized:
                EXPECT_TRUE(S_ISREG(st.st_mode));
                // An unchanged size shows the reader neither truncated nor appended to the file.
                EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), oversize);
                break;
            }
            // Anything else in the folder, such as a temporary or backup file left by a save,
            // counts as a change.
            std::vector<std::string> beside;
            for (const auto& entry : fs::directory_iterator(folder.path()))
                if (entry.path().filename() != reader.fileName)
                    beside.push_back(entry.path().filename().string());
            // The streamed message is evaluated only when the expectation fails, so front() is
            // called only on a non-empty vector.
            EXPECT_TRUE(beside.empty()) << beside.front();
        }
    }
}

// A file that grows past its cap while it is read is refused too.
TEST(ReadPath, AFileGrowingPastItsCapWhileReadIsRefused)
{
    TempFolder folder;
    // write returns the full path of the file it created, a few bytes long and well under the cap.
    const std::string path = folder.write("ServicePIN.ini", "[ServicePIN]\r\n");
    TReadFile file;
    std::string error;
    // Open succeeds because the size check at open time sees only the small file.
    ASSERT_TRUE(file.Open(path, TReadKind::ServicePinFile, error)) << error;
    // Growing the file after it was opened puts it 10 bytes past the cap, so only a check made
    // during reading can catch it.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(ReadCap(TReadKind::ServicePinFile) + 10)), 0);
    std::vector<char> buffer(4096);
    std::size_t got = 0;
    bool ok = true;
    std::uint64_t total = 0;
    // Reads until a call fails or returns zero bytes at end of file; total counts what was handed
    // out before the refusal.
    while (ok && (ok = file.Read(buffer.data(), buffer.size(), got, error)) && got != 0)
        total += got;
    EXPECT_FALSE(ok) << "read " << total << " bytes";
    EXPECT_EQ(file.Refusal(), TReadRefusal::TooLarge);
    EXPECT_NE(error.find(path), std::string::npos) << error;
    // A refusal must also close the file, so no further reads can continue past the cap.
    EXPECT_FALSE(file.IsOpen());
}

}  // namespace
