// Drives the Kiv3_3 stand-in the way the program does: loaded by its name
// through the platform layer, entry points bound by name, callbacks through
// an 11-cell block. The recorder keeps what the callbacks delivered.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/drivers/Kiv3_3Api.h"
#include "platform/Platform.h"
#include "sim/metersim/MeterSimControl.h"

namespace simtest {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Collects what every callback delivered under one mutex. Each recorded callback notifies changed,
// so waitFor wakes and tests its predicate again.
struct Recorder {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> connects;
    int disconnects = 0;
    std::vector<std::string> sysMessages;
    std::vector<std::pair<std::uint8_t, std::string>> messages;
    int statuses = 0, statusExes = 0, flows = 0, measurements = 0, points = 0;
    int callbacks = 0;
    // Copies of the most recent report of each kind, overwritten on every callback of that kind.
    SOSStatus lastStatus{};
    SSysStatusEx lastStatusEx{};
    SFlowInfo lastFlow{};
    // The low four bits of each measurement's capture status word, in arrival order.
    std::vector<int> captureModes;
    // Run on the library's thread after each flow is recorded; set before
    // the channel opens.
    std::function<void()> afterFlow;

    // Holds the lock and waits until pred(*this) is true or the timeout passes, 3 s by default. It
    // returns the predicate's final value, so false means the timeout ran out.
    template <typename Pred>
    bool waitFor(Pred pred, std::chrono::milliseconds timeout = 3000ms)
    {
        std::unique_lock<std::mutex> l(lock);
        return changed.wait_for(l, timeout, [&] { return pred(*this); });
    }

    int total()
    {
        std::lock_guard<std::mutex> l(lock);
        return callbacks;
    }

    // Context is the Recorder pointer placed in the block, and the static callbacks recover the
    // recorder from it.
    static Recorder& of(void* context) { return *static_cast<Recorder*>(context); }

    // Every callback passes through here. It counts the call in callbacks and applies f under the
    // lock, then notifies after releasing the lock.
    template <typename F>
    static void record(void* context, F&& f)
    {
        Recorder& r = of(context);
        {
            std::lock_guard<std::mutex> l(r.lock);
            ++r.callbacks;
            f(r);
        }
        r.changed.notify_all();
    }

    static void onConnect(void* c, const char* serial)
    {
        // A null text pointer is stored as an empty string, here and in the other text callbacks.
        record(c, [&](Recorder& r) { r.connects.emplace_back(serial ? serial : ""); });
    }
    static void onDisconnect(void* c)
    {
        record(c, [](Recorder& r) { ++r.disconnects; });
    }
    static void onMessage(void* c, std::uint8_t code, std::uint16_t, const char* data)
    {
        record(c, [&](Recorder& r) { r.messages.emplace_back(code, data ? data : ""); });
    }
    static void onSysMessage(void* c, const char* text)
    {
        record(c, [&](Recorder& r) { r.sysMessages.emplace_back(text ? text : ""); });
    }
    static void onStatus(void* c, const SOSStatus* s)
    {
        record(c, [&](Recorder& r) {
            ++r.statuses;
            r.lastStatus = *s;
        });
    }
    static void onStatusEx(void* c, const SSysStatusEx* s)
    {
        record(c, [&](Recorder& r) {
            ++r.statusExes;
            r.lastStatusEx = *s;
        });
    }
    static void onFlow(void* c, const SFlowInfo* f)
    {
        record(c, [&](Recorder& r) {
            ++r.flows;
            r.lastFlow = *f;
        });
        // afterFlow runs after the lock is released, so it can call into the library, for example
        // Close, without holding the recorder's mutex. It is read without the lock, which is why
        // it must be set before the channel opens.
        if (of(c).afterFlow)
            of(c).afterFlow();
    }
    static void onPoint(void* c, const SSamplePoint*)
    {
        record(c, [](Recorder& r) { ++r.points; });
    }
    static void onMeasurement(void* c, const SMeasurement* m)
    {
        record(c, [&](Recorder& r) {
            ++r.measurements;
            r.captureModes.push_back(m->Channels.Capture.wStatus & 0x0F);
        });
    }
};

// The library's entry points, bound by name as the program binds them.
struct Kiv3_3 {
// Each entry point becomes a pointer member of its name##_fn type and carries the entry point's
// own name.
#define SIMTEST_KIV3_3_MEMBER(name, result, params) Kiv3_3Api::name##_fn* name = nullptr;
    VARSEN_KIV3_3_ENTRY_POINTS(SIMTEST_KIV3_3_MEMBER)
#undef SIMTEST_KIV3_3_MEMBER

    platform::Library* library = nullptr;

    // Loads the library by its file name and binds each entry point by its stringized name. Only a
    // failed library load returns false.
    bool load(std::string* error)
    {
        library = platform::loadLibrary(Kiv3_3Api::LibraryFileName, {}, error);
        if (!library)
            return false;
#define SIMTEST_KIV3_3_BIND(name, result, params) \
    name = reinterpret_cast<Kiv3_3Api::name##_fn*>(platform::librarySymbol(library, #name));
        VARSEN_KIV3_3_ENTRY_POINTS(SIMTEST_KIV3_3_BIND)
#undef SIMTEST_KIV3_3_BIND
        return true;
    }

    // Clearing library lets TearDown skip a second unload after a test has already unloaded.
    void unload()
    {
        platform::unloadLibrary(library);
        library = nullptr;
    }
};

// A world of our choosing, the library loaded, and one channel opened with
// the recorder's callbacks.
class ThreadedKiv3_3StandIn : public ::testing::Test {
protected:
    // Short boot and no ripple, so that rates and values are easy to check.
    static constexpr const char* kWorld =
        "[cable 1]\n"
        "Family=Lumetto\n"
        "Serial=FTTEST01\n"
        "BootMs=300\n"
        "Ripple=0\n"
        "Flow=0.5\n";

    void SetUp() override
    {
        ASSERT_EQ(metersim_reset(kWorld), 0) << metersim_last_error();
        std::string error;
        ASSERT_TRUE(lib.load(&error)) << error;
    }

    void TearDown() override
    {
        // Releases any calls held by an unending delay before the library is unloaded. A library a
        // test already unloaded is not unloaded again.
        metersim_release();
        if (lib.library)
            lib.unload();
        metersim_reset(nullptr);
    }

    // Builds the callback block with the recorder as context. Cells not assigned here stay zero
    // from value-initialisation.
    Kiv3_3Api::SLibraryCallbacks block()
    {
        Kiv3_3Api::SLibraryCallbacks b{};
        b.Context = &rec;
        b.Connect = &Recorder::onConnect;
        b.Disconnect = &Recorder::onDisconnect;
        b.Message = &Recorder::onMessage;
        b.SysMessage = &Recorder::onSysMessage;
        b.OSStatusInfo = &Recorder::onStatus;
        b.OSStatusEx = &Recorder::onStatusEx;
        b.FlowStatus = &Recorder::onFlow;
        b.PointDetail = &Recorder::onPoint;
        b.Measurement = &Recorder::onMeasurement;
        return b;
    }

    // Initialise with a block that goes out of scope at once: the library
    // must have copied it.
    std::int32_t open(const char* identifier = "VS836-001 Lumetto", const char* serial = "FTTEST01")
    {
        std::int32_t channel = -1;
        {
            Kiv3_3Api::SLibraryCallbacks b = block();
            EXPECT_EQ(lib.Initialise(&b, &channel, identifier, serial), 0);
            // After Initialise returns, the caller's block is overwritten with 0xA5 and goes out
            // of scope. Callbacks that still arrive therefore show the library kept its own copy.
            std::memset(&b, 0xA5, sizeof b);
        }
        return channel;
    }

    // Opened, connected and talking binary.
    std::int32_t openBinary()
    {
        // Counts are taken before opening, so the waits below look for a new connect and a new
        // flow, not earlier ones.
        std::size_t connects;
        int flows;
        {
            std::lock_guard<std::mutex> l(rec.lock);
            connects = rec.connects.size();
            flows = rec.flows;
        }
        const std::int32_t channel = open();
        EXPECT_TRUE(rec.waitFor([&](Recorder& r) { return r.connects.size() > connects; }));
        // The null command puts the meter on its binary protocol; the first new flow report
        // confirms the switch.
        EXPECT_EQ(lib.Kiv3_3_NullCommand(channel), 0);
        EXPECT_TRUE(rec.waitFor([&](Recorder& r) { return r.flows > flows; }));
        return channel;
    }

    Kiv3_3 lib;
    Recorder rec;
};

}  // namespace simtest
