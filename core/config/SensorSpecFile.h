// The sensor specification file (".SS3"): the readable form of a Kiv3_3
// configuration record, one ini section per part of the record and one key
// per field, in engineering units where the record holds device units.
//
//     [PingSignal]
//     Control=0
//     ...
//     Frequency_kHz=240.038406144983     (500000 / wPeriod; left out for 0)
//     [Capture]
//     SamplingRateIndex=0                (Sampling - 2)
//     [Process]
//     PhaseDetWidth=12                   (samples / MHz of the sampling rate)
//
// Each layout is one table of TIniRecordMap rows (IniRecordMap.h): the
// writer and the reader of the current layout walk the same rows, so they
// cannot drift apart. The older layout (a file without [PreProcess]) has a
// table read only; the oldest (a [PingSignal] without `Symmetry`) is
// refused. The rows of the parts the two generations share (run settings,
// capture, conditioning, time-of-flight methods, blocks, check, controls)
// are relative to their sub-record, so the legacy file uses them too.
//
// Readers fill the caller's record in place: callers read into a copy and
// take it when the whole file has been read. Tables are built once and are
// then read-only (any thread).
#pragma once

#include "core/IniFile.h"
#include "core/IniRecordMap.h"
#include "core/Kiv3_3ConfigRecords.h"
#include "core/LegacyConfigRecords.h"

#include <cstddef>
#include <cstdint>

// What the conversions need of the record beyond the row itself: where the
// record keeps its sampling rate (the sample-window conversions take R from
// there, as read so far or as written).
struct TSpecContext {
    std::size_t samplingOffset = 0;
};

// Unit conversions between the sensor files' keys and the record's fields.
namespace sensorconv {
// kHz <-> ping period: round(500000 / value); a value not above 0, not
// finite, or giving a period outside 1..65535 does not convert (the key's
// default 240 applies). Written as 500000 / period, left out for a period 0.
extern const TIniConversion PingPeriod;
// Sampling index: value + 2 read, field - 2 written.
extern const TIniConversion SamplingIndex;
// µs <-> samples at the record's sampling rate R: round(value x R), field / R.
extern const TIniConversion Samples;
// Hundredths: round(value x 100), field / 100.
extern const TIniConversion Hundredths;
// The compact float with exponent offset 10: EncodeFloat16 (truncating) of
// the value as a 32-bit real, DecodeFloat16 written.
extern const TIniConversion Float16k10;
}  // namespace sensorconv

enum class TSpecLayout {
    Current,  // has [PreProcess]
    Older,    // no [PreProcess], but sections the older layout knows
    Oldest,   // [PingSignal] without `Symmetry`: refused
    Unknown,  // no section any layout knows: not a sensor settings file
};

TSpecLayout Kiv3_3SpecLayout(const TIniFile& ini);

// The current layout's table over SKiv3_3Configuration.
const TIniRecordMap& Kiv3_3SpecMap();
// The older layout's table (read only).
const TIniRecordMap& Kiv3_3OlderSpecMap();

// Writes every section of the current layout, in the file's order; keys
// and sections the layout does not name stay as the ini had them.
void WriteKiv3_3Spec(TIniFile& ini, const SKiv3_3Configuration& record);
// Reads the current layout into `record` (fields no key carries keep their
// values) and sets what the reader sets: the linearisation method lmArray
// and the three time-of-flight method bytes.
void ReadKiv3_3Spec(const TIniFile& ini, SKiv3_3Configuration& record);
// Reads the older layout into `record`; answers the file's [Adjustment]
// `Tension` (default 0.15), which goes to the model, not to the record.
float ReadOlderKiv3_3Spec(const TIniFile& ini, SKiv3_3Configuration& record);

// ---------------------------------------------------------------------------
// The legacy sensor specification file (".SSF") and the older settings
// layouts of the previous meter generation. The ".SSF" current layout shares
// the rows of the run settings, capture, conditioning, the two
// time-of-flight methods, blocks, check and controls with the ".SS3" file;
// [PostProcess] and [Blocks] take what older files kept in [Adjustment] and
// [SoSSpare], [Check] `Control` [AutoSetUp] `Mode`.
//
//     [PingSignal]
//     Control=0
//     ...
//     Frequency_kHz=240.038406144983
//     ...
//     [FullCurve]                        (written only: AdjTable3225)
//     FSV=10
//     P0=...

// The current ".SSF" layout over SLegacyConfiguration.
const TIniRecordMap& LegacySpecMap();
// [FullCurve] over SAdjustmentTable3225 (written only).
const TIniRecordMap& LegacyFullCurveMap();
// The Kiv3_2_25 and Kiv3_2M layouts (read only) over their driver records,
// and the QTX layout over SLegacyConfiguration.
const TIniRecordMap& Legacy3225Map();
const TIniRecordMap& Legacy32MMap();
const TIniRecordMap& LegacyQTXMap();

// A [PingSignal] without `Symmetry`: the QTX electronics' layout.
bool IsQTXLayout(const TIniFile& ini);
// No [PreProcess]: the Kiv3_2_25 or Kiv3_2M layout.
bool IsPreProcessMissing(const TIniFile& ini);
// True when the ini holds a section that one of the legacy layouts knows;
// a file without any is no settings file of this generation.
bool HasLegacySpecSection(const TIniFile& ini);

// Writes the current ".SSF" sections, then [FullCurve] from `table`; keys
// and sections the layout does not name stay.
void WriteLegacySpec(TIniFile& ini, const SLegacyConfiguration& record, const SAdjustmentTable3225& table);
// Reads the current ".SSF" layout into `record` (fields no key carries keep
// their values): the linearisation method becomes lmArray and the two
// time-of-flight methods 0 and 1.
void ReadLegacySpec(const TIniFile& ini, SLegacyConfiguration& record);
// The older readers: fill the record (the caller gives it cleared) and
// answer the file's [Adjustment] `Tension` (default 0.15).
float ReadLegacy3225(const TIniFile& ini, SConfiguration3225& record);
float ReadLegacy32M(const TIniFile& ini, SConfiguration32M& record);
// Clears the record and fills it from the QTX layout.
void ReadLegacyQTX(const TIniFile& ini, SLegacyConfiguration& record);
