// A second process that takes a file and holds it until the test lets it
// go (or, as a probe, only tries and tells): for what a lock must keep out
// of another program.
//
//     TOtherProcess other([&] { return takeTheFile(); }, /*keep=*/true);
//     EXPECT_TRUE(other.holds());
//
// `take` runs in the forked child. A test program with threads of its own
// (the windows') may only call there what is safe after a fork: open,
// flock and the like, no allocation.
#pragma once

#include <functional>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

class TOtherProcess {
public:
    TOtherProcess(const std::function<bool()>& take, bool keep)
    {
        int ready[2], quit[2];
        if (::pipe(ready) != 0 || ::pipe(quit) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(quit[1]);
            const char answer = take() ? 'y' : 'n';
            [[maybe_unused]] const ssize_t n = ::write(ready[1], &answer, 1);
            char byte = 0;
            if (keep)
                [[maybe_unused]] const ssize_t m = ::read(quit[0], &byte, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(quit[0]);
        quit_ = quit[1];
        char answer = 0;
        holds_ = ::read(ready[0], &answer, 1) == 1 && answer == 'y';
        ::close(ready[0]);
    }
    ~TOtherProcess()
    {
        if (quit_ >= 0)
            ::close(quit_);
        if (pid_ > 0)
            ::waitpid(pid_, nullptr, 0);
    }
    TOtherProcess(const TOtherProcess&) = delete;
    TOtherProcess& operator=(const TOtherProcess&) = delete;
    // The child took the file (and, when kept, holds it still).
    bool holds() const { return holds_; }

private:
    pid_t pid_ = -1;
    int quit_ = -1;
    bool holds_ = false;
};

}  // namespace testsupport
