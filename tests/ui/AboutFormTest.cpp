// The about box in the program's own set-up: the main window connects to a
// meter of the simulated world through the real stand-ins, the status
// listener fills the board model, and "About Varsen Interface Software"
// shows the box with the board's lines. With VARSEN_SCREENSHOT_DIR set each
// case leaves a picture of the box there.
#include "core/DelayedRunner.h"
#include "core/connect/LinkFactory.h"
#include "core/MeterLink.h"
#include "core/WaitClock.h"
#include "firmware/BootloaderManagement.h"
#include "firmware/ProgramFPGA.h"
#include "ui/HardwareControl.h"
#include "ui/LCDDisplay.h"
#include "tests/support/LinkCore.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/PlatformServices.h"
#include "tests/support/SimControl.h"
#include "tests/support/WindowLogic.h"
#include "ui/AboutPhase.h"
#include "ui/controls/FeaturePages.h"
#include "ui/InterfacePanel.h"
#include "ui/LCDDisplay.h"
#include "ui/PlatformQt.h"
#include "ui/USBSelectorForm.h"
#include "ui/SystemDiagnostics.h"
#include "ui/UserMain.h"
#include "ui/logic/BoardInformation.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace {



class ThreadedAboutBox : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string bin = platform::programFolder();
        for (const char* needed : {"libftd2xx.so", "libKiv3_3.so", "libKiv3_2M.so", "libTessiqLink2_0.so",
                                   "libCabrixFTDI.so", "libmetersim.so"})
            if (!std::filesystem::exists(bin + "/" + needed))
                GTEST_SKIP() << needed << " is not built beside the test program";
        ASSERT_TRUE(sim().bound) << sim().error;
        services_ = std::make_unique<testsupport::PlatformServices>(&mainThread_);
        testsupport::ResetLinkCore();
        testsupport::ResetWindowLogic();
    }
    void TearDown() override
    {
        if (!services_)
            return;
        if (window_) {
            window_->connectTimer()->stop();
            TMeterLink::disconnectLink();
        }
        shutdownDelayedRunner();
        QCoreApplication::processEvents();
        about_.reset();
        if (window_ && hardware_)
            window_->removeWindow(&hardware_->logic());
        hardware_.reset();
        selector_.reset();
        window_.reset();
        factory_.reset();
        testsupport::FreeCurrentLink();
        testsupport::ResetLinkCore();
        testsupport::ResetWindowLogic();
        sim().reset(nullptr);
        services_.reset();
    }

    // Starts the program's windows against a world; True once the meter
    // runs and its board has reported (a world without cables: at once).
    bool connect(const char* world, bool expectMeter = true)
    {
        if (sim().reset(world) != 0)
            return false;
        // The meter's start-up and the connection's own waits pass on
        // clocks ten times as fast: these tests look at what the box shows
        // once it ran, not how long it took.
        if (sim().setClockRate(10.0) != 0)
            return false;
        SetCoreWaitRate(10.0);
        factory_ = std::make_unique<TLinkFactoryForm>();
        window_ = std::make_unique<TInterfaceMainForm>();
        window_->setLCDForm(new TLCDForm(window_.get()));
        selector_ = std::make_unique<TUSBSelectorForm>(window_.get());
        window_->setConnector(selector_.get());
        // The board model is filled by the Hardware Control window's
        // listener, as in the program.
        hardware_ = std::make_unique<THardwareForm>(window_->featurePages(), fpga_.FPGALoader);
        THardwareForm* form = hardware_.get();
        window_->setHardwareForm(form);
        window_->addWindow(&form->logic());
        window_->setDiagnosticForm(new TDiagnosticForm(window_.get(), fpga_.FPGALoader, nullptr));
        // The flow details window, as the program makes it.
        window_->setLCDForm(new TLCDForm(window_.get()));
        about_ = std::make_unique<TAboutForm>(window_.get());
        window_->setAboutBox(about_.get());
        window_->show();
        if (!expectMeter) {
            SetCoreWaitRate(1.0);
            return sim().setClockRate(1.0) == 0;
        }
        const bool started = testsupport::PumpUntil(
            [] {
                return TMeterLink::valid() && BoardInformation().Snapshot().byOSStatusCount > 2 &&
                       traces_settled();
            },
            40);
        SetCoreWaitRate(1.0);
        return sim().setClockRate(1.0) == 0 && started;
    }
    static bool traces_settled() { return TMeterLink::userSettingsState >= ssMatchesRAM; }

    QString text(const char* name) const
    {
        auto* label = about_->findChild<QLabel*>(QString::fromLatin1(name));
        return label ? label->text() : QStringLiteral("<no %1>").arg(QString::fromLatin1(name));
    }
    bool visible(const char* name) const
    {
        auto* label = about_->findChild<QLabel*>(QString::fromLatin1(name));
        return label && label->isVisibleTo(about_.get());
    }
    void showAbout()
    {
        window_->action(QStringLiteral("AboutItem"))->trigger();
        QCoreApplication::processEvents();
    }
    void screenshot(const char* name)
    {
        const char* dir = std::getenv("VARSEN_SCREENSHOT_DIR");
        if (dir && *dir)
            about_->grab().save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
    }

    QtMainThread mainThread_;
    std::unique_ptr<testsupport::PlatformServices> services_;
    std::unique_ptr<TLinkFactoryForm> factory_;
    std::unique_ptr<TInterfaceMainForm> window_;
    std::unique_ptr<TUSBSelectorForm> selector_;
    TProgramFPGA fpga_;
    std::unique_ptr<THardwareForm> hardware_;
    std::unique_ptr<TAboutForm> about_;
};

struct TFamilyCase {
    const char* family;
    const char* world;
    const char* serial;  // null: the board's own serial, not checked
    const char* board;
    const char* os;      // null: no OS line
    const char* fpga;    // null: no FPGA line
};

void PrintTo(const TFamilyCase& c, std::ostream* os)
{
    *os << c.family;
}

class ThreadedAboutBoxFamily : public ThreadedAboutBox, public ::testing::WithParamInterface<TFamilyCase> {};

TEST_P(ThreadedAboutBoxFamily, ShowsTheBoard)
{
    const TFamilyCase& c = GetParam();
    ASSERT_TRUE(connect(c.world)) << "the " << c.family << " never ran";
    showAbout();
    ASSERT_TRUE(about_->isVisible());
    EXPECT_EQ(text("AboutLabel"), "Varsen Interface Software");
    EXPECT_EQ(text("VersionLabel"), "Version: 4.3.29");
    EXPECT_EQ(text("CompanyLabel"), "Varsen Enterprises Ltd.");
    EXPECT_TRUE(text("BoardNameLabel").startsWith("Board connected...\nSerial N\u00BA : "))
        << text("BoardNameLabel").toStdString();
    if (c.serial) {
        EXPECT_TRUE(text("BoardNameLabel").endsWith(c.serial)) << text("BoardNameLabel").toStdString();
    }
    EXPECT_EQ(text("BoardLabel"), c.board);
    EXPECT_TRUE(text("AppVerLabel").startsWith("App ")) << text("AppVerLabel").toStdString();
    EXPECT_EQ(visible("OSVerLabel"), c.os != nullptr);
    if (c.os) {
        EXPECT_TRUE(text("OSVerLabel").startsWith(c.os)) << text("OSVerLabel").toStdString();
    }
    EXPECT_EQ(visible("FPGAVerLabel"), c.fpga != nullptr);
    if (c.fpga) {
        EXPECT_TRUE(text("FPGAVerLabel").startsWith(c.fpga)) << text("FPGAVerLabel").toStdString();
    }
    screenshot((std::string("about-") + c.family).c_str());

    // OK hides the box.
    about_->findChild<QPushButton*>(QStringLiteral("OKBtn"))->click();
    EXPECT_FALSE(about_->isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Families, ThreadedAboutBoxFamily,
    ::testing::Values(
        TFamilyCase{"Lumetto", "[cable 1]\nFamily=Lumetto\nSerial=FTLUM001\n", "FTLUM001", "Board : Lumetto",
                    "OS : 7.8.", nullptr},
        TFamilyCase{"Dorvex", "[cable 1]\nFamily=Dorvex\nSerial=FTDOR001\n", "FTDOR001", "Board : Dorvex",
                    "OS : 7.5.", "FPGA : "},
        TFamilyCase{"Tessiq", "[cable 1]\nFamily=Tessiq\nSerial=FTTSQ001\n", nullptr, "Board : Tessiq Link",
                    nullptr, nullptr}),
    [](const ::testing::TestParamInfo<TFamilyCase>& info) { return std::string(info.param.family); });

TEST_F(ThreadedAboutBox, WithoutAMeterSaysSoAndTheButtonShowsItToo)
{
    ASSERT_TRUE(connect("[world]\n", false));
    EXPECT_TRUE(window_->action(QStringLiteral("AboutBtn"))->isEnabled());
    window_->action(QStringLiteral("AboutBtn"))->trigger();
    QCoreApplication::processEvents();
    ASSERT_TRUE(about_->isVisible());
    EXPECT_EQ(text("BoardNameLabel"), "No Board connected");
    for (const char* name : {"BoardLabel", "OSVerLabel", "AppVerLabel", "FPGAVerLabel"})
        EXPECT_EQ(text(name), "") << name;
    screenshot("about-none");
    // The Hardware Control window was docked and then hidden by the show.
    EXPECT_TRUE(window_->featurePages()->holds(hardware_.get()));
    EXPECT_FALSE(window_->featurePages()->isPageVisible(hardware_.get()));
    EXPECT_TRUE(services_->prompt.empty()) << services_->prompt.firstText();

    // The settings frame's own about action shows the same box.
    about_->findChild<QPushButton*>(QStringLiteral("OKBtn"))->click();
    ASSERT_FALSE(about_->isVisible());
    window_->settingsFrame()->AboutBtnClick(nullptr);
    QCoreApplication::processEvents();
    EXPECT_TRUE(about_->isVisible());
    EXPECT_EQ(text("BoardNameLabel"), "No Board connected");

    // The main window made the one boot-loader manager.
    EXPECT_NE(BootloaderManager, nullptr);
    EXPECT_NE(BootloaderManager->BootLoader(), nullptr);
}

}  // namespace
