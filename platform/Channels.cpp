// The trace viewer channel and the interface system's message pipe: Unix
// datagram sockets named after the window class of the program that listens.
#include "platform/Platform.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace platform {

namespace {

// One unbound socket for the whole process, made on first use. Unbound is
// enough: nobody answers a trace line or a pipe byte.
int senderSocket()
{
    static const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    return fd;
}

// A process keeps its user: asked once, not for every line.
unsigned userId()
{
    static const unsigned uid = static_cast<unsigned>(::getuid());
    return uid;
}

const char* runtimeDir()
{
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    return (dir && *dir) ? dir : nullptr;
}

// Builds the address on the stack, so that a line costs no allocation.
// False when there is no class name or the path does not fit.
bool channelAddress(const char* windowClass, sockaddr_un& addr, socklen_t& length)
{
    if (!windowClass || !*windowClass)
        return false;
    addr.sun_family = AF_UNIX;
    int n;
    if (const char* dir = runtimeDir())
        n = std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s/%s", dir, windowClass);
    else
        n = std::snprintf(addr.sun_path, sizeof addr.sun_path, "/tmp/%s-%u", windowClass, userId());
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof addr.sun_path)
        return false;
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + static_cast<std::size_t>(n) + 1);
    return true;
}

// MSG_DONTWAIT: a viewer whose queue is full loses the line instead of
// stalling the caller. MSG_NOSIGNAL: a vanished viewer never raises SIGPIPE.
constexpr int kSendFlags = MSG_DONTWAIT | MSG_NOSIGNAL;

std::atomic<TraceTap> traceTap{nullptr};

}  // namespace

void setTraceTap(TraceTap tap)
{
    traceTap.store(tap, std::memory_order_release);
}

std::string channelPath(const char* windowClass)
{
    const std::string name = windowClass ? windowClass : "";
    if (const char* dir = runtimeDir())
        return std::string(dir) + "/" + name;
    return "/tmp/" + name + "-" + std::to_string(userId());
}

void sendTrace(const char* windowClass, std::uint32_t colour, const char16_t* text, std::size_t length)
{
    sockaddr_un addr {};
    socklen_t addrLength = 0;
    if (!channelAddress(windowClass, addr, addrLength))
        return;
    if (!text)
        length = 0;
    const std::uint32_t masked = colour & 0xFFFFFFu;
    if (const TraceTap tap = traceTap.load(std::memory_order_acquire); tap && tap(addr.sun_path, masked, text, length))
        return;
    const int fd = senderSocket();
    if (fd < 0)
        return;

    unsigned char head[4] = {static_cast<unsigned char>(masked), static_cast<unsigned char>(masked >> 8),
                             static_cast<unsigned char>(masked >> 16), 0};
    static const char16_t terminator = 0;

    msghdr msg {};
    msg.msg_name = &addr;
    msg.msg_namelen = addrLength;
    if constexpr (std::endian::native == std::endian::little) {
        iovec parts[3] = {{head, sizeof head},
                          {const_cast<char16_t*>(text), length * sizeof(char16_t)},
                          {const_cast<char16_t*>(&terminator), sizeof terminator}};
        msg.msg_iov = parts;
        msg.msg_iovlen = 3;
        (void)::sendmsg(fd, &msg, kSendFlags);
    } else {
        std::vector<unsigned char> bytes(head, head + 4);
        bytes.reserve(4 + (length + 1) * 2);
        for (std::size_t i = 0; i <= length; ++i) {
            const char16_t unit = i < length ? text[i] : 0;
            bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
            bytes.push_back(static_cast<unsigned char>(unit >> 8));
        }
        iovec part {bytes.data(), bytes.size()};
        msg.msg_iov = &part;
        msg.msg_iovlen = 1;
        (void)::sendmsg(fd, &msg, kSendFlags);
    }
}

void sendTrace(const char* windowClass, std::uint32_t colour, const std::u16string& text)
{
    sendTrace(windowClass, colour, text.data(), text.size());
}

bool sendPipeByte(const char* windowClass, std::uint8_t value)
{
    sockaddr_un addr {};
    socklen_t addrLength = 0;
    if (!channelAddress(windowClass, addr, addrLength))
        return false;
    const int fd = senderSocket();
    if (fd < 0)
        return false;
    const auto sent = ::sendto(fd, &value, 1, kSendFlags, reinterpret_cast<const sockaddr*>(&addr), addrLength);
    return sent == 1;
}

}  // namespace platform
