// Initialise: the parameter block it hands to CabrixFTDI, the channel
// handle, and the callbacks it bridges back to the host.
#include "TessiqTestSupport.h"

#include <algorithm>
#include <cstddef>

using namespace tessiqtest;
using CabrixFTDIApi::SInitDLLParams;

namespace {

// Leaves recognisable bytes where the next call's locals will lie, so that
// padding left unset shows.
__attribute__((noinline)) void dirtyStack()
{
    // The buffer is volatile so its stores are not dropped, and the function is noinline so it
    // gets a frame of its own. With 0xA5 left on the stack, a byte the library never sets reads
    // 0xA5 rather than happening to read zero.
    volatile unsigned char scratch[8192];
    for (auto& byte : scratch)
        byte = 0xA5;
}

// Builds on LoadedLibrary, which supplies the loaded library, its bound exports and the CabrixFTDI
// double's control table. Adds an Initialise wrapper that keeps the handle written, plus one
// volley of every callback kind.
class Initialise : public LoadedLibrary {
protected:
    // The default texts are the ones the first test expects to find in the block.
    std::int32_t initialise(const TessiqLink2_0Api::SHostCallbacks* block, const char* descriptor = "VS836-900 Tessiq Link",
                            const char* serial = "FT4XK2QB")
    {
        // Starting at -5 rather than 0 means a 0 seen afterwards was written by the library;
        // HandleIsZeroWhenCabrixOpensNoChannel relies on this.
        std::int32_t channel = -5;
        // This runs right before the export, so the stack Initialise will use has just been filled
        // with 0xA5.
        dirtyStack();
        const std::int32_t answer = exports.Initialise(block, &channel, descriptor, serial);
        lastChannel = channel;
        return answer;
    }

    // Every event kind once, with distinct data.
    void fireEverything()
    {
        // This firing order fixes the indices the tests read from host.calls: connect 0,
        // disconnect 1, message 2, sysMessage 3, status 4, flowStatus 5.
        cabrix->fireConnect(serialText);
        cabrix->fireDisconnect();
        // 0xC8 and 0xFFFE have the top bit of their uint8 and uint16 set, so a sign-extending
        // widening to uint32 would change them.
        cabrix->fireMessage(0xC8, 0xFFFE, messageText);
        cabrix->fireSysMessage(sysText);
        cabrix->fireEvent(CabrixFTDIApi::EventBoardStatus, sizeof board, &board);
        cabrix->fireEvent(CabrixFTDIApi::EventFlowStatus, sizeof flow, &flow);
        // HostRecorder::block supplies no trace function, so this fire reaches no host function:
        // seven fires give at most six recorded calls.
        cabrix->fireTrace("ignored");
    }

    std::int32_t lastChannel = 0;
    const char* serialText = "FT4XK2QB";
    const char* messageText = "Meter running";
    const char* sysText = "open comms";
    // Both records are zero-initialised. Only their addresses are compared, to show that the
    // record pointer is passed through.
    SBoardInfo board {};
    SFlowInfo flow {};
};

TEST_F(Initialise, ParameterBlockCarriesTheFixedValuesAndTheHostsCells)
{
    // The double writes 0x2A into the handle, so lastChannel shows that the library passes
    // Cabrix's value on to the caller.
    cabrix->scriptInit(0x2A, true);
    HostRecorder host;
    // 0x1234 is the window value that must come back as hMsgHandle.
    const auto cells = host.block(0x1234);
    ASSERT_EQ(initialise(&cells), 0);
    EXPECT_EQ(lastChannel, 0x2A);
    ASSERT_EQ(log().initCalls, 1);
    EXPECT_TRUE(log().initHandleGiven);

    // The double stored the raw bytes it received, padding included. receivedBlock copies them
    // into a typed block.
    const SInitDLLParams block = receivedBlock();
    EXPECT_EQ(block.wParamsVersion, 0x1100);
    EXPECT_EQ(block.hMsgHandle, 0x1234u);
    EXPECT_EQ(block.Context, &host);
    EXPECT_EQ(block.wProtocol, 1);
    EXPECT_EQ(block.wMessageBase, 3000);
    EXPECT_EQ(block.wVendorID, 0x0403);
    EXPECT_EQ(block.wProductID, 0x6001);
    EXPECT_EQ(block.byParity, 0);
    EXPECT_EQ(block.byStopBits, 1);
    EXPECT_EQ(block.dwBaudRate, 1000000u);
    EXPECT_EQ(block.wLatencyMs, 32);
    EXPECT_EQ(block.wDeviceClass, 1061);
    EXPECT_STREQ(block.szDescriptor, "VS836-900 Tessiq Link");
    EXPECT_STREQ(block.szSerial, "FT4XK2QB");
    EXPECT_NE(block.OnConnect, nullptr);
    EXPECT_NE(block.OnDisconnect, nullptr);
    // OnRawReceive is the only callback left empty. OnSysMessage is the host's own function, and
    // the others only have to be non-null.
    EXPECT_EQ(block.OnRawReceive, nullptr);
    EXPECT_NE(block.OnMessage, nullptr);
    EXPECT_NE(block.OnTrace, nullptr);
    EXPECT_NE(block.OnEvent, nullptr);
    EXPECT_EQ(block.OnSysMessage, &HostRecorder::sysMessage);  // the host's own, unchanged
    EXPECT_NE(block.OnBufferDepth, nullptr);

    // Padding and the unused ends of the text fields are zero.
    struct Gap {
        std::size_t from, to;
    };
    // The default descriptor is 21 characters, so byte 21 holds its NUL and the check starts at
    // 22. The 8-character serial likewise starts at 9. The other two ranges are the padding after
    // the two-byte version and after byStopBits.
    const Gap gaps[] = {
        {offsetof(SInitDLLParams, wParamsVersion) + 2, offsetof(SInitDLLParams, hMsgHandle)},
        {offsetof(SInitDLLParams, byStopBits) + 1, offsetof(SInitDLLParams, dwBaudRate)},
        {offsetof(SInitDLLParams, szDescriptor) + 22, offsetof(SInitDLLParams, szSerial)},
        {offsetof(SInitDLLParams, szSerial) + 9, offsetof(SInitDLLParams, OnConnect)},
    };
    // Each byte is checked on its own so a failure names its offset. After dirtyStack, an unset
    // byte would read 0xA5.
    for (const Gap& gap : gaps)
        for (std::size_t at = gap.from; at < gap.to; ++at)
            EXPECT_EQ(log().initParams[at], 0) << "byte " << at;
}

TEST_F(Initialise, TextsAreCutAtOneHundredAndNineteenCharacters)
{
    struct Case {
        std::size_t descriptorLength, serialLength;
    };
    // These lengths sit on both sides of the limit. 119 fits with its NUL in a 120-byte field, 120
    // and 121 are cut to 119, 300 and 200 are far over, and 21/8 match the default texts. An empty
    // text must leave the whole field zero.
    const Case cases[] = {{0, 0}, {21, 8}, {119, 119}, {120, 121}, {300, 200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.descriptorLength << "/" << c.serialLength);
        const std::string descriptor(c.descriptorLength, 'D');
        const std::string serial(c.serialLength, 'S');
        // The null block leaves only the texts under test.
        ASSERT_EQ(initialise(nullptr, descriptor.c_str(), serial.c_str()), 0);
        const SInitDLLParams block = receivedBlock();
        const std::string want = descriptor.substr(0, 119);
        const std::string wantSerial = serial.substr(0, 119);
        // strnlen is bounded by 120, so a field with no NUL still yields a 120-character string,
        // which fails the comparison instead of reading past the field.
        EXPECT_EQ(std::string(block.szDescriptor, strnlen(block.szDescriptor, 120)), want);
        EXPECT_EQ(std::string(block.szSerial, strnlen(block.szSerial, 120)), wantSerial);
        // NUL-terminated and zero to the end of the field.
        EXPECT_TRUE(std::all_of(block.szDescriptor + want.size(), block.szDescriptor + 120,
                                [](char ch) { return ch == 0; }));
        EXPECT_TRUE(std::all_of(block.szSerial + wantSerial.size(), block.szSerial + 120,
                                [](char ch) { return ch == 0; }));
    }
    // Null texts read as empty.
    ASSERT_EQ(exports.Initialise(nullptr, nullptr, nullptr, nullptr), 0);
    // Every argument is null here, including the handle pointer.
    EXPECT_STREQ(receivedBlock().szDescriptor, "");
    EXPECT_STREQ(receivedBlock().szSerial, "");
}

TEST_F(Initialise, HandleIsZeroWhenCabrixOpensNoChannel)
{
    // The double is told to leave the handle alone, so the 0 below comes from the library and not
    // from the wrapper's -5.
    cabrix->scriptInit(0x55, false);
    ASSERT_EQ(initialise(nullptr), 0);
    EXPECT_EQ(lastChannel, 0);
    // No handle variable at all: CabrixFTDI still gets one to write.
    EXPECT_EQ(exports.Initialise(nullptr, nullptr, "VS836-900 Tessiq Link", ""), 0);
    EXPECT_TRUE(log().initHandleGiven);
    // Both Initialise calls in this test are counted. Cabrix's reset in SetUp clears the count
    // between tests.
    EXPECT_EQ(log().initCalls, 2);
}

TEST_F(Initialise, CallbacksReachTheHostWithTheirArgumentsUnchanged)
{
    HostRecorder host;
    const auto cells = host.block();
    ASSERT_EQ(initialise(&cells), 0);
    fireEverything();

    ASSERT_EQ(host.calls.size(), 6u);
    for (const auto& call : host.calls)
        EXPECT_EQ(call.context, &host) << call.kind;
    EXPECT_EQ(host.calls[0].kind, "connect");
    // Addresses are compared, not text: the library must forward the very pointer the double fired
    // with.
    EXPECT_EQ(host.calls[0].address, serialText);
    EXPECT_EQ(host.calls[1].kind, "disconnect");
    EXPECT_EQ(host.calls[2].kind, "message");
    EXPECT_EQ(host.calls[2].address, messageText);
    // Widened without sign.
    EXPECT_EQ(host.calls[2].code, 0xC8u);
    EXPECT_EQ(host.calls[2].size, 0xFFFEu);
    EXPECT_EQ(host.calls[3].kind, "sysMessage");
    EXPECT_EQ(host.calls[3].address, sysText);
    EXPECT_EQ(host.calls[4].kind, "status");
    EXPECT_EQ(host.calls[4].address, &board);
    EXPECT_EQ(host.calls[5].kind, "flowStatus");
    EXPECT_EQ(host.calls[5].address, &flow);
}

TEST_F(Initialise, EventTypesOtherThanStatusAndFlowStatusAreIgnored)
{
    HostRecorder host;
    const auto cells = host.block();
    ASSERT_EQ(initialise(&cells), 0);
    // These cover low, middle and high-bit values. The test holds only while none of them equals
    // EventBoardStatus or EventFlowStatus.
    for (int type : {0, 1, 2, 5, 6, 0x83, 0xFF})
        cabrix->fireEvent(static_cast<std::uint8_t>(type), sizeof board, &board);
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(Initialise, CellsLeftEmptyCallNothing)
{
    HostRecorder host;
    auto cells = host.block();
    // With Status, Connect and Message cleared, only disconnect, sysMessage and flowStatus remain,
    // still in fireEverything's order.
    cells.Status = nullptr;
    cells.Connect = nullptr;
    cells.Message = nullptr;
    ASSERT_EQ(initialise(&cells), 0);
    fireEverything();
    std::vector<std::string> kinds;
    for (const auto& call : host.calls)
        kinds.push_back(call.kind);
    EXPECT_EQ(kinds, (std::vector<std::string> {"disconnect", "sysMessage", "flowStatus"}));
}

TEST_F(Initialise, NullBlockClearsTheHostCallbacksOfAnEarlierInitialise)
{
    HostRecorder host;
    const auto cells = host.block(0x99);
    ASSERT_EQ(initialise(&cells), 0);
    // receivedBlock now shows the block of this second, block-less call.
    ASSERT_EQ(initialise(nullptr), 0);

    const SInitDLLParams block = receivedBlock();
    EXPECT_EQ(block.Context, nullptr);
    EXPECT_EQ(block.hMsgHandle, 0u);
    EXPECT_EQ(block.OnSysMessage, nullptr);
    // The library's own connect function is still installed; only the host side behind it is gone.
    EXPECT_NE(block.OnConnect, nullptr);
    fireEverything();
    // Without a host, the depth still reaches the library, so GetCBXBufferDepth reads 4.
    cabrix->fireBufferDepth(4);
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(exports.GetCBXBufferDepth(), 4);
}

TEST_F(Initialise, ASecondInitialiseReplacesTheHostCallbacks)
{
    HostRecorder first, second;
    const auto firstCells = first.block();
    const auto secondCells = second.block();
    ASSERT_EQ(initialise(&firstCells), 0);
    ASSERT_EQ(initialise(&secondCells), 0);
    cabrix->fireDisconnect();
    EXPECT_TRUE(first.calls.empty());
    ASSERT_EQ(second.calls.size(), 1u);
    // The surviving call carries the second recorder's context, not the first's.
    EXPECT_EQ(second.calls[0].context, &second);
}

TEST_F(Initialise, HostExceptionsStopBeforeCabrix)
{
    HostRecorder host;
    host.throwFromCallbacks = true;
    const auto cells = host.block();
    ASSERT_EQ(initialise(&cells), 0);
    // Each host function records its call before it throws. Five records and no escaping exception
    // show that every bridge caught the throw itself.
    EXPECT_NO_THROW({
        cabrix->fireConnect(serialText);
        cabrix->fireDisconnect();
        cabrix->fireMessage(1, 2, messageText);
        cabrix->fireEvent(CabrixFTDIApi::EventBoardStatus, sizeof board, &board);
        cabrix->fireEvent(CabrixFTDIApi::EventFlowStatus, sizeof flow, &flow);
    });
    EXPECT_EQ(host.calls.size(), 5u);
}

}  // namespace
