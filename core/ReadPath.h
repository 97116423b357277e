// The one way the program opens a file it did not make itself for reading,
// as core/SavePath.h is the one way it writes. Every reader of a named file
// (settings and other ini files, the service PIN file, the required file
// list, configuration files, firmware images, logs and their archive) goes
// through it, so none of them can hang or run out of memory on what an
// operator or an installation put at the name:
//  - only a regular file is read: a named pipe, a device, a socket or a
//    folder is refused with a message naming the file, and nothing here
//    ever blocks (a name that is no regular file is not opened at all, the
//    open itself does not wait for a pipe's writer, and what was opened is
//    looked at again before any byte is read);
//  - each kind of file has a size cap far above any real file of its kind:
//    a larger file is refused before it is read, and one that grows past the
//    cap while it is read is refused too.
//
// Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What a file is read as; each has its cap (ReadCap).
enum class TReadKind {
    SettingsFile,      // ini files: user settings, scrambler keys
    ServicePinFile,    // "ServicePIN.ini" beside the program
    RequiredFileList,  // "RequiredFiles.txt" beside the program
    ConfigurationFile, // sensor specification and binary settings files
    FirmwareImage,     // Intel HEX, ".XBN", ".TTF", ".cyacd" and other images
    LogFile,           // data and information logs, and the log archive
};

// The largest file of the kind that is read, in bytes.
std::uint64_t ReadCap(TReadKind kind);
// The kind as the operator knows it ("settings file").
const char* ReadKindName(TReadKind kind);

// Why a file was not read.
enum class TReadRefusal {
    None,
    Missing,    // nothing at the name
    NotRegular, // a named pipe, a device, a socket, a folder
    TooLarge,   // larger than the kind's cap
    Failed,     // the system refused to open or read it
};

// A file open for reading through the read path. Move-only.
class TReadFile {
public:
    TReadFile() = default;
    ~TReadFile();
    TReadFile(const TReadFile&) = delete;
    TReadFile& operator=(const TReadFile&) = delete;
    TReadFile(TReadFile&& other) noexcept;
    TReadFile& operator=(TReadFile&& other) noexcept;

    // Opens the file when it is a regular file within the kind's cap; a file
    // open already is closed first. False with the reason (naming the file)
    // and Refusal() telling why.
    bool Open(const std::string& fileName, TReadKind kind, std::string& error);
    // Up to `count` bytes from the current position into `to`; `got` is 0 at
    // the end of the file. False with the reason when the system refuses the
    // read or the bytes read pass the cap (a file that grows while read).
    bool Read(char* to, std::size_t count, std::size_t& got, std::string& error);
    // Up to `count` bytes from offset `at`, the position unchanged; stops at
    // the cap as Read does.
    bool ReadAt(char* to, std::size_t count, std::uint64_t at, std::size_t& got, std::string& error);
    void Close();

    bool IsOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // The size fstat gave when it was opened.
    std::uint64_t Size() const { return size_; }
    TReadRefusal Refusal() const { return refusal_; }
    const std::string& FileName() const { return fileName_; }

private:
    bool Refuse(TReadRefusal why, std::string message, std::string& error);
    bool PastCap(std::uint64_t end, std::string& error);

    int fd_ = -1;
    std::string fileName_;
    TReadKind kind_ = TReadKind::SettingsFile;
    std::uint64_t size_ = 0;
    std::uint64_t read_ = 0;
    TReadRefusal refusal_ = TReadRefusal::None;
};

// The whole file's bytes, read through TReadFile. False with the reason,
// `text` empty and `refusal` (when given) telling why.
bool ReadOutsideFile(const std::string& fileName, TReadKind kind, std::string& text, std::string& error,
                     TReadRefusal* refusal = nullptr);

// What the operator is told when a name that is no regular file is refused
// for reading (`what`: "a named pipe", "a device" ...).
std::string NotReadableFileMessage(const std::string& fileName, const std::string& what);
// What the operator is told when a file is larger than its kind's cap.
std::string TooLargeFileMessage(const std::string& fileName, TReadKind kind);
