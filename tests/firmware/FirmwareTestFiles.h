// Builders for the firmware test files: Intel HEX records, 24-bit-word
// images written the way the processor's tools write them, and scratch files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace fwtest {

inline std::string Hex(std::uint32_t v, int digits)
{
    static const char d[] = "0123456789ABCDEF";
    std::string s(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, v >>= 4)
        s[static_cast<std::size_t>(i)] = d[v & 15];
    return s;
}

// A record with the standard checksum over every byte.
inline std::string Record(std::uint32_t address, std::uint32_t type, const std::vector<std::uint8_t>& data)
{
    std::uint32_t sum = static_cast<std::uint32_t>(data.size()) + (address >> 8) + (address & 0xFF) + type;
    std::string s = ":" + Hex(static_cast<std::uint32_t>(data.size()), 2) + Hex(address, 4) + Hex(type, 2);
    for (std::uint8_t b : data) {
        s += Hex(b, 2);
        sum += b;
    }
    return s + Hex((0x100 - (sum & 0xFF)) & 0xFF, 2);
}

inline std::string Extended(std::uint32_t segment)
{
    return Record(0, 4, {static_cast<std::uint8_t>(segment >> 8), static_cast<std::uint8_t>(segment)});
}

inline const std::string kEnd = ":00000001FF";

// Data of 24-bit words, each given as its three bytes and a fourth
// (phantom) byte, with the checksum that leaves the fourth bytes out.
inline std::string Data24(std::uint32_t address, const std::vector<std::uint32_t>& words)
{
    const std::uint32_t count = static_cast<std::uint32_t>(words.size() * 4);
    std::uint32_t sum = count + (address >> 8) + (address & 0xFF);
    std::string s = ":" + Hex(count, 2) + Hex(address, 4) + "00";
    for (std::uint32_t w : words) {
        s += Hex(w, 8);
        sum += (w >> 24) + ((w >> 16) & 0xFF) + ((w >> 8) & 0xFF);
    }
    return s + Hex((0x100 - (sum & 0xFF)) & 0xFF, 2);
}

// An image of three bytes per word as a 24-bit-word HEX file, starting at
// program-memory address pmStart (two address units per word), four words
// per record, each 64 KB of file addresses announced by a type 04 record.
inline std::string Image24ToHex(const std::vector<std::uint8_t>& image, std::uint32_t pmStart)
{
    std::string out;
    std::uint32_t segment = 0xFFFFFFFF;
    const std::size_t words = image.size() / 3;
    for (std::size_t w = 0; w < words; w += 4) {
        const std::uint64_t fileAddress = 2ull * pmStart + 4ull * w;
        if ((fileAddress >> 16) != segment) {
            segment = static_cast<std::uint32_t>(fileAddress >> 16);
            out += Extended(segment) + "\r\n";
        }
        std::vector<std::uint32_t> ws;
        for (std::size_t k = w; k < words && k < w + 4; ++k)
            ws.push_back(static_cast<std::uint32_t>(image[3 * k]) << 24 |
                         static_cast<std::uint32_t>(image[3 * k + 1]) << 16 |
                         static_cast<std::uint32_t>(image[3 * k + 2]) << 8);
        out += Data24(static_cast<std::uint32_t>(fileAddress & 0xFFFF), ws) + "\r\n";
    }
    return out + kEnd + "\r\n";
}

inline std::string Lines(const std::vector<std::string>& lines)
{
    std::string s;
    for (const auto& l : lines)
        s += l + "\r\n";
    return s;
}

// A scratch file in a temporary folder of its own, removed with the object.
class TempFile {
public:
    explicit TempFile(const std::string& name, const std::string& contents = {})
        : path_(folder_.write(name, contents))
    {
    }
    const std::string& path() const { return path_; }
    std::string Read() const { return folder_.read(path_); }

private:
    testsupport::TempFolder folder_{"firmware-test"};
    std::string path_;
};

}  // namespace fwtest
