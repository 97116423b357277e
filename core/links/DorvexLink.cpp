/*
 * Implements the Dorvex link and its FPGA flash helper over one Kiv3_2M wrapper, which neither of
 * them owns. TFPGA and most TDorvexLink operations hand their arguments straight to the wrapper;
 * when the wrapper pointer is null they answer rsMissing, and for the link the `forward` template
 * does that check. connectDriver binds the wrapper's events to this link's handlers, and
 * clearEvents resets the same events again. The handlers turn the library's 32M frames into the
 * shared flow, measurement and zero-null records, then notify listeners. The configuration moves
 * between the owned legacy model and the meter as an SConfiguration32M record.
 */
#include "core/links/DorvexLink.h"

#include <memory>

#include "core/DqtUtils.h"
#include "core/links/OlderFrameConversion.h"

namespace {


// The fixed geometry that FPGASectorCount and FPGAPageCount report; EraseFPGAImage does not read
// it, and erases as many sectors as its caller asks for.
constexpr std::uint16_t SectorCount = 24;
constexpr std::uint16_t PageCount = 6144;

}  // namespace

// ---------------------------------------------------------------------------
// TFPGA

TFPGA::TFPGA(TKiv3_2M* dll) : dll(dll) {}

CResponse TFPGA::GetFPGAFileStatus(std::uint8_t byMode, SFPGAFileHeader& FPGAInfo)
{
    // FPGAInfo is filled only when a wrapper is present; with a null wrapper it keeps the caller's
    // contents.
    return dll ? dll->GetFPGAFileStatus(byMode, FPGAInfo) : CResponse::rsMissing;
}

CResponse TFPGA::SetFPGAFileStatus(const SFPGAFileHeader& Header)
{
    // The copy is made before the null check, so the wrapper is handed this local record and never
    // the caller's reference.
    const SFPGAFileHeader copy = Header;
    return dll ? dll->SetFPGAFileStatus(copy) : CResponse::rsMissing;
}

CResponse TFPGA::EraseFPGAImage(std::uint8_t bySize, TMessageProc StatusPanel, TProcedure backgroundProcess)
{
    // The library's status byte of the last erase; it stays $FF when no
    // erase reported one.
    std::uint8_t status = 0xFF;
    bool failed = false;
    // Progress is computed before the division can go wrong: bySize 0 skips the loop and reports
    // "FPGA file erased" with rsOK. With bySize 24, sector 0 shows 0% and sector 23 shows
    // 23*100/24 = 95%; 100% is never shown, and the final message takes its place.
    for (int sector = 0; sector < bySize; ++sector) {
        const CResponse answer =
            dll ? dll->EraseSector(0, static_cast<std::uint8_t>(sector), status) : CResponse::rsMissing;
        // Any answer other than rsOK stops the erase, rsMissing included. status then holds
        // whatever the failing call left in it, or $FF when there was no wrapper.
        if (answer != CResponse::rsOK) {
            if (StatusPanel)
                StatusPanel("Error erasing sector " + std::to_string(sector));
            failed = true;
            break;
        }
        if (StatusPanel)
            StatusPanel("FPGA file erasing " + std::to_string(sector * 100 / bySize) + "% ...");
        if (backgroundProcess)
            backgroundProcess();
    }
    if (StatusPanel)
        StatusPanel(failed ? "FPGA file erase error [" + HexDigits(status, 2) + "]" : std::string("FPGA file erased"));
    // The wrapper's own answer is not passed on: a missing wrapper is also reported as rsError.
    return failed ? CResponse::rsError : CResponse::rsOK;
}

CResponse TFPGA::RetrieveFPGAImage(std::uint16_t& wResult)
{
    return dll ? dll->RetrieveFPGAImage(wResult) : CResponse::rsMissing;
}

CResponse TFPGA::GetFPGAStatus(SFPGAInfo& FPGAInfo)
{
    return dll ? dll->GetFPGAStatus(FPGAInfo) : CResponse::rsMissing;
}

std::uint16_t TFPGA::FPGASectorCount()
{
    return SectorCount;
}

std::uint16_t TFPGA::FPGAPageCount()
{
    return PageCount;
}

// ---------------------------------------------------------------------------
// TDorvexLink

TDorvexLink::TDorvexLink(TKiv3_2M* staticdll, const std::string& sUSBSerial)
    : TMeterLinkFamily(staticdll, sUSBSerial, LinkConstants::Dorvex), dll(staticdll)
{
    // The FPGA helper shares the link's wrapper pointer, so it answers rsMissing exactly when the
    // link does.
    fpga = std::make_unique<TFPGA>(staticdll);
    oConfig = std::make_unique<TLegacyConfiguration>();
    configAccess = std::make_unique<TLegacyConfigAccess>(oConfig.get());
}

TDorvexLink::~TDorvexLink()
{
    releaseDriver();
    fpga.reset();
    // configAccess was built over oConfig.get(), so it is reset before the model it points into.
    configAccess.reset();
    oConfig.reset();
    // No handler runs any more: the zero-null value goes with the link.
    void* ours = &znStoreValue;
    // The exchange clears ZNStoreData only while it still points at this link's value. A pointer
    // that another owner has set stays untouched.
    ZNStoreData.compare_exchange_strong(ours, nullptr);
}

CResponse TDorvexLink::SetDebugOptions(std::uint16_t)
{
    raise("SetDebugOptions not supported by Dorvex");
}

TColor TDorvexLink::PinColour(std::int32_t iPinIndex)
{
    // Pins 0 to 2 have Dorvex colours; any other index falls back to the family's.
    switch (iPinIndex) {
    case 0: return clBlack;  // black
    case 1: return clWhite;  // white
    case 2: return clPaleYellow;  // light yellow
    default: return TMeterLinkFamily::PinColour(iPinIndex);
    }
}

TColor TDorvexLink::PinTextColour(std::int32_t iPinIndex, bool bStrong)
{
    switch (iPinIndex) {
    // bStrong chooses the high-contrast text colour for each pin background; the weak colour is a
    // muted one.
    case 0: return bStrong ? clWhite : clSilver;
    case 1: return bStrong ? clBlack : clGrey;
    case 2: return bStrong ? clBlack : clOlive;
    default: return TMeterLinkFamily::PinTextColour(iPinIndex, bStrong);
    }
}

TColor TDorvexLink::AnalogColour(CAnalogMode Mode)
{
    switch (Mode) {
    case CAnalogMode::anNone: return clSilver;
    case CAnalogMode::an4_20mA: return clRed;
    // Both voltage ranges share one colour; a mode not listed leaves the switch and gets the
    // family's colour.
    case CAnalogMode::an0_5V:
    case CAnalogMode::an0_10V: return clAmber;
    }
    return TMeterLinkFamily::AnalogColour(Mode);
}

TColor TDorvexLink::AnalogFontColour(CAnalogMode Mode)
{
    switch (Mode) {
    case CAnalogMode::anNone: return clSilver;
    case CAnalogMode::an4_20mA: return clCream;
    case CAnalogMode::an0_5V:
    case CAnalogMode::an0_10V: return clMaroon;
    }
    return TMeterLinkFamily::AnalogFontColour(Mode);
}

CResponse TDorvexLink::GetDateTimeToSDT(SDateTime& SDT)
{
    // Without a wrapper, forward answers rsMissing and SDT is left as the caller passed it.
    return forward([&](TKiv3_2M& w) { return w.GetDateTime(SDT); });
}

CResponse TDorvexLink::SetDateTimeFromSDT(SDateTime DateTime)
{
    return forward([&](TKiv3_2M& w) { return w.SetDateTime(DateTime); });
}

// ---------------------------------------------------------------------------
// Driver

void TDorvexLink::connectDriver()
{
    if (dll == nullptr)
        return;
    bindCommsEvents(*dll);
    // The plain OS status event is cleared and the extended one goes to TMeterLink's handler, so
    // this link takes status only in its extended form.
    dll->OnOSStatus = nullptr;
    dll->OnOSStatusEx.Bind<TMeterLink>(this, &TMeterLink::CommsOSStatusEx);
    dll->OnFlowInfo.Bind(this, &TDorvexLink::OnFlowInfo);
    dll->OnZNStore.Bind(this, &TDorvexLink::OnZNStore);
    // This link has no handler for external captures, so any earlier binding is removed.
    dll->OnExtCapture = nullptr;
    dll->OnAppMeasurement.Bind(this, &TDorvexLink::OnAppMeasurement);
    // The drop guard that OnFlowInfo and OnAppMeasurement enter is cleared each time the handlers
    // are bound.
    processingFlow.clear();
}

void TDorvexLink::disconnectDriver()
{
    // The family's disconnect runs first, then every event this link bound is reset.
    TMeterLinkFamily::disconnectDriver();
    clearEvents();
}

void TDorvexLink::clearEvents()
{
    if (dll == nullptr)
        return;
    clearCommsEvents(*dll);
    dll->OnOSStatus = nullptr;
    // Each event that connectDriver touches is reset here too, so none of this link's handlers
    // stays bound.
    dll->OnOSStatusEx = nullptr;
    dll->OnFlowInfo = nullptr;
    dll->OnZNStore = nullptr;
    dll->OnExtCapture = nullptr;
    dll->OnAppMeasurement = nullptr;
}

CResponse TDorvexLink::eraseSector(std::uint8_t sector)
{
    // The status byte the erase reports is discarded; only the answer is returned. Bank 0 is used,
    // as in EraseFPGAImage.
    std::uint8_t status = 0;
    return forward([&](TKiv3_2M& w) { return w.EraseSector(0, sector, status); });
}

bool TDorvexLink::okEraseSettings(std::int32_t allowedNumberOfRetries, float waitTime)
{
    log("Erasing Dorvex Settings", clBlue);
    return TMeterLinkFamily::okEraseSettings(allowedNumberOfRetries, waitTime);
}

// ---------------------------------------------------------------------------
// Constants

std::string TDorvexLink::samplingRates()
{
    // Six rates separated by carriage returns.
    return "500kHz\r1MHz\r2MHz\r3MHz\r4MHz\r6MHz";
}

std::string TDorvexLink::sFPGAVer()
{
    const std::uint16_t version = osStatus().wFPGAVer;
    // Both 0 and $FFFF mean the meter reported no version, so the placeholder is shown instead of
    // a decoded word.
    if (version == 0 || version == 0xFFFF)
        return "-.-.--";
    return WordVersionStr(version);
}

// ---------------------------------------------------------------------------
// Forwarded operations

void TDorvexLink::openComms() {}

CResponse TDorvexLink::SetDisplayOptions(std::uint8_t)
{
    raise("SetDisplayOptions not supported by Dorvex");
}

CResponse TDorvexLink::ReadMemory(const SMemoryBlockHeader& Header, SByteData& Data)
{
    // The header passes through WithCopy before it reaches the wrapper, as the other record inputs
    // below do; Data is filled by the wrapper.
    return forward([&](TKiv3_2M& w) { return WithCopy(Header, [&](const SMemoryBlockHeader& h) { return w.ReadMemory(h, Data); }); });
}

CResponse TDorvexLink::WriteMemory(const SMemoryBlock& Block)
{
    return forward([&](TKiv3_2M& w) { return WithCopy(Block, [&](const SMemoryBlock& b) { return w.WriteMemory(b); }); });
}

CResponse TDorvexLink::EraseApp()
{
    return forward([](TKiv3_2M& w) { return w.EraseApp(); });
}

void TDorvexLink::StartApp(bool)
{
    // There is no answer to return here, so a missing wrapper is simply ignored and no rsMissing
    // is given.
    if (dll != nullptr)
        dll->StartApp();
}

CResponse TDorvexLink::StopApp()
{
    return forward([](TKiv3_2M& w) { return w.StopApp(); });
}

CResponse TDorvexLink::GetAppInfoEx(SAppHeaderEx& AppHeader)
{
    return forward([&](TKiv3_2M& w) { return w.GetAppInfoEx(AppHeader); });
}

CResponse TDorvexLink::SetAppMode(std::uint8_t byMode)
{
    return forward([&](TKiv3_2M& w) { return w.SetAppMode(byMode); });
}

CResponse TDorvexLink::AppKeyPress(CKeyCode Key)
{
    return forward([&](TKiv3_2M& w) { return w.AppKeyPress(Key); });
}

CResponse TDorvexLink::ProgramFlashPage(const SProgramPage& Page)
{
    return forward([&](TKiv3_2M& w) { return WithCopy(Page, [&](const SProgramPage& p) { return w.ProgramFlashPage(p); }); });
}

CResponse TDorvexLink::ProgramAppPage(const SProgramPageDW& AppPage)
{
    return forward([&](TKiv3_2M& w) { return WithCopy(AppPage, [&](const SProgramPageDW& p) { return w.ProgramAppPage(p); }); });
}

void TDorvexLink::resetCBXSystem()
{
    // As with StartApp, there is no answer, and a missing wrapper makes this do nothing.
    if (dll != nullptr)
        dll->ResetCBXSystem();
}

CResponse TDorvexLink::NullCommand()
{
    return forward([](TKiv3_2M& w) { return w.NullCommand(); });
}

CResponse TDorvexLink::Configure(std::uint8_t byAction)
{
    return forward([&](TKiv3_2M& w) { return w.Configure(byAction); });
}

CResponse TDorvexLink::ResetTotal()
{
    return forward([](TKiv3_2M& w) { return w.ResetTotal(); });
}

CResponse TDorvexLink::StartBatch(float fAmount)
{
    return forward([&](TKiv3_2M& w) { return w.StartBatch(fAmount); });
}

CResponse TDorvexLink::StopBatch()
{
    return forward([](TKiv3_2M& w) { return w.StopBatch(); });
}

CResponse TDorvexLink::SetUserConfiguration(const SUserConfig& UserConfig)
{
    return forward([&](TKiv3_2M& w) { return WithCopy(UserConfig, [&](const SUserConfig& c) { return w.SetUserConfiguration(c); }); });
}

CResponse TDorvexLink::StoreUserConfiguration(const SUserConfig& UserConfig)
{
    return forward([&](TKiv3_2M& w) { return WithCopy(UserConfig, [&](const SUserConfig& c) { return w.StoreUserConfiguration(c); }); });
}

CResponse TDorvexLink::RetrieveUserConfiguration(SUserConfig& UserConfig)
{
    return forward([&](TKiv3_2M& w) { return w.RetrieveUserConfiguration(UserConfig); });
}

CResponse TDorvexLink::EraseExtended()
{
    return forward([](TKiv3_2M& w) { return w.EraseExtended(); });
}

CResponse TDorvexLink::ProgramExtended(const SProgramPageDW& Page)
{
    return forward([&](TKiv3_2M& w) { return WithCopy(Page, [&](const SProgramPageDW& p) { return w.ProgramExtended(p); }); });
}

CResponse TDorvexLink::ReadExtended(const SMemoryBlockHeader& Header, SByteData& Data)
{
    return forward([&](TKiv3_2M& w) { return WithCopy(Header, [&](const SMemoryBlockHeader& h) { return w.ReadExtended(h, Data); }); });
}

CResponse TDorvexLink::CheckExtended(std::uint16_t& wCRC)
{
    // wCRC is written only when a wrapper is present.
    return forward([&](TKiv3_2M& w) { return w.CheckExtended(wCRC); });
}

CResponse TDorvexLink::SetVectorIndex(std::uint8_t byIndex)
{
    return forward([&](TKiv3_2M& w) { return w.SetVectorIndex(byIndex); });
}

CResponse TDorvexLink::ProgramOS(std::uint16_t wCRC)
{
    return forward([&](TKiv3_2M& w) { return w.ProgramOS(wCRC); });
}

CResponse TDorvexLink::TestOutputs(const STestValues& Values)
{
    return forward([&](TKiv3_2M& w) { return WithCopy(Values, [&](const STestValues& v) { return w.TestOutputs(v); }); });
}

CResponse TDorvexLink::RequestCheck(std::uint8_t byGain)
{
    return forward([&](TKiv3_2M& w) { return w.RequestCheck(byGain); });
}

CResponse TDorvexLink::ZeroNullMode(std::uint8_t byMode, std::uint8_t byBlockAcc)
{
    return forward([&](TKiv3_2M& w) { return w.ZeroNullMode(byMode, byBlockAcc); });
}

// ---------------------------------------------------------------------------
// Handlers

void TDorvexLink::OnFlowInfo(const SFlowInfo32M& FlowInfo)
{
    // The record is the wrapper's own copy, valid for the call.
    auto handling = processingFlow.enter("Discarding flow Info");
    // When the guard refuses entry, the frame is dropped: the flow record is not updated and no
    // listener is told.
    if (!handling)
        return;
    // The 32M frame is converted into the shared SFlowInfo before it is stored.
    setFlowInfo(FlowInfoFrom32M(FlowInfo));
    notifyListeners(nFlowInfo);
}

void TDorvexLink::OnAppMeasurement(const SMeasurement32M& Meas)
{
    auto handling = processingFlow.enter("Discarding measurement");
    if (!handling)
        return;
    // The OS status is read once into a local, and that local is passed to the conversion.
    const SOSStatus status = osStatus();
    // MeasurementFrom32M writes into the shared measurement inside writeLatestMeasurement, and the
    // fields it does not supply keep their values.
    writeLatestMeasurement([&](SMeasurementExt& m) { MeasurementFrom32M(Meas, status, m); });
    notifyListeners(nFlowInfo);
    notifyListeners(nWaveForm);
}

void TDorvexLink::OnZNStore(std::int16_t* piData)
{
    // The address is the library's own memory; only the value is kept, so
    // nothing reads the library's memory after the call.
    if (piData == nullptr) {
        // With no data passed, readers of ZNStoreData see no value at all.
        ZNStoreData = nullptr;
    } else {
        // The value is written before the pointer is published, so a reader that follows the
        // pointer finds the new value.
        znStoreValue = *piData;
        ZNStoreData = &znStoreValue;
    }
    // Listeners are notified in both cases, including when the pointer was cleared.
    notifyListeners(nZNStore);
}

// ---------------------------------------------------------------------------
// The configuration

TConfigAccess* TDorvexLink::oConfiguration()
{
    return configAccess.get();
}

CResponse TDorvexLink::RetrieveConfiguration()
{
    // The record is zero-initialised, so a read that fails never leaves it holding garbage.
    SConfiguration32M record{};
    const CResponse answer = forward([&](TKiv3_2M& w) { return w.RetrieveConfiguration(1, record); });
    // The model changes only on rsOK; a failed or missing read leaves it as it was.
    if (answer == CResponse::rsOK)
        oConfig->SysConfig32M(record);
    return answer;
}

CResponse TDorvexLink::SendConfiguration()
{
    // The model is converted before the wrapper check, so the conversion also runs when the answer
    // will be rsMissing.
    const SConfiguration32M record = oConfig->SysConfig32M();
    return forward([&](TKiv3_2M& w) { return w.SendConfiguration(record); });
}

CResponse TDorvexLink::StoreConfiguration()
{
    const SConfiguration32M record = oConfig->SysConfig32M();
    return forward([&](TKiv3_2M& w) { return w.StoreConfiguration(record); });
}
