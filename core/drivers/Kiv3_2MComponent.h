// TKiv3_2M: the wrapper component of the Kiv3_2M communication library, used by
// the Dorvex link and its FPGA operations. What it shares with its twin
// TKiv3_2_25 is in Kiv3_2Wrapper.h; the entry points and the callback block
// in Kiv3_2MApi.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "core/drivers/Kiv3_2MApi.h"
#include "core/drivers/Kiv3_2Wrapper.h"

struct Kiv3_2MFamily {
    using Callbacks = Kiv3_2MApi::SLibraryCallbacks;
    using SFlow = SFlowInfo32M;
    using SMeasurementRecord = SMeasurement32M;
    using SConfiguration = SConfiguration32M;
    static constexpr const char* LibraryName = Kiv3_2MApi::LibraryName;
    static constexpr std::string_view EntryPrefix = "Kiv3_2M_";
    static constexpr const auto& EntryNames = Kiv3_2MApi::EntryPointNames;
#define VARSEN_KIV3_2M_FN_POINTER(name, result, params) Kiv3_2MApi::name##_fn*,
    using Entries = std::tuple<VARSEN_KIV3_2M_ENTRY_POINTS(VARSEN_KIV3_2M_FN_POINTER) void>;
#undef VARSEN_KIV3_2M_FN_POINTER
};

extern template class TKiv3_2Wrapper<Kiv3_2MFamily>;

class TKiv3_2M : public TKiv3_2Wrapper<Kiv3_2MFamily> {
public:
    // `libraryFile` is the file Load opens; the program uses the default.
    explicit TKiv3_2M(std::string libraryFile = Kiv3_2MApi::LibraryFileName);
    ~TKiv3_2M() override;

    // Cell 6: the 2-byte system status only.
    TEv_OSStatus OnOSStatus;
    void EvOnOSStatusEvent(SSysStatus Status);

    // This library's start takes no mode.
    CResponse StartApp();

protected:
    void SetStatusCallback(Callbacks& block) override;

private:
    static void OSStatusCallback(void* context, const SSysStatus* status);
};
