/*
 * Exercises TACEX, which reads comma-separated decimal byte text into an image, either from memory
 * through LoadTTFText or from a file through LoadTTF. It then compresses that image once, with a
 * 7-bit group codec or an escape-byte codec, and writes it as a binary file, a C header or a C
 * source. Image and FromTTF turn a loaded object back into plain bytes, so each case compares
 * vectors, and Sparse and ToTTF build inputs in the same text form. Each encoder is paired with
 * its expander, and the 7-bit encoder is also checked against Reference7Bit, a slow restatement of
 * its rule. The Compress tests check sizes, usage statistics and the statistics file written in
 * the writable program folder.
 */
#include "firmware/ACEX.h"

#include "platform/Platform.h"

#include "FirmwareTestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <random>

using namespace fwtest;

namespace {

// Copies GetImageSize bytes from pbyImage; a null image pointer gives an empty vector instead of a
// read through null.
std::vector<std::uint8_t> Image(const TACEX& acex)
{
    const std::uint8_t* p = acex.pbyImage();
    return p ? std::vector<std::uint8_t>(p, p + acex.GetImageSize()) : std::vector<std::uint8_t>{};
}

// Loads through the in-memory parser and checks that, with nothing compressed yet, dwExpandedSize
// matches the image size; a failed load is reported but still returns whatever image was built.
std::vector<std::uint8_t> FromTTF(const std::string& text)
{
    TACEX acex;
    EXPECT_TRUE(acex.LoadTTFText(text.data(), text.size()));
    EXPECT_EQ(acex.dwExpandedSize, acex.GetImageSize());
    return Image(acex);
}

using Bytes = std::vector<std::uint8_t>;

TEST(ACEXText, Tokenising)
{
    struct Case {
        const char* text;
        Bytes bytes;
    };
    // Each value is reduced to a byte: 300 reads 44 (300 − 256), -1 reads 255 and 256 reads 0. A
    // token that is not a number, or a blank between commas, reads 0. Blanks after the last comma
    // of a line add nothing ("12,   " gives only 12), a line of blanks alone gives one 0, and an
    // empty line gives none.
    const Case cases[] = {
        {"12, 34, 56,\n", {12, 34, 56}},
        {"12,34,56", {12, 34, 56}},
        {",,\n", {0, 0}},
        {"300\n", {44}},
        {"-1\n", {255}},
        {"256,\n", {0}},
        {"\n", {}},
        {"   \n", {0}},
        {"12,   \n", {12}},
        {"  , 5\n", {0, 5}},
        {"abc, 7 ,x\n", {0, 7, 0}},
        {" 1 , 2 \r\n3\r\n", {1, 2, 3}},
        {"1,\n\n2,\n", {1, 2}},
        {"99999999999,4\n", {0, 4}},  // out of range reads 0
        {"+7,\t8\t,\n", {7, 8}},
        {"", {}},
        // Zero runs, read four values at a time where they allow it.
        {"0,0,0,0,\n", {0, 0, 0, 0}},
        {"0,0,0,0", {0, 0, 0, 0}},
        {"0,0,0,0,0,0,0,0,1,\r\n0,0,0,0,", {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
        {"0,0,0,0,00,0,0,0,\n", {0, 0, 0, 0, 0, 0, 0, 0}},
        {"0,0,0,0,   \n", {0, 0, 0, 0}},
        {"0,0,0,0,7\n0,0,0", {0, 0, 0, 0, 7, 0, 0, 0}},
    };
    // The four-zero cases set the fast path against its fall-backs: a run cut by the end of the
    // text, "00" read as one value, blanks after the fourth comma, and a non-zero value or a line
    // break right after a run.
    for (const Case& c : cases)
        EXPECT_EQ(FromTTF(c.text), c.bytes) << '"' << c.text << '"';
}

// Long texts go through the parser in pieces of whole lines, a line
// longer than a piece whole: every value comes out once, in order, from
// memory and from a file alike.
TEST(ACEXText, LongTextsComeOutWhole)
{
    // Seed 7 fixes the text. About one line in eight holds 20000 to 39999 values and the rest hold
    // 1 to 40, and two values in three are zero, so both the zero path and the splitting of long
    // lines are reached.
    std::mt19937 rng(7);
    Bytes image;
    std::string text;
    std::size_t line = 0, onLine = 0;
    // The expected image and its text are built side by side until 300000 values exist; separators
    // mix "," and ", " and line ends mix "\r\n" and "\n".
    while (image.size() < 300000) {
        if (onLine == 0)
            line = rng() % 8 == 0 ? 20000 + rng() % 20000 : 1 + rng() % 40;  // some lines far longer than 64 KB
        const std::uint8_t v = rng() % 3 == 0 ? static_cast<std::uint8_t>(rng()) : 0;
        image.push_back(v);
        text += std::to_string(v) + (rng() % 5 == 0 ? ", " : ",");
        if (++onLine == line) {
            text += rng() % 2 ? "\r\n" : "\n";
            onLine = 0;
        }
    }
    // The same text is read once from memory and once from a temporary file, and both reads must
    // give the identical image.
    EXPECT_EQ(FromTTF(text), image);
    TempFile ttf("long.TTF", text);
    TACEX acex;
    ASSERT_TRUE(acex.LoadTTF(ttf.path()));
    EXPECT_EQ(Image(acex), image);
}

// A missing file fails. A loaded file records its path and a date, and its CRC equals oCRC16 over
// the five image bytes. GetBlockBase answers only for offsets 0 to size − 1: offset 4 holds the
// last value 5 and offset 5 is null.
TEST(ACEXText, LoadTTFFromAFile)
{
    TACEX acex;
    EXPECT_FALSE(acex.LoadTTF(::testing::TempDir() + "no-such-image.TTF"));

    TempFile ttf("image.TTF", "1, 2, 3,\r\n4, 5,\r\n");
    ASSERT_TRUE(acex.LoadTTF(ttf.path()));
    EXPECT_EQ(Image(acex), (Bytes{1, 2, 3, 4, 5}));
    EXPECT_EQ(acex.sSourceFile, ttf.path());
    EXPECT_GT(acex.DateTime, 40000.0);  // a date of this century
    EXPECT_EQ(acex.ImageCRC(), acex.oCRC16.Calculate(Image(acex).data(), 5));
    EXPECT_NE(acex.Info().find("image : Sz 0 => 5"), std::string::npos) << acex.Info();
    ASSERT_NE(acex.GetBlockBase(4), nullptr);
    EXPECT_EQ(*acex.GetBlockBase(4), 5);
    EXPECT_EQ(acex.GetBlockBase(5), nullptr);

    // Clear empties the image, so the CRC reads 0, every block lookup is null and the source path
    // is forgotten.
    acex.Clear();
    EXPECT_EQ(acex.GetImageSize(), 0u);
    EXPECT_EQ(acex.ImageCRC(), 0);
    EXPECT_EQ(acex.GetBlockBase(0), nullptr);
    EXPECT_TRUE(acex.sSourceFile.empty());
}

// ---------------------------------------------------------------------------
// Codecs

TEST(ACEXCodec, ByteCodecEscapesAndRuns)
{
    struct Case {
        const char* name;
        Bytes in;
        std::uint8_t E;
        Bytes out;
    };
    // The stream opens with the escape E. E followed by n stands for n zeros, n from 2 to 255; E 0
    // stands for a literal E; a single zero stays literal. Worked: 300 zeros give E 255 then E 45,
    // and 256 zeros give E 255 then one literal 0.
    const Case cases[] = {
        {"short zero run", {5, 0, 0, 0, 7}, 1, {1, 5, 1, 3, 7}},
        {"single zero", {5, 0, 7}, 1, {1, 5, 0, 7}},
        {"escape byte", {9, 1, 9}, 1, {1, 9, 1, 0, 9}},
        {"zeros at the end", {5, 0, 0}, 3, {3, 5, 3, 2}},
        {"exactly 255 zeros", Bytes(255, 0), 1, {1, 1, 255}},
        {"300 zeros", Bytes(300, 0), 1, {1, 1, 255, 1, 45}},
        {"256 zeros", Bytes(256, 0), 1, {1, 1, 255, 0}},
    };
    for (const Case& c : cases) {
        Bytes out;
        // Each output must expand back to the input when the expander is given the original
        // length.
        ASSERT_TRUE(TACEX::EncodeByte(c.in.data(), c.in.size(), c.E, 1000, out)) << c.name;
        EXPECT_EQ(out, c.out) << c.name;
        Bytes back;
        EXPECT_TRUE(TACEX::ExpandByte(out.data(), out.size(), c.in.size(), back)) << c.name;
        EXPECT_EQ(back, c.in) << c.name;
    }
    // The output may never reach the limit.
    Bytes out;
    // {5,0,0,0,7} with E 1 encodes to the five bytes {1,5,1,3,7}, so a limit of 5 refuses it and a
    // limit of 6 accepts it.
    EXPECT_FALSE(TACEX::EncodeByte(Bytes{5, 0, 0, 0, 7}.data(), 5, 1, 5, out));
    EXPECT_TRUE(TACEX::EncodeByte(Bytes{5, 0, 0, 0, 7}.data(), 5, 1, 6, out));
}

TEST(ACEXCodec, SevenBitGroupsAndRuns)
{
    struct Case {
        const char* name;
        Bytes in;
        Bytes out;
    };
    const Case cases[] = {
        // 7 bits of literal, then 25 zero bits.
        {"literal then zeros", {0x01, 0x00, 0x00, 0x00}, {0x01, 0x92}},
        {"all ones", {0xFF, 0xFF}, {0x7F, 0x7F, 0x03}},
        // 15 zero bits end with a 1 that opens the next group; the last two
        // zero bits make a run of their own, cut to length on expansion.
        {"run ended by a one", {0x00, 0x80, 0x3F}, {0x88, 0x7F, 0x81}},
        // The image's last bit is the 1 that ends a zero run: it needs a
        // group of its own.
        {"one at the very end", {0x00, 0x00, 0x00, 0x80}, {0x98, 0x01}},
        // Runs of more than 134 zero bits take several run bytes.
        {"long run", Bytes(20, 0), {0xFF, 0x93}},
    };
    for (const Case& c : cases) {
        Bytes out;
        ASSERT_TRUE(TACEX::Encode7Bit(c.in.data(), c.in.size(), 1000, out)) << c.name;
        EXPECT_EQ(out, c.out) << c.name;
        Bytes back;
        EXPECT_TRUE(TACEX::Expand7Bit(out.data(), out.size(), c.in.size(), back)) << c.name;
        EXPECT_EQ(back, c.in) << c.name;
    }
}

// The 7-bit encoder read bit by bit, as its rule is written, the final
// group after a closing 1 at the image's end included.
Bytes Reference7Bit(const Bytes& in)
{
    // Bits are taken least significant first within each byte, and reads past the end return 0,
    // which pads the final group.
    const std::uint64_t total = 8 * in.size();
    std::uint64_t pos = 0;
    auto read = [&]() -> unsigned {
        if (pos >= total)
            return 0;
        const unsigned bit = (in[pos >> 3] >> (pos & 7)) & 1;
        ++pos;
        return bit;
    };
    Bytes out;
    // pending holds a 1 that stopped a zero run; it becomes bit 0 of the next group, which then
    // reads only six more bits.
    bool pending = false;
    while (pos < total || pending) {
        unsigned g = pending ? 1 : 0;
        for (unsigned b = pending ? 1 : 0; b < 7; ++b)
            g |= read() << b;
        pending = false;
        // A non-zero group is emitted as it is, with its top bit clear, which keeps it apart from
        // run bytes.
        if (g != 0) {
            out.push_back(static_cast<std::uint8_t>(g));
            continue;
        }
        // An all-zero group starts a run byte 0x80 + k that covers 7 + k zero bits. Worked on
        // {0x01,0,0,0}: after the 0x01 group, the zero group covers bits 7 to 13; bits 14 to 31
        // are zero, k counts 17 and the final zero read makes 18, giving 0x92 for 25 zero bits.
        unsigned k = 0;
        unsigned bit = read();
        // The count stops at the image end, at 126 or at a 1. A stopping 1 is carried over as
        // pending; otherwise the last zero read is counted too, so a full run byte 0xFF spans 7 +
        // 127 = 134 bits.
        while (pos < total && k < 126 && bit == 0) {
            ++k;
            bit = read();
        }
        if (bit == 1)
            pending = true;
        else
            ++k;
        out.push_back(static_cast<std::uint8_t>(0x80 + k));
    }
    return out;
}

TEST(ACEXCodec, SevenBitMatchesTheBitByBitRule)
{
    std::mt19937 rng(29);
    // Random images whose bytes hold single set bits, from dense to very sparse, must encode
    // exactly as the reference does; the 4n + 8 limit leaves room, so encoding is asserted to
    // succeed.
    for (int trial = 0; trial < 400; ++trial) {
        const std::size_t n = 1 + rng() % 300;
        Bytes in(n, 0);
        const unsigned density = 1 + rng() % 200;
        for (auto& b : in)
            if (rng() % density == 0)
                b = static_cast<std::uint8_t>(1u << (rng() % 8));
        Bytes out;
        ASSERT_TRUE(TACEX::Encode7Bit(in.data(), n, 4 * n + 8, out));
        ASSERT_EQ(out, Reference7Bit(in)) << trial;
    }
}

TEST(ACEXCodec, RoundTripsOfSparseImages)
{
    // FPGA images are mostly zero with scattered set bits; both codecs must
    // give every image back bit for bit, its end included.
    std::mt19937 rng(17);
    // Chosen bytes get one forced bit and, half the time, further random bits. A round trip is
    // checked only when the encoder reports success, and the byte codec uses 0xA5 as its escape.
    for (int trial = 0; trial < 300; ++trial) {
        const std::size_t n = 1 + rng() % 400;
        Bytes in(n, 0);
        const unsigned density = 1 + rng() % 40;
        for (auto& b : in)
            if (rng() % density == 0)
                b = static_cast<std::uint8_t>(1u << (rng() % 8)) | static_cast<std::uint8_t>(rng() % 2 ? rng() : 0);
        Bytes out, back;
        if (TACEX::Encode7Bit(in.data(), n, 4 * n + 8, out)) {
            ASSERT_TRUE(TACEX::Expand7Bit(out.data(), out.size(), n, back)) << trial;
            ASSERT_EQ(back, in) << trial;
        }
        if (TACEX::EncodeByte(in.data(), n, 0xA5, 4 * n + 8, out)) {
            ASSERT_TRUE(TACEX::ExpandByte(out.data(), out.size(), n, back)) << trial;
            ASSERT_EQ(back, in) << trial;
        }
    }
}

TEST(ACEXCodec, DecodersRefuseDamagedStreams)
{
    Bytes back;
    // The lone literal 0x01 covers only seven bits, while two bytes (16 bits) are asked for.
    EXPECT_FALSE(TACEX::Expand7Bit(Bytes{0x01}.data(), 1, 2, back));             // too short
    EXPECT_FALSE(TACEX::ExpandByte(Bytes{1, 5, 1}.data(), 3, 3, back));         // escape at the end
    EXPECT_FALSE(TACEX::ExpandByte(Bytes{1, 5, 1, 1}.data(), 4, 3, back));      // E, 1 never occurs
    EXPECT_FALSE(TACEX::ExpandByte(Bytes{1, 5, 1, 200}.data(), 4, 3, back));    // run past the end
}

// ---------------------------------------------------------------------------
// Compress

std::vector<std::uint8_t> Sparse(std::size_t n)
{
    // Every 37th byte, starting at 0, is set to 1 + i % 200, so it is never zero: index 0 holds 1
    // and index 37 holds 38.
    Bytes b(n, 0);
    for (std::size_t i = 0; i < n; i += 37)
        b[i] = static_cast<std::uint8_t>(1 + i % 200);
    return b;
}

std::string ToTTF(const Bytes& bytes)
{
    // Sixteen values go on each line, which ends with ",\r\n"; the other values are joined by ",
    // ", the form the loader reads.
    std::string s;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        s += std::to_string(bytes[i]) + (i % 16 == 15 ? ",\r\n" : ", ");
    return s;
}

TEST(ACEXCompress, SevenBitReplacesTheImageOnce)
{
    const Bytes image = Sparse(2000);
    const std::string ttf = ToTTF(image);
    TACEX acex;
    ASSERT_TRUE(acex.LoadTTFText(ttf.data(), ttf.size()));
    EXPECT_FALSE(acex.Compress(CCODEC_Type::ctNone));
    // After a 7-bit compress, the image holds the compressed bytes while dwExpandedSize keeps
    // 2000, the length Expand7Bit needs to restore it; any further Compress, of either type, is
    // refused.
    ASSERT_TRUE(acex.Compress(CCODEC_Type::ct7Bit));
    EXPECT_LT(acex.dwCompressedSize, 2000u);
    EXPECT_EQ(acex.GetImageSize(), acex.dwCompressedSize);
    EXPECT_EQ(acex.dwExpandedSize, 2000u);
    Bytes back;
    ASSERT_TRUE(TACEX::Expand7Bit(acex.pbyImage(), acex.GetImageSize(), 2000, back));
    EXPECT_EQ(back, image);
    EXPECT_FALSE(acex.Compress(CCODEC_Type::ct7Bit));  // already compressed
    EXPECT_FALSE(acex.Compress(CCODEC_Type::ctByte));

    // The statistics now cover the compressed bytes only.
    const auto& stats = acex.GetUsageStats();
    // Summing every count must give exactly the compressed length, not the 2000 expanded bytes.
    long total = 0;
    for (auto c : stats)
        total += c;
    EXPECT_EQ(total, static_cast<long>(acex.GetImageSize()));
}

TEST(ACEXCompress, AnImageThatDoesNotShrinkStaysAsItWas)
{
    std::mt19937 rng(3);
    Bytes image(500);
    for (auto& b : image)
        b = static_cast<std::uint8_t>(rng() | 1);  // dense bits: no zero runs
    const std::string ttf = ToTTF(image);
    TACEX acex;
    ASSERT_TRUE(acex.LoadTTFText(ttf.data(), ttf.size()));
    // A refusal leaves dwCompressedSize at 0 and the plain image untouched; an object with no
    // image is refused as well.
    EXPECT_FALSE(acex.Compress(CCODEC_Type::ct7Bit));
    EXPECT_EQ(acex.dwCompressedSize, 0u);
    EXPECT_EQ(Image(acex), image);

    TACEX empty;
    EXPECT_FALSE(empty.Compress(CCODEC_Type::ct7Bit));
}

TEST(ACEXCompress, ByteCodecAndItsStatisticsFile)
{
    // The statistics file is removed first, so the test reads only what this Compress writes.
    const std::string folder = platform::writableProgramFolder();
    const std::string stats = folder + "/Stats.TXT";
    std::remove(stats.c_str());

    // Every value 0..255 but 0x42 occurs; 0x42 is the escape.
    Bytes image = Sparse(3000);
    // Value v goes to index 11v (at most 2805, inside 3000). Any 0x42 left by Sparse then becomes
    // 0x43, so 0x42 is the one value absent and the escape the codec picks, as the first output
    // byte shows.
    for (int v = 1; v < 256; ++v)
        if (v != 0x42)
            image[static_cast<std::size_t>(v) * 11] = static_cast<std::uint8_t>(v);
    for (auto& b : image)
        if (b == 0x42)
            b = 0x43;
    const std::string ttf = ToTTF(image);
    TACEX acex;
    ASSERT_TRUE(acex.LoadTTFText(ttf.data(), ttf.size()));
    ASSERT_TRUE(acex.Compress(CCODEC_Type::ctByte));
    EXPECT_EQ(acex.pbyImage()[0], 0x42);
    Bytes back;
    ASSERT_TRUE(TACEX::ExpandByte(acex.pbyImage(), acex.GetImageSize(), 3000, back));
    EXPECT_EQ(back, image);

    std::ifstream in(stats, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // The file starts with the expanded size, the compressed size and the escape in hex, each on
    // its own "\r\n" line, before per-value lines "XX : count"; the escape's own count is 0, and
    // the list reaches FF.
    EXPECT_EQ(text.substr(0, text.find("\r\n00 : ")),
              "3000\r\n" + std::to_string(acex.GetImageSize()) + "\r\nCode=42");
    EXPECT_NE(text.find("\r\n42 : 0\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nFF : "), std::string::npos);

    // A zero that is (one of) the least used values cannot be the escape.
    Bytes noZero(300, 7);
    // Index 0 keeps 7, so 0 is absent while each of 1 to 255 appears at least once; 0 ties as
    // least used and compression is refused.
    for (int v = 1; v < 256; ++v)
        noZero[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(v);
    const std::string ttf2 = ToTTF(noZero);
    TACEX acex2;
    ASSERT_TRUE(acex2.LoadTTFText(ttf2.data(), ttf2.size()));
    EXPECT_FALSE(acex2.Compress(CCODEC_Type::ctByte));
    EXPECT_EQ(acex2.LeastUsedbyte(), 0);

    // A statistics file that cannot be written does not stop the
    // compression.
    std::remove(stats.c_str());
    // A directory made at the statistics path blocks the file write; rmdir removes it again after
    // the check.
    ASSERT_EQ(::mkdir(stats.c_str(), 0700), 0);
    TACEX acex3;
    ASSERT_TRUE(acex3.LoadTTFText(ttf.data(), ttf.size()));
    EXPECT_TRUE(acex3.Compress(CCODEC_Type::ctByte));
    ::rmdir(stats.c_str());
}

// ---------------------------------------------------------------------------
// Writers

TEST(ACEXWriters, BinaryFileHeader)
{
    TACEX acex;
    const std::string ttf = "1, 2, 3, 4,\n";
    ASSERT_TRUE(acex.LoadTTFText(ttf.data(), ttf.size()));
    acex.sACEXName = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcd";  // 30 characters
    acex.SetFileValidation("A1B2C3D4");
    acex.DateTime = EncodeDateTime(2019, 12, 31, 23, 59, 58, 0);
    const std::uint32_t stamp = DateTimeToSDateTime(acex.DateTime);

    // Without the address word the file is 44 bytes: the validation word at 0, a 24-byte name
    // field that keeps 23 characters and a NUL, the date stamp at 28, the expanded-size word at 36
    // and the image from 40.
    Bytes b = acex.BinaryBytes(false, 0);
    ASSERT_EQ(b.size(), 44u);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), (Bytes{0xD4, 0xC3, 0xB2, 0xA1}));
    EXPECT_EQ(std::string(b.begin() + 4, b.begin() + 28), std::string("ABCDEFGHIJKLMNOPQRSTUVW") + '\0');
    EXPECT_EQ(b[28] | b[29] << 8 | b[30] << 16 | static_cast<std::uint32_t>(b[31]) << 24, stamp);
    EXPECT_EQ(b[36], 4);  // expanded size
    EXPECT_EQ(Bytes(b.begin() + 40, b.end()), (Bytes{1, 2, 3, 4}));

    // The address word: dwBase + 44, always little-endian.
    b = acex.BinaryBytes(true, 0);
    ASSERT_EQ(b.size(), 48u);
    EXPECT_EQ(Bytes(b.begin() + 40, b.begin() + 44), (Bytes{44, 0, 0, 0}));
    acex.teEndian = TEndian::teBigEndian;
    // With a base of 0x100 the address word is 0x100 + 44 = 0x12C. Big-endian output reverses the
    // validation and size words but leaves the address word as it was.
    b = acex.BinaryBytes(true, 0x100);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), (Bytes{0xA1, 0xB2, 0xC3, 0xD4}));
    EXPECT_EQ(Bytes(b.begin() + 36, b.begin() + 40), (Bytes{0, 0, 0, 4}));
    EXPECT_EQ(Bytes(b.begin() + 40, b.begin() + 44), (Bytes{0x2C, 0x01, 0, 0}));

    TempFile out("image.bin");
    // SaveBinary writes the address form, byte for byte the same as BinaryBytes(true, 0x100); an
    // object with no image writes nothing and fails.
    EXPECT_TRUE(acex.SaveBinary(out.path(), 0x100));
    EXPECT_EQ(out.Read(), std::string(b.begin(), b.end()));
    TACEX none;
    EXPECT_FALSE(none.SaveBinary(out.path()));
    EXPECT_EQ(acex.FileValidation(), "A1B2C3D4");
    // A validation text that is not hex sets dwValidation to 0.
    acex.SetValidation("not hex");
    EXPECT_EQ(acex.dwValidation, 0u);
}

TEST(ACEXWriters, HeaderAndSource)
{
    TACEX acex;
    // Bytes are 15i, so the 18 values run from 0x00 to 0xFF in steps of 0x0F.
    Bytes image(18);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 15);
    const std::string ttf = ToTTF(image);
    ASSERT_TRUE(acex.LoadTTFText(ttf.data(), ttf.size()));
    acex.sPrefix = "FPGA";
    acex.sACEXName = "Meter FPGA";
    acex.sSourceFile = "/x/y/core_v2.TTF";
    acex.sSourceDef = "FPGA_SOURCE";
    acex.dwValidation = 0x1234;
    acex.dwFileValidation = 0xABCDEF01;
    acex.DateTime = EncodeDateTime(2024, 5, 3, 14, 5, 0, 0);

    // Without the full flag only the two validation defines come out, each value as eight hex
    // digits with an L suffix.
    EXPECT_EQ(acex.HeaderText(false),
              "#define FPGA_FILE_VALIDATION_NUMBER 0xABCDEF01L\r\n"
              "#define FPGA_VALIDATION_NUMBER      0x00001234L\r\n");
    // The full header adds the name, the source file's stem without folder or extension, the
    // packed date, a compressed size of 0 because nothing was compressed, and the raw size 18.
    const std::string full = acex.HeaderText(true);
    EXPECT_NE(full.find("\r\n\r\n#define FPGA_NAME                   \"Meter FPGA\"\r\n"
                        "#define FPGA_FILENAME               \"core_v2\"\r\n"
                        "#define FPGA_DATE                   0x" +
                            HexDigits(DateTimeToSDateTime(acex.DateTime), 8) +
                            "L\r\n"
                            "#define FPGA_FILESIZE               0L\r\n"
                            "#define FPGA_RAW_FILESIZE           18L\r\n"),
              std::string::npos)
        << full;

    // The source text starts with the full header, then an array of 16 values per line inside an
    // #ifdef on sSourceDef; six zero bytes follow the 18 image bytes.
    const std::string src = acex.SourceText();
    EXPECT_EQ(src.substr(0, full.size()), full);
    EXPECT_NE(src.find("\r\n#ifdef FPGA_SOURCE   // Only include if source file defined\r\n"
                       "const BYTE FPGA_Data[] =  {\r\n"
                       "0x00, 0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69, 0x78, 0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1,\r\n"
                       "0xF0, 0xFF,\r\n"
                       "0x00, 0x00, 0x00, 0x00, 0x00, 0x00};\r\n"
                       "#endif    // FPGA_SOURCE\r\n"),
              std::string::npos)
        << src;

    TempFile out("image.c");
    EXPECT_TRUE(acex.SaveSource(out.path()));
    EXPECT_EQ(out.Read(), src);
    TACEX none;
    EXPECT_FALSE(none.SaveSource(out.path()));
    // SaveSource returns false for an empty object, while SaveHeader into a missing folder throws
    // std::ios_base::failure instead of returning false.
    EXPECT_THROW(acex.SaveHeader(::testing::TempDir() + "no-such-folder/x.h", true), std::ios_base::failure);
}

}  // namespace
