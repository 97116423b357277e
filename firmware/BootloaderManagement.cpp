/*
 * Keeps the program's single manager pointer and the debug-line hook that feeds it; the manager
 * drives a TBootLoader through one session. createBootloader must run first, or EnterProgramMode
 * answers False. EnterProgramMode loads the host library chosen by the USB layer and restarts the
 * current link's board into boot-loader mode. bLoaded then gates CyProgram and Unload, so the
 * order is EnterProgramMode, CyProgram, Unload.
 */
#include "firmware/BootloaderManagement.h"

#include "core/drivers/BootLoaderHostApi.h"

TBootloaderManager* BootloaderManager = nullptr;

// Lines are dropped while BootloaderManager is null.
void AddBootloaderDebugMessage(const std::string& sMsg)
{
    if (BootloaderManager)
        BootloaderManager->AddDebugMessage(sMsg);
}

TBootloaderManager::TBootloaderManager()
{
    // Read again at every call, so a link replaced later is the one used.
    currentLink = []() -> TMeterLink* { return TMeterLink::link; };
}

TBootloaderManager::~TBootloaderManager()
{
    BootLoader_.reset();
}

void TBootloaderManager::createBootloader(TReporter* Reporter)
{
    HostReporter = Reporter;
    BootLoader_ = std::make_unique<TBootLoader>(Reporter);
}

void TBootloaderManager::AddDebugMessage(const std::string& sMsg)
{
    debugList_.push_back(sMsg);
    // With a limit of 1000, adding the 1001st line drops the oldest one.
    while (debugList_.size() > DebugListLimit)
        debugList_.pop_front();
}

bool TBootloaderManager::EnterProgramMode(CUSBLayer USBLayer)
{
    if (!BootLoader_)
        return false;
    TMeterLink* link = currentLink ? currentLink() : nullptr;
    if (link == nullptr)
        return false;
    const std::string cable = link->CableID();
    if (StatusMessageWithCode)
        StatusMessageWithCode(36, "EnterProgramMode : " + cable);
    BootLoader_->LoadDLL(USBLayer == CUSBLayer::ulFTDI ? BootLoaderHostApi::FTDILibraryName
                                                      : BootLoaderHostApi::CypressLibraryName);
    // LoadDLL's answer is ignored; the boot-loader's own flag decides.
    bLoaded = BootLoader_->bLoaded();
    if (bLoaded) {
        // The search uses the FTDI identifiers with either library: the
        // board sits behind the same FTDI cable.
        BootLoader_->ResetUSB(cable, CHostDriver::hdFTDI, true, link->hasHW(HardwareFeatures::hasOneWireMode));
        if (HostReporter)
            HostReporter->ShowStatusIDX(0, "In programming mode");
    }
    return bLoaded;
}

bool TBootloaderManager::CyProgram()
{
    if (!Loaded() || !BootLoader_)
        return false;
    TMeterLink* link = currentLink ? currentLink() : nullptr;
    if (link == nullptr)
        return false;
    return BootLoader_->CyProgram(Source(), link->CableID(), CHostDriver::hdFTDI);
}

void TBootloaderManager::Unload()
{
    if (!bLoaded)
        return;
    // Listeners are told and bLoaded is cleared even without a boot-loader, so a second call
    // returns at once.
    TMeterLink::notifyListeners(nBootloaderDisconnected);
    bLoaded = false;
    if (!BootLoader_)
        return;
    if (TMeterLink* link = currentLink ? currentLink() : nullptr) {
        BootLoader_->ResetUSB(link->CableID(), CHostDriver::hdFTDI, false,
                              link->hasHW(HardwareFeatures::hasOneWireMode));
    }
    if (HostReporter)
        HostReporter->ShowStatusIDX(0, "In normal (run) mode");
    BootLoader_->UnloadDLL();
}
