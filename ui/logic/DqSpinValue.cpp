/*
 * Implements the spin value's rounding, display text, reading of typed text, stepping and
 * typed-character filter. Integer and hex text and iValue all go through roundHalfEven, which also
 * clamps to the int range. store trims blanks, reads hex or decimal text and keeps the float only
 * when it lies within the limits. A step moves the value only when the result stays within them.
 */
#include "ui/logic/DqSpinValue.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace {

// Half to even, saturated to the int range (the default rounding mode of
// nearbyint is to nearest, ties to even).
long long roundHalfEven(long double value)
{
    // NaN and infinities give 0 rather than a clamped value.
    if (!std::isfinite(value))
        return 0;
    const long double r = std::nearbyint(value);
    // Clamps to the int range: 3e9 gives INT_MAX. Ties go to even: 2.5 gives 2, 3.5 gives 4.
    if (r >= static_cast<long double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (r <= static_cast<long double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<long long>(r);
}

std::string groupThousands(long long value, const std::string& separator)
{
    const bool negative = value < 0;
    // Negating as unsigned gives the magnitude without signed overflow.
    std::string digits = std::to_string(negative ? -static_cast<unsigned long long>(value)
                                                 : static_cast<unsigned long long>(value));
    std::string out;
    const std::size_t n = digits.size();
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[i];
        // A separator follows a digit when the digits still to come are a multiple of three: for
        // 1234567 that is after '1' (six left) and after '4' (three left), giving "1,234,567".
        const std::size_t left = n - 1 - i;
        if (left > 0 && left % 3 == 0)
            out += separator;
    }
    return negative ? "-" + out : out;
}

}  // namespace

int TDqSpinValue::iValue() const
{
    return static_cast<int>(roundHalfEven(value_));
}

std::string TDqSpinValue::text() const
{
    char buffer[128];
    switch (ValueType) {
    case TValueType::vtInt:
        if (Thousands)
            return groupThousands(roundHalfEven(value_), separators.thousands);
        return std::to_string(roundHalfEven(value_));
    case TValueType::vtFloat: {
        // Decimals are clamped to 0..30.
        std::snprintf(buffer, sizeof buffer, "%.*f", Decimal < 0 ? 0 : (Decimal > 30 ? 30 : Decimal),
                      static_cast<double>(value_));
        std::string out = buffer;
        // The '.' snprintf writes becomes the locale's separator: "1.50" turns into "1,50".
        for (char& c : out)
            if (c == '.')
                c = separators.decimal;
        return out;
    }
    case TValueType::vtHex:
        // Negative values show their 32-bit two's-complement pattern: -1 gives "FFFFFFFF".
        std::snprintf(buffer, sizeof buffer, "%X", static_cast<unsigned>(static_cast<std::int32_t>(roundHalfEven(value_))));
        return buffer;
    }
    return "0";
}

bool TDqSpinValue::store(const std::string& typed)
{
    // Blanks around the text do not make it unreadable.
    std::size_t first = typed.find_first_not_of(" \t");
    std::size_t last = typed.find_last_not_of(" \t");
    if (first == std::string::npos)
        return false;
    std::string text = typed.substr(first, last - first + 1);
    long double read = 0;
    if (ValueType == TValueType::vtHex) {
        // A uint32 holds at most eight hex digits, so longer text is refused.
        if (text.size() > 8)
            return false;
        std::uint32_t number = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number, 16);
        if (error != std::errc() || end != text.data() + text.size())
            return false;
        read = number;
    } else {
        // A '.' that is not the locale's separator makes the text unreadable, so it is never
        // misread.
        for (char& c : text) {
            if (c == separators.decimal)
                c = '.';
            else if (c == '.')
                return false;  // not this locale's separator
        }
        // A leading '+' is dropped because from_chars does not accept one.
        if (!text.empty() && text.front() == '+')
            text.erase(text.begin());
        double number = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(number))
            return false;
        read = number;
    }
    // The limits are checked on the float actually kept, so a number that overflows to infinity is
    // refused.
    const float held = static_cast<float>(read);
    if (!std::isfinite(held) || held < MinValue || held > MaxValue)
        return false;
    value_ = held;
    return true;
}

long double TDqSpinValue::stepOf(Step step) const
{
    const long double size = step == Step::Ctrl ? CtrlIncrement : step == Step::Shift ? ShiftIncrement : Increment;
    // The increment is rounded to float precision, matching the held value.
    return static_cast<float>(size);
}

void TDqSpinValue::stepUp(Step step)
{
    // The sum is checked before narrowing, so a step that would pass the limit is skipped whole:
    // at 9 with maximum 10 and step 2, the value stays 9.
    const long double next = static_cast<long double>(value_) + stepOf(step);
    if (next <= MaxValue)
        value_ = static_cast<float>(next);
}

void TDqSpinValue::stepDown(Step step)
{
    const long double next = static_cast<long double>(value_) - stepOf(step);
    if (next >= MinValue)
        value_ = static_cast<float>(next);
}

bool TDqSpinValue::acceptsChar(char32_t c) const
{
    const bool digit = c >= U'0' && c <= U'9';
    switch (ValueType) {
    case TValueType::vtInt:
        return digit || c == U'+' || c == U'-';
    case TValueType::vtFloat:
        // Going through unsigned char keeps a high-byte separator from turning negative.
        return digit || c == U'+' || c == U'-' || c == static_cast<char32_t>(static_cast<unsigned char>(separators.decimal));
    case TValueType::vtHex:
        return digit || (c >= U'A' && c <= U'F') || (c >= U'a' && c <= U'f');
    }
    return false;
}
