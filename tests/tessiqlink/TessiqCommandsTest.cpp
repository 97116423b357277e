// The command exports: the frame each one hands to DoCommand, the reply
// data copied back, the status passed through, and the small channel
// exports.
#include "TessiqTestSupport.h"

#include <array>
#include <functional>

using namespace tessiqtest;

namespace {

// The channel every export here is given; each check of the logged channel then sees it came
// through unchanged.
constexpr std::int32_t kChannel = 0x1207;

// Bytes seed + 7·i, kept to their low eight bits: seed 0x10 gives 0x10, 0x17, 0x1E, 0x25, and i =
// 37 wraps to 0x13. Neighbouring bytes always differ, so a copy shifted by a byte or cut short
// does not match.
std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

// Copies the first sizeof(Record) bytes, so `bytes` must hold at least that many. The tests pass
// 18, 136 and 186 bytes, the same sizes they expect as reply lengths of these records.
template <typename Record>
Record recordFrom(const std::vector<std::uint8_t>& bytes)
{
    Record record;
    std::memcpy(&record, bytes.data(), sizeof record);
    return record;
}

// Builds the expected frame: the code, then the payload length, each as two bytes with the low one
// first, then the payload. Code 0x1F with payload {0xA5} gives {0x1F, 0x00, 0x01, 0x00, 0xA5}. A
// payload longer than 65535 bytes would not fit the length field.
std::vector<std::uint8_t> frameOf(std::uint16_t code, const std::vector<std::uint8_t>& payload)
{
    std::vector<std::uint8_t> frame = {static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(code >> 8),
                                       static_cast<std::uint8_t>(payload.size()),
                                       static_cast<std::uint8_t>(payload.size() >> 8)};
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

// `a` is taken by value, so the caller's vector is left as it was.
std::vector<std::uint8_t> concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class Commands : public LoadedLibrary {
protected:
    // The frame the library last handed to DoCommand, as the log recorded it.
    std::vector<std::uint8_t> sentFrame() const
    {
        return std::vector<std::uint8_t>(log().frame, log().frame + log().frameSize);
    }

    // A buffer larger than any record, so that a copy that runs long shows.
    std::array<std::uint8_t, 256> buffer {};
};

TEST_F(Commands, EveryExportSendsItsFrameAndCopiesItsReplyEvenOnFailure)
{
    const auto testValues = pattern(18, 0x10);
    const auto userConfig = pattern(136, 0x20);
    const auto table = pattern(186, 0x30);
    const STestValues testRecord = recordFrom<STestValues>(testValues);
    const SUserConfig configRecord = recordFrom<SUserConfig>(userConfig);
    const SAdjustment tableRecord = recordFrom<SAdjustment>(table);
    const char serial[18] = "VS-12345";
    std::vector<std::uint8_t> serialBytes(serial, serial + 18);

    auto* out = buffer.data();
    const auto& x = exports;
    struct Row {
        const char* name;
        std::function<std::int32_t()> call;
        std::uint16_t code;
        std::vector<std::uint8_t> payload;
        std::uint16_t replyLength;
    };
    // The codes run from 0x1E to 0x2D, one per row. Values given as arguments go out with the low
    // byte first: 0xBEEF is sent as {0xEF, 0xBE}, and the table is followed by its two-byte value.
    const Row rows[] = {
        {"TestResponse", [&] { return x.TessiqLink2_0_TestResponse(kChannel, &testRecord); }, 0x1E, testValues, 0},
        {"SetDisplayOptions", [&] { return x.TessiqLink2_0_SetDisplayOptions(kChannel, 0xA5); }, 0x1F, {0xA5}, 0},
        {"StoreUserConfig", [&] { return x.TessiqLink2_0_StoreUserConfig(kChannel, &configRecord); }, 0x20,
         userConfig, 0},
        {"GetUserConfig",
         [&] { return x.TessiqLink2_0_GetUserConfig(kChannel, reinterpret_cast<SUserConfig*>(out)); }, 0x21, {}, 136},
        {"SetOptions", [&] { return x.TessiqLink2_0_SetOptions(kChannel, 0xBEEF); }, 0x22, {0xEF, 0xBE}, 0},
        {"SetSerial", [&] { return x.TessiqLink2_0_SetSerial(kChannel, serial); }, 0x23, serialBytes, 0},
        {"GetSerial", [&] { return x.TessiqLink2_0_GetSerial(kChannel, reinterpret_cast<char*>(out)); }, 0x24, {},
         18},
        {"SetDebugOptions", [&] { return x.TessiqLink2_0_SetDebugOptions(kChannel, 0x8001); }, 0x25, {0x01, 0x80},
         0},
        {"SetUserConfig", [&] { return x.TessiqLink2_0_SetUserConfig(kChannel, &configRecord); }, 0x26, userConfig,
         0},
        {"SetLinearisation", [&] { return x.TessiqLink2_0_SetLinearisation(kChannel, &tableRecord, 0x1234); }, 0x27,
         concat(table, {0x34, 0x12}), 0},
        {"GetLinearisation",
         [&] { return x.TessiqLink2_0_GetLinearisation(kChannel, reinterpret_cast<SAdjustment*>(out)); }, 0x28, {},
         186},
        {"StoreLinearisation", [&] { return x.TessiqLink2_0_StoreLinearisation(kChannel, &tableRecord, 0xFE01); },
         0x29, concat(table, {0x01, 0xFE}), 0},
        {"CloseComms", [&] { return x.TessiqLink2_0_CloseComms(kChannel); }, 0x2A, {}, 0},
        {"RetrieveUserConfiguration",
         [&] { return x.TessiqLink2_0_RetrieveUserConfiguration(kChannel, reinterpret_cast<SUserConfig*>(out)); },
         0x2B, {}, 136},
        {"RetrieveLinearisation",
         [&] { return x.TessiqLink2_0_RetrieveLinearisation(kChannel, reinterpret_cast<SAdjustment*>(out)); }, 0x2C,
         {}, 186},
        {"KeyPress", [&] { return x.TessiqLink2_0_KeyPress(kChannel, CKeyCode::kcRightHold); }, 0x2D, {0x04}, 0},
    };

    // A time-out that still brought reply data; every read copies it back.
    const auto reply = pattern(200, 0x77);
    // Scripted once, and every row expects this status back, so every command in the loop meets
    // the same time-out and the same 200 reply bytes.
    cabrix->scriptCommand(CabrixFTDIApi::StatusTimeOut, reply.data(), reply.size());
    int sent = 0;
    // In the library's order, so that each set command follows a read.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        buffer.fill(0xEE);
        EXPECT_EQ(row.call(), CabrixFTDIApi::StatusTimeOut);
        // Each row must make exactly one DoCommand call. The checks stop here otherwise, because
        // the log would then describe some other call.
        ASSERT_EQ(log().commandCalls, ++sent);
        EXPECT_EQ(log().commandChannel, kChannel);
        // Every command is expected to use the same time-out of 600.
        EXPECT_EQ(log().commandTimeout, 600u);
        EXPECT_EQ(sentFrame(), frameOf(row.code, row.payload));
        EXPECT_EQ(log().expectedReplyLength, row.replyLength);
        // Only the first replyLength bytes may change. For GetSerial, bytes 0..17 hold the reply's
        // first 18 bytes, and bytes 18..255 must still hold the 0xEE fill. A write-only command
        // must leave the whole buffer as filled.
        for (std::size_t i = 0; i < buffer.size(); ++i) {
            const std::uint8_t want = i < row.replyLength ? reply[i] : 0xEE;
            ASSERT_EQ(buffer[i], want) << "byte " << i;
        }
    }
}

TEST_F(Commands, StatusesPassThroughUnchanged)
{
    SUserConfig config {};
    // Covers zero, small values, 255, -1 and the largest int32. The command exports return what
    // scriptCommand set, and Close, ResetSystem and SendRawString return what scriptStatus set.
    for (std::int32_t status : {0, 1, 2, 3, 4, 5, 255, -1, 0x7FFFFFFF}) {
        SCOPED_TRACE(status);
        cabrix->scriptCommand(status, nullptr, 0);
        cabrix->scriptStatus(status);
        EXPECT_EQ(exports.TessiqLink2_0_SetOptions(kChannel, 1), status);
        EXPECT_EQ(exports.TessiqLink2_0_RetrieveUserConfiguration(kChannel, &config), status);
        EXPECT_EQ(exports.Close(kChannel), status);
        EXPECT_EQ(exports.ResetSystem(kChannel), status);
        EXPECT_EQ(exports.SendRawString(kChannel, u"\r\n"), status);
    }
}

TEST_F(Commands, ShortReplyStillCopiesTheWholeRecordFromTheReplyFrame)
{
    const auto earlier = pattern(186, 0x40);
    SAdjustment table {};
    // Leaves 186 known bytes in the reply frame, which the next, shorter reply only partly
    // overwrites.
    cabrix->scriptCommand(0, earlier.data(), earlier.size());
    ASSERT_EQ(exports.TessiqLink2_0_RetrieveLinearisation(kChannel, &table), 0);

    const std::uint8_t shortReply[] = {'A', 'B', 'C', 'D', 'E'};
    cabrix->scriptCommand(CabrixFTDIApi::StatusWrongSize, shortReply, sizeof shortReply);
    char serial[18] = {};
    // The reply holds 5 bytes, yet GetSerial copies all 18. The expected serial is 'A'..'E'
    // followed by bytes 5..17 of the earlier reply, and the status is passed back as it was
    // scripted.
    EXPECT_EQ(exports.TessiqLink2_0_GetSerial(kChannel, serial), CabrixFTDIApi::StatusWrongSize);
    std::vector<std::uint8_t> want(shortReply, shortReply + 5);
    want.insert(want.end(), earlier.begin() + 5, earlier.begin() + 18);
    EXPECT_EQ(std::vector<std::uint8_t>(serial, serial + 18), want);
}

TEST_F(Commands, SerialSendsTheEighteenBytesAtItsAddress)
{
    // The caller's 18 bytes go out as they are, whatever they hold. The
    // buffer is exactly 18 bytes, so a read beyond it shows under the
    // address sanitizer.
    const struct {
        const char* name;
        std::vector<char> given;  // the 18 bytes at the address
    } cases[] = {
        {"zero-filled", {'A', 'B', 'C', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"bytes after the zero go too", {'A', 'B', 0, 'x', 'y', 'z', 'x', 'y', 'z', 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"eighteen characters without a zero", std::vector<char>(18, '8')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.given.size(), 18u);
        // A copy in a buffer of exactly 18 bytes, so that a read of a 19th byte falls outside it.
        const std::vector<char> given = c.given;
        EXPECT_EQ(exports.TessiqLink2_0_SetSerial(kChannel, given.data()), 0);
        // Bytes after a zero and an unterminated run are sent byte for byte, with no text
        // handling.
        EXPECT_EQ(sentFrame(), frameOf(0x23, std::vector<std::uint8_t>(c.given.begin(), c.given.end())));
    }
}

TEST_F(Commands, NullRecordAddressesAreRefusedWithoutSending)
{
    const auto& x = exports;
    // Only exports that take a record or serial address are listed. Each one must return
    // StatusFail before any frame is built.
    const std::function<std::int32_t()> calls[] = {
        [&] { return x.TessiqLink2_0_TestResponse(kChannel, nullptr); },
        [&] { return x.TessiqLink2_0_StoreUserConfig(kChannel, nullptr); },
        [&] { return x.TessiqLink2_0_GetUserConfig(kChannel, nullptr); },
        [&] { return x.TessiqLink2_0_SetSerial(kChannel, nullptr); },
        [&] { return x.TessiqLink2_0_GetSerial(kChannel, nullptr); },
        [&] { return x.TessiqLink2_0_SetUserConfig(kChannel, nullptr); },
        [&] { return x.TessiqLink2_0_SetLinearisation(kChannel, nullptr, 1); },
        [&] { return x.TessiqLink2_0_GetLinearisation(kChannel, nullptr); },
        [&] { return x.TessiqLink2_0_StoreLinearisation(kChannel, nullptr, 1); },
        [&] { return x.TessiqLink2_0_RetrieveUserConfiguration(kChannel, nullptr); },
        [&] { return x.TessiqLink2_0_RetrieveLinearisation(kChannel, nullptr); },
    };
    for (const auto& call : calls)
        EXPECT_EQ(call(), CabrixFTDIApi::StatusFail);
    // No call reached DoCommand, so each refusal happened before sending.
    EXPECT_EQ(log().commandCalls, 0);
}

TEST_F(Commands, ChannelExportsPassTheirArgumentsOn)
{
    cabrix->scriptStatus(0);
    EXPECT_EQ(exports.Close(kChannel), 0);
    EXPECT_EQ(log().closeCalls, 1);
    EXPECT_EQ(log().closeChannel, kChannel);

    EXPECT_EQ(exports.ResetSystem(kChannel), 0);
    EXPECT_EQ(log().resetCalls, 1);
    EXPECT_EQ(log().resetChannel, kChannel);
    // ResetSystem always passes target 1 and mode 3 with the channel, whatever the caller gave.
    EXPECT_EQ(log().resetTarget, 1u);
    EXPECT_EQ(log().resetMode, 3u);

    const char16_t* crlf = u"\r\n";
    EXPECT_EQ(exports.SendRawString(kChannel, crlf), 0);
    EXPECT_EQ(log().writeChannel, kChannel);
    // The pointer itself is passed on, not a copy of the text, and a null pointer is passed on as
    // null as well.
    EXPECT_EQ(log().writeTextAddress, crlf);  // the host's own characters
    EXPECT_EQ(std::u16string(log().writeText), u"\r\n");
    EXPECT_EQ(exports.SendRawString(kChannel, nullptr), 0);
    EXPECT_EQ(log().writeTextAddress, nullptr);
    // Two writes, one per SendRawString call, and none of these exports goes through the command
    // frames.
    EXPECT_EQ(log().writeCalls, 2);
    EXPECT_EQ(log().commandCalls, 0);  // none of them uses the frames
}

}  // namespace
