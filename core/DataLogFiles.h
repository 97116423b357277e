// The two data log files the operator can write, without any window:
//  - the data logging page's comma-separated file (".CSV"): RFC 4180
//    fields, "." as the decimal point whatever the user's separator, CR LF
//    line ends, UTF-8;
//  - the diagnostic data log (".XLF"): a short text header, optionally the
//    meter's binary configuration as ini lines, then one line per record
//    holding the record scrambled and written out in hexadecimal. Another
//    program reads these files, so their layout is fixed:
//
//      :INITIALISATION START =========      (only with a configuration)
//      [Section]                            (the ini lines of the settings)
//      Key=Value
//      <empty line after each section, and one more after the last>
//      :LOGGING START ================
//      Log File created : 14:03:07 Tuesday 25 December 2018
//      3.2(1.0) : Size 2136
//      1C9B80C7.042:<17004 hexadecimal digits>
//
//    A record line is the packed date and time of the write (8 upper-case
//    hexadecimal digits), ".", its milliseconds (3 digits), ":", and the
//    record's bytes, first byte first, as two upper-case digits each. The
//    scrambler starts afresh for each record with the line's own time key as
//    its seed, so a line can be read back alone with the log's key; two
//    records of one second therefore share their key stream.
//
// TLogTextFile is the file both are written to: opened to append to (after
// the last line, adding the line break the file may lack) or made new (an
// existing one is emptied), every write handed to the system at once, so a
// full disk or a lost device shows at the write that failed, with the
// system's reason. Each write is whole or not at all: one the system takes
// only part of is cut off again, so the file ends in its last whole line.
// Before each write the file at the name is checked to be still the one
// open: a log deleted, moved away or replaced under its name fails the
// write (nothing would ever reach the file the operator looks for).
// The file is opened through the save path (core/SavePath.h): claimed for
// its writer in this program and locked against other programs, refused
// before anything is emptied when another writer holds it or when it is no
// regular file, and always written at its end.
//
// Day and month names in the files are English, whatever the user's locale:
// a reader of the file must not depend on the machine that wrote it.
//
// Not shared between threads: callers that write from several threads hold
// their own lock.
#pragma once

#include "core/DateTimeFormat.h"
#include "core/DqtUtils.h"
#include "core/IniFile.h"
#include "core/SavePath.h"

#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TScrambler;

// ---------------------------------------------------------------------------
// The file

class TLogTextFile {
public:
    enum class TOpenMode { Append, Create };

    // `writer`: who writes the file, as the operator knows it (named when
    // another log or save wants the same file).
    explicit TLogTextFile(std::string writer = "a data log") : file_(std::move(writer)) {}
    ~TLogTextFile();
    TLogTextFile(const TLogTextFile&) = delete;
    TLogTextFile& operator=(const TLogTextFile&) = delete;

    // Opens the file; a file open already is closed first. False with the
    // reason ("<name>: <system's text>") when it cannot be opened, or when
    // another log writes it (then it is left as it is, not emptied).
    bool Open(const std::string& fileName, TOpenMode mode, std::string& error);
    // The text as it stands; WriteLine adds CR LF. False with the reason
    // when the file is no longer the one at its name, or when the system
    // took less than all of it (what it took is cut off again); the file
    // stays open.
    bool Write(std::string_view text, std::string& error);
    bool WriteLine(std::string_view line, std::string& error);
    // False with the reason when the system reports a failure on closing.
    bool Close(std::string* error = nullptr);
    // Closes the file, and removes it when this open made it new (or
    // emptied it) and nothing was written since: a start that failed leaves
    // no empty file.
    void Discard();

    // The file open is still the one at its name (not deleted, moved away
    // or replaced); False with the reason, naming the file.
    bool StillAtItsName(std::string& error) const;

    bool IsOpen() const { return fd_ >= 0; }
    const std::string& FileName() const { return fileName_; }

    const std::string& Writer() const { return file_.Writer(); }

private:
    // Opened through the save path: claimed, locked, appended to.
    TWrittenFile file_;
    int fd_ = -1;
    std::string fileName_;
    // An appended file did not end in a line break: one goes first.
    bool lineBreakDue_ = false;
};

// Something other than a folder exists under this name (a file the log would
// append to, or a device).
bool LogFileExists(const std::string& fileName);

// The first lines of a log about to be appended to (its title and header),
// read as every outside file is read: only a regular file (anything else at
// the name is left for the save path to refuse), opened without waiting (a
// named pipe gives no reader's block), fstat'ed before any read, and at most
// `maxBytes` of it. Each line without its line end (LF or CR LF); a last
// line cut off by the cap is left out, one the file ends in is kept.
enum class TLogHeadRead { Read, NotRegular, Failed };
inline constexpr std::size_t LogHeadMaxBytes = 64 * 1024;
TLogHeadRead ReadLogFileHead(const std::string& fileName, std::size_t maxLines, std::vector<std::string>& lines,
                             std::uint64_t& fileSize, std::string& error, std::size_t maxBytes = LogHeadMaxBytes);
// The folder exists (an empty folder is the current one).
bool LogFolderExists(const std::string& folder);

// The folder a log's plain file name goes to: one of its own beside the
// program ("CSV" for the data logging page's files), in the user's data
// folder when the program's folder takes no files. It is made when a log
// starts in it, or the file dialog opens in it, while it is missing. Both
// logs keep one.
//
//     TDefaultLogFolder folder = TDefaultLogFolder::BesideProgram("CSV");
//     if (folder.Is(ExtractFilePath(name)) && !folder.Make()) ...   // "Can not access ..."
class TDefaultLogFolder {
public:
    TDefaultLogFolder() = default;
    explicit TDefaultLogFolder(std::string path);
    // platform::writableProgramFolder() + "/" + name.
    static TDefaultLogFolder BesideProgram(const std::string& name);

    // The folder, without a closing "/" (empty: none).
    const std::string& Path() const { return path_; }
    // `folder` names this one (closing "/"s aside).
    bool Is(const std::string& folder) const;
    // Made when missing; False when it cannot be made (or there is none).
    bool Make() const;
    // It exists, or the nearest folder on its way up that exists takes new
    // folders.
    bool CanBeMade() const;
    // A name without a folder, in this one (the name as it was when there is
    // none, or when it has a folder of its own).
    std::string Place(const std::string& fileName) const;

private:
    std::string path_;
};

// ---------------------------------------------------------------------------
// Comma-separated values

// The field as RFC 4180 writes it: quoted, its quotes doubled, when it holds
// a comma, a double quote, CR or LF; otherwise as it stands.
std::string CsvField(std::string_view text);
// The fields joined by ",", each through CsvField.
std::string CsvRecord(const std::vector<std::string>& fields);
// A line of fields back (a record of one line, without its line end): False
// for a line CsvRecord never writes (a quote inside an unquoted field, text
// after a closing quote, a quote left open).
bool CsvSplit(std::string_view line, std::vector<std::string>& fields);
// A number text of the user's format with "." as its decimal point (the
// number routines write no thousands separators).
std::string WithDecimalPoint(std::string text);
// SigDigitsStr and FormatFixed with "." as the decimal point.
std::string CsvSigDigits(int n, double value);
std::string CsvFixed(double value, int decimals);

// The English day and month names the files use.
const TDateNames& EnglishDateNames();

// ---------------------------------------------------------------------------
// The diagnostic data log

inline constexpr const char* XlfInitialisationStart = ":INITIALISATION START =========";
inline constexpr const char* XlfLoggingStart = ":LOGGING START ================";
inline constexpr const char* XlfCreatedPrefix = "Log File created : ";
inline constexpr const char* XlfCreatedPattern = "hh:nn:ss dddd dd mmmm yyyy";
// The name of the in-memory ini file the configuration is written into
// (never a file on disk).
inline constexpr const char* XlfConfigurationIniName = "$$$TMP_BCF$$$";

// "3.2(1.0) : Size " + the record size as four upper-case hexadecimal digits.
std::string XlfFormatLine(std::size_t recordSize);
// Header lines 1 to 4 of a new log, each ending in CR LF: the configuration
// block when `configuration` is given, the logging start, the creation time
// and `formatLine`. 8-bit text (Latin-1), as the reader expects.
std::string XlfHeader(const TIniFile* configuration, TDateTime created, const std::string& formatLine);

// The time key of a record written at `when`: its packed date and time with
// the milliseconds dropped (fields taken from one decoding, so a rounding up
// to the next second moves the key too), and those milliseconds.
void XlfTimeKey(TDateTime when, std::uint32_t& key, int& milliseconds);
// One record line with its CR LF. With a scrambler the bytes are scrambled
// after it is re-seeded with the line's time key; without one they are
// written as they are.
std::string XlfRecordLine(TDateTime when, const void* record, std::size_t size, TScrambler* scrambler);

// Reads a record line back (with or without its line end): its time key,
// milliseconds and bytes, unscrambled when a scrambler is given. False for a
// line that is not a record line.
bool XlfReadRecordLine(std::string_view line, TScrambler* scrambler, std::uint32_t& key, int& milliseconds,
                       std::vector<std::uint8_t>& bytes);
