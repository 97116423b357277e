#include "core/LCDCodec.h"

#include "core/DqtUtils.h"

#include <cmath>

namespace {

constexpr const char* UnitLegends[8] = {"", "gal", "ml", "kg", "gm", "ltr", "", ""};
constexpr const char* RateLegends[4] = {"", "min", "hr", "sec"};

// The display field has one more place than the record keeps.
constexpr int FieldWidth = 7;

// Values from here on can never fit, whatever the sign; deciding them here
// keeps huge numbers away from the digit conversion.
constexpr double NeverFits = 1e7;

// One character of UTF-8 text as its code point; an invalid byte stands for itself.
std::uint32_t NextChar(const std::string& s, std::size_t& i)
{
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = c;
    if ((c & 0xE0) == 0xC0) { n = 1; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { n = 2; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { n = 3; cp = c & 0x07; }
    if (n == 0 || i + n >= s.size()) {
        ++i;
        return c;
    }
    for (std::size_t k = 1; k <= n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
            ++i;
            return c;
        }
    for (std::size_t k = 1; k <= n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n + 1;
    return cp;
}

}  // namespace

const char* LCDUnitLegend(std::uint8_t unitCode)
{
    return unitCode < 8 ? UnitLegends[unitCode] : "";
}

const char* LCDRateLegend(std::uint8_t rateCode)
{
    return rateCode < 4 ? RateLegends[rateCode] : "";
}

void TLCD_836_100_Lib::UnitsToLCD(std::uint8_t byUnit, std::uint8_t byRate, PSLCDData pLCD) const
{
    if (!pLCD) return;
    pLCD->byRateUnit = static_cast<std::uint8_t>(((byRate & 3) << 4) | (byUnit & 7));
}

void TLCD_836_100_Lib::StringToLCD(const std::string& sText, int iPos, PSLCDData pLCD) const
{
    if (!pLCD) return;
    std::size_t at = 0;
    for (std::uint8_t& ch : pLCD->byNumbers)
        ch = at < sText.size() ? static_cast<std::uint8_t>(NextChar(sText, at) & 0xFF) : ' ';
    // iPos - 1 kept to 8 bits, taken in unsigned arithmetic so that no
    // position (INT_MIN included) can overflow.
    pLCD->byDPPos = static_cast<std::uint8_t>(static_cast<unsigned>(iPos) - 1u);
}

bool TLCD_836_100_Lib::FloatToLCD(float fVal, PSLCDData pLCD) const
{
    if (!pLCD) return false;
    const double value = fVal;
    if (!std::isfinite(value) || std::fabs(value) >= NeverFits) {
        StringToLCD(value < 0 ? NegativeOverflowText : OverflowText, FieldWidth, pLCD);
        return true;
    }
    std::string digits;
    int pos = 0;
    LCDDigitField(FieldWidth, value, digits, pos);
    // The point stays at the field's end only when every place holds an
    // integer digit; the record's six places then cannot show the value.
    if (value != 0 && pos >= FieldWidth) {
        StringToLCD(value < 0 ? NegativeOverflowText : OverflowText, FieldWidth, pLCD);
        return true;
    }
    StringToLCD(digits, pos, pLCD);
    return true;
}
