// The board-information model that the status listener fills: label texts
// by application style, the colours from the application status bits, the
// status counter, and copies taken while another thread updates it.
#include "ui/logic/BoardInformation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// These tests fill a TBoardInformation through ApplyHardwareStatus and check what the panels would
// show. OSBased builds the OS-based input that most cases start from, and each test then overrides
// single fields. The threaded case runs TBoardInformationModel::Apply on a second thread while the
// main thread takes Snapshot copies. Afterwards Reset must bring the model back to a
// default-constructed TBoardInformation.
TBoardStatusInput OSBased()
{
    TBoardStatusInput in;
    in.AppStyle = CAppStyle::asOSBased;
    in.BoardName = "Dorvex";
    in.USBSerial = "FTDOR001";
    in.InternalSerial = "MDOR0001";
    in.OSVer = "7.5.00";
    in.AppVer = "2.2.18";
    in.byAppStatus = 0x02;
    in.byFPGAStatus = 2;
    in.hasFPGA = true;
    in.FPGAVer = "1.0.05";
    return in;
}

TEST(BoardInformation, CounterRunsToNinetyNineThenZero)
{
    TBoardInformation info;
    TBoardStatusInput in = OSBased();
    // The expected texts show the activity string as the two-digit count followed by this byte in
    // uppercase hex.
    in.byAppStatus = 0x8A;
    ApplyHardwareStatus(info, in);
    EXPECT_EQ(info.StatusActivity, "OS:01:8A");
    // Together with the call above, this makes 99 calls in all, so the count reads 99.
    for (int i = 2; i <= 99; ++i)
        ApplyHardwareStatus(info, in);
    EXPECT_EQ(info.StatusActivity, "OS:99:8A");
    // The hundredth call wraps the count to 00, and the 101st leaves it at 1, so the count runs
    // modulo 100.
    ApplyHardwareStatus(info, in);
    EXPECT_EQ(info.StatusActivity, "OS:00:8A");
    ApplyHardwareStatus(info, in);
    EXPECT_EQ(info.byOSStatusCount, 1);
}

TEST(BoardInformation, TextsByApplicationStyle)
{
    TBoardInformation info;
    ApplyHardwareStatus(info, OSBased());
    EXPECT_EQ(info.BoardLabel.Caption, "Board : Dorvex");
    EXPECT_EQ(info.BLBoardLabel.Caption, "Board :");
    EXPECT_EQ(info.OSVerLabel.Caption, "OS : 7.5.00");
    EXPECT_EQ(info.AppVerLabel.Caption, "App : 2.2.18");
    EXPECT_EQ(info.BLAppVerLabel.Caption, "App   : 2.2.18");
    EXPECT_EQ(info.FPGAVerLabel.Caption, "FPGA : 1.0.05");
    // The OS-based board's serial text takes USBSerial; the boot-loader case below expects
    // InternalSerial once hasInternalSerial is set.
    EXPECT_EQ(info.SerialText, "Serial N\u00BA: FTDOR001");
    EXPECT_TRUE(info.hasStatus);
    EXPECT_EQ(info.appStatus, CAppStatus::asRunning);
    EXPECT_EQ(info.byFPGAStatus, 2);

    // A boot-loader board: its board text goes to the boot-loader panel, the
    // FPGA text stays, and the state tables are not fed.
    TBoardInformation bl;
    // Only the boot-loader fields are set, so the OS version, the FPGA fields and the status byte
    // keep their defaults.
    TBoardStatusInput tessiq;
    tessiq.AppStyle = CAppStyle::asBootloader;
    tessiq.BoardName = "Tessiq Link";
    tessiq.hasInternalSerial = true;
    tessiq.InternalSerial = "MTSQ0001";
    tessiq.AppVer = "1.2.03";
    ApplyHardwareStatus(bl, tessiq);
    EXPECT_EQ(bl.BLBoardLabel.Caption, "Board : Tessiq Link");
    EXPECT_EQ(bl.BoardLabel.Caption, "Board :");
    EXPECT_EQ(bl.BLAppVerLabel.Caption, "App   : 1.2.03");
    // With an empty version, the OS caption keeps its separator and trailing space, while the FPGA
    // caption is just its bare label.
    EXPECT_EQ(bl.OSVerLabel.Caption, "OS : ");
    EXPECT_EQ(bl.FPGAVerLabel.Caption, "FPGA :");
    EXPECT_EQ(bl.SerialText, "Serial N\u00BA: MTSQ0001");
    EXPECT_FALSE(bl.hasStatus);
    EXPECT_FALSE(bl.bOSBased);
}

TEST(BoardInformation, ColoursFollowTheStatusBits)
{
    // Each row gives a status byte and the colours expected for it: 0x40 alone changes the OS
    // colour, 0x10 the app panel and 0x20 the app font; 0x72 sets all three bits and 0x02 as well.
    const struct {
        std::uint8_t status;
        TColor os, app, appFont;
    } cases[] = {
        {0x00, 0x000000, 0x000080, 0x00FFFF},
        {0x40, 0xA02060, 0x000080, 0x00FFFF},
        {0x10, 0x000000, 0x008080, 0x00FFFF},
        {0x20, 0x000000, 0x000080, 0xC0C0C0},
        {0x72, 0xA02060, 0x008080, 0xC0C0C0},
    };
    for (const auto& c : cases) {
        TBoardInformation info;
        TBoardStatusInput in = OSBased();
        in.byAppStatus = c.status;
        ApplyHardwareStatus(info, in);
        // Streaming the byte names the failing row.
        EXPECT_EQ(info.OSPanelColour, c.os) << int(c.status);
        EXPECT_EQ(info.BoardLabel.Colour, c.os);
        EXPECT_EQ(info.OSVerLabel.Colour, c.os);
        EXPECT_EQ(info.AppPanelColour, c.app);
        EXPECT_EQ(info.AppVerLabel.Colour, c.app);
        EXPECT_EQ(info.AppVerLabel.FontColour, c.appFont);
    }
}

TEST(ThreadedBoardInformation, SnapshotsAreWholeWhileTheListenerUpdates)
{
    TBoardInformationModel model;
    std::atomic<int> changes{0};
    model.setChanged([&] { ++changes; });
    std::atomic<bool> stop{false};
    // The two inputs differ in both board name and OS version, so a snapshot that mixed them would
    // pair the wrong version with a name.
    std::thread listener([&] {
        TBoardStatusInput a = OSBased(), b = OSBased();
        b.BoardName = "Lumetto";
        b.OSVer = "7.8.10";
        for (int i = 0; !stop; ++i)
            model.Apply(i % 2 ? a : b);
    });
    // The loop takes at least 2000 snapshots and keeps going until the change callback has fired
    // 1000 times, so the copies overlap many updates.
    for (int i = 0; i < 2000 || changes < 1000; ++i) {
        const TBoardInformation s = model.Snapshot();
        const bool dorvex = s.BoardLabel.Caption == "Board : Dorvex";
        // A zero count is what a snapshot holds before the first Apply, and also after every
        // hundredth Apply. Those snapshots are not checked; every other one must carry the name
        // and version of a single input.
        if (s.byOSStatusCount != 0) {
            EXPECT_EQ(s.OSVerLabel.Caption, dorvex ? "OS : 7.5.00" : "OS : 7.8.10");
        }
    }
    stop = true;
    listener.join();
    EXPECT_GT(changes.load(), 0);
    model.Reset();
    // The comparison with a default-constructed value needs TBoardInformation to have an
    // operator==.
    EXPECT_EQ(model.Snapshot(), TBoardInformation{});
}

}  // namespace
