#include "core/drivers/Kiv3_2MComponent.h"

template class TKiv3_2Wrapper<Kiv3_2MFamily>;

TKiv3_2M::TKiv3_2M(std::string libraryFile) : TKiv3_2Wrapper(std::move(libraryFile)) {}

TKiv3_2M::~TKiv3_2M()
{
    // Before this class's event goes.
    Unload();
}

void TKiv3_2M::SetStatusCallback(Callbacks& block)
{
    block.OSStatus = &TKiv3_2M::OSStatusCallback;
}

void TKiv3_2M::OSStatusCallback(void* context, const SSysStatus* status)
{
    // The 2-byte status is read at the address and handed on by value.
    Dispatch(context, "OS status", [&](TLibraryWrapper& self) {
        auto& wrapper = static_cast<TKiv3_2M&>(self);
        SSysStatus copy;
        if (wrapper.CopyRecord(status, copy, "OS status"))
            wrapper.EvOnOSStatusEvent(copy);
    });
}

void TKiv3_2M::EvOnOSStatusEvent(SSysStatus Status)
{
    OnOSStatus.Raise(this, Status);
}

CResponse TKiv3_2M::StartApp()
{
    return Call<Entry("StartApp")>();
}
