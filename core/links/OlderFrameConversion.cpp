/*
 * Turns the two older libraries' flow frames and measurements into the shared SFlowInfo and
 * SMeasurementExt records. A conversion runs in a fixed order: CommonFlowInfo copies the fields
 * both frame layouts have into a zeroed record, CompleteFromMeasurement adds what only a
 * measurement carries, SharedMeasurementSteps fills the measurement record from that completed
 * frame, and each library's MeasurementFrom function then writes its own ToF window and difference
 * channel. The later steps rely on the earlier ones, because each writes only the fields it names.
 */
#include "core/links/OlderFrameConversion.h"

#include <cstdlib>
#include <cstring>
#include <numbers>

#include "core/DqtUtils.h"

namespace {

// The phase detector reports its mean in units of which 102944 make pi.
constexpr double PhaseUnitsPerPi = 102944.0;

// The memset zeroes the whole object, so it relies on SFlowInfo being plain data. Every field the
// frame lacks (phase, temperature, board time, the high nibble of byBlockGain) reads 0 until
// CompleteFromMeasurement fills it.
template <class Frame>
SFlowInfo CommonFlowInfo(const Frame& frame, std::uint8_t resultFormat)
{
    SFlowInfo info;
    std::memset(static_cast<void*>(&info), 0, sizeof info);
    info.wStatus = frame.byFlowStatus;
    info.byResultFormat = resultFormat;
    info.Batch = frame.Batch;
    info.Relay = frame.Relay;
    // Only the gain's low nibble is kept, because the high nibble of byBlockGain is where
    // CompleteFromMeasurement puts the block index; a gain byte of 0x37 becomes 0x07.
    info.byBlockGain = frame.byGain & 0x0F;
    info.fFlowLPS = frame.fFlowLPS;
    info.fFilteredFlow = frame.fFilteredFlow;
    info.fFlow = frame.fFlow;
    info.fTotal = frame.fTotal;
    info.Analog = frame.Analog;
    std::memcpy(info.Digital, frame.Digital, sizeof info.Digital);
    info.Stats = frame.Stats;
    info.LCDCurrent = frame.LCDCurrent;
    info.LCD = frame.LCD;
    std::memcpy(info.bySignal, frame.bySignal, sizeof info.bySignal);
    return info;
}

// The division is done in double and only then narrowed to float, so large microsecond counts keep
// their precision until the end; 2500000 gives 2.5f.
float SecondsOfFPGATime(std::uint32_t microseconds)
{
    return static_cast<float>(static_cast<double>(microseconds) / 1000000.0);
}

template <class Meas>
void CompleteFromMeasurement(SFlowInfo& info, const Meas& meas)
{
    info.Board.fWhen = SecondsOfFPGATime(meas.dwFPGATime);
    // The block index is the low nibble of detail integer 10, moved into the high nibble while the
    // gain stays in the low one. With gain 0x07 and iIntVals[10] = 0x13, the index is 3 and
    // byBlockGain becomes 0x37.
    const std::uint8_t blockIndex = static_cast<std::uint8_t>(meas.Detail.iIntVals[10] & 0x0F);
    info.byBlockGain = static_cast<std::uint8_t>((info.byBlockGain & 0x0F) | (blockIndex << 4));
    // This converts to radians: a mean of 51472 gives pi * 51472 / 102944 = pi/2, about 1.5708.
    info.fPhase = static_cast<float>(std::numbers::pi * static_cast<double>(meas.Phase.fMean) /
                                     PhaseUnitsPerPi);
    info.fTemp = meas.fTemp;
    // The high byte of the largest sample's magnitude: iMaxSample = -3000 gives 3000 >> 8 = 11.
    // Even -32768 gives 128, which fits the byte.
    info.byMaxSignal = static_cast<std::uint8_t>(std::abs(static_cast<int>(meas.iMaxSample)) >> 8);
}

// Steps both libraries share once the frame is converted: board, sample
// point, phase, the fixed parts of the ToF, adjustment, calculations,
// constants and capture. Writes only the fields named; the callers decide
// what the rest holds.
template <class Meas>
void SharedMeasurementSteps(const Meas& meas, const SFlowInfo& frame, const SOSStatus& status,
                            SMeasurementExt& out)
{
    // The completed frame is copied whole and its board replaced from the status. fWhen is then
    // set again from the measurement, because the status's board would otherwise overwrite the
    // time CompleteFromMeasurement put there.
    out.Info = frame;
    out.Info.Board = status.Board;
    out.Info.Board.fWhen = SecondsOfFPGATime(meas.dwFPGATime);

    out.Point.wIndex = meas.Point.wIndex;
    out.Point.fTime = meas.Point.fTime;
    out.Point.iUpData = meas.Point.iUpData;
    out.Point.iDownData = meas.Point.iDownData;
    out.Point.UpDemod = SComplex16{meas.Point.iUpI, meas.Point.iUpQ};
    out.Point.DownDemod = SComplex16{meas.Point.iDownI, meas.Point.iDownQ};
    // Only the low 16 bits of each 32-bit phase are kept, read as signed; 0x0001FFFF becomes
    // 0xFFFF, that is -1.
    out.Point.iUpPhase = static_cast<std::int16_t>(static_cast<std::uint32_t>(meas.Point.lUpPhase) & 0xFFFF);
    out.Point.iDownPhase =
        static_cast<std::int16_t>(static_cast<std::uint32_t>(meas.Point.lDownPhase) & 0xFFFF);
    out.Point.iDiffAmp = meas.Point.iDiffAmp;

    out.Phase.wPhaseStat = 0;
    out.Phase.byStart = meas.Phase.byStart;
    out.Phase.byEnd = meas.Phase.byEnd;
    out.Phase.fMean = meas.Phase.fMean;
    out.Phase.fCarrierFreq = 0.0f;

    out.ToF.wToFStat = 0;
    out.ToF.fThreshold = 0.0f;
    out.ToF.Sideband.byStart = 0;
    // The sideband window is not read from the measurement; it is fixed to samples 0 to 100, the
    // span of the 100-sample difference channel.
    out.ToF.Sideband.byEnd = 100;
    out.ToF.Sideband.fTime = 0.0f;
    out.ToF.Sideband.fPhase = 0.0f;

    out.Adjustment.wCorrStatus = 0;
    // This field holds the full magnitude of the largest sample, whereas byMaxSignal keeps only
    // its high byte.
    out.Adjustment.wMaxAmplitude = static_cast<std::uint16_t>(std::abs(static_cast<int>(meas.iMaxSample)));
    out.Adjustment.fLinearise = meas.fAdjustment;
    out.Adjustment.fSoS = meas.fSoSAdj;

    // Thirty values are copied from each array, so both the source and target arrays must hold at
    // least 30; iIntVals[10], the block index, is among them.
    for (int i = 0; i < 30; ++i) {
        out.Calculations.fReal[i] = meas.Detail.fCalculations[i];
        out.Calculations.iInteger[i] = meas.Detail.iIntVals[i];
    }

    const auto& derived = meas.Detail.Derived;
    out.Derived.fPingFrequencyMHz = derived.fPingFrequencyMHz;
    out.Derived.fSamplingRateMHz = derived.fSamplingRateMHz;
    // Fields the older Derived record does not supply are written as 0 explicitly, because
    // MeasurementFrom32M does not clear `out` first and would otherwise keep earlier values in
    // them.
    out.Derived.fPingFwT = 0.0f;
    std::memcpy(out.Derived.fBlockBoundaries, derived.fBlockBoundaries, sizeof out.Derived.fBlockBoundaries);
    out.Derived.fDemodFreq = derived.fDemodFreq;
    out.Derived.fPingFcotwT = 0.0f;
    out.Derived.fPingLengthus = derived.fPingLengthus;
    out.Derived.wMIPSPerSample = derived.wMIPSPerSample;
    out.Derived.wReserved3 = 0;

    out.Channels.fOffset = meas.Channels.fOffset;
    // The channels' sampling rate comes from the derived record, not from the measurement's
    // channel record.
    out.Channels.fSamplingRate = derived.fSamplingRateMHz;
    std::memcpy(out.Channels.Capture.Up.iData, meas.Channels.iUpData, sizeof out.Channels.Capture.Up.iData);
    std::memcpy(out.Channels.Capture.Down.iData, meas.Channels.iDownData,
                sizeof out.Channels.Capture.Down.iData);
    out.Channels.Capture.wStatus = 0;
}

}  // namespace

// The signed input is passed as its bit pattern, decoded to an integer, divided by 65536, and
// re-encoded; the encoded pattern is returned as a signed 16-bit value.
std::int16_t OlderPhaseSample(std::int16_t scaled)
{
    const std::int32_t v = DecodeScaled16(static_cast<std::uint16_t>(scaled));
    return static_cast<std::int16_t>(EncodeFloat16(16, static_cast<float>(v) / 65536.0f));
}

// ---------------------------------------------------------------------------
// Kiv3_2_25

SFlowInfo FlowInfoFrom3225(const SFlowInfo3225& frame)
{
    // Clearing the two low bits: a result byte of 0x47 becomes 0x44.
    return CommonFlowInfo(frame, static_cast<std::uint8_t>(frame.byResultInfo & 0xFC));
}

SFlowInfo FlowInfoFrom3225(const SFlowInfo3225& frame, const SMeasurement3225& meas)
{
    SFlowInfo info = FlowInfoFrom3225(frame);
    CompleteFromMeasurement(info, meas);
    return info;
}

void MeasurementFrom3225(const SMeasurement3225& meas, const SOSStatus& status, SMeasurementExt& out)
{
    // The zeroing must come before SharedMeasurementSteps. Afterwards, any field that neither that
    // step nor this function writes, such as the Sum channel, reads 0.
    std::memset(static_cast<void*>(&out), 0, sizeof out);
    SharedMeasurementSteps(meas, FlowInfoFrom3225(meas.Info, meas), status, out);

    // The library's window includes the lead-in before the processed part.
    auto windowed = [](std::uint8_t index) {
        // An index of 40 gives 15. Indices of 25 or less give 0 rather than wrapping round the
        // unsigned byte.
        return static_cast<std::uint8_t>(index > OlderProcessOffset ? index - OlderProcessOffset : 0);
    };
    // This library's filtered ToF serves as both the overall and the monopole time, and its SoS
    // ToF as the reference.
    out.ToF.fToF = meas.ToF.fFilteredToF;
    out.ToF.Monopole.fTime = meas.ToF.fFilteredToF;
    out.ToF.Monopole.byStart = windowed(meas.ToF.byStart);
    out.ToF.Monopole.byEnd = windowed(meas.ToF.byEnd);
    out.ToF.fReference = meas.ToF.fSoSToF;

    // Reads capture samples 25 to 124, so the source arrays must hold at least 125 entries.
    for (int i = 0; i < 100; ++i) {
        out.Channels.Difference.iAmplitude[i] = meas.Channels.iDiffAmp[OlderProcessOffset + i];
        out.Channels.Difference.iPhase[i] = OlderPhaseSample(meas.Channels.iDiffPhase[OlderProcessOffset + i]);
    }
}

// ---------------------------------------------------------------------------
// Kiv3_2M

SFlowInfo FlowInfoFrom32M(const SFlowInfo32M& frame)
{
    return CommonFlowInfo(frame, frame.byResultInfo);
}

SFlowInfo FlowInfoFrom32M(const SFlowInfo32M& frame, const SMeasurement32M& meas)
{
    SFlowInfo info = FlowInfoFrom32M(frame);
    CompleteFromMeasurement(info, meas);
    return info;
}

void MeasurementFrom32M(const SMeasurement32M& meas, const SOSStatus& status, SMeasurementExt& out)
{
    // Nothing is cleared here, so fields that neither SharedMeasurementSteps nor this function
    // writes keep whatever `out` held before.
    SharedMeasurementSteps(meas, FlowInfoFrom32M(meas.Info, meas), status, out);

    // The difference ToF serves as both the overall and the monopole time, and the chirp ToF as
    // the reference.
    out.ToF.fToF = meas.ToF.fDiffToF;
    out.ToF.Monopole.fTime = meas.ToF.fDiffToF;
    // The window bytes are copied unshifted, and the difference samples below are read from index
    // 0.
    out.ToF.Monopole.byStart = meas.ToF.byStart;
    out.ToF.Monopole.byEnd = meas.ToF.byEnd;
    out.ToF.fReference = meas.ToF.fChirpToF;

    for (int i = 0; i < 100; ++i) {
        out.Channels.Difference.iAmplitude[i] = meas.Channels.iDiffAmp[i];
        out.Channels.Difference.iPhase[i] = OlderPhaseSample(meas.Channels.iDiffPhase[i]);
    }
}
