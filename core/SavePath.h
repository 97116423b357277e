// The one way the program opens a file for writing. Every writer goes
// through it (the two data logs, the information log, settings and
// configuration files, firmware images), so none of them can miss its rules:
//  - a file another writer of this program holds is refused, under whatever
//    name it is given (core/OpenLogFiles.h: files are known by device and
//    inode), and the refusal names the holder;
//  - a file another program holds is refused too: a file held open for
//    writing carries an advisory lock (flock, exclusive) for as long as it is
//    open, and every open and save here takes or tests it first;
//  - only a regular file is written: a named pipe, a device, a socket or a
//    folder at the name is refused with a message, and nothing here ever
//    blocks on opening (the name is looked at first, and the open itself
//    does not wait for a pipe's reader);
//  - a file held open (a log) is written at its end only (O_APPEND): when
//    something outside empties it, the next write lands at its new end and
//    never leaves a hole of zero bytes before it.
// Nothing is emptied, replaced or cut before the claim and the lock are
// held.
//
// Any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>

enum class TWriteOpen { Append, Create };

// A file held open for writing through the save path: claimed for its
// writer in this program and locked against other programs until it is
// closed.
class TWrittenFile {
public:
    // `writer`: who writes the file, as the operator knows it ("the Data
    // Logging page").
    explicit TWrittenFile(std::string writer) : writer_(std::move(writer)) {}
    ~TWrittenFile();
    TWrittenFile(const TWrittenFile&) = delete;
    TWrittenFile& operator=(const TWrittenFile&) = delete;

    // Opens (Append) or makes new and empties (Create) the file; a file open
    // already is closed first. False with the reason, the file untouched,
    // when it is not a regular file, another writer of this program or
    // another program holds it, or the system refuses it.
    bool Open(const std::string& fileName, TWriteOpen mode, std::string& error);
    // Writes the text at the file's end, whole or not at all: a write the
    // system takes only part of is cut off again. False with the reason
    // ("<name>: <system's text>" and what became of the part written).
    bool WriteWhole(std::string_view text, std::string& error);
    // Closes the file and gives back its claim and lock; False with the
    // system's reason when the close reports a failure.
    bool Close(std::string* error = nullptr);

    // Closes the file and, when this open made it or emptied it and nothing
    // has been written to it since, removes it: a start that failed leaves
    // no empty file behind.
    void Discard();

    bool IsOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& FileName() const { return fileName_; }
    const std::string& Writer() const { return writer_; }
    // The size of the file when it was opened.
    off_t SizeAtOpen() const { return sizeAtOpen_; }

private:
    std::string writer_;
    std::string fileName_;
    int fd_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    off_t sizeAtOpen_ = 0;
    // This open made the file or emptied it.
    bool madeNew_ = false;
};

// Writes a whole file: the parts one after the other into a temporary beside
// it, then renamed into place (through a symbolic link, the file it points
// at is replaced), so a failed write leaves an earlier file as it was. The
// file is refused as TWrittenFile::Open refuses it. False with the reason;
// `nothingMade` (when given) tells a file refused or a temporary that could
// not be made from a write that failed.
struct TSavePart {
    const void* data;
    std::size_t size;
};
bool SaveWholeFile(const std::string& fileName, std::span<const TSavePart> parts, const std::string& writer,
                   std::string& error, bool* nothingMade = nullptr);
bool SaveWholeFile(const std::string& fileName, std::string_view text, const std::string& writer, std::string& error,
                   bool* nothingMade = nullptr);

// What the operator is told when a file is refused because another program
// holds it.
std::string FileHeldElsewhereMessage(const std::string& fileName);
// What is at the name when it is not a regular file ("a named pipe", "a
// device" ...), or empty for a regular file or none.
std::string NotRegularFileKind(const std::string& fileName);
// What the operator is told when a file is refused because it is no regular
// file.
std::string NotRegularFileMessage(const std::string& fileName, const std::string& kind);
