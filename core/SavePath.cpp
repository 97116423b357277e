#include "core/SavePath.h"

#include "core/OpenLogFiles.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Reason(const std::string& fileName, int err)
{
    return fileName + ": " + std::strerror(err);
}

std::string KindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return std::string();
    if (S_ISFIFO(mode))
        return "a named pipe";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISDIR(mode))
        return "a folder";
    return "not a file";
}

// Takes the lock that tells other programs the file is being written; False
// when another holds it. A file system without locks does not stop a save.
bool TakeLock(int fd)
{
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        return errno != EWOULDBLOCK;
    }
    return true;
}

std::string ParentFolder(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

bool WriteAll(int fd, const void* data, std::size_t size, int& err)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::atomic<unsigned> g_tempCounter{0};

// The temporary's name beside the file it becomes: of a fixed length, so
// that any name the file system takes can be saved (the name's own length
// plus a prefix would not fit a name near the limit), and in the same folder
// so that the rename stays on one file system.
std::string TempName(pid_t pid, unsigned counter)
{
    char name[40];
    std::snprintf(name, sizeof name, ".save-%08x-%08x.tmp", static_cast<unsigned>(pid), counter);
    return name;
}

}  // namespace

std::string FileHeldElsewhereMessage(const std::string& fileName)
{
    return "The file <" + fileName + "> is being written by another program. Choose another file, or stop that "
           "program's log first.";
}

std::string NotRegularFileKind(const std::string& fileName)
{
    struct stat st {};
    if (fileName.empty() || ::stat(fileName.c_str(), &st) != 0)
        return std::string();
    return KindOf(st.st_mode);
}

std::string NotRegularFileMessage(const std::string& fileName, const std::string& kind)
{
    return "The name <" + fileName + "> is " + kind + ", not a file on disk: only a file can be written. Choose "
           "another name.";
}

// ---------------------------------------------------------------------------
// A file held open

TWrittenFile::~TWrittenFile()
{
    Close();
}

bool TWrittenFile::Open(const std::string& fileName, TWriteOpen mode, std::string& error)
{
    Close();
    if (fileName.empty()) {
        error = "No file name";
        return false;
    }
    // Looked at before it is opened: opening a device may do something, and
    // a pipe without a reader would hold the window.
    if (const std::string kind = NotRegularFileKind(fileName); !kind.empty()) {
        error = NotRegularFileMessage(fileName, kind);
        return false;
    }
    // Never O_TRUNC: a file someone else writes must be found out before
    // anything of it is emptied. O_NONBLOCK: what took the name since the
    // look above must not hold the window either.
    const int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    bool made = true;
    int fd = ::open(fileName.c_str(), flags | O_CREAT | O_EXCL, 0666);
    if (fd < 0 && errno == EEXIST) {
        made = false;
        fd = ::open(fileName.c_str(), flags | O_CREAT, 0666);
    }
    if (fd < 0) {
        error = Reason(fileName, errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = Reason(fileName, errno);
        ::close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = NotRegularFileMessage(fileName, KindOf(st.st_mode));
        ::close(fd);
        return false;
    }
    std::string heldBy;
    if (!ClaimLogFile(st.st_dev, st.st_ino, writer_, heldBy)) {
        error = LogFileInUseMessage(fileName, heldBy);
        ::close(fd);
        return false;
    }
    if (!TakeLock(fd)) {
        error = FileHeldElsewhereMessage(fileName);
        ReleaseLogFile(st.st_dev, st.st_ino);
        ::close(fd);
        return false;
    }
    if (mode == TWriteOpen::Create && st.st_size > 0) {
        if (::ftruncate(fd, 0) != 0) {
            error = Reason(fileName, errno);
            ReleaseLogFile(st.st_dev, st.st_ino);
            ::close(fd);
            return false;
        }
        st.st_size = 0;
        made = true;
    }
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    madeNew_ = made || mode == TWriteOpen::Create;
    fd_ = fd;
    fileName_ = fileName;
    device_ = st.st_dev;
    inode_ = st.st_ino;
    sizeAtOpen_ = st.st_size;
    return true;
}

void TWrittenFile::Discard()
{
    if (fd_ < 0)
        return;
    struct stat open {};
    struct stat named {};
    if (madeNew_ && ::fstat(fd_, &open) == 0 && open.st_size == 0 && ::stat(fileName_.c_str(), &named) == 0 &&
        named.st_dev == open.st_dev && named.st_ino == open.st_ino)
        ::unlink(fileName_.c_str());
    Close();
}

bool TWrittenFile::WriteWhole(std::string_view text, std::string& error)
{
    if (fd_ < 0) {
        error = fileName_ + ": the file is not open";
        return false;
    }
    // Where the file ends now: a write cut short is cut back to here.
    struct stat st {};
    const off_t end = ::fstat(fd_, &st) == 0 ? st.st_size : -1;
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            error = Reason(fileName_, err);
            if (left < text.size() && end >= 0) {
                if (::ftruncate(fd_, end) == 0)
                    error += "; the part written was taken out again, the file ends in its last whole line";
                else
                    error += "; the file ends in a cut line (" + std::string(std::strerror(errno)) + ")";
            }
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

bool TWrittenFile::Close(std::string* error)
{
    if (fd_ < 0)
        return true;
    const int fd = fd_;
    fd_ = -1;
    ReleaseLogFile(device_, inode_);
    // Closing gives the lock back.
    if (::close(fd) != 0 && errno != EINTR) {
        if (error)
            *error = Reason(fileName_, errno);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// A whole file

bool SaveWholeFile(const std::string& fileName, std::span<const TSavePart> parts, const std::string& writer,
                   std::string& error, bool* nothingMade)
{
    if (nothingMade)
        *nothingMade = true;
    if (fileName.empty()) {
        error = "No file name";
        return false;
    }
    std::string target = fileName;
    struct stat lst {};
    if (::lstat(fileName.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        if (char* real = ::realpath(fileName.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        error = NotRegularFileMessage(fileName, KindOf(st.st_mode));
        return false;
    }
    // The file there now is claimed and locked while it is replaced: a
    // writer of this program or another program that has it open would go
    // on writing into a file nobody finds any more.
    int held = -1;
    bool claimed = false;
    auto letGo = [&] {
        if (claimed)
            ReleaseLogFile(st.st_dev, st.st_ino);
        claimed = false;
        if (held >= 0)
            ::close(held);
        held = -1;
    };
    if (exists) {
        std::string heldBy;
        if (!ClaimLogFile(st.st_dev, st.st_ino, writer, heldBy)) {
            error = LogFileInUseMessage(fileName, heldBy);
            return false;
        }
        claimed = true;
        held = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (held >= 0 && !TakeLock(held)) {
            letGo();
            error = FileHeldElsewhereMessage(fileName);
            return false;
        }
    }

    const std::string folder = ParentFolder(target);
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = folder + "/" + TempName(::getpid(), g_tempCounter++);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        error = std::strerror(errno);
        letGo();
        return false;
    }
    if (nothingMade)
        *nothingMade = false;
    int err = 0;
    bool ok = true;
    for (const TSavePart& part : parts)
        ok = ok && (part.size == 0 || WriteAll(fd, part.data, part.size, err));
    if (ok && exists)
        ::fchmod(fd, st.st_mode & 07777);
    if (ok && ::fsync(fd) != 0 && errno != EINVAL) {
        err = errno;
        ok = false;
    }
    if (::close(fd) != 0 && ok) {
        err = errno;
        ok = false;
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        err = errno;
        ok = false;
    }
    letGo();
    if (!ok) {
        ::unlink(temp.c_str());
        error = std::strerror(err);
        return false;
    }
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

bool SaveWholeFile(const std::string& fileName, std::string_view text, const std::string& writer, std::string& error,
                   bool* nothingMade)
{
    const TSavePart part{text.data(), text.size()};
    return SaveWholeFile(fileName, std::span<const TSavePart>(&part, 1), writer, error, nothingMade);
}
