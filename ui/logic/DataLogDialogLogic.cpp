#include "ui/logic/DataLogDialogLogic.h"

#include "core/MeterLink.h"
#include "core/OpenLogFiles.h"
#include "core/ScramblerKeys.h"
#include "core/config/ConfigAccess.h"
#include "platform/Platform.h"
#include "ui/logic/FlagScope.h"

#include <exception>

namespace {

void showError(const std::string& text)
{
    platform::ask("", text, platform::PromptButtons::Ok, platform::PromptIcon::Error);
}

}  // namespace

TDataLoggingDlgLogic::TDataLoggingDlgLogic(IDataLoggingDlgView& view)
    : configurationSource(&TDataLoggingDlgLogic::LinkConfiguration),
      now(Now),
      view_(view),
      Scrambler(ScramblerKeys().byDiagnosticLogKey)
{
}

TDataLoggingDlgLogic::~TDataLoggingDlgLogic()
{
    relay_.close();
    closeLogfile();
}

std::string TDataLoggingDlgLogic::lastError() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return lastError_;
}

std::string TDataLoggingDlgLogic::logFileName() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return LogFile_.FileName();
}

bool TDataLoggingDlgLogic::LinkConfiguration(TIniFile& ini)
{
    TMeterLink* link = TMeterLink::link;
    if (!link || !link->okRetrieveConfiguration())
        return false;
    TConfigAccess* access = link->oConfiguration();
    return access && access->SaveBinaryToIni(ini);
}

// ---------------------------------------------------------------------------
// The dialog

void TDataLoggingDlgLogic::Acceptclick()
{
    const std::string name = Trim(view_.fileName());
    const std::string folder = ExtractFilePath(name);
    const std::string base = FileBaseName(name);
    // What is missing is said, and the dialog stays open to put it right.
    std::string missing;
    if (name.empty())
        missing = "No filename specified";
    else if (base.empty())
        missing = "No Log fileName";
    else if (folder.empty())
        missing = "No folder specified for the log file <" + name + ">";
    else if (!LogFolderExists(folder))
        missing = "Can not access or create directory<" + folder + ">";
    // A file the other log writes is not asked about: neither answer would
    // leave both files whole.
    else if (const std::string writer = LogWriterOf(name); !writer.empty())
        missing = LogFileInUseMessage(name, writer);
    if (!missing.empty()) {
        showError(missing);
        view_.setModalResult(CModalResult::mrNone);
        return;
    }
    bool overwrite = false;
    if (LogFileExists(name)) {
        switch (view_.askExistingFile(ExistingFileQuestion(name))) {
        case CExistingFileAnswer::Append: break;
        case CExistingFileAnswer::Overwrite: overwrite = true; break;
        case CExistingFileAnswer::Cancel: view_.setModalResult(CModalResult::mrNone); return;
        }
    }
    iLogCount_ = 0;
    const bool ok = startLog(name, XlfFormatLine(sizeof(SMeasurementExt)), overwrite);
    if (!ok) {
        showError(lastError());
        view_.setModalResult(CModalResult::mrNone);
        return;
    }
    view_.setModalResult(CModalResult::mrOk);
}

bool TDataLoggingDlgLogic::okStartLogFile(const std::string& sFileName, const std::string& sVer)
{
    return startLog(sFileName, sVer, false);
}

bool TDataLoggingDlgLogic::startLog(const std::string& sFileName, const std::string& sVer, bool overwrite)
{
    if (bWritingLog_ || bLogfileOpen_) {
        SendDebugText("Should not be attempting to start log whilst already logging");
        closeLogfile();
        std::lock_guard<std::mutex> guard(lock_);
        lastError_ = "A diagnostic data log was still open; it has been closed. Start logging again for a new log.";
        return false;
    }

    const bool append = !overwrite && LogFileExists(sFileName);
    std::string header;
    if (!append) {
        SendDebugText("filename is " + sFileName);
        TIniFile ini;
        ini.SetFileName(XlfConfigurationIniName);
        bool haveConfiguration = false;
        if (configurationSource) {
            try {
                haveConfiguration = configurationSource(ini);
            } catch (const std::exception& e) {
                SendDebugText(std::string("Diagnostic log: no configuration for the header: ") + e.what());
                haveConfiguration = false;
            }
        }
        header = XlfHeader(haveConfiguration ? &ini : nullptr, now(), sVer);
    }

    std::lock_guard<std::mutex> guard(lock_);
    failed_ = false;
    std::string error;
    if (!LogFile_.Open(sFileName, append ? TLogTextFile::TOpenMode::Append : TLogTextFile::TOpenMode::Create,
                       error)) {
        lastError_ = append ? "log file :" + sFileName + " can not be opened for appending.\n" + error
                            : "Can not create log file :" + sFileName + "\n" + error;
        bLogfileOpen_ = false;
        return false;
    }
    if (!append) {
        bool written = false;
        {
            TFlagScope writing(bWritingLog_);
            written = LogFile_.Write(header, error);
        }
        if (!written) {
            LogFile_.Discard();
            lastError_ = "Can not write to log file :" + sFileName + "\n" + error;
            return false;
        }
    }
    lastError_.clear();
    bLogfileOpen_ = true;
    return true;
}

void TDataLoggingDlgLogic::LoadSettings(const TIniFile& fInifile)
{
    view_.setFileName(Trim(fInifile.ReadString(Section, Key, "")));
}

void TDataLoggingDlgLogic::SaveSettings(TIniFile& fInifile) const
{
    fInifile.WriteString(Section, Key, view_.fileName());
}

// ---------------------------------------------------------------------------
// Records

int TDataLoggingDlgLogic::LogData(const SMeasurementExt* pMeasurementExt, bool bEncode)
{
    if (!pMeasurementExt)
        return iLogCount_;
    return writeRecord(pMeasurementExt, sizeof(SMeasurementExt), bEncode);
}

int TDataLoggingDlgLogic::LogData(const SExtendedCapture& ExtCap, bool bEncode)
{
    return writeRecord(&ExtCap, sizeof(SExtendedCapture), bEncode);
}

int TDataLoggingDlgLogic::writeRecord(const void* record, std::size_t size, bool bEncode)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (!bLogfileOpen_)
        return iLogCount_;
    TFlagScope writing(bWritingLog_);
    const TDateTime t = now();
    const std::string line = XlfRecordLine(t, record, size, bEncode ? &Scrambler : nullptr);
    std::string error;
    if (LogFile_.Write(line, error)) {
        return ++iLogCount_;
    }
    bLogfileOpen_ = false;
    LogFile_.Close();
    failed_ = true;
    lastError_ = error;
    // Reported on the main thread, never from inside the lock.
    relay_.post([this, message = "Error : Can not write to Log file\n" + error] {
        showError(message);
        if (OnLogStopped)
            OnLogStopped(message);
    });
    return iLogCount_;
}

std::string TDataLoggingDlgLogic::closeLogfile()
{
    // First, so that a writer waiting for the lock writes nothing more.
    bLogfileOpen_ = false;
    std::lock_guard<std::mutex> guard(lock_);
    // A record that failed closed the file already: its reason stands.
    if (!LogFile_.IsOpen())
        return failed_ ? lastError_ : std::string();
    std::string lost;
    const bool there = LogFile_.StillAtItsName(lost);
    std::string error;
    if (!LogFile_.Close(&error))
        lastError_ = error;
    if (there)
        return std::string();
    lastError_ = lost;
    return lost;
}
