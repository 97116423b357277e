/*
 * Implements the shared base of the meter links: the replaceable program-abort hook, the drop
 * guard's entry, the internal-serial conversion, and TMeterLinkFamily's driver life, erase retries
 * and row answers. The constructor registers the link's gate on the wrapper; okLoadDriver loads
 * and may ask the operator; unloadDriver raises dllUnloading so that dllLoaded answers false for
 * the whole unload. The destructor removes the gate and, only when this link loaded the library
 * and no unloadDriver followed, clears the four comms events and unloads. Row answers with a null
 * text or empty optional fall back to TMeterLink's own answer.
 */
#include "core/links/MeterLinkFamily.h"

#include "platform/Platform.h"

#include <cstdio>
#include <cstdlib>

namespace {


// Ends the process there and then: the operator asked for it, and a
// library thread may be inside the link, so no destructor may run.
void endProcessNow()
{
    // std::_Exit runs no atexit handlers and does not flush stdio buffers, so every output stream
    // is flushed here first or pending trace output would be lost.
    std::fflush(nullptr);
    std::_Exit(EXIT_FAILURE);
}

// Atomic, so a handler installed on one thread is seen by abortProgram on another; null selects
// endProcessNow.
std::atomic<TProgramAbortHandler> g_abortHandler{nullptr};

}  // namespace

void setProgramAbortHandler(TProgramAbortHandler handler)
{
    g_abortHandler.store(handler);
}

void abortProgram()
{
    // Loaded once, so the handler that was tested is the one called; if that handler returns,
    // abortProgram returns and its caller carries on.
    TProgramAbortHandler handler = g_abortHandler.load();
    (handler ? handler : &endProcessNow)();
}

// ---------------------------------------------------------------------------

TDropGuard::TScope TDropGuard::enter(std::string_view dropText)
{
    // exchange sets busy and answers the previous value: true means another handler holds the
    // guard. The dropped path leaves busy as it was, and its empty scope frees nothing when it
    // goes.
    if (busy_.exchange(true, std::memory_order_acq_rel)) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        SendDebugMessageMulti(clRed, dropText);
        return TScope(nullptr);
    }
    // Counted only on the winning path; the scope holding `this` frees busy_ in its destructor.
    handled_.fetch_add(1, std::memory_order_relaxed);
    return TScope(this);
}

// ---------------------------------------------------------------------------

std::string InternalSerialChars(const std::string& serial)
{
    // Each UTF-16 unit gives one byte, its low eight bits: "é" (U+00E9) becomes 0xE9, and a
    // character beyond U+FFFF yields two bytes from its two surrogate units.
    const std::u16string units = Utf8ToUtf16(serial);
    std::string chars;
    chars.reserve(units.size());
    for (char16_t unit : units)
        chars.push_back(static_cast<char>(unit & 0xFF));
    return chars;
}

// ---------------------------------------------------------------------------

TMeterLinkFamily::TMeterLinkFamily(TLibraryWrapper* wrapper, const std::string& sUSBSerial,
                                   const TLinkConstants& constants)
    : TMeterLink(sUSBSerial), wrapper_(wrapper), constants_(constants)
{
    // The newest link on a wrapper is the one that talks through it.
    if (wrapper_)
        wrapper_->SetGate(&gate);
}

TMeterLinkFamily::~TMeterLinkFamily()
{
    // Undoes the constructor's SetGate for this link's gate.
    if (wrapper_)
        wrapper_->ClearGate(&gate);
    // loadedHere_ is true only between a successful okLoadDriver and the next unloadDriver. The
    // events are nulled before Unload, so none of them is bound to this link afterwards.
    if (loadedHere_ && wrapper_) {
        clearCommsEvents(*wrapper_);
        wrapper_->Unload();
    }
}

void TMeterLinkFamily::releaseDriver()
{
    disconnectDriver();
    unloadDriver();
}

bool TMeterLinkFamily::dllLoaded()
{
    // dllUnloading is tested first, so during unloadDriver the link reads as unloaded even while
    // the wrapper still reports Loaded.
    if (wrapper_ == nullptr || dllUnloading.load())
        return false;
    return wrapper_->Loaded();
}

std::string TMeterLinkFamily::loadIdentifier()
{
    return constants_.loadIdentifier ? std::string(constants_.loadIdentifier) : CableID();
}

bool TMeterLinkFamily::okLoadDriver()
{
    if (wrapper_ == nullptr)
        return false;
    const bool loaded = wrapper_->Load(loadIdentifier(), USBSerial());
    // Records Load's own result, whatever the dialog below decides.
    loadedHere_ = loaded;
    if (constants_.loadFailureFirst == nullptr)
        return loaded;
    if (!loaded) {
        // For the Kiv3_3 row: "Could not create Kiv3.3 connexion object <", the wrapper's error,
        // ">", a line break, then "No connexion possible".
        const std::string text = std::string(constants_.loadFailureFirst) + wrapper_->GetCBXLastError() + ">\n" +
                                 (constants_.loadFailureSecond ? constants_.loadFailureSecond : "");
        // The toolkit has no OK/Abort pair; the second button stands for Abort.
        // Where nobody can answer, the program goes on without the library
        // (OK is the default): an unattended box must not end the program.
        const platform::PromptAnswer answer =
            platform::ask("Warning", text, platform::PromptButtons::OkCancel, platform::PromptIcon::Warning,
                          platform::PromptAnswer::Ok);
        // With the default handler the process ends here; with a handler that returns, control
        // falls through as after OK.
        if (answer == platform::PromptAnswer::Cancel || answer == platform::PromptAnswer::Abort)
            abortProgram();
    }
    // Answers dllLoaded rather than `loaded`, so a load that failed and was answered with OK still
    // reads as not loaded.
    return dllLoaded();
}

void TMeterLinkFamily::unloadDriver()
{
    // An unload with nothing loaded posts no message and changes no state.
    if (!dllLoaded())
        return;
    // Raised before Unload and lowered after it, so dllLoaded answers false for the whole unload,
    // including from the library's thread.
    dllUnloading = true;
    postDriverMessage(constants_.unloadText ? constants_.unloadText : "", clMaroon);
    wrapper_->Unload();
    loadedHere_ = false;
    // A connect the library raised just before disconnectDriver cleared the
    // handlers can finish after it; Unload has waited for it. Left standing,
    // it would keep the current link "connected" with no driver, and the
    // connect timer would never try again.
    if (link.get() == this)
        connected = false;
    dllUnloading = false;
}

std::uint32_t TMeterLinkFamily::dllVersion()
{
    if (!constants_.reportsDllVersion || !dllLoaded())
        return 0;
    return wrapper_->GetDLLVersionInfo();
}

CResponse TMeterLinkFamily::eraseSector(std::uint8_t)
{
    // Reached only when a row says ekSector and its link did not override eraseSector.
    raise("Programming error, link must provide method for eraseSector");
}

bool TMeterLinkFamily::eraseWithRetries(const TEraseRule& rule, std::int32_t allowedNumberOfRetries, float waitTime)
{
    // Widened to 64 bits so that INT32_MAX retries plus one cannot overflow. Retries 2 gives
    // attempts 3; a negative count gives attempts 0 or less, so the loop never runs and the answer
    // is false.
    const std::int64_t attempts = static_cast<std::int64_t>(allowedNumberOfRetries) + 1;
    for (std::int64_t n = 1; n <= attempts; ++n) {
        // The wait comes before every attempt, the first included.
        DelaySeconds(waitTime);
        const CResponse answer = eraseSector(rule.sector);
        if (answer == CResponse::rsOK)
            return true;
        // With the Kiv3_3 settings rule, a failure traces "Failed attempt 1 to erase settings
        // (sector 0,15). Response:" followed by the answer's ordinal.
        log("Failed attempt " + std::to_string(n) + (rule.failText ? rule.failText : "") +
                std::to_string(Ordinal(answer)),
            clRed);
    }
    return false;
}

bool TMeterLinkFamily::okEraseSettings(std::int32_t allowedNumberOfRetries, float waitTime)
{
    // ekAtOnce succeeds without touching the device, ekSector runs the retry loop, and ekDefault
    // falls to TMeterLink's own handling.
    switch (constants_.eraseSettings.kind) {
    case CEraseKind::ekAtOnce: return true;
    case CEraseKind::ekSector: return eraseWithRetries(constants_.eraseSettings, allowedNumberOfRetries, waitTime);
    case CEraseKind::ekDefault: break;
    }
    return TMeterLink::okEraseSettings(allowedNumberOfRetries, waitTime);
}

bool TMeterLinkFamily::okEraseUserSettings(std::int32_t allowedNumberOfRetries, float waitTime)
{
    switch (constants_.eraseUserSettings.kind) {
    case CEraseKind::ekAtOnce: return true;
    case CEraseKind::ekSector:
        return eraseWithRetries(constants_.eraseUserSettings, allowedNumberOfRetries, waitTime);
    case CEraseKind::ekDefault: break;
    }
    return TMeterLink::okEraseUserSettings(allowedNumberOfRetries, waitTime);
}

void TMeterLinkFamily::bindCommsEvents(TLibraryWrapper& wrapper)
{
    wrapper.OnConnect.Bind<TMeterLink>(this, &TMeterLink::CommsConnect);
    wrapper.OnDisconnect.Bind<TMeterLink>(this, &TMeterLink::CommsDisconnect);
    wrapper.OnMessage.Bind<TMeterLink>(this, &TMeterLink::CommsMessage);
    wrapper.OnSysMessage.Bind<TMeterLink>(this, &TMeterLink::CommsSysMessage);
}

void TMeterLinkFamily::clearCommsEvents(TLibraryWrapper& wrapper)
{
    wrapper.OnConnect = nullptr;
    wrapper.OnDisconnect = nullptr;
    wrapper.OnMessage = nullptr;
    wrapper.OnSysMessage = nullptr;
}

// ---------------------------------------------------------------------------
// Answers of the row

std::string TMeterLinkFamily::linkID()
{
    return constants_.linkID;
}

CBoardType TMeterLinkFamily::BoardType()
{
    return constants_.boardType;
}

std::string TMeterLinkFamily::CableID()
{
    return constants_.cableID;
}

std::string TMeterLinkFamily::BoardName()
{
    return constants_.boardName;
}

std::string TMeterLinkFamily::BoardCode()
{
    return constants_.boardCode;
}

TSoftwareFeatures TMeterLinkFamily::SWFeatures()
{
    return TSoftwareFeatures::FromWord(constants_.swFeatures);
}

THardwareFeatures TMeterLinkFamily::HWFeatures()
{
    return THardwareFeatures::FromWord(constants_.hwFeatures);
}

bool TMeterLinkFamily::isKiv3_3()
{
    return constants_.isKiv3_3;
}

std::int32_t TMeterLinkFamily::startupTimeout_ms()
{
    return constants_.startupTimeout_ms;
}

std::int32_t TMeterLinkFamily::numberOfPins()
{
    return constants_.numberOfPins;
}

std::string TMeterLinkFamily::pinName(std::int32_t iPinIndex)
{
    // The index must lie within the row's pin count and the array, and name a non-null entry. The
    // Kiv3_3 row has a pin count of 2, so index 2 falls back to TMeterLink even though the array
    // has a third slot.
    if (iPinIndex >= 0 && iPinIndex < constants_.numberOfPins &&
        static_cast<std::size_t>(iPinIndex) < constants_.pinNames.size() &&
        constants_.pinNames[static_cast<std::size_t>(iPinIndex)] != nullptr)
        return constants_.pinNames[static_cast<std::size_t>(iPinIndex)];
    return TMeterLink::pinName(iPinIndex);
}

std::int32_t TMeterLinkFamily::maxPulseFrequency()
{
    return constants_.maxPulseFrequency ? *constants_.maxPulseFrequency : TMeterLink::maxPulseFrequency();
}

double TMeterLinkFamily::PingGranularityMhz()
{
    return constants_.pingGranularityMhz ? *constants_.pingGranularityMhz : TMeterLink::PingGranularityMhz();
}

CPingOutputType TMeterLinkFamily::PingOutput()
{
    return constants_.pingOutput ? *constants_.pingOutput : TMeterLink::PingOutput();
}

std::uint16_t TMeterLinkFamily::promSectorCount()
{
    return constants_.promSectorCount;
}

CElectronicsType TMeterLinkFamily::ElectronicsType()
{
    return constants_.electronicsType ? *constants_.electronicsType : TMeterLink::ElectronicsType();
}

CAppStyle TMeterLinkFamily::AppStyle()
{
    return constants_.appStyle;
}

CEnvelopeToF TMeterLinkFamily::EnvToFMethod()
{
    return constants_.envToFMethod;
}

std::string TMeterLinkFamily::configFileExtension()
{
    return constants_.configFileExtension ? std::string(constants_.configFileExtension)
                                          : TMeterLink::configFileExtension();
}

std::string TMeterLinkFamily::configFileFilter()
{
    return constants_.configFileFilter ? std::string(constants_.configFileFilter) : TMeterLink::configFileFilter();
}

bool TMeterLinkFamily::hasDisableTempComp()
{
    return constants_.hasDisableTempComp;
}

bool TMeterLinkFamily::hasSpecialFeatures()
{
    return constants_.hasSpecialFeatures;
}

void TMeterLinkFamily::SetGainList(TStrings& Slist)
{
    // The gainNames flag alone chooses the list: the row's flag clears Slist, then fills it from
    // GainNames in order.
    if (!constants_.gainNames) {
        TMeterLink::SetGainList(Slist);
        return;
    }
    Slist.clear();
    for (std::string_view name : GainNames)
        Slist.emplace_back(name);
}

std::int32_t TMeterLinkFamily::GetGainLength()
{
    // Decided by gainLevels, not gainNames: Kiv3_2_25 fills the gain list but still takes its gain
    // length and level names from TMeterLink.
    return constants_.gainLevels ? static_cast<std::int32_t>(GainNames.size()) : TMeterLink::GetGainLength();
}

std::string TMeterLinkFamily::GetGainLevel(std::uint8_t byGainLevel)
{
    return constants_.gainLevels ? GainName(byGainLevel) : TMeterLink::GetGainLevel(byGainLevel);
}
