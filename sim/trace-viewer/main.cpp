// Prints the trace lines that the program sends, each in its colour.
//
// A line arrives as one datagram: the colour (32-bit little-endian,
// $00BBGGRR) and the UTF-16LE text with its terminating zero.
#include "platform/Platform.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<bool> stopRequested {false};  // lock-free, so safe in a signal handler

void onSignal(int)
{
    stopRequested = true;
}

// One socket the viewer listens on: windowClass names it, path is the file that
// platform::channelPath derives from that name, and fd stays -1 until bindChannel opens it.
struct Channel {
    std::string windowClass;
    std::string path;
    int fd = -1;
};

// Picks 1 to 4 bytes by the code point's range; e.g. U+00E9 takes the two-byte branch:
// 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) = 0xA9.
void appendUtf8(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// UTF-16LE up to the terminating zero (or the end); a lone surrogate
// becomes U+FFFD, and control characters are shown as "?" so that a line
// cannot drive the terminal.
std::string textOf(const unsigned char* bytes, std::size_t size)
{
    std::string out;
    const std::size_t units = size / 2;
    for (std::size_t i = 0; i < units; ++i) {
        // Each unit is two bytes with the low byte first; an odd trailing byte is dropped, since
        // units is size/2.
        std::uint32_t u = bytes[2 * i] | (bytes[2 * i + 1] << 8);
        if (u == 0)
            break;
        // A high surrogate followed by a low one makes one code point: D83D DE00 gives 0x10000 +
        // (0x3D<<10) + 0x200 = 0x1F600, and ++i skips the low unit.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            const std::uint32_t low = bytes[2 * i + 2] | (bytes[2 * i + 3] << 8);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        // Reached by an unpaired low surrogate or a high one without its partner; tab is the only
        // control character kept as it is.
        if (u >= 0xD800 && u <= 0xDFFF)
            u = 0xFFFD;
        else if (u < 0x20 || u == 0x7F)
            u = (u == '\t') ? u : '?';
        appendUtf8(out, u);
    }
    return out;
}

bool bindChannel(Channel& channel)
{
    channel.path = platform::channelPath(channel.windowClass.c_str());
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // The path and its terminating NUL must fit in sun_path, so a path as long as sun_path is
    // refused; the memcpy below copies that NUL too.
    if (channel.path.size() >= sizeof addr.sun_path) {
        std::fprintf(stderr, "trace-viewer: socket path too long: %s\n", channel.path.c_str());
        return false;
    }
    std::memcpy(addr.sun_path, channel.path.c_str(), channel.path.size() + 1);

    channel.fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (channel.fd < 0) {
        std::perror("trace-viewer: socket");
        return false;
    }
    // A socket file left by a viewer that died is removed; one that still
    // has a listener, or anything that is not a socket, is left alone.
    struct stat st {};
    if (::lstat(channel.path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            std::fprintf(stderr, "trace-viewer: %s exists and is not a socket\n", channel.path.c_str());
            return false;
        }
        const int probe = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // A connect that succeeds means a socket is bound there and receiving; a refused connect
        // marks the file as stale, and it is unlinked so that bind can take the path.
        const bool live = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (probe >= 0)
            ::close(probe);
        if (live) {
            std::fprintf(stderr, "trace-viewer: another viewer listens on %s\n", channel.path.c_str());
            return false;
        }
        ::unlink(channel.path.c_str());
    }
    if (::bind(channel.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::fprintf(stderr, "trace-viewer: cannot listen on %s: %s\n", channel.path.c_str(), std::strerror(errno));
        return false;
    }
    ::chmod(channel.path.c_str(), 0600);  // only our own user sends to us
    return true;
}

void printLine(const Channel& channel, const unsigned char* bytes, std::size_t size, bool colour, bool named)
{
    // A datagram shorter than its 4-byte colour prints nothing.
    if (size < 4)
        return;
    // Only the low three bytes of the colour are read; e.g. bytes 00 80 FF 00 give 0xFF8000,
    // printed as red 0, green 128, blue 255.
    const std::uint32_t value = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16);
    const std::string text = textOf(bytes + 4, size - 4);
    // The [windowClass] prefix is added only with --both, where lines from the two sockets are
    // interleaved.
    const std::string prefix = named ? "[" + channel.windowClass + "] " : std::string();
    // Colour 0 is the plain text: the terminal's own colour.
    if (colour && value != 0) {
        const unsigned red = value & 0xFF, green = (value >> 8) & 0xFF, blue = (value >> 16) & 0xFF;
        // 38;2;r;g;b sets a 24-bit foreground colour; the 0m after the text restores the
        // terminal's colours before the newline.
        std::printf("%s\x1b[38;2;%u;%u;%um%s\x1b[0m\n", prefix.c_str(), red, green, blue, text.c_str());
    } else {
        std::printf("%s%s\n", prefix.c_str(), text.c_str());
    }
}

void usage()
{
    std::fprintf(stderr,
                 "usage: trace-viewer [--both] [--no-colour]\n"
                 "  --both       also show the lines sent to \"TDebugMessageForm\"\n"
                 "  --no-colour  plain text without colour codes\n");
}

}  // namespace

int main(int argc, char** argv)
{
    bool both = false;
    bool colour = true;
    // Any unknown argument ends the program after usage: exit 0 for --help or -h, 2 for anything
    // else; --no-color is taken like --no-colour.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--both")
            both = true;
        else if (arg == "--no-colour" || arg == "--no-color")
            colour = false;
        else {
            usage();
            return arg == "--help" || arg == "-h" ? 0 : 2;
        }
    }

    // TDebugMessageFormMulti is always index 0 and TDebugMessageForm, when asked for, index 1;
    // Line::channel and the reader's pollfd order both use these indices.
    std::vector<Channel> channels {{"TDebugMessageFormMulti"}};
    if (both)
        channels.push_back({"TDebugMessageForm"});
    for (auto& channel : channels) {
        if (!bindChannel(channel))
            return 1;
        std::fprintf(stderr, "trace-viewer: listening on %s\n", channel.path.c_str());
    }

    // The handler only sets stopRequested; the reader's 200 ms poll time-out bounds how long it
    // takes to notice, and an EINTR from poll is not an error.
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    // The kernel queues only a few datagrams per socket, and a terminal
    // prints slowly: one thread only drains the sockets into memory, so
    // that a burst of lines is not lost while earlier ones are printed.
    struct Line {
        // Index into channels of the socket the datagram came from.
        std::size_t channel;
        std::vector<unsigned char> bytes;
    };
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<Line> lines;
    std::atomic<bool> readerDone {false};

    std::thread reader([&] {
        std::vector<pollfd> fds;
        for (const auto& channel : channels)
            fds.push_back({channel.fd, POLLIN, 0});
        // A datagram is received whole into this buffer and copied out at its received length n.
        std::vector<unsigned char> buffer(256 * 1024);
        while (!stopRequested) {
            const int ready = ::poll(fds.data(), fds.size(), 200);
            if (ready < 0 && errno != EINTR) {
                std::perror("trace-viewer: poll");
                break;
            }
            // ready > 0 skips the scan after a time-out or an interrupted poll.
            for (std::size_t i = 0; ready > 0 && i < fds.size(); ++i) {
                if (!(fds[i].revents & POLLIN))
                    continue;
                // Drains the socket without blocking until recv returns nothing more, so one
                // wake-up empties its whole queue.
                for (;;) {
                    const auto n = ::recv(fds[i].fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
                    if (n <= 0)
                        break;
                    {
                        std::lock_guard<std::mutex> guard(lock);
                        lines.push_back({i, std::vector<unsigned char>(buffer.begin(), buffer.begin() + n)});
                    }
                    arrived.notify_one();
                }
            }
        }
        // Set only after the reader's last push, so the printer's final swap sees every queued
        // line.
        readerDone = true;
        arrived.notify_one();
    });

    for (;;) {
        std::deque<Line> batch;
        {
            std::unique_lock<std::mutex> guard(lock);
            // Waits up to 200 ms, waking early for new lines or the reader's end; the whole queue
            // is swapped out, so printing runs without the lock and the reader never waits on the
            // terminal.
            arrived.wait_for(guard, std::chrono::milliseconds(200), [&] { return !lines.empty() || readerDone; });
            batch.swap(lines);
        }
        for (const auto& line : batch)
            printLine(channels[line.channel], line.bytes.data(), line.bytes.size(), colour, both);
        if (!batch.empty())
            std::fflush(stdout);
        // Ends only when the reader is done and a batch came back empty, so lines queued before
        // readerDone are still printed.
        if (batch.empty() && readerDone)
            break;
    }
    reader.join();
    // Each socket's file is unlinked, so the next viewer finds no file at its path.
    for (const auto& channel : channels) {
        ::close(channel.fd);
        ::unlink(channel.path.c_str());
    }
    return 0;
}
