#include "ui/logic/DataLogDialogLogic.h"

#include "core/MeterLink.h"
#include "core/OpenLogFiles.h"
#include "core/ReadPath.h"
#include "core/ScramblerKeys.h"
#include "core/config/ConfigAccess.h"
#include "platform/Platform.h"
#include "ui/logic/FlagScope.h"

#include "core/SavePath.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include <zip.h>

namespace {

void showError(const std::string& text)
{
    platform::ask("", text, platform::PromptButtons::Ok, platform::PromptIcon::Error);
}

bool ReadBytes(const std::string& fileName, std::string& bytes)
{
    std::string error;
    return ReadOutsideFile(fileName, TReadKind::LogFile, bytes, error);
}

std::string ZipErrorText(zip_error_t* error)
{
    const char* text = zip_error_strerror(error);
    return text ? text : "unknown error";
}

// The names of the entries of the archive's bytes (empty: a new archive).
// False with the reason when they are no archive.
bool ArchiveEntryNames(const std::string& archive, std::set<std::string>& names, std::string& reason)
{
    if (archive.empty())
        return true;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
    if (!source) {
        reason = ZipErrorText(&error);
        zip_error_fini(&error);
        return false;
    }
    zip_t* za = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!za) {
        reason = "the archive cannot be read (" + ZipErrorText(&error) + ")";
        zip_source_free(source);
        zip_error_fini(&error);
        return false;
    }
    const zip_int64_t count = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < count; ++i)
        if (const char* name = zip_get_name(za, static_cast<zip_uint64_t>(i), 0))
            names.insert(name);
    zip_discard(za);
    zip_error_fini(&error);
    return true;
}

// A serial makes three names beside each other: one that holds a folder's
// separator or a step up would reach files elsewhere.
bool SerialIsPlainName(const std::string& serial)
{
    return serial.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos &&
           serial.find("..") == std::string::npos;
}

// Renames without replacing what is at the new name; False with errno set
// (EEXIST: the name is taken).
bool RenameNoReplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: a link fails on a taken name.
    if (::link(from.c_str(), to.c_str()) != 0)
        return false;
    ::unlink(from.c_str());
    return true;
}

// The archive's bytes (empty: a new archive) with `entry` added under
// `name`, deflated, built in memory: the archive reaches the disk through
// the save path only. False with the reason.
bool ArchiveWithEntry(const std::string& archive, const std::string& name, const std::string& entry,
                      std::string& out, std::string& reason)
{
    zip_error_t error;
    zip_error_init(&error);
    // The buffer source keeps a copy of the archive's bytes: libzip writes
    // the new archive back into it.
    void* copy = nullptr;
    if (!archive.empty()) {
        copy = std::malloc(archive.size());
        if (!copy) {
            reason = "not enough memory";
            return false;
        }
        std::memcpy(copy, archive.data(), archive.size());
    }
    zip_source_t* source = zip_source_buffer_create(copy, archive.size(), 1, &error);
    if (!source) {
        std::free(copy);
        reason = ZipErrorText(&error);
        zip_error_fini(&error);
        return false;
    }
    zip_source_keep(source);
    auto cleanup = [&] {
        zip_source_free(source);
        zip_error_fini(&error);
    };
    zip_t* za = zip_open_from_source(source, archive.empty() ? ZIP_CREATE | ZIP_TRUNCATE : ZIP_CHECKCONS, &error);
    if (!za) {
        reason = "the archive cannot be read (" + ZipErrorText(&error) + ")";
        // An archive that does not open takes no reference of its source:
        // both are still ours.
        zip_source_free(source);
        cleanup();
        return false;
    }
    zip_source_t* data = zip_source_buffer(za, entry.data(), entry.size(), 0);
    const zip_int64_t index =
        data ? zip_file_add(za, name.c_str(), data, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
        reason = zip_strerror(za);
        if (data)
            zip_source_free(data);
        zip_discard(za);
        cleanup();
        return false;
    }
    if (zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0 ||
        zip_close(za) != 0) {
        reason = zip_strerror(za);
        zip_discard(za);
        cleanup();
        return false;
    }
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_source_stat(source, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || zip_source_open(source) != 0) {
        reason = ZipErrorText(zip_source_error(source));
        cleanup();
        return false;
    }
    out.resize(static_cast<std::size_t>(st.size));
    const zip_int64_t read = zip_source_read(source, out.data(), st.size);
    zip_source_close(source);
    cleanup();
    if (read < 0 || static_cast<zip_uint64_t>(read) != st.size) {
        reason = "the archive could not be made in memory";
        return false;
    }
    return true;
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
    // A stop being reported still reaches the relay: it is not gone before.
    std::lock_guard<std::mutex> posted(posting_);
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
    // A plain name goes to the default folder, as the data logging page's
    // does; the field shows where.
    std::string name = Trim(view_.fileName());
    if (const std::string placed = defaultFolder.Place(name); placed != name && !FileBaseName(name).empty()) {
        name = placed;
        view_.setFileName(name);
    }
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
    else if (!LogFolderExists(folder) && !(defaultFolder.Is(folder) && defaultFolder.Make()))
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
    // Under the lock: a record that has just stopped logging (its stop
    // already told on this thread) may still be on its way out of the
    // write, and its flags are settled only once it has let go.
    bool busy = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        busy = bWritingLog_ || bLogfileOpen_;
    }
    if (busy) {
        SendDebugText("Should not be attempting to start log whilst already logging");
        closeLogfile();
        std::lock_guard<std::mutex> guard(lock_);
        lastError_ = "A diagnostic data log was still open; it has been closed. Start logging again for a new log.";
        return false;
    }

    // The meter the log is started on, before its configuration goes into
    // the header.
    const TMeterClaim claim = TMeterClaim::now();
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
    claim_ = claim;
    loggedConnection_ = claim.connection();
    bLogfileOpen_ = true;
    return true;
}

bool TDataLoggingDlgLogic::zipLogFile(const std::string& path, const std::string& serial)
{
    auto fail = [this](const std::string& text) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            lastError_ = text;
        }
        showError(text);
        return false;
    };
    if (!SerialIsPlainName(serial))
        return fail("No snapshot logged: the serial <" + serial +
                    "> is not a plain name (it holds a folder's separator or \"..\"); nothing was moved");
    const std::string log = path + serial + ".LOG";
    const std::string archive = path + serial + ".zip";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(log, ec))
        return fail("No snapshot logged: the log file <" + log + "> does not exist");
    if (const std::string writer = LogWriterOf(log); !writer.empty())
        return fail("No snapshot logged: " + LogFileInUseMessage(log, writer));
    // Held through the save path from here until it is deleted: claimed
    // against this program's writers and locked against other programs, so
    // a log another program still writes is neither archived nor deleted.
    TWrittenFile held("the log archive");
    std::string error;
    if (!held.Open(log, TWriteOpen::Append, error)) {
        if (error == FileHeldElsewhereMessage(log))
            error = "the log file <" + log + "> is being written by another program";
        return fail("No snapshot logged: " + error + "; the log is neither archived nor deleted");
    }
    std::string archiveBytes;
    std::set<std::string> entries;
    if (std::filesystem::exists(archive, ec)) {
        if (const std::string kind = NotRegularFileKind(archive); !kind.empty())
            return fail("No snapshot logged: " + NotRegularFileMessage(archive, kind));
        if (!ReadBytes(archive, archiveBytes))
            return fail("No snapshot logged: the archive <" + archive + "> cannot be read");
        std::string reason;
        if (!ArchiveEntryNames(archiveBytes, entries, reason))
            return fail("No snapshot logged: <" + archive + ">: " + reason + "; the log file <" + log +
                        "> is left as it is");
    }
    // Its timed name, with a suffix when an entry of the archive (a snapshot
    // of the same second) or a file (a log kept by an earlier failure)
    // has it already: nothing is replaced.
    const std::string timed = path + serial + "_" + FormatDateTime("yyyymmddhhnnss", now());
    std::string stamped, entryName;
    for (int n = 1; n <= 99 && stamped.empty(); ++n) {
        const std::string candidate = timed + (n == 1 ? std::string() : "_" + std::to_string(n)) + ".LOG";
        const std::string name = std::filesystem::path(candidate).filename().string();
        if (entries.count(name) || std::filesystem::symlink_status(candidate, ec).type() !=
                                       std::filesystem::file_type::not_found)
            continue;
        if (RenameNoReplace(log, candidate)) {
            stamped = candidate;
            entryName = name;
        } else if (errno != EEXIST) {
            return fail("No snapshot logged: the log file <" + log + "> cannot be renamed to <" + candidate +
                        ">: " + std::strerror(errno));
        }
    }
    if (stamped.empty())
        return fail("No snapshot logged: every name for the snapshot of <" + log + "> at " + timed +
                    ".LOG is taken; the log is left as it is");
    std::string entry, updated, reason;
    if (!ReadBytes(stamped, entry))
        return fail("No snapshot logged: the log file <" + stamped + "> cannot be read; it is kept");
    if (!ArchiveWithEntry(archiveBytes, entryName, entry, updated, reason) ||
        !SaveWholeFile(archive, updated, "the log archive", reason))
        return fail("No snapshot logged: <" + stamped + "> could not be added to the archive <" + archive +
                    ">: " + reason + ". The log is kept as <" + stamped + ">");
    std::filesystem::remove(stamped, ec);
    held.Close();
    {
        std::lock_guard<std::mutex> guard(lock_);
        lastError_.clear();
    }
    platform::ask("", "Successfully logged snapshot", platform::PromptButtons::Ok, platform::PromptIcon::Information);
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
    return LogData(pMeasurementExt, bEncode, TMeterLink::linkGeneration());
}

int TDataLoggingDlgLogic::LogData(const SMeasurementExt* pMeasurementExt, bool bEncode, std::uint32_t connection)
{
    if (!pMeasurementExt)
        return iLogCount_;
    return writeRecord(pMeasurementExt, sizeof(SMeasurementExt), bEncode, connection);
}

int TDataLoggingDlgLogic::LogData(const SExtendedCapture& ExtCap, bool bEncode)
{
    return writeRecord(&ExtCap, sizeof(SExtendedCapture), bEncode, TMeterLink::linkGeneration());
}

int TDataLoggingDlgLogic::LogLatestMeasurement(bool bEncode)
{
    if (!bLogfileOpen_)
        return iLogCount_;
    const std::uint32_t connection = TMeterLink::linkGeneration();
    const SMeasurementExt measurement = TMeterLink::latestMeasurementCopy();
    if (TMeterLink::linkGeneration() != connection)
        return iLogCount_;
    return LogData(&measurement, bEncode, connection);
}

TDataLoggingDlgLogic::CRecordFit TDataLoggingDlgLogic::recordFits(std::uint32_t connection, std::string& why)
{
    if (!claim_.claims())
        return CRecordFit::Write;
    // The meter behind the link is the record's only while the link is
    // still on the record's connection, before and after it is read.
    const bool current = connection == TMeterLink::linkGeneration();
    const TMeterKey now = current ? TMeterLink::currentMeter() : TMeterKey{};
    if (!current || connection != TMeterLink::linkGeneration())
        // Over: a record of the log's own connection is its meter's (it was
        // taken before the link moved on); another connection's meter is
        // not known any more.
        return connection == loggedConnection_ ? CRecordFit::Write : CRecordFit::Skip;
    const CMeterMatch match = MatchMeter(claim_.meter(), now, TMeterLink::connected);
    switch (match) {
    case CMeterMatch::Same:
        loggedConnection_ = connection;
        return CRecordFit::Write;
    case CMeterMatch::NotThere:
        return connection == loggedConnection_ ? CRecordFit::Write : CRecordFit::Skip;
    case CMeterMatch::SameOnOtherCable:
    case CMeterMatch::Other:
        break;
    }
    why = "Diagnostic data logging has been stopped: the log was started on the meter (" + MeterName(claim_.meter()) +
          ") and " + MeterChangeText(claim_.meter(), now, match) + "; its records are not logged";
    return CRecordFit::OtherMeter;
}

std::string TDataLoggingDlgLogic::stopLocked(const std::string& why)
{
    bLogfileOpen_ = false;
    std::string message = why;
    // What was logged so far stays; a file gone from its name lost it.
    std::string lost;
    if (LogFile_.IsOpen() && !LogFile_.StillAtItsName(lost)) {
        failed_ = true;
        lastError_ = lost;
        message += "\nError : Can not write to Log file\n" + lost;
    }
    LogFile_.Close();
    return message;
}

void TDataLoggingDlgLogic::reportStop(const std::string& message)
{
    relay_.post([this, message] {
        showError(message);
        if (OnLogStopped)
            OnLogStopped(message);
    });
    if (afterStopPosted)
        afterStopPosted();
}

int TDataLoggingDlgLogic::writeRecord(const void* record, std::size_t size, bool bEncode, std::uint32_t connection)
{
    std::string message;
    std::unique_lock<std::mutex> posting;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!bLogfileOpen_)
            return iLogCount_;
        std::string why;
        switch (recordFits(connection, why)) {
        case CRecordFit::Skip: return iLogCount_;
        case CRecordFit::OtherMeter: message = stopLocked(why); break;
        case CRecordFit::Write: {
            std::string error;
            bool written = false;
            {
                TFlagScope writing(bWritingLog_);
                const TDateTime t = now();
                const std::string line = XlfRecordLine(t, record, size, bEncode ? &Scrambler : nullptr);
                written = LogFile_.Write(line, error);
            }
            if (written)
                return ++iLogCount_;
            bLogfileOpen_ = false;
            LogFile_.Close();
            failed_ = true;
            lastError_ = error;
            message = "Error : Can not write to Log file\n" + error;
            break;
        }
        }
        // Taken before the lock is let go: the destructor cannot pass it
        // until the report is posted.
        posting = std::unique_lock<std::mutex>(posting_);
    }
    // Told on the main thread, with the lock free and the flags settled: a
    // start the report leads to is not refused as a log still open.
    reportStop(message);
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
