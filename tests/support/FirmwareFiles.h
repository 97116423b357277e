// Firmware files for tests: an FPGA text image (".TTF") that compresses to
// a known kind of image, and an application page file (".XBN") of a given
// size, written through the program's own writer.
//
//     folder.write("Image.TTF", testsupport::TTFText(3000));
//     testsupport::WriteXBN(folder, "App.XBN", 192 * 50, 0x52, TEncryptSource());
#pragma once

#include "core/MeterLink.h"
#include "core/Scrambler.h"
#include "firmware/AppImage.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace testsupport {

// `n` comma-separated values, 32 to a line, every eighth one not zero.
inline std::string TTFText(std::size_t n, std::uint32_t seed = 4242)
{
    std::string text;
    std::uint32_t x = seed;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        text += std::to_string(i % 8 == 0 ? 2 + (x >> 16) % 250 : 0) + ((i % 32 == 31 || i + 1 == n) ? "\r\n" : ",");
    }
    return text;
}

// An ".XBN" of an application of `bytes` image bytes, version 3.3.build,
// its pages passed through `keys`: (bytes - 1) / 192 + 1 data pages behind
// the header page.
inline std::string WriteXBN(const TempFolder& folder, const std::string& name, std::uint32_t bytes,
                            std::uint8_t build, const TEncryptSource& keys)
{
    SAppImage image;
    image.dwAppSize = static_cast<std::int32_t>(bytes);
    for (std::uint32_t i = 0; i < bytes; ++i)
        image.byCodeSegment[i] = static_cast<std::uint8_t>(i * 7 + 3);
    SAppHeaderEx header{};
    header.dwValidation = TMeterLink::applicationValidation;
    std::memcpy(header.szName, "Dorvex", 6);
    header.dwVersion = (3u << 24) | (3u << 16) | build;
    header.dwSize = bytes / 3 * 2;
    std::string sError;
    const std::string file = folder.path() + "/" + name;
    EXPECT_TRUE(SaveAppBinary(file, image, header, keys, sError)) << sError;
    return file;
}

}  // namespace testsupport
