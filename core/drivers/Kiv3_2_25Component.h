// TKiv3_2_25: the wrapper component of the Kiv3_2_25 communication library, used by
// the Kiv3_2_25 link (board type 5, older firmware). What it shares with its
// twin TKiv3_2M is in Kiv3_2Wrapper.h; the entry points and the callback
// block in Kiv3_2_25Api.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "core/drivers/Kiv3_2Wrapper.h"
#include "core/drivers/Kiv3_2_25Api.h"

struct Kiv3_2_25Family {
    using Callbacks = Kiv3_2_25Api::SLibraryCallbacks;
    using SFlow = SFlowInfo3225;
    using SMeasurementRecord = SMeasurement3225;
    using SConfiguration = SConfiguration3225;
    static constexpr const char* LibraryName = Kiv3_2_25Api::LibraryName;
    static constexpr std::string_view EntryPrefix = "Kiv3_2_25_";
    static constexpr const auto& EntryNames = Kiv3_2_25Api::EntryPointNames;
#define VARSEN_KIV3_2_25_FN_POINTER(name, result, params) Kiv3_2_25Api::name##_fn*,
    using Entries = std::tuple<VARSEN_KIV3_2_25_ENTRY_POINTS(VARSEN_KIV3_2_25_FN_POINTER) void>;
#undef VARSEN_KIV3_2_25_FN_POINTER
};

extern template class TKiv3_2Wrapper<Kiv3_2_25Family>;

class TKiv3_2_25 : public TKiv3_2Wrapper<Kiv3_2_25Family> {
public:
    // `libraryFile` is the file Load opens; the program uses the default.
    explicit TKiv3_2_25(std::string libraryFile = Kiv3_2_25Api::LibraryFileName);
    ~TKiv3_2_25() override;

    // Cell 6: the whole OS status.
    TEv_OSStatusInfo OnOSStatusInfo;
    void EvOnOSStatusInfoEvent(const SOSStatus& Info);

    // The operations of this library alone, at their places in its order:
    // CloseComms after CheckConfiguration, StartApp with a mode, SetSerial
    // last.
    CResponse CloseComms();
    CResponse StartApp(std::uint8_t byMode);
    // The serial's bytes are copied, a zero byte appended (see SerialBuffer).
    CResponse SetSerial(std::string_view chSerial);

protected:
    void SetStatusCallback(Callbacks& block) override;

private:
    static void OSStatusInfoCallback(void* context, const SOSStatus* info);
};
