// A CabrixFTDI for the TessiqLink2_0 tests: records every call and answers
// what the test scripted. Built once complete and once per entry point left
// out (CABRIX_DOUBLE_WITHOUT_<name>), to show that the library refuses to
// load without it. Single-threaded: the tests fire callbacks themselves.
#include "tests/tessiqlink/extra/CabrixFTDIDouble.h"

#include <cstring>

// Default visibility and C linkage let dlsym find these by their plain names.
#define DOUBLE_EXPORT extern "C" __attribute__((visibility("default")))

// Declared from the shared header, so that a definition whose signature
// differs from it fails to compile.
#define DOUBLE_DECLARE_ENTRY(name, result, params) DOUBLE_EXPORT result name params;
VARSEN_CABRIXFTDI_ENTRY_POINTS(DOUBLE_DECLARE_ENTRY)
#undef DOUBLE_DECLARE_ENTRY

namespace {

using namespace CabrixFTDIApi;

// All of the double's state lives in these file statics, shared by the entry points and the
// control table. reset returns it to its starting values, and the fixture calls reset in SetUp.
CabrixDoubleLog record;
SInitDLLParams block;  // the copy of the latest block
// Every fire function checks this flag, so firing before InitDLL has stored a block does nothing.
bool haveBlock = false;

std::int32_t initHandle = 0;
// When false, InitDLL leaves the caller's handle as it was.
bool initWritesHandle = true;
std::int32_t commandStatus = StatusOK;
unsigned char commandReply[FramePayloadCapacity];
std::size_t commandReplyLength = 0;
std::int32_t otherStatus = StatusOK;

void reset()
{
    // commandReply's bytes are not cleared; a commandReplyLength of 0 means none are copied out.
    std::memset(&record, 0, sizeof record);
    std::memset(&block, 0, sizeof block);
    haveBlock = false;
    initHandle = 0;
    initWritesHandle = true;
    commandStatus = StatusOK;
    commandReplyLength = 0;
    otherStatus = StatusOK;
}

const CabrixDoubleLog* getLog()
{
    return &record;
}

void scriptInit(std::int32_t handle, bool writeHandle)
{
    initHandle = handle;
    initWritesHandle = writeHandle;
}

void scriptCommand(std::int32_t status, const unsigned char* reply, std::size_t length)
{
    commandStatus = status;
    // A reply longer than FramePayloadCapacity is cut to that capacity.
    commandReplyLength = length < sizeof commandReply ? length : sizeof commandReply;
    if (commandReplyLength)
        std::memcpy(commandReply, reply, commandReplyLength);
}

void scriptStatus(std::int32_t status)
{
    otherStatus = status;
}

void fireConnect(const char* serial)
{
    // Each fire passes the Context the library put in its block. The library's functions bridge on
    // to the host from there.
    if (haveBlock && block.OnConnect)
        block.OnConnect(block.Context, serial);
}

void fireDisconnect()
{
    if (haveBlock && block.OnDisconnect)
        block.OnDisconnect(block.Context);
}

void fireMessage(std::uint8_t code, std::uint16_t size, const char* data)
{
    if (haveBlock && block.OnMessage)
        block.OnMessage(block.Context, code, size, data);
}

void fireTrace(const char* text)
{
    if (haveBlock && block.OnTrace)
        block.OnTrace(block.Context, text);
}

void fireEvent(std::uint8_t eventType, std::uint32_t dataLength, const void* data)
{
    if (haveBlock && block.OnEvent)
        block.OnEvent(block.Context, eventType, dataLength, data);
}

void fireSysMessage(const char* text)
{
    if (haveBlock && block.OnSysMessage)
        block.OnSysMessage(block.Context, text);
}

void fireBufferDepth(std::uint8_t depth)
{
    if (haveBlock && block.OnBufferDepth)
        block.OnBufferDepth(block.Context, depth);
}

// The order must follow the fields of CabrixDoubleControl, since this is positional aggregate
// initialisation.
const CabrixDoubleControl control = {
    reset,       getLog,           scriptInit, scriptCommand,  scriptStatus,   fireConnect,
    fireDisconnect, fireMessage, fireTrace, fireEvent,      fireSysMessage, fireBufferDepth,
};

}  // namespace

// The tests reach this through dlsym on the already-open double to script it and fire its
// callbacks.
DOUBLE_EXPORT const CabrixDoubleControl* CabrixDouble_Control()
{
    return &control;
}

#ifndef CABRIX_DOUBLE_WITHOUT_InitDLL
DOUBLE_EXPORT std::int32_t InitDLL(const SInitDLLParams* params, std::int32_t* channelID)
{
    ++record.initCalls;
    record.initHandleGiven = channelID != nullptr;
    // The block is stored twice: as raw bytes for the padding checks and as a typed copy for the
    // fire functions. params must be non-null.
    std::memcpy(record.initParams, params, sizeof record.initParams);
    std::memcpy(&block, params, sizeof block);
    haveBlock = true;
    // A null channelID is recorded but never written.
    if (initWritesHandle && channelID)
        *channelID = initHandle;
    return StatusOK;
}
#endif

#ifndef CABRIX_DOUBLE_WITHOUT_CloseChannel
DOUBLE_EXPORT std::int32_t CloseChannel(std::int32_t channelID)
{
    ++record.closeCalls;
    record.closeChannel = channelID;
    return otherStatus;
}
#endif

#ifndef CABRIX_DOUBLE_WITHOUT_DoCommand
DOUBLE_EXPORT std::int32_t DoCommand(std::int32_t channelID, const SCommandFrame* command, SReplyFrame* reply,
                                     std::uint32_t timeoutMs)
{
    ++record.commandCalls;
    record.commandChannel = channelID;
    record.commandTimeout = timeoutMs;
    record.expectedReplyLength = reply->wExpectedLength;
    // The frame is recorded as wLength payload bytes plus 4 before them; for example, wLength 6
    // records 10 bytes.
    record.frameSize = 4 + std::size_t {command->wLength};
    std::memcpy(record.frame, command, record.frameSize);
    // The scripted reply length and bytes are handed back whatever wExpectedLength asked for.
    reply->wReplyLength = static_cast<std::uint16_t>(commandReplyLength);
    std::memcpy(reply->byData, commandReply, commandReplyLength);
    return commandStatus;
}
#endif

#ifndef CABRIX_DOUBLE_WITHOUT_WriteStream
DOUBLE_EXPORT std::int32_t WriteStream(std::int32_t channelID, const char16_t* text)
{
    ++record.writeCalls;
    record.writeChannel = channelID;
    record.writeTextAddress = text;
    std::memset(record.writeText, 0, sizeof record.writeText);
    // At most one char16_t fewer than writeText holds is copied, so the memset leaves a
    // terminator. A null text records only its address.
    for (std::size_t i = 0; text && text[i] && i + 1 < sizeof record.writeText / sizeof record.writeText[0]; ++i)
        record.writeText[i] = text[i];
    return otherStatus;
}
#endif

#ifndef CABRIX_DOUBLE_WITHOUT_SendReset
DOUBLE_EXPORT std::int32_t SendReset(std::int32_t channelID, std::uint32_t target, std::uint32_t mode)
{
    ++record.resetCalls;
    record.resetChannel = channelID;
    record.resetTarget = target;
    record.resetMode = mode;
    return otherStatus;
}
#endif
