// hexload FILE.hex OUT.bin [START END [SIZE]]
// Loads a 24-bit-word Intel HEX file (program-memory window START..END in
// address units, image of SIZE bytes; by default the whole 196,608-byte code
// segment from address 0) and writes the image raw. Exit status 0 on
// success, 1 when the file does not load, 2 on bad arguments.
#include "firmware/HexFile.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {

bool Number(const char* text, std::uint32_t& value)
{
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 0);
    if (!end || *end || v > 0xFFFFFFFFull)
        return false;
    value = static_cast<std::uint32_t>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    std::uint32_t start = 0, end = 131072, size = 196608;
    if (argc != 3 && argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: hexload FILE.hex OUT.bin [START END [SIZE]]\n");
        return 2;
    }
    if (argc >= 5 && (!Number(argv[3], start) || !Number(argv[4], end))) {
        std::fprintf(stderr, "hexload: START and END must be numbers\n");
        return 2;
    }
    if (argc == 6 && !Number(argv[5], size)) {
        std::fprintf(stderr, "hexload: SIZE must be a number\n");
        return 2;
    }
    try {
        THexFile hex;
        if (!hex.SetSize(size)) {
            std::fprintf(stderr, "hexload: no memory for %u bytes\n", size);
            return 1;
        }
        const std::uint32_t loaded = hex.Load24From32BitHex(argv[1], start, end);
        if (loaded == 0) {
            std::fprintf(stderr, "hexload: %s: %s\n", argv[1],
                         hex.LastError().empty() ? "no data inside the window" : hex.LastError().c_str());
            return 1;
        }
        if (!hex.SaveToBinary(argv[2], loaded)) {
            std::fprintf(stderr, "hexload: cannot write %s\n", argv[2]);
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "hexload: %s\n", e.what());
        return 1;
    }
    return 0;
}
