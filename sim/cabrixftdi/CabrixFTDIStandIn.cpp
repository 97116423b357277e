// The stand-in for the USB interface library CabrixFTDI, which carries the
// pulse-input display's command frames: its five entry points over the
// simulated world (libmetersim). InitDLL copies the parameter block and
// opens a channel to the display's cable; the world's channel thread then
// reports connect and disconnect, the board status (event 3) and the flow
// (event 4) through the block's callbacks, and the number of commands under
// way through the buffer-depth callback. DoCommand decodes each frame and
// answers it from the display's commands in the world. CloseChannel, and
// unloading the library, stop and join that thread, so no callback runs
// after either returns.
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/Checksum.h"
#include "core/MeterRecords.h"
#include "sim/metersim/MeterSim.h"
#include "sim/standin/StandIn.h"
#include "tessiqlink/CabrixFTDIApi.h"

using namespace CabrixFTDIApi;

// Declared from the entry point list, so that every definition below must
// match the signature TessiqLink2_0 binds.
#define CABRIX_DECLARE(name, result, params) extern "C" __attribute__((visibility("default"))) result name params;
VARSEN_CABRIXFTDI_ENTRY_POINTS(CABRIX_DECLARE)
#undef CABRIX_DECLARE

namespace {

constexpr const char* kLibrary = LibraryName;
constexpr const char* kPulseInputRecord = "PulseInput";

// The display's firmware from this application version on (bit 15 aside)
// keeps its user settings in RAM and NVM and has the comms mode.
constexpr std::uint16_t kNewFirmware = 0x1100;

static_assert(sizeof(STestValues) == TestValuesSize);
static_assert(sizeof(SUserConfig) == UserConfigSize);
static_assert(sizeof(SAdjustment) == AdjustmentSize);
static_assert(sizeof(SBoardInfo::chSerialNumber) == SerialSize);
static_assert(sizeof(SBoardInfo) == 26 && sizeof(SFlowInfo) == 166);

// One open channel. The parameter block is copied whole (it lives on the
// caller's stack for the call only). A command under way keeps its
// connection alive through its own reference, should the channel be closed
// meanwhile.
struct Connection {
    SInitDLLParams params{};
    std::atomic<std::int32_t> channel{0};
    std::atomic<int> commandsUnderWay{0};
    int reportedDepth = -1;  // the channel thread's own
};

standin::Channels<Connection, std::shared_ptr<Connection>> channels;

std::shared_ptr<Connection> find(std::int32_t channel)
{
    return channels.find(channel);
}

// ---------------------------------------------------------------------------
// The world's reports, handed on to the block's callbacks. They run on the
// world's channel thread and take no lock.

Connection& of(void* context)
{
    return *static_cast<Connection*>(context);
}

// The depth is reported when it has changed since the last report; every
// report of the world gives the channel thread a chance to look.
void reportDepth(Connection& c)
{
    const int depth = c.commandsUnderWay.load();
    if (depth == c.reportedDepth)
        return;
    c.reportedDepth = depth;
    if (c.params.OnBufferDepth)
        c.params.OnBufferDepth(c.params.Context, static_cast<std::uint8_t>(depth > 255 ? 255 : depth));
}

void trace(Connection& c, const std::string& text)
{
    if (c.params.OnTrace)
        c.params.OnTrace(c.params.Context, text.c_str());
}

void sinkConnect(void* context, const char* serial)
{
    Connection& c = of(context);
    trace(c, std::string("CabrixFTDI: display answered on cable ") + (serial ? serial : ""));
    if (c.params.OnConnect)
        c.params.OnConnect(c.params.Context, serial);
    reportDepth(c);
}

void sinkDisconnect(void* context)
{
    Connection& c = of(context);
    trace(c, "CabrixFTDI: cable gone");
    if (c.params.OnDisconnect)
        c.params.OnDisconnect(c.params.Context);
}

void sinkMessage(void* context, std::uint8_t code, std::uint16_t size, const char* data)
{
    Connection& c = of(context);
    if (c.params.OnMessage)
        c.params.OnMessage(c.params.Context, code, size, data);
}

void sinkSysMessage(void* context, const char* text)
{
    Connection& c = of(context);
    if (c.params.OnSysMessage)
        c.params.OnSysMessage(c.params.Context, text);
}

void sinkOSStatus(void* context, const SOSStatus* status)
{
    Connection& c = of(context);
    reportDepth(c);
    if (c.params.OnEvent) {
        const SBoardInfo board = status->Board;
        c.params.OnEvent(c.params.Context, EventBoardStatus, sizeof board, &board);
    }
}

void sinkFlow(void* context, const SFlowInfo* flow)
{
    Connection& c = of(context);
    reportDepth(c);
    if (c.params.OnEvent)
        c.params.OnEvent(c.params.Context, EventFlowStatus, sizeof *flow, flow);
}

template <typename F>
std::int32_t entry(const char* name, F&& body)
{
    return standin::guarded(kLibrary, name, StatusFail, std::forward<F>(body));
}

// ---------------------------------------------------------------------------
// The display's commands

const char* commandName(std::uint16_t code)
{
    switch (code) {
    case ccTestResponse: return "ccTestResponse";
    case ccSetDisplayOptions: return "ccSetDisplayOptions";
    case ccStoreUserConfig: return "ccStoreUserConfig";
    case ccGetUserConfig: return "ccGetUserConfig";
    case ccSetOptions: return "ccSetOptions";
    case ccSetSerial: return "ccSetSerial";
    case ccGetSerial: return "ccGetSerial";
    case ccSetDebugOptions: return "ccSetDebugOptions";
    case ccSetUserConfig: return "ccSetUserConfig";
    case ccSetLinearisation: return "ccSetLinearisation";
    case ccGetLinearisation: return "ccGetLinearisation";
    case ccStoreLinearisation: return "ccStoreLinearisation";
    case ccCloseComms: return "ccCloseComms";
    case ccRetrieveUserConfiguration: return "ccRetrieveUserConfiguration";
    case ccRetrieveLinearisation: return "ccRetrieveLinearisation";
    case ccKeyPress: return "ccKeyPress";
    default: return nullptr;
    }
}

// The payload length each command carries.
int payloadLength(std::uint16_t code)
{
    switch (code) {
    case ccTestResponse: return TestValuesSize;
    case ccSetDisplayOptions: return 1;
    case ccStoreUserConfig: return UserConfigSize;
    case ccSetOptions: return 2;
    case ccSetSerial: return SerialSize;
    case ccSetDebugOptions: return 2;
    case ccSetUserConfig: return UserConfigSize;
    case ccSetLinearisation: return LinearisationPayloadSize;
    case ccStoreLinearisation: return LinearisationPayloadSize;
    case ccKeyPress: return 1;
    default: return 0;
    }
}

bool newFirmwareOnly(std::uint16_t code)
{
    return code == ccSetUserConfig || code == ccRetrieveUserConfiguration || code == ccCloseComms;
}

struct Answer {
    std::int32_t status = StatusOK;
    std::vector<std::uint8_t> data;
};

template <typename Record>
Answer readAnswer(std::int32_t status, const Record& record)
{
    Answer a;
    a.status = status;
    if (status == StatusOK) {
        a.data.resize(sizeof record);
        std::memcpy(a.data.data(), &record, sizeof record);
    }
    return a;
}

std::uint16_t little16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Carries out one command on the display behind `channel`.
Answer carryOut(std::int32_t channel, std::uint16_t code, const std::vector<std::uint8_t>& payload)
{
    const std::uint8_t* p = payload.data();
    switch (code) {
    case ccTestResponse: {
        STestValues v{};
        std::memcpy(&v, p, sizeof v);
        return {metersim_test_outputs(channel, &v), {}};
    }
    case ccSetDisplayOptions:
        return {metersim_set_value(channel, "DisplayOptions", p[0]), {}};
    case ccStoreUserConfig:
    case ccSetUserConfig: {
        SUserConfig c{};
        std::memcpy(&c, p, sizeof c);
        return {metersim_send_user_settings(channel, &c, code == ccStoreUserConfig ? 1 : 0), {}};
    }
    case ccGetUserConfig: {
        SUserConfig c{};
        const std::int32_t status = metersim_stored_user_settings(channel, &c);
        return readAnswer(status, c);
    }
    case ccRetrieveUserConfiguration: {
        SUserConfig c{};
        const std::int32_t status = metersim_user_settings(channel, &c);
        return readAnswer(status, c);
    }
    case ccSetOptions:
        return {metersim_set_value(channel, "Options", little16(p)), {}};
    case ccSetDebugOptions:
        return {metersim_set_value(channel, "DebugOptions", little16(p)), {}};
    case ccSetSerial: {
        // The characters, then zeros up to 18 bytes: the world reads no
        // further than that and refuses a serial that fills them.
        const std::int32_t status = metersim_set_internal_serial(channel, reinterpret_cast<const char*>(p));
        return {status == StatusWrongSize ? StatusFail : status, {}};
    }
    case ccGetSerial: {
        SBoardInfo board{};
        const std::int32_t status = metersim_board_info(channel, &board);
        return readAnswer(status, board.chSerialNumber);
    }
    case ccSetLinearisation:
    case ccStoreLinearisation: {
        // The check word covers the table's first 92 words.
        if (WordSum16(p, (AdjustmentSize - 2) / 2) != little16(p + CheckWordOffset))
            return {StatusFail, {}};
        return {metersim_send_record(channel, kPulseInputRecord, p, AdjustmentSize,
                                     code == ccStoreLinearisation ? 1 : 0),
                {}};
    }
    case ccGetLinearisation: {
        SAdjustment table{};
        const std::int32_t status = metersim_record(channel, kPulseInputRecord, &table, sizeof table);
        return readAnswer(status, table);
    }
    case ccRetrieveLinearisation: {
        SAdjustment table{};
        const std::int32_t status = metersim_stored_record(channel, kPulseInputRecord, &table, sizeof table);
        return readAnswer(status, table);
    }
    case ccCloseComms:
        return {metersim_set_binary(channel, 0), {}};
    case ccKeyPress:
        return {metersim_key(channel, p[0]), {}};
    default:
        return {StatusFail, {}};
    }
}

bool newFirmware(std::int32_t channel, std::int32_t& status)
{
    SVersionInfo v{};
    status = metersim_version_info(channel, &v);
    return ((v.dwVersionNumber & 0xFFFF) & 0x7FFF) >= kNewFirmware;
}

// Counts a command under way for the buffer-depth report.
struct UnderWay {
    explicit UnderWay(Connection& c) : c_(c) { ++c_.commandsUnderWay; }
    ~UnderWay() { --c_.commandsUnderWay; }
    UnderWay(const UnderWay&) = delete;
    UnderWay& operator=(const UnderWay&) = delete;
    Connection& c_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Entry points

extern "C" std::int32_t InitDLL(const SInitDLLParams* params, std::int32_t* channelID)
{
    return entry("InitDLL", [&]() -> std::int32_t {
        if (!params || !channelID)
            return StatusFail;
        auto connection = std::make_shared<Connection>();
        std::memcpy(&connection->params, params, sizeof connection->params);
        // A block of another layout cannot be read as this one.
        if (connection->params.wParamsVersion != ParamsVersion)
            return StatusFail;
        // Texts that fill their field end at its last byte.
        connection->params.szDescriptor[TextFieldChars] = '\0';
        connection->params.szSerial[TextFieldChars] = '\0';
        const MeterSimSink sink{connection.get(), sinkConnect,  sinkDisconnect, sinkMessage, sinkSysMessage,
                                sinkOSStatus,     nullptr,      sinkFlow,       nullptr,     nullptr};
        const std::int32_t channel =
            channels.open(kLibrary, connection->params.szDescriptor, connection->params.szSerial, sink, connection);
        if (channel <= 0)
            return StatusFail;
        *channelID = channel;
        return StatusOK;
    });
}

extern "C" std::int32_t CloseChannel(std::int32_t channelID)
{
    return entry("CloseChannel", [&]() -> std::int32_t {
        return channels.close(channelID) ? StatusOK : StatusMissing;
    });
}

extern "C" std::int32_t DoCommand(std::int32_t channelID, const SCommandFrame* command, SReplyFrame* reply,
                                  std::uint32_t timeoutMs)
{
    try {
        const std::shared_ptr<Connection> connection = find(channelID);
        // Counted from before any delay the tests set, so that a command
        // held up shows in the buffer depth.
        std::optional<UnderWay> underWay;
        if (connection)
            underWay.emplace(*connection);
        const auto started = std::chrono::steady_clock::now();
        return entry("DoCommand", [&]() -> std::int32_t {
            if (!connection)
                return StatusMissing;
            if (!command || !reply)
                return StatusFail;
            // The frames are the caller's: take what belongs to this command.
            const std::uint16_t code = command->wCommand;
            const std::uint16_t length = command->wLength;
            const std::uint16_t expected = reply->wExpectedLength;
            const std::vector<std::uint8_t> payload(command->byPayload, command->byPayload + length);

            const char* name = commandName(code);
            if (name) {
                const std::int32_t forced = metersim_enter(kLibrary, name);
                if (forced >= 0)
                    return forced;
            }
            if (!name || length != payloadLength(code))
                return StatusFail;  // the display refuses a frame it does not know
            std::int32_t status = StatusOK;
            if (newFirmwareOnly(code) && !newFirmware(channelID, status))
                return status != StatusOK ? status : StatusFail;

            const Answer answer = carryOut(channelID, code, payload);
            // A reply later than the caller waits is lost to it.
            const auto waited = std::chrono::steady_clock::now() - started;
            if (waited > std::chrono::milliseconds(timeoutMs))
                return StatusTimeOut;
            if (answer.status != StatusOK)
                return answer.status;
            reply->wReplyLength = static_cast<std::uint16_t>(answer.data.size());
            if (!answer.data.empty())
                std::memcpy(reply->byData, answer.data.data(), answer.data.size());
            return answer.data.size() == expected ? StatusOK : StatusWrongSize;
        });
    } catch (...) {
        return StatusFail;
    }
}

extern "C" std::int32_t WriteStream(std::int32_t channelID, const char16_t* text)
{
    return entry("WriteStream", [&]() -> std::int32_t {
        if (!find(channelID))
            return StatusMissing;
        if (!text)
            return StatusOK;
        return metersim_raw_text(channelID, text);
    });
}

// Target 1 is the interface system; mode 3 restarts the display, modes 1
// and 2 only empty the buffers, which hold nothing between commands.
extern "C" std::int32_t SendReset(std::int32_t channelID, std::uint32_t target, std::uint32_t mode)
{
    return entry("SendReset", [&]() -> std::int32_t {
        if (!find(channelID))
            return StatusMissing;
        if (target != ResetTargetInterface || mode < 1 || mode > ResetModeFull)
            return StatusFail;
        if (mode == ResetModeFull)
            return metersim_reset_system(channelID);
        return StatusOK;
    });
}
