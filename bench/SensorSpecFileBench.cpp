// The sensor specification file on disk: saving and loading a fully
// populated ".SS3" through the Kiv3_3 model, as the operator's file dialog
// does it. Each should stay well under 10 ms.
#include "core/config/Kiv3_3Configuration.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

std::string BenchFile(const char* name)
{
    return (std::filesystem::temp_directory_path() / name).string();
}

// Every field carries a value of its own.
void Populate(TKiv3_3Configuration& model)
{
    auto* bytes = reinterpret_cast<unsigned char*>(&model.SysConfig);
    for (std::size_t i = 0; i < sizeof model.SysConfig; ++i)
        bytes[i] = static_cast<unsigned char>(i * 7 + 3);
    for (float& f : model.SysConfig.Controls.fReal)
        f = 1.0f / 3.0f;
    model.SysConfig.Capture.Sampling = CSamplingRate::sr4MHz;
}

void BM_SaveSS3(benchmark::State& state)
{
    TKiv3_3Configuration model;
    Populate(model);
    const std::string file = BenchFile("varsen-bench.SS3");
    std::remove(file.c_str());
    for (auto _ : state)
        benchmark::DoNotOptimize(model.Save(file));
    std::remove(file.c_str());
}
BENCHMARK(BM_SaveSS3)->Unit(benchmark::kMillisecond);

void BM_LoadSS3(benchmark::State& state)
{
    TKiv3_3Configuration model;
    Populate(model);
    const std::string file = BenchFile("varsen-bench-load.SS3");
    model.Save(file);
    for (auto _ : state)
        benchmark::DoNotOptimize(model.Load(file));
    std::remove(file.c_str());
}
BENCHMARK(BM_LoadSS3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
