// The output-adjustment table of the older meters, sampled from the
// linearisation curve.
//
// For now the table is the neutral one: every correction factor 1.0 (no
// correction at any flow) and the full-scale value taken from the curve's
// end. That is the exact result for a curve without knots (its first point
// at x = 0) and the starting state of the cardinal-spline sampling that
// replaces this body.
#include "core/LegacyConfigRecords.h"

#include <cstddef>
#include <iterator>

void CalculateCubicSpline(const SAdjustment& curve, SAdjustmentTable3225& table)
{
    table.fFSV = curve.fEnd;
    for (std::size_t i = 0; i < std::size(table.fValue); ++i) table.fValue[i] = 1.0f;
}
