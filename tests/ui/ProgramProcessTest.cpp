// The built program as a process of its own, against the simulated world
// beside it: it is started headless, its trace lines are read through a
// trace viewer of the test's own until the meter runs and its settings have
// been read, and then it is asked to end with a terminate signal, which it
// answers with its ordinary close sequence.
#include "platform/Platform.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TraceCollector.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Waits until a trace line after the ones looked at already holds
// `fragment` (lines are looked at once each, in order); False after
// `seconds` or once `stillRunning` says the program has gone and no line
// of it is left.
template <class Alive>
bool waitFor(testsupport::TraceCollector& viewer, std::size_t& next, const std::string& fragment, double seconds,
             Alive stillRunning)
{
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        const bool alive = stillRunning();
        const std::vector<std::string> lines = viewer.texts();
        while (next < lines.size())
            if (lines[next++].find(fragment) != std::string::npos)
                return true;
        if (!alive || Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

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

    testsupport::TempFolder dir("ui-process");
    testsupport::TraceCollector viewer(testsupport::TraceCollector::InFolder{dir.path()});
    ASSERT_TRUE(viewer.active());
    ASSERT_TRUE(start(program, dir.path()));

    auto alive = [this] { return running(); };
    std::size_t next = 0;
    ASSERT_TRUE(waitFor(viewer, next, "USER LOG:Objects created", 15, alive)) << "the program did not start";
    ASSERT_TRUE(waitFor(viewer, next, "===Waited for ", 30, alive)) << "the meter never ran";
    ASSERT_TRUE(waitFor(viewer, next, "successfully retrieved settings in connectTimerTimer", 15, alive))
        << "the settings were not read";

    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_TRUE(waitFor(viewer, next, "USER LOG:Closing application ...", 10, [] { return true; }));
    EXPECT_TRUE(waitFor(viewer, next, "CLEANED UP", 10, [] { return true; }));
    const int status = waitExit(15);
    ASSERT_NE(status, -1) << "the program did not end";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The window settings went to the user's settings, in the test's folder.
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/config"));
}

// A named pipe named "ServicePIN.ini" beside the program, which nobody
// writes: the start-up reads the service PIN before any window, and a read
// that waited for the pipe's writer would hold the program there for good.
// It is refused at once instead, and the refusal, naming the file, goes to
// the trace before the box that says it. The program is a copy in a folder
// of the test's own, so that the pipe lies beside no other test's program.
TEST_F(ThreadedProgramProcess, APipeAsTheServicePinFileIsRefusedAtStartUpNotWaitedFor)
{
    const std::string bin = platform::programFolder();
    const std::string built = bin + "/VarsenInterfaceSoftware";
    ASSERT_TRUE(std::filesystem::exists(built)) << built;

    testsupport::TempFolder dir("ui-process");
    const std::string folder = dir.path() + "/program";
    std::filesystem::create_directories(folder);
    const std::string program = folder + "/VarsenInterfaceSoftware";
    std::filesystem::copy_file(built, program);
    const std::string pipe = folder + "/ServicePIN.ini";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

    testsupport::TraceCollector viewer(testsupport::TraceCollector::InFolder{dir.path()});
    ASSERT_TRUE(viewer.active());
    ASSERT_TRUE(start(program, dir.path()));
    auto alive = [this] { return running(); };
    std::size_t next = 0;
    ASSERT_TRUE(waitFor(viewer, next, "The service PIN file", 15, alive))
        << "no word of the service PIN file: the start-up waits in its read";
    const std::vector<std::string> lines = viewer.texts();
    const std::string& told = lines[next - 1];
    EXPECT_NE(told.find(pipe), std::string::npos) << told;
    EXPECT_NE(told.find("a named pipe"), std::string::npos) << told;

    struct stat st {};
    ASSERT_EQ(::lstat(pipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace
