#include "core/drivers/Kiv3_2_25Component.h"

#include <vector>

namespace {

static_assert(std::string_view(Kiv3_2_25Api::EntryPointNames[0]) == "Initialise" &&
              std::string_view(Kiv3_2_25Api::EntryPointNames[1]) == "GetVersionInfo" &&
              std::string_view(Kiv3_2_25Api::EntryPointNames[2]) == "GetVersionDate" &&
              std::string_view(Kiv3_2_25Api::EntryPointNames[3]) == "ResetSystem" &&
              std::string_view(Kiv3_2_25Api::EntryPointNames[4]) == "SendRawString" &&
              std::string_view(Kiv3_2_25Api::EntryPointNames[5]) == "Close",
              "the shared entries open the binding order");

}  // namespace

// Calls the entry `name` of the library with the channel handle first.
#define KIV3_2_25_CALL(name, ...) \
    CallChannel<Kiv3_2_25Api::name##_fn>(Kiv3_2_25Api::e##name __VA_OPT__(, ) __VA_ARGS__)

TKiv3_2_25::TKiv3_2_25(std::string libraryFile)
    : TLibraryWrapper(Kiv3_2_25Api::LibraryName, std::move(libraryFile), Kiv3_2_25Api::EntryPointNames)
{
}

TKiv3_2_25::~TKiv3_2_25()
{
    // Before this class's events go.
    Unload();
}

void TKiv3_2_25::CallInitialise(void* initialise, std::int32_t* channelID, const char* identifier,
                             const char* serial)
{
    Kiv3_2_25Api::SLibraryCallbacks block{};
    block.Context = CallbackContext();
    block.hMsgHandle = hMsgHandle;
    block.Connect = &TLibraryWrapper::ConnectCallback;
    block.Disconnect = &TLibraryWrapper::DisconnectCallback;
    block.Message = &TLibraryWrapper::MessageCallback;
    block.SysMessage = &TLibraryWrapper::SysMessageCallback;
    block.OSStatusInfo = &TKiv3_2_25::OSStatusInfoCallback;
    block.OSStatusEx = &TKiv3_2_25::OSStatusExCallback;
    block.FlowInfo = &TKiv3_2_25::FlowInfoCallback;
    block.ZNStore = &TKiv3_2_25::ZNStoreCallback;
    block.ExtCapture = &TKiv3_2_25::ExtCaptureCallback;
    block.AppMeasurement = &TKiv3_2_25::AppMeasurementCallback;
    reinterpret_cast<Kiv3_2_25Api::Initialise_fn*>(initialise)(&block, channelID, identifier, serial);
}

// ---------------------------------------------------------------------------
// Callbacks

void TKiv3_2_25::OSStatusInfoCallback(void* context, const SOSStatus* info)
{
    Dispatch(context, "OS status info", [&](TLibraryWrapper& self) {
        auto& wrapper = static_cast<TKiv3_2_25&>(self);
        SOSStatus copy;
        if (wrapper.CopyRecord(info, copy, "OS status info"))
            wrapper.EvOnOSStatusInfoEvent(copy);
    });
}

void TKiv3_2_25::OSStatusExCallback(void* context, const SSysStatusEx* exStatus)
{
    Dispatch(context, "OS status ex", [&](TLibraryWrapper& self) {
        auto& wrapper = static_cast<TKiv3_2_25&>(self);
        SSysStatusEx copy;
        if (wrapper.CopyRecord(exStatus, copy, "OS status ex"))
            wrapper.EvOnOSStatusExEvent(copy);
    });
}

void TKiv3_2_25::FlowInfoCallback(void* context, const SFlowInfo3225* flowInfo)
{
    Dispatch(context, "flow info", [&](TLibraryWrapper& self) {
        auto& wrapper = static_cast<TKiv3_2_25&>(self);
        SFlowInfo3225 copy;
        if (wrapper.CopyRecord(flowInfo, copy, "flow info"))
            wrapper.EvOnFlowInfoEvent(copy);
    });
}

void TKiv3_2_25::ZNStoreCallback(void* context, std::int16_t* piData)
{
    // The address is the library's; it is handed on as it is.
    Dispatch(context, "zero-null store", [&](TLibraryWrapper& self) {
        static_cast<TKiv3_2_25&>(self).EvOnZNStoreEvent(piData);
    });
}

void TKiv3_2_25::ExtCaptureCallback(void* context, const SExtendedCapture* extCap)
{
    Dispatch(context, "extended capture", [&](TLibraryWrapper& self) {
        auto& wrapper = static_cast<TKiv3_2_25&>(self);
        SExtendedCapture copy;
        if (wrapper.CopyRecord(extCap, copy, "extended capture"))
            wrapper.EvOnExtCaptureEvent(copy);
    });
}

void TKiv3_2_25::AppMeasurementCallback(void* context, const SMeasurement3225* meas)
{
    Dispatch(context, "app measurement", [&](TLibraryWrapper& self) {
        auto& wrapper = static_cast<TKiv3_2_25&>(self);
        SMeasurement3225 copy;
        if (wrapper.CopyRecord(meas, copy, "app measurement"))
            wrapper.EvOnAppMeasurementEvent(copy);
    });
}

void TKiv3_2_25::EvOnOSStatusInfoEvent(const SOSStatus& Info)
{
    OnOSStatusInfo.Raise(this, Info);
}

void TKiv3_2_25::EvOnOSStatusExEvent(const SSysStatusEx& ExStatus)
{
    OnOSStatusEx.Raise(this, ExStatus);
}

void TKiv3_2_25::EvOnFlowInfoEvent(const SFlowInfo3225& FlowInfo)
{
    OnFlowInfo.Raise(this, FlowInfo);
}

void TKiv3_2_25::EvOnZNStoreEvent(std::int16_t* piData)
{
    OnZNStore.Raise(this, piData);
}

void TKiv3_2_25::EvOnExtCaptureEvent(const SExtendedCapture& ExtCap)
{
    OnExtCapture.Raise(this, ExtCap);
}

void TKiv3_2_25::EvOnAppMeasurementEvent(const SMeasurement3225& Meas)
{
    OnAppMeasurement.Raise(this, Meas);
}

// ---------------------------------------------------------------------------
// Channel operations

CResponse TKiv3_2_25::AppSetColour(std::uint8_t byBlue, std::uint8_t byRed, std::uint8_t byGreen)
{
    return KIV3_2_25_CALL(Kiv3_2_25_AppSetColour, byBlue, byRed, byGreen);
}

CResponse TKiv3_2_25::ResetTotal()
{
    return KIV3_2_25_CALL(Kiv3_2_25_ResetTotal);
}

CResponse TKiv3_2_25::StartBatch(float fAmount)
{
    return KIV3_2_25_CALL(Kiv3_2_25_StartBatch, fAmount);
}

CResponse TKiv3_2_25::StopBatch()
{
    return KIV3_2_25_CALL(Kiv3_2_25_StopBatch);
}

CResponse TKiv3_2_25::GetUserConfiguration(SUserConfig& UserConfig)
{
    return KIV3_2_25_CALL(Kiv3_2_25_GetUserConfiguration, &UserConfig);
}

CResponse TKiv3_2_25::SetUserConfiguration(const SUserConfig& UserConfig)
{
    SUserConfig copy = UserConfig;
    return KIV3_2_25_CALL(Kiv3_2_25_SetUserConfiguration, &copy);
}

CResponse TKiv3_2_25::StoreUserConfiguration(const SUserConfig& UserConfig)
{
    SUserConfig copy = UserConfig;
    return KIV3_2_25_CALL(Kiv3_2_25_StoreUserConfiguration, &copy);
}

CResponse TKiv3_2_25::RetrieveUserConfiguration(SUserConfig& UserConfig)
{
    return KIV3_2_25_CALL(Kiv3_2_25_RetrieveUserConfiguration, &UserConfig);
}

CResponse TKiv3_2_25::EraseExtended()
{
    return KIV3_2_25_CALL(Kiv3_2_25_EraseExtended);
}

CResponse TKiv3_2_25::ProgramExtended(const SProgramPageDW& Page)
{
    SProgramPageDW copy = Page;
    return KIV3_2_25_CALL(Kiv3_2_25_ProgramExtended, &copy);
}

CResponse TKiv3_2_25::SetVectorIndex(std::uint8_t byIndex)
{
    return KIV3_2_25_CALL(Kiv3_2_25_SetVectorIndex, byIndex);
}

CResponse TKiv3_2_25::ReadExtended(const SMemoryBlockHeader& Header, SByteData& Data)
{
    SMemoryBlockHeader copy = Header;
    return KIV3_2_25_CALL(Kiv3_2_25_ReadExtended, &copy, &Data);
}

CResponse TKiv3_2_25::CheckExtended(std::uint16_t& wCRC)
{
    return KIV3_2_25_CALL(Kiv3_2_25_CheckExtended, &wCRC);
}

CResponse TKiv3_2_25::ProgramOS(std::uint16_t wCRC)
{
    return KIV3_2_25_CALL(Kiv3_2_25_ProgramOS, wCRC);
}

CResponse TKiv3_2_25::SendConfiguration(const SConfiguration3225& Config)
{
    SConfiguration3225 copy = Config;
    return KIV3_2_25_CALL(Kiv3_2_25_SendConfiguration, &copy);
}

CResponse TKiv3_2_25::StoreConfiguration(const SConfiguration3225& Config)
{
    SConfiguration3225 copy = Config;
    return KIV3_2_25_CALL(Kiv3_2_25_StoreConfiguration, &copy);
}

CResponse TKiv3_2_25::RetrieveConfiguration(std::uint8_t byMode, SConfiguration3225& Config)
{
    return KIV3_2_25_CALL(Kiv3_2_25_RetrieveConfiguration, byMode, &Config);
}

CResponse TKiv3_2_25::SetAppMode(std::uint8_t byMode)
{
    return KIV3_2_25_CALL(Kiv3_2_25_SetAppMode, byMode);
}

CResponse TKiv3_2_25::TestOutputs(const STestValues& Values)
{
    STestValues copy = Values;
    return KIV3_2_25_CALL(Kiv3_2_25_TestOutputs, &copy);
}

CResponse TKiv3_2_25::RequestCheck(std::uint8_t byGain)
{
    return KIV3_2_25_CALL(Kiv3_2_25_RequestCheck, byGain);
}

CResponse TKiv3_2_25::ZeroNullMode(std::uint8_t byMode, std::uint8_t byBlockAcc)
{
    return KIV3_2_25_CALL(Kiv3_2_25_ZeroNullMode, byMode, byBlockAcc);
}

CResponse TKiv3_2_25::AppKeyPress(CKeyCode Key)
{
    return KIV3_2_25_CALL(Kiv3_2_25_AppKeyPress, Key);
}

CResponse TKiv3_2_25::CheckConfiguration(const SConfiguration3225& Config, std::uint8_t& byOK)
{
    SConfiguration3225 copy = Config;
    return KIV3_2_25_CALL(Kiv3_2_25_CheckConfiguration, &copy, &byOK);
}

CResponse TKiv3_2_25::CloseComms()
{
    return KIV3_2_25_CALL(Kiv3_2_25_CloseComms);
}

CResponse TKiv3_2_25::SetDateTime(const SDateTime& When)
{
    SDateTime copy = When;
    return KIV3_2_25_CALL(Kiv3_2_25_SetDateTime, &copy);
}

CResponse TKiv3_2_25::GetDateTime(SDateTime& When)
{
    return KIV3_2_25_CALL(Kiv3_2_25_GetDateTime, &When);
}

CResponse TKiv3_2_25::ReadMemory(const SMemoryBlockHeader& Header, SByteData& Data)
{
    SMemoryBlockHeader copy = Header;
    return KIV3_2_25_CALL(Kiv3_2_25_ReadMemory, &copy, &Data);
}

CResponse TKiv3_2_25::WriteMemory(const SMemoryBlock& Block)
{
    SMemoryBlock copy = Block;
    return KIV3_2_25_CALL(Kiv3_2_25_WriteMemory, &copy);
}

CResponse TKiv3_2_25::NullCommand()
{
    return KIV3_2_25_CALL(Kiv3_2_25_NullCommand);
}

CResponse TKiv3_2_25::GetVersion(SVersionInfo& Version)
{
    return KIV3_2_25_CALL(Kiv3_2_25_GetVersion, &Version);
}

CResponse TKiv3_2_25::Configure(std::uint8_t byAction)
{
    return KIV3_2_25_CALL(Kiv3_2_25_Configure, byAction);
}

CResponse TKiv3_2_25::GetFPGAFileStatus(std::uint8_t byMode, SFPGAFileHeader& Header)
{
    return KIV3_2_25_CALL(Kiv3_2_25_GetFPGAFileStatus, byMode, &Header);
}

CResponse TKiv3_2_25::SetFPGAFileStatus(const SFPGAFileHeader& Header)
{
    SFPGAFileHeader copy = Header;
    return KIV3_2_25_CALL(Kiv3_2_25_SetFPGAFileStatus, &copy);
}

CResponse TKiv3_2_25::SetCommsSpeed(std::uint16_t wSpeedReq, std::uint16_t& wSpeedAlloc)
{
    return KIV3_2_25_CALL(Kiv3_2_25_SetCommsSpeed, wSpeedReq, &wSpeedAlloc);
}

CResponse TKiv3_2_25::EraseFPGAImage(std::uint8_t bySize)
{
    return KIV3_2_25_CALL(Kiv3_2_25_EraseFPGAImage, bySize);
}

CResponse TKiv3_2_25::RetrieveFPGAImage(std::uint16_t& wResult)
{
    return KIV3_2_25_CALL(Kiv3_2_25_RetrieveFPGAImage, &wResult);
}

CResponse TKiv3_2_25::EraseApp()
{
    return KIV3_2_25_CALL(Kiv3_2_25_EraseApp);
}

CResponse TKiv3_2_25::StartApp(std::uint8_t byMode)
{
    return KIV3_2_25_CALL(Kiv3_2_25_StartApp, byMode);
}

CResponse TKiv3_2_25::StopApp()
{
    return KIV3_2_25_CALL(Kiv3_2_25_StopApp);
}

CResponse TKiv3_2_25::GetAppInfo(SAppHeader& Header)
{
    return KIV3_2_25_CALL(Kiv3_2_25_GetAppInfo, &Header);
}

CResponse TKiv3_2_25::ProgramFlashPage(const SProgramPage& Page)
{
    SProgramPage copy = Page;
    return KIV3_2_25_CALL(Kiv3_2_25_ProgramFlashPage, &copy);
}

CResponse TKiv3_2_25::ProgramAppPage(const SProgramPageDW& Page)
{
    SProgramPageDW copy = Page;
    return KIV3_2_25_CALL(Kiv3_2_25_ProgramAppPage, &copy);
}

CResponse TKiv3_2_25::GetFPGAStatus(SFPGAInfo& Info)
{
    return KIV3_2_25_CALL(Kiv3_2_25_GetFPGAStatus, &Info);
}

CResponse TKiv3_2_25::GetAppInfoEx(SAppHeaderEx& Header)
{
    return KIV3_2_25_CALL(Kiv3_2_25_GetAppInfoEx, &Header);
}

CResponse TKiv3_2_25::EraseSector(std::uint8_t byDevice, std::uint8_t bySector, std::uint8_t& byStatus)
{
    return KIV3_2_25_CALL(Kiv3_2_25_EraseSector, byDevice, bySector, &byStatus);
}

CResponse TKiv3_2_25::KeyPress(CKeyCode Key)
{
    return KIV3_2_25_CALL(Kiv3_2_25_KeyPress, Key);
}

CResponse TKiv3_2_25::SetSerial(std::string_view chSerial)
{
    const std::vector<char> copy = SerialBuffer(chSerial);
    return KIV3_2_25_CALL(Kiv3_2_25_SetSerial, copy.data());
}

#undef KIV3_2_25_CALL
