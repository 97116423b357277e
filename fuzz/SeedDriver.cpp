// The seed run of a fuzz target in an ordinary build: every file of the
// folders (or files) named on the command line goes through the target's
// entry, then a fixed number of deterministic variations of each (bits
// flipped, bytes changed, cut, doubled, spliced with another seed). The run
// is the same every time, so a failure reproduces; a property that fails
// aborts the program, which fails the test.
//
//   fuzz_seed_NAME [--variations=N] CORPUS...
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void RunOne(const std::string& input)
{
    // An exact-size copy, as libFuzzer hands it over.
    std::vector<std::uint8_t> copy(input.begin(), input.end());
    LLVMFuzzerTestOneInput(copy.empty() ? nullptr : copy.data(), copy.size());
}

std::string Vary(std::mt19937& rng, std::string s, const std::vector<std::string>& seeds)
{
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
        const std::size_t at = s.empty() ? 0 : rng() % s.size();
        switch (rng() % 7) {
        case 0:
            if (!s.empty())
                s[at] = static_cast<char>(s[at] ^ (1u << (rng() % 8)));
            break;
        case 1:
            if (!s.empty())
                s[at] = static_cast<char>(rng());
            break;
        case 2:
            s.erase(at, 1 + rng() % 16);
            break;
        case 3:
            s.insert(at, std::string(1 + rng() % 8, static_cast<char>(rng())));
            break;
        case 4:
            s.resize(at);
            break;
        case 5:
            if (!s.empty()) {
                const std::size_t len = 1 + rng() % std::min<std::size_t>(s.size() - at, 64);
                s.insert(rng() % (s.size() + 1), s.substr(at, len));
            }
            break;
        default: {
            const std::string& other = seeds[rng() % seeds.size()];
            const std::size_t from = other.empty() ? 0 : rng() % other.size();
            s = s.substr(0, at) + other.substr(from);
            break;
        }
        }
    }
    return s;
}

}  // namespace

int main(int argc, char** argv)
{
    int variations = 300;
    std::vector<std::string> seeds;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--variations=", 0) == 0) {
            variations = std::atoi(arg.c_str() + 13);
            continue;
        }
        std::vector<std::filesystem::path> files;
        if (std::filesystem::is_directory(arg)) {
            for (const auto& entry : std::filesystem::directory_iterator(arg))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            std::sort(files.begin(), files.end());
        } else {
            files.push_back(arg);
        }
        for (const auto& file : files) {
            std::ifstream in(file, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "cannot read %s\n", file.c_str());
                return 2;
            }
            seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    if (seeds.empty()) {
        std::fprintf(stderr, "usage: %s [--variations=N] CORPUS...\n(no seed found)\n", argv[0]);
        return 2;
    }
    std::size_t runs = 0;
    RunOne(std::string());
    ++runs;
    for (const std::string& seed : seeds) {
        RunOne(seed);
        ++runs;
    }
    std::mt19937 rng(20240601);
    for (const std::string& seed : seeds)
        for (int v = 0; v < variations; ++v) {
            RunOne(Vary(rng, seed, seeds));
            ++runs;
        }
    std::printf("%zu seeds, %zu inputs, no finding\n", seeds.size(), runs);
    return 0;
}
