// A fake view's note of its calls: how many, and whether any came from
// another thread than the one that made it (the test's main thread), so a
// threaded test can show that a listener left its widget work to the main
// thread.
//
//     class MyView : public IMyView, public testsupport::TThreadNote {
//         void show(...) override { note(); ... }
//     };
//     EXPECT_FALSE(view.offThread());
#pragma once

#include <atomic>
#include <thread>

namespace testsupport {

class TThreadNote {
public:
    void note() const
    {
        ++calls;
        if (std::this_thread::get_id() != owner_)
            offThread_ = true;
    }
    bool offThread() const { return offThread_.load(); }

    mutable std::atomic<int> calls{0};

private:
    std::thread::id owner_ = std::this_thread::get_id();
    mutable std::atomic<bool> offThread_{false};
};

}  // namespace testsupport
