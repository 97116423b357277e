// The start-up detector of the Lumetto board: the same board speaks the
// Kiv3.3 protocol with current firmware and needs the Kiv3_2_25 library with
// older firmware. The detector loads the Kiv3_3 library, waits for the
// meter's first version report and tells which library to use.
//
// The link factory reaches it through its link, on the main thread:
//
//     auto* kiv33 = new TLumettoKiv3_3Link(&Kiv3_31(), USBSerial);
//     if (kiv33->shouldChangeToKiv3_2_25Driver(defaultToKiv3_3, ForceDefault)) {
//         delete kiv33;                 // its driver is already unloaded
//         getKiv3225Link(USBSerial);
//     } else {
//         ... kiv33 is connected and loaded: make it current, connected = true
//     }
//
// The wait pumps the main thread's messages (0.1 s steps): about 6.1 s at
// most, 2.1 s with forceDefault. Timing out answers True: the other library
// is tried.
#pragma once

#include "core/MeterRecords.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

class TKiv3_3;
class TMeterLink;

// What one version report says.
enum class CDetectorAdvice : std::uint8_t {
    daUndecided,  // no application version yet: keep waiting
    daKiv3_3,     // stay on the Kiv3_3 library
    daKiv3_2_25,  // change to the Kiv3_2_25 library
};

// The decision on the operating-system version `os` and the application
// version `app`: an operating system below $7800 always needs the older
// library; with forceDefault the default decides (defaultToKiv3_3 keeps
// Kiv3_3); otherwise an application below $3300 needs the older library,
// and application version 0 decides nothing.
CDetectorAdvice Kiv3225Advice(std::uint16_t os, std::uint16_t app, bool defaultToKiv3_3, bool forceDefault);

class TKiv3225Detector {
public:
    // `link` is the Kiv3_3 link that owns the detector, `dll` its wrapper
    // (may be null: the load then fails and the wait times out).
    TKiv3225Detector(TMeterLink& link, TKiv3_3* dll);
    TKiv3225Detector(const TKiv3225Detector&) = delete;
    TKiv3225Detector& operator=(const TKiv3225Detector&) = delete;

    // Main thread. Unbinds the link, binds the detector's handlers, loads the
    // library and waits. True: the caller must use the Kiv3_2_25 library
    // (the Kiv3_3 library is unloaded again). False: the link is connected
    // with its own handlers and its library stays loaded.
    bool shouldChangeToKiv3_2_25Driver(bool defaultToKiv3_3, bool forceDefault);

    // The length of one wait step (0.1 s). The step counts stay (20 with
    // forceDefault, 60 otherwise); tests shorten the step.
    void setPollSeconds(double seconds) { pollSeconds_ = seconds; }
    // How many steps the last detection waited.
    int stepsWaited() const { return stepsWaited_; }
    // Where the flow frames that come during the detection go (set before
    // it runs; none: they reach nobody). The meter reports its first frame
    // right after the status that decides, before the link's own handlers
    // are bound.
    void setFlowSink(std::function<void(const SFlowInfo&)> sink) { flowSink_ = std::move(sink); }

    // --- The detector's handlers (the library's thread) ----------------------
    void OnConnect(const std::string& sSerial);
    void OnSysMessage(const std::string& sMessage);
    // "Kiv3225Detector.AppOSStatusEx"
    void AppOSStatusEx(const SSysStatusEx& ExStatus);
    // "Kiv3225Detector.OSStatusInfo"
    void OSStatusInfo(const SOSStatus& Info);
    void OnFlowStatus(const SFlowInfo& Info);

    bool adviseToChangeToKiv3225() const { return adviseToChangeToKiv3225_.load(std::memory_order_acquire); }
    bool gotOSVersion() const { return gotOSVersion_.load(std::memory_order_acquire); }

private:
    void bindHandlers();
    // Stores the advice, then raises the flag the wait loop polls.
    void decided(bool changeToKiv3225);

    TMeterLink& link_;
    TKiv3_3* dll_;
    double pollSeconds_ = 0.1;
    std::function<void(const SFlowInfo&)> flowSink_;
    int stepsWaited_ = 0;

    std::atomic<bool> adviseToChangeToKiv3225_{false};
    std::atomic<bool> shouldDefaultToKiv33_{false};
    std::atomic<bool> shouldForceDefault_{false};
    std::atomic<bool> gotOSVersion_{false};
};
