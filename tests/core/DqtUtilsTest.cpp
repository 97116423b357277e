/*
 * Checks the DqtUtils helpers with GoogleTest, mostly as tables of Case records that are walked
 * one by one, each expectation streaming its input so a failure names the case it came from. The
 * helpers cover text encodings, trimming and splitting, hex and binary text, byte buffers, number
 * parsing, formatting and clamping, version words, small lookup tables and dates. Tests that read
 * or write decimal text run in the DqtUtilsLocale fixture, which saves the global separators, pins
 * them, and gives them back afterwards. HalfAwayReference and Pack build expected values without
 * calling the code under test.
 */
#include "core/DqtUtils.h"
#include "core/FormatSettings.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// Doubles fed to routines that must map them to a fixed result such as "NaN", "Ovf", 0, dashes or
// a clamp bound.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// Pins the user's separators for a test and puts the previous ones back.
class DqtUtilsLocale : public ::testing::Test {
protected:
    // The copy must be taken before SetFormatSettings overwrites the global; reversing the two
    // steps would make TearDown restore the pinned values instead of the user's own.
    void SetUp() override
    {
        saved_ = FormatSettings();
        // First the decimal separator, then the group separator: later tests switch to {',', '.'}
        // and expect "1.234,5" to read as 1234.5.
        SetFormatSettings({'.', ','});
    }
    // TearDown also runs after a failed assertion, so a failing test still hands the separators
    // back and does not change how later tests parse.
    void TearDown() override { SetFormatSettings(saved_); }
    TFormatSettings saved_;
};

// ---------------------------------------------------------------------------
// Encodings
// ---------------------------------------------------------------------------

TEST(DqtUtilsEncoding, Utf8AndUtf16RoundTripEveryPlane)
{
    // Covers one-, two-, three- and four-byte sequences; the last becomes the surrogate pair
    // 0xD83D 0xDE00, so both directions cross outside the basic plane.
    const std::string text = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // A é € 😀 z
    const std::u16string expected = {u'A', 0x00E9, 0x20AC, 0xD83D, 0xDE00, u'z'};
    EXPECT_EQ(Utf8ToUtf16(text), expected);
    EXPECT_EQ(Utf16ToUtf8(expected), text);
    EXPECT_EQ(Utf8ToUtf16(""), u"");
}

// Each expected string shows how much input one error swallows: a rejected overlong, surrogate or
// out-of-range sequence gives one U+FFFD per byte, while a lead byte cut off gives a single one.
TEST(DqtUtilsEncoding, MalformedInputBecomesReplacementCharacters)
{
    struct Case {
        std::string utf8;
        std::u16string utf16;
    };
    const std::vector<Case> cases = {
        {"a\xC3", u"a\uFFFD"},                 // cut short at the end
        {"\xC3(", u"\uFFFD("},                 // continuation missing
        {"\xC0\xAF", u"\uFFFD\uFFFD"},         // overlong "/"
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\x80z", u"\uFFFDz"},                 // stray continuation
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << testing::PrintToString(c.utf8);

    // A lone high surrogate becomes the three-byte replacement sequence, and the 'b' after it is
    // still converted.
    EXPECT_EQ(Utf16ToUtf8(std::u16string{u'a', 0xD800, u'b'}), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(Utf16ToUtf8(std::u16string{0xDC00}), "\xEF\xBF\xBD");
}

// Code points below 256 map to their single byte, anything else to one '?' however many UTF-8
// bytes it takes.
TEST(DqtUtilsEncoding, Latin1KeepsOneBytePerCharacter)
{
    EXPECT_EQ(Utf8ToLatin1("caf\xC3\xA9"), "caf\xE9");
    EXPECT_EQ(Utf8ToLatin1("5\xE2\x82\xAC"), "5?");      // € has no Latin-1 byte
    EXPECT_EQ(Utf8ToLatin1("\xF0\x9F\x98\x80"), "?");    // one character, one "?"
    EXPECT_EQ(Latin1ToUtf8("caf\xE9\xFF"), "caf\xC3\xA9\xC3\xBF");
    std::string all;
    // Starts at 1, so no zero byte is placed inside the string; the round trip must return every
    // other byte value unchanged.
    for (int b = 1; b < 256; ++b)
        all += static_cast<char>(b);
    EXPECT_EQ(Utf8ToLatin1(Latin1ToUtf8(all)), all);
}

// ---------------------------------------------------------------------------
// Text
// ---------------------------------------------------------------------------

TEST(DqtUtilsText, TrimRemovesBlanksAndControlsOnly)
{
    // Control characters such as 0x01 count as blanks at the ends; the blank between the letters
    // stays.
    EXPECT_EQ(Trim(" \t\r\n a b \x01"), "a b");
    EXPECT_EQ(TrimLeft("  a "), "a ");
    EXPECT_EQ(TrimRight("  a "), "  a");
    EXPECT_EQ(Trim("   "), "");
    // Bytes of 0x80 and above are never taken for blanks or controls, so a trailing multi-byte
    // character is not cut in half.
    EXPECT_EQ(Trim("\xC3\xA9 "), "\xC3\xA9");  // bytes of a multi-byte character stay
}

TEST(DqtUtilsText, UpCaseCharTouchesOnlyAsciiLetters)
{
    // Only 'a' to 'z' change; '`' and '{' sit right next to that range and must stay, as must é in
    // both the char and char16_t overloads.
    EXPECT_EQ(UpCaseChar('a'), 'A');
    EXPECT_EQ(UpCaseChar('z'), 'Z');
    EXPECT_EQ(UpCaseChar('A'), 'A');
    EXPECT_EQ(UpCaseChar('-'), '-');
    EXPECT_EQ(UpCaseChar('{'), '{');
    EXPECT_EQ(UpCaseChar('`'), '`');
    EXPECT_EQ(UpCaseChar('\xE9'), '\xE9');
    EXPECT_EQ(UpCaseChar(u'q'), u'Q');
    EXPECT_EQ(UpCaseChar(char16_t{0x00E9}), char16_t{0x00E9});
}

TEST(DqtUtilsText, RemoveCharTrimsFirstThenRemoves)
{
    // The log header is trimmed again by its caller: the blank before ":"
    // survives here.
    EXPECT_EQ(RemoveChar("  Date/Time :  ", ':'), "Date/Time ");
    // Every occurrence is removed, including adjacent ones.
    EXPECT_EQ(RemoveChar("a:b::c", ':'), "abc");
    EXPECT_EQ(RemoveChar("", ':'), "");
    // The char32_t form removes the whole UTF-8 sequence of the character: after trimming, both
    // degree signs go and "10C" is left.
    EXPECT_EQ(RemoveChar(" 10\xC2\xB0" "C\xC2\xB0 ", U'\u00B0'), "10C");
    // Removing "°" must not disturb another character sharing its lead byte.
    EXPECT_EQ(RemoveChar("\xC2\xB1\xC2\xB0", U'\u00B0'), "\xC2\xB1");
}

// The base name is taken after the last '/' or '\', trimmed, and cut at its last dot; a dot in a
// directory ("op.d") is ignored, and a name that starts with its only dot (".hidden") gives "".
TEST(DqtUtilsText, FileBaseName)
{
    struct Case {
        const char* path;
        const char* base;
    };
    const Case cases[] = {
        {"C:\\data\\meter.BSF", "meter"},
        {"/home/op/a.b.c", "a.b"},
        {"/home/op.d/noext", "noext"},
        {"plain.txt", "plain"},
        {"/dir/ name.txt ", "name"},
        {"/dir/", ""},
        {"", ""},
        {".hidden", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileBaseName(c.path), c.base) << c.path;
}

TEST(DqtUtilsText, LastCharPosIsOneBased)
{
    // One-based, so 0 can mean "not found": in "a.b.c" the last '.' has zero-based index 3,
    // reported as 4.
    EXPECT_EQ(LastCharPos('.', "a.b.c"), 4);
    EXPECT_EQ(LastCharPos('a', "a"), 1);
    EXPECT_EQ(LastCharPos('x', "abc"), 0);
    EXPECT_EQ(LastCharPos('x', ""), 0);
}

// A run starts at an opening character and ends at the next closing one; in "a[b[c]d]e" the first
// ']' closes the first '[', leaving "a" + "d]e".
TEST(DqtUtilsText, StripEnclosedRuns)
{
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"a[b]c[d]e", "ace"},
        {"a[b[c]d]e", "ad]e"},  // runs do not nest
        {"ab[cd", "ab"},        // unclosed: the rest goes
        {"a]b", "a]b"},         // a closing character alone stays
        {"[]", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StripEnclosed(c.in, '[', ']'), c.out) << c.in;
    EXPECT_EQ(StripEnclosed("x(1)y", '(', ')'), "xy");
}

// Splits at the first occurrence of the separator; with none, or an empty separator, everything
// goes left and right is emptied.
TEST(DqtUtilsText, SplitAt)
{
    struct Case {
        const char* text;
        const char* sep;
        bool trim;
        const char* left;
        const char* right;
    };
    const Case cases[] = {
        {" key = value ", "=", true, "key", "value"},
        {" key = value ", "=", false, " key ", " value "},
        {"a:b:c", ":", true, "a", "b:c"},
        {"  no separator  ", ":", true, "no separator", ""},
        {"  no separator  ", ":", false, "  no separator  ", ""},
        {"Text files|*.txt", "|", true, "Text files", "*.txt"},
        {"ab<>cd", "<>", false, "ab", "cd"},
        {"abc", "", true, "abc", ""},
        {"=", "=", true, "", ""},
    };
    for (const auto& c : cases) {
        // Both outputs start as "stale", so a case in which SplitAt leaves an output untouched
        // fails instead of passing on an empty default.
        std::string left = "stale";
        std::string right = "stale";
        SplitAt(c.text, c.sep, c.trim, left, right);
        EXPECT_EQ(left, c.left) << c.text;
        EXPECT_EQ(right, c.right) << c.text;
    }
    std::string left, right;
    // SplitTrimmed behaves as SplitAt with trim set to true.
    SplitTrimmed("0518: 00FF", ":", left, right);
    EXPECT_EQ(left, "0518");
    EXPECT_EQ(right, "00FF");
}

// The input string is also an output, first as right and then as left, so the whole text must be
// read before either output is written.
TEST(DqtUtilsText, SplitAtMayTakeItsOutputAsInput)
{
    std::string rest = "a|b|c";
    std::string item;
    SplitTrimmed(rest, "|", item, rest);
    EXPECT_EQ(item, "a");
    EXPECT_EQ(rest, "b|c");
    SplitTrimmed(rest, "|", rest, item);
    EXPECT_EQ(rest, "b");
    EXPECT_EQ(item, "c");
}

// ---------------------------------------------------------------------------
// Hexadecimal, binary, byte buffers
// ---------------------------------------------------------------------------

TEST(DqtUtilsHex, BytesToHexAndHexDigits)
{
    const std::uint8_t bytes[] = {0x00, 0x1F, 0xA0, 0xFF};
    EXPECT_EQ(BytesToHex(bytes, 4), "001FA0FF");
    EXPECT_EQ(BytesToHex(bytes, 1), "00");
    // A count of zero gives an empty string.
    EXPECT_EQ(BytesToHex(bytes, 0), "");

    struct Case {
        std::uint32_t value;
        int n;
        const char* text;
    };
    // HexDigits keeps the lowest n digits in upper case and pads with zeros beyond eight; n of
    // zero or below gives "".
    const Case cases[] = {
        {0x1234ABCD, 8, "1234ABCD"}, {0x1234ABCD, 4, "ABCD"}, {0x1234ABCD, 1, "D"},
        {0x1234ABCD, 10, "001234ABCD"}, {0x5, 4, "0005"}, {0xFFFFFFFF, 2, "FF"},
        {0x1234, 0, ""}, {0x1234, -3, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HexDigits(c.value, c.n), c.text) << c.value << " " << c.n;
}

TEST(DqtUtilsHex, HexToIntValues)
{
    struct Case {
        const char* text;
        std::uint32_t value;
    };
    // Upper and lower case digits are both accepted, and leading zeros cost nothing.
    const Case cases[] = {
        {"1aF", 431}, {"0", 0}, {"f", 15}, {"FFFFFFFF", 0xFFFFFFFF},
        {"123456789", 0x23456789},  // the ninth digit pushes the first out
        {"00000000000A", 10},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HexToInt(c.text), c.value) << c.text;
}

TEST(DqtUtilsHex, HexToIntRefusesBadText)
{
    // Blanks, a "0x" prefix, a sign, empty text and multi-byte characters all throw EConvertError
    // carrying this exact message.
    for (const char* bad : {"1G", "G1", " 1", "1 ", "0x10", "-1", "", "\xC3\xA9"}) {
        try {
            HexToInt(bad);
            ADD_FAILURE() << "no exception for " << testing::PrintToString(std::string(bad));
        } catch (const EConvertError& e) {
            EXPECT_STREQ(e.what(), "Illegal Hexadecimal Character");
        }
    }
    // SafeHexToInt returns 0 where HexToInt would throw, so 0 also stands for bad text.
    EXPECT_EQ(SafeHexToInt("G1"), 0u);
    EXPECT_EQ(SafeHexToInt(""), 0u);
    EXPECT_EQ(SafeHexToInt("1aF"), 431u);
}

TEST(DqtUtilsHex, IntToBinStr)
{
    struct Case {
        std::uint32_t value;
        int digits;
        int group;
        const char* text;
    };
    // At least `digits` digits, more if the value needs them; a group of 0 means no blanks. Groups
    // are counted from the left edge of the digits-wide field (5 in 8 digits by 3 gives "000 001
    // 01"), and extra leading bits come first with no blanks of their own ("11111 1111").
    const Case cases[] = {
        {5, 8, 4, "0000 0101"},
        {0x1234, 16, 4, "0001 0010 0011 0100"},
        {0xA5, 8, 0, "10100101"},
        {5, 0, 0, "101"},
        {0, 0, 4, "0"},
        {1, 1, 4, "1"},
        {2, 1, 0, "10"},
        {0x1FF, 4, 4, "11111 1111"},  // bits beyond the width: no more blanks
        {5, 8, 3, "000 001 01"},
        {0x80000000u, 0, 0, "10000000000000000000000000000000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IntToBinStr(c.value, c.digits, c.group), c.text)
            << c.value << " " << c.digits << " " << c.group;
}

TEST(DqtUtilsBytes, BytesToDWordFirstByteHighest)
{
    // The first argument becomes the most significant byte.
    EXPECT_EQ(BytesToDWord(0x12, 0x34, 0x56, 0x78), 0x12345678u);
    EXPECT_EQ(BytesToDWord(0xFF, 0, 0, 1), 0xFF000001u);
}

TEST(DqtUtilsBytes, BytesToStrStopsAtZeroOrCount)
{
    // Reading stops at the first zero byte or after the count, whichever comes first.
    const char buf[] = {'V', 'S', '8', 0, 'x', 'y'};
    EXPECT_EQ(BytesToStr(buf, sizeof buf), "VS8");
    EXPECT_EQ(BytesToStr(buf, 2), "VS");
    EXPECT_EQ(BytesToStr(buf, 0), "");
    const char latin[] = {'\xE9', 't', '\xE9'};
    // Bytes are read as Latin-1, so 0xE9 comes back as its two-byte UTF-8 form.
    EXPECT_EQ(BytesToStr(latin, 3), "\xC3\xA9t\xC3\xA9");
}

TEST(DqtUtilsBytes, StrToBytesStaysInsideTheBuffer)
{
    struct Case {
        std::size_t size;
        const char* text;
        std::vector<std::uint8_t> written;  // the first size bytes afterwards
    };
    // Text is written as Latin-1 (é to 0xE9, € to '?'), cut to size-1 bytes, then zero-terminated;
    // bytes after the zero keep their old value, and size 0 writes nothing.
    const std::vector<Case> cases = {
        {0, "abc", {}},  // nothing at all, not even the zero
        {1, "abc", {0}},
        {4, "abcdef", {'a', 'b', 'c', 0}},
        {6, "ab", {'a', 'b', 0, 0xEE, 0xEE, 0xEE}},
        {4, "\xC3\xA9\xE2\x82\xAC", {0xE9, '?', 0, 0xEE}},
    };
    for (const auto& c : cases) {
        // Four spare bytes filled with 0xEE serve as a guard: any write past size shows up in the
        // loop below.
        std::vector<std::uint8_t> buf(c.size + 4, 0xEE);
        StrToBytes(buf.data(), c.size, c.text);
        EXPECT_EQ(std::vector<std::uint8_t>(buf.begin(), buf.begin() + c.size), c.written)
            << c.size << " " << c.text;
        for (std::size_t i = c.size; i < buf.size(); ++i)
            EXPECT_EQ(buf[i], 0xEE) << "byte " << i << " past a buffer of " << c.size;
    }
}

TEST(DqtUtilsBytes, AllBytesFF)
{
    const std::uint8_t erased[] = {0xFF, 0xFF, 0xFF};
    const std::uint8_t used[] = {0xFF, 0xFE, 0xFF};
    EXPECT_TRUE(AllBytesFF(erased, 3));
    EXPECT_FALSE(AllBytesFF(used, 3));
    EXPECT_TRUE(AllBytesFF(used, 1));
    // An empty range counts as all 0xFF, even with a null pointer, so callers need no special
    // case.
    EXPECT_TRUE(AllBytesFF(used, 0));
    EXPECT_TRUE(AllBytesFF(nullptr, 0));
}

// ---------------------------------------------------------------------------
// Numbers
// ---------------------------------------------------------------------------

TEST(DqtUtilsNumbers, RoundHalfToEven)
{
    struct Case {
        double in;
        double out;
    };
    // Ties go to the even neighbour in both signs. 0.49999999999999994 is the largest double below
    // 0.5, where adding 0.5 and taking the floor would give 1; 2^52 + 1 and 1e300 are already
    // whole and must come back unchanged.
    const Case cases[] = {
        {0.5, 0}, {1.5, 2}, {2.5, 2}, {3.5, 4}, {-0.5, 0}, {-1.5, -2}, {-2.5, -2},
        {2.4999999, 2}, {2.5000001, 3}, {-2.5000001, -3}, {0.49999999999999994, 0},
        {4503599627370497.0, 4503599627370497.0}, {1e300, 1e300},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Round(c.in), c.out) << c.in;
}

TEST(DqtUtilsNumbers, SafeStrToInt)
{
    struct Case {
        const char* text;
        std::int32_t value;
    };
    // Anything that is not a whole 32-bit integer gives 0: trailing letters, a decimal point, an
    // inner blank, a lone sign, or one past either end of the range. Surrounding blanks, '+' and
    // leading zeros are accepted.
    const Case cases[] = {
        {"", 0}, {"12x", 0}, {"12", 12}, {" -7 ", -7}, {"+5", 5}, {"-", 0}, {"1.5", 0},
        {"2147483647", 2147483647}, {"2147483648", 0}, {"-2147483648", -2147483647 - 1},
        {"-2147483649", 0}, {"99999999999999999999", 0}, {"0012", 12}, {"1 2", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SafeStrToInt(c.text), c.value) << c.text;
}

TEST_F(DqtUtilsLocale, SafeStrToFloatWithPointAndCommaGroups)
{
    struct Case {
        const char* text;
        double value;
    };
    // With '.' as decimal and ',' as group, group commas are dropped wherever they stand ("1,2,3"
    // reads 123). An exponent is accepted, but one that overflows ("1e400"), "nan", "inf" and
    // trailing units give 0.
    const Case cases[] = {
        {"1,234.5", 1234.5}, {"", 0}, {"abc", 0}, {" 2.5e3 ", 2500}, {"-0.125", -0.125},
        {"+3", 3}, {".5", 0.5}, {"5.", 5}, {"1e400", 0}, {"1.2.3", 0}, {"-", 0}, {"e5", 0},
        {"1e", 0}, {"nan", 0}, {"inf", 0}, {"12 kg", 0}, {"1,2,3", 123},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SafeStrToFloat(c.text), c.value) << c.text;
}

TEST_F(DqtUtilsLocale, SafeStrToFloatWithCommaDecimals)
{
    // The fixture gives back the original settings after this test, so switching them here affects
    // no other test.
    SetFormatSettings({',', '.'});
    EXPECT_EQ(SafeStrToFloat("1.234,5"), 1234.5);
    EXPECT_EQ(SafeStrToFloat("2,5"), 2.5);
    SetFormatSettings({',', ' '});
    EXPECT_EQ(SafeStrToFloat("1 234,5"), 1234.5);
    EXPECT_EQ(SafeStrToFloat("2.5"), 0.0);  // "." is not this user's decimal point
}

TEST_F(DqtUtilsLocale, FormatFixedRoundsTheDecimalTextHalfAway)
{
    struct Case {
        double value;
        int decimals;
        const char* text;
    };
    // Half away from zero is applied to the exact binary value: 0.125 is exact and gives 0.13, but
    // 0.15 is stored a little below and gives 0.1. A value that rounds to zero loses its minus
    // sign.
    const Case cases[] = {
        {2.5, 0, "3"}, {-2.5, 0, "-3"}, {0.125, 2, "0.13"}, {1.0, 3, "1.000"},
        {0.15, 1, "0.1"},     // the double just below 0.15
        {999.96, 1, "1000.0"}, {-0.001, 2, "0.00"}, {0, 0, "0"}, {123456789.0, 0, "123456789"},
        {NaN, 2, "NaN"}, {Inf, 2, "INF"}, {-Inf, 0, "-INF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatFixed(c.value, c.decimals), c.text) << c.value << " " << c.decimals;
    SetFormatSettings({',', '.'});
    EXPECT_EQ(FormatFixed(-1.25, 2), "-1,25");
}

// Rounding half away from zero on the exact binary value, the slow way:
// print every digit a double can have and look at the first one dropped.
std::string HalfAwayReference(double value, int decimals)
{
    std::vector<char> buf(1500);
    // 1100 decimals hold the exact expansion of any double, since the smallest subnormal, 2^-1074,
    // has 1074 digits after the point; the tests ask for at most 1099 decimals, so the first
    // dropped digit is always among those printed.
    std::snprintf(buf.data(), buf.size(), "%.*f", 1100, std::fabs(value));
    const std::string all(buf.data());
    const std::size_t point = all.find('.');
    // The integer digits followed by the first `decimals` fraction digits, with the point left out
    // for now.
    std::string digits = all.substr(0, point) + all.substr(point + 1, static_cast<std::size_t>(decimals));
    // Because every digit is printed, a first dropped digit of '5' or more means the magnitude is
    // at or above the half, so rounding up gives half away from zero, ties included.
    if (all[point + 1 + static_cast<std::size_t>(decimals)] >= '5') {
        std::size_t j = digits.size();
        // Carry: trailing 9s become 0 and the next digit goes up, or a '1' is put in front. For
        // 999.96 at one decimal, "9999" with dropped '6' becomes "10000", printed as "1000.0".
        while (j > 0 && digits[j - 1] == '9')
            digits[--j] = '0';
        if (j == 0)
            digits.insert(digits.begin(), '1');
        else
            ++digits[j - 1];
    }
    if (decimals > 0)
        digits.insert(digits.size() - static_cast<std::size_t>(decimals), 1, '.');
    // The sign is added only if a nonzero digit survives, matching FormatFixed's "0.00" for
    // -0.001.
    if (value < 0 && digits.find_first_not_of("0.") != std::string::npos)
        digits.insert(digits.begin(), '-');
    return digits;
}

TEST_F(DqtUtilsLocale, FormatFixedAgreesWithTheExactDigitsEverywhere)
{
    // Ties (k + 1/2 at the last place), their neighbours, the ends of the
    // range and random values at every scale.
    std::vector<std::pair<double, int>> cases;
    for (int d = 0; d <= 6; ++d)
        for (int k = 0; k < 200; ++k) {
            // (2k+1)/2^(d+1) equals (2k+1)*5^(d+1)/10^(d+1), whose last digit, at place d+1, is
            // always 5, so each value is an exact tie at d decimals; the nextafter neighbours
            // check both sides of it.
            const double tie = std::ldexp(2.0 * k + 1, -(d + 1));
            for (double v : {tie, std::nextafter(tie, 0.0), std::nextafter(tie, 1e9), -tie})
                cases.push_back({v, d});
        }
    // The ends of the double range, the smallest normal and subnormal values, and 1e22, the
    // largest power of ten a double holds exactly, each at up to 1099 decimals.
    for (double v : {DBL_MAX, -DBL_MAX, DBL_MIN, 5e-324, 1e22, 9.999999999999999e22, 0.5, 1.5})
        for (int d : {0, 1, 2, 17, 400, 1099})
            cases.push_back({v, d});
    // A fixed seed keeps failures reproducible; the values span magnitudes from about 2^-40 to
    // 2^60.
    std::mt19937_64 random(20261215);
    for (int i = 0; i < 3000; ++i) {
        const double v = std::ldexp(std::uniform_real_distribution<double>(-1.0, 1.0)(random),
                                    std::uniform_int_distribution<int>(-40, 60)(random));
        cases.push_back({v, std::uniform_int_distribution<int>(0, 12)(random)});
    }
    for (const auto& [value, decimals] : cases)
        ASSERT_EQ(FormatFixed(value, decimals), HalfAwayReference(value, decimals)) << value << " " << decimals;
}

TEST_F(DqtUtilsLocale, SigDigitsStr)
{
    struct Case {
        int n;
        double value;
        const char* text;
    };
    // The cases fit decimals = n minus the integer digits (0 counting as one), never below zero,
    // with trailing fraction zeros dropped: 12.5 at 6 gives 12.5000 and then "12.5", 123.6 at 2
    // gives "124", 0.000123456 gets 5 decimals. Magnitudes from 1e9 up, and infinity, give "Ovf".
    const Case cases[] = {
        {6, 12.5, "12.5"},
        {6, 1234567.0, "1234567"},
        {6, 1e9, "Ovf"},
        {6, -1e9, "Ovf"},
        {6, 999999999, "999999999"},
        {6, 0, "0"},
        {6, -12.5, "-12.5"},
        {6, 100, "100"},  // zeros of the integer part stay
        {6, 0.000123456, "0.00012"},
        {3, 1.0f / 3.0f, "0.33"},
        {6, 9.9999999, "10"},
        {2, 123.6, "124"},
        {6, -0.000001, "0"},
        {6, Inf, "Ovf"},
        {6, NaN, "NaN"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SigDigitsStr(c.n, c.value), c.text) << c.n << " " << c.value;
    SetFormatSettings({',', '.'});
    EXPECT_EQ(SigDigitsStr(6, 12.5), "12,5");
    EXPECT_EQ(SigDigitsStr(6, 100), "100");
}

TEST_F(DqtUtilsLocale, NiceNumberStr)
{
    struct Case {
        float value;
        const char* text;
    };
    // Fractions get at most three decimals, and a negative value that prints as zero loses its
    // sign. Some ranges round to a coarser step with halves to even, for example 2 (2345 to 2344,
    // 2347 to 2348) or 10 (5012 to 5010).
    const Case cases[] = {
        {123456, "123500"}, {-123456, "-123500"}, {9999, "10000"}, {0, "0"}, {-0.0f, "0"},
        {-0.5f, "-0.500"}, {12.5f, "12.50"}, {1.2341f, "1.234"}, {0.12341f, "0.123"},
        {0.012341f, "0.012"}, {1000, "1000"}, {1234.4f, "1234"},
        {2345, "2344"},  // 1172.5 rounds to the even 1172
        {2347, "2348"}, {5012, "5010"}, {7.4f, "7.400"}, {0.001f, "0.001"},
        {0.0004f, "0.000"}, {-0.0004f, "0.000"}, {1e20f, "100000000000000000000"},
        {std::numeric_limits<float>::infinity(), "Ovf"},
        {std::numeric_limits<float>::quiet_NaN(), "NaN"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NiceNumberStr(c.value), c.text) << c.value;
    SetFormatSettings({',', '.'});
    EXPECT_EQ(NiceNumberStr(12.5f), "12,50");
    EXPECT_EQ(NiceNumberStr(-0.5f), "-0,500");
}

TEST(DqtUtilsNumbers, LCDDigitField)
{
    struct Case {
        int width;
        double value;
        const char* digits;
        int pos;
        bool fits;
    };
    // pos is the count of characters before the decimal point, sign included: -1.234 in 7 gives
    // "-123400" with pos 2, while -0.5 drops its zero for "-500000" with pos 1. When the integer
    // part does not fit, digits holds it in full, pos equals width and the result is false; NaN
    // and infinity give width dashes.
    const Case cases[] = {
        {6, 0, "000000", 1, true},
        {6, 12.5, "125000", 2, true},
        {6, -1.5, "-15000", 2, true},
        {7, 0, "0000000", 1, true},
        {7, 1.234, "1234000", 1, true},
        {7, 12.5, "1250000", 2, true},
        {7, 123.456, "1234560", 3, true},
        {7, -1.234, "-123400", 2, true},
        {7, -0.5, "-500000", 1, true},
        {7, 0.001234, "0001234", 1, true},
        {7, 999999.4, "9999994", 6, true},
        {7, 1234567, "1234567", 7, true},
        {7, 12345678, "12345678", 7, false},
        {6, 1e30, "1000000000000000019884624838656", 6, false},
        {1, 2.5, "2", 1, true},  // halves go to the even digit
        {1, 3.5, "4", 1, true},
        {2, 0.25, "02", 1, true},
        {6, NaN, "------", 6, false},
        {6, -Inf, "------", 6, false},
    };
    for (const auto& c : cases) {
        // Preset outputs make sure each case writes both digits and pos.
        std::string digits = "stale";
        int pos = -99;
        EXPECT_EQ(LCDDigitField(c.width, c.value, digits, pos), c.fits) << c.value;
        EXPECT_EQ(digits, c.digits) << c.width << " " << c.value;
        EXPECT_EQ(pos, c.pos) << c.width << " " << c.value;
    }
}

TEST(DqtUtilsNumbers, VersionTexts)
{
    // Top byte, next byte, then the low 16 bits: 0x0102012C gives 1, 2 and 0x012C = 300.
    EXPECT_EQ(VersionStr(0x0102012C), "1.2.300");
    EXPECT_EQ(VersionStrSep(0xFFFEFFFF, "_"), "255_254_65535");
    EXPECT_EQ(VersionStrSep(0x01020003, ""), "123");
    // Top nibble, next nibble, low byte: 0x3219 gives 3, 2 and 0x19 = 25.
    EXPECT_EQ(WordVersionStr(0x3219), "3.2.25");
    EXPECT_EQ(WordVersionStr(0xFFFF), "15.15.255");
    EXPECT_EQ(WordVersionStr(0), "0.0.0");
}

TEST(DqtUtilsNumbers, ClampToByteAndShortInt)
{
    struct Case {
        double in;
        int byte;
        int shortInt;
    };
    // Rounding is half to even (12.5 to 12, 13.5 to 14) before clamping to 0..255 or -128..127;
    // NaN ends at the low bound of each range and infinity at the high one.
    const Case cases[] = {
        {12.5, 12, 12}, {13.5, 14, 14}, {-0.2, 0, 0}, {-0.5, 0, 0}, {-5, 0, -5},
        {127.5, 128, 127}, {-128.6, 0, -128}, {255.4, 255, 127}, {255.5, 255, 127},
        {300, 255, 127}, {-1e9, 0, -128}, {NaN, 0, -128}, {Inf, 255, 127}, {-Inf, 0, -128},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClampToByte(c.in), c.byte) << c.in;
        EXPECT_EQ(ClampToShortInt(c.in), c.shortInt) << c.in;
    }
}

TEST(DqtUtilsNumbers, SamplingRateToMHz)
{
    struct Case {
        std::uint8_t index;
        float mhz;
    };
    // Going by these cases, the top bit is ignored (0x85 reads as 5), indexes 0 to 5 map to a
    // table, and higher ones give 2.
    const Case cases[] = {
        {0, 0.5f}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 6}, {6, 2}, {0x7F, 2},
        {0x80, 0.5f}, {0x83, 3}, {0x85, 6}, {0xFF, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SamplingRateToMHz(c.index), c.mhz) << int(c.index);
}

TEST(DqtUtilsNumbers, FilterFactorsHalveAndClampToTheLast)
{
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(FilterFactors[static_cast<std::size_t>(i)], std::ldexp(1.0f, -i)) << i;
        EXPECT_EQ(FilterFactor(i), std::ldexp(1.0f, -i)) << i;
    }
    // Any index outside 0..9, including negatives and the smallest int, reads as the last factor,
    // 1/512.
    for (int outside : {10, 11, 255, -1, std::numeric_limits<int>::min()})
        EXPECT_EQ(FilterFactor(outside), 1.0f / 512) << outside;
}

// ---------------------------------------------------------------------------
// Dates
// ---------------------------------------------------------------------------

std::uint32_t Pack(int y, int mo, int d, int h, int mi, int s)
{
    // Year as an offset from 2000 in bits 26 up, month 22-25, day 17-21, hour 12-16, minute 6-11,
    // second 0-5; arguments are not masked, so callers keep each within its field.
    return (static_cast<std::uint32_t>(y) << 26) | (static_cast<std::uint32_t>(mo) << 22) |
           (static_cast<std::uint32_t>(d) << 17) | (static_cast<std::uint32_t>(h) << 12) |
           (static_cast<std::uint32_t>(mi) << 6) | static_cast<std::uint32_t>(s);
}

TEST(DqtUtilsDate, DateTimeCountsDaysFrom18991230)
{
    struct Case {
        int y, mo, d, h, mi, s, ms;
        double value;
    };
    // The integer part picks the day counted from 1899-12-30 and the size of the fraction gives
    // the time: 2000-01-01 18:00 is 36526.75, and -1.5 is noon on day -1, 1899-12-29. Years 1 to
    // 9999 are covered.
    const Case cases[] = {
        {1899, 12, 30, 0, 0, 0, 0, 0.0},
        {1900, 1, 1, 0, 0, 0, 0, 2.0},
        {2000, 1, 1, 0, 0, 0, 0, 36526.0},
        {2000, 1, 1, 12, 0, 0, 0, 36526.5},
        {2000, 1, 1, 18, 0, 0, 0, 36526.75},
        {1899, 12, 29, 12, 0, 0, 0, -1.5},  // whole days down, time still up
        {1, 1, 1, 0, 0, 0, 0, -693593.0},
        {9999, 12, 31, 0, 0, 0, 0, 2958465.0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(EncodeDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms), c.value) << c.y;
        int y, mo, d, h, mi, s, ms;
        ASSERT_TRUE(DecodeDateTime(c.value, y, mo, d, h, mi, s, ms)) << c.value;
        EXPECT_EQ(std::vector<int>({y, mo, d, h, mi, s, ms}),
                  std::vector<int>({c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms}))
            << c.value;
    }
}

TEST(DqtUtilsDate, EncodeAndDecodeRefuseWhatIsNoDate)
{
    // out starts at a non-zero value, so a call that writes nothing would not pass by chance.
    TDateTime out = 123;
    EXPECT_FALSE(TryEncodeDateTime(2023, 2, 29, 0, 0, 0, 0, out));
    EXPECT_TRUE(TryEncodeDateTime(2024, 2, 29, 0, 0, 0, 0, out));
    // 2100 is a century year not divisible by 400, so it has no 29 February; 2000 is divisible by
    // 400 and does.
    EXPECT_FALSE(TryEncodeDateTime(2100, 2, 29, 0, 0, 0, 0, out));
    EXPECT_TRUE(TryEncodeDateTime(2000, 2, 29, 0, 0, 0, 0, out));
    EXPECT_FALSE(TryEncodeDateTime(2024, 13, 1, 0, 0, 0, 0, out));
    EXPECT_FALSE(TryEncodeDateTime(2024, 1, 1, 24, 0, 0, 0, out));
    EXPECT_FALSE(TryEncodeDateTime(2024, 1, 1, 0, 0, 0, 1000, out));
    EXPECT_FALSE(TryEncodeDateTime(0, 1, 1, 0, 0, 0, 0, out));
    EXPECT_THROW(EncodeDateTime(2024, 4, 31, 0, 0, 0, 0), EConvertError);

    int y, mo, d, h, mi, s, ms;
    // 3e6 lies after 2958465 (9999-12-31) and -1e9 before year 1; on failure every output field is
    // set to zero, which the sum checks.
    for (double bad : {NaN, Inf, -1e9, 3e6}) {
        EXPECT_FALSE(DecodeDateTime(bad, y, mo, d, h, mi, s, ms)) << bad;
        EXPECT_EQ(y + mo + d + h + mi + s + ms, 0);
    }
    // A hair before midnight reads as midnight of the next day.
    ASSERT_TRUE(DecodeDateTime(std::nextafter(1.0, 0.0), y, mo, d, h, mi, s, ms));
    // Rounding to the millisecond carries through seconds, minutes and hours into the next day.
    EXPECT_EQ(std::vector<int>({y, mo, d, h, mi, s, ms}),
              std::vector<int>({1899, 12, 31, 0, 0, 0, 0}));
}

TEST(DqtUtilsDate, NowIsTheLocalClock)
{
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    const TDateTime expected = EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1,
                                              local.tm_mday, local.tm_hour, local.tm_min,
                                              std::min(local.tm_sec, 59), 0);
    // Three seconds of tolerance, expressed in days.
    EXPECT_NEAR(Now(), expected, 3.0 / 86400);
}

TEST(DqtUtilsDate, PackedDateRoundTrip)
{
    // Year 2019 is stored as offset 19, which fills the first of the Pack arguments below.
    const TDateTime dt = EncodeDateTime(2019, 12, 31, 23, 59, 58, 0);
    const std::uint32_t packed = DateTimeToSDateTime(dt);
    EXPECT_EQ(packed, Pack(19, 12, 31, 23, 59, 58));
    EXPECT_EQ((packed >> 26) & 31, 19u);
    EXPECT_EQ((packed >> 22) & 15, 12u);
    EXPECT_EQ((packed >> 17) & 31, 31u);
    EXPECT_EQ((packed >> 12) & 31, 23u);
    EXPECT_EQ((packed >> 6) & 63, 59u);
    EXPECT_EQ(packed & 63, 58u);
    // The top bit stays clear for years 2000 to 2031.
    EXPECT_EQ(packed >> 31, 0u);
    EXPECT_DOUBLE_EQ(SDateTimeToDateTime(packed), dt);

    // Milliseconds are dropped, not rounded into the next second.
    EXPECT_EQ(DateTimeToSDateTime(EncodeDateTime(2019, 12, 31, 23, 59, 58, 999)), packed);
    // Years outside 2000-2031 wrap into the five bits.
    EXPECT_EQ(DateTimeToSDateTime(EncodeDateTime(2032, 1, 2, 3, 4, 5, 0)), Pack(0, 1, 2, 3, 4, 5));
    // The offset is taken modulo 32: 1999 gives -1, stored as 31, and 2032 gives 0.
    EXPECT_EQ(DateTimeToSDateTime(EncodeDateTime(1999, 1, 2, 3, 4, 5, 0)), Pack(31, 1, 2, 3, 4, 5));
    EXPECT_EQ(DateTimeToSDateTime(NaN), 0u);
}

// SDateTimeToDateTime gives 0.0 for a word naming no real date or time; valid words decode to
// after day 36000 (a date in 1998) and pack back to the same word. The zero word has month 0 and
// is refused.
TEST(DqtUtilsDate, PackedWordsThatAreNoDateGiveZero)
{
    struct Case {
        std::uint32_t packed;
        bool valid;
    };
    const Case cases[] = {
        {Pack(19, 0, 1, 0, 0, 0), false},   // month 0
        {Pack(19, 13, 1, 0, 0, 0), false},
        {Pack(19, 1, 0, 0, 0, 0), false},   // day 0
        {Pack(23, 2, 29, 0, 0, 0), false},  // 2023 is no leap year
        {Pack(24, 2, 29, 0, 0, 0), true},
        {Pack(19, 4, 31, 0, 0, 0), false},
        {Pack(19, 1, 1, 24, 0, 0), false},
        {Pack(19, 1, 1, 0, 60, 0), false},
        {Pack(19, 1, 1, 0, 0, 60), false},
        {Pack(31, 12, 31, 23, 59, 59), true},
        {Pack(0, 1, 1, 0, 0, 0), true},
        {0, false},
    };
    for (const auto& c : cases) {
        const TDateTime dt = SDateTimeToDateTime(c.packed);
        if (c.valid) {
            EXPECT_GT(dt, 36000.0) << std::hex << c.packed;
            EXPECT_EQ(DateTimeToSDateTime(dt), c.packed) << std::hex << c.packed;
        } else {
            EXPECT_EQ(dt, 0.0) << std::hex << c.packed;
        }
    }
}

TEST(DqtUtilsDate, PackedTimeOfDaySurvivesEverySecond)
{
    // Every second of one day, packed and read back (rounding of the day
    // fraction must never lose or gain a second).
    for (int sec = 0; sec < 86400; sec += 1) {
        const TDateTime dt =
            EncodeDateTime(2024, 6, 15, sec / 3600, (sec / 60) % 60, sec % 60, 0);
        const std::uint32_t packed = DateTimeToSDateTime(dt);
        ASSERT_EQ(packed, Pack(24, 6, 15, sec / 3600, (sec / 60) % 60, sec % 60)) << sec;
        // Exact equality: converting the day fraction to seconds and back must land on the very
        // same double for every second of the day.
        ASSERT_EQ(SDateTimeToDateTime(packed), dt) << sec;
    }
}

}  // namespace
