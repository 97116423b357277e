// The program's one boot-loader manager (BootloaderManager): it owns the
// boot-loader, chooses which host library to load, and holds the ".CYACD"
// file the Hardware Control window loaded for a boot-loader board.
//
//     BootloaderManager->Source = file;             // the window does this
//     if (BootloaderManager->EnterProgramMode(CUSBLayer::ulFTDI)) {
//         bool done = BootloaderManager->CyProgram();
//         BootloaderManager->Unload();              // back to run mode
//     }
//
// No control of the program enters programming mode; these operations are
// what the component offers (and what the tests drive).
//
// Main thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "firmware/BootLoaderUtils.h"

// Which host library EnterProgramMode loads.
enum class CUSBLayer : std::uint8_t { ulFTDI, ulCypress };

class TBootloaderManager {
public:
    TBootloaderManager();
    ~TBootloaderManager();
    TBootloaderManager(const TBootloaderManager&) = delete;
    TBootloaderManager& operator=(const TBootloaderManager&) = delete;

    // Makes the boot-loader with the reporter (not owned) that the manager's
    // own reports go to too.
    void createBootloader(TReporter* Reporter);

    // The ".CYACD" file to program.
    void setSource(const std::string& sFile) { sSourceFileName = sFile; }
    const std::string& Source() const { return sSourceFileName; }

    // Programming mode entered (a host library is loaded).
    bool Loaded() const { return bLoaded; }

    // Loads the host library and restarts the current link's board into its
    // boot-loader; False without a boot-loader, without a current link or
    // when the library does not load.
    bool EnterProgramMode(CUSBLayer USBLayer);
    // Programs Source into the board; False unless in programming mode.
    bool CyProgram();
    // Leaves programming mode: the board restarts into its application and
    // the library is unloaded. Nothing when not in programming mode.
    void Unload();

    TBootLoader* BootLoader() const { return BootLoader_.get(); }

    // The boot-loader's debug lines, oldest first; only the newest
    // DebugListLimit are kept.
    static constexpr std::size_t DebugListLimit = 1000;
    const std::deque<std::string>& DebugList() const { return debugList_; }
    void AddDebugMessage(const std::string& sMsg);

    // The communications panel's coded status line (that sink shows
    // nothing); empty by default.
    std::function<void(int iCode, const std::string& sText)> StatusMessageWithCode;
    // The link whose board is programmed. Defaults to TMeterLink::link.
    std::function<TMeterLink*()> currentLink;

private:
    bool bLoaded = false;
    std::string sSourceFileName;
    std::unique_ptr<TBootLoader> BootLoader_;
    TReporter* HostReporter = nullptr;
    std::deque<std::string> debugList_;
};

// The program's manager: made by the main window, freed at exit; null
// before and after.
extern TBootloaderManager* BootloaderManager;

// Adds a line to the program manager's debug list (nothing without one).
void AddBootloaderDebugMessage(const std::string& sMsg);
