/*
 * Adapts a TD2XXDriverObject to the link core's TUSBPortCycler interface by passing opening and
 * port cycling straight to it, and registers the factory that makes such adapters.
 */
#include "core/drivers/D2XXPortCycler.h"

#include <utility>

TD2XXPortCycler::TD2XXPortCycler(std::string libraryFile) : driver_(std::move(libraryFile)) {}

bool TD2XXPortCycler::OpenUSB(std::uint16_t wVID, std::uint16_t wPID,
                              const std::string& sDeviceDescription, const std::string& sSerial)
{
    return driver_.OpenUSB(wVID, wPID, sDeviceDescription, sSerial);
}

bool TD2XXPortCycler::CyclePort()
{
    return driver_.CyclePort();
}

// Each adapter made here loads the D2XX library under its usual name and frees it when destroyed.
std::unique_ptr<TUSBPortCycler> MakeD2XXPortCycler()
{
    return std::make_unique<TD2XXPortCycler>();
}

void InstallD2XXPortCycler()
{
    TMeterLink::setPortCyclerFactory(&MakeD2XXPortCycler);
}
