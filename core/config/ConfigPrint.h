// The printed summary of a configuration record that both models give
// (Print): the values it shows, gathered from either record, and the lines.
#pragma once

#include "core/Kiv3_3ConfigRecords.h"
#include "core/config/ColourListSink.h"

#include <cstdint>

struct TConfigSummary {
    // Ping
    std::uint16_t wPingCtrl = 0;
    std::uint8_t byCycles = 0;
    std::int16_t iPhase = 0;
    std::uint16_t wPeriod = 0;
    std::uint8_t byPingGain = 0;
    std::int8_t sbOffset = 0;
    std::uint8_t byAttack = 0;
    // Capture
    std::uint16_t wAcqCtrl = 0;
    std::uint8_t byAccumulations = 0;
    float samplingRateMHz = 0;
    float fCaptureDelay = 0;
    float fDMFreqkHz = 0;
    std::uint16_t wInterPingDelay = 0;
    std::uint16_t wRunCtrl = 0;
    std::uint8_t byNumber = 0;
    // Filter
    std::uint8_t byFilterIndex = 0;
    std::uint8_t byGain = 0;
    // Time of flight; the older record has no side-band method in the summary.
    std::uint16_t wToFCtrl = 0;
    float fInitialValue = 0;
    SToFThreshold threshold{};
    SToFMonopole monopole{};
    bool hasSideband = false;
    SToFSideBand sideband{};
    // Analysis
    std::uint16_t wAnalysisCtrl = 0;
    std::int8_t sbPhaseWndOffset = 0;
    std::uint8_t byPhaseWndWidth = 0;
    // Calibration and output adjustment
    std::uint16_t wCorCtrl = 0;
    SAdjustment linearisation{};
};

// Gathers the summary from a record's parts; the two record families name
// their parts differently but give them the same fields.
template <class Ping, class Capture, class Run, class Averaging, class Filter, class Analysis, class Correction>
void FillSummary(TConfigSummary& s, const Ping& ping, const Capture& capture, const Run& run,
                 const Averaging& averaging, const Filter& filter, const Analysis& analysis,
                 const Correction& correction)
{
    s.wPingCtrl = ping.wPingCtrl;
    s.byCycles = ping.byCycles;
    s.iPhase = ping.iPhase;
    s.wPeriod = ping.wPeriod;
    s.byPingGain = ping.byGain;
    s.sbOffset = ping.sbOffset;
    s.byAttack = ping.byAttack;
    s.wAcqCtrl = capture.wAcqCtrl;
    s.byAccumulations = capture.byAccumulations;
    s.fCaptureDelay = capture.fCaptureDelay;
    s.wInterPingDelay = capture.wInterPingDelay;
    s.fDMFreqkHz = analysis.fDMFreqkHz;
    s.wRunCtrl = run.wRunCtrl;
    s.byNumber = averaging.byNumber;
    s.byFilterIndex = filter.byFilterIndex;
    s.byGain = filter.byGain;
    s.wAnalysisCtrl = analysis.wAnalysisCtrl;
    s.sbPhaseWndOffset = analysis.sbPhaseWndOffset;
    s.byPhaseWndWidth = analysis.byPhaseWndWidth;
    s.wCorCtrl = correction.wCorCtrl;
    s.linearisation = correction.Linearisation;
}

// Empties the list and adds the summary, each section in its own colour
// (HueToColour at brightness 100). Values no name table holds show "?", a
// division by 0 shows 0; the filter line asks the current link for the gain
// value of the gain index (0.0 without a link).
void PrintConfiguration(const TConfigSummary& s, TColourListSink& Prn);

// The texts of the ping's output type (bits 2-3 of wPingCtrl), window shape
// (bits 0-1) and the capture's noise cancellation (bits 0-1 of wAcqCtrl);
// "?" outside the tables.
const char* OutputTypeName(unsigned index);
const char* WindowShapeName(unsigned index);
const char* NoiseCancellationName(unsigned index);
// The receive filter's cut-off factor of filter index 0-31 (70 ... 400); 0
// outside.
int FilterCutOff(unsigned index);
