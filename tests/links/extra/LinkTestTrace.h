// The link tests' trace viewer: binds the "TDebugMessageFormMulti" channel in
// a runtime folder of its own for as long as it lives, and collects the lines
// (colour and text) the program sends there.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/DqtUtils.h"
#include "platform/Platform.h"

// Works for one test's lifetime. The constructor redirects XDG_RUNTIME_DIR and binds the channel;
// the destructor undoes both. Each query drains the queued datagrams into lines_ before it
// answers.
class LinkTestTrace {
public:
    struct Line {
        std::uint32_t colour;
        std::string text;
    };

    LinkTestTrace()
    {
        if (const char* old = std::getenv("XDG_RUNTIME_DIR"))
            savedDir_ = old;
        char folder[] = "/tmp/h16-link-trace-XXXXXX";
        if (::mkdtemp(folder) == nullptr)
            return;
        dir_ = folder;
        ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        path_ = platform::channelPath("TDebugMessageFormMulti");
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // A path too long for sun_path leaves the object inactive, though the folder and the
        // variable stay set until destruction.
        if (path_.size() >= sizeof addr.sun_path)
            return;
        std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // A failed bind closes the socket, so active() reports false.
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
        // A large queue, so that a burst of lines is not lost before it is read.
        const int size = 1 << 20;
        if (fd_ >= 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    ~LinkTestTrace()
    {
        if (fd_ >= 0)
            ::close(fd_);
        // The socket file is unlinked before rmdir, which removes only an empty folder.
        if (!path_.empty())
            ::unlink(path_.c_str());
        if (!dir_.empty())
            ::rmdir(dir_.c_str());
        if (savedDir_)
            ::setenv("XDG_RUNTIME_DIR", savedDir_->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }
    // A copy would close the same descriptor and remove the same folder a second time.
    LinkTestTrace(const LinkTestTrace&) = delete;
    LinkTestTrace& operator=(const LinkTestTrace&) = delete;

    bool active() const { return fd_ >= 0; }

    // Every line received so far.
    std::vector<Line> Lines()
    {
        // Drains every queued datagram, then returns a copy of all lines kept so far.
        while (Receive()) {
        }
        return lines_;
    }
    // How many lines hold exactly `text` in `colour`.
    int Count(const std::string& text, std::uint32_t colour)
    {
        int n = 0;
        for (const Line& line : Lines())
            if (line.text == text && line.colour == colour)
                ++n;
        return n;
    }
    bool Has(const std::string& text, std::uint32_t colour) { return Count(text, colour) > 0; }
    void Clear()
    {
        // Draining first keeps lines that are already queued from showing up after the clear.
        Lines();
        lines_.clear();
    }

private:
    bool Receive()
    {
        if (fd_ < 0)
            return false;
        pollfd p{fd_, POLLIN, 0};
        // A zero timeout returns at once when nothing is queued.
        if (::poll(&p, 1, 0) <= 0)
            return false;
        std::vector<unsigned char> buffer(65536);
        const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
        // A datagram under 4 bytes has no colour and is dropped, but it still counts as received
        // so the draining goes on. A recv error stops it.
        if (n < 4)
            return n >= 0;
        Line line;
        line.colour = static_cast<std::uint32_t>(buffer[0]) | (buffer[1] << 8) | (buffer[2] << 16) |
                      (static_cast<std::uint32_t>(buffer[3]) << 24);
        std::u16string text;
        // After the little-endian colour come UTF-16 little-endian units, read until a zero unit
        // or the end. An odd trailing byte is ignored.
        for (ssize_t i = 4; i + 1 < n; i += 2) {
            const char16_t c = static_cast<char16_t>(buffer[i] | (buffer[i + 1] << 8));
            if (c == 0)
                break;
            text.push_back(c);
        }
        line.text = Utf16ToUtf8(text);
        lines_.push_back(line);
        return true;
    }

    int fd_ = -1;
    std::string dir_;
    std::string path_;
    // The optional tells an unset variable apart from an empty one, so the destructor can restore
    // either.
    std::optional<std::string> savedDir_;
    std::vector<Line> lines_;
};
