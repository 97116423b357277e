#include "core/WaitClock.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

// Set by tests on the main thread; read by waits on any thread.
std::atomic<double> coreWaitRate{1.0};

}  // namespace

void SetCoreWaitRate(double rate)
{
    coreWaitRate = std::isfinite(rate) && rate > 0 ? rate : 1.0;
}

double CoreWaitRate()
{
    return coreWaitRate;
}

double CoreWaitSeconds(double seconds)
{
    return seconds / coreWaitRate;
}

int CoreWaitMs(int ms)
{
    return std::max(1, static_cast<int>(std::lround(ms / coreWaitRate)));
}
