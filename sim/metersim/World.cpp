// The world as a whole: families, the world description, cables, binding
// channels to cables and the entry rules.
#include "sim/metersim/World.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

namespace metersim {

namespace {

// Current firmware selects the Kiv3_3 library (OS from 7.8, application
// from 3.3); the older Lumetto firmware selects Kiv3_2_25.
const FamilyInfo kFamilies[] = {
    {"Lumetto", "VS836-001 Lumetto", "LUM", CBoardType::bd836_001, CIssueNumber::isB, 0x7810, 0x3305, 0,
     CFPGAStatus::fsEmpty, true, false, 1304, 16, "<Lumetto Kiv3.3 ready", "Lumetto", true, 1000},
    {"Lumetto-3.2", "VS836-001 Lumetto", "LUO", CBoardType::bd836_001, CIssueNumber::isA, 0x7620, 0x322C, 0,
     CFPGAStatus::fsEmpty, true, false, 1154, 16, "<Lumetto Kiv3.2 ready", "Lumetto", false, 1000},
    {"ProcessLumetto", "VS836-052 Process Lumetto", "PRL", CBoardType::bd836_052, CIssueNumber::isA, 0x7810,
     0x3305, 0, CFPGAStatus::fsEmpty, true, true, 1304, 16, "<Process Lumetto ready", "ProcessLumetto", false, 0},
    {"Dorvex", "VS836-361 Dorvex", "DVX", CBoardType::bd836_361, CIssueNumber::isC, 0x7500, 0x2218, 0x0105,
     CFPGAStatus::fsConfigured, false, false, 1166, 32, "<Dorvex ready", "Dorvex", false, 10000},
    {"Tessiq", "VS836-900 Tessiq Link", "TSQ", CBoardType::bd836_900, CIssueNumber::isA, 0, 0x1203, 0,
     CFPGAStatus::fsEmpty, false, false, 0, 16, "<Tessiq ready", "Tessiq", false, 5000},
    {"TessiqD", "VS836-910 Tessiq LinkD", "TSD", CBoardType::bd836_910, CIssueNumber::isA, 0, 0x1203, 0,
     CFPGAStatus::fsEmpty, false, false, 0, 16, "<Tessiq ready", "Tessiq", false, 5000},
};

// Compares two texts without regard to letter case, character by character through std::tolower;
// the size check comes first, so std::equal never reads past the end of b. For example, "kiv3_3"
// and "Kiv3_3" match, while "Kiv3_3" and "Kiv3_3 " do not.
bool sameText(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Returns a copy without leading and trailing whitespace. For text that is all blanks, b reaches e
// and the result is empty.
std::string trim(std::string_view s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return std::string(s.substr(b, e - b));
}

// Takes its argument by value and lowers the copy in place, so callers keep their own text
// unchanged.
std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Decimal or 0x-hexadecimal whole numbers.
bool parseUnsigned(const std::string& text, std::uint64_t& out)
{
    // The empty check is needed because strtoull on "" stops at the terminator, which would pass
    // the *end test and yield 0.
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtoull sets errno only when a value overflows, so errno is cleared first to tell an
    // overflow from a stale error.
    errno = 0;
    // Base 0 takes "0x1F" as 31 and also reads a leading 0 as octal, so "010" gives 8.
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // strtoull accepts a leading minus and wraps the value, so the sign is rejected here; any
    // trailing character such as "12k" also fails.
    if (errno != 0 || *end != '\0' || text[0] == '-')
        return false;
    out = v;
    return true;
}

// Accepts a decimal comma as well as a point, reading under the classic locale so the global
// locale cannot change the separator. Trailing text fails the eof test ("1.5x" is rejected), and
// isfinite rejects inf and nan.
bool parseReal(const std::string& text, double& out)
{
    if (text.empty())
        return false;
    std::string t = text;
    std::replace(t.begin(), t.end(), ',', '.');
    std::istringstream in(t);
    in.imbue(std::locale::classic());
    in >> out;
    return !in.fail() && in.eof() && std::isfinite(out);
}

// Matches a fixed set of words in any case. On an unknown word, out is left untouched and false is
// returned.
bool parseBool(const std::string& text, int& out)
{
    std::string t = lower(text);
    if (t == "1" || t == "yes" || t == "true" || t == "on")
        out = 1;
    else if (t == "0" || t == "no" || t == "false" || t == "off")
        out = 0;
    else
        return false;
    return true;
}

// The library names the stand-ins go by, and the boards each one reaches.
bool libraryServes(const std::string& library, CBoardType board)
{
    // A library name not listed here serves every board, so an unknown library can bind to any
    // plugged cable.
    if (sameText(library, "Kiv3_3"))
        return board == CBoardType::bd836_001 || board == CBoardType::bd836_052;
    if (sameText(library, "Kiv3_2_25"))
        return board == CBoardType::bd836_001;
    if (sameText(library, "Kiv3_2M"))
        return board == CBoardType::bd836_361;
    if (sameText(library, "CabrixFTDI"))
        return IsPulseInputDisplay(board);
    return true;
}

// The keys are lower case because build lowers section names. A "[Library Kiv3_3]" section
// therefore overwrites the "kiv3_3" entry instead of adding a second one.
std::map<std::string, World::LibraryInfo> defaultLibraries()
{
    std::int64_t built = 0;
    // The packed constant goes through unpackDateTime and packDateTime, so every default library
    // gets the same date, in the packed layout the header describes.
    unpackDateTime((24u << 26) | (3u << 22) | (14u << 17) | (10u << 12), built);
    const std::uint32_t date = packDateTime(built);
    return {
        {"kiv3_3", {0x03030005u, date}},
        {"kiv3_2_25", {0x03021905u, date}},
        {"kiv3_2m", {0x03020D02u, date}},
        {"cabrixftdi", {0x01100000u, date}},
    };
}

}  // namespace

const FamilyInfo* findFamily(std::string_view name)
{
    // A linear search that ignores case; it returns the first family whose name matches, or null.
    for (const FamilyInfo& f : kFamilies)
        if (sameText(f.name, name))
            return &f;
    return nullptr;
}

const FamilyInfo* familyOfDescription(std::string_view description)
{
    // Exact, case-sensitive match on the cable description. The first two table entries share one
    // description, so a cable described that way always gets the first of them.
    for (const FamilyInfo& f : kFamilies)
        if (f.description == description)
            return &f;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Cables

Cable::Cable(std::uint64_t cableId, const CableSpec& spec, Clock::time_point now)
    : id(cableId),
      description(spec.description),
      serial(spec.serial),
      plugged(spec.plugged),
      descriptionFailures(spec.descriptionFailures),
      descriptionFailuresLeft(spec.descriptionFailures),
      padDescription(spec.padDescription != 0),
      meter(spec, now)
{
    // The converter memory starts from fixed identity values. Each strncpy copies at most size - 1
    // characters into a value-initialised array, so the last byte stays zero and longer texts are
    // cut short.
    usbMemory.vendorId = 0x0403;
    usbMemory.productId = 0x6001;
    usbMemory.maxPower = 90;
    usbMemory.pnp = 1;
    std::strncpy(usbMemory.manufacturer, "FTDI", sizeof usbMemory.manufacturer - 1);
    std::strncpy(usbMemory.manufacturerId, "FT", sizeof usbMemory.manufacturerId - 1);
    std::strncpy(usbMemory.description, description.c_str(), sizeof usbMemory.description - 1);
    std::strncpy(usbMemory.serial, serial.c_str(), sizeof usbMemory.serial - 1);
    resetUsbLine();
}

void Cable::resetUsbLine()
{
    // Returns the line to its defaults and drops bytes the host has not yet read. usbWritten is
    // left as it is.
    usbLine = MeterSimUsbLine{};
    usbLine.baudRate = 9600;
    usbLine.wordLength = 8;
    usbLine.latency = 16;
    usbReceived.clear();
}

void World::wakeChannels()
{
    // Only signals the condition variables; per the header, the caller holds mu.
    for (auto& [id, ch] : channels)
        ch->wake.notify_all();
}

Clock::time_point World::now() const
{
    const Clock::time_point real = Clock::now();
    // The rate-1 path avoids any floating-point scaling, so the world clock then tracks the steady
    // clock exactly.
    if (clockRate_ == 1.0)
        return worldBase_ + (real - realBase_);
    // For example, at rate 4, two real seconds after realBase_ the world shows worldBase_ plus
    // eight seconds.
    return worldBase_ + std::chrono::duration_cast<Clock::duration>((real - realBase_) * clockRate_);
}

Clock::time_point World::realTimeOf(Clock::time_point worldTime) const
{
    if (clockRate_ == 1.0)
        return realBase_ + (worldTime - worldBase_);
    // This is the inverse of now(): at rate 4, a world time eight seconds past worldBase_ maps to
    // two real seconds past realBase_.
    return realBase_ + std::chrono::duration_cast<Clock::duration>((worldTime - worldBase_) / clockRate_);
}

void World::setClockRate(double rate)
{
    // The world's clock goes on from where it is, only its pace changes.
    const Clock::time_point real = Clock::now();
    // The current world time must be read under the old rate before clockRate_ changes; rebasing
    // both clocks at this moment keeps the world clock from jumping.
    const Clock::time_point world = now();
    realBase_ = real;
    worldBase_ = world;
    clockRate_ = rate;
    // Channels sleep until deadlines they took from the old rate, so they are woken to recompute
    // them.
    wakeChannels();
}

bool Cable::isPlugged(Clock::time_point now)
{
    // A scheduled re-plug takes effect lazily, at the first query made at or after replugAt.
    if (replugPending && now >= replugAt) {
        replugPending = false;
        setPlugged(true);
    }
    return plugged;
}

void Cable::setPlugged(bool on)
{
    // Only a real plug-in rearms the description failures and takes the description and serial
    // back from the converter memory, undoing changes made while the cable was out.
    if (on && !plugged) {
        descriptionFailuresLeft = descriptionFailures;
        description = usbMemory.description;
        serial = usbMemory.serial;
    }
    // Both plugging and pulling reset the line; setting the same state again changes nothing.
    if (on != plugged)
        resetUsbLine();
    plugged = on;
}

// ---------------------------------------------------------------------------
// World

World& World::instance()
{
    // Never destroyed: the stand-ins close their channels from their own
    // destructors, which at exit may run after this library's would.
    static World* world = new World;
    return *world;
}

World::World()
{
    // Cables and libraries are built into locals and moved into the members only at the end.
    std::vector<std::unique_ptr<Cable>> built;
    std::map<std::string, LibraryInfo> libs;
    std::string text;
    if (const char* path = std::getenv("METERSIM_CONFIG"); path && *path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        text = all.str();
        // The error is recorded only when the read failed and produced nothing. An empty but
        // readable file simply builds the default world.
        if (!in.good() && text.empty())
            lastError = std::string("cannot read METERSIM_CONFIG file ") + path;
    }
    if (!build(text, built, libs)) {
        // A broken description must not leave the program with no meter,
        // nor leave the user guessing why the meter is not the one asked for.
        std::fprintf(stderr, "metersim: %s; using the default world\n", lastError.c_str());
        // With empty text, build adds one default cable and always succeeds, so this retry cannot
        // fail. lastError keeps the message from the first attempt.
        build({}, built, libs);
    } else if (!lastError.empty()) {
        std::fprintf(stderr, "metersim: %s; using the default world\n", lastError.c_str());
    }
    cables = std::move(built);
    libraries = std::move(libs);
}

Cable* World::cableById(std::uint64_t cableId)
{
    // A linear search by id; it returns null when no cable has that id.
    for (auto& c : cables)
        if (c->id == cableId)
            return c.get();
    return nullptr;
}

Cable* World::cableAt(std::int32_t index)
{
    // The cast to size_t happens only after the negative check, so a negative index cannot wrap to
    // a huge one.
    if (index < 0 || static_cast<std::size_t>(index) >= cables.size())
        return nullptr;
    return cables[static_cast<std::size_t>(index)].get();
}

Cable* World::bind(const Channel& channel, Clock::time_point now)
{
    // The search runs in three passes of falling priority. A serial match ignores the library, and
    // finding the serial ends the search even when that cable is unplugged.
    if (!channel.serial.empty()) {
        for (auto& c : cables)
            if (c->serial == channel.serial)
                return c->isPlugged(now) ? c.get() : nullptr;
    }
    // The second pass needs an identifier equal to the cable description, a plugged cable, and a
    // library that serves the board of the cable's family.
    for (auto& c : cables)
        if (!channel.identifier.empty() && c->description == channel.identifier && c->isPlugged(now) &&
            libraryServes(channel.library, c->meter.family->board))
            return c.get();
    // The last pass takes the first plugged cable whose board, read from the high byte of
    // wHardware, the library serves. For example, a "Kiv3_2M" channel without a serial or
    // identifier gets the first plugged bd836_361 cable.
    for (auto& c : cables)
        if (c->isPlugged(now) && libraryServes(channel.library, static_cast<CBoardType>(c->meter.wHardware >> 8)))
            return c.get();
    return nullptr;
}

void World::reapClosing()
{
    // Called with mu held; a channel that has left its loop joins at once.
    for (auto it = closing.begin(); it != closing.end();) {
        // A thread cannot join itself, so a channel whose thread is the current one stays in the
        // list for a later call.
        if ((*it)->exited && (*it)->thread.get_id() != std::this_thread::get_id()) {
            if ((*it)->thread.joinable())
                (*it)->thread.join();
            // erase returns the next iterator, which is why the else branch alone advances it.
            it = closing.erase(it);
        } else {
            ++it;
        }
    }
}

bool World::build(const std::string& text, std::vector<std::unique_ptr<Cable>>& out,
                  std::map<std::string, LibraryInfo>& libs)
{
    // Any error returns at once, before out is touched, so the caller keeps its previous cables.
    // libs, however, is already reset to the defaults.
    std::vector<CableSpec> specs;
    libs = defaultLibraries();
    enum class Section { None, World, Cable, Library } section = Section::None;
    std::string libraryName;
    auto fail = [&](int line, const std::string& why) {
        lastError = "world description line " + std::to_string(line) + ": " + why;
        return false;
    };

    std::istringstream in(text);
    std::string raw;
    int lineNo = 0;
    while (std::getline(in, raw)) {
        ++lineNo;
        // A three-byte mark at the very start of the text is dropped so it does not become part of
        // the first key.
        if (lineNo == 1 && raw.size() >= 3 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0)
            raw.erase(0, 3);
        // A ";" or "#" at the start or after a blank begins a comment.
        for (std::size_t i = 0; i < raw.size(); ++i) {
            // A ';' or '#' inside a word is kept, so "serial=AB;1" keeps its value, while "flow =
            // 2 ; fast" is cut to "flow = 2".
            if ((raw[i] == ';' || raw[i] == '#') && (i == 0 || std::isspace(static_cast<unsigned char>(raw[i - 1])))) {
                raw.erase(i);
                break;
            }
        }
        std::string line = trim(raw);
        if (line.empty())
            continue;
        if (line.front() == '[') {
            if (line.back() != ']')
                return fail(lineNo, "unclosed section name");
            // Section names are lowered and only their prefix is checked, so "[Cable 2]" and
            // "[CABLE]" each start a new cable.
            std::string name = lower(trim(line.substr(1, line.size() - 2)));
            if (name == "world") {
                section = Section::World;
            } else if (name.rfind("cable", 0) == 0) {
                section = Section::Cable;
                specs.emplace_back();
            } else if (name.rfind("library", 0) == 0) {
                section = Section::Library;
                // The name follows the seven letters of "library"; "[Library Kiv3_3]" names
                // "kiv3_3".
                libraryName = trim(name.substr(7));
                if (libraryName.empty())
                    return fail(lineNo, "a library section needs the library's name");
            } else {
                return fail(lineNo, "unknown section [" + name + "]");
            }
            continue;
        }
        // The line splits at the first '=', so a value may itself contain '='.
        std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            return fail(lineNo, "expected key=value");
        std::string key = lower(trim(line.substr(0, eq)));
        std::string value = trim(line.substr(eq + 1));
        std::uint64_t n = 0;
        double r = 0;
        int b = 0;
        // The value must parse as an unsigned number and not exceed max; for example, "0x100" for
        // board fails against 0xFF.
        auto number = [&](std::uint64_t max) {
            return parseUnsigned(value, n) && n <= max;
        };
        switch (section) {
        case Section::None:
            return fail(lineNo, "key outside a section");
        case Section::World:
            // The [world] section accepts no keys yet; any key in it is an error.
            return fail(lineNo, "unknown key " + key);
        case Section::Library: {
            // A library name not among the defaults gets a new entry with zero version and date.
            LibraryInfo& li = libs[libraryName];
            if (key == "version" && number(0xFFFFFFFFu))
                li.version = static_cast<std::uint32_t>(n);
            else if (key == "date" && number(0xFFFFFFFFu))
                li.date = static_cast<std::uint32_t>(n);
            else
                return fail(lineNo, "bad library key or value: " + key);
            break;
        }
        case Section::Cable: {
            CableSpec& s = specs.back();
            // Each key carries its own check. A key whose value fails that check drops to the
            // final else, which reports both the key and the value.
            if (key == "description" && value.size() <= kMaxDescription) {
                s.description = value;
            } else if (key == "serial") {
                s.serial = value;
            } else if (key == "family") {
                s.family = findFamily(value);
                if (!s.family)
                    return fail(lineNo, "unknown family " + value);
            } else if (key == "plugged" && parseBool(value, b)) {
                s.plugged = b != 0;
            } else if (key == "osversion" && number(0xFFFF)) {
                s.os = static_cast<int>(n);
            } else if (key == "appversion" && number(0xFFFF)) {
                s.app = static_cast<int>(n);
            } else if (key == "fpgaversion" && number(0xFFFF)) {
                s.fpga = static_cast<int>(n);
            } else if (key == "hardware" && number(0xFFFF)) {
                s.hardware = static_cast<int>(n);
            } else if (key == "board" && number(0xFF)) {
                s.board = static_cast<int>(n);
            } else if (key == "issue" && number(0x0F)) {
                s.issue = static_cast<int>(n);
            } else if (key == "meterserial" && value.size() <= 17) {
                s.meterSerial = value;
            } else if (key == "prompt" && !value.empty()) {
                s.prompt = value;
            } else if (key == "flow" && parseReal(value, r)) {
                s.flow = r;
            } else if (key == "ripple" && parseReal(value, r) && r >= 0 && r < 1) {
                s.ripple = r;
            } else if (key == "total" && number(kMaxTotalMl)) {
                s.totalMl = n;
            } else if (key == "bootms" && number(600000)) {
                s.bootMs = static_cast<int>(n);
            } else if (key == "textprotocol" && parseBool(value, b)) {
                s.textProtocol = b;
            } else if (key == "storeonset" && parseBool(value, b)) {
                s.storeOnSet = b;
            } else if (key == "silent" && parseBool(value, b)) {
                s.silent = b;
            } else if (key == "scrambled" && parseBool(value, b)) {
                s.scrambled = b;
            } else if (key == "appvalidation" && number(0xFFFFFFFFu)) {
                s.appValidation = static_cast<std::uint32_t>(n);
            } else if (key == "descriptionfailures" && number(1000)) {
                s.descriptionFailures = static_cast<int>(n);
            } else if (key == "paddescription" && parseBool(value, b)) {
                s.padDescription = b;
            } else if (key == "checkanswer" && number(0xFF)) {
                s.checkAnswer = static_cast<int>(n);
            } else if (key == "pagekey" && value.size() == 512 &&
                       value.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) {
                for (std::size_t k = 0; k < s.pageKey.size(); ++k)
                    s.pageKey[k] = static_cast<std::uint8_t>(std::stoul(value.substr(2 * k, 2), nullptr, 16));
            } else if (key == "failsector" && number(63)) {
                s.failSector = static_cast<int>(n);
            } else if (key == "failsectorstatus" && number(0xFF)) {
                s.failSectorStatus = static_cast<int>(n);
            } else {
                return fail(lineNo, "bad cable key or value: " + key + "=" + value);
            }
            break;
        }
        }
    }

    // A one-cable default is made only when the text has no section at all. A text with only
    // [world] or [library] sections builds a world with no cables.
    if (specs.empty() && section == Section::None)
        specs.emplace_back();  // the default world: one current Lumetto

    // The world clock is read once, so every cable in this build starts from the same instant.
    const Clock::time_point now = this->now();
    std::vector<std::unique_ptr<Cable>> made;
    // Ids continue from nextCableId, so cables of a rebuilt world never reuse an earlier id.
    std::uint64_t id = nextCableId;
    int cableNumber = 0;
    for (CableSpec& s : specs) {
        ++cableNumber;
        if (!s.family)
            s.family = s.description.empty() ? findFamily("Lumetto") : familyOfDescription(s.description);
        if (!s.family)
            s.family = findFamily("Lumetto");  // an unknown cable still carries a meter
        if (s.description.empty())
            s.description = s.family->description;
        if (s.serial.empty()) {
            char buf[16];
            // Cables are numbered in file order across all families. For example, the second cable
            // of a family with prefix "DVX" gets "FTDVX002".
            std::snprintf(buf, sizeof buf, "FT%s%03d", s.family->serialPrefix, cableNumber);
            s.serial = buf;
        }
        made.push_back(std::make_unique<Cable>(id++, s, now));
    }
    nextCableId = id;
    out = std::move(made);
    return true;
}

// ---------------------------------------------------------------------------
// Entry rules

std::int32_t World::enter(const char* library, const char* entry)
{
    // A null library or entry counts as empty text. Each call is counted under both the bare entry
    // name and the name qualified by library.
    const std::string plain = entry ? entry : "";
    const std::string qualified = std::string(library ? library : "") + "." + plain;
    std::unique_lock<std::mutex> lock(rulesMu);
    ++counts[plain];
    ++counts[qualified];
    // A rule for the library-qualified name takes precedence over one for the bare entry name.
    auto ruleOf = [&]() -> Rule* {
        auto it = rules.find(qualified);
        if (it == rules.end())
            it = rules.find(plain);
        return it == rules.end() ? nullptr : &it->second;
    };
    Rule* rule = ruleOf();
    if (rule && rule->delayMs != 0) {
        const std::uint64_t epoch = releaseEpoch;
        ++waitingCalls;
        if (rule->delayMs < 0) {
            // A negative delay holds the call until clearRules bumps the epoch, or the rule goes
            // away or stops being negative. wait releases rulesMu meanwhile, so other calls can
            // proceed.
            rulesChanged.wait(lock, [&] {
                Rule* r = ruleOf();
                return releaseEpoch != epoch || !r || r->delayMs >= 0;
            });
        } else {
            // A positive delay is measured on the steady clock, not the world clock, so
            // setClockRate does not shorten it; only a new epoch ends it early.
            const auto until = Clock::now() + std::chrono::milliseconds(rule->delayMs);
            rulesChanged.wait_until(lock, until, [&] { return releaseEpoch != epoch; });
        }
        --waitingCalls;
        // The rule is looked up again because the map may have changed during the wait, leaving
        // the earlier pointer stale.
        rule = ruleOf();
    }
    // The status is returned only while times is non-zero. -1 means unlimited; a positive count
    // runs down, so with times = 2 the third call gets -1.
    if (rule && rule->status >= 0 && rule->times != 0) {
        if (rule->times > 0)
            --rule->times;
        return rule->status;
    }
    return -1;
}

void World::clearRules()
{
    std::lock_guard<std::mutex> lock(rulesMu);
    rules.clear();
    counts.clear();
    // Bumping the epoch releases every waiting call, timed or indefinite; after that they find no
    // rule and return -1.
    ++releaseEpoch;
    rulesChanged.notify_all();
}

// ---------------------------------------------------------------------------
// Helpers

bool unpackDateTime(std::uint32_t packed, std::int64_t& seconds)
{
    std::tm t{};
    // The five year bits count from 2000, and tm_year counts from 1900, hence the added 100.
    t.tm_year = static_cast<int>((packed >> 26) & 0x1F) + 100;
    t.tm_mon = static_cast<int>((packed >> 22) & 0x0F) - 1;
    t.tm_mday = static_cast<int>((packed >> 17) & 0x1F);
    t.tm_hour = static_cast<int>((packed >> 12) & 0x1F);
    t.tm_min = static_cast<int>((packed >> 6) & 0x3F);
    t.tm_sec = static_cast<int>(packed & 0x3F);
    // The five-bit hour field can hold up to 31, so hours above 23 are refused here.
    if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1 || t.tm_hour > 23 || t.tm_min > 59 || t.tm_sec > 59)
        return false;
    // February allows 29 days in this table; leap years are settled by the timegm round trip
    // below.
    static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t.tm_mday > days[t.tm_mon])
        return false;
    const std::tm asked = t;
    // seconds is written even when the final check then reports false.
    seconds = static_cast<std::int64_t>(timegm(&t));
    return t.tm_mday == asked.tm_mday;  // 29 February of a common year rolls over
}

std::uint32_t packDateTime(std::int64_t seconds)
{
    std::time_t s = static_cast<std::time_t>(seconds);
    std::tm t{};
    gmtime_r(&s, &t);
    // Years before 2000 pack as 0 and years after 2031 as 31, the limits of the five-bit field.
    int year = std::clamp(t.tm_year + 1900 - 2000, 0, 31);
    return (static_cast<std::uint32_t>(year) << 26) | (static_cast<std::uint32_t>(t.tm_mon + 1) << 22) |
           (static_cast<std::uint32_t>(t.tm_mday) << 17) | (static_cast<std::uint32_t>(t.tm_hour) << 12) |
           (static_cast<std::uint32_t>(t.tm_min) << 6) | static_cast<std::uint32_t>(t.tm_sec);
}

void numberToDisplay(float value, SLCDDisplay& lcd)
{
    // Seven places, the point moved as far right as the digits allow; the
    // display shows the first six.
    double v = value;
    std::string sign;
    if (v < 0) {
        sign = "-";
        v = -v;
    }
    const int places = 7 - static_cast<int>(sign.size());
    const double largest = std::pow(10.0, places) - 1;
    int pos = 7;
    std::string field;
    if (v == 0) {
        field = "0000000";
        pos = 1;
    } else {
        // For example, with 12.5 and no sign: each pass multiplies by ten while one more digit
        // still fits in seven places. It stops at 1250000 with pos at 2.
        while (std::nearbyint(v) * 10 <= largest && pos >= 2) {
            v *= 10;
            --pos;
        }
        char digits[48];
        // That case prints "1250000". The display takes "125000" with byDPPos 1, which puts the
        // point after "12".
        std::snprintf(digits, sizeof digits, "%.0f", std::nearbyint(v));
        std::string d = digits;
        // Short results are padded with leading zeros to the full width; a negative value keeps
        // one place for its sign.
        if (d.size() < static_cast<std::size_t>(places))
            d.insert(0, static_cast<std::size_t>(places) - d.size(), '0');
        field = sign + d;
    }
    for (int i = 0; i < 6; ++i)
        lcd.byNumbers[i] = static_cast<std::uint8_t>(field[static_cast<std::size_t>(i)]);
    lcd.byDPPos = static_cast<std::uint8_t>(pos - 1);
}

std::uint16_t firmwareCrc(const std::uint8_t* data, std::size_t length, std::uint16_t previous)
{
    // The table is built once, on the first call; initialising a function-local static is
    // thread-safe in C++.
    static const auto table = [] {
        std::array<std::uint16_t, 256> t{};
        for (unsigned i = 0; i < 256; ++i) {
            std::uint16_t r = static_cast<std::uint16_t>(i);
            for (int k = 0; k < 8; ++k)
                r = (r & 1) ? static_cast<std::uint16_t>((r >> 1) ^ 0xD3E9) : static_cast<std::uint16_t>(r >> 1);
            t[i] = r;
        }
        return t;
    }();
    // Null data returns 0 whatever previous is; zero length returns previous unchanged.
    if (!data)
        return 0;
    // The input and output are both inverted. Passing an earlier result as previous therefore
    // continues the checksum over a following chunk, and the default start of 0xFFFF begins the
    // register at zero.
    std::uint16_t r = previous ^ 0xFFFF;
    for (std::size_t i = 0; i < length; ++i)
        r = static_cast<std::uint16_t>(table[(data[i] ^ r) & 0xFF] ^ (r >> 8));
    return r ^ 0xFFFF;
}

}  // namespace metersim
