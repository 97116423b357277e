// The binary interface of the maker's USB interface library CabrixFTDI
// ("CabrixFTDI.dll"), which carries the pulse-input display's command frames
// over the interface cable. TessiqLink2_0 loads it when it is itself loaded
// and binds the five entry points below by name; any library that takes
// CabrixFTDI's place (the stand-in in sim/) includes this header and must
// accept the block, the frames and the calls exactly as described here.
//
// Conventions: C calling convention everywhere, callbacks included. The
// channel handle is 32-bit (written by InitDLL) and comes first in every
// channel call. Every entry point answers a 32-bit status:
//   0 OK, 1 failed (the display refused or could not do it), 2 wrong size
//   (the reply's length differs from the one expected), 3 missing (no such
//   channel, or no display behind it), 4 time-out (no reply in time);
// any other value reads as a general error. Texts are NUL-terminated 8-bit
// Latin-1 (`const char*`); WriteStream's text is NUL-terminated UTF-16.
//
// Threads: the entry points are called one at a time from the host's
// thread. CabrixFTDI makes its callbacks from a thread of its own (there is
// no window to post to: the window handle is 0), never from inside an entry
// point while it holds a lock that the entry point needs, and stops and
// joins that thread in CloseChannel and when it is unloaded.
//
// Memory: everything handed to an entry point (the parameter block, the
// frames, the texts) is the caller's, valid for the call only; CabrixFTDI
// copies what it keeps. Data handed to a callback is CabrixFTDI's, valid
// for the call only; the receiver copies what it keeps.
//
// This header needs nothing but the standard library, so that a stand-in
// can be built without the program's classes. The records named in the
// comments (SBoardInfo, SFlowInfo, SUserConfig, STestValues, SAdjustment)
// are the byte-packed meter records of core/MeterRecords.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace CabrixFTDIApi {

inline constexpr const char* LibraryName = "CabrixFTDI";
inline constexpr const char* LibraryFileName = "CabrixFTDI.dll";

// ---------------------------------------------------------------------------
// Statuses

inline constexpr std::int32_t StatusOK = 0;
inline constexpr std::int32_t StatusFail = 1;
inline constexpr std::int32_t StatusWrongSize = 2;
inline constexpr std::int32_t StatusMissing = 3;
inline constexpr std::int32_t StatusTimeOut = 4;

// ---------------------------------------------------------------------------
// Command codes of the display, as carried in SCommandFrame::wCommand.
//
// "RAM" is the copy the display runs with, "NVM" its non-volatile copy that
// survives a power cycle. A display of the older firmware (application
// version with bit 15 cleared below 1100h) keeps its user settings in NVM
// only: there SetUserConfig and RetrieveUserConfiguration are not used, and
// GetUserConfig / StoreUserConfig read and write that single copy.
//
// Each line gives the payload the command carries and the reply data it
// expects (the count that TessiqLink2_0 writes into
// SReplyFrame::wExpectedLength and copies back to its caller).
enum CCabrixCommand : std::uint16_t {
    // Payload 18: STestValues. Drives the outputs for a test: for byTime
    // seconds the analogue output at fAnalogPercent and each pin at its
    // pulse frequency fFreq[i] (Hz, 0 = off). No reply data.
    ccTestResponse = 0x1E,
    // Payload 1: display option byte (which values the display's own LCD
    // shows). No reply data.
    ccSetDisplayOptions = 0x1F,
    // Payload 136: SUserConfig, its checksum set. Writes the user settings
    // to RAM and stores them in NVM. No reply data.
    ccStoreUserConfig = 0x20,
    // No payload. Reply 136: SUserConfig, the user settings in NVM (the
    // older firmware's only copy).
    ccGetUserConfig = 0x21,
    // Payload 2: 16-bit option word, little-endian. No reply data.
    ccSetOptions = 0x22,
    // Payload 18: the display's internal serial number, 8-bit characters
    // followed by zeros up to 18 bytes (at most 17 characters). Stored in
    // NVM. No reply data.
    ccSetSerial = 0x23,
    // No payload. Reply 18: the internal serial number as set by
    // ccSetSerial (NUL-terminated, zero-filled).
    ccGetSerial = 0x24,
    // Payload 2: 16-bit debug option word, little-endian (which diagnostic
    // messages the display sends through the message callback). No reply
    // data.
    ccSetDebugOptions = 0x25,
    // Payload 136: SUserConfig, its checksum set. Writes the user settings
    // to RAM only (newer firmware). No reply data.
    ccSetUserConfig = 0x26,
    // Payload 188: SAdjustment (186 bytes, the pulse-input table), then at
    // payload offset 186 the 16-bit check word, little-endian: the
    // wrap-around sum of the table's first 92 little-endian words. Writes
    // the table to RAM. A display refuses (status 1) a table whose check
    // word does not match. No reply data.
    ccSetLinearisation = 0x27,
    // No payload. Reply 186: SAdjustment, the pulse-input table in RAM.
    ccGetLinearisation = 0x28,
    // Payload 188: as ccSetLinearisation. Writes the table to RAM and
    // stores it in NVM. No reply data.
    ccStoreLinearisation = 0x29,
    // No payload. Leaves the comms mode that the display enters when it
    // receives "\r\n" through WriteStream (newer firmware). No reply data.
    ccCloseComms = 0x2A,
    // No payload. Reply 136: SUserConfig, the user settings in RAM (newer
    // firmware).
    ccRetrieveUserConfiguration = 0x2B,
    // No payload. Reply 186: SAdjustment, the pulse-input table in NVM.
    ccRetrieveLinearisation = 0x2C,
    // Payload 1: a key event (CKeyCode: 0 none, 1 left, 2 left held,
    // 3 right, 4 right held, 5 both held, 6-10 the same for the external
    // keys), as if the operator had pressed the display's key. No reply
    // data.
    ccKeyPress = 0x2D,
};

// Payload and reply sizes of the records above.
inline constexpr std::uint16_t TestValuesSize = 18;
inline constexpr std::uint16_t UserConfigSize = 136;
inline constexpr std::uint16_t SerialSize = 18;
inline constexpr std::uint16_t AdjustmentSize = 186;
// The linearisation payload: the table, then its check word.
inline constexpr std::uint16_t LinearisationPayloadSize = AdjustmentSize + 2;
inline constexpr std::size_t CheckWordOffset = AdjustmentSize;

// ---------------------------------------------------------------------------
// Frames handed to DoCommand. Byte-packed, little-endian.

inline constexpr std::size_t FramePayloadCapacity = 65536;

#pragma pack(push, 1)

// What to send. Only the first wLength payload bytes belong to the
// command; the bytes after them are left over from earlier commands and
// must not be sent.
struct SCommandFrame {
    std::uint16_t wCommand;  // CCabrixCommand
    std::uint16_t wLength;   // payload length in bytes
    std::uint8_t byPayload[FramePayloadCapacity];
};

// Where the reply goes.
struct SReplyFrame {
    // Written by CabrixFTDI: the number of data bytes the display actually
    // answered. TessiqLink2_0 does not read it.
    std::uint16_t wReplyLength;
    // Written by the caller before each DoCommand: the number of data bytes
    // the command takes from the reply, 0 for a command without reply data.
    // A reply of another length answers StatusWrongSize.
    std::uint16_t wExpectedLength;
    // Filled by CabrixFTDI with the reply's data bytes (at most
    // FramePayloadCapacity). Whatever the status, the caller copies
    // wExpectedLength bytes from here, so bytes CabrixFTDI does not write
    // keep what was there before.
    std::uint8_t byData[FramePayloadCapacity];
};

#pragma pack(pop)

static_assert(sizeof(SCommandFrame) == 4 + FramePayloadCapacity);
static_assert(sizeof(SReplyFrame) == 4 + FramePayloadCapacity);
static_assert(offsetof(SCommandFrame, byPayload) == 4);
static_assert(offsetof(SReplyFrame, byData) == 4);

// DoCommand's last argument: how long to wait for the display's reply, in
// milliseconds. TessiqLink2_0 always passes this value.
inline constexpr std::uint32_t CommandTimeoutMs = 600;

// SendReset's arguments as TessiqLink2_0 passes them: reset target 1 (the
// interface system behind the cable: its USB converter and the display's
// comms processor) and mode 3 (a full reset: buffers emptied, the display
// restarted, the channel kept open).
inline constexpr std::uint32_t ResetTargetInterface = 1;
inline constexpr std::uint32_t ResetModeFull = 3;

// Event types of the event callback.
inline constexpr std::uint8_t EventBoardStatus = 3;  // data: SBoardInfo, 26 bytes
inline constexpr std::uint8_t EventFlowStatus = 4;   // data: SFlowInfo, 166 bytes
// Other types are CabrixFTDI's own (1 channel opened, 2 channel closing,
// 5 and up reserved); TessiqLink2_0 ignores them.

extern "C" {

// ---------------------------------------------------------------------------
// Callbacks, in the order of their fields in SInitDLLParams. The context
// (SInitDLLParams::Context) comes first in each.

// The display answered on the channel; `serial` is the cable's serial
// number.
typedef void TConnectCallback(void* context, const char* serial);
// The cable or the display went away.
typedef void TDisconnectCallback(void* context);
// Raw bytes that arrived outside any reply. TessiqLink2_0 passes no such
// callback (null): CabrixFTDI must test the field before calling it.
typedef void TRawReceiveCallback(void* context, const std::uint8_t* data, std::uint32_t length);
// A message text of the display: `code` its kind, `size` the byte count the
// display gave (need not match the text's length), `data` NUL-terminated.
typedef void TMessageCallback(void* context, std::uint8_t code, std::uint16_t size,
                              const char* data);
// CabrixFTDI's own diagnostic text; TessiqLink2_0 passes a callback that
// ignores it.
typedef void TTraceCallback(void* context, const char* text);
// An event of the channel: `eventType` EventBoardStatus or EventFlowStatus
// with its record at `data`; `dataLength` the record's length in bytes
// (not read by TessiqLink2_0).
typedef void TEventCallback(void* context, std::uint8_t eventType, std::uint32_t dataLength,
                            const void* data);
// A system message of the interface system (a text such as a request to
// open the comms mode). TessiqLink2_0 places the host program's own
// callback here, so it is called directly.
typedef void TSysMessageCallback(void* context, const char* text);
// How many commands wait in the interface system's buffer; reported when it
// changes. The first argument is the context (not read by TessiqLink2_0).
typedef void TBufferDepthCallback(void* context, std::uint8_t depth);

// ---------------------------------------------------------------------------
// The parameter block handed to InitDLL.
//
// The block in its original form is 304 bytes: the 32-bit layout, where
// every handle, context and callback cell is 32 bits wide (offsets in the
// comments). In this process those cells are pointer-sized, with the same
// fields in the same order and natural alignment, so on a 64-bit build the
// block is the compiler's natural layout of this struct (352 bytes). The
// block lives on the caller's stack for the call only; the padding is zero.
struct SInitDLLParams {
    std::uint16_t wParamsVersion;  //   0: ParamsVersion, the layout of this block
                                   //   2: 2 bytes padding
    std::uintptr_t hMsgHandle;     //   4: window to post events to; 0: call back on own thread
    void* Context;                 //   8: handed back as every callback's first argument
    std::uint16_t wProtocol;       //  12: ProtocolFrames, command/reply frames
    std::uint16_t wMessageBase;    //  14: window message number used when hMsgHandle is set
    std::uint16_t wVendorID;       //  16: USB vendor id of the cable's converter
    std::uint16_t wProductID;      //  18: USB product id of the cable's converter
    std::uint8_t byParity;         //  20: 0 none
    std::uint8_t byStopBits;       //  21: 1
                                   //  22: 2 bytes padding
    std::uint32_t dwBaudRate;      //  24: line rate of the cable, bits per second
    std::uint16_t wLatencyMs;      //  28: the converter's latency timer, milliseconds
    std::uint16_t wDeviceClass;    //  30: the maker's code of the device behind the cable
    char szDescriptor[120];        //  32: the cable's description text, NUL-terminated
    char szSerial[120];            // 152: the cable's serial number, NUL-terminated; empty: any
    TConnectCallback* OnConnect;          // 272
    TDisconnectCallback* OnDisconnect;    // 276
    TRawReceiveCallback* OnRawReceive;    // 280: null from TessiqLink2_0
    TMessageCallback* OnMessage;          // 284
    TTraceCallback* OnTrace;              // 288
    TEventCallback* OnEvent;              // 292
    TSysMessageCallback* OnSysMessage;    // 296: the host's own; null when it has none
    TBufferDepthCallback* OnBufferDepth;  // 300
};

}  // extern "C"

// The fixed values of the block, as TessiqLink2_0 fills it.
inline constexpr std::uint16_t ParamsVersion = 0x1100;
inline constexpr std::uint16_t ProtocolFrames = 1;
inline constexpr std::uint16_t MessageBase = 3000;
inline constexpr std::uint16_t FtdiVendorID = 0x0403;
inline constexpr std::uint16_t FtdiSerialProductID = 0x6001;  // FTDI USB serial converter
inline constexpr std::uint8_t ParityNone = 0;
inline constexpr std::uint8_t OneStopBit = 1;
inline constexpr std::uint32_t BaudRate = 1000000;
inline constexpr std::uint16_t LatencyMs = 32;
inline constexpr std::uint16_t DeviceClassPulseDisplay = 1061;
// Each text field holds at most this many characters and its NUL.
inline constexpr std::size_t TextFieldChars = 119;

static_assert(sizeof(SInitDLLParams::szDescriptor) == TextFieldChars + 1);
static_assert(sizeof(SInitDLLParams::szSerial) == TextFieldChars + 1);
static_assert(offsetof(SInitDLLParams, hMsgHandle) % alignof(void*) == 0 &&
              offsetof(SInitDLLParams, OnConnect) % alignof(void*) == 0);
#if UINTPTR_MAX == 0xFFFFFFFF
// A 32-bit build has the block's original layout.
static_assert(sizeof(SInitDLLParams) == 304);
static_assert(offsetof(SInitDLLParams, hMsgHandle) == 4);
static_assert(offsetof(SInitDLLParams, Context) == 8);
static_assert(offsetof(SInitDLLParams, wProtocol) == 12);
static_assert(offsetof(SInitDLLParams, wMessageBase) == 14);
static_assert(offsetof(SInitDLLParams, wVendorID) == 16);
static_assert(offsetof(SInitDLLParams, wProductID) == 18);
static_assert(offsetof(SInitDLLParams, byParity) == 20);
static_assert(offsetof(SInitDLLParams, byStopBits) == 21);
static_assert(offsetof(SInitDLLParams, dwBaudRate) == 24);
static_assert(offsetof(SInitDLLParams, wLatencyMs) == 28);
static_assert(offsetof(SInitDLLParams, wDeviceClass) == 30);
static_assert(offsetof(SInitDLLParams, szDescriptor) == 32);
static_assert(offsetof(SInitDLLParams, szSerial) == 152);
static_assert(offsetof(SInitDLLParams, OnConnect) == 272);
static_assert(offsetof(SInitDLLParams, OnDisconnect) == 276);
static_assert(offsetof(SInitDLLParams, OnRawReceive) == 280);
static_assert(offsetof(SInitDLLParams, OnMessage) == 284);
static_assert(offsetof(SInitDLLParams, OnTrace) == 288);
static_assert(offsetof(SInitDLLParams, OnEvent) == 292);
static_assert(offsetof(SInitDLLParams, OnSysMessage) == 296);
static_assert(offsetof(SInitDLLParams, OnBufferDepth) == 300);
#elif UINTPTR_MAX == 0xFFFFFFFFFFFFFFFF
// A 64-bit build: the natural layout of the same fields.
static_assert(sizeof(SInitDLLParams) == 352);
static_assert(offsetof(SInitDLLParams, hMsgHandle) == 8);
static_assert(offsetof(SInitDLLParams, Context) == 16);
static_assert(offsetof(SInitDLLParams, dwBaudRate) == 36);
static_assert(offsetof(SInitDLLParams, szDescriptor) == 44);
static_assert(offsetof(SInitDLLParams, szSerial) == 164);
static_assert(offsetof(SInitDLLParams, OnConnect) == 288);
static_assert(offsetof(SInitDLLParams, OnBufferDepth) == 344);
#endif

}  // namespace CabrixFTDIApi

// ---------------------------------------------------------------------------
// Entry points in binding order: X(name, result type, parameter list).
// Expand it to declare or define the entry points, to build the name table
// below, or to give each entry a typed pointer. TessiqLink2_0 refuses to
// load when any one of them is missing.
// One entry point a line, kept as laid out.
#define VARSEN_CABRIXFTDI_ENTRY_POINTS(X) \
    /* Opens a channel to the cable with the block's vendor and product id */ \
    /* whose description is szDescriptor and, when szSerial is not empty,  */ \
    /* whose serial number is szSerial; writes the channel's handle into   */ \
    /* *channelID (left as it is when no channel opens). The block's       */ \
    /* callbacks report from then on. Result not examined by TessiqLink2_0. */ \
    X(InitDLL, std::int32_t, (const CabrixFTDIApi::SInitDLLParams* params, std::int32_t* channelID)) \
    /* Closes the channel: no callback of it comes after it returns. */ \
    X(CloseChannel, std::int32_t, (std::int32_t channelID)) \
    /* Sends the command frame's first 4 + wLength bytes, waits up to     */ \
    /* timeoutMs for the reply and writes its data into the reply frame.  */ \
    /* Both frames are the caller's, reused for the next command.         */ \
    X(DoCommand, std::int32_t, (std::int32_t channelID, const CabrixFTDIApi::SCommandFrame* command, CabrixFTDIApi::SReplyFrame* reply, std::uint32_t timeoutMs)) \
    /* Sends a text to the display as 8-bit characters (each UTF-16 unit's */ \
    /* low byte) up to its NUL; a null text sends nothing and answers 0.   */ \
    /* "\r\n" asks the display to enter its comms mode.                    */ \
    X(WriteStream, std::int32_t, (std::int32_t channelID, const char16_t* text)) \
    /* Resets part of the interface system (see ResetTargetInterface). */ \
    X(SendReset, std::int32_t, (std::int32_t channelID, std::uint32_t target, std::uint32_t mode))

namespace CabrixFTDIApi {

extern "C" {
// One function type per entry point: CabrixFTDIApi::InitDLL_fn, ...
#define VARSEN_CABRIXFTDI_FN_TYPE(name, result, params) typedef result name##_fn params;
VARSEN_CABRIXFTDI_ENTRY_POINTS(VARSEN_CABRIXFTDI_FN_TYPE)
#undef VARSEN_CABRIXFTDI_FN_TYPE
}  // extern "C"

// The position of each entry in the binding order: CabrixFTDIApi::eInitDLL, ...
enum EntryIndex : std::size_t {
#define VARSEN_CABRIXFTDI_INDEX(name, result, params) e##name,
    VARSEN_CABRIXFTDI_ENTRY_POINTS(VARSEN_CABRIXFTDI_INDEX)
#undef VARSEN_CABRIXFTDI_INDEX
    EntryPointCount
};
static_assert(EntryPointCount == 5);

// The names, in binding order.
inline constexpr std::array<const char*, EntryPointCount> EntryPointNames = {
#define VARSEN_CABRIXFTDI_NAME(name, result, params) #name,
    VARSEN_CABRIXFTDI_ENTRY_POINTS(VARSEN_CABRIXFTDI_NAME)
#undef VARSEN_CABRIXFTDI_NAME
};

}  // namespace CabrixFTDIApi
