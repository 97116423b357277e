/*
 * Builds the log-spaced flow scale once and turns a linearisation curve into a 200-entry
 * correction table: each cardinal-spline segment through the curve's knots is sampled, the samples
 * are binned by x as a fraction of full scale, and each reached bin takes the mean y of its
 * samples.
 */
#include "core/CubicSpline.h"

#include "core/DqtUtils.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>

namespace {

constexpr int SamplesPerSegment = 10000;
constexpr std::size_t MaxKnots = 10;

struct TKnot {
    float x;
    float y;
};

}  // namespace

const std::array<float, LogTableSize>& LogIndices()
{
    static const std::array<float, LogTableSize> table = [] {
        std::array<float, LogTableSize> t{};
        for (int i = 0; i < LogTableSize; ++i)
            t[i] = static_cast<float>(std::pow(10.0L, static_cast<long double>(i - 192) * 4 / 192));
        return t;
    }();
    return table;
}

int LogTableIndexOf(float v)
{
    if (std::isnan(v))
        return LogTableSize - 1;
    const auto& table = LogIndices();
    // The table rises with i, so lower_bound finds the first entry not below v; any v at or below
    // 10^-4 lands in bin 0.
    const auto found = std::lower_bound(table.begin(), table.end(), v);
    if (found == table.end())
        return LogTableSize - 1;
    return static_cast<int>(found - table.begin());
}

void CalculateCubicSpline(const SAdjustment& curve, SAdjustmentTable3225& table)
{
    // Filled with 1.0 first, so every early return and every bin no sample reaches leaves no
    // correction.
    for (float& value : table.fValue)
        value = 1.0f;
    const float fFSV = curve.fEnd;
    table.fFSV = fFSV;
    if (!std::isfinite(fFSV) || !(fFSV > 0.0f))
        return;

    // Knots, with P0 before them and the last one doubled after them.
    TKnot knots[MaxKnots + 3];
    std::size_t n = 0;
    while (n < MaxKnots && curve.Points[n].fXPosition != 0.0f) {
        knots[n + 1] = {curve.Points[n].fXPosition, curve.Points[n].fYValue};
        ++n;
    }
    if (n == 0)
        return;
    // Segment k uses knots k-1 to k+2, so knot 0 at flow 0 supplies the first segment's lead-in
    // and two copies of the last knot supply the last segment's.
    knots[0] = {0.0f, knots[1].y};
    knots[n + 1] = knots[n];
    knots[n + 2] = knots[n];

    float sum[LogTableSize] = {};
    int count[LogTableSize] = {};
    const float tension = curve.fTension;
    for (std::size_t k = 1; k <= n; ++k) {
        const std::array<float, 4> xs = {knots[k - 1].x, knots[k].x, knots[k + 1].x, knots[k + 2].x};
        const std::array<float, 4> ys = {knots[k - 1].y, knots[k].y, knots[k + 1].y, knots[k + 2].y};
        std::array<float, 4> cx{}, cy{};
        SplineSegmentCoefficients(SplineCardinal, cx, cy, ys, xs, tension);
        for (int j = 0; j < SamplesPerSegment; ++j) {
            const long double t = static_cast<float>(j) / static_cast<float>(SamplesPerSegment);
            const float x = static_cast<float>(((cx[3] * t + cx[2]) * t + cx[1]) * t + cx[0]);
            const float y = static_cast<float>(((cy[3] * t + cy[2]) * t + cy[1]) * t + cy[0]);
            if (!std::isfinite(x) || !std::isfinite(y))
                continue;
            // For x equal to fFSV the ratio is 1.0, the exact value of entry 192, so that sample
            // lands in bin 192.
            const int bin = LogTableIndexOf(x / fFSV);
            ++count[bin];
            sum[bin] += y;
        }
    }
    for (int i = 0; i < LogTableSize; ++i)
        if (count[i] > 0)
            table.fValue[i] = sum[i] / static_cast<float>(count[i]);
}
