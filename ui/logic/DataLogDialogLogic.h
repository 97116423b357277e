// The diagnostic data log without Qt: the checks of the "Diagnostic Data
// Log Filename" dialog and the writer of the ".XLF" file (its layout is in
// core/DataLogFiles.h). The Qt dialog (ui/DataLogDialog.h) implements the
// small view below; the diagnostics window shows the dialog, feeds the
// writer every measurement while logging runs and closes the file.
//
//     TDataLoggingDlgLogic logic(view);
//     logic.Acceptclick();                         // "Start Logging"
//     if (logic.bLogfileOpen()) ...                // a file takes records
//     logic.LogData(&measurement, true);           // any thread
//     logic.closeLogfile();                        // "Stop log"
//
// The dialog. A name, its base name and an existing folder must all be
// there; otherwise the dialog says which is missing and stays open, so the
// operator can put it right or cancel. A plain name (no folder) goes to the
// default folder ("XLF" beside the program, a TDefaultLogFolder as the data
// logging page's), made then while it is missing; without a default folder
// it is refused. An existing file asks Append /
// Overwrite / Cancel (Cancel keeps the dialog open). A file that cannot be
// opened, created or given its header keeps the dialog open and says why;
// the dialog closes with OK only with the file open.
//
// A new file gets the header: the meter's configuration when the link can
// give it (TMeterLink::okRetrieveConfiguration, then the accessor's
// SaveBinaryToIni into an in-memory ini file), the logging start, the
// creation time and the format line. A chosen file that exists gets record
// lines only.
//
// Threads. LogData runs on the thread that delivers the measurements (a
// library's); closeLogfile on any. One lock serialises them: a record line
// is built and written whole under it, and closeLogfile waits for a write
// in progress (it never pumps messages), so a record is never cut and never
// written after the close. A record that cannot be written stops logging:
// the file is closed and the failure is reported on the main thread (the
// prompt service, then OnLogStopped). A file deleted, moved away or
// replaced under its name fails the next record (core/DataLogFiles.h), and
// closeLogfile tells whether the file was still there. Acceptclick,
// okStartLogFile and the settings belong to the main thread.
//
// The log belongs to the meter it started on (a TMeterClaim taken at the
// start). Each record comes with the link's connection count it was taken
// in (TMeterLink::linkGeneration): a record of the log's own connection is
// that meter's, also when it is written after the link has moved on. The
// first record of a later connection is checked, before it is written,
// against the meter behind the link then: the same meter (a re-plug on the
// same cable) and the log goes on; another meter, or the same meter behind
// another cable, and logging stops before that record, reported as a failed
// record is, naming both meters (MeterChangeText). A record of a later
// connection that is over by the time it is checked is not written: whose
// it was is no longer known. A log started while no meter is connected
// belongs to none and takes every record.
//
//     logic.LogData(&m, true, connectionOfTheRecord);
//     logic.LogLatestMeasurement(true);   // the link's latest, with its connection
#pragma once

#include "core/DataLogFiles.h"
#include "core/IniFile.h"
#include "core/MeterClaim.h"
#include "core/MeterRecords.h"
#include "core/Scrambler.h"
#include "ui/logic/DataLogPageLogic.h"
#include "ui/logic/MainThreadRelay.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

enum class CModalResult { mrNone, mrOk, mrCancel };

// What the logic asks of its dialog. Main thread only.
class IDataLoggingDlgView {
public:
    virtual ~IDataLoggingDlgView() = default;
    // The file name edit's full file name, and setting it.
    virtual std::string fileName() const = 0;
    virtual void setFileName(const std::string& name) = 0;
    // The append / overwrite question (TAppendDlg), run modally.
    virtual CExistingFileAnswer askExistingFile(const std::string& text) = 0;
    // Closes the dialog with OK or Cancel; mrNone keeps it open.
    virtual void setModalResult(CModalResult result) = 0;
};

class TDataLoggingDlgLogic {
public:
    static constexpr const char* Caption = "Diagnostic Data Log Filename";
    static constexpr const char* Section = "DataLogging";
    static constexpr const char* Key = "File";
    // Who writes the file, as another log that wants it names it.
    static constexpr const char* Writer = "the diagnostic data log";

    using TNowClock = std::function<TDateTime()>;
    // Fills the in-memory ini file with the meter's configuration; False
    // when there is none to give.
    using TConfigurationSource = std::function<bool(TIniFile& ini)>;

    explicit TDataLoggingDlgLogic(IDataLoggingDlgView& view);
    // Closes the file.
    ~TDataLoggingDlgLogic();
    TDataLoggingDlgLogic(const TDataLoggingDlgLogic&) = delete;
    TDataLoggingDlgLogic& operator=(const TDataLoggingDlgLogic&) = delete;

    // --- Main thread ------------------------------------------------------------
    // The "Start Logging" button (see the header comment).
    void Acceptclick();
    // Opens the file and, for a new one, writes the header with `sVer` as its
    // format line. False when a file is open already (it is closed: a start
    // during logging ends that log), or when the file cannot be opened,
    // created or written; lastError() says why.
    bool okStartLogFile(const std::string& sFileName, const std::string& sVer);
    // Section "DataLogging", key "File" (trimmed, default empty) into the
    // edit's file name, and back.
    void LoadSettings(const TIniFile& fInifile);
    void SaveSettings(TIniFile& fInifile) const;

    // --- Any thread ----------------------------------------------------------------
    // One record line while the file is open; answers iLogCount. Without a
    // connection the record is taken to be of the link's connection now.
    int LogData(const SMeasurementExt* pMeasurementExt, bool bEncode);
    int LogData(const SMeasurementExt* pMeasurementExt, bool bEncode, std::uint32_t connection);
    int LogData(const SExtendedCapture& ExtCap, bool bEncode);
    // The link's latest measurement (TMeterLink::latestMeasurementCopy) with
    // the connection it was taken in; one taken while the connection
    // changed is of no connection for sure and is not written.
    int LogLatestMeasurement(bool bEncode);
    // Closes the file; answers why what was logged is lost (the file is no
    // longer at its name), or empty when it is stored (or none was open).
    std::string closeLogfile();

    // The snapshot of a meter's log into its archive: path + serial +
    // ".LOG" is renamed to path + serial + "_" + the time as
    // "yyyymmddhhnnss" + ".LOG", added under that name, deflated, to the
    // archive path + serial + ".zip" (made when missing, else added to),
    // and deleted; then "Successfully logged snapshot". No window calls it.
    // Nothing is replaced: a timed name that an entry of the archive (a
    // snapshot of the same second) or a file (a log kept by an earlier
    // failure) has already gets a suffix "_2", "_3" ... before ".LOG".
    // A failure (a serial holding a folder's separator or "..", no log file,
    // a log file another writer of this program holds or another program
    // holds with the save path's lock, an archive that cannot be read or
    // written) is said in words and changes nothing that was there: the
    // renamed log is kept when it could not be added. False then, with the
    // message in lastError().
    bool zipLogFile(const std::string& path, const std::string& serial);

    bool bLogfileOpen() const { return bLogfileOpen_; }
    bool bWritingLog() const { return bWritingLog_; }
    int iLogCount() const { return iLogCount_; }
    std::string lastError() const;
    std::string logFileName() const;

    // Where a plain name goes (none: a plain name is refused).
    TDefaultLogFolder defaultFolder;
    // The meter's configuration for a new file's header: by default the
    // current link's (okRetrieveConfiguration, oConfiguration,
    // SaveBinaryToIni); a failure there leaves the header without it.
    TConfigurationSource configurationSource;
    // Called on the main thread after a failed record write stopped logging.
    std::function<void(const std::string& reason)> OnLogStopped;
    // The clock (tests replace it); read under the lock on the writing
    // thread.
    TNowClock now;
    // Test seam: called on the writing thread right after a stop (a record
    // that could not be written, another meter) has been posted to the main
    // thread, while that thread is still leaving the write. Set before
    // logging starts.
    std::function<void()> afterStopPosted;

    // The link's configuration as the default source gives it.
    static bool LinkConfiguration(TIniFile& ini);

private:
    // okStartLogFile; with `overwrite` an existing file is emptied and made
    // new (the Overwrite answer) instead of appended to.
    bool startLog(const std::string& sFileName, const std::string& sVer, bool overwrite);
    int writeRecord(const void* record, std::size_t size, bool bEncode, std::uint32_t connection);
    // Whether a record of `connection` goes into the log (under the lock).
    enum class CRecordFit { Write, Skip, OtherMeter };
    CRecordFit recordFits(std::uint32_t connection, std::string& why);
    // Logging stops: the file is closed; `why` is what the main thread is
    // told (under the lock; the report is posted after it).
    std::string stopLocked(const std::string& why);
    // Tells the main thread of a stop (posting_ held).
    void reportStop(const std::string& message);

    IDataLoggingDlgView& view_;

    mutable std::mutex lock_;  // the file, the scrambler, the error text, the claim
    // Held from inside the lock until a stop's report has been posted: the
    // destructor waits for it, a start does not (the stop is over for it
    // once the lock is free).
    std::mutex posting_;
    // The meter the log belongs to, and the connection whose records it
    // writes now (the claim's, or a later one of the same meter).
    TMeterClaim claim_;
    std::uint32_t loggedConnection_ = 0;
    TLogTextFile LogFile_{Writer};
    TScrambler Scrambler;
    std::string lastError_;
    // A record could not be written since the file was opened (the file is
    // closed; lastError_ says why).
    bool failed_ = false;
    std::atomic<bool> bLogfileOpen_{false};
    std::atomic<bool> bWritingLog_{false};
    std::atomic<int> iLogCount_{0};
    int iAccCount = 0;              // nothing reads it
    std::uint32_t dwDecoder = 0;    // nothing reads it

    // Last member: it goes first, so no work of it runs on a half-gone
    // object.
    TMainThreadRelay relay_;
};
