// ttfpack FILE.TTF OUT.bin [7bit|byte]
// Reads an FPGA image from its ".TTF" text, compresses it (7-bit codec by
// default) and writes the binary image file. Exit status 0 on success, 1
// when the file does not load or compress, 2 on bad arguments.
#include "firmware/ACEX.h"

#include <cstdio>
#include <cstring>
#include <exception>

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: ttfpack FILE.TTF OUT.bin [7bit|byte]\n");
        return 2;
    }
    CCODEC_Type codec = CCODEC_Type::ct7Bit;
    if (argc == 4) {
        if (std::strcmp(argv[3], "byte") == 0)
            codec = CCODEC_Type::ctByte;
        else if (std::strcmp(argv[3], "7bit") != 0) {
            std::fprintf(stderr, "ttfpack: the codec is 7bit or byte\n");
            return 2;
        }
    }
    try {
        TACEX acex;
        if (!acex.LoadTTF(argv[1])) {
            std::fprintf(stderr, "ttfpack: cannot read %s\n", argv[1]);
            return 1;
        }
        if (!acex.Compress(codec)) {
            std::fprintf(stderr, "ttfpack: %s does not compress\n", argv[1]);
            return 1;
        }
        if (!acex.SaveBinary(argv[2])) {
            std::fprintf(stderr, "ttfpack: cannot write %s\n", argv[2]);
            return 1;
        }
        std::printf("%s\n", acex.Info().c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ttfpack: %s\n", e.what());
        return 1;
    }
    return 0;
}
