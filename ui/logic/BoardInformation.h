// What the program knows of the connected board's identity and versions,
// as the Hardware Control window's summary labels show it: the texts and
// colours of its board, OS, application and FPGA labels, its status
// counter and serial text. The window's status listener (ShowHardwareStatus,
// on nStatus) fills it; the window and the about box read it.
//
//     TBoardStatusInput in;
//     if (ReadHardwareStatus(in))                  // from the current link
//         BoardInformation().Apply(in);
//     TBoardInformation shown = BoardInformation().Snapshot();
//     label->setText(shown.BoardLabel.Caption);
//
// Threads. nStatus comes on the communication library's thread: the model
// is updated there under its own lock, and readers take a copy
// (Snapshot). The change hook runs on the updating thread, outside the
// lock; a window hands its repaint to the main thread from there (through
// its relay, so that a repaint queued after the window went never runs).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "core/GlobalTypes.h"
#include "core/MeterLink.h"

// The summary bars take their colours from core/Palette.h.
inline constexpr TColor clOSBoot = clViolet;  // the OS panel while the status's boot bit is set

// One label: its text, its background (the panel it sits on) and its
// font colour.
struct TBoardLabel {
    std::string Caption;
    TColor Colour = clBlack;
    TColor FontColour = clWhite;
    bool operator==(const TBoardLabel&) const = default;
};

struct TBoardInformation {
    // The operating-system bar (black panel): board and OS.
    TBoardLabel BoardLabel{"Board :", clBlack, clWhite};
    TBoardLabel OSVerLabel{"OS :", clBlack, clWhite};
    // The application panel (maroon).
    TBoardLabel AppVerLabel{"App :", clMaroon, clYellow};
    // The FPGA panel (green).
    TBoardLabel FPGAVerLabel{"FPGA :", clGreen, clWhite};
    // The boot-loader panel (blue) of boot-loader boards.
    TBoardLabel BLBoardLabel{"Board :", clBlue, clWhite};
    TBoardLabel BLAppVerLabel{"App :", clBlue, clWhite};
    TColor OSPanelColour = clBlack;
    TColor AppPanelColour = clMaroon;

    // Counts status notifications 1 .. 99, then 0 again.
    std::uint8_t byOSStatusCount = 0;
    // "OS:" + the count (2 digits) + ":" + the application status (2 hex digits).
    std::string StatusActivity = "OS:00:";
    // Status panel 1: "Serial Nº: " + the board's or the cable's serial.
    std::string SerialText;

    // What the last status said for the window's state tables (OS-based
    // boards only; hasStatus false before the first).
    bool hasStatus = false;
    bool bOSBased = true;
    CAppStatus appStatus = CAppStatus::asUnknown;
    std::uint8_t byFPGAStatus = Ordinal(CFPGAStatus::fsUnknown);

    bool operator==(const TBoardInformation&) const = default;
};

// What one status notification brings, read from the current link.
struct TBoardStatusInput {
    CAppStyle AppStyle = CAppStyle::asOSBased;
    std::string BoardName;
    bool hasInternalSerial = false;
    std::string InternalSerial;
    std::string USBSerial;
    std::string OSVer;
    std::string AppVer;
    std::uint8_t byAppStatus = 0;
    std::uint8_t byFPGAStatus = 0;
    bool hasFPGA = false;
    std::string FPGAVer;
};

// Reads the input from the current link and the shared OS status; False
// when there is no current link (or it cannot answer).
bool ReadHardwareStatus(TBoardStatusInput& in);

// One status notification applied to the model's fields.
void ApplyHardwareStatus(TBoardInformation& info, const TBoardStatusInput& in);

class TBoardInformationModel {
public:
    // Applies one notification and calls the change hook.
    void Apply(const TBoardStatusInput& in);
    // The status listener: reads the current link; nothing without one.
    void ShowHardwareStatus();
    TBoardInformation Snapshot() const;
    // Back to the labels of a board never seen (the window's design).
    void Reset();
    // Called after every change, on the changing thread.
    void setChanged(std::function<void()> changed);

private:
    mutable std::mutex lock_;
    TBoardInformation info_;
    std::function<void()> changed_;
};

// The program's one model.
TBoardInformationModel& BoardInformation();
