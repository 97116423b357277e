// A limit on the size of the files this process writes (RLIMIT_FSIZE): the
// write that crosses it is cut at the limit and the next one fails with
// "File too large", as on a full disk. SIGXFSZ is ignored meanwhile.
#pragma once

#include <csignal>
#include <cstdint>

#include <sys/resource.h>

namespace testsupport {

class TFileSizeLimit {
public:
    explicit TFileSizeLimit(std::uintmax_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = static_cast<rlim_t>(bytes);
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~TFileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, previous_);
    }
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

private:
    rlimit old_{};
    void (*previous_)(int) = SIG_DFL;
};

}  // namespace testsupport
