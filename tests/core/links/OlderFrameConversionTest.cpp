// The conversions of the older libraries' flow frames and measurements into
// the program's shared records: which bits survive, where the nibbles go,
// which window offsets apply, what each library clears, and the waveform
// sample conversion.
#include "core/links/OlderFrameConversion.h"

#include "core/DqtUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numbers>

#include "tests/support/RecordChecks.h"

namespace {

// Returns true only when every byte of the object's representation, padding included, equals
// value. The tests use it to tell blocks a conversion cleared to 0 from blocks it left at the 0xAA
// filler.
template <typename Record>
bool AllBytes(const Record& r, unsigned char value)
{
    // Reading the object through unsigned char pointers is the form the language permits for
    // inspecting any object's bytes.
    const auto* b = reinterpret_cast<const unsigned char*>(&r);
    for (std::size_t i = 0; i < sizeof r; ++i)
        if (b[i] != value)
            return false;
    return true;
}

// Gives the raw bit pattern of a float, so a float field can be checked against the 0xAA filler
// bit for bit rather than by float comparison.
std::uint32_t Bits(float f)
{
    std::uint32_t u;
    // The copy takes exactly 4 bytes, so this assumes a 4-byte float; memcpy avoids reading the
    // float through an int pointer.
    std::memcpy(&u, &f, 4);
    return u;
}

// A flow frame whose every field has a value of its own.
template <typename Frame>
Frame SampleFrame()
{
    Frame f;
    // The support helper first fills the frame's bytes, so blocks no line below sets (Analog,
    // Digital, Stats, LCD, bySignal) carry contents of their own that the memcmp checks can match.
    testsupport::fillBytes(f, 0x31, 7);
    f.byResultInfo = 0x5B;
    f.Batch = CBatchState::bsPaused;
    f.Relay = CRelayState::rsOn;
    f.byGain = 0x36;
    f.fFlowLPS = 1.5f;
    // A nonzero litre counter makes the later check that deprecated_dwTotalLitres reads 0
    // meaningful.
    f.dwTotalLitres = 0xDEADBEEF;
    f.fFilteredFlow = 1.25f;
    f.fFlow = 90.0f;
    f.fTotal = 1234.5f;
    f.LCDCurrent = CLCDCurrentDisplay::lcdTotal;
    f.byFlowStatus = 0xC3;
    return f;
}

// The fields every frame conversion copies as they stand, and the ones it
// must leave 0.
template <typename Frame>
void ExpectCopiedFrame(const SFlowInfo& info, const Frame& f)
{
    // wStatus is compared with the 8-bit byFlowStatus, so after promotion the status byte must
    // arrive as its value, e.g. 0xC3 becomes 0x00C3.
    EXPECT_EQ(info.wStatus, f.byFlowStatus);
    EXPECT_EQ(info.Batch, f.Batch);
    EXPECT_EQ(info.Relay, f.Relay);
    EXPECT_EQ(info.fFlowLPS, f.fFlowLPS);
    EXPECT_EQ(info.fFilteredFlow, f.fFilteredFlow);
    EXPECT_EQ(info.fFlow, f.fFlow);
    EXPECT_EQ(info.fTotal, f.fTotal);
    // The byte comparisons over the shared record's field sizes assume the frame's blocks have the
    // same size and layout.
    EXPECT_EQ(0, std::memcmp(&info.Analog, &f.Analog, sizeof info.Analog));
    EXPECT_EQ(0, std::memcmp(info.Digital, f.Digital, sizeof info.Digital));
    EXPECT_EQ(0, std::memcmp(&info.Stats, &f.Stats, sizeof info.Stats));
    EXPECT_EQ(info.LCDCurrent, f.LCDCurrent);
    EXPECT_EQ(0, std::memcmp(&info.LCD, &f.LCD, sizeof info.LCD));
    EXPECT_EQ(0, std::memcmp(info.bySignal, f.bySignal, sizeof info.bySignal));
    // The library's litre counter is not carried over, and the frame has no
    // accumulated total, spares or board.
    EXPECT_EQ(info.deprecated_dwTotalLitres, 0u);
    EXPECT_EQ(info.dwAccTotalL, 0u);
    EXPECT_EQ(info.wAccTotalU, 0u);
    EXPECT_EQ(info.wSpare3, 0u);
    EXPECT_TRUE(AllBytes(info.fSpare, 0));
    EXPECT_EQ(info.bySpare1, 0u);
    EXPECT_EQ(info.bySpare2, 0u);
}

// ---------------------------------------------------------------------------
// Flow frames on their own

TEST(OlderFrameConversion, FrameFieldsCopiedAndTheRestZero)
{
    // A frame converted on its own has no measurement, so board, phase, temperature and maximum
    // signal stay 0.
    const auto f3225 = SampleFrame<SFlowInfo3225>();
    const SFlowInfo a = FlowInfoFrom3225(f3225);
    ExpectCopiedFrame(a, f3225);
    EXPECT_TRUE(AllBytes(a.Board, 0));
    EXPECT_EQ(a.fPhase, 0.0f);
    EXPECT_EQ(a.fTemp, 0.0f);
    EXPECT_EQ(a.byMaxSignal, 0u);

    const auto f32M = SampleFrame<SFlowInfo32M>();
    const SFlowInfo b = FlowInfoFrom32M(f32M);
    ExpectCopiedFrame(b, f32M);
    EXPECT_TRUE(AllBytes(b.Board, 0));
}

TEST(OlderFrameConversion, ResultFormatAndGainMasks)
{
    struct Case {
        std::uint8_t resultInfo, gain;
        std::uint8_t format3225, format32M, blockGain;
    };
    // Traced cases: the Kiv3_2_25 frame clears the two low bits (0xFF gives 0xFC), the Kiv3_2M
    // frame keeps the byte unchanged, and both keep only the gain's low nibble as block gain (0xA7
    // gives 0x07, 0xF0 gives 0x00).
    const Case cases[] = {
        {0xFF, 0xA7, 0xFC, 0xFF, 0x07},  // Kiv3_2_25 drops its two private bits
        {0x03, 0x0F, 0x00, 0x03, 0x0F},
        {0x80, 0xF0, 0x80, 0x80, 0x00},  // the test-mode bit survives both
        {0x00, 0x00, 0x00, 0x00, 0x00},
    };
    // Each case goes into fresh frames of both types, so any difference in the results comes from
    // the library alone.
    for (const Case& c : cases) {
        auto f1 = SampleFrame<SFlowInfo3225>();
        f1.byResultInfo = c.resultInfo;
        f1.byGain = c.gain;
        auto f2 = SampleFrame<SFlowInfo32M>();
        f2.byResultInfo = c.resultInfo;
        f2.byGain = c.gain;
        const SFlowInfo a = FlowInfoFrom3225(f1);
        const SFlowInfo b = FlowInfoFrom32M(f2);
        // The input is streamed as int so that a failure prints a number, not a character.
        EXPECT_EQ(a.byResultFormat, c.format3225) << int(c.resultInfo);
        EXPECT_EQ(b.byResultFormat, c.format32M) << int(c.resultInfo);
        EXPECT_EQ(a.byBlockGain, c.blockGain) << int(c.gain);
        EXPECT_EQ(b.byBlockGain, c.blockGain) << int(c.gain);
    }
}

// ---------------------------------------------------------------------------
// Flow frames completed from their measurement

template <typename Meas>
Meas SampleMeasurement()
{
    Meas m;
    testsupport::fillBytes(m, 0x17, 7);
    // The frame inside is replaced with the sample frame so that ExpectCopiedFrame can still check
    // the copied fields.
    m.Info = SampleFrame<decltype(m.Info)>();
    return m;
}

TEST(OlderFrameConversion, FrameCompletedFromMeasurement)
{
    struct Case {
        std::uint8_t gain;
        std::int16_t intVal10;
        std::int16_t maxSample;
        std::uint32_t fpgaTime;
        float phaseMean;
        std::uint8_t blockGain, maxSignal;
        double when, phase;
    };
    // Traced cases: block gain is the low nibble of iIntVals[10] above the gain's low nibble
    // (0x1235 with 0xA7 gives 0x57). The maximum signal is the high byte of iMaxSample's magnitude
    // (-32768 gives 0x80). fWhen is dwFPGATime / 1e6. fPhase is fMean scaled so that 102944 gives
    // pi and -51472 gives -pi/2.
    const double pi = std::numbers::pi;
    const Case cases[] = {
        {0xA7, 0x1235, 0x1234, 2500000, 32768.0f, 0x57, 0x12, 2.5, pi * 32768.0 / 102944.0},
        // Negative counters: the block index is the low nibble of the pattern,
        // the signal the magnitude's high byte.
        {0x03, -1, -0x1234, 0, -51472.0f, 0xF3, 0x12, 0.0, -pi / 2},
        {0x0C, 0x00F0, -32768, 0xFFFFFFFF, 102944.0f, 0x0C, 0x80, 4294.967295, pi},
        {0x00, 0x0002, 0x00FF, 1, 0.0f, 0x20, 0x00, 0.000001, 0.0},
    };
    for (const Case& c : cases) {
        auto m1 = SampleMeasurement<SMeasurement3225>();
        auto m2 = SampleMeasurement<SMeasurement32M>();
        // A generic lambda applies the same values to both measurement types, whose members share
        // names.
        auto set = [&c](auto& m) {
            m.Info.byGain = c.gain;
            m.Detail.iIntVals[10] = c.intVal10;
            m.iMaxSample = c.maxSample;
            m.dwFPGATime = c.fpgaTime;
            m.Phase.fMean = c.phaseMean;
            m.fTemp = 21.5f;
        };
        set(m1);
        set(m2);
        // The two-argument overload completes the frame from its measurement.
        const SFlowInfo a = FlowInfoFrom3225(m1.Info, m1);
        const SFlowInfo b = FlowInfoFrom32M(m2.Info, m2);
        for (const SFlowInfo* info : {&a, &b}) {
            EXPECT_EQ(info->byBlockGain, c.blockGain) << c.intVal10;
            EXPECT_EQ(info->byMaxSignal, c.maxSignal) << c.maxSample;
            // fWhen is a float, so the expected double is narrowed before comparing; 4294.967295
            // has no exact float form.
            EXPECT_FLOAT_EQ(info->Board.fWhen, static_cast<float>(c.when)) << c.fpgaTime;
            EXPECT_NEAR(info->fPhase, c.phase, 1e-6) << c.phaseMean;
            EXPECT_EQ(info->fTemp, 21.5f);
            // Only the time of the board information comes from a measurement.
            EXPECT_EQ(info->Board.wHardware, 0u);
            EXPECT_EQ(info->Board.wSoftware, 0u);
        }
        // Completing the frame must not disturb the fields copied from it.
        ExpectCopiedFrame(a, m1.Info);
        ExpectCopiedFrame(b, m2.Info);
    }
}

// ---------------------------------------------------------------------------
// Waveform samples

TEST(OlderFrameConversion, PhaseSampleConversion)
{
    struct Case {
        std::uint16_t scaled;
        std::uint16_t float16;
    };
    // Traced cases: the low three bits pick a power of two that scales the value held in the other
    // bits (0 divides by 8, 1 by 4, 2 by 2, 3 leaves it, 7 multiplies by 16). The result is
    // counted in steps of 2^-16, with the top bit for the sign and the magnitude below it, so -1
    // gives 0x8001.
    const Case cases[] = {
        {0x0000, 0x0000},
        {0x0008, 0x0001},  // 8 / 8 = 1: the smallest step, 2^-16
        {0xFFF8, 0x8001},  // -1
        {0x0018 | 2, 0x000C},  // 24 / 2 = 12
        {0xFFE8 | 2, 0x800C},  // -24 / 2 = -12 (toward 0)
        {0xFFF0 | 1, 0x8004},  // -16 / 4 = -4
        {0x0013, 0x0010},  // 16 at scale 3: 16 x 2^-16, still unnormalised
        {0x0803, 0x0800},  // 2048 = 2^-5 x 65536: exponent field 1, mantissa 0
        {0x0C03, 0x0C00},  // 3072 = 1.5 x 2^-5
        {0xF803, 0x8800},  // -2048
        {0x0807, 0x2800},  // 2048 x 16 = 0.5 x 65536
        {0x7FF8 | 3, 0x27FF},  // 32760: the largest positive at scale 3
        {0x8000 | 7, 0xC800},  // -32768 x 16 = -8 x 65536
    };
    for (const Case& c : cases) {
        // The 16-bit input goes in as signed and the result is compared as an unsigned bit
        // pattern.
        EXPECT_EQ(static_cast<std::uint16_t>(OlderPhaseSample(static_cast<std::int16_t>(c.scaled))),
                  c.float16)
            << std::hex << c.scaled;
        // And it reads back as the value it came from.
        EXPECT_FLOAT_EQ(DecodeFloat16(c.float16, 16),
                        static_cast<float>(DecodeScaled16(c.scaled)) / 65536.0f)
            << std::hex << c.scaled;
    }
}

// ---------------------------------------------------------------------------
// Measurements

SOSStatus SampleStatus()
{
    SOSStatus s;
    testsupport::fillBytes(s, 0x61, 7);
    s.Board.wHardware = 0x0540;
    s.Board.wSoftware = 0x3219;
    // Eight bytes copy the seven characters and the terminator, so EXPECT_STREQ can read the
    // serial number.
    std::memcpy(s.Board.chSerialNumber, "SER-123", 8);
    s.Board.fWhen = 99.0f;
    return s;
}

// The steps both libraries share: the parts of the shared record that do
// not depend on which library sent the measurement.
template <typename Meas>
void ExpectSharedSteps(const SMeasurementExt& out, const Meas& m, const SOSStatus& status)
{
    // The frame with the board of the link core's status and the
    // measurement's own time.
    EXPECT_EQ(out.Info.Board.wHardware, status.Board.wHardware);
    EXPECT_EQ(out.Info.Board.wSoftware, status.Board.wSoftware);
    EXPECT_STREQ(out.Info.Board.chSerialNumber, "SER-123");
    // The status carries fWhen 99, so this check shows the time comes from the measurement's
    // counter, e.g. 1750000 gives 1.75.
    EXPECT_FLOAT_EQ(out.Info.Board.fWhen, static_cast<float>(m.dwFPGATime / 1e6));
    EXPECT_EQ(out.Info.fTemp, m.fTemp);
    EXPECT_EQ(out.Info.fFlow, m.Info.fFlow);

    EXPECT_EQ(out.Point.wIndex, m.Point.wIndex);
    EXPECT_EQ(out.Point.fTime, m.Point.fTime);
    EXPECT_EQ(out.Point.iUpData, m.Point.iUpData);
    EXPECT_EQ(out.Point.iDownData, m.Point.iDownData);
    EXPECT_EQ(out.Point.UpDemod.iReal, m.Point.iUpI);
    EXPECT_EQ(out.Point.UpDemod.iImaginary, m.Point.iUpQ);
    EXPECT_EQ(out.Point.DownDemod.iReal, m.Point.iDownI);
    EXPECT_EQ(out.Point.DownDemod.iImaginary, m.Point.iDownQ);
    // Only the low 16 bits of the 32-bit phases survive: 0x12345678 gives 0x5678 and 0x00018000
    // gives 0x8000, read as -32768. These constants match only RichMeasurement inputs.
    EXPECT_EQ(out.Point.iUpPhase, 0x5678);
    EXPECT_EQ(out.Point.iDownPhase, -32768);
    EXPECT_EQ(out.Point.iDiffAmp, m.Point.iDiffAmp);

    EXPECT_EQ(out.Phase.wPhaseStat, 0u);
    EXPECT_EQ(out.Phase.byStart, m.Phase.byStart);
    EXPECT_EQ(out.Phase.byEnd, m.Phase.byEnd);
    EXPECT_EQ(out.Phase.fMean, m.Phase.fMean);
    EXPECT_EQ(out.Phase.fCarrierFreq, 0.0f);

    EXPECT_EQ(out.ToF.wToFStat, 0u);
    EXPECT_EQ(out.ToF.fThreshold, 0.0f);
    EXPECT_EQ(out.ToF.Sideband.byStart, 0u);
    // The sideband window end and the maximum amplitude are fixed values, not taken from the
    // measurement.
    EXPECT_EQ(out.ToF.Sideband.byEnd, 100u);
    EXPECT_EQ(out.ToF.Sideband.fTime, 0.0f);
    EXPECT_EQ(out.ToF.Sideband.fPhase, 0.0f);

    EXPECT_EQ(out.Adjustment.wCorrStatus, 0u);
    EXPECT_EQ(out.Adjustment.wMaxAmplitude, 32768u);
    EXPECT_EQ(out.Adjustment.fLinearise, m.fAdjustment);
    EXPECT_EQ(out.Adjustment.fSoS, m.fSoSAdj);

    // 120 bytes are 30 four-byte floats and 60 bytes are 30 16-bit integers, the counts
    // RichMeasurement and the iIntVals checks use.
    EXPECT_EQ(0, std::memcmp(out.Calculations.fReal, m.Detail.fCalculations, 120));
    EXPECT_EQ(0, std::memcmp(out.Calculations.iInteger, m.Detail.iIntVals, 60));

    const auto& d = m.Detail.Derived;
    EXPECT_EQ(out.Derived.fPingFrequencyMHz, d.fPingFrequencyMHz);
    EXPECT_EQ(out.Derived.fSamplingRateMHz, d.fSamplingRateMHz);
    // 28 bytes cover seven four-byte block boundaries.
    EXPECT_EQ(0, std::memcmp(out.Derived.fBlockBoundaries, d.fBlockBoundaries, 28));
    EXPECT_EQ(out.Derived.fDemodFreq, d.fDemodFreq);
    EXPECT_EQ(out.Derived.fPingLengthus, d.fPingLengthus);
    EXPECT_EQ(out.Derived.wMIPSPerSample, d.wMIPSPerSample);
    EXPECT_EQ(out.Derived.fPingFwT, 0.0f);
    EXPECT_EQ(out.Derived.fPingFcotwT, 0.0f);
    EXPECT_EQ(out.Derived.wReserved3, 0u);

    EXPECT_EQ(out.Channels.fOffset, m.Channels.fOffset);
    // The sampling rate of the constants, not the channel block's own.
    EXPECT_EQ(out.Channels.fSamplingRate, d.fSamplingRateMHz);
    // 300 bytes are 150 16-bit samples per direction.
    EXPECT_EQ(0, std::memcmp(out.Channels.Capture.Up.iData, m.Channels.iUpData, 300));
    EXPECT_EQ(0, std::memcmp(out.Channels.Capture.Down.iData, m.Channels.iDownData, 300));
    EXPECT_EQ(out.Channels.Capture.wStatus, 0u);
}

template <typename Meas>
Meas RichMeasurement()
{
    auto m = SampleMeasurement<Meas>();
    // The most negative sample and a counter of 1750000 give a maximum signal of 0x80 and a time
    // of 1.75.
    m.iMaxSample = -32768;
    m.dwFPGATime = 1750000;
    m.fTemp = 18.25f;
    m.Point.lUpPhase = 0x12345678;
    m.Point.lDownPhase = 0x00018000;
    // The two sampling rates differ so that the check at the channel block can tell which source
    // was used.
    m.Detail.Derived.fSamplingRateMHz = 2.0f;
    m.Channels.fSamplingRate = 77.0f;
    for (int i = 0; i < 30; ++i)
        m.Detail.fCalculations[i] = 0.5f * static_cast<float>(i);
    return m;
}

TEST(OlderFrameConversion, Kiv3_2_25MeasurementReplacesTheWholeRecord)
{
    auto m = RichMeasurement<SMeasurement3225>();
    m.ToF.fRawToF = 11.0f;
    m.ToF.fFilteredToF = 12.0f;
    m.ToF.fSoSToF = 13.0f;
    m.ToF.byStart = 40;
    m.ToF.byEnd = 90;
    for (int j = 0; j < 150; ++j) {
        m.Channels.iDiffAmp[j] = static_cast<std::int16_t>(1000 + j);
        // At scale bits 0 the sample j << 3 stands for j, so output index i, taken from input
        // sample i + 25, must encode (25 + i) / 65536.
        m.Channels.iDiffPhase[j] = static_cast<std::int16_t>(j << 3);  // the value j
    }
    const SOSStatus status = SampleStatus();

    SMeasurementExt out;
    // The 0xAA filler lets the checks tell fields the conversion wrote or cleared from fields it
    // left untouched.
    std::memset(static_cast<void*>(&out), 0xAA, sizeof out);
    MeasurementFrom3225(m, status, out);

    ExpectSharedSteps(out, m, status);
    // RichMeasurement's frame carries byResultInfo 0x5B, so Kiv3_2_25 yields 0x58.
    EXPECT_EQ(out.Info.byResultFormat, m.Info.byResultInfo & 0xFC);
    // The filtered time of flight feeds both fToF and the monopole time, and the speed-of-sound
    // value feeds fReference. The raw value 11 is expected in none of the checked fields.
    EXPECT_EQ(out.ToF.fToF, 12.0f);
    EXPECT_EQ(out.ToF.Monopole.fTime, 12.0f);
    // The window moves back by 25: 40 to 15, 90 to 65.
    EXPECT_EQ(out.ToF.Monopole.byStart, 15u);
    EXPECT_EQ(out.ToF.Monopole.byEnd, 65u);
    EXPECT_EQ(out.ToF.fReference, 13.0f);
    // The middle 100 of the 150 difference samples.
    for (int i : {0, 1, 50, 99}) {
        EXPECT_EQ(out.Channels.Difference.iAmplitude[i], 1025 + i) << i;
        EXPECT_EQ(static_cast<std::uint16_t>(out.Channels.Difference.iPhase[i]),
                  EncodeFloat16(16, static_cast<float>(25 + i) / 65536.0f))
            << i;
    }

    // What this library does not supply reads 0, whatever was there before.
    EXPECT_EQ(out.wVersion, 0u);
    EXPECT_EQ(out.wSize, 0u);
    EXPECT_TRUE(AllBytes(out.Algorithm, 0));
    EXPECT_TRUE(AllBytes(out.Channels.Details, 0));
    EXPECT_TRUE(AllBytes(out.Channels.RawCapture, 0));
    EXPECT_TRUE(AllBytes(out.Channels.Sum, 0));
    EXPECT_TRUE(AllBytes(out.Channels.UpPhase, 0));
    EXPECT_EQ(out.Channels.fSpare, 0.0f);
    EXPECT_EQ(out.ToF.Sideband.byLFStart, 0u);
    EXPECT_EQ(out.ToF.Sideband.fLFPhase, 0.0f);
    EXPECT_TRUE(AllBytes(out.Local, 0));
    EXPECT_EQ(out.Info.dwAccTotalL, 0u);
}

TEST(OlderFrameConversion, Kiv3_2MMeasurementWritesOnlyWhatItSupplies)
{
    auto m = RichMeasurement<SMeasurement32M>();
    m.ToF.fDiffToF = 21.0f;
    m.ToF.fChirpToF = 22.0f;
    m.ToF.fChirpPhase = 23.0f;
    m.ToF.byStart = 10;
    m.ToF.byEnd = 60;
    // fChirpPhase and fSpare1 get distinct values, though none of the checked fields expects them.
    m.Detail.Derived.fSpare1 = 555.0f;
    // Only 100 samples are set. They are copied index to index, with no middle window.
    for (int j = 0; j < 100; ++j) {
        m.Channels.iDiffAmp[j] = static_cast<std::int16_t>(2000 + j);
        m.Channels.iDiffPhase[j] = static_cast<std::int16_t>(-(j << 3));  // the value -j
    }
    const SOSStatus status = SampleStatus();

    SMeasurementExt out;
    std::memset(static_cast<void*>(&out), 0xAA, sizeof out);
    MeasurementFrom32M(m, status, out);

    ExpectSharedSteps(out, m, status);
    // Kiv3_2M keeps byResultInfo unchanged, 0x5B.
    EXPECT_EQ(out.Info.byResultFormat, m.Info.byResultInfo);
    EXPECT_EQ(out.ToF.fToF, 21.0f);
    EXPECT_EQ(out.ToF.Monopole.fTime, 21.0f);
    EXPECT_EQ(out.ToF.Monopole.byStart, 10u);
    EXPECT_EQ(out.ToF.Monopole.byEnd, 60u);
    EXPECT_EQ(out.ToF.fReference, 22.0f);
    for (int i : {0, 1, 50, 99}) {
        EXPECT_EQ(out.Channels.Difference.iAmplitude[i], 2000 + i) << i;
        EXPECT_EQ(static_cast<std::uint16_t>(out.Channels.Difference.iPhase[i]),
                  EncodeFloat16(16, -static_cast<float>(i) / 65536.0f))
            << i;
    }

    // Everything no step writes keeps its earlier bytes.
    EXPECT_EQ(out.wVersion, 0xAAAAu);
    EXPECT_TRUE(AllBytes(out.Algorithm, 0xAA));
    EXPECT_TRUE(AllBytes(out.Channels.Details, 0xAA));
    EXPECT_TRUE(AllBytes(out.Channels.RawCapture, 0xAA));
    EXPECT_TRUE(AllBytes(out.Channels.Sum, 0xAA));
    // The spare float is checked bit for bit against the filler through Bits.
    EXPECT_EQ(Bits(out.Channels.fSpare), 0xAAAAAAAAu);
    EXPECT_EQ(out.ToF.Sideband.byLFStart, 0xAAu);
    EXPECT_TRUE(AllBytes(out.Local, 0xAA));
    // The frame itself is converted whole.
    EXPECT_EQ(out.Info.dwAccTotalL, 0u);
}

TEST(OlderFrameConversion, ToFWindowOffsets)
{
    struct Case {
        std::uint8_t library;
        std::uint8_t monopole3225;
    };
    // Traced offsets: Kiv3_2_25 subtracts 25 and stops at 0 (10 gives 0, 26 gives 1, 255 gives
    // 230). Kiv3_2M keeps the value as it is.
    const Case cases[] = {{0, 0}, {10, 0}, {25, 0}, {26, 1}, {125, 100}, {255, 230}};
    const SOSStatus status = SampleStatus();
    for (const Case& c : cases) {
        auto m1 = RichMeasurement<SMeasurement3225>();
        m1.ToF.byStart = c.library;
        m1.ToF.byEnd = c.library;
        auto m2 = RichMeasurement<SMeasurement32M>();
        m2.ToF.byStart = c.library;
        m2.ToF.byEnd = c.library;
        // The records are value-initialised, so these checks do not depend on any filler bytes.
        SMeasurementExt a{}, b{};
        MeasurementFrom3225(m1, status, a);
        MeasurementFrom32M(m2, status, b);
        EXPECT_EQ(a.ToF.Monopole.byStart, c.monopole3225) << int(c.library);
        EXPECT_EQ(a.ToF.Monopole.byEnd, c.monopole3225) << int(c.library);
        EXPECT_EQ(b.ToF.Monopole.byStart, c.library) << int(c.library);
        EXPECT_EQ(b.ToF.Monopole.byEnd, c.library) << int(c.library);
    }
}

}  // namespace
#include "tests/support/RecordChecks.h"
