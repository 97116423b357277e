/*
 * Drives the Kiv3.3-generation board through the Kiv3_3 wrapper and holds the start-up detector
 * that tells whether the older library must be used instead. Commands go straight to the wrapper
 * through KIV33_FORWARD, which answers rsMissing without one, and several operations this firmware
 * lacks raise. Wrapper events reach OnOSStatusInfo, OnFlowStatus and OnMeasurement on the
 * library's thread. From holdFlowFrames on, flow frames go into a bounded buffer until
 * handOnHeldFlowFrames replays them in order. Measurements are copied byte for byte into the
 * program's wider record and then patched according to the capture mode.
 */
#include "core/links/LumettoKiv3_3Link.h"

#include "core/drivers/Kiv3_3Component.h"

#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstring>

// The program's measurement starts with the library's record, byte for byte.
static_assert(offsetof(SMeasurementExt, Channels) == offsetof(SMeasurement, Channels));
// The library's record ends exactly where AuxCapture starts, so copying sizeof(SMeasurement) bytes
// fills everything before AuxCapture and nothing after it.
static_assert(offsetof(SMeasurementExt, Channels) + offsetof(SDataChannelsExt, AuxCapture) == sizeof(SMeasurement));
// The size is pinned, so a change to either structure stops the build here rather than shifting
// the copied bytes.
static_assert(sizeof(SMeasurement) == 2590);

namespace {


// The record carries no temperature: -273.15 (bits $C3889333) says so.
constexpr float NoTemperature = -273.15f;

// FormatFloat's "###00.00": two decimals and at least two integer digits.
std::string refText(double value)
{
    // Worked example: "5.00" gets one zero and becomes "05.00", and "-3.50" becomes "-03.50".
    // Non-finite values are returned without padding.
    std::string text = FormatFixed(value, 2);
    if (!std::isfinite(value))
        return text;
    // A leading minus is skipped, so the zeros go after the sign.
    const std::size_t digitsStart = (!text.empty() && text[0] == '-') ? 1 : 0;
    std::size_t integerDigits = 0;
    while (digitsStart + integerDigits < text.size() &&
           std::isdigit(static_cast<unsigned char>(text[digitsStart + integerDigits])))
        ++integerDigits;
    // Numbers with two or more integer digits are left as they are, for example "123.40".
    if (integerDigits < 2)
        text.insert(digitsStart, 2 - integerDigits, '0');
    return text;
}

}  // namespace

bool SplitAccumulatedTotal(double totalLitres, std::uint32_t& dwTotalL, std::uint16_t& wTotalU)
{
    // NaN is the only value refused; infinities are clamped below.
    if (std::isnan(totalLitres))
        return false;
    // The litres are scaled by 1000 into a count: 1.2345 L gives 1234.5 before Round.
    const double scaled = totalLitres * 1000.0;
    std::uint64_t count;
    // Zero, negative values and -infinity all give a count of 0.
    if (!(scaled > 0.0)) {
        count = 0;
    } else if (scaled >= static_cast<double>(MaxAccumulatedTotalCount)) {
        count = MaxAccumulatedTotalCount;
    } else {
        const double rounded = Round(scaled);
        // Rounding can reach the limit from just below it, so the limit is checked again.
        count = rounded >= static_cast<double>(MaxAccumulatedTotalCount) ? MaxAccumulatedTotalCount
                                                                          : static_cast<std::uint64_t>(rounded);
    }
    // Worked example: a count of 5,000,000,000 splits into wTotalU 1 and dwTotalL 705,032,704,
    // which is 5,000,000,000 − 4,294,967,296.
    dwTotalL = static_cast<std::uint32_t>(count & 0xFFFFFFFFu);
    wTotalU = static_cast<std::uint16_t>(count >> 32);
    return true;
}

void MeasurementFromKiv3_3(const SMeasurement& meas, SMeasurementExt& out)
{
    // The byte-for-byte copy into the start of the wider record rests on the static_asserts above.
    std::memcpy(static_cast<void*>(&out), &meas, sizeof(SMeasurement));
    SDataChannelsExt& ch = out.Channels;
    // The low four bits of the capture status select the mode. Modes other than 0 and 2 keep only
    // the amplitude copy below.
    const unsigned mode = ch.Capture.wStatus & 0x0F;

    // In every mode, the sum channel first takes the difference channel's amplitudes.
    std::memcpy(ch.Sum.iAmplitude, ch.Difference.iAmplitude, sizeof ch.Sum.iAmplitude);
    if (mode == 0) {
        // The detail points, read as a run of 16-bit values, carry the
        // processed window of the sum channel.
        std::int16_t details[sizeof(ch.Details) / (sizeof(std::int16_t))];
        // The bytes are copied into a local int16 array rather than read through a cast of
        // Details.
        std::memcpy(details, ch.Details, sizeof details);
        // The 96 values land at indices 2 to 97. The two slots at each end repeat the nearest edge
        // value, so indices 0 to 99 are all written.
        for (int i = 0; i < 96; ++i)
            ch.Sum.iAmplitude[2 + i] = details[i];
        ch.Sum.iAmplitude[0] = ch.Sum.iAmplitude[2];
        ch.Sum.iAmplitude[1] = ch.Sum.iAmplitude[2];
        ch.Sum.iAmplitude[98] = ch.Sum.iAmplitude[97];
        ch.Sum.iAmplitude[99] = ch.Sum.iAmplitude[97];
    } else if (mode == 2) {
        // In mode 2, the raw capture and the difference channel's phase and amplitude fill slot 2
        // of AuxCapture, UpPhase and DownPhase.
        std::memcpy(&ch.AuxCapture[2], &ch.RawCapture, sizeof(SCapture));
        std::memcpy(ch.UpPhase[2], ch.Difference.iPhase, sizeof ch.UpPhase[2]);
        std::memcpy(ch.DownPhase[2], ch.Difference.iAmplitude, sizeof ch.DownPhase[2]);
    }
    // Set after the copy and the mode patches, whatever the mode.
    out.Local.fTemp = NoTemperature;
}

// ---------------------------------------------------------------------------

TLumettoKiv3_3Link::TLumettoKiv3_3Link(TKiv3_3* staticdll, const std::string& sUSBSerial)
    : TMeterLinkFamily(staticdll, sUSBSerial, LinkConstants::Kiv3_3), dll(staticdll), detector_(*this, staticdll)
{
    log("loaded kiv3_3Link", clRed);
    oConfig = std::make_unique<TKiv3_3Configuration>();
    configAccess = std::make_unique<TKiv3_3ConfigAccess>(oConfig.get());
}

TLumettoKiv3_3Link::~TLumettoKiv3_3Link()
{
    // The driver is released before the configuration objects go, and the accessor is reset before
    // the model it points into.
    releaseDriver();
    configAccess.reset();
    oConfig.reset();
}

bool TLumettoKiv3_3Link::shouldChangeToKiv3_2_25Driver(bool defaultToKiv3_3, bool forceDefault)
{
    // The detector was constructed with this link and the same wrapper, so it binds and unbinds
    // this link's driver.
    return detector_.shouldChangeToKiv3_2_25Driver(defaultToKiv3_3, forceDefault);
}

void TLumettoKiv3_3Link::connectDriver()
{
    if (dll == nullptr)
        return;
    bindCommsEvents(*dll);
    // The OS status arrives through OnOSStatusInfo, so the extended-status event is cleared
    // instead of bound.
    dll->OnOSStatusInfo.Bind(this, &TLumettoKiv3_3Link::OnOSStatusInfo);
    dll->OnOSStatusEx = nullptr;
    dll->OnFlowStatus.Bind(this, &TLumettoKiv3_3Link::OnFlowStatus);
    // Not used by this link; cleared so that no handler of an earlier link stays.
    dll->OnPointDetail = nullptr;
    dll->OnMeasurement.Bind(this, &TLumettoKiv3_3Link::OnMeasurement);
    // The guard shared by the flow and measurement handlers starts fresh on each connect.
    processingFlow.clear();
}

void TLumettoKiv3_3Link::holdFlowFrames()
{
    {
        // The buffer and the dropped count are reset under the lock before any frame can be held.
        std::lock_guard<std::mutex> guard(heldLock_);
        holdingFlow_ = true;
        heldFlow_.clear();
        heldFlowDropped_ = 0;
    }
    // The sink is set after holding starts, so the detector's frames go through OnFlowStatus and
    // are buffered.
    detector_.setFlowSink([this](const SFlowInfo& Info) { OnFlowStatus(Info); });
}

bool TLumettoKiv3_3Link::holdFlowFrame(const SFlowInfo& Info)
{
    std::lock_guard<std::mutex> guard(heldLock_);
    // Returns false when not holding, so OnFlowStatus handles the frame as usual. While holding,
    // every frame is taken: up to MaxHeldFlowFrames are kept and the rest are only counted.
    if (!holdingFlow_)
        return false;
    if (heldFlow_.size() < MaxHeldFlowFrames)
        heldFlow_.push_back(Info);
    else
        ++heldFlowDropped_;
    return true;
}

void TLumettoKiv3_3Link::handOnHeldFlowFrames()
{
    // Under the lock to the end: a frame of the library's thread waits
    // for the held ones, so the numbers follow the meter's order.
    std::lock_guard<std::mutex> guard(heldLock_);
    if (!holdingFlow_)
        return;
    for (const SFlowInfo& Info : heldFlow_) {
        // The held frames are replayed in arrival order, each stored and announced like a live
        // frame.
        setFlowInfo(Info);
        notifyListeners(nFlowInfo);
    }
    if (heldFlowDropped_ > 0) {
        log("Kiv3_3Link could not keep " + std::to_string(heldFlowDropped_) + " flow frames of the start-up", clRed);
        // Frames lost to the buffer limit are logged, and their number is passed to
        // skipFlowFrames.
        skipFlowFrames(heldFlowDropped_);
    }
    heldFlow_.clear();
    heldFlowDropped_ = 0;
    // Holding ends last and still under the lock, so a frame waiting on the lock is handled
    // directly, after the held ones.
    holdingFlow_ = false;
}

void TLumettoKiv3_3Link::disconnectDriver()
{
    // TMeterLink's disconnect is called directly here, not TMeterLinkFamily's.
    TMeterLink::disconnectDriver();
    log("TLumettoKiv3_3Link.disconnectdriver", clMaroon);
    if (dll == nullptr)
        return;
    clearCommsEvents(*dll);
    dll->OnOSStatusInfo = nullptr;
    dll->OnOSStatusEx = nullptr;
    dll->OnFlowStatus = nullptr;
    dll->OnPointDetail = nullptr;
    dll->OnMeasurement = nullptr;
}

void TLumettoKiv3_3Link::openComms()
{
    if (dll)
        dll->NullCommand();
}

void TLumettoKiv3_3Link::closeComms()
{
    if (dll)
        dll->CloseComms();
}

CResponse TLumettoKiv3_3Link::eraseSector(std::uint8_t sector)
{
    std::uint8_t status = 0;
    // The first argument is always 0, and only the response is returned; the status byte is not
    // passed on.
    return dll ? dll->EraseSector(0, sector, status) : CResponse::rsMissing;
}

// ---------------------------------------------------------------------------
// Forwarded operations

#define KIV33_FORWARD(call) return dll ? dll->call : CResponse::rsMissing

CResponse TLumettoKiv3_3Link::SetDebugOptions(std::uint16_t wOption)
{
    // KIV33_FORWARD expands to a whole return statement. Inside a lambda it returns from that
    // lambda.
    KIV33_FORWARD(SetDebugOptions(wOption));
}

CResponse TLumettoKiv3_3Link::SetDisplayOptions(std::uint8_t)
{
    raise("SetDisplayOptions not supported by kiv3.3");
}

CResponse TLumettoKiv3_3Link::GetDateTimeToSDT(SDateTime& SDT)
{
    KIV33_FORWARD(GetDateTime(SDT));
}

CResponse TLumettoKiv3_3Link::SetDateTimeFromSDT(SDateTime DateTime)
{
    KIV33_FORWARD(SetDateTime(DateTime));
}

CResponse TLumettoKiv3_3Link::ReadMemory(const SMemoryBlockHeader& Header, SByteData& Data)
{
    // The caller's header is copied into a local, and the local is what the library receives.
    const SMemoryBlockHeader header = Header;
    KIV33_FORWARD(ReadMemory(header, Data));
}

CResponse TLumettoKiv3_3Link::WriteMemory(const SMemoryBlock& Block)
{
    // The macro returns from the lambda, and WithCopy's result becomes the answer.
    return WithCopy(Block, [&](const SMemoryBlock& copy) { KIV33_FORWARD(WriteMemory(copy)); });
}

CResponse TLumettoKiv3_3Link::EraseApp()
{
    KIV33_FORWARD(EraseApp());
}

void TLumettoKiv3_3Link::StartApp(bool paused)
{
    if (dll)
        dll->StartApp(StartAppMode(paused));
}

CResponse TLumettoKiv3_3Link::StopApp()
{
    const CResponse answer = dll ? dll->StopApp() : CResponse::rsMissing;
    // The response is logged by name before it is returned, rsMissing included.
    log("TLumettoKiv3_3Link.stopApp responding with " + ResponseName(answer), clRed);
    return answer;
}

CResponse TLumettoKiv3_3Link::GetAppInfoEx(SAppHeaderEx& AppHeader)
{
    KIV33_FORWARD(GetAppInfoEx(AppHeader));
}

CResponse TLumettoKiv3_3Link::SetAppMode(std::uint8_t byMode)
{
    KIV33_FORWARD(SetAppMode(byMode));
}

CResponse TLumettoKiv3_3Link::AppKeyPress(CKeyCode Key)
{
    KIV33_FORWARD(AppKeyPress(Key));
}

CResponse TLumettoKiv3_3Link::ProgramFlashPage(const SProgramPage& Page)
{
    return WithCopy(Page, [&](const SProgramPage& copy) { KIV33_FORWARD(ProgramFlashPage(copy)); });
}

CResponse TLumettoKiv3_3Link::ProgramAppPage(const SProgramPageDW& AppPage)
{
    return WithCopy(AppPage, [&](const SProgramPageDW& copy) { KIV33_FORWARD(ProgramAppPage(copy)); });
}

void TLumettoKiv3_3Link::resetCBXSystem()
{
    if (dll)
        dll->ResetCBXSystem();
}

CResponse TLumettoKiv3_3Link::NullCommand()
{
    KIV33_FORWARD(NullCommand());
}

CResponse TLumettoKiv3_3Link::Configure(std::uint8_t byAction)
{
    KIV33_FORWARD(Configure(byAction));
}

CResponse TLumettoKiv3_3Link::ResetTotal()
{
    // This operation and the two after it raise instead of answering.
    raise("ResetTotal not supported by Kiv3_3");
}

CResponse TLumettoKiv3_3Link::StartBatch(float)
{
    raise("StartBatch not supported by Kiv3_3");
}

CResponse TLumettoKiv3_3Link::StopBatch()
{
    raise("Stop batch not yet implemented for Kiv3_3");
}

CResponse TLumettoKiv3_3Link::SetUserConfiguration(const SUserConfig& UserConfig)
{
    return WithCopy(UserConfig, [&](const SUserConfig& copy) { KIV33_FORWARD(SetUserConfig(copy)); });
}

CResponse TLumettoKiv3_3Link::StoreUserConfiguration(const SUserConfig& UserConfig)
{
    return WithCopy(UserConfig, [&](const SUserConfig& copy) { KIV33_FORWARD(StoreUserConfig(copy)); });
}

CResponse TLumettoKiv3_3Link::RetrieveUserConfiguration(SUserConfig& UserConfig)
{
    KIV33_FORWARD(RetreiveUserConfig(UserConfig));
}

CResponse TLumettoKiv3_3Link::EraseExtended()
{
    KIV33_FORWARD(EraseExtended());
}

CResponse TLumettoKiv3_3Link::ProgramExtended(const SProgramPageDW& Page)
{
    return WithCopy(Page, [&](const SProgramPageDW& copy) { KIV33_FORWARD(ProgramExtended(copy)); });
}

CResponse TLumettoKiv3_3Link::ReadExtended(const SMemoryBlockHeader&, SByteData&)
{
    raise("ReadExtended not supported by Kiv3_3");
}

CResponse TLumettoKiv3_3Link::CheckExtended(std::uint16_t& wCRC)
{
    KIV33_FORWARD(CheckExtended(wCRC));
}

CResponse TLumettoKiv3_3Link::SetVectorIndex(std::uint8_t byIndex)
{
    // This link's vector index maps to the library's SetPoint.
    KIV33_FORWARD(SetPoint(byIndex));
}

CResponse TLumettoKiv3_3Link::ProgramOS(std::uint16_t wCRC)
{
    KIV33_FORWARD(ProgramOS(wCRC));
}

CResponse TLumettoKiv3_3Link::TestOutputs(const STestValues& Values)
{
    // Output tests map to the library's TestResponse.
    return WithCopy(Values, [&](const STestValues& copy) { KIV33_FORWARD(TestResponse(copy)); });
}

CResponse TLumettoKiv3_3Link::ZeroNullMode(std::uint8_t byMode, std::uint8_t byBlockAcc)
{
    KIV33_FORWARD(ZeroNullMode(byMode, byBlockAcc));
}

CResponse TLumettoKiv3_3Link::SetInternalSerialNumber(const std::string& serial)
{
    // WithInternalSerial passes the serial's characters on to the library's SetSerial.
    return WithInternalSerial(serial, [&](const std::string& chars) { KIV33_FORWARD(SetSerial(chars)); });
}

CResponse TLumettoKiv3_3Link::setTotalAccumulatedFlow(double totalLitres)
{
    std::uint32_t low = 0;
    std::uint16_t high = 0;
    // Only a NaN total is refused here, with rsError. Every other value is clamped by
    // SplitAccumulatedTotal and sent.
    if (!SplitAccumulatedTotal(totalLitres, low, high)) {
        log("Accumulated total not set: the total is not a number", clRed);
        return CResponse::rsError;
    }
    KIV33_FORWARD(SetAccumulatedTotal(low, high));
}

// ---------------------------------------------------------------------------
// The configuration

TConfigAccess* TLumettoKiv3_3Link::oConfiguration()
{
    return configAccess.get();
}

CResponse TLumettoKiv3_3Link::RetrieveConfiguration()
{
    log("LumettoKiv3_3Link calling dll.getConfiguration", clPurple);
    // The library fills the local record handed over by ReadRecordIfOK, and the model's own record
    // is given as the target.
    const CResponse answer = ReadRecordIfOK(*oConfig->pSysConfig(), [&](SKiv3_3Configuration& local) {
        KIV33_FORWARD(GetConfig(local));
    });
    log("LumettoKiv3_3Link returned from calling dll.getConfiguration", clPurple);
    if (answer == CResponse::rsOK)
        log("LumettoKiv3_3Link copied received config to sysconfig", clPurple);
    return answer;
}

CResponse TLumettoKiv3_3Link::writeConfiguration()
{
    // make_safe is applied to the model before the copy is taken, for both send and store.
    oConfig->make_safe();
    return WithCopy(*oConfig->pSysConfig(), [&](const SKiv3_3Configuration& copy) { KIV33_FORWARD(SetConfig(copy)); });
}

CResponse TLumettoKiv3_3Link::SendConfiguration()
{
    return writeConfiguration();
}

// The library has one call for both: it writes RAM and non-volatile memory.
CResponse TLumettoKiv3_3Link::StoreConfiguration()
{
    return writeConfiguration();
}

bool TLumettoKiv3_3Link::CheckConfiguration()
{
    raise("CheckConfiguration not supported by Kiv3_3");
}

#undef KIV33_FORWARD

// ---------------------------------------------------------------------------
// Handlers

void TLumettoKiv3_3Link::OnOSStatusInfo(const SOSStatus& Info)
{
    storeOSStatus(Info);
    notifyListeners(nStatus);
}

void TLumettoKiv3_3Link::OnFlowStatus(const SFlowInfo& Info)
{
    // The record is the wrapper's own copy, valid for the call.
    if (holdFlowFrame(Info))
        return;
    auto handling = processingFlow.enter("Discarding flow status");
    if (!handling)
        return;
    setFlowInfo(Info);
    notifyListeners(nFlowInfo);
}

void TLumettoKiv3_3Link::OnMeasurement(const SMeasurement& Results)
{
    // The reference value fReal[9] is logged before the guard, so a measurement that is dropped is
    // still logged.
    log("Kiv3_3Link received Measurement message Ref=" + refText(Results.Calculations.fReal[9]), clPurple);
    auto handling = processingFlow.enter("Discarding measurement");
    if (!handling)
        return;
    log("SMEASUREMENT SIZE IS " + std::to_string(sizeof(SMeasurement)), clPurple);
    // The whole shared measurement is replaced, then listeners hear nFlowInfo before nWaveForm.
    writeLatestMeasurement([&](SMeasurementExt& m) { MeasurementFromKiv3_3(Results, m); });
    notifyListeners(nFlowInfo);
    notifyListeners(nWaveForm);
}
