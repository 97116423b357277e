// One notification delivered to sixteen trivial listeners, raised from a
// thread other than the main one, as a communication library raises its flow
// frames.
#include "core/ListenerBus.h"

#include "platform/Platform.h"

#include <benchmark/benchmark.h>

#include <thread>
#include <utility>

namespace {

struct Counters {
    unsigned long hits[16] {};
    template <int I>
    void Hit()
    {
        ++hits[I];
    }
};

template <int... I>
void registerAll(Counters& c, std::integer_sequence<int, I...>)
{
    (TListenerBus::addListener(nFlowInfo, MakeProc<&Counters::Hit<I>>(&c)), ...);
}

void BM_NotifySixteenListeners(benchmark::State& state)
{
    TListenerBus::removeAllListeners();
    TListenerBus::initialise();
    Counters counters;
    registerAll(counters, std::make_integer_sequence<int, 16> {});
    for (auto _ : state)
        TListenerBus::notifyListeners(nFlowInfo);
    benchmark::DoNotOptimize(counters.hits);
    if (counters.hits[15] != static_cast<unsigned long>(state.iterations()))
        state.SkipWithError("a notification was not delivered to every listener");
    state.SetItemsProcessed(state.iterations());
    TListenerBus::removeAllListeners();
}
BENCHMARK(BM_NotifySixteenListeners);

}  // namespace

int main(int argc, char** argv)
{
    // This thread is the main one; the benchmarks run on another.
    platform::isMainThread();
    int result = 0;
    std::thread runner([&] {
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
            result = 1;
            return;
        }
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    });
    runner.join();
    return result;
}
