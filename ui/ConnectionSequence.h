// What the main window's connect timer needs from outside to make a link,
// and the constants of its sequence. The sequence itself (the timer's
// handler, the connect / disconnect / status / flow listeners, Disconnect
// and Reset) is part of TInterfaceMainForm, in ConnectionSequence.cpp.
#pragma once

// Lists the interface cables and makes the current link for one of them
// (the USB cable selector in the program; a scripted one in tests).
class TMeterConnector {
public:
    virtual ~TMeterConnector() = default;
    // `iConnectionCount` := the number of cables found. True when a link
    // has been made (loaded or not: the caller waits for the connection).
    virtual bool okMakeMeterConnection(int& iConnectionCount, bool defaultToKiv3_3) = 0;
};

namespace connection_sequence {

inline constexpr int ConnectTimerInterval_ms = 750;
// The wait for the connected flag: 300 steps of 0.1 s.
inline constexpr double WaitStep_s = 0.1;
inline constexpr int ConnectWaitSteps = 300;
// More than this many status reports in a row with the application running
// count as "the meter has started".
inline constexpr int RunningStatusCount = 20;
// The pause before the settings are read: longer for the pulse-input
// display (board type 8).
inline constexpr double SettingsReadPause_s = 0.1;
inline constexpr double PulseInputSettingsReadPause_s = 2.3;
inline constexpr int SettingsReadTries = 4;
inline constexpr double SettingsReadRetryPause_s = 2.0;
// The driver of a link whose meter went away is unloaded this long after
// the disconnect, through the delayed runner.
inline constexpr float UnloadDelay_s = 0.1f;
// Reset Flowmeter holds the connect timer off this long.
inline constexpr double ResetPause_s = 4.0;

inline constexpr const char* SpinnerChars[4] = {"|", "/", "-", "\\"};
// The spinners' tick, and how many ticks without news stop it.
inline constexpr int SpinnerTick_ms = 100;
inline constexpr int SpinnerIdleTicks = 10;

}  // namespace connection_sequence
