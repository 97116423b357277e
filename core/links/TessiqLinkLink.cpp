/*
 * Links to the Tessiq Link meter, with or without a display, through the TTessiqLink2_0 wrapper.
 * The firmware version drives most choices: the software features, whether a settings send uses
 * the set or the store call, whether closing the comms does anything, and how the display's
 * response-time codes map to list positions. The settings live in a TLegacyConfiguration reached
 * through configAccess. The pulse-input queries read either the separate linearisation table or
 * the correction points of the user settings, depending on hasSeparatePulseInputConfig. Status
 * handling merges the board into the stored status, and each flow frame gains a synthesised
 * display record before it is stored.
 */
#include "core/links/TessiqLinkLink.h"

#include "core/Checksum.h"
#include "core/drivers/TessiqLink2_0Component.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace {


// Compared after masking the top bit: versions 0x9100 and 0x1100 count as new, 0x10FF as old.
constexpr std::uint16_t NewFirmwareVersion = 0x1100;

constexpr const char* DisplayModelIdentifier = "VS836-910 Tessiq LinkD";

// The points of a pulse-input table that the display uses.
constexpr std::size_t TablePointsRead = 12;
// The count comes from the array's size. Each point holds two compact floats: [0] the rate, [1]
// the k-factor.
constexpr std::size_t CorrectionPoints = sizeof(SAdvancedConfig::Correction) / sizeof(SAdvancedConfig::Correction[0]);
// Exponent offsets of the correction points' compact floats.
constexpr int CorrectionRateOffset = 11;
constexpr int CorrectionKFactorOffset = 9;
// Where minkFInput starts its search. It is returned unchanged when the first point already has no
// k-factor.
constexpr float NoKFactorYet = 1000000.0f;

// The choices of the new firmware, fastest first, and the display's code of
// each (codes 0-2 are the old firmware's three, the others came later).
constexpr std::array<const char*, 8> NewResponseTimes = {"0.1s", "0.2s", "0.5s", "1s", "2s", "5s", "10s", "Auto"};
// NewCodeOfIndex turns a list position into a display code, and NewIndexOfCode turns it back: "1s"
// sits at index 3 with code 1, and code 1 maps back to index 3.
constexpr std::array<std::uint8_t, 8> NewCodeOfIndex = {0, 3, 4, 1, 5, 6, 2, 7};
constexpr std::array<std::uint8_t, 8> NewIndexOfCode = {0, 3, 6, 1, 2, 4, 5, 7};
constexpr std::array<const char*, 3> OldResponseTimes = {"0.1s", "1s", "10s"};

// Checked at compile time for all eight entries, so editing one table without the other fails the
// build.
static_assert([] {
    for (std::size_t i = 0; i < NewCodeOfIndex.size(); ++i)
        if (NewIndexOfCode[NewCodeOfIndex[i]] != i)
            return false;
    return true;
}(), "the two response-time maps are each other's inverse");

// The number of words the check word covers.
constexpr std::size_t CheckWordCount = 92;
static_assert(CheckWordCount * 2 <= sizeof(SAdjustment));

bool keepsTableApart(TMeterLink& link)
{
    // This link's SWFeatures adds the feature only for new firmware, so old firmware reads
    // pulse-input data from the correction points.
    return link.hasSW(SoftwareFeatures::hasSeparatePulseInputConfig);
}

}  // namespace

std::uint16_t PulseInputTableCheckWord(const SAdjustment& table)
{
    // The sum runs over the first 92 words of the table, and is sent with every set or store of
    // it.
    return WordSum16(&table, CheckWordCount);
}

// ---------------------------------------------------------------------------

TTessiqLinkLink::TTessiqLinkLink(TTessiqLink2_0* staticdll, const std::string& sUSBSerial, bool display_model)
    : TMeterLinkFamily(staticdll, sUSBSerial, LinkConstants::TessiqLink), dll(staticdll), has_display(display_model)
{
    // The configuration is made before its access object, which holds a raw pointer to it. The
    // destructor resets them in the opposite order for the same reason.
    oConfig = std::make_unique<TLegacyConfiguration>();
    configAccess = std::make_unique<TLegacyConfigAccess>(oConfig.get());
}

TTessiqLinkLink::~TTessiqLinkLink()
{
    releaseDriver();
    configAccess.reset();
    oConfig.reset();
}

TConfigAccess* TTessiqLinkLink::oConfiguration()
{
    return configAccess.get();
}

bool TTessiqLinkLink::isNewFirmware(std::uint16_t appVersion)
{
    return (appVersion & 0x7FFF) >= NewFirmwareVersion;
}

bool TTessiqLinkLink::isNewFirmware()
{
    return isNewFirmware(BoardAppVer());
}

std::string TTessiqLinkLink::loadIdentifier()
{
    // The display model answers its fixed identifier; other models get the family's.
    return has_display ? std::string(DisplayModelIdentifier) : TMeterLinkFamily::loadIdentifier();
}

CBoardType TTessiqLinkLink::BoardType()
{
    return has_display ? CBoardType::bd836_910 : CBoardType::bd836_900;
}

THardwareFeatures TTessiqLinkLink::HWFeatures()
{
    THardwareFeatures features = TMeterLinkFamily::HWFeatures();
    if (has_display)
        features.Include(HardwareFeatures::hasInputPins);
    return features;
}

TSoftwareFeatures TTessiqLinkLink::SWFeatures()
{
    TSoftwareFeatures features = TMeterLinkFamily::SWFeatures();
    if (isNewFirmware()) {
        // New firmware keeps the pulse-input table apart, and only the display model adds a total.
        // Old firmware holds its user settings only in non-volatile memory and has logging
        // disabled.
        features.Include(SoftwareFeatures::hasCommsModeControl).Include(SoftwareFeatures::hasSeparatePulseInputConfig);
        if (has_display)
            features.Include(SoftwareFeatures::hasTotal);
    } else {
        features.Include(SoftwareFeatures::hasUserConfigInNVMOnly)
            .Include(SoftwareFeatures::hasCommsModeControl)
            .Include(SoftwareFeatures::hasLoggingDisabled);
    }
    return features;
}

// ---------------------------------------------------------------------------
// Driver

void TTessiqLinkLink::connectDriver()
{
    log("TessiqLinkLink Connecting Driver", clPurple);
    if (dll == nullptr)
        return;
    bindCommsEvents(*dll);
    dll->OnStatus.Bind(this, &TTessiqLinkLink::OnStatus);
    dll->OnFlowStatus.Bind(this, &TTessiqLinkLink::OnFlowStatus);
    processingFlow.clear();
}

void TTessiqLinkLink::disconnectDriver()
{
    TMeterLink::disconnectDriver();
    log("TessiqLinkLink driver being disconnected", clGreen);
    if (dll != nullptr) {
        clearCommsEvents(*dll);
        dll->OnStatus = nullptr;
        dll->OnFlowStatus = nullptr;
    }
    log("TessiqLinkLink driver been disconnected", clGreen);
}

void TTessiqLinkLink::openComms()
{
    if (dll)
        dll->SendRawString("\r\n");
}

void TTessiqLinkLink::closeComms()
{
    // On old firmware nothing is closed or logged.
    if (!isNewFirmware())
        return;
    log("Tessiq linklink closing comms", clGreen);
    if (dll)
        dll->CloseComms();
    log("Tessiq linklink closed comms", clGreen);
}

// ---------------------------------------------------------------------------
// Forwarded operations

#define TESSIQ_FORWARD(call) return dll ? dll->call : CResponse::rsMissing

CResponse TTessiqLinkLink::SetDebugOptions(std::uint16_t wOption)
{
    TESSIQ_FORWARD(SetDebugOptions(wOption));
}

CResponse TTessiqLinkLink::AppKeyPress(CKeyCode Key)
{
    TESSIQ_FORWARD(KeyPress(Key));
}

void TTessiqLinkLink::resetCBXSystem()
{
    if (dll)
        dll->ResetCBXSystem();
}

CResponse TTessiqLinkLink::TestOutputs(const STestValues& Values)
{
    return WithCopy(Values, [&](const STestValues& copy) { TESSIQ_FORWARD(TestResponse(copy)); });
}

CResponse TTessiqLinkLink::SetInternalSerialNumber(const std::string& serial)
{
    return WithInternalSerial(serial, [&](const std::string& chars) { TESSIQ_FORWARD(SetSerial(chars)); });
}

CResponse TTessiqLinkLink::SetOptions(std::uint16_t wOption)
{
    TESSIQ_FORWARD(SetOptions(wOption));
}

CResponse TTessiqLinkLink::SetUserConfiguration(const SUserConfig& UserConfig)
{
    // Old firmware, which this link marks as keeping its settings only in non-volatile memory,
    // gets StoreUserConfig even for a plain set.
    const bool toRAM = isNewFirmware();
    return WithCopy(UserConfig, [&](const SUserConfig& copy) {
        if (dll == nullptr)
            return CResponse::rsMissing;
        return toRAM ? dll->SetUserConfig(copy) : dll->StoreUserConfig(copy);
    });
}

CResponse TTessiqLinkLink::StoreUserConfiguration(const SUserConfig& UserConfig)
{
    return WithCopy(UserConfig, [&](const SUserConfig& copy) { TESSIQ_FORWARD(StoreUserConfig(copy)); });
}

CResponse TTessiqLinkLink::RetrieveUserConfiguration(SUserConfig& UserConfig)
{
    if (dll == nullptr)
        return CResponse::rsMissing;
    // The same firmware split as SetUserConfiguration: new firmware reads with
    // RetrieveUserConfiguration, old with GetUserConfig.
    const bool fromRAM = isNewFirmware();
    return ReadRecordIfOK(UserConfig, [&](SUserConfig& local) {
        return fromRAM ? dll->RetrieveUserConfiguration(local) : dll->GetUserConfig(local);
    });
}

CResponse TTessiqLinkLink::SetLinearisation(const SAdjustment& Linearise)
{
    return WithCopy(Linearise, [&](const SAdjustment& copy) {
        // The check word is computed over the copy that is sent, so it matches the bytes the
        // wrapper receives.
        TESSIQ_FORWARD(SetLinearisation(copy, PulseInputTableCheckWord(copy)));
    });
}

CResponse TTessiqLinkLink::StoreLinearisation(const SAdjustment& Linearise)
{
    return WithCopy(Linearise, [&](const SAdjustment& copy) {
        TESSIQ_FORWARD(StoreLinearisation(copy, PulseInputTableCheckWord(copy)));
    });
}

CResponse TTessiqLinkLink::GetLinearisation(SAdjustment& Linearise)
{
    if (dll == nullptr)
        return CResponse::rsMissing;
    return ReadRecordIfOK(Linearise, [&](SAdjustment& local) { return dll->GetLinearisation(local); });
}

#undef TESSIQ_FORWARD

// ---------------------------------------------------------------------------
// Pulse input

float TTessiqLinkLink::maxFlowSetPoint()
{
    // Starting at 0 means an empty table gives 0. The table is read up to its first point with a
    // zero Y value, or 12 points at most: X positions 10, 50 and 30 followed by a zero Y give 50.
    // Every correction point is read, and zero rates cannot raise the result.
    float largest = 0.0f;
    if (keepsTableApart(*this)) {
        const SAdjustment& table = pulseInputLinearisation;
        for (std::size_t i = 0; i < TablePointsRead && table.Points[i].fYValue != 0.0f; ++i)
            largest = std::max(largest, table.Points[i].fXPosition);
    } else {
        const auto& points = userSettings.Advanced.Correction;
        for (std::size_t i = 0; i < CorrectionPoints; ++i)
            largest = std::max(largest, DecodeFloat16(points[i][0], CorrectionRateOffset));
    }
    return largest;
}

float TTessiqLinkLink::minkFInput()
{
    // The table stops at a zero Y, and the correction points at the first zero k-factor. With
    // k-factors 3.5, 2.0 and then 0, the result is 2.0.
    float smallest = NoKFactorYet;
    if (keepsTableApart(*this)) {
        const SAdjustment& table = pulseInputLinearisation;
        for (std::size_t i = 0; i < TablePointsRead && table.Points[i].fYValue != 0.0f; ++i)
            smallest = std::min(smallest, table.Points[i].fYValue);
    } else {
        const auto& points = userSettings.Advanced.Correction;
        for (std::size_t i = 0; i < CorrectionPoints; ++i) {
            const float kFactor = DecodeFloat16(points[i][1], CorrectionKFactorOffset);
            if (kFactor == 0.0f)
                break;
            smallest = std::min(smallest, kFactor);
        }
    }
    return smallest;
}

std::int32_t TTessiqLinkLink::getNumberOfPulseInputResponseTimes()
{
    // The new firmware's "Auto" is offered apart from the seven times.
    return isNewFirmware() ? 7 : static_cast<std::int32_t>(OldResponseTimes.size());
}

std::string TTessiqLinkLink::getPulseInputResponseTime(std::int32_t index)
{
    if (isNewFirmware()) {
        // An index out of range gives an empty string on new firmware and "invalid" on old
        // firmware.
        if (index < 0 || index >= static_cast<std::int32_t>(NewResponseTimes.size()))
            return {};
        return NewResponseTimes[static_cast<std::size_t>(index)];
    }
    if (index < 0 || index >= static_cast<std::int32_t>(OldResponseTimes.size()))
        return "invalid";
    return OldResponseTimes[static_cast<std::size_t>(index)];
}

std::int32_t TTessiqLinkLink::getPulseInputResponseTimeIndex()
{
    // The code sits in the response-time bits of wAdditionalSettings. New firmware translates it
    // into a list position, so code 2 ("10s") becomes index 6; on old firmware the code is the
    // position.
    const unsigned code = (userSettings.Advanced.wAdditionalSettings & AdvancedResponseTimeBits) >> AdvancedResponseTimeShift;
    return isNewFirmware() ? NewIndexOfCode[code] : static_cast<std::int32_t>(code);
}

void TTessiqLinkLink::setPulseInputResponseTime(std::int32_t index)
{
    // An index outside the eight map entries leaves the settings unchanged.
    if (index < 0 || index >= static_cast<std::int32_t>(NewCodeOfIndex.size()))
        return;
    const std::uint16_t code =
        isNewFirmware() ? NewCodeOfIndex[static_cast<std::size_t>(index)] : static_cast<std::uint16_t>(index);
    std::uint16_t& word = userSettings.Advanced.wAdditionalSettings;
    // Only the response-time bits change: new-firmware index 6 writes code 2 there, and the word's
    // other bits are kept.
    word = static_cast<std::uint16_t>((word & ~AdvancedResponseTimeBits) | (code << AdvancedResponseTimeShift));
}

// ---------------------------------------------------------------------------
// Handlers

void TTessiqLinkLink::OnStatus(const SBoardInfo& Board)
{
    log("BoardOnlyStatus:ver=" + std::to_string(Board.wSoftware), clRed);
    // The display reports its board alone; the rest of the status stays.
    // While the link is connected this handler is the status's only writer,
    // so reading and storing it apart loses nothing.
    SOSStatus status = osStatus();
    status.Board = Board;
    storeOSStatus(status);
    notifyListeners(nStatus);
}

void TTessiqLinkLink::OnFlowStatus(const SFlowInfo& Info)
{
    // A frame the guard refuses is dropped before any display record is built.
    auto handling = processingFlow.enter("Discarding flow status");
    if (!handling)
        return;
    // The display sends no display record of its own; readers never see the
    // frame without it. The wrapper's copy is read-only, so the record that
    // gains it is ours.
    SFlowInfo local = Info;
    synthesizeLCD(local);
    setFlowInfo(local);
    notifyListeners(nFlowInfo);
}
