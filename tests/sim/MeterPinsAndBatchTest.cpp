// What a simulated meter reports for its pins, its batch display and, on the
// pulse-input displays, its input pulse rate, seen through a bare channel.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "sim/metersim/MeterSimControl.h"

using namespace std::chrono_literals;

namespace {

// Collects the flow frames the meter's sink delivers, so a test can wait for a later frame that
// meets a condition; the mutex guards `last` and `count` between the sink's caller and the waiting
// test.
struct Frames {
    std::mutex lock;
    std::condition_variable changed;
    SFlowInfo last{};
    int count = 0;

    // Sink callback: copies the frame under the lock, counts it and wakes every waiter in `next`.
    static void onFlow(void* context, const SFlowInfo* flow)
    {
        auto* f = static_cast<Frames*>(context);
        std::lock_guard<std::mutex> l(f->lock);
        f->last = *flow;
        ++f->count;
        f->changed.notify_all();
    }
    // A frame made after now that satisfies `ok`.
    bool next(const std::function<bool(const SFlowInfo&)>& ok, SFlowInfo& out)
    {
        std::unique_lock<std::mutex> l(lock);
        // Waiting for two frames beyond the current count skips a frame that may already be under
        // way. With count 7, `after` is 8, so only the frame that makes count 9 or more can
        // satisfy the wait.
        const int after = count + 1;
        // Gives up after three seconds; `got` is then false, but `out` still receives the newest
        // frame.
        const bool got = changed.wait_for(l, 3s, [&] { return count > after && ok(last); });
        out = last;
        return got;
    }
};

class ThreadedMeterPins : public ::testing::Test {
protected:
    // What the frames say is what most of these tests look at, not how
    // often they come: the world's clock runs ten times as fast for them.
    static constexpr double kFastClock = 10.0;
    void open(const char* family, double clockRate = kFastClock)
    {
        // Each test starts from a fresh meter on cable 1, with no boot delay and no ripple, of the
        // given family.
        ASSERT_EQ(metersim_reset((std::string("[cable 1]\nBootMs=0\nRipple=0\nFamily=") + family + "\n").c_str()), 0);
        ASSERT_EQ(metersim_set_clock_rate(clockRate), 0);
        MeterSimSink sink{};
        sink.context = &frames;
        sink.flow = &Frames::onFlow;
        channel = metersim_open("test", "", "", &sink);
        ASSERT_GT(channel, 0);
        // Once the channel has found its cable, the binary protocol.
        const auto end = std::chrono::steady_clock::now() + 3s;
        // Switching to binary fails until the channel has found its cable, so it is retried every
        // 10 ms for up to three seconds.
        while (metersim_set_binary(channel, 1) != 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(metersim_protocol(0), 1);
        // Tests edit this copy of the meter's settings and send it back with `apply`.
        ASSERT_EQ(metersim_read_user_settings(0, 0, &settings), 0);
    }
    void apply()
    {
        // The checksum is recomputed over the edited settings before they are written.
        SetUserConfigChecksum(settings);
        ASSERT_EQ(metersim_write_user_settings(0, 0, &settings), 0);
    }
    SFlowInfo frame(const std::function<bool(const SFlowInfo&)>& ok = [](const SFlowInfo&) { return true; })
    {
        SFlowInfo f{};
        // A timeout is recorded as a test failure, yet the newest frame is still returned.
        EXPECT_TRUE(frames.next(ok, f));
        return f;
    }
    void TearDown() override
    {
        // Zero means no channel is open, so a test that closed its own channel sets it back to 0
        // first.
        if (channel > 0)
            metersim_close(channel);
        metersim_reset(nullptr);
    }

    Frames frames;
    std::int32_t channel = 0;
    SUserConfig settings{};
};

TEST_F(ThreadedMeterPins, PinStateCodes)
{
    open("Lumetto");  // 0.25 l/s, 15 l/min; highest pulse rate 1000 Hz
    SDigitalPinSettings& pulse = settings.Pins[0];
    SDigitalPinSettings& alarm = settings.Pins[1];
    SDigitalPinSettings& input = settings.Pins[2];
    const struct {
        const char* what;
        std::function<void()> set;
        int pin;
        std::uint8_t code;
        float value;
        std::uint16_t level;
    } cases[] = {
        {"pulse output", [&] { pulse.fPulsePerUnit = 100; }, 0, 4, 25.0f, 1},
        {"held at the highest rate", [&] { pulse.fPulsePerUnit = 10000; }, 0, 7, 1000.0f, 1},
        {"held by the pulse width",
         [&] {
             // 0.25 l/s times 1000 pulses a litre asks for 250 Hz, but the fixed width holds the
             // output at 100 Hz.
             pulse.fPulsePerUnit = 1000;
             pulse.byOptions = 0x80;
             pulse.byFixedWidth = 50;  // 5 ms: at most 100 Hz
         },
         0, 8, 100.0f, 1},
        {"alarm above its threshold",
         [&] {
             alarm.OutputMode = COutputType::otAlarmSingle;
             // The flow is 15 l/min, which is above this threshold. The next case's threshold of
             // 50 is above the flow.
             alarm.fFlowThresholdLow = 5;
         },
         1, 1, 1.0f, 1},
        {"alarm below its threshold", [&] { alarm.fFlowThresholdLow = 50; }, 1, 0, 0.0f, 0},
        {"inverted alarm", [&] { alarm.byOptions = 0x01; }, 1, 0, 0.0f, 1},
        {"latching alarm that tripped",
         [&] {
             alarm.byOptions = 0x10;
             alarm.fFlowThresholdLow = 5;
         },
         1, 5, 1.0f, 1},
        {"latched on the low threshold",
         [&] {
             alarm.byOptions = 0x30;
             // 15 l/min is below this threshold of 20.
             alarm.fFlowThresholdLow = 20;
         },
         1, 6, 0.0f, 0},
        {"input", [] {}, 2, 3, 0.0f, 1},
        {"pin not used", [&] { input.PinMode = CPinType::ptNotUsed; }, 2, 0, 0.0f, 0},
    };
    for (const auto& c : cases) {
        c.set();
        apply();
        // Waits for the expected code, so a frame made before the new settings took effect is not
        // judged.
        const SFlowInfo f = frame([&](const SFlowInfo& x) { return x.Digital[c.pin].byState == c.code; });
        const SDigitalPinState& s = f.Digital[c.pin];
        EXPECT_EQ(s.byState, c.code) << c.what;
        EXPECT_NEAR(s.fValue, c.value, 0.01f) << c.what;
        EXPECT_EQ(s.wInputLevel, c.level) << c.what;
    }
}

TEST_F(ThreadedMeterPins, LatchedAlarmStaysUntilTheLeftKeyClearsIt)
{
    open("Lumetto");
    settings.Display.LCD.LCDMode = CLCDMode::lcmRate;
    settings.Pins[1].OutputMode = COutputType::otAlarmSingle;
    settings.Pins[1].byOptions = 0x10;
    settings.Pins[1].fFlowThresholdLow = 5;
    apply();
    frame([](const SFlowInfo& f) { return f.Digital[1].byState == 5; });
    // With no flow the alarm's condition is gone, but a latched alarm keeps its code 5.
    ASSERT_EQ(metersim_set_flow(0, 0.0f), 0);
    EXPECT_EQ(frame([](const SFlowInfo& f) { return f.fFlow == 0; }).Digital[1].byState, 5) << "still latched";
    ASSERT_EQ(metersim_key(channel, Ordinal(CKeyCode::kcLeft)), 0);
    std::uint8_t shown = 0xFF;
    ASSERT_EQ(metersim_display(0, nullptr, &shown), 0);
    EXPECT_EQ(shown, Ordinal(CLCDCurrentDisplay::lcdRate)) << "a rate-only display stays at the rate";
    EXPECT_EQ(frame([](const SFlowInfo& f) { return f.Digital[1].byState != 5; }).Digital[1].byState, 0);
}

TEST_F(ThreadedMeterPins, BatchDisplayRunsTheBatchWithTheLeftKey)
{
    // The keys come in real time while the batch runs: on real time, so that
    // the batch does not reach its amount between two keys.
    open("Lumetto", 1.0);
    settings.Display.LCD.LCDMode = CLCDMode::lcmBatch;
    // At 0.25 l/s, 0.3 l takes 0.3 / 0.25 = 1.2 s of running.
    settings.Relay.fFlowThreshold = 0.3f;  // litres: done after about 1.2 s
    apply();
    SFlowInfo f = frame([](const SFlowInfo& x) { return x.LCDCurrent == CLCDCurrentDisplay::lcdBatchTotal; });
    EXPECT_EQ(f.Batch, CBatchState::bsReady);
    // The Left key starts the batch, pauses it, then resumes it.
    const CBatchState after[] = {CBatchState::bsRun, CBatchState::bsPaused, CBatchState::bsRun};
    for (CBatchState state : after) {
        ASSERT_EQ(metersim_key(channel, Ordinal(CKeyCode::kcLeft)), 0);
        EXPECT_EQ(frame([&](const SFlowInfo& x) { return x.Batch == state; }).Batch, state);
    }
    f = frame([](const SFlowInfo& x) { return x.Batch == CBatchState::bsDone; });
    EXPECT_EQ(f.Batch, CBatchState::bsDone) << "at its amount";
    EXPECT_EQ(f.LCD.byRateUnit, 5) << "a total in litres";
    // The Left key on a finished batch returns it to ready.
    ASSERT_EQ(metersim_key(channel, Ordinal(CKeyCode::kcLeft)), 0);
    EXPECT_EQ(frame([](const SFlowInfo& x) { return x.Batch == CBatchState::bsReady; }).Batch, CBatchState::bsReady);

    // A meter without batches shows rate and total in that mode.
    metersim_close(channel);
    // Cleared before reopening, so that if `open` fails, TearDown does not close the old channel a
    // second time.
    channel = 0;
    open("ProcessLumetto", 1.0);
    settings.Display.LCD.LCDMode = CLCDMode::lcmBatch;
    apply();
    EXPECT_EQ(frame().LCDCurrent, CLCDCurrentDisplay::lcdRate);
}

TEST_F(ThreadedMeterPins, PulseInputDisplaysReportTheirInputRate)
{
    open("TessiqD");
    // 0.25 l/s through the k-factor table: about 100.19 pulses a litre.
    EXPECT_NEAR(frame().fPhase, 25.05f, 0.01f);
    ASSERT_EQ(metersim_key(channel, Ordinal(CKeyCode::kcLeft)), 0);
    EXPECT_EQ(frame().LCDCurrent, CLCDCurrentDisplay::lcdTotal) << "its keys work as on the meters";
}

}  // namespace
