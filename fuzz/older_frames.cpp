// The older libraries' flow frames and measurements (Kiv3_2_25, Kiv3_2M) and
// their conversion into the shared records. The input fills the library's
// frame, measurement and the board status, in that order (zeros past its
// end); its first byte picks the library. Properties: the conversions read
// only their records (the sanitizers watch every float-to-integer step); a
// frame completed from a measurement differs from the frame alone only in
// the fields the measurement supplies; a Kiv3_2M measurement leaves every
// field it does not supply as it was, and converting twice gives what
// converting once gave.
#include "core/links/OlderFrameConversion.h"

#include "FuzzSupport.h"

#include <cstring>

namespace {

template <class T>
T Fill(fuzz::TInput& in)
{
    T value;
    std::memset(static_cast<void*>(&value), 0, sizeof value);
    const std::string_view bytes = in.TakeBytes(sizeof value);
    // An exhausted input gives no bytes (and may give no address).
    if (!bytes.empty())
        std::memcpy(static_cast<void*>(&value), bytes.data(), bytes.size());
    return value;
}

bool Same(const void* a, const void* b, std::size_t n)
{
    return std::memcmp(a, b, n) == 0;
}

// The frame alone with the fields a measurement completes taken from `full`.
SFlowInfo WithCompletion(SFlowInfo alone, const SFlowInfo& full)
{
    alone.Board.fWhen = full.Board.fWhen;
    alone.byBlockGain = full.byBlockGain;
    alone.fPhase = full.fPhase;
    alone.fTemp = full.fTemp;
    alone.byMaxSignal = full.byMaxSignal;
    return alone;
}

template <class Frame, class Meas>
void Check(const Frame& frame, const Meas& meas, const SOSStatus& status, SFlowInfo (*alone)(const Frame&),
           SFlowInfo (*completed)(const Frame&, const Meas&),
           void (*measurement)(const Meas&, const SOSStatus&, SMeasurementExt&), bool keepsOthers)
{
    const SFlowInfo a = alone(frame);
    const SFlowInfo b = completed(frame, meas);
    const SFlowInfo expected = WithCompletion(a, b);
    FUZZ_CHECK(Same(&expected, &b, sizeof b));
    FUZZ_CHECK((b.byBlockGain & 0x0F) == (a.byBlockGain & 0x0F));

    // Start from two different records: what the conversion writes is the
    // same in both; the rest is each record's own (Kiv3_2M) or 0 (Kiv3_2_25).
    static SMeasurementExt zeros, marks;
    std::memset(static_cast<void*>(&zeros), 0, sizeof zeros);
    std::memset(static_cast<void*>(&marks), 0x5A, sizeof marks);
    measurement(meas, status, zeros);
    measurement(meas, status, marks);
    const auto* z = reinterpret_cast<const std::uint8_t*>(&zeros);
    const auto* m = reinterpret_cast<const std::uint8_t*>(&marks);
    for (std::size_t i = 0; i < sizeof zeros; ++i)
        FUZZ_CHECK(z[i] == m[i] || (keepsOthers && z[i] == 0 && m[i] == 0x5A), "byte %zu: %u and %u", i, z[i],
                   m[i]);
    static SMeasurementExt again;
    std::memcpy(static_cast<void*>(&again), &marks, sizeof again);
    measurement(meas, status, again);
    FUZZ_CHECK(Same(&again, &marks, sizeof again));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::TInput in(data, size);
    const bool kiv32M = in.Take<std::uint8_t>() & 1;
    if (kiv32M) {
        const auto frame = Fill<SFlowInfo32M>(in);
        const auto meas = Fill<SMeasurement32M>(in);
        const auto status = Fill<SOSStatus>(in);
        Check<SFlowInfo32M, SMeasurement32M>(frame, meas, status, &FlowInfoFrom32M, &FlowInfoFrom32M,
                                             &MeasurementFrom32M, true);
    } else {
        const auto frame = Fill<SFlowInfo3225>(in);
        const auto meas = Fill<SMeasurement3225>(in);
        const auto status = Fill<SOSStatus>(in);
        Check<SFlowInfo3225, SMeasurement3225>(frame, meas, status, &FlowInfoFrom3225, &FlowInfoFrom3225,
                                               &MeasurementFrom3225, false);
    }
    return 0;
}
