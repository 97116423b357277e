#include "ui/logic/DataLogPageLogic.h"

#include "core/MeterClaim.h"
#include "core/MeterLink.h"
#include "core/MeterMemory.h"
#include "core/OpenLogFiles.h"
#include "platform/Platform.h"
#include "ui/logic/FlagScope.h"
#include "ui/logic/LCDDisplayLogic.h"
#include "ui/logic/LinkOperation.h"
#include "ui/logic/PinAccess.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <numeric>

#include <unistd.h>

namespace {

void showError(const std::string& text)
{
    platform::ask("", text, platform::PromptButtons::Ok, platform::PromptIcon::Error);
}

bool FolderWritable(const std::string& folder)
{
    return ::access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) == 0;
}

bool hasFilteredFlow(TMeterLink* link)
{
    if (!link)
        return false;
    try {
        return link->hasSW(SoftwareFeatures::hasFilteredFlow);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

std::string ExistingFileQuestion(const std::string& sFileName)
{
    return "File : " + FileBaseName(sFileName) + "\r\n(" + sFileName + ")\r\n" +
           "already exists. Please select to overwrite or append.";
}

std::string AppendRefusedQuestion(const std::string& sFileName, const std::string& why)
{
    return "File : " + FileBaseName(sFileName) + "\r\n(" + sFileName + ")\r\n" +
           "cannot be appended to: " + why + ".\r\nPlease select to overwrite it, or cancel and choose another name.";
}

TDataLogPageLogic::TDataLogPageLogic(IDataLogPageView& view) : now(Now), view_(view)
{
    DataLoggingActive = false;
    bAutoSetting = false;
    DataLoggingStop = [this](const std::string& told, bool unattended) { StopForSettingsChange(told, unattended); };
}

TDataLogPageLogic::~TDataLogPageLogic()
{
    DataLoggingStop = nullptr;
    relay_.close();
}

// ---------------------------------------------------------------------------
// Listener

void TDataLogPageLogic::LogData()
{
    // Nothing logged: the record would only be dropped on the main thread.
    if (!DataLoggingActive)
        return;
    // The frame with the connection it was stored in (read together: a
    // connection that ends or begins meanwhile does not claim it), stamped
    // as it comes: its row may be written much later (after the settings
    // read of a new connection, after a busy main thread), and must still
    // say when the meter measured it.
    std::uint64_t number = 0;
    std::uint32_t connection = 0;
    const SFlowInfo info = TMeterLink::flowInfo(number, connection);
    const TDateTime at = now();
    {
        std::lock_guard<std::mutex> guard(waitingLock_);
        // Counted by the frames' numbers, not by the notifications: one that
        // brings no new frame adds nothing, and frames that went by between
        // two notifications (newer ones took their place first) are not in
        // the file either.
        if (number <= lastQueued_)
            return;
        lostFrames_ += number - lastQueued_ - 1;
        lastQueued_ = number;
        // A full queue still asks for a drain: frames held for a settings
        // read are looked at again by the next frame's drain, full or not.
        if (waiting_.size() >= MaxWaitingFrames)
            ++lostFrames_;
        else
            waiting_.push_back({info, number, connection, at});
    }
    if (!drainQueued_.exchange(true))
        relay_.run([this] { drainFrames(); });
}

std::size_t TDataLogPageLogic::waitingFrames() const
{
    std::lock_guard<std::mutex> guard(waitingLock_);
    return waiting_.size();
}

void TDataLogPageLogic::drainFrames()
{
    TWaitingFrames frames;
    bool more = false;
    bool held = false;
    {
        std::lock_guard<std::mutex> guard(waitingLock_);
        // Frames of a connection whose settings are not read yet wait for
        // the read where they are (the next frame looks again).
        held = DataLoggingActive && !waiting_.empty() &&
               connectionCheck(waiting_.front().connection) == TFrameCheck::Hold;
        if (held) {
            drainQueued_ = false;
        } else if (waiting_.size() <= MaxFramesPerDrain) {
            frames.swap(waiting_);
        } else {
            const auto end = waiting_.begin() + static_cast<std::ptrdiff_t>(MaxFramesPerDrain);
            frames.assign(waiting_.begin(), end);
            waiting_.erase(waiting_.begin(), end);
            more = true;
        }
        // Frames from now on queue a drain of their own (or this one's
        // follow-up takes them).
        if (!held)
            drainQueued_ = more;
    }
    showHeld(held);
    if (held)
        return;
    // The meter and the units of the connection the rows come from, while
    // it lasts (a unit changed in the program, a meter serial that came
    // late); a later connection's are checked at its first frame.
    if (DataLoggingActive && !frames.empty() && frames.front().connection == loggedConnection_ &&
        loggedConnection_ == TMeterLink::linkGeneration()) {
        if (const std::string why = whyRowsDoNotFit(); !why.empty()) {
            stop(TStop::Counting, why);
            return;
        }
    }
    std::string why;
    switch (writeFrames(frames, why)) {
    case TFrameCheck::Hold: {
        // The rest came in a connection whose settings are still to be
        // read: back to the front of the queue, in their order.
        std::lock_guard<std::mutex> guard(waitingLock_);
        waiting_.insert(waiting_.begin(), frames.begin(), frames.end());
        drainQueued_ = false;
        return;
    }
    case TFrameCheck::Stopped: stop(TStop::Counting, why); return;
    default: break;
    }
    if (more)
        relay_.post([this] { drainFrames(); });
}

TDataLogPageLogic::TFrameCheck TDataLogPageLogic::connectionCheck(std::uint32_t connection) const
{
    if (connection == loggedConnection_)
        return TFrameCheck::Write;
    // A connection is over once the link's count has moved on: what its
    // meter's units were is not known any more (a settings read since, if
    // any, is another connection's).
    if (connection != TMeterLink::linkGeneration())
        return TFrameCheck::Skip;
    return TMeterLink::settingsReadThisConnection() ? TFrameCheck::Check : TFrameCheck::Hold;
}

TDataLogPageLogic::TFrameCheck TDataLogPageLogic::writeFrames(TWaitingFrames& frames, std::string& why)
{
    TFrameCheck outcome = TFrameCheck::Write;
    while (outcome == TFrameCheck::Write && !frames.empty() && takesRows()) {
        {
            TFlagScope batch(batching_);
            while (!frames.empty() && takesRows()) {
                const TWaitingFrame& f = frames.front();
                if (f.connection != loggedConnection_) {
                    outcome = connectionCheck(f.connection);
                    if (outcome == TFrameCheck::Skip) {
                        outcome = TFrameCheck::Write;
                        ++unknownUnitFrames_;
                        frames.pop_front();
                        continue;
                    }
                    break;
                }
                ProcessFlowFrame(f.info, f.number, f.at);
                frames.pop_front();
            }
        }
        // The rows of the frames before (the file's own) are written first.
        flushBatch();
        if (outcome != TFrameCheck::Check)
            break;
        // A later connection whose settings this connection has read: its
        // meter and its units are checked before its first row.
        why = whyRowsDoNotFit();
        if (!why.empty())
            return TFrameCheck::Stopped;
        loggedConnection_ = frames.front().connection;
        // The time the meter was away (and any frames of a connection
        // between) stays visible in the file.
        writeGapRow();
        outcome = TFrameCheck::Write;
    }
    return outcome;
}

void TDataLogPageLogic::showHeld(bool held)
{
    if (held == held_)
        return;
    held_ = held;
    setStatus(1, held ? HeldText : "");
}

void TDataLogPageLogic::flushBatch()
{
    if (batchRows_ == 0)
        return;
    const int rows = batchRows_;
    std::string text;
    text.swap(batchText_);
    batchRows_ = 0;
    if (!LogFile_.IsOpen())
        return;
    std::string error;
    if (!LogFile_.Write(text, error)) {
        iLogCount -= rows;
        stopAfterFailure("Error : Can not write to Log file\n" + error + "\n" + std::to_string(rows) +
                         (rows == 1 ? " row" : " rows") + " of this write could not be logged");
        return;
    }
    showRowCount();
}

void TDataLogPageLogic::setStatus(int panel, const std::string& text)
{
    std::string& wanted = statusWanted_[static_cast<std::size_t>(panel)];
    if (wanted == text)
        return;
    wanted = text;
    refreshStatus(false);
}

void TDataLogPageLogic::refreshStatus(bool now)
{
    if (statusWanted_ == statusShown_)
        return;
    int waitMs = 0;
    if (now) {
        statusPace.done();
    } else if (!statusPace.take(waitMs)) {
        // Sooner than the pace allows: the view's timer brings the newest
        // texts at the end of the interval.
        if (!refreshArmed_) {
            refreshArmed_ = true;
            view_.startStatusRefresh(waitMs);
        }
        return;
    }
    for (std::size_t panel = 0; panel < statusWanted_.size(); ++panel)
        if (statusWanted_[panel] != statusShown_[panel]) {
            statusShown_[panel] = statusWanted_[panel];
            view_.setStatusText(static_cast<int>(panel), statusShown_[panel]);
        }
}

void TDataLogPageLogic::StatusRefreshTick()
{
    refreshArmed_ = false;
    refreshStatus(false);
}

void TDataLogPageLogic::showRowCount()
{
    std::string text = "Logging sample " + std::to_string(iLogCount);
    if (const std::uint64_t lost = lostFrames_; lost > 0)
        text += " (" + std::to_string(lost) + " frames too fast, not logged)";
    setStatus(0, text);
}

// ---------------------------------------------------------------------------
// Columns

std::vector<std::string> TDataLogPageLogic::loggedColumns() const
{
    std::vector<std::string> names;
    for (int i = 0; i < ColumnsList_.Count(); ++i)
        if (const TColumnInfo* c = column(i); c && c->bInclude)
            names.push_back(c->sKind);
    return names;
}

namespace {

// What a results-table row holds, by the table's own rows.
std::string RowKind(const TLCDFormLogic& table, const TTableRow* row)
{
    if (row == table.flowRow())
        return "flow";
    if (row == table.frequencyRow())
        return "frequency";
    if (row == table.totalRow())
        return "total";
    if (row == table.relayRow())
        return "relay";
    if (row == table.analogIrow())
        return "analogCurrent";
    if (row == table.analogVrow())
        return "analogVoltage";
    for (int i = 0; i < 3; ++i)
        if (row == table.pinRow(i))
            return "pin" + std::to_string(i);
    return "row:" + row->sParameter;
}

}  // namespace

void TDataLogPageLogic::CreateLogList()
{
    SendDebugText("DatalogForm.createLogList");
    lastValues_.clear();
    // The operator's order and ticks (the list is in grid order), and the
    // columns a running log writes, to keep them across the rebuild.
    std::vector<std::pair<std::string, bool>> previous;
    for (int i = 0; i < ColumnsList_.Count(); ++i)
        if (const TColumnInfo* c = column(i))
            previous.emplace_back(c->sKind, c->bInclude);
    // The captions of the logged columns, for the message when one goes.
    std::vector<std::string> loggedNames;
    for (int i = 0; i < ColumnsList_.Count(); ++i)
        if (const TColumnInfo* c = column(i); c && c->bInclude)
            loggedNames.push_back(c->sName);
    const std::vector<std::string> logged = LogFile_.IsOpen() ? loggedColumns() : std::vector<std::string>();

    ColumnsList_.Clear();
    auto add = [this](std::unique_ptr<TColumnInfo> c) {
        // The list's order is the default order: a filtered flow column
        // follows its flow column at once.
        c->iID = c->iPosition = ColumnsList_.Count();
        const std::string name = c->sName;
        ColumnsList_.AddObject(name, std::move(c));
    };
    const TLCDFormLogic* table = flowDetails_ ? flowDetails_() : nullptr;
    const bool filtered = hasFilteredFlow(TMeterLink::link);
    if (table) {
        for (int i = 0; i < TLCDFormLogic::MaxRows; ++i) {
            const TTableRow* row = table->rowmap()[static_cast<std::size_t>(i)];
            if (!row)
                continue;
            auto c = std::make_unique<TColumnInfo>();
            c->sName = row->sParameter;
            c->bBase = true;
            c->iGraphRow = i + 1;
            c->StatusType = CLogInfo::liOther;
            c->oTableInfo = row;
            c->sKind = RowKind(*table, row);
            const bool flow = !row->sUnits.empty();
            if (flow) {
                c->StatusType = CLogInfo::liRate;
                c->sName = FlowColumn;
            }
            add(std::move(c));
            if (flow && filtered) {
                auto f = std::make_unique<TColumnInfo>();
                f->sName = "Filtered Flow (" + row->sUnits + ")";
                f->StatusType = CLogInfo::liFilteredRate;
                f->sKind = "filteredFlow";
                add(std::move(f));
            }
        }
    }
    auto dt = std::make_unique<TColumnInfo>();
    dt->sName = DateTimeColumn;
    dt->StatusType = CLogInfo::liDateTime;
    dt->sKind = "dateTime";
    add(std::move(dt));

    // A column known before keeps its place and tick; a new one follows the
    // column before it in the default order.
    const int count = ColumnsList_.Count();
    std::vector<std::pair<double, int>> keys;
    double last = -1.0, step = 0.0;
    for (int i = 0; i < count; ++i) {
        TColumnInfo* c = column(i);
        const auto known = std::find_if(previous.begin(), previous.end(),
                                        [c](const auto& p) { return c && p.first == c->sKind; });
        if (known != previous.end()) {
            last = static_cast<double>(known - previous.begin());
            step = 0.0;
            if (c)
                c->bInclude = known->second;
            keys.emplace_back(last, i);
        } else {
            step += 1.0 / (count + 1);
            keys.emplace_back(last + step, i);
        }
    }
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (int rank = 0; rank < count; ++rank)
        if (TColumnInfo* c = column(keys[static_cast<std::size_t>(rank)].second))
            c->iPosition = rank;

    std::string missing;
    for (std::size_t k = 0; k < logged.size(); ++k) {
        const TColumnInfo* found = nullptr;
        for (int i = 0; i < ColumnsList_.Count() && !found; ++i)
            if (const TColumnInfo* c = column(i); c && c->sKind == logged[k])
                found = c;
        if (!found || !found->bInclude) {
            missing = k < loggedNames.size() ? loggedNames[k] : logged[k];
            break;
        }
        // The file's header names the old unit: rows in the new one under it
        // would mislead.
        if (k < loggedNames.size() && found->sName != loggedNames[k]) {
            UpdateColumnsGrid();
            stop(TStop::Counting, "Logging has been stopped: the column \"" + loggedNames[k] + "\" now reads \"" +
                            found->sName + "\"");
            return;
        }
    }
    if (missing.empty()) {
        UpdateColumnsGrid();
        return;
    }
    UpdateColumnsGrid();
    stop(TStop::Counting, "Logging has been stopped: the column \"" + missing + "\" is no longer available");
}

void TDataLogPageLogic::UpdateColumnsGrid()
{
    {
        TFlagScope filling(bAutoSetting);
        ColumnsList_.PositionSort();
        std::vector<TColumnRow> rows;
        int included = 0;
        for (int i = 0; i < ColumnsList_.Count(); ++i) {
            TColumnRow row;
            if (TColumnInfo* c = column(i)) {
                c->iPosition = i + 1;
                row.name = c->sName;
                row.include = c->bInclude;
                row.base = c->bBase;
                if (c->bInclude) {
                    c->iID = ++included;
                    row.number = std::to_string(c->iID);
                } else {
                    row.number = "-";
                }
            } else {
                row.name = "Error Reference";
            }
            rows.push_back(std::move(row));
        }
        view_.showColumns(rows);
    }
    DatalogUpdateStatus();
}

void TDataLogPageLogic::ColumnsGridRowMoved(int fromRow, int toRow)
{
    const int count = ColumnsList_.Count();
    if (fromRow < 1 || fromRow > count || toRow < 1 || toRow > count) {
        UpdateColumnsGrid();
        return;
    }
    // The grid shows the sorted list: grid row r holds line r - 1.
    std::vector<int> order(static_cast<std::size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    const int moved = order[static_cast<std::size_t>(fromRow - 1)];
    order.erase(order.begin() + (fromRow - 1));
    order.insert(order.begin() + (toRow - 1), moved);
    for (int r = 0; r < count; ++r)
        if (TColumnInfo* c = column(order[static_cast<std::size_t>(r)]))
            c->iPosition = r + 1;
    UpdateColumnsGrid();
}

void TDataLogPageLogic::ColumnBoxClick(const std::vector<bool>& checked)
{
    if (bAutoSetting)
        return;
    for (int i = 0; i < ColumnsList_.Count() && i < static_cast<int>(checked.size()); ++i)
        if (TColumnInfo* c = column(i))
            c->bInclude = checked[static_cast<std::size_t>(i)];
    ParamChange();
    UpdateColumnsGrid();
}

void TDataLogPageLogic::ParamChange()
{
    if (!bAutoSetting)
        DatalogUpdateStatus();
}

// ---------------------------------------------------------------------------
// Control states

void TDataLogPageLogic::DatalogUpdateStatus()
{
    if (bAutoSetting)
        return;
    SendDebugText("DatalogUpdateStatus");
    const TDataLogControls c = view_.controls();
    const bool logging = DataLoggingActive;

    int included = 0;
    bool dateTimeIncluded = false;
    for (int i = 0; i < ColumnsList_.Count(); ++i)
        if (const TColumnInfo* col = column(i); col && col->bInclude) {
            ++included;
            if (col->StatusType == CLogInfo::liDateTime)
                dateTimeIncluded = true;
        }

    TDataLogControlStates s;
    s.AverageLogBox = c.schedule != CLogSchedule::EverySample && !logging;
    s.NumberSamplesEdit = c.schedule == CLogSchedule::EveryNSamples && !logging;
    s.NumberSecondsEdit = c.schedule == CLogSchedule::EveryTSeconds && !logging;
    s.DateTimeFormatEdit = dateTimeIncluded && !logging;
    s.TitleEdit = c.includeTitle;
    s.FilenameEdit = s.ColumnsGrid = s.ScheduleGroup = s.TitleBox = !logging;

    s.ColumnsGridHint = ColumnsGridBaseHint;
    if (included == 1)
        s.ColumnsGridHint += "\r\nOne column selected so far.";
    else if (included > 1)
        s.ColumnsGridHint += "\r\n" + std::to_string(included) + " columns selected so far.";

    sLogFileName_ = Trim(c.fileName);
    const std::string folder = ExtractFilePath(sLogFileName_);
    const std::string selected = std::string(FilenameBaseHint) + "\r\nCurrent selected file is <" + sLogFileName_ + ">";
    // The hint says what Start will do: the default folder is made then,
    // and a folder that takes no files makes Start fail.
    if (FileBaseName(sLogFileName_).empty())
        s.FilenameEditHint = FilenameBaseHint;
    else if (LogFolderExists(folder) && !FolderWritable(folder))
        s.FilenameEditHint = selected + "\r\nThe folder <" + folder + "> cannot be written to: logging cannot start there";
    else if (LogFolderExists(folder))
        s.FilenameEditHint = selected;
    else if (defaultFolder.Is(folder) && defaultFolder.CanBeMade())
        s.FilenameEditHint = selected + "\r\nThe folder <" + folder + "> does not exist yet: it is made when logging starts";
    else
        s.FilenameEditHint =
            std::string(FilenameBaseHint) + "\r\nCurrently cannot access or create directory <" + folder + ">";
    view_.showControlStates(s);
}

// ---------------------------------------------------------------------------
// Starting and stopping

bool TDataLogPageLogic::ValidateLogFile(const std::string& sFileName, std::string& sMessage, int& iKind)
{
    overwrite_ = false;
    sMessage.clear();
    iKind = 0;
    if (sFileName.empty()) {
        sMessage = "No filename specified";
        iKind = 1;
        return false;
    }
    if (loggedColumns().empty()) {
        sMessage = "No columns selected";
        iKind = 2;
        return false;
    }
    const std::string base = FileBaseName(sFileName);
    if (base.empty()) {
        sMessage = "No Log fileName";
        iKind = 1;
        return false;
    }
    const std::string folder = ExtractFilePath(sFileName);
    if (!LogFolderExists(folder) && !(defaultFolder.Is(folder) && defaultFolder.Make())) {
        sMessage = "Can not access or create directory<" + folder + ">";
        iKind = 1;
        return false;
    }
    // A file the other log writes is not asked about: neither answer would
    // leave both files whole.
    if (const std::string writer = LogWriterOf(sFileName); !writer.empty()) {
        sMessage = LogFileInUseMessage(sFileName, writer);
        iKind = 1;
        return false;
    }
    if (LogFileExists(sFileName)) {
        switch (view_.askExistingFile(ExistingFileQuestion(sFileName))) {
        case CExistingFileAnswer::Append: break;
        case CExistingFileAnswer::Overwrite: overwrite_ = true; return true;
        case CExistingFileAnswer::Cancel: return false;
        }
        // Rows under a header that names other columns, or another unit,
        // would read as what they are not.
        std::string why;
        if (fileHeaderFit(sFileName, view_.controls(), why) == THeaderFit::Differs) {
            if (view_.askOverwriteOrOtherName(AppendRefusedQuestion(sFileName, why)) != CExistingFileAnswer::Overwrite)
                return false;
            overwrite_ = true;
        }
    }
    return true;
}

TDataLogPageLogic::THeaderFit TDataLogPageLogic::fileHeaderFit(const std::string& sFileName,
                                                               const TDataLogControls& controls,
                                                               std::string& why) const
{
    why.clear();
    const bool titled = controls.includeTitle && !Trim(controls.title).empty();
    const std::size_t headerLine = titled ? 1 : 0;
    std::vector<std::string> lines;
    std::uint64_t size = 0;
    std::string error;
    if (ReadLogFileHead(sFileName, headerLine + 1, lines, size, error) != TLogHeadRead::Read)
        return THeaderFit::Unread;
    if (size == 0)
        return THeaderFit::Empty;
    if (lines.size() <= headerLine) {
        why = titled ? "it has no header line after its title" : "it has no header line";
        return THeaderFit::Differs;
    }
    std::vector<std::string> fields;
    if (!CsvSplit(lines[headerLine], fields))
        fields = {lines[headerLine]};
    const std::vector<std::string> now = headerTexts();
    for (std::size_t k = 0; k < std::max(fields.size(), now.size()); ++k) {
        if (k < fields.size() && k < now.size() && fields[k] == now[k])
            continue;
        if (k >= fields.size())
            why = "it has no column \"" + now[k] + "\"";
        else if (k >= now.size())
            why = "its column \"" + fields[k] + "\" is not logged now";
        else
            why = "the column \"" + fields[k] + "\" now reads \"" + now[k] + "\"";
        return THeaderFit::Differs;
    }
    return THeaderFit::Fits;
}

bool TDataLogPageLogic::okStartLogFile(const std::string& sFileName)
{
    // An Overwrite answer empties the file as it opens: nothing is deleted
    // before the new file is sure to be there.
    const bool append = !overwrite_ && LogFileExists(sFileName);
    overwrite_ = false;
    running_ = view_.controls();
    lastError_.clear();
    if (!LogFile_.Open(sFileName, append ? TLogTextFile::TOpenMode::Append : TLogTextFile::TOpenMode::Create,
                       lastError_)) {
        DataLoggingActive = false;
        return false;
    }
    // The file as it is now that it is ours: another writer may have
    // changed it since the question.
    bool titles = !append;
    if (append) {
        std::string why;
        switch (fileHeaderFit(sFileName, running_, why)) {
        case THeaderFit::Empty: titles = true; break;
        case THeaderFit::Differs:
            LogFile_.Close();
            lastError_ = sFileName + ": " + why;
            DataLoggingActive = false;
            return false;
        default: break;
        }
    }
    DataLoggingActive = true;
    loggedHeader_ = headerTexts();
    loggedMeter_ = TMeterLink::link ? TMeterLink::currentMeter() : TMeterKey{};
    loggedConnection_ = TMeterLink::linkGeneration();
    if (titles && !WriteTitles()) {
        LogFile_.Discard();
        DataLoggingActive = false;
        return false;
    }
    return true;
}

std::string TDataLogPageLogic::headerText(const TColumnInfo& c) const
{
    // The unit as the flow details table shows it now: a row in another
    // unit must never land under the old header.
    const TLCDFormLogic* table = flowDetails_ ? flowDetails_() : nullptr;
    const TTableRow* flow = table ? table->flowRow() : nullptr;
    switch (c.StatusType) {
    case CLogInfo::liRate:
        return flow && !flow->sUnits.empty() ? std::string(FlowColumn) + " (" + flow->sUnits + ")" : FlowColumn;
    case CLogInfo::liFilteredRate:
        return flow && !flow->sUnits.empty() ? "Filtered Flow (" + flow->sUnits + ")" : Trim(c.sName);
    case CLogInfo::liOther:
        if (table && c.iGraphRow != -1 && c.iGraphRow < table->rowCount() + 1)
            if (const TTableRow* row = table->rowOfGridRow(c.iGraphRow))
                return Trim(RemoveChar(Trim(row->sParameter), ':'));
        return Trim(RemoveChar(Trim(c.sName), ':'));
    case CLogInfo::liDateTime: break;
    }
    return Trim(RemoveChar(Trim(c.sName), ':'));
}

std::vector<std::string> TDataLogPageLogic::headerTexts() const
{
    std::vector<std::string> names;
    for (int i = 0; i < ColumnsList_.Count(); ++i)
        if (const TColumnInfo* c = column(i); c && c->bInclude)
            names.push_back(headerText(*c));
    return names;
}

bool TDataLogPageLogic::WriteTitles()
{
    const std::string title = Trim(running_.title);
    if (running_.includeTitle && !title.empty() && !LogFile_.WriteLine(CsvField(title), lastError_))
        return false;
    return LogFile_.WriteLine(CsvRecord(headerTexts()), lastError_);
}

std::string TDataLogPageLogic::whyRowsDoNotFit() const
{
    // Another meter behind the link (the cable's and the meter's serials,
    // as the program knows a meter), or this one behind another cable:
    // none of its rows goes into this file.
    if (TMeterLink::link && !loggedMeter_.cableSerial.empty()) {
        const TMeterKey now = TMeterLink::currentMeter();
        const CMeterMatch match = MatchMeter(loggedMeter_, now, TMeterLink::connected);
        if (match == CMeterMatch::Other || match == CMeterMatch::SameOnOtherCable)
            return "Logging has been stopped: the log was started on the meter (" + MeterName(loggedMeter_) + ") and " +
                   MeterChangeText(loggedMeter_, now, match) + "; its rows are not logged";
    }
    // A column whose unit changed (in the program, or in the meter while its
    // cable was out): the header names the old one.
    const std::vector<std::string> now = headerTexts();
    for (std::size_t k = 0; k < now.size() && k < loggedHeader_.size(); ++k)
        if (now[k] != loggedHeader_[k])
            return "Logging has been stopped: the column \"" + loggedHeader_[k] + "\" now reads \"" + now[k] + "\"";
    return {};
}

void TDataLogPageLogic::closeLogFile()
{
    if (!LogFile_.IsOpen())
        return;
    // A file that went away since the last row lost them all: say so now.
    std::string lost;
    const bool there = LogFile_.StillAtItsName(lost);
    std::string error;
    const bool closed = LogFile_.Close(&error);
    DataLoggingActive = false;
    if (!there)
        showError("Error : Can not write to Log file\n" + lost);
    else if (!closed)
        showError("Error : Can not write to Log file\n" + error);
}

void TDataLogPageLogic::StopLogging()
{
    stop(TStop::Counting);
}

void TDataLogPageLogic::StopForSettingsChange(const std::string& told, bool unattended)
{
    // The frames waiting came before the change (it stops the log before
    // anything of it reaches the meter or the table): they are the file's
    // last rows, not frames lost.
    stop(TStop::SettingsChange, {}, told, unattended);
}

void TDataLogPageLogic::stop(TStop how, const std::string& why, const std::string& told, bool unattended)
{
    // The operator's Stop (and a settings change) writes every frame still
    // waiting for the main thread (the rows of a drain under way first); a
    // stop for another reason (a failed write, columns or a meter that
    // changed) cannot write them under the file's header, and counts them.
    if (!batching_)
        flushBatch();
    TWaitingFrames frames;
    {
        std::lock_guard<std::mutex> guard(waitingLock_);
        frames.swap(waiting_);
    }
    std::string changed = why;
    // A settings change has cleared DataLoggingActive just before: nothing
    // new is queued from then on.
    const bool active = how == TStop::SettingsChange ? stopCaption_ : DataLoggingActive.load();
    if (how != TStop::Counting && !batching_ && LogFile_.IsOpen() && active) {
        TFlagScope finishing(finishing_);
        writeFrames(frames, changed);
    }
    // Frames of a later connection are not this file's when the stop says
    // why (another meter, another unit); otherwise their units were never
    // read.
    std::uint64_t notWritten = 0;
    for (const TWaitingFrame& f : frames)
        if (f.connection == loggedConnection_)
            ++notWritten;
        else if (changed.empty())
            ++unknownUnitFrames_;
    DataLoggingActive = false;
    closeLogFile();
    setCaption(false);
    held_ = false;
    setStatus(1, "");
    // The last count shown at once, not at the next refresh.
    refreshStatus(true);
    DatalogUpdateStatus();
    // Told once the page shows it stopped: what stopped it first, then
    // every frame that is not in the file, by why it is not.
    std::vector<std::string> counts;
    // "1 flow frame came ... it ... is", "2 flow frames came ... they ... are".
    auto count = [](std::uint64_t n, const char* one, const char* more) {
        return std::to_string(n) + (n == 1 ? one : more);
    };
    if (const std::uint64_t lost = lostFrames_.exchange(0); lost > 0)
        counts.push_back(count(lost, " flow frame came faster than it could be logged and is not in the file",
                               " flow frames came faster than they could be logged and are not in the file"));
    if (notWritten > 0)
        counts.push_back(count(notWritten, " flow frame waiting to be logged when logging stopped is not in the file",
                               " flow frames waiting to be logged when logging stopped are not in the file"));
    if (const std::uint64_t unknown = std::exchange(unknownUnitFrames_, 0); unknown > 0)
        counts.push_back(count(unknown,
                               " flow frame came after the meter connected again, before its settings were read: "
                               "its units are not known, and it is not in the file",
                               " flow frames came after the meter connected again, before its settings were read: "
                               "their units are not known, and they are not in the file"));
    if (unattended) {
        // Nobody asked for this stop: it is told where nothing waits for an
        // answer.
        for (const std::string& c : counts)
            TLinkOperation::tellUnattended("Logging has stopped. " + c);
        if (!told.empty())
            TLinkOperation::tellUnattended(told);
    } else if (!told.empty()) {
        std::string text = told;
        for (const std::string& c : counts)
            text += "\n" + c;
        platform::ask("", text);
    } else {
        for (const std::string& c : counts)
            showError("Logging has stopped. " + c);
    }
    if (!changed.empty())
        showError(changed);
}

void TDataLogPageLogic::setCaption(bool stop)
{
    stopCaption_ = stop;
    view_.setLoggingCaption(stop ? StopCaption : StartCaption);
}

void TDataLogPageLogic::LoggingBtnClick()
{
    if (stopCaption_) {
        stop(TStop::Writing);
        return;
    }
    sLogFileName_ = Trim(view_.controls().fileName);
    // The log is of the meter connected as the operator asks for it: the
    // questions about the file are answered for that meter, and another
    // one that came meanwhile does not get its rows appended to this one's.
    const TMeterClaim claim = TMeterClaim::now();
    std::string message;
    int kind = 0;
    if (ValidateLogFile(sLogFileName_, message, kind)) {
        if (claim.claims() && !claim.here()) {
            showError(std::string(NotStartedText) + claim.changeText());
        } else if (okStartLogFile(sLogFileName_)) {
            iSampleCount = -1;
            timeorg = now();
            iLogCount = 0;
            {
                // Frames from the one the link holds now on are the log's.
                std::uint64_t number = 0;
                TMeterLink::flowInfo(number);
                std::lock_guard<std::mutex> guard(waitingLock_);
                lastQueued_ = number;
                lostFrames_ = 0;
                unknownUnitFrames_ = 0;
            }
            clear();
            setCaption(true);
            setStatus(0, "Logging sample ...");
            setStatus(1, "");
            refreshStatus(true);
        } else {
            showError("Error : Can not create Log file\n" + lastError_);
        }
    } else if (!message.empty()) {
        showError(message);
    }
    DatalogUpdateStatus();
}

void TDataLogPageLogic::stopAfterFailure(const std::string& text)
{
    DataLoggingActive = false;
    LogFile_.Close();
    StopLogging();
    showError(text);
}

// ---------------------------------------------------------------------------
// Sampling and rows

void TDataLogPageLogic::clear()
{
    iAccCount = 0;
    fAccFlow = 0;
    fAccFilteredFlow = 0;
}

void TDataLogPageLogic::add(const SFlowInfo& info)
{
    ++iAccCount;
    fAccFlow += info.fFlow;
    fAccFilteredFlow += info.fFilteredFlow;
}

namespace {

// A flow details row's value as the log writes it.
template <typename TValue>
std::string loggedText(const TValue& v)
{
    return v.hasValue ? WithDecimalPoint(TLCDFormLogic::FormatValue(v.value)) : v.text;
}

}  // namespace

void TDataLogPageLogic::ProcessFlowFrame(const SFlowInfo& info, std::uint64_t frameNumber, TDateTime at)
{
    if (anyFrame_ && frameNumber == lastFrame_)
        return;
    anyFrame_ = true;
    lastFrame_ = frameNumber;
    ProcessFlowRecord(info, at);
}

void TDataLogPageLogic::ProcessFlowRecord(const SFlowInfo& info)
{
    ProcessFlowRecord(info, now());
}

void TDataLogPageLogic::ProcessFlowRecord(const SFlowInfo& info, TDateTime at)
{
    if (!takesRows())
        return;
    frame_ = info;
    frameTime_ = at;
    if (const TLCDFormLogic* table = flowDetails_ ? flowDetails_() : nullptr)
        for (const TTableRow* row : table->rowmap())
            if (const auto v = row ? table->ValueOf(row, info) : std::nullopt)
                lastValues_[row] = loggedText(*v);
    switch (running_.schedule) {
    case CLogSchedule::EverySample:
        clear();
        add(info);
        writeRow();
        setStatus(1, "");
        break;
    case CLogSchedule::EveryNSamples: {
        const int n = SafeStrToInt(running_.samplesText);
        if (iSampleCount == 0)
            clear();
        if (n - 1 > iSampleCount)
            accumulate(info);
        else
            closeInterval(info);
        break;
    }
    case CLogSchedule::EveryTSeconds: {
        const double t = SafeStrToFloat(running_.secondsText) / 86400.0;
        if (iSampleCount == 0)
            clear();
        // The clock set back: the interval that holds `at`, on the same
        // beat (otherwise no row until the clock has caught up again).
        if (t > 0 && timeorg > at)
            timeorg -= std::ceil((timeorg - at) / t) * t;
        if (timeorg + t <= at) {
            timeorg += t;
            // Records that stalled, or the clock set forward: one row for
            // the intervals passed, not a row per record until caught up.
            if (t > 0 && timeorg + t <= at)
                timeorg += std::floor((at - timeorg) / t) * t;
            closeInterval(info);
        } else {
            accumulate(info);
        }
        break;
    }
    }
}

void TDataLogPageLogic::accumulate(const SFlowInfo& info)
{
    ++iSampleCount;
    add(info);
    setStatus(1, "Accumulating sample " + std::to_string(iSampleCount));
}

void TDataLogPageLogic::closeInterval(const SFlowInfo& info)
{
    // Without averaging the closing record alone makes the row.
    if (!running_.average)
        clear();
    add(info);
    writeRow();
    setStatus(1, "");
    iSampleCount = 0;
}

std::string TDataLogPageLogic::columnValue(const TColumnInfo& c) const
{
    switch (c.StatusType) {
    case CLogInfo::liRate:
        return iAccCount > 0 ? CsvSigDigits(6, static_cast<float>(fAccFlow / static_cast<float>(iAccCount))) : "???";
    case CLogInfo::liFilteredRate:
        return iAccCount > 0 ? CsvSigDigits(6, static_cast<float>(fAccFilteredFlow / static_cast<float>(iAccCount)))
                             : "???";
    case CLogInfo::liOther: {
        const TLCDFormLogic* table = flowDetails_ ? flowDetails_() : nullptr;
        if (!table || c.iGraphRow == -1 || c.iGraphRow >= table->rowCount() + 1)
            return "???";
        const TTableRow* row = table->rowOfGridRow(c.iGraphRow);
        if (!row)
            return "???";
        // The row's value for this frame; where the frame leaves it as it
        // was, what an earlier frame gave, else the table's own text.
        if (const auto v = table->ValueOf(row, frame_))
            return loggedText(*v);
        if (const auto last = lastValues_.find(row); last != lastValues_.end())
            return last->second;
        return row->bHasValue ? WithDecimalPoint(TLCDFormLogic::FormatValue(row->fValue)) : row->sValue;
    }
    case CLogInfo::liDateTime: return FormatDateTime(running_.dateTimeFormat, frameTime_, EnglishDateNames());
    }
    return "Unknown";
}

void TDataLogPageLogic::writeRow()
{
    std::vector<std::string> fields;
    for (int i = 0; i < ColumnsList_.Count(); ++i)
        if (const TColumnInfo* c = column(i); c && c->bInclude)
            fields.push_back(columnValue(*c));
    iSampleCount = 0;
    if (batching_ && takesRows() && LogFile_.IsOpen()) {
        batchText_ += CsvRecord(fields);
        batchText_ += "\r\n";
        ++batchRows_;
        ++iLogCount;
        return;
    }
    WriteLog(CsvRecord(fields));
    if (!LogFile_.IsOpen())
        return;
    ++iLogCount;
    showRowCount();
}

bool TDataLogPageLogic::takesRows() const
{
    return DataLoggingActive || finishing_;
}

void TDataLogPageLogic::writeGapRow()
{
    std::vector<std::string> fields;
    for (int i = 0; i < ColumnsList_.Count(); ++i)
        if (const TColumnInfo* c = column(i); c && c->bInclude)
            fields.push_back(GapText);
    WriteLog(CsvRecord(fields));
}

void TDataLogPageLogic::WriteLog(const std::string& sLine)
{
    if (!takesRows()) {
        closeLogFile();
        return;
    }
    if (!LogFile_.IsOpen())
        return;
    std::string error;
    if (!LogFile_.WriteLine(sLine, error))
        stopAfterFailure("Error : Can not write to Log file\n" + error);
}
