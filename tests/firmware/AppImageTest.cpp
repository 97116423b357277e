/*
 * Exercises the application firmware path. LoadAppImage reads a hex file into SAppImage, and
 * BuildAppHeader derives an SAppHeaderEx from it. The header and the code then become 258-byte
 * program pages, which BuildAppPages scrambles with TEncryptSource keys. SaveAppBinary writes
 * those pages as an export file, and ReadAppBinary and DecodeAppBinary read them back, refusing
 * damaged or foreign files. The fixture writes each test image as a hex file and resets the
 * scrambler keys after every test, because one test replaces them.
 */
#include "firmware/AppImage.h"

#include "core/Scrambler.h"
#include "core/ScramblerKeys.h"
#include "firmware/HexFile.h"
#include "platform/Platform.h"

#include "FirmwareTestFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

using namespace fwtest;

namespace {

// This is the address the code loads to; the hex file places the image at this base plus
// AppVersionBlockOffset.
constexpr std::uint32_t kCodeBase = 0x8000;

// Fills random bytes from the seed and replaces the first 12 with four 3-byte words.
// BuildAppHeader takes the low two bytes of words 0 and 1 as the date (0x2211 and 0x4433 give
// 0x44332211) and those of words 2 and 3 as the version, ignoring each third byte. The copy is
// capped for images shorter than 12 bytes.
std::vector<std::uint8_t> MakeImage(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> image(n);
    for (auto& b : image)
        b = static_cast<std::uint8_t>(rng());
    // Version block: date words 0 and 1, version words 2 and 3.
    const std::uint8_t block[12] = {0x11, 0x22, 0x99, 0x33, 0x44, 0x98, 0x01, 0x02, 0x97, 0x03, 0x04, 0x96};
    std::memcpy(image.data(), block, std::min<std::size_t>(n, 12));
    return image;
}

// Reads 32-bit word i of the page data, which follows the 2-byte page number; memcpy avoids an
// unaligned read.
std::uint32_t PageWord(const SProgramPageDW& page, std::size_t i)
{
    std::uint32_t w;
    std::memcpy(&w, reinterpret_cast<const std::uint8_t*>(&page) + 2 + 4 * i, 4);
    return w;
}

class AppImageTest : public ::testing::Test {
protected:
    // Restores the default keys, so the replacement set in DamagedExportFilesAreRefused cannot
    // reach other tests.
    void TearDown() override { ResetScramblerKeys(); }

    // Writes the image as the processor's tools would and loads it back.
    bool Load(const std::vector<std::uint8_t>& image, const std::string& name, std::string& why)
    {
        TempFile file(name, Image24ToHex(image, kCodeBase + AppVersionBlockOffset));
        return LoadAppImage(hex_, file.path(), kCodeBase, *app_, why);
    }

    // hex_ does the loading and also supplies the CRC16 calculator passed to BuildAppHeader.
    THexFile hex_;
    std::unique_ptr<SAppImage> app_ = std::make_unique<SAppImage>();
};

TEST_F(AppImageTest, LoadDerivesTheHeader)
{
    // The first 192 bytes are not counted: for the 300 bytes after them, dwSize is 200, and the
    // CRC runs over bytes 192 to 491 only.
    const auto image = MakeImage(192 + 300, 1);
    std::string why;
    ASSERT_TRUE(Load(image, "abc.hex", why)) << why;
    EXPECT_EQ(app_->dwAppSize, 492);
    EXPECT_EQ(std::memcmp(app_->byCodeSegment.data(), image.data(), image.size()), 0);
    EXPECT_EQ(app_->byCodeSegment[492], 0xFF);  // erased flash after the code
    EXPECT_EQ(app_->byCodeSegment[AppHexImageSize], 0);  // beyond the loaded window: zeroed

    SAppHeaderEx h{};
    ASSERT_TRUE(BuildAppHeader(*app_, "/some/folder/abc.hex", 0xC0DEF00D, hex_.CRC16, h, why)) << why;
    EXPECT_EQ(+h.dwValidation, 0xC0DEF00Du);
    EXPECT_EQ(+h.dwDate, 0x44332211u);
    EXPECT_EQ(+h.dwVersion, 0x04030201u);
    EXPECT_EQ(+h.dwSize, 200u);
    EXPECT_EQ(+h.wCRC, hex_.CRC16.Calculate(image.data() + 192, 300));
    EXPECT_EQ(h.byPadding[0] | h.byPadding[1], 0);
}

TEST_F(AppImageTest, AnImageWithoutCodeIsRefused)
{
    std::string why;
    // 189 bytes fall short of the 192 the header needs, and the reason quotes the length; exactly
    // 192 is accepted with a code size of 0.
    EXPECT_FALSE(Load(MakeImage(189, 2), "short.hex", why));
    EXPECT_NE(why.find("189"), std::string::npos) << why;

    ASSERT_TRUE(Load(MakeImage(192, 2), "exact.hex", why)) << why;
    SAppHeaderEx h{};
    ASSERT_TRUE(BuildAppHeader(*app_, "exact.hex", 1, hex_.CRC16, h, why));
    EXPECT_EQ(+h.dwSize, 0u);

    // The header refuses a short image even when it did not come from a load.
    SAppImage tiny;
    // A failed BuildAppHeader leaves the header as it was, shown by dwSize keeping 77.
    tiny.dwAppSize = 100;
    h.dwSize = 77;
    EXPECT_FALSE(BuildAppHeader(tiny, "tiny.hex", 1, hex_.CRC16, h, why));
    EXPECT_EQ(+h.dwSize, 77u);
}

TEST_F(AppImageTest, ABadFileReportsTheRecord)
{
    // The second line is the one refused, and the reason names it by its line number.
    TempFile file("bad.hex", Lines({Extended(1), ":0400000001020300", kEnd}));
    std::string why;
    EXPECT_FALSE(LoadAppImage(hex_, file.path(), kCodeBase, *app_, why));
    EXPECT_NE(why.find("line 2"), std::string::npos) << why;
}

TEST_F(AppImageTest, NameField)
{
    struct Case {
        std::string base;
        std::string field;  // 36 bytes
    };
    const std::string name35 = "abcdefghijklmnopqrstuvwxyz012345678";
    // The 36-byte name is the file stem, then a NUL, spaces up to byte 34 and a NUL at byte 35; a
    // 35-character stem fills the field, and longer stems are cut to 35.
    const Case cases[] = {
        {"abc", std::string("abc") + '\0' + std::string(31, ' ') + '\0'},
        {"", std::string(1, '\0') + std::string(34, ' ') + '\0'},
        {name35, name35 + '\0'},
        {name35 + "EXTRA", name35 + '\0'},
    };
    // 192 is the smallest size BuildAppHeader accepts, so only the name varies between cases.
    app_->dwAppSize = 192;
    for (const Case& c : cases) {
        SAppHeaderEx h{};
        std::string why;
        ASSERT_TRUE(BuildAppHeader(*app_, "/x/" + c.base + ".hex", 0, hex_.CRC16, h, why));
        EXPECT_EQ(std::string(h.szName, 36), c.field) << c.base;
    }
}

TEST_F(AppImageTest, PageCount)
{
    // Each page holds 192 bytes and there is at least one page: 193 bytes need 2, and 98304 is
    // exactly 512 pages.
    const std::pair<std::int32_t, std::uint32_t> cases[] = {
        {0, 1}, {1, 1}, {192, 1}, {193, 2}, {384, 2}, {385, 3}, {98304, 512},
    };
    for (const auto& [n, pages] : cases)
        EXPECT_EQ(AppPageCount(n), pages) << n;
}

TEST_F(AppImageTest, PageLayout)
{
    const auto image = MakeImage(192 * 3 + 6, 3);
    std::string why;
    ASSERT_TRUE(Load(image, "pages.hex", why)) << why;
    SAppHeaderEx h{};
    ASSERT_TRUE(BuildAppHeader(*app_, "pages.hex", 0x12345678, hex_.CRC16, h, why));

    SProgramPageDW page{};
    // The header is page 0. Validation 0x12345678 splits into the words 0x5678 and 0x1234, word 26
    // carries the CRC and every later word is 0.
    BuildHeaderPage(h, page);
    EXPECT_EQ(+page.wPage, 0);
    EXPECT_EQ(PageWord(page, 0), 0x5678u);
    EXPECT_EQ(PageWord(page, 1), 0x1234u);
    EXPECT_EQ(PageWord(page, 26), h.wCRC);
    EXPECT_EQ(PageWord(page, 27), 0u);  // the padding
    for (std::size_t i = 28; i < 64; ++i)
        ASSERT_EQ(PageWord(page, i), 0u);

    // Data page k is page k + 1 and packs three image bytes into each word: 0x11, 0x22 and 0x99
    // give 0x00992211. Page 3 starts at byte 576 = 3 × 192, so with 582 bytes its word 2 covers
    // bytes 582 to 584 and reads the 0xFF fill.
    BuildDataPage(*app_, 0, page);
    EXPECT_EQ(+page.wPage, 1);
    EXPECT_EQ(PageWord(page, 0), 0x00992211u);
    BuildDataPage(*app_, 3, page);
    EXPECT_EQ(+page.wPage, 4);
    EXPECT_EQ(PageWord(page, 0), image[576] | image[577] << 8 | image[578] << 16);
    EXPECT_EQ(PageWord(page, 2), 0x00FFFFFFu);  // past n: the erased flash of the load

    // 582 bytes need four data pages plus the header. Each built page, passed through EncodePage
    // again, must match its plain build, so the check relies on EncodePage undoing itself.
    TEncryptSource keys;
    keys.CreateStringBtnClick();
    const auto pages = BuildAppPages(*app_, h, keys);
    ASSERT_EQ(pages.size(), 5u);  // header and four data pages
    for (std::size_t k = 0; k < pages.size(); ++k) {
        SProgramPageDW plain = pages[k];
        keys.EncodePage(plain);
        SProgramPageDW expected{};
        if (k == 0)
            BuildHeaderPage(h, expected);
        else
            BuildDataPage(*app_, static_cast<std::uint32_t>(k - 1), expected);
        EXPECT_EQ(std::memcmp(&plain, &expected, sizeof plain), 0) << k;
    }
}

TEST_F(AppImageTest, ExportFileRoundTrip)
{
    const auto image = MakeImage(192 * 5 + 3, 4);
    std::string why;
    ASSERT_TRUE(Load(image, "export.hex", why)) << why;
    SAppHeaderEx h{};
    ASSERT_TRUE(BuildAppHeader(*app_, "export.hex", 7, hex_.CRC16, h, why));
    TEncryptSource keys;
    keys.CreateStringBtnClick();

    TempFile out("export.XBN");
    ASSERT_TRUE(SaveAppBinary(out.path(), *app_, h, keys, why)) << why;
    const std::string bytes = out.Read();
    // 963 bytes need six data pages, so the file holds seven 258-byte records.
    ASSERT_EQ(bytes.size(), 258u * 7);

    std::vector<SProgramPageDW> pages;
    ASSERT_TRUE(ReadAppBinary(out.path(), pages, why)) << why;
    const auto expected = BuildAppPages(*app_, h, keys);
    ASSERT_EQ(pages.size(), expected.size());
    EXPECT_EQ(std::memcmp(pages.data(), expected.data(), pages.size() * sizeof(SProgramPageDW)), 0);

    // The key stream runs through the whole file: record 2 alone, with a
    // fresh scrambler, does not give its page back.
    SProgramPageDW alone;
    TScrambler fresh(ScramblerKeys().byAppExportKey);
    fresh.BlockEncode(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 2 * 258,
                      reinterpret_cast<std::uint8_t*>(&alone), 258);
    EXPECT_NE(std::memcmp(&alone, &expected[2], 258), 0);
}

TEST_F(AppImageTest, ExportOfAFullImage)
{
    // A segment full of AppHexImageSize bytes gives 512 data pages plus the header, and 513 × 258
    // = 132354 bytes.
    app_->byCodeSegment.fill(0x5A);
    app_->dwAppSize = static_cast<std::int32_t>(AppHexImageSize);
    SAppHeaderEx h{};
    std::string why;
    ASSERT_TRUE(BuildAppHeader(*app_, "full.hex", 7, hex_.CRC16, h, why));
    TEncryptSource keys;
    keys.CreateStringBtnClick();
    TempFile out("full.XBN");
    ASSERT_TRUE(SaveAppBinary(out.path(), *app_, h, keys, why)) << why;
    EXPECT_EQ(out.Read().size(), 132354u);  // 513 records
    // A path inside a missing folder fails and sets a reason.
    EXPECT_FALSE(SaveAppBinary(::testing::TempDir() + "no-such-folder/full.XBN", *app_, h, keys, why));
    EXPECT_FALSE(why.empty());
}

TEST_F(AppImageTest, DamagedExportFilesAreRefused)
{
    const auto image = MakeImage(192 * 4, 5);
    std::string why;
    ASSERT_TRUE(Load(image, "damaged.hex", why)) << why;
    SAppHeaderEx h{};
    ASSERT_TRUE(BuildAppHeader(*app_, "damaged.hex", 7, hex_.CRC16, h, why));
    TEncryptSource keys;
    keys.CreateStringBtnClick();
    TempFile out("damaged.XBN");
    ASSERT_TRUE(SaveAppBinary(out.path(), *app_, h, keys, why));
    const std::string good = out.Read();

    std::string swapped = good;
    // Swaps records 1 and 2, each 258 bytes, leaving every record intact but in the wrong place.
    std::swap_ranges(swapped.begin() + 258, swapped.begin() + 516, swapped.begin() + 516);
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"cut inside a record", good.substr(0, good.size() - 1)},
        {"records out of order", swapped},
        {"a record missing at the front", good.substr(258)},
    };
    std::vector<SProgramPageDW> pages;
    // Each damaged input must fail, give a reason and leave the page list empty.
    for (const Case& c : cases) {
        EXPECT_FALSE(DecodeAppBinary(c.bytes.data(), c.bytes.size(), pages, why)) << c.name;
        EXPECT_FALSE(why.empty()) << c.name;
        EXPECT_TRUE(pages.empty()) << c.name;
    }

    // Another installation's key material reads nothing back.
    TScramblerKeys other = DefaultScramblerKeys();
    // The export key starts one past the settings key and is stepped until its remainder by 6
    // differs from those of the settings key, the log key and the default export key.
    // SetScramblerKeys must accept it, and the file written under the defaults must then fail to
    // decode.
    other.byAppExportKey = static_cast<std::uint8_t>(other.byBinarySettingsKey + 1);
    while (other.byAppExportKey % 6 == other.byBinarySettingsKey % 6 ||
           other.byAppExportKey % 6 == other.byDiagnosticLogKey % 6 ||
           other.byAppExportKey % 6 == DefaultScramblerKeys().byAppExportKey % 6)
        ++other.byAppExportKey;
    ASSERT_TRUE(SetScramblerKeys(other, why)) << why;
    EXPECT_FALSE(DecodeAppBinary(good.data(), good.size(), pages, why));
}

TEST_F(AppImageTest, ExportNameLiesBesideTheProgram)
{
    // The export keeps the hex file's stem, spaces included, takes the XBN extension and goes in
    // the writable program folder rather than beside the hex file.
    const std::string name = AppBinaryFileName("/data/firmware/Meter App.hex");
    EXPECT_EQ(name, platform::writableProgramFolder() + "/Meter App.XBN");
}

}  // namespace
