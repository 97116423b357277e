// The communication-library wrappers against the small stand-in libraries
// of tests/core/drivers/extra: loading and binding by name, the error texts, the
// result mapping, what crosses the boundary, and the callbacks turned into
// events (copies, texts, late callbacks, exceptions).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/drivers/Kiv3_2MComponent.h"
#include "core/drivers/Kiv3_2_25Component.h"
#include "core/drivers/Kiv3_3Component.h"
#include "platform/Platform.h"

namespace {

// The test's own handle on a stand-in: it keeps the library mapped while a
// wrapper unloads it, and reaches the WrapperTest_ controls.
class StubLibrary {
public:
    // Loads its own mapping of the named test library, so the library stays mapped while a wrapper
    // under test unloads and reloads it. A missing file throws, so a fixture fails at construction
    // rather than carrying a null handle.
    explicit StubLibrary(const std::string& file) : library_(platform::loadLibrary(file))
    {
        if (library_ == nullptr)
            throw std::runtime_error("test library missing: " + file);
        // Each control is looked up by its exported name through Symbol, which throws on a missing
        // export, so no member pointer is ever left null after construction.
        reset_ = Symbol<void()>("WrapperTest_Reset");
        setStatus_ = Symbol<void(std::int32_t)>("WrapperTest_SetStatus");
        initialiseCount_ = Symbol<int()>("WrapperTest_InitialiseCount");
        block_ = Symbol<const void*()>("WrapperTest_Block");
        text_ = Symbol<std::size_t(int, char*, std::size_t)>("WrapperTest_Text");
        nullFlags_ = Symbol<int()>("WrapperTest_NullFlags");
        rawText_ = Symbol<std::size_t(char16_t*, std::size_t)>("WrapperTest_RawText");
        lastChannel_ = Symbol<std::int32_t()>("WrapperTest_LastChannel");
        // The reset runs only after every lookup has succeeded. Each test therefore starts from
        // whatever state the library's reset establishes, whatever earlier tests in the same
        // process did.
        reset_();
    }
    // Releases only this object's hold. The wrapper loads and unloads separately, which is what
    // lets the test keep reading the library after the wrapper has let go.
    ~StubLibrary() { platform::unloadLibrary(library_); }
    StubLibrary(const StubLibrary&) = delete;
    StubLibrary& operator=(const StubLibrary&) = delete;

    void SetStatus(std::int32_t status) { setStatus_(status); }
    int InitialiseCount() { return initialiseCount_(); }
    // Reinterprets the address the block control returns as the given callback-block type. The
    // caller must pick the type that matches the library, and the reference stays valid only while
    // the library keeps that memory.
    template <typename Block>
    const Block& KeptBlock()
    {
        return *static_cast<const Block*>(block_());
    }
    // The index passed to Text selects which recorded string the library reports: 0 the
    // identifier, 1 the serial, 2 the name of the last entry called, 3 the raw serial field bytes.
    std::string Identifier() { return Text(0); }
    std::string Serial() { return Text(1); }
    std::string LastCall() { return Text(2); }
    std::string SerialBytes() { return Text(3); }
    // The library reports its null flags as one bit per argument: bit 0 for the identifier, bit 1
    // for the serial and bit 2 for the raw text. A value of 5, for example, means the identifier
    // and the raw text were both null.
    bool IdentifierNull() { return (nullFlags_() & 1) != 0; }
    bool SerialNull() { return (nullFlags_() & 2) != 0; }
    bool RawTextNull() { return (nullFlags_() & 4) != 0; }
    // Uses a two-call protocol. The first call, with a null buffer and size 0, yields the length;
    // the second fills a string of exactly that size, so no terminator ends up in the result.
    std::u16string RawText()
    {
        std::u16string text(rawText_(nullptr, 0), u'\0');
        rawText_(text.data(), text.size());
        return text;
    }
    std::int32_t LastChannel() { return lastChannel_(); }

private:
    // The cast trusts that the export really has the signature Fn; a mismatch is not detected here
    // and would only show when the pointer is called.
    template <typename Fn>
    Fn* Symbol(const char* name)
    {
        void* address = platform::librarySymbol(library_, name);
        if (address == nullptr)
            throw std::runtime_error(std::string("test library lacks ") + name);
        return reinterpret_cast<Fn*>(address);
    }
    // Uses the same length-then-fill protocol as RawText, but over 8-bit text.
    std::string Text(int which)
    {
        std::string text(text_(which, nullptr, 0), '\0');
        text_(which, text.data(), text.size());
        return text;
    }

    // This handle is owned and released in the destructor. Copying is deleted so that no two
    // objects unload the same handle.
    platform::Library* library_;
    void (*reset_)() = nullptr;
    void (*setStatus_)(std::int32_t) = nullptr;
    int (*initialiseCount_)() = nullptr;
    const void* (*block_)() = nullptr;
    std::size_t (*text_)(int, char*, std::size_t) = nullptr;
    int (*nullFlags_)() = nullptr;
    std::size_t (*rawText_)(char16_t*, std::size_t) = nullptr;
    std::int32_t (*lastChannel_)() = nullptr;
};

constexpr const char* Kiv3_3Stub = "WrapperTestKiv3_3.DLL";
constexpr const char* Kiv3_3PartialStub = "WrapperTestKiv3_3Partial.DLL";
constexpr const char* Kiv3_2_25Stub = "WrapperTestKiv3_2_25.DLL";
constexpr const char* Kiv3_2_25NoSerialStub = "WrapperTestKiv3_2_25NoSerial.DLL";
constexpr const char* Kiv3_2MStub = "WrapperTestKiv3_2M.DLL";

// Members are built in declaration order: stub is mapped and reset before dll exists, and it is
// destroyed after dll, so it outlives every unload the wrapper performs.
class LibraryWrapperTest : public ::testing::Test {
protected:
    StubLibrary stub{Kiv3_3Stub};
    TKiv3_3 dll{Kiv3_3Stub};

    const Kiv3_3Api::SLibraryCallbacks& Block() { return stub.KeptBlock<Kiv3_3Api::SLibraryCallbacks>(); }
    // An ASSERT inside a void helper returns only from the helper, so a test calling LoadOrFail
    // carries on after a failed load. The streamed error text explains the failure.
    void LoadOrFail()
    {
        ASSERT_TRUE(dll.Load("VS836-001 Lumetto", "FT1234")) << dll.GetCBXLastError();
    }
};

// ---------------------------------------------------------------------------
// Loading and binding

TEST(LibraryWrapperLoad, MissingLibraryNamesTheLibrary)
{
    // All three wrapper kinds share TLibraryWrapper, so one table drives them. Each error text
    // names the wrapper's own library file, not the file that was actually requested.
    TKiv3_3 kiv33("WrapperTestNoSuchLibrary.DLL");
    TKiv3_2_25 kiv3225("WrapperTestNoSuchLibrary.DLL");
    TKiv3_2M kiv32m("WrapperTestNoSuchLibrary.DLL");
    const struct {
        TLibraryWrapper& wrapper;
        const char* text;
    } cases[] = {{kiv33, "Kiv3_3.DLL not loaded"},
                 {kiv3225, "Kiv3_2_25.DLL not loaded"},
                 {kiv32m, "Kiv3_2M.DLL not loaded"}};
    for (const auto& c : cases) {
        EXPECT_FALSE(c.wrapper.Load("id", "serial"));
        EXPECT_EQ(c.wrapper.GetCBXLastError(), c.text);
        EXPECT_FALSE(c.wrapper.Loaded());
    }
}

TEST(LibraryWrapperLoad, DefaultFileNamesAreTheLibraries)
{
    // Default-constructed wrappers report their library file without loading anything.
    EXPECT_EQ(TKiv3_3().LibraryFileName(), "Kiv3_3.DLL");
    EXPECT_EQ(TKiv3_2_25().LibraryFileName(), "Kiv3_2_25.DLL");
    EXPECT_EQ(TKiv3_2M().LibraryFileName(), "Kiv3_2M.DLL");
}

TEST(LibraryWrapperLoad, MissingEntriesAreListedInBindingOrderAndNothingStaysLoaded)
{
    // Both test libraries lack at least one bound entry. The wrapper must list every missing name
    // in the order it binds them, each followed by ", ", and then refuse to load.
    StubLibrary partial{Kiv3_3PartialStub};
    StubLibrary noSerial{Kiv3_2_25NoSerialStub};
    TKiv3_3 kiv33(Kiv3_3PartialStub);
    TKiv3_2_25 kiv3225(Kiv3_2_25NoSerialStub);
    const struct {
        TLibraryWrapper& wrapper;
        StubLibrary& stub;
        const char* text;
    } cases[] = {
        // The library exports "Kiv3_3_RetrieveUserConfig", which is not the bound name.
        {kiv33, partial,
         "Kiv3_3_SetOptions : DLL address faulty, Kiv3_3_RetreiveUserConfig : DLL address faulty, "},
        {kiv3225, noSerial, "Kiv3_2_25_SetSerial : DLL address faulty, "},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(c.wrapper.Load("id", "serial"));
        EXPECT_EQ(c.wrapper.GetCBXLastError(), c.text);
        EXPECT_FALSE(c.wrapper.Loaded());
        // A count of 0 shows that binding is checked in full before initialise is ever called.
        EXPECT_EQ(c.stub.InitialiseCount(), 0);
        // Entries that were found are not kept either.
        EXPECT_EQ(c.wrapper.SendRawString("x"), CResponse::rsMissing);
        EXPECT_EQ(c.stub.LastCall(), "");
    }
}

TEST(LibraryWrapperLoad, TwinLibraryNamesThatAreNotBoundDoNotMatter)
{
    StubLibrary stub{Kiv3_2MStub};  // also exports Kiv3_2M_CloseComms and Kiv3_2M_SetSerial
    // Extra exports with the same prefix must neither fail binding nor show up in the error text.
    TKiv3_2M dll(Kiv3_2MStub);
    EXPECT_TRUE(dll.Load("VS836-361 Dorvex", "FT9"));
    EXPECT_EQ(dll.GetCBXLastError(), "");
    EXPECT_TRUE(dll.Loaded());
}

TEST_F(LibraryWrapperTest, LoadAfterAFailedLoadSucceedsAndClearsTheError)
{
    // After a failed Load, a Load with a valid file must clear the old error text and initialise
    // exactly once.
    dll.SetLibraryFileName("WrapperTestNoSuchLibrary.DLL");
    ASSERT_FALSE(dll.Load("id", "serial"));
    ASSERT_FALSE(dll.GetCBXLastError().empty());

    dll.SetLibraryFileName(Kiv3_3Stub);
    EXPECT_TRUE(dll.Load("id", "serial"));
    EXPECT_EQ(dll.GetCBXLastError(), "");
    EXPECT_TRUE(dll.Loaded());
    EXPECT_EQ(stub.InitialiseCount(), 1);
}

TEST_F(LibraryWrapperTest, LoadTwiceInitialisesTwiceAndTakesTheNewChannel)
{
    LoadOrFail();
    // The test library hands out a channel one higher on each initialise, 0x1231 and then 0x1232.
    // The wrapper must keep the latest channel and use it for later commands, as LastChannel shows
    // for NullCommand.
    EXPECT_EQ(dll.ChannelID(), 0x1231);
    LoadOrFail();
    EXPECT_EQ(stub.InitialiseCount(), 2);
    EXPECT_EQ(dll.ChannelID(), 0x1232);
    EXPECT_TRUE(dll.Loaded());

    EXPECT_EQ(dll.NullCommand(), CResponse::rsOK);
    EXPECT_EQ(stub.LastChannel(), 0x1232);
}

TEST_F(LibraryWrapperTest, InitialiseGetsTheTextsAsLatin1AndEmptyTextsAsEmptyNotNull)
{
    // An empty identifier and serial must reach the library as empty strings, not as null
    // pointers.
    ASSERT_TRUE(dll.Load("", ""));
    EXPECT_FALSE(stub.IdentifierNull());
    EXPECT_FALSE(stub.SerialNull());
    EXPECT_EQ(stub.Identifier(), "");
    EXPECT_EQ(stub.Serial(), "");

    // The UTF-8 input is converted to Latin-1: the two bytes C3 A9 become the single byte E9.
    ASSERT_TRUE(dll.Load("VS836-001 Lumetto", "FT\xC3\xA9"));  // "FTé" in UTF-8
    EXPECT_EQ(stub.Identifier(), "VS836-001 Lumetto");
    EXPECT_EQ(stub.Serial(), "FT\xE9");
}

TEST_F(LibraryWrapperTest, TheBlockHoldsTheContextNoWindowAndEveryCallback)
{
    // The block is the structure the wrapper hands to initialise. The library keeps it, so the
    // test can read it back and call each callback directly.
    LoadOrFail();
    const auto& block = Block();
    EXPECT_NE(block.Context, nullptr);
    // A zero hMsgHandle goes with a non-null context, and all nine callback slots must be filled.
    EXPECT_EQ(block.hMsgHandle, 0u);
    const void* cells[] = {
        reinterpret_cast<const void*>(block.Connect),      reinterpret_cast<const void*>(block.Disconnect),
        reinterpret_cast<const void*>(block.Message),      reinterpret_cast<const void*>(block.SysMessage),
        reinterpret_cast<const void*>(block.OSStatusInfo), reinterpret_cast<const void*>(block.OSStatusEx),
        reinterpret_cast<const void*>(block.FlowStatus),   reinterpret_cast<const void*>(block.PointDetail),
        reinterpret_cast<const void*>(block.Measurement)};
    for (const void* cell : cells)
        EXPECT_NE(cell, nullptr);
}

// ---------------------------------------------------------------------------
// Channel operations

TEST_F(LibraryWrapperTest, LibraryStatusMapsToResponse)
{
    // Statuses 0 to 4 map one to one onto the five named responses; every other value, including
    // negatives and the largest int32, becomes rsError. TestResponse and SendRawString are both
    // checked against the same table.
    LoadOrFail();
    const struct {
        std::int32_t status;
        CResponse response;
    } cases[] = {{0, CResponse::rsOK},        {1, CResponse::rsFail},    {2, CResponse::rsWrongSize},
                 {3, CResponse::rsMissing},   {4, CResponse::rsTimeOut}, {5, CResponse::rsError},
                 {255, CResponse::rsError},   {-1, CResponse::rsError},  {0x7FFFFFFF, CResponse::rsError}};
    for (const auto& c : cases) {
        stub.SetStatus(c.status);
        EXPECT_EQ(dll.TestResponse(STestValues{}), c.response) << c.status;
        EXPECT_EQ(dll.SendRawString("x"), c.response) << c.status;
    }
    // The last call must have carried the wrapper's current channel.
    EXPECT_EQ(stub.LastChannel(), dll.ChannelID());
}

TEST_F(LibraryWrapperTest, CloseAndVersionsPassTheLibrarysValuesUnchanged)
{
    LoadOrFail();
    // Close and the version getters return the library's raw values: -7 comes back as -7 rather
    // than passing through the response mapping.
    stub.SetStatus(-7);
    EXPECT_EQ(dll.Close(), -7);
    EXPECT_EQ(stub.LastCall(), "Close");
    EXPECT_EQ(dll.GetDLLVersionInfo(), 0xFEDCBA98u);
    EXPECT_EQ(dll.GetDLLVersionDate(), 0x12345678u);
    // ResetCBXSystem returns nothing, so the recorded last call is the only evidence that it
    // reached the library.
    dll.ResetCBXSystem();
    EXPECT_EQ(stub.LastCall(), "ResetSystem");
}

TEST_F(LibraryWrapperTest, EntriesAreCalledByTheirOwnNames)
{
    LoadOrFail();
    // Each wrapper method must call its own export, and LastCall records which entry name ran.
    SUserConfig config{};
    EXPECT_EQ(dll.RetreiveUserConfig(config), CResponse::rsOK);
    EXPECT_EQ(stub.LastCall(), "Kiv3_3_RetreiveUserConfig");
    EXPECT_EQ(dll.SetOptions(1), CResponse::rsOK);
    EXPECT_EQ(stub.LastCall(), "Kiv3_3_SetOptions");
    std::uint8_t status = 0;
    EXPECT_EQ(dll.EraseSector(0, 15, status), CResponse::rsOK);
    EXPECT_EQ(stub.LastCall(), "Kiv3_3_EraseSector");
}

TEST_F(LibraryWrapperTest, AValueTheLibraryFillsReachesTheCaller)
{
    LoadOrFail();
    // The library writes 0xBEEF through the reference, which shows the out value reaches the
    // caller's variable.
    std::uint16_t crc = 0;
    EXPECT_EQ(dll.CheckExtended(crc), CResponse::rsOK);
    EXPECT_EQ(crc, 0xBEEF);
}

TEST_F(LibraryWrapperTest, SendRawStringPassesUtf16AndAnEmptyTextAsNull)
{
    LoadOrFail();
    // An empty text is passed as a null pointer, unlike the empty identifier that Load passes.
    EXPECT_EQ(dll.SendRawString(""), CResponse::rsOK);
    EXPECT_TRUE(stub.RawTextNull());

    EXPECT_EQ(dll.SendRawString("\r\n"), CResponse::rsOK);
    EXPECT_FALSE(stub.RawTextNull());
    EXPECT_EQ(stub.RawText(), u"\r\n");

    // The UTF-8 text is converted to UTF-16: the two bytes of é give the unit 0x00E9, and the
    // three bytes of € give 0x20AC.
    EXPECT_EQ(dll.SendRawString("\xC3\xA9\xE2\x82\xAC"), CResponse::rsOK);  // "é€"
    EXPECT_EQ(stub.RawText(), u"\u00E9\u20AC");
}

TEST_F(LibraryWrapperTest, SerialCharactersArriveZeroTerminatedInAFullField)
{
    LoadOrFail();
    // The serial field is 18 bytes: "1234" followed by 14 zero bytes. The library receives the
    // full zero-padded field, not a 5-byte string.
    EXPECT_EQ(dll.SetSerial("1234"), CResponse::rsOK);
    EXPECT_EQ(stub.SerialBytes(), std::string("1234\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 18));
}

TEST_F(LibraryWrapperTest, AnUnloadedWrapperNeverCallsTheLibrary)
{
    // Never loaded, then loaded and unloaded: both must answer without a call.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // crc starts at 0x1111 to prove that an unloaded call leaves the out value untouched.
        std::uint16_t crc = 0x1111;
        EXPECT_EQ(dll.CheckExtended(crc), CResponse::rsMissing);
        EXPECT_EQ(crc, 0x1111);
        EXPECT_EQ(dll.SendRawString("x"), CResponse::rsMissing);
        EXPECT_EQ(dll.TestResponse(STestValues{}), CResponse::rsMissing);
        // An unloaded Close returns 3 without calling the library; 3 is the status that maps to
        // rsMissing. GetDLLVersionInfo gives 0 in the same state.
        EXPECT_EQ(dll.Close(), 3);
        EXPECT_EQ(dll.GetDLLVersionInfo(), 0u);
        dll.ResetCBXSystem();
        EXPECT_EQ(stub.LastCall(), "");

        LoadOrFail();
        dll.Unload();
        EXPECT_FALSE(dll.Loaded());
        dll.Unload();  // nothing to do
    }
}

TEST(LibraryWrapperOlder, ChannelOperationsReachTheTwinLibraries)
{
    StubLibrary stub25{Kiv3_2_25Stub};
    StubLibrary stub2m{Kiv3_2MStub};
    TKiv3_2_25 kiv3225(Kiv3_2_25Stub);
    TKiv3_2M kiv32m(Kiv3_2MStub);
    // The older wrappers use the same status mapping: 4 gives rsTimeOut and 2 gives rsWrongSize.
    // Each call goes to the prefixed export of its own library.
    ASSERT_TRUE(kiv3225.Load("VS836-001 Lumetto", "s"));
    ASSERT_TRUE(kiv32m.Load("VS836-361 Dorvex", "s"));

    stub25.SetStatus(4);
    EXPECT_EQ(kiv3225.StartApp(1), CResponse::rsTimeOut);
    EXPECT_EQ(stub25.LastCall(), "Kiv3_2_25_StartApp");
    EXPECT_EQ(kiv3225.CloseComms(), CResponse::rsTimeOut);
    EXPECT_EQ(stub25.LastCall(), "Kiv3_2_25_CloseComms");

    stub2m.SetStatus(2);
    EXPECT_EQ(kiv32m.StartApp(), CResponse::rsWrongSize);
    EXPECT_EQ(stub2m.LastCall(), "Kiv3_2M_StartApp");
    std::uint16_t crc = 0;
    EXPECT_EQ(kiv32m.CheckExtended(crc), CResponse::rsWrongSize);
    EXPECT_EQ(crc, 0xBEEF);
}

// ---------------------------------------------------------------------------
// Callbacks and events

struct ConnectListener {
    // Connect serials and "-" for each disconnect share one vector, so the order of events can be
    // checked in a single comparison.
    std::vector<std::string> serials;
    TLibraryWrapper* sender = nullptr;
    void CommsConnect(TLibraryWrapper* oSender, const std::string& sSerial)
    {
        sender = oSender;
        serials.push_back(sSerial);
    }
    void Disconnected() { serials.push_back("-"); }
};

TEST_F(LibraryWrapperTest, CallbacksRaiseTheBoundMethodsWithTheWrapperAsSender)
{
    ConnectListener listener;
    // Members are bound before Load, and the bindings must survive it.
    dll.OnConnect.Bind(&listener, &ConnectListener::CommsConnect);
    dll.OnDisconnect.Bind(&listener, &ConnectListener::Disconnected);
    LoadOrFail();
    const auto& block = Block();

    // The Latin-1 byte E9 reaches the handler as UTF-8 C3 A9, and a null serial arrives as an
    // empty string.
    block.Connect(block.Context, "FT\xE9");  // Latin-1
    block.Connect(block.Context, nullptr);
    block.Disconnect(block.Context);
    EXPECT_EQ(listener.serials, (std::vector<std::string>{"FT\xC3\xA9", "", "-"}));
    EXPECT_EQ(listener.sender, &dll);
}

TEST_F(LibraryWrapperTest, MessageTextEndsAtTheFirstZeroByteAndKeepsCodeAndSize)
{
    struct Got {
        std::uint8_t code = 0;
        std::uint16_t size = 0;
        std::string text;
    } got;
    dll.OnMessage = [&](TLibraryWrapper*, std::uint8_t code, std::uint16_t size, const std::string& text) {
        got = {code, size, text};
    };
    std::string sysText;
    dll.OnSysMessage = [&](TLibraryWrapper*, const std::string& text) { sysText = text; };
    LoadOrFail();
    const auto& block = Block();

    // The text stops at the first zero byte, giving "ab". Code and size pass through unchanged
    // even though the size, 0xFFFF, is far larger than the data.
    const char data[] = {'a', 'b', '\0', 'c', 'd', '\0'};
    block.Message(block.Context, 0xC7, 0xFFFF, data);
    EXPECT_EQ(got.code, 0xC7);
    EXPECT_EQ(got.size, 0xFFFF);
    EXPECT_EQ(got.text, "ab");

    // Null data gives an empty text.
    block.Message(block.Context, 1, 3, nullptr);
    EXPECT_EQ(got.text, "");

    // The Latin-1 byte B0 in a system message becomes UTF-8 C2 B0.
    block.SysMessage(block.Context, "<OK \xB0");
    EXPECT_EQ(sysText, "<OK \xC2\xB0");
}

TEST_F(LibraryWrapperTest, RecordEventsGetACopyOfTheLibrarysRecord)
{
    // The handler records the address it received. A different address from source, together with
    // a byte-for-byte match, shows the handler got a copy of the whole record.
    const SFlowInfo* seenAddress = nullptr;
    SFlowInfo seen{};
    dll.OnFlowStatus = [&](TLibraryWrapper*, const SFlowInfo& info) {
        seenAddress = &info;
        seen = info;
    };
    float lastTemp = 0;
    dll.OnMeasurement = [&](TLibraryWrapper*, const SMeasurement& m) { lastTemp = m.Info.fTemp; };
    LoadOrFail();
    const auto& block = Block();

    SFlowInfo source{};
    source.wStatus = 0x1234;
    source.fFlow = 2.5f;
    source.bySignal[23] = 0x3F;
    block.FlowStatus(block.Context, &source);
    EXPECT_NE(seenAddress, &source);
    EXPECT_EQ(std::memcmp(&seen, &source, sizeof source), 0);

    SMeasurement measurement{};
    measurement.Info.fTemp = 21.5f;
    block.Measurement(block.Context, &measurement);
    EXPECT_EQ(lastTemp, 21.5f);

    // A library that hands over no record raises nothing.
    seenAddress = nullptr;
    block.FlowStatus(block.Context, nullptr);
    EXPECT_EQ(seenAddress, nullptr);
}

TEST_F(LibraryWrapperTest, UnassignedEventsLeaveCallbacksWithoutEffect)
{
    int connects = 0;
    dll.OnConnect = [&](TLibraryWrapper*, const std::string&) { ++connects; };
    LoadOrFail();
    const auto& block = Block();
    // Assigning nullptr makes the event unassigned. The later callbacks must then return without
    // calling anything, including those whose events were never assigned.
    dll.OnConnect = nullptr;
    EXPECT_FALSE(dll.OnConnect.Assigned());

    SFlowInfo flow{};
    SSamplePoint point{};
    SOSStatus status{};
    block.Connect(block.Context, "x");
    block.Disconnect(block.Context);
    block.Message(block.Context, 1, 1, "m");
    block.FlowStatus(block.Context, &flow);
    block.PointDetail(block.Context, &point);
    block.OSStatusInfo(block.Context, &status);
    EXPECT_EQ(connects, 0);
}

TEST_F(LibraryWrapperTest, ACallbackAfterUnloadHasNoEffect)
{
    int connects = 0;
    int flows = 0;
    dll.OnConnect = [&](TLibraryWrapper*, const std::string&) { ++connects; };
    dll.OnFlowStatus = [&](TLibraryWrapper*, const SFlowInfo&) { ++flows; };
    LoadOrFail();
    // The block is copied before Unload, so the test still holds the callback pointers and the
    // context. Calling them afterwards plays the part of a library calling back late.
    const Kiv3_3Api::SLibraryCallbacks kept = Block();
    dll.Unload();

    SFlowInfo flow{};
    kept.Connect(kept.Context, "late");
    kept.FlowStatus(kept.Context, &flow);
    EXPECT_EQ(connects, 0);
    EXPECT_EQ(flows, 0);
    // The events stay assigned: the next Load delivers again.
    LoadOrFail();
    // Only this connect counts: the two late calls made before the reload added nothing.
    Block().Connect(Block().Context, "again");
    EXPECT_EQ(connects, 1);
}

TEST_F(LibraryWrapperTest, AnExceptionInAHandlerNeverReachesTheLibrary)
{
    // One handler throws a std exception and the other a plain int. The wrapper must catch both so
    // that nothing propagates into the library's calling code.
    dll.OnConnect = [](TLibraryWrapper*, const std::string&) { throw std::runtime_error("handler failed"); };
    dll.OnMeasurement = [](TLibraryWrapper*, const SMeasurement&) { throw 42; };
    LoadOrFail();
    const auto& block = Block();
    SMeasurement measurement{};
    EXPECT_NO_THROW(block.Connect(block.Context, "x"));
    EXPECT_NO_THROW(block.Measurement(block.Context, &measurement));

    // The wrapper still works afterwards.
    int connects = 0;
    // Reassigning after a throwing handler shows the wrapper is still usable.
    dll.OnConnect = [&](TLibraryWrapper*, const std::string&) { ++connects; };
    block.Connect(block.Context, "x");
    EXPECT_EQ(connects, 1);
}

TEST_F(LibraryWrapperTest, AHandlerMayCallTheLibraryAndUnloadIt)
{
    CResponse fromHandler = CResponse::rsError;
    // From inside a library callback, the handler issues a channel command and then unloads the
    // wrapper. The test completing shows that neither call blocks within the callback.
    dll.OnSysMessage = [&](TLibraryWrapper*, const std::string&) {
        fromHandler = dll.NullCommand();
        dll.Unload();
    };
    LoadOrFail();
    const auto& block = Block();
    block.SysMessage(block.Context, "<");
    EXPECT_EQ(fromHandler, CResponse::rsOK);
    EXPECT_EQ(stub.LastCall(), "Kiv3_3_NullCommand");
    EXPECT_FALSE(dll.Loaded());
}

TEST(LibraryWrapperOlder, ZeroNullAddressPassesThroughAndTheShortStatusArrivesByValue)
{
    StubLibrary stub25{Kiv3_2_25Stub};
    StubLibrary stub2m{Kiv3_2MStub};
    TKiv3_2_25 kiv3225(Kiv3_2_25Stub);
    TKiv3_2M kiv32m(Kiv3_2MStub);

    // ZNStore passes the library's own pointer through unchanged (address equality), whereas
    // record callbacks hand over copies.
    std::int16_t* zeroNull = nullptr;
    SFlowInfo3225 flow{};
    kiv3225.OnZNStore = [&](TLibraryWrapper*, std::int16_t* piData) { zeroNull = piData; };
    kiv3225.OnFlowInfo = [&](TLibraryWrapper*, const SFlowInfo3225& f) { flow = f; };
    SSysStatus status{};
    SMeasurement32M measurement{};
    kiv32m.OnOSStatus = [&](TLibraryWrapper*, SSysStatus s) { status = s; };
    kiv32m.OnAppMeasurement = [&](TLibraryWrapper*, const SMeasurement32M& m) { measurement = m; };
    ASSERT_TRUE(kiv3225.Load("a", "b"));
    ASSERT_TRUE(kiv32m.Load("a", "b"));

    const auto& block25 = stub25.KeptBlock<Kiv3_2_25Api::SLibraryCallbacks>();
    std::int16_t libraryValue = -5;
    block25.ZNStore(block25.Context, &libraryValue);
    EXPECT_EQ(zeroNull, &libraryValue);
    SFlowInfo3225 source{};
    source.byGain = 0xA7;
    block25.FlowInfo(block25.Context, &source);
    EXPECT_EQ(flow.byGain, 0xA7);

    const auto& block2m = stub2m.KeptBlock<Kiv3_2MApi::SLibraryCallbacks>();
    // The brace initialiser fills byAppStatus and then byFPGAStatus, in declaration order.
    const SSysStatus libraryStatus{0x82, 2};
    block2m.OSStatus(block2m.Context, &libraryStatus);
    EXPECT_EQ(status.byAppStatus, 0x82);
    EXPECT_EQ(status.byFPGAStatus, 2);
    SMeasurement32M sourceMeas{};
    // A value at index 99 checks that more than a short prefix of the array is copied.
    sourceMeas.Channels.iDiffAmp[99] = 1234;
    block2m.AppMeasurement(block2m.Context, &sourceMeas);
    EXPECT_EQ(measurement.Channels.iDiffAmp[99], 1234);
}

// ---------------------------------------------------------------------------
// Callbacks on the library's own thread

class ThreadedLibraryWrapperTest : public LibraryWrapperTest {};

TEST_F(ThreadedLibraryWrapperTest, UnloadWaitsForARunningHandlerAndStopsLaterOnes)
{
    // Only the first handler call sleeps, for 100 ms. entered and finished bracket that sleep, so
    // the test can check whether Unload waited for it.
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    std::atomic<int> handled{0};
    dll.OnFlowStatus = [&](TLibraryWrapper*, const SFlowInfo&) {
        if (handled.fetch_add(1) == 0) {
            entered = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            finished = true;
        }
    };
    LoadOrFail();
    const Kiv3_3Api::SLibraryCallbacks kept = Block();

    std::atomic<bool> stop{false};
    // This thread calls FlowStatus in a tight loop, as the library's own thread would, until stop
    // is set.
    std::thread library([&] {
        SFlowInfo flow{};
        while (!stop)
            kept.FlowStatus(kept.Context, &flow);
    });
    // The spin waits until the first handler is inside its sleep, so Unload runs while that
    // handler is in progress.
    while (!entered)
        std::this_thread::yield();
    dll.Unload();
    EXPECT_TRUE(finished);  // Unload returned only after the handler did
    // After Unload returns, the count must stay the same for 20 ms even though the thread keeps
    // calling, which shows later callbacks are dropped.
    const int afterUnload = handled.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(handled.load(), afterUnload);
    stop = true;
    library.join();
}

TEST_F(ThreadedLibraryWrapperTest, EventsCanBeReassignedWhileTheLibraryCallsBack)
{
    std::atomic<int> first{0};
    std::atomic<int> second{0};
    dll.OnConnect = [&](TLibraryWrapper*, const std::string&) { ++first; };
    LoadOrFail();
    const Kiv3_3Api::SLibraryCallbacks kept = Block();

    std::atomic<bool> stop{false};
    // This thread calls Connect continuously while the main thread reassigns the event and issues
    // NullCommand, so assignment, invocation and channel calls all run at the same time.
    std::thread library([&] {
        while (!stop)
            kept.Connect(kept.Context, "s");
    });
    // Even values of i assign a handler and odd values clear it. The last value, 199, is odd, so
    // the event ends up cleared.
    for (int i = 0; i < 200; ++i) {
        if (i % 2 == 0)
            dll.OnConnect = [&](TLibraryWrapper*, const std::string&) { ++second; };
        else
            dll.OnConnect = nullptr;
        // A channel operation from this thread meanwhile.
        EXPECT_EQ(dll.NullCommand(), CResponse::rsOK);
    }
    stop = true;
    library.join();
    // The last assignment (nullptr) holds; a new one takes effect at once.
    const int before = first.load() + second.load();
    kept.Connect(kept.Context, "s");
    EXPECT_EQ(first.load() + second.load(), before);
    dll.OnConnect = [&](TLibraryWrapper*, const std::string&) { ++second; };
    kept.Connect(kept.Context, "s");
    EXPECT_EQ(first.load() + second.load(), before + 1);
}

}  // namespace
