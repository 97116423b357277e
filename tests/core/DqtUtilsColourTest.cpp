// Colours from a hue, the luma/chroma split that dims them, and the cubic
// basis behind the older meters' adjustment curve.
#include "core/DqtUtils.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

constexpr TColor Rgb(unsigned r, unsigned g, unsigned b)
{
    return r | g << 8 | b << 16;
}

TEST(Colours, HueToColourFollowsThreeSinesWithTheHuesSign)
{
    const struct {
        int hue, percent;
        TColor colour;
    } cases[] = {
        {0, 100, Rgb(17, 128, 238)},    // G is 127.5: halves go to even
        {0, 150, Rgb(17, 128, 238)},    // brightness tops out at 255
        {360, 100, Rgb(17, 128, 238)},
        {120, 100, Rgb(128, 238, 17)},
        {-240, 100, Rgb(128, 238, 17)}, // the remainder keeps the sign: -240 is 120 round the circle
        {0, 50, Rgb(9, 64, 118)},       // 50 x 2.55 falls just short of 127.5: V = 127
        {0, 0, Rgb(0, 0, 0)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HueToColour(c.hue, c.percent), c.colour) << c.hue << " at " << c.percent << "%";
}

TEST(Colours, BrightnessScalesLumaAndSaturatedChromaStaysSaturated)
{
    std::uint8_t y = 0;
    std::int8_t c1 = 0, c2 = 0;
    ColourToYCC(Rgb(255, 0, 0), y, c1, c2);
    EXPECT_EQ(y, 76);
    EXPECT_EQ(c1, 127);  // 130.3, limited
    EXPECT_EQ(c2, -44);
    EXPECT_EQ(PackYCC(y, c1, c2), 76u | 127u << 8 | 0xD4u << 16);
    EXPECT_EQ(YCCToColour(PackYCC(y, c1, c2)), Rgb(250, 2, 0));

    const struct {
        TColor colour;
        int percent;
        TColor scaled;
    } cases[] = {
        {Rgb(128, 128, 128), 100, Rgb(128, 128, 128)},
        {Rgb(64, 64, 64), 200, Rgb(128, 128, 128)},
        {Rgb(200, 200, 200), 255, Rgb(255, 255, 255)},  // luma limited to a byte
        {Rgb(128, 128, 128), 0, Rgb(0, 0, 0)},
        // Saturated red loses what its chroma could not hold, at 100 too;
        // at 0 only the chroma is left.
        {Rgb(255, 0, 0), 100, Rgb(250, 2, 0)},
        {Rgb(255, 0, 0), 0, Rgb(174, 0, 0)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScaleBrightness(c.colour, c.percent), c.scaled) << std::hex << c.colour << " at " << std::dec
                                                                  << c.percent << "%";
}

TEST(CubicCurves, CardinalMatrixIsStoredColumnByColumn)
{
    const TSplineMatrix m = CardinalMatrix(0.5f);
    const std::array<float, 4> column1 = {m[4], m[5], m[6], m[7]};
    EXPECT_EQ(column1, (std::array<float, 4>{1.5f, -2.5f, 0.0f, 1.0f}));
    const std::array<float, 4> column0 = {m[0], m[1], m[2], m[3]};
    EXPECT_EQ(column0, (std::array<float, 4>{-0.5f, 1.0f, -0.5f, 0.0f}));
}

TEST(CubicCurves, SegmentCoefficientsPerCoordinateAndKind)
{
    using P = std::array<float, 4>;
    const struct {
        const char* what;
        int kind;
        float tension;
        P x, y;
        P xOut, yOut;
    } cases[] = {
        // Evenly spaced points on a line give the line from P1 to P2, with
        // either basis; x and y are worked separately.
        {"cardinal line", SplineCardinal, 0.5f, {0, 1, 2, 3}, {5, 5, 5, 5}, {1, 1, 0, 0}, {5, 0, 0, 0}},
        {"B-spline line", SplineBSpline, 0.5f, {0, 1, 2, 3}, {0, 2, 4, 6}, {1, 1, 0, 0}, {2, 2, 0, 0}},
        {"any kind but 1 is the B-spline", 7, 0.9f, {0, 1, 2, 3}, {0, 0, 0, 0}, {1, 1, 0, 0}, {0, 0, 0, 0}},
        // With tension 0 the segment leaves and reaches its points flat: a step
        // from 0 to 1 becomes 3u^2 - 2u^3, even between points on a line.
        {"cardinal step", SplineCardinal, 0.0f, {0, 1, 2, 3}, {0, 0, 1, 1}, {1, 0, 3, -2}, {0, 0, 3, -2}},
        // The tension weighs the neighbours: the slope at P1 is t (P2 - P0).
        {"cardinal tension", SplineCardinal, 0.25f, {0, 0, 0, 0}, {0, 0, 4, 4}, {0, 0, 0, 0}, {0, 1, 9, -6}},
    };
    for (const auto& c : cases) {
        P xOut{}, yOut{};
        SplineSegmentCoefficients(c.kind, xOut, yOut, c.y, c.x, c.tension);
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(xOut[k], c.xOut[k], 1e-6) << c.what << ", x coefficient " << k;
            EXPECT_NEAR(yOut[k], c.yOut[k], 1e-6) << c.what << ", y coefficient " << k;
        }
    }
}

}  // namespace
