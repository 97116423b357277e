// The ini file class: matching without case, order, line ends and byte order
// mark, defaults for missing and bad values, integer and real forms, the
// fallback section of the configuration readers, and saving that never
// leaves a half-written file.
#include "core/IniFile.h"

#include "tests/support/PinnedFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Reads the file's exact bytes, line ends included; a missing file gives an empty string because
// the failed stream yields an empty range.
std::string ReadBytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes the bytes exactly as given, replacing any earlier content.
void WriteBytes(const fs::path& p, const std::string& data)
{
    std::ofstream out(p, std::ios::binary);
    out << data;
}

// The names are sorted because directory order is unspecified; the save tests use the list to show
// that no temporary file is left beside the target.
std::vector<std::string> FolderEntries(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test name keep concurrent runs and separate tests out of each
        // other's folders; removing first clears leftovers from an interrupted run.
        dir_ = fs::temp_directory_path() /
               ("inifile-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override
    {
        std::error_code ec;
        // Owner rights come back before removal because one test takes write permission from the
        // folder, which would stop its entries from being deleted; the error_code forms keep
        // teardown from throwing.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }
    // Picks the decimal separator the formatting code sees, so the real-number tests can run under
    // both ',' and '.'.
    static void PinDecimal(char decimal) { testsupport::PinnedFormat::Pin(decimal); }

    testsupport::PinnedFormat format_;
    fs::path dir_;
};

TEST_F(IniFileTest, SectionsAndKeysIgnoreCaseAndKeepOrder)
{
    TIniFile ini;
    // Section and key lookups ignore case, and the spelling kept is the one first read.
    ini.SetText("[Zeta]\r\nB=2\r\na=1\r\n[alpha]\r\nKey=x\r\n");
    EXPECT_EQ(ini.ReadInteger("ZETA", "b", 0), 2);
    EXPECT_EQ(ini.ReadString("Alpha", "KEY", ""), "x");
    EXPECT_TRUE(ini.ValueExists("zeta", "A"));
    EXPECT_TRUE(ini.SectionExists("ALPHA"));

    ini.WriteInteger("zeta", "b", 20);    // updates the existing key, keeps its spelling
    ini.WriteInteger("ZETA", "C", 3);     // new key at the end of its section
    ini.WriteString("Omega", "k", "v");   // new section at the end
    // Sections keep the order in which they first appear, and a new one goes last.
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Zeta", "alpha", "Omega"}));
    EXPECT_EQ(ini.ReadSection("zeta"), (std::vector<std::string>{"B", "a", "C"}));
    // Output uses CRLF everywhere and ends every section, the last included, with one empty line.
    EXPECT_EQ(ini.GetText(), "[Zeta]\r\nB=20\r\na=1\r\nC=3\r\n\r\n[alpha]\r\nKey=x\r\n\r\n[Omega]\r\nk=v\r\n\r\n");
}

TEST_F(IniFileTest, LineEndsAndByteOrderMark)
{
    const std::string bom = "\xEF\xBB\xBF";
    // CRLF, LF and lone CR all end lines; blanks around section names, keys and values are
    // trimmed, so " two words " reads back without them.
    const std::string variants[] = {
        "[S]\r\nA=1\r\nB= two words \r\n",
        "[S]\nA=1\nB= two words \n",
        "[S]\rA=1\rB= two words ",
        bom + "[S]\r\nA=1\r\nB= two words \r\n",
        bom + "  [ S ]  \n\n  A =1\n\tB = two words\n",
        // Marks and blanks in front of the first line, however many.
        bom + bom + "[S]\r\nA=1\r\nB= two words \r\n",
        " " + bom + "[S]\r\nA=1\r\nB= two words \r\n",
        bom + " \r\n\t" + bom + bom + "[S]\nA=1\nB=two words\n",
    };
    for (const std::string& text : variants) {
        TIniFile ini;
        ini.SetText(text);
        EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{"S"}) << text;
        EXPECT_EQ(ini.ReadInteger("S", "A", 0), 1) << text;
        EXPECT_EQ(ini.ReadString("S", "B", ""), "two words") << text;
        const std::string out = ini.GetText();
        // rfind at position 0 is a prefix test: the mark is never written back.
        EXPECT_EQ(out.rfind(bom, 0), std::string::npos);
        // Every line feed written must follow a carriage return.
        for (std::size_t i = 0; i < out.size(); ++i)
            if (out[i] == '\n') {
                EXPECT_TRUE(i > 0 && out[i - 1] == '\r') << "bare line feed in output";
            }
    }
}

TEST_F(IniFileTest, MarksBeforeTheFirstOfGivenLinesGoToo)
{
    const std::string bom = "\xEF\xBB\xBF";
    TIniFile ini;
    // The first line with text is "[S]" behind two marks, reached past a line holding a mark and a
    // blank, then an empty line.
    ini.SetStrings({bom + " ", "", bom + bom + "[S]", "A=1", "B=" + bom});
    EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{"S"});
    EXPECT_EQ(ini.ReadInteger("S", "A", 0), 1);
    EXPECT_EQ(ini.ReadString("S", "B", ""), bom) << "only marks in front of the text go";
}

TEST_F(IniFileTest, IntegerForms)
{
    struct Row {
        const char* text;
        std::int32_t expected;  // 77 is the default: the text does not convert
    };
    // A minus before hex negates it, so -$10 is -16 and -$80000001 fails because -2147483649 lies
    // below INT32_MIN; hex wraps any 32-bit pattern ($FFFFFFFF is -1), but decimal must lie in the
    // signed range and 33 hex bits fail.
    const Row rows[] = {
        {"12", 12}, {"-5", -5}, {"+8", 8}, {"007", 7},
        {"$1F", 31}, {"0x1f", 31}, {"0X10", 16}, {"-$10", -16}, {"$FFFFFFFF", -1}, {"0x80000000", INT32_MIN},
        {"2147483647", INT32_MAX}, {"-2147483648", INT32_MIN},
        {"2147483648", 77}, {"-2147483649", 77}, {"4294967295", 77}, {"99999999999999999999", 77},
        {"$100000000", 77}, {"-$80000001", 77},
        {"12x", 77}, {"x12", 77}, {"$", 77}, {"0x", 77}, {"-", 77}, {"--1", 77}, {"+-1", 77}, {"$-1", 77},
        {"1.5", 77}, {"1 2", 77}, {"$G1", 77}, {"abc", 77}, {"", 77},
    };
    // Each text is stored through WriteString, so ReadInteger parses it exactly as given.
    for (const Row& r : rows) {
        TIniFile ini;
        ini.WriteString("S", "K", r.text);
        EXPECT_EQ(ini.ReadInteger("S", "K", 77), r.expected) << '"' << r.text << '"';
    }
    TIniFile ini;
    EXPECT_EQ(ini.ReadInteger("S", "missing", -9), -9);
    // INT32_MIN is written in decimal and reads back unchanged.
    ini.WriteInteger("S", "K", INT32_MIN);
    EXPECT_EQ(ini.ReadString("S", "K", ""), "-2147483648");
    EXPECT_EQ(ini.ReadInteger("S", "K", 0), INT32_MIN);
}

TEST_F(IniFileTest, BoolForms)
{
    TIniFile ini;
    // Any integer other than 0 is true, so 5 counts; yes is no integer, so the default comes back
    // either way.
    ini.SetText("[S]\nOne=1\nZero=0\nFive=5\nWord=yes\n");
    EXPECT_TRUE(ini.ReadBool("S", "One", false));
    EXPECT_FALSE(ini.ReadBool("S", "Zero", true));
    EXPECT_TRUE(ini.ReadBool("S", "Five", false));
    EXPECT_TRUE(ini.ReadBool("S", "Word", true));
    EXPECT_FALSE(ini.ReadBool("S", "Word", false));
    EXPECT_TRUE(ini.ReadBool("S", "missing", true));
    ini.WriteBool("S", "W", true);
    // True is stored as 1.
    EXPECT_EQ(ini.ReadString("S", "W", ""), "1");
}

TEST_F(IniFileTest, RealsReadWithEitherSeparator)
{
    struct Row {
        const char* text;
        double expected;  // -7 is the default
    };
    // Either ',' or '.' serves as the decimal separator whatever is pinned, and blanks around the
    // number are allowed; a second separator, as in thousand grouping, an incomplete or
    // out-of-range exponent, or a hex form gives the default.
    const Row rows[] = {
        {"1.5", 1.5}, {"1,5", 1.5}, {"-0,25", -0.25}, {"+2.5", 2.5}, {" 3 ", 3.0}, {".5", 0.5},
        {"1E20", 1e20}, {"1,5E-5", 1.5e-5}, {"2.5e+3", 2500.0},
        {"1,234.5", -7}, {"1.234,5", -7}, {"1.2.3", -7}, {"abc", -7}, {"", -7}, {"1e", -7},
        {"1e999", -7}, {"--1", -7}, {"0x10", -7},
    };
    // Repeating under both pinned separators shows that reading does not depend on the one in
    // force.
    for (char decimal : {',', '.'}) {
        PinDecimal(decimal);
        for (const Row& r : rows) {
            TIniFile ini;
            ini.WriteString("S", "K", r.text);
            EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "K", -7), r.expected)
                << '"' << r.text << "\" with decimal separator " << decimal;
        }
    }
}

TEST_F(IniFileTest, RealsWrittenWithFifteenDigitsAndUserSeparator)
{
    struct Row {
        double value;
        bool single;  // written with WriteSingle
        const char* dot;
    };
    // A single is written from its exact 64-bit value, so 0.7f becomes 0.699999988079071 in 15
    // significant digits; 1E15 takes exponent form though 123456789012345 does not, and 0.0001
    // stays plain while 1.5E-5 does not.
    const Row rows[] = {
        {0.7f, true, "0.699999988079071"},
        {0.15f, true, "0.150000005960464"},
        {std::numeric_limits<float>::max(), true, "3.40282346638529E38"},
        {1.0, false, "1"},
        {-2.5, false, "-2.5"},
        {0.0, false, "0"},
        {-0.0, false, "-0"},
        {123456789012345.0, false, "123456789012345"},
        {1e15, false, "1E15"},
        {1e20, false, "1E20"},
        {0.0001, false, "0.0001"},
        {1.5e-5, false, "1.5E-5"},
        {-3.25e-7, false, "-3.25E-7"},
        // 64-bit reals that 15 digits do not give back get the fewest that do.
        {1.0 / 3.0, false, "0.3333333333333333"},
        {0.1 + 0.2, false, "0.30000000000000004"},
        {static_cast<double>(0.15f), false, "0.15000000596046448"},
        {std::numeric_limits<double>::max(), false, "1.7976931348623157E308"},
        {std::numeric_limits<double>::denorm_min(), false, "4.94065645841247E-324"},  // 15 digits suffice
    };
    for (char decimal : {',', '.'}) {
        PinDecimal(decimal);
        for (const Row& r : rows) {
            std::string expected = r.dot;
            // The expectations are written with '.', so each is rewritten with the pinned
            // separator.
            for (char& c : expected)
                if (c == '.') c = decimal;
            TIniFile ini;
            if (r.single)
                ini.WriteSingle("S", "K", static_cast<float>(r.value));
            else
                ini.WriteFloat("S", "K", r.value);
            EXPECT_EQ(ini.ReadString("S", "K", ""), expected) << r.value;
            // Read back whatever the separator in force.
            PinDecimal(decimal == ',' ? '.' : ',');
            if (r.single)
                EXPECT_EQ(ini.ReadSingle("S", "K", -1), static_cast<float>(r.value)) << expected;
            else
                EXPECT_EQ(ini.ReadFloat("S", "K", -1), r.value) << expected;
            // Restores the separator for the next row's write.
            PinDecimal(decimal);
        }
    }
    // NaN and the infinities of both widths must survive a write and a read.
    TIniFile ini;
    ini.WriteFloat("S", "nan", std::numeric_limits<double>::quiet_NaN());
    ini.WriteFloat("S", "inf", -std::numeric_limits<double>::infinity());
    ini.WriteSingle("S", "fnan", std::numeric_limits<float>::quiet_NaN());
    ini.WriteSingle("S", "finf", std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(ini.ReadFloat("S", "nan", 0)));
    EXPECT_EQ(ini.ReadFloat("S", "inf", 0), -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(ini.ReadSingle("S", "fnan", 0)));
    EXPECT_EQ(ini.ReadSingle("S", "finf", 0), std::numeric_limits<float>::infinity());
}

// Random bit patterns of both widths, the edges of each range among them:
// what is written reads back bit for bit.
TEST_F(IniFileTest, EveryRealWrittenReadsBackAsItself)
{
    std::vector<double> doubles = {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                                   std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(),
                                   std::nextafter(1.0, 2.0), -0.0, 9007199254740993.0, 5e-324 * 3};
    std::vector<float> singles = {std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                                  std::numeric_limits<float>::min(), std::numeric_limits<float>::denorm_min(),
                                  std::nextafter(1.0f, 2.0f), -0.0f, 16777215.0f, 0.7f};
    // A xorshift generator with a fixed seed, so every run checks the same values.
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    const auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    while (doubles.size() < 20000) {
        const std::uint64_t bits = next();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        // Non-finite patterns are skipped; NaN and the infinities are checked in the test before
        // this one.
        if (std::isfinite(d)) doubles.push_back(d);
        // The single takes bits 16 to 47 of the same draw, so both lists fill in one loop, and the
        // singles may end up fewer or more than the 20000 doubles.
        const auto bits32 = static_cast<std::uint32_t>(bits >> 16);
        float f;
        std::memcpy(&f, &bits32, sizeof f);
        if (std::isfinite(f)) singles.push_back(f);
    }
    for (char decimal : {'.', ','}) {
        PinDecimal(decimal);
        TIniFile ini;
        for (std::size_t i = 0; i < doubles.size(); ++i) ini.WriteFloat("D", std::to_string(i), doubles[i]);
        for (std::size_t i = 0; i < singles.size(); ++i) ini.WriteSingle("F", std::to_string(i), singles[i]);
        TIniFile back;
        // Reloading through GetText and SetText makes every value pass through its text form.
        back.SetText(ini.GetText());
        int wrong = 0;
        // wrong counts across both loops of a pass and stops the reports after five failures, so
        // many failures do not flood the log.
        for (std::size_t i = 0; i < doubles.size() && wrong < 5; ++i) {
            const double d = back.ReadFloat("D", std::to_string(i), 42);
            // memcmp compares bits, so -0.0 read back as 0.0 counts as wrong, which == would miss.
            if (std::memcmp(&d, &doubles[i], sizeof d) != 0) {
                ++wrong;
                ADD_FAILURE() << ini.ReadString("D", std::to_string(i), "") << " reads back as " << d;
            }
        }
        for (std::size_t i = 0; i < singles.size() && wrong < 5; ++i) {
            const float f = back.ReadSingle("F", std::to_string(i), 42);
            if (std::memcmp(&f, &singles[i], sizeof f) != 0) {
                ++wrong;
                ADD_FAILURE() << ini.ReadString("F", std::to_string(i), "") << " reads back as " << f;
            }
        }
    }
}

TEST_F(IniFileTest, SinglesRoundToTheNearestAndOverflowOnlyPastHalfAnUlp)
{
    constexpr float Max = std::numeric_limits<float>::max();
    constexpr float Inf = std::numeric_limits<float>::infinity();
    struct Row {
        const char* text;
        float expected;  // 7 is the default
    };
    const Row rows[] = {
        {"3.40282346638529E38", Max},           // FLT_MAX in 15 digits, above it
        {"3.4028235677973362E38", Max},         // just below 2^128 - 2^103
        {"3.4028235677973366E38", Inf},         // the half-way point: to even, which is 2^128
        {"-3.5E38", -Inf},
        {"1E300", Inf},
        {"1.40129846432482E-45", std::numeric_limits<float>::denorm_min()},
        {"7E-46", 0.0f},                        // below half the smallest: zero
        {"1E999", 7},                           // no 64-bit real either: the default
        {"0.1", 0.1f},
    };
    for (const Row& r : rows) {
        TIniFile ini;
        ini.WriteString("S", "K", r.text);
        // The default 7 comes back only when the text holds no 64-bit real at all, as with 1E999;
        // a finite 64-bit value too large for a float gives infinity instead.
        EXPECT_EQ(ini.ReadSingle("S", "K", 7), r.expected) << r.text;
    }
}

TEST_F(IniFileTest, EraseDeleteAndLists)
{
    TIniFile ini;
    ini.SetText("[A]\nx=1\ny=2\n[B]\nz=3\n");
    // Deleting and erasing match names without case, as reading does.
    ini.DeleteKey("a", "X");
    EXPECT_FALSE(ini.ValueExists("A", "x"));
    EXPECT_EQ(ini.ReadSectionValues("A"), (std::vector<std::pair<std::string, std::string>>{{"y", "2"}}));
    ini.EraseSection("b");
    EXPECT_FALSE(ini.SectionExists("B"));
    EXPECT_EQ(ini.ReadInteger("B", "z", -1), -1);
    EXPECT_TRUE(ini.ReadSection("B").empty());
    ini.DeleteKey("missing", "x");  // nothing to do, nothing breaks
    EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{"A"});
}

// The look-up indexes follow every change of the sections and keys.
TEST_F(IniFileTest, LookUpsFollowErasedSectionsAndDeletedKeys)
{
    TIniFile ini;
    // C holds a comment line, two equal keys c and a key d that also appears in D, so the lookups
    // must keep the sections apart.
    ini.SetText("[A]\na=1\n[B]\nb=2\n[C]\n; note\nc=3\nc=4\nd=5\n[D]\nd=6\n");
    ini.EraseSection("B");
    // Erasing B must leave the lookups into later sections pointing at the right lines; the first
    // c, 3, counts.
    EXPECT_EQ(ini.ReadInteger("c", "C", 0), 3);
    EXPECT_EQ(ini.ReadInteger("D", "d", 0), 6);
    ini.WriteInteger("d", "e", 7);
    // B was erased, so writing to b makes a new section with that spelling at the end.
    ini.WriteInteger("b", "b", 8);  // a new section at the end
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"A", "C", "D", "b"}));
    ini.DeleteKey("C", "c");        // both equal keys go; the comment stays
    EXPECT_FALSE(ini.ValueExists("C", "c"));
    EXPECT_EQ(ini.ReadInteger("C", "d", 0), 5);
    ini.WriteInteger("C", "c", 9);  // back, at the end of its section
    // In C the comment stays in place, d=5 moves up and c=9 goes last; B is gone and b follows D.
    EXPECT_EQ(ini.GetText(), "[A]\r\na=1\r\n\r\n[C]\r\n; note\r\nd=5\r\nc=9\r\n\r\n[D]\r\nd=6\r\ne=7\r\n\r\n"
                             "[b]\r\nb=8\r\n\r\n");
    TIniFile copy = ini;  // a copy has indexes of its own
    ini.EraseSection("A");
    EXPECT_EQ(copy.ReadInteger("A", "a", 0), 1);
    EXPECT_EQ(ini.ReadInteger("D", "e", 0), 7);

    // The same where sections and keys are many (hashed rather than scanned).
    TIniFile big;
    std::string text;
    // 40 sections of 20 keys each, with value s*100+k, plus k0, which equals K0 without case, so
    // every section holds a duplicate.
    for (int s = 0; s < 40; ++s) {
        text += "[S" + std::to_string(s) + "]\n";
        for (int k = 0; k < 20; ++k) text += "K" + std::to_string(k) + "=" + std::to_string(s * 100 + k) + "\n";
        text += "k0=duplicate\n";
    }
    big.SetText(text);
    EXPECT_EQ(big.ReadInteger("s12", "k0", 0), 1200) << "the first of two equal keys counts";
    big.EraseSection("S5");
    big.DeleteKey("s7", "K3");
    big.WriteString("S7", "k3", "back");
    // k0 matches both K0 and the duplicate, so both go, as the check on K0 below shows.
    big.DeleteKey("S8", "k0");
    EXPECT_FALSE(big.SectionExists("S5"));
    EXPECT_EQ(big.ReadSections().size(), 39u);
    EXPECT_EQ(big.ReadInteger("S6", "K19", 0), 619);
    EXPECT_EQ(big.ReadInteger("S39", "K0", 0), 3900);
    EXPECT_EQ(big.ReadString("s7", "K3", ""), "back");
    EXPECT_EQ(big.ReadSection("S7").back(), "k3");
    EXPECT_FALSE(big.ValueExists("S8", "K0"));
    EXPECT_EQ(big.ReadInteger("S8", "K1", 0), 801);
    // S5 was erased, so it comes back as a new section at the end.
    big.WriteInteger("S5", "New", 1);
    EXPECT_EQ(big.ReadSections().back(), "S5");
    // Sections run from S0 to S39, so S40 never existed.
    EXPECT_EQ(big.ReadInteger("S40", "K0", -1), -1);
}

TEST_F(IniFileTest, CommentsDuplicatesAndStrayLinesSurvive)
{
    TIniFile ini;
    // Text before the first section, a comment in A, two equal keys, a line with no equals sign
    // and [a] repeating A.
    ini.SetText("; written by hand\n[A]\n; a note\nx=1\nx=2\nno equals sign\n[B]\nb=1\n[a]\ny=3\n");
    EXPECT_EQ(ini.ReadInteger("A", "x", 0), 1) << "the first of two equal keys counts";
    EXPECT_EQ(ini.ReadInteger("A", "y", 0), 3) << "a repeated section adds to the first";
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"A", "B"}));
    // ReadSection lists every key line in file order, duplicates included.
    EXPECT_EQ(ini.ReadSection("A"), (std::vector<std::string>{"x", "x", "y"}));
    // A line without '=' is no key, yet GetText keeps it.
    EXPECT_FALSE(ini.ValueExists("A", "no equals sign"));
    const std::string out = ini.GetText();
    EXPECT_NE(out.find("; written by hand\r\n[A]\r\n; a note\r\n"), std::string::npos);
    EXPECT_NE(out.find("no equals sign\r\n"), std::string::npos);
}

TEST_F(IniFileTest, ValuesCannotStartNewLines)
{
    TIniFile ini;
    // The value holds CR, LF and a section line; after a reload only S exists, so the breaks did
    // not split the value into lines.
    ini.WriteString("S", "K", "one\r\n[Injected]\nEvil=1");
    TIniFile back;
    back.SetText(ini.GetText());
    EXPECT_FALSE(back.SectionExists("Injected"));
    EXPECT_EQ(back.ReadSections(), std::vector<std::string>{"S"});
}

TEST_F(IniFileTest, Latin1FileReadsAsUtf8)
{
    TIniFile ini;
    // Bytes that are not valid UTF-8 are read as Latin-1, and each becomes its two-byte UTF-8
    // form.
    ini.SetText("[S]\r\nUnit=\xB5s\r\nName=Caf\xE9\r\n");
    EXPECT_EQ(ini.ReadString("S", "Unit", ""), "\xC2\xB5s");
    EXPECT_EQ(ini.ReadString("S", "Name", ""), "Caf\xC3\xA9");
    ini.SetText("[S]\r\nName=Caf\xC3\xA9\r\n");  // already UTF-8: unchanged
    EXPECT_EQ(ini.ReadString("S", "Name", ""), "Caf\xC3\xA9");
}

TEST_F(IniFileTest, FileRoundTripKeepsForeignSections)
{
    const fs::path file = dir_ / "settings.FSF";
    // The input has a byte order mark and LF line ends; the saved file has neither the mark nor a
    // bare LF.
    WriteBytes(file, "\xEF\xBB\xBF[PULSEINPUT]\nRate_0=1.5\n[SYSTEM]\nOption=3\n");
    {
        TIniFile ini(file.string());
        EXPECT_EQ(ini.FileName(), file.string());
        // The existing SYSTEM section is matched without case and keeps its spelling; ADVANCED is
        // new and goes last.
        ini.WriteInteger("system", "Option", 8);
        ini.WriteString("ADVANCED", "Param0_X", "12.5");
        std::string error;
        ASSERT_TRUE(ini.UpdateFile(&error)) << error;
    }
    EXPECT_EQ(ReadBytes(file),
              "[PULSEINPUT]\r\nRate_0=1.5\r\n\r\n[SYSTEM]\r\nOption=8\r\n\r\n[ADVANCED]\r\nParam0_X=12.5\r\n\r\n");
    EXPECT_EQ(FolderEntries(dir_), std::vector<std::string>{"settings.FSF"}) << "no temporary left";

    TIniFile again;
    ASSERT_TRUE(again.LoadFromFile(file.string()));
    // Reading again from the saved file matches names in any case.
    EXPECT_DOUBLE_EQ(again.ReadFloat("PulseInput", "rate_0", 0), 1.5);
}

TEST_F(IniFileTest, MissingFileReadsAsEmptyAndLoadFailureChangesNothing)
{
    const fs::path file = dir_ / "new.ini";
    // A file that does not exist yet gives an empty ini.
    TIniFile ini(file.string());
    EXPECT_TRUE(ini.ReadSections().empty());
    EXPECT_EQ(ini.ReadInteger("SYSTEM", "Option", 8), 8);

    ini.WriteInteger("S", "K", 1);
    std::string error;
    // A failed load reports an error and keeps both the contents and the file name, so the
    // UpdateFile below still writes new.ini.
    EXPECT_FALSE(ini.LoadFromFile((dir_ / "absent.ini").string(), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(ini.ReadInteger("S", "K", 0), 1);
    EXPECT_EQ(ini.FileName(), file.string());
    ASSERT_TRUE(ini.UpdateFile());
    EXPECT_TRUE(fs::exists(file));

    TIniFile noName;
    // Without a file name there is nowhere to save.
    EXPECT_FALSE(noName.UpdateFile());
}

TEST_F(IniFileTest, SaveKeepsTheFilePermissions)
{
    const fs::path file = dir_ / "shared.ini";
    WriteBytes(file, "[S]\nK=1\n");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    TIniFile ini(file.string());
    ini.WriteInteger("S", "K", 2);
    ASSERT_TRUE(ini.UpdateFile());
    // Masking with perms::all compares only the permission bits: the saved file must keep owner
    // read-write and group read.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(IniFileTest, SaveThroughLinkReplacesTheLinkedFile)
{
    const fs::path real = dir_ / "real.ini";
    const fs::path link = dir_ / "link.ini";
    WriteBytes(real, "[S]\nK=1\n");
    fs::create_symlink(real, link);
    TIniFile ini(link.string());
    ini.WriteInteger("S", "K", 5);
    ASSERT_TRUE(ini.UpdateFile());
    // The link must still be a link after the save, and the new value must land in the file it
    // points to.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(TIniFile(real.string()).ReadInteger("S", "K", 0), 5);
}

TEST_F(IniFileTest, FailedWriteLeavesOldFile)
{
    const fs::path file = dir_ / "settings.ini";
    const std::string old = "[S]\r\nK=old\r\n";
    WriteBytes(file, old);

    TIniFile ini(file.string());
    // 2000 keys make the text far longer than the 512-byte limit set below.
    for (int i = 0; i < 2000; ++i) ini.WriteInteger("S", "Key" + std::to_string(i), i);

    // A disk that fills up during the write: the file size limit stops it
    // after a few bytes.
    struct rlimit savedLimit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &savedLimit), 0);
    struct rlimit small = savedLimit;
    small.rlim_cur = 512;
    // Passing the file size limit raises SIGXFSZ, which by default ends the process; with the
    // signal ignored, the write fails with an error instead.
    auto* savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    const bool limited = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
    std::string error;
    // UpdateFile runs only when the limit took effect.
    const bool saved = limited && ini.UpdateFile(&error);
    ::setrlimit(RLIMIT_FSIZE, &savedLimit);
    std::signal(SIGXFSZ, savedHandler);

    ASSERT_TRUE(limited);
    EXPECT_FALSE(saved);
    EXPECT_FALSE(error.empty());
    // The old contents must be intact, with no temporary file left beside them.
    EXPECT_EQ(ReadBytes(file), old);
    EXPECT_EQ(FolderEntries(dir_), std::vector<std::string>{"settings.ini"}) << "no temporary left";
}

TEST_F(IniFileTest, TargetThatIsNoFileIsRefused)
{
    const fs::path target = dir_ / "folder.ini";
    // A folder with content stands where the file should go.
    fs::create_directories(target / "inside");
    TIniFile ini;
    ini.WriteInteger("S", "K", 1);
    std::string error;
    EXPECT_FALSE(ini.SaveToFile(target.string(), &error));
    EXPECT_FALSE(error.empty());
    // The folder and what it holds survive the refused save, and nothing new appears beside it.
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    EXPECT_EQ(FolderEntries(dir_), std::vector<std::string>{"folder.ini"});
    // A path whose parent folder is missing fails as well.
    EXPECT_FALSE(ini.SaveToFile((dir_ / "no-such-folder" / "x.ini").string()));
}

TEST_F(IniFileTest, ReadOnlyFolderFailsAndOldFileStays)
{
    const fs::path file = dir_ / "settings.ini";
    const std::string old = "[S]\r\nK=old\r\n";
    WriteBytes(file, old);
    // Read and search rights only, so no file can be created in the folder.
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    {
        // Permission checks do not hold for every user (root); skip then.
        const fs::path probe = dir_ / "probe";
        // If a file can still be created, permissions are not enforced, so the test cannot show a
        // failure and is skipped.
        std::FILE* f = std::fopen(probe.c_str(), "w");
        if (f) {
            std::fclose(f);
            fs::remove(probe);
            GTEST_SKIP() << "folder permissions are not enforced for this user";
        }
    }
    TIniFile ini(file.string());
    ini.WriteString("S", "K", "new");
    std::string error;
    EXPECT_FALSE(ini.UpdateFile(&error));
    EXPECT_FALSE(error.empty());
    // The refused save leaves the old file's bytes unchanged.
    EXPECT_EQ(ReadBytes(file), old);
}

TEST_F(IniFileTest, LegacyFallbackSection)
{
    // Each row gives a text, what it shows, and the expected integer and real reads of K from New
    // with Old as fallback.
    struct Row {
        const char* text;
        const char* what;
        std::int32_t integer;
        double real;
    };
    // Default 5 / 0.5 throughout.
    const Row rows[] = {
        {"[New]\nK=1\n[Old]\nK=2\n", "both: the new section wins", 1, 1.0},
        {"[Old]\nK=2\n", "only the old section", 2, 2.0},
        {"[New]\nOther=1\n", "neither", 5, 0.5},
        {"[New]\nK=bad\n[Old]\nK=2\n", "new does not convert: old", 2, 2.0},
        {"[New]\nK=3\n[Old]\nK=bad\n", "old does not convert: new", 3, 3.0},
        {"[new]\nk=4\n[OLD]\nk=2\n", "any case", 4, 4.0},
    };
    // The new section is tried first, and the old one is used when the key is missing there or its
    // value does not convert.
    for (const Row& r : rows) {
        TLegacyIniFile ini;
        ini.SetText(r.text);
        // The four-argument reads take the new section, then the old one, then the key.
        EXPECT_EQ(ini.ReadInteger("New", "Old", "K", 5), r.integer) << r.what;
        EXPECT_DOUBLE_EQ(ini.ReadFloat("New", "Old", "K", 0.5), r.real) << r.what;
    }
    TLegacyIniFile ini;
    ini.SetText("[Old]\nK=2,5\n");
    // A comma separator works in the fallback too: 2,5 reads as 2.5.
    EXPECT_DOUBLE_EQ(ini.ReadFloat("New", "Old", "K", 0), 2.5);
    // 2,5 is no integer, so the plain three-argument read gives its default 9 and does not fall
    // back to anything.
    EXPECT_EQ(ini.ReadInteger("Old", "K", 9), 9) << "the two-section reads leave the plain ones alone";
}

}  // namespace
