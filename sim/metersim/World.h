// The inside of the simulated world: meter families, meters, cables,
// channels and the rules with which tests bend entry points. One World per
// process; everything in it is guarded by World::mu, except the entry rules,
// which have a lock of their own so that a delayed call never holds up the
// meters.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/Kiv3_3ConfigRecords.h"
#include "sim/metersim/MeterSim.h"

namespace metersim {

using Clock = std::chrono::steady_clock;

// What a family of meters is like when the world description says no more.
struct FamilyInfo {
    const char* name;
    const char* description;   // cable description text
    const char* serialPrefix;  // default cable serials: "FT" + prefix + number
    CBoardType board;
    CIssueNumber issue;
    std::uint16_t os, app, fpga;
    CFPGAStatus fpgaStatus;
    bool textProtocol;         // talks its text protocol until told otherwise
    bool storeOnSet;           // every settings change is stored at once
    std::uint32_t configSize;  // its configuration record, 0 for none
    int sectors;               // sectors of non-volatile device 0
    const char* prompt;        // the text protocol's prompt line
    const char* appName;
    bool batchMode;            // its display runs batches (display mode 3)
    int maxPulseHz;            // highest pulse output frequency, 0 for none
};

const FamilyInfo* findFamily(std::string_view name);
const FamilyInfo* familyOfDescription(std::string_view description);

// What a meter answers to a configuration check that it accepts.
constexpr int kCheckAnswerGood = 39;
// The longest cable description the cable's memory holds.
constexpr std::size_t kMaxDescription = 64;

// One cable of the world description, before it becomes a meter.
struct CableSpec {
    const FamilyInfo* family = nullptr;
    std::string description, serial, meterSerial, prompt;
    bool plugged = true;
    int os = -1, app = -1, fpga = -1, hardware = -1, board = -1, issue = -1;
    int textProtocol = -1, storeOnSet = -1, silent = 0, scrambled = 0;
    int bootMs = 500;
    // What the FTDI view of the cable does: description reads that fail
    // after each plug-in, and a description padded with blanks to the full
    // 64 characters of the cable's memory.
    int descriptionFailures = 0, padDescription = 0;
    // The configuration check's answer byte, and a flash sector that will
    // not erase with the status byte it reports.
    int checkAnswer = kCheckAnswerGood, failSector = -1, failSectorStatus = 0xFF;
    double flow = 0.25, ripple = 0.01;
    std::uint64_t totalMl = 1234567;
    std::uint32_t appValidation = 0x56A5C35Au;
    // The page key table the meter reads application pages with ("PageKey",
    // 512 hexadecimal digits); all zero (no key) when not given.
    std::array<std::uint8_t, 256> pageKey{};
};

// Largest accumulated total a meter keeps, in millilitres: a high word of
// 0xFFFF would read as "no total".
constexpr std::uint64_t kMaxTotalMl = 0xFFFEFFFFFFFFull;

struct PendingMessage {
    bool system = false;
    std::uint8_t code = 0;
    std::string text;
};

class Meter {
public:
    Meter(const CableSpec& spec, Clock::time_point now);

    // Brings the total, batch and test state up to `now`.
    void advance(Clock::time_point now);
    void reboot(Clock::time_point now);
    // SetAppMode: 5 quiet (no measurements; flow and status go on), 2 run
    // with measurements, 4 pause; other modes are only kept.
    void setAppMode(std::uint8_t mode, Clock::time_point now);
    // The output test request: byTime tenths of a second of test mode with
    // the levels asked; an all-zero request ends a test.
    void testOutputs(const STestValues& values, Clock::time_point now);
    void linkLost();  // the serial link went: back to the text protocol

    std::uint8_t appStatusByte(Clock::time_point now) const;
    std::uint8_t fpgaStatusByte() const;
    SBoardInfo boardInfo() const;
    SOSStatus osStatus(Clock::time_point now) const;
    SSysStatusEx statusEx(Clock::time_point now) const;
    // A flow frame; `count` advances the frame counter.
    SFlowInfo flowFrame(Clock::time_point now, bool count);
    void measurement(Clock::time_point now, SMeasurement& out, SSamplePoint& point);
    SLCDDisplay display(CLCDCurrentDisplay& current) const;

    void key(std::uint8_t key);
    void setTotal(std::uint64_t millilitres);
    std::uint64_t total() const;

    static SUserConfig defaultUserSettings();
    std::vector<std::uint8_t> defaultConfiguration() const;
    static SAdjustment defaultPulseInputTable();

    // Identity
    const FamilyInfo* family;
    std::uint16_t wHardware, os, app, fpga;
    bool textProtocol, storeOnSet;
    int sectors;
    std::string prompt, internalSerial;
    bool scrambled;

    // Settings, RAM and non-volatile
    SUserConfig userRam{}, userNv{};
    std::vector<std::uint8_t> configRam, configNv;
    struct Record {
        std::vector<std::uint8_t> ram, nv;
    };
    std::map<std::string, Record> records;
    std::map<std::string, std::uint32_t> values;
    // A zero null started (ZeroNullMode 1) reports nulling for
    // ZeroNullSeconds, then nulled until ZeroNullMode 0.
    static constexpr double ZeroNullSeconds = 3.0;
    bool zeroNullOn = false;
    Clock::time_point zeroNullStart{};

    // Live state
    bool binary = false;
    bool silent = false;
    bool flood = false;
    // Flow records a second while above 0 (metersim_flow_rate).
    int flowRate = 0;
    int forcedAppStatus = -1;
    int bootMs;
    Clock::time_point bootStart;
    double flowLps, ripple;
    double totalMl;
    Clock::time_point lastAdvance;
    std::uint8_t frameCount = 0;
    std::uint32_t measurementCount = 0;

    // Batch: what has run since the start (only while running counts) and
    // the amount asked.
    CBatchState batch = CBatchState::bsReady;
    double batchTargetMl = 0, batchDoneMl = 0;

    // Display
    enum class Show { Rate, Total, Menu } show = Show::Rate;
    int menuItem = 0;

    // Alarm outputs: the state of each pin's alarm (kept for the hysteresis)
    // and whether a latching alarm has tripped and waits for its reset.
    std::array<bool, 3> alarmOn{};
    std::array<bool, 3> alarmLatched{};

    // Output test
    STestValues lastTest{};
    Clock::time_point testUntil{};
    bool testing = false;

    // Clock: civil seconds (as if UTC) at clockBase
    std::int64_t clockSeconds;
    Clock::time_point clockBase;

    // Memory areas by CMemoryType
    std::map<std::uint8_t, std::vector<std::uint8_t>> memory;

    // Application
    enum class App { Empty, Stopped, Running, Paused } appState = App::Running;
    // A running application told to be quiet (SetAppMode 5).
    bool quiet = false;
    SAppHeaderEx header{};
    bool headerValid = true;
    std::uint16_t pendingApp = 0;
    std::map<std::uint16_t, SProgramPageDW> appPages;
    std::array<std::uint8_t, 256> pageKey{};

    // Extended flash: the low three bytes of the 64 words of each page
    std::map<std::uint16_t, std::array<std::uint8_t, 192>> extended;

    // FPGA image storage
    std::map<std::uint16_t, SProgramPage> fpgaPages;
    SFPGAFileHeader fpgaFile{};
    bool fpgaErased = false;
    // The FPGA was told to deconfigure (Configure 0) and not since to
    // configure (Configure 1).
    bool fpgaDeconfigured = false;
    // The image the meter left the factory with: valid without pages held.
    bool fpgaFactoryImage = true;
    // The pages held make up the header's dwLength bytes with its wCRC.
    bool fpgaImageValid() const;

    // Boot-loader boards: boot-loader mode (the application stopped, no
    // flow) and the image rows the boot-loader holds, keyed by
    // array id << 16 | row number.
    bool bootloader = false;
    std::map<std::uint32_t, std::vector<std::uint8_t>> bootRows;

    // Sectors of non-volatile device 0: bit n set while sector n is erased
    // (programming a page into it, or storing the settings it holds, clears
    // the bit); a sector the tests made fail, with its status byte.
    std::uint64_t erasedSectors = 0;
    int failSector = -1;
    std::uint8_t failSectorStatus = 0xFF;
    std::uint8_t checkAnswer = kCheckAnswerGood;

    // The display shows the batch total (a meter with batches, display mode
    // 3): the left key runs the batch.
    bool batchDisplay() const;
    // Clears the latched alarms ("[Clr Alm]").
    void clearAlarms();

private:
    float unitsPerLitre() const;
    int ratePeriod() const;
    double flowNow(Clock::time_point now) const;
    double batchAmountMl() const;
    // The state code, level word and value of pin i in a flow frame.
    void pinState(int i, double flowLps, float rate, SDigitalPinState& st);
    // Input pulse rate of a pulse-input display: the flow through its
    // k-factor table.
    float inputFrequency(double flowLps) const;
};

struct Cable {
    std::uint64_t id;
    std::string description, serial;
    bool plugged = true;
    Clock::time_point replugAt{};
    bool replugPending = false;
    // Description reads that fail after each plug-in, and how many of them
    // are still to come.
    int descriptionFailures = 0, descriptionFailuresLeft = 0;
    bool padDescription = false;
    // The USB converter: its memory (whose description and serial become
    // the two above when the cable enumerates), its line settings, what the
    // far end sent that the host has not read, what the host wrote that the
    // tests have not taken, and the levels of the CBUS pins not driven.
    MeterSimUsbMemory usbMemory{};
    MeterSimUsbLine usbLine{};
    std::deque<std::uint8_t> usbReceived;
    std::vector<std::uint8_t> usbWritten;
    std::uint8_t cbusInputs = 0x0F;
    Meter meter;
    std::deque<PendingMessage> messages;
    std::array<std::uint64_t, 6> sent{};

    Cable(std::uint64_t id, const CableSpec& spec, Clock::time_point now);
    bool isPlugged(Clock::time_point now);
    void resetUsbLine();
    // A plug-in arms the description failures again and enumerates the
    // converter afresh (texts from its memory, line at its defaults).
    void setPlugged(bool on);
};

class Channel {
public:
    std::int32_t id = 0;
    std::string library, identifier, serial;
    MeterSimSink sink{};
    std::thread thread;
    std::condition_variable wake;
    std::atomic<bool> stop{false};  // also read between the deliveries of a batch
    bool exited = false;
    bool connected = false;
    std::uint64_t cableId = 0;
    Clock::time_point nextPrompt{}, nextStatus{}, nextFlow{}, nextMeasurement{};

    void run();
};

struct Rule {
    std::int32_t status = -1;
    std::int32_t times = -1;  // -1: every call
    std::int32_t delayMs = 0; // -1: never answer
};

class World {
public:
    static World& instance();

    // Everything below up to the rules.
    std::mutex mu;
    std::vector<std::unique_ptr<Cable>> cables;
    std::uint64_t nextCableId = 1;
    struct LibraryInfo {
        std::uint32_t version = 0, date = 0;
    };
    std::map<std::string, LibraryInfo> libraries;
    std::map<std::int32_t, std::unique_ptr<Channel>> channels;
    std::vector<std::unique_ptr<Channel>> closing;  // closed from their own thread
    std::int32_t nextChannel = 1;
    std::string lastError;

    Cable* cableById(std::uint64_t id);
    Cable* cableAt(std::int32_t index);
    // The cable a waiting channel should connect to now, or null.
    Cable* bind(const Channel& channel, Clock::time_point now);
    // Builds a world from a description; false with lastError set.
    bool build(const std::string& text, std::vector<std::unique_ptr<Cable>>& out,
               std::map<std::string, LibraryInfo>& libs);
    void reapClosing();  // joins channels closed from their own thread
    // Every change a channel must see (a cable plugged or pulled, a message
    // queued, a meter gone silent or binary) wakes the channels, which
    // otherwise sleep until their next report is due. Under `mu`.
    void wakeChannels();

    // The world's clock, which meters, cables and channels read: the steady
    // clock itself, or a clock running `rate` times as fast from the moment
    // the rate was set, so that a test that is not about timing lives
    // through a meter's boot and first statuses in a fraction of their real
    // time. Late entry answers (the rules below) keep real time. Under `mu`.
    Clock::time_point now() const;
    // The real time at which the world's clock shows `worldTime`.
    Clock::time_point realTimeOf(Clock::time_point worldTime) const;
    void setClockRate(double rate);
    double clockRate() const { return clockRate_; }

    // Entry rules and call counts.
    std::mutex rulesMu;
    std::condition_variable rulesChanged;
    std::map<std::string, Rule> rules;
    std::map<std::string, std::uint64_t> counts;
    std::uint64_t releaseEpoch = 0;
    std::int32_t waitingCalls = 0;

    std::int32_t enter(const char* library, const char* entry);
    void clearRules();

private:
    World();

    // world time = worldBase_ + (real time - realBase_) * clockRate_; at
    // the rate of 1 with equal bases the two clocks agree exactly.
    double clockRate_ = 1.0;
    Clock::time_point realBase_{}, worldBase_{};
};

// Packed date and time (bits 26-30 year - 2000, 22-25 month, 17-21 day,
// 12-16 hour, 6-11 minute, 0-5 second) to and from civil seconds.
bool unpackDateTime(std::uint32_t packed, std::int64_t& seconds);
std::uint32_t packDateTime(std::int64_t seconds);

// The meter's way of showing a number on its six-digit display.
void numberToDisplay(float value, SLCDDisplay& lcd);

std::uint16_t firmwareCrc(const std::uint8_t* data, std::size_t length, std::uint16_t previous = 0xFFFF);

}  // namespace metersim
