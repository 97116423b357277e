// The FTDI wrapper against scripted D2XX libraries (tests/core/drivers/extra):
// binding, listing with its retries and waits, opening, power-cycling and
// closing.
#include "core/WaitClock.h"
#include "core/drivers/D2XXDriver.h"
#include "platform/Platform.h"
#include "tests/support/TraceCollector.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

// The wrapper's name for a scripted library: a path, so that only that
// folder is searched.
std::string TestLibrary(const std::string& folder)
{
    return platform::programFolder() + "/d2xx-test/" + folder + "/ftd2xx.dll";
}

std::string TestLibraryFile(const std::string& folder)
{
    return platform::programFolder() + "/d2xx-test/" + folder + "/libftd2xx.so";
}

// The scripted library's controls, reached through a handle of our own on
// the same library the wrapper loads (one copy of its state).
class Script {
public:
    explicit Script(const std::string& folder)
    {
        lib_ = platform::loadLibrary(TestLibrary(folder));
        if (lib_ == nullptr)
            return;
        Reset = Sym<void()>("D2XXTest_Reset");
        AddCable = Sym<void(const char*, const char*, int, int)>("D2XXTest_AddCable");
        SetStatus = Sym<void(const char*, std::uint32_t)>("D2XXTest_SetStatus");
        Calls = Sym<int(const char*)>("D2XXTest_Calls");
        Log = Sym<const char*()>("D2XXTest_Log");
        OpenDevices = Sym<int()>("D2XXTest_OpenDevices");
        ReportCount = Sym<void(std::uint32_t)>("D2XXTest_ReportCount");
        Reset();
    }
    ~Script() { platform::unloadLibrary(lib_); }
    Script(const Script&) = delete;
    Script& operator=(const Script&) = delete;

    bool ok() const { return lib_ != nullptr && Reset && AddCable && SetStatus && Calls && Log; }

    void (*Reset)() = nullptr;
    void (*AddCable)(const char*, const char*, int, int) = nullptr;
    void (*SetStatus)(const char*, std::uint32_t) = nullptr;
    int (*Calls)(const char*) = nullptr;
    const char* (*Log)() = nullptr;
    int (*OpenDevices)() = nullptr;
    void (*ReportCount)(std::uint32_t) = nullptr;

private:
    template <typename F>
    F* Sym(const char* name)
    {
        return reinterpret_cast<F*>(platform::librarySymbol(lib_, name));
    }
    platform::Library* lib_ = nullptr;
};

bool IsMapped(const std::string& file)
{
    void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h != nullptr)
        dlclose(h);
    return h != nullptr;
}

const std::string kLong64 = std::string("VS836-001 Lumetto ") + std::string(46, 'X');

// ---------------------------------------------------------------------------
// Binding

TEST(D2XXDriverBinding, FailuresLeaveNothingLoadedAndCallNothing)
{
    struct Case {
        const char* folder;
        const char* error;
    } cases[] = {
        {"absent", "Can not load D2XX driver from Kernel"},
        {"partial", "Can not load function <FT_SetBitMode>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        {
            TD2XXDriverObject driver(TestLibrary(c.folder));
            EXPECT_FALSE(driver.Loaded());
            EXPECT_EQ(driver.Error(), c.error);
            // The library is released as soon as binding fails.
            EXPECT_FALSE(IsMapped(TestLibraryFile(c.folder)));

            EXPECT_EQ(driver.GetDeviceCount(), -1);
            EXPECT_TRUE(driver.GetUSBDeviceList(0x0403, 0x6001, "").Empty());
            EXPECT_FALSE(driver.OpenUSB(0));
            EXPECT_FALSE(driver.OpenUSB(0x0403, 0x6001, "VS836-001 Lumetto", "1"));
            EXPECT_FALSE(driver.IsOpen());
            EXPECT_FALSE(driver.StreamConnected());
            EXPECT_FALSE(driver.CyclePort());
            driver.CloseUSB();
        }
    }
    // Nothing reached the partial library, though it has the functions used
    // above: a function that was not bound is never called.
    Script partial("partial");
    ASSERT_TRUE(partial.ok());
    partial.AddCable("VS836-001 Lumetto", "1", 0, 0);
    {
        TD2XXDriverObject driver(TestLibrary("partial"));
        EXPECT_FALSE(driver.Loaded());
        EXPECT_TRUE(driver.GetUSBDeviceList(0x0403, 0x6001, "").Empty());
        EXPECT_FALSE(driver.OpenUSB(0));
    }
    EXPECT_EQ(partial.Calls("any"), 0);
}

TEST(D2XXDriverBinding, CompleteLibraryBinds)
{
    TD2XXDriverObject driver(TestLibrary("complete"));
    EXPECT_TRUE(driver.Loaded());
    EXPECT_EQ(driver.Error(), "");
    EXPECT_FALSE(driver.IsOpen());
}

// ---------------------------------------------------------------------------
// Listing

struct CableScript {
    const char* description;
    const char* serial;
    int descriptionFailures;
    int serialFailures;
};

struct Listed {
    int index;
    std::string serial;
    std::string description;
};

struct ListCase {
    const char* name;
    std::vector<CableScript> cables;
    std::uint32_t countStatus;
    std::string filter;
    std::vector<Listed> expected;
    // Description and serial calls per cable, in cable order.
    std::vector<std::pair<int, int>> reads;
    double waitSeconds;  // the retry waits the listing must take
    // The core's clock for the case: one wait is timed in real time, the
    // longer runs of waits on a clock ten times as fast (the same waits
    // in a tenth of the time).
    double clockRate;
};

// The core's clock back on real time when the test ends, however it ends.
struct CoreClockRate {
    explicit CoreClockRate(double rate) { SetCoreWaitRate(rate); }
    ~CoreClockRate() { SetCoreWaitRate(1.0); }
    CoreClockRate(const CoreClockRate&) = delete;
    CoreClockRate& operator=(const CoreClockRate&) = delete;
};

// Times the listing's pauses: a suite of its own that runs alone.
TEST(D2XXDriverListingTiming, RetriesWaitsAndFilters)
{
    Script script("complete");
    ASSERT_TRUE(script.ok());

    const ListCase cases[] = {
        {"no cable", {}, 0, "", {}, {}, 0, 1},
        {"count fails", {{"VS836-001 Lumetto", "1", 0, 0}}, 4, "", {}, {{0, 0}}, 0, 1},
        {"texts trimmed, long description whole",
         {{" VS836-361 Dorvex \t", " 00123 ", 0, 0}, {kLong64.c_str(), "A1", 0, 0}},
         0,
         "",
         {{0, "00123", "VS836-361 Dorvex"}, {1, "A1", kLong64}},
         {{1, 1}, {1, 1}},
         0,
         1},
        {"filter: other description read four times without waits",
         {{"VS836-052 Process Lumetto", "7", 0, 0}, {"VS836-001 Lumetto  ", "8", 0, 0}},
         0,
         "VS836-001 Lumetto",
         {{1, "8", "VS836-001 Lumetto"}},
         {{4, 4}, {1, 1}},
         0,
         1},
        {"filter is case-sensitive",
         {{"VS836-001 Lumetto", "8", 0, 0}},
         0,
         "vs836-001 lumetto",
         {},
         {{4, 4}},
         0,
         1},
        {"description on the third try, no wait",
         {{"VS836-001 Lumetto", "5", 2, 0}},
         0,
         "",
         {{0, "5", "VS836-001 Lumetto"}},
         {{3, 1}},
         0,
         1},
        {"description on a later read, after one wait",
         {{"VS836-900 Tessiq Link", "9", 3, 0}},
         0,
         "",
         {{0, "9", "VS836-900 Tessiq Link"}},
         {{4, 1}},
         1,
         1},
        {"serial on a later read, after one wait",
         {{"VS836-900 Tessiq Link", "9", 0, 1}},
         0,
         "",
         {{0, "9", "VS836-900 Tessiq Link"}},
         {{2, 2}},
         1,
         10},
        {"never readable: left out after four reads and four waits",
         {{"VS836-001 Lumetto", "1", -1, 0}, {"VS836-910 Tessiq LinkD", "2", 0, 0}},
         0,
         "",
         {{1, "2", "VS836-910 Tessiq LinkD"}},
         {{12, 0}, {1, 1}},
         4,
         10},
    };

    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.name);
        script.Reset();
        for (const CableScript& cable : c.cables)
            script.AddCable(cable.description, cable.serial, cable.descriptionFailures,
                            cable.serialFailures);
        script.SetStatus("count", c.countStatus);

        TD2XXDriverObject driver(TestLibrary("complete"));
        ASSERT_TRUE(driver.Loaded());
        CoreClockRate rate(c.clockRate);
        const auto start = std::chrono::steady_clock::now();
        TObjectList list = driver.GetUSBDeviceList(0x0403, 0x6001, c.filter);
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        ASSERT_EQ(list.Count(), static_cast<int>(c.expected.size()));
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            const TUSBItem* item = list.ObjectAs<TUSBItem>(static_cast<int>(i));
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(item->iIndex, c.expected[i].index);
            EXPECT_EQ(item->sSerial, c.expected[i].serial);
            EXPECT_EQ(item->sDescription, c.expected[i].description);
            EXPECT_EQ(list.Strings(static_cast<int>(i)), c.expected[i].serial);
        }
        for (std::size_t i = 0; i < c.reads.size(); ++i) {
            const std::string n = std::to_string(i);
            EXPECT_EQ(script.Calls(("description:" + n).c_str()), c.reads[i].first) << "cable " << n;
            EXPECT_EQ(script.Calls(("serial:" + n).c_str()), c.reads[i].second) << "cable " << n;
        }
        EXPECT_GE(elapsed * c.clockRate, c.waitSeconds - 0.05);
        // The margin is real time, whatever the clock's rate: a busy
        // machine lengthens each pause by its scheduling, not by the rate.
        EXPECT_LT(elapsed, c.waitSeconds / c.clockRate + 0.9);
        // Listing never opens a device.
        EXPECT_EQ(script.Calls("FT_Open"), 0);
    }
}

// A library that reports more devices than a USB host can address: the
// wrapper lists the first 127 and says why in the trace, every list
// operation alike, and none reads an index past them (2^31 - 1 would walk
// billions of them).
TEST(D2XXDriverListing, CountBeyondWhatAHostHoldsIsCutWithATraceLine)
{
    Script script("complete");
    ASSERT_TRUE(script.ok() && script.ReportCount);
    testsupport::TraceCollector& viewer = testsupport::sharedTraces();
    ASSERT_TRUE(viewer.active());

    for (const std::uint32_t reported : {128u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(reported);
        script.Reset();
        script.AddCable("VS836-001 Lumetto", "1", 0, 0);
        script.ReportCount(reported);
        viewer.clear();
        TD2XXDriverObject driver(TestLibrary("complete"));
        ASSERT_TRUE(driver.Loaded());

        EXPECT_EQ(driver.GetDeviceCount(), 127);
        const TObjectList listed = driver.GetUSBDeviceList(0x0403, 0x6001, "");
        ASSERT_EQ(listed.Count(), 127);
        EXPECT_EQ(listed.ObjectAs<TUSBItem>(126)->sDescription, "Extra 126");
        EXPECT_EQ(driver.GetDeviceList(0x0403, 0x6001, "").Count(), 127);
        EXPECT_FALSE(driver.OpenUSB(0x0403, 0x6001, "Extra 127", "X127"));
        EXPECT_EQ(script.Calls("description:127"), 0);
        EXPECT_EQ(viewer.count("D2XX reports " + std::to_string(reported) +
                               " devices; a USB host holds at most 127, only the first 127 are listed"),
                  4);
    }
    // At the limit nothing is cut or traced.
    script.Reset();
    script.ReportCount(127);
    viewer.clear();
    TD2XXDriverObject driver(TestLibrary("complete"));
    EXPECT_EQ(driver.GetDeviceList(0x0403, 0x6001, "").Count(), 127);
    EXPECT_EQ(viewer.lines().size(), 0u);
}

// ---------------------------------------------------------------------------
// Opening, closing, cycling

class D2XXDriverDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(script.ok());
        script.AddCable("VS836-001 Lumetto", "100", 0, 0);
        script.AddCable("VS836-361 Dorvex", "200", 0, 0);
        script.AddCable("VS836-361 Dorvex", "300", 0, 0);
        script.AddCable("VS836-361 Dorvex", "300", 0, 0);  // a second cable claiming the same serial
    }
    std::string Log() const { return script.Log(); }

    Script script{"complete"};
};

TEST_F(D2XXDriverDevice, OpenByDescriptionAndSerial)
{
    struct Case {
        const char* description;
        const char* serial;
        bool opened;
        const char* log;
    } cases[] = {
        {"VS836-361 Dorvex", "200", true, "FT_Open 1"},
        // The first match is kept; the scan does not go on to reopen a later one.
        {"VS836-361 Dorvex", "300", true, "FT_Open 2"},
        {"VS836-361 Dorvex", "100", false, ""},
        {"VS836-361 Dorvex ", "200", false, ""},
        {"vs836-361 dorvex", "200", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.description) + "/" + c.serial);
        script.Reset();
        SetUp();
        TD2XXDriverObject driver(TestLibrary("complete"));
        EXPECT_EQ(driver.OpenUSB(0x0403, 0x6001, c.description, c.serial), c.opened);
        EXPECT_EQ(driver.IsOpen(), c.opened);
        EXPECT_EQ(Log(), c.log);
    }
}

TEST_F(D2XXDriverDevice, EmptyTextsAnswerFalseWithoutCallingTheLibrary)
{
    TD2XXDriverObject driver(TestLibrary("complete"));
    EXPECT_FALSE(driver.OpenUSB(0x0403, 0x6001, "VS836-001 Lumetto", ""));
    EXPECT_FALSE(driver.OpenUSB(0x0403, 0x6001, "", "100"));
    EXPECT_EQ(script.Calls("any"), 0);
}

TEST_F(D2XXDriverDevice, FailedOpenLeavesNoDeviceOpen)
{
    script.SetStatus("open", 3);
    {
        TD2XXDriverObject driver(TestLibrary("complete"));
        EXPECT_FALSE(driver.OpenUSB(1));
        EXPECT_FALSE(driver.IsOpen());
        // The rubbish the library left in the handle is never used.
        EXPECT_FALSE(driver.CyclePort());
        driver.CloseUSB();
        EXPECT_FALSE(driver.OpenUSB(99));
    }
    EXPECT_EQ(Log(), "FT_Open 1;FT_Open 99");
}

TEST_F(D2XXDriverDevice, OpeningAnotherClosesTheFirst)
{
    {
        TD2XXDriverObject driver(TestLibrary("complete"));
        ASSERT_TRUE(driver.OpenUSB(0));
        EXPECT_TRUE(driver.StreamConnected());
        ASSERT_TRUE(driver.OpenUSB(1));
        EXPECT_EQ(script.OpenDevices(), 1);
        driver.CloseUSB();
        EXPECT_FALSE(driver.IsOpen());
        driver.CloseUSB();  // nothing open: no call
    }
    EXPECT_EQ(Log(), "FT_Open 0;FT_Close 0;FT_Open 1;FT_Close 1");
}

TEST_F(D2XXDriverDevice, DestroyClosesAnOpenDeviceFirst)
{
    {
        TD2XXDriverObject driver(TestLibrary("complete"));
        ASSERT_TRUE(driver.OpenUSB(2));
    }
    EXPECT_EQ(Log(), "FT_Open 2;FT_Close 2");
    EXPECT_EQ(script.OpenDevices(), 0);
}

TEST_F(D2XXDriverDevice, FailedCloseKeepsTheHandle)
{
    TD2XXDriverObject driver(TestLibrary("complete"));
    ASSERT_TRUE(driver.OpenUSB(0));
    script.SetStatus("close", 4);
    driver.CloseUSB();
    EXPECT_TRUE(driver.IsOpen());
    // Another open would lose the handle that is still open.
    EXPECT_FALSE(driver.OpenUSB(1));
    EXPECT_TRUE(driver.IsOpen());
    script.SetStatus("close", 0);
    driver.CloseUSB();
    EXPECT_FALSE(driver.IsOpen());
    EXPECT_EQ(Log(), "FT_Open 0;FT_Close 0;FT_Close 0;FT_Close 0");
}

TEST_F(D2XXDriverDevice, CyclePortCyclesTheOpenDeviceAndClosesIt)
{
    struct Case {
        std::uint32_t cycleStatus;
        bool result;
    } cases[] = {{0, true}, {4, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cycleStatus);
        script.Reset();
        SetUp();
        script.SetStatus("cycle", c.cycleStatus);
        TD2XXDriverObject driver(TestLibrary("complete"));
        ASSERT_TRUE(driver.OpenUSB(0x0403, 0x6001, "VS836-001 Lumetto", "100"));
        EXPECT_EQ(driver.CyclePort(), c.result);
        EXPECT_FALSE(driver.IsOpen());
        EXPECT_EQ(Log(), "FT_Open 0;FT_CyclePort 0;FT_Close 0");
    }
}

TEST(D2XXDriverNoCyclePort, LibraryWithoutCyclePortBindsAndCycleAnswersFalse)
{
    Script script("nocycle");
    ASSERT_TRUE(script.ok());
    script.AddCable("VS836-001 Lumetto", "100", 0, 0);
    TD2XXDriverObject driver(TestLibrary("nocycle"));
    ASSERT_TRUE(driver.Loaded()) << driver.Error();
    ASSERT_TRUE(driver.OpenUSB(0));
    EXPECT_FALSE(driver.CyclePort());
    EXPECT_FALSE(driver.IsOpen());
    EXPECT_EQ(std::string(script.Log()), "FT_Open 0;FT_Close 0");
}

// ---------------------------------------------------------------------------
// The trace lines of CyclePort

// The lines received since the last call, as "colour:text".
std::vector<std::string> newLines(testsupport::TraceCollector& viewer)
{
    std::vector<std::string> lines;
    for (const auto& line : viewer.lines())
        lines.push_back(std::to_string(line.colour) + ":" + line.text);
    viewer.clear();
    return lines;
}

TEST(D2XXDriverTrace, CyclePortTracesItsSteps)
{
    Script script("complete");
    ASSERT_TRUE(script.ok());
    script.AddCable("VS836-001 Lumetto", "100", 0, 0);
    testsupport::TraceCollector& viewer = testsupport::sharedTraces();
    ASSERT_TRUE(viewer.active());
    viewer.clear();

    TD2XXDriverObject driver(TestLibrary("complete"));
    EXPECT_FALSE(driver.CyclePort());
    EXPECT_EQ(newLines(viewer), std::vector<std::string>{"0:cyclePort1"});

    ASSERT_TRUE(driver.OpenUSB(0));
    EXPECT_TRUE(driver.CyclePort());
    EXPECT_EQ(newLines(viewer),
              (std::vector<std::string>{"0:cyclePort1", "0:cyclePort2", "0:cyclePort3"}));
}

}  // namespace
