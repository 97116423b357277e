/*
 * TKiv3_3 binds the 56 Kiv3_3 entry points by name through TLibraryWrapper, gives the library a
 * callback block when Initialise runs, and turns the library's record callbacks into events. Load
 * in the base calls CallInitialise with the bound Initialise entry. Each of the five record
 * callbacks added here reaches its Ev method through ForwardRecord, and that method raises the
 * matching event with this wrapper as sender. Each channel operation goes through KIV3_3_CALL to
 * CallChannel with its entry's index and typed signature. Records to send are copied first;
 * records to receive are handed over by address and filled in place.
 */
#include "core/drivers/Kiv3_3Component.h"

#include <cstring>

// The base reaches Initialise, GetVersionInfo, GetVersionDate, ResetSystem, SendRawString and
// Close at the fixed places 0 to 5 of the entry table, so the name table must begin with those six
// in that order; a reordered entry list stops the build here instead of calling the wrong export.
static_assert(OpensWithSharedEntries(Kiv3_3Api::EntryPointNames), "the shared entries open the binding order");

// Calls the entry `name` of the library with the channel handle first.
#define KIV3_3_CALL(name, ...) \
    CallChannel<Kiv3_3Api::name##_fn>(Kiv3_3Api::e##name __VA_OPT__(, ) __VA_ARGS__)

// The size of the name table sets the base's entry table at EntryPointCount slots, all null until
// Load binds them.
TKiv3_3::TKiv3_3(std::string libraryFile)
    : TLibraryWrapper(Kiv3_3Api::LibraryName, std::move(libraryFile), Kiv3_3Api::EntryPointNames)
{
}

// The base destructor unloads too, but only after these events have been destroyed; unloading here
// stops new callbacks and waits for those in flight while OnMeasurement and the other events still
// exist.
TKiv3_3::~TKiv3_3()
{
    // Before this class's events go.
    Unload();
}

void TKiv3_3::CallInitialise(void* initialise, std::int32_t* channelID, const char* identifier,
                             const char* serial)
{
    // Value-initialised, so hMsgHandle stays 0 and no cell holds garbage if a setter leaves it
    // out.
    Kiv3_3Api::SLibraryCallbacks block{};
    SetSharedCells(block);
    // Cells 6 to 10 are static members because the library calls them as plain C functions; the
    // object is reached only through the context argument.
    block.OSStatusInfo = &TKiv3_3::OSStatusInfoCallback;
    block.OSStatusEx = &TKiv3_3::OSStatusExCallback;
    block.FlowStatus = &TKiv3_3::FlowStatusCallback;
    block.PointDetail = &TKiv3_3::PointDetailCallback;
    block.Measurement = &TKiv3_3::MeasurementCallback;
    // `initialise` is the untyped entry bound at the Initialise place. The block is a local that
    // dies when this returns, which the header allows because the library copies what it keeps.
    // The status Initialise returns is not examined.
    reinterpret_cast<Kiv3_3Api::Initialise_fn*>(initialise)(&block, channelID, identifier, serial);
}

// ---------------------------------------------------------------------------
// Callbacks

void TKiv3_3::OSStatusInfoCallback(void* context, const SOSStatus* info)
{
    // The record belongs to the library and is valid only for this call; ForwardRecord gets the
    // context, that record, a label and the Ev method to reach.
    ForwardRecord(context, info, "OS status info", &TKiv3_3::EvOnOSStatusInfoEvent);
}

void TKiv3_3::OSStatusExCallback(void* context, const SSysStatusEx* exStatus)
{
    ForwardRecord(context, exStatus, "OS status ex", &TKiv3_3::EvOnOSStatusExEvent);
}

void TKiv3_3::FlowStatusCallback(void* context, const SFlowInfo* info)
{
    ForwardRecord(context, info, "flow status", &TKiv3_3::EvOnFlowStatusEvent);
}

void TKiv3_3::PointDetailCallback(void* context, const SSamplePoint* point)
{
    ForwardRecord(context, point, "point detail", &TKiv3_3::EvOnPointDetailEvent);
}

void TKiv3_3::MeasurementCallback(void* context, const SMeasurement* results)
{
    ForwardRecord(context, results, "measurement", &TKiv3_3::EvOnMeasurementEvent);
}

void TKiv3_3::EvOnOSStatusInfoEvent(const SOSStatus& Info)
{
    // Runs on the library's callback thread, so every handler of these events does too.
    OnOSStatusInfo.Raise(this, Info);
}

void TKiv3_3::EvOnOSStatusExEvent(const SSysStatusEx& ExStatus)
{
    OnOSStatusEx.Raise(this, ExStatus);
}

void TKiv3_3::EvOnFlowStatusEvent(const SFlowInfo& Info)
{
    OnFlowStatus.Raise(this, Info);
}

void TKiv3_3::EvOnPointDetailEvent(const SSamplePoint& Point)
{
    OnPointDetail.Raise(this, Point);
}

void TKiv3_3::EvOnMeasurementEvent(const SMeasurement& Results)
{
    OnMeasurement.Raise(this, Results);
}

// ---------------------------------------------------------------------------
// Channel operations

CResponse TKiv3_3::TestResponse(const STestValues& Values)
{
    // The copy lives on this frame until the call returns, so the library reads a record that
    // nothing else changes meanwhile; every operation that sends a record follows this pattern.
    STestValues copy = Values;
    // KIV3_3_CALL pastes this token into Kiv3_3_TestResponse_fn and eKiv3_3_TestResponse, so it
    // must be spelled exactly as in the entry list.
    return KIV3_3_CALL(Kiv3_3_TestResponse, &copy);
}

CResponse TKiv3_3::SetConfig(const SKiv3_3Configuration& Config)
{
    SKiv3_3Configuration copy = Config;
    return KIV3_3_CALL(Kiv3_3_SetConfig, &copy);
}

CResponse TKiv3_3::SetDisplayOptions(std::uint8_t byOption)
{
    return KIV3_3_CALL(Kiv3_3_SetDisplayOptions, byOption);
}

CResponse TKiv3_3::SetUserConfig(const SUserConfig& UserConfig)
{
    SUserConfig copy = UserConfig;
    return KIV3_3_CALL(Kiv3_3_SetUserConfig, &copy);
}

CResponse TKiv3_3::GetConfig(SKiv3_3Configuration& Config)
{
    // Passed by address without a copy: the library is given the caller's record to fill, as in
    // every Get and Retrieve operation here.
    return KIV3_3_CALL(Kiv3_3_GetConfig, &Config);
}

CResponse TKiv3_3::GetUserConfig(SUserConfig& UserConfig)
{
    return KIV3_3_CALL(Kiv3_3_GetUserConfig, &UserConfig);
}

CResponse TKiv3_3::SetOptions(std::uint16_t wOption)
{
    return KIV3_3_CALL(Kiv3_3_SetOptions, wOption);
}

CResponse TKiv3_3::SetDebugOptions(std::uint16_t wOptions)
{
    return KIV3_3_CALL(Kiv3_3_SetDebugOptions, wOptions);
}

CResponse TKiv3_3::SetPoint(std::uint8_t byPoint)
{
    return KIV3_3_CALL(Kiv3_3_SetPoint, byPoint);
}

CResponse TKiv3_3::EraseExtended()
{
    return KIV3_3_CALL(Kiv3_3_EraseExtended);
}

CResponse TKiv3_3::ProgramExtended(const SProgramPageDW& Page)
{
    SProgramPageDW copy = Page;
    return KIV3_3_CALL(Kiv3_3_ProgramExtended, &copy);
}

CResponse TKiv3_3::CheckExtended(std::uint16_t& wCRC)
{
    // wCRC is an output, filled in place.
    return KIV3_3_CALL(Kiv3_3_CheckExtended, &wCRC);
}

CResponse TKiv3_3::ProgramOS(std::uint16_t wCRC)
{
    return KIV3_3_CALL(Kiv3_3_ProgramOS, wCRC);
}

CResponse TKiv3_3::SetAppMode(std::uint8_t byMode)
{
    return KIV3_3_CALL(Kiv3_3_SetAppMode, byMode);
}

CResponse TKiv3_3::ZeroNullMode(std::uint8_t byMode, std::uint8_t byBlockAcc)
{
    return KIV3_3_CALL(Kiv3_3_ZeroNullMode, byMode, byBlockAcc);
}

CResponse TKiv3_3::AppKeyPress(CKeyCode Key)
{
    return KIV3_3_CALL(Kiv3_3_AppKeyPress, Key);
}

CResponse TKiv3_3::AppSetSerial(std::string_view chSerial)
{
    // The vector owns the zero-terminated bytes until the call returns; see SetSerial for the
    // padding.
    const std::vector<char> copy = SerialBuffer(chSerial);
    return KIV3_3_CALL(Kiv3_3_AppSetSerial, copy.data());
}

CResponse TKiv3_3::ChangePing(const SPing& Ping)
{
    SPing copy = Ping;
    return KIV3_3_CALL(Kiv3_3_ChangePing, &copy);
}

CResponse TKiv3_3::ChangeAcquisition(const SAcquisition& Acquisition)
{
    SAcquisition copy = Acquisition;
    return KIV3_3_CALL(Kiv3_3_ChangeAcquisition, &copy);
}

CResponse TKiv3_3::ChangeConditioning(const SConditioning& Conditioning)
{
    SConditioning copy = Conditioning;
    return KIV3_3_CALL(Kiv3_3_ChangeConditioning, &copy);
}

CResponse TKiv3_3::ChangeAnalysis(const SAnalysis& Analysis)
{
    SAnalysis copy = Analysis;
    return KIV3_3_CALL(Kiv3_3_ChangeAnalysis, &copy);
}

CResponse TKiv3_3::ChangeCorrection(const SCorrection& Correction)
{
    SCorrection copy = Correction;
    return KIV3_3_CALL(Kiv3_3_ChangeCorrection, &copy);
}

CResponse TKiv3_3::ChangeToFDetect(const SToFDetect& ToF)
{
    SToFDetect copy = ToF;
    return KIV3_3_CALL(Kiv3_3_ChangeToFDetect, &copy);
}

CResponse TKiv3_3::SetAccumulatedTotal(std::uint32_t dwTotalL, std::uint16_t wTotalU)
{
    // The caller splits a 48-bit total T as dwTotalL = T & 0xFFFFFFFF and wTotalU = T >> 32; for T
    // = 0x100000005 that gives dwTotalL 5 and wTotalU 1.
    return KIV3_3_CALL(Kiv3_3_SetAccumulatedTotal, dwTotalL, wTotalU);
}

CResponse TKiv3_3::CloseComms()
{
    return KIV3_3_CALL(Kiv3_3_CloseComms);
}

CResponse TKiv3_3::StoreUserConfig(const SUserConfig& UserConfig)
{
    SUserConfig copy = UserConfig;
    return KIV3_3_CALL(Kiv3_3_StoreUserConfig, &copy);
}

CResponse TKiv3_3::RetreiveUserConfig(SUserConfig& UserConfig)
{
    // Spelled as the library's export, because the token becomes both the entry index and the
    // function type.
    return KIV3_3_CALL(Kiv3_3_RetreiveUserConfig, &UserConfig);
}

CResponse TKiv3_3::SetDateTime(const SDateTime& When)
{
    SDateTime copy = When;
    return KIV3_3_CALL(Kiv3_3_SetDateTime, &copy);
}

CResponse TKiv3_3::GetDateTime(SDateTime& When)
{
    return KIV3_3_CALL(Kiv3_3_GetDateTime, &When);
}

CResponse TKiv3_3::ReadMemory(const SMemoryBlockHeader& Header, SByteData& Data)
{
    SMemoryBlockHeader copy = Header;
    // Header is copied like any record that is sent; Data is the buffer the library fills in
    // place.
    return KIV3_3_CALL(Kiv3_3_ReadMemory, &copy, &Data);
}

CResponse TKiv3_3::WriteMemory(const SMemoryBlock& Block)
{
    SMemoryBlock copy = Block;
    return KIV3_3_CALL(Kiv3_3_WriteMemory, &copy);
}

CResponse TKiv3_3::NullCommand()
{
    return KIV3_3_CALL(Kiv3_3_NullCommand);
}

CResponse TKiv3_3::GetVersion(SVersionInfo& Version)
{
    return KIV3_3_CALL(Kiv3_3_GetVersion, &Version);
}

CResponse TKiv3_3::Configure(std::uint8_t byAction)
{
    return KIV3_3_CALL(Kiv3_3_Configure, byAction);
}

CResponse TKiv3_3::GetFPGAFileStatus(std::uint8_t byMode, SFPGAFileHeader& Header)
{
    return KIV3_3_CALL(Kiv3_3_GetFPGAFileStatus, byMode, &Header);
}

CResponse TKiv3_3::SetFPGAFileStatus(const SFPGAFileHeader& Header)
{
    SFPGAFileHeader copy = Header;
    return KIV3_3_CALL(Kiv3_3_SetFPGAFileStatus, &copy);
}

CResponse TKiv3_3::SetCommsSpeed(std::uint16_t wSpeedReq, std::uint16_t& wSpeedAlloc)
{
    // wSpeedReq goes in by value; wSpeedAlloc is an output filled in place.
    return KIV3_3_CALL(Kiv3_3_SetCommsSpeed, wSpeedReq, &wSpeedAlloc);
}

CResponse TKiv3_3::EraseFPGAImage(std::uint8_t bySize)
{
    return KIV3_3_CALL(Kiv3_3_EraseFPGAImage, bySize);
}

CResponse TKiv3_3::RetrieveFPGAImage(std::uint16_t& wResult)
{
    return KIV3_3_CALL(Kiv3_3_RetrieveFPGAImage, &wResult);
}

CResponse TKiv3_3::EraseApp()
{
    return KIV3_3_CALL(Kiv3_3_EraseApp);
}

CResponse TKiv3_3::StartApp(std::uint8_t byMode)
{
    return KIV3_3_CALL(Kiv3_3_StartApp, byMode);
}

CResponse TKiv3_3::StopApp()
{
    return KIV3_3_CALL(Kiv3_3_StopApp);
}

CResponse TKiv3_3::GetAppInfo(SAppHeader& Header)
{
    return KIV3_3_CALL(Kiv3_3_GetAppInfo, &Header);
}

CResponse TKiv3_3::ProgramFlashPage(const SProgramPage& Page)
{
    SProgramPage copy = Page;
    return KIV3_3_CALL(Kiv3_3_ProgramFlashPage, &copy);
}

CResponse TKiv3_3::ProgramAppPage(const SProgramPageDW& Page)
{
    SProgramPageDW copy = Page;
    return KIV3_3_CALL(Kiv3_3_ProgramAppPage, &copy);
}

CResponse TKiv3_3::GetFPGAStatus(SFPGAInfo& Info)
{
    return KIV3_3_CALL(Kiv3_3_GetFPGAStatus, &Info);
}

CResponse TKiv3_3::GetAppInfoEx(SAppHeaderEx& Header)
{
    return KIV3_3_CALL(Kiv3_3_GetAppInfoEx, &Header);
}

CResponse TKiv3_3::EraseSector(std::uint8_t byDevice, std::uint8_t bySector, std::uint8_t& byStatus)
{
    // byStatus is an output written in place, separate from the returned status.
    return KIV3_3_CALL(Kiv3_3_EraseSector, byDevice, bySector, &byStatus);
}

CResponse TKiv3_3::KeyPress(CKeyCode Key)
{
    return KIV3_3_CALL(Kiv3_3_KeyPress, Key);
}

CResponse TKiv3_3::SetSerial(std::string_view chSerial)
{
    // SerialBuffer pads to at least the 18 bytes the entry reads: "AB12" gives 18 bytes, four
    // characters followed by fourteen zeros, while a 20-character serial gives 21 bytes with one
    // trailing zero.
    const std::vector<char> copy = SerialBuffer(chSerial);
    return KIV3_3_CALL(Kiv3_3_SetSerial, copy.data());
}

#undef KIV3_3_CALL
