/*
 * Forwards each meter operation of the older-firmware link to its Kiv3_2_25 wrapper through
 * forward, which answers rsMissing when no wrapper was given; the void operations check the
 * wrapper themselves and do nothing without one. connectDriver binds the wrapper's events to the
 * shared comms handlers and to this link's flow and measurement handlers, and disconnectDriver
 * clears them again. The destructor unbinds before it unloads. The handlers run on the library's
 * thread, pass the appFlowProcessing drop guard, convert the library's frames into the shared
 * records and notify listeners. The configuration moves between the owned legacy model and the
 * meter as an SConfiguration3225 record.
 */
#include "core/links/Lumetto3_2_25Link.h"

#include "core/DqtUtils.h"
#include "core/links/OlderFrameConversion.h"

namespace {


// Application versions at which the firmware gained features the link
// offers: batch mode with everything after 3.2.25, the disabling of the
// total's reset key from 3.2.44.
constexpr std::uint16_t LastPlainVersion = 0x3219;
constexpr std::uint16_t ResetTotalDisableVersion = 0x322C;

}  // namespace

TLumetto3_2_25Link::TLumetto3_2_25Link(TKiv3_2_25* staticdll, const std::string& sUSBSerial)
    : TMeterLinkFamily(staticdll, sUSBSerial, LinkConstants::Kiv3_2_25), dll(staticdll)
{
    log("Kiv3_2_25Link loaded", clRed);
    // The accessor is given the model's raw pointer, so the model is made first; the destructor
    // resets them in the reverse order.
    oConfig = std::make_unique<TLegacyConfiguration>();
    configAccess = std::make_unique<TLegacyConfigAccess>(oConfig.get());
}

TLumetto3_2_25Link::~TLumetto3_2_25Link()
{
    SendDebugText("Lumetto3_2_25Link destructor running");
    // The wrapper's events are unbound before unloadDriver runs, and configAccess is reset before
    // oConfig because it holds a pointer into it.
    disconnectDriver();
    SendDebugText("Kiv3_2_25Link destroying");
    unloadDriver();
    configAccess.reset();
    oConfig.reset();
}

CResponse TLumetto3_2_25Link::SetDebugOptions(std::uint16_t wOption)
{
    return forward([&](TKiv3_2_25& w) {
        // Worked example: for $1234, the low byte $34 goes as the first argument and the high byte
        // $12 as the second, with 1 as the third.
        return w.AppSetColour(static_cast<std::uint8_t>(wOption & 0xFF), static_cast<std::uint8_t>(wOption >> 8), 1);
    });
}

CResponse TLumetto3_2_25Link::GetDateTimeToSDT(SDateTime& SDT)
{
    return forward([&](TKiv3_2_25& w) { return w.GetDateTime(SDT); });
}

CResponse TLumetto3_2_25Link::SetDateTimeFromSDT(SDateTime DateTime)
{
    return forward([&](TKiv3_2_25& w) { return w.SetDateTime(DateTime); });
}

// ---------------------------------------------------------------------------
// Driver

void TLumetto3_2_25Link::connectDriver()
{
    log("TKiv2_3_25Link.ConnectDriver !!!!!!!!!", clRed);
    if (dll == nullptr)
        return;
    // Without a wrapper nothing is bound, and the link stays without handlers.
    bindCommsEvents(*dll);
    // The library's own status record is not used: the extended status
    // carries everything the link core keeps.
    dll->OnOSStatusEx.Bind<TMeterLink>(this, &TMeterLink::CommsOSStatusEx);
    dll->OnFlowInfo.Bind(this, &TLumetto3_2_25Link::OnFlowInfo);
    // These two are cleared rather than bound: this link takes no ZN-store or external-capture
    // frames.
    dll->OnZNStore = nullptr;
    dll->OnExtCapture = nullptr;
    dll->OnAppMeasurement.Bind(this, &TLumetto3_2_25Link::OnAppMeasurement);
    // The guard shared by the flow and measurement handlers starts fresh on each connect.
    appFlowProcessing.clear();
}

void TLumetto3_2_25Link::disconnectDriver()
{
    // The family's disconnect runs first, and only then are this link's wrapper events cleared.
    TMeterLinkFamily::disconnectDriver();
    log("TLumetto3_2_25Link.disconnectdriver", clMaroon);
    clearEvents();
}

void TLumetto3_2_25Link::clearEvents()
{
    if (dll == nullptr)
        return;
    // Mirrors connectDriver: every event it binds or clears is set to null here.
    clearCommsEvents(*dll);
    dll->OnOSStatusEx = nullptr;
    dll->OnFlowInfo = nullptr;
    dll->OnZNStore = nullptr;
    dll->OnExtCapture = nullptr;
    dll->OnAppMeasurement = nullptr;
}

CResponse TLumetto3_2_25Link::eraseSector(std::uint8_t sector)
{
    std::uint8_t status = 0;
    // The first argument is always 0. The status byte the library fills is not passed on; only the
    // response is.
    return forward([&](TKiv3_2_25& w) { return w.EraseSector(0, sector, status); });
}

// ---------------------------------------------------------------------------
// Features

TSoftwareFeatures TLumetto3_2_25Link::SWFeatures()
{
    TSoftwareFeatures features = TMeterLinkFamily::SWFeatures();
    // Batch mode follows hasSpecialFeatures, so $3219 itself gets none and $321A and above do.
    // Disabling of the reset key starts at exactly $322C.
    if (hasSpecialFeatures())
        features.Include(SoftwareFeatures::hasBatchMode);
    if (BoardAppVer() >= ResetTotalDisableVersion)
        features.Include(SoftwareFeatures::hasRHButResetTotalDisable);
    return features;
}

bool TLumetto3_2_25Link::hasSpecialFeatures()
{
    // The comparison is strict: version $3219 still counts as plain.
    return BoardAppVer() > LastPlainVersion;
}

std::uint16_t TLumetto3_2_25Link::captureSettingsSubsetOffset()
{
    return GetCaptureSettings().wProcessOffset;
}

// ---------------------------------------------------------------------------
// Forwarded operations

void TLumetto3_2_25Link::closeComms()
{
    if (dll != nullptr)
        dll->CloseComms();
}

void TLumetto3_2_25Link::openComms()
{
    // Opening is done by sending a NullCommand. Its response is discarded.
    if (dll != nullptr)
        dll->NullCommand();
}

CResponse TLumetto3_2_25Link::SetDisplayOptions(std::uint8_t)
{
    // Not offered by this firmware generation: the call raises instead of answering.
    raise("SetDisplayOptions not supported by kiv3.2.25");
}

CResponse TLumetto3_2_25Link::ReadMemory(const SMemoryBlockHeader& Header, SByteData& Data)
{
    // forward supplies the wrapper and WithCopy supplies the header handed to it; the library
    // fills Data.
    return forward([&](TKiv3_2_25& w) { return WithCopy(Header, [&](const SMemoryBlockHeader& h) { return w.ReadMemory(h, Data); }); });
}

CResponse TLumetto3_2_25Link::WriteMemory(const SMemoryBlock& Block)
{
    return forward([&](TKiv3_2_25& w) { return WithCopy(Block, [&](const SMemoryBlock& b) { return w.WriteMemory(b); }); });
}

CResponse TLumetto3_2_25Link::EraseApp()
{
    return forward([](TKiv3_2_25& w) { return w.EraseApp(); });
}

void TLumetto3_2_25Link::StartApp(bool paused)
{
    // No response is returned: StartApp gives the caller nothing to check.
    if (dll != nullptr)
        dll->StartApp(StartAppMode(paused));
}

CResponse TLumetto3_2_25Link::StopApp()
{
    const CResponse result = forward([](TKiv3_2_25& w) { return w.StopApp(); });
    // The response's name is looked up by the enum's integer value in ResponseNames.
    log("TLumetto3_2_25Link.stopApp responding with " + std::string(ResponseNames[static_cast<int>(result)]), clRed);
    return result;
}

CResponse TLumetto3_2_25Link::GetAppInfoEx(SAppHeaderEx& AppHeader)
{
    return forward([&](TKiv3_2_25& w) { return w.GetAppInfoEx(AppHeader); });
}

CResponse TLumetto3_2_25Link::SetAppMode(std::uint8_t byMode)
{
    return forward([&](TKiv3_2_25& w) { return w.SetAppMode(byMode); });
}

CResponse TLumetto3_2_25Link::AppKeyPress(CKeyCode Key)
{
    return forward([&](TKiv3_2_25& w) { return w.AppKeyPress(Key); });
}

CResponse TLumetto3_2_25Link::ProgramFlashPage(const SProgramPage& Page)
{
    return forward([&](TKiv3_2_25& w) { return WithCopy(Page, [&](const SProgramPage& p) { return w.ProgramFlashPage(p); }); });
}

CResponse TLumetto3_2_25Link::ProgramAppPage(const SProgramPageDW& AppPage)
{
    return forward([&](TKiv3_2_25& w) { return WithCopy(AppPage, [&](const SProgramPageDW& p) { return w.ProgramAppPage(p); }); });
}

void TLumetto3_2_25Link::resetCBXSystem()
{
    if (dll != nullptr)
        dll->ResetCBXSystem();
}

CResponse TLumetto3_2_25Link::NullCommand()
{
    return forward([](TKiv3_2_25& w) { return w.NullCommand(); });
}

CResponse TLumetto3_2_25Link::Configure(std::uint8_t byAction)
{
    return forward([&](TKiv3_2_25& w) { return w.Configure(byAction); });
}

CResponse TLumetto3_2_25Link::ResetTotal()
{
    return forward([](TKiv3_2_25& w) { return w.ResetTotal(); });
}

CResponse TLumetto3_2_25Link::StartBatch(float fAmount)
{
    return forward([&](TKiv3_2_25& w) { return w.StartBatch(fAmount); });
}

CResponse TLumetto3_2_25Link::StopBatch()
{
    return forward([](TKiv3_2_25& w) { return w.StopBatch(); });
}

CResponse TLumetto3_2_25Link::SetUserConfiguration(const SUserConfig& UserConfig)
{
    return forward([&](TKiv3_2_25& w) { return WithCopy(UserConfig, [&](const SUserConfig& c) { return w.SetUserConfiguration(c); }); });
}

CResponse TLumetto3_2_25Link::StoreUserConfiguration(const SUserConfig& UserConfig)
{
    return forward([&](TKiv3_2_25& w) { return WithCopy(UserConfig, [&](const SUserConfig& c) { return w.StoreUserConfiguration(c); }); });
}

CResponse TLumetto3_2_25Link::RetrieveUserConfiguration(SUserConfig& UserConfig)
{
    return forward([&](TKiv3_2_25& w) { return w.RetrieveUserConfiguration(UserConfig); });
}

CResponse TLumetto3_2_25Link::EraseExtended()
{
    return forward([](TKiv3_2_25& w) { return w.EraseExtended(); });
}

CResponse TLumetto3_2_25Link::ProgramExtended(const SProgramPageDW& Page)
{
    return forward([&](TKiv3_2_25& w) { return WithCopy(Page, [&](const SProgramPageDW& p) { return w.ProgramExtended(p); }); });
}

CResponse TLumetto3_2_25Link::ReadExtended(const SMemoryBlockHeader& Header, SByteData& Data)
{
    return forward([&](TKiv3_2_25& w) { return WithCopy(Header, [&](const SMemoryBlockHeader& h) { return w.ReadExtended(h, Data); }); });
}

CResponse TLumetto3_2_25Link::CheckExtended(std::uint16_t& wCRC)
{
    return forward([&](TKiv3_2_25& w) { return w.CheckExtended(wCRC); });
}

CResponse TLumetto3_2_25Link::SetVectorIndex(std::uint8_t byIndex)
{
    return forward([&](TKiv3_2_25& w) { return w.SetVectorIndex(byIndex); });
}

CResponse TLumetto3_2_25Link::ProgramOS(std::uint16_t wCRC)
{
    return forward([&](TKiv3_2_25& w) { return w.ProgramOS(wCRC); });
}

CResponse TLumetto3_2_25Link::TestOutputs(const STestValues& Values)
{
    return forward([&](TKiv3_2_25& w) { return WithCopy(Values, [&](const STestValues& v) { return w.TestOutputs(v); }); });
}

CResponse TLumetto3_2_25Link::RequestCheck(std::uint8_t byGain)
{
    return forward([&](TKiv3_2_25& w) { return w.RequestCheck(byGain); });
}

CResponse TLumetto3_2_25Link::ZeroNullMode(std::uint8_t byMode, std::uint8_t byBlockAcc)
{
    return forward([&](TKiv3_2_25& w) { return w.ZeroNullMode(byMode, byBlockAcc); });
}

// ---------------------------------------------------------------------------
// Handlers

void TLumetto3_2_25Link::OnFlowInfo(const SFlowInfo3225& FlowInfo)
{
    // The record is the wrapper's own copy, valid for the call.
    auto handling = appFlowProcessing.enter("Discarded Flow Info callback");
    // When the guard refuses entry, the frame is dropped and the guard's message names what was
    // discarded.
    if (!handling)
        return;
    // The older frame is converted before it is stored, so listeners read the same SFlowInfo type
    // that the Kiv3_3 link stores.
    const SFlowInfo info = FlowInfoFrom3225(FlowInfo);
    setFlowInfo(info);
    SendDebugText("Lumetto3_2_25Link got flow info");
    notifyListeners(nFlowInfo);
}

void TLumetto3_2_25Link::OnAppMeasurement(const SMeasurement3225& Meas)
{
    auto handling = appFlowProcessing.enter("Discarded AppMeasurement callback");
    if (!handling)
        return;
    // The OS status is read once, outside the write, because the converter needs it with the
    // measurement.
    const SOSStatus status = osStatus();
    writeLatestMeasurement([&](SMeasurementExt& m) { MeasurementFrom3225(Meas, status, m); });
    notifyListeners(nFlowInfo);
    notifyListeners(nWaveForm);
}

// ---------------------------------------------------------------------------
// The configuration

// The answer byte of CheckConfiguration for a record the meter holds.
static constexpr std::uint8_t ConfigurationMatches = 39;

TConfigAccess* TLumetto3_2_25Link::oConfiguration()
{
    return configAccess.get();
}

CResponse TLumetto3_2_25Link::RetrieveConfiguration()
{
    SConfiguration3225 record{};
    // The record starts zeroed, and 1 is passed to the library as it stands. A failed read leaves
    // the model untouched.
    const CResponse answer = forward([&](TKiv3_2_25& w) { return w.RetrieveConfiguration(1, record); });
    if (answer == CResponse::rsOK)
        oConfig->SysConfig3225(record);
    return answer;
}

CResponse TLumetto3_2_25Link::SendConfiguration()
{
    // The model is converted anew on each send, so edits made since the last retrieve go with it.
    const SConfiguration3225 record = oConfig->SysConfig3225();
    return forward([&](TKiv3_2_25& w) { return w.SendConfiguration(record); });
}

CResponse TLumetto3_2_25Link::StoreConfiguration()
{
    const SConfiguration3225 record = oConfig->SysConfig3225();
    return forward([&](TKiv3_2_25& w) { return w.StoreConfiguration(record); });
}

bool TLumetto3_2_25Link::CheckConfiguration()
{
    const SConfiguration3225 record = oConfig->SysConfig3225();
    std::uint8_t byOK = 0;
    const CResponse answer = forward([&](TKiv3_2_25& w) { return w.CheckConfiguration(record, byOK); });
    // Both conditions must hold: rsOK with any other answer byte, or an error response with 39,
    // counts as a mismatch.
    return answer == CResponse::rsOK && byOK == ConfigurationMatches;
}
