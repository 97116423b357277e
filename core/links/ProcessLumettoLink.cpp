/*
 * Connects the Process Lumetto meter through the Kiv3_3 wrapper. connectDriver binds three wrapper
 * events to this link's handlers, and disconnectDriver unbinds them. The link's commands go
 * straight to the wrapper, answering rsMissing when there is no wrapper. Status records are stored
 * as they come. Flow records and measurements first pass processingFlow, and a record it refuses
 * is dropped. Each accepted measurement is rearranged into the stored extended record by
 * MeasurementFromProcessLumetto, whose capture mode decides which phase and capture channels
 * receive the data.
 */
#include "core/links/ProcessLumettoLink.h"

#include "core/drivers/Kiv3_3Component.h"

#include <cstring>

namespace {


// The record carries no temperature: -273.15 (bits $C3889333) says so.
constexpr float NoTemperature = -273.15f;

// Where the detail window lands in the phase channels, counted over each
// channel's whole run of values.
constexpr int DetailWindowStart = 26;
// The window covers indices 26 to 73 of each phase channel, and the detail buffer must hold at
// least 96 16-bit values, 48 per direction.
constexpr int DetailWindowLength = 48;

}  // namespace

void MeasurementFromProcessLumetto(const SMeasurement& meas, SMeasurementExt& out)
{
    // The library record is copied byte for byte over the front of the extended one, which relies
    // on SMeasurement matching the start of SMeasurementExt. Everything after this reads the copy
    // through `out`, not `meas`.
    std::memcpy(static_cast<void*>(&out), &meas, sizeof(SMeasurement));
    SDataChannelsExt& ch = out.Channels;
    // The mode is the capture status's low nibble; a status of 0x0012 gives mode 2. Modes 3 to 15
    // get only the Sum copy below.
    const unsigned mode = ch.Capture.wStatus & 0x0F;

    // The Sum amplitudes mirror the Difference amplitudes in every mode, before the mode decides
    // anything else.
    std::memcpy(ch.Sum.iAmplitude, ch.Difference.iAmplitude, sizeof ch.Sum.iAmplitude);
    // In mode 1 the capture is also kept in AuxCapture[0], and the difference phase and amplitude
    // go to phase slot 1. Mode 2 writes slot 2 and leaves AuxCapture alone.
    if (mode == 1) {
        std::memcpy(&ch.AuxCapture[0], &ch.Capture, sizeof(SCapture));
        std::memcpy(ch.UpPhase[1], ch.Difference.iPhase, sizeof ch.UpPhase[1]);
        std::memcpy(ch.DownPhase[1], ch.Difference.iAmplitude, sizeof ch.DownPhase[1]);
    } else if (mode == 2) {
        std::memcpy(ch.UpPhase[2], ch.Difference.iPhase, sizeof ch.UpPhase[2]);
        std::memcpy(ch.DownPhase[2], ch.Difference.iAmplitude, sizeof ch.DownPhase[2]);
    } else if (mode == 0) {
        // The detail points, read as a run of 16-bit values: the up window,
        // then the down window.
        std::int16_t details[sizeof(ch.Details) / (sizeof(std::int16_t))];
        // The detail bytes are copied into a local array so they are read as 16-bit values without
        // reinterpreting the record in place. details[0] lands in UpPhase[0][26], and details[48]
        // in DownPhase[0][26].
        std::memcpy(details, ch.Details, sizeof details);
        for (int i = 0; i < DetailWindowLength; ++i) {
            ch.UpPhase[0][DetailWindowStart + i] = details[i];
            ch.DownPhase[0][DetailWindowStart + i] = details[DetailWindowLength + i];
        }
    }
    // Written last, so the temperature readers see is this marker, whatever the copy left there.
    out.Local.fTemp = NoTemperature;
}

// ---------------------------------------------------------------------------

TProcessLumettoLink::TProcessLumettoLink(TKiv3_3* staticdll, const std::string& sUSBSerial)
    : TMeterLinkFamily(staticdll, sUSBSerial, LinkConstants::ProcessLumetto), dll(staticdll)
{
}

TProcessLumettoLink::~TProcessLumettoLink()
{
    // The driver is released here, while dll and processingFlow still exist.
    releaseDriver();
}

void TProcessLumettoLink::connectDriver()
{
    // Without a wrapper nothing is bound, and processingFlow keeps its state.
    if (dll == nullptr)
        return;
    bindCommsEvents(*dll);
    dll->OnOSStatusInfo.Bind(this, &TProcessLumettoLink::OnOSStatusInfo);
    dll->OnFlowStatus.Bind(this, &TProcessLumettoLink::OnFlowStatus);
    dll->OnMeasurement.Bind(this, &TProcessLumettoLink::OnMeasurement);
    // Not used by this link; cleared so that no handler of an earlier link stays.
    dll->OnOSStatusEx = nullptr;
    dll->OnPointDetail = nullptr;
    // The guard is cleared on each connect, so a new connection starts from a fresh guard.
    processingFlow.clear();
}

void TProcessLumettoLink::disconnectDriver()
{
    // The base disconnect runs even without a wrapper; only the unbinding needs one. All five
    // handlers are cleared, including the two connectDriver already cleared.
    TMeterLink::disconnectDriver();
    if (dll == nullptr)
        return;
    clearCommsEvents(*dll);
    dll->OnOSStatusInfo = nullptr;
    dll->OnOSStatusEx = nullptr;
    dll->OnFlowStatus = nullptr;
    dll->OnPointDetail = nullptr;
    dll->OnMeasurement = nullptr;
}

void TProcessLumettoLink::openComms()
{
    if (dll)
        dll->SendRawString("\r\n");
}

void TProcessLumettoLink::closeComms()
{
    // Unlike the Tessiq link, this closes the comms whatever firmware the meter runs.
    if (dll)
        dll->CloseComms();
}

TColor TProcessLumettoLink::PinColour(std::int32_t iPinIndex)
{
    switch (iPinIndex) {
    case 0: return clBlack;
    case 1: return clWhite;
    default: return TMeterLink::PinColour(iPinIndex);
    }
}

TColor TProcessLumettoLink::PinTextColour(std::int32_t iPinIndex, bool bStrong)
{
    switch (iPinIndex) {
    case 0: return bStrong ? clWhite : clSilver;
    case 1: return bStrong ? clBlack : clGrey;
    default: return TMeterLink::PinTextColour(iPinIndex, bStrong);
    }
}

// ---------------------------------------------------------------------------
// Forwarded operations

#define PROCESS_FORWARD(call) return dll ? dll->call : CResponse::rsMissing

// Each forwarder calls the wrapper only when dll is set and otherwise answers rsMissing; the
// wrapper's own response is returned unchanged.
CResponse TProcessLumettoLink::GetDateTimeToSDT(SDateTime& SDT)
{
    PROCESS_FORWARD(GetDateTime(SDT));
}

CResponse TProcessLumettoLink::SetDateTimeFromSDT(SDateTime DateTime)
{
    PROCESS_FORWARD(SetDateTime(DateTime));
}

CResponse TProcessLumettoLink::EraseApp()
{
    PROCESS_FORWARD(EraseApp());
}

void TProcessLumettoLink::StartApp(bool paused)
{
    // StartApp returns nothing, so without a wrapper the request is silently skipped.
    if (dll)
        dll->StartApp(StartAppMode(paused));
}

CResponse TProcessLumettoLink::StopApp()
{
    PROCESS_FORWARD(StopApp());
}

CResponse TProcessLumettoLink::GetAppInfoEx(SAppHeaderEx& AppHeader)
{
    PROCESS_FORWARD(GetAppInfoEx(AppHeader));
}

CResponse TProcessLumettoLink::SetAppMode(std::uint8_t byMode)
{
    PROCESS_FORWARD(SetAppMode(byMode));
}

CResponse TProcessLumettoLink::ProgramFlashPage(const SProgramPage& Page)
{
    // Inside the lambda, the macro's return leaves the lambda, not this method; the value WithCopy
    // gives back is what this method returns.
    return WithCopy(Page, [&](const SProgramPage& copy) { PROCESS_FORWARD(ProgramFlashPage(copy)); });
}

CResponse TProcessLumettoLink::ProgramAppPage(const SProgramPageDW& AppPage)
{
    return WithCopy(AppPage, [&](const SProgramPageDW& copy) { PROCESS_FORWARD(ProgramAppPage(copy)); });
}

void TProcessLumettoLink::resetCBXSystem()
{
    if (dll)
        dll->ResetCBXSystem();
}

CResponse TProcessLumettoLink::NullCommand()
{
    PROCESS_FORWARD(NullCommand());
}

CResponse TProcessLumettoLink::Configure(std::uint8_t byAction)
{
    PROCESS_FORWARD(Configure(byAction));
}

CResponse TProcessLumettoLink::SetUserConfiguration(const SUserConfig& UserConfig)
{
    return WithCopy(UserConfig, [&](const SUserConfig& copy) { PROCESS_FORWARD(SetUserConfig(copy)); });
}

CResponse TProcessLumettoLink::StoreUserConfiguration(const SUserConfig& UserConfig)
{
    return WithCopy(UserConfig, [&](const SUserConfig& copy) { PROCESS_FORWARD(SetUserConfig(copy)); });
}

CResponse TProcessLumettoLink::RetrieveUserConfiguration(SUserConfig& UserConfig)
{
    PROCESS_FORWARD(GetUserConfig(UserConfig));
}

CResponse TProcessLumettoLink::EraseExtended()
{
    PROCESS_FORWARD(EraseExtended());
}

CResponse TProcessLumettoLink::ProgramExtended(const SProgramPageDW& Page)
{
    return WithCopy(Page, [&](const SProgramPageDW& copy) { PROCESS_FORWARD(ProgramExtended(copy)); });
}

CResponse TProcessLumettoLink::CheckExtended(std::uint16_t& wCRC)
{
    PROCESS_FORWARD(CheckExtended(wCRC));
}

CResponse TProcessLumettoLink::SetVectorIndex(std::uint8_t byIndex)
{
    // The link's vector index is the wrapper's SetPoint.
    PROCESS_FORWARD(SetPoint(byIndex));
}

CResponse TProcessLumettoLink::ProgramOS(std::uint16_t wCRC)
{
    PROCESS_FORWARD(ProgramOS(wCRC));
}

CResponse TProcessLumettoLink::TestOutputs(const STestValues& Values)
{
    return WithCopy(Values, [&](const STestValues& copy) { PROCESS_FORWARD(TestResponse(copy)); });
}

#undef PROCESS_FORWARD

// ---------------------------------------------------------------------------
// Handlers

void TProcessLumettoLink::OnOSStatusInfo(const SOSStatus& Info)
{
    // The status is stored before listeners are told, so they read the new one.
    storeOSStatus(Info);
    notifyListeners(nStatus);
}

void TProcessLumettoLink::OnFlowStatus(const SFlowInfo& Info)
{
    // The record is the wrapper's own copy, valid for the call.
    auto handling = processingFlow.enter("Discarding flow status");
    // A record the guard refuses is neither stored nor announced.
    if (!handling)
        return;
    setFlowInfo(Info);
    notifyListeners(nFlowInfo);
}

void TProcessLumettoLink::OnMeasurement(const SMeasurement& Results)
{
    auto handling = processingFlow.enter("Discarding measurement");
    if (!handling)
        return;
    // The conversion writes into the stored latest measurement. Fields it leaves alone keep
    // earlier measurements' values there. Both flow and waveform listeners are told, because the
    // record carries the frame as well as the channels.
    writeLatestMeasurement([&](SMeasurementExt& m) { MeasurementFromProcessLumetto(Results, m); });
    notifyListeners(nFlowInfo);
    notifyListeners(nWaveForm);
}
