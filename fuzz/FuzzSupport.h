// What the fuzz targets share: a check that ends the run with a message
// (libFuzzer and the seed driver both count an abort as a finding), a
// reader that takes typed values off the front of the input, and a scratch
// folder of the process for readers that take a file name.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#define FUZZ_CHECK(condition, ...)                                                             \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
            std::fprintf(stderr, "  " __VA_ARGS__);                                            \
            std::fputc('\n', stderr);                                                          \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

namespace fuzz {

// Takes values off the front of the input; past its end they read as 0.
class TInput {
public:
    TInput(const std::uint8_t* data, std::size_t size) : p_(data), n_(size) {}

    template <class T>
    T Take()
    {
        T value{};
        const std::size_t k = n_ < sizeof value ? n_ : sizeof value;
        if (k)
            std::memcpy(&value, p_, k);
        p_ += k;
        n_ -= k;
        return value;
    }

    // Up to `count` bytes.
    std::string_view TakeBytes(std::size_t count)
    {
        const std::size_t k = n_ < count ? n_ : count;
        std::string_view s(reinterpret_cast<const char*>(p_), k);
        p_ += k;
        n_ -= k;
        return s;
    }

    // The bytes up to the next byte `stop` (which is consumed), or the rest.
    std::string_view TakeUntil(std::uint8_t stop)
    {
        const void* at = n_ ? std::memchr(p_, stop, n_) : nullptr;
        if (!at)
            return Rest();
        const std::size_t k = static_cast<std::size_t>(static_cast<const std::uint8_t*>(at) - p_);
        std::string_view s(reinterpret_cast<const char*>(p_), k);
        p_ += k + 1;
        n_ -= k + 1;
        return s;
    }

    std::string_view Rest() { return TakeBytes(n_); }
    std::size_t Remaining() const { return n_; }

private:
    const std::uint8_t* p_;
    std::size_t n_;
};

// A folder of this process, removed when it ends.
inline const std::string& ScratchFolder()
{
    static const std::string folder = [] {
        char pattern[] = "/tmp/varsen-fuzz-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (!made) {
            std::perror("mkdtemp");
            std::abort();
        }
        std::string path = made;
        static std::string removeAtExit;
        removeAtExit = path;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(removeAtExit, ignored);
        });
        return path;
    }();
    return folder;
}

// Writes `bytes` to `name` in the scratch folder and answers its path.
inline std::string ScratchFile(const std::string& name, std::string_view bytes)
{
    const std::string path = ScratchFolder() + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || (bytes.size() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())) {
        std::perror(path.c_str());
        std::abort();
    }
    std::fclose(f);
    return path;
}

// A copy of the bytes in a heap block of exactly their size, so that the
// address sanitizer sees a read one past their end.
class TExactCopy {
public:
    explicit TExactCopy(std::string_view s) : size_(s.size()), data_(new char[s.size() ? s.size() : 1])
    {
        if (size_)
            std::memcpy(data_, s.data(), size_);
    }
    ~TExactCopy() { delete[] data_; }
    TExactCopy(const TExactCopy&) = delete;
    TExactCopy& operator=(const TExactCopy&) = delete;
    const char* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    std::size_t size_;
    char* data_;
};

}  // namespace fuzz
