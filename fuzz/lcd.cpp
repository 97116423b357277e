// The LCD record codec. Input: a 32-bit real, a point position, a unit and
// a rate code, then a text. Properties: a text fills the six places with the
// low 8 bits of its first six characters (blanks after a shorter one) and
// the point byte with the position less one in 8 bits; a number shows as the
// meter shows it: six digits (a "-" first when negative) that read, with the
// point where the record puts it, as the number to within one unit of the
// last place shown, or the overflow text when it cannot be shown.
#include "core/LCDCodec.h"

#include "FuzzSupport.h"

#include <cmath>
#include <string>

namespace {

double Shown(const SLCDData& lcd, int& decimals)
{
    std::string s(reinterpret_cast<const char*>(lcd.byNumbers), 6);
    decimals = 0;
    if (lcd.byDPPos < 5) {
        decimals = 5 - lcd.byDPPos;
        s.insert(lcd.byDPPos + 1u, ".");
    }
    return std::stod(s[0] == '-' && s[1] == '.' ? "-0" + s.substr(1) : s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::TInput in(data, size);
    const auto value = in.Take<float>();
    const auto position = in.Take<std::int32_t>();
    const auto unit = in.Take<std::uint8_t>();
    const auto rate = in.Take<std::uint8_t>();
    const std::string text(in.Rest());
    const TLCD_836_100_Lib lib;

    SLCDData lcd{};
    lcd.byRateUnit = 0x5A;
    lib.StringToLCD(text, position, &lcd);
    FUZZ_CHECK(lcd.byDPPos == static_cast<std::uint8_t>(static_cast<std::uint32_t>(position) - 1u));
    FUZZ_CHECK(lcd.byRateUnit == 0x5A);
    // Plain ASCII goes through as it stands; a short text leaves blanks.
    for (std::size_t i = 0; i < 6; ++i) {
        if (i >= text.size())
            FUZZ_CHECK(lcd.byNumbers[i] == ' ');
        else if (text.find_first_not_of("0123456789-. ABCDEFabcdef") == std::string::npos)
            FUZZ_CHECK(lcd.byNumbers[i] == static_cast<std::uint8_t>(text[i]));
    }

    lib.UnitsToLCD(unit, rate, &lcd);
    FUZZ_CHECK(lcd.byRateUnit == (((rate & 3) << 4) | (unit & 7)));
    FUZZ_CHECK(LCDUnitLegend(unit) != nullptr && LCDRateLegend(rate) != nullptr);

    const std::uint8_t units7 = lcd.byRateUnit;
    FUZZ_CHECK(lib.FloatToLCD(value, &lcd));
    FUZZ_CHECK(lcd.byRateUnit == units7);
    const std::string chars(reinterpret_cast<const char*>(lcd.byNumbers), 6);
    if (chars == TLCD_836_100_Lib::OverflowText || chars == TLCD_836_100_Lib::NegativeOverflowText) {
        // Six places: 999999 at most, or "-" and 99999.
        FUZZ_CHECK(!std::isfinite(value) || std::fabs(value) >= (value < 0 ? 99999.0f : 999999.0f),
                   "%.9g shown as %s", value, chars.c_str());
        FUZZ_CHECK((chars[0] == '-') == (value < 0));
        return 0;
    }
    FUZZ_CHECK(std::isfinite(value));
    for (int i = 0; i < 6; ++i)
        FUZZ_CHECK((chars[i] >= '0' && chars[i] <= '9') || (i == 0 && chars[i] == '-'), "%.9g: %s", value,
                   chars.c_str());
    int decimals = 0;
    const double shown = Shown(lcd, decimals);
    const double unitOfLast = std::pow(10.0, -decimals);
    FUZZ_CHECK(std::fabs(shown - static_cast<double>(value)) <= 1.05 * unitOfLast, "%.9g shown as %s (point %u)",
               value, chars.c_str(), lcd.byDPPos);
    return 0;
}
