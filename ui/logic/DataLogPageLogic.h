// The data logging page without Qt: the columns the operator can log (the
// flow details window's result rows plus a filtered flow and a date/time
// column), their inclusion and order, the sampling schedule, the checks
// before a file is opened, and the rows written to the comma-separated
// file (core/DataLogFiles.h). The Qt page (ui/DataLogPage.h) implements the
// small view below and forwards the operator's actions here.
//
//     TDataLogPageLogic logic(view);
//     logic.setFlowDetails([] { return &LCDForm->logic(); });
//     logic.CreateLogList();                 // after each rebuild of the rows
//     logic.ColumnBoxClick({true, false, true, ...});
//     logic.LoggingBtnClick();               // start (or stop)
//     TMeterLink::addListener(nFlowInfo, MakeProc<&TDataLogPageLogic::LogData>(&logic));
//
// Records. A row is written per new flow frame: an nFlowInfo that brings no
// new frame (a measurement repeats the meter's last one) adds nothing to
// any schedule, and every column of a row, the results-table values
// included, comes from the frame that writes it. Its date and time too: a
// frame is stamped as it comes, so rows written late (after a busy main
// thread, after a new connection's settings read) still say when their
// frames came, and timed intervals are closed by the frames' own times.
//
// Schedules. Every sample writes one row per flow record. Every N samples
// and every T seconds sum the records of the interval and write one row
// when it closes: with averaging the mean of its records, without it the
// closing record alone. The first record after a start only opens the
// count (it is cleared away at the second record unless it already closes
// an interval).
// Timed intervals keep their beat: after a stall of the records or a clock
// set forward one row stands for the intervals passed, and a clock set back
// does not stop the rows until it has caught up.
//
// Rows. Flow and filtered flow: 6 significant digits of the mean; a
// results-table value: the row's number with the table's decimals where it
// shows a number, else its text ("On (Latched)"); "???" for a row the table no
// longer has; date/time under the operator's pattern with English names.
// Every number is written with "." whatever the user's separator.
//
// A row that cannot be written stops logging, closes the file and shows
// "Error : Can not write to Log file" with the reason: a full disk (the file
// then ends in its last whole row), or a file deleted, moved away or
// replaced while it was logged to (core/DataLogFiles.h).
//
// Stopping, for whatever reason (the button, a settings change through
// StopDataLogging, a failed write), always ends in the stopped state: file
// closed, "Start Logging", controls enabled.
//
// The default folder (defaultFolder, "CSV" beside the program, see
// TDefaultLogFolder) is made when logging starts into it, or its file dialog
// opens, while it is missing.
//
// When the flow details rows are rebuilt, the operator's column order and
// ticks are kept by what each column holds (its kind: the flow, the total,
// pin 2 ...), not by its caption, which carries the unit: a change of units
// keeps every tick; a column new to the list takes its default
// place after its neighbour. While a file is open the rows go on matching
// its header; when a logged column is no longer offered, logging stops and
// the file is closed, with a message.
//
// Appending to an existing file: its header line (the second line with a
// title) is read back (the first 64 KiB at most, regular files only, see
// ReadLogFileHead) and compared with the columns logged now, field by field;
// a header that differs (another unit, other columns, or a file from before
// the flow column carried its unit, whose "Flow" says no unit) is said and
// only Overwrite or another name is offered. An empty file gets title and
// header as a new one. The file is looked at again once it is open.
//
// A log follows one meter in one set of units. Each frame is tagged with
// the connection (the link's connection count) it was stored in. After the meter connects again
// (its cable pulled and put back, or another cable taken), the frames of
// the new connection wait until its settings have been read, since its
// units may have been changed in the meter meanwhile (panel 1 says so);
// then the meter and every logged column's header are compared before its
// first row: the same, and the rows go on in the file; another meter or
// another unit, and the log stops with a message naming both, none of
// those rows written. Frames of a connection that ended before its
// settings were read are not logged, and counted. The time without data
// between two connections is a row of its own in the file: every field
// GapText ("???", what the page writes for a value it does not have),
// before the first row of the later connection.
//
// Threads. LogData is the nFlowInfo listener and may run on a library's
// thread: while a log runs it copies the record into a queue for the main
// thread (every record, in order), never pumping messages; while none runs
// it only reads DataLoggingActive (atomic). Everything else is main thread
// only, the writes of DataLoggingActive included.
//
// A flood of frames (faster than the cable can carry, or a main thread held
// up) costs bounded memory and leaves the window answering: the queue holds
// at most MaxWaitingFrames, one drain at a time is queued for the main
// thread, a drain takes at most MaxFramesPerDrain frames (then lets other
// work run) and writes their rows with one write. A frame that finds the
// queue full is counted, never dropped silently: the row count's panel says
// how many, and stopping the log says it again. Frames are counted by their
// numbers (a notification that brings no new frame is none). The operator's
// Stop, and a settings change (StopDataLogging), write every frame still
// waiting before the file is closed (they came before the stop): only the
// frames that found the queue full are counted as too fast. The message
// comes after the button reads "Start Logging"; a settings change's own
// text comes first, with the counts after it in the same message.
//
// The status panels (the row count, the interval's count) refresh at most
// 20 times a second however fast frames come (TRefreshPace): texts that
// come sooner wait for one trailing refresh at the end of the interval (the
// view's startStatusRefresh), so the last one is always shown; start and
// stop show theirs at once.
#pragma once

#include "core/DataLogFiles.h"
#include "core/MeterMemory.h"
#include "core/MeterRecords.h"
#include "core/ObjectList.h"
#include "ui/logic/MainThreadRelay.h"
#include "ui/logic/RefreshPace.h"
#include "ui/logic/WindowPart.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class TLCDFormLogic;
class TTableRow;

enum class CLogInfo : std::uint8_t { liRate = 0, liFilteredRate = 1, liOther = 2, liDateTime = 3 };

// One column of the log.
class TColumnInfo : public TObjectPosID {
public:
    std::string sName;
    std::string sUnits;  // not set
    bool bInclude = false;
    bool bBase = false;
    // The results-table grid row the column mirrors (rowmap index + 1), or -1.
    int iGraphRow = -1;
    CLogInfo StatusType = CLogInfo::liOther;
    // What the column holds, whatever its caption says ("flow", "total",
    // "pin1", "dateTime" ...): ticks and order are kept by it.
    std::string sKind;
    // The mirrored row; a reference, not owned.
    const TTableRow* oTableInfo = nullptr;
};

enum class CLogSchedule { EverySample, EveryNSamples, EveryTSeconds };

// What the operator has set in the page's controls.
struct TDataLogControls {
    CLogSchedule schedule = CLogSchedule::EverySample;
    std::string samplesText;   // NumberSamplesEdit
    std::string secondsText;   // NumberSecondsEdit
    bool average = false;      // AverageLogBox
    bool includeTitle = false; // TitleBox
    std::string title;         // TitleEdit
    std::string dateTimeFormat = "ddd dd mmm yyyy hh:nn:ss";
    std::string fileName;      // FilenameEdit's full file name
};

// One data row of the columns grid.
struct TColumnRow {
    std::string number;  // the running number of an included column, "-" for another
    std::string name;    // "Error Reference" for a line without a column
    bool include = false;
    bool base = false;
};

// Enabled states and hints the page shows.
struct TDataLogControlStates {
    bool AverageLogBox = false, NumberSamplesEdit = false, NumberSecondsEdit = false;
    bool DateTimeFormatEdit = false, TitleEdit = false;
    bool FilenameEdit = true, ColumnsGrid = true, ScheduleGroup = true, TitleBox = true;
    std::string ColumnsGridHint;
    std::string FilenameEditHint;
};

// The answer to "the file exists already".
enum class CExistingFileAnswer { Append, Overwrite, Cancel };
// The question both logs ask about an existing file.
std::string ExistingFileQuestion(const std::string& sFileName);
// What the page says of an existing file it cannot append to (`why`: "the
// column "Flow (l/min)" now reads "Flow (US gal/s)"").
std::string AppendRefusedQuestion(const std::string& sFileName, const std::string& why);

// What the logic asks of its page. Main thread only.
class IDataLogPageView {
public:
    virtual ~IDataLogPageView() = default;
    virtual TDataLogControls controls() const = 0;
    virtual void showColumns(const std::vector<TColumnRow>& rows) = 0;
    virtual void showControlStates(const TDataLogControlStates& states) = 0;
    virtual void setStatusText(int panel, const std::string& text) = 0;
    // Calls TDataLogPageLogic::StatusRefreshTick once, `ms` from now.
    virtual void startStatusRefresh(int ms) = 0;
    virtual void setLoggingCaption(const std::string& caption) = 0;
    // The append / overwrite question (TAppendDlg), run modally.
    virtual CExistingFileAnswer askExistingFile(const std::string& text) = 0;
    // The same question without Append, for a file whose header is not the
    // columns logged now: Overwrite, or Cancel to choose another name.
    virtual CExistingFileAnswer askOverwriteOrOtherName(const std::string& text) = 0;
};

class TDataLogPageLogic : public IWindowPart {
public:
    void offerListeners(TMainWindowProcs& procs) override
    {
        procs[TMainListener::DataLogFlow] = MakeProc<&TDataLogPageLogic::LogData>(this);
    }

    static constexpr const char* StartCaption = "Start Logging";
    // Who writes the page's file, as another log that wants it names it.
    static constexpr const char* Writer = "the Data Logging page";
    static constexpr const char* StopCaption = "Stop Logging";
    // Panel 1 while the rows of a new connection to the meter wait for its
    // settings (and so its units) to be read.
    static constexpr const char* HeldText = "Waiting for the meter's settings";
    // A start whose meter went while its file was asked about; what became
    // of the meter follows.
    static constexpr const char* NotStartedText = "Logging not started: ";
    static constexpr const char* FlowColumn = "Flow";
    // Every field of the row that marks the time without data between two
    // connections to the meter (the frames after it came in a later one).
    static constexpr const char* GapText = "???";
    static constexpr const char* DateTimeColumn = "Date/Time :";
    static constexpr const char* ColumnsGridBaseHint =
        "Select which items to log (these will appear as columns).\r\n"
        "Drag number on left hand side to change order of items (columns).";
    static constexpr const char* FilenameBaseHint = "Enter or select log file name";
    static constexpr const char* DateTimeFormatHint =
        "Example for 25 Dec 2018:\r\n"
        "Day: dd, ddd, dddd (25, Tue, Tuesday)\r\n"
        "Month: mm, mmm, mmmm (12, Dec, December)\r\n"
        "Year: yy, yyyy (18, 2014)\r\n"
        "Hours: hh; Minutes: nn; Seconds: ss";

    using TFlowDetails = std::function<const TLCDFormLogic*()>;
    using TNowClock = std::function<TDateTime()>;

    explicit TDataLogPageLogic(IDataLogPageView& view);
    ~TDataLogPageLogic();
    TDataLogPageLogic(const TDataLogPageLogic&) = delete;
    TDataLogPageLogic& operator=(const TDataLogPageLogic&) = delete;

    // Where the flow details rows come from (null, or answering null: none).
    void setFlowDetails(TFlowDetails flowDetails) { flowDetails_ = std::move(flowDetails); }

    // --- Listener (any thread) ---------------------------------------------
    void LogData();

    // --- Main thread ----------------------------------------------------------
    // Rebuilds the columns from the flow details rows (every column
    // excluded, default order), then UpdateColumnsGrid.
    void CreateLogList();
    // The flow details window's rows were built again: the columns follow.
    void flowRowsRebuilt() override { CreateLogList(); }
    // Sorts the columns by position and shows them; then DatalogUpdateStatus.
    void UpdateColumnsGrid();
    // One flow record on the schedule, as it comes now or as it came at
    // `at` (its row's time, and its place in a timed interval).
    void ProcessFlowRecord(const SFlowInfo& info);
    void ProcessFlowRecord(const SFlowInfo& info, TDateTime at);
    // What LogData hands over: a frame whose number was seen already (no
    // new frame came) is dropped, others go on the schedule.
    void ProcessFlowFrame(const SFlowInfo& info, std::uint64_t frameNumber, TDateTime at);
    // Closes the file when logging is off; otherwise writes the line (a
    // failure stops logging, see the header comment).
    void WriteLog(const std::string& sLine);
    // The title and header lines of a new file; False when they cannot be
    // written.
    bool WriteTitles();
    // Opens the file: an existing one is appended to (no title or header),
    // unless the operator chose Overwrite; a new (or empty) one gets title
    // and header. False (flags cleared, reason in lastError()) when it
    // fails, or when the header of the file to append to no longer fits.
    bool okStartLogFile(const std::string& sFileName);
    void closeLogFile();
    // Logging off, file closed, the page in its stopped state.
    void StopLogging();
    // The stop of a settings change (StopDataLogging, DataLoggingActive
    // cleared just before): the frames that came before it are written, and
    // `told` is said with the count of any frame not in the file after it,
    // in one message (nothing when `told` is empty and every frame is in).
    void StopForSettingsChange(const std::string& told, bool unattended = false);
    // The folder a plain file name goes to; made when logging starts.
    TDefaultLogFolder defaultFolder;

    // The checks before opening, in order; False with the message (empty
    // after Cancel in the append question) and its kind (1 file, 2 columns).
    bool ValidateLogFile(const std::string& sFileName, std::string& sMessage, int& iKind);

    // --- The operator's actions -------------------------------------------------
    void LoggingBtnClick();
    // The "Logged" check boxes, one per grid data row in grid order.
    void ColumnBoxClick(const std::vector<bool>& checked);
    // Grid data row `fromRow` dragged to `toRow` (1-based grid rows).
    void ColumnsGridRowMoved(int fromRow, int toRow);
    void ParamChange();
    void DatalogUpdateStatus();

    // --- State (read by the page and by tests) --------------------------------
    const TObjectList& ColumnsList() const { return ColumnsList_; }
    TColumnInfo* column(int index) const { return ColumnsList_.ObjectAs<TColumnInfo>(index); }
    bool bAutoSetting = false;
    bool bSettingInfo = false;  // nothing reads it
    bool bLogFileOpen() const { return LogFile_.IsOpen(); }
    const std::string& sLogFileName() const { return sLogFileName_; }
    int iSampleCount = 0;
    int iLogCount = 0;
    float fAccFlow = 0, fAccFilteredFlow = 0, fAccSignal = 0;
    int iAccCount = 0;
    TDateTime timeorg = 0;
    const std::string& lastError() const { return lastError_; }
    bool stopCaptionShown() const { return stopCaption_; }

    // The clock (tests replace it).
    TNowClock now;

    // The status panels refresh at most this often however fast frames
    // come (20 a second); what came last is shown at the end of the
    // interval, and at once when logging starts or stops.
    static constexpr int StatusRefresh_ms = 50;
    TRefreshPace statusPace{StatusRefresh_ms};
    // The view's timer that startStatusRefresh asked for.
    void StatusRefreshTick();

    // Frames waiting for the main thread at most, and taken by one drain.
    static constexpr std::size_t MaxWaitingFrames = 20000;
    static constexpr std::size_t MaxFramesPerDrain = 2000;
    // Frames of the running log that found the queue full (not logged).
    std::uint64_t lostFrames() const { return lostFrames_; }
    // Frames waiting for the main thread.
    std::size_t waitingFrames() const;

private:
    // Main thread: the frames waiting, at most MaxFramesPerDrain of them.
    void drainFrames();
    // How a stop ends the frames still waiting: written (the operator's
    // Stop while logging runs; a settings change, which has just cleared
    // DataLoggingActive) or counted as not logged (any other reason).
    enum class TStop { Writing, SettingsChange, Counting };
    // Ends the log. `why` (the meter or a unit changed) is told after the
    // stop; frames of a later connection are then not this file's and are
    // not counted. `told` is the message of the stop, with the counts of
    // frames not in the file after it (without it each count is told alone).
    void stop(TStop how, const std::string& why = {}, const std::string& told = {}, bool unattended = false);
    // Rows are taken: logging runs, or the frames that waited are being
    // written at its end.
    bool takesRows() const;
    // The row of GapText that marks the time without data.
    void writeGapRow();
    // The header's caption of a column as the flow details table words it
    // now (the flow with its unit), and those of the logged columns.
    std::string headerText(const TColumnInfo& c) const;
    std::vector<std::string> headerTexts() const;
    // How the header line of an existing file (the second line with a
    // title) compares with the columns logged now, field by field. An empty
    // file has none and takes title and header as a new one does; a file
    // that cannot be read here is left to the open. A file written before
    // the flow column carried its unit ("Flow") does not fit a flow column:
    // the unit of its rows is not known.
    enum class THeaderFit { Fits, Empty, Differs, Unread };
    THeaderFit fileHeaderFit(const std::string& sFileName, const TDataLogControls& controls, std::string& why) const;
    // Empty when the meter behind the link is the one the log started on and
    // every logged column still reads as the file's header says; otherwise
    // what the stop says.
    std::string whyRowsDoNotFit() const;
    // A waiting frame, with the link's connection count when it came.
    struct TWaitingFrame {
        SFlowInfo info;
        std::uint64_t number;
        std::uint32_t connection;
        // When it came.
        TDateTime at;
    };
    using TWaitingFrames = std::deque<TWaitingFrame>;
    // What becomes of a frame of this connection: written (the file's own
    // connection); checked first (a later connection whose settings have
    // been read); held until they are (the connection now); not logged (a
    // connection over before its settings were read); the log stopped.
    enum class TFrameCheck { Write, Check, Hold, Skip, Stopped };
    TFrameCheck connectionCheck(std::uint32_t connection) const;
    // Writes the frames from the front, checking the meter and its units at
    // the first frame of a later connection; what is left stays in
    // `frames` (Hold: the rest waits for a read; Stopped: `why` says why).
    TFrameCheck writeFrames(TWaitingFrames& frames, std::string& why);
    // Panel 1 says while rows wait for the meter's settings.
    void showHeld(bool held);
    // The rows of a drain, written with one write.
    void flushBatch();
    void showRowCount();
    // Panel 0 or 1 is to show `text`: now, or at the pace's next refresh.
    void setStatus(int panel, const std::string& text);
    // Shows the panels' texts that changed when the pace allows (`now`:
    // whatever it says), or asks the view for the trailing refresh.
    void refreshStatus(bool now);
    void clear();
    void add(const SFlowInfo& info);
    // One more record of an interval still open; the record that closes it.
    void accumulate(const SFlowInfo& info);
    void closeInterval(const SFlowInfo& info);
    void writeRow();
    std::string columnValue(const TColumnInfo& c) const;
    void stopAfterFailure(const std::string& text);
    void setCaption(bool stop);
    // The columns being logged, by kind and in order.
    std::vector<std::string> loggedColumns() const;

    IDataLogPageView& view_;
    TFlowDetails flowDetails_;
    TObjectList ColumnsList_;
    TLogTextFile LogFile_{Writer};
    std::string sLogFileName_;
    std::string lastError_;
    // The schedule and formats of the running log, as the operator set them
    // when it started (the controls are disabled while it runs).
    TDataLogControls running_;
    // The operator chose Overwrite for the file about to be opened.
    bool overwrite_ = false;
    bool stopCaption_ = false;
    // The frame a row is being written from, and the number of the last
    // frame handed over.
    SFlowInfo frame_{};
    TDateTime frameTime_ = 0;
    std::uint64_t lastFrame_ = 0;
    // What each flow details row's value last was in a frame that gave it,
    // for the frames that leave it as it was. The log keeps it itself: the
    // table is not brought up to date while it is hidden, and it shows only
    // the newest of the frames that came meanwhile. Forgotten at a rebuild
    // of the rows.
    std::map<const TTableRow*, std::string> lastValues_;
    bool anyFrame_ = false;

    // The queue from the listener's thread.
    mutable std::mutex waitingLock_;
    TWaitingFrames waiting_;
    std::atomic<bool> drainQueued_{false};
    std::atomic<std::uint64_t> lostFrames_{0};
    // The number of the last frame the listener took (or the link held when
    // the log started).
    std::uint64_t lastQueued_ = 0;
    // The header the running log's rows go under, and the meter it started
    // on.
    std::vector<std::string> loggedHeader_;
    TMeterKey loggedMeter_;
    // The connection (TMeterLink::linkGeneration) whose meter and units the
    // header is known to fit: the one the log started in, then each later
    // one once its settings have been read and found the same.
    std::uint32_t loggedConnection_ = 0;
    // Frames of a connection that ended before its settings were read.
    std::uint64_t unknownUnitFrames_ = 0;
    bool held_ = false;
    // The stop writes the frames that waited (DataLoggingActive may be
    // cleared already).
    bool finishing_ = false;
    // What the panels are to show, and what they show.
    std::array<std::string, 2> statusWanted_, statusShown_;
    bool refreshArmed_ = false;
    // While a drain runs: its rows, not yet written.
    bool batching_ = false;
    std::string batchText_;
    int batchRows_ = 0;

    // Last member: it goes first, so no work of it runs on a half-gone
    // object.
    TMainThreadRelay relay_;
};
