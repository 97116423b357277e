// The ini class on large files: parsing many sections, looking every key up,
// writing many keys into one section, and a user settings file through the
// settings table. A look-up that scans shows up as time that grows with the
// square of the size (compare the Arg rows).
#include "core/IniFile.h"
#include "core/MeterLink.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// `sections` sections of four keys each, as a file would hold them.
std::string manySections(int sections)
{
    std::string text;
    text.reserve(static_cast<std::size_t>(sections) * 64);
    for (int i = 0; i < sections; ++i) {
        const std::string n = std::to_string(i);
        text += "[Section" + n + "]\r\nCount=" + n + "\r\nScale=1.5\r\nName=item " + n + "\r\nFlags=$1F\r\n\r\n";
    }
    return text;
}

void BM_ParseSections(benchmark::State& state)
{
    const int sections = static_cast<int>(state.range(0));
    const std::string text = manySections(sections);
    for (auto _ : state) {
        TIniFile ini;
        ini.SetText(text);
        benchmark::DoNotOptimize(ini);
    }
    state.SetItemsProcessed(state.iterations() * sections);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseSections)->Arg(1000)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

void BM_ReadEveryKey(benchmark::State& state)
{
    const int sections = static_cast<int>(state.range(0));
    TIniFile ini;
    ini.SetText(manySections(sections));
    std::vector<std::string> names;
    for (int i = 0; i < sections; ++i) names.push_back("SECTION" + std::to_string(i));
    for (auto _ : state) {
        std::int64_t sum = 0;
        for (const std::string& name : names) {
            sum += ini.ReadInteger(name, "count", 0);
            sum += ini.ReadInteger(name, "FLAGS", 0);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * sections * 2);
}
BENCHMARK(BM_ReadEveryKey)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_WriteKeysIntoOneSection(benchmark::State& state)
{
    const int keys = static_cast<int>(state.range(0));
    std::vector<std::string> names;
    for (int i = 0; i < keys; ++i) names.push_back("Point" + std::to_string(i));
    for (auto _ : state) {
        TIniFile ini;
        for (int i = 0; i < keys; ++i) ini.WriteInteger("Reference", names[static_cast<std::size_t>(i)], i);
        benchmark::DoNotOptimize(ini);
    }
    state.SetItemsProcessed(state.iterations() * keys);
}
BENCHMARK(BM_WriteKeysIntoOneSection)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_UserSettingsTextRoundTrip(benchmark::State& state)
{
    for (auto _ : state) {
        const std::string text = TMeterLink::getUserSettingsAsText();
        TMeterLink::getUserSettingsFromText(text);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_UserSettingsTextRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
