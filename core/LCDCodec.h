// The LCD record codec: fills the 8-byte record of what the meter's own LCD
// shows (six characters, decimal point, unit and rate legends) from a text
// or a number, for meters that do not send their display themselves.
#pragma once

#include <cstdint>
#include <string>

#include "core/MeterRecords.h"

// The operator interface's name for the meter's display record; the same
// bytes, so a received SLCDDisplay is shown as it is.
using SLCDData = SLCDDisplay;
using PSLCDData = SLCDData*;

// Legends under the digits: unit code (low nibble of byRateUnit, 8 entries)
// and rate code (high nibble, 4 entries). Codes beyond the tables give empty
// text. The rate legend is shown behind "/ ".
const char* LCDUnitLegend(std::uint8_t unitCode);
const char* LCDRateLegend(std::uint8_t rateCode);

class TLCD_836_100_Lib {
public:
    // byRateUnit := (byRate and 3) shl 4 or (byUnit and 7); the rest stays.
    void UnitsToLCD(std::uint8_t byUnit, std::uint8_t byRate, PSLCDData pLCD) const;

    // The first six characters of sText (the low 8 bits of each; blanks for
    // a shorter text) and byDPPos := iPos - 1 in 8 bits, so iPos 1 lights the
    // point after the first character and iPos <= 0 or >= 7 lights none.
    void StringToLCD(const std::string& sText, int iPos, PSLCDData pLCD) const;

    // The value as the meter shows it: seven-place digit field ("-" in the
    // first place of a negative value), of which the first six places reach
    // the record; byRateUnit stays. A value that needs all seven places or
    // more cannot be shown in six, and shows OverflowText (NegativeOverflowText
    // below zero) with no point, never the leading digits of a different
    // number; so do infinities and not-a-number. True unless pLCD is null.
    bool FloatToLCD(float fVal, PSLCDData pLCD) const;

    static constexpr const char* OverflowText = "Ovf   ";
    static constexpr const char* NegativeOverflowText = "-Ovf  ";
};
