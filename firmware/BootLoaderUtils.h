// The boot-loader side of firmware programming for boards whose link has
// the application style asBootloader (the Tessiq displays): such a board is
// programmed by a boot-loader host library that talks to its processor
// over the USB cable, from a ".CYACD" boot-loader file.
//
//     TBLReports reports;                    // some TReporter
//     TBootLoader loader(&reports);
//     if (loader.LoadDLL("DqtFTDIBuildUtils")) {
//         loader.ResetUSB(cable, CHostDriver::hdFTDI, true, false);   // into boot-loader mode
//         bool done = loader.CyProgram(file, cable, CHostDriver::hdFTDI);
//         loader.ResetUSB(cable, CHostDriver::hdFTDI, false, false);  // back to run mode
//         loader.UnloadDLL();
//     }
//
// Every outcome is reported through the reporter; only LoadDLL shows
// message boxes (through the prompt service). Nothing raises.
//
// Threads. Main thread only. The host library calls its callbacks from
// inside the entry point being called, on the calling thread; they report
// to the reporter of the last TBootLoader made (the callbacks carry no
// context) and run the message pump, as the reports do.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/MeterLink.h"
#include "core/drivers/BootLoaderHostApi.h"

namespace platform {
struct Library;
}

// The progress and message sink of the boot-loader code.
class TReporter {
public:
    virtual ~TReporter() = default;
    virtual void ShowProgress(int iPercentage) = 0;
    virtual void ShowStatusIDX(int iIndex, const std::string& sMsg) = 0;
    virtual void ShowMessage(int iCode, TColor Colour, const std::string& sMsg) = 0;
    virtual void DebugMessage(int iCode, const std::string& sMsg) = 0;
};

// Which USB identifiers the device search looks for.
enum class CHostDriver : std::uint8_t { hdCypress, hdFTDI };

// The text of a boot-loader status: "Bootloader error: Status=05" for bit
// $4000, a "Communication error: " prefix for bit $2000, then the code's
// text ("[000D]" for a code without one).
std::string StatusText(std::int32_t status);

class TBootLoader {
public:
    // The reporter (not owned, may be null) becomes the one every operation
    // and callback reports to.
    explicit TBootLoader(TReporter* HostReporter);
    // Unloads the library; the reporter stops being the callbacks' reporter.
    ~TBootLoader();
    TBootLoader(const TBootLoader&) = delete;
    TBootLoader& operator=(const TBootLoader&) = delete;

    // Loads sDLLName + ".DLL" and binds the eleven entry points. A library
    // that cannot be loaded, or lacks entry points, shows an error box
    // (sDLLName + ".DLL not loaded", or each missing name followed by
    // " : DLL address faulty") and answers False with nothing loaded.
    bool LoadDLL(const std::string& sDLLName);
    void UnloadDLL();

    // Finds the devices whose descriptor is sChannelName (trimmed) and opens
    // the first; True when it is open.
    bool OpenConnection(const std::string& sChannelName, CHostDriver DriverType);
    void CloseConnection(bool bUnplug);
    // Only when loaded: reopens the channel and has the library restart the
    // device, into boot-loader mode or back to run mode.
    void ResetUSB(const std::string& sChannelName, CHostDriver DriverType, bool bActivateBootloader,
                  bool bOneWireMode);
    // The library's status byte; $FF without the entry point.
    std::uint8_t StatusUSB();

    // True exactly when the library answered status 0.
    bool CyErase(const std::string& sFile, const std::string& sChannelName, CHostDriver DriverType);
    bool CyVerify(const std::string& sFile, const std::string& sChannelName, CHostDriver DriverType);
    bool CyProgram(const std::string& sFile, const std::string& sChannelName, CHostDriver DriverType);

    bool bConnected() const { return bConnected_; }
    bool bLoaded() const { return bLoaded_; }
    // The loaded host library, null when none.
    platform::Library* DLLHandle() const { return DLLHandle_; }

    // The message pump the reports and callbacks run. Defaults to
    // DelaySeconds(0).
    TProcedure processMessages;

private:
    enum class COperation : std::uint8_t { opErase, opVerify, opProgram };
    bool RunOperation(COperation op, const std::string& sFile, const std::string& sChannelName,
                      CHostDriver DriverType);
    void ConnectedReport();
    void DisconnectedReport();
    void pump() const;
    void* entry(BootLoaderHostApi::EntryIndex index) const { return entries_[index]; }

    platform::Library* DLLHandle_ = nullptr;
    bool bConnected_ = false;
    bool bLoaded_ = false;
    std::array<void*, BootLoaderHostApi::EntryPointCount> entries_{};
    TReporter* reporter_ = nullptr;
};
