// The older meters' output-adjustment table: the log-spaced flow scale, the
// bin lookup, and the cardinal spline sampled into it.
#include "core/CubicSpline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

SAdjustment Curve(float tension, float end, std::initializer_list<SAdjStep> knots)
{
    SAdjustment curve{};
    curve.fTension = tension;
    curve.fEnd = end;
    int i = 0;
    for (const SAdjStep& k : knots)
        curve.Points[i++] = k;
    return curve;
}

bool AllOne(const SAdjustmentTable3225& table, int from, int to)
{
    for (int i = from; i <= to; ++i)
        if (table.fValue[i] != 1.0f)
            return false;
    return true;
}

TEST(LogTable, EntriesAndLookup)
{
    const auto& t = LogIndices();
    EXPECT_EQ(t[192], 1.0f);
    EXPECT_EQ(t[144], 0.1f);
    EXPECT_EQ(t[48], 0.001f);
    EXPECT_FLOAT_EQ(t[0], 0.0001f);
    EXPECT_NEAR(t[199], 1.39905, 1e-5);

    const struct {
        float v;
        int index;
    } cases[] = {
        {1.0f, 192},   {0.0f, 0},     {-3.0f, 0},    {0.0001f, 0}, {0.2f, 159},
        {1.0001f, 193}, {t[199], 199}, {5.0f, 199},   {std::numeric_limits<float>::quiet_NaN(), 199},
        {std::numeric_limits<float>::infinity(), 199},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LogTableIndexOf(c.v), c.index) << c.v;
}

TEST(CubicSpline, TableFromTheCurve)
{
    SAdjustmentTable3225 table{};

    // No knot: no correction anywhere, full scale from the curve.
    CalculateCubicSpline(Curve(0.5f, 10.0f, {}), table);
    EXPECT_TRUE(AllOne(table, 0, 199));
    EXPECT_EQ(table.fFSV, 10.0f);

    // Three knots: the span below the first knot keeps 1.0, the curve falls
    // from 1.1 to 0.98 and its last segment bulges just past full scale.
    CalculateCubicSpline(Curve(0.15f, 10.0f, {{2, 1.1f}, {5, 1.0f}, {10, 0.98f}}), table);
    EXPECT_EQ(table.fFSV, 10.0f);
    EXPECT_TRUE(AllOne(table, 0, 158));
    // The values round to 1.099, 0.981 and 0.980.
    EXPECT_NEAR(table.fValue[159], 1.099, 5e-4);
    EXPECT_NEAR(table.fValue[192], 0.981, 5e-4);
    EXPECT_NEAR(table.fValue[193], 0.980, 5e-4);
    EXPECT_TRUE(AllOne(table, 194, 199));
    for (int i = 160; i < 192; ++i) {
        EXPECT_LE(table.fValue[i], table.fValue[i - 1]) << i;  // falls all the way
        EXPECT_GT(table.fValue[i], 0.97f) << i;
    }

    // One knot: the curve leaves it and comes back, all at its own y (the
    // Single sums of 10000 samples round a little).
    CalculateCubicSpline(Curve(0.5f, 10.0f, {{5, 1.2f}}), table);
    int corrected = 0;
    for (int i = 0; i < 200; ++i) {
        const bool atKnot = std::fabs(table.fValue[i] - 1.2f) < 1e-4f;
        EXPECT_TRUE(table.fValue[i] == 1.0f || atKnot) << i;
        corrected += atKnot;
    }
    EXPECT_NEAR(table.fValue[LogTableIndexOf(0.5f)], 1.2f, 1e-4);
    EXPECT_GT(corrected, 0);
    EXPECT_LT(corrected, 5);

    // More than ten points: only the first ten are knots.
    SAdjustment many = Curve(0.3f, 100.0f, {});
    for (int i = 0; i < 20; ++i)
        many.Points[i] = {10.0f * (i + 1), i < 10 ? 1.0f : 5.0f};
    CalculateCubicSpline(many, table);
    for (float v : table.fValue)
        EXPECT_NEAR(v, 1.0f, 1e-6);
}

// The same table from the cardinal basis functions written out, in double
// precision: another road to the numbers, within 1e-4 everywhere.
TEST(CubicSpline, AgreesWithTheBasisFunctionsWrittenOut)
{
    const float s = 0.15f, fsv = 10.0f;
    const double kx[] = {0, 2, 5, 10, 10, 10};
    const double ky[] = {1.1, 1.1, 1.0, 0.98, 0.98, 0.98};
    double sum[200] = {};
    int count[200] = {};
    for (int k = 1; k <= 3; ++k) {
        for (int j = 0; j < 10000; ++j) {
            const double u = j / 10000.0, u2 = u * u, u3 = u2 * u;
            const double b0 = -s * u3 + 2 * s * u2 - s * u;
            const double b1 = (2 - s) * u3 + (s - 3) * u2 + 1;
            const double b2 = (s - 2) * u3 + (3 - 2 * s) * u2 + s * u;
            const double b3 = s * u3 - s * u2;
            const double x = b0 * kx[k - 1] + b1 * kx[k] + b2 * kx[k + 1] + b3 * kx[k + 2];
            const double y = b0 * ky[k - 1] + b1 * ky[k] + b2 * ky[k + 1] + b3 * ky[k + 2];
            const int bin = LogTableIndexOf(static_cast<float>(x / fsv));
            ++count[bin];
            sum[bin] += y;
        }
    }
    SAdjustmentTable3225 table{};
    CalculateCubicSpline(Curve(s, fsv, {{2, 1.1f}, {5, 1.0f}, {10, 0.98f}}), table);
    for (int i = 0; i < 200; ++i)
        EXPECT_NEAR(table.fValue[i], count[i] ? sum[i] / count[i] : 1.0, 1e-4) << i;
}

TEST(CubicSpline, AFullScaleThatIsNotAboveZeroBinsNothing)
{
    const float ends[] = {0.0f, -10.0f, std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN()};
    for (float end : ends) {
        SAdjustmentTable3225 table{};
        CalculateCubicSpline(Curve(0.5f, end, {{2, 1.1f}, {5, 1.0f}}), table);
        EXPECT_TRUE(AllOne(table, 0, 199)) << end;
        EXPECT_EQ(std::memcmp(&table.fFSV, &end, sizeof end), 0) << "fFSV is the curve's end";
    }
}

TEST(CubicSpline, SamplesThatAreNoNumberAreLeftOut)
{
    SAdjustmentTable3225 table{};
    CalculateCubicSpline(Curve(0.5f, 10.0f, {{2, std::numeric_limits<float>::quiet_NaN()}, {5, 1.0f}}), table);
    for (float v : table.fValue)
        EXPECT_FALSE(std::isnan(v));
}

TEST(CubicSpline, TheDriverRecordCarriesTheTable)
{
    SLegacyConfiguration record{};
    record.PostProcess.Linearisation = Curve(0.15f, 10.0f, {{2, 1.1f}, {5, 1.0f}, {10, 0.98f}});
    SAdjustmentTable3225 expected{}, held{};
    CalculateCubicSpline(record.PostProcess.Linearisation, expected);
    SConfiguration3225 r3225{};
    ReadSysConfig3225(record, held, r3225);
    EXPECT_EQ(std::memcmp(&r3225.OutputAdjust, &expected, sizeof expected), 0);
    SConfiguration32M r32M{};
    ReadSysConfig32M(record, held, r32M);
    EXPECT_EQ(std::memcmp(&r32M.OutputAdjust, &expected, sizeof expected), 0);
    EXPECT_EQ(std::memcmp(&held, &expected, sizeof expected), 0);
}

}  // namespace
