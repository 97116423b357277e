// TTessiqLinkLink: the link to the pulse-input rate and total display
// (board type 8, and 9 for the model with its own display), through the
// wrapper of our own TessiqLink2_0 library.
//
// The display's firmware comes in two generations, told apart by the
// board's application version (bit 15 masked off): from $1100 on ("new")
// the display keeps its user settings in RAM and non-volatile memory and
// its pulse-input table apart from them (hasSeparatePulseInputConfig);
// before that ("old") it keeps its settings in non-volatile memory only and
// its pulse-input table in the user settings' correction points. The
// generation decides the library calls for user settings, the features and
// the response-time choices.
//
// What it shares with the other links (constants, driver life, erase,
// drop guard) comes from TMeterLinkFamily and its row
// LinkConstants::TessiqLink.
#pragma once

#include "core/config/ConfigAccess.h"
#include "core/config/LegacyConfiguration.h"
#include "core/links/MeterLinkFamily.h"

#include <cstdint>
#include <memory>
#include <string>

class TTessiqLink2_0;

// The check word sent with a pulse-input table: the wrap-around sum of the
// table's first 92 little-endian words.
std::uint16_t PulseInputTableCheckWord(const SAdjustment& table);

class TTessiqLinkLink : public TMeterLinkFamily {
public:
    // `staticdll` is used, never owned; `display_model`: the model with its
    // own display (board type 9).
    TTessiqLinkLink(TTessiqLink2_0* staticdll, const std::string& sUSBSerial, bool display_model);
    ~TTessiqLinkLink() override;

    bool hasDisplay() const { return has_display; }
    // The board's application version is $1100 or later (bit 15 ignored).
    static bool isNewFirmware();
    static bool isNewFirmware(std::uint16_t appVersion);

    // The guard of the flow handler.
    const TDropGuard& flowGuard() const { return processingFlow; }

    // --- Constants that vary with the model and the firmware ---------------
    CBoardType BoardType() override;
    THardwareFeatures HWFeatures() override;
    TSoftwareFeatures SWFeatures() override;

    // --- Driver ----------------------------------------------------------------
    void connectDriver() override;
    void disconnectDriver() override;
    // "\r\n" through the library's raw string: the display enters its comms mode.
    void openComms() override;
    // New firmware only; the old firmware has no comms mode to leave.
    void closeComms() override;

    // --- Forwarded to the wrapper ------------------------------------------------
    // Without a wrapper every one of them answers rsMissing.
    CResponse SetDebugOptions(std::uint16_t wOption) override;
    CResponse AppKeyPress(CKeyCode Key) override;
    bool canPressKeys() const override { return true; }
    void resetCBXSystem() override;
    CResponse TestOutputs(const STestValues& Values) override;
    // At most the board's 17 serial characters, the low byte of each.
    CResponse SetInternalSerialNumber(const std::string& serial) override;
    // No part of the program calls it.
    CResponse SetOptions(std::uint16_t wOption);

    // New firmware: to RAM; old firmware: stored (its only copy).
    CResponse SetUserConfiguration(const SUserConfig& UserConfig) override;
    CResponse StoreUserConfiguration(const SUserConfig& UserConfig) override;
    // Fills UserConfig only when the read answered rsOK; a failed read
    // leaves it as it was.
    CResponse RetrieveUserConfiguration(SUserConfig& UserConfig) override;

    // Send or store the table with the check word of the table sent.
    CResponse SetLinearisation(const SAdjustment& Linearise) override;
    CResponse StoreLinearisation(const SAdjustment& Linearise) override;
    // Fills Linearise only when the read answered rsOK.
    CResponse GetLinearisation(SAdjustment& Linearise) override;

    // ProgramOS keeps the link interface's default ("ProgramOS not
    // implemented"): the display's firmware is not programmed this way.

    // The link's TLegacyConfigAccess over its TLegacyConfiguration. The
    // display moves no configuration record: the four configuration
    // operations keep the link interface's defaults, which raise.
    TConfigAccess* oConfiguration() override;

    // --- Pulse input ---------------------------------------------------------------
    // From the table in use: the shared pulse-input table where the display
    // keeps one apart (new firmware), else the correction points of the
    // shared user settings.
    // The largest rate of the table's points (0.0 when none is positive).
    float maxFlowSetPoint() override;
    // The smallest k-factor of the points before the first without one
    // (1000000.0 when the first has none).
    float minkFInput() override;

    // The response time: bits 5-7 of userSettings.Advanced.wAdditionalSettings,
    // offered as an ordered list of choices (index 0 the fastest).
    std::int32_t getNumberOfPulseInputResponseTimes() override;
    std::string getPulseInputResponseTime(std::int32_t index) override;
    std::int32_t getPulseInputResponseTimeIndex() override;
    // Writes the code of choice `index` (0 to 7) into the shared settings
    // only, keeping the other bits; another index changes nothing.
    void setPulseInputResponseTime(std::int32_t index) override;

    // --- The link's handlers (the library's thread) --------------------------------
    void OnStatus(const SBoardInfo& Board);
    void OnFlowStatus(const SFlowInfo& Info);

protected:
    std::string loadIdentifier() override;

private:
    TTessiqLink2_0* const dll;
    const bool has_display;
    TDropGuard processingFlow;
    std::unique_ptr<TLegacyConfiguration> oConfig;
    std::unique_ptr<TLegacyConfigAccess> configAccess;
};
