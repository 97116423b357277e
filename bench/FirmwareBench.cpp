// Firmware file work: the scrambler's throughput beside a plain copy, an
// application image loaded from 24-bit-word Intel HEX, and an FPGA image
// read from its ".TTF" text and compressed.
//
// The whole-process comparisons use the files this program writes with
//   bench_FirmwareBench --write-fixtures=DIR
// (DIR/app192k.hex: a 196,608-byte image from address 0, window 0..131072;
// DIR/fpga1536k.TTF: a 1,572,864-byte image), for example
//   hyperfine 'bin/hexload DIR/app192k.hex /tmp/a.bin'
//             'objcopy -I ihex -O binary DIR/app192k.hex /tmp/b.bin'
//   hyperfine 'bin/ttfpack DIR/fpga1536k.TTF /tmp/f.bin 7bit'
//             'gzip -1 -c DIR/fpga1536k.TTF > /tmp/f.gz'
// (each pair of lines one command).
#include "core/Scrambler.h"
#include "core/ScramblerKeys.h"
#include "firmware/ACEX.h"
#include "firmware/HexFile.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kAppImageBytes = 196608;   // 65,536 program words
constexpr std::size_t kFpgaImageBytes = 1572864;  // 6,144 flash pages

std::string Hex(std::uint32_t v, int digits)
{
    static const char d[] = "0123456789ABCDEF";
    std::string s(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, v >>= 4)
        s[static_cast<std::size_t>(i)] = d[v & 15];
    return s;
}

// The image as the processor's tools write it: four words per record, the
// phantom fourth byte 0, a type 04 record per 64 KB of file addresses.
std::string AppHexText()
{
    std::mt19937 rng(1);
    std::string out;
    const std::size_t words = kAppImageBytes / 3;
    for (std::size_t w = 0; w < words; w += 4) {
        const std::uint32_t address = static_cast<std::uint32_t>(4 * w);
        if ((address & 0xFFFF) == 0) {
            const std::uint32_t seg = address >> 16;
            out += ":02000004" + Hex(seg, 4) + Hex((0x100 - ((6 + (seg >> 8) + (seg & 0xFF)) & 0xFF)) & 0xFF, 2) + "\r\n";
        }
        std::uint32_t sum = 16 + ((address >> 8) & 0xFF) + (address & 0xFF);
        out += ":10" + Hex(address & 0xFFFF, 4) + "00";
        for (int k = 0; k < 4; ++k) {
            const std::uint32_t word = rng() & 0xFFFFFF;
            out += Hex(word << 8, 8);
            sum += (word >> 16) + ((word >> 8) & 0xFF) + (word & 0xFF);
        }
        out += Hex((0x100 - (sum & 0xFF)) & 0xFF, 2) + "\r\n";
    }
    return out + ":00000001FF\r\n";
}

// An FPGA image of mostly zero bytes with scattered set bits, as
// configuration bitstreams are, written 16 values to a line.
std::string FpgaTTFText()
{
    std::mt19937 rng(2);
    std::string out;
    out.reserve(kFpgaImageBytes * 3);
    for (std::size_t i = 0; i < kFpgaImageBytes; ++i) {
        const unsigned r = rng();
        const unsigned v = (r % 4 == 0) ? (r >> 8) & 0xFF : 0;
        out += std::to_string(v);
        out += (i % 16 == 15) ? ",\r\n" : ",";
    }
    return out;
}

void BM_ScramblerBlockEncode(benchmark::State& state)
{
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(state.range(0)), 0x5A);
    TScrambler s(ScramblerKeys().byAppExportKey);
    for (auto _ : state) {
        s.BlockEncode(buf.data(), buf.data(), buf.size());
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ScramblerBlockEncode)->Arg(1 << 20);

void BM_Memcpy(benchmark::State& state)
{
    std::vector<std::uint8_t> a(static_cast<std::size_t>(state.range(0)), 0x5A), b(a.size());
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Memcpy)->Arg(1 << 20);

void BM_Load24HexInMemory(benchmark::State& state)
{
    const std::string text = AppHexText();
    THexFile hex;
    hex.SetSize(kAppImageBytes);
    for (auto _ : state) {
        hex.Clear();
        const std::uint32_t n = hex.Load24From32BitHexText(text.data(), text.size(), 0, 131072);
        if (n != kAppImageBytes)
            state.SkipWithError("the image did not load whole");
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Load24HexInMemory)->Unit(benchmark::kMillisecond);

void BM_TTFReadAndCompress7Bit(benchmark::State& state)
{
    const std::string text = FpgaTTFText();
    for (auto _ : state) {
        TACEX acex;
        if (!acex.LoadTTFText(text.data(), text.size()) || !acex.Compress(CCODEC_Type::ct7Bit))
            state.SkipWithError("the image did not compress");
        benchmark::DoNotOptimize(acex.GetImageSize());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TTFReadAndCompress7Bit)->Unit(benchmark::kMillisecond);

bool WriteFixtures(const std::string& folder)
{
    const std::pair<std::string, std::string> files[] = {
        {folder + "/app192k.hex", AppHexText()},
        {folder + "/fpga1536k.TTF", FpgaTTFText()},
    };
    for (const auto& [name, text] : files) {
        std::FILE* f = std::fopen(name.c_str(), "wb");
        if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size()) {
            std::fprintf(stderr, "cannot write %s\n", name.c_str());
            if (f)
                std::fclose(f);
            return false;
        }
        std::fclose(f);
        std::printf("%s (%zu bytes)\n", name.c_str(), text.size());
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    static const char option[] = "--write-fixtures=";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], option, sizeof option - 1) == 0)
            return WriteFixtures(argv[i] + sizeof option - 1) ? 0 : 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
