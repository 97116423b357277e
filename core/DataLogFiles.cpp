/*
 * Writes and reads the operator's two log files. TLogTextFile wraps a TWrittenFile: Open works out
 * whether an appended file needs a leading line break, and every Write first checks with fstat and
 * stat that the open file still sits at its name. Free functions read a log's first lines, place
 * plain file names in a default folder, build and split comma-separated records, and build the
 * diagnostic log's header and hexadecimal record lines, each record scrambled from a seed that is
 * its own time key and read back by the same steps in reverse.
 */
#include "core/DataLogFiles.h"

#include "core/FormatSettings.h"
#include "core/ReadPath.h"
#include "core/Scrambler.h"

#include "platform/Platform.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <locale>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives "<name>: <system's text for err>", the form every reason in this file takes.
std::string Reason(const std::string& fileName, int err)
{
    return fileName + ": " + std::strerror(err);
}

// An empty text counts as all hexadecimal.
bool AllHex(std::string_view text)
{
    return text.find_first_not_of("0123456789ABCDEFabcdef") == std::string_view::npos;
}

}  // namespace

// ---------------------------------------------------------------------------
// The file

TLogTextFile::~TLogTextFile()
{
    Close();
}

bool TLogTextFile::Open(const std::string& fileName, TOpenMode mode, std::string& error)
{
    // Closing first lets one object be reopened on another file without leaking the earlier
    // handle.
    Close();
    if (!file_.Open(fileName, mode == TOpenMode::Append ? TWriteOpen::Append : TWriteOpen::Create, error))
        return false;
    lineBreakDue_ = false;
    const off_t size = file_.SizeAtOpen();
    // Only an appended file with content can lack a final line break; a created file starts empty.
    if (mode == TOpenMode::Append && size > 0) {
        // Does the file end in a line break? Read through a second handle:
        // the writing one is write-only.
        TReadFile reader;
        std::string unread;
        // A failed or short read assumes the file ends in a line break, so nothing extra is
        // written.
        char last = '\n';
        std::size_t got = 0;
        if (!reader.Open(fileName, TReadKind::LogFile, unread) ||
            !reader.ReadAt(&last, 1, static_cast<std::uint64_t>(size - 1), got, unread) || got != 1)
            last = '\n';
        lineBreakDue_ = last != '\n';
    }
    // fd_ is set only after a successful open; fd_ >= 0 is the open state that IsOpen, Close and
    // StillAtItsName test.
    fd_ = file_.fd();
    fileName_ = fileName;
    return true;
}

bool TLogTextFile::StillAtItsName(std::string& error) const
{
    if (fd_ < 0) {
        // An empty name means nothing was ever opened; a kept name means the file was opened and
        // has since been closed or discarded.
        error = fileName_.empty() ? std::string("No log file is open") : fileName_ + ": the file is not open";
        return false;
    }
    struct stat open {};
    if (::fstat(fd_, &open) != 0) {
        error = Reason(fileName_, errno);
        return false;
    }
    // Only a file on disk can be looked for again under its name.
    if (!S_ISREG(open.st_mode))
        return true;
    // Another file under the name tells a replacement (a file renamed over
    // it, or made new after ours went); no file there, a deletion (ours has
    // no name left) or a move (it lives on under another name).
    struct stat named {};
    const bool nameTaken = ::stat(fileName_.c_str(), &named) == 0;
    if (nameTaken && named.st_dev == open.st_dev && named.st_ino == open.st_ino && open.st_nlink > 0)
        return true;
    // The four messages follow the two facts: name taken with our link count 0 means replaced;
    // taken with links left means moved and the name reused; name free with count 0 means deleted;
    // otherwise moved or renamed.
    if (nameTaken && open.st_nlink == 0)
        error = fileName_ + ": the file has been replaced by another file; what was logged to it is lost, "
                            "and the file now under its name is not the log";
    else if (nameTaken)
        error = fileName_ + ": the file has been moved away and another file has taken its name; what was "
                            "logged is in the moved file";
    else if (open.st_nlink == 0)
        error = fileName_ + ": the file has been deleted; what was logged to it is lost";
    else
        error = fileName_ + ": the file has been moved away or renamed; what was logged to it is under its new name";
    return false;
}

bool TLogTextFile::Write(std::string_view text, std::string& error)
{
    // Checked before every write, so text is never written to a file the operator can no longer
    // find under its name.
    if (!StillAtItsName(error))
        return false;
    std::string joined;
    // The break and the text go out as one write; when that write fails, lineBreakDue_ stays set
    // and the break is tried again with the next write.
    if (lineBreakDue_) {
        joined = "\r\n";
        joined.append(text);
        text = joined;
    }
    if (!file_.WriteWhole(text, error))
        return false;
    lineBreakDue_ = false;
    return true;
}

bool TLogTextFile::WriteLine(std::string_view line, std::string& error)
{
    std::string text;
    text.reserve(line.size() + 2);
    text.append(line);
    text += "\r\n";
    // Goes through Write, so it also gets the name check and any pending break: line "a" with a
    // break due writes "\r\na\r\n".
    return Write(text, error);
}

void TLogTextFile::Discard()
{
    // fd_ is cleared first, so a later Close, or the destructor's, returns at once without
    // touching file_.
    fd_ = -1;
    file_.Discard();
}

bool TLogTextFile::Close(std::string* error)
{
    if (fd_ < 0)
        return true;
    // Reset before closing, so the file counts as closed even when closing reports a failure.
    fd_ = -1;
    return file_.Close(error);
}

bool LogFileExists(const std::string& fileName)
{
    struct stat st {};
    // An empty name is false without asking the system; anything at the name other than a folder
    // counts, devices included.
    return !fileName.empty() && ::stat(fileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

TLogHeadRead ReadLogFileHead(const std::string& fileName, std::size_t maxLines, std::vector<std::string>& lines,
                             std::uint64_t& fileSize, std::string& error, std::size_t maxBytes)
{
    lines.clear();
    fileSize = 0;
    error.clear();
    TReadFile file;
    if (!file.Open(fileName, TReadKind::LogFile, error)) {
        // Telling NotRegular apart lets the caller leave that case for the save path to refuse, as
        // the header describes.
        return file.Refusal() == TReadRefusal::NotRegular ? TLogHeadRead::NotRegular : TLogHeadRead::Failed;
    }
    fileSize = file.Size();
    std::string text;
    // The buffer is the smaller of the cap and the size at open; data the file gains afterwards is
    // not read.
    text.resize(std::min<std::uint64_t>(maxBytes, fileSize));
    std::size_t got = 0;
    while (got < text.size()) {
        std::size_t n = 0;
        // Reads at offset `got` and loops, since one read may return fewer bytes than asked.
        if (!file.ReadAt(text.data() + got, text.size() - got, got, n, error))
            return TLogHeadRead::Failed;
        // Zero bytes means the file is now shorter than at open; the text is cut to what arrived.
        if (n == 0)
            break;
        got += n;
    }
    file.Close();
    text.resize(got);
    // Whether the text read is the whole file: its last line is whole.
    const bool whole = got >= fileSize;
    std::size_t at = 0;
    while (lines.size() < maxLines && at < text.size()) {
        const std::size_t end = text.find('\n', at);
        // An unfinished last line of a capped read is dropped: with maxBytes 5 and file
        // "ab\ncdef\n" only "ab" is returned.
        if (end == std::string::npos && !whole)
            break;
        std::string line = text.substr(at, (end == std::string::npos ? text.size() : end) - at);
        // Only a CR right before the LF is removed, so both CR LF and LF end a line.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        // A whole file's last line without a line end is kept, and the scan stops there.
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return TLogHeadRead::Read;
}

bool LogFolderExists(const std::string& folder)
{
    // An empty folder names the current one and counts as existing without a stat.
    if (folder.empty())
        return true;
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---------------------------------------------------------------------------
// The default folder

namespace {

std::string WithoutClosingSlashes(std::string folder)
{
    // A size above 1 keeps a lone "/" as the root: "logs//" becomes "logs", "/" stays "/".
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

}  // namespace

TDefaultLogFolder::TDefaultLogFolder(std::string path) : path_(WithoutClosingSlashes(std::move(path))) {}

TDefaultLogFolder TDefaultLogFolder::BesideProgram(const std::string& name)
{
    return TDefaultLogFolder(platform::writableProgramFolder() + "/" + name);
}

bool TDefaultLogFolder::Is(const std::string& folder) const
{
    // Only the strings are compared, nothing is resolved: "./CSV" does not name "CSV"; a folder
    // with an empty path names nothing.
    return !path_.empty() && WithoutClosingSlashes(folder) == path_;
}

bool TDefaultLogFolder::Make() const
{
    if (path_.empty())
        return false;
    if (!LogFolderExists(path_)) {
        std::error_code error;
        // The error code is not looked at; whether the folder now exists is checked afresh below.
        std::filesystem::create_directories(path_, error);
    }
    return LogFolderExists(path_);
}

bool TDefaultLogFolder::CanBeMade() const
{
    if (path_.empty())
        return false;
    std::error_code error;
    std::filesystem::path at = std::filesystem::absolute(path_, error);
    if (error)
        return false;
    // Walks up the absolute path to the nearest existing ancestor; reaching a path that is its own
    // parent with nothing found gives false.
    while (!at.empty() && !std::filesystem::exists(at, error)) {
        if (at == at.parent_path())
            return false;
        at = at.parent_path();
    }
    // That ancestor must be a folder granting write and search, which adding folders beneath it
    // needs.
    return std::filesystem::is_directory(at, error) && ::access(at.c_str(), W_OK | X_OK) == 0;
}

std::string TDefaultLogFolder::Place(const std::string& fileName) const
{
    // A name holding any "/" keeps its own folder: with path "/x/CSV", "a.csv" becomes
    // "/x/CSV/a.csv" but "b/a.csv" is returned as is.
    if (path_.empty() || fileName.empty() || fileName.find('/') != std::string::npos)
        return fileName;
    return path_ + "/" + fileName;
}

// ---------------------------------------------------------------------------
// Comma-separated values

std::string CsvField(std::string_view text)
{
    // A field with none of the four characters goes out unchanged; `a"b` becomes `"a""b"` and
    // `a,b` becomes `"a,b"`.
    if (text.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(text);
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string CsvRecord(const std::vector<std::string>& fields)
{
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += ',';
        line += CsvField(fields[i]);
    }
    return line;
}

bool CsvSplit(std::string_view line, std::vector<std::string>& fields)
{
    fields.clear();
    std::string field;
    std::size_t i = 0;
    for (;;) {
        field.clear();
        // A quoted field runs to its closing quote, so commas and CR LF inside it belong to the
        // field.
        if (i < line.size() && line[i] == '"') {
            ++i;
            for (;;) {
                if (i >= line.size())
                    return false;
                if (line[i] == '"') {
                    // A doubled quote inside quotes stands for one quote character.
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += line[i++];
            }
            // After a closing quote only a comma or the line's end may follow: `"x"y` is false.
            if (i < line.size() && line[i] != ',')
                return false;
        } else {
            const std::size_t end = std::min(line.find(',', i), line.size());
            field.assign(line.substr(i, end - i));
            // A quote inside an unquoted field is something CsvRecord never writes.
            if (field.find('"') != std::string::npos)
                return false;
            i = end;
        }
        fields.push_back(field);
        // An empty line gives one empty field, and a closing comma gives a last empty field: "a,"
        // gives "a" and "".
        if (i >= line.size())
            return true;
        ++i;  // the comma
    }
}

std::string WithDecimalPoint(std::string text)
{
    // Only the user's separator is turned into "."; with "." already the separator the text is
    // returned untouched.
    const char separator = FormatSettings().DecimalSeparator;
    if (separator != '.')
        for (char& c : text)
            if (c == separator)
                c = '.';
    return text;
}

std::string CsvSigDigits(int n, double value)
{
    return WithDecimalPoint(SigDigitsStr(n, value));
}

std::string CsvFixed(double value, int decimals)
{
    return WithDecimalPoint(FormatFixed(value, decimals));
}

const TDateNames& EnglishDateNames()
{
    // Built once from the classic locale on the first call and shared after that.
    static const TDateNames names = DateNamesOf(std::locale::classic());
    return names;
}

// ---------------------------------------------------------------------------
// The diagnostic data log

std::string XlfFormatLine(std::size_t recordSize)
{
    // A recordSize of 2136 (hexadecimal 0858) gives "3.2(1.0) : Size 0858".
    return std::string("3.2(") + "1" + "." + "0" + ") : Size " +
           HexDigits(static_cast<std::uint32_t>(recordSize), 4);
}

std::string XlfHeader(const TIniFile* configuration, TDateTime created, const std::string& formatLine)
{
    std::string text;
    auto line = [&text](const std::string& s) {
        // Each line is converted to Latin-1 before its CR LF, for the reader of 8-bit text.
        text += Utf8ToLatin1(s);
        text += "\r\n";
    };
    if (configuration) {
        line(XlfInitialisationStart);
        for (const std::string& section : configuration->ReadSections()) {
            line("[" + section + "]");
            for (const auto& [key, value] : configuration->ReadSectionValues(section))
                line(key + "=" + value);
            // An empty line closes each section, and the one after the loop adds a further line
            // after the last.
            line("");
        }
        line("");
    }
    line(XlfLoggingStart);
    line(XlfCreatedPrefix + FormatDateTime(XlfCreatedPattern, created, EnglishDateNames()));
    line(formatLine);
    return text;
}

void XlfTimeKey(TDateTime when, std::uint32_t& key, int& milliseconds)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
    // A time that cannot be decoded gives key 0 and milliseconds 0.
    if (!DecodeDateTime(when, year, month, day, hour, minute, second, ms)) {
        key = 0;
        milliseconds = 0;
        return;
    }
    TDateTime whole = 0;
    // Re-encoding with 0 milliseconds keeps whole seconds in the key, while ms comes from the same
    // decoding: 14:03:07.042 gives the key of 14:03:07 and 42.
    if (!TryEncodeDateTime(year, month, day, hour, minute, second, 0, whole)) {
        key = 0;
        milliseconds = 0;
        return;
    }
    key = DateTimeToSDateTime(whole);
    milliseconds = ms;
}

std::string XlfRecordLine(TDateTime when, const void* record, std::size_t size, TScrambler* scrambler)
{
    std::uint32_t key = 0;
    int ms = 0;
    XlfTimeKey(when, key, ms);

    // The record is copied, so scrambling never changes the caller's buffer.
    std::vector<std::uint8_t> bytes(static_cast<const std::uint8_t*>(record),
                                    static_cast<const std::uint8_t*>(record) + size);
    if (scrambler) {
        // Re-seeding for each line lets any line be unscrambled on its own from its key.
        scrambler->Initialise(key);
        scrambler->BlockEncode(bytes.data(), bytes.data(), bytes.size());
    }

    std::string line;
    // 8 key digits, ".", 3 millisecond digits and ":" make 13 characters, then two digits per byte
    // and CR LF: 3 bytes give 21 characters.
    line.reserve(13 + 2 * size + 2);
    line += HexDigits(key, 8);
    line += '.';
    // Three digits with leading zeros: 42 milliseconds become "042".
    line += static_cast<char>('0' + ms / 100 % 10);
    line += static_cast<char>('0' + ms / 10 % 10);
    line += static_cast<char>('0' + ms % 10);
    line += ':';
    // Records are far below BytesToHex's 64 KB limit; a larger block goes
    // in pieces.
    for (std::size_t at = 0; at < bytes.size(); at += 0xFFFF)
        line += BytesToHex(bytes.data() + at, static_cast<std::uint16_t>(std::min<std::size_t>(0xFFFF, bytes.size() - at)));
    line += "\r\n";
    return line;
}

bool XlfReadRecordLine(std::string_view line, TScrambler* scrambler, std::uint32_t& key, int& milliseconds,
                       std::vector<std::uint8_t>& bytes)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    // The 13-character prefix must be present and the rest an even number of digits; a line of
    // exactly 13 characters holds zero bytes.
    if (line.size() < 13 || line[8] != '.' || line[12] != ':' || (line.size() - 13) % 2 != 0)
        return false;
    if (!AllHex(line.substr(0, 8)) || !AllHex(line.substr(13)))
        return false;
    const std::uint32_t k = HexToInt(line.substr(0, 8));
    int ms = 0;
    for (int i = 9; i < 12; ++i) {
        const char c = line[static_cast<std::size_t>(i)];
        if (c < '0' || c > '9')
            return false;
        ms = ms * 10 + (c - '0');
    }
    std::vector<std::uint8_t> out((line.size() - 13) / 2);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>(HexToInt(line.substr(13 + 2 * i, 2)));
    if (scrambler) {
        // Seeded with the line's own key, the same way XlfRecordLine seeds before scrambling.
        scrambler->Initialise(k);
        scrambler->BlockEncode(out.data(), out.data(), out.size());
    }
    // The outputs are set only here, so every false return leaves key, milliseconds and bytes as
    // they were.
    key = k;
    milliseconds = ms;
    bytes = std::move(out);
    return true;
}
