/*
 * Implements the base meter link: all shared state lives in the single TLinkCore object
 * g_linkCore, and the static members are references into it, so every instance and caller reads
 * one set of flags, records and tables. Base virtual operations either return a neutral default or
 * raise EMeterLinkError, leaving derived links to override what they support. Library event
 * handlers (CommsConnect, CommsDisconnect, CommsMessage, CommsSysMessage, CommsOSStatusEx) update
 * the core and then notify listeners. Records are copied in and out under core().shared, and
 * linkGeneration is bumped on every connect, disconnect and initialise so flow frames can be
 * tagged with the connection they came from. initialise must run before use, since it builds the
 * unit and rate tables that publishDisplayUnits and the LCD synthesis read.
 */
#include "core/MeterLink.h"

#include "core/LCDCodec.h"
#include "platform/Platform.h"

#include <chrono>
#include <cstring>

namespace {

// Constant-initialised: exists before any static initialiser of another
// unit could reach it, and the references below bind to it at compile time.
// Clang before 15 cannot evaluate libstdc++'s strings at compile time; its
// builds (the fuzzing build) get the same object initialised at start-up.
#if defined(__clang__) && __clang_major__ < 15
TLinkCore g_linkCore;
#else
constinit TLinkCore g_linkCore;
#endif


// The display's legend codes of the units (low nibble) and rates (high
// nibble of byRateUnit).
std::uint8_t unitCodeOf(CUnitType unit)
{
    // Each unit maps to the code the display shows for it; the US and imperial gallons share code
    // 1, and any unit not listed gets 0.
    switch (unit) {
    case CUnitType::utLtr: return 5;
    case CUnitType::utcc: return 2;
    case CUnitType::utgm: return 4;
    case CUnitType::utkg: return 3;
    case CUnitType::utGalUS: return 1;
    case CUnitType::utGalIp: return 1;
    default: return 0;
    }
}

std::uint8_t rateCodeOf(CRatePer rate)
{
    // A rate not listed falls back to code 3, the same code as per second.
    switch (rate) {
    case CRatePer::rtSecond: return 3;
    case CRatePer::rtMinute: return 1;
    case CRatePer::rtHour: return 2;
    default: return 3;
    }
}

}  // namespace

// Each static reference binds to a field of g_linkCore, so an assignment through any instance
// changes the one shared value.
TCurrentLink& TMeterLink::link = g_linkCore.link;
std::atomic<bool>& TMeterLink::connected = g_linkCore.connected;
std::atomic<bool>& TMeterLink::osStatusValid = g_linkCore.osStatusValid;
std::atomic<bool>& TMeterLink::enableDisableASCII = g_linkCore.enableDisableASCII;
std::atomic<bool>& TMeterLink::portCycling = g_linkCore.portCycling;
std::atomic<std::uint8_t>& TMeterLink::userSettingsState = g_linkCore.userSettingsState;
std::atomic<std::uint8_t>& TMeterLink::appMessageKind = g_linkCore.appMessageKind;
std::atomic<void*>& TMeterLink::ZNStoreData = g_linkCore.ZNStoreData;
SUserConfig& TMeterLink::userSettings = g_linkCore.userSettings;
SAdjustment& TMeterLink::pulseInputLinearisation = g_linkCore.pulseInputLinearisation;
std::vector<std::unique_ptr<TUnit>>& TMeterLink::units = g_linkCore.units;
std::vector<std::unique_ptr<TRate>>& TMeterLink::rates = g_linkCore.rates;

TLinkCore& TMeterLink::core()
{
    return g_linkCore;
}

void TMeterLink::raise(const std::string& text)
{
    // raise always throws, so the defaults below whose bodies end in raise never reach the end of
    // their body.
    throw EMeterLinkError(text);
}

void TMeterLink::log(const std::string& text, TColor colour)
{
    SendDebugMessageMulti(colour, text);
}

// ---------------------------------------------------------------------------
// Construction

TMeterLink::TMeterLink(const std::string& sUSBSerial)
{
    {
        // The serial and the zeroed measurement are set under the shared lock so readers never see
        // one without the other.
        std::lock_guard<std::mutex> guard(core().shared);
        core().USBSerial = sUSBSerial;
        // The whole extended measurement, Info included, reads as zeros until a frame or
        // measurement is stored.
        std::memset(static_cast<void*>(&core().latestMeasurement), 0, sizeof(SMeasurementExt));
    }
    log("TMEterLink.create(sUSBSerial) setting connected state and osStatusValid to false");
    connected = false;
    osStatusValid = false;
    // Only the current link has a meter behind it that the program knows.
    gate.setMeterMatch([this](const TMeterKey& started) {
        // A link that is not the current one always answers NotThere, so operations gated on an
        // old link see their meter as gone.
        return link.get() == this ? MatchMeter(started, currentMeter(), connected) : CMeterMatch::NotThere;
    });
}

TMeterLink::~TMeterLink() = default;

// ---------------------------------------------------------------------------
// Defaults of the virtual operations

CResponse TMeterLink::SetDebugOptions(std::uint16_t) { raise("SetDebugOptions not supported"); }
TConfigAccess* TMeterLink::oConfiguration() { raise("OConfiguration not implemented"); }
std::string TMeterLink::linkID() { return "Un-overriden link type"; }
bool TMeterLink::isKiv3_3() { return false; }
std::int32_t TMeterLink::startupTimeout_ms() { return 6000; }
std::string TMeterLink::pinName(std::int32_t) { return "Unknown pin"; }
TColor TMeterLink::PinColour(std::int32_t) { return clBtnFace; }
TColor TMeterLink::PinTextColour(std::int32_t, bool) { return clBlack; }
TColor TMeterLink::AnalogColour(CAnalogMode) { return clBtnFace; }

TColor TMeterLink::AnalogFontColour(CAnalogMode Mode)
{
    // Only anNone gets silver text; every other mode gets black.
    return Mode == CAnalogMode::anNone ? clSilver : clBlack;
}

CResponse TMeterLink::GetDateTimeToSDT(SDateTime&) { raise("GetDateTimeToSDT not implemented"); }
CResponse TMeterLink::SetDateTimeFromSDT(SDateTime) { raise("SetDateTimeFromSDT not implemented"); }
void TMeterLink::SetGainList(TStrings& Slist) { Slist.clear(); }
bool TMeterLink::CheckConfiguration() { raise("CheckConfiguration not supported"); }
CResponse TMeterLink::RetrieveConfiguration() { raise("RetrieveConfiguration not supported"); }
CResponse TMeterLink::SendConfiguration() { raise("SendConfiguration not supported"); }
CResponse TMeterLink::StoreConfiguration() { raise("StoreConfiguration not supported"); }
bool TMeterLink::dllLoaded() { return false; }

bool TMeterLink::okLoadDriver()
{
    // The transition command goes out through the pipe before the raise, whether or not the send
    // succeeded.
    SysCommand(CSystemCommand::scUseTransitionID);
    raise("Programming error, link must provide method for okLoadDriver");
}

void TMeterLink::connectDriver() { raise("Connect driver not implemented"); }

void TMeterLink::disconnectDriver()
{
    log("TMeterLink.disconnectdriver");
    // The base version only drops the shared connected flag; derived links release their driver
    // themselves.
    connected = false;
}

void TMeterLink::unloadDriver() { raise("Programming error, link must provide method for unloadDriver"); }
std::uint32_t TMeterLink::dllVersion() { return 0; }
TSoftwareFeatures TMeterLink::SWFeatures() { return {}; }
THardwareFeatures TMeterLink::HWFeatures() { return {}; }
// The entries are separated by carriage returns within one string.
std::string TMeterLink::samplingRates() { return "500kHz\r1MHz\r2MHz"; }
bool TMeterLink::hasDisableTempComp() { return false; }
bool TMeterLink::hasSpecialFeatures() { return false; }
// Sending counts as storing only on meters whose user configuration lives in NVM alone.
bool TMeterLink::sendAlsoStores() { return hasSW(SoftwareFeatures::hasUserConfigInNVMOnly); }
void TMeterLink::closeComms() {}
void TMeterLink::openComms() { raise("openComms not implemented"); }
CResponse TMeterLink::SetDisplayOptions(std::uint8_t) { raise("SetDisplayOptions not supported"); }
CResponse TMeterLink::ReadMemory(const SMemoryBlockHeader&, SByteData&) { raise("ReadMemory not supported"); }
CResponse TMeterLink::WriteMemory(const SMemoryBlock&) { raise("WriteMemory not supported"); }
CResponse TMeterLink::EraseApp() { raise("EraseApp not supported"); }
void TMeterLink::StartApp(bool) { raise("StartApp not supported"); }
CResponse TMeterLink::StopApp() { raise("StopApp not supported"); }
CResponse TMeterLink::GetAppInfoEx(SAppHeaderEx&) { raise("Unsupported getAppInfo"); }
CResponse TMeterLink::SetAppMode(std::uint8_t) { raise("SetApopMode not supported"); }
CResponse TMeterLink::AppKeyPress(CKeyCode) { raise("No App on this meter type"); }

CResponse TMeterLink::ProgramFlashPage(const SProgramPage&)
{
    raise("ProgramFlashPage not supported on this meter type");
}

CResponse TMeterLink::ProgramAppPage(const SProgramPageDW&) { raise("No App on this meter type"); }
void TMeterLink::resetCBXSystem() { raise("resetCBXSystem not supported"); }
bool TMeterLink::okEraseSettings(std::int32_t, float) { raise("okEraseSettings not implemented"); }
bool TMeterLink::okEraseUserSettings(std::int32_t, float) { raise("okEraseUserSettings not implemented"); }
CResponse TMeterLink::SetLinearisation(const SAdjustment&) { raise("SetLinearisation not supported"); }
CResponse TMeterLink::GetLinearisation(SAdjustment&) { raise("GetLinearisation not supported"); }
CResponse TMeterLink::StoreLinearisation(const SAdjustment&) { raise("StoreLinearisation not supported"); }
CEnvelopeToF TMeterLink::EnvToFMethod() { return CEnvelopeToF::etThreshold; }
CResponse TMeterLink::NullCommand() { raise("NullCommand not implemented"); }
CResponse TMeterLink::Configure(std::uint8_t) { raise("Configure not implemented"); }
CResponse TMeterLink::ResetTotal() { raise("ResetTotal not implemented"); }
CResponse TMeterLink::StartBatch(float) { raise("StartBatch not implemented"); }
CResponse TMeterLink::StopBatch() { raise("StopBatch not implemented"); }

CResponse TMeterLink::SetUserConfiguration(const SUserConfig&)
{
    raise("SetUserConfiguration not implemented");
}

CResponse TMeterLink::StoreUserConfiguration(const SUserConfig&)
{
    raise("StoreUserConfiguration not implemented");
}

CResponse TMeterLink::RetrieveUserConfiguration(SUserConfig&)
{
    raise("RetrieveUserConfiguration not implemented");
}

CResponse TMeterLink::EraseExtended() { raise("EraseExtended not implemented"); }
CResponse TMeterLink::ProgramExtended(const SProgramPageDW&) { raise("ProgramExtended not implemented"); }
CResponse TMeterLink::ReadExtended(const SMemoryBlockHeader&, SByteData&) { raise("readExtended not implemented"); }
CResponse TMeterLink::CheckExtended(std::uint16_t&) { raise("CheckExtended not implemented"); }
CResponse TMeterLink::SetVectorIndex(std::uint8_t) { raise("SetVectorIndex not implemented"); }
CResponse TMeterLink::ProgramOS(std::uint16_t) { raise("ProgramOS not implemented"); }
CResponse TMeterLink::TestOutputs(const STestValues&) { raise("TestOutputs not implemented"); }
CResponse TMeterLink::RequestCheck(std::uint8_t) { raise("RequestCheck not implemented"); }
CResponse TMeterLink::ZeroNullMode(std::uint8_t, std::uint8_t) { raise("ZeroNullMode not implemented"); }

CResponse TMeterLink::SetInternalSerialNumber(const std::string&)
{
    raise("Internal serial number not implemented");
}

std::uint16_t TMeterLink::captureSettingsSubsetOffset() { return 0; }
CBoardType TMeterLink::BoardType() { raise("BoardType not implemented"); }

// A null link, or a BoardType that throws a std::exception, both give bdUnknown, so callers can
// ask any link without a try block.
CBoardType TMeterLink::boardTypeOf(TMeterLink* link)
{
    try {
        return link ? link->BoardType() : CBoardType::bdUnknown;
    } catch (const std::exception&) {
        return CBoardType::bdUnknown;
    }
}
std::string TMeterLink::CableID() { raise("ERROR NO CABLE ID IMPLEMENTED"); }
std::string TMeterLink::BoardName() { raise("Link has not implemented boardName"); }
std::string TMeterLink::BoardCode() { raise("Link has not implemented boardCode"); }
std::string TMeterLink::sFPGAVer() { return "-"; }
std::string TMeterLink::configFileExtension() { raise("configFileExtension not supported"); }
std::string TMeterLink::configFileFilter() { raise("configFileFilter not supported"); }
CElectronicsType TMeterLink::ElectronicsType() { raise("ElectronicsType not implemented"); }
CPingOutputType TMeterLink::PingOutput() { raise("PingOutput not implemented"); }
double TMeterLink::PingGranularityMhz() { raise("PingGranularityMHz not implemented"); }
std::int32_t TMeterLink::numberOfPins() { return 0; }
double TMeterLink::PhaseFloat16Scale() { return 4.0; }
std::uint16_t TMeterLink::promSectorCount() { return 0; }
CAppStyle TMeterLink::AppStyle() { return CAppStyle::asOSBased; }

// The value comes from parsing the entry at iIndex of the list SetGainList fills; the negative
// check precedes the cast to size_t. Example: with the list {"1", "2.5"}, index 1 gives 2.5 and
// index 2 gives 0. The base SetGainList leaves the list empty, so every index gives 0.
float TMeterLink::GainValueFromIndex(std::int32_t iIndex)
{
    if (iIndex < 0)
        return 0.0f;
    TStrings list;
    SetGainList(list);
    if (static_cast<std::size_t>(iIndex) < list.size())
        return static_cast<float>(SafeStrToFloat(list[static_cast<std::size_t>(iIndex)]));
    return 0.0f;
}

std::int32_t TMeterLink::GetGainLength() { raise("getGainLength not implemented"); }
std::string TMeterLink::GetGainLevel(std::uint8_t) { raise("getGainLevel not implemented"); }
CResponse TMeterLink::setTotalAccumulatedFlow(double) { raise("SetTotalAccumulated Flow not supported"); }
std::int32_t TMeterLink::maxPulseFrequency() { raise("Max PulseFrequency Not defined"); }
float TMeterLink::maxFlowSetPoint() { return 0.0f; }
float TMeterLink::minkFInput() { return 0.0f; }
std::int32_t TMeterLink::getNumberOfPulseInputResponseTimes() { return 0; }
std::string TMeterLink::getPulseInputResponseTime(std::int32_t) { return {}; }
std::int32_t TMeterLink::getPulseInputResponseTimeIndex() { return 0; }
void TMeterLink::setPulseInputResponseTime(std::int32_t) {}

// ---------------------------------------------------------------------------
// Instance helpers

CResponse TMeterLink::GetDateTime(TDateTime& DateTime)
{
    SDateTime sdt{};
    // GetDateTimeToSDT may leave sdt unset; DateTime is then the conversion of a zero dwDateTime,
    // and only the returned response says whether to trust it.
    const CResponse result = GetDateTimeToSDT(sdt);
    DateTime = SDateTimeToDateTime(sdt.dwDateTime);
    return result;
}

CResponse TMeterLink::SetDateTime(TDateTime DateTime)
{
    SDateTime sdt{};
    sdt.dwDateTime = DateTimeToSDateTime(DateTime);
    return SetDateTimeFromSDT(sdt);
}

SCaptureSettings TMeterLink::GetCaptureSettings()
{
    // Fields not set below stay zero from value-initialisation.
    SCaptureSettings settings{};
    settings.wAquireLength = 150;
    settings.wProcessLength = 100;
    settings.wProcessOffset = 25;
    settings.wDetailLength = 48;
    settings.wDetailOffset = 26;
    return settings;
}

void TMeterLink::SetBlockList(TStrings& Slist)
{
    Slist.clear();
    for (std::string_view name : BlockNames)
        Slist.emplace_back(name);
}

// Bootloader-style boards show the full word and append "(Dev)" when bit 15 is set; OS-based
// boards treat 0 and 0xFFFF as no version and drop bit 15. Example: 0x8102 shows as
// WordVersionStr(0x8102) plus "(Dev)" on a bootloader board, but as WordVersionStr(0x0102)
// otherwise.
std::string TMeterLink::sBoardAppVer()
{
    const std::uint16_t version = BoardAppVer();
    if (AppStyle() == CAppStyle::asBootloader) {
        std::string text = WordVersionStr(version);
        if (version & 0x8000)
            text += "(Dev)";
        return text;
    }
    if (version == 0 || version == 0xFFFF)
        return "-.-.--";
    return WordVersionStr(static_cast<std::uint16_t>(version & 0x7FFF));
}

std::string TMeterLink::sBoardOSVer()
{
    // A bootloader-style board has no separate OS version, so the text is empty.
    if (AppStyle() == CAppStyle::asBootloader)
        return {};
    const SOSStatus status = osStatus();
    std::string text;
    if (status.wOSVer == 0)
        text = "7.5.--";
    else if (status.wOSVer == 0xFFFF)
        text = "-.-.--";
    else
        text = WordVersionStr(status.wOSVer);
    // The scrambled bit adds " (e)" after whichever version text was chosen.
    if (status.SysInfo.byAppStatus & AppStatusScrambled)
        text += " (e)";
    return text;
}

std::string TMeterLink::sCanonicalSerialNumber()
{
    // Without the internal-serial feature the cable's USB serial stands in as the canonical
    // number.
    if (!hasSW(SoftwareFeatures::hasInternalSerial))
        return USBSerial();
    const auto start = std::chrono::steady_clock::now();
    // Blocks the caller, polling every 0.1 s for up to about 2 s, for a status to arrive; if none
    // comes the result is empty.
    while (!osStatusValid && std::chrono::steady_clock::now() - start < std::chrono::seconds(2))
        DelaySeconds(0.1);
    if (!osStatusValid)
        return {};
    return GetInternalSerialNumber();
}

bool TMeterLink::UpAndRunning()
{
    const CAppStatus app = appStatus();
    // Only a running or quiet application counts; with an FPGA fitted, the FPGA must also report
    // configured.
    if (app != CAppStatus::asRunning && app != CAppStatus::asQuiet)
        return false;
    if (hasHW(HardwareFeatures::hasFPGA))
        return osStatus().SysInfo.byFPGAStatus == Ordinal(CFPGAStatus::fsConfigured);
    return true;
}

bool TMeterLink::okRetrieveConfiguration()
{
    // Not connected gives false without calling CheckConfiguration.
    if (!connected)
        return false;
    // A link that cannot check its configuration (the operation raises, as
    // for Kiv3_3 and Dorvex) answers as for a check that answered False.
    try {
        // The answer inverts the check: a check returning true gives false, and one returning
        // false gives true.
        return !CheckConfiguration();
    } catch (const std::exception& e) {
        log(std::string("Configuration check: ") + e.what());
        return true;
    }
}

void TMeterLink::CyclePort()
{
    log("MeterLink.cyclePort");
    // Without a loaded, connected link the user is told and nothing is disconnected.
    if (!valid()) {
        platform::ask("", "Cannot cycle port");
        return;
    }
    // The link is disconnected before the port is cycled, so no driver holds the port while the
    // cycler opens it.
    disconnectLink();

    // The flag goes back down however the cycle ends.
    struct TCycling {
        TCycling() { portCycling = true; }
        ~TCycling() { portCycling = false; }
    } cycling;

    TPortCyclerFactory factory;
    {
        std::lock_guard<std::mutex> guard(core().shared);
        // The factory is copied under the lock and called outside it, so building the cycler
        // cannot hold up other readers of the core.
        factory = core().portCyclerFactory;
    }
    // With no factory set, driver stays null and the cycle is reported as a failed connect.
    std::unique_ptr<TUSBPortCycler> driver = factory ? factory() : nullptr;
    // The cycler opens the port by the fixed IDs plus this link's cable ID and USB serial; it
    // cycles power only if the open succeeds.
    if (driver && driver->OpenUSB(0x0403, 0x6001, CableID(), USBSerial())) {
        log("Connected USB so as to cycle port");
        postDriverMessage("Loaded port; cycling power ...", clGreen);
        if (driver->CyclePort())
            postDriverMessage("...success", clGreen);
        else
            postDriverMessage("Error cycling port", clRed);
    } else {
        log("Failed to connect USB to cycle port");
    }
    // The cycler is released before the scope ends, and portCycling drops only afterwards, when
    // cycling is destroyed.
    driver.reset();
}

// ---------------------------------------------------------------------------
// Communication event handlers

void TMeterLink::CommsConnect(TLibraryWrapper*, const std::string& sSerial)
{
    // A connect during port cycling is only logged; the connect still proceeds.
    if (portCycling)
        log("connect Invalid meter link state:portCycling");
    log("TMeterLink.CommsConnect :" + sSerial);
    connected = true;
    // A new connection marks the settings as differing and clears the read-tried flag, so they are
    // fetched afresh.
    userSettingsState = ssDiffers;
    core().settingsReadTried = false;
    // Bumping the generation lets frames stored from now on be told apart from frames of the
    // previous connection.
    ++core().linkGeneration;
    notifyListeners(nConnect);
    // ASCII fallback handling in CommsSysMessage is switched on only for meters that support comms
    // mode control.
    enableDisableASCII = hasSW(SoftwareFeatures::hasCommsModeControl);
    std::lock_guard<std::mutex> guard(core().shared);
    core().connectSerial = sSerial;
}

void TMeterLink::CommsDisconnect(TLibraryWrapper*)
{
    // connected drops before listeners run, so any valid() they call already fails.
    connected = false;
    ++core().linkGeneration;
    if (portCycling)
        log("disconnect Invalid meter link state:portCycling");
    notifyListeners(nDisconnect);
    // The settings-state notice is queued with a 0.2 delay rather than sent at once.
    notifyListenersLater(nUserSettingsStateChanged, 0.2f);
}

void TMeterLink::CommsMessage(TLibraryWrapper*, std::uint8_t byCode, std::uint16_t, const std::string& sStream)
{
    {
        // Text and code are stored under one lock, so lastMessage() returns them as a pair.
        std::lock_guard<std::mutex> guard(core().shared);
        core().lastMessage.text = sStream;
        core().lastMessage.code = byCode;
    }
    notifyListeners(nMessage);
}

void TMeterLink::CommsSysMessage(TLibraryWrapper*, const std::string& sMessage)
{
    // A line of the meter's text protocol: the meter has fallen back to it,
    // so it is switched to the library's protocol again.
    if (!sMessage.empty() && sMessage[0] == '<') {
        log("possibly DISABLING ASCII COMMS after sMessage:" + sMessage);
        // The switch back happens only while enableDisableASCII is set, which CommsConnect does
        // and enableASCIIComms undoes; after reopening, the line is not posted.
        if (enableDisableASCII && hasSW(SoftwareFeatures::hasCommsModeControl)) {
            DelaySeconds(0.2);
            openComms();
            return;
        }
    }
    // Any other line, or an ASCII line not acted on, is shown as a green driver message.
    postDriverMessage(sMessage, clGreen);
}

void TMeterLink::CommsOSStatusEx(TLibraryWrapper*, const SSysStatusEx& ExStatus)
{
    // The extended status is stored first, which also sets osStatusValid, so listeners handling
    // nStatus read the new record.
    storeStatusEx(ExStatus);
    notifyListeners(nStatus);
}

// ---------------------------------------------------------------------------
// Life of the link core

void TMeterLink::initialise()
{
    // Resetting link to null means valid() fails and getTotalFlow returns 0 until a link is set
    // again.
    link = nullptr;
    enableDisableASCII = false;
    connected = false;
    osStatusValid = false;
    // The generation bump keeps frames stored before initialise from matching any later
    // connection.
    ++core().linkGeneration;
    core().meterMemory.clear();
    core().confirmedGeneration = 0;
    core().giveBackOutcome = TGiveBackOutcome{};
    // The listener bus is reset before the tables are built and the display units are published.
    TListenerBus::initialise();
    rates = CreateRateTable();
    units = CreateUnitTable();
    // Published after the tables exist, since getCurrentUnit and GetCurrentRate return null on
    // empty tables.
    publishDisplayUnits();
    log("TMEterLink.create setting connected to false and osStatusValid to False and enableDisableASCII=FALSE");
    log("TMEterLink.finished creating");
}

void TMeterLink::cleanup()
{
    log("CLEANING UP");
    // Listeners are removed first, so the notice disconnectLink sends reaches nobody.
    removeAllListeners();
    try {
        disconnectLink();
    } catch (const std::exception& e) {
        // The program ends whatever the link does; the tables still go.
        log(std::string("Error disconnecting link at cleanup: ") + e.what(), clRed);
    }
    // The tables are cleared even when the disconnect failed, because the exception is caught
    // above.
    units.clear();
    rates.clear();
    log("CLEANED UP");
}

void TMeterLink::disconnectLink()
{
    // The generation is bumped before the driver is touched, so frames stored during the teardown
    // carry the new generation rather than the old one.
    ++core().linkGeneration;
    log("TMeterLink.disconnectLink");
    // link is read once, so the check and both driver calls act on the same object; link itself is
    // left set.
    if (TMeterLink* current = link) {
        current->disconnectDriver();
        current->unloadDriver();
        DelaySeconds(0.1);
        log("Successfully disconnected link");
    }
    {
        std::lock_guard<std::mutex> guard(core().shared);
        // Zeroing the OS status makes appStatus, versions and board fields read as zeros until a
        // new status arrives.
        std::memset(static_cast<void*>(&core().OSStatus), 0, sizeof(SOSStatus));
    }
    userSettingsState = ssNotConnected;
    core().settingsReadTried = false;
    // Listeners hear about the settings state right away, unlike the delayed notice in
    // CommsDisconnect.
    notifyListeners(nUserSettingsStateChanged);
}

void TMeterLink::enableASCIIComms()
{
    if (!valid())
        return;
    // The flag is cleared first so CommsSysMessage stops switching the meter back once ASCII is
    // wanted.
    enableDisableASCII = false;
    if (link->hasSW(SoftwareFeatures::hasCommsModeControl))
        link->closeComms();
    else
        log("Link does not have commsModeControl in SWFeatures");
}

bool TMeterLink::valid()
{
    TMeterLink* current = link;
    // Valid means all three: a current link, its driver loaded, and the shared connected flag set.
    return current != nullptr && current->dllLoaded() && connected;
}

// ---------------------------------------------------------------------------
// Shared records

SOSStatus TMeterLink::osStatus()
{
    // Each accessor here returns a copy taken under the shared lock, so callers hold no lock and
    // no reference into the core.
    std::lock_guard<std::mutex> guard(core().shared);
    return core().OSStatus;
}

SFlowInfo TMeterLink::flowInfo()
{
    std::lock_guard<std::mutex> guard(core().shared);
    return core().latestMeasurement.Info;
}

SFlowInfo TMeterLink::flowInfo(std::uint64_t& frameNumber)
{
    // The frame number is read in the same lock as Info, so it belongs to exactly that frame;
    // comparing it with an earlier value shows whether a new frame arrived.
    std::lock_guard<std::mutex> guard(core().shared);
    frameNumber = core().flowFrameNumber;
    return core().latestMeasurement.Info;
}

SFlowInfo TMeterLink::flowInfo(std::uint64_t& frameNumber, std::uint32_t& connection)
{
    std::lock_guard<std::mutex> guard(core().shared);
    // connection is the linkGeneration current when the frame was stored; it differs from the
    // present generation once a connect, disconnect or initialise has happened since.
    frameNumber = core().flowFrameNumber;
    connection = core().flowFrameConnection;
    return core().latestMeasurement.Info;
}

SMeasurementExt TMeterLink::latestMeasurementCopy()
{
    std::lock_guard<std::mutex> guard(core().shared);
    return core().latestMeasurement;
}

void TMeterLink::setLastMessageCode(std::uint8_t code)
{
    std::lock_guard<std::mutex> guard(core().shared);
    core().lastMessage.code = code;
}

TMeterMessage TMeterLink::lastMessage()
{
    std::lock_guard<std::mutex> guard(core().shared);
    return core().lastMessage;
}

TDriverMessage TMeterLink::driverMessage()
{
    std::lock_guard<std::mutex> guard(core().shared);
    return core().driverMessage;
}

std::string TMeterLink::USBSerial()
{
    std::lock_guard<std::mutex> guard(core().shared);
    return core().USBSerial;
}

std::string TMeterLink::connectSerial()
{
    std::lock_guard<std::mutex> guard(core().shared);
    return core().connectSerial;
}

void TMeterLink::setFlowInfo(const SFlowInfo& info)
{
    // Each stored frame advances the counter by one and is tagged with the generation. Example:
    // after a connect bumps the generation to 5, frames carry connection 5, while a frame stored
    // before the connect keeps 4.
    std::lock_guard<std::mutex> guard(core().shared);
    core().latestMeasurement.Info = info;
    ++core().flowFrameNumber;
    core().flowFrameConnection = core().linkGeneration;
}

void TMeterLink::skipFlowFrames(std::uint64_t count)
{
    std::lock_guard<std::mutex> guard(core().shared);
    // Advances the counter without touching Info, so a reader comparing frame numbers sees count
    // frames as having passed.
    core().flowFrameNumber += count;
}

void TMeterLink::setLatestMeasurement(const SMeasurementExt& measurement)
{
    std::lock_guard<std::mutex> guard(core().shared);
    // Replaces the whole record, Info included, but does not advance the frame counter; only
    // setFlowInfo counts frames.
    core().latestMeasurement = measurement;
}

void TMeterLink::clearLatestMeasurement()
{
    std::lock_guard<std::mutex> guard(core().shared);
    std::memset(static_cast<void*>(&core().latestMeasurement), 0, sizeof(SMeasurementExt));
}

void TMeterLink::storeOSStatus(const SOSStatus& status)
{
    {
        std::lock_guard<std::mutex> guard(core().shared);
        core().OSStatus = status;
    }
    // The flag is raised after the record is stored and the lock is released, so a reader that
    // sees it true finds the new status.
    osStatusValid = true;
}

SOSStatus TMeterLink::statusFromEx(const SSysStatusEx& ExStatus)
{
    // Zeroing first leaves every field the extended status does not carry, such as the board's
    // serial bytes, at zero.
    SOSStatus status;
    std::memset(static_cast<void*>(&status), 0, sizeof status);
    status.SysInfo.byAppStatus = ExStatus.byAppStatus;
    status.SysInfo.byFPGAStatus = ExStatus.byFPGAStatus;
    status.wOSVer = ExStatus.wOSVer;
    status.wFPGAVer = ExStatus.wFPGAVer;
    // The board's ordinal goes in the high byte and the issue's in bits 4 to 7. Example: board 3
    // and issue 2 give 0x0320, from which HardwareID yields 0x0300 and sBoardIssue reads issue 2;
    // an issue above 15 loses its high bits.
    status.Board.wHardware =
        static_cast<std::uint16_t>((Ordinal(ExStatus.Board) << 8) | ((Ordinal(ExStatus.Issue) << 4) & 0xF0));
    status.Board.wSoftware = ExStatus.wAppVer;
    return status;
}

void TMeterLink::storeStatusEx(const SSysStatusEx& ExStatus)
{
    storeOSStatus(statusFromEx(ExStatus));
}

void TMeterLink::setDriverMessage(const std::string& text, TColor colour)
{
    std::lock_guard<std::mutex> guard(core().shared);
    core().driverMessage.text = text;
    core().driverMessage.colour = colour;
}

void TMeterLink::postDriverMessage(const std::string& text, TColor colour)
{
    // The message is stored before the notice, so listeners handling nDriverMessage read the new
    // text and colour.
    setDriverMessage(text, colour);
    notifyListeners(nDriverMessage);
}

// ---------------------------------------------------------------------------
// Identity and version helpers

CAppStatus TMeterLink::appStatus()
{
    // Only the bits in AppStatusStateBits form the state; the scrambled flag is tested separately.
    return static_cast<CAppStatus>(osStatus().SysInfo.byAppStatus & AppStatusStateBits);
}

bool TMeterLink::UseEncryption()
{
    // Without a stored status this is false, even if the zeroed record would say otherwise.
    return osStatusValid && (osStatus().SysInfo.byAppStatus & AppStatusScrambled) != 0;
}

std::uint16_t TMeterLink::BoardAppVer()
{
    return osStatus().Board.wSoftware;
}

std::uint16_t TMeterLink::HardwareID()
{
    // The low byte, which holds the issue, is masked off.
    return static_cast<std::uint16_t>(osStatus().Board.wHardware & 0xFF00);
}

std::string TMeterLink::sBoardIssue()
{
    return IssueLetter(static_cast<CIssueNumber>((osStatus().Board.wHardware >> 4) & 0x0F));
}

std::string TMeterLink::GetInternalSerialNumber()
{
    const SOSStatus status = osStatus();
    // All 17 bytes at 0xFF is treated as no serial and gives an empty string.
    if (AllBytesFF(status.Board.chSerialNumber, 17))
        return {};
    return BytesToStr(status.Board.chSerialNumber, sizeof status.Board.chSerialNumber);
}

bool TMeterLink::isInTestMode()
{
    // Without a valid status the answer is false whatever the latest frame says.
    if (!osStatusValid) {
        log("IS NOT IN TEST MODE");
        return false;
    }
    // The test-mode flag is read from the latest frame's result format.
    if (flowInfo().byResultFormat & ResultFormatTestMode) {
        log("IS IN TEST MODE");
        return true;
    }
    log("OSStatus is valid");
    return false;
}

// ---------------------------------------------------------------------------
// Units and rates

TUnit* TMeterLink::getCurrentUnit()
{
    // The unit's ordinal in the user settings indexes the table; an ordinal past its end gives
    // null, which callers below replace with defaults.
    const std::size_t index = Ordinal(userSettings.Display.Units);
    return index < units.size() ? units[index].get() : nullptr;
}

TRate* TMeterLink::GetCurrentRate()
{
    const std::size_t index = Ordinal(userSettings.Display.Rate);
    return index < rates.size() ? rates[index].get() : nullptr;
}

float TMeterLink::unitsPerLitre()
{
    // Without a unit the multiplier is 1, but density still applies for density units. Example: a
    // multiplier of 1000 with density 0.8 gives 800.
    const TUnit* unit = getCurrentUnit();
    float result = unit ? static_cast<float>(unit->rMultiplier) : 1.0f;
    if (UnitNeedsDensity(userSettings.Display.Units))
        result *= userSettings.Cal.fDensity;
    return result;
}

float TMeterLink::rateMultiplier()
{
    // The rate's period scales the per-litre figure. Example: 800 units per litre with a period of
    // 60 gives 48000; with no rate, the result is just 800.
    const TRate* rate = GetCurrentRate();
    const float perLitre = unitsPerLitre();
    return rate ? perLitre * static_cast<float>(rate->iPeriod) : perLitre;
}

std::string TMeterLink::sUnitName()
{
    const TUnit* unit = getCurrentUnit();
    return unit ? unit->sName : "??";
}

std::string TMeterLink::sUnitAbbreviation()
{
    const TUnit* unit = getCurrentUnit();
    return unit ? unit->sAbreviation : "??";
}

std::string TMeterLink::sRateAbbreviation()
{
    const TRate* rate = GetCurrentRate();
    return rate ? rate->sAbreviation : "?";
}

double TMeterLink::getTotalFlow()
{
    TMeterLink* current = link;
    // Totals are shown only for a current link with the accumulated-total feature.
    if (!current || !current->hasSW(SoftwareFeatures::hasAccTotal))
        return 0.0;
    const SFlowInfo info = flowInfo();
    // A high word of 65535 or more is treated as no total and gives 0.
    if (info.wAccTotalU >= 65535)
        return 0.0;
    // The high word counts units of 2^32 and the low word the rest, and the sum is divided by
    // 1000. Example: high 1 and low 500 give (4294967296 + 500) / 1000 = 4294967.796.
    return (static_cast<double>(info.wAccTotalU) * 4294967296.0 + static_cast<double>(info.dwAccTotalL)) / 1000.0;
}

// ---------------------------------------------------------------------------
// System commands, display record, power cycle

bool TMeterLink::SysCommand(CSystemCommand command)
{
    // The command's ordinal goes as one byte on the named pipe; the result is whether the send
    // succeeded.
    return platform::sendPipeByte("CBXMsgPipeFTDI", Ordinal(command));
}

void TMeterLink::publishDisplayUnits()
{
    // The snapshot is built outside the lock from the current settings and tables; the LCD
    // synthesis reads only this snapshot, so a change of unit or rate shows only after this runs
    // again.
    TLCDUnits snapshot;
    const TUnit* unit = getCurrentUnit();
    snapshot.hasUnit = unit != nullptr;
    if (unit) {
        snapshot.unitType = unit->UnitType;
        snapshot.unitCode = unitCodeOf(unit->UnitType);
    }
    const TRate* rate = GetCurrentRate();
    snapshot.hasRate = rate != nullptr;
    if (rate) {
        snapshot.rateType = rate->RateType;
        snapshot.rateCode = rateCodeOf(rate->RateType);
    }
    // rateMultiplier falls back to the per-litre figure, or 1, when no unit or rate is found.
    snapshot.rateMultiplier = rateMultiplier();
    std::lock_guard<std::mutex> guard(core().shared);
    core().lcdUnits = snapshot;
}

namespace {

// For a flow display, the flow is fFlowLPS times the snapshot's multiplier; the rate type is ORed
// into byResultFormat from bit 5 and the unit type from bit 2. byRateUnit gets the rate code in
// its high nibble (0x30 with no rate) and the unit code in its low nibble (5 with no unit).
// Example: rate code 1 and unit code 5 give 0x15. For a total display, only the unit parts are
// set, after FloatToLCD has filled LCD.
void buildLCD(SFlowInfo& info, const TLCDUnits& u)
{
    const TLCD_836_100_Lib lcd;
    if (info.LCDCurrent != CLCDCurrentDisplay::lcdTotal) {
        info.fFlow = info.fFlowLPS * u.rateMultiplier;
        if (u.hasRate) {
            info.byResultFormat = static_cast<std::uint8_t>(info.byResultFormat | (Ordinal(u.rateType) << 5));
            info.LCD.byRateUnit = static_cast<std::uint8_t>(u.rateCode << 4);
        } else {
            info.LCD.byRateUnit = 0x30;
        }
        if (u.hasUnit) {
            info.byResultFormat = static_cast<std::uint8_t>(info.byResultFormat | (Ordinal(u.unitType) << 2));
            info.LCD.byRateUnit = static_cast<std::uint8_t>(info.LCD.byRateUnit | u.unitCode);
        } else {
            info.LCD.byRateUnit = static_cast<std::uint8_t>(info.LCD.byRateUnit | 5);
        }
        lcd.FloatToLCD(info.fFlow, &info.LCD);
    } else {
        lcd.FloatToLCD(info.fTotal, &info.LCD);
        if (u.hasUnit) {
            info.byResultFormat = static_cast<std::uint8_t>(info.byResultFormat | (Ordinal(u.unitType) << 2));
            info.LCD.byRateUnit = static_cast<std::uint8_t>(info.LCD.byRateUnit | u.unitCode);
        }
    }
}

}  // namespace

// This overload edits the stored measurement in place, so the whole build runs under the shared
// lock.
void TMeterLink::synthesizeLCD()
{
    std::lock_guard<std::mutex> guard(core().shared);
    buildLCD(core().latestMeasurement.Info, core().lcdUnits);
}

// This overload copies the snapshot under the lock and builds on the caller's record outside it.
void TMeterLink::synthesizeLCD(SFlowInfo& Info)
{
    TLCDUnits snapshot;
    {
        std::lock_guard<std::mutex> guard(core().shared);
        snapshot = core().lcdUnits;
    }
    buildLCD(Info, snapshot);
}

void TMeterLink::setPortCyclerFactory(TPortCyclerFactory factory)
{
    // CyclePort copies this factory each time it runs, so a new factory takes effect on the next
    // cycle.
    std::lock_guard<std::mutex> guard(core().shared);
    core().portCyclerFactory = factory;
}

// ---------------------------------------------------------------------------

void TMeterLink::clearUserSettings()
{
    getUserSettingsFromText("");
    // Only while connected is the state marked as differing and announced; when disconnected it
    // stays as it was.
    if (connected) {
        userSettingsState = ssDiffers;
        notifyListeners(nUserSettingsStateChanged);
    }
}
