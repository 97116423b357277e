// What every stand-in library does the same way: the guard around each of
// its entry points, the channels it has open in the world, and, for the
// meter libraries (Kiv3_3, Kiv3_2_25, Kiv3_2M), whose callback blocks share
// their first cells, the entries they share and the handing on of the
// world's reports to the block they were given.
//
// Header only: each stand-in compiles its own copy, so its channels belong
// to it alone and are closed when it is unloaded.
//
// Threads. Entry points may be called on any thread; the world calls the
// sinks on a channel's own thread. Channels' lock is held only around
// opening, finding and forgetting a channel, never while a callback of the
// program runs.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "sim/metersim/MeterSim.h"

namespace standin {

// An entry point's body under the world's control and behind a wall: the
// call is counted, delayed or answered with a status the tests forced
// (metersim_enter), and no exception gets out into the caller, who gets
// `failure` instead.
template <typename Status, typename F>
Status guarded(const char* library, const char* entry, Status failure, F&& body)
{
    try {
        const std::int32_t forced = metersim_enter(library, entry);
        if (forced >= 0)
            return static_cast<Status>(forced);
        return body();
    } catch (...) {
        return failure;
    }
}

// The channels a library has open, each with its connection record (what
// it copied from the program's block, and whatever else the library keeps
// per channel; the record has a `channel` member that takes the number).
// `Pointer` is how the record is held: a library whose commands may
// outlive a close of their channel holds it shared and finds it as a copy.
template <class Connection, class Pointer = std::unique_ptr<Connection>>
class Channels {
public:
    Channels() = default;
    Channels(const Channels&) = delete;
    Channels& operator=(const Channels&) = delete;

    // Unloading the library closes what it left open: the world's threads
    // must not call into code that is about to be unmapped.
    ~Channels() { closeAll(); }

    // Opens a world channel whose reports go to `sink` (whose context is
    // the connection) and keeps the connection under the channel's number.
    // The lock is held across the open so that a close of the new channel,
    // however early, finds it. Answers the number (> 0), or 0 when the world
    // refused and nothing is kept.
    std::int32_t open(const char* library, const char* identifier, const char* serial,
                      const MeterSimSink& sink, Pointer connection)
    {
        std::lock_guard<std::mutex> lock(lock_);
        const std::int32_t channel = metersim_open(library, identifier, serial, &sink);
        if (channel <= 0)
            return 0;
        connection->channel = channel;
        open_.emplace(channel, std::move(connection));
        return channel;
    }

    bool contains(std::int32_t channel)
    {
        std::lock_guard<std::mutex> lock(lock_);
        return open_.count(channel) != 0;
    }

    // The connection of an open channel, for a shared `Pointer`; null when
    // the channel is not open.
    Pointer find(std::int32_t channel)
    {
        std::lock_guard<std::mutex> lock(lock_);
        auto it = open_.find(channel);
        return it == open_.end() ? nullptr : it->second;
    }

    // Closes the channel: the world joins its thread, and only then does its
    // connection go. False when it was not open.
    bool close(std::int32_t channel)
    {
        Pointer gone;
        {
            std::lock_guard<std::mutex> lock(lock_);
            auto it = open_.find(channel);
            if (it == open_.end())
                return false;
            gone = std::move(it->second);
            open_.erase(it);
        }
        metersim_close(channel);  // joins the channel's thread; then `gone` may go
        return true;
    }

    void closeAll()
    {
        std::vector<std::int32_t> open;
        {
            std::lock_guard<std::mutex> lock(lock_);
            for (const auto& entry : open_)
                open.push_back(entry.first);
        }
        for (std::int32_t channel : open)
            close(channel);
    }

private:
    std::mutex lock_;
    std::map<std::int32_t, Pointer> open_;
};

// ---------------------------------------------------------------------------
// The meter libraries

// Their answer for a call refused or gone wrong.
inline constexpr std::int32_t kRefused = 1;

// Hands one of the world's reports on to cell `Cell` of the block the
// channel's connection keeps (`callbacks`), as the callback's arguments
// after the block's context; nothing when the cell is empty. It runs on the
// world's channel thread and works on its own copy of the cells: a callback
// may close its channel, which frees them.
//
//   MeterSimSink sink{nullptr, forward<Connection, &Block::Connect>, ...};
template <class Connection, auto Cell, typename... A>
void forward(void* context, A... args)
{
    const auto cells = static_cast<Connection*>(context)->callbacks;
    if (const auto callback = cells.*Cell)
        callback(cells.Context, args...);
}

// Initialise: copies the program's block (it lives only while Initialise
// runs) into a new connection, opens its channel with `sink` (whose context
// is filled in here) and writes the channel's number; the number stays 0
// for a status the tests forced and for a failure.
template <class Connection, class Block>
std::int32_t initialise(const char* library, Channels<Connection>& channels, const Block* callbacks,
                        std::int32_t* channelID, const char* identifier, const char* serial,
                        MeterSimSink sink)
{
    if (channelID)
        *channelID = 0;
    return guarded(library, "Initialise", kRefused, [&]() -> std::int32_t {
        if (!channelID)
            return kRefused;
        auto connection = std::make_unique<Connection>();
        if (callbacks)
            connection->callbacks = *callbacks;
        sink.context = connection.get();
        const std::int32_t channel = channels.open(library, identifier, serial, sink, std::move(connection));
        if (channel <= 0)
            return kRefused;
        *channelID = channel;
        return 0;
    });
}

// GetVersionInfo and GetVersionDate answer plain values, not statuses; a
// value forced by the tests is answered as the value.
inline std::uint32_t versionInfo(const char* library)
{
    return static_cast<std::uint32_t>(guarded(library, "GetVersionInfo", kRefused, [&] {
        return static_cast<std::int32_t>(metersim_library_version(library));
    }));
}

inline std::uint32_t versionDate(const char* library)
{
    return static_cast<std::uint32_t>(guarded(library, "GetVersionDate", kRefused, [&] {
        return static_cast<std::int32_t>(metersim_library_date(library));
    }));
}

inline std::int32_t resetSystem(const char* library, std::int32_t channelID)
{
    return guarded(library, "ResetSystem", kRefused, [&] { return metersim_reset_system(channelID); });
}

inline std::int32_t sendRawString(const char* library, std::int32_t channelID, const char16_t* text)
{
    return guarded(library, "SendRawString", kRefused, [&] { return metersim_raw_text(channelID, text); });
}

// GetAppInfo: the short form of the meter's application header.
inline std::int32_t appInfo(std::int32_t channelID, SAppHeader* header)
{
    if (!header)
        return kRefused;
    SAppHeaderEx full{};
    const std::int32_t status = metersim_app_header(channelID, &full);
    if (status != 0)
        return status;
    SAppHeader h{};
    h.dwValidation = full.dwValidation;
    static_assert(sizeof h.szName == sizeof full.szName);
    std::memcpy(h.szName, full.szName, sizeof h.szName);
    h.dwDate = full.dwDate;
    h.dwVersion = full.dwVersion;
    *header = h;
    return 0;
}

// Close: refused for a channel that is not open; no callback of the channel
// comes after it returns.
template <class Connection>
std::int32_t close(const char* library, Channels<Connection>& channels, std::int32_t channelID)
{
    return guarded(library, "Close", kRefused,
                   [&]() -> std::int32_t { return channels.close(channelID) ? 0 : kRefused; });
}

}  // namespace standin

// The five entries after Initialise that every meter library exports alike
// (GetVersionInfo, GetVersionDate, ResetSystem, SendRawString, Close), for
// the library named `library` with its standin::Channels `channels`. Used at
// file scope, after the library's declarations of its exports.
#define STANDIN_METER_LIBRARY_ENTRIES(library, channels)                                            \
    extern "C" std::uint32_t GetVersionInfo(void) { return standin::versionInfo(library); }         \
    extern "C" std::uint32_t GetVersionDate(void) { return standin::versionDate(library); }         \
    extern "C" std::int32_t ResetSystem(std::int32_t channelID)                                     \
    {                                                                                               \
        return standin::resetSystem(library, channelID);                                            \
    }                                                                                               \
    extern "C" std::int32_t SendRawString(std::int32_t channelID, const char16_t* text)             \
    {                                                                                               \
        return standin::sendRawString(library, channelID, text);                                    \
    }                                                                                               \
    extern "C" std::int32_t Close(std::int32_t channelID) { return standin::close(library, channels, channelID); }
