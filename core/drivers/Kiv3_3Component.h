// TKiv3_3: the wrapper component of the Kiv3_3 communication library, used
// by the Lumetto Kiv3_3 link and the Process Lumetto link. Loading, binding,
// events and threads as described in LibraryWrapper.h; the entry points and
// the callback block in Kiv3_3Api.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/drivers/Kiv3_3Api.h"
#include "core/drivers/LibraryWrapper.h"

class TKiv3_3 : public TLibraryWrapper {
public:
    // `libraryFile` is the file Load opens; the program uses the default.
    explicit TKiv3_3(std::string libraryFile = Kiv3_3Api::LibraryFileName);
    ~TKiv3_3() override;

    // Events of cells 6 to 10, after the four of every wrapper.
    TEv_OSStatusInfo OnOSStatusInfo;
    TEv_OSStatusEx OnOSStatusEx;
    TEv_FlowStatus OnFlowStatus;
    TEv_PointDetail OnPointDetail;
    TEv_Measurement OnMeasurement;

    void EvOnOSStatusInfoEvent(const SOSStatus& Info);
    void EvOnOSStatusExEvent(const SSysStatusEx& ExStatus);
    void EvOnFlowStatusEvent(const SFlowInfo& Info);
    void EvOnPointDetailEvent(const SSamplePoint& Point);
    void EvOnMeasurementEvent(const SMeasurement& Results);

    // Channel operations, in the library's order. A record passed in is
    // copied and the copy handed over; a record passed by reference to be
    // filled is filled in place. Each answers the mapped status, rsMissing
    // when the library is not loaded (nothing is filled then).
    CResponse TestResponse(const STestValues& Values);
    CResponse SetConfig(const SKiv3_3Configuration& Config);
    CResponse SetDisplayOptions(std::uint8_t byOption);
    CResponse SetUserConfig(const SUserConfig& UserConfig);
    CResponse GetConfig(SKiv3_3Configuration& Config);
    CResponse GetUserConfig(SUserConfig& UserConfig);
    CResponse SetOptions(std::uint16_t wOption);
    CResponse SetDebugOptions(std::uint16_t wOptions);
    CResponse SetPoint(std::uint8_t byPoint);
    CResponse EraseExtended();
    CResponse ProgramExtended(const SProgramPageDW& Page);
    CResponse CheckExtended(std::uint16_t& wCRC);
    CResponse ProgramOS(std::uint16_t wCRC);
    CResponse SetAppMode(std::uint8_t byMode);
    CResponse ZeroNullMode(std::uint8_t byMode, std::uint8_t byBlockAcc);
    CResponse AppKeyPress(CKeyCode Key);
    // The serial's bytes are copied, a zero byte appended (see SerialBuffer).
    CResponse AppSetSerial(std::string_view chSerial);
    CResponse ChangePing(const SPing& Ping);
    CResponse ChangeAcquisition(const SAcquisition& Acquisition);
    CResponse ChangeConditioning(const SConditioning& Conditioning);
    CResponse ChangeAnalysis(const SAnalysis& Analysis);
    CResponse ChangeCorrection(const SCorrection& Correction);
    CResponse ChangeToFDetect(const SToFDetect& ToF);
    CResponse SetAccumulatedTotal(std::uint32_t dwTotalL, std::uint16_t wTotalU);
    CResponse CloseComms();
    CResponse StoreUserConfig(const SUserConfig& UserConfig);
    CResponse RetreiveUserConfig(SUserConfig& UserConfig);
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
    static void FlowStatusCallback(void* context, const SFlowInfo* info);
    static void PointDetailCallback(void* context, const SSamplePoint* point);
    static void MeasurementCallback(void* context, const SMeasurement* results);
};
