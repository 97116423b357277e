// Damaged copies of valid firmware files: every reader must give a clear
// answer (a result or a reason) without reading outside its buffers. Each
// mutated file is handed over in a buffer of exactly its size, so that the
// address sanitizer sees any read past its end.
#include "core/Scrambler.h"
#include "firmware/ACEX.h"
#include "firmware/AppImage.h"
#include "firmware/HexFile.h"

#include "FirmwareTestFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

using namespace fwtest;

namespace {

// The number of damaged files each test checks; the thresholds at the end of the tests are
// fractions of it.
constexpr int kMutations = 3000;

// Makes 1 to 4 random edits to a copy of a valid file, from a fixed seed, so every run checks the
// same damaged files.
class TMutator {
public:
    explicit TMutator(unsigned seed) : rng_(seed) {}

    std::string operator()(const std::string& base)
    {
        std::string s = base;
        const int edits = 1 + static_cast<int>(rng_() % 4);
        // Editing stops once the text is empty, because rng_() % s.size() would then divide by
        // zero.
        for (int e = 0; e < edits && !s.empty(); ++e) {
            const std::size_t at = rng_() % s.size();
            switch (rng_() % 6) {
            case 0:  // a character typical of these files, or any byte
                s[at] = Pick();
                break;
            case 1:
                // Removes 1 to 12 characters; a count that runs past the end removes only up to
                // the end.
                s.erase(at, 1 + rng_() % 12);
                break;
            case 2:
                s.insert(at, std::string(1 + rng_() % 6, Pick()));
                break;
            case 3:
                // Since at is always below the size, this always cuts off at least the last
                // character.
                s.resize(at);  // truncated
                break;
            // Copies the line around at to a random place, including the end. Example: s =
            // "ab\ncd\n" and at = 4 give nl = 5, from = 2, b = 3 and len = 3, so "cd\n" is
            // inserted.
            case 4: {  // a line doubled or moved
                const std::size_t nl = s.find('\n', at);
                const std::size_t from = s.rfind('\n', at);
                const std::size_t b = from == std::string::npos ? 0 : from + 1;
                const std::size_t len = (nl == std::string::npos ? s.size() : nl + 1) - b;
                s.insert(rng_() % (s.size() + 1), s.substr(b, len));
                break;
            }
            default:
                // Flips one of the 8 bits of the character.
                s[at] = static_cast<char>(s[at] ^ (1 << (rng_() % 8)));
                break;
            }
        }
        return s;
    }

private:
    char Pick()
    {
        // The size minus one leaves out the terminating NUL, so only the listed characters are
        // picked; one pick in four is any byte instead.
        static const char typical[] = ":0123456789ABCDEFabcdefSG,\r\n -+$";
        if (rng_() % 4 == 0)
            return static_cast<char>(rng_());
        return typical[rng_() % (sizeof typical - 1)];
    }
    std::mt19937 rng_;
};

// The text in a heap block of exactly its length.
struct TExactBuffer {
    // An empty text still gets a 1-byte block so that data is a real pointer, while size stays 0.
    explicit TExactBuffer(const std::string& s) : size(s.size()), data(new char[s.size() ? s.size() : 1])
    {
        std::memcpy(data.get(), s.data(), s.size());
    }
    std::size_t size;
    std::unique_ptr<char[]> data;
};

// The three forms take turns by i % 3: 24-bit Intel at 0x8080, 16-bit Intel and Motorola
// S-records, all carrying the same 600 random bytes.
TEST(FirmwareFuzz, IntelAndMotorolaReaders)
{
    std::mt19937 rng(21);
    std::vector<std::uint8_t> image(3 * 200);
    for (auto& b : image)
        b = static_cast<std::uint8_t>(rng());
    const std::string hex24 = Image24ToHex(image, 0x8080);
    THexFile writer;
    ASSERT_TRUE(writer.SetSize(700));
    writer.WriteBlock(0, image.data(), 600);
    const std::string hex16 = writer.HexText(0xFFC0, false);
    const std::string srec = writer.MotorolaText(0x1000);

    TMutator mutate(1);
    THexFile hex;
    ASSERT_TRUE(hex.SetSize(AppHexImageSize));
    int failures = 0;
    for (int i = 0; i < kMutations; ++i) {
        const int form = i % 3;
        const TExactBuffer f(mutate(form == 0 ? hex24 : form == 1 ? hex16 : srec));
        hex.Clear();
        std::uint32_t n = 0;
        if (form == 0)
            n = hex.Load24From32BitHexText(f.data.get(), f.size, 0x8080, 0x18000);
        else if (form == 1)
            n = hex.LoadFromHexText(f.data.get(), f.size, 0, 0x20000);
        else
            n = hex.LoadFromMotorolaText(f.data.get(), f.size, 0x1000);
        // A load never reports more bytes than the image holds. A non-zero count must come with no
        // error, and a zero count with an error counts as noticed damage.
        ASSERT_LE(n, hex.dwImageSize()) << i;
        if (n != 0) {
            ASSERT_TRUE(hex.LastError().empty()) << i;
        } else if (!hex.LastError().empty()) {
            ++failures;
        }
    }
    // More than 750 of the 3000 files must be refused with a reason.
    EXPECT_GT(failures, kMutations / 4);  // damage is noticed, not only survived
}

TEST(FirmwareFuzz, TTFReaderAndCodecs)
{
    std::string ttf;
    std::mt19937 rng(8);
    for (int i = 0; i < 400; ++i)
        ttf += std::to_string(rng() % 5 == 0 ? rng() % 256 : 0) + (i % 16 == 15 ? ",\r\n" : ", ");

    TMutator mutate(2);
    for (int i = 0; i < kMutations; ++i) {
        const TExactBuffer f(mutate(ttf));
        TACEX acex;
        // The TTF reader accepts any text, and its expanded size stays within one byte more than
        // the input.
        ASSERT_TRUE(acex.LoadTTFText(f.data.get(), f.size));
        ASSERT_LE(acex.dwExpandedSize, f.size + 1);
        const std::vector<std::uint8_t> image(acex.pbyImage(), acex.pbyImage() + acex.GetImageSize());

        // Whatever the image, each codec either shrinks it and gives it back
        // exactly, or leaves it alone.
        std::vector<std::uint8_t> out, back;
        // The 7-bit codec must round-trip exactly whenever it reports success, and only with a
        // shorter output.
        if (TACEX::Encode7Bit(image.data(), image.size(), image.size(), out)) {
            ASSERT_LT(out.size(), image.size());
            ASSERT_TRUE(TACEX::Expand7Bit(out.data(), out.size(), image.size(), back)) << i;
            ASSERT_EQ(back, image) << i;
        }
        acex.GetUsageStats();
        const std::uint8_t E = acex.LeastUsedbyte();
        // The byte codec is tried only when LeastUsedbyte gives a non-zero byte.
        if (E != 0 && TACEX::EncodeByte(image.data(), image.size(), E, image.size(), out)) {
            ASSERT_LT(out.size(), image.size());
            ASSERT_TRUE(TACEX::ExpandByte(out.data(), out.size(), image.size(), back)) << i;
            ASSERT_EQ(back, image) << i;
        }
        // In-place compression either shrinks the image or leaves its bytes unchanged.
        if (acex.Compress(CCODEC_Type::ct7Bit)) {
            ASSERT_LT(acex.GetImageSize(), image.size());
        } else {
            ASSERT_EQ(std::vector<std::uint8_t>(acex.pbyImage(), acex.pbyImage() + acex.GetImageSize()), image);
        }
    }
}

TEST(FirmwareFuzz, ExportFileReader)
{
    auto app = std::make_unique<SAppImage>();
    std::mt19937 rng(4);
    // Fills 1152 bytes of code, a whole number of 192-byte pieces.
    for (std::size_t i = 0; i < 192 * 6; ++i)
        app->byCodeSegment[i] = static_cast<std::uint8_t>(rng());
    app->dwAppSize = 192 * 6;
    SAppHeaderEx h{};
    std::string why;
    TCRC16 crc;
    ASSERT_TRUE(BuildAppHeader(*app, "fuzz.hex", 1, crc, h, why));
    TEncryptSource keys;
    keys.CreateStringBtnClick();
    TempFile file("fuzz.XBN");
    ASSERT_TRUE(SaveAppBinary(file.path(), *app, h, keys, why)) << why;
    // The saved file, read back, is the valid base for the mutations.
    const std::string good = file.Read();

    TMutator mutate(3);
    int refused = 0;
    for (int i = 0; i < kMutations; ++i) {
        const TExactBuffer f(mutate(good));
        std::vector<SProgramPageDW> pages;
        if (DecodeAppBinary(f.data.get(), f.size, pages, why)) {
            // An accepted file decodes into pages whose total size equals the file's size exactly.
            ASSERT_EQ(pages.size() * sizeof(SProgramPageDW), f.size) << i;
        } else {
            // A refusal must give a reason and no pages; more than 1500 files must be refused.
            ASSERT_FALSE(why.empty()) << i;
            ASSERT_TRUE(pages.empty()) << i;
            ++refused;
        }
    }
    EXPECT_GT(refused, kMutations / 2);
}

}  // namespace
