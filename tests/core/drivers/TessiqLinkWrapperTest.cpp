// The wrapper of our pulse-input library against the real library, loaded
// from bin/tessiq-doubles/complete where it finds the scripted CabrixFTDI
// double beside itself: what each channel operation makes the library send,
// what comes back, the status mapping, and the library's callbacks turned
// into events.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/drivers/TessiqLink2_0Component.h"
#include "platform/Platform.h"
#include "tests/tessiqlink/extra/CabrixFTDIDouble.h"

namespace {

// The channel the double is scripted to return from initialise; every later command is expected to
// carry it.
constexpr std::int32_t kChannel = 0x3141;

// The full set of libraries is looked for beside the test program, and each test skips when that
// folder is absent.
std::string completeFolder()
{
    return platform::programFolder() + "/tessiq-doubles/complete";
}

// This returns true only for an existing directory, so a plain file at the path counts as missing.
bool folderExists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Produces deterministic bytes: byte i is seed + 13*i, truncated to 8 bits. For example, seed 0x11
// gives 0x11, 0x1E, 0x2B, and different seeds give records that can be told apart.
std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 13);
    return bytes;
}

// The vector must hold at least sizeof(Record) bytes, because exactly that many are copied.
template <typename Record>
Record recordFrom(const std::vector<std::uint8_t>& bytes)
{
    Record record;
    std::memcpy(&record, bytes.data(), sizeof record);
    return record;
}

// Returns the record's raw byte image, padding included, for byte-for-byte comparisons.
template <typename Record>
std::vector<std::uint8_t> bytesOf(const Record& record)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(&record);
    return std::vector<std::uint8_t>(p, p + sizeof record);
}

// Builds the frame the library is expected to send: a 16-bit code and a 16-bit payload length,
// both little-endian, then the payload. For example, code 0x22 with payload B2 A1 gives 22 00 02
// 00 B2 A1.
std::vector<std::uint8_t> frameOf(std::uint16_t code, const std::vector<std::uint8_t>& payload)
{
    std::vector<std::uint8_t> frame(4 + payload.size());
    frame[0] = static_cast<std::uint8_t>(code);
    frame[1] = static_cast<std::uint8_t>(code >> 8);
    frame[2] = static_cast<std::uint8_t>(payload.size());
    frame[3] = static_cast<std::uint8_t>(payload.size() >> 8);
    std::copy(payload.begin(), payload.end(), frame.begin() + 4);
    return frame;
}

class TessiqWrapper : public testing::Test {
protected:
    void SetUp() override
    {
        if (!folderExists(completeFolder()))
            GTEST_SKIP() << "the tessiq doubles are not built (" << completeFolder() << ")";
        // The test's own hold on the library keeps it and its double mapped
        // across the wrapper's loads, so the double can be scripted before
        // the wrapper's Initialise reaches it.
        std::string why;
        // The library is loaded first, so its double is mapped and can be scripted before the
        // wrapper is created and calls initialise.
        keep = platform::loadLibrary(libraryPath(), {}, &why);
        ASSERT_NE(keep, nullptr) << why;
        const std::string doublePath = completeFolder() + "/libCabrixFTDI.so";
        // RTLD_NOLOAD yields a handle only if the double is already loaded, which proves the
        // library itself brought it in. dlopen still adds a reference, which TearDown releases
        // with dlclose.
        cabrixHandle = dlopen(doublePath.c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(cabrixHandle, nullptr) << "the library did not load the double beside it";
        auto control = reinterpret_cast<CabrixDouble_Control_fn*>(dlsym(cabrixHandle, CabrixDoubleControlName));
        ASSERT_NE(control, nullptr);
        // The double's control table is reset, then scripted so that the next initialise succeeds
        // with kChannel.
        cabrix = control();
        cabrix->reset();
        cabrix->scriptInit(kChannel, true);
        dll = std::make_unique<TTessiqLink2_0>(libraryPath());
    }

    void TearDown() override
    {
        // The wrapper is destroyed first, before the double is reset and the test's own holds are
        // dropped.
        dll.reset();
        if (cabrix)
            cabrix->reset();
        if (cabrixHandle)
            dlclose(cabrixHandle);
        platform::unloadLibrary(keep);
    }

    static std::string libraryPath() { return completeFolder() + "/TessiqLink2_0.DLL"; }

    void LoadOrFail() { ASSERT_TRUE(dll->Load("VS836-900 Tessiq Link", "FT7788")) << dll->GetCBXLastError(); }

    const CabrixDoubleLog& log() const { return *cabrix->log(); }
    std::vector<std::uint8_t> sentFrame() const
    {
        // Copies the last frame the double recorded, exactly frameSize bytes long.
        return std::vector<std::uint8_t>(log().frame, log().frame + log().frameSize);
    }
    CabrixFTDIApi::SInitDLLParams receivedBlock() const
    {
        CabrixFTDIApi::SInitDLLParams block;
        // Rebuilds the init-params block from the raw bytes the double logged.
        std::memcpy(&block, log().initParams, sizeof block);
        return block;
    }

    platform::Library* keep = nullptr;
    void* cabrixHandle = nullptr;
    const CabrixDoubleControl* cabrix = nullptr;
    std::unique_ptr<TTessiqLink2_0> dll;
};

// ---------------------------------------------------------------------------
// Loading

TEST_F(TessiqWrapper, LoadBindsTheLibraryAndOpensAChannelWithItsIdentity)
{
    // The UTF-8 bytes C3 A9 must reach the double as the single Latin-1 byte E9.
    ASSERT_TRUE(dll->Load("VS836-910 Tessiq LinkD", "FT-\xC3\xA9-9"));  // UTF-8 e-acute
    EXPECT_TRUE(dll->Loaded());
    EXPECT_EQ(dll->GetCBXLastError(), "");
    EXPECT_EQ(dll->ChannelID(), kChannel);
    EXPECT_EQ(log().initCalls, 1);

    const auto block = receivedBlock();
    EXPECT_STREQ(block.szDescriptor, "VS836-910 Tessiq LinkD");
    EXPECT_STREQ(block.szSerial, "FT-\xE9-9");  // Latin-1 at the boundary
    EXPECT_EQ(block.hMsgHandle, 0u);
    EXPECT_NE(block.Context, nullptr);
    EXPECT_NE(block.OnSysMessage, nullptr);  // the wrapper's own, called directly

    EXPECT_EQ(dll->GetDLLVersionInfo(), TessiqLink2_0Api::VersionInfo);
    EXPECT_EQ(dll->GetDLLVersionDate(), TessiqLink2_0Api::VersionDate);

    // A second Load opens a second channel.
    cabrix->scriptInit(kChannel + 1, true);
    ASSERT_TRUE(dll->Load("VS836-900 Tessiq Link", ""));
    EXPECT_EQ(log().initCalls, 2);
    EXPECT_EQ(dll->ChannelID(), kChannel + 1);
    EXPECT_STREQ(receivedBlock().szSerial, "");
}

TEST(TessiqWrapperLoad, MissingLibraryIsReportedByItsNameAndNothingIsCalled)
{
    // The folder does not exist, and the error text names only the file, not the full path.
    TTessiqLink2_0 dll(platform::programFolder() + "/no-such-folder/TessiqLink2_0.DLL");
    EXPECT_FALSE(dll.Load("VS836-900 Tessiq Link", "FT1"));
    EXPECT_EQ(dll.GetCBXLastError(), "TessiqLink2_0.DLL not loaded");
    EXPECT_FALSE(dll.Loaded());

    SUserConfig config;
    // Filling the config with 0x5A and comparing after the call proves that an unloaded wrapper
    // writes nothing into the caller's record.
    std::memset(&config, 0x5A, sizeof config);
    const SUserConfig before = config;
    EXPECT_EQ(dll.RetrieveUserConfiguration(config), CResponse::rsMissing);
    EXPECT_EQ(std::memcmp(&config, &before, sizeof config), 0);
    EXPECT_EQ(dll.KeyPress(CKeyCode::kcLeft), CResponse::rsMissing);
    EXPECT_EQ(dll.SendRawString("\r\n"), CResponse::rsMissing);
    EXPECT_EQ(dll.GetDLLVersionInfo(), 0u);
}

// ---------------------------------------------------------------------------
// Channel operations

TEST_F(TessiqWrapper, EachOperationSendsItsFrameAndReadsFillTheCallersRecord)
{
    LoadOrFail();
    const auto testBytes = pattern(18, 0x11);
    const auto configBytes = pattern(136, 0x22);
    const auto tableBytes = pattern(186, 0x33);
    const STestValues testValues = recordFrom<STestValues>(testBytes);
    const SUserConfig config = recordFrom<SUserConfig>(configBytes);
    const SAdjustment table = recordFrom<SAdjustment>(tableBytes);

    SUserConfig configOut{};
    SAdjustment tableOut{};
    std::array<char, 18> serialOut{};

    // Appends the 16-bit check value in little-endian order after the table: 0x1234 adds 34 12.
    auto withCheck = [](std::vector<std::uint8_t> bytes, std::uint16_t check) {
        bytes.push_back(static_cast<std::uint8_t>(check));
        bytes.push_back(static_cast<std::uint8_t>(check >> 8));
        return bytes;
    };
    // The SetSerial payload is the serial's 7 characters padded with zeros to 18 bytes.
    std::vector<std::uint8_t> serialBytes = {'T', 'Q', '-', '0', '0', '4', '2'};
    serialBytes.resize(18, 0);

    // Each row holds the call, the expected code and payload, and the reply length the wrapper
    // tells the library to expect (0 for writes). It also holds the caller's record that a read
    // must fill.
    struct Row {
        const char* name;
        std::function<CResponse()> call;
        std::uint16_t code;
        std::vector<std::uint8_t> payload;
        std::uint16_t replyLength;
        const void* filled;  // the caller's record a read fills
    };
    TTessiqLink2_0& w = *dll;
    const Row rows[] = {
        {"TestResponse", [&] { return w.TestResponse(testValues); }, 0x1E, testBytes, 0, nullptr},
        {"SetDisplayOptions", [&] { return w.SetDisplayOptions(0xC3); }, 0x1F, {0xC3}, 0, nullptr},
        {"StoreUserConfig", [&] { return w.StoreUserConfig(config); }, 0x20, configBytes, 0, nullptr},
        {"GetUserConfig", [&] { return w.GetUserConfig(configOut); }, 0x21, {}, 136, &configOut},
        {"SetOptions", [&] { return w.SetOptions(0xA1B2); }, 0x22, {0xB2, 0xA1}, 0, nullptr},
        {"SetSerial", [&] { return w.SetSerial("TQ-0042"); }, 0x23, serialBytes, 0, nullptr},
        {"GetSerial", [&] { return w.GetSerial(serialOut); }, 0x24, {}, 18, serialOut.data()},
        {"SetDebugOptions", [&] { return w.SetDebugOptions(0x8003); }, 0x25, {0x03, 0x80}, 0, nullptr},
        {"SetUserConfig", [&] { return w.SetUserConfig(config); }, 0x26, configBytes, 0, nullptr},
        {"SetLinearisation", [&] { return w.SetLinearisation(table, 0x1234); }, 0x27,
         withCheck(tableBytes, 0x1234), 0, nullptr},
        {"GetLinearisation", [&] { return w.GetLinearisation(tableOut); }, 0x28, {}, 186, &tableOut},
        {"StoreLinearisation", [&] { return w.StoreLinearisation(table, 0xFE01); }, 0x29,
         withCheck(tableBytes, 0xFE01), 0, nullptr},
        {"CloseComms", [&] { return w.CloseComms(); }, 0x2A, {}, 0, nullptr},
        {"RetrieveUserConfiguration", [&] { return w.RetrieveUserConfiguration(configOut); }, 0x2B, {}, 136,
         &configOut},
        {"RetrieveLinearisation", [&] { return w.RetrieveLinearisation(tableOut); }, 0x2C, {}, 186, &tableOut},
        {"KeyPress", [&] { return w.KeyPress(CKeyCode::kcRightHold); }, 0x2D, {0x04}, 0, nullptr},
    };

    // One 200-byte reply is scripted for every row. Each read must copy exactly its replyLength
    // prefix (136, 18 or 186 bytes) into the caller's record.
    const auto reply = pattern(200, 0x77);
    cabrix->scriptCommand(CabrixFTDIApi::StatusOK, reply.data(), reply.size());
    int sent = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The output records are cleared before each row, so a fill shows up as the reply prefix
        // rather than as leftovers from an earlier row.
        std::memset(&configOut, 0, sizeof configOut);
        std::memset(&tableOut, 0, sizeof tableOut);
        serialOut.fill(0);
        EXPECT_EQ(row.call(), CResponse::rsOK);
        // The ASSERT stops at the first row whose call did not reach the library, since every
        // later check would compare a stale log.
        ASSERT_EQ(log().commandCalls, ++sent);
        EXPECT_EQ(log().commandChannel, kChannel);
        EXPECT_EQ(sentFrame(), frameOf(row.code, row.payload));
        EXPECT_EQ(log().expectedReplyLength, row.replyLength);
        if (row.filled != nullptr) {
            const auto* got = static_cast<const std::uint8_t*>(row.filled);
            EXPECT_EQ(std::vector<std::uint8_t>(got, got + row.replyLength),
                      std::vector<std::uint8_t>(reply.begin(), reply.begin() + row.replyLength));
        }
    }
}

TEST_F(TessiqWrapper, LibraryStatusesMapToResponses)
{
    LoadOrFail();
    const struct {
        std::int32_t status;
        CResponse response;
    } cases[] = {
        {0, CResponse::rsOK},      {1, CResponse::rsFail},    {2, CResponse::rsWrongSize},
        {3, CResponse::rsMissing}, {4, CResponse::rsTimeOut}, {5, CResponse::rsError},
        {255, CResponse::rsError}, {-1, CResponse::rsError},
    };
    SAdjustment table{};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // Both the command path and the status path of the double are scripted with the same
        // status, so framed commands, reads and raw text must all map it the same way.
        cabrix->scriptCommand(c.status, nullptr, 0);
        cabrix->scriptStatus(c.status);
        EXPECT_EQ(dll->SetLinearisation(table, 0), c.response);
        EXPECT_EQ(dll->RetrieveLinearisation(table), c.response);
        EXPECT_EQ(dll->SendRawString("\r\n"), c.response);
        // Close returns the raw status, without mapping.
        EXPECT_EQ(dll->Close(), c.status);  // unmapped
    }
}

TEST_F(TessiqWrapper, TooLongASerialIsRefusedWithoutReachingTheDisplay)
{
    LoadOrFail();
    // 17 characters is the longest serial accepted, and it is sent zero-padded to 18 bytes. A
    // serial of 18 or more characters gives rsWrongSize and sends no command at all.
    const struct {
        std::string serial;
        CResponse response;
        bool sent;
    } cases[] = {
        {"", CResponse::rsOK, true},
        {std::string(17, 'S'), CResponse::rsOK, true},
        {std::string(18, 'S'), CResponse::rsWrongSize, false},
        {std::string(40, 'S'), CResponse::rsWrongSize, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial.size());
        // Comparing the command count before and after the call shows whether a frame went out.
        const int before = log().commandCalls;
        EXPECT_EQ(dll->SetSerial(c.serial), c.response);
        EXPECT_EQ(log().commandCalls, before + (c.sent ? 1 : 0));
        if (c.sent) {
            std::vector<std::uint8_t> payload(c.serial.begin(), c.serial.end());
            payload.resize(18, 0);
            EXPECT_EQ(sentFrame(), frameOf(0x23, payload));
        }
    }
}

TEST_F(TessiqWrapper, CommonOperationsReachTheInterfaceLibrary)
{
    LoadOrFail();
    // Raw text goes through the interface library's write entry rather than a framed command, and
    // arrives as UTF-16.
    EXPECT_EQ(dll->SendRawString("\r\n"), CResponse::rsOK);
    EXPECT_EQ(log().writeCalls, 1);
    EXPECT_EQ(log().writeChannel, kChannel);
    EXPECT_EQ(std::u16string(log().writeText), u"\r\n");

    dll->ResetCBXSystem();
    EXPECT_EQ(log().resetCalls, 1);
    EXPECT_EQ(log().resetChannel, kChannel);
    // The reset is issued on the wrapper's channel with target 1 and mode 3.
    EXPECT_EQ(log().resetTarget, 1u);
    EXPECT_EQ(log().resetMode, 3u);

    EXPECT_EQ(dll->Close(), 0);
    EXPECT_EQ(log().closeChannel, kChannel);
}

// ---------------------------------------------------------------------------
// Events

TEST_F(TessiqWrapper, StatusAndFlowEventsCarryTheirOwnCopyOfTheRecord)
{
    LoadOrFail();
    // Filling the records from byte patterns lets a byte-for-byte comparison catch any shifted or
    // truncated copy.
    const SBoardInfo board = recordFrom<SBoardInfo>(pattern(sizeof(SBoardInfo), 0x41));
    const SFlowInfo flow = recordFrom<SFlowInfo>(pattern(sizeof(SFlowInfo), 0x52));

    std::vector<std::uint8_t> gotBoard, gotFlow;
    const void* boardAddress = nullptr;
    TLibraryWrapper* sender = nullptr;
    dll->OnStatus = [&](TLibraryWrapper* s, const SBoardInfo& b) {
        sender = s;
        boardAddress = &b;
        gotBoard = bytesOf(b);
    };
    dll->OnFlowStatus = [&](TLibraryWrapper*, const SFlowInfo& f) { gotFlow = bytesOf(f); };

    cabrix->fireEvent(CabrixFTDIApi::EventBoardStatus, sizeof board, &board);
    cabrix->fireEvent(CabrixFTDIApi::EventFlowStatus, sizeof flow, &flow);
    EXPECT_EQ(gotBoard, bytesOf(board));
    // An address different from the test's own record shows the handler received a copy.
    EXPECT_NE(boardAddress, static_cast<const void*>(&board));
    EXPECT_EQ(sender, dll.get());
    EXPECT_EQ(gotFlow, bytesOf(flow));

    // Other event types are the interface library's own.
    gotBoard.clear();
    gotFlow.clear();
    cabrix->fireEvent(1, sizeof board, &board);
    cabrix->fireEvent(5, sizeof flow, &flow);
    EXPECT_TRUE(gotBoard.empty());
    EXPECT_TRUE(gotFlow.empty());

    // Unassigned events: the callbacks return without effect.
    dll->OnStatus = nullptr;
    dll->OnFlowStatus = nullptr;
    cabrix->fireEvent(CabrixFTDIApi::EventBoardStatus, sizeof board, &board);
    cabrix->fireEvent(CabrixFTDIApi::EventFlowStatus, sizeof flow, &flow);
    EXPECT_TRUE(gotBoard.empty());
}

TEST_F(TessiqWrapper, ConnectMessageAndSystemMessageBecomeTexts)
{
    LoadOrFail();
    std::vector<std::string> seen;
    dll->OnConnect = [&](TLibraryWrapper*, const std::string& serial) { seen.push_back("connect " + serial); };
    dll->OnDisconnect = [&](TLibraryWrapper*) { seen.push_back("disconnect"); };
    dll->OnMessage = [&](TLibraryWrapper*, std::uint8_t code, std::uint16_t size, const std::string& text) {
        seen.push_back("message " + std::to_string(code) + " " + std::to_string(size) + " " + text);
    };
    dll->OnSysMessage = [&](TLibraryWrapper*, const std::string& text) { seen.push_back("sys " + text); };

    // The Latin-1 byte B0 in the serial arrives as UTF-8 C2 B0. The message code 0xF1 and size
    // 0xBEEF arrive as 241 and 48879.
    cabrix->fireConnect("FT\xB0" "1");  // Latin-1 degree sign
    cabrix->fireMessage(0xF1, 0xBEEF, "Rate high");
    cabrix->fireSysMessage("OpenComms");
    cabrix->fireDisconnect();
    const std::vector<std::string> want = {
        "connect FT\xC2\xB0" "1",
        "message 241 48879 Rate high",
        "sys OpenComms",
        "disconnect",
    };
    EXPECT_EQ(seen, want);
}

TEST_F(TessiqWrapper, HandlerFaultsStopAtTheWrapperAndLateCallbacksDoNothing)
{
    LoadOrFail();
    int calls = 0;
    // The handler counts and then throws. EXPECT_NO_THROW shows the exception is caught inside the
    // wrapper before the double's fire call returns.
    dll->OnStatus = [&](TLibraryWrapper*, const SBoardInfo&) {
        ++calls;
        throw std::runtime_error("handler failed");
    };
    const SBoardInfo board{};
    EXPECT_NO_THROW(cabrix->fireEvent(CabrixFTDIApi::EventBoardStatus, sizeof board, &board));
    EXPECT_EQ(calls, 1);

    // The library stays mapped (the test holds it) and still knows the
    // wrapper's callbacks; after Unload they have no effect.
    dll->Unload();
    EXPECT_FALSE(dll->Loaded());
    // The double still holds the wrapper's callbacks, but after Unload this event must not reach
    // the handler, so calls stays at 1. Commands answer rsMissing.
    cabrix->fireEvent(CabrixFTDIApi::EventBoardStatus, sizeof board, &board);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(dll->KeyPress(CKeyCode::kcLeft), CResponse::rsMissing);
}

}  // namespace
