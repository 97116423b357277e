// TLumetto3_2_25Link: the link to the ultrasonic meter (board type 5) whose
// firmware predates the Kiv3.3 protocol, through the Kiv3_2_25 library's
// wrapper. The link factory makes it when the start-up detector advises the
// older library, or directly when no cable serial is known.
//
// What the five links share (identity, driver life, erase retries, drop
// guard) comes from TMeterLinkFamily; this class adds the board's features
// by firmware version, the operations it forwards to its wrapper and the
// handlers that turn the library's frames into the shared records.
//
// The link owns the older generation's configuration model and its accessor
// (oConfiguration), and moves the model's record to and from the meter as
// the library's SConfiguration3225.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/config/ConfigAccess.h"
#include "core/config/LegacyConfiguration.h"
#include "core/drivers/Kiv3_2_25Component.h"
#include "core/links/MeterLinkFamily.h"

class TLumetto3_2_25Link : public TMeterLinkFamily {
public:
    // `staticdll` is used, never owned; null gives a link that never loads.
    TLumetto3_2_25Link(TKiv3_2_25* staticdll, const std::string& sUSBSerial);
    ~TLumetto3_2_25Link() override;

    // Debug options: the low byte as blue, the high byte as red, green 1.
    CResponse SetDebugOptions(std::uint16_t wOption) override;
    CResponse GetDateTimeToSDT(SDateTime& SDT) override;
    CResponse SetDateTimeFromSDT(SDateTime DateTime) override;

    void connectDriver() override;
    void disconnectDriver() override;

    // The row's words, plus hasBatchMode with the special features and
    // hasRHButResetTotalDisable from application version 3.2.44 ($322C).
    TSoftwareFeatures SWFeatures() override;
    // The board's application version is above 3.2.25 ($3219).
    bool hasSpecialFeatures() override;

    void closeComms() override;
    void openComms() override;
    CResponse SetDisplayOptions(std::uint8_t byOption) override;  // raises
    CResponse ReadMemory(const SMemoryBlockHeader& Header, SByteData& Data) override;
    CResponse WriteMemory(const SMemoryBlock& Block) override;
    CResponse EraseApp() override;
    void StartApp(bool paused) override;
    CResponse StopApp() override;
    CResponse GetAppInfoEx(SAppHeaderEx& AppHeader) override;
    CResponse SetAppMode(std::uint8_t byMode) override;
    CResponse AppKeyPress(CKeyCode Key) override;
    bool canPressKeys() const override { return true; }
    CResponse ProgramFlashPage(const SProgramPage& Page) override;
    CResponse ProgramAppPage(const SProgramPageDW& AppPage) override;
    void resetCBXSystem() override;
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
    // Where the processed window starts in the capture.
    std::uint16_t captureSettingsSubsetOffset() override;

    // --- The configuration ------------------------------------------------------
    // The link's TLegacyConfigAccess over its TLegacyConfiguration.
    TConfigAccess* oConfiguration() override;
    // Reads the record the meter runs with and converts it into the model
    // (SysConfig3225), only when the read answered rsOK.
    CResponse RetrieveConfiguration() override;
    // The model's record converted (SysConfig3225, which recomputes the
    // output-adjustment table), sent to RAM or stored.
    CResponse SendConfiguration() override;
    CResponse StoreConfiguration() override;
    // The meter holds the converted record: the library answers rsOK with
    // the answer byte 39.
    bool CheckConfiguration() override;

    // --- Handlers of the wrapper's events (the library's thread) -------------

    // The frame on its own becomes the shared flow frame; nFlowInfo.
    void OnFlowInfo(const SFlowInfo3225& FlowInfo);
    // The measurement replaces the whole shared measurement; nFlowInfo,
    // then nWaveForm.
    void OnAppMeasurement(const SMeasurement3225& Meas);

    // Records handled and dropped by the flow and measurement handlers.
    const TDropGuard& flowGuard() const { return appFlowProcessing; }

protected:
    CResponse eraseSector(std::uint8_t sector) override;

private:
    // Calls `op` on the wrapper; rsMissing without one.
    template <class F>
    CResponse forward(F&& op)
    {
        return dll ? op(*dll) : CResponse::rsMissing;
    }
    void clearEvents();

    TKiv3_2_25* const dll;
    TDropGuard appFlowProcessing;
    std::unique_ptr<TLegacyConfiguration> oConfig;
    std::unique_ptr<TLegacyConfigAccess> configAccess;
};
