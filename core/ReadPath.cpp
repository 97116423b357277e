#include "core/ReadPath.h"

#include "core/SavePath.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;

std::string Reason(const char* what, const std::string& fileName, int err)
{
    return std::string(what) + " <" + fileName + ">: " + std::strerror(err);
}

// What is at the name, as the messages say it.
std::string WhatIsThere(const std::string& fileName)
{
    std::string kind = NotRegularFileKind(fileName);
    return kind.empty() ? std::string("not a file") : kind;
}

}  // namespace

std::uint64_t ReadCap(TReadKind kind)
{
    // Each far above the largest real file of its kind, so that only what is
    // no such file at all meets it.
    switch (kind) {
    case TReadKind::SettingsFile:
        return 16 * MiB;   // a settings file is a few kilobytes
    case TReadKind::ServicePinFile:
        return 64 * KiB;   // two lines of hexadecimal
    case TReadKind::RequiredFileList:
        return 4 * MiB;    // one line per installed file
    case TReadKind::ConfigurationFile:
        return 64 * MiB;   // a sensor table of some thousand rows
    case TReadKind::FirmwareImage:
        return 256 * MiB;  // the largest image's HEX text is about 12 MB
    case TReadKind::LogFile:
        return 1024 * MiB; // a log of weeks at the fastest rate
    }
    return 0;
}

const char* ReadKindName(TReadKind kind)
{
    switch (kind) {
    case TReadKind::SettingsFile:
        return "settings file";
    case TReadKind::ServicePinFile:
        return "service PIN file";
    case TReadKind::RequiredFileList:
        return "required file list";
    case TReadKind::ConfigurationFile:
        return "configuration file";
    case TReadKind::FirmwareImage:
        return "firmware image";
    case TReadKind::LogFile:
        return "log file";
    }
    return "file";
}

std::string NotReadableFileMessage(const std::string& fileName, const std::string& what)
{
    return "The name <" + fileName + "> is " + what + ", not a file on disk: only a file can be read.";
}

std::string TooLargeFileMessage(const std::string& fileName, TReadKind kind)
{
    return "The file <" + fileName + "> is larger than any " + ReadKindName(kind) + " (at most " +
           std::to_string(ReadCap(kind) / MiB ? ReadCap(kind) / MiB : ReadCap(kind) / KiB) +
           (ReadCap(kind) / MiB ? " MB" : " KB") + "): it is not read.";
}

// ---------------------------------------------------------------------------
// A file open for reading

TReadFile::~TReadFile()
{
    Close();
}

TReadFile::TReadFile(TReadFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), fileName_(std::move(other.fileName_)), kind_(other.kind_),
      size_(other.size_), read_(other.read_), refusal_(other.refusal_)
{
}

TReadFile& TReadFile::operator=(TReadFile&& other) noexcept
{
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
        fileName_ = std::move(other.fileName_);
        kind_ = other.kind_;
        size_ = other.size_;
        read_ = other.read_;
        refusal_ = other.refusal_;
    }
    return *this;
}

void TReadFile::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool TReadFile::Refuse(TReadRefusal why, std::string message, std::string& error)
{
    Close();
    refusal_ = why;
    error = std::move(message);
    return false;
}

bool TReadFile::Open(const std::string& fileName, TReadKind kind, std::string& error)
{
    Close();
    fileName_ = fileName;
    kind_ = kind;
    size_ = 0;
    read_ = 0;
    refusal_ = TReadRefusal::None;
    if (fileName.empty())
        return Refuse(TReadRefusal::Missing, "No file name", error);
    // Looked at before it is opened: a device or a pipe is not opened at
    // all (opening some devices does something).
    struct stat named {};
    if (::stat(fileName.c_str(), &named) != 0) {
        const int err = errno;
        return Refuse(err == ENOENT || err == ENOTDIR ? TReadRefusal::Missing : TReadRefusal::Failed,
                      Reason("Cannot open", fileName, err), error);
    }
    if (!S_ISREG(named.st_mode))
        return Refuse(TReadRefusal::NotRegular, NotReadableFileMessage(fileName, WhatIsThere(fileName)), error);
    int fd;
    do
        fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int err = errno;
        return Refuse(err == ENOENT ? TReadRefusal::Missing : TReadRefusal::Failed,
                      Reason("Cannot open", fileName, err), error);
    }
    fd_ = fd;
    // What was opened, which may not be what was looked at.
    struct stat opened {};
    if (::fstat(fd_, &opened) != 0)
        return Refuse(TReadRefusal::Failed, Reason("Cannot read", fileName, errno), error);
    if (!S_ISREG(opened.st_mode))
        return Refuse(TReadRefusal::NotRegular, NotReadableFileMessage(fileName, WhatIsThere(fileName)), error);
    size_ = static_cast<std::uint64_t>(opened.st_size);
    if (size_ > ReadCap(kind))
        return Refuse(TReadRefusal::TooLarge, TooLargeFileMessage(fileName, kind), error);
    // A regular file never blocks; reads are plain from here on.
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
    return true;
}

bool TReadFile::PastCap(std::uint64_t end, std::string& error)
{
    if (end <= ReadCap(kind_))
        return false;
    Refuse(TReadRefusal::TooLarge, TooLargeFileMessage(fileName_, kind_), error);
    return true;
}

bool TReadFile::Read(char* to, std::size_t count, std::size_t& got, std::string& error)
{
    got = 0;
    if (fd_ < 0) {
        error = "Cannot read <" + fileName_ + ">: not open";
        return false;
    }
    for (;;) {
        const ssize_t n = ::read(fd_, to, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Refuse(TReadRefusal::Failed, Reason("Cannot read", fileName_, errno), error);
        got = static_cast<std::size_t>(n);
        read_ += got;
        return !PastCap(read_, error);
    }
}

bool TReadFile::ReadAt(char* to, std::size_t count, std::uint64_t at, std::size_t& got, std::string& error)
{
    got = 0;
    if (fd_ < 0) {
        error = "Cannot read <" + fileName_ + ">: not open";
        return false;
    }
    for (;;) {
        const ssize_t n = ::pread(fd_, to, count, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Refuse(TReadRefusal::Failed, Reason("Cannot read", fileName_, errno), error);
        got = static_cast<std::size_t>(n);
        return !PastCap(at + got, error);
    }
}

// ---------------------------------------------------------------------------
// A whole file

bool ReadOutsideFile(const std::string& fileName, TReadKind kind, std::string& text, std::string& error,
                     TReadRefusal* refusal)
{
    text.clear();
    TReadFile file;
    auto refused = [&](TReadRefusal why) {
        text.clear();
        text.shrink_to_fit();
        if (refusal)
            *refusal = why;
        return false;
    };
    if (!file.Open(fileName, kind, error))
        return refused(file.Refusal());
    try {
        // The size the file tells and one byte more, to see its end in the
        // same pass; a file that grows meanwhile is read on, up to the cap.
        std::size_t capacity = static_cast<std::size_t>(file.Size()) + 1;
        if (capacity < 4096)
            capacity = 4096;
        text.resize(capacity);
        std::size_t used = 0;
        for (;;) {
            if (used == text.size())
                text.resize(text.size() * 2);
            std::size_t got = 0;
            if (!file.Read(text.data() + used, text.size() - used, got, error))
                return refused(file.Refusal());
            if (got == 0)
                break;
            used += got;
        }
        text.resize(used);
    } catch (const std::bad_alloc&) {
        error = "Cannot read <" + fileName + ">: not enough memory";
        return refused(TReadRefusal::Failed);
    }
    if (refusal)
        *refusal = TReadRefusal::None;
    return true;
}
