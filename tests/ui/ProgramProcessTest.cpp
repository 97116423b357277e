// The built program as a process of its own, against the simulated world
// beside it: it is started headless, its trace lines are read through a
// trace viewer of the test's own until the meter runs and its settings have
// been read, and then it is asked to end with a terminate signal, which it
// answers with its ordinary close sequence.
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/ui-process-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The trace viewer: a datagram socket bound where the program sends.
class Viewer {
public:
    explicit Viewer(const std::string& path) : path_(path)
    {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        int size = 8 << 20;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    ~Viewer()
    {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    bool bound() const { return bound_; }

    // Reads lines until one holds `fragment`; False after `seconds` or when
    // `stillRunning` says the program has gone.
    template <class Alive>
    bool waitFor(const std::string& fragment, double seconds, Alive stillRunning)
    {
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            // Lines are looked at once each, in order.
            while (next_ < all.size())
                if (all[next_++].find(fragment) != std::string::npos)
                    return true;
            if (Clock::now() >= end)
                return false;
            const bool more = !receive(50).empty();
            if (!more && !stillRunning() && receive(0).empty())
                return false;
        }
    }
    std::vector<std::string> receive(int ms)
    {
        std::vector<std::string> lines;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, ms) != 1)
            return lines;
        // One batch: everything waiting now.
        std::vector<unsigned char> buf(65536);
        ssize_t n;
        while ((n = ::recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT)) > 0) {
            std::string line;
            for (ssize_t i = 4; i + 1 < n; i += 2) {
                const unsigned c = buf[i] | (buf[i + 1] << 8);
                if (c == 0)
                    break;
                line.push_back(c < 0x80 ? static_cast<char>(c) : '?');
            }
            all.push_back(line);
            lines.push_back(std::move(line));
        }
        return lines;
    }
    std::vector<std::string> all;

private:
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
    std::size_t next_ = 0;
};

class ThreadedProgramProcess : public testing::Test {
protected:
    void TearDown() override
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    bool start(const std::string& program, const std::string& folder)
    {
        std::vector<std::string> env;
        auto replaced = [](const std::string& entry) {
            for (const char* name : {"QT_QPA_PLATFORM=", "XDG_RUNTIME_DIR=", "XDG_CONFIG_HOME=",
                                     "XDG_DATA_HOME=", "METERSIM_CONFIG="})
                if (entry.rfind(name, 0) == 0)
                    return true;
            return false;
        };
        for (char** e = environ; *e; ++e)
            if (!replaced(*e))
                env.push_back(*e);
        env.push_back("QT_QPA_PLATFORM=offscreen");
        env.push_back("XDG_RUNTIME_DIR=" + folder);
        env.push_back("XDG_CONFIG_HOME=" + folder + "/config");
        env.push_back("XDG_DATA_HOME=" + folder + "/data");
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string arg0 = program;
        char* argv[] = {arg0.data(), nullptr};
        return ::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, envp.data()) == 0;
    }
    bool running()
    {
        int status = 0;
        if (pid_ <= 0)
            return false;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            exitStatus_ = status;
            pid_ = -1;
            return false;
        }
        return true;
    }
    // Waits for the program to end; its wait status, or -1 after `seconds`.
    int waitExit(double seconds)
    {
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < end) {
            if (!running())
                return exitStatus_;
            ::usleep(20000);
        }
        return -1;
    }

    pid_t pid_ = -1;
    int exitStatus_ = 0;
};

TEST_F(ThreadedProgramProcess, RunsAgainstTheSimulatedMeterAndClosesCleanlyOnTerminate)
{
    const std::string bin = platform::programFolder();
    if (!std::filesystem::exists(bin + "/libftd2xx.so"))
        GTEST_SKIP() << "bin/libftd2xx.so (the FTDI stand-in that lists the simulated cables) is not built";
    const std::string program = bin + "/VarsenInterfaceSoftware";
    ASSERT_TRUE(std::filesystem::exists(program)) << program;

    TempDir dir;
    Viewer viewer(dir.path() + "/TDebugMessageFormMulti");
    ASSERT_TRUE(viewer.bound());
    ASSERT_TRUE(start(program, dir.path()));

    auto alive = [this] { return running(); };
    ASSERT_TRUE(viewer.waitFor("USER LOG:Objects created", 15, alive)) << "the program did not start";
    ASSERT_TRUE(viewer.waitFor("===Waited for ", 30, alive)) << "the meter never ran";
    ASSERT_TRUE(viewer.waitFor("successfully retrieved settings in connectTimerTimer", 15, alive))
        << "the settings were not read";

    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_TRUE(viewer.waitFor("USER LOG:Closing application ...", 10, [] { return true; }));
    EXPECT_TRUE(viewer.waitFor("CLEANED UP", 10, [] { return true; }));
    const int status = waitExit(15);
    ASSERT_NE(status, -1) << "the program did not end";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The window settings went to the user's settings, in the test's folder.
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/config"));
}

}  // namespace
