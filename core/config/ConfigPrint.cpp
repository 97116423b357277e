/*
 * Turns a TConfigSummary into coloured text lines. Helpers format words as binary, fixed-point or
 * hex, name tables turn control bits into labels, and PrintConfiguration writes the sections in a
 * fixed order, switching colour before each one. The only outside state read is the current meter
 * link, which converts the gain index into a gain value.
 */
#include "core/config/ConfigPrint.h"

#include "core/DqtUtils.h"
#include "core/MeterLink.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace {

std::string Bin16(std::uint16_t value)
{
    return IntToBinStr(value, 16, 4);
}

std::string Fixed(double value, int decimals)
{
    return FormatFixed(value, decimals);
}

// a / b, or 0 when b is 0.
double Ratio(double a, double b)
{
    // With a ping period of 0 the frequency line prints 0.00 instead of dividing by zero, and a
    // recursive coefficient of 0 prints as 1/0.
    return b == 0 ? 0.0 : a / b;
}

std::string UpperHex(unsigned value)
{
    // A 32-bit unsigned needs at most 8 hex digits plus the terminator, so 16 characters always
    // suffice.
    char text[16];
    std::snprintf(text, sizeof text, "%X", value);
    return text;
}

// Each entry's position is the field value it names, so the order must match the bit encoding.
const char* const OutputTypes[] = {"±1, 0 (single resistor)", "±[a,b], 0 (two resistor)",
                                   "±[a,b,c], 0 (three resistor)"};
const char* const WindowShapes[] = {"Step (simple burst)", "Linear (asymmetric triangular)", "Raised Cosine",
                                    "Exponential"};
const char* const NoiseCancellations[] = {"Normal (no special processing)", "Inverted (Up and Down inverted)",
                                          "Alternate (Up and Down alternately inverted)",
                                          "Cyclic (8 member group fully symmetric)"};

template <std::size_t N>
const char* NameAt(const char* const (&names)[N], unsigned index)
{
    // N is deduced from the array. A 2-bit field value of 3 is outside the three-entry OutputTypes
    // table and shows "?", while the four-entry tables cover every 2-bit value.
    return index < N ? names[index] : "?";
}

}  // namespace

const char* OutputTypeName(unsigned index)
{
    return NameAt(OutputTypes, index);
}

const char* WindowShapeName(unsigned index)
{
    return NameAt(WindowShapes, index);
}

const char* NoiseCancellationName(unsigned index)
{
    return NameAt(NoiseCancellations, index);
}

int FilterCutOff(unsigned index)
{
    // The value rises in three steps: index 0 gives 70 and 6 gives 100; 7 gives 110 and 26 gives
    // 300; 27 gives 320 and 31 gives 400.
    if (index <= 6) return 70 + 5 * static_cast<int>(index);
    if (index <= 26) return 110 + 10 * static_cast<int>(index - 7);
    if (index <= 31) return 320 + 20 * static_cast<int>(index - 27);
    return 0;
}

void PrintConfiguration(const TConfigSummary& s, TColourListSink& Prn)
{
    Prn.Clear();
    TColor colour = clBlack;
    // Each line uses the colour set by the last hue call. The initial clBlack is never printed
    // because hue(120) runs first.
    const auto hue = [&colour](int h) { colour = HueToColour(h, 100); };
    const auto line = [&](const std::string& text) { Prn.Add(colour, text); };
    // The coefficient is shown as its reciprocal, rounded to a whole number: fRecursive 0.125
    // prints Filter=1/8.
    const auto filterLine = [&](float fRecursive, std::uint16_t wSelection, float fOffset) {
        line("    Filter=1/" + Fixed(Ratio(1.0, fRecursive), 0) + " Sel=" + UpperHex(wSelection) +
             " Offset=" + Fixed(fOffset, 1) + "μs");
    };

    hue(120);
    line("Ping: Ctl=[" + Bin16(s.wPingCtrl) + "]");
    // The frequency is 500000 / wPeriod: a period of 2500 prints Freq=200.00kHz.
    line("  Cycles=" + std::to_string(s.byCycles) + " Phase Offset=" + std::to_string(s.iPhase) +
         "° Freq=" + Fixed(Ratio(500000.0, s.wPeriod), 2) + "kHz");
    // Gain is shown in hundredths and the offset in tenths: byPingGain 150 gives 1.5, and sbOffset
    // -25 gives -2.5.
    line("  Ping Gain=" + Fixed(s.byPingGain / 100.0, 1) + " Ping Offset=" + Fixed(s.sbOffset / 10.0, 1) +
         "%° Slope=" + std::to_string(s.byAttack) + "%");
    line(std::string("  Output Type=") + OutputTypeName((s.wPingCtrl >> 2) & 3));
    line(std::string("  Window=") + WindowShapeName(s.wPingCtrl & 3));

    hue(280);
    line("Capture: Ctl=[" + Bin16(s.wAcqCtrl) + "]");
    line("  Accumulations=" + std::to_string(s.byAccumulations) + " Sampling Rate=" + Fixed(s.samplingRateMHz, 3) +
         "MHz");
    line("  Offset=" + Fixed(s.fCaptureDelay, 1) + "μs Demod Freq=" + Fixed(s.fDMFreqkHz, 2) + "kHz");
    std::string blocks;
    // The auto-blocks run bit overrides the count; otherwise byNumber 0-7 gives 2^n blocks (1 to
    // 128), and a larger value shows "?" instead of being shifted.
    if (s.wRunCtrl & RunCtrlAutoBlocks)
        blocks = "Auto";
    else if (s.byNumber <= 7)
        blocks = std::to_string(1 << s.byNumber);
    else
        blocks = "?";
    line("  Interping=" + std::to_string(s.wInterPingDelay) + "μs Blocks=" + blocks);
    line(std::string("  Noise Cancellation=") + NoiseCancellationName(s.wAcqCtrl & 3));

    hue(440);
    line("Filter:");
    std::string filter;
    // Index 255 means the filter is off. Otherwise the cut-off is rate × factor / 2: index 10 at
    // 2.0 MHz is 2.0 × 140 / 2, printed as 140kHz.
    if (s.byFilterIndex == 255)
        filter = "Off";
    else if (s.byFilterIndex <= 31)
        filter = Fixed(Round(s.samplingRateMHz * FilterCutOff(s.byFilterIndex) / 2.0), 0) + "kHz";
    else
        filter = "?";
    // Without a current link, such as in tests, the gain prints as 0.0.
    const float gain = TMeterLink::link ? TMeterLink::link->GainValueFromIndex(s.byGain) : 0.0f;
    line("  Filter=" + filter + " Gain Setting Index=" + Fixed(gain, 1));

    hue(600);
    line("ToF: Ctl=[" + Bin16(s.wToFCtrl) + "]" + " Initial=" + Fixed(s.fInitialValue, 1) + "μs");
    hue(555);
    line("  Method 1: (Threshold) Ctl=[" + Bin16(s.threshold.wCtrl) + "]");
    filterLine(s.threshold.fRecursive, s.threshold.wSelection, s.threshold.fOffset);
    line("    Threshold=" + std::to_string(s.threshold.byThreshold) + "%");
    hue(510);
    line("  Method 2: (Monpole) Ctl=[" + Bin16(s.monopole.wCtrl) + "]");
    filterLine(s.monopole.fRecursive, s.monopole.wSelection, s.monopole.fOffset);
    line("    Width=" + std::to_string(s.monopole.wWidth) + " samples, Floor=" + std::to_string(s.monopole.wNoiseFloor));
    // The side-band section is printed only when the summary was filled from a record that has
    // one.
    if (s.hasSideband) {
        hue(465);
        line("  Method 4: (Sideband) Ctl=[" + Bin16(s.sideband.wCtrl) + "]");
        filterLine(s.sideband.fRecursive, s.sideband.wSelection, s.sideband.fOffset);
        line("    FilterIndx=" + std::to_string(s.sideband.byFilters) + " PhaseAdj=" +
             std::to_string(s.sideband.iPhaseSep) + "% Rpt=" + std::to_string(s.sideband.byRepeat));
    }

    hue(760);
    line("Analysis: Ctl=[" + Bin16(s.wAnalysisCtrl) + "]");
    line("  WndOff=" + std::to_string(s.sbPhaseWndOffset) + " WndWidth=" + std::to_string(s.byPhaseWndWidth));
    line("  DMFreq=" + Fixed(s.fDMFreqkHz, 1) + "kHz");

    hue(920);
    line("Calibration: Ctl=[" + Bin16(s.wCorCtrl) + "]");

    hue(1080);
    line("Output Adjustment:");
    const SAdjustment& lin = s.linearisation;
    line("  Tension=" + Fixed(lin.fTension, 1) + " Str=" + Fixed(lin.fStart, 1) + "μs End=" + Fixed(lin.fEnd, 1) +
         "μs");
    // Exactly ten curve points are printed, each coordinate with two decimals.
    for (int i = 0; i < 10; ++i)
        line("  (" + Fixed(lin.Points[i].fXPosition, 2) + ", " + Fixed(lin.Points[i].fYValue, 2) + ")");

    hue(1240);
    line("Speed of Sound Adjustment: TBD");
}
