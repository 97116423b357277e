// TProcessLumettoLink: the link to the Process Lumetto meter (board type 7),
// through the same Kiv3_3 wrapper as the Lumetto Kiv3_3 link. The meter has
// no configuration record that the program reads or writes, so the link
// owns no configuration objects and keeps the link interface's
// oConfiguration (which raises).
//
// Shared behaviour comes from TMeterLinkFamily with the row
// LinkConstants::ProcessLumetto: no dialog when the library does not load,
// erasing answers True at once.
#pragma once

#include "core/links/MeterLinkFamily.h"

#include <cstdint>
#include <string>

class TKiv3_3;

class TProcessLumettoLink : public TMeterLinkFamily {
public:
    // `staticdll` is used, never owned.
    TProcessLumettoLink(TKiv3_3* staticdll, const std::string& sUSBSerial);
    ~TProcessLumettoLink() override;

    const TDropGuard& flowGuard() const { return processingFlow; }

    // --- Driver ---------------------------------------------------------------
    void connectDriver() override;
    void disconnectDriver() override;
    // A carriage return and line feed: the meter leaves its text protocol.
    void openComms() override;
    void closeComms() override;
    // A send reaches the same library call as a store: the meter stores
    // every settings record it is sent.
    bool sendAlsoStores() override { return true; }

    // --- Presentation -----------------------------------------------------------
    // Pin 0 black, pin 1 white; others the interface's default.
    TColor PinColour(std::int32_t iPinIndex) override;
    // Legible on the pin's colour: white on black, black on white; muted
    // greys when not strong.
    TColor PinTextColour(std::int32_t iPinIndex, bool bStrong) override;

    // --- Forwarded to the wrapper ----------------------------------------------
    CResponse GetDateTimeToSDT(SDateTime& SDT) override;
    CResponse SetDateTimeFromSDT(SDateTime DateTime) override;
    CResponse EraseApp() override;
    void StartApp(bool paused) override;
    CResponse StopApp() override;
    CResponse GetAppInfoEx(SAppHeaderEx& AppHeader) override;
    CResponse SetAppMode(std::uint8_t byMode) override;
    CResponse ProgramFlashPage(const SProgramPage& Page) override;
    CResponse ProgramAppPage(const SProgramPageDW& AppPage) override;
    void resetCBXSystem() override;
    CResponse NullCommand() override;
    CResponse Configure(std::uint8_t byAction) override;
    CResponse SetUserConfiguration(const SUserConfig& UserConfig) override;
    // The same library call as SetUserConfiguration: the meter keeps what it
    // is sent.
    CResponse StoreUserConfiguration(const SUserConfig& UserConfig) override;
    CResponse RetrieveUserConfiguration(SUserConfig& UserConfig) override;
    CResponse EraseExtended() override;
    CResponse ProgramExtended(const SProgramPageDW& Page) override;
    CResponse CheckExtended(std::uint16_t& wCRC) override;
    CResponse SetVectorIndex(std::uint8_t byIndex) override;
    CResponse ProgramOS(std::uint16_t wCRC) override;
    CResponse TestOutputs(const STestValues& Values) override;

    // --- The link's handlers (the library's thread) ------------------------------
    void OnOSStatusInfo(const SOSStatus& Info);
    void OnFlowStatus(const SFlowInfo& Info);
    void OnMeasurement(const SMeasurement& Results);

private:
    TKiv3_3* const dll;
    TDropGuard processingFlow;
};

// The rearrangement of a Process Lumetto measurement into the program's
// record: the library's 2590 bytes at the start of `out`, then the channels
// of the capture mode in the low nibble of the capture status. Fields it
// does not write keep their values.
void MeasurementFromProcessLumetto(const SMeasurement& meas, SMeasurementExt& out);
