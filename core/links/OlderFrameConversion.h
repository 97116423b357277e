// The older communication libraries (Kiv3_2_25 and Kiv3_2M) report flow
// frames and measurements in layouts of their own; the rest of the program
// reads only SFlowInfo and SMeasurementExt. These routines turn the one into
// the other. They are plain functions of their arguments so that the links'
// handlers stay short and the conversions can be checked field by field.
//
// The two libraries differ in small ways that matter to a reader of the
// results:
//   - Kiv3_2_25 keeps two private bits in the low end of its result format,
//     which are masked off; Kiv3_2M's byte is taken as it stands.
//   - Kiv3_2_25's ToF window counts 25 samples of lead-in that the shared
//     record does not; Kiv3_2M's window already starts where the shared one
//     does.
//   - Kiv3_2_25 sends 150 difference samples of which the middle 100 are
//     the processed ones; Kiv3_2M sends just those 100.
//   - A Kiv3_2_25 measurement replaces the whole shared measurement (fields
//     this library does not supply read 0); a Kiv3_2M measurement writes
//     only the fields it supplies and leaves the others as they were.
#pragma once

#include <cstdint>

#include "core/MeterRecords.h"
#include "core/OlderLibraryRecords.h"

// Sample offset of the processed window inside the 150-sample capture.
inline constexpr int OlderProcessOffset = 25;

// One difference-phase sample of the older libraries (a scaled 16-bit
// integer) as the compact 16-bit float with exponent offset 16, truncated,
// of the value / 65536. Answered as the 16-bit pattern the shared record
// stores.
std::int16_t OlderPhaseSample(std::int16_t scaled);

// ---------------------------------------------------------------------------
// Kiv3_2_25

// The flow frame on its own: every field the frame has, the others 0.
SFlowInfo FlowInfoFrom3225(const SFlowInfo3225& frame);
// The frame of a measurement, completed from the measurement (time, block
// index, phase, temperature, largest signal).
SFlowInfo FlowInfoFrom3225(const SFlowInfo3225& frame, const SMeasurement3225& meas);
// Replaces the whole of `out` by the measurement; `status` gives the board
// information of the shared frame.
void MeasurementFrom3225(const SMeasurement3225& meas, const SOSStatus& status,
                         SMeasurementExt& out);

// ---------------------------------------------------------------------------
// Kiv3_2M

SFlowInfo FlowInfoFrom32M(const SFlowInfo32M& frame);
SFlowInfo FlowInfoFrom32M(const SFlowInfo32M& frame, const SMeasurement32M& meas);
// Writes the fields the measurement supplies into `out`; every other field
// of `out` keeps its value.
void MeasurementFrom32M(const SMeasurement32M& meas, const SOSStatus& status,
                        SMeasurementExt& out);
