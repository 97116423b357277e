/*
 * Checks the scrambler against an independent model of its 32-bit feedback register: each key
 * selects one of six rows of key material (a start value and taps), and each encoded value is the
 * plaintext XORed with the register after a fixed number of steps. Further tests hold the block
 * path to the single-byte path and cover the printable-character codec, the in-memory stream, and
 * the page key table and page encoding of TEncryptSource. The rest cover the checks made when key
 * material is set or loaded from a file. Key material is global state, so the fixture restores the
 * defaults after every test.
 */
#include "core/Scrambler.h"
#include "core/ScramblerKeys.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// An independent register: feedback as the XOR of the bits at each tap.
std::uint32_t ReferenceSteps(std::uint32_t reg, const SScramblerKeyRow& row, int steps)
{
    // Each step shifts the register left by one, drops bit 31 and puts the parity of the tapped
    // bits into bit 0. With taps {31, 0} and reg 0x80000001, fb is 1 ^ 1 = 0 and reg becomes
    // 0x00000002.
    for (int s = 0; s < steps; ++s) {
        std::uint32_t fb = 0;
        // Only the low five bits of a tap count, so a tap of 35 reads bit 3.
        for (std::uint32_t tap : row.dwTaps)
            fb ^= (reg >> (tap & 31)) & 1;
        reg = (reg << 1) | fb;
    }
    return reg;
}

// A fixed seed gives the same data on every run; each byte is the low eight bits of one generator
// output.
std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<std::uint8_t>(rng());
    return v;
}

class ScramblerTest : public ::testing::Test {
protected:
    // Restores the default key material, so a test that sets or loads keys leaves nothing behind
    // for the next one.
    void TearDown() override { ResetScramblerKeys(); }
};

TEST_F(ScramblerTest, StepCountsFollowTheRegisterOfTheSelectedRow)
{
    const TScramblerKeys& keys = ScramblerKeys();
    // Keys 6 to 11 wrap onto the same six rows; key 7 uses row 1.
    for (int key = 0; key < 12; ++key) {
        const SScramblerKeyRow& row = keys.Rows[static_cast<std::size_t>(key % 6)];
        TScrambler s(static_cast<std::uint8_t>(key));
        EXPECT_EQ(s.KeyIndex(), key % 6);
        // A scrambler that has not been initialised starts from its row's start value.
        ASSERT_EQ(s.CurrentKey(), row.dwStart);

        // A value costs its width plus one steps: 9 for a byte, 17 for a word, 33 for a double
        // word. The low bits of the register after those steps are the mask.
        std::uint32_t reg = ReferenceSteps(row.dwStart, row, 9);
        EXPECT_EQ(s.StreamEncode(std::uint8_t{0xA5}), static_cast<std::uint8_t>(0xA5 ^ (reg & 0xFF)));
        reg = ReferenceSteps(reg, row, 17);
        EXPECT_EQ(s.StreamEncode(std::uint16_t{0x1234}), static_cast<std::uint16_t>(0x1234 ^ (reg & 0xFFFF)));
        reg = ReferenceSteps(reg, row, 33);
        EXPECT_EQ(s.StreamEncode(std::uint32_t{0xDEADBEEF}), 0xDEADBEEFu ^ reg);
        // The register stays where the last step left it, so the next value continues the stream.
        EXPECT_EQ(s.CurrentKey(), reg);
    }
}

TEST_F(ScramblerTest, BlockEncodeMatchesByteSteps)
{
    // The block path computes nine steps at once; it must give the very
    // stream of the single-byte operation, for every row and any seed.
    // Lengths around the block path's groups of four, and blocks in a row.
    const auto data = RandomBytes(1003, 7);
    for (int key = 0; key < 6; ++key) {
        // Seed 0x80000000 sets only the bit the first step shifts out, and 0xFFFFFFFF sets every
        // bit.
        for (std::uint32_t seed : {0x00000001u, 0x80000000u, 0x12345678u, 0xFFFFFFFFu}) {
            // The second call takes the rest: 1002, 1000, 999 or 5 bytes. The split therefore
            // falls before, on and after a group of four, and near the end.
            for (std::size_t first : {std::size_t{1}, std::size_t{3}, std::size_t{4}, std::size_t{998}}) {
                TScrambler a(static_cast<std::uint8_t>(key)), b(static_cast<std::uint8_t>(key));
                a.Initialise(seed);
                b.Initialise(seed);
                std::vector<std::uint8_t> block(data.size());
                // Two block calls on one scrambler must give the stream that b gives one byte at a
                // time.
                a.BlockEncode(data.data(), block.data(), first);
                a.BlockEncode(data.data() + first, block.data() + first, data.size() - first);
                for (std::size_t i = 0; i < data.size(); ++i)
                    ASSERT_EQ(block[i], b.StreamEncode(data[i])) << "key " << key << " byte " << i;
                // The block path must also leave the register where nine steps per byte would, or
                // the next call would drift.
                EXPECT_EQ(a.CurrentKey(), b.CurrentKey());
            }
        }
    }
}

TEST_F(ScramblerTest, BlockEncodeTwiceRestoresAndContinuesTheStream)
{
    const auto data = RandomBytes(4096, 3);
    for (int key = 0; key < 6; ++key) {
        TScrambler enc(static_cast<std::uint8_t>(key));
        enc.Initialise(0xCAFEF00D);
        std::vector<std::uint8_t> buf = data;
        // Input and output are the same buffer, so each byte must be read before it is written.
        enc.BlockEncode(buf.data(), buf.data(), buf.size());  // in place
        // Shows that the stream is not all zero; with an unchanged buffer the round trip below
        // would prove nothing.
        EXPECT_NE(buf, data);

        // Decoding in two pieces with one scrambler continues its stream.
        TScrambler dec(static_cast<std::uint8_t>(key));
        dec.Initialise(0xCAFEF00D);
        // Applying the same stream again restores the data, even when decoding is split where
        // encoding was not.
        dec.BlockEncode(buf.data(), buf.data(), 1000);
        dec.BlockEncode(buf.data() + 1000, buf.data() + 1000, buf.size() - 1000);
        EXPECT_EQ(buf, data) << "key " << key;
    }
}

TEST_F(ScramblerTest, EmptyBlockChangesNothing)
{
    TScrambler s(2);
    s.Initialise(0x0BADC0DE);
    std::uint8_t out[4] = {1, 2, 3, 4};
    const std::uint8_t in[4] = {9, 9, 9, 9};
    // A length of zero must write no byte and take no step.
    s.BlockEncode(in, out, 0);
    // The register still holds the seed, so no step was taken.
    EXPECT_EQ(s.CurrentKey(), 0x0BADC0DEu);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[3], 4);
}

TEST_F(ScramblerTest, KeysOneAndSevenSelectTheSameRow)
{
    // 1 % 6 and 7 % 6 are both 1, so both scramblers use row 1 and, without Initialise, start from
    // the same value.
    TScrambler a(1), b(7);
    EXPECT_EQ(a.KeyIndex(), b.KeyIndex());
    const auto data = RandomBytes(64, 1);
    std::vector<std::uint8_t> x(64), y(64);
    a.BlockEncode(data.data(), x.data(), 64);
    b.BlockEncode(data.data(), y.data(), 64);
    EXPECT_EQ(x, y);
    TScrambler c(2);
    std::vector<std::uint8_t> z(64);
    c.BlockEncode(data.data(), z.data(), 64);
    // Row 2 gives a different stream, so the equality above does not come from every row being
    // alike.
    EXPECT_NE(x, z);
}

TEST_F(ScramblerTest, EncryptStreamScramblesItsWholeContentsInPlace)
{
    const auto data = RandomBytes(300, 11);
    // The stream uses the key that the key material assigns to binary settings.
    TEncryptStream s(ScramblerKeys().byBinarySettingsKey);
    s.Write(data.data(), data.size());
    // Encode must scramble all 300 bytes whatever the position, and must leave the position at 17.
    s.SetPosition(17);
    s.Initialise(0x1E5A3C21);
    s.Encode();
    EXPECT_EQ(s.Position(), 17u);
    EXPECT_NE(std::memcmp(s.Memory(), data.data(), data.size()), 0);

    // Same key and seed restore it; a different seed does not.
    TEncryptStream t(ScramblerKeys().byBinarySettingsKey);
    t.Write(s.Memory(), s.Size());
    // A seed one bit away from s's gives a different stream, so t does not get the plain data
    // back.
    t.Initialise(0x1E5A3C22);
    t.Encode();
    EXPECT_NE(std::memcmp(t.Memory(), data.data(), data.size()), 0);
    // Initialising again with the first seed restarts the stream, so the second Encode undoes the
    // first.
    s.Initialise(0x1E5A3C21);
    s.Encode();
    std::vector<std::uint8_t> back(data.size());
    s.SetPosition(0);
    // A request for 10 bytes more than are held returns only the 300 that are held.
    EXPECT_EQ(s.Read(back.data(), back.size() + 10), data.size());
    EXPECT_EQ(back, data);
}

TEST_F(ScramblerTest, PrintableCodecRoundTrip)
{
    // Blank (32) through "}" (125) are 94 characters, and "!" (33) through "~" (126) are 94 as
    // well, so the code can map one range onto the other.
    std::u16string all;
    for (char16_t c = 32; c <= 125; ++c)
        all += c;
    for (int key = 0; key < 6; ++key) {
        TScrambler enc(static_cast<std::uint8_t>(key)), dec(static_cast<std::uint8_t>(key));
        // Two copies, so each character is also encoded at a later point of the stream.
        const std::u16string coded = enc.StringEncode(all + all);
        for (char16_t c : coded)
            ASSERT_TRUE(c >= u'!' && c <= u'~') << static_cast<int>(c);
        // A fresh scrambler of the same key decodes, so decoding runs the stream from the same
        // start.
        EXPECT_EQ(dec.StringDecode(coded), all + all);
    }
}

TEST_F(ScramblerTest, PrintableCodecOutsideTheRange)
{
    // Characters outside blank.."}" encode like "!" and decode as "!"; a
    // character the decoder cannot take becomes a blank but keeps the two
    // sides in step.
    const std::u16string in = {u'~', u'\t', u'\x00e9', u'A', u'\x4e2d', u'z'};
    TScrambler enc(4), dec(4);
    const std::u16string coded = enc.StringEncode(in);
    for (char16_t c : coded)
        EXPECT_TRUE(c >= u'!' && c <= u'~');
    // "~", the tab and the two characters above 125 lie outside blank.."}", so each comes back as
    // "!"; "A" and "z" come back as themselves.
    EXPECT_EQ(dec.StringDecode(coded), u"!!!A!z");

    TScrambler enc2(4), dec2(4);
    std::u16string coded2 = enc2.StringEncode(u"abc");
    // 0x7F lies just above "~", outside the printable code.
    coded2[1] = u'\x7f';  // not a character of the printable code
    const std::u16string out = dec2.StringDecode(coded2);
    EXPECT_EQ(out[0], u'a');
    EXPECT_EQ(out[1], u' ');
    // "c" still decodes right, so the refused character moved the decoder's stream as far as a
    // good one would.
    EXPECT_EQ(out[2], u'c');
}

TEST_F(ScramblerTest, PageKeyTable)
{
    TEncryptSource src;
    for (std::uint8_t b : src.byEncryptText())
        ASSERT_EQ(b, 0);  // nothing before the first build

    // Independent build: pairs of characters 2..257 (1-based), each XORed
    // with the page generator stepped 33 times per pair from its seed.
    const TScramblerKeys& keys = ScramblerKeys();
    // At most 300 characters are taken. The build needs at least 258, so that the 0-based index
    // 257 exists.
    std::u16string text = keys.sPageSource.substr(0, 300);
    ASSERT_GE(text.size(), 258u);
    std::array<std::uint8_t, 256> expected{};
    std::uint32_t reg = keys.PageGenerator.dwStart;
    // 128 pairs of characters make the 256 bytes of the table.
    for (std::size_t k = 0; k < 128; ++k) {
        reg = ReferenceSteps(reg, keys.PageGenerator, 33);
        // Only the low byte of each character counts. Pair k takes 0-based characters 2k+1 as the
        // high byte and 2k+2 as the low byte, so k = 0 reads characters 1 and 2 and k = 127 reads
        // 255 and 256. The pair is XORed with the low 16 bits of the register.
        const std::uint32_t v = ((text[2 * k + 1] & 0xFFu) << 8 | (text[2 * k + 2] & 0xFFu)) ^ (reg & 0xFFFF);
        expected[2 * k] = static_cast<std::uint8_t>(v >> 8);
        expected[2 * k + 1] = static_cast<std::uint8_t>(v);
    }
    std::string listing;
    // The listing writes each byte as "0x", two upper-case hex digits and ", ", six characters per
    // byte.
    ASSERT_TRUE(src.CreateString(text, &listing));
    EXPECT_EQ(src.byEncryptText(), expected);
    EXPECT_EQ(listing.substr(0, 6), "0x" + std::string(1, "0123456789ABCDEF"[expected[0] >> 4]) +
                                        std::string(1, "0123456789ABCDEF"[expected[0] & 15]) + ", ");
    // 256 bytes times 6 characters is 1536.
    EXPECT_EQ(listing.size(), 256u * 6);

    // Every build starts the generator afresh; a text of 255 characters
    // leaves the table as it was.
    ASSERT_TRUE(src.CreateString(text));
    EXPECT_EQ(src.byEncryptText(), expected);
    // 255 characters are too few: the build reports failure and keeps the old table.
    EXPECT_FALSE(src.CreateString(text.substr(0, 255)));
    EXPECT_EQ(src.byEncryptText(), expected);

    // A text of exactly 256 characters reads 0 for position 257.
    TEncryptSource a, b;
    ASSERT_TRUE(a.CreateString(text.substr(0, 256)));
    // A zero character appended as position 257 gives the same table, so a missing position reads
    // as 0.
    ASSERT_TRUE(b.CreateString(text.substr(0, 256) + u'\0'));
    EXPECT_EQ(a.byEncryptText(), b.byEncryptText());
}

TEST_F(ScramblerTest, EncodePageTouchesOnlyTheLowThreeBytes)
{
    TEncryptSource src;
    // Builds the table from the key material before any page is encoded.
    src.CreateStringBtnClick();
    SProgramPageDW page{};
    page.wPage = 0x1234;
    for (int k = 0; k < 64; ++k)
        page.dwData[k] = 0xAB000000u | static_cast<std::uint32_t>(k * 0x10101);
    SProgramPageDW zero{};
    // An all-zero page shows the mask itself. Word k takes table bytes 3k, 3k+1 and 3k+2, lowest
    // first, so the 64 words use the first 192 of the 256 bytes.
    src.EncodePage(zero);
    const auto& t = src.byEncryptText();
    for (std::size_t k = 0; k < 64; ++k)
        EXPECT_EQ(std::uint32_t{zero.dwData[k]}, t[3 * k] | t[3 * k + 1] << 8 | t[3 * k + 2] << 16) << k;

    SProgramPageDW copy = page;
    src.EncodePage(copy);
    // The page number is not scrambled.
    EXPECT_EQ(std::uint16_t{copy.wPage}, 0x1234);
    for (int k = 0; k < 64; ++k)
        EXPECT_EQ(std::uint32_t{copy.dwData[k]} >> 24, 0xABu);
    EXPECT_NE(std::memcmp(&copy, &page, sizeof page), 0);
    src.EncodePage(copy);
    // Encoding a second time restores the page, so page encoding is its own inverse.
    EXPECT_EQ(std::memcmp(&copy, &page, sizeof page), 0);
}

// ---------------------------------------------------------------------------
// Key material

TEST_F(ScramblerTest, DefaultKeyMaterialIsSound)
{
    std::string why;
    // On failure the reason is written to why and printed with the failure.
    EXPECT_TRUE(ValidateScramblerKeys(DefaultScramblerKeys(), why)) << why;
}

TEST_F(ScramblerTest, UnsoundKeyMaterialIsRefused)
{
    // One spoiled item: its name, the change made to a copy of the defaults, and text that the
    // reason must contain.
    struct Case {
        const char* name;
        void (*spoil)(TScramblerKeys&);
        const char* mentions;
    };
    // Taps 35 and 3 agree in their low five bits (35 & 31 = 3), and keys six apart select the same
    // row, so both of the last two cases are duplicates.
    const Case cases[] = {
        {"row starts at 0", [](TScramblerKeys& k) { k.Rows[3].dwStart = 0; }, "Key row 3"},
        {"row repeats a tap", [](TScramblerKeys& k) { k.Rows[0].dwTaps = {31, 5, 9, 5, 1}; }, "tap 5"},
        {"taps equal in their low five bits", [](TScramblerKeys& k) { k.Rows[5].dwTaps = {31, 3, 35, 7, 1}; },
         "tap 3"},
        {"page generator starts at 0", [](TScramblerKeys& k) { k.PageGenerator.dwStart = 0; }, "Page generator"},
        {"page source too short", [](TScramblerKeys& k) { k.sPageSource.resize(255); }, "256"},
        {"users share a row", [](TScramblerKeys& k) { k.byDiagnosticLogKey = k.byAppExportKey + 6; }, "different"},
    };
    for (const Case& c : cases) {
        TScramblerKeys keys = DefaultScramblerKeys();
        c.spoil(keys);
        std::string why;
        EXPECT_FALSE(ValidateScramblerKeys(keys, why)) << c.name;
        EXPECT_NE(why.find(c.mentions), std::string::npos) << c.name << ": " << why;
        // Setting refused material must fail as well and keep the current keys.
        EXPECT_FALSE(SetScramblerKeys(keys, why)) << c.name;
        // After the first case row 3 would start at 0 if the refused material had been taken.
        EXPECT_EQ(ScramblerKeys().Rows[3].dwStart, DefaultScramblerKeys().Rows[3].dwStart);
    }
}

// Writes one fixed file name in the test temp folder; binary mode keeps "\r\n" as written.
// TearDown deletes the file before restoring the keys.
class ScramblerKeyFileTest : public ScramblerTest {
protected:
    std::string Write(const std::string& text)
    {
        const std::string name = ::testing::TempDir() + "ScramblerKeysTest.ini";
        std::ofstream(name, std::ios::binary) << text;
        return name;
    }
    void TearDown() override
    {
        std::remove((::testing::TempDir() + "ScramblerKeysTest.ini").c_str());
        ScramblerTest::TearDown();
    }
};

TEST_F(ScramblerKeyFileTest, AFileReplacesTheKeysItNames)
{
    // A line starting ";" is a comment. A row gives its start value and then its taps, and both
    // "$" and "0x" mark hex.
    const std::string file = Write(
        "; site key material\r\n"
        "[Rows]\r\nRow2=$11223344, 31, 30, 10, 2, 0\r\n"
        "[PageGenerator]\r\nSeed=0x5EED\r\n"
        "[Users]\r\nAppExport=8\r\n");
    std::string why;
    ASSERT_TRUE(LoadScramblerKeys(file, why)) << why;
    const TScramblerKeys& k = ScramblerKeys();
    EXPECT_EQ(k.Rows[2].dwStart, 0x11223344u);
    // dwTaps[1] is the second number after the start value, 30.
    EXPECT_EQ(k.Rows[2].dwTaps[1], 30u);
    EXPECT_EQ(k.PageGenerator.dwStart, 0x5EEDu);
    EXPECT_EQ(k.byAppExportKey, 8);
    // What the file does not name keeps its default.
    EXPECT_EQ(k.Rows[1].dwStart, DefaultScramblerKeys().Rows[1].dwStart);
    EXPECT_EQ(k.sPageSource, DefaultScramblerKeys().sPageSource);

    // Scramblers created from now on use the new row.
    TScrambler s(2);
    // Scramblers created after the load read the loaded row.
    EXPECT_EQ(s.CurrentKey(), 0x11223344u);
}

TEST_F(ScramblerKeyFileTest, AFaultyFileIsRefusedAndTheKeysStay)
{
    struct Case {
        const char* text;
        const char* mentions;
    };
    // In order: a zero start value, a repeated tap, a page generator tap given twice, a row with
    // only two taps, a tap that is no number, a row index past 5, an unknown section, a user key
    // above 255, and a page source shorter than 256 characters.
    const Case cases[] = {
        {"[Rows]\nRow1=0, 31, 20, 10, 5, 1\n", "start value is 0"},
        {"[Rows]\nRow4=$1234, 31, 20, 20, 5, 1\n", "tap 20"},
        {"[PageGenerator]\nTaps=31, 1, 2, 3, 3\n", "Page generator"},
        {"[Rows]\nRow0=$1234, 31, 20\n", "Row0"},
        {"[Rows]\nRow0=$1234, 31, 20, x, 5, 1\n", "Row0"},
        {"[Rows]\nRow6=$1234, 31, 20, 10, 5, 1\n", "Row6"},
        {"[Keys]\nRow0=1\n", "[Keys]"},
        {"[Users]\nAppExport=300\n", "AppExport"},
        {"[PageSource]\nText=too short\n", "256"},
    };
    for (const Case& c : cases) {
        // Each case starts from the defaults, so no case can pass on keys left by an earlier one.
        ResetScramblerKeys();
        std::string why;
        EXPECT_FALSE(LoadScramblerKeys(Write(c.text), why)) << c.text;
        EXPECT_NE(why.find(c.mentions), std::string::npos) << c.text << " -> " << why;
        const TScramblerKeys& k = ScramblerKeys();
        for (int r = 0; r < 6; ++r)
            EXPECT_EQ(k.Rows[static_cast<std::size_t>(r)].dwStart,
                      DefaultScramblerKeys().Rows[static_cast<std::size_t>(r)].dwStart);
        EXPECT_EQ(k.byAppExportKey, DefaultScramblerKeys().byAppExportKey);
    }
    std::string why;
    // A file that does not exist is refused with a reason.
    EXPECT_FALSE(LoadScramblerKeys(::testing::TempDir() + "no-such-keys.ini", why));
    EXPECT_FALSE(why.empty());
}

}  // namespace

TEST_F(ScramblerTest, PageKeysAreRebuiltOnlyForAMeterThatTakesScrambledPages)
{
    TEncryptSource src;
    const std::array<std::uint8_t, 256> none{};
    // Without scrambled pages nothing is built, and the table stays all zero.
    EXPECT_FALSE(src.PrepareForPages(false));
    EXPECT_EQ(src.byEncryptText(), none);  // pages leave unscrambled

    EXPECT_TRUE(src.PrepareForPages(true));
    TEncryptSource built;
    built.CreateStringBtnClick();
    // Asking for scrambled pages builds the same table as the button action.
    EXPECT_EQ(src.byEncryptText(), built.byEncryptText());
    EXPECT_NE(src.byEncryptText(), none);

    // A meter that stops asking keeps the table last built.
    EXPECT_FALSE(src.PrepareForPages(false));
    EXPECT_EQ(src.byEncryptText(), built.byEncryptText());
}
