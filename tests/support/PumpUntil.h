// Waits, pumping the main thread's work, until a condition holds or the
// time is up; the condition's last answer:
//
//     ASSERT_TRUE(testsupport::PumpUntil([] { return TMeterLink::valid(); }, 20.0));
//
// On the main thread the wait runs posted work, timers and (with the Qt
// service installed) window events between the looks.
#pragma once

#include "platform/Platform.h"

#include <chrono>
#include <functional>

namespace testsupport {

inline bool PumpUntil(const std::function<bool()>& done, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        platform::delaySeconds(0.02);
    }
    return done();
}

}  // namespace testsupport
