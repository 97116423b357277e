// Firmware file work: the scrambler's throughput beside a plain copy, an
// application image loaded from 24-bit-word Intel HEX, and an FPGA image
// read from its ".TTF" text and compressed.
//
// The whole-process comparisons use the files this program writes with
//   bench_FirmwareBench --write-fixtures=DIR
//   DIR/app192k.hex   a 196,608-byte image from address 0, window 0..131072
//   DIR/app3m.hex     sixteen times that (3,145,728 bytes, about 12 MB of
//                     text), window 0..2097152
//   DIR/fpga1536k.TTF a 1,572,864-byte FPGA image of the mix bitstreams
//                     hold: zero runs, sparse bits, repeated frames, dense
//                     random data and $FF runs
// and are run side by side by bench/compare-tools.sh, for example
//   hyperfine 'bin/hexload DIR/app3m.hex /tmp/a.bin 0 2097152 3145728'
//             'objcopy -I ihex -O binary DIR/app3m.hex /tmp/b.bin'
//   hyperfine 'bin/ttfpack DIR/fpga1536k.TTF /tmp/f.bin 7bit'
//             'gzip -1 -c DIR/fpga1536k.TTF > /tmp/f.gz'
// (each pair of lines one command).
#include "core/Scrambler.h"
#include "core/ScramblerKeys.h"
#include "firmware/ACEX.h"
#include "firmware/HexFile.h"

#include <benchmark/benchmark.h>

#include <algorithm>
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
std::string AppHexText(std::size_t imageBytes = kAppImageBytes)
{
    std::mt19937 rng(1);
    std::string out;
    const std::size_t words = imageBytes / 3;
    out.reserve(words / 4 * 47 + 64);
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

// An FPGA image as configuration bitstreams are: stretches of zero bytes,
// stretches where a set bit is rare, frames repeated from earlier in the
// image, dense random data (block RAM contents) and runs of $FF.
std::vector<std::uint8_t> FpgaImage()
{
    std::mt19937 rng(2);
    std::vector<std::uint8_t> image;
    image.reserve(kFpgaImageBytes);
    while (image.size() < kFpgaImageBytes) {
        const std::size_t length =
            std::min<std::size_t>(256 + rng() % 8192, kFpgaImageBytes - image.size());
        const unsigned kind = rng() % 100;
        if (kind < 30) {
            image.insert(image.end(), length, 0);
        } else if (kind < 55) {
            for (std::size_t i = 0; i < length; ++i)
                image.push_back(rng() % 12 == 0 ? static_cast<std::uint8_t>(1u << (rng() % 8)) : 0);
        } else if (kind < 75 && image.size() >= 4096) {
            // A frame of 64 to 512 bytes from earlier on, repeated.
            const std::size_t frame = 64 + rng() % 449;
            const std::size_t from = rng() % (image.size() - frame);
            for (std::size_t i = 0; i < length; ++i)
                image.push_back(image[from + i % frame]);
        } else if (kind < 90) {
            for (std::size_t i = 0; i < length; ++i)
                image.push_back(static_cast<std::uint8_t>(rng()));
        } else {
            image.insert(image.end(), length, 0xFF);
        }
    }
    return image;
}

// The image as a ".TTF" text, 16 values to a line.
std::string FpgaTTFText()
{
    const std::vector<std::uint8_t> image = FpgaImage();
    std::string out;
    out.reserve(image.size() * 4);
    for (std::size_t i = 0; i < image.size(); ++i) {
        out += std::to_string(image[i]);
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
        {folder + "/app3m.hex", AppHexText(16 * kAppImageBytes)},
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
