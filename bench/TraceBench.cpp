// What a trace line costs the caller: with no viewer (the usual case), and
// with a viewer that has stopped reading (its queue full, the line dropped).
#include "platform/Platform.h"

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const kClass = "TDebugMessageFormMulti";

// An empty runtime folder of our own, so that no real viewer takes part.
struct PrivateRuntimeDir {
    std::string path;
    PrivateRuntimeDir()
    {
        char pattern[] = "/tmp/trace-bench-XXXXXX";
        if (const char* made = ::mkdtemp(pattern)) {
            path = made;
            ::setenv("XDG_RUNTIME_DIR", made, 1);
        }
    }
    ~PrivateRuntimeDir()
    {
        ::unlink(platform::channelPath(kClass).c_str());
        ::rmdir(path.c_str());
    }
};

PrivateRuntimeDir& runtimeDir()
{
    static PrivateRuntimeDir dir;
    return dir;
}

const std::u16string kLine = u"Kiv3_3 link: flow frame dropped while the previous one is handled";

void BM_TraceNoViewer(benchmark::State& state)
{
    runtimeDir();
    for (auto _ : state)
        platform::sendTrace(kClass, 0x800080, kLine);
}
BENCHMARK(BM_TraceNoViewer);

void BM_TraceViewerNotReading(benchmark::State& state)
{
    runtimeDir();
    const std::string path = platform::channelPath(kClass);
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ::unlink(path.c_str());
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        state.SkipWithError("cannot bind the viewer socket");
        return;
    }
    for (auto _ : state)
        platform::sendTrace(kClass, 0x800080, kLine);
    ::close(fd);
    ::unlink(path.c_str());
}
BENCHMARK(BM_TraceViewerNotReading);

}  // namespace

BENCHMARK_MAIN();
