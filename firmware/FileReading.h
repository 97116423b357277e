// Reading and writing whole firmware files without holding zero-filled
// copies of them.
//
// - TFileContents reads a file into storage that is never cleared first
//   (a mapping could fault if the file were cut short while mapped): for
//   readers that need the bytes at once (".XBN" exports, raw images, FPGA
//   texts staged twice).
// - TFileLines hands a text file out line by line through one buffer that
//   grows only to the longest line, so the loaders parse a file of any size
//   in one pass without holding it whole; TMemoryLines does the same over
//   text already in memory, so each loader has one parser for both.
//
// Both read through the read path (core/ReadPath.h) as firmware images: a
// pipe, a device or a file larger than any image is refused unread.
//
// Errors are std::ios_base::failure with the file's name and the reason.
#pragma once

#include "core/ReadPath.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

class TFileContents {
public:
    const char* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::string_view view() const { return {size_ ? data_.get() : "", size_}; }

private:
    friend TFileContents ReadWholeFile(const std::string& sFileName);
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
};

// The whole contents of a file; throws std::ios_base::failure when it cannot
// be opened or read.
TFileContents ReadWholeFile(const std::string& sFileName);

// Writes `data` to a temporary beside sFileName and renames it into place,
// so a failed write leaves any earlier file as it was. Throws
// std::ios_base::failure when the file cannot be created; False when it
// cannot be written whole.
bool WriteWholeFile(const std::string& sFileName, const void* data, std::size_t size);
// The same for a file made of several parts, written one after the other.
struct TFilePart {
    const void* data;
    std::size_t size;
};
bool WriteWholeFile(const std::string& sFileName, std::initializer_list<TFilePart> parts);

// Lines of a text in memory: each without its LF (a CR before it stays); a
// final LF does not start another line.
class TMemoryLines {
public:
    TMemoryLines(const char* text, std::size_t length) : p_(text), end_(text + length) {}
    bool Next(std::string_view& line);
    // The next run of whole lines, LFs included (the last line of the text
    // may have none): for parsers that find the line ends themselves.
    bool NextLines(std::string_view& lines);
    // What the text's size tells about its number of values.
    std::uint64_t SizeHint() const { return static_cast<std::uint64_t>(end_ - p_); }

private:
    const char* p_;
    const char* end_;
};

// The same lines read from a file through a buffer. Throws
// std::ios_base::failure when the file cannot be opened (constructor) or
// read (Next). A line stays valid until the next call.
class TFileLines {
public:
    explicit TFileLines(const std::string& sFileName);
    ~TFileLines();
    TFileLines(const TFileLines&) = delete;
    TFileLines& operator=(const TFileLines&) = delete;

    bool Next(std::string_view& line);
    bool NextLines(std::string_view& lines);
    // The file's size when it has one, else 0.
    std::uint64_t SizeHint() const { return sizeHint_; }

private:
    bool Fill();

    std::string name_;
    TReadFile file_;
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t begin_ = 0;   // start of the unread text
    std::size_t scanned_ = 0; // the text before this holds no LF
    std::size_t end_ = 0;     // end of the text read
    bool eof_ = false;
    std::uint64_t sizeHint_ = 0;
};


// Has the system provide the pages of [data, data + size) at once, ready to
// be written: far cheaper than one page fault per page while a large buffer
// is filled. A hint only; where the system cannot, nothing happens.
void PrepareForWriting(void* data, std::size_t size);
