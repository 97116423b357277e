// File > Save Settings to a name that holds a named pipe: the save reads the
// file it would replace (to keep what it does not write) before it writes.
// A read that waited for the pipe's writer would freeze the window for
// good, since the save runs on the main thread; here it is refused at once,
// the box names the file, and the pipe is still a pipe.
//
// The save runs on the test's own thread, so a window that freezes cannot
// be seen from it: a watchdog thread opens the pipe's writing end when the
// save has not come back within its deadline, which lets a waiting read
// end, and the test then fails saying so instead of hanging.
#include "tests/support/qt/ProgramInWorld.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/ScriptedPrompt.h"
#include "tests/support/TempFolder.h"
#include "ui/UserMain.h"

#include <gtest/gtest.h>

#include <QAction>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens the pipe's writing end if the window has not come back by the
// deadline; `released()` tells whether it had to.
class FrozenWindowWatchdog {
public:
    FrozenWindowWatchdog(std::string pipe, std::chrono::seconds deadline)
        : thread_([this, pipe = std::move(pipe), deadline] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (done_.wait_for(lock, deadline, [this] { return back_; }))
                  return;
              // Only a reader waiting at the pipe lets this open succeed.
              const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
              if (fd >= 0) {
                  released_ = true;
                  ::close(fd);
              }
          })
    {
    }
    ~FrozenWindowWatchdog() { back(); }
    // The window came back.
    void back()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            back_ = true;
        }
        done_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }
    bool released() const { return released_; }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool back_ = false;
    std::atomic<bool> released_{false};
    std::thread thread_;
};

class SettingsSaveToPipe : public testsupport::ProgramInWorld {};

TEST_F(SettingsSaveToPipe, IsRefusedAtOnceNamingTheFileAndTheWindowGoesOn)
{
    start();
    if (HasFatalFailure())
        return;
    ScriptedModalRunner runner;
    ScriptedFileDialogs files;
    testsupport::TempFolder folder;
    const std::string pipe = folder.file("meter.FSF");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

    files.answer(pipe);
    {
        FrozenWindowWatchdog watchdog(pipe, std::chrono::seconds(10));
        window_->action("SaveSettingsItem")->trigger();
        watchdog.back();
        EXPECT_FALSE(watchdog.released()) << "the window froze in the read of the pipe until the watchdog wrote to it";
    }
    ASSERT_EQ(files.requests.size(), 1u);
    EXPECT_EQ(files.requests[0].title, "Save Settings File");

    // One box, naming the file and saying what it is.
    ASSERT_FALSE(prompt_.empty());
    const std::string told = prompt_.last().text;
    EXPECT_NE(told.find(pipe), std::string::npos) << told;
    EXPECT_NE(told.find("a named pipe"), std::string::npos) << told;

    // Nothing changed at the name, nothing made beside it.
    struct stat st {};
    ASSERT_EQ(::lstat(pipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path()))
        ++entries;
    EXPECT_EQ(entries, 1u);

    // The window goes on: the meter's next reports are shown.
    EXPECT_TRUE(nextReportsShown(2));
}

}  // namespace
