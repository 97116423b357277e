// The flow path at full speed: the simulated Kiv3_3 meter sends flow frames
// back to back for a few seconds; each goes through the library wrapper, the
// Lumetto Kiv3_3 link (drop guard, shared record) and the listener bus to one
// listener, while another thread reads the shared record as the windows do.
//
// Reported: frames sent, handled and dropped per second, the program's CPU
// time per handled frame, and lost updates (a frame handled whose write the
// listener did not see). The run fails below 10,000 frames a second or with
// any lost update.
//
// Run from the output folder (the stand-in and the world's library lie
// beside the program): build/bin/bench_FlowPathBench
#include "core/MeterLink.h"
#include "core/drivers/Kiv3_3Component.h"
#include "core/links/LumettoKiv3_3Link.h"
#include "platform/Platform.h"
#include "sim/metersim/MeterSimControl.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The world's control panel, from the library the stand-in itself uses.
struct TSimControl {
    decltype(&::metersim_reset) reset = nullptr;
    decltype(&::metersim_last_error) lastError = nullptr;
    decltype(&::metersim_flood) flood = nullptr;
    decltype(&::metersim_sent) sent = nullptr;
    std::string error;

    bool bind()
    {
        platform::Library* library = platform::loadLibrary("metersim", {}, &error);
        if (library == nullptr)
            return false;
        reset = reinterpret_cast<decltype(reset)>(platform::librarySymbol(library, "metersim_reset"));
        lastError = reinterpret_cast<decltype(lastError)>(platform::librarySymbol(library, "metersim_last_error"));
        flood = reinterpret_cast<decltype(flood)>(platform::librarySymbol(library, "metersim_flood"));
        sent = reinterpret_cast<decltype(sent)>(platform::librarySymbol(library, "metersim_sent"));
        if (!reset || !lastError || !flood || !sent) {
            error = "libmetersim lacks its control functions";
            return false;
        }
        return true;
    }
};

// The one listener: reads the shared frame back and follows the meter's
// frame counter. Each frame the link handled must show up as the next
// count; a measurement's frame repeats the last count.
class TFlowListener {
public:
    void onFlow()
    {
        const SFlowInfo info = TMeterLink::flowInfo();
        const std::uint8_t count = info.Stats.byCount;
        if (seen_) {
            if (count == last_)
                ++repeats_;
            else
                skipped_ += static_cast<std::uint8_t>(count - last_ - 1);
        }
        seen_ = true;
        last_ = count;
        ++notifications_;
    }

    // Reset between runs; the listener runs on the library's thread only.
    std::uint64_t notifications() const { return notifications_; }
    std::uint64_t repeats() const { return repeats_; }
    std::uint64_t skipped() const { return skipped_; }

private:
    bool seen_ = false;
    std::uint8_t last_ = 0;
    std::uint64_t notifications_ = 0;
    std::uint64_t repeats_ = 0;
    std::uint64_t skipped_ = 0;
};

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_FlowPath(benchmark::State& state)
{
    const double seconds = static_cast<double>(state.range(0));
    TSimControl sim;
    if (!sim.bind()) {
        state.SkipWithError(("the simulated world is not beside the program: " + sim.error).c_str());
        return;
    }
    if (sim.reset("[cable 1]\nFamily=Lumetto\nSerial=FTBENCH1\nBootMs=100\nRipple=0\nFlow=0.5\n") != 0) {
        state.SkipWithError(sim.lastError());
        return;
    }
    TMeterLink::initialise();
    TKiv3_3 dll;
    auto link = std::make_unique<TLumettoKiv3_3Link>(&dll, "FTBENCH1");
    if (link->shouldChangeToKiv3_2_25Driver(false, false)) {
        state.SkipWithError("the meter did not come up on the Kiv3_3 library");
        return;
    }
    TMeterLink::link = link.get();
    TMeterLink::connected = true;
    TFlowListener listener;
    TMeterLink::addListener(nFlowInfo, MakeProc<&TFlowListener::onFlow>(&listener));

    // The windows read the shared frame while the library writes it.
    std::atomic<bool> stopReading{false};
    std::thread reader([&] {
        while (!stopReading.load()) {
            SFlowInfo copy = TMeterLink::flowInfo();
            benchmark::DoNotOptimize(copy);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    double handledPerSecond = 0, droppedPerSecond = 0, sentPerSecond = 0, seenPerSecond = 0, cpuPerRecord = 0;
    std::uint64_t lost = 0;
    for (auto _ : state) {
        const std::uint64_t handled0 = link->flowGuard().handled();
        const std::uint64_t dropped0 = link->flowGuard().dropped();
        const std::uint64_t sent0 = sim.sent(0, msFlow);
        const std::uint64_t notified0 = listener.notifications();
        const std::uint64_t repeats0 = listener.repeats();
        const std::uint64_t skipped0 = listener.skipped();
        const double cpu0 = processCpuSeconds();
        const auto start = Clock::now();

        sim.flood(0, 1);
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        sim.flood(0, 0);
        // Let the frame in flight finish.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpu = processCpuSeconds() - cpu0;
        const std::uint64_t handled = link->flowGuard().handled() - handled0;
        const std::uint64_t dropped = link->flowGuard().dropped() - dropped0;
        const std::uint64_t frames = (listener.notifications() - notified0) - (listener.repeats() - repeats0);
        const std::uint64_t skipped = listener.skipped() - skipped0;
        lost = skipped > dropped ? skipped - dropped : 0;
        handledPerSecond = static_cast<double>(handled) / elapsed;
        droppedPerSecond = static_cast<double>(dropped) / elapsed;
        sentPerSecond = static_cast<double>(sim.sent(0, msFlow) - sent0) / elapsed;
        cpuPerRecord = handled ? cpu / static_cast<double>(handled) * 1e6 : 0.0;
        seenPerSecond = static_cast<double>(frames) / elapsed;
    }

    stopReading = true;
    reader.join();
    TMeterLink::link = nullptr;
    link.reset();  // disconnects and unloads: no handler runs after this
    TMeterLink::removeAllListeners();

    state.counters["sent_per_s"] = benchmark::Counter(sentPerSecond);
    state.counters["handled_per_s"] = benchmark::Counter(handledPerSecond);
    state.counters["dropped_per_s"] = benchmark::Counter(droppedPerSecond);
    state.counters["seen_by_listener_per_s"] = benchmark::Counter(seenPerSecond);
    state.counters["cpu_us_per_record"] = benchmark::Counter(cpuPerRecord);
    state.counters["lost_updates"] = benchmark::Counter(static_cast<double>(lost));
    if (lost != 0)
        state.SkipWithError("an update of the shared frame was lost");
    else if (handledPerSecond < 10000.0)
        state.SkipWithError("the flow path handled fewer than 10,000 frames a second");
}

BENCHMARK(BM_FlowPath)->Arg(3)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
