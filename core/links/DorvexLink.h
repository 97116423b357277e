// TDorvexLink: the link to the Dorvex meter (board type 4) through the
// Kiv3_2M library's wrapper; the only link with FPGA flash, which it offers
// through its TFPGA (in the inherited `fpga`).
//
// What the five links share comes from TMeterLinkFamily; this class adds its
// pin and analogue colours, the FPGA version text, the operations it
// forwards to its wrapper and the handlers that turn the library's frames
// into the shared records.
//
// The link owns the older generation's configuration model and its accessor
// (oConfiguration), and moves the model's record to and from the meter as
// the library's SConfiguration32M; CheckConfiguration keeps the link
// interface's default, which raises.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/config/ConfigAccess.h"
#include "core/config/LegacyConfiguration.h"
#include "core/drivers/Kiv3_2MComponent.h"
#include "core/links/MeterLinkFamily.h"

// The Dorvex meter's FPGA flash operations.
class TFPGA : public TFPGAmethods {
public:
    // `dll` is the link's wrapper, used and never owned; null answers
    // rsMissing everywhere.
    explicit TFPGA(TKiv3_2M* dll);

    CResponse GetFPGAFileStatus(std::uint8_t byMode, SFPGAFileHeader& FPGAInfo) override;
    CResponse SetFPGAFileStatus(const SFPGAFileHeader& Header) override;
    // Erases sectors 0 .. bySize - 1 in turn, reporting progress to
    // StatusPanel (when set) and calling backgroundProcess (when set) after
    // each sector; the first sector that fails ends the erase (the sectors
    // before it stay erased). rsOK when every sector was erased, else
    // rsError.
    CResponse EraseFPGAImage(std::uint8_t bySize, TMessageProc StatusPanel, TProcedure backgroundProcess) override;
    CResponse RetrieveFPGAImage(std::uint16_t& wResult) override;
    CResponse GetFPGAStatus(SFPGAInfo& FPGAInfo) override;
    std::uint16_t FPGASectorCount() override;  // 24
    std::uint16_t FPGAPageCount() override;    // 6144

private:
    TKiv3_2M* const dll;
};

class TDorvexLink : public TMeterLinkFamily {
public:
    // `staticdll` is used, never owned; null gives a link that never loads.
    TDorvexLink(TKiv3_2M* staticdll, const std::string& sUSBSerial);
    ~TDorvexLink() override;

    CResponse SetDebugOptions(std::uint16_t wOption) override;  // raises
    TColor PinColour(std::int32_t iPinIndex) override;
    TColor PinTextColour(std::int32_t iPinIndex, bool bStrong) override;
    TColor AnalogColour(CAnalogMode Mode) override;
    TColor AnalogFontColour(CAnalogMode Mode) override;
    CResponse GetDateTimeToSDT(SDateTime& SDT) override;
    CResponse SetDateTimeFromSDT(SDateTime DateTime) override;

    void connectDriver() override;
    void disconnectDriver() override;

    std::string samplingRates() override;
    // The meter keeps its comms mode: nothing to switch.
    void openComms() override;
    CResponse SetDisplayOptions(std::uint8_t byOption) override;  // raises
    CResponse ReadMemory(const SMemoryBlockHeader& Header, SByteData& Data) override;
    CResponse WriteMemory(const SMemoryBlock& Block) override;
    CResponse EraseApp() override;
    // This library's start has no mode: `paused` is not used.
    void StartApp(bool paused) override;
    CResponse StopApp() override;
    CResponse GetAppInfoEx(SAppHeaderEx& AppHeader) override;
    CResponse SetAppMode(std::uint8_t byMode) override;
    CResponse AppKeyPress(CKeyCode Key) override;
    bool canPressKeys() const override { return true; }
    CResponse ProgramFlashPage(const SProgramPage& Page) override;
    CResponse ProgramAppPage(const SProgramPageDW& AppPage) override;
    void resetCBXSystem() override;
    bool okEraseSettings(std::int32_t allowedNumberOfRetries, float waitTime) override;
    CResponse NullCommand() override;
    CResponse Configure(std::uint8_t byAction) override;
    CResponse ResetTotal() override;
    CResponse StartBatch(float fAmount) override;
    CResponse StopBatch() override;
    CResponse SetUserConfiguration(const SUserConfig& UserConfig) override;
    CResponse StoreUserConfiguration(const SUserConfig& UserConfig) override;
    CResponse RetrieveUserConfiguration(SUserConfig& UserConfig) override;
    CResponse EraseExtended() override;
    CResponse ProgramExtended(const SProgramPageDW& Page) override;
    CResponse ReadExtended(const SMemoryBlockHeader& Header, SByteData& Data) override;
    CResponse CheckExtended(std::uint16_t& wCRC) override;
    CResponse SetVectorIndex(std::uint8_t byIndex) override;
    CResponse ProgramOS(std::uint16_t wCRC) override;
    CResponse TestOutputs(const STestValues& Values) override;
    CResponse RequestCheck(std::uint8_t byGain) override;
    CResponse ZeroNullMode(std::uint8_t byMode, std::uint8_t byBlockAcc) override;
    // "-.-.--" while the meter reports no FPGA version (0 or $FFFF).
    std::string sFPGAVer() override;

    // --- The configuration ------------------------------------------------------
    // The link's TLegacyConfigAccess over its TLegacyConfiguration.
    TConfigAccess* oConfiguration() override;
    // Reads the record the meter runs with and converts it into the model
    // (SysConfig32M), only when the read answered rsOK.
    CResponse RetrieveConfiguration() override;
    // The model's record converted (SysConfig32M), sent to RAM or stored.
    CResponse SendConfiguration() override;
    CResponse StoreConfiguration() override;

    // --- Handlers of the wrapper's events (the library's thread) -------------

    void OnFlowInfo(const SFlowInfo32M& FlowInfo);
    // Writes what the measurement supplies into the shared measurement (the
    // rest keeps its values); nFlowInfo, then nWaveForm.
    void OnAppMeasurement(const SMeasurement32M& Meas);
    // Keeps a copy of the meter's zero-null value and points the link core's
    // ZNStoreData at it (null when the library passes none); nZNStore.
    void OnZNStore(std::int16_t* piData);

    const TDropGuard& flowGuard() const { return processingFlow; }

protected:
    CResponse eraseSector(std::uint8_t sector) override;

private:
    template <class F>
    CResponse forward(F&& op)
    {
        return dll ? op(*dll) : CResponse::rsMissing;
    }
    void clearEvents();

    TKiv3_2M* const dll;
    TDropGuard processingFlow;
    // The last zero-null value the library reported; ZNStoreData points here.
    std::int16_t znStoreValue = 0;
    std::unique_ptr<TLegacyConfiguration> oConfig;
    std::unique_ptr<TLegacyConfigAccess> configAccess;
};
