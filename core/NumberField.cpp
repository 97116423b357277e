#include "core/NumberField.h"

#include "core/DqtUtils.h"

#include <charconv>
#include <cfloat>
#include <cmath>
#include <system_error>

namespace {

// Whether a number of the field's form (sign, digits with at most one "."
// and an optional exponent), which a 64-bit real cannot hold, is below its
// smallest magnitude rather than above its largest: the power of ten of its
// first significant digit is negative. The exponent is taken only as far as
// its size matters.
bool RoundsToZero(const std::string& s)
{
    std::size_t i = s[0] == '+' || s[0] == '-' ? 1 : 0;
    long long power = 0;
    bool significant = false, afterPoint = false;
    for (; i < s.size() && s[i] != 'e' && s[i] != 'E'; ++i) {
        if (s[i] == '.') {
            afterPoint = true;
        } else if (!significant && s[i] == '0') {
            if (afterPoint)
                --power;
        } else {
            if (!significant)
                power += afterPoint ? -1 : 0;
            else if (!afterPoint)
                ++power;
            significant = true;
        }
    }
    long long exponent = 0;
    if (i < s.size()) {
        ++i;
        const bool negative = s[i] == '-';
        if (s[i] == '+' || s[i] == '-')
            ++i;
        for (; i < s.size(); ++i)
            if (exponent < 1000000000)
                exponent = exponent * 10 + (s[i] - '0');
        if (negative)
            exponent = -exponent;
    }
    return significant && power + exponent < 0;
}

}  // namespace

bool ReadNumberField(const std::string& text, const TNumberRange& range, double& value)
{
    std::size_t begin = text.find_first_not_of(" \t");
    std::size_t end = text.find_last_not_of(" \t");
    if (begin == std::string::npos)
        return false;
    std::string s = text.substr(begin, end - begin + 1);
    std::size_t i = 0;
    if (s[i] == '+' || s[i] == '-')
        ++i;
    int digits = 0, separators = 0;
    for (; i < s.size(); ++i) {
        const char ch = s[i];
        if (ch >= '0' && ch <= '9') {
            ++digits;
        } else if (ch == '.' || ch == ',') {
            if (++separators > 1 || range.whole)
                return false;
            s[i] = '.';
        } else {
            break;
        }
    }
    if (digits == 0)
        return false;
    if (i < s.size()) {
        if (range.whole || (s[i] != 'e' && s[i] != 'E'))
            return false;
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        const std::size_t expStart = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i;
        if (i == expStart || i != s.size())
            return false;
    }
    const char* first = s.data();
    if (*first == '+')
        ++first;
    double v = 0;
    const auto [ptr, ec] = std::from_chars(first, s.data() + s.size(), v);
    if (ptr != s.data() + s.size())
        return false;
    if (ec == std::errc::result_out_of_range) {
        // Too small for a 64-bit real: the number is the 0 it rounds to
        // ("1e-400" is as much a number as "1e-46"); too large, none.
        if (!RoundsToZero(s))
            return false;
        v = s[0] == '-' ? -0.0 : 0.0;
    } else if (ec != std::errc()) {
        return false;
    }
    return NumberInRange(v, range, value);
}

bool NumberInRange(double v, const TNumberRange& range, double& held)
{
    if (!std::isfinite(v))
        return false;
    double checked = v;
    if (range.single) {
        // Past the largest real by half a step or more it would round to
        // infinity (and the conversion would be undefined).
        if (std::fabs(v) >= static_cast<double>(FLT_MAX) + 0x1p103)
            return false;
        const float f = static_cast<float>(v);
        v = f;
        checked = std::fpclassify(f) == FP_SUBNORMAL ? 0.0 : v;
    }
    if (checked < range.lo || checked > range.hi || (range.aboveLo && checked == range.lo))
        return false;
    // A number the field holds as 0 is the 0 itself: no subnormal, no -0.
    held = checked == 0 ? 0.0 : v;
    return true;
}

std::string NumberRangeHint(const TNumberRange& range)
{
    // A whole bound as it would be typed, a large one with its power of ten
    // ("1e9": six significant digits would show it as "Ovf", and all its
    // digits do not fit the status panel); any other to six digits.
    auto text = [](double v) {
        if (std::fabs(v) >= 1e15) {
            // Six digits and the power of ten ("3.40282e38", the largest
            // 32-bit real).
            const int exponent = static_cast<int>(std::floor(std::log10(std::fabs(v))));
            return SigDigitsStr(6, v / std::pow(10.0, exponent)) + "e" + std::to_string(exponent);
        }
        if (v != std::nearbyint(v))
            return SigDigitsStr(6, v);
        auto n = static_cast<long long>(v);
        int exponent = 0;
        if (n <= -1000000 || n >= 1000000)
            while (n % 10 == 0) {
                n /= 10;
                ++exponent;
            }
        return std::to_string(n) + (exponent ? "e" + std::to_string(exponent) : std::string());
    };
    std::string hint = range.whole ? "Enter a whole number " : "Enter a number ";
    if (range.aboveLo)
        hint += "above " + text(range.lo) + " and up to " + text(range.hi);
    else
        hint += "from " + text(range.lo) + " to " + text(range.hi);
    return hint;
}
