// The output-adjustment table of the older meters, sampled from the
// linearisation curve (CalculateCubicSpline, declared with the conversions
// in LegacyConfigRecords.h), and the log-spaced flow scale it is binned on.
//
// The table has 200 entries; entry i is the correction factor at the flow
// LogIndices()[i] x fFSV, where LogIndices()[i] = 10^((i - 192) / 48): entry
// 192 is full scale, entry 0 a ten-thousandth of it, entry 199 about 1.399
// times it.
//
// CalculateCubicSpline draws a cardinal spline of the curve's tension
// through its knots (the points up to the first whose x is 0, at most ten),
// with a knot (0, first y) before them and the last knot doubled after them,
// samples each segment at 10000 steps and averages the samples' y per bin of
// x / fFSV. Bins no sample reaches keep 1.0 (no correction), and so does the
// span between flow 0 and the first knot. The last segment leaves the last
// knot and returns to it, so its bins just past full scale get samples too.
// A full-scale value (the curve's fEnd) that is not above 0 or not finite
// bins nothing: the whole table stays 1.0. Samples whose x or y is not a
// finite number are left out.
#pragma once

#include "core/LegacyConfigRecords.h"

#include <array>

inline constexpr int LogTableSize = 200;

// 10^((i - 192) x 4 / 192), computed in extended precision, as Singles.
const std::array<float, LogTableSize>& LogIndices();

// The smallest i in 0..199 with LogIndices()[i] >= v; 199 when there is none
// (and for a v that is not a number).
int LogTableIndexOf(float v);
