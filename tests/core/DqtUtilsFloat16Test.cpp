#include "core/DqtUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

constexpr float NaNf = std::numeric_limits<float>::quiet_NaN();
constexpr float Inff = std::numeric_limits<float>::infinity();

// The value a word stands for, computed straight from the field layout in
// double precision.
double WordValue(std::uint16_t w, int k)
{
    const int m = w & 0x7FF;
    const int e = (w >> 11) & 0xF;
    const double v = e == 0 ? std::ldexp(m, -k) : (1.0 + m / 2048.0) * std::ldexp(1.0, e + 10 - k);
    return (w & 0x8000) ? -v : v;
}

TEST(DqtUtilsFloat16, KnownWords)
{
    struct Case {
        int k;
        float value;
        std::uint16_t truncated;
        std::uint16_t rounded;
    };
    const Case cases[] = {
        {10, 1.0f, 0x0400, 0x0400},      // E = 0, m = 0x400
        {10, 2.0f, 0x0800, 0x0800},      // E = 1, m = 0
        {10, 4.0f, 0x1000, 0x1000},      // E = 2
        {10, -1.0f, 0x8400, 0x8400},
        {10, 1e12f, 0x7FFF, 0x7FFF},     // saturates
        {10, -1e12f, 0xFFFF, 0xFFFF},
        {10, -1e-9f, 0x0000, 0x0000},    // too small: no sign kept
        {10, 0.0f, 0x0000, 0x0000},
        {10, -0.0f, 0x0000, 0x0000},
        {16, 1.0f, 0x3000, 0x3000},      // e = 16 -> E = 6
        {9, 1.0f, 0x0200, 0x0200},
        {11, 1.0f, 0x0800, 0x0800},      // the hidden bit lands in bit 11
        {10, 1.0f / 1024, 0x0001, 0x0001},  // the smallest step at k = 10
        {10, 1.0f / 4096, 0x0000, 0x0000},
        {10, 3.0f / 2048, 0x0001, 0x0001},  // subnormal shift truncates after rounding
        // 12 top mantissa bits all ones: truncation keeps 0x7FF, rounding
        // carries into the next power of two.
        {16, 1.0f + 4095.0f / 4096, 0x37FF, 0x3800},
        {10, 1.0f + 4095.0f / 4096, 0x07FF, 0x0800},
        {16, 1.0f + 1.0f / 4096, 0x3000, 0x3001},  // exactly half a step rounds up
        // Largest magnitude: (1 + 2047/2048) * 2^(25 - k); rounding just
        // above it saturates instead of wrapping.
        {10, 65520.0f, 0x7FFF, 0x7FFF},
        {10, 65504.0f, 0x7FFE, 0x7FFE},
        {10, 65535.0f, 0x7FFF, 0x7FFF},
        {10, 65536.0f, 0x7FFF, 0x7FFF},
        {0, 1.0f, 0x0001, 0x0001},
        {10, NaNf, 0x0000, 0x0000},      // not the saturated negative word
        {10, -NaNf, 0x0000, 0x0000},
        {16, NaNf, 0x0000, 0x0000},
        {10, Inff, 0x7FFF, 0x7FFF},
        {10, -Inff, 0xFFFF, 0xFFFF},
        {10, std::numeric_limits<float>::denorm_min(), 0x0000, 0x0000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeFloat16(c.k, c.value), c.truncated) << c.k << " " << c.value;
        EXPECT_EQ(EncodeFloat16Rounded(c.k, c.value), c.rounded) << c.k << " " << c.value;
    }
    EXPECT_EQ(DecodeFloat16(0x0400, 10), 1.0f);
    EXPECT_EQ(DecodeFloat16(0x0800, 10), 2.0f);
    EXPECT_EQ(DecodeFloat16(0x7FFF, 10), 65520.0f);
    EXPECT_EQ(DecodeFloat16(0xFFFF, 10), -65520.0f);
    EXPECT_EQ(DecodeFloat16(0x0001, 16), 1.0f / 65536);
}

TEST(DqtUtilsFloat16, BothZeroWordsDecodeToPositiveZero)
{
    for (int k : {0, 9, 10, 11, 16}) {
        for (std::uint16_t w : {std::uint16_t{0x0000}, std::uint16_t{0x8000}}) {
            const float v = DecodeFloat16(w, k);
            EXPECT_EQ(v, 0.0f);
            EXPECT_FALSE(std::signbit(v)) << std::hex << w;
        }
    }
}

// Every word is canonical except 0x8000, the second zero: decoding then
// encoding (either way) gives back the word; 0x8000 comes back as 0x0000.
// The words also decode to exactly the values the layout defines, strictly
// increasing, with the sign bit mirroring them: no two words share a value.
TEST(DqtUtilsFloat16, EveryWordRoundTrips)
{
    for (int k : {0, 9, 10, 11, 16}) {
        SCOPED_TRACE(k);
        float previous = -1.0f;
        for (std::uint32_t i = 0; i <= 0xFFFF; ++i) {
            const auto w = static_cast<std::uint16_t>(i);
            const float v = DecodeFloat16(w, k);
            ASSERT_EQ(static_cast<double>(v), w == 0x8000 ? 0.0 : WordValue(w, k)) << std::hex << w;
            const std::uint16_t canonical = w == 0x8000 ? 0x0000 : w;
            ASSERT_EQ(EncodeFloat16(k, v), canonical) << std::hex << w;
            ASSERT_EQ(EncodeFloat16Rounded(k, v), canonical) << std::hex << w;
            if (w <= 0x7FFF) {
                ASSERT_GT(v, previous) << std::hex << w;
                previous = v;
            } else if (w != 0x8000) {
                ASSERT_EQ(v, -DecodeFloat16(static_cast<std::uint16_t>(w & 0x7FFF), k));
            }
        }
    }
}

// Between representable values: truncation takes the word just below, the
// rounded form the nearer one (halves up) wherever 11 mantissa bits hold
// the value (E >= 1); below that the rounding to 11 mantissa bits is
// followed by the truncating shift.
TEST(DqtUtilsFloat16, ValuesBetweenWordsPickTheRightNeighbour)
{
    for (int k : {9, 10, 11, 16}) {
        SCOPED_TRACE(k);
        const double smallest = std::ldexp(1.0, -k);
        const double largest = WordValue(0x7FFF, k);
        // A geometric sweep with a step that lands on no word boundary.
        for (double x = smallest * 0.37; x < largest * 1.5; x *= 1.000731) {
            const auto f = static_cast<float>(x);
            const std::uint16_t t = EncodeFloat16(k, f);
            const std::uint16_t r = EncodeFloat16Rounded(k, f);
            ASSERT_EQ(EncodeFloat16(k, -f), t == 0 ? 0 : (t | 0x8000)) << f;
            if (f >= largest) {
                ASSERT_EQ(t, 0x7FFF) << f;
                ASSERT_EQ(r, 0x7FFF) << f;
                continue;
            }
            const double below = WordValue(t, k);
            const double above = WordValue(static_cast<std::uint16_t>(t + 1), k);
            ASSERT_LE(below, f) << f;
            ASSERT_LT(f, above) << f;
            if (((t >> 11) & 0xF) >= 1) {
                if (t != 0x7FFF) {
                    const bool upper = f - below >= above - f;
                    ASSERT_EQ(r, upper ? t + 1 : t) << f;
                }
            } else {
                // Rounded to 12 significant bits first, then truncated.
                int ex;
                const float fr = std::frexp(f, &ex);
                const auto sig = static_cast<std::uint32_t>(std::ldexp(fr, 24));
                const float g = std::ldexp(static_cast<float>((sig + 0x800) >> 12), ex - 12);
                ASSERT_EQ(r, EncodeFloat16(k, g)) << f;
            }
        }
    }
}

TEST(DqtUtilsFloat16, DecodeScaled16)
{
    struct Case {
        std::uint16_t word;
        std::int32_t value;
    };
    const Case cases[] = {
        {0x0010, 2},        // n = 16, s = 0: 16 / 8
        {0x000C, 16},       // n = 8, s = 4: 8 * 2
        {0x000B, 8},        // s = 3: n itself
        {0x0009, 2},        // s = 1: 8 / 4
        {0x0012, 8},        // n = 16, s = 2: 16 / 2
        {0xFFF8, -1},       // n = -8, s = 0
        {0xFFF9, -2},       // n = -8, s = 1
        {0xFFE8, -3},       // n = -24, s = 0
        {0x7FFF, 524160},   // n = 32760, s = 7
        {0x8007, -524288},  // n = -32768, s = 7
        {0x8000, -4096},    // n = -32768, s = 0
        {0x0007, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeScaled16(c.word), c.value) << std::hex << c.word;
}

}  // namespace
