/*
 * Builds the meter link that fits a board type and makes it the process-wide current link
 * (TMeterLink::link), deleting the previous one first. The factory owns one library wrapper per
 * driver family, and each link it makes gets a raw pointer to one of them, so the factory must
 * outlive its links. getMeterLinkFromCableID resolves a board type and hands it to
 * getMeterLinkFromBoardType, which tears down the old link, picks a link class and, given a
 * serial, connects the driver. Board 836_001 goes through getLumettoLink, which probes with a
 * Kiv3_3 link and falls back to a Kiv3_2_25 link. lastMade_ and lastWrapper_ record what this
 * factory made, so the destructor and driverError can tell whether the current link is still
 * theirs.
 */
#include "core/connect/LinkFactory.h"

#include <chrono>
#include <memory>
#include <utility>

#include "core/DqtUtils.h"
#include "core/MeterLink.h"
#include "core/drivers/D2XXPortCycler.h"
#include "core/drivers/Kiv3_2MComponent.h"
#include "core/drivers/Kiv3_2_25Component.h"
#include "core/drivers/Kiv3_3Component.h"
#include "core/drivers/TessiqLink2_0Component.h"
#include "core/links/DorvexLink.h"
#include "core/links/Lumetto3_2_25Link.h"
#include "core/links/LumettoKiv3_3Link.h"
#include "core/links/ProcessLumettoLink.h"
#include "core/links/TessiqLinkLink.h"

// Points at the first factory constructed: a later one does not replace it, and only that
// instance's destructor clears it.
TLinkFactoryForm* LinkFactoryForm = nullptr;

namespace {

void log(const std::string& text)
{
    SendDebugMessageMulti(0, text);
}

using Clock = std::chrono::steady_clock;

// Used only for the timing lines in the log.
long long MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

}  // namespace

TLinkFactoryForm::TLibraryFiles TLinkFactoryForm::TLibraryFiles::Defaults()
{
    return {Kiv3_2_25Api::LibraryFileName, Kiv3_2MApi::LibraryFileName, Kiv3_3Api::LibraryFileName,
            TessiqLink2_0Api::LibraryFileName};
}

TLinkFactoryForm::TLinkFactoryForm() : TLinkFactoryForm(TLibraryFiles::Defaults()) {}

// Each wrapper is built from its own library file name; the D2XX port cycler is installed on every
// construction.
TLinkFactoryForm::TLinkFactoryForm(const TLibraryFiles& files)
    : Kiv3_2_251_(std::make_unique<TKiv3_2_25>(files.Kiv3_2_25)),
      Kiv3_2M1_(std::make_unique<TKiv3_2M>(files.Kiv3_2M)),
      Kiv3_31_(std::make_unique<TKiv3_3>(files.Kiv3_3)),
      TessiqLink1_11_(std::make_unique<TTessiqLink2_0>(files.TessiqLink))
{
    InstallD2XXPortCycler();
    if (LinkFactoryForm == nullptr)
        LinkFactoryForm = this;
}

TLinkFactoryForm::~TLinkFactoryForm()
{
    // A link of ours still current would outlive the wrapper it calls.
    if (lastMade_ != nullptr && TMeterLink::link == lastMade_) {
        TMeterLink* old = TMeterLink::link;
        // The global is cleared before the delete, so it never points at a link that is being
        // destroyed.
        TMeterLink::link = nullptr;
        try {
            delete old;
        } catch (...) {
            log("TLinkFactoryForm: error freeing the current link");
        }
    }
    lastMade_ = nullptr;
    if (LinkFactoryForm == this)
        LinkFactoryForm = nullptr;
}

// A null link also clears the wrapper, so driverError then finds no wrapper to ask.
void TLinkFactoryForm::makeCurrent(TMeterLink* made, TLibraryWrapper* wrapper)
{
    TMeterLink::link = made;
    lastMade_ = made;
    lastWrapper_ = made != nullptr ? wrapper : nullptr;
}

// Answers the wrapper's last error only while the current link is this factory's and its library
// is not loaded; a loaded driver, or a link made elsewhere, gives an empty string.
std::string TLinkFactoryForm::driverError() const
{
    TMeterLink* current = TMeterLink::link;
    if (current == nullptr || current != lastMade_ || lastWrapper_ == nullptr || current->dllLoaded())
        return {};
    return lastWrapper_->GetCBXLastError();
}

void TLinkFactoryForm::getMeterLinkFromCableID(const std::string& cableID, const std::string& USBSerial,
                                               bool defaultToKiv3_3)
{
    const CBoardType boardType = BoardTypeOfCableID(cableID);
    // An unknown cable leaves the current link as it is: nothing is disconnected and no listener
    // is notified.
    if (boardType == CBoardType::bdUnknown) {
        log("Could not find board type for " + cableID + " serial=" + USBSerial);
        return;
    }
    getMeterLinkFromBoardType(boardType, USBSerial, defaultToKiv3_3, false);
}

// Sets `wrapper` in every case, null for an unmatched type. For 836_001 the flag alone picks the
// link class without probing; 836_900 and 836_910 share the TessiqLink wrapper and differ only in
// the last argument.
TMeterLink* TLinkFactoryForm::makeLink(CBoardType boardType, const std::string& USBSerial,
                                       bool defaultToKiv3_3, TLibraryWrapper*& wrapper)
{
    switch (boardType) {
    case CBoardType::bd836_361:
        wrapper = Kiv3_2M1_.get();
        return new TDorvexLink(Kiv3_2M1_.get(), USBSerial);
    case CBoardType::bd836_001:
        if (defaultToKiv3_3) {
            wrapper = Kiv3_31_.get();
            return new TLumettoKiv3_3Link(Kiv3_31_.get(), USBSerial);
        }
        wrapper = Kiv3_2_251_.get();
        return new TLumetto3_2_25Link(Kiv3_2_251_.get(), USBSerial);
    case CBoardType::bd836_052:
        wrapper = Kiv3_31_.get();
        return new TProcessLumettoLink(Kiv3_31_.get(), USBSerial);
    case CBoardType::bd836_900:
        wrapper = TessiqLink1_11_.get();
        return new TTessiqLinkLink(TessiqLink1_11_.get(), USBSerial, false);
    case CBoardType::bd836_910:
        wrapper = TessiqLink1_11_.get();
        return new TTessiqLinkLink(TessiqLink1_11_.get(), USBSerial, true);
    default:
        wrapper = nullptr;
        return nullptr;
    }
}

void TLinkFactoryForm::connectAndLoad(TMeterLink& current)
{
    current.connectDriver();
    // The transition-ID command is sent only when the driver has loaded.
    if (current.okLoadDriver())
        TMeterLink::SysCommand(CSystemCommand::scUseTransitionID);
}

void TLinkFactoryForm::getMeterLinkFromBoardType(CBoardType boardType, const std::string& USBSerial,
                                                 bool defaultToKiv3_3, bool ForceDefault)
{
    // Only the low seven bits of the enum value are kept, and only for the log.
    const int type = static_cast<int>(boardType) & 0x7F;
    log("trying to get link for board type " + std::to_string(type));
    TMeterLink::disconnectLink();
    if (TMeterLink* old = TMeterLink::link) {
        TMeterLink::link = nullptr;
        delete old;
    }
    // The old link is gone, so nothing recorded may still count as this factory's.
    lastMade_ = nullptr;
    lastWrapper_ = nullptr;

    if (!USBSerial.empty()) {
        log("Getting link from boardtype " + std::to_string(type));
        if (boardType == CBoardType::bd836_001) {
            getLumettoLink(USBSerial, defaultToKiv3_3, ForceDefault);
            return;
        }
        if (boardType != CBoardType::bd836_361 && boardType != CBoardType::bd836_052 &&
            boardType != CBoardType::bd836_900 && boardType != CBoardType::bd836_910) {
            // Any other board type with a serial makes no link, so the current link stays null,
            // yet listeners still hear of the change.
            TMeterLink::notifyListeners(nLinkChange);
            return;
        }
        TLibraryWrapper* wrapper = nullptr;
        TMeterLink* made = makeLink(boardType, USBSerial, defaultToKiv3_3, wrapper);
        makeCurrent(made, wrapper);
        if (TMeterLink* current = TMeterLink::link) {
            log("TLinkFactoryForm.getMeterLinkFromBoardType connecting driver");
            connectAndLoad(*current);
        }
        TMeterLink::notifyListeners(nLinkChange);
        return;
    }

    // With no serial the link is made and made current but is not connected.
    TLibraryWrapper* wrapper = nullptr;
    TMeterLink* made = makeLink(boardType, USBSerial, defaultToKiv3_3, wrapper);
    makeCurrent(made, wrapper);
    TMeterLink::notifyListeners(nLinkChange);
}

void TLinkFactoryForm::getLumettoLink(const std::string& USBSerial, bool defaultToKiv3_3,
                                      bool ForceDefault)
{
    const auto start = Clock::now();
    auto detector = std::make_unique<TLumettoKiv3_3Link>(Kiv3_31_.get(), USBSerial);
    // The meter's flow starts during the detection, before the connection
    // is the link core's: its frames wait for it.
    detector->holdFlowFrames();
    // When the detector keeps Kiv3_3, release hands its ownership to TMeterLink::link.
    if (!detector->shouldChangeToKiv3_2_25Driver(defaultToKiv3_3, ForceDefault)) {
        TLumettoKiv3_3Link* made = detector.release();
        makeCurrent(made, Kiv3_31_.get());
        log("IT TOOK " + std::to_string(MillisecondsSince(start)) + " ms to get kiv33 link");
        // The detector has taken the meter's connect event for itself, so
        // the link core's connect handling runs here: the connected flag,
        // the settings state, the comms-mode switch and nConnect follow as
        // they do for every other meter.
        TMeterLink::link->CommsConnect(nullptr, USBSerial);
        // The held frames go on only after CommsConnect, so the link core already counts the meter
        // as connected when they arrive.
        made->handOnHeldFlowFrames();
        TMeterLink::notifyListeners(nLinkChange);
        return;
    }
    // The detector is destroyed before the Kiv3_2_25 link is made for the same serial.
    detector.reset();
    getKiv3225Link(USBSerial);
    TMeterLink::notifyListeners(nLinkChange);
    log("IT TOOK " + std::to_string(MillisecondsSince(start)) + " ms to get kiv3225 link");
}

void TLinkFactoryForm::getKiv3225Link(const std::string& USBSerial)
{
    // Neither this nor getKiv33Link deletes an existing link or notifies listeners; each makes its
    // link current first because connectAndLoad works on TMeterLink::link.
    makeCurrent(new TLumetto3_2_25Link(Kiv3_2_251_.get(), USBSerial), Kiv3_2_251_.get());
    connectAndLoad(*TMeterLink::link);
}

void TLinkFactoryForm::getKiv33Link(const std::string& USBSerial)
{
    makeCurrent(new TLumettoKiv3_3Link(Kiv3_31_.get(), USBSerial), Kiv3_31_.get());
    connectAndLoad(*TMeterLink::link);
}
