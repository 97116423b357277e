/*
 * Exercises THexFile's fixed-size byte image and its loaders and writers, with input built by the
 * fwtest record builders. Each test sizes an image with SetSize first, which fills it with 0xFF;
 * loads then write into that erased image, and the test reads it back byte by byte. The 24-bit
 * loader takes a window in program-memory address units (two per word, four file bytes per word),
 * the 16-bit loader a window in 16-bit word units. The Intel loaders return one past the highest
 * byte stored, the Motorola loader the highest offset itself, and 0 on failure.
 */
#include "firmware/HexFile.h"

#include "FirmwareTestFiles.h"

#include <gtest/gtest.h>

#include <ios>
#include <random>

using namespace fwtest;

namespace {

// Passes the text's pointer and length. In these tests the result is the end of the last stored
// word, e.g. 12 when image word 3 fills bytes 9 to 11.
std::uint32_t Load24(THexFile& hex, const std::string& text, std::uint32_t start, std::uint32_t end)
{
    return hex.Load24From32BitHexText(text.data(), text.size(), start, end);
}

// The result is one past the last byte stored: 0x20008 after bytes 0x20004 to 0x20007.
std::uint32_t Load16(THexFile& hex, const std::string& text, std::uint32_t start, std::uint32_t end)
{
    return hex.LoadFromHexText(text.data(), text.size(), start, end);
}

TEST(HexFileImage, AccessIsBoundedAndSizedImagesAreErased)
{
    THexFile hex;
    // With no image, reads give 0 and writes are dropped.
    EXPECT_EQ(hex.ReadByte(0), 0);
    hex.WriteByte(0, 1);  // no image: nothing happens
    hex.Clear();
    ASSERT_TRUE(hex.SetSize(8));
    for (std::uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(hex.ReadByte(i), 0xFF);
    hex.WriteByte(8, 0x11);
    EXPECT_EQ(hex.ReadByte(8), 0);
    const std::uint8_t data[4] = {1, 2, 3, 4};
    // Only offsets 6 and 7 exist in the 8-byte image, so only 1 and 2 are stored.
    hex.WriteBlock(6, data, 4);  // the last two fall off the end
    std::uint8_t out[6] = {9, 9, 9, 9, 9, 9};
    // Positions past the image are filled with 0, so out becomes FF (offset 5), 1, 2 and three
    // zeros, replacing every 9.
    hex.ReadBlock(5, out, 6);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 6), (std::vector<std::uint8_t>{0xFF, 1, 2, 0, 0, 0}));
    // The length 100 is clamped to the 8 bytes: six erased 0xFF bytes plus 1 and 2.
    EXPECT_EQ(hex.CheckSum(100), 0xFFu * 6 + 1 + 2);
    EXPECT_EQ(hex.CheckSum(0), 0u);
    hex.Clear(0x5A);
    EXPECT_EQ(hex.ReadByte(7), 0x5A);
    // The end is clamped to the image size and is exclusive: (2, 5) covers bytes 2, 3 and 4.
    EXPECT_EQ(hex.CalculateCRC(0, 100), hex.CRC16.Calculate(hex.pbyImage(), 8));
    EXPECT_EQ(hex.CalculateCRC(2, 5), hex.CRC16.Calculate(hex.pbyImage() + 2, 3));
}

TEST(HexFileImage, WriteBlock24BitPadsEveryFourthByte)
{
    THexFile hex;
    ASSERT_TRUE(hex.SetSize(12));
    const std::uint8_t data[7] = {1, 2, 3, 4, 5, 6, 7};
    // From offset 1, every offset with offset % 4 == 3 gets a 0 instead of data. Offsets 3 and 7
    // are padded, the 7 bytes land on 1, 2, 4, 5, 6, 8 and 9, and 10 and 11 stay erased.
    hex.WriteBlock24Bit(1, data, 7);
    std::uint8_t out[12];
    hex.ReadBlock(0, out, 12);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 12),
              (std::vector<std::uint8_t>{0xFF, 1, 2, 0, 3, 4, 5, 0, 6, 7, 0xFF, 0xFF}));
}

// ---------------------------------------------------------------------------
// 24-bit-word loader

TEST(HexFile24, WordsKeepThreeBytesAndDropTheFourth)
{
    THexFile hex;
    ASSERT_TRUE(hex.SetSize(30));
    // Window from address unit 0x10 (word 8, file address 0x20).
    const std::string file = Lines({Extended(0), Data24(0x20, {0xAABBCC00, 0x11223300}),
                                    Data24(0x2C, {0x44556600}), kEnd});
    // File address 0x20 is word 8, unit 0x10, the window start, so it lands on image word 0.
    // Address 0x2C is word 11, image word 3, ending at byte 12.
    EXPECT_EQ(Load24(hex, file, 0x10, 0x100), 12u);  // words 0, 1 and 3; word 2 stays erased
    EXPECT_EQ(hex.LastError(), "");
    std::uint8_t out[13];
    hex.ReadBlock(0, out, 13);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 13),
              (std::vector<std::uint8_t>{0xAA, 0xBB, 0xCC, 0x11, 0x22, 0x33, 0xFF, 0xFF, 0xFF, 0x44, 0x55, 0x66, 0xFF}));
}

TEST(HexFile24, ExtendedAddressSelectsTheSegment)
{
    THexFile hex;
    ASSERT_TRUE(hex.SetSize(9));
    // Segment 1 starts at word 16384 = address unit 32768.
    const std::string file = Lines({Extended(1), Data24(0x0008, {0x01020300}), kEnd});
    // File address 0x10008 is word 16386, two words past the window start, so the word lands on
    // bytes 6 to 8.
    EXPECT_EQ(Load24(hex, file, 32768, 32768 + 64), 9u);
    EXPECT_EQ(hex.ReadByte(6), 1);
    EXPECT_EQ(hex.ReadByte(8), 3);
}

TEST(HexFile24, RecordResults)
{
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::uint32_t result;
    };
    const std::string good = Data24(0x0000, {0x01020300});
    std::string badSum = good;
    // Flipping the last digit between 0 and 1 always changes the checksum.
    badSum.back() = badSum.back() == '0' ? '1' : '0';
    std::string badChar = good;
    // The colon, count, address and type take characters 0 to 8, so index 12 falls in the first
    // data word (characters 9 to 16).
    badChar[12] = 'G';  // inside the data word
    const std::string outside = Data24(0x0100, {0x01020300});  // word 64, outside 0..15
    std::string outsideBadSum = outside;
    outsideBadSum.back() = outsideBadSum.back() == '0' ? '1' : '0';
    std::string ext04BadSum = Extended(0);
    ext04BadSum.back() = ext04BadSum.back() == '0' ? '1' : '0';
    const Case cases[] = {
        {"plain record", {good, kEnd}, 3},
        {"type 02 fails", {Record(0, 2, {0x10, 0x00}), good, kEnd}, 0},
        {"type 03 fails", {good, Record(0, 3, {0, 0, 0, 0}), kEnd}, 0},
        {"type 05 is accepted", {Record(0, 5, {0, 0, 1, 0}), good, kEnd}, 3},
        {"type 04 with a wrong checksum fails", {ext04BadSum, good, kEnd}, 0},
        {"type 04 of three bytes fails", {Record(0, 4, {0, 0, 0}), good, kEnd}, 0},
        {"type 04 cut short fails", {":02000004000", good, kEnd}, 0},
        {"no end-of-file record fails", {good}, 0},
        {"records after the end are loaded", {kEnd, good}, 3},
        {"blank line fails", {good, "", kEnd}, 0},
        {"line without colon fails", {good, "02000004", kEnd}, 0},
        {"header cut short fails", {good, ":0400", kEnd}, 0},
        {"data shorter than its count fails", {good.substr(0, good.size() - 4), kEnd}, 0},
        {"data longer than its count fails", {good + "00", kEnd}, 0},
        {"count beyond the line fails", {":10000000010203000F", kEnd}, 0},
        {"wrong checksum fails", {badSum, kEnd}, 0},
        {"non-hexadecimal digit reads 0 and fails the sum", {badChar, kEnd}, 0},
        {"outside the window: skipped unchecked", {outsideBadSum, good, kEnd}, 3},
        {"all data outside the window gives 0", {outside, kEnd}, 0},
        {"count below 4 stores nothing", {Record(0x0000, 0, {1, 2}), kEnd}, 0},
        {"empty file fails", {}, 0},
    };
    for (const Case& c : cases) {
        THexFile hex;
        // 48 bytes hold 16 words, the same as the window of 32 address units.
        ASSERT_TRUE(hex.SetSize(48));
        const std::uint32_t n = Load24(hex, Lines(c.lines), 0, 32);
        EXPECT_EQ(n, c.result) << c.name;
        // Only cases named as failures must leave a message. The count-below-4 and all-outside
        // cases also return 0, but without that check.
        if (n == 0 && c.result == 0 && std::string(c.name).find("fail") != std::string::npos) {
            EXPECT_FALSE(hex.LastError().empty()) << c.name;
        }
    }
}

TEST(HexFile24, ChecksumLeavesTheFourthByteOut)
{
    // Fourth bytes that are not zero pass only when the sum leaves them out;
    // the standard sum over every byte fails.
    THexFile hex;
    ASSERT_TRUE(hex.SetSize(6));
    EXPECT_EQ(Load24(hex, Lines({Data24(0, {0x010203FF, 0x040506EE}), kEnd}), 0, 100), 6u);
    EXPECT_EQ(hex.ReadByte(3), 4);
    // The same bytes as an ordinary record have a checksum that also covers 0xFF and 0xEE. That
    // leaves the 24-bit loader's sum 0xED off, so the record is rejected.
    EXPECT_EQ(Load24(hex, Lines({Record(0, 0, {1, 2, 3, 0xFF, 4, 5, 6, 0xEE}), kEnd}), 0, 100), 0u);
}

TEST(HexFile24, WindowTestsOnlyTheFirstWord)
{
    // A record that starts on the last word of the window stores all its
    // words, up to the end of the image.
    THexFile hex;
    ASSERT_TRUE(hex.SetSize(3 * 10));
    // File address 28 is word 7, unit 14, inside 0..16. Its later words are stored whatever the
    // window, until the 10-word image ends at byte 30. Below, word 3 is unit 6, under the start of
    // 8, so the whole record is skipped, its in-window word 4 too.
    const std::string file = Lines({Data24(4 * 7, {0x01010100, 0x02020200, 0x03030300, 0x04040400}), kEnd});
    EXPECT_EQ(Load24(hex, file, 0, 16), 30u);  // words 7, 8, 9 stored; 10 is past the image
    EXPECT_EQ(hex.ReadByte(21), 1);
    EXPECT_EQ(hex.ReadByte(27), 3);
    // The window's start is tested too.
    EXPECT_EQ(Load24(hex, Lines({Data24(4 * 3, {0x01010100, 0x02020200}), kEnd}), 8, 40), 0u);
}

TEST(HexFile24, SegmentsFarAboveTheImageStoreNothing)
{
    // Extended addresses near the top of the address space must not wrap
    // the image offset round into the buffer.
    THexFile hex;
    ASSERT_TRUE(hex.SetSize(30));
    // File address 0xFFFFFFF0 lies far above any image offset. Neither loader may store a byte,
    // and both return 0.
    const std::string file24 = Lines({Extended(0xFFFF), Data24(0xFFF0, {0x01020300, 0x04050600}), kEnd});
    EXPECT_EQ(Load24(hex, file24, 0, 0xFFFFFFFF), 0u);
    const std::string file16 = Lines({Extended(0xFFFF), Record(0xFFFC, 0, {1, 2, 3, 4}), kEnd});
    EXPECT_EQ(Load16(hex, file16, 0, 0xFFFFFFFF), 0u);
    for (std::uint32_t i = 0; i < 30; ++i)
        ASSERT_EQ(hex.ReadByte(i), 0xFF);
}

TEST(HexFile24, MissingFileThrows)
{
    THexFile hex;
    ASSERT_TRUE(hex.SetSize(3));
    // A file that cannot be opened throws rather than returning 0.
    EXPECT_THROW(hex.Load24From32BitHex(::testing::TempDir() + "does-not-exist.hex", 0, 10), std::ios_base::failure);
}

// ---------------------------------------------------------------------------
// 16-bit-word loader

TEST(HexFile16, AbsoluteOffsetsAndItsOwnRecordTypes)
{
    THexFile hex;
    ASSERT_TRUE(hex.SetSize(0x20010));
    // Segment 2 at byte 0x20000; the window is in 16-bit word units.
    const std::string file = Lines({Extended(2), Record(0x0004, 0, {0xA1, 0xA2, 0xA3, 0xA4}), kEnd});
    // Byte 0x20004 is segment 2 (0x20000) plus address 4. The window end of 0x40000 words covers
    // it.
    EXPECT_EQ(Load16(hex, file, 0, 0x40000), 0x20008u);
    EXPECT_EQ(hex.ReadByte(0x20004), 0xA1);
    EXPECT_EQ(hex.ReadByte(0x20007), 0xA4);

    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::uint32_t result;
    };
    // This record's right checksum is 0x100 − 7 = F9. The FB case matches a sum 2 short, as if the
    // data byte of value 2 were left out.
    const std::string good = Record(0x0002, 0, {1, 2});
    const Case cases[] = {
        {"plain", {good, kEnd}, 4},
        {"type 05 fails here", {Record(0, 5, {0, 0, 0, 0}), good, kEnd}, 0},
        {"both bytes are summed", {Record(0x0002, 0, {1, 2}).substr(0, 13) + "FB", kEnd}, 0},
        {"no end record", {good}, 0},
        {"before the window", {good, kEnd}, 0},
    };
    for (const Case& c : cases) {
        THexFile h;
        ASSERT_TRUE(h.SetSize(16));
        // A start of 4 words is byte 8, past good's bytes 2 and 3, so nothing is stored.
        const std::uint32_t start = std::string(c.name) == "before the window" ? 4 : 0;
        EXPECT_EQ(Load16(h, Lines(c.lines), start, 16), c.result) << c.name;
    }
}

// ---------------------------------------------------------------------------
// Writers and the other loaders

TEST(HexFileWriters, SaveToHexOfTwentyBytes)
{
    THexFile hex;
    ASSERT_TRUE(hex.SetSize(20));
    for (std::uint32_t i = 0; i < 20; ++i)
        hex.WriteByte(i, static_cast<std::uint8_t>(i));
    std::vector<std::uint8_t> first(16), rest(4);
    for (int i = 0; i < 16; ++i)
        first[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    for (int i = 0; i < 4; ++i)
        rest[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(16 + i);
    // Records hold 16 bytes each. With the flag false, no type 04 record comes before 0x1000. With
    // true, the 0x31000 start is split into segment 3 and address 0x1000.
    EXPECT_EQ(hex.HexText(0x1000, false), Lines({Record(0x1000, 0, first), Record(0x1010, 0, rest), kEnd}));
    EXPECT_EQ(hex.HexText(0x31000, true),
              Lines({Extended(3), Record(0x1000, 0, first), Record(0x1010, 0, rest), kEnd}));

    THexFile empty;
    // An image that was never sized gives only the end record.
    EXPECT_EQ(empty.HexText(0, false), Lines({kEnd}));

    TempFile out("twenty.hex");
    hex.SaveToHex(out.path(), 0x1000);
    // SaveToHex writes the same text that HexText returns.
    EXPECT_EQ(out.Read(), hex.HexText(0x1000, false));
}

TEST(HexFileWriters, ImagesPastSixtyFourKilobytesReadBack)
{
    // A start that is not 16-aligned makes records meet the 64 KB boundary
    // mid-way; each segment must be announced and no record may cross one.
    std::mt19937 rng(5);
    // 0x28000 bytes span at least three 64 KB segments from every start. The fixed seed gives the
    // same random image on every run.
    const std::uint32_t size = 0x28000;
    for (std::uint32_t start : {0u, 0xFFF8u, 0x30006u}) {
        for (bool ext : {false, true}) {
            THexFile hex;
            ASSERT_TRUE(hex.SetSize(size));
            for (std::uint32_t i = 0; i < size; ++i)
                hex.WriteByte(i, static_cast<std::uint8_t>(rng()));
            const std::string text = hex.HexText(start, ext);
            THexFile back;
            // Sizing the copy to start + size lets the loader place data at its absolute offsets
            // and return that end.
            ASSERT_TRUE(back.SetSize(start + size));
            ASSERT_EQ(Load16(back, text, 0, 0xFFFFFFFF), start + size) << start << " " << back.LastError();
            // Only every 97th byte and the last one are compared, not all 160 KB.
            for (std::uint32_t i = 0; i < size; i += 97)
                ASSERT_EQ(back.ReadByte(start + i), hex.ReadByte(i)) << start << " " << i;
            EXPECT_EQ(back.ReadByte(start + size - 1), hex.ReadByte(size - 1));
        }
    }
}

TEST(HexFileWriters, MotorolaRoundTripAndOverlap)
{
    THexFile hex;
    ASSERT_TRUE(hex.SetSize(70));
    for (std::uint32_t i = 0; i < 70; ++i)
        hex.WriteByte(i, static_cast<std::uint8_t>(i * 3));
    const std::string text = hex.MotorolaText(0x1000);
    // S2 has a 3-byte address. Its count of 0x24 = 36 is the 3 address bytes, 32 data bytes and
    // the checksum, so 70 bytes make records of 32, 32 and 6.
    EXPECT_EQ(text.substr(0, 10), "S224001000");
    EXPECT_NE(text.find("S20A001040"), std::string::npos);  // the last 6 bytes: count 6 + 4
    // The S8 record carries the start address. Its checksum is the ones' complement of 04+00+10+00
    // = 0x14, which is EB.
    EXPECT_EQ(text.substr(text.size() - 14), "S804001000EB\r\n");

    THexFile back;
    ASSERT_TRUE(back.SetSize(70));
    // 69 is the highest offset written in the 70-byte image, not one past it.
    EXPECT_EQ(back.LoadFromMotorolaText(text.data(), text.size(), 0x1000), 69u);
    for (std::uint32_t i = 0; i < 70; ++i)
        ASSERT_EQ(back.ReadByte(i), hex.ReadByte(i));

    // Loading it again overlaps data that is no longer erased.
    EXPECT_EQ(back.LoadFromMotorolaText(text.data(), text.size(), 0x1000), 0u);
    EXPECT_FALSE(back.LastError().empty());

    // S1 and S3 records; other lines are skipped; a record shorter than its
    // count fails.
    THexFile m;
    ASSERT_TRUE(m.SetSize(16));
    const std::string s13 = "S0030000FC\nS1060004A1A2A300\n\nS3080000000CB1B2B300\nS9030000FC\n";
    // S1 at 0x0004 fills offsets 4 to 6 and S3 at 0x0000000C fills 12 to 14, so the result is 14.
    // The S0, S9 and blank lines store nothing.
    EXPECT_EQ(m.LoadFromMotorolaText(s13.data(), s13.size(), 0), 14u);
    EXPECT_EQ(m.ReadByte(4), 0xA1);
    EXPECT_EQ(m.ReadByte(14), 0xB3);
    // The count of 0x10 promises 16 bytes, but only two data bytes follow.
    const std::string shortRec = "S1100004A1A2\n";
    EXPECT_EQ(m.LoadFromMotorolaText(shortRec.data(), shortRec.size(), 0), 0u);
}

TEST(HexFileWriters, BinaryFiles)
{
    TempFile in("raw.bin", std::string("\x01\x02\x03\x04\x05", 5));
    THexFile hex;
    ASSERT_TRUE(hex.SetSize(6));
    // The 5-byte file is placed at offset 3 of a 6-byte image, so only 1, 2 and 3 fit, and offsets
    // 0 to 2 stay erased.
    EXPECT_EQ(hex.LoadFromBinary(in.path(), 3), 3u);
    EXPECT_EQ(hex.ReadByte(5), 3);
    EXPECT_EQ(hex.ReadByte(2), 0xFF);
    TempFile out("raw-out.bin");
    // Writes the first 4 bytes of the image: three erased ones and the 1.
    EXPECT_TRUE(hex.SaveToBinary(out.path(), 4));
    EXPECT_EQ(out.Read(), std::string("\xFF\xFF\xFF\x01", 4));
    // A target folder that does not exist throws instead of returning false.
    EXPECT_THROW(hex.SaveToBinary(::testing::TempDir() + "no-such-folder/x.bin", 4), std::ios_base::failure);
}

}  // namespace
