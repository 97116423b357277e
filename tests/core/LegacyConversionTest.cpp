// The conversions between the older generation's program record and the
// driver records of the Kiv3_2_25 and Kiv3_2M libraries.
#include "core/LegacyConfigRecords.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "tests/support/RecordChecks.h"

namespace {

// Byte-for-byte equality, naming the first offset that differs.
template <typename Record>
::testing::AssertionResult SameBytes(const Record& actual, const Record& expected)
{
    const auto* a = reinterpret_cast<const unsigned char*>(&actual);
    const auto* e = reinterpret_cast<const unsigned char*>(&expected);
    // Walks every byte, reserved fields included, so a field a conversion forgot to clear fails
    // even where no named field differs; the message gives the first offset and both byte values.
    for (std::size_t i = 0; i < sizeof(Record); ++i)
        if (a[i] != e[i])
            return ::testing::AssertionFailure() << "first difference at offset " << i << ": "
                                                 << int(a[i]) << " instead of " << int(e[i]);
    return ::testing::AssertionSuccess();
}

template <typename Record>
bool ChecksumValid(const Record& r)
{
    // RecordChecksum is recomputed over the record as it now is, so this holds only if the
    // conversion stored the checksum after its last field write.
    return r.wChecksum == RecordChecksum(r);
}

// NaN inputs check that the float-to-integer conversions give 0.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// A program record with every named field set to a value of its own, and
// every other byte (reserved and carried fields) non-zero as well.
SLegacyConfiguration FullProgramRecord()
{
    SLegacyConfiguration c;
    testsupport::fillBytes(c, 0x5A, 13);

    c.RunParameters.wRunCtrl = 0x00A4;
    c.RunParameters.wAmpThreshold = 3900;
    c.RunParameters.wDiffThreshold = 31;
    c.RunParameters.byReporting = 11;
    c.RunParameters.fScale = 1.25f;
    c.RunParameters.fPhaseOffset = -0.75f;

    c.PingSignal.byCycles = 5;
    // Worked: 2000 gives 2000 / 25 = 80 for 3225 and 2000 × 3 / 250 = 24 for 32M; back, 80 × 25
    // and 24 × 250 / 3 are both 2000 again, with no remainder lost.
    c.PingSignal.wPeriod = 2000;  // exact both ways for both libraries
    c.PingSignal.byGain = 90;

    c.Capture.wInterPingDelay = 1400;
    c.Capture.fCaptureDelay = 61.0f;
    c.Capture.byAccumulations = 16;
    // At 3 MHz the 12-sample window and -4-sample offset set below become 4 µs and -4/3 µs in the
    // drivers.
    c.Capture.Sampling = CSamplingRate::sr3MHz;

    c.PreProcess.byFilterIndex = 6;
    c.PreProcess.byGain = 3;

    c.Process.wAnalysisCtrl = 0x1234;
    c.Process.sbPhaseWndOffset = -4;
    c.Process.byPhaseWndWidth = 12;
    c.Process.fDMFreqkHz = 240.5f;
    c.Process.fZeroDetThreshold = 0.125f;

    c.PostProcess.Linearisation.Method = CLinearisationMethod::lmArray;
    c.PostProcess.Linearisation.fTension = 0.5f;
    c.PostProcess.Linearisation.fStart = 0.0f;
    c.PostProcess.Linearisation.fEnd = 10.0f;
    // Twenty knots are set, but only the first ten travel to either driver, so the last ten check
    // that the rest are dropped.
    for (int i = 0; i < 20; ++i) {
        c.PostProcess.Linearisation.Points[i].fXPosition = 1.0f + i;
        c.PostProcess.Linearisation.Points[i].fYValue = 1.0f + 0.01f * i;
    }
    c.PostProcess.SoS.Method = CSoSMethod::smVelocityRatioPolynomial;
    // Only the first three of the 23 coefficients reach the drivers' offset, linear and quadratic
    // terms.
    for (int i = 0; i < 23; ++i) c.PostProcess.SoS.fParams[i] = 0.5f + i;

    c.ToF.fInitialValue = 62.5f;
    c.ToF.Method1.Method = CToFMethod::tfmThreshold;
    c.ToF.Method1.fRecursive = 0.25f;
    c.ToF.Method2.Method = CToFMethod::tfmMonopole;
    c.ToF.Method2.wWidth = 60;
    c.ToF.Method2.wNoiseFloor = 12;
    c.ToF.Method2.fRecursive = 0.5f;
    c.ToF.Reference.fOffset = 1.5f;

    c.Averaging.byNumber = 3;
    c.Averaging.fOffset = 0.25f;
    c.Averaging.fCoeff = 1.125f;

    // 0x23 has bit 4 clear, the program's automatic set-up flag, while the run control word above
    // has bit 2 set, so the tests can see that bit dropped.
    c.Auto.byCheckCtrl = 0x23;  // automatic set-up off
    c.Auto.byWindow = 2;
    c.Auto.wRepeat = 101;
    c.Auto.wThreshold = 9;
    c.Auto.byGainIdealMin = 30;
    c.Auto.byGainIdealMax = 85;
    c.Auto.byHysteresis = 10;
    c.Auto.byAutoPosProp = 7;
    c.Auto.wSearchStart = 4;
    c.Auto.wSearchEnd = 900;
    c.Auto.byDiffThreshold = 13;
    c.Auto.bySignalThreshold = 14;
    c.Auto.byRecFdbck = 30;
    c.Auto.byAGCLimit = 2;

    // Only the first seven of the thirty controls travel.
    for (int i = 0; i < 30; ++i) c.Controls.fReal[i] = 100.0f + i;

    // Computed last, after every field and the filler, so the record starts with a valid checksum.
    c.wChecksum = RecordChecksum(c);
    return c;
}

// The driver fields both libraries fill alike, from a program record.
template <typename Driver>
void ExpectedCommonRead(const SLegacyConfiguration& c, float rate, Driver& e)
{
    // Bit 2 follows the program's automatic set-up flag, which is off in FullProgramRecord, so
    // 0x00A4 becomes 0x00A0.
    e.RunParameters.wControl = c.RunParameters.wRunCtrl & ~0x4;  // automatic set-up is off
    e.RunParameters.wAmpThreshold = c.RunParameters.wAmpThreshold;
    e.RunParameters.wDiffThreshold = c.RunParameters.wDiffThreshold;
    e.RunParameters.fScale = c.RunParameters.fScale;
    e.RunParameters.fPhaseOffset = c.RunParameters.fPhaseOffset;
    e.RunParameters.byReporting = c.RunParameters.byReporting;
    e.WaveformData.byCycles = c.PingSignal.byCycles;
    e.Capture.wInterPingDelay = c.Capture.wInterPingDelay;
    // The 61.0 µs capture delay of FullProgramRecord, rounded to a whole word.
    e.Capture.wCaptureDelay = 61;
    e.Capture.Sampling = c.Capture.Sampling;
    e.Filter.byFilterIndex = c.PreProcess.byFilterIndex;
    e.Filter.byGain = c.PreProcess.byGain;
    // The low byte of wAnalysisCtrl: 0x1234 gives 0x34, and ExpectedCommonWrite brings back only
    // that byte.
    e.Analysis.byMode = 0x34;
    e.Analysis.byAutoPosProp = c.Auto.byAutoPosProp;
    // The difference settings come from Method2; Method1 is not carried, and the initial ToF value
    // goes to a field each driver names differently.
    e.Analysis.wDiffSamples = c.ToF.Method2.wWidth;
    e.Analysis.wDiffNoiseFloor = c.ToF.Method2.wNoiseFloor;
    e.Analysis.fRecursive = c.ToF.Method2.fRecursive;
    e.Analysis.fDMFreqkHz = c.Process.fDMFreqkHz;
    // Samples become µs by dividing by the rate; the 12-sample width and -4-sample offset are
    // literals matching FullProgramRecord, so this helper fits no other record.
    e.Analysis.fPhaseDetWidth = 12 / rate;
    e.Analysis.fPhaseDetOffset = -4 / rate;
    e.Reference.fBodyOffset = c.ToF.Reference.fOffset;
    for (int i = 0; i < 7; ++i) e.Controls.fValues[i] = c.Controls.fReal[i];
    e.SoSAdjust.fOffset = c.PostProcess.SoS.fParams[0];
    e.SoSAdjust.fLinear = c.PostProcess.SoS.fParams[1];
    e.SoSAdjust.fQuadratic = c.PostProcess.SoS.fParams[2];
    e.OutputAdjParams.fFSV = c.PostProcess.Linearisation.fEnd;
    // Each step copies a whole knot, position and value together.
    for (int i = 0; i < 10; ++i) e.OutputAdjParams.Steps[i] = c.PostProcess.Linearisation.Points[i];
    e.Averaging.fOffset = c.Averaging.fOffset;
    e.Averaging.fCoeff = c.Averaging.fCoeff;
    e.Check.byWindow = c.Auto.byWindow;
    e.Check.wRepeat = c.Auto.wRepeat;
    e.Check.wThreshold = c.Auto.wThreshold;
    e.Check.byGainIdealMin = c.Auto.byGainIdealMin;
    e.Check.byGainIdealMax = c.Auto.byGainIdealMax;
    e.Check.byHysteresis = c.Auto.byHysteresis;
    e.Check.wSearchStart = c.Auto.wSearchStart;
    e.Check.wSearchEnd = c.Auto.wSearchEnd;
    e.Check.byDiffThreshold = c.Auto.byDiffThreshold;
    e.Check.bySignalThreshold = c.Auto.bySignalThreshold;
    e.Check.byRecFdbck = c.Auto.byRecFdbck;
}

// The program fields that come back from either driver record; the rest of
// the record is zero.
SLegacyConfiguration ExpectedCommonWrite(const SLegacyConfiguration& c)
{
    // Value-initialised, so every field not set below, spare knots and coefficients included, must
    // come back as zero from either write.
    SLegacyConfiguration e{};
    // The write clears bit 2 as well; the set-up flag comes back through Auto.byCheckCtrl instead.
    e.RunParameters.wRunCtrl = c.RunParameters.wRunCtrl & ~0x4;
    e.RunParameters.wDiffThreshold = c.RunParameters.wDiffThreshold;
    e.RunParameters.fScale = c.RunParameters.fScale;
    e.RunParameters.fPhaseOffset = c.RunParameters.fPhaseOffset;
    e.RunParameters.byReporting = c.RunParameters.byReporting;
    e.PingSignal.byCycles = c.PingSignal.byCycles;
    // Copied straight here because 2000 survives both scalings exactly; most other periods do not.
    e.PingSignal.wPeriod = c.PingSignal.wPeriod;
    // Comes back as 100 whatever the program record held, 90 in FullProgramRecord.
    e.PingSignal.byGain = 100;
    e.Capture.wInterPingDelay = c.Capture.wInterPingDelay;
    // 61.0 survives the trip through a whole-µs word; a fractional delay would not.
    e.Capture.fCaptureDelay = c.Capture.fCaptureDelay;
    // 32M brings it back from the low five bits of its packed byte, so only values up to 31 match
    // here.
    e.Capture.byAccumulations = c.Capture.byAccumulations;
    e.Capture.Sampling = c.Capture.Sampling;
    e.PreProcess.byFilterIndex = c.PreProcess.byFilterIndex;
    e.PreProcess.byGain = c.PreProcess.byGain;
    // Only the low byte: 0x1234 returns as 0x0034.
    e.Process.wAnalysisCtrl = c.Process.wAnalysisCtrl & 0xFF;
    e.Process.sbPhaseWndOffset = c.Process.sbPhaseWndOffset;
    e.Process.byPhaseWndWidth = c.Process.byPhaseWndWidth;
    e.Process.fDMFreqkHz = c.Process.fDMFreqkHz;
    e.PostProcess.Linearisation.fEnd = c.PostProcess.Linearisation.fEnd;
    for (int i = 0; i < 10; ++i) e.PostProcess.Linearisation.Points[i] = c.PostProcess.Linearisation.Points[i];
    for (int i = 0; i < 3; ++i) e.PostProcess.SoS.fParams[i] = c.PostProcess.SoS.fParams[i];
    e.ToF.fInitialValue = c.ToF.fInitialValue;
    e.ToF.Method2.wWidth = c.ToF.Method2.wWidth;
    e.ToF.Method2.wNoiseFloor = c.ToF.Method2.wNoiseFloor;
    e.ToF.Method2.fRecursive = c.ToF.Method2.fRecursive;
    e.ToF.Reference.fOffset = c.ToF.Reference.fOffset;
    e.Averaging.fOffset = c.Averaging.fOffset;
    e.Averaging.fCoeff = c.Averaging.fCoeff;
    e.Auto.byCheckCtrl = c.Auto.byCheckCtrl;
    e.Auto.byWindow = c.Auto.byWindow;
    e.Auto.wRepeat = c.Auto.wRepeat;
    e.Auto.wThreshold = c.Auto.wThreshold;
    e.Auto.byGainIdealMin = c.Auto.byGainIdealMin;
    e.Auto.byGainIdealMax = c.Auto.byGainIdealMax;
    e.Auto.byHysteresis = c.Auto.byHysteresis;
    e.Auto.byAutoPosProp = c.Auto.byAutoPosProp;
    e.Auto.wSearchStart = c.Auto.wSearchStart;
    e.Auto.wSearchEnd = c.Auto.wSearchEnd;
    e.Auto.byDiffThreshold = c.Auto.byDiffThreshold;
    e.Auto.bySignalThreshold = c.Auto.bySignalThreshold;
    e.Auto.byRecFdbck = c.Auto.byRecFdbck;
    for (int i = 0; i < 7; ++i) e.Controls.fReal[i] = c.Controls.fReal[i];
    // The amplitude threshold, SoS method, block number and AGC limit differ by driver and are
    // filled in by each test.
    return e;
}

// Values no conversion writes, a negative full-scale and negative corrections, so a test sees
// whether the table was replaced or left alone.
SAdjustmentTable3225 SentinelTable()
{
    SAdjustmentTable3225 t;
    t.fFSV = -7.0f;
    for (int i = 0; i < 200; ++i) t.fValue[i] = -1.0f - i;
    return t;
}

// ---------------------------------------------------------------------------

TEST(LegacyConversion, RoundTripThrough3225)
{
    const SLegacyConfiguration original = FullProgramRecord();

    SAdjustmentTable3225 adjTable = SentinelTable();
    SConfiguration3225 driver;
    testsupport::fillBytes(driver, 0xC3, 13);  // the read must clear what it does not fill
    // The read also rebuilds adjTable from the linearisation curve, overwriting the sentinel.
    ReadSysConfig3225(original, adjTable, driver);

    SConfiguration3225 expected{};
    ExpectedCommonRead(original, 3.0f, expected);
    // 2000 / 25 = 80.
    expected.WaveformData.wPeriod = 80;
    expected.Capture.byAccumulations = 16;
    // The 3225 record also takes the initial ToF, the check control byte (unchanged here because
    // its bits 4 and 7 are both clear), a second copy of the auto-position proportion and the AGC
    // limit.
    expected.Analysis.fInitialToF = original.ToF.fInitialValue;
    expected.Check.byCheckCtrl = original.Auto.byCheckCtrl;
    expected.Check.byAutoPosProp = original.Auto.byAutoPosProp;
    expected.Check.byAGCLimit = original.Auto.byAGCLimit;
    // The table is recomputed from the curve and carried in the record.
    EXPECT_EQ(adjTable.fFSV, original.PostProcess.Linearisation.fEnd);
    // The read puts the same table into the record and into adjTable.
    EXPECT_TRUE(SameBytes(driver.OutputAdjust, adjTable));
    expected.OutputAdjust = adjTable;
    // Checksum last, over the table too; everything else in expected is zero, so any 0xC3 byte
    // left in driver fails SameBytes.
    expected.wChecksum = RecordChecksum(expected);
    EXPECT_TRUE(SameBytes(driver, expected));
    EXPECT_TRUE(ChecksumValid(driver));

    // Back: the 3225 record's amplitude threshold is not kept, the spare
    // slots and carried fields are cleared, and the table comes along.
    driver.OutputAdjust.fValue[5] = 0.75f;
    adjTable = SentinelTable();
    SLegacyConfiguration back;
    testsupport::fillBytes(back, 0x11, 13);
    WriteSysConfig3225(driver, back, adjTable);

    SLegacyConfiguration expectedBack = ExpectedCommonWrite(original);
    // A 3225 write sets 4000 regardless of the driver's threshold, here 3900.
    expectedBack.RunParameters.wAmpThreshold = 4000;
    // The SoS method is fixed per driver on write; the program's own method is not carried.
    expectedBack.PostProcess.SoS.Method = CSoSMethod::smPartialBiQuadratic;
    // Only the 3225 record brings the AGC limit back; Averaging.byNumber stays zero.
    expectedBack.Auto.byAGCLimit = original.Auto.byAGCLimit;
    expectedBack.wChecksum = RecordChecksum(expectedBack);
    EXPECT_TRUE(SameBytes(back, expectedBack));
    EXPECT_TRUE(ChecksumValid(back));
    EXPECT_TRUE(SameBytes(adjTable, driver.OutputAdjust));
}

TEST(LegacyConversion, RoundTripThrough32M)
{
    const SLegacyConfiguration original = FullProgramRecord();

    SAdjustmentTable3225 adjTable = SentinelTable();
    SConfiguration32M driver;
    testsupport::fillBytes(driver, 0xC3, 13);
    ReadSysConfig32M(original, adjTable, driver);

    SConfiguration32M expected{};
    ExpectedCommonRead(original, 3.0f, expected);
    // 2000 × 3 / 250 = 24.
    expected.WaveformData.wPeriod = 24;
    // Accumulations 16 in the low five bits, block number 3 shifted into the top three: 0x10 |
    // 0x60.
    expected.Capture.byAccumulations = 0x70;  // 16 accumulations, 2^3 blocks
    // The initial ToF goes to fInitialDiffToF, and the check control byte to byMode as it is.
    expected.Analysis.fInitialDiffToF = original.ToF.fInitialValue;
    expected.Check.byMode = original.Auto.byCheckCtrl;
    EXPECT_EQ(adjTable.fFSV, original.PostProcess.Linearisation.fEnd);
    EXPECT_TRUE(SameBytes(driver.OutputAdjust, adjTable));
    expected.OutputAdjust = adjTable;
    expected.wChecksum = RecordChecksum(expected);
    EXPECT_TRUE(SameBytes(driver, expected));
    EXPECT_TRUE(ChecksumValid(driver));

    // Back: the 32M record keeps the amplitude threshold and the block
    // number; the spline table is left as it was.
    const SAdjustmentTable3225 before = SentinelTable();
    adjTable = before;
    SLegacyConfiguration back;
    testsupport::fillBytes(back, 0x11, 13);
    // No table argument: a 32M write cannot touch adjTable, which the last check confirms.
    WriteSysConfig32M(driver, back);

    SLegacyConfiguration expectedBack = ExpectedCommonWrite(original);
    // Unlike 3225, the threshold 3900 comes back.
    expectedBack.RunParameters.wAmpThreshold = original.RunParameters.wAmpThreshold;
    // 0x70 >> 5 = 3.
    expectedBack.Averaging.byNumber = 3;
    expectedBack.PostProcess.SoS.Method = CSoSMethod::smRatioOfSquares;
    expectedBack.wChecksum = RecordChecksum(expectedBack);
    EXPECT_TRUE(SameBytes(back, expectedBack));
    EXPECT_TRUE(ChecksumValid(back));
    EXPECT_TRUE(SameBytes(adjTable, before));
}

TEST(LegacyConversion, EmptyRecordsConvertToTheirFixedValuesOnly)
{
    // All-zero program record: no knots, a zero period, zero delay and zero windows.
    const SLegacyConfiguration zero{};
    SAdjustmentTable3225 adjTable = SentinelTable();

    // No knots: the correction is 1.0 at every flow.
    SConfiguration3225 d3225;
    testsupport::fillBytes(d3225, 0x77, 13);
    ReadSysConfig3225(zero, adjTable, d3225);
    SConfiguration3225 e3225{};
    // With no knots the rebuilt table is 1.0 everywhere and its full-scale 0, the curve end of a
    // zero record; every other field of the driver must be zero, so none of the 0x77 filler may
    // survive.
    for (int i = 0; i < 200; ++i) e3225.OutputAdjust.fValue[i] = 1.0f;
    e3225.wChecksum = RecordChecksum(e3225);
    EXPECT_TRUE(SameBytes(d3225, e3225));

    SConfiguration32M d32M;
    testsupport::fillBytes(d32M, 0x77, 13);
    ReadSysConfig32M(zero, adjTable, d32M);
    SConfiguration32M e32M{};
    // The 32M record gets the same table.
    e32M.OutputAdjust = e3225.OutputAdjust;
    e32M.wChecksum = RecordChecksum(e32M);
    EXPECT_TRUE(SameBytes(d32M, e32M));

    SLegacyConfiguration back;
    testsupport::fillBytes(back, 0x77, 13);
    // A zero 3225 record writes back only the fixed values: threshold 4000, gain 100 and its SoS
    // method.
    WriteSysConfig3225(SConfiguration3225{}, back, adjTable);
    SLegacyConfiguration e{};
    e.RunParameters.wAmpThreshold = 4000;
    e.PingSignal.byGain = 100;
    e.PostProcess.SoS.Method = CSoSMethod::smPartialBiQuadratic;
    e.wChecksum = RecordChecksum(e);
    EXPECT_TRUE(SameBytes(back, e));

    testsupport::fillBytes(back, 0x77, 13);
    WriteSysConfig32M(SConfiguration32M{}, back);
    // The 32M write keeps the record's zero threshold but still sets gain 100 and its own SoS
    // method.
    e.RunParameters.wAmpThreshold = 0;
    e.PostProcess.SoS.Method = CSoSMethod::smRatioOfSquares;
    e.wChecksum = RecordChecksum(e);
    EXPECT_TRUE(SameBytes(back, e));
}

// ---------------------------------------------------------------------------
// Ping period: 500000 / kHz here, 20000 / kHz (3225) and 6000 / kHz (32M) in
// the drivers, with integer division each way.

TEST(LegacyConversion, PingPeriodScalesEachWayAndClampsInsteadOfWrapping)
{
    struct Row {
        std::uint16_t program, in3225, in32M, back3225, back32M;
    };
    // The rows fit period / 25 for 3225 and period × 3 / 250 for 32M, each truncated, and the
    // inverse on the way back: 2083 gives 83 and 24 (24.996 truncated), which return as 83 × 25 =
    // 2075 and 24 × 250 / 3 = 2000; 65535 gives 2621 and 786, returning 65525 and 65500.
    const Row rows[] = {
        {2083, 83, 24, 2075, 2000},  // 240 kHz: the round trip is not exact
        {2000, 80, 24, 2000, 2000},
        {0, 0, 0, 0, 0},
        {65535, 2621, 786, 65525, 65500},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.program);
        SLegacyConfiguration c{};
        c.PingSignal.wPeriod = r.program;
        // One zero table serves every read and write; its contents do not affect the period.
        SAdjustmentTable3225 t{};
        SConfiguration3225 d3225;
        SConfiguration32M d32M;
        ReadSysConfig3225(c, t, d3225);
        ReadSysConfig32M(c, t, d32M);
        EXPECT_EQ(d3225.WaveformData.wPeriod, r.in3225);
        EXPECT_EQ(d32M.WaveformData.wPeriod, r.in32M);

        SLegacyConfiguration back;
        // The same back record takes both writes; each write sets the period again, so the second
        // check sees only the 32M result.
        WriteSysConfig3225(d3225, back, t);
        EXPECT_EQ(back.PingSignal.wPeriod, r.back3225);
        WriteSysConfig32M(d32M, back);
        EXPECT_EQ(back.PingSignal.wPeriod, r.back32M);
    }

    // Driver periods whose scaled value passes 16 bits keep the longest
    // period the field holds, not the wrapped remainder.
    struct Clamp {
        std::uint16_t driver, from3225, from32M;
    };
    // 787 × 250 / 3 = 65583 and 2622 × 25 = 65550 exceed 65535, so both clamp to 65535; 786 × 250
    // / 3 = 65500 and 2621 × 25 = 65525 still fit.
    const Clamp clamps[] = {
        {786, 19650, 65500},
        {787, 19675, 65535},   // 65583 would wrap to 47
        {2621, 65525, 65535},
        {2622, 65535, 65535},  // 65550 would wrap to 14
        {65535, 65535, 65535},
    };
    for (const Clamp& r : clamps) {
        SCOPED_TRACE(r.driver);
        SConfiguration3225 d3225{};
        d3225.WaveformData.wPeriod = r.driver;
        SConfiguration32M d32M{};
        d32M.WaveformData.wPeriod = r.driver;
        SLegacyConfiguration back;
        SAdjustmentTable3225 t{};
        WriteSysConfig3225(d3225, back, t);
        EXPECT_EQ(back.PingSignal.wPeriod, r.from3225);
        // The checksum must cover the clamped period.
        EXPECT_TRUE(ChecksumValid(back));
        WriteSysConfig32M(d32M, back);
        EXPECT_EQ(back.PingSignal.wPeriod, r.from32M);
        EXPECT_TRUE(ChecksumValid(back));
    }
}

// ---------------------------------------------------------------------------
// Sampling rate: windows are samples here and µs in the drivers.

TEST(LegacyConversion, PhaseWindowUsesTheSamplingRateOfTheRecord)
{
    struct Row {
        std::uint8_t sampling;
        float widthUs, offsetUs;
    };
    // Sampling indices 0 to 5 mean 0.5, 1, 2, 3, 4 and 6 MHz, so the 12-sample width is 24, 12, 6,
    // 4, 3 and 2 µs and the -6-sample offset half of that, negative; index 9 falls back to 2 MHz
    // and 0x85 reads as index 5.
    const Row rows[] = {
        {0, 24.0f, -12.0f},  // 0.5 MHz
        {1, 12.0f, -6.0f},
        {2, 6.0f, -3.0f},
        {3, 4.0f, -2.0f},
        {4, 3.0f, -1.5f},
        {5, 2.0f, -1.0f},    // 6 MHz
        {9, 6.0f, -3.0f},    // outside the members: 2 MHz
        {0x85, 2.0f, -1.0f}, // bit 7 is not part of the index
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(int(r.sampling));
        SLegacyConfiguration c{};
        c.Capture.Sampling = static_cast<CSamplingRate>(r.sampling);
        c.Process.byPhaseWndWidth = 12;
        c.Process.sbPhaseWndOffset = -6;
        SAdjustmentTable3225 t{};
        SConfiguration3225 d3225;
        SConfiguration32M d32M;
        ReadSysConfig3225(c, t, d3225);
        ReadSysConfig32M(c, t, d32M);
        EXPECT_FLOAT_EQ(d3225.Analysis.fPhaseDetWidth, r.widthUs);
        EXPECT_FLOAT_EQ(d3225.Analysis.fPhaseDetOffset, r.offsetUs);
        EXPECT_FLOAT_EQ(d32M.Analysis.fPhaseDetWidth, r.widthUs);
        EXPECT_FLOAT_EQ(d32M.Analysis.fPhaseDetOffset, r.offsetUs);
        // The sampling byte itself is copied unchanged, out-of-range value and bit 7 included;
        // only the rate lookup ignores them.
        EXPECT_EQ(static_cast<std::uint8_t>(d3225.Capture.Sampling), r.sampling);

        SLegacyConfiguration back;
        WriteSysConfig3225(d3225, back, t);
        // Whole-sample windows survive the round trip at every rate, the fallback included.
        EXPECT_EQ(back.Process.byPhaseWndWidth, 12);
        EXPECT_EQ(back.Process.sbPhaseWndOffset, -6);
        WriteSysConfig32M(d32M, back);
        EXPECT_EQ(back.Process.byPhaseWndWidth, 12);
        EXPECT_EQ(back.Process.sbPhaseWndOffset, -6);
    }
}

TEST(LegacyConversion, PhaseWindowRoundsHalvesToEvenAndStaysInItsByte)
{
    struct Row {
        std::uint8_t sampling;
        float widthUs, offsetUs;
        std::uint8_t width;
        std::int8_t offset;
    };
    // The write multiplies µs by the rate, rounds halves to even and clamps to the field: at 2 MHz
    // 5.5 gives 6, -2.5 gives -2, 6.5 gives 6 and 3.5 gives 4; at 6 MHz 127.5 rounds to 128 and
    // clamps to 127, 300 and -180 clamp to 255 and -128, -6 gives 0, and NaN gives 0.
    const Row rows[] = {
        {2, 2.75f, -1.25f, 6, -2},   // 5.5 and -2.5
        {2, 3.25f, 1.75f, 6, 4},     // 6.5 and 3.5
        {5, 42.5f, 21.25f, 255, 127}, // exactly 255 and 127.5
        {5, 50.0f, -30.0f, 255, -128}, // 300 and -180 would wrap to 44 and 76
        {5, -1.0f, 30.0f, 0, 127},
        {2, kNaN, kNaN, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.widthUs);
        // Both records are otherwise zero; only the rate and the two windows matter.
        SConfiguration3225 d3225{};
        d3225.Capture.Sampling = static_cast<CSamplingRate>(r.sampling);
        d3225.Analysis.fPhaseDetWidth = r.widthUs;
        d3225.Analysis.fPhaseDetOffset = r.offsetUs;
        SConfiguration32M d32M{};
        d32M.Capture.Sampling = static_cast<CSamplingRate>(r.sampling);
        d32M.Analysis.fPhaseDetWidth = r.widthUs;
        d32M.Analysis.fPhaseDetOffset = r.offsetUs;

        SLegacyConfiguration back;
        SAdjustmentTable3225 t{};
        WriteSysConfig3225(d3225, back, t);
        EXPECT_EQ(back.Process.byPhaseWndWidth, r.width);
        EXPECT_EQ(back.Process.sbPhaseWndOffset, r.offset);
        WriteSysConfig32M(d32M, back);
        EXPECT_EQ(back.Process.byPhaseWndWidth, r.width);
        EXPECT_EQ(back.Process.sbPhaseWndOffset, r.offset);
    }
}

TEST(LegacyConversion, CaptureDelayRoundsHalvesToEvenWithinTheWord)
{
    struct Row {
        float delayUs;
        std::uint16_t word;
    };
    // The read rounds halves to even and clamps to the 16-bit word: 60.5 gives 60, 61.5 gives 62,
    // 0.5 gives 0, -5 gives 0, 65535.4 rounds to 65535, 70000 clamps there, and NaN gives 0.
    const Row rows[] = {
        {60.0f, 60}, {60.5f, 60}, {61.5f, 62}, {0.5f, 0},
        {-5.0f, 0},  // would wrap to 65531
        {65535.4f, 65535}, {70000.0f, 65535}, {kNaN, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.delayUs);
        SLegacyConfiguration c{};
        c.Capture.fCaptureDelay = r.delayUs;
        SAdjustmentTable3225 t{};
        SConfiguration3225 d3225;
        SConfiguration32M d32M;
        ReadSysConfig3225(c, t, d3225);
        ReadSysConfig32M(c, t, d32M);
        EXPECT_EQ(d3225.Capture.wCaptureDelay, r.word);
        EXPECT_EQ(d32M.Capture.wCaptureDelay, r.word);
    }
}

// ---------------------------------------------------------------------------

TEST(LegacyConversion, AmplitudeThresholdIsKeptOnlyThrough32M)
{
    SConfiguration3225 d3225{};
    d3225.RunParameters.wAmpThreshold = 1000;
    SConfiguration32M d32M{};
    d32M.RunParameters.wAmpThreshold = 1000;
    SLegacyConfiguration back;
    SAdjustmentTable3225 t{};
    WriteSysConfig3225(d3225, back, t);
    // The 3225 write replaces the driver's 1000 with its fixed 4000.
    EXPECT_EQ(back.RunParameters.wAmpThreshold, 4000);
    WriteSysConfig32M(d32M, back);
    // The 32M write keeps the driver's value.
    EXPECT_EQ(back.RunParameters.wAmpThreshold, 1000);
}

TEST(LegacyConversion, BlockNumberTravelsInTheTop32MAccumulationBits)
{
    struct Row {
        std::uint8_t accumulations, blocks, in3225, in32M;
    };
    // 32M packs accumulations into the low five bits and the block number into the top three: 16
    // and 3 give 0x70, 31 and 7 give 0xFF, and 0xFF and 0xFF also give 0xFF since the higher bits
    // are cut; 3225 carries the accumulations whole and no block number.
    const Row rows[] = {
        {16, 3, 16, 0x70},
        {31, 7, 31, 0xFF},
        {0xFF, 0xFF, 0xFF, 0xFF},  // only the low 5 and 3 bits travel to 32M
        {0, 0, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(int(r.accumulations));
        SLegacyConfiguration c{};
        c.Capture.byAccumulations = r.accumulations;
        c.Averaging.byNumber = r.blocks;
        SAdjustmentTable3225 t{};
        SConfiguration3225 d3225;
        SConfiguration32M d32M;
        ReadSysConfig3225(c, t, d3225);
        ReadSysConfig32M(c, t, d32M);
        EXPECT_EQ(d3225.Capture.byAccumulations, r.in3225);
        EXPECT_EQ(d32M.Capture.byAccumulations, r.in32M);

        SLegacyConfiguration back;
        WriteSysConfig32M(d32M, back);
        // The 32M write unpacks the byte: low five bits back to accumulations, top three to the
        // block number.
        EXPECT_EQ(back.Capture.byAccumulations, r.in32M & 0x1F);
        EXPECT_EQ(back.Averaging.byNumber, r.in32M >> 5);
        WriteSysConfig3225(d3225, back, t);
        EXPECT_EQ(back.Capture.byAccumulations, r.in3225);
        // The 3225 write sets the block number to zero, overwriting what the 32M write left in the
        // same record.
        EXPECT_EQ(back.Averaging.byNumber, 0);
    }
}

TEST(LegacyConversion, AutomaticSetUpFlagMovesBetweenItsBits)
{
    // Program record: bit 4 of Auto.byCheckCtrl. Drivers: bit 2 of the run
    // control word; 3225 also bit 7 of its check control.
    struct Read {
        std::uint16_t runCtrl;
        std::uint8_t checkCtrl;
        std::uint16_t wControl;
        std::uint8_t check3225, mode32M;
    };
    // On read, wControl bit 2 is set from program bit 4 and cleared otherwise, and the 3225 check
    // byte gets bit 7 set or cleared to match bit 4 (0x10 gives 0x90, 0x80 gives 0x00); the 32M
    // byMode takes the byte unchanged.
    const Read reads[] = {
        {0x0004, 0x00, 0x0000, 0x00, 0x00},  // a stale run-control bit is dropped
        {0x0080, 0x10, 0x0084, 0x90, 0x10},
        {0x0004, 0x90, 0x0004, 0x90, 0x90},
        {0xFFFF, 0x80, 0xFFFB, 0x00, 0x80},  // bit 7 without bit 4 is cleared for 3225
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(int(r.checkCtrl));
        SLegacyConfiguration c{};
        c.RunParameters.wRunCtrl = r.runCtrl;
        c.Auto.byCheckCtrl = r.checkCtrl;
        SAdjustmentTable3225 t{};
        SConfiguration3225 d3225;
        SConfiguration32M d32M;
        ReadSysConfig3225(c, t, d3225);
        ReadSysConfig32M(c, t, d32M);
        EXPECT_EQ(d3225.RunParameters.wControl, r.wControl);
        EXPECT_EQ(d32M.RunParameters.wControl, r.wControl);
        EXPECT_EQ(d3225.Check.byCheckCtrl, r.check3225);
        EXPECT_EQ(d32M.Check.byMode, r.mode32M);
    }

    struct Write {
        std::uint16_t wControl;
        std::uint8_t driverCheck;
        std::uint16_t runCtrl;
        std::uint8_t from3225, from32M;
    };
    // On write, run control loses bit 2 in each row (0x0085 gives 0x0081); for 3225 bit 7 of its
    // check byte decides bit 4 as well (0x80 gives 0x90, 0x10 gives 0x00), while 32M copies byMode
    // back unchanged whatever wControl bit 2 says.
    const Write writes[] = {
        {0x0004, 0x80, 0x0000, 0x90, 0x80},
        {0x0085, 0x10, 0x0081, 0x00, 0x10},
        {0x0000, 0x90, 0x0000, 0x90, 0x90},
    };
    for (const Write& w : writes) {
        SCOPED_TRACE(int(w.driverCheck));
        SConfiguration3225 d3225{};
        d3225.RunParameters.wControl = w.wControl;
        d3225.Check.byCheckCtrl = w.driverCheck;
        SConfiguration32M d32M{};
        d32M.RunParameters.wControl = w.wControl;
        d32M.Check.byMode = w.driverCheck;
        SLegacyConfiguration back;
        SAdjustmentTable3225 t{};
        WriteSysConfig3225(d3225, back, t);
        EXPECT_EQ(back.RunParameters.wRunCtrl, w.runCtrl);
        EXPECT_EQ(back.Auto.byCheckCtrl, w.from3225);
        WriteSysConfig32M(d32M, back);
        EXPECT_EQ(back.RunParameters.wRunCtrl, w.runCtrl);
        EXPECT_EQ(back.Auto.byCheckCtrl, w.from32M);
    }
}

TEST(LegacyConversion, AutoPositionProportionComesFromEachDriversOwnField)
{
    SConfiguration3225 d3225{};
    d3225.Analysis.byAutoPosProp = 1;
    d3225.Check.byAutoPosProp = 2;
    SConfiguration32M d32M{};
    d32M.Analysis.byAutoPosProp = 3;
    d32M.Check.bySpare = 4;
    d32M.Check.byReserved = 5;
    SLegacyConfiguration back;
    SAdjustmentTable3225 t{};
    WriteSysConfig3225(d3225, back, t);
    // 3225 brings back the Check copy, not the Analysis one.
    EXPECT_EQ(back.Auto.byAutoPosProp, 2);
    WriteSysConfig32M(d32M, back);
    // 32M takes the Analysis field; its Check spare and reserved bytes reach neither this nor the
    // AGC limit.
    EXPECT_EQ(back.Auto.byAutoPosProp, 3);
    EXPECT_EQ(back.Auto.byAGCLimit, 0);
}

TEST(LegacyConversion, A32MWriteKeepsTheTableOfAnEarlier3225WriteUntilTheNextRead)
{
    SConfiguration3225 d3225{};
    d3225.OutputAdjust.fFSV = 12.0f;
    for (int i = 0; i < 200; ++i) d3225.OutputAdjust.fValue[i] = 0.5f + i / 1000.0f;
    SAdjustmentTable3225 adjTable{};
    SLegacyConfiguration sysConfig;
    WriteSysConfig3225(d3225, sysConfig, adjTable);
    // The 3225 write copied the record's table into adjTable.
    EXPECT_TRUE(SameBytes(adjTable, d3225.OutputAdjust));

    SConfiguration32M d32M{};
    d32M.OutputAdjust.fFSV = 99.0f;
    // The 32M write has no table argument, so the 3225 table stays although the 32M record carries
    // a full-scale of 99; the program record now holds that record's zero curve.
    WriteSysConfig32M(d32M, sysConfig);
    EXPECT_TRUE(SameBytes(adjTable, d3225.OutputAdjust));

    // The next read recomputes it from the (now knot-less) curve.
    SConfiguration32M out;
    ReadSysConfig32M(sysConfig, adjTable, out);
    // The rebuilt full-scale is the curve end, 0 after the 32M write, not the 99 from that
    // record's own table.
    EXPECT_EQ(adjTable.fFSV, 0.0f);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(adjTable.fValue[i], 1.0f) << i;
}

} // namespace
#include "tests/support/RecordChecks.h"
