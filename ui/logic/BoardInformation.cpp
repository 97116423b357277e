/*
 * Turns one status notification into the hardware window's summary. ReadHardwareStatus gathers the
 * link's answers into a TBoardStatusInput, and ApplyHardwareStatus rewrites the label texts and
 * colours from it. The model keeps the result behind a mutex. ShowHardwareStatus reads and then
 * applies, so a failed read leaves the model as it was; readers get copies through Snapshot.
 */
#include "ui/logic/BoardInformation.h"

#include <atomic>
#include <cstdio>
#include <exception>

bool ReadHardwareStatus(TBoardStatusInput& in)
{
    TMeterLink* link = TMeterLink::link;
    if (link == nullptr)
        return false;
    // Any std::exception from the link ends the read with false. Fields already written stay in
    // `in`, and ShowHardwareStatus then skips Apply.
    try {
        const SOSStatus status = TMeterLink::osStatus();
        in.AppStyle = link->AppStyle();
        in.BoardName = link->BoardName();
        in.hasInternalSerial = link->hasSW(SoftwareFeatures::hasInternalSerial);
        in.InternalSerial = in.hasInternalSerial ? TMeterLink::GetInternalSerialNumber() : std::string();
        in.USBSerial = TMeterLink::USBSerial();
        in.OSVer = link->sBoardOSVer();
        in.AppVer = link->sBoardAppVer();
        in.byAppStatus = status.SysInfo.byAppStatus;
        in.byFPGAStatus = status.SysInfo.byFPGAStatus;
        in.hasFPGA = link->hasHW(HardwareFeatures::hasFPGA);
        in.FPGAVer = in.hasFPGA ? link->sFPGAVer() : std::string();
    } catch (const std::exception& e) {
        // Statuses come ten times a second: one trace line per link is enough.
        static std::atomic<const void*> reported{nullptr};
        // The exchange stores this link and returns the one stored before, so repeated failures of
        // one link trace once, while a failure after another link's failure traces again.
        if (reported.exchange(link) != link)
            SendDebugMessageMulti(clRed, std::string("Board status not read: ") + e.what());
        return false;
    }
    return true;
}

void ApplyHardwareStatus(TBoardInformation& info, const TBoardStatusInput& in)
{
    // Counts 1, 2 ... 99, then 0 and on. With count 7 and status 0x2A the text is "OS:07:2A",
    // eight characters, well inside the buffer.
    info.byOSStatusCount = static_cast<std::uint8_t>(info.byOSStatusCount >= 99 ? 0 : info.byOSStatusCount + 1);
    char activity[16];
    std::snprintf(activity, sizeof activity, "OS:%02d:%02X", info.byOSStatusCount, in.byAppStatus);
    info.StatusActivity = activity;

    info.SerialText = "Serial N\u00BA: " + (in.hasInternalSerial ? in.InternalSerial : in.USBSerial);

    const bool osBased = in.AppStyle == CAppStyle::asOSBased;
    // An OS-based board names itself on the OS bar and any other style on the boot-loader panel;
    // both application labels are written either way.
    if (osBased)
        info.BoardLabel.Caption = "Board : " + in.BoardName;
    else
        info.BLBoardLabel.Caption = "Board : " + in.BoardName;

    info.OSVerLabel.Caption = "OS : " + in.OSVer;
    info.BLAppVerLabel.Caption = "App   : " + in.AppVer;
    info.AppVerLabel.Caption = "App : " + in.AppVer;

    info.OSPanelColour = (in.byAppStatus & AppStatusOSBoot) ? clOSBoot : clBlack;
    info.AppPanelColour = (in.byAppStatus & AppStatusOlivePanel) ? clOlive : clMaroon;
    info.BoardLabel.Colour = info.OSVerLabel.Colour = info.OSPanelColour;
    info.AppVerLabel.Colour = info.AppPanelColour;
    info.AppVerLabel.FontColour = (in.byAppStatus & AppStatusSilverText) ? clSilver : clYellow;

    if (in.hasFPGA)
        info.FPGAVerLabel.Caption = "FPGA : " + in.FPGAVer;

    info.bOSBased = osBased;
    // The state fields change only for OS-based boards, so hasStatus stays false for the others.
    if (osBased) {
        info.hasStatus = true;
        info.appStatus = static_cast<CAppStatus>(in.byAppStatus & AppStatusStateBits);
        info.byFPGAStatus = in.byFPGAStatus;
    }
}

void TBoardInformationModel::Apply(const TBoardStatusInput& in)
{
    // The hook is copied under the lock and called after it is released, so a hook that calls
    // Snapshot or setChanged does not block on the mutex this thread still holds.
    std::function<void()> changed;
    {
        std::lock_guard<std::mutex> guard(lock_);
        ApplyHardwareStatus(info_, in);
        changed = changed_;
    }
    if (changed)
        changed();
}

void TBoardInformationModel::ShowHardwareStatus()
{
    TBoardStatusInput in;
    if (ReadHardwareStatus(in))
        Apply(in);
}

TBoardInformation TBoardInformationModel::Snapshot() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return info_;
}

void TBoardInformationModel::Reset()
{
    std::function<void()> changed;
    {
        std::lock_guard<std::mutex> guard(lock_);
        info_ = TBoardInformation{};
        changed = changed_;
    }
    if (changed)
        changed();
}

void TBoardInformationModel::setChanged(std::function<void()> changed)
{
    std::lock_guard<std::mutex> guard(lock_);
    changed_ = std::move(changed);
}

TBoardInformationModel& BoardInformation()
{
    static TBoardInformationModel model;
    return model;
}
