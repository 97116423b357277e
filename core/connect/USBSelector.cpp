/*
 * Lists the interface cables through a replaceable lister, takes the only one or hands several to
 * the picker, and asks the link factory (the injected one or the global LinkFactoryForm) for the
 * link that fits the chosen cable, writing progress to status panels 2 and 3. The last listing is
 * shared state: every listing replaces oUSBConnectionList_, and LineChosen indexes whatever
 * DialogLines listed just before it, so a picker must call them in that order. Reconnection polls
 * okConnectToSpecificDevice until the cable reappears, then waits for TMeterLink::connected.
 */
#include "core/connect/USBSelector.h"

#include <chrono>
#include <utility>

#include "core/DqtUtils.h"
#include "core/WaitClock.h"
#include "core/connect/LinkFactory.h"
#include "core/MeterLink.h"
#include "platform/Platform.h"

namespace {

constexpr int kProgressPanel = 2;
constexpr int kMeterPanel = 3;

void log(const std::string& text)
{
    SendDebugMessageMulti(0, text);
}

// A fresh driver object per listing; the items are copied out of its list so the cables outlive
// the driver.
std::vector<TUSBItem> ListThrough(const std::string& libraryFile, const std::string& sDeviceDescription)
{
    std::vector<TUSBItem> cables;
    TD2XXDriverObject driver(libraryFile);
    const TObjectList list = driver.GetUSBDeviceList(0x0403, 0x6001, sDeviceDescription);
    for (int i = 0; i < list.Count(); ++i)
        if (const TUSBItem* item = list.ObjectAs<TUSBItem>(i))
            cables.push_back(*item);
    return cables;
}

// Two cable serials name the same cable: the same text, or the same
// (nonzero) decimal number ("0042" and "42"). Texts that are no number do
// not all read as one and the same cable.
bool SameSerial(const std::string& a, const std::string& b)
{
    // Example: "0042" and "42" differ as texts but both read as 42, so they match. The nonzero
    // check keeps two serials that both read as 0 from matching unless their trimmed texts are
    // equal.
    if (Trim(a) == Trim(b))
        return true;
    const std::int32_t na = SafeStrToInt(a);
    return na != 0 && na == SafeStrToInt(b);
}

double MillisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

std::vector<TUSBItem> ListD2XXCables(const std::string& sDeviceDescription)
{
    return ListThrough(D2XXApi::LibraryFileName, sDeviceDescription);
}

TCableLister D2XXCableLister(std::string libraryFile)
{
    return [libraryFile = std::move(libraryFile)](const std::string& sDeviceDescription) {
        return ListThrough(libraryFile, sDeviceDescription);
    };
}

TUSBSelector::TUSBSelector(TLinkMaker* factory, TSelectorStatus* status, TCablePicker* picker,
                           TCableLister lister)
    : factory_(factory), status_(status), picker_(picker), lister_(std::move(lister))
{
    // An empty function falls back to the D2XX listing, so lister_ can always be called; setLister
    // keeps the same rule.
    if (!lister_)
        lister_ = ListD2XXCables;
}

void TUSBSelector::setLister(TCableLister lister)
{
    lister_ = lister ? std::move(lister) : TCableLister(ListD2XXCables);
}

TLinkMaker* TUSBSelector::factory() const
{
    // Looked up at each call, so a factory made or destroyed after the selector is still seen.
    return factory_ != nullptr ? factory_ : LinkFactoryForm;
}

void TUSBSelector::setPanel(int panel, const std::string& text)
{
    if (status_ != nullptr)
        status_->SetPanelText(panel, text);
}

void TUSBSelector::listCables(const std::string& sDeviceDescription)
{
    oUSBConnectionList_ = lister_(sDeviceDescription);
}

bool TUSBSelector::okMakeMeterConnection(std::int32_t& iConnectionCount, bool defaultToKiv3_3)
{
    // Kept for LineChosen, which the picker may call later without this argument.
    defaultToKiv3_3_ = defaultToKiv3_3;
    listCables("");
    iConnectionCount = static_cast<std::int32_t>(oUSBConnectionList_.size());
    if (oUSBConnectionList_.empty())
        return false;

    if (oUSBConnectionList_.size() > 1) {
        if (picker_ == nullptr) {
            log("TUSBSelectorForm: several cables and no way to pick one");
            return false;
        }
        // DialogLines lists again, so the picked index refers to that fresh listing, the one
        // LineChosen reads; -1 (no pick) answers false.
        const int picked = picker_->PickCable(DialogLines());
        return picked >= 0 && LineChosen(picked) == CPickResult::prOK;
    }

    TLinkMaker* linkFactory = factory();
    if (linkFactory == nullptr) {
        log("TUSBSelectorForm: no link factory");
        return false;
    }
    const TUSBItem cable = oUSBConnectionList_.front();
    setPanel(kProgressPanel, "USB Connection detected");
    setPanel(kMeterPanel, "Meter:" + cable.sSerial);
    // Trimmed because the factory matches an already trimmed description.
    linkFactory->getMeterLinkFromCableID(Trim(cable.sDescription), cable.sSerial, defaultToKiv3_3);
    // The outcome is read from the static current link; an unknown description leaves it as it
    // was, so a link that existed before also counts here.
    TMeterLink* current = TMeterLink::link;
    if (current == nullptr)
        return false;
    const std::string connection = TMeterLink::connected ? "True" : "False";
    if (current->dllLoaded()) {
        setPanel(kProgressPanel, "Driver loaded");
        log("Driver loaded but connectionstatus=" + connection);
    } else {
        // The factory may give no reason, so a generic text keeps the panel from going blank.
        std::string error = linkFactory->driverError();
        if (error.empty())
            error = "Driver not loaded";
        setPanel(kProgressPanel, error);
        log("Driver not loaded (" + error + ") connectionstatus=" + connection);
    }
    // True whether or not the library loaded: the caller waits for the connection.
    return true;
}

std::vector<std::string> TUSBSelector::DialogLines()
{
    listCables("");
    std::vector<std::string> lines;
    lines.reserve(oUSBConnectionList_.size());
    for (const TUSBItem& cable : oUSBConnectionList_)
        lines.push_back("[" + cable.sSerial + "] " + cable.sDescription);
    return lines;
}

CPickResult TUSBSelector::LineChosen(int index)
{
    // Covers -1 and an index past a listing that has shrunk since the dialog was filled.
    if (index < 0 || static_cast<std::size_t>(index) >= oUSBConnectionList_.size())
        return CPickResult::prCancel;
    const TUSBItem cable = oUSBConnectionList_[static_cast<std::size_t>(index)];
    log("TUSBSelectorForm.ListBox1Click");
    setPanel(kProgressPanel, "USB Connection selected");
    setPanel(kMeterPanel, "Meter:" + cable.sSerial);
    if (TLinkMaker* linkFactory = factory())
        linkFactory->getMeterLinkFromCableID(Trim(cable.sDescription), cable.sSerial, defaultToKiv3_3_);
    else
        log("TUSBSelectorForm: no link factory");
    // prOK for any current link, loaded or not.
    if (TMeterLink::link != nullptr)
        return CPickResult::prOK;
    platform::ask("", "Failed to load driver for " + cable.sDescription);
    return CPickResult::prAbort;
}

bool TUSBSelector::okConnectToSpecificDevice(CBoardType boardType, const std::string& Serial,
                                             bool defaultToKiv3_3)
{
    TLinkMaker* linkFactory = factory();
    if (linkFactory == nullptr)
        return false;
    const std::string description = CableIDOfBoardType(boardType);
    listCables(description);
    for (const TUSBItem& cable : oUSBConnectionList_) {
        // The listing is already filtered by description; the trimmed text is checked again
        // against it.
        if (Trim(cable.sDescription) != description || !SameSerial(cable.sSerial, Serial))
            continue;
        setPanel(kProgressPanel, "USB Connection detected");
        setPanel(kMeterPanel, "Meter:" + cable.sSerial);
        // Passes the caller's serial rather than the listed one, with ForceDefault set.
        linkFactory->getMeterLinkFromBoardType(boardType, Serial, defaultToKiv3_3, true);
        return true;
    }
    return false;
}

bool TUSBSelector::okWaitForReconnection(CBoardType boardType, bool defaultToKiv3_3)
{
    // 6000 ms when there is no current link to ask.
    const double timeout =
        TMeterLink::link != nullptr ? TMeterLink::link->startupTimeout_ms() : 6000.0;
    DelaySeconds(CoreWaitSeconds(1.5));
    // Cleared so the second loop waits for a fresh connection, not a flag left from before the
    // restart.
    TMeterLink::connected = false;

    // The time-out is counted on the core's clock, as the pauses are.
    const auto searching = std::chrono::steady_clock::now();
    while (!okConnectToSpecificDevice(boardType, TMeterLink::USBSerial(), defaultToKiv3_3)) {
        // Each phase has its own start, so the whole wait can reach twice the time-out plus the
        // pauses. With a 6000 ms time-out and a rate of 10, a phase gives up after about 600 ms of
        // real time.
        if (MillisecondsSince(searching) * CoreWaitRate() > timeout)
            return false;
        DelaySeconds(CoreWaitSeconds(0.2));
    }
    const auto connecting = std::chrono::steady_clock::now();
    // The flag is set outside this loop, so the pause between checks is what gives it the chance
    // to change.
    while (!TMeterLink::connected) {
        if (MillisecondsSince(connecting) * CoreWaitRate() > timeout)
            return false;
        DelaySeconds(CoreWaitSeconds(0.1));
    }
    return true;
}
