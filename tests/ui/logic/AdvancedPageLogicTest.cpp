// The advanced settings page's decisions without Qt and without a link:
// the median and speed mappings, the time-out clamp, the read-back that
// keeps the correction table and the magnetic switch, the signal decode and
// the bar colours.
#include "core/DqtUtils.h"
#include "core/MeterLink.h"
#include "platform/Platform.h"
#include "tests/support/FakeWindowHost.h"
#include "tests/support/LinkCore.h"
#include "tests/support/ThreadNote.h"
#include "ui/logic/AdvancedPageLogic.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

namespace {

struct TView : IAdvancedPageView, testsupport::TThreadNote {
    void renderAdvancedControls(const TAdvancedPageControls&) override
    {
        note();
        ++renders;
    }
    void renderSignalBars(const std::array<TSignalBar, SignalBarCount>& b) override
    {
        note();
        ++barRenders;
        bars = b;
    }
    bool pageShowing() const override
    {
        note();
        return showing;
    }
    void collect() override { ++collects; }
    int collects = 0;
    int renders = 0;
    int barRenders = 0;
    bool showing = true;
    std::array<TSignalBar, SignalBarCount> bars{};
};

TEST(AdvancedPageMappings, MedianSizesByItem)
{
    const struct {
        std::uint8_t size;
        int index;
    } cases[] = {{1, 0}, {3, 1}, {11, 5}, {15, 6}, {21, 7}, {4, 0}, {0, 0}, {255, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(MedianIndexOfSize(c.size), c.index) << int(c.size);
    EXPECT_EQ(MedianSizeOfIndex(0), 1);
    EXPECT_EQ(MedianSizeOfIndex(7), 21);
    EXPECT_EQ(MedianSizeOfIndex(-1), 1);
    EXPECT_EQ(MedianSizeOfIndex(8), 1);
}

TEST(AdvancedPageMappings, SpeedTrimTruncatesAndStoresTenths)
{
    const struct {
        std::int8_t offset;
        int position;
    } shown[] = {{80, -8}, {-35, 3}, {-40, 4}, {0, 0}, {15, -1}, {-9, 0}};
    for (const auto& c : shown)
        EXPECT_EQ(SpeedPositionOfOffset(c.offset), c.position) << int(c.offset);
    EXPECT_EQ(SpeedOffsetOfPosition(-8), 80);
    EXPECT_EQ(SpeedOffsetOfPosition(4), -40);
    EXPECT_EQ(SpeedOffsetOfPosition(9), -40);  // held to the track bar's range
}

TEST(AdvancedPageMappings, TimeoutAboveThirtyOneIsStoredAsThirtyOne)
{
    const struct {
        const char* text;
        std::uint8_t stored;
        bool clamped;
    } cases[] = {{"0", 0, false}, {"31", 31, false}, {"32", 31, true}, {"40", 31, true},
                 {"1000", 31, true}, {"-3", 0, true}, {"abc", 0, false}, {"", 0, false}};
    for (const auto& c : cases) {
        bool clamped = false;
        EXPECT_EQ(NoLiquidTimeoutOfText(c.text, &clamped), c.stored) << c.text;
        EXPECT_EQ(clamped, c.clamped) << c.text;
    }
}

TEST(AdvancedPageSignal, SixBitSamplesLeastSignificantFirst)
{
    // Sample k = k + 1 (mod 64), packed 6 bits at a time, LSB first.
    std::uint8_t signal[24]{};
    for (int k = 0; k < 32; ++k)
        for (int b = 0; b < 6; ++b)
            if (((k + 1) & 63) >> b & 1)
                signal[(k * 6 + b) / 8] |= static_cast<std::uint8_t>(1u << ((k * 6 + b) % 8));
    const auto samples = DecodeSignalSamples(signal);
    for (int k = 0; k < 32; ++k)
        EXPECT_EQ(samples[k], (k + 1) & 63) << k;
}

TEST(AdvancedPageSignal, BarColoursFollowGainAndSample)
{
    EXPECT_EQ(SignalBarColour(0, 0, false), HueToColour(82, 100));  // 82.5 to even
    EXPECT_EQ(SignalBarColour(0, 7, false), HueToColour(240, 100));
    EXPECT_EQ(SignalBarColour(0, 0x37, false), HueToColour(240, 100));  // only the low 3 bits count
    const TColor shaded = SignalBarColour(32, 2, true);
    std::uint8_t Y = 0;
    std::int8_t C1 = 0, C2 = 0;
    ColourToYCC(SignalBarColour(32, 2, false), Y, C1, C2);
    EXPECT_EQ(shaded, YCCToColour(PackYCC(static_cast<std::uint8_t>(Y / 2 + Y / 4), 0, 0)));
    // A grey: all three channels alike.
    EXPECT_EQ(shaded & 0xFF, (shaded >> 8) & 0xFF);
    EXPECT_EQ(shaded & 0xFF, (shaded >> 16) & 0xFF);
}

TEST(AdvancedPageSignal, ThirtyOneBarsClippedAtOneHundred)
{
    TView view;
    TAdvancedPageLogic logic(view);
    SFlowInfo info{};
    std::memset(info.bySignal, 0xFF, sizeof info.bySignal);  // every sample 63
    info.byBlockGain = 3;
    logic.UpdateFlowInfo(info, 0);
    for (int k = 0; k < SignalBarCount; ++k)
        EXPECT_DOUBLE_EQ(view.bars[k].value, 100.0) << k;
    EXPECT_EQ(view.bars[10].colour, SignalBarColour(63, 3, false));
    EXPECT_EQ(view.bars[5].colour, SignalBarColour(63, 3, true));
    EXPECT_EQ(view.bars[26].colour, SignalBarColour(63, 3, true));
    EXPECT_EQ(logic.byActivityCount(), 1);
}

TEST(AdvancedPageReadBack, KeepsCorrectionAndMagneticSwitch)
{
    ASSERT_EQ(TMeterLink::link, nullptr);
    TView view;
    TAdvancedPageLogic logic(view);
    testsupport::FakeWindowHost program;
    program.add(logic);
    const int& commits = program.interfaceChanges;
    TAdvancedPageControls& c = logic.controls();
    c.ResponseFilterList.itemIndex = 6;
    c.cbLimitGain.checked = true;
    c.cbDisableTempComp.checked = false;
    c.SpeedAdjustBar.position = -3;
    // Typed a key at a time, the time-out commits nothing: each key only
    // restarts the frame's typing pause ("4" of "40" is no value to send).
    logic.TimeoutEdited("4");
    logic.TimeoutEdited("40");
    EXPECT_EQ(commits, 0);
    EXPECT_EQ(program.typingRestarts, 2);
    EXPECT_EQ(c.leFlowDetectionTimeout.colour, clWindow) << "no look while typing";
    // Committed, a time-out past the meter's 31 s is refused, not stored as
    // 31: the error colour and the range, and the field keeps its value.
    logic.TimeoutCommitted("40");
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(c.leFlowDetectionTimeout.colour, clErrorColour);
    EXPECT_EQ(c.leFlowDetectionTimeout.hint, "Enter a whole number from 0 to 31");
    EXPECT_EQ(logic.refusedFields(), "Liquid detection timeout (Enter a whole number from 0 to 31)");

    SUserConfig s{};
    for (int i = 0; i < 6; ++i) {
        s.Advanced.Correction[i][0] = static_cast<std::uint16_t>(0x3C00 + i);
        s.Advanced.Correction[i][1] = static_cast<std::uint16_t>(0x4100 + i);
    }
    const SAdvancedConfig before = s.Advanced;
    s.Advanced.wAdditionalSettings = 0xFFFF;
    logic.UpdateSettingsFromDisplay(s);
    EXPECT_EQ(std::memcmp(s.Advanced.Correction, before.Correction, sizeof before.Correction), 0);
    // Bit 11 kept, bit 3 from the box (no link: written as shown), the rest cleared.
    EXPECT_EQ(s.Advanced.wAdditionalSettings, (1u << 11) | (1u << 3));
    EXPECT_EQ(s.Advanced.byMedianFilterSize, 15);
    EXPECT_EQ(s.Advanced.byNoLiquidTC, 0);
    EXPECT_EQ(s.Cal.sbOffset, 30);
    // A time-out in range is taken, and the look goes.
    s.Advanced.byNoLiquidTC = 9;
    logic.TimeoutCommitted("1,0");
    EXPECT_EQ(c.leFlowDetectionTimeout.colour, clErrorColour) << "a whole number has no decimals";
    logic.TimeoutCommitted("31");
    EXPECT_EQ(c.leFlowDetectionTimeout.colour, clWindow);
    EXPECT_EQ(c.leFlowDetectionTimeout.hint, TAdvancedPageLogic::TimeoutHint);
    EXPECT_EQ(logic.refusedFields(), "");
    logic.UpdateSettingsFromDisplay(s);
    EXPECT_EQ(s.Advanced.byNoLiquidTC, 31);
}

TEST(AdvancedPageSpeed, ButtonsStepAndStopAtTheEnds)
{
    TView view;
    TAdvancedPageLogic logic(view);
    testsupport::FakeWindowHost program;
    program.add(logic);
    const int& commits = program.interfaceChanges;
    TAdvancedPageControls& c = logic.controls();
    c.SpeedAdjustBar.position = 3;
    logic.SpeedClick(1);
    EXPECT_EQ(c.SpeedAdjustBar.position, 4);
    EXPECT_FALSE(c.FastBtn.enabled);
    EXPECT_TRUE(c.SlowBtn.enabled);
    EXPECT_EQ(c.SpeedAdjustBar.selStart, 0);
    EXPECT_EQ(c.SpeedAdjustBar.selEnd, 4);
    logic.SpeedClick(1);
    EXPECT_EQ(c.SpeedAdjustBar.position, 4);
    EXPECT_EQ(commits, 2);
    c.SpeedAdjustBar.position = -7;
    logic.SpeedClick(-1);
    EXPECT_EQ(c.SpeedAdjustBar.position, -8);
    EXPECT_FALSE(c.SlowBtn.enabled);
    EXPECT_EQ(c.SpeedAdjustBar.selStart, -8);
    EXPECT_EQ(c.SpeedAdjustBar.selEnd, 0);

    // The track bar's own moves commit only while the page shows.
    view.showing = false;
    logic.AdvanceParamExit();
    EXPECT_EQ(commits, 3);
    view.showing = true;
    logic.AdvanceParamExit();
    EXPECT_EQ(commits, 4);
}

TEST(AdvancedPageFlow, NothingWhileHidden)
{
    TView view;
    view.showing = false;
    TAdvancedPageLogic logic(view);
    const int renders = view.renders;
    logic.UpdateFlowInfo();
    platform::processPosted();
    EXPECT_EQ(logic.byActivityCount(), 0);
    EXPECT_EQ(view.renders, renders);
}

// The flow listener is called on the library's thread: the page is asked
// and drawn on the main thread only, once for the frames that came
// meanwhile.
TEST(ThreadedAdvancedPageFlow, TheListenerHandsItsWorkToTheMainThread)
{
    TView view;
    TAdvancedPageLogic logic(view);
    const int before = view.barRenders;
    std::thread library([&] {
        for (int i = 0; i < 5; ++i)
            logic.UpdateFlowInfo();
    });
    library.join();
    EXPECT_FALSE(view.offThread()) << "the page was touched on the library's thread";
    EXPECT_EQ(view.barRenders, before);
    platform::processPosted();
    EXPECT_EQ(view.barRenders, before + 1);
    EXPECT_EQ(logic.byActivityCount(), 1);
    EXPECT_FALSE(view.offThread());
}

// Raised through the bus as the main window wires it; the page goes while
// its flow pass waits for the main thread: the pass never runs.
TEST(ThreadedAdvancedPageFlow, AFlowPassForAPageThatWentNeverRuns)
{
    testsupport::ResetLinkCore();
    TView view;
    auto logic = std::make_unique<TAdvancedPageLogic>(view);
    // The listener, not the flow pass of the same name.
    constexpr void (TAdvancedPageLogic::*listener)() = &TAdvancedPageLogic::UpdateFlowInfo;
    TMeterLink::addListener(nFlowInfo, MakeProc<listener>(logic.get()));
    std::thread library([] {
        for (int i = 0; i < 3; ++i)
            TMeterLink::notifyListeners(nFlowInfo);
    });
    library.join();
    TMeterLink::removeListener(nFlowInfo, MakeProc<listener>(logic.get()));
    logic.reset();
    const int calls = view.calls.load();
    platform::processPosted();
    EXPECT_EQ(view.calls.load(), calls);
    EXPECT_FALSE(view.offThread());
    testsupport::ResetLinkCore();
}

}  // namespace

TEST(AdvancedPageRestrictions, RenderOnlyWhatChangedSinceTheLastRender)
{
    TView view;
    TAdvancedPageLogic logic(view);
    logic.ApplyRestrictions();
    EXPECT_EQ(view.renders, 1);
    // Every status report runs the pass again: nothing new, nothing drawn.
    logic.ApplyRestrictions();
    logic.ApplyRestrictions();
    EXPECT_EQ(view.renders, 1);
    // New bars alone are the bars' render, not the controls'.
    logic.controls().bars[3].value = 50;
    logic.ApplyRestrictions();
    EXPECT_EQ(view.renders, 1);
    // The operator's edit reaches the controls: the next pass draws.
    logic.controls().cbLimitGain.checked = true;
    logic.ApplyRestrictions();
    EXPECT_EQ(view.renders, 2);
    logic.ApplyRestrictions();
    EXPECT_EQ(view.renders, 2);
    // An action's render is never skipped.
    logic.AdvancedParamChange();
    EXPECT_EQ(view.renders, 3);
}
