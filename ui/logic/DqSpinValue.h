// The value behind the numeric spin edit: one real number held as a 32-bit
// float, shown as a decimal integer, a real with a fixed number of decimals
// or upper-case hexadecimal, typed or stepped within [MinValue, MaxValue].
//
// Plain data and decisions with no widget: the control hands it the typed
// text and the locale's separators and writes back `text()`. Rounding to an
// integer is half to even. Not thread-safe; one control owns one value.
#pragma once

#include <string>

enum class TValueType { vtInt = 0, vtFloat = 1, vtHex = 2 };

struct TSpinSeparators {
    char decimal = '.';
    std::string thousands = ",";  // may be a multi-byte UTF-8 character
};

class TDqSpinValue {
public:
    TValueType ValueType = TValueType::vtInt;
    bool Thousands = false;
    int Decimal = 0;
    long double MinValue = 0;
    long double MaxValue = 0;
    long double Increment = 1;
    long double ShiftIncrement = 1;
    long double CtrlIncrement = 1;
    TSpinSeparators separators;

    float fValue() const { return value_; }
    int iValue() const;
    void setValue(float value) { value_ = value; }

    // The text for the value in the current form.
    std::string text() const;

    // Reads typed text: digits with the locale's decimal separator (vtInt,
    // vtFloat) or hexadecimal digits (vtHex). True when it was read and lies
    // within the limits (both included); then it is the value. Otherwise
    // nothing changes.
    bool store(const std::string& typed);

    enum class Step { Plain, Shift, Ctrl };
    // One step up or down by the increment for the modifier held; the value
    // moves only when the result stays within the limits.
    void stepUp(Step step);
    void stepDown(Step step);

    // Whether the typed character may enter the box for this value type
    // (control characters are the control's business).
    bool acceptsChar(char32_t c) const;

private:
    long double stepOf(Step step) const;
    float value_ = 0;
};
