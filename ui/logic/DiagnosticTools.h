// The diagnostics window's state and tools, without Qt.
//
// TDiagnosticTools runs the tool sequences (Info, FPGA, App, Settings) on
// the current link and the program's FPGA loader. It knows no window: every
// console line goes to `report` (a code and a text), the gauge to
// `progress`, and the waits that keep the window alive to `pump` (seconds;
// 0 processes pending messages once). File names come from the platform's
// file-dialog service.
//
// TDiagnosticFormLogic is the window's state: the console (code to colour,
// the information log ".LOG"), the last file names (registry "System"), the
// diagnostic data log run ("Logging" / "Stop log") and the activity
// character of the measurements. The Qt form implements IDiagnosticView.
//
//     TDiagnosticFormLogic logic(view, ProgramFPGA->FPGALoader);
//     TMeterLink::addListener(nWaveForm, MakeProc<&TDiagnosticFormLogic::ProcessMeterResultsMEx>(&logic));
//     logic.InfoBtnClick();                 // main thread
//
// A tool disables the tool bar while it runs, and the commands that would
// drop the link or reach the meter wait for its end
// (ui/logic/LinkOperation.h); the firmware transfer within the App and FPGA
// tools, which the close of the program asks about, ends with the last
// page written, before the success line and its pause; a link
// operation that raises ends the tool with its failure line, gauge 0. A
// failure after an erase says what the meter holds now.
//
// A transfer belongs to the meter connected at its first step, to its last
// (the application details after a whole application included): it ends at
// the first step that finds that meter no longer behind the link (its cable
// pulled, another meter there), and a line before its failure line says what
// became of it in MeterChangeText's words. What a cut transfer left is noted
// for that meter, whatever is connected by then.
//
// Threads. The listeners (StatusMessageFromCache for nDiagnosticsMessage,
// ProcessMeterResultsMEx for nWaveForm, ConnectionChanged for nConnect and
// nDisconnect) may run on a library's thread: they hand the window's work
// to the main thread through the relay. The measurement itself is logged on
// the notifying thread (the data log's writer is safe there), so a record
// is never lost to a busy main thread; the activity character and the
// record count follow on the main thread, the latest of each only.
//
// A tool goes on while its window is hidden: its lines are kept, so the
// window opened again shows the last tool's result, and a transfer that
// fails meanwhile says so in a message, with what the meter holds now.
// Everything else belongs to the main thread, and so does every call of the
// view but isShowing, logLatestMeasurement and closeDataLog.
#pragma once

#include "core/DataLogFiles.h"
#include "core/DqtUtils.h"
#include "core/FirmwareRecords.h"
#include "core/MeterClaim.h"
#include "ui/logic/MainThreadRelay.h"
#include "ui/logic/WindowPart.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class TFPGALoader;
class TMeterLink;

// The colour of a console code; empty: the line is not shown. `highlighted`
// marks the italic lines on the $70FFFF background (codes -3 and -2).
struct TConsoleStyle {
    TColor colour = clBlack;
    bool highlighted = false;
};
std::optional<TConsoleStyle> ConsoleStyle(int iCode);
// The information log's text of a console line ("Msg[1D]:..." or
// "SysMsg[-3]:..."), without the time prefix.
std::string ConsoleLogLine(int iCode, const std::string& sVal);
// "No errors", "1 error", "n errors".
std::string ErrorCountText(int errors);
// A fixed-size name field read to its first zero byte.
std::string FixedName(const char* field, std::size_t size);

class TDiagnosticTools {
public:
    // The application details of a meter whose last application transfer
    // was cut (its header page may read whole).
    static constexpr const char* IncompleteApplicationText =
        "Application incomplete: its last transfer was cut - program it again before use";
    // The FPGA image of a meter whose last FPGA transfer was cut, under
    // Info's FPGA lines (its status may read configured).
    static constexpr const char* IncompleteFPGAText =
        "FPGA image incomplete: its last transfer was cut - program the FPGA image again before use";
    // The application details could not be read because the meter stopped
    // answering (its cable pulled): nothing is known of what it holds.
    static constexpr const char* AppDetailsCutText =
        "Application details not read: the connection to the meter was cut";
    // The failure line's forerunner when a transfer's meter left the link
    // under it: MeterChangeText's words follow.
    static constexpr const char* TransferStoppedText = "Transfer stopped: ";
    // The details after a whole transfer, its meter gone meanwhile.
    static constexpr const char* AppDetailsNotReadText = "Application details not read: ";
    static constexpr int ProgressCode = -3;
    static constexpr int FailureCode = -2;

    explicit TDiagnosticTools(TFPGALoader& loader) : loader_(loader) {}

    std::function<void(int, const std::string&)> report;
    std::function<void(int)> progress;
    std::function<void(double)> pump;
    // Asks for the information log (the window's StartLogFile); answers the
    // file the console is written to afterwards, empty when none, and sets
    // its argument to the reason when a chosen file could not be written.
    std::function<std::string(std::string&)> startLogFile;
    // How many times a line of the information log failed so far: Info
    // counts one that fails while it runs as an error of its own.
    std::function<int()> logWriteFailures;
    // The settings frame shows the stem of a stored settings file.
    std::function<void(const std::string&)> showSettingsFileStem;
    // The link the tools work on; defaults to TMeterLink::link.
    std::function<TMeterLink*()> currentLink;

    // The last file names chosen (registry "System").
    std::string sSettingsFile, sAppFile, sFPGAFile, sNewAppFile;

    // Each answers True when the tool ran to its success line.
    bool Info();
    bool FPGA();
    bool App();
    bool Settings();
    // The application details; answers their error count.
    int AppDetails() { return AppDetails(TMeterClaim()); }
    // What the meter holds after the erase of the running transfer (the
    // words added to its failure line); empty before any erase.
    const std::string& eraseTruth() const { return eraseTruth_; }
    void forgetErase()
    {
        eraseTruth_.clear();
        transferBegan_ = false;
        claim_ = TMeterClaim();
        meterLost_.clear();
    }
    // The running or last FPGA or App transfer's line on what became of its
    // meter ("Transfer stopped: the meter (cable A) is not connected");
    // empty while that meter was behind the link to its end.
    const std::string& meterLost() const { return meterLost_; }
    // Says what became of the transfer's meter once (the line above) when
    // it is no longer behind the link; False while it is, and outside a
    // transfer.
    bool tellMeterLost();
    // The running or last FPGA or App tool got past its file and began on
    // the meter.
    bool transferBegan() const { return transferBegan_; }

private:
    TMeterLink* link() const;
    // The link while the transfer's meter is behind it, else null.
    TMeterLink* claimed() const;
    void say(int code, const std::string& text) const;
    void gauge(int position) const;
    void wait(double seconds) const;
    // The failure line of a tool: why + " - operation cancelled", gauge 0;
    // before it, what became of the transfer's meter when it has gone.
    bool cancelled(const std::string& why);
    // The details of the application on the meter of `claim` (none: on
    // the meter connected).
    int AppDetails(const TMeterClaim& claim);

    TFPGALoader& loader_;
    std::string eraseTruth_;
    bool transferBegan_ = false;
    // The meter the running or last transfer belongs to, from its first
    // step (the application stopped) to its last (the application details
    // after a whole application): every step reaches the meter inside a
    // step of this claim, and the transfer ends at the first step that
    // finds another meter, or none, behind the link.
    TMeterClaim claim_;
    std::string meterLost_;
};

class IDiagnosticView {
public:
    virtual ~IDiagnosticView() = default;
    // Any thread.
    virtual bool isShowing() const = 0;
    virtual void clearConsole() = 0;
    virtual void appendConsoleLine(const std::string& text, TConsoleStyle style) = 0;
    virtual void setGauge(int position) = 0;
    virtual void setToolBarEnabled(bool enabled) = 0;
    // The FPGA and App tools the current link offers.
    virtual void showTools(bool fpga, bool app) = 0;
    virtual void showMessage(const std::string& text) = 0;
    virtual void processMessages(double seconds) = 0;
    // The diagnostic data log dialog: run it modally (True: accepted, file
    // open), log the latest measurement (its record count), close its file
    // (why what was logged is lost, empty when it is stored). The last two
    // on any thread.
    virtual bool runDataLogDialog() = 0;
    virtual int logLatestMeasurement() = 0;
    virtual std::string closeDataLog() = 0;
    // Status panel 2: text, raised bevel, colours. Panel 3: activity.
    virtual void setRecordingPanel(const std::string& text, bool raised, TColor background, TColor textColour) = 0;
    virtual void setActivity(const std::string& character) = 0;
    virtual void setLogButtons(bool logBtnEnabled, bool configLogBtnEnabled) = 0;
};

class TDiagnosticFormLogic : public IWindowPart {
public:
    // Its console and chart listeners, and its tool bar following the
    // meter while it is open.
    void offerListeners(TMainWindowProcs& procs) override
    {
        procs[TMainListener::DiagnosticsMessage] = MakeProc<&TDiagnosticFormLogic::StatusMessageFromCache>(this);
        procs[TMainListener::DiagnosticsWaveForm] = MakeProc<&TDiagnosticFormLogic::ProcessMeterResultsMEx>(this);
        procs[TMainListener::DiagnosticsConnect] = MakeProc<&TDiagnosticFormLogic::ConnectionChanged>(this);
        procs[TMainListener::DiagnosticsDisconnect] = MakeProc<&TDiagnosticFormLogic::ConnectionChanged>(this);
    }
    // The last file of each kind its tools used.
    std::vector<TKeptText> keptTexts() override
    {
        return {TKeptText::of(registry::ConfigSourceFile, sSettingsFile()),
                TKeptText::of(registry::AppSourceFile, sAppFile()),
                TKeptText::of(registry::FPGASourceFile, sFPGAFile()), TKeptText::of(registry::LogFile, sLogFile),
                TKeptText::of(registry::NewAppSourceFile, sNewAppFile())};
    }

    static constexpr const char* Caption = "Diagnostics and Advanced Tools";
    // The first line of the message about a transfer that failed while
    // the window was hidden; its failure line follows.
    static constexpr const char* HiddenFailureCaption =
        "The firmware transfer failed while the diagnostics window was closed:";
    // The data log ended while a transfer owned the meter: its mode change
    // waits for the end, and goes only when still needed.
    static constexpr const char* DataLogModeHeldText =
        "Data log ended during a firmware transfer: the meter's mode goes back when the transfer ends";
    static constexpr const char* DataLogModeNotNeededText =
        "Data log mode not given back: the transfer restarted the application, which ended it";
    static constexpr const char* DataLogModeGivenText = "Data log mode given back after the firmware transfer";
    static constexpr const char* DataLogModeNotGivenText =
        "Data log mode not given back after the firmware transfer: the meter refused it";

    TDiagnosticFormLogic(IDiagnosticView& view, TFPGALoader& loader);
    // No work queued for the window runs after this.
    ~TDiagnosticFormLogic();
    TDiagnosticFormLogic(const TDiagnosticFormLogic&) = delete;
    TDiagnosticFormLogic& operator=(const TDiagnosticFormLogic&) = delete;

    void FormCreate();
    void FormShow();
    // The meter connected or went away while the window is open: the tool
    // bar follows (the view shows the tools the link offers).
    void FollowConnection();

    void StatusMessage(int iCode, const std::string& sVal);
    // Answers the file the console is written to afterwards, empty when none.
    // A file chosen and not made, or whose first line could not be written,
    // is shown in a box and its reason given in `failure`; no empty file is
    // left behind.
    std::string StartLogFile(std::string* failure = nullptr);
    // The information log's first line, written as it is made: a log is
    // said to be written only once a line of it is on the disk.
    static constexpr const char* InformationLogStartedText = "Information log started";
    // How many times a line of the information log could not be written.
    int logWriteFailures() const { return logWriteFailures_; }
    // Who writes the information log, as another writer that wants its
    // file names it.
    static constexpr const char* InformationLogWriter = "the information log of the diagnostics window";

    void InfoBtnClick();
    void FPGABtnClick();
    void AppBtnClick();
    void SettingsBtnClick();
    void RestartBtnClick();
    void ConfigLogBtnClick();
    void LogBtnClick();
    // The data log stopped itself (a record could not be written; the
    // reason was shown): the panel and buttons show it stopped.
    void DataLogStopped(const std::string& reason);
    // The window is being hidden: a running log is stopped as by "Stop
    // log", so that reopening shows it as it is.
    void FormHide();

    // --- Listeners (any thread) -----------------------------------------------
    // nDiagnosticsMessage: the link core's last meter message to the console.
    void StatusMessageFromCache();
    // nWaveForm: the activity character; while logging, the latest
    // measurement logged and its count shown.
    void ProcessMeterResultsMEx();
    // nConnect and nDisconnect: the tool bar follows the meter while the
    // window is open.
    void ConnectionChanged();

    TDiagnosticTools& tools() { return tools_; }
    bool bRedirectLog() const { return bRedirectLog_; }
    bool bLogging() const { return bLogging_.load(); }
    int iLogCount() const { return iLogCount_.load(); }
    bool toolRunning() const { return toolRunning_; }

    // The last file names (registry "System").
    std::string& sSettingsFile() { return tools_.sSettingsFile; }
    std::string& sAppFile() { return tools_.sAppFile; }
    std::string& sFPGAFile() { return tools_.sFPGAFile; }
    std::string& sNewAppFile() { return tools_.sNewAppFile; }
    std::string sLogFile;

private:
    // Runs a tool with the tool bar disabled; a raised link error ends it
    // with its failure line, gauge 0.
    // `holdsLink`: the commands that would drop the link wait for its end
    // (all but the reset, which drops it itself).
    // `transfer`: a failure after the transfer began on the meter is also
    // told in a message when the window is not showing (the console is
    // where nobody looks then).
    void runTool(bool clearFirst, const std::function<bool()>& tool, bool holdsLink = true, bool transfer = false);
    void writeLogLine(const std::string& line);
    // The message about a transfer that failed while the window was
    // hidden: its failure line, and what the meter holds.
    std::string hiddenFailureText() const;
    // The log is over: its meter back to its normal mode (when it is
    // behind the link; another meter's mode was never changed), the
    // buttons.
    void endDataLog();
    // Status panel 2, on the main thread.
    void setRecordingPanel(const std::string& text, bool raised, TColor background, TColor textColour);

    IDiagnosticView& view_;
    TDiagnosticTools tools_;
    bool bRedirectLog_ = false;
    int logWriteFailures_ = 0;
    // The information log's file, held for as long as the console is
    // written to it.
    TLogTextFile infoLog_{InformationLogWriter};
    bool toolRunning_ = false;
    // The lines of the running or last tool, shown or not: a window opened
    // again shows them (the last result) after its console is cleared.
    std::vector<std::pair<int, std::string>> lastRun_;
    std::atomic<bool> bLogging_{false};
    // The meter the data log was started on (main thread).
    TMeterClaim logClaim_;
    std::atomic<int> iLogCount_{0};
    std::atomic<int> iActivity_{0};
    // Last member: it goes first, so no queued work outlives the window's
    // state.
    TMainThreadRelay relay_;
};
