// The Hardware Control window's state and decisions: loading an
// application file and programming it page by page, the ".XBN" export, the
// board's versions and states, the application mode buttons, the FPGA image
// controls, the boot-loader reports, and the offered operations that no
// control reaches (layout by meter, OS upload).
//
//     THardwareControlLogic logic(view, ProgramFPGA().FPGALoader);
//     logic.LoadAppFile("/path/App.HEX", false);    // the drop panel
//     logic.TransferBtnClick();                      // erase, then every page
//     const THardwareState& shown = logic.State();   // what the view paints
//
// The view repaints from State() when told which parts changed; every long
// operation runs the message pump between its steps, so the window stays
// live. The window's buttons are off (State().Busy) while an erase or a
// transfer runs, and a second one asked for meanwhile is refused.
//
// An erase or transfer belongs to the meter connected when it starts: each
// of its steps asks whether that meter is still behind the link, and runs
// inside a step of its claim (core/MeterClaim.h), so no call of it lands on
// another meter. Once the meter has gone (its cable pulled, another meter
// there) the operation ends at its next step, and the log and status panel
// 1 say what became of it: " [App] : Transfer stopped: the meter (cable A)
// is not connected".
//
// Threads. The handlers belong to the main thread. The two listeners
// (ShowHardwareStatus on nStatus, AppMessage on nAppMessage) may run on a
// library's thread: they update the board model there and hand the window
// work to the main thread through the relay.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/CRC16.h"
#include "core/FirmwareRecords.h"
#include "core/MeterClaim.h"
#include "core/MeterLink.h"
#include "firmware/AppImage.h"
#include "firmware/BootLoaderUtils.h"
#include "firmware/FPGASupport.h"
#include "firmware/HexFile.h"
#include "ui/logic/BoardInformation.h"
#include "ui/logic/MainThreadRelay.h"
#include "ui/logic/WindowPart.h"

// "hh:nn ddd dd mmm yyyy" ("14:05 Mon 15 Dec 2025").
std::string FormatHardwareDateTime(TDateTime value);
// The file's modification time in local time; False when it has none.
bool FileDateTime(const std::string& sFile, TDateTime& value);

// A text with its colour and its font colour ($00BBGGRR).
struct TColouredText {
    std::string Text;
    TColor Colour = clGrey;
    TColor FontColour = clBlack;
    bool operator==(const TColouredText&) const = default;
};

struct TSummaryLine {
    std::string Text;
    TColor Colour = clBlack;
    bool operator==(const TSummaryLine&) const = default;
};

// What the window shows.
struct THardwareState {
    static constexpr int StatusPanelCount = 4;
    std::array<std::string, StatusPanelCount> StatusPanels;
    int Progress = 0;

    TBoardInformation Board;

    TColouredText AppStatusPanel{"Unknown", clGrey, clBlack};
    bool StopEnabled = false, PlayEnabled = false, PauseEnabled = false;
    bool CRTDown = true;
    bool bAppQuiet = false;

    TColouredText FPGAStatusPanel{"Unknown", clGrey, clBlack};
    std::array<std::string, 3> FPGAStatusMemo{"???", "???", "?.?.??"};
    TColor FPGAInfoPanelColour = clGrey;
    std::string FPGAStatusLabel = " Status :";
    bool FPGAStatusLabelVisible = false;

    std::array<std::string, 4> FileInfo{"Unknown", "Unknown", "Unknown", "Unknown"};
    TColor FileInfoColour = clCream;
    std::array<std::string, 4> FPGAFileInfo{"Unknown", "Unknown", "Unknown", "Unknown"};
    TColor FPGAFileInfoColour = clCream;

    // SummaryMemo, oldest first.
    std::vector<TSummaryLine> Summary;
    // PreviousFilePopUp: the recent application files, newest first.
    std::vector<std::string> RecentFiles;

    // An erase or transfer runs: every button of the window is off.
    bool Busy = false;
    // Expanded (groups shown) or shrunk to the two summary bars.
    bool Expanded = true;

    // The OS upload controls (LoadAsOSValidate).
    bool LoadAsOS = false;
    std::string TransferCaption = "Transfer App";
    std::string CheckCaption = "Check";  // "Check App" once the OS box has been validated
    bool ReloadVisible = true;
    bool ProgOSVisible = false;
    bool EncryptionEnabled = true;

    // The layout by meter (SetUpMode); the form's own layout until then.
    struct TLayout {
        bool FPGAGroups = true, FPGAPanel = true, FPGAStatusCaption = true;
        bool CheckApp = true, FPGASummary = true, AppStatus = true, AppToolBar = true;
        bool BLToolBar = true, BootloaderPanel = true;
        bool EraseEnabled = true, TransferEnabled = true;
        bool operator==(const TLayout&) const = default;
    } Layout;
    int BLModeImage = 0;
    bool BLProgEnabled = true;
};

// Which parts of the state changed (the view repaints those).
enum THardwarePart : unsigned {
    hpStatusBar = 1u << 0,
    hpProgress = 1u << 1,
    hpBoard = 1u << 2,
    hpAppStatus = 1u << 3,
    hpFPGAStatus = 1u << 4,
    hpFileInfo = 1u << 5,
    hpFPGAFileInfo = 1u << 6,
    hpSummary = 1u << 7,
    hpRecentFiles = 1u << 8,
    hpBusy = 1u << 9,
    hpLayout = 1u << 10,
    hpAll = 0xFFFFu,
};

class IHardwareView {
public:
    virtual ~IHardwareView() = default;
    virtual void StateChanged(unsigned parts) = 0;
};

class THardwareControlLogic;

// The window's reporter for the boot-loader code.
class TBLReports : public TReporter {
public:
    explicit TBLReports(THardwareControlLogic& window) : window_(window) {}
    void ShowProgress(int iPercentage) override;
    void ShowStatusIDX(int iIndex, const std::string& sMsg) override;
    void ShowMessage(int iCode, TColor Colour, const std::string& sMsg) override;
    void DebugMessage(int iCode, const std::string& sMsg) override;

private:
    THardwareControlLogic& window_;
};

class THardwareControlLogic : public IWindowPart {
public:
    void offerListeners(TMainWindowProcs& procs) override
    {
        procs[TMainListener::HardwareAppMessage] = MakeProc<&THardwareControlLogic::AppMessage>(this);
        procs[TMainListener::HardwareStatus] = MakeProc<&THardwareControlLogic::ShowHardwareStatus>(this);
    }

    // The FPGA loader is the program's one (the diagnostics window uses it
    // too); not owned.
    THardwareControlLogic(IHardwareView& view, TFPGALoader& FPGALoader);
    ~THardwareControlLogic();
    THardwareControlLogic(const THardwareControlLogic&) = delete;
    THardwareControlLogic& operator=(const THardwareControlLogic&) = delete;

    const THardwareState& State() const { return state_; }
    TBLReports& Reporter() { return reporter_; }
    TFPGALoader& FPGALoader() { return FPGALoader_; }

    // --- Set-up --------------------------------------------------------------
    void FormCreate();
    void ArrangeControls(bool bExpanded);

    // --- Application ---------------------------------------------------------
    // Loads an application file for the current link (".HEX" for OS-based
    // meters, ".CYACD" for boot-loader boards; the extension in any case).
    // False, changing nothing, without a link, for a missing file or one of
    // another kind, and when the image does not load.
    bool LoadAppFile(const std::string& sFile, bool bLoadAsOS);
    // Exactly one file: LoadAppFile with the "Load as OS" box.
    bool AppFileDropFileDrop(const std::vector<std::string>& files);
    // A recent-file entry (by its place in RecentFiles) or the Reload button
    // (index -1): reloads when the file still exists.
    bool ReloadBtnClick(int recentIndex = -1);
    bool TransferBtnClick();
    bool TransferApp();
    void EraseAppBtnClick();
    void PauseBtnClick();
    void CRTBtnClick();
    void StopAppBtnClick();
    void CheckAppBtnClick();
    void RunAppBtnClick() {}
    // No control enters programming mode (the boot-loader buttons do nothing).
    void BLModeBtnClick() {}
    void BLProgBtnClick() {}
    // The hidden OS button: asks, then programs the OS with the typed CRC.
    bool ProgOSBtnClick(const std::string& sCRCText);

    // The "Load as OS" box (hidden; nothing checks it).
    void SetLoadAsOS(bool checked);
    void LoadAsOSValidate();
    // The "Make Bin" box.
    bool MakeBinary = false;

    void AppStatus(std::uint8_t NewAppStatus);
    bool UseEncryption() const;

    // --- Listeners (any thread) ----------------------------------------------
    void ShowHardwareStatus();
    void AppMessage();

    // --- FPGA ----------------------------------------------------------------
    void FPGAStatus(std::uint8_t NewFPGAStatus);
    bool LoadFPGAImage(const std::string& sFileName, CCODEC_Type CODEC);
    bool FPGAFileDropFileDrop(const std::vector<std::string>& files);
    bool FPGAReloadBtnClick();
    bool FPGATransferBtnClick();
    void EraseFPGABtnClick();
    bool FPGACheckFileBtnClick();
    bool ConfBtnClick();
    bool DeconfBtnClick();
    bool okCheckFPGA();
    bool okLoadFPGAfile(const std::string& filename) { return LoadFPGAImage(filename, CCODEC_Type::ctByte); }
    void ShowFPGAStatusReg(std::uint8_t byVal);

    // --- Offered operations nothing calls ------------------------------------
    void SetUpMode();
    void SetVisibility() { SetUpMode(); }
    void LoadFromSourceInfo();
    void ShowBootloaderDisconnected();

    // --- What the window keeps -------------------------------------------------
    const SAppHeaderEx& AppHdrEx() const { return AppHdrEx_; }
    const SAppImage& AppImage() const { return *AppImage_; }
    const std::string& sAppSourceFile() const { return sAppSourceFile_; }
    // The check value of the last complete transfer.
    std::uint16_t TransferCheck() const { return wTransferCheck_; }
    // Where "Make Bin" wrote the last export ("" before).
    const std::string& LastBinaryFile() const { return lastBinaryFile_; }

    // --- Hooks -----------------------------------------------------------------
    // The communications panel's log line (StatusMessageWithColour); the
    // trace by default.
    std::function<void(const std::string&, TColor)> StatusMessageWithColour;
    // The communications panel's driver-message list; the trace by default.
    std::function<void(const std::string&, TColor)> DriverMessage;
    // The message pump; DelaySeconds(0) by default.
    TProcedure processMessages;
    // The message-pumping wait; DelaySeconds by default.
    std::function<void(double)> delaySeconds;
    // The current link and whether it is valid; TMeterLink's by default.
    std::function<TMeterLink*()> currentLink;
    std::function<bool()> linkValid;

    // Used by TBLReports.
    void SetStatusPanel(int iIndex, const std::string& sText);
    void SetProgress(int iPosition);
    void AddSummary(int iCode, TColor Colour, const std::string& sText, std::size_t keep);
    void pump() const;
    void changed(unsigned parts) { view_.StateChanged(parts); }

private:
    class TBusyScope;
    bool LoadApplication(const std::string& sFile);
    bool LoadOSImage(const std::string& sFile);
    bool TransferOS();
    bool EraseAppStore();
    void SendAppPages();
    void RememberFile(const std::string& sFile);
    void log(const std::string& text, TColor colour);
    TMeterLink* link() const;
    bool valid() const;
    // The running erase or transfer still has its meter behind the link;
    // False, told once (" [tag] : what stopped: " and what became of the
    // meter), when it has not. True outside an operation.
    bool keepsMeter(const char* tag, const char* what = "Transfer");
    // The link's FPGA methods; null (with "No FPGA on this meter" shown)
    // when the link has none.
    TFPGAmethods* fpgaMethods();
    void refreshFromBoard();
    void setFileInfo(const std::array<std::string, 4>& lines, TColor colour);
    void setFPGAFileInfo(const std::array<std::string, 4>& lines, TColor colour);

    IHardwareView& view_;
    TFPGALoader& FPGALoader_;
    THardwareState state_;
    TBLReports reporter_{*this};

    SAppHeaderEx AppHdrEx_{};
    std::unique_ptr<SAppImage> AppImage_;
    bool appLoaded_ = false;
    std::vector<std::uint8_t> osImage_;
    std::uint32_t osSize_ = 0;
    THexFile HexFile;
    TCRC16 CRC16;
    std::string sAppSourceFile_;
    std::string lastBinaryFile_;
    std::uint16_t wTransferCheck_ = 0xFFFF;
    // The meter of the running erase or transfer (its TBusyScope's); null
    // while none runs.
    const TMeterClaim* claim_ = nullptr;
    bool meterLostTold_ = false;

    // Last; closed first in the destructor.
    TMainThreadRelay relay_;
};
