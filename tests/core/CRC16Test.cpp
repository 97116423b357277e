// The firmware and FPGA image checksum: known vectors, table entries and
// chaining across buffers.
#include "core/CRC16.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The empty row gives 0xFFFF, so with no bytes processed Calculate returns its starting value
// unchanged.
TEST(CRC16, KnownVectors)
{
    struct Row {
        const char* text;
        std::uint16_t crc;
    };
    const Row rows[] = {
        {"123456789", 0x2868},
        {"abc", 0x2FE4},
        {"", 0xFFFF},
    };
    const TCRC16 crc;
    for (const Row& r : rows)
        EXPECT_EQ(crc.Calculate(r.text, std::strlen(r.text)), r.crc) << '"' << r.text << '"';
}

// Spot checks of three lookup-table entries, including index 0, which holds zero.
TEST(CRC16, TableEntries)
{
    const TCRC16 crc;
    EXPECT_EQ(crc.TableEntry(0), 0x0000);
    EXPECT_EQ(crc.TableEntry(1), 0x5447);
    EXPECT_EQ(crc.TableEntry(128), 0xD3E9);
}

TEST(CRC16, ChainingEqualsOneBuffer)
{
    const TCRC16 crc;
    const std::uint16_t first = crc.Calculate("12345", 5);
    // The third argument continues from an earlier result, so feeding "12345" and then "6789" must
    // land on 0x2868, the same value as the whole "123456789" row above.
    EXPECT_EQ(crc.Calculate("6789", 4, first), 0x2868);

    // Every split point of a longer buffer, bytes above 0x7F included.
    std::string data;
    for (int i = 0; i < 300; ++i) data += static_cast<char>((i * 37 + 11) & 0xFF);
    const std::uint16_t whole = crc.Calculate(data.data(), data.size());
    // Splits run 0, 7, ... 294; at split 0 the first call covers no bytes and the second covers
    // all 300.
    for (std::size_t split = 0; split <= data.size(); split += 7) {
        const std::uint16_t a = crc.Calculate(data.data(), split);
        EXPECT_EQ(crc.Calculate(data.data() + split, data.size() - split, a), whole) << "split " << split;
    }
}

TEST(CRC16, NullDataAndEmptyContinuation)
{
    const TCRC16 crc;
    // Null data yields 0 whatever the seed, while a zero length returns the seed 0x1234 as it is.
    EXPECT_EQ(crc.Calculate(nullptr, 10), 0);
    EXPECT_EQ(crc.Calculate(nullptr, 10, 0x1234), 0);
    EXPECT_EQ(crc.Calculate("x", 0, 0x1234), 0x1234);
}

TEST(CRC16, SingleBitChangeIsSeen)
{
    const TCRC16 crc;
    unsigned char page[256];
    for (int i = 0; i < 256; ++i) page[i] = static_cast<unsigned char>(i);
    const std::uint16_t good = crc.Calculate(page, sizeof page);
    for (int byte : {0, 100, 255}) {
        page[byte] ^= 0x10;
        EXPECT_NE(crc.Calculate(page, sizeof page), good) << "byte " << byte;
        page[byte] ^= 0x10;
    }
}

}  // namespace
