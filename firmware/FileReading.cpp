#include "firmware/FileReading.h"

#include "core/ReadPath.h"
#include "core/SavePath.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ios>
#include <new>
#include <vector>

namespace {

// The first read of a file of unknown size, and the line buffer's start.
constexpr std::size_t kChunk = 64 * 1024;

// Opens a firmware image through the read path: a pipe or a device at the
// name, or a file larger than any image, is refused before a byte is read.
void OpenForReading(TReadFile& file, const std::string& sFileName)
{
    std::string error;
    if (!file.Open(sFileName, TReadKind::FirmwareImage, error))
        throw std::ios_base::failure("Cannot open file <" + sFileName + ">: " + error);
    if (file.Size() != 0)
        ::posix_fadvise(file.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
}

// Up to `count` bytes; 0 at the end of the file.
std::size_t ReadSome(TReadFile& file, char* to, std::size_t count, const std::string& sFileName)
{
    std::size_t got = 0;
    std::string error;
    if (!file.Read(to, count, got, error))
        throw std::ios_base::failure("Cannot read file <" + sFileName + ">: " + error);
    return got;
}

// A buffer of `size` bytes holding the first `keep` of `old`; the rest is
// left as it comes (it is about to be read into).
std::unique_ptr<char[]> Grown(const std::unique_ptr<char[]>& old, std::size_t keep, std::size_t size)
{
    std::unique_ptr<char[]> grown(new char[size]);
    if (keep)
        std::memcpy(grown.get(), old.get(), keep);
    return grown;
}

}  // namespace

// ---------------------------------------------------------------------------
// Whole files

TFileContents ReadWholeFile(const std::string& sFileName)
{
    TReadFile file;
    OpenForReading(file, sFileName);
    const std::uint64_t size = file.Size();
    TFileContents contents;
    try {
        // The size the file tells, and one byte more to see its end in the
        // same pass; a file that grows meanwhile is read on to its end.
        std::size_t capacity = static_cast<std::size_t>(size ? size + 1 : kChunk);
        contents.data_.reset(new char[capacity]);
        for (;;) {
            if (contents.size_ == capacity) {
                capacity *= 2;
                contents.data_ = Grown(contents.data_, contents.size_, capacity);
            }
            const std::size_t n =
                ReadSome(file, contents.data_.get() + contents.size_, capacity - contents.size_, sFileName);
            if (n == 0)
                break;
            contents.size_ += n;
        }
    } catch (const std::bad_alloc&) {
        throw std::ios_base::failure("Cannot read file <" + sFileName + ">: not enough memory");
    }
    return contents;
}

bool WriteWholeFile(const std::string& sFileName, const void* data, std::size_t size)
{
    return WriteWholeFile(sFileName, {TFilePart{data, size}});
}

bool WriteWholeFile(const std::string& sFileName, std::initializer_list<TFilePart> parts)
{
    std::vector<TSavePart> pieces;
    for (const TFilePart& part : parts)
        pieces.push_back(TSavePart{part.data, part.size});
    std::string error;
    bool nothingMade = false;
    if (SaveWholeFile(sFileName, pieces, "a firmware file being saved", error, &nothingMade))
        return true;
    if (nothingMade)
        throw std::ios_base::failure("Cannot create file <" + sFileName + ">: " + error);
    return false;
}

// ---------------------------------------------------------------------------
// Lines

bool TMemoryLines::Next(std::string_view& line)
{
    if (p_ >= end_)
        return false;
    const char* nl = static_cast<const char*>(std::memchr(p_, '\n', static_cast<std::size_t>(end_ - p_)));
    const char* stop = nl ? nl : end_;
    line = std::string_view(p_, static_cast<std::size_t>(stop - p_));
    p_ = nl ? nl + 1 : end_;
    return true;
}

bool TMemoryLines::NextLines(std::string_view& lines)
{
    if (p_ >= end_)
        return false;
    lines = std::string_view(p_, static_cast<std::size_t>(end_ - p_));
    p_ = end_;
    return true;
}

TFileLines::TFileLines(const std::string& sFileName) : name_(sFileName)
{
    OpenForReading(file_, sFileName);
    sizeHint_ = file_.Size();
    capacity_ = kChunk;
    buffer_.reset(new char[capacity_]);
}

TFileLines::~TFileLines() = default;

bool TFileLines::Fill()
{
    if (begin_ > 0) {
        // The unfinished line moves to the front.
        std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        scanned_ -= begin_;
        begin_ = 0;
    }
    if (end_ == capacity_) {
        // A line longer than the buffer: the buffer grows to hold it.
        try {
            buffer_ = Grown(buffer_, end_, capacity_ * 2);
        } catch (const std::bad_alloc&) {
            throw std::ios_base::failure("Cannot read file <" + name_ + ">: a line too long for the memory");
        }
        capacity_ *= 2;
    }
    const std::size_t n = ReadSome(file_, buffer_.get() + end_, capacity_ - end_, name_);
    end_ += n;
    return n != 0;
}

bool TFileLines::Next(std::string_view& line)
{
    for (;;) {
        const char* base = buffer_.get();
        const void* nl = scanned_ < end_ ? std::memchr(base + scanned_, '\n', end_ - scanned_) : nullptr;
        if (nl) {
            const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(nl) - base);
            line = std::string_view(base + begin_, at - begin_);
            begin_ = scanned_ = at + 1;
            return true;
        }
        scanned_ = end_;
        if (!eof_ && !Fill())
            eof_ = true;
        if (eof_) {
            if (begin_ == end_)
                return false;
            line = std::string_view(buffer_.get() + begin_, end_ - begin_);
            begin_ = scanned_ = end_;
            return true;
        }
    }
}


bool TFileLines::NextLines(std::string_view& lines)
{
    for (;;) {
        // The last LF among the bytes not yet scanned closes the run.
        const char* base = buffer_.get();
        std::size_t at = end_;
        while (at > scanned_ && base[at - 1] != '\n')
            --at;
        if (at > scanned_) {
            lines = std::string_view(base + begin_, at - begin_);
            begin_ = scanned_ = at;
            return true;
        }
        scanned_ = end_;
        if (!eof_ && !Fill())
            eof_ = true;
        if (eof_) {
            if (begin_ == end_)
                return false;
            lines = std::string_view(buffer_.get() + begin_, end_ - begin_);
            begin_ = scanned_ = end_;
            return true;
        }
    }
}

void PrepareForWriting(void* data, std::size_t size)
{
#if defined(__linux__)
    // MADV_POPULATE_WRITE (Linux 5.14); older systems refuse it harmlessly.
    constexpr int kPopulateWrite = 23;
    static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(data) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, kPopulateWrite);
#else
    (void)data;
    (void)size;
#endif
}
