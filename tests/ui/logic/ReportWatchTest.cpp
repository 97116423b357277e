// When a meter counts as silent: looks every 750 ms (the connect timer's
// pace) at a meter that reports at its own period, then stops; how long the
// silence had lasted at the look that called it silent, for meters of
// several periods, after a silence and after a wrap of the count.
#include "ui/logic/ReportWatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

constexpr std::int64_t LookEvery_ms = 750;

// A meter reporting every `period_ms` and a watch looking at it.
struct TWatchedMeter {
    explicit TWatchedMeter(std::int64_t period, std::uint32_t firstCount = 0) : period_ms(period), count(firstCount)
    {
        watch.start(now, count);
    }

    // `for_ms` of reports and looks; the looks that changed the state.
    int report(std::int64_t for_ms)
    {
        int changes = 0;
        const std::int64_t end = now + for_ms;
        while (now + LookEvery_ms <= end) {
            for (std::int64_t t = now + 1; t <= now + LookEvery_ms; ++t)
                if ((t - start_ms) % period_ms == 0)
                    ++count;
            now += LookEvery_ms;
            changes += watch.look(now, count);
        }
        return changes;
    }
    // Silent from now: how long the silence had lasted when the watch
    // called it silent (-1: not within `limit_ms`).
    std::int64_t silenceUntilCalled(std::int64_t limit_ms = 60000)
    {
        const std::int64_t from = now;
        for (; now - from <= limit_ms;) {
            now += LookEvery_ms;
            if (watch.look(now, count)) {
                EXPECT_TRUE(watch.silent());
                return now - from;
            }
        }
        return -1;
    }

    TReportWatch watch;
    std::int64_t period_ms;
    std::uint32_t count;
    std::int64_t now = 1000;
    std::int64_t start_ms = 1000;
};

// The looks come every 750 ms: a look finds at most one report of a meter
// slower than that, so the period it learns is short of the meter's by up
// to one look interval. The silence is called at the first look at or
// after the time it must have lasted.
TEST(ReportWatch, SilentAfterSeveralReportPeriodsAndNeverSooner)
{
    const std::int64_t periods[] = {50, 100, 1000, 2000, 10000};
    for (const std::int64_t period : periods) {
        SCOPED_TRACE("period " + std::to_string(period) + " ms");
        TWatchedMeter meter(period);
        // A slow meter is learnt from its reports; once it is, it is never
        // called silent between two of them.
        meter.report(6 * period + 20 * LookEvery_ms);
        EXPECT_EQ(meter.report(4 * period + 20 * LookEvery_ms), 0) << "called silent while it reports";
        EXPECT_FALSE(meter.watch.silent());
        const auto limited = [](std::int64_t ms) {
            return std::clamp(ms, TReportWatch::MinSilence_ms, TReportWatch::MaxSilence_ms);
        };
        const std::int64_t after = meter.watch.silentAfter_ms();
        EXPECT_LE(after, limited(TReportWatch::SilentPeriods * period));
        EXPECT_GE(after, limited(TReportWatch::SilentPeriods * (period - LookEvery_ms)));
        const std::int64_t called = meter.silenceUntilCalled();
        ASSERT_GT(called, 0);
        const std::int64_t silentFor = meter.watch.silentFor_ms(meter.now);
        EXPECT_GE(silentFor, after);
        EXPECT_LT(silentFor, after + LookEvery_ms);
        EXPECT_LE(called, silentFor);
    }
}

// The first look that finds a report ends the silence. The gap that ended
// it makes no fast meter look slow: whether one report came and the meter
// fell silent again, or it reported at its pace for a moment only, the
// next silence is called as soon as the first.
TEST(ReportWatch, AReportEndsTheSilenceAtTheNextLookAndTheNextSilenceIsCalledAsSoon)
{
    for (const std::int64_t reportingAgain_ms : {std::int64_t{0}, 2 * LookEvery_ms}) {
        SCOPED_TRACE("reporting again for " + std::to_string(reportingAgain_ms) + " ms");
        TWatchedMeter meter(100);
        meter.report(10000);
        const std::int64_t first = meter.silenceUntilCalled();
        ASSERT_GT(first, 0);
        EXPECT_EQ(meter.silenceUntilCalled(36000), -1) << "a silence is called once";
        ++meter.count;
        meter.now += LookEvery_ms;
        EXPECT_TRUE(meter.watch.look(meter.now, meter.count));
        EXPECT_FALSE(meter.watch.silent());
        EXPECT_EQ(meter.watch.silentFor_ms(meter.now), 0);
        meter.start_ms = meter.now;
        EXPECT_EQ(meter.report(reportingAgain_ms), 0);
        EXPECT_EQ(meter.silenceUntilCalled(), first);
    }
}

TEST(ReportWatch, CountsThatWrapAreReportsAndAStopEndsTheWatch)
{
    TWatchedMeter meter(100, 0xFFFFFFF0u);
    EXPECT_EQ(meter.report(5000), 0);
    EXPECT_LT(meter.count, 0xFFFFFFF0u) << "the count wrapped";
    EXPECT_FALSE(meter.watch.silent());
    EXPECT_NEAR(static_cast<double>(meter.watch.period_ms()), 100.0, 10.0);

    ASSERT_GT(meter.silenceUntilCalled(), 0);
    meter.watch.stop();
    EXPECT_FALSE(meter.watch.silent());
    EXPECT_FALSE(meter.watch.look(meter.now + 60000, meter.count)) << "a watch stopped looks at nothing";
    // Another meter: what was learnt of the last one is gone.
    meter.watch.start(meter.now, meter.count);
    EXPECT_EQ(meter.watch.period_ms(), 0);
    EXPECT_EQ(meter.watch.silentAfter_ms(), TReportWatch::MinSilence_ms);
}

}  // namespace
