#include "ui/logic/DiagnosticTools.h"

#include "core/DateTimeFormat.h"
#include "core/MeterLink.h"
#include "core/OpenLogFiles.h"
#include "core/config/ConfigAccess.h"
#include "firmware/AppImage.h"
#include "firmware/FPGASupport.h"
#include "platform/Platform.h"
#include "ui/logic/LinkOperation.h"

#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace {

constexpr const char* DatePattern = "hh:nn ddd dd mmm yyyy";

// The relay's kinds of window work that fold into their latest.
constexpr std::uint32_t kActivity = 1, kRecording = 2, kConnection = 3;

std::string hex(unsigned value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

std::string packedDate(std::uint32_t packed)
{
    return FormatDateTime(DatePattern, SDateTimeToDateTime(packed));
}

std::string chooseFile(platform::FileDialogKind kind, std::string& name, const char* ext, const char* filter,
                       const char* title)
{
    platform::FileDialogRequest request;
    request.kind = kind;
    request.fileName = name;
    request.defaultExt = ext;
    request.filter = filter;
    request.title = title;
    const platform::FileDialogResult result = platform::chooseFile(request);
    if (!result.accepted)
        return {};
    name = result.fileName;
    return result.fileName;
}

}  // namespace

std::optional<TConsoleStyle> ConsoleStyle(int iCode)
{
    switch (iCode) {
    case -3: return TConsoleStyle{clMaroon, true};
    case -2: return TConsoleStyle{clRed, true};
    case 0: return TConsoleStyle{clBlack, false};
    case 3: return TConsoleStyle{ScaleBrightness(clBlue, 50), false};
    case 4: return TConsoleStyle{clRed, false};
    case 12: return TConsoleStyle{clNavy, false};
    case 29: return TConsoleStyle{clBlue, false};
    case 30: return TConsoleStyle{clGreen, false};
    case 60: return TConsoleStyle{ScaleBrightness(clGreen, 50), false};
    case 240: return TConsoleStyle{clMaroon, false};
    case 253: return TConsoleStyle{clFuchsia, false};
    default: return std::nullopt;
    }
}

std::string ConsoleLogLine(int iCode, const std::string& sVal)
{
    if (iCode >= 0)
        return "Msg[" + hex(static_cast<unsigned>(iCode) & 0xFF, 2) + "]:" + sVal;
    return "SysMsg[" + std::to_string(iCode) + "]:" + sVal;
}

std::string ErrorCountText(int errors)
{
    if (errors == 0)
        return "No errors";
    if (errors == 1)
        return "1 error";
    return std::to_string(errors) + " errors";
}

std::string FixedName(const char* field, std::size_t size)
{
    const void* zero = std::memchr(field, 0, size);
    return std::string(field, zero ? static_cast<const char*>(zero) - field : size);
}

// ---------------------------------------------------------------------------
// The tools

TMeterLink* TDiagnosticTools::link() const
{
    return currentLink ? currentLink() : TMeterLink::link;
}

TMeterLink* TDiagnosticTools::claimed() const
{
    return claim_.here() ? link() : nullptr;
}

bool TDiagnosticTools::tellMeterLost()
{
    if (!claim_.claims() || claim_.here())
        return false;
    if (meterLost_.empty()) {
        meterLost_ = TransferStoppedText + claim_.changeText();
        say(FailureCode, meterLost_);
    }
    return true;
}

void TDiagnosticTools::say(int code, const std::string& text) const
{
    if (report)
        report(code, text);
}

void TDiagnosticTools::gauge(int position) const
{
    if (progress)
        progress(position);
}

void TDiagnosticTools::wait(double seconds) const
{
    if (pump)
        pump(seconds);
}

bool TDiagnosticTools::Info()
{
    TMeterLink* meter = link();
    int errors = 0;
    const int logFailuresBefore = logWriteFailures ? logWriteFailures() : 0;
    if (meter && meter->hasSW(SoftwareFeatures::hasRetrievableConfig)) {
        int stepErrors = 0;
        say(ProgressCode, "Collecting information from meter...");
        meter->SetAppMode(5);
        wait(0);
        std::string reason;
        if (!TMeterLink::okRetrieveUserSettings(reason)) {
            say(FailureCode, "Failed to retrieve user settings [" + reason + "]");
            ++stepErrors;
        } else {
            say(ProgressCode, "Collected");
        }
        say(ProgressCode, "Completed");
        say(ProgressCode, ErrorCountText(stepErrors));
        errors += stepErrors;
    }
    say(ProgressCode, "Saving information log...");
    // The line above announces a step the operator may cancel: what became
    // of the log is said, so the console never implies a file that is not there.
    // A log chosen and not written is a failure of this run: the count at
    // the end must not say "No errors" after it.
    if (startLogFile) {
        std::string failure;
        const std::string log = startLogFile(failure);
        if (!failure.empty()) {
            say(FailureCode, "Information log not written: " + failure);
            ++errors;
        }
        if (!log.empty())
            say(ProgressCode, "Information log written to " + log);
        else if (failure.empty())
            say(ProgressCode, "Information log not saved (no file chosen)");
    }
    if (meter && meter->hasSW(SoftwareFeatures::hasRetrievableConfig)) {
        say(ProgressCode, "Saving settings...");
        if (!chooseFile(platform::FileDialogKind::Save, sSettingsFile, "BCF",
                        "System Settings File|*.BCF|All Files|*.*", "Save system settings")
                 .empty()) {
            const std::string file = ChangeFileExt(sSettingsFile, ".XSF");
            TMeterLink::SaveUserSettings(file);
            say(ProgressCode, "Settings saved to " + file);
            if (showSettingsFileStem)
                showSettingsFileStem(file);
        } else {
            say(ProgressCode, "Settings not saved (no file chosen)");
        }
    }
    if (meter && meter->hasHW(HardwareFeatures::hasFPGA) && meter->fpga) {
        const int errorsBeforeFPGA = errors;
        say(ProgressCode, "Checking FPGA file ...");
        SFPGAFileHeader header{};
        if (meter->fpga->GetFPGAFileStatus(1, header) != CResponse::rsOK) {
            say(FailureCode, "FPGA file error");
            ++errors;
        } else if (FPGAHeaderErased(header)) {
            say(FailureCode, "FPGA file error: the meter's FPGA storage is erased and holds no FPGA image");
            ++errors;
        } else {
            say(ProgressCode, "FPGA Name:" + FixedName(header.szName, sizeof header.szName));
            say(ProgressCode, "FPGA Date:" + packedDate(header.When.dwDateTime));
            say(ProgressCode, "FPGA Size:" + std::to_string(header.dwLength));
            say(ProgressCode, "FPGA  CRC:" + hex(header.wCRC, 4));
        }
        say(ProgressCode, "Checking FPGA ...");
        SFPGAInfo info{};
        if (meter->fpga->GetFPGAStatus(info) != CResponse::rsOK) {
            say(FailureCode, "FPGA status read error");
            ++errors;
        } else if (info.byStatus == 1) {
            say(ProgressCode, "FPGA Configured");
            say(ProgressCode, info.byValidation == 1 ? "FPGA Validated" : "FPGA Not valid");
            say(ProgressCode, "FPGA Version " + VersionStr(info.dwVersion));
        } else {
            say(ProgressCode, "FPGA Unconfigured");
        }
        // Its status may read well over an image that is not whole. One
        // fault counts once: an erased header has already been counted.
        if (TLinkOperation::leftIncomplete(TLinkOperation::Kind::FPGA, TMeterLink::currentMeter())) {
            say(FailureCode, IncompleteFPGAText);
            if (errors == errorsBeforeFPGA)
                ++errors;
        }
    }
    errors += AppDetails();
    // A line of the log that failed meanwhile (its failure line is on the
    // console); the log then stops, so it fails once at most.
    if (logWriteFailures && logWriteFailures() != logFailuresBefore)
        ++errors;
    say(ProgressCode, "Information collection complete");
    say(ProgressCode, ErrorCountText(errors));
    return errors == 0;
}

int TDiagnosticTools::AppDetails(const TMeterClaim& claim)
{
    TMeterLink* meter = link();
    if (!meter || !meter->hasHW(HardwareFeatures::hasApp))
        return 0;
    int errors = 0;
    say(ProgressCode, "Checking App details ...");
    wait(0);
    // After a transfer they are its meter's: another meter's stop and start
    // would be the transfer's steps landing on it.
    if (claim.claims() && !claim.here()) {
        say(FailureCode, AppDetailsNotReadText + claim.changeText());
        return 1;
    }
    if (meter->StopApp() != CResponse::rsOK) {
        say(FailureCode, "Could not secure communication channel");
        ++errors;
    } else {
        SAppHeaderEx header{};
        const CResponse read = meter->GetAppInfoEx(header);
        if (read != CResponse::rsOK) {
            // A meter that no longer answers says nothing of its
            // application: a pulled cable is not a missing application.
            const bool cut = read == CResponse::rsTimeOut || !TMeterLink::connected;
            say(FailureCode, cut ? AppDetailsCutText : "Application invalid or missing");
            ++errors;
        } else {
            say(ProgressCode, "App Name:" + FixedName(header.szName, sizeof header.szName));
            say(ProgressCode, "App Date:" + packedDate(header.dwDate));
            say(ProgressCode, "App Version :" + VersionStr(header.dwVersion));
            say(ProgressCode, "App Status:" + hex(Ordinal(TMeterLink::appStatus()) & 127u, 2));
        }
        // The header is the first page a transfer writes: it reads well
        // when the transfer was cut after it.
        if (TLinkOperation::leftIncomplete(TLinkOperation::Kind::Application, TMeterLink::currentMeter())) {
            say(FailureCode, IncompleteApplicationText);
            ++errors;
        }
    }
    wait(0);
    meter->StartApp(false);
    say(ProgressCode, "Completed");
    say(ProgressCode, ErrorCountText(errors));
    return errors;
}

bool TDiagnosticTools::cancelled(const std::string& why)
{
    tellMeterLost();
    say(FailureCode, why + " - operation cancelled" + eraseTruth_);
    gauge(0);
    return false;
}

bool TDiagnosticTools::FPGA()
{
    eraseTruth_.clear();
    say(ProgressCode, "Setting up a new FPGA configuration...");
    if (chooseFile(platform::FileDialogKind::Open, sFPGAFile, "TTF", "FPGA Configuration File|*.TTF|All Files|*.*",
                   "Load FPGA configuration file")
            .empty())
        return cancelled("No FPGA file selected");
    std::string sError;
    if (!loader_.LoadFPGAFile(sFPGAFile, CCODEC_Type::ctByte, sError))
        return cancelled("FPGA file error (" + sError + ")");
    // From the stop of the application to the last page the link must stay
    // as it is: the commands that would drop it wait for the end. The
    // transfer itself (what a close would cut) ends with the header stored;
    // the pause after the success line is the tool's alone.
    std::optional<TLinkOperation::TScope> transfer(std::in_place, TLinkOperation::Kind::FPGA);
    transferBegan_ = true;
    // From here on the transfer is its meter's. Its own calls are made at
    // this level (the pumps between them run deeper): inside the step the
    // gate lets none of them land on another meter, and each step asks
    // first whether its meter is still there.
    claim_ = TMeterClaim::now();
    const TMeterClaim::TStep step(claim_);
    say(ProgressCode, "Transferring FPGA...");
    TMeterLink* meter = claimed();
    if (!meter || !meter->fpga || meter->StopApp() != CResponse::rsOK)
        return cancelled("Could not secure communication channel");
    TFPGAmethods& fpga = *meter->fpga;
    // Each sector erased is followed by one turn of the pump: the count
    // tells how much of the old image a failing erase has already taken.
    int sectorsErased = 0;
    const CResponse erased = fpga.EraseFPGAImage(static_cast<std::uint8_t>(fpga.FPGASectorCount()), {}, [&] {
        ++sectorsErased;
        wait(0);
    });
    if (sectorsErased > 0) {
        eraseTruth_ = ". The meter's FPGA image was erased: transfer an FPGA image again before use.";
        TLinkOperation::noteIncomplete(TLinkOperation::Kind::FPGA, claim_.meter());
    }
    if (erased != CResponse::rsOK) {
        if (sectorsErased > 0)
            eraseTruth_ = ". The meter's FPGA storage was partly erased (" + std::to_string(sectorsErased) + " of " +
                          std::to_string(fpga.FPGASectorCount()) +
                          " sectors): transfer an FPGA image again before use.";
        return cancelled("Could not erase FPGA storage");
    }
    const TFPGATransferOutcome outcome = loader_.ImageTransfer(
        [this](int position) { gauge(position); },
        [this] { return TLinkOperation::stopRequested() || !claim_.here(); });
    wait(0);
    if (!outcome.Complete()) {
        eraseTruth_ = ". The meter's FPGA image was erased and holds " + std::to_string(outcome.wPagesSent) + " of " +
                      std::to_string(outcome.wPages) + " pages: transfer an FPGA image again before use.";
        return cancelled("Could not transfer FPGA");
    }
    if (!claimed() || fpga.SetFPGAFileStatus(loader_.FPGASource()) != CResponse::rsOK) {
        eraseTruth_ = ". The meter holds the new FPGA pages without their header, so its FPGA image is not valid: "
                      "transfer it again before use.";
        return cancelled("Could not set up FPGA storage");
    }
    eraseTruth_.clear();
    TLinkOperation::noteComplete(TLinkOperation::Kind::FPGA, claim_.meter());
    transfer.reset();
    say(ProgressCode, "Success - New FPGA file transferred");
    wait(0.3);
    gauge(0);
    return true;
}

bool TDiagnosticTools::App()
{
    eraseTruth_.clear();
    say(ProgressCode, "Setting up a new Application program...");
    if (chooseFile(platform::FileDialogKind::Open, sAppFile, "XBN", "Application Program File|*.XBN|All Files|*.*",
                   "Load Application program file")
            .empty())
        return cancelled("No Application file selected");
    // The whole file is read and checked before the meter is touched: a
    // damaged or empty file leaves the application as it was.
    std::vector<SProgramPageDW> pages;
    std::string sError;
    if (!ReadAppBinary(sAppFile, pages, sError))
        return cancelled("Application file error");
    // The transfer (what a close would cut) runs from the stop of the
    // application to its last page; the pause and the application details
    // after the success line are the tool's alone.
    std::optional<TLinkOperation::TScope> transfer(std::in_place, TLinkOperation::Kind::Application);
    transferBegan_ = true;
    // The transfer is its meter's from here on, as in FPGA(). The meter
    // restarts into its boot loader and back on the way: a meter that has
    // not reported its own serial again meanwhile is still the one behind
    // its cable (MatchMeter).
    claim_ = TMeterClaim::now();
    const TMeterClaim::TStep step(claim_);
    say(ProgressCode, "Transferring Application...");
    TMeterLink* meter = claimed();
    if (!meter || meter->StopApp() != CResponse::rsOK)
        return cancelled("Could not secure communication channel");
    if (!claimed() || meter->EraseApp() != CResponse::rsOK)
        return cancelled("Could not erase previous Application");
    eraseTruth_ = ". The meter's application was erased: program it again before use.";
    TLinkOperation::noteIncomplete(TLinkOperation::Kind::Application, claim_.meter());
    wait(0.6);
    gauge(0);
    const std::size_t count = pages.size();
    for (std::size_t k = 0; k < count; ++k) {
        if (TLinkOperation::stopRequested() || !claimed() || meter->ProgramAppPage(pages[k]) != CResponse::rsOK)
            return cancelled("Application transfer error");
        gauge(static_cast<int>((k + 1) * 100 / count));
        wait(0);
    }
    eraseTruth_.clear();
    TLinkOperation::noteComplete(TLinkOperation::Kind::Application, claim_.meter());
    transfer.reset();
    say(ProgressCode, "Success - New Application program transferred");
    wait(0.3);
    gauge(0);
    AppDetails(claim_);
    return true;
}

bool TDiagnosticTools::Settings()
{
    say(ProgressCode, "Transferring new system settings...");
    if (chooseFile(platform::FileDialogKind::Open, sNewAppFile, "BCF",
                   "System Settings File|*.BCF|Binary Settings File|*.BSF|All Files|*.*",
                   "Load new System Settings file file")
            .empty()) {
        say(FailureCode, "No new System Settings file selected - operation cancelled");
        return false;
    }
    TMeterLink* meter = link();
    TConfigAccess* access = meter ? meter->oConfiguration() : nullptr;
    if (!access || !access->LoadBinary(sNewAppFile)) {
        say(FailureCode, "System Settings file error - operation cancelled");
        return false;
    }
    std::string reason;
    if (!access->Send(true, reason)) {
        say(FailureCode, "System Settings transfer error (" + reason + ") - operation cancelled");
        return false;
    }
    wait(0);
    say(ProgressCode, "Success - New System Settings transferred and stored");
    return true;
}

// ---------------------------------------------------------------------------
// The window's state

TDiagnosticFormLogic::TDiagnosticFormLogic(IDiagnosticView& view, TFPGALoader& loader)
    : view_(view), tools_(loader)
{
    tools_.report = [this](int code, const std::string& text) { StatusMessage(code, text); };
    tools_.progress = [this](int position) { view_.setGauge(position); };
    tools_.pump = [this](double seconds) { view_.processMessages(seconds); };
    tools_.startLogFile = [this](std::string& failure) { return StartLogFile(&failure); };
    tools_.logWriteFailures = [this] { return logWriteFailures_; };
    // The settings frame shows the file stored, as its own.
    tools_.showSettingsFileStem = [this](const std::string& file) {
        if (ISettingsFrame* frame = program() ? program()->settingsFrame() : nullptr)
            frame->ShowSettingsFileStem(file);
    };
}

TDiagnosticFormLogic::~TDiagnosticFormLogic()
{
    relay_.close();
}

void TDiagnosticFormLogic::FormCreate()
{
    bRedirectLog_ = false;
    infoLog_.Close();
    bLogging_ = false;
    setRecordingPanel("", true, clSilver, clBlack);
    view_.clearConsole();
}

void TDiagnosticFormLogic::FormShow()
{
    view_.clearConsole();
    for (const auto& [code, text] : lastRun_)
        if (const std::optional<TConsoleStyle> style = ConsoleStyle(code))
            view_.appendConsoleLine(text, *style);
    FollowConnection();
}

void TDiagnosticFormLogic::FollowConnection()
{
    // A running tool keeps its tool bar off and its tools: it ends with
    // the tool bar following the connection.
    if (toolRunning_)
        return;
    TMeterLink* link = TMeterLink::valid() ? TMeterLink::link.get() : nullptr;
    view_.showTools(link && link->hasHW(HardwareFeatures::hasFPGA), link && link->hasHW(HardwareFeatures::hasApp));
    view_.setToolBarEnabled(TMeterLink::connected.load());
}

void TDiagnosticFormLogic::StatusMessage(int iCode, const std::string& sVal)
{
    if (toolRunning_)
        lastRun_.emplace_back(iCode, sVal);
    if (!view_.isShowing())
        return;
    SendDebugText("----status message-" + sVal);
    if (const std::optional<TConsoleStyle> style = ConsoleStyle(iCode))
        view_.appendConsoleLine(sVal, *style);
    if (bRedirectLog_)
        writeLogLine(ConsoleLogLine(iCode, sVal));
}

void TDiagnosticFormLogic::writeLogLine(const std::string& line)
{
    const std::string text = FormatDateTime("[hh:nn:ss] : ", Now()) + line;
    std::string error;
    if (!infoLog_.WriteLine(text, error)) {
        // Shown once: the redirection ends here. The console says it too,
        // so that a tool's count that follows is not read as all well.
        bRedirectLog_ = false;
        ++logWriteFailures_;
        infoLog_.Close();
        StatusMessage(TDiagnosticTools::FailureCode, "Information log stopped: " + error);
        view_.showMessage("Could not write the information log <" + sLogFile + ">\n" + error);
    }
}

void TDiagnosticFormLogic::StatusMessageFromCache()
{
    // The message of this notification, not whatever is last when the main
    // thread gets to it; every message gets its line.
    relay_.run([this, message = TMeterLink::lastMessage()] { StatusMessage(message.code, message.text); });
}

void TDiagnosticFormLogic::ConnectionChanged()
{
    relay_.latest(kConnection, [this] { FollowConnection(); });
}

void TDiagnosticFormLogic::setRecordingPanel(const std::string& text, bool raised, TColor background,
                                             TColor textColour)
{
    // Through the relay's kind on the main thread too: a count still
    // waiting for the main thread is older than this and never shows.
    relay_.latest(kRecording, [this, text, raised, background, textColour] {
        view_.setRecordingPanel(text, raised, background, textColour);
    });
}

std::string TDiagnosticFormLogic::StartLogFile(std::string* failure)
{
    std::string name = sLogFile;
    if (chooseFile(platform::FileDialogKind::Save, name, "LOG", "Log File|*.LOG|All Files|*.*",
                   "Save Log file (all session information)")
            .empty())
        return bRedirectLog_ ? sLogFile : std::string();
    // Chosen again: made new, as any other file chosen; until then the
    // console goes nowhere.
    if (LogWriterOf(name) == InformationLogWriter) {
        infoLog_.Close();
        bRedirectLog_ = false;
    }
    auto refuse = [&](const std::string& error) {
        view_.showMessage("Could not create the information log <" + name + ">\n" + error);
        if (failure)
            *failure = error;
        return bRedirectLog_ ? sLogFile : std::string();
    };
    // Through the save path: a file another log of the program (or another
    // program) writes is refused before anything of it is emptied; the
    // log keeps its file for as long as it writes it.
    TLogTextFile file(InformationLogWriter);
    std::string error;
    if (!file.Open(name, TLogTextFile::TOpenMode::Create, error))
        return refuse(error);
    // Its first line proves the disk takes it (a full disk makes the empty
    // file and refuses the line); a log that cannot take it is taken away
    // again.
    if (!file.WriteLine(FormatDateTime("[hh:nn:ss] : ", Now()) +
                            ConsoleLogLine(TDiagnosticTools::ProgressCode, InformationLogStartedText),
                        error)) {
        file.Discard();
        return refuse(error);
    }
    infoLog_.Close();
    file.Close();
    if (!infoLog_.Open(name, TLogTextFile::TOpenMode::Append, error)) {
        bRedirectLog_ = false;
        return refuse(error);
    }
    sLogFile = name;
    bRedirectLog_ = true;
    return sLogFile;
}

void TDiagnosticFormLogic::runTool(bool clearFirst, const std::function<bool()>& tool, bool holdsLink,
                                   bool transfer)
{
    if (toolRunning_)
        return;
    toolRunning_ = true;
    lastRun_.clear();
    bool succeeded = false;
    view_.setToolBarEnabled(false);
    if (clearFirst)
        view_.clearConsole();
    {
        std::optional<TLinkOperation::TScope> operation;
        if (holdsLink)
            operation.emplace(TLinkOperation::Kind::Other);
        tools_.forgetErase();
        try {
            succeeded = tool();
        } catch (const std::exception& e) {
            tools_.tellMeterLost();
            StatusMessage(TDiagnosticTools::FailureCode,
                          std::string(e.what()) + " - operation cancelled" + tools_.eraseTruth());
            view_.setGauge(0);
            view_.showMessage(e.what());
        }
    }
    toolRunning_ = false;
    if (transfer && !succeeded && tools_.transferBegan() && !view_.isShowing())
        view_.showMessage(hiddenFailureText());
    FollowConnection();
}

std::string TDiagnosticFormLogic::hiddenFailureText() const
{
    std::string failure;
    for (const auto& [code, text] : lastRun_)
        if (code == TDiagnosticTools::FailureCode)
            failure = text;
    std::string message = std::string(HiddenFailureCaption) + "\n";
    if (!tools_.meterLost().empty())
        message += tools_.meterLost() + "\n";
    message += failure;
    // Before the erase the meter's firmware is as it was.
    if (tools_.eraseTruth().empty())
        message += "\nNothing was erased: the meter holds its firmware as before.";
    return message;
}

void TDiagnosticFormLogic::InfoBtnClick()
{
    runTool(true, [this] { return tools_.Info(); });
}

void TDiagnosticFormLogic::FPGABtnClick()
{
    runTool(false, [this] { return tools_.FPGA(); }, true, true);
}

void TDiagnosticFormLogic::AppBtnClick()
{
    runTool(false, [this] { return tools_.App(); }, true, true);
}

void TDiagnosticFormLogic::SettingsBtnClick()
{
    runTool(false, [this] { return tools_.Settings(); });
}

void TDiagnosticFormLogic::RestartBtnClick()
{
    runTool(true, [this] {
        StatusMessage(TDiagnosticTools::ProgressCode, "Resetting meter...");
        view_.processMessages(0);
        // The main window's Reset Flowmeter.
        if (program())
            program()->resetMeter();
        return true;
    }, false);
}

void TDiagnosticFormLogic::ConfigLogBtnClick()
{
    if (!view_.runDataLogDialog()) {
        bLogging_ = false;
        view_.setLogButtons(false, true);
        setRecordingPanel("", true, clSilver, clBlack);
        return;
    }
    setRecordingPanel("Logging...", true, clPink, clRed);
    view_.setLogButtons(true, false);
    logClaim_ = TMeterClaim::now();
    if (TMeterLink* meter = TMeterLink::link) {
        try {
            meter->SetAppMode(2);
        } catch (const std::exception& e) {
            view_.showMessage(e.what());
        }
    }
    iLogCount_ = 0;
    bLogging_ = true;
}

void TDiagnosticFormLogic::LogBtnClick()
{
    bLogging_ = false;
    const std::string lost = view_.closeDataLog();
    if (lost.empty()) {
        setRecordingPanel("Logfile Stored", false, clSkyBlue, clBlue);
    } else {
        setRecordingPanel("Logfile lost", false, clRed, clWhite);
        view_.showMessage("Error : Can not write to Log file\n" + lost);
    }
    endDataLog();
}

void TDiagnosticFormLogic::DataLogStopped(const std::string&)
{
    if (!bLogging_.exchange(false))
        return;
    setRecordingPanel("Log stopped", false, clRed, clWhite);
    endDataLog();
}

void TDiagnosticFormLogic::FormHide()
{
    if (bLogging_)
        LogBtnClick();
}

void TDiagnosticFormLogic::endDataLog()
{
    // Without a meter (gone, or the program closing) there is no mode to
    // give back; another meter behind the link (the log stopped for it)
    // never had its mode changed. The log's own meter behind another cable
    // still has.
    TMeterLink* meter = TMeterLink::valid() ? TMeterLink::link.get() : nullptr;
    if (meter && logClaim_.claims() && logClaim_.match() == CMeterMatch::Other)
        meter = nullptr;
    if (meter) {
        if (!meter->gate.admitsWrite()) {
            // A transfer owns the meter (the window closed in its middle):
            // the mode goes back when it ends, unless the transfer started
            // the application afresh, which ends the log's mode by itself.
            TMeterLink::postDriverMessage(DataLogModeHeldText, clMaroon);
            // The mode goes back to the meter in this connection only: a
            // meter that was let go of meanwhile left the log's mode then.
            const TMeterClaim heldFor = TMeterClaim::now();
            meter->gate.holdBack("data log mode", [heldFor](const TLinkGate::TEnd& end) {
                if (end.applicationRestarted) {
                    TMeterLink::postDriverMessage(DataLogModeNotNeededText, clMaroon);
                    return;
                }
                TMeterLink* own = TMeterLink::valid() && heldFor.sameConnection() ? heldFor.link() : nullptr;
                if (own == nullptr)
                    return;
                const TMeterClaim::TStep step(heldFor);
                const bool given = own->SetAppMode(5) == CResponse::rsOK;
                TMeterLink::postDriverMessage(given ? DataLogModeGivenText : DataLogModeNotGivenText, clMaroon);
            });
        } else {
            try {
                meter->SetAppMode(5);
            } catch (const std::exception& e) {
                view_.showMessage(e.what());
            }
        }
    }
    view_.setLogButtons(false, true);
}

void TDiagnosticFormLogic::ProcessMeterResultsMEx()
{
    static constexpr const char* activity[4] = {"|", "/", "-", "\\"};
    if (view_.isShowing()) {
        const int next = (iActivity_.load() + 1) % 4;
        iActivity_ = next;
        relay_.latest(kActivity, [this, next] { view_.setActivity(activity[next]); });
        if (bLogging_) {
            const int count = view_.logLatestMeasurement();
            // Only a record written moves the panel: a log that has just
            // stopped itself keeps showing that.
            if (count > 0 && iLogCount_.exchange(count) != count)
                relay_.latest(kRecording, [this, count] {
                    // Stopped before the main thread got here: the panel
                    // keeps saying how the log ended.
                    if (bLogging_)
                        view_.setRecordingPanel("Log Smpl " + std::to_string(count), true, clPink, clRed);
                });
        }
    } else if (bLogging_.exchange(false)) {
        view_.closeDataLog();
    }
}
