// The Dorvex link and its FPGA operations against a scriptable stand-in of
// the Kiv3_2M library: the FPGA erase with its progress and error texts, the
// FPGA records, colours and version text, forwarding, the handlers (which
// keep what a measurement does not supply), the zero-null store and the
// drop guard.
#include "core/links/DorvexLink.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/links/OlderFrameConversion.h"
#include "tests/support/FakeLink.h"
#include "tests/core/links/extra/LinkTestControls.h"
#include "tests/core/links/extra/OlderFamilyForwarding.h"
#include "tests/support/TraceCollector.h"
#include "tests/support/RecordChecks.h"

namespace {

// SetUp gives this one name both to the scripted LinkTestLibrary and to the TKiv3_2M wrapper.
constexpr const char* LibraryFile = "LinkTestKiv3_2M.DLL";

// All bytes follow from the seed, then Phase.fMean is set to 500 plus the seed, so seed 0x21 gives
// 533.0. Different seeds give records that can still be told apart after conversion.
SMeasurement32M Measurement(unsigned char seed)
{
    SMeasurement32M m;
    testsupport::fillBytes(m, seed, 5);
    m.Phase.fMean = 500.0f + seed;
    return m;
}

// A flow frame built only from the seed's byte pattern. Tests use distinct seeds, such as 0x60 and
// 0x61, to see which frame reached the link core.
SFlowInfo32M Frame(unsigned char seed)
{
    SFlowInfo32M f;
    testsupport::fillBytes(f, seed, 5);
    return f;
}

// Each test starts from a freshly reset link core, a connected link whose driver loaded and whose
// FPGA object exists, and a registered listener. Objects are built library, then wrapper, then
// link, so whatever each one is handed already exists.
class DorvexLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::ResetLinkCore();
        library = std::make_unique<LinkTestLibrary>(LibraryFile);
        dll = std::make_unique<TKiv3_2M>(LibraryFile);
        link = std::make_unique<TDorvexLink>(dll.get(), "FT-DORVEX");
        link->connectDriver();
        ASSERT_TRUE(link->okLoadDriver());
        ASSERT_NE(link->fpga, nullptr);
        listener.Register();
    }
    void TearDown() override
    {
        // Teardown runs in reverse order. The link holds the raw pointer from dll.get(), so it
        // must go before the wrapper, and the wrapper before the scripted library. The final reset
        // clears the static TMeterLink state so no test sees another's records.
        link.reset();
        dll.reset();
        library.reset();
        testsupport::ResetLinkCore();
    }

    // Initialised when the fixture is constructed, before SetUp runs, so traces written while
    // connecting are collected too.
    testsupport::TraceCollector& trace = testsupport::freshTraces();
    std::unique_ptr<LinkTestLibrary> library;
    std::unique_ptr<TKiv3_2M> dll;
    std::unique_ptr<TDorvexLink> link;
    LinkTestListener listener;
};

// ---------------------------------------------------------------------------
// FPGA erase

std::vector<std::string> Progress(std::initializer_list<int> percents)
{
    // One expected line per percentage: Progress({0, 33}) gives "FPGA file erasing 0% ..." and
    // then "FPGA file erasing 33% ...".
    std::vector<std::string> lines;
    for (int p : percents)
        lines.push_back("FPGA file erasing " + std::to_string(p) + "% ...");
    return lines;
}

// Appends b to a copy of a, so a case can write its expected lines as progress followed by the
// closing lines.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(DorvexLink, EraseFPGAImageReportsEverySector)
{
    struct Case {
        const char* what;
        std::uint8_t size;
        int failSector;     // -1: none fails
        std::int32_t failStatus;
        int failByte;       // -1: the library leaves the byte as it was
        std::vector<std::string> lines;
        CResponse result;
        // The failed sector counts as tried. With 24 sectors and sector 5 failing, sectors 0 to 5
        // are asked for, which is six calls.
        int sectorsTried;
    };
    // A progress line appears only for a sector that erased, at sector index times 100 over the
    // size, truncated. For size 24, sectors 0 to 4 give 0, 4, 8, 12 and 16, and the failing sector
    // 5 adds only the two error lines. A failure shows the library's status byte in hex. Without a
    // byte, a first-sector failure shows FF and a later one shows 00, the value the earlier
    // sectors left.
    const Case cases[] = {
        {"nothing to erase", 0, -1, 0, -1, {"FPGA file erased"}, CResponse::rsOK, 0},
        {"three sectors", 3, -1, 0, -1, Progress({0, 33, 66}) + std::vector<std::string>{"FPGA file erased"},
         CResponse::rsOK, 3},
        {"sector 5 of 24 fails", 24, 5, 1, 0x3C,
         Progress({0, 4, 8, 12, 16}) + std::vector<std::string>{"Error erasing sector 5", "FPGA file erase error [3C]"},
         CResponse::rsError, 6},
        {"the first sector times out without a status byte", 1, 0, 4, -1,
         {"Error erasing sector 0", "FPGA file erase error [FF]"}, CResponse::rsError, 1},
        {"a later sector fails without a status byte", 4, 2, 2, -1,
         Progress({0, 25}) + std::vector<std::string>{"Error erasing sector 2", "FPGA file erase error [00]"},
         CResponse::rsError, 3},
        {"the last sector fails", 2, 1, 1, 0xA5,
         Progress({0}) + std::vector<std::string>{"Error erasing sector 1", "FPGA file erase error [A5]"},
         CResponse::rsError, 2},
    };
    for (const Case& c : cases) {
        // The failure script and the call log are renewed per case, so a case sees neither the
        // previous script nor the previous calls.
        library->SetEraseFailure(c.failSector, c.failStatus, c.failByte);
        library->ClearCalls();
        std::vector<std::string> lines;
        int background = 0;
        const CResponse result = link->fpga->EraseFPGAImage(
            c.size, [&](const std::string& line) { lines.push_back(line); }, [&] { ++background; });
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(lines, c.lines) << c.what;
        std::vector<std::string> tried;
        for (int s = 0; s < c.sectorsTried; ++s)
            tried.push_back("EraseSector 0 " + HexDigits(static_cast<std::uint32_t>(s), 1 + (s > 15)));
        EXPECT_EQ(library->CallsSinceClear(), tried) << c.what;
        // Called after each erased sector, never after the failed one.
        EXPECT_EQ(background, c.failSector < 0 ? c.size : c.failSector) << c.what;
    }
}

TEST_F(DorvexLink, EraseFPGAImageOfTheWholeFlash)
{
    std::vector<std::string> lines;
    // The whole-flash size comes from FPGASectorCount, which is 24, and no background callback is
    // given.
    ASSERT_EQ(link->fpga->EraseFPGAImage(
                  static_cast<std::uint8_t>(link->fpga->FPGASectorCount()),
                  [&](const std::string& line) { lines.push_back(line); }, nullptr),
              CResponse::rsOK);
    // 24 progress lines plus the closing line. The last progress line is for sector 23: 23 times
    // 100 over 24, truncated to 95.
    ASSERT_EQ(lines.size(), 25u);
    EXPECT_EQ(lines[23], "FPGA file erasing 95% ...");
    EXPECT_EQ(lines[24], "FPGA file erased");

    // The largest size the byte allows keeps its percentages below 100.
    lines.clear();
    ASSERT_EQ(link->fpga->EraseFPGAImage(255, [&](const std::string& line) { lines.push_back(line); }, nullptr),
              CResponse::rsOK);
    // For size 255 the last progress line belongs to sector 254: 254 times 100 over 255 is 99.6,
    // truncated to 99, so no line reaches 100.
    ASSERT_EQ(lines.size(), 256u);
    EXPECT_EQ(lines[254], "FPGA file erasing 99% ...");
}

TEST_F(DorvexLink, EraseFPGAImageWithoutPanelOrPump)
{
    // Both callbacks may be null and the erase still runs, stopping at sector 2. With only the
    // pump given, it is called for sectors 0 and 1, so twice.
    library->SetEraseFailure(2, 1, 7);
    EXPECT_EQ(link->fpga->EraseFPGAImage(4, nullptr, nullptr), CResponse::rsError);
    int background = 0;
    EXPECT_EQ(link->fpga->EraseFPGAImage(4, nullptr, [&] { ++background; }), CResponse::rsError);
    EXPECT_EQ(background, 2);
}

TEST_F(DorvexLink, EraseFPGAImageWithoutTheLibrary)
{
    // After unloading, the erase fails at sector 0 with the FF byte, exactly as a first-sector
    // timeout without a status byte does.
    link->unloadDriver();
    std::vector<std::string> lines;
    EXPECT_EQ(link->fpga->EraseFPGAImage(24, [&](const std::string& line) { lines.push_back(line); }, nullptr),
              CResponse::rsError);
    EXPECT_EQ(lines, (std::vector<std::string>{"Error erasing sector 0", "FPGA file erase error [FF]"}));

    // A TFPGA on a null library answers rsError to the erase and rsMissing to the status read.
    TFPGA bare(nullptr);
    EXPECT_EQ(bare.EraseFPGAImage(2, nullptr, nullptr), CResponse::rsError);
    SFPGAInfo info{};
    EXPECT_EQ(bare.GetFPGAStatus(info), CResponse::rsMissing);
}

// ---------------------------------------------------------------------------
// Other FPGA operations

TEST_F(DorvexLink, FPGARecordsCrossWhole)
{
    // 6144 pages over 24 sectors is 256 pages per sector.
    EXPECT_EQ(link->fpga->FPGASectorCount(), 24);
    EXPECT_EQ(link->fpga->FPGAPageCount(), 6144);

    SFPGAFileHeader header{};
    ASSERT_EQ(link->fpga->GetFPGAFileStatus(3, header), CResponse::rsOK);
    EXPECT_EQ(library->LastCall(), "GetFPGAFileStatus 3");
    // The library fills the header with bytes counting up from 0x40. The first byte is 0x40 and
    // the last is 0x40 plus the size less one; both ends matching shows the whole record came
    // back.
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(&header)[0], 0x40);
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(&header)[sizeof header - 1], 0x40 + sizeof header - 1);

    SFPGAFileHeader sent;
    testsupport::fillBytes(sent, 0x09, 5);
    ASSERT_EQ(link->fpga->SetFPGAFileStatus(sent), CResponse::rsOK);
    // The header sent must reach the library byte for byte.
    EXPECT_TRUE(testsupport::sameBytes(library->LastRecord<SFPGAFileHeader>(), sent));

    std::uint16_t result = 0;
    ASSERT_EQ(link->fpga->RetrieveFPGAImage(result), CResponse::rsOK);
    EXPECT_EQ(result, 0xBEEF);

    SFPGAInfo info{};
    ASSERT_EQ(link->fpga->GetFPGAStatus(info), CResponse::rsOK);
    EXPECT_EQ(info.byValidation, 0x60);
    EXPECT_EQ(info.byStatus, 0x61);

    // Library statuses are translated for these calls, not passed on: status 3 comes back as
    // rsMissing and status 4 as rsTimeOut.
    library->SetStatus(3);
    EXPECT_EQ(link->fpga->GetFPGAStatus(info), CResponse::rsMissing);
    EXPECT_EQ(link->fpga->SetFPGAFileStatus(sent), CResponse::rsMissing);
    library->SetStatus(4);
    EXPECT_EQ(link->fpga->RetrieveFPGAImage(result), CResponse::rsTimeOut);
    EXPECT_EQ(link->fpga->GetFPGAFileStatus(0, header), CResponse::rsTimeOut);
}

// ---------------------------------------------------------------------------
// Presentation

TEST_F(DorvexLink, FPGAVersionText)
{
    struct Case {
        std::uint16_t version;
        const char* text;
    };
    // The version word reads as high nibble, next nibble, then low byte. 0x1203 gives 1.2.3,
    // 0x3219 gives 3.2.25 and 0xFFFE gives 15.15.254. Both 0x0000 and 0xFFFF give the placeholder
    // "-.-.--".
    const Case cases[] = {{0x0000, "-.-.--"}, {0xFFFF, "-.-.--"}, {0x1203, "1.2.3"}, {0x3219, "3.2.25"},
                          {0xFFFE, "15.15.254"}};
    for (const Case& c : cases) {
        SOSStatus status{};
        status.wFPGAVer = c.version;
        // sFPGAVer works from the OS status stored in the shared link core, so storing a new
        // status is enough to change the text.
        TMeterLink::storeOSStatus(status);
        EXPECT_EQ(link->sFPGAVer(), c.text) << std::hex << c.version;
    }
}

TEST_F(DorvexLink, PinAndAnalogueColours)
{
    struct Pin {
        int index;
        TColor colour, strongText, weakText;
    };
    // Each of the three Dorvex pins has a fill colour and a text colour for true and for false.
    // Index 3 lies past them and falls back to clBtnFace.
    const Pin pins[] = {{0, 0x000000, 0xFFFFFF, 0xC0C0C0}, {1, 0xFFFFFF, 0x000000, 0x808080},
                        {2, 0x70FFFF, 0x000000, 0x008080}};
    for (const Pin& p : pins) {
        EXPECT_EQ(link->PinColour(p.index), p.colour) << p.index;
        EXPECT_EQ(link->PinTextColour(p.index, true), p.strongText) << p.index;
        EXPECT_EQ(link->PinTextColour(p.index, false), p.weakText) << p.index;
    }
    EXPECT_EQ(link->PinColour(3), clBtnFace);

    struct Analog {
        CAnalogMode mode;
        TColor colour, font;
    };
    // The two voltage modes share their colours, and anNone uses the same value for fill and font.
    const Analog modes[] = {{CAnalogMode::anNone, 0xC0C0C0, 0xC0C0C0},
                            {CAnalogMode::an4_20mA, 0x0000FF, 0xF0FBFF},
                            {CAnalogMode::an0_5V, 0x23B1F8, 0x000080},
                            {CAnalogMode::an0_10V, 0x23B1F8, 0x000080}};
    for (const Analog& a : modes) {
        EXPECT_EQ(link->AnalogColour(a.mode), a.colour) << int(a.mode);
        EXPECT_EQ(link->AnalogFontColour(a.mode), a.font) << int(a.mode);
    }
}

TEST_F(DorvexLink, OwnAnswers)
{
    // Rates are joined with carriage returns. The version is 0 even with the library loaded, and
    // the feature words are the Dorvex row's, the same values the family test checks.
    EXPECT_EQ(link->samplingRates(), "500kHz\r1MHz\r2MHz\r3MHz\r4MHz\r6MHz");
    EXPECT_EQ(link->dllVersion(), 0u);
    EXPECT_EQ(link->SWFeatures().Word(), 0x43976Du);
    EXPECT_EQ(link->HWFeatures().Word(), 0x11EC5u);
    struct Raises {
        std::function<void()> call;
        const char* text;
    };
    // Each call must raise EMeterLinkError with exactly this text. A call that returns normally
    // records a failure, and the loop goes on with the next one.
    const Raises raising[] = {
        {[&] { link->SetDebugOptions(1); }, "SetDebugOptions not supported by Dorvex"},
        {[&] { link->SetDisplayOptions(1); }, "SetDisplayOptions not supported by Dorvex"},
        // The Dorvex meter offers no configuration check.
        {[&] { link->CheckConfiguration(); }, "CheckConfiguration not supported"},
    };
    for (const Raises& r : raising) {
        try {
            r.call();
            ADD_FAILURE() << r.text << ": nothing raised";
        } catch (const EMeterLinkError& e) {
            EXPECT_STREQ(e.what(), r.text);
        }
    }
}

// ---------------------------------------------------------------------------
// Forwarding

TEST_F(DorvexLink, OperationsReachTheirEntryAndAnswerItsStatus)
{
    // SetStatus(0) makes the library answer rsOK, and the user configuration must arrive
    // unchanged, byte for byte.
    ExpectForwardedOneToOne(*link, *library);

    SUserConfig sent;
    testsupport::fillBytes(sent, 0x71, 5);
    library->SetStatus(0);
    ASSERT_EQ(link->SetUserConfiguration(sent), CResponse::rsOK);
    EXPECT_TRUE(testsupport::sameBytes(library->LastRecord<SUserConfig>(), sent));
}

TEST_F(DorvexLink, OperationsWithoutAnAnswer)
{
    // Only the calls below are logged. StartApp reaches the library without its flag,
    // resetCBXSystem reaches ResetSystem, and opening and closing comms call nothing.
    library->ClearCalls();
    link->StartApp(true);  // this library's start has no mode
    link->resetCBXSystem();
    link->openComms();     // nothing to switch on this meter
    link->closeComms();
    EXPECT_EQ(library->CallsSinceClear(), (std::vector<std::string>{"StartApp", "ResetSystem"}));
}

TEST_F(DorvexLink, SettingsEraseUsesItsSectors)
{
    library->ClearCalls();
    trace.clear();
    // Zero retries and zero wait mean one attempt per erase. Settings use sector 0x1F (31) and
    // user settings use 0x1E (30).
    EXPECT_TRUE(link->okEraseSettings(0, 0.0f));
    EXPECT_TRUE(trace.has("Erasing Dorvex Settings", 0xFF0000));
    EXPECT_TRUE(link->okEraseUserSettings(0, 0.0f));
    EXPECT_EQ(library->CallsSinceClear(), (std::vector<std::string>{"EraseSector 0 1F", "EraseSector 0 1E"}));

    // Failing sector 30 with status 2 makes the single attempt fail, and the failure is traced in
    // colour 255.
    library->SetEraseFailure(30, 2, 0);
    EXPECT_FALSE(link->okEraseUserSettings(0, 0.0f));
    EXPECT_TRUE(trace.has("Failed attempt 1 to erase user settings (EEProm,30). Response:2", 255));
}

// ---------------------------------------------------------------------------
// Handlers

TEST_F(DorvexLink, FlowFrameKeepsItsResultFormat)
{
    SFlowInfo32M frame = Frame(0x10);
    // 0xFF in byResultInfo must come through as byResultFormat, as FlowInfoFrom32M gives it, and
    // the listener hears exactly one FlowInfo.
    frame.byResultInfo = 0xFF;
    library->RaiseFlowInfo(frame);
    const SFlowInfo info = TMeterLink::flowInfo();
    EXPECT_TRUE(testsupport::sameBytes(info, FlowInfoFrom32M(frame)));
    EXPECT_EQ(info.byResultFormat, 0xFF);
    EXPECT_EQ(listener.Heard(), std::vector<std::string>{"FlowInfo"});
}

TEST_F(DorvexLink, MeasurementKeepsWhatItDoesNotSupply)
{
    SMeasurementExt before;
    testsupport::fillBytes(before, 0x44, 5);
    TMeterLink::setLatestMeasurement(before);

    const SMeasurement32M meas = Measurement(0x21);
    library->RaiseMeasurement(meas);

    // The expected record is the earlier measurement with the conversion applied onto it. Fields
    // the 32M record does not supply, such as Local and Algorithm, therefore keep their earlier
    // bytes.
    SMeasurementExt expected = before;
    MeasurementFrom32M(meas, TMeterLink::osStatus(), expected);
    const SMeasurementExt after = TMeterLink::latestMeasurementCopy();
    EXPECT_TRUE(testsupport::sameBytes(after, expected));
    EXPECT_TRUE(testsupport::sameBytes(after.Local, before.Local));
    EXPECT_TRUE(testsupport::sameBytes(after.Algorithm, before.Algorithm));
    // One measurement is announced as a FlowInfo followed by a WaveForm, in that order.
    EXPECT_EQ(listener.Heard(), (std::vector<std::string>{"FlowInfo", "WaveForm"}));
}

TEST_F(DorvexLink, RecordDuringHandlingIsDropped)
{
    const SMeasurement32M first = Measurement(0x21);
    // While the first measurement's FlowInfo is handled, the listener raises another measurement
    // and a frame on the same thread. The guard is taken, so both are dropped whole and each is
    // traced once.
    listener.duringFlowInfo = [&] {
        library->RaiseMeasurement(Measurement(0x52));
        library->RaiseFlowInfo(Frame(0x60));
    };
    // The expected copy is taken before anything is raised and gets only the first measurement, so
    // any bytes from seeds 0x52 or 0x60 in the stored record fail the test.
    SMeasurementExt expected = TMeterLink::latestMeasurementCopy();
    library->RaiseMeasurement(first);
    MeasurementFrom32M(first, TMeterLink::osStatus(), expected);
    EXPECT_TRUE(testsupport::sameBytes(TMeterLink::latestMeasurementCopy(), expected));
    EXPECT_EQ(trace.countExact("Discarding measurement", 255), 1);
    EXPECT_EQ(trace.countExact("Discarding flow Info", 255), 1);
    EXPECT_EQ(link->flowGuard().dropped(), 2u);

    // Once handling ends the guard is free again, and the next frame is stored.
    library->RaiseFlowInfo(Frame(0x61));
    EXPECT_TRUE(testsupport::sameBytes(TMeterLink::flowInfo(), FlowInfoFrom32M(Frame(0x61))));
}

TEST_F(DorvexLink, ZeroNullStoreKeepsItsOwnCopy)
{
    // The listener sees the value and the address of the link core's copy, and the two must match.
    library->RaiseZNStore(1234);
    ASSERT_EQ(listener.Heard(), std::vector<std::string>{"ZNStore"});
    EXPECT_EQ(listener.znValueSeen, 1234);
    const void* kept = TMeterLink::ZNStoreData.load();
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept, listener.znAddressSeen);

    // The library reuses its memory; what the link core points at does not
    // change with it.
    library->SetZeroNull(-7);
    EXPECT_EQ(*static_cast<const std::int16_t*>(TMeterLink::ZNStoreData.load()), 1234);

    // A new store replaces the kept value.
    library->RaiseZNStore(-300);
    EXPECT_EQ(*static_cast<const std::int16_t*>(TMeterLink::ZNStoreData.load()), -300);

    // The copy goes with the link, and so does the pointer to it.
    link.reset();
    EXPECT_EQ(TMeterLink::ZNStoreData.load(), nullptr);
}

// ---------------------------------------------------------------------------
// Events

TEST_F(DorvexLink, ConnectBindsItsEventsAndDisconnectReleasesThem)
{
    // Connecting binds these five events; OnOSStatus and OnExtCapture stay unbound on this link.
    EXPECT_TRUE(dll->OnConnect.Assigned());
    EXPECT_TRUE(dll->OnOSStatusEx.Assigned());
    EXPECT_TRUE(dll->OnFlowInfo.Assigned());
    EXPECT_TRUE(dll->OnZNStore.Assigned());
    EXPECT_TRUE(dll->OnAppMeasurement.Assigned());
    EXPECT_FALSE(dll->OnOSStatus.Assigned());
    EXPECT_FALSE(dll->OnExtCapture.Assigned());

    // Disconnecting unbinds every event, OnDisconnect, OnMessage and OnSysMessage included.
    // Records raised afterwards reach no listener and leave no zero-null copy.
    link->disconnectDriver();
    EXPECT_FALSE(dll->OnConnect.Assigned());
    EXPECT_FALSE(dll->OnDisconnect.Assigned());
    EXPECT_FALSE(dll->OnMessage.Assigned());
    EXPECT_FALSE(dll->OnSysMessage.Assigned());
    EXPECT_FALSE(dll->OnOSStatusEx.Assigned());
    EXPECT_FALSE(dll->OnFlowInfo.Assigned());
    EXPECT_FALSE(dll->OnZNStore.Assigned());
    EXPECT_FALSE(dll->OnAppMeasurement.Assigned());
    library->RaiseZNStore(5);
    library->RaiseFlowInfo(Frame(1));
    EXPECT_TRUE(listener.Heard().empty());
    EXPECT_EQ(TMeterLink::ZNStoreData.load(), nullptr);
}

TEST_F(DorvexLink, DestructionUnloadsTheLibrary)
{
    // The link goes while the wrapper still lives, so the wrapper can be checked: unloaded, events
    // unbound, and the last driver message is the unloading one.
    link.reset();
    EXPECT_FALSE(dll->Loaded());
    EXPECT_FALSE(dll->OnAppMeasurement.Assigned());
    EXPECT_EQ(TMeterLink::driverMessage().text, "Unloading Kiv3_2M driver");
}

// ---------------------------------------------------------------------------
// Threads

class ThreadedDorvexLink : public DorvexLink {};

// The frame handler is held open on one thread while a measurement arrives on another. The guard
// is not per thread, so the measurement is dropped and only the frame changes the stored
// measurement.
TEST_F(ThreadedDorvexLink, MeasurementFromAnotherThreadDuringAFrameIsDropped)
{
    std::mutex m;
    std::condition_variable cv;
    bool inside = false;
    bool otherDone = false;
    // Signals that the frame handler is running, then blocks until the other thread's measurement
    // has finished.
    listener.duringFlowInfo = [&] {
        std::unique_lock lock(m);
        inside = true;
        cv.notify_all();
        cv.wait(lock, [&] { return otherDone; });
    };
    const SMeasurementExt before = TMeterLink::latestMeasurementCopy();
    const SFlowInfo32M frame = Frame(0x33);
    std::thread libraryThread([&] { library->RaiseFlowInfo(frame); });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return inside; });
    }
    // Joined before the frame handler is released, so the measurement is sure to arrive while the
    // guard is held.
    std::thread secondThread([&] { library->RaiseMeasurement(Measurement(0x44)); });
    secondThread.join();
    {
        // Set under the mutex so the waiting handler cannot miss the notification.
        std::lock_guard lock(m);
        otherDone = true;
    }
    cv.notify_all();
    libraryThread.join();

    SMeasurementExt expected = before;
    // A frame alone rewrites only the Info part of the latest measurement.
    expected.Info = FlowInfoFrom32M(frame);
    EXPECT_TRUE(testsupport::sameBytes(TMeterLink::latestMeasurementCopy(), expected));
    EXPECT_EQ(link->flowGuard().dropped(), 1u);
    EXPECT_EQ(trace.countExact("Discarding measurement", 255), 1);
}

TEST_F(ThreadedDorvexLink, ConcurrentRecordsAreHandledOrDroppedWhole)
{
    // Three threads raise 300 records each. The 600 frames and measurements must each be handled
    // or dropped exactly once; the zero-null stores are not in the guard's counts.
    const SFlowInfo32M frame = Frame(0x05);
    const SMeasurement32M meas = Measurement(0x06);
    std::thread t1([&] {
        for (int i = 0; i < 300; ++i)
            library->RaiseFlowInfo(frame);
    });
    std::thread t2([&] {
        for (int i = 0; i < 300; ++i)
            library->RaiseMeasurement(meas);
    });
    std::thread t3([&] {
        for (int i = 0; i < 300; ++i)
            library->RaiseZNStore(static_cast<std::int16_t>(i));
    });
    t1.join();
    t2.join();
    t3.join();
    EXPECT_EQ(link->flowGuard().handled() + link->flowGuard().dropped(), 600u);
    // Whichever record came last, the stored flow info must equal one whole conversion, never a
    // mix of bytes from two records.
    const SFlowInfo info = TMeterLink::flowInfo();
    EXPECT_TRUE(testsupport::sameBytes(info, FlowInfoFrom32M(frame)) || testsupport::sameBytes(info, FlowInfoFrom32M(meas.Info, meas)) ||
                [&] {
                    // The third accepted form: the Info of a whole converted measurement, built
                    // with the current OS status.
                    SMeasurementExt m{};
                    MeasurementFrom32M(meas, TMeterLink::osStatus(), m);
                    return testsupport::sameBytes(info, m.Info);
                }());
}

}  // namespace
