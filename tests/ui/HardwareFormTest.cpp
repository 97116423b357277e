// The Hardware Control window shown by a test, against the simulated meters
// through the real stand-ins: files dropped on its panels, its buttons
// clicked, its labels read. With VARSEN_SCREENSHOT_DIR set the Dorvex case
// leaves a picture of the window there.
#include "core/DelayedRunner.h"
#include "core/connect/LinkFactory.h"
#include "core/MeterLink.h"
#include "firmware/ProgramFPGA.h"
#include "ui/HardwareControl.h"
#include "tests/firmware/FirmwareTestFiles.h"
#include "tests/support/LinkCore.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/PlatformServices.h"
#include "tests/support/SimControl.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WindowLogic.h"
#include "ui/controls/FeaturePages.h"
#include "ui/PlatformQt.h"
#include "ui/controls/ColourList.h"
#include "ui/controls/StatusPanel.h"
#include "ui/controls/PanelDD.h"
#include "ui/controls/TitleBar.h"
#include "ui/controls/DqLists.h"
#include "ui/controls/ToolIcons.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QToolButton>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {



// An application of n bytes, version 3.3.build.
std::string AppHex(std::size_t n, std::uint8_t build)
{
    std::vector<std::uint8_t> image(n);
    // A filler pattern that differs from byte to byte, wrapping modulo 256 (byte 51 is 51*5+1 =
    // 256, so 0).
    for (std::size_t i = 0; i < n; ++i)
        image[i] = static_cast<std::uint8_t>(i * 5 + 1);
    // The build byte sits at index 6 of this 12-byte block, which overwrites the image's first 12
    // bytes; the rest of the block is the same for every call.
    const std::uint8_t block[12] = {0x05, 0x30, 0, 0x64, 0x65, 0, build, 0x00, 0, 0x03, 0x03, 0};
    std::memcpy(image.data(), block, sizeof block);
    // Each image byte is placed at the application code base plus AppVersionBlockOffset, so the
    // block copied in above sits at that offset in the hex file.
    return fwtest::Image24ToHex(image, TMeterLink::applicationCodeBase + AppVersionBlockOffset);
}

// A text image of n bytes written as comma-separated decimals: every eighth byte comes from a
// fixed-seed generator and the rest are 0, so each run writes the same file.
std::string TTF(std::size_t n)
{
    std::vector<std::uint8_t> bytes(n, 0);
    std::uint32_t x = 777;
    for (std::size_t i = 0; i < n; i += 8) {
        // The familiar linear congruential step; unsigned arithmetic wraps it modulo 2^32.
        x = x * 1103515245u + 12345u;
        // (x >> 16) % 250 is 0..249, so generated bytes are 2..251 and never 0 or 1.
        bytes[i] = static_cast<std::uint8_t>(2 + (x >> 16) % 250);
    }
    std::string text;
    for (std::size_t i = 0; i < n; ++i)
        text += std::to_string(bytes[i]) + ((i % 32 == 31 || i + 1 == n) ? "\r\n" : ",");
    return text;
}

// A file dropped on a panel, as the desktop delivers it.
void Drop(QWidget* panel, const std::vector<std::string>& files)
{
    // It is deleted only after both events have been sent, because each event refers to it.
    auto* mime = new QMimeData;
    QList<QUrl> urls;
    for (const auto& f : files)
        urls << QUrl::fromLocalFile(QString::fromStdString(f));
    mime->setUrls(urls);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    // The enter event goes first, as it would from the desktop, so the panel sees the same order
    // before the drop itself.
    QCoreApplication::sendEvent(panel, &enter);
    QDropEvent event(QPointF(5, 5), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    const bool handled = QCoreApplication::sendEvent(panel, &event);
    // The drop counts only if the panel both handled and accepted it; the message reports
    // acceptDrops, enabled and visible to show which one stopped it.
    EXPECT_TRUE(handled && event.isAccepted())
        << "the drop was not taken: accepts " << panel->acceptDrops() << " enabled " << panel->isEnabled()
        << " visible " << panel->isVisible();
    delete mime;
}

// The tool buttons' and file name edits' icons come from the program's
// resources, each loaded once: a second window shows the very same icons as
// the first.
TEST(ToolIcons, EachIsBuiltInAtBothSizesAndSharedByEveryWindow)
{
    const TToolIcon all[] = {TToolIcon::Play, TToolIcon::Stop, TToolIcon::Pause, TToolIcon::Send,
                             TToolIcon::Program, TToolIcon::Reload, TToolIcon::Info, TToolIcon::Save,
                             TToolIcon::Open, TToolIcon::Folder, TToolIcon::Computer, TToolIcon::Chip, TToolIcon::Graphs,
                             TToolIcon::Details};
    std::vector<QImage> seen;
    for (const TToolIcon which : all) {
        const QIcon& icon = ToolIcon(which);
        ASSERT_FALSE(icon.isNull()) << static_cast<int>(which);
        // Each icon must offer exactly the 16 and 32 pixel sizes, in that order.
        EXPECT_EQ(icon.availableSizes(), (QList<QSize>{QSize(16, 16), QSize(32, 32)})) << static_cast<int>(which);
        const QImage image = icon.pixmap(QSize(32, 32)).toImage();
        // Pixels with alpha above 128 are counted in the 32x32 picture; more than 60 of its 1024
        // must be opaque.
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                opaque += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
        EXPECT_GT(opaque, 60) << static_cast<int>(which) << ": a picture, not an empty square";
        // Each picture is compared with all earlier ones, so no two icons in the list may be
        // equal.
        for (const QImage& other : seen)
            EXPECT_NE(image, other) << static_cast<int>(which) << " looks like another";
        seen.push_back(image);
        // A second call must return the same cached icon, not a new load.
        EXPECT_EQ(ToolIcon(which).cacheKey(), icon.cacheKey()) << "loaded again";
    }

    // Both windows are built on one FPGA loader, so any difference in their icons could only come
    // from the icon cache.
    TProgramFPGA fpga;
    THardwareForm first(nullptr, fpga.FPGALoader);
    THardwareForm second(nullptr, fpga.FPGALoader);
    // A table of pointers to members, so the same check runs on each window's button.
    const struct {
        QToolButton* THardwareForm::*button;
        TToolIcon icon;
    } buttons[] = {
        {&THardwareForm::StopBtn, TToolIcon::Stop}, {&THardwareForm::PauseBtn, TToolIcon::Pause},
        {&THardwareForm::PlayBtn, TToolIcon::Play}, {&THardwareForm::CRTBtn, TToolIcon::Graphs},
        {&THardwareForm::BLReloadBtn, TToolIcon::Reload}, {&THardwareForm::BLModeBtn, TToolIcon::Chip},
        {&THardwareForm::BLProgBtn, TToolIcon::Program},
    };
    // Two edits each step through the three file types; after every SetFileType the right button
    // must carry the shared icon for that type.
    TDqFilenameEdit edits[2];
    for (const auto& [type, icon] : {std::pair{CFileType::ftFolder, TToolIcon::Folder},
                                     std::pair{CFileType::ftOpenFile, TToolIcon::Open},
                                     std::pair{CFileType::ftSaveFile, TToolIcon::Save}})
        for (TDqFilenameEdit& edit : edits) {
            edit.SetFileType(type);
            EXPECT_EQ(edit.RightButton()->icon().cacheKey(), ToolIcon(icon).cacheKey()) << static_cast<int>(type);
        }
    for (const auto& b : buttons) {
        const qint64 key = ToolIcon(b.icon).cacheKey();
        EXPECT_EQ((first.*b.button)->icon().cacheKey(), key) << (first.*b.button)->objectName().toStdString();
        EXPECT_EQ((second.*b.button)->icon().cacheKey(), key) << (second.*b.button)->objectName().toStdString();
    }
}

class ThreadedHardwareForm : public ::testing::Test {
protected:
    // Services take the address of mainThread_, which is declared first and so already exists. The
    // link core and window logic are reset before the form is built, and the form's handlers are
    // hooked to status and app-message notifications.
    void SetUp() override
    {
        ASSERT_TRUE(sim().bound) << sim().error;
        services_ = std::make_unique<testsupport::PlatformServices>(&mainThread_);
        testsupport::ResetLinkCore();
        testsupport::ResetWindowLogic();
        pages_ = std::make_unique<TFeaturePages>();
        form_ = std::make_unique<THardwareForm>(pages_.get(), fpga_.FPGALoader);
        TMeterLink::addListener(nStatus, MakeProc<&THardwareForm::ShowHardwareStatus>(form_.get()));
        TMeterLink::addListener(nAppMessage, MakeProc<&THardwareForm::AppMessage>(form_.get()));
        pages_->resize(660, 520);
        pages_->show();
    }
    void TearDown() override
    {
        // If SetUp stopped at its first assertion, nothing was created and there is nothing to
        // undo.
        if (!services_)
            return;
        // The link is cut and the factory and delayed runner stopped before the pending events are
        // pumped. Only then are the shared states reset and the form dropped ahead of pages_, the
        // host it was built with; services go last.
        TMeterLink::disconnectLink();
        factory_.reset();
        shutdownDelayedRunner();
        QCoreApplication::processEvents();
        testsupport::ResetLinkCore();
        testsupport::ResetWindowLogic();
        form_.reset();
        pages_.reset();
        sim().reset(nullptr);
        services_.reset();
    }
    // False if the world cannot be loaded. Otherwise the test waits, with a limit of 20, until the
    // link is valid, the application runs and the board has sent at least three OS status reports.
    bool connect(const char* world, const char* cable, const char* serial)
    {
        if (sim().reset(world) != 0)
            return false;
        factory_ = std::make_unique<TLinkFactoryForm>();
        factory_->getMeterLinkFromCableID(cable, serial, false);
        return testsupport::PumpUntil(
            [] {
                return TMeterLink::valid() && TMeterLink::appStatus() == CAppStatus::asRunning &&
                       BoardInformation().Snapshot().byOSStatusCount > 2;
            },
            20);
    }
    QString memo(QLabel* label) const { return label->text(); }

    QtMainThread mainThread_;
    std::unique_ptr<testsupport::PlatformServices> services_;
    testsupport::TempFolder folder_{"hardware-form"};
    TProgramFPGA fpga_;
    std::unique_ptr<TFeaturePages> pages_;
    std::unique_ptr<THardwareForm> form_;
    std::unique_ptr<TLinkFactoryForm> factory_;
};

TEST_F(ThreadedHardwareForm, DocksIntoItsHostAndShowsItsControls)
{
    EXPECT_TRUE(pages_->isDocked(form_.get()));
    EXPECT_EQ(pages_->captionOf(form_.get()), "Hardware Control");
    EXPECT_EQ(form_->TransferBtn->text(), "Transfer App");
    EXPECT_EQ(form_->FPGACheckFileBtn->text(), "Check FPGA FIle");
    EXPECT_FALSE(form_->LoadAsOSBox->isVisibleTo(form_.get()));
    EXPECT_FALSE(form_->ProgOSBtn->isVisibleTo(form_.get()));
    // These are the values before any meter is connected.
    EXPECT_EQ(form_->FPGAStatusPanel->text(), "Unknown");
    EXPECT_EQ(form_->StatusActivityLabel->text(), "OS:00:");
    // Through the title bar: eject, shrink to the two bars and expand while
    // floating, dock again.
    form_->TitleBar->DockEjectBtn()->click();
    EXPECT_FALSE(pages_->isDocked(form_.get()));
    form_->TitleBar->TitleDownBtn()->click();
    // Shrunk, only the summary bar stays, and the control panel is hidden.
    EXPECT_TRUE(form_->isShrunk());
    EXPECT_FALSE(form_->ControlPanel->isVisibleTo(form_.get()));
    EXPECT_TRUE(form_->FPGASummaryPanel->isVisibleTo(form_.get()));
    form_->TitleBar->TitleUpBtn()->click();
    EXPECT_TRUE(form_->ControlPanel->isVisibleTo(form_.get()));
    form_->TitleBar->DockEjectBtn()->click();
    EXPECT_TRUE(pages_->isDocked(form_.get()));
    EXPECT_EQ(pages_->captionOf(form_.get()), "Hardware Control");
}

TEST_F(ThreadedHardwareForm, TransfersAnApplicationToTheLumetto)
{
    ASSERT_TRUE(connect("[cable 1]\nFamily=Lumetto\nSerial=FTLUM001\nBootMs=100\n", "VS836-001 Lumetto",
                        "FTLUM001"));
    EXPECT_TRUE(testsupport::PumpUntil([this] { return form_->AppStatusPanel->text() == "App Running"; }, 5));
    EXPECT_EQ(form_->BoardLabel->text(), "Board : Lumetto");
    EXPECT_TRUE(form_->OSVerLabel->text().startsWith("OS : 7.8.")) << form_->OSVerLabel->text().toStdString();
    EXPECT_TRUE(form_->StatusActivityLabel->text().startsWith("OS:"));

    // 192*12+20 = 2324 bytes, 20 past twelve 192-byte blocks; the summary below counts this as 13
    // pages.
    const std::string file = folder_.write("Lumetto.hex", AppHex(192 * 12 + 20, 0x51));
    Drop(form_->AppFileDrop, {file});
    EXPECT_TRUE(memo(form_->FileInfoMemo).startsWith("Lumetto\n")) << memo(form_->FileInfoMemo).toStdString();
    // The build byte 0x51 is 81 in decimal.
    EXPECT_TRUE(memo(form_->FileInfoMemo).contains("3.3.81"));  // build $51

    form_->TransferBtn->click();
    EXPECT_TRUE(form_->StatusPanels[0]->text().startsWith("Transfer complete:"))
        << form_->StatusPanels[0]->text().toStdString();
    EXPECT_EQ(form_->ProgressGauge->value(), 100);
    EXPECT_TRUE(form_->TransferBtn->isEnabled());  // on again after the transfer
    // The summary line may arrive after the click returns, so the test pumps until the list has an
    // entry.
    EXPECT_TRUE(testsupport::PumpUntil([this] { return form_->SummaryMemo->count() > 0; }, 2));
    EXPECT_EQ(form_->SummaryMemo->item(form_->SummaryMemo->count() - 1)->text(), "Transferred 13 pages ... Done");

    // The meter runs the new application once started again.
    TMeterLink::link->StartApp(false);
    // 0x3351 combines the 3.3 and the build byte 0x51 of the file sent.
    EXPECT_TRUE(testsupport::PumpUntil([] { return TMeterLink::BoardAppVer() == 0x3351; }, 5));
    EXPECT_TRUE(testsupport::PumpUntil([this] { return form_->AppVerLabel->text() == "App : 3.3.81"; }, 5))
        << form_->AppVerLabel->text().toStdString();
}

TEST_F(ThreadedHardwareForm, LoadsAnApplicationAndSendsAnFPGAImageToTheDorvex)
{
    ASSERT_TRUE(connect("[cable 1]\nFamily=Dorvex\nSerial=FTDOR001\nBootMs=100\n", "VS836-361 Dorvex", "FTDOR001"));
    // 192*30 bytes, a whole number of blocks.
    Drop(form_->AppFileDrop, {folder_.write("Dorvex.HEX", AppHex(192 * 30, 0x19))});
    EXPECT_TRUE(memo(form_->FileInfoMemo).startsWith("Dorvex\n"));
    Drop(form_->FPGAFileDrop, {folder_.write("Image.TTF", TTF(4000))});
    EXPECT_TRUE(memo(form_->FPGAFileInfoMemo).startsWith("Image\n")) << memo(form_->FPGAFileInfoMemo).toStdString();

    form_->FPGATransferBtn->click();
    EXPECT_EQ(form_->StatusPanels[0]->text(), "OK");
    // The fourth line of the FPGA file information must be the loader's source CRC as four hex
    // digits.
    EXPECT_EQ(memo(form_->FPGAFileInfoMemo).section('\n', 3, 3),
              QString::fromStdString(HexDigits(fpga_.FPGALoader.FPGASource().wCRC, 4)));
    // Configuring runs only after the image has been sent, and its status list begins with both
    // steps.
    form_->ConfBtn->click();
    EXPECT_TRUE(memo(form_->FPGAStatusMemo).startsWith("Configured\nValidated\n"))
        << memo(form_->FPGAStatusMemo).toStdString();
    // The version label is filled later from the board, so the test waits for it.
    EXPECT_TRUE(testsupport::PumpUntil([this] { return form_->FPGAVerLabel->text().startsWith("FPGA : "); }, 5));
    QCoreApplication::processEvents();

    if (const char* dir = std::getenv("VARSEN_SCREENSHOT_DIR"); dir && *dir)
        form_->grab().save(QString::fromLocal8Bit(dir) + "/hardware-Dorvex.png");
}

TEST_F(ThreadedHardwareForm, AHiddenWindowPaintsTheBoardWhenShownAgain)
{
    ASSERT_TRUE(connect("[cable 1]\nFamily=Lumetto\nSerial=FTLUM001\nBootMs=100\n", "VS836-001 Lumetto",
                        "FTLUM001"));
    QCoreApplication::processEvents();
    // Hiding the host hides the form, so the label must keep its old text while the logic's state
    // moves on.
    pages_->hide();
    const QString before = form_->StatusActivityLabel->text();
    // The board keeps counting its status reports while nobody looks.
    EXPECT_TRUE(testsupport::PumpUntil(
        [&] { return QString::fromStdString(form_->logic().State().Board.StatusActivity) != before; }, 5));
    EXPECT_EQ(form_->StatusActivityLabel->text(), before);
    pages_->show();
    // Shown again, the label takes the logic's current text at once, with no further pumping.
    EXPECT_EQ(form_->StatusActivityLabel->text().toStdString(), form_->logic().State().Board.StatusActivity);
    EXPECT_EQ(form_->BoardLabel->text(), "Board : Lumetto");
}

}  // namespace
