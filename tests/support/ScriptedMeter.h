// A scripted meter for tests of the connection sequence: a link whose
// "library" runs a thread of its own that reports the connect event, then a
// status and a flow frame every few milliseconds, the way a communication
// library does, so every listener is called off the main thread; and the
// cable selector's stand-in that makes one for the first cable. The
// meter's own times (when it connects, how often it reports) pass on the
// program's wait clock (SetCoreWaitRate), so a test that
// runs the connection's waits faster runs its meter as much faster, and
// the sequence sees the same number of reports in each wait.
//
//     testsupport::TScriptedConnector connector;
//     connector.script.runs = false;             // never reports running
//     sequence.setConnector(&connector);
//     ... testsupport::currentMeter()->unplug();
#pragma once

#include "core/WaitClock.h"
#include "tests/support/FakeLink.h"
#include "ui/logic/ConnectionSequence.h"
#include "ui/logic/MeterConnector.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace testsupport {

// Resets asked of any scripted meter (the meter object goes with its link).
inline std::atomic<int> meterResets{0};

struct TMeterScript {
    int connectAfterMs = 30;
    bool connects = true;
    bool runs = true;  // the application reports running
    int statusEveryMs = 20;
    bool reportsStatus = true;  // false: connected, and silent after that
    std::int32_t startupTimeoutMs = 6000;
    CBoardType board = CBoardType::bd836_001;
    CResponse retrieve = CResponse::rsOK;
};

class TScriptedMeter : public TFakeLink {
public:
    TScriptedMeter(const TMeterScript& script, const std::string& serial) : TFakeLink(serial), script_(script)
    {
        retrieveResult = script.retrieve;
        // What the meter holds: valid settings in its memory.
        meterSettings.Display.Units = CUnitType::utcc;
        SetUserConfigChecksum(meterSettings);
    }
    ~TScriptedMeter() override { stopThread(); }

    void connectDriver() override
    {
        TFakeLink::connectDriver();
        libraryLoaded = true;
        stopThread();
        stop_ = false;
        thread_ = std::thread([this] { run(); });
    }
    void disconnectDriver() override
    {
        stopThread();
        TFakeLink::disconnectDriver();
    }
    void unloadDriver() override
    {
        stopThread();
        libraryLoaded = false;
        TFakeLink::unloadDriver();
    }
    bool dllLoaded() override { return libraryLoaded; }
    void resetCBXSystem() override { ++meterResets; }
    std::int32_t startupTimeout_ms() override { return script_.startupTimeoutMs; }
    CBoardType BoardType() override { return script_.board; }

    CResponse RetrieveUserConfiguration(SUserConfig& UserConfig) override
    {
        if (!libraryLoaded)
            ++retrievesWhileUnloaded;
        if (retrieves++ == 0)
            statusesAtFirstRetrieve = statusesSent.load();
        return TFakeLink::RetrieveUserConfiguration(UserConfig);
    }

    // The cable is pulled out (and, with plug(), put back) under the link:
    // the library's thread reports it.
    void unplug() { unplugRequest_ = true; }
    void plug() { plugRequest_ = true; }
    void setRuns(bool runs) { runs_ = runs; }

    std::atomic<bool> libraryLoaded{false};
    std::atomic<int> statusesSent{0};
    std::atomic<int> retrievesWhileUnloaded{0};
    int retrieves = 0;
    int statusesAtFirstRetrieve = -1;

private:
    void stopThread()
    {
        stop_ = true;
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
            thread_.join();
    }
    // `ms` of the program's wait clock.
    bool sleepMs(int ms)
    {
        const auto end = std::chrono::steady_clock::now() +
                         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double, std::milli>(ms / CoreWaitRate()));
        for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
            if (stop_)
                return false;
            std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(2)));
        }
        return !stop_;
    }
    void run()
    {
        if (!script_.connects || !sleepMs(script_.connectAfterMs))
            return;
        bool plugged = true;
        CommsConnect(nullptr, USBSerial());
        while (sleepMs(script_.statusEveryMs)) {
            if (unplugRequest_.exchange(false) && plugged) {
                plugged = false;
                CommsDisconnect(nullptr);
            }
            if (plugRequest_.exchange(false) && !plugged) {
                plugged = true;
                CommsConnect(nullptr, USBSerial());
            }
            if (!plugged || !script_.reportsStatus)
                continue;
            SOSStatus status{};
            status.SysInfo.byAppStatus =
                static_cast<std::uint8_t>(runs_ ? CAppStatus::asRunning : CAppStatus::asIdle);
            storeOSStatus(status);
            ++statusesSent;
            notifyListeners(nStatus);
            notifyListeners(nFlowInfo);
        }
    }

    TMeterScript script_;
    std::atomic<bool> runs_{script_.runs};
    std::atomic<bool> stop_{false};
    std::atomic<bool> unplugRequest_{false};
    std::atomic<bool> plugRequest_{false};
    std::thread thread_;
};

// The cable selector's stand-in: a number of cables, and a scripted meter
// made for the first of them.
class TScriptedConnector final : public TMeterConnector {
public:
    int cables = 1;
    bool makesLink = true;
    TMeterScript script;
    int calls = 0;
    int linksMade = 0;

    bool okMakeMeterConnection(int& iConnectionCount, bool) override
    {
        ++calls;
        iConnectionCount = cables;
        if (cables == 0 || !makesLink)
            return false;
        auto* meter = new TScriptedMeter(script, "FTSIM" + std::to_string(++linksMade));
        TMeterLink::link = meter;
        meter->connectDriver();
        return true;
    }
};

inline TScriptedMeter* currentMeter()
{
    return dynamic_cast<TScriptedMeter*>(TMeterLink::link.get());
}

}  // namespace testsupport
