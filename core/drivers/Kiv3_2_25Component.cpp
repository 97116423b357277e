/*
 * Completes the Kiv3_2_25 wrapper on the shared template: cell 6 of the callback block forwards
 * the whole OS status record to OnOSStatusInfo, and the three entries only this library has are
 * called by name.
 */
#include "core/drivers/Kiv3_2_25Component.h"

#include <vector>

// Builds the shared template's code once here, matching the header's extern declaration.
template class TKiv3_2Wrapper<Kiv3_2_25Family>;

TKiv3_2_25::TKiv3_2_25(std::string libraryFile) : TKiv3_2Wrapper(std::move(libraryFile)) {}

TKiv3_2_25::~TKiv3_2_25()
{
    // Before this class's event goes.
    Unload();
}

void TKiv3_2_25::SetStatusCallback(Callbacks& block)
{
    block.OSStatusInfo = &TKiv3_2_25::OSStatusInfoCallback;
}

void TKiv3_2_25::OSStatusInfoCallback(void* context, const SOSStatus* info)
{
    ForwardRecord(context, info, "OS status info", &TKiv3_2_25::EvOnOSStatusInfoEvent);
}

void TKiv3_2_25::EvOnOSStatusInfoEvent(const SOSStatus& Info)
{
    OnOSStatusInfo.Raise(this, Info);
}

CResponse TKiv3_2_25::CloseComms()
{
    return Call<Entry("CloseComms")>();
}

CResponse TKiv3_2_25::StartApp(std::uint8_t byMode)
{
    return Call<Entry("StartApp")>(byMode);
}

CResponse TKiv3_2_25::SetSerial(std::string_view chSerial)
{
    const std::vector<char> copy = SerialBuffer(chSerial);
    return Call<Entry("SetSerial")>(copy.data());
}
