// The link core's USB port power cycle through the FTDI driver wrapper.
//
// TMeterLink::CyclePort asks a factory for a fresh driver object, opens the
// current cable with it and power-cycles its port; this adapter gives it a
// TD2XXDriverObject for that. The program installs it once at start-up:
//
//     InstallD2XXPortCycler();     // TMeterLink::setPortCyclerFactory(...)
//
// The driver object loads the D2XX library when the adapter is made and
// frees it when the adapter goes, so every power cycle loads its own copy,
// as the cable selector's listings do.
#pragma once

#include <memory>
#include <string>

#include "core/MeterLink.h"
#include "core/drivers/D2XXDriver.h"

class TD2XXPortCycler final : public TUSBPortCycler {
public:
    // `libraryFile` as for TD2XXDriverObject.
    explicit TD2XXPortCycler(std::string libraryFile = D2XXApi::LibraryFileName);

    bool OpenUSB(std::uint16_t wVID, std::uint16_t wPID, const std::string& sDeviceDescription,
                 const std::string& sSerial) override;
    // Cycles the open cable's port and closes it; False when none is open.
    bool CyclePort() override;

    TD2XXDriverObject& Driver() { return driver_; }

private:
    TD2XXDriverObject driver_;
};

// The factory TMeterLink::setPortCyclerFactory takes: a cycler on the
// library loaded by its usual name.
std::unique_ptr<TUSBPortCycler> MakeD2XXPortCycler();

// Makes MakeD2XXPortCycler the link core's port cycler factory.
void InstallD2XXPortCycler();
