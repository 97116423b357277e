#include "core/drivers/Kiv3_2MComponent.h"

#include <vector>

namespace {

static_assert(std::string_view(Kiv3_2MApi::EntryPointNames[0]) == "Initialise" &&
              std::string_view(Kiv3_2MApi::EntryPointNames[1]) == "GetVersionInfo" &&
              std::string_view(Kiv3_2MApi::EntryPointNames[2]) == "GetVersionDate" &&
              std::string_view(Kiv3_2MApi::EntryPointNames[3]) == "ResetSystem" &&
              std::string_view(Kiv3_2MApi::EntryPointNames[4]) == "SendRawString" &&
              std::string_view(Kiv3_2MApi::EntryPointNames[5]) == "Close",
              "the shared entries open the binding order");

}  // namespace

// Calls the entry `name` of the library with the channel handle first.
#define KIV3_2M_CALL(name, ...) \
    CallChannel<Kiv3_2MApi::name##_fn>(Kiv3_2MApi::e##name __VA_OPT__(, ) __VA_ARGS__)

TKiv3_2M::TKiv3_2M(std::string libraryFile)
    : TLibraryWrapper(Kiv3_2MApi::LibraryName, std::move(libraryFile), Kiv3_2MApi::EntryPointNames)
{
}

TKiv3_2M::~TKiv3_2M()
{
    // Before this class's events go.
    Unload();
}

void TKiv3_2M::CallInitialise(void* initialise, std::int32_t* channelID, const char* identifier,
                             const char* serial)
{
    Kiv3_2MApi::SLibraryCallbacks block{};
    block.Context = CallbackContext();
    block.hMsgHandle = hMsgHandle;
    block.Connect = &TLibraryWrapper::ConnectCallback;
    block.Disconnect = &TLibraryWrapper::DisconnectCallback;
    block.Message = &TLibraryWrapper::MessageCallback;
    block.SysMessage = &TLibraryWrapper::SysMessageCallback;
    block.OSStatus = &TKiv3_2M::OSStatusCallback;
    block.OSStatusEx = &TKiv3_2M::OSStatusExCallback;
    block.FlowInfo = &TKiv3_2M::FlowInfoCallback;
    block.ZNStore = &TKiv3_2M::ZNStoreCallback;
    block.ExtCapture = &TKiv3_2M::ExtCaptureCallback;
    block.AppMeasurement = &TKiv3_2M::AppMeasurementCallback;
    reinterpret_cast<Kiv3_2MApi::Initialise_fn*>(initialise)(&block, channelID, identifier, serial);
}

// ---------------------------------------------------------------------------
// Callbacks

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

void TKiv3_2M::OSStatusExCallback(void* context, const SSysStatusEx* exStatus)
{
    Dispatch(context, "OS status ex", [&](TLibraryWrapper& self) {
        auto& wrapper = static_cast<TKiv3_2M&>(self);
        SSysStatusEx copy;
        if (wrapper.CopyRecord(exStatus, copy, "OS status ex"))
            wrapper.EvOnOSStatusExEvent(copy);
    });
}

void TKiv3_2M::FlowInfoCallback(void* context, const SFlowInfo32M* flowInfo)
{
    Dispatch(context, "flow info", [&](TLibraryWrapper& self) {
        auto& wrapper = static_cast<TKiv3_2M&>(self);
        SFlowInfo32M copy;
        if (wrapper.CopyRecord(flowInfo, copy, "flow info"))
            wrapper.EvOnFlowInfoEvent(copy);
    });
}

void TKiv3_2M::ZNStoreCallback(void* context, std::int16_t* piData)
{
    // The address is the library's; it is handed on as it is.
    Dispatch(context, "zero-null store", [&](TLibraryWrapper& self) {
        static_cast<TKiv3_2M&>(self).EvOnZNStoreEvent(piData);
    });
}

void TKiv3_2M::ExtCaptureCallback(void* context, const SExtendedCapture* extCap)
{
    Dispatch(context, "extended capture", [&](TLibraryWrapper& self) {
        auto& wrapper = static_cast<TKiv3_2M&>(self);
        SExtendedCapture copy;
        if (wrapper.CopyRecord(extCap, copy, "extended capture"))
            wrapper.EvOnExtCaptureEvent(copy);
    });
}

void TKiv3_2M::AppMeasurementCallback(void* context, const SMeasurement32M* meas)
{
    Dispatch(context, "app measurement", [&](TLibraryWrapper& self) {
        auto& wrapper = static_cast<TKiv3_2M&>(self);
        SMeasurement32M copy;
        if (wrapper.CopyRecord(meas, copy, "app measurement"))
            wrapper.EvOnAppMeasurementEvent(copy);
    });
}

void TKiv3_2M::EvOnOSStatusEvent(SSysStatus Status)
{
    OnOSStatus.Raise(this, Status);
}

void TKiv3_2M::EvOnOSStatusExEvent(const SSysStatusEx& ExStatus)
{
    OnOSStatusEx.Raise(this, ExStatus);
}

void TKiv3_2M::EvOnFlowInfoEvent(const SFlowInfo32M& FlowInfo)
{
    OnFlowInfo.Raise(this, FlowInfo);
}

void TKiv3_2M::EvOnZNStoreEvent(std::int16_t* piData)
{
    OnZNStore.Raise(this, piData);
}

void TKiv3_2M::EvOnExtCaptureEvent(const SExtendedCapture& ExtCap)
{
    OnExtCapture.Raise(this, ExtCap);
}

void TKiv3_2M::EvOnAppMeasurementEvent(const SMeasurement32M& Meas)
{
    OnAppMeasurement.Raise(this, Meas);
}

// ---------------------------------------------------------------------------
// Channel operations

CResponse TKiv3_2M::AppSetColour(std::uint8_t byBlue, std::uint8_t byRed, std::uint8_t byGreen)
{
    return KIV3_2M_CALL(Kiv3_2M_AppSetColour, byBlue, byRed, byGreen);
}

CResponse TKiv3_2M::ResetTotal()
{
    return KIV3_2M_CALL(Kiv3_2M_ResetTotal);
}

CResponse TKiv3_2M::StartBatch(float fAmount)
{
    return KIV3_2M_CALL(Kiv3_2M_StartBatch, fAmount);
}

CResponse TKiv3_2M::StopBatch()
{
    return KIV3_2M_CALL(Kiv3_2M_StopBatch);
}

CResponse TKiv3_2M::GetUserConfiguration(SUserConfig& UserConfig)
{
    return KIV3_2M_CALL(Kiv3_2M_GetUserConfiguration, &UserConfig);
}

CResponse TKiv3_2M::SetUserConfiguration(const SUserConfig& UserConfig)
{
    SUserConfig copy = UserConfig;
    return KIV3_2M_CALL(Kiv3_2M_SetUserConfiguration, &copy);
}

CResponse TKiv3_2M::StoreUserConfiguration(const SUserConfig& UserConfig)
{
    SUserConfig copy = UserConfig;
    return KIV3_2M_CALL(Kiv3_2M_StoreUserConfiguration, &copy);
}

CResponse TKiv3_2M::RetrieveUserConfiguration(SUserConfig& UserConfig)
{
    return KIV3_2M_CALL(Kiv3_2M_RetrieveUserConfiguration, &UserConfig);
}

CResponse TKiv3_2M::EraseExtended()
{
    return KIV3_2M_CALL(Kiv3_2M_EraseExtended);
}

CResponse TKiv3_2M::ProgramExtended(const SProgramPageDW& Page)
{
    SProgramPageDW copy = Page;
    return KIV3_2M_CALL(Kiv3_2M_ProgramExtended, &copy);
}

CResponse TKiv3_2M::SetVectorIndex(std::uint8_t byIndex)
{
    return KIV3_2M_CALL(Kiv3_2M_SetVectorIndex, byIndex);
}

CResponse TKiv3_2M::ReadExtended(const SMemoryBlockHeader& Header, SByteData& Data)
{
    SMemoryBlockHeader copy = Header;
    return KIV3_2M_CALL(Kiv3_2M_ReadExtended, &copy, &Data);
}

CResponse TKiv3_2M::CheckExtended(std::uint16_t& wCRC)
{
    return KIV3_2M_CALL(Kiv3_2M_CheckExtended, &wCRC);
}

CResponse TKiv3_2M::ProgramOS(std::uint16_t wCRC)
{
    return KIV3_2M_CALL(Kiv3_2M_ProgramOS, wCRC);
}

CResponse TKiv3_2M::SendConfiguration(const SConfiguration32M& Config)
{
    SConfiguration32M copy = Config;
    return KIV3_2M_CALL(Kiv3_2M_SendConfiguration, &copy);
}

CResponse TKiv3_2M::StoreConfiguration(const SConfiguration32M& Config)
{
    SConfiguration32M copy = Config;
    return KIV3_2M_CALL(Kiv3_2M_StoreConfiguration, &copy);
}

CResponse TKiv3_2M::RetrieveConfiguration(std::uint8_t byMode, SConfiguration32M& Config)
{
    return KIV3_2M_CALL(Kiv3_2M_RetrieveConfiguration, byMode, &Config);
}

CResponse TKiv3_2M::SetAppMode(std::uint8_t byMode)
{
    return KIV3_2M_CALL(Kiv3_2M_SetAppMode, byMode);
}

CResponse TKiv3_2M::TestOutputs(const STestValues& Values)
{
    STestValues copy = Values;
    return KIV3_2M_CALL(Kiv3_2M_TestOutputs, &copy);
}

CResponse TKiv3_2M::RequestCheck(std::uint8_t byGain)
{
    return KIV3_2M_CALL(Kiv3_2M_RequestCheck, byGain);
}

CResponse TKiv3_2M::ZeroNullMode(std::uint8_t byMode, std::uint8_t byBlockAcc)
{
    return KIV3_2M_CALL(Kiv3_2M_ZeroNullMode, byMode, byBlockAcc);
}

CResponse TKiv3_2M::AppKeyPress(CKeyCode Key)
{
    return KIV3_2M_CALL(Kiv3_2M_AppKeyPress, Key);
}

CResponse TKiv3_2M::CheckConfiguration(const SConfiguration32M& Config, std::uint8_t& byOK)
{
    SConfiguration32M copy = Config;
    return KIV3_2M_CALL(Kiv3_2M_CheckConfiguration, &copy, &byOK);
}

CResponse TKiv3_2M::SetDateTime(const SDateTime& When)
{
    SDateTime copy = When;
    return KIV3_2M_CALL(Kiv3_2M_SetDateTime, &copy);
}

CResponse TKiv3_2M::GetDateTime(SDateTime& When)
{
    return KIV3_2M_CALL(Kiv3_2M_GetDateTime, &When);
}

CResponse TKiv3_2M::ReadMemory(const SMemoryBlockHeader& Header, SByteData& Data)
{
    SMemoryBlockHeader copy = Header;
    return KIV3_2M_CALL(Kiv3_2M_ReadMemory, &copy, &Data);
}

CResponse TKiv3_2M::WriteMemory(const SMemoryBlock& Block)
{
    SMemoryBlock copy = Block;
    return KIV3_2M_CALL(Kiv3_2M_WriteMemory, &copy);
}

CResponse TKiv3_2M::NullCommand()
{
    return KIV3_2M_CALL(Kiv3_2M_NullCommand);
}

CResponse TKiv3_2M::GetVersion(SVersionInfo& Version)
{
    return KIV3_2M_CALL(Kiv3_2M_GetVersion, &Version);
}

CResponse TKiv3_2M::Configure(std::uint8_t byAction)
{
    return KIV3_2M_CALL(Kiv3_2M_Configure, byAction);
}

CResponse TKiv3_2M::GetFPGAFileStatus(std::uint8_t byMode, SFPGAFileHeader& Header)
{
    return KIV3_2M_CALL(Kiv3_2M_GetFPGAFileStatus, byMode, &Header);
}

CResponse TKiv3_2M::SetFPGAFileStatus(const SFPGAFileHeader& Header)
{
    SFPGAFileHeader copy = Header;
    return KIV3_2M_CALL(Kiv3_2M_SetFPGAFileStatus, &copy);
}

CResponse TKiv3_2M::SetCommsSpeed(std::uint16_t wSpeedReq, std::uint16_t& wSpeedAlloc)
{
    return KIV3_2M_CALL(Kiv3_2M_SetCommsSpeed, wSpeedReq, &wSpeedAlloc);
}

CResponse TKiv3_2M::EraseFPGAImage(std::uint8_t bySize)
{
    return KIV3_2M_CALL(Kiv3_2M_EraseFPGAImage, bySize);
}

CResponse TKiv3_2M::RetrieveFPGAImage(std::uint16_t& wResult)
{
    return KIV3_2M_CALL(Kiv3_2M_RetrieveFPGAImage, &wResult);
}

CResponse TKiv3_2M::EraseApp()
{
    return KIV3_2M_CALL(Kiv3_2M_EraseApp);
}

CResponse TKiv3_2M::StartApp()
{
    return KIV3_2M_CALL(Kiv3_2M_StartApp);
}

CResponse TKiv3_2M::StopApp()
{
    return KIV3_2M_CALL(Kiv3_2M_StopApp);
}

CResponse TKiv3_2M::GetAppInfo(SAppHeader& Header)
{
    return KIV3_2M_CALL(Kiv3_2M_GetAppInfo, &Header);
}

CResponse TKiv3_2M::ProgramFlashPage(const SProgramPage& Page)
{
    SProgramPage copy = Page;
    return KIV3_2M_CALL(Kiv3_2M_ProgramFlashPage, &copy);
}

CResponse TKiv3_2M::ProgramAppPage(const SProgramPageDW& Page)
{
    SProgramPageDW copy = Page;
    return KIV3_2M_CALL(Kiv3_2M_ProgramAppPage, &copy);
}

CResponse TKiv3_2M::GetFPGAStatus(SFPGAInfo& Info)
{
    return KIV3_2M_CALL(Kiv3_2M_GetFPGAStatus, &Info);
}

CResponse TKiv3_2M::GetAppInfoEx(SAppHeaderEx& Header)
{
    return KIV3_2M_CALL(Kiv3_2M_GetAppInfoEx, &Header);
}

CResponse TKiv3_2M::EraseSector(std::uint8_t byDevice, std::uint8_t bySector, std::uint8_t& byStatus)
{
    return KIV3_2M_CALL(Kiv3_2M_EraseSector, byDevice, bySector, &byStatus);
}

CResponse TKiv3_2M::KeyPress(CKeyCode Key)
{
    return KIV3_2M_CALL(Kiv3_2M_KeyPress, Key);
}

#undef KIV3_2M_CALL
