// The simulated meter's output test and application modes, seen through a
// bare channel: the test's length in tenths of a second and its count down,
// the all-zero request that ends it, and SetAppMode's quiet, running and
// paused application.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/GlobalTypes.h"
#include "sim/metersim/MeterSimControl.h"

using namespace std::chrono_literals;

namespace {

struct Reports {
    std::mutex lock;
    std::condition_variable changed;
    SFlowInfo flow{};
    std::uint8_t appStatus = 0;
    int flows = 0;
    std::atomic<int> measurements {0};

    static void onFlow(void* context, const SFlowInfo* flow)
    {
        auto* r = static_cast<Reports*>(context);
        std::lock_guard<std::mutex> l(r->lock);
        r->flow = *flow;
        ++r->flows;
        r->changed.notify_all();
    }
    static void onStatus(void* context, const SOSStatus* status)
    {
        auto* r = static_cast<Reports*>(context);
        std::lock_guard<std::mutex> l(r->lock);
        r->appStatus = status->SysInfo.byAppStatus & 0x0F;
    }
    static void onMeasurement(void* context, const SMeasurement*) { ++static_cast<Reports*>(context)->measurements; }

    // A flow record made after now that satisfies `ok`.
    bool next(const std::function<bool(const SFlowInfo&)>& ok, SFlowInfo& out)
    {
        std::unique_lock<std::mutex> l(lock);
        const int after = flows + 1;
        const bool got = changed.wait_for(l, 3s, [&] { return flows > after && ok(flow); });
        out = flow;
        return got;
    }
    std::uint8_t status()
    {
        std::lock_guard<std::mutex> l(lock);
        return appStatus;
    }
};

class ThreadedMeterModes : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(metersim_reset("[cable 1]\nBootMs=0\nRipple=0\nFlow=0.25\n"), 0);
        MeterSimSink sink{};
        sink.context = &reports;
        sink.flow = &Reports::onFlow;
        sink.osStatus = &Reports::onStatus;
        sink.measurement = &Reports::onMeasurement;
        channel = metersim_open("test", "", "", &sink);
        ASSERT_GT(channel, 0);
        const auto end = std::chrono::steady_clock::now() + 3s;
        while (metersim_set_binary(channel, 1) != 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(metersim_protocol(0), 1);
    }
    void TearDown() override
    {
        if (channel > 0)
            metersim_close(channel);
        metersim_reset(nullptr);
    }
    SFlowInfo frame(const std::function<bool(const SFlowInfo&)>& ok = [](const SFlowInfo&) { return true; })
    {
        SFlowInfo f{};
        EXPECT_TRUE(reports.next(ok, f));
        return f;
    }
    static bool inTest(const SFlowInfo& f) { return (f.byResultFormat & 0x80) != 0; }
    // The world's clock ten times as fast: its meter measures, nulls and
    // reports as it does in real time, in a tenth of the time. `worldTime`
    // gives a span of the world's clock in real time.
    static constexpr double kFastClock = 10.0;
    void fastClock() { ASSERT_EQ(metersim_set_clock_rate(kFastClock), 0); }
    static std::chrono::milliseconds worldTime(std::chrono::milliseconds span)
    {
        return std::chrono::milliseconds(static_cast<std::int64_t>(span.count() / kFastClock));
    }
    // Waits for the status report to read `status`.
    bool statusBecomes(CAppStatus status)
    {
        const auto end = std::chrono::steady_clock::now() + 3s;
        while (std::chrono::steady_clock::now() < end) {
            if (reports.status() == static_cast<std::uint8_t>(status))
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    Reports reports;
    std::int32_t channel = 0;
};

TEST_F(ThreadedMeterModes, OutputTestLastsItsTenthsAndCountsThemDown)
{
    STestValues request{};
    request.byTime = 249;
    request.fFreq[0] = 100;
    request.fAnalogPercent = 50;
    ASSERT_EQ(metersim_test_outputs(channel, &request), 0);
    const SFlowInfo first = frame(inTest);
    ASSERT_TRUE(inTest(first));
    EXPECT_LE(first.Stats.byCount, 249);
    EXPECT_GE(first.Stats.byCount, 235);
    EXPECT_FLOAT_EQ(first.Digital[0].fValue, 100.0f);
    EXPECT_FLOAT_EQ(first.Analog.fValue, 12.0f);
    std::this_thread::sleep_for(600ms);
    const SFlowInfo later = frame(inTest);
    EXPECT_LE(later.Stats.byCount, first.Stats.byCount - 5);

    // Levels without a time keep the test's time.
    request.byTime = 0;
    request.fFreq[0] = 12;
    ASSERT_EQ(metersim_test_outputs(channel, &request), 0);
    const SFlowInfo levels = frame([](const SFlowInfo& f) { return f.Digital[0].fValue == 12.0f; });
    EXPECT_TRUE(inTest(levels));
    EXPECT_LE(levels.Stats.byCount, later.Stats.byCount);

    // All zero ends it at once.
    const STestValues zero{};
    ASSERT_EQ(metersim_test_outputs(channel, &zero), 0);
    EXPECT_FALSE(inTest(frame([](const SFlowInfo& f) { return !inTest(f); })));
}

TEST_F(ThreadedMeterModes, AShortTestEndsByItself)
{
    STestValues request{};
    request.byTime = 5;  // half a second
    ASSERT_EQ(metersim_test_outputs(channel, &request), 0);
    const SFlowInfo during = frame(inTest);
    EXPECT_LE(during.Stats.byCount, 5);
    std::this_thread::sleep_for(700ms);
    EXPECT_FALSE(inTest(frame()));
}

TEST_F(ThreadedMeterModes, QuietRunningAndPausedApplication)
{
    ASSERT_NO_FATAL_FAILURE(fastClock());
    ASSERT_TRUE(statusBecomes(CAppStatus::asRunning));
    // Quiet: no measurements, flow and status go on.
    ASSERT_EQ(metersim_set_value(channel, "AppMode", 5), 0);
    ASSERT_TRUE(statusBecomes(CAppStatus::asQuiet));
    const int quietStart = reports.measurements;
    EXPECT_GT(frame().fFlowLPS, 0.2f);
    std::this_thread::sleep_for(worldTime(2200ms));
    EXPECT_LE(reports.measurements - quietStart, 1);  // at most one already under way

    ASSERT_EQ(metersim_set_value(channel, "AppMode", 2), 0);
    ASSERT_TRUE(statusBecomes(CAppStatus::asRunning));
    const int runStart = reports.measurements;
    // Running again: measurements come, however late a busy machine runs
    // the meter's thread.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (reports.measurements - runStart < 2 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    EXPECT_GE(reports.measurements - runStart, 2);

    ASSERT_EQ(metersim_set_value(channel, "AppMode", 4), 0);
    ASSERT_TRUE(statusBecomes(CAppStatus::asPaused));
    EXPECT_EQ(frame([](const SFlowInfo& f) { return f.fFlowLPS == 0.0f; }).fFlowLPS, 0.0f);
}

}  // namespace

TEST_F(ThreadedMeterModes, ZeroNullReportsNullingThenNulledUntilRemoved)
{
    constexpr std::uint16_t nulling = 1u << 6, nulled = 1u << 5;
    ASSERT_NO_FATAL_FAILURE(fastClock());
    EXPECT_EQ(frame().wStatus & (nulling | nulled), 0);
    ASSERT_EQ(metersim_set_value(channel, "ZeroNullMode", 1), 0);
    const auto started = std::chrono::steady_clock::now();
    const SFlowInfo during = frame([](const SFlowInfo& f) { return (f.wStatus & nulling) != 0; });
    EXPECT_EQ(during.wStatus & nulled, 0);
    const SFlowInfo done = frame([](const SFlowInfo& f) { return (f.wStatus & nulled) != 0; });
    EXPECT_EQ(done.wStatus & nulling, 0);
    EXPECT_GE(std::chrono::steady_clock::now() - started, worldTime(2500ms)) << "nulling lasts about 3 s";
    // Nulled stays until the null is removed.
    std::this_thread::sleep_for(worldTime(600ms));
    EXPECT_NE(frame().wStatus & nulled, 0);
    ASSERT_EQ(metersim_set_value(channel, "ZeroNullMode", 0), 0);
    frame([](const SFlowInfo& f) { return (f.wStatus & (nulling | nulled)) == 0; });
}
