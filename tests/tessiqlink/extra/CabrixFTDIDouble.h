// The control side of the CabrixFTDI test double: what the tests script and
// what the double recorded. The tests open the double that TessiqLink2_0
// loaded (by its path) and fetch this table with CabrixDouble_Control.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tessiqlink/CabrixFTDIApi.h"

extern "C" {

// What the double saw, for the latest call of each kind.
struct CabrixDoubleLog {
    int initCalls;
    bool initHandleGiven;
    // The block as handed over, every byte (padding included).
    unsigned char initParams[sizeof(CabrixFTDIApi::SInitDLLParams)];

    int commandCalls;
    std::int32_t commandChannel;
    std::uint32_t commandTimeout;
    std::uint16_t expectedReplyLength;
    // The command frame's first 4 + wLength bytes.
    std::size_t frameSize;
    unsigned char frame[4 + CabrixFTDIApi::FramePayloadCapacity];

    int closeCalls;
    std::int32_t closeChannel;
    int writeCalls;
    std::int32_t writeChannel;
    const char16_t* writeTextAddress;
    char16_t writeText[64];  // NUL-terminated copy
    int resetCalls;
    std::int32_t resetChannel;
    std::uint32_t resetTarget, resetMode;
};

struct CabrixDoubleControl {
    // Forgets every record and script (the block's callbacks included).
    void (*reset)();
    const CabrixDoubleLog* (*log)();
    // The handle InitDLL writes; with writeHandle false it writes nothing.
    void (*scriptInit)(std::int32_t handle, bool writeHandle);
    // Every DoCommand from now on answers `status` and writes the first
    // `length` bytes of `reply` into the reply data (the rest untouched).
    void (*scriptCommand)(std::int32_t status, const unsigned char* reply, std::size_t length);
    // What CloseChannel, WriteStream and SendReset answer.
    void (*scriptStatus)(std::int32_t status);

    // Calls the block's callbacks as the real library would, with the
    // block's context; a null field is skipped.
    void (*fireConnect)(const char* serial);
    void (*fireDisconnect)();
    void (*fireMessage)(std::uint8_t code, std::uint16_t size, const char* data);
    void (*fireTrace)(const char* text);
    void (*fireEvent)(std::uint8_t eventType, std::uint32_t dataLength, const void* data);
    void (*fireSysMessage)(const char* text);
    void (*fireBufferDepth)(std::uint8_t depth);
};

typedef const CabrixDoubleControl* CabrixDouble_Control_fn();

}  // extern "C"

inline constexpr const char* CabrixDoubleControlName = "CabrixDouble_Control";
