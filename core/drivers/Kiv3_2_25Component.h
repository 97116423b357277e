// TKiv3_2_25: the wrapper component of the Kiv3_2_25 communication library, used by
// the Kiv3_2_25 link (board type 5, older firmware). Loading, binding, events and threads as
// described in LibraryWrapper.h; the entry points and the callback block in
// Kiv3_2_25Api.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/OlderLibraryRecords.h"
#include "core/drivers/Kiv3_2_25Api.h"
#include "core/drivers/LibraryWrapper.h"

class TKiv3_2_25 : public TLibraryWrapper {
public:
    using TEv_FlowInfo = TLibraryEvent<const SFlowInfo3225& /*FlowInfo*/>;
    using TEv_AppMeasurement = TLibraryEvent<const SMeasurement3225& /*Meas*/>;

    // `libraryFile` is the file Load opens; the program uses the default.
    explicit TKiv3_2_25(std::string libraryFile = Kiv3_2_25Api::LibraryFileName);
    ~TKiv3_2_25() override;

    // Events of cells 6 to 11, after the four of every wrapper.
    TEv_OSStatusInfo OnOSStatusInfo;
    TEv_OSStatusEx OnOSStatusEx;
    TEv_FlowInfo OnFlowInfo;
    // Hands on the library's own address of the zero-null value.
    TEv_ZNStore OnZNStore;
    TEv_ExtCapture OnExtCapture;
    TEv_AppMeasurement OnAppMeasurement;

    void EvOnOSStatusInfoEvent(const SOSStatus& Info);
    void EvOnOSStatusExEvent(const SSysStatusEx& ExStatus);
    void EvOnFlowInfoEvent(const SFlowInfo3225& FlowInfo);
    void EvOnZNStoreEvent(std::int16_t* piData);
    void EvOnExtCaptureEvent(const SExtendedCapture& ExtCap);
    void EvOnAppMeasurementEvent(const SMeasurement3225& Meas);

    // Channel operations, in the library's order. A record passed in is
    // copied and the copy handed over; a record passed by reference to be
    // filled is filled in place. Each answers the mapped status, rsMissing
    // when the library is not loaded (nothing is filled then).
    CResponse AppSetColour(std::uint8_t byBlue, std::uint8_t byRed, std::uint8_t byGreen);
    CResponse ResetTotal();
    CResponse StartBatch(float fAmount);
    CResponse StopBatch();
    CResponse GetUserConfiguration(SUserConfig& UserConfig);
    CResponse SetUserConfiguration(const SUserConfig& UserConfig);
    CResponse StoreUserConfiguration(const SUserConfig& UserConfig);
    CResponse RetrieveUserConfiguration(SUserConfig& UserConfig);
    CResponse EraseExtended();
    CResponse ProgramExtended(const SProgramPageDW& Page);
    CResponse SetVectorIndex(std::uint8_t byIndex);
    CResponse ReadExtended(const SMemoryBlockHeader& Header, SByteData& Data);
    CResponse CheckExtended(std::uint16_t& wCRC);
    CResponse ProgramOS(std::uint16_t wCRC);
    CResponse SendConfiguration(const SConfiguration3225& Config);
    CResponse StoreConfiguration(const SConfiguration3225& Config);
    CResponse RetrieveConfiguration(std::uint8_t byMode, SConfiguration3225& Config);
    CResponse SetAppMode(std::uint8_t byMode);
    CResponse TestOutputs(const STestValues& Values);
    CResponse RequestCheck(std::uint8_t byGain);
    CResponse ZeroNullMode(std::uint8_t byMode, std::uint8_t byBlockAcc);
    CResponse AppKeyPress(CKeyCode Key);
    CResponse CheckConfiguration(const SConfiguration3225& Config, std::uint8_t& byOK);
    CResponse CloseComms();
    CResponse SetDateTime(const SDateTime& When);
    CResponse GetDateTime(SDateTime& When);
    CResponse ReadMemory(const SMemoryBlockHeader& Header, SByteData& Data);
    CResponse WriteMemory(const SMemoryBlock& Block);
    CResponse NullCommand();
    CResponse GetVersion(SVersionInfo& Version);
    CResponse Configure(std::uint8_t byAction);
    CResponse GetFPGAFileStatus(std::uint8_t byMode, SFPGAFileHeader& Header);
    CResponse SetFPGAFileStatus(const SFPGAFileHeader& Header);
    CResponse SetCommsSpeed(std::uint16_t wSpeedReq, std::uint16_t& wSpeedAlloc);
    CResponse EraseFPGAImage(std::uint8_t bySize);
    CResponse RetrieveFPGAImage(std::uint16_t& wResult);
    CResponse EraseApp();
    CResponse StartApp(std::uint8_t byMode);
    CResponse StopApp();
    CResponse GetAppInfo(SAppHeader& Header);
    CResponse ProgramFlashPage(const SProgramPage& Page);
    CResponse ProgramAppPage(const SProgramPageDW& Page);
    CResponse GetFPGAStatus(SFPGAInfo& Info);
    CResponse GetAppInfoEx(SAppHeaderEx& Header);
    CResponse EraseSector(std::uint8_t byDevice, std::uint8_t bySector, std::uint8_t& byStatus);
    CResponse KeyPress(CKeyCode Key);
    // The serial's bytes are copied, a zero byte appended (see SerialBuffer).
    CResponse SetSerial(std::string_view chSerial);

protected:
    void CallInitialise(void* initialise, std::int32_t* channelID, const char* identifier,
                        const char* serial) override;

private:
    static void OSStatusInfoCallback(void* context, const SOSStatus* info);
    static void OSStatusExCallback(void* context, const SSysStatusEx* exStatus);
    static void FlowInfoCallback(void* context, const SFlowInfo3225* flowInfo);
    static void ZNStoreCallback(void* context, std::int16_t* piData);
    static void ExtCaptureCallback(void* context, const SExtendedCapture* extCap);
    static void AppMeasurementCallback(void* context, const SMeasurement3225* meas);
};
