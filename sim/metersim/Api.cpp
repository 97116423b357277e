// The exported C functions of libmetersim: the stand-ins' view of the world
// and the control panel for tests.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "sim/metersim/MeterSimControl.h"
#include "sim/metersim/World.h"

using namespace metersim;

namespace {

// Status codes returned by the meter and USB entry points. kNoAnswer means the meter cannot be
// reached or does not speak the protocol; kRefused means it rejected the request. Control entry
// points use -1 and -2 instead.
constexpr std::int32_t kDone = 0, kRefused = 1, kWrongSize = 2, kNoAnswer = 4;
// Size in bytes of each lazily created memory area that read_memory and write_memory address. Any
// address plus length must fit inside it.
constexpr std::size_t kMemoryArea = 0x40000;
// Returned by the USB converter calls when the cable index is unknown or the cable is unplugged.
constexpr std::int32_t kMissing = 3;
// FPGA image pages held by one sector of device 0.
constexpr unsigned kPagesPerSector = 256;

// Clears the sector's bit in erasedSectors, so metersim_erased_sectors stops reporting it as
// erased. Sectors outside 0..63 are ignored: the mask has 64 bits, and a shift of 64 or more would
// be undefined.
void markWritten(Meter& m, int sector)
{
    if (sector >= 0 && sector < 64)
        m.erasedSectors &= ~(std::uint64_t{1} << sector);
}

// Library names are stored and looked up in lower case, so "Foo.dll" and "foo.dll" share one
// entry. A null name becomes the empty string.
std::string lowerName(const char* s)
{
    std::string out = s ? s : "";
    // The cast to unsigned char keeps bytes above 0x7F from reaching tolower as negative values.
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// No C++ exception leaves an export: a failure to allocate becomes the
// answer `failed`.
template <typename R, typename F>
R guarded(R failed, F&& f) noexcept
{
    try {
        return f();
    } catch (...) {
        return failed;
    }
}

// Runs `f(meter, cable, now)` on the meter a channel is connected to, under
// the world's lock. `binaryOnly`: the command is one of the binary protocol,
// which a meter talking its text protocol does not answer.
template <typename F>
std::int32_t onMeter(std::int32_t channel, bool binaryOnly, F&& f)
{
    // An unknown channel gives kRefused; a channel without a plugged cable gives kNoAnswer. The
    // meter is advanced to `now` before `f` runs, so `f` sees time-driven state such as totals
    // that is current. Every channel is woken afterwards so its thread notices whatever `f`
    // changed.
    return guarded(kRefused, [&] {
        World& w = World::instance();
        std::lock_guard<std::mutex> lock(w.mu);
        auto it = w.channels.find(channel);
        if (it == w.channels.end())
            return kRefused;
        Channel& ch = *it->second;
        const Clock::time_point now = w.now();
        // A channel that is open but not connected, or whose cable id no longer resolves (for
        // example after a reset swapped the cables), is treated like an unplugged cable.
        Cable* cable = ch.connected ? w.cableById(ch.cableId) : nullptr;
        if (!cable || !cable->isPlugged(now))
            return kNoAnswer;
        Meter& m = cable->meter;
        m.advance(now);
        // The meter is advanced before this test, so a protocol switch that happens while it
        // advances is already in effect.
        if (binaryOnly && !m.binary)
            return kNoAnswer;
        const std::int32_t result = f(m, *cable, now);
        w.wakeChannels();
        return result;
    });
}

// Like onMeter, but it addresses a cable by its index in the world and answers -1 when there is
// none. It does not check whether the cable is plugged in, so test controls work on unplugged
// cables too. A thrown exception also yields -1.
template <typename F>
std::int32_t onCable(std::int32_t index, F&& f)
{
    return guarded(-1, [&] {
        World& w = World::instance();
        std::lock_guard<std::mutex> lock(w.mu);
        Cable* cable = w.cableAt(index);
        if (!cable)
            return -1;
        const Clock::time_point now = w.now();
        cable->meter.advance(now);
        const std::int32_t result = f(cable->meter, *cable, now);
        w.wakeChannels();
        return result;
    });
}

// The last two bytes hold a little-endian 16-bit sum that WordSum16 computes over all the words
// before them. For 8 bytes, WordSum16 is called on 3 words (bytes 0..5) and compared with p[6] |
// p[7] << 8. Blocks that are empty, one byte long or of odd length are rejected.
bool checksumGood(const void* data, std::uint32_t size)
{
    if (size < 2 || size % 2)
        return false;
    const auto* p = static_cast<const std::uint8_t*>(data);
    return WordSum16(p, size / 2 - 1) == (p[size - 2] | (p[size - 1] << 8));
}

// Writes the sum back as checksumGood expects it: low byte in the second to last byte, high byte
// in the last. Buffers shorter than two bytes are left unchanged.
void renewChecksum(std::vector<std::uint8_t>& bytes)
{
    if (bytes.size() < 2)
        return;
    const std::uint16_t sum = WordSum16(bytes.data(), bytes.size() / 2 - 1);
    bytes[bytes.size() - 2] = static_cast<std::uint8_t>(sum & 0xFF);
    bytes[bytes.size() - 1] = static_cast<std::uint8_t>(sum >> 8);
}

// Creates a memory area the first time its type is touched. RAM starts as zeros and every other
// type starts as 0xFF bytes, so reading an area that was never written still gives a defined
// result.
std::vector<std::uint8_t>& memoryArea(Meter& m, std::uint8_t type)
{
    auto it = m.memory.find(type);
    if (it == m.memory.end()) {
        const bool ram = type == Ordinal(CMemoryType::mtRAM);
        it = m.memory.emplace(type, std::vector<std::uint8_t>(kMemoryArea, ram ? 0x00 : 0xFF)).first;
    }
    return it->second;
}

// Chains firmwareCrc over every extended page in the container's iteration order, starting from
// 0xFFFF. With no pages the result is 0xFFFF.
std::uint16_t extendedCrc(const Meter& m)
{
    std::uint16_t crc = 0xFFFF;
    for (const auto& [page, bytes] : m.extended)
        crc = firmwareCrc(bytes.data(), bytes.size(), crc);
    return crc;
}

// Declared ahead so the exported open and close can wrap them in guarded.
std::int32_t openChannel(const char* library, const char* identifier, const char* serial, const MeterSimSink* sink);
void closeChannel(std::int32_t channel);

// The new world is built into locals first. If parsing fails, -1 is returned and the running
// world, its cables and its libraries stay exactly as they were.
std::int32_t startWorld(const std::string& text)
{
    World& w = World::instance();
    std::vector<std::unique_ptr<Cable>> cables;
    std::map<std::string, World::LibraryInfo> libs;
    {
        std::lock_guard<std::mutex> lock(w.mu);
        if (!w.build(text, cables, libs))
            return -1;
        // Channels connected to the old world see their cable go; the
        // cables are swapped before the old ones are freed.
        w.cables.swap(cables);
        w.libraries = std::move(libs);
        w.lastError.clear();
        // Every reset starts at real-time speed, whatever rate a previous test set.
        if (w.clockRate() != 1.0)
            w.setClockRate(1.0);
        w.wakeChannels();
    }
    // The entry-point rules are cleared after the world's lock is released; they are guarded by
    // rulesMu instead.
    w.clearRules();
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Channels

METERSIM_API std::int32_t metersim_open(const char* library, const char* identifier, const char* serial,
                                        const MeterSimSink* sink)
{
    // 0 is the failure answer, because a thread that cannot be created or a failed allocation
    // rethrows into guarded.
    return guarded(0, [&] { return openChannel(library, identifier, serial, sink); });
}

namespace {
std::int32_t openChannel(const char* library, const char* identifier, const char* serial, const MeterSimSink* sink)
{
    World& w = World::instance();
    // The channel's strings and sink are filled before the lock is taken, so only the registration
    // runs under it. Null strings become empty and a null sink leaves the default.
    auto ch = std::make_unique<Channel>();
    ch->library = library ? library : "";
    ch->identifier = identifier ? identifier : "";
    ch->serial = serial ? serial : "";
    if (sink)
        ch->sink = *sink;
    // The raw pointer stays valid after the unique_ptr moves into the map, because moving the
    // unique_ptr does not move the Channel it owns.
    Channel* raw = ch.get();
    std::lock_guard<std::mutex> lock(w.mu);
    // Channels that were detached while closing from their own thread and have since exited are
    // freed here.
    w.reapClosing();
    ch->id = w.nextChannel++;
    const std::int32_t id = ch->id;
    // The channel is in the map before its thread starts, so run() can already find it registered.
    w.channels.emplace(id, std::move(ch));
    try {
        raw->thread = std::thread([raw] { raw->run(); });
    } catch (...) {
        // If the thread cannot be started, the half-registered channel is removed again. The id is
        // not reused, because nextChannel has already been incremented.
        w.channels.erase(id);
        throw;
    }
    return id;
}
}  // namespace

METERSIM_API void metersim_close(std::int32_t channel)
{
    guarded(0, [&] {
        closeChannel(channel);
        return 0;
    });
}

namespace {
// An unknown or already closed channel does nothing. Otherwise the channel leaves the map under
// the lock, so no further call can reach it, and is then told to stop.
void closeChannel(std::int32_t channel)
{
    World& w = World::instance();
    std::unique_ptr<Channel> ch;
    {
        std::lock_guard<std::mutex> lock(w.mu);
        auto it = w.channels.find(channel);
        if (it == w.channels.end())
            return;
        ch = std::move(it->second);
        w.channels.erase(it);
        ch->stop = true;
        ch->wake.notify_all();
        if (ch->thread.get_id() == std::this_thread::get_id()) {
            // Inside one of its own sink calls: it leaves its loop when the
            // call returns. Nobody may be left to join it, so it is detached;
            // a later open or close frees the channel once it has exited.
            ch->thread.detach();
            w.closing.push_back(std::move(ch));
            return;
        }
        // Channels detached on earlier closes are collected while the lock is still held.
        w.reapClosing();
    }
    // The join runs outside the lock. A channel thread that needs the world's lock on its way out
    // of its loop can therefore still get it, instead of waiting on this thread while this thread
    // waits on it.
    if (ch->thread.joinable())
        ch->thread.join();
}
}  // namespace

METERSIM_API std::int32_t metersim_enter(const char* library, const char* entry)
{
    // -1 is the answer when entering throws.
    return guarded(-1, [&] { return World::instance().enter(library, entry); });
}

METERSIM_API std::uint32_t metersim_library_version(const char* library)
{
    // An unknown library answers 0x01000000u, which is also the answer when the lookup throws.
    return guarded(0x01000000u, [&] {
        World& w = World::instance();
        std::lock_guard<std::mutex> lock(w.mu);
        auto it = w.libraries.find(lowerName(library));
        return it == w.libraries.end() ? 0x01000000u : it->second.version;
    });
}

METERSIM_API std::uint32_t metersim_library_date(const char* library)
{
    return guarded(0u, [&] {
        World& w = World::instance();
        std::lock_guard<std::mutex> lock(w.mu);
        auto it = w.libraries.find(lowerName(library));
        return it == w.libraries.end() ? 0u : it->second.date;
    });
}

// ---------------------------------------------------------------------------
// Cables

METERSIM_API std::int32_t metersim_cable_count(void)
{
    World& w = World::instance();
    std::lock_guard<std::mutex> lock(w.mu);
    return static_cast<std::int32_t>(w.cables.size());
}

METERSIM_API std::int32_t metersim_cable_info(std::int32_t cable, MeterSimCableInfo* info)
{
    // A null output or an unknown index gives kRefused. This call does not use kMissing, and it
    // reports unplugged cables too.
    if (!info)
        return kRefused;
    World& w = World::instance();
    std::lock_guard<std::mutex> lock(w.mu);
    Cable* c = w.cableAt(cable);
    if (!c)
        return kRefused;
    // Zeroing first and copying at most size-1 bytes leaves each text NUL-terminated even when the
    // source fills the field.
    std::memset(info, 0, sizeof *info);
    std::strncpy(info->description, c->description.c_str(), sizeof info->description - 1);
    std::strncpy(info->serial, c->serial.c_str(), sizeof info->serial - 1);
    info->plugged = c->isPlugged(w.now()) ? 1 : 0;
    // The board number is the high byte of wHardware; for example 0x0312 gives 3.
    info->board = static_cast<std::uint8_t>(c->meter.wHardware >> 8);
    return kDone;
}

METERSIM_API std::int32_t metersim_usb_text(std::int32_t cable, std::int32_t serial, char* out, std::size_t size)
{
    // A null buffer or a zero size is refused before the lock, because out[n] below needs at least
    // one byte.
    if (!out || size == 0)
        return kRefused;
    return guarded(kRefused, [&] {
        World& w = World::instance();
        std::lock_guard<std::mutex> lock(w.mu);
        Cable* c = w.cableAt(cable);
        if (!c || !c->isPlugged(w.now()))
            return kMissing;
        std::string text;
        if (serial) {
            text = c->serial;
        } else {
            // A test can make the next N description requests fail. Each failure uses up one of
            // the remaining count, so after N refusals the real text comes back. Serial-number
            // requests do not use up the count.
            if (c->descriptionFailuresLeft > 0) {
                --c->descriptionFailuresLeft;
                return kRefused;
            }
            text = c->description;
            // When padding is on, the description is filled with spaces up to kMaxDescription.
            // Longer descriptions are not cut at this point.
            if (c->padDescription && text.size() < kMaxDescription)
                text.append(kMaxDescription - text.size(), ' ');
        }
        // The text is cut to size-1 bytes and terminated. For size 4 and the text "ABCDEF" the
        // caller gets "ABC".
        const std::size_t n = std::min(size - 1, text.size());
        std::memcpy(out, text.data(), n);
        out[n] = '\0';
        return kDone;
    });
}

// The cable goes away at once and is marked to come back at now + ms. A negative ms counts as 0.
// metersim_plug clears the pending replug, so an explicit plug overrides the cycle.
METERSIM_API std::int32_t metersim_cycle_port(std::int32_t cable, std::int32_t ms)
{
    return onCable(cable, [&](Meter&, Cable& c, Clock::time_point now) {
        c.setPlugged(false);
        c.replugPending = true;
        c.replugAt = now + std::chrono::milliseconds(std::max(ms, 0));
        return kDone;
    });
}

// ---------------------------------------------------------------------------
// A cable's USB converter

namespace {

// Runs `f(cable)` under the world's lock on a cable that is plugged in;
// kMissing for one that does not exist or is not.
template <typename F>
std::int32_t onPluggedCable(std::int32_t index, F&& f)
{
    // Unlike onCable, this neither advances the meter nor wakes channels. These calls touch only
    // the converter's own state and queues.
    return guarded(kRefused, [&] {
        World& w = World::instance();
        std::lock_guard<std::mutex> lock(w.mu);
        Cable* c = w.cableAt(index);
        if (!c || !c->isPlugged(w.now()))
            return kMissing;
        return f(*c);
    });
}

}  // namespace

METERSIM_API std::int32_t metersim_usb_memory(std::int32_t cable, MeterSimUsbMemory* out)
{
    if (!out)
        return kRefused;
    return onPluggedCable(cable, [&](Cable& c) {
        *out = c.usbMemory;
        return kDone;
    });
}

METERSIM_API std::int32_t metersim_usb_program_memory(std::int32_t cable, const MeterSimUsbMemory* in)
{
    if (!in)
        return kRefused;
    // The caller's block is copied before the lock, so the caller's memory is read once and the
    // terminators are forced on the copy, never on the caller's data.
    MeterSimUsbMemory copy = *in;
    // Texts that fill their field end at its last byte.
    for (char* text : {copy.manufacturer, copy.manufacturerId, copy.description, copy.serial})
        text[sizeof copy.serial - 1] = '\0';
    return onPluggedCable(cable, [&](Cable& c) {
        c.usbMemory = copy;
        return kDone;
    });
}

METERSIM_API std::int32_t metersim_usb_line(std::int32_t cable, MeterSimUsbLine* out)
{
    if (!out)
        return kRefused;
    return onPluggedCable(cable, [&](Cable& c) {
        *out = c.usbLine;
        return kDone;
    });
}

METERSIM_API std::int32_t metersim_usb_set_line(std::int32_t cable, const MeterSimUsbLine* in)
{
    if (!in)
        return kRefused;
    // The line settings are stored whole as given; only metersim_usb_cbus reads bitMode and
    // bitMask back out of them.
    const MeterSimUsbLine copy = *in;
    return onPluggedCable(cable, [&](Cable& c) {
        c.usbLine = copy;
        return kDone;
    });
}

METERSIM_API std::int32_t metersim_usb_queue(std::int32_t cable, std::uint32_t* count)
{
    if (!count)
        return kRefused;
    return onPluggedCable(cable, [&](Cable& c) {
        *count = static_cast<std::uint32_t>(c.usbReceived.size());
        return kDone;
    });
}

METERSIM_API std::int32_t metersim_usb_read(std::int32_t cable, void* out, std::uint32_t size, std::uint32_t* got)
{
    // A null count pointer is refused; a null buffer is accepted only when size is 0.
    if (!got || (size > 0 && !out))
        return kRefused;
    *got = 0;
    return onPluggedCable(cable, [&](Cable& c) {
        // Bytes come off the front of the received queue in order. With 10 bytes queued and size
        // 4, the caller gets the first 4 and 6 stay queued.
        const std::size_t n = std::min<std::size_t>(size, c.usbReceived.size());
        std::copy_n(c.usbReceived.begin(), n, static_cast<std::uint8_t*>(out));
        c.usbReceived.erase(c.usbReceived.begin(), c.usbReceived.begin() + static_cast<std::ptrdiff_t>(n));
        *got = static_cast<std::uint32_t>(n);
        return kDone;
    });
}

METERSIM_API std::int32_t metersim_usb_write(std::int32_t cable, const void* in, std::uint32_t size)
{
    if (size > 0 && !in)
        return kRefused;
    const auto* bytes = static_cast<const std::uint8_t*>(in);
    return onPluggedCable(cable, [&](Cable& c) {
        // The bytes go to the written queue, from which the test side drains them with
        // metersim_usb_take_written.
        c.usbWritten.insert(c.usbWritten.end(), bytes, bytes + size);
        return kDone;
    });
}

METERSIM_API std::int32_t metersim_usb_purge(std::int32_t cable, std::int32_t rx)
{
    return onPluggedCable(cable, [&](Cable& c) {
        // Only a receive purge does anything; the written queue is kept, so tests can still
        // inspect what was sent.
        if (rx)
            c.usbReceived.clear();
        return kDone;
    });
}

METERSIM_API std::int32_t metersim_usb_cbus(std::int32_t cable, std::uint8_t* levels)
{
    if (!levels)
        return kRefused;
    return onPluggedCable(cable, [&](Cable& c) {
        constexpr std::uint8_t kCbusBitBang = 0x20;
        // In CBUS bit-bang mode the high nibble of bitMask selects the pins being driven and the
        // low nibble gives their levels; pins not driven read cbusInputs. For example, with
        // bitMask 0x35 and inputs 0x0C: driven is 0x3, the driven levels are 0x1, the inputs on
        // the other pins are 0xC, and the caller reads 0xD. In any other mode all four pins read
        // cbusInputs.
        const std::uint8_t driven = c.usbLine.bitMode == kCbusBitBang ? static_cast<std::uint8_t>(c.usbLine.bitMask >> 4) : 0;
        *levels = static_cast<std::uint8_t>(((c.usbLine.bitMask & driven) | (c.cbusInputs & ~driven)) & 0x0F);
        return kDone;
    });
}

// ---------------------------------------------------------------------------
// The boot-loader view of a cable

METERSIM_API std::int32_t metersim_boot_mode(std::int32_t cable, std::int32_t on)
{
    // Entering boot mode stops an installed application but leaves an empty one empty. Leaving
    // boot mode reboots the meter. Asking to leave when not in boot mode changes nothing.
    return onCable(cable, [&](Meter& m, Cable&, Clock::time_point now) {
        if (on) {
            m.bootloader = true;
            if (m.appState != Meter::App::Empty)
                m.appState = Meter::App::Stopped;
        } else if (m.bootloader) {
            m.bootloader = false;
            m.reboot(now);
        }
        return 0;
    });
}

METERSIM_API std::int32_t metersim_boot_state(std::int32_t cable)
{
    return onCable(cable, [&](Meter& m, Cable&, Clock::time_point) { return m.bootloader ? 1 : 0; });
}

METERSIM_API std::int32_t metersim_boot_erase(std::int32_t cable)
{
    return onCable(cable, [&](Meter& m, Cable&, Clock::time_point) {
        // Only the stored rows are dropped; the application state is left as it is.
        m.bootRows.clear();
        return 0;
    });
}

METERSIM_API std::int32_t metersim_boot_write_row(std::int32_t cable, std::uint8_t arrayId, std::uint16_t row,
                                                  const std::uint8_t* data, std::uint32_t size)
{
    return onCable(cable, [&](Meter& m, Cable&, Clock::time_point) {
        std::vector<std::uint8_t> bytes;
        if (data && size)
            bytes.assign(data, data + size);
        // A row is keyed by arrayId in bits 16..23 and row in the low 16 bits, so array 1, row 5
        // is key 0x10005. A null or empty buffer stores an empty row, which overwrites any earlier
        // one.
        m.bootRows[(std::uint32_t{arrayId} << 16) | row] = std::move(bytes);
        return 0;
    });
}

METERSIM_API std::int32_t metersim_boot_read_row(std::int32_t cable, std::uint8_t arrayId, std::uint16_t row,
                                                 std::uint8_t* out, std::uint32_t size)
{
    return onCable(cable, [&](Meter& m, Cable&, Clock::time_point) {
        // An unwritten row answers -2, so it can be told apart from -1 for an unknown cable and
        // from an empty row, which answers 0.
        auto it = m.bootRows.find((std::uint32_t{arrayId} << 16) | row);
        if (it == m.bootRows.end())
            return -2;
        const std::vector<std::uint8_t>& bytes = it->second;
        // At most size bytes are copied, but the full row length is returned, so a call with a
        // null buffer asks only for the length.
        if (out)
            std::memcpy(out, bytes.data(), std::min<std::size_t>(size, bytes.size()));
        return static_cast<std::int32_t>(bytes.size());
    });
}

METERSIM_API std::int32_t metersim_boot_row_count(std::int32_t cable)
{
    return onCable(cable,
                   [&](Meter& m, Cable&, Clock::time_point) { return static_cast<std::int32_t>(m.bootRows.size()); });
}

// ---------------------------------------------------------------------------
// Meter commands

METERSIM_API std::int32_t metersim_user_settings(std::int32_t channel, SUserConfig* out)
{
    if (!out)
        return kRefused;
    // Settings commands pass binaryOnly, so a meter in its text protocol answers kNoAnswer.
    return onMeter(channel, true, [&](Meter& m, Cable&, Clock::time_point) {
        *out = m.userRam;
        return kDone;
    });
}

METERSIM_API std::int32_t metersim_send_user_settings(std::int32_t channel, const SUserConfig* in,
                                                      std::int32_t store)
{
    if (!in)
        return kRefused;
    // The settings are copied before the lock and checked under it. A block whose checksum fails
    // is refused and changes nothing.
    const SUserConfig copy = *in;
    return onMeter(channel, true, [&](Meter& m, Cable&, Clock::time_point) {
        if (!UserConfigChecksumValid(copy))
            return kRefused;
        m.userRam = copy;
        // When the caller stores, or the meter is set to store on every set, the settings also go
        // to non-volatile storage. The second to last sector is then marked written; with 64
        // sectors that is sector 62.
        if (store || m.storeOnSet) {
            m.userNv = copy;
            markWritten(m, m.sectors - 2);
        }
        return kDone;
    });
}

METERSIM_API std::int32_t metersim_stored_user_settings(std::int32_t channel, SUserConfig* out)
{
    if (!out)
        return kRefused;
    return onMeter(channel, true, [&](Meter& m, Cable&, Clock::time_point) {
        *out = m.userNv;
        return kDone;
    });
}

METERSIM_API std::int32_t metersim_configuration(std::int32_t channel, void* out, std::uint32_t size)
{
    if (!out)
        return kRefused;
    return onMeter(channel, true, [&](Meter& m, Cable&, Clock::time_point) {
        // The buffer size must match the meter's configuration exactly. A meter that has no
        // configuration answers kWrongSize for any size.
        if (m.configRam.empty() || size != m.configRam.size())
            return kWrongSize;
        std::memcpy(out, m.configRam.data(), size);
        return kDone;
    });
}

METERSIM_API std::int32_t metersim_send_configuration(std::int32_t channel, const void* in, std::uint32_t size)
{
    // Same as metersim_set_configuration with store set to 1.
    return metersim_set_configuration(channel, in, size, 1);
}

METERSIM_API std::int32_t metersim_set_configuration(std::int32_t channel, const void* in, std::uint32_t size,
                                                     std::int32_t store)
{
    if (!in)
        return kRefused;
    return onMeter(channel, true, [&](Meter& m, Cable&, Clock::time_point) {
        // The size is checked before the checksum, so a wrongly sized block gives kWrongSize even
        // if its checksum is also bad.
        if (m.configRam.empty() || size != m.configRam.size())
            return kWrongSize;
        const std::vector<std::uint8_t> copy(static_cast<const std::uint8_t*>(in),
                                             static_cast<const std::uint8_t*>(in) + size);
        if (!checksumGood(copy.data(), size))
            return kRefused;
        m.configRam = copy;
        if (store || m.storeOnSet) {
            m.configNv = copy;
            // The configuration lives in the last sector, so storing it clears that sector's
            // erased bit.
            markWritten(m, m.sectors - 1);
        }
        return kDone;
    });
}

METERSIM_API std::int32_t metersim_stored_configuration(std::int32_t channel, void* out, std::uint32_t size)
{
    if (!out)
        return kRefused;
    return onMeter(channel, true, [&](Meter& m, Cable&, Clock::time_point) {
        if (m.configNv.empty() || size != m.configNv.size())
            return kWrongSize;
        std::memcpy(out, m.configNv.data(), size);
        return kDone;
    });
}

METERSIM_API std::int32_t metersim_check_configuration(std::int32_t channel, const void* in, std::uint32_t size,
                                                       std::uint8_t* answer)
{
    if (!in)
        return kRefused;
    // The answer byte starts at 0, and it is written even when the call fails, so a caller that
    // passes a pointer always gets a defined byte.
    std::uint8_t result = 0;
    const std::int32_t status = onMeter(channel, true, [&](Meter& m, Cable&, Clock::time_point) {
        if (m.configRam.empty() || size != m.configRam.size())
            return kWrongSize;
        if (!checksumGood(in, size))
            return kRefused;
        // The configuration is only checked, never stored; the answer is whatever a test set with
        // metersim_set_check_answer.
        result = m.checkAnswer;
        return kDone;
    });
    if (answer)
        *answer = result;
    return status;
}

METERSIM_API std::int32_t metersim_patch_configuration(std::int32_t channel, std::uint32_t offset, const void* in,
                                                       std::uint32_t size)
{
    if (!in)
        return kRefused;
    return onMeter(channel, true, [&](Meter& m, Cable&, Clock::time_point) {
        const std::vector<std::uint8_t> copy(static_cast<const std::uint8_t*>(in),
                                             static_cast<const std::uint8_t*>(in) + size);
        // The part must lie before the checksum.
        if (m.configRam.size() < 2 || static_cast<std::uint64_t>(offset) + size > m.configRam.size() - 2)
            return kWrongSize;
        std::memcpy(m.configRam.data() + offset, copy.data(), size);
        // The checksum is recomputed after the patch, so a patched configuration still passes
        // checksumGood. Only RAM is patched; non-volatile storage is left as it was.
        renewChecksum(m.configRam);
        return kDone;
    });
}

METERSIM_API std::int32_t metersim_record(std::int32_t channel, const char* name, void* out, std::uint32_t size)
{
    if (!out || !name)
        return kRefused;
    return onMeter(channel, true, [&](Meter& m, Cable&, Clock::time_point) {
        auto it = m.records.find(name);
        // An unknown record reads as zeros of the requested size and succeeds, just like a record
        // that was never stored.
        if (it == m.records.end()) {
            std::memset(out, 0, size);
            return kDone;
        }
        if (it->second.ram.size() != size)
            return kWrongSize;
        std::memcpy(out, it->second.ram.data(), size);
        return kDone;
    });
}

METERSIM_API std::int32_t metersim_send_record(std::int32_t channel, const char* name, const void* in,
                                               std::uint32_t size, std::int32_t store)
{
    if (!in || !name)
        return kRefused;
    return onMeter(channel, true, [&](Meter& m, Cable&, Clock::time_point) {
        const std::vector<std::uint8_t> copy(static_cast<const std::uint8_t*>(in),
                                             static_cast<const std::uint8_t*>(in) + size);
        // The first send creates the record and fixes its size; later sends of another size are
        // refused.
        Meter::Record& r = m.records[name];
        if (!r.ram.empty() && r.ram.size() != size)
            return kWrongSize;
        r.ram = copy;
        if (store || m.storeOnSet)
            r.nv = copy;
        else if (r.nv.empty())
            r.nv.assign(size, 0);  // never stored: a restart finds zeros
        return kDone;
    });
}

METERSIM_API std::int32_t metersim_stored_record(std::int32_t channel, const char* name, void* out,
                                                 std::uint32_t size)
{
    // A null buffer or null name is refused before the lock; an unknown record then reads as
    // zeros, like an empty non-volatile copy.
    if (!out || !name)
        return kRefused;
    return onMeter(channel, true, [&](Meter& m, Cable&, Clock::time_point) {
        auto it = m.records.find(name);
        if (it == m.records.end() || it->second.nv.empty()) {
            std::memset(out, 0, size);
            return kDone;
        }
        if (it->second.nv.size() != size)
            return kWrongSize;
        std::memcpy(out, it->second.nv.data(), size);
        return kDone;
    });
}

METERSIM_API std::int32_t metersim_erase_sector(std::int32_t channel, std::uint8_t device, std::uint8_t sector,
                                                std::uint8_t* status)
{
    // The status byte stays 0xFF when the meter cannot be reached or the device or sector is
    // rejected. It becomes failSectorStatus for the sector a test made fail, and 0 on success.
    std::uint8_t byte = 0xFF;
    std::int32_t result = onMeter(channel, true, [&](Meter& m, Cable&, Clock::time_point) {
        if (device != 0 || sector >= m.sectors)
            return kRefused;
        if (sector == m.failSector) {
            byte = m.failSectorStatus;
            return kRefused;
        }
        // The last sector holds the stored configuration and the one before it the stored user
        // settings. Erasing either fills it with 0xFF, and the configuration keeps its size.
        if (sector == m.sectors - 1) {
            std::fill(m.configNv.begin(), m.configNv.end(), std::uint8_t{0xFF});
        } else if (sector == m.sectors - 2) {
            std::memset(&m.userNv, 0xFF, sizeof m.userNv);
        } else if (m.family->fpgaStatus != CFPGAStatus::fsEmpty) {
            // Part of the FPGA image goes: the FPGA no longer configures.
            const unsigned first = sector * kPagesPerSector;
            for (auto it = m.fpgaPages.begin(); it != m.fpgaPages.end();)
                it = it->first >= first && it->first < first + kPagesPerSector ? m.fpgaPages.erase(it) : std::next(it);
            if (sector == 0)
                std::memset(&m.fpgaFile, 0xFF, sizeof m.fpgaFile);
            m.fpgaErased = true;
            m.fpgaFactoryImage = false;
        }
        // Sectors beyond the 64-bit mask are erased without being recorded.
        if (sector < 64)
            m.erasedSectors |= std::uint64_t{1} << sector;
        byte = 0;
        return kDone;
    });
    if (status)
        *status = byte;
    return result;
}

METERSIM_API std::int32_t metersim_set_clock(std::int32_t channel, std::uint32_t packed)
{
    return onMeter(channel, true, [&](Meter& m, Cable&, Clock::time_point now) {
        std::int64_t s = 0;
        // A packed value that unpackDateTime rejects is refused and leaves the meter clock
        // unchanged.
        if (!unpackDateTime(packed, s))
            return kRefused;
        m.clockSeconds = s;
        // The clock is kept as seconds plus the world time they were set at; metersim_clock adds
        // the elapsed time.
        m.clockBase = now;
        return kDone;
    });
}

METERSIM_API std::int32_t metersim_clock(std::int32_t channel, std::uint32_t* packed)
{
    if (!packed)
        return kRefused;
    return onMeter(channel, true, [&](Meter& m, Cable&, Clock::time_point now) {
        // Only whole elapsed seconds are added, so a read half a second after setting still shows
        // the set time.
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - m.clockBase).count();
        *packed = packDateTime(m.clockSeconds + elapsed);
        return kDone;
    });
}

METERSIM_API std::int32_t metersim_read_memory(std::int32_t channel, const SMemoryBlockHeader* header, SByteData* data)
{
    if (!header || !data)
        return kRefused;
    const SMemoryBlockHeader h = *header;
    return onMeter(channel, true, [&](Meter& m, Cable&, Clock::time_point) {
        // The length must fit the caller's data block. The memory type must be at most mtCyclone,
        // and the address plus length must lie inside the area, with the sum taken in 64 bits so
        // it cannot wrap.
        if (h.wLength > sizeof data->byData)
            return kWrongSize;
        if (Ordinal(h.MemoryType) > Ordinal(CMemoryType::mtCyclone) ||
            static_cast<std::uint64_t>(h.dwAddress) + h.wLength > kMemoryArea)
            return kRefused;
        const auto& area = memoryArea(m, Ordinal(h.MemoryType));
        std::memcpy(data->byData, area.data() + h.dwAddress, h.wLength);
        return kDone;
    });
}

METERSIM_API std::int32_t metersim_write_memory(std::int32_t channel, const SMemoryBlock* block)
{
    if (!block)
        return kRefused;
    const SMemoryBlock b = *block;
    return onMeter(channel, true, [&](Meter& m, Cable&, Clock::time_point) {
        if (b.wLength > sizeof b.byData)
            return kWrongSize;
        // Writes also refuse the ROM type; reading it stays allowed.
        if (Ordinal(b.MemoryType) > Ordinal(CMemoryType::mtCyclone) ||
            Ordinal(b.MemoryType) == Ordinal(CMemoryType::mtROM) ||
            static_cast<std::uint64_t>(b.dwAddress) + b.wLength > kMemoryArea)
            return kRefused;
        auto& area = memoryArea(m, Ordinal(b.MemoryType));
        std::memcpy(area.data() + b.dwAddress, b.byData, b.wLength);
        return kDone;
    });
}

METERSIM_API std::int32_t metersim_set_binary(std::int32_t channel, std::int32_t binary)
{
    return onMeter(channel, false, [&](Meter& m, Cable&, Clock::time_point) {
        // Passes binaryOnly as false, so a meter in text mode can be switched. A meter without a
        // text protocol stays binary whatever is asked.
        m.binary = binary != 0 || !m.textProtocol;
        return kDone;
    });
}

METERSIM_API std::int32_t metersim_raw_text(std::int32_t channel, const char16_t* text)
{
    // The text is scanned before the lock, and a null text counts as having no carriage return. A
    // carriage return anywhere in it switches the meter to its binary protocol; nothing else is
    // done with the text.
    bool carriageReturn = false;
    for (const char16_t* p = text; p && *p; ++p)
        if (*p == u'\r')
            carriageReturn = true;
    return onMeter(channel, false, [&](Meter& m, Cable&, Clock::time_point) {
        if (carriageReturn)
            m.binary = true;
        return kDone;
    });
}

METERSIM_API std::int32_t metersim_test_outputs(std::int32_t channel, const STestValues* values)
{
    if (!values)
        return kRefused;
    const STestValues v = *values;
    return onMeter(channel, true, [&](Meter& m, Cable&, Clock::time_point now) {
        m.testOutputs(v, now);
        return kDone;
    });
}

METERSIM_API std::int32_t metersim_key(std::int32_t channel, std::uint8_t key)
{
    return onMeter(channel, true, [&](Meter& m, Cable&, Clock::time_point) {
        // Key codes above kcExtBothHold are refused before the meter sees them.
        if (key > Ordinal(CKeyCode::kcExtBothHold))
            return kRefused;
        m.key(key);
        return kDone;
    });
}

METERSIM_API std::int32_t metersim_set_accumulated_total(std::int32_t channel, std::uint32_t low, std::uint16_t high)
{
    return onMeter(channel, true, [&](Meter& m, Cable&, Clock::time_point) {
        // The total is 48 bits: high supplies bits 32..47 and low the rest. high 1 with low 0
        // gives 4294967296.
        m.setTotal((static_cast<std::uint64_t>(high) << 32) | low);
        return kDone;
    });
}

METERSIM_API std::int32_t metersim_reset_total(std::int32_t channel)
{
    return onMeter(channel, true, [&](Meter& m, Cable&, Clock::time_point) {
        m.setTotal(0);
        return kDone;
    });
}

METERSIM_API std::int32_t metersim_batch(std::int32_t channel, std::int32_t start, float amount)
{
    return onMeter(channel, true, [&](Meter& m, Cable&, Clock::time_point) {
        if (start) {
            // Written as !(amount > 0) so that NaN is refused as well as zero and negative
            // amounts.
            if (!(amount > 0))
                return kRefused;
            m.batch = CBatchState::bsRun;
            m.batchDoneMl = 0;
            // Starting a batch always resets the progress; the amount is scaled by 1000 into
            // batchTargetMl.
            m.batchTargetMl = amount * 1000.0;
        } else {
            // Stopping a running batch pauses it; stopping one in any other state resets it to
            // ready.
            m.batch = m.batch == CBatchState::bsRun ? CBatchState::bsPaused : CBatchState::bsReady;
        }
        return kDone;
    });
}

METERSIM_API std::int32_t metersim_set_internal_serial(std::int32_t channel, const char* text)
{
    if (!text)
        return kRefused;
    // Look no further than the record's field: the caller's text may be
    // shorter than it, and one that does not end inside it cannot be kept.
    constexpr std::size_t kField = sizeof(SBoardInfo{}.chSerialNumber);
    // With a 16-byte field, texts of up to 15 characters are accepted; a text with no terminator
    // within 16 bytes is refused with kWrongSize before the meter is asked.
    std::size_t length = 0;
    while (length < kField && text[length] != '\0')
        ++length;
    if (length == kField)
        return kWrongSize;
    return onMeter(channel, true, [&](Meter& m, Cable&, Clock::time_point) {
        m.internalSerial.assign(text, length);
        return kDone;
    });
}

METERSIM_API std::int32_t metersim_set_value(std::int32_t channel, const char* name, std::uint32_t value)
{
    if (!name)
        return kRefused;
    const std::string key = name;
    return onMeter(channel, true, [&](Meter& m, Cable&, Clock::time_point now) {
        // Every name is stored, whatever it is. The three names below also act on the meter, and a
        // Configure value above 1 is stored without changing the FPGA.
        m.values[key] = value;
        // Configure 0 deconfigures the FPGA, 1 configures it again.
        if (key == "Configure" && value <= 1)
            m.fpgaDeconfigured = value == 0;
        if (key == "AppMode")
            m.setAppMode(static_cast<std::uint8_t>(value), now);
        if (key == "ZeroNullMode") {
            m.zeroNullOn = value != 0;
            m.zeroNullStart = now;
        }
        return kDone;
    });
}

METERSIM_API std::int32_t metersim_value(std::int32_t channel, const char* name, std::uint32_t* value)
{
    if (!name || !value)
        return kRefused;
    return onMeter(channel, true, [&](Meter& m, Cable&, Clock::time_point) {
        // A value that was never set reads as 0.
        auto it = m.values.find(name);
        *value = it == m.values.end() ? 0 : it->second;
        return kDone;
    });
}

METERSIM_API std::int32_t metersim_erase_app(std::int32_t channel)
{
    return onMeter(channel, true, [&](Meter& m, Cable&, Clock::time_point) {
        // The application, its header, its pages and any version waiting to be started are all
        // dropped, so start_app is refused until a new header page is programmed.
        m.appState = Meter::App::Empty;
        m.headerValid = false;
        m.appPages.clear();
        m.pendingApp = 0;
        return kDone;
    });
}

METERSIM_API std::int32_t metersim_start_app(std::int32_t channel, std::int32_t paused)
{
    return onMeter(channel, true, [&](Meter& m, Cable&, Clock::time_point now) {
        // Starting needs a header. A version decoded from a newly programmed header page becomes
        // the running version only here.
        if (!m.headerValid)
            return kRefused;
        if (m.pendingApp) {
            m.app = m.pendingApp;
            m.pendingApp = 0;
        }
        // The boot time is reset only when the application was not already active, so switching
        // between running and paused keeps it.
        if (m.appState != Meter::App::Running && m.appState != Meter::App::Paused)
            m.bootStart = now;
        m.appState = paused ? Meter::App::Paused : Meter::App::Running;
        m.quiet = false;
        return kDone;
    });
}

METERSIM_API std::int32_t metersim_stop_app(std::int32_t channel)
{
    return onMeter(channel, true, [&](Meter& m, Cable&, Clock::time_point) {
        // An empty application stays empty; stopping always clears quiet, just as starting does.
        if (m.appState != Meter::App::Empty)
            m.appState = Meter::App::Stopped;
        m.quiet = false;
        return kDone;
    });
}

METERSIM_API std::int32_t metersim_app_header(std::int32_t channel, SAppHeaderEx* header)
{
    if (!header)
        return kRefused;
    return onMeter(channel, true, [&](Meter& m, Cable&, Clock::time_point) {
        if (!m.headerValid)
            return kRefused;
        *header = m.header;
        return kDone;
    });
}

METERSIM_API std::int32_t metersim_program_app_page(std::int32_t channel, const SProgramPageDW* page)
{
    if (!page)
        return kRefused;
    const SProgramPageDW p = *page;
    return onMeter(channel, true, [&](Meter& m, Cable&, Clock::time_point) {
        // Pages can only be written while the application is stopped or empty.
        if (m.appState == Meter::App::Running || m.appState == Meter::App::Paused)
            return kRefused;  // programming needs the application stopped
        m.appPages[p.wPage] = p;
        if (p.wPage == 0) {
            // The header page: 28 words carry the 56 header bytes, two each,
            // under the page key.
            std::uint8_t bytes[sizeof(SAppHeaderEx)];
            // Each of the 28 words of page 0 is XORed with a 24-bit key built from three pageKey
            // bytes, low byte first, and its low 16 bits give two header bytes. Key bytes 0..83
            // are used.
            for (std::size_t k = 0; k < sizeof bytes / 2; ++k) {
                std::uint32_t word;
                std::memcpy(&word, reinterpret_cast<const std::uint8_t*>(&p.dwData) + 4 * k, 4);
                const std::uint32_t key = m.pageKey[3 * k] | (m.pageKey[3 * k + 1] << 8) |
                                          (static_cast<std::uint32_t>(m.pageKey[3 * k + 2]) << 16);
                word ^= key;
                bytes[2 * k] = static_cast<std::uint8_t>(word & 0xFF);
                bytes[2 * k + 1] = static_cast<std::uint8_t>((word >> 8) & 0xFF);
            }
            std::memcpy(&m.header, bytes, sizeof bytes);
            m.headerValid = true;
            m.appState = Meter::App::Stopped;
            const std::uint32_t v = m.header.dwVersion;
            // The version is packed from dwVersion bits 24..27 into bits 12..15, bits 16..19 into
            // bits 8..11, and the low byte kept; 0x02030045 gives 0x2345. metersim_fpga_status
            // unpacks FPGA versions the same way in reverse.
            m.pendingApp = static_cast<std::uint16_t>((((v >> 24) & 0xF) << 12) | (((v >> 16) & 0xF) << 8) | (v & 0xFF));
        }
        return kDone;
    });
}

METERSIM_API std::int32_t metersim_erase_extended(std::int32_t channel)
{
    return onMeter(channel, true, [&](Meter& m, Cable&, Clock::time_point) {
        m.extended.clear();
        return kDone;
    });
}

METERSIM_API std::int32_t metersim_program_extended(std::int32_t channel, const SProgramPageDW* page)
{
    if (!page)
        return kRefused;
    const SProgramPageDW p = *page;
    return onMeter(channel, true, [&](Meter& m, Cable&, Clock::time_point) {
        std::array<std::uint8_t, 192> bytes{};
        // Each 32-bit word contributes its low 24 bits as three bytes, low byte first, so 64 words
        // make a 192-byte page; the top byte of each word is dropped.
        for (std::size_t k = 0; k < 64; ++k) {
            std::uint32_t word;
            std::memcpy(&word, reinterpret_cast<const std::uint8_t*>(&p.dwData) + 4 * k, 4);
            bytes[3 * k] = static_cast<std::uint8_t>(word & 0xFF);
            bytes[3 * k + 1] = static_cast<std::uint8_t>((word >> 8) & 0xFF);
            bytes[3 * k + 2] = static_cast<std::uint8_t>((word >> 16) & 0xFF);
        }
        m.extended[p.wPage] = bytes;
        return kDone;
    });
}

METERSIM_API std::int32_t metersim_check_extended(std::int32_t channel, std::uint16_t* crc)
{
    if (!crc)
        return kRefused;
    return onMeter(channel, true, [&](Meter& m, Cable&, Clock::time_point) {
        *crc = extendedCrc(m);
        return kDone;
    });
}

METERSIM_API std::int32_t metersim_program_os(std::int32_t channel, std::uint16_t crc)
{
    return onMeter(channel, true, [&](Meter& m, Cable&, Clock::time_point) {
        // The operating system is accepted only when extended pages exist and the caller's CRC
        // matches the chained CRC of those pages. Each success increments the OSProgrammed value,
        // which tests read with metersim_read_value.
        if (m.extended.empty() || crc != extendedCrc(m))
            return kRefused;
        ++m.values["OSProgrammed"];
        return kDone;
    });
}

METERSIM_API std::int32_t metersim_erase_fpga(std::int32_t channel, std::uint8_t size)
{
    return onMeter(channel, true, [&](Meter& m, Cable&, Clock::time_point) {
        // A size of 0 is refused. Any other size clears every FPGA page and the file header; the
        // size value itself is not used.
        if (size == 0)
            return kRefused;
        m.fpgaPages.clear();
        m.fpgaErased = true;
        m.fpgaFactoryImage = false;
        std::memset(&m.fpgaFile, 0xFF, sizeof m.fpgaFile);
        return kDone;
    });
}

METERSIM_API std::int32_t metersim_program_flash_page(std::int32_t channel, const SProgramPage* page)
{
    if (!page)
        return kRefused;
    const SProgramPage p = *page;
    return onMeter(channel, true, [&](Meter& m, Cable&, Clock::time_point) {
        m.fpgaPages[p.wPage] = p;
        m.fpgaFactoryImage = false;
        // The page's sector is marked written; page 700, for example, is in sector 2.
        markWritten(m, static_cast<int>(p.wPage / kPagesPerSector));
        return kDone;
    });
}

METERSIM_API std::int32_t metersim_fpga_status(std::int32_t channel, SFPGAInfo* info)
{
    if (!info)
        return kRefused;
    return onMeter(channel, true, [&](Meter& m, Cable&, Clock::time_point) {
        SFPGAInfo i{};
        // Validation is reported only for an FPGA that is configured and whose image passes
        // fpgaImageValid.
        const bool configured = m.fpgaStatusByte() == Ordinal(CFPGAStatus::fsConfigured);
        i.byValidation = configured && m.fpgaImageValid() ? 1 : 0;
        i.byStatus = configured ? 1 : 0;
        // Spreads the packed 16-bit FPGA version back out into 0x0M0N00LL form; 0x2345 gives
        // 0x02030045.
        i.dwVersion = static_cast<std::uint32_t>(((m.fpga >> 12) & 0xF) << 24 | ((m.fpga >> 8) & 0xF) << 16 | (m.fpga & 0xFF));
        *info = i;
        return kDone;
    });
}

METERSIM_API std::int32_t metersim_fpga_file(std::int32_t channel, SFPGAFileHeader* header)
{
    if (!header)
        return kRefused;
    return onMeter(channel, true, [&](Meter& m, Cable&, Clock::time_point) {
        *header = m.fpgaFile;
        return kDone;
    });
}

METERSIM_API std::int32_t metersim_set_fpga_file(std::int32_t channel, const SFPGAFileHeader* header)
{
    if (!header)
        return kRefused;
    const SFPGAFileHeader h = *header;
    return onMeter(channel, true, [&](Meter& m, Cable&, Clock::time_point) {
        m.fpgaFile = h;
        // Setting a header counts as erased only while no FPGA pages are held.
        m.fpgaErased = m.fpgaPages.empty();
        return kDone;
    });
}

METERSIM_API std::int32_t metersim_retrieve_fpga(std::int32_t channel, std::uint16_t* result)
{
    if (!result)
        return kRefused;
    return onMeter(channel, true, [&](Meter& m, Cable&, Clock::time_point) {
        *result = static_cast<std::uint16_t>(m.fpgaPages.size());
        return kDone;
    });
}

METERSIM_API std::int32_t metersim_board_info(std::int32_t channel, SBoardInfo* out)
{
    if (!out)
        return kRefused;
    return onMeter(channel, true, [&](Meter& m, Cable&, Clock::time_point) {
        *out = m.boardInfo();
        return kDone;
    });
}

METERSIM_API std::int32_t metersim_version_info(std::int32_t channel, SVersionInfo* info)
{
    if (!info)
        return kRefused;
    return onMeter(channel, true, [&](Meter& m, Cable&, Clock::time_point) {
        SVersionInfo v{};
        // The operating-system version fills the high 16 bits and the application version the low
        // 16.
        v.dwVersionNumber = (static_cast<std::uint32_t>(m.os) << 16) | m.app;
        v.When.dwDateTime = m.header.dwDate;
        v.wPacketModuleVersion = 0x0303;
        v.dwFPGAVersion = m.fpga;
        *info = v;
        return kDone;
    });
}

METERSIM_API std::int32_t metersim_comms_speed(std::int32_t channel, std::uint16_t requested, std::uint16_t* allocated)
{
    return onMeter(channel, true, [&](Meter& m, Cable&, Clock::time_point) {
        // The requested speed is capped at 921. The speed granted is recorded as the CommsSpeed
        // value, so tests can read it back.
        const std::uint16_t speed = std::min<std::uint16_t>(requested, 921);
        m.values["CommsSpeed"] = speed;
        if (allocated)
            *allocated = speed;
        return kDone;
    });
}

METERSIM_API std::int32_t metersim_reset_system(std::int32_t channel)
{
    // A reset is also answered by a meter in its text protocol.
    return onMeter(channel, false, [&](Meter& m, Cable&, Clock::time_point now) {
        m.reboot(now);
        return kDone;
    });
}

METERSIM_API std::uint16_t metersim_crc16(const void* data, std::size_t length)
{
    // No lock is taken; the result depends only on the bytes passed.
    return firmwareCrc(static_cast<const std::uint8_t*>(data), length);
}

// ---------------------------------------------------------------------------
// Control: the world

namespace {
// Each thread gets its own copy, so the pointer from metersim_last_error stays valid until that
// same thread calls it again, whatever other threads do.
thread_local std::string errorCopy;
}

METERSIM_API std::int32_t metersim_reset(const char* config)
{
    // A null configuration is treated as empty text.
    return guarded(-1, [&] { return startWorld(config ? config : ""); });
}

METERSIM_API std::int32_t metersim_reset_from_environment(void)
{
    return guarded(-1, [&] {
        // If the variable is unset or empty, the world is started from empty text. A file that
        // cannot be opened sets lastError and answers -1 without touching the running world.
        const char* path = std::getenv("METERSIM_CONFIG");
        if (!path || !*path)
            return startWorld({});
        std::FILE* f = std::fopen(path, "rb");
        if (!f) {
            World& w = World::instance();
            std::lock_guard<std::mutex> lock(w.mu);
            w.lastError = std::string("cannot read METERSIM_CONFIG file ") + path;
            return -1;
        }
        std::string text;
        char buf[4096];
        std::size_t n;
        // The file is read whole in 4 KiB chunks; a read error simply ends the text early.
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            text.append(buf, n);
        std::fclose(f);
        return startWorld(text);
    });
}

METERSIM_API std::int32_t metersim_set_clock_rate(double rate)
{
    // Rates from 1 to 100 inclusive are accepted; the negated test also rejects NaN.
    if (!(rate >= 1.0 && rate <= 100.0))
        return -1;
    return guarded(-1, [&] {
        World& w = World::instance();
        std::lock_guard<std::mutex> lock(w.mu);
        w.setClockRate(rate);
        return 0;
    });
}

METERSIM_API const char* metersim_last_error(void)
{
    // The literal "" is returned if copying the error text throws, so the caller never receives a
    // null pointer.
    return guarded("", [&] {
        World& w = World::instance();
        std::lock_guard<std::mutex> lock(w.mu);
        errorCopy = w.lastError;
        return errorCopy.c_str();
    });
}

METERSIM_API std::int32_t metersim_add_cable(const char* family, const char* description, const char* serial)
{
    return guarded(-1, [&] {
        // An unknown or null family answers -1 and adds nothing.
        const FamilyInfo* f = findFamily(family ? family : "");
        if (!f)
            return -1;
        World& w = World::instance();
        std::lock_guard<std::mutex> lock(w.mu);
        CableSpec s;
        s.family = f;
        s.description = description && *description ? description : f->description;
        if (serial && *serial) {
            s.serial = serial;
        } else {
            char buf[16];
            // A default serial is FT, the family prefix, and the new cable's 1-based position in
            // three digits; with two cables present and the prefix X this gives FTX003. snprintf
            // cuts anything beyond 15 characters.
            std::snprintf(buf, sizeof buf, "FT%s%03zu", f->serialPrefix, w.cables.size() + 1);
            s.serial = buf;
        }
        // The cable's id comes from nextCableId and is separate from the index returned. Ids keep
        // rising, while indexes are positions in the current list.
        w.cables.push_back(std::make_unique<Cable>(w.nextCableId++, s, w.now()));
        w.wakeChannels();
        return static_cast<std::int32_t>(w.cables.size() - 1);
    });
}

METERSIM_API std::int32_t metersim_plug(std::int32_t cable, std::int32_t plugged)
{
    return onCable(cable, [&](Meter&, Cable& c, Clock::time_point) {
        c.setPlugged(plugged != 0);
        // An explicit plug or unplug cancels a pending replug from metersim_cycle_port.
        c.replugPending = false;
        return 0;
    });
}

METERSIM_API std::int32_t metersim_set_usb_options(std::int32_t cable, std::int32_t descriptionFailures,
                                                   std::int32_t padDescription)
{
    return onCable(cable, [&](Meter&, Cable& c, Clock::time_point) {
        // Negative counts become 0. Both the configured and the remaining failure counts are
        // reset, so the failures start over.
        c.descriptionFailures = c.descriptionFailuresLeft = std::max(descriptionFailures, 0);
        c.padDescription = padDescription != 0;
        return 0;
    });
}

METERSIM_API std::int32_t metersim_usb_feed(std::int32_t cable, const void* data, std::uint32_t size)
{
    if (size > 0 && !data)
        return kRefused;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return onCable(cable, [&](Meter&, Cable& c, Clock::time_point) {
        // Fed bytes queue up for metersim_usb_read, even while the cable is unplugged.
        c.usbReceived.insert(c.usbReceived.end(), bytes, bytes + size);
        return 0;
    });
}

METERSIM_API std::int32_t metersim_usb_take_written(std::int32_t cable, void* out, std::uint32_t size,
                                                    std::uint32_t* got)
{
    if (!got || (size > 0 && !out))
        return kRefused;
    *got = 0;
    return onCable(cable, [&](Meter&, Cable& c, Clock::time_point) {
        const std::size_t n = std::min<std::size_t>(size, c.usbWritten.size());
        std::copy_n(c.usbWritten.begin(), n, static_cast<std::uint8_t*>(out));
        c.usbWritten.erase(c.usbWritten.begin(), c.usbWritten.begin() + static_cast<std::ptrdiff_t>(n));
        *got = static_cast<std::uint32_t>(n);
        return 0;
    });
}

METERSIM_API std::int32_t metersim_set_cbus_inputs(std::int32_t cable, std::uint8_t levels)
{
    return onCable(cable, [&](Meter&, Cable& c, Clock::time_point) {
        // Only the low four bits are kept, one per CBUS pin.
        c.cbusInputs = static_cast<std::uint8_t>(levels & 0x0F);
        return 0;
    });
}

// ---------------------------------------------------------------------------
// Control: the meter

METERSIM_API std::int32_t metersim_set_versions(std::int32_t cable, std::uint16_t os, std::uint16_t app,
                                                std::uint16_t fpga, std::uint16_t hardware)
{
    // The versions are set directly, with no packing; metersim_version_info and
    // metersim_fpga_status read them back.
    return onCable(cable, [&](Meter& m, Cable&, Clock::time_point) {
        m.os = os;
        m.app = app;
        m.fpga = fpga;
        m.wHardware = hardware;
        return 0;
    });
}

METERSIM_API std::int32_t metersim_force_app_status(std::int32_t cable, std::int32_t status)
{
    return onCable(cable, [&](Meter& m, Cable&, Clock::time_point) {
        // A negative status becomes -1; any other status keeps only its low byte, so 0x1234
        // becomes 0x34.
        m.forcedAppStatus = status < 0 ? -1 : (status & 0xFF);
        return 0;
    });
}

METERSIM_API std::int32_t metersim_set_silent(std::int32_t cable, std::int32_t silent)
{
    return onCable(cable, [&](Meter& m, Cable&, Clock::time_point) {
        m.silent = silent != 0;
        return 0;
    });
}

METERSIM_API std::int32_t metersim_set_flow(std::int32_t cable, float litresPerSecond)
{
    return onCable(cable, [&](Meter& m, Cable&, Clock::time_point) {
        m.flowLps = litresPerSecond;
        return 0;
    });
}

METERSIM_API std::int32_t metersim_set_total(std::int32_t cable, std::uint64_t millilitres)
{
    return onCable(cable, [&](Meter& m, Cable&, Clock::time_point) {
        m.setTotal(millilitres);
        return 0;
    });
}

METERSIM_API std::uint64_t metersim_total(std::int32_t cable)
{
    // An unknown cable leaves the total at 0, the same answer as a meter whose total is zero.
    std::uint64_t total = 0;
    onCable(cable, [&](Meter& m, Cable&, Clock::time_point) {
        total = m.total();
        return 0;
    });
    return total;
}

METERSIM_API std::int32_t metersim_read_user_settings(std::int32_t cable, std::int32_t nv, SUserConfig* out)
{
    if (!out)
        return -1;
    // nv selects the stored copy, otherwise the working copy. Unlike the meter commands, no
    // checksum is checked and no sector is marked.
    return onCable(cable, [&](Meter& m, Cable&, Clock::time_point) {
        *out = nv ? m.userNv : m.userRam;
        return 0;
    });
}

METERSIM_API std::int32_t metersim_write_user_settings(std::int32_t cable, std::int32_t nv, const SUserConfig* in)
{
    if (!in)
        return -1;
    const SUserConfig copy = *in;
    return onCable(cable, [&](Meter& m, Cable&, Clock::time_point) {
        (nv ? m.userNv : m.userRam) = copy;
        return 0;
    });
}

METERSIM_API std::int32_t metersim_read_configuration(std::int32_t cable, std::int32_t nv, void* out,
                                                      std::uint32_t size)
{
    if (!out)
        return -1;
    return onCable(cable, [&](Meter& m, Cable&, Clock::time_point) {
        const auto& bytes = nv ? m.configNv : m.configRam;
        // A size that differs from the held bytes answers -2, so it can be told apart from -1 for
        // an unknown cable.
        if (bytes.size() != size)
            return -2;
        std::memcpy(out, bytes.data(), size);
        return 0;
    });
}

METERSIM_API std::int32_t metersim_read_record(std::int32_t cable, std::int32_t nv, const char* name, void* out,
                                               std::uint32_t size)
{
    if (!out || !name)
        return -1;
    return onCable(cable, [&](Meter& m, Cable&, Clock::time_point) {
        auto it = m.records.find(name);
        const std::vector<std::uint8_t>* bytes = nullptr;
        if (it != m.records.end())
            bytes = nv ? &it->second.nv : &it->second.ram;
        // An unknown record, or a copy that is empty, reads as zeros of the requested size.
        if (!bytes || bytes->empty()) {
            std::memset(out, 0, size);
            return 0;
        }
        if (bytes->size() != size)
            return -2;
        std::memcpy(out, bytes->data(), size);
        return 0;
    });
}

METERSIM_API std::int32_t metersim_set_check_answer(std::int32_t cable, std::uint8_t answer)
{
    return onCable(cable, [&](Meter& m, Cable&, Clock::time_point) {
        m.checkAnswer = answer;
        return 0;
    });
}

METERSIM_API std::int32_t metersim_fail_sector(std::int32_t cable, std::int32_t sector, std::uint8_t status)
{
    return onCable(cable, [&](Meter& m, Cable&, Clock::time_point) {
        // A negative sector turns the failure off. The status byte is what metersim_erase_sector
        // reports for that sector.
        m.failSector = sector < 0 ? -1 : sector;
        m.failSectorStatus = status;
        return 0;
    });
}

METERSIM_API std::uint64_t metersim_erased_sectors(std::int32_t cable)
{
    // An unknown cable reports no sectors erased.
    std::uint64_t mask = 0;
    onCable(cable, [&](Meter& m, Cable&, Clock::time_point) {
        mask = m.erasedSectors;
        return 0;
    });
    return mask;
}

METERSIM_API std::int32_t metersim_firmware_pages(std::int32_t cable, std::int32_t fpga)
{
    std::int32_t pages = 0;
    const std::int32_t result = onCable(cable, [&](Meter& m, Cable&, Clock::time_point) {
        pages = static_cast<std::int32_t>(fpga ? m.fpgaPages.size() : m.appPages.size());
        return 0;
    });
    // -1 means an unknown cable; otherwise the count of FPGA pages or application pages held.
    return result == 0 ? pages : -1;
}

METERSIM_API std::int32_t metersim_internal_serial(std::int32_t cable, char* out, std::size_t size)
{
    if (!out || size == 0)
        return -1;
    return onCable(cable, [&](Meter& m, Cable&, Clock::time_point) {
        // The serial is cut to size-1 characters and terminated.
        const std::size_t n = std::min(size - 1, m.internalSerial.size());
        std::memcpy(out, m.internalSerial.data(), n);
        out[n] = 0;
        return 0;
    });
}

METERSIM_API std::int32_t metersim_read_value(std::int32_t cable, const char* name, std::uint32_t* value)
{
    if (!name || !value)
        return -1;
    return onCable(cable, [&](Meter& m, Cable&, Clock::time_point) {
        auto it = m.values.find(name);
        *value = it == m.values.end() ? 0 : it->second;
        return 0;
    });
}

METERSIM_API std::int32_t metersim_display(std::int32_t cable, SLCDDisplay* lcd, std::uint8_t* current)
{
    // Either output may be null, so the caller can ask for just the display or just which screen
    // is shown.
    return onCable(cable, [&](Meter& m, Cable&, Clock::time_point) {
        CLCDCurrentDisplay shown{};
        const SLCDDisplay d = m.display(shown);
        if (lcd)
            *lcd = d;
        if (current)
            *current = Ordinal(shown);
        return 0;
    });
}

METERSIM_API std::int32_t metersim_last_test(std::int32_t cable, STestValues* values)
{
    if (!values)
        return -1;
    return onCable(cable, [&](Meter& m, Cable&, Clock::time_point) {
        *values = m.lastTest;
        return 0;
    });
}

METERSIM_API std::int32_t metersim_protocol(std::int32_t cable)
{
    // Neither advances the meter nor checks that the cable is plugged.
    World& w = World::instance();
    std::lock_guard<std::mutex> lock(w.mu);
    Cable* c = w.cableAt(cable);
    if (!c)
        return -1;
    // Answers 1 for binary or 0 for text only while some open channel is connected to this cable,
    // and -1 otherwise.
    for (auto& [id, ch] : w.channels)
        if (ch->connected && ch->cableId == c->id)
            return c->meter.binary ? 1 : 0;
    return -1;
}

METERSIM_API std::int32_t metersim_set_page_key(std::int32_t cable, const std::uint8_t key[256])
{
    if (!key)
        return -1;
    // The 256 key bytes are copied before the lock; program_app_page uses them for page 0.
    std::array<std::uint8_t, 256> copy{};
    std::memcpy(copy.data(), key, copy.size());
    return onCable(cable, [&](Meter& m, Cable&, Clock::time_point) {
        m.pageKey = copy;
        return 0;
    });
}

METERSIM_API std::int32_t metersim_reboot(std::int32_t cable)
{
    return onCable(cable, [&](Meter& m, Cable&, Clock::time_point now) {
        m.reboot(now);
        return 0;
    });
}

METERSIM_API std::int32_t metersim_post_message(std::int32_t cable, std::uint8_t code, const char* text)
{
    return onCable(cable, [&](Meter&, Cable& c, Clock::time_point) {
        // An ordinary message carries its code; a system message carries the system flag set and
        // code 0. A null text is posted as empty.
        c.messages.push_back({false, code, text ? text : ""});
        return 0;
    });
}

METERSIM_API std::int32_t metersim_post_sys_message(std::int32_t cable, const char* text)
{
    return onCable(cable, [&](Meter&, Cable& c, Clock::time_point) {
        c.messages.push_back({true, 0, text ? text : ""});
        return 0;
    });
}

METERSIM_API std::int32_t metersim_flood(std::int32_t cable, std::int32_t on)
{
    std::int32_t result = onCable(cable, [&](Meter& m, Cable&, Clock::time_point) {
        m.flood = on != 0;
        return 0;
    });
    return result;
}

METERSIM_API std::int32_t metersim_flow_rate(std::int32_t cable, std::int32_t framesPerSecond)
{
    // A negative rate is refused before the cable is looked up.
    if (framesPerSecond < 0)
        return -1;
    return onCable(cable, [&](Meter& m, Cable&, Clock::time_point) {
        m.flowRate = framesPerSecond;
        return 0;
    });
}

METERSIM_API std::uint64_t metersim_sent(std::int32_t cable, std::int32_t kind)
{
    World& w = World::instance();
    std::lock_guard<std::mutex> lock(w.mu);
    Cable* c = w.cableAt(cable);
    // An unknown cable or a kind out of range reads as 0.
    if (!c || kind < 0 || static_cast<std::size_t>(kind) >= c->sent.size())
        return 0;
    return c->sent[static_cast<std::size_t>(kind)];
}

// ---------------------------------------------------------------------------
// Control: entry points

METERSIM_API void metersim_fail(const char* entry, std::int32_t status)
{
    // Same as metersim_fail_next with times -1, the value any negative count is stored as.
    metersim_fail_next(entry, status, -1);
}

METERSIM_API void metersim_fail_next(const char* entry, std::int32_t status, std::int32_t times)
{
    guarded(0, [&] {
        if (!entry)
            return 0;
        World& w = World::instance();
        // The rules have their own lock, so changing them never waits on the world's lock held by
        // meter calls.
        std::lock_guard<std::mutex> lock(w.rulesMu);
        Rule& r = w.rules[entry];
        // Negative statuses and negative counts are each stored as -1. Waiters on rulesChanged are
        // woken so a call that is already waiting sees the new rule.
        r.status = status < 0 ? -1 : status;
        r.times = times < 0 ? -1 : times;
        w.rulesChanged.notify_all();
        return 0;
    });
}

METERSIM_API void metersim_delay(const char* entry, std::int32_t ms)
{
    guarded(0, [&] {
        if (!entry)
            return 0;
        World& w = World::instance();
        std::lock_guard<std::mutex> lock(w.rulesMu);
        // A negative delay is stored as -1. A delay of 0 also advances releaseEpoch, so calls
        // already held by this entry's delay are let go rather than only later ones.
        w.rules[entry].delayMs = ms < 0 ? -1 : ms;
        if (ms == 0)
            ++w.releaseEpoch;
        w.rulesChanged.notify_all();
        return 0;
    });
}

METERSIM_API void metersim_release(void)
{
    World& w = World::instance();
    std::lock_guard<std::mutex> lock(w.rulesMu);
    // Every delay is set to 0 and the epoch is advanced once, which lets every held call go at the
    // same moment.
    for (auto& [name, rule] : w.rules)
        rule.delayMs = 0;
    ++w.releaseEpoch;
    w.rulesChanged.notify_all();
}

METERSIM_API std::uint64_t metersim_call_count(const char* entry)
{
    return guarded(std::uint64_t{0}, [&] {
        if (!entry)
            return std::uint64_t{0};
        World& w = World::instance();
        std::lock_guard<std::mutex> lock(w.rulesMu);
        // An entry that was never counted, or a null name, reads as 0.
        auto it = w.counts.find(entry);
        return it == w.counts.end() ? std::uint64_t{0} : it->second;
    });
}

METERSIM_API void metersim_clear_counts(void)
{
    World& w = World::instance();
    std::lock_guard<std::mutex> lock(w.rulesMu);
    w.counts.clear();
}

METERSIM_API std::int32_t metersim_waiting_calls(void)
{
    World& w = World::instance();
    std::lock_guard<std::mutex> lock(w.rulesMu);
    // The number of calls currently held by a delay, as counted under the rules lock.
    return w.waitingCalls;
}

METERSIM_API std::int32_t metersim_open_channels(void)
{
    World& w = World::instance();
    std::lock_guard<std::mutex> lock(w.mu);
    // Channels that are detached and waiting to be freed are no longer in this map, so they are
    // not counted.
    return static_cast<std::int32_t>(w.channels.size());
}

METERSIM_API void metersim_set_library_version(const char* library, std::uint32_t version, std::uint32_t date)
{
    guarded(0, [&] {
        World& w = World::instance();
        std::lock_guard<std::mutex> lock(w.mu);
        // The name is lowercased, so library_version and library_date find it whatever case the
        // caller used later.
        w.libraries[lowerName(library)] = {version, date};
        return 0;
    });
}
