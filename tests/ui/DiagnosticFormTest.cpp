// The diagnostics window shown by a test, against the simulated meters
// through the real stand-ins: its tool buttons clicked, file dialogs
// answered from a script, its console read. With VARSEN_SCREENSHOT_DIR set
// the Dorvex cases leave pictures of the window there.
#include "core/DelayedRunner.h"
#include "core/IniFile.h"
#include "core/MeterLink.h"
#include "core/Scrambler.h"
#include "core/config/ConfigAccess.h"
#include "core/connect/LinkFactory.h"
#include "firmware/AppImage.h"
#include "firmware/ProgramFPGA.h"
#include "tests/support/FirmwareFiles.h"
#include "tests/support/LinkCore.h"
#include "tests/support/PlatformServices.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/SimControl.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TextFiles.h"
#include "tests/support/qt/ProgramInWorld.h"
#include "ui/DataLogDialog.h"
#include "ui/PlatformQt.h"
#include "ui/SystemDiagnostics.h"
#include "ui/UserMain.h"
#include "ui/controls/DqLists.h"
#include "ui/logic/DiagnosticTools.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// Writes each of the table's 256 bytes as two uppercase hex digits, high nibble first, so the text
// always has 512 characters; a byte of 0x5A, for example, gives "5A".
std::string Hex(const std::array<std::uint8_t, 256>& table)
{
    std::string text;
    static const char digits[] = "0123456789ABCDEF";
    for (std::uint8_t b : table) {
        // b >> 4 is the high nibble and b & 15 the low one, each 0 to 15 and so always an index
        // inside digits.
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// Builds a diagnostics window with its own data logging dialog and the FPGA loader, then joins the
// window's logic to the link's waveform notifications. Each test then connects to a simulated
// world through connect or connectDorvex, and file dialogs take their answers from files_ in the
// order they are asked.
class DiagnosticFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without the simulated meters, setup stops here; services_ is still empty then, so
        // TearDown returns at once.
        ASSERT_TRUE(sim().bound) << sim().error;
        services_ = std::make_unique<testsupport::PlatformServices>(&mainThread_);
        // The shared link state is cleared before the window is made, and cleared again in
        // TearDown once the link is dropped.
        testsupport::ResetLinkCore();
        // The data logging dialog is made before the window, which keeps a pointer to it, and
        // TearDown destroys it after the window.
        dataLog_ = std::make_unique<TDataLoggingDlg>();
        form_ = std::make_unique<TDiagnosticForm>(nullptr, fpga_.FPGALoader, dataLog_.get());
        // Waveform notifications reach the window's logic only through this listener; the logging
        // test drives its samples by notifying nWaveForm itself.
        TMeterLink::addListener(nWaveForm,
                                MakeProc<&TDiagnosticFormLogic::ProcessMeterResultsMEx>(&form_->logic()));
    }
    void TearDown() override
    {
        // Nothing was built when SetUp stopped early, so there is nothing to take down.
        if (!services_)
            return;
        // The link is dropped first and the factory after it, so no connection work starts again
        // while the rest is torn down.
        TMeterLink::disconnectLink();
        factory_.reset();
        shutdownDelayedRunner();
        // Events still queued run here, while the window and dialog still exist.
        QCoreApplication::processEvents();
        testsupport::ResetLinkCore();
        // The window goes before the dialog it points to.
        form_.reset();
        dataLog_.reset();
        sim().reset(nullptr);
        // Services go last, after everything that may still call them.
        services_.reset();
    }
    // Resets the simulated world from its text and asks the factory for the meter on the named
    // cable and serial. It then waits, with a bound of 20, for a valid link whose application
    // runs, and returns false when the reset fails or the wait runs out.
    bool connect(const std::string& world, const char* cable, const char* serial)
    {
        if (sim().reset(world.c_str()) != 0)
            return false;
        factory_ = std::make_unique<TLinkFactoryForm>();
        factory_->getMeterLinkFromCableID(cable, serial, false);
        const bool up = testsupport::PumpUntil(
            [] { return TMeterLink::valid() && TMeterLink::appStatus() == CAppStatus::asRunning; }, 20);
        // Hiding first makes the show a real one even when the window is already shown, so the
        // tool bar is brought up to date.
        form_->hide();
        form_->show();  // the tool bar follows the connection at each show
        // Pending events are handled before the caller reads the window.
        QCoreApplication::processEvents();
        return up;
    }
    bool connectDorvex(const std::string& extra = {})
    {
        // The extra text is added to the cable's section; for example "FailSector=5\n" gives the
        // Dorvex a sector that fails.
        return connect("[cable 1]\nFamily=Dorvex\nSerial=FTDOR001\nBootMs=100\n" + extra, "VS836-361 Dorvex",
                       "FTDOR001");
    }
    QStringList console() const { return form_->consoleLines(); }
    bool consoleHas(const QString& line) const { return console().contains(line); }
    void screenshot(const char* name)
    {
        // Pictures are taken only when the variable is set, saved as the name with ".png" in that
        // folder.
        if (const char* dir = std::getenv("VARSEN_SCREENSHOT_DIR"))
            form_->grab().save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
    }

    // Declared first because services_ takes its address: it is built before services_ and
    // destroyed after it.
    QtMainThread mainThread_;
    std::unique_ptr<testsupport::PlatformServices> services_;
    testsupport::TempFolder folder_{"diagnostic-form"};
    TProgramFPGA fpga_;
    std::unique_ptr<TDataLoggingDlg> dataLog_;
    std::unique_ptr<TDiagnosticForm> form_;
    std::unique_ptr<TLinkFactoryForm> factory_;
    // Each answer or cancelNext is used by the next file dialog, in order; requests keeps what
    // each dialog asked for.
    ScriptedFileDialogs files_;
};

// ConsoleStyle gives no style for the codes that are not shown (here -1, 1 and 39), though each of
// them still gets a log line.
TEST(DiagnosticConsole, CodesGiveTheirColourAndLogLine)
{
    struct Case {
        int code;
        bool shown;
        TColor colour;
        bool highlighted;
        const char* log;
    } cases[] = {
        {-3, true, 0x000080, true, "SysMsg[-3]:x"},   {-2, true, 0x0000FF, true, "SysMsg[-2]:x"},
        {-1, false, 0, false, "SysMsg[-1]:x"},        {0, true, 0x000000, false, "Msg[00]:x"},
        {1, false, 0, false, "Msg[01]:x"},            {3, true, ScaleBrightness(0xFF0000, 50), false, "Msg[03]:x"},
        {4, true, 0x0000FF, false, "Msg[04]:x"},      {12, true, 0x800000, false, "Msg[0C]:x"},
        {29, true, 0xFF0000, false, "Msg[1D]:x"},     {30, true, 0x008000, false, "Msg[1E]:x"},
        {39, false, 0, false, "Msg[27]:x"},           {60, true, ScaleBrightness(0x008000, 50), false, "Msg[3C]:x"},
        {240, true, 0x000080, false, "Msg[F0]:x"},    {253, true, 0xFF00FF, false, "Msg[FD]:x"},
    };
    // Negative codes log as SysMsg with their decimal value, and the rest as Msg with two
    // uppercase hex digits: 29 gives "Msg[1D]:x".
    for (const Case& c : cases) {
        const std::optional<TConsoleStyle> style = ConsoleStyle(c.code);
        EXPECT_EQ(style.has_value(), c.shown) << c.code;
        if (style) {
            EXPECT_EQ(style->colour, c.colour) << c.code;
            EXPECT_EQ(style->highlighted, c.highlighted) << c.code;
        }
        EXPECT_EQ(ConsoleLogLine(c.code, "x"), c.log);
    }
    // The count text keeps the singular only for exactly one error.
    EXPECT_EQ(ErrorCountText(0), "No errors");
    EXPECT_EQ(ErrorCountText(1), "1 error");
    EXPECT_EQ(ErrorCountText(3), "3 errors");
    // FixedName stops at the first zero byte, so the 'c' after it is dropped; with no zero byte in
    // the buffer, all three characters are kept.
    const char name[4] = {'a', 'b', 0, 'c'};
    EXPECT_EQ(FixedName(name, 4), "ab");
    const char full[3] = {'x', 'y', 'z'};
    EXPECT_EQ(FixedName(full, 3), "xyz");
}

TEST_F(DiagnosticFormTest, ConsoleLinesGoToTheInformationLogWhileShowing)
{
    form_->show();
    const std::string log = folder_.path() + "/session.LOG";
    files_.answer(log);
    // The log file comes from the scripted answer above, so no real dialog opens.
    form_->StartLogFile();
    ASSERT_TRUE(form_->logic().bRedirectLog());
    form_->StatusMessage(-3, "Checking FPGA ...");
    // Code 39 never reaches the console, but its line below shows that it still reaches the log.
    form_->StatusMessage(39, "hidden code");
    form_->StatusMessage(29, "meter says");
    EXPECT_EQ(console(), (QStringList{"Checking FPGA ...", "meter says"}));
    form_->hide();
    // Sent while the window is hidden, this message is not logged, which is why the file holds
    // four lines.
    form_->StatusMessage(0, "not while hidden");
    const std::string text = testsupport::fileText(log);
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // Its first line made with it, then three lines, CR LF, each behind its time.
    ASSERT_EQ(lines.size(), 4u) << text;
    // Lines are compared from their tenth character on, past the bracketed time, which changes
    // from run to run.
    EXPECT_EQ(lines[0].substr(0, 1), "[");
    EXPECT_EQ(lines[0].substr(9), "] : SysMsg[-3]:Information log started\r");
    EXPECT_EQ(lines[1].substr(9), "] : SysMsg[-3]:Checking FPGA ...\r");
    EXPECT_EQ(lines[2].substr(9), "] : Msg[27]:hidden code\r");
    EXPECT_EQ(lines[3].substr(9), "] : Msg[1D]:meter says\r");
}

TEST_F(DiagnosticFormTest, InfoPerFamily)
{
    // No meter: the tool bar is off; the tool itself writes only the log
    // question and the end.
    form_->show();
    // With no meter the tool bar is disabled, so InfoBtnClick is called directly; clicking a
    // disabled button would do nothing.
    EXPECT_FALSE(form_->ToolBar->isEnabled());
    files_.cancelNext();
    form_->InfoBtnClick();
    EXPECT_EQ(console(), (QStringList{"Saving information log...", "Information log not saved (no file chosen)",
                                      "Information collection complete", "No errors"}));

    ASSERT_TRUE(connectDorvex());
    EXPECT_TRUE(form_->FPGABtn->isVisible());
    EXPECT_TRUE(form_->ToolBar->isEnabled());
    // The two questions come in this order: the information log first, then the settings file.
    files_.cancelNext();                                 // information log
    files_.answer(folder_.path() + "/dorvex.BCF");        // settings
    form_->InfoBtn->click();
    const QStringList lines = console();
    for (const char* expected : {"Collecting information from meter...", "Collected", "Saving settings...",
                                 "FPGA Name:dorvex_fpga", "FPGA Size:98304", "FPGA  CRC:1D0F", "FPGA Configured",
                                 "FPGA Validated", "App Name:Dorvex", "Information collection complete"})
        EXPECT_TRUE(lines.contains(QString::fromLatin1(expected))) << expected << "\n"
                                                                   << lines.join('\n').toStdString();
    EXPECT_EQ(lines.last(), "No errors");
    // The settings are written as .XSF beside the chosen name, while the logic keeps the .BCF name
    // that was chosen.
    EXPECT_TRUE(std::ifstream(folder_.path() + "/dorvex.XSF").good());
    EXPECT_EQ(form_->logic().sSettingsFile(), folder_.path() + "/dorvex.BCF");
    screenshot("diagnostics-after-info");
}

TEST_F(DiagnosticFormTest, InfoSaysWhatWasSavedAndWhatTheMeterHolds)
{
    // Both file questions cancelled: the console says nothing was saved
    // instead of leaving "Saving ..." as if it had been.
    ASSERT_TRUE(connectDorvex("FailSector=5\n"));
    files_.cancelNext();
    files_.cancelNext();
    form_->InfoBtn->click();
    QStringList lines = console();
    EXPECT_TRUE(lines.contains("Information log not saved (no file chosen)")) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains("Settings not saved (no file chosen)")) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.last(), "No errors");

    // Both answered: the console names the files.
    const std::string log = folder_.path() + "/session.LOG";
    files_.answer(log);
    files_.answer(folder_.path() + "/dorvex.BCF");
    form_->InfoBtn->click();
    lines = console();
    EXPECT_TRUE(lines.contains(QString::fromStdString("Information log written to " + log)));
    EXPECT_TRUE(lines.contains(QString::fromStdString("Settings saved to " + folder_.path() + "/dorvex.XSF")));

    // An erase that stopped part-way leaves the header sector blank: Info
    // must not read it out as an image and report no errors.
    files_.answer(folder_.write("Image.TTF", testsupport::TTFText(3000)));
    // Once the failing sector is reached the erase stops, after it has already blanked the header
    // sector.
    form_->FPGABtn->click();
    ASSERT_TRUE(console().last().startsWith("Could not erase FPGA storage - operation cancelled. The meter's FPGA "
                                            "storage was partly erased"))
        << console().last().toStdString();
    files_.cancelNext();  // the log question now keeps the earlier file
    files_.cancelNext();
    form_->InfoBtn->click();
    lines = console();
    EXPECT_TRUE(lines.contains(QString::fromStdString("Information log written to " + log)));
    EXPECT_TRUE(lines.contains("FPGA file error: the meter's FPGA storage is erased and holds no FPGA image"))
        << lines.join('\n').toStdString();
    // The blank storage must give no image name or size lines.
    for (const QString& line : lines)
        EXPECT_FALSE(line.startsWith("FPGA Name:") || line.startsWith("FPGA Size:")) << line.toStdString();
    EXPECT_EQ(lines.last(), "1 error");
}

TEST_F(DiagnosticFormTest, FPGATransferFailuresAndSuccess)
{
    // With sector 0 failing, the message ends without the partly erased note that sector 5 gives
    // in the test above.
    ASSERT_TRUE(connectDorvex("FailSector=0\n"));
    const std::string ttf = folder_.write("Image.TTF", testsupport::TTFText(3000));
    // A sector that will not erase.
    files_.answer(ttf);
    form_->FPGABtn->click();
    EXPECT_EQ(console().last(), "Could not erase FPGA storage - operation cancelled");
    // A failed erase leaves the progress gauge at zero and the tool bar usable.
    EXPECT_EQ(form_->ProgressGauge->value(), 0);
    EXPECT_TRUE(form_->ToolBar->isEnabled());

    // A fresh world with no failing sector, so the next failure comes only from the refused page.
    ASSERT_TRUE(connectDorvex());
    // A page refused twice.
    sim().failNext("Kiv3_2M_ProgramFlashPage", 1, 2);
    files_.answer(ttf);
    form_->FPGABtn->click();
    // The erase has happened: the line says what the meter holds now.
    EXPECT_TRUE(console().last().startsWith(
        "Could not transfer FPGA - operation cancelled. The meter's FPGA image was erased and holds 0 of "))
        << console().last().toStdString();
    EXPECT_EQ(form_->ProgressGauge->value(), 0);
    // Zero-filled, so the fields checked below come from the status read.
    SFPGAInfo info{};
    ASSERT_EQ(TMeterLink::link->fpga->GetFPGAStatus(info), CResponse::rsOK);
    // After an erase and a failed transfer, the meter reports its image as not validated.
    EXPECT_EQ(info.byValidation, 0);

    // Cancelled, then a good transfer: the meter reads validated.
    files_.cancelNext();
    form_->FPGABtn->click();
    EXPECT_EQ(console().last(), "No FPGA file selected - operation cancelled");
    files_.answer(ttf);
    form_->FPGABtn->click();
    EXPECT_EQ(console().last(), "Success - New FPGA file transferred");
    // Only a successful transfer records the file name in the logic.
    EXPECT_EQ(form_->logic().sFPGAFile(), ttf);
    ASSERT_EQ(TMeterLink::link->fpga->GetFPGAStatus(info), CResponse::rsOK);
    EXPECT_EQ(info.byStatus, 1);
    EXPECT_EQ(info.byValidation, 1);
    screenshot("diagnostics-after-fpga");
}

TEST_F(DiagnosticFormTest, ApplicationFilesGoodEmptyShortAndOutOfOrder)
{
    ASSERT_TRUE(connectDorvex());
    const TEncryptSource plain;  // the meter reads pages without a key
    const std::string good = testsupport::WriteXBN(folder_, "Good.XBN", 192 * 5, 0x52, plain);
    const std::string bytes = testsupport::fileText(good);
    // Each broken file must be refused before the meter is touched: no stop, erase or page write.
    struct Bad {
        const char* name;
        std::string content;
    } bad[] = {
        {"Empty.XBN", ""},
        {"Short.XBN", bytes.substr(0, bytes.size() - 10)},
        {"Order.XBN", bytes.substr(258) + bytes.substr(0, 258)},
    };
    for (const Bad& b : bad) {
        // Counts are cleared before each file, so every check sees only that file's calls.
        sim().clearCounts();
        files_.answer(folder_.write(b.name, b.content));
        form_->AppBtn->click();
        EXPECT_EQ(console().last(), "Application file error - operation cancelled") << b.name;
        EXPECT_EQ(sim().callCount("Kiv3_2M_StopApp"), 0u) << b.name;
        EXPECT_EQ(sim().callCount("Kiv3_2M_EraseApp"), 0u) << b.name;
        EXPECT_EQ(sim().callCount("Kiv3_2M_ProgramAppPage"), 0u) << b.name;
    }
    sim().clearCounts();
    files_.answer(good);
    form_->AppBtn->click();
    EXPECT_TRUE(consoleHas("Success - New Application program transferred")) << console().join('\n').toStdString();
    EXPECT_EQ(sim().callCount("Kiv3_2M_EraseApp"), 1u);
    // The good file has 192 * 5 bytes, which give the five data pages counted here.
    EXPECT_EQ(sim().callCount("Kiv3_2M_ProgramAppPage"), 6u);  // header page and five data pages
    EXPECT_TRUE(consoleHas("App Version :3.3.82"));
    EXPECT_EQ(console().last(), "No errors");
}

// Done when: an FPGA image and an ".XBN" through the real window to the
// simulated Dorvex, which then runs the new application.
TEST_F(DiagnosticFormTest, FPGAAndApplicationReachTheDorvex)
{
    TEncryptSource keys;
    // The key made here goes to the simulated Dorvex as PageKey in hex, and the same keys write
    // the .XBN.
    keys.CreateStringBtnClick();
    ASSERT_TRUE(connectDorvex("PageKey=" + Hex(keys.byEncryptText()) + "\n"));
    files_.answer(folder_.write("New.TTF", testsupport::TTFText(5000)));
    form_->FPGABtn->click();
    ASSERT_EQ(console().last(), "Success - New FPGA file transferred");
    files_.answer(testsupport::WriteXBN(folder_, "New.XBN", 192 * 9 + 5, 0x61, keys));
    form_->AppBtn->click();
    ASSERT_TRUE(consoleHas("Success - New Application program transferred")) << console().join('\n').toStdString();
    EXPECT_TRUE(consoleHas("App Name:Dorvex"));
    // Polled with a bound of 5 rather than read once, so the meter has time to run the new
    // application.
    EXPECT_TRUE(testsupport::PumpUntil([] { return TMeterLink::BoardAppVer() == 0x3361; }, 5))
        << std::hex << TMeterLink::BoardAppVer();
}

TEST_F(DiagnosticFormTest, SettingsFileStoredAndReadBack)
{
    ASSERT_TRUE(connectDorvex());
    const std::string bcf = folder_.path() + "/stored.BCF";
    {
        // Inner scope, so the ini object and its file are done with before the window reads the
        // file.
        TMemIniFile ini(bcf);
        ASSERT_TRUE(TMeterLink::link->oConfiguration()->SaveBinaryToIni(ini));
        ASSERT_TRUE(ini.UpdateFile());
    }
    // A file that is not settings is refused and nothing is transferred.
    files_.answer(folder_.write("bad.BCF", "not a settings file"));
    form_->SettingsBtn->click();
    EXPECT_EQ(console().last(), "System Settings file error - operation cancelled");
    files_.answer(bcf);
    form_->SettingsBtn->click();
    EXPECT_EQ(console().last(), "Success - New System Settings transferred and stored");
    ASSERT_FALSE(files_.requests.empty());
    // The last file question offered *.BSF files.
    EXPECT_NE(files_.requests.back().filter.find("*.BSF"), std::string::npos);
}

TEST_F(DiagnosticFormTest, DiagnosticLoggingStartedStoppedAndEndedWhileHidden)
{
    ASSERT_TRUE(connectDorvex());
    dataLog_->FilenameEdit->SetsFileName(folder_.path() + "/diag.XLF");
    ScriptedModalRunner runner;
    // Plays the user starting the log in the data logging dialog, and returns the dialog's result
    // to the window.
    const auto accept = [](QDialog& d) {
        auto& dlg = dynamic_cast<TDataLoggingDlg&>(d);
        dlg.StartLogBtn->click();
        return dlg.result();
    };
    runner.then(accept);
    form_->ConfigLogBtn->click();
    ASSERT_TRUE(form_->logic().bLogging()) << services_->prompt.last().text;
    EXPECT_TRUE(form_->LogBtn->isEnabled());
    EXPECT_FALSE(form_->ConfigLogBtn->isEnabled());
    // Three waveform notifications stand in for the meter's samples.
    for (int i = 0; i < 3; ++i)
        TMeterLink::notifyListeners(nWaveForm);
    EXPECT_TRUE(testsupport::PumpUntil([this] { return form_->statusPanelText(2).startsWith("Log Smpl "); }, 5));
    EXPECT_FALSE(form_->statusPanelText(3).isEmpty());
    form_->LogBtn->click();
    EXPECT_FALSE(form_->logic().bLogging());
    EXPECT_FALSE(dataLog_->bLogfileOpen());
    // The status panel is read only after pending events have run.
    QCoreApplication::processEvents();
    EXPECT_EQ(form_->statusPanelText(2), "Logfile Stored");
    EXPECT_TRUE(form_->ConfigLogBtn->isEnabled());

    // Started again, then the window hides: that ends it, and shown again
    // the window says so.
    dataLog_->FilenameEdit->SetsFileName(folder_.path() + "/diag2.XLF");
    runner.then(accept);
    form_->ConfigLogBtn->click();
    ASSERT_TRUE(dataLog_->bLogfileOpen());
    // Hiding the window while it logs, then sending a notification, ends the log and closes its
    // file.
    form_->hide();
    TMeterLink::notifyListeners(nWaveForm);
    EXPECT_FALSE(form_->logic().bLogging());
    EXPECT_FALSE(dataLog_->bLogfileOpen());
    form_->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(form_->statusPanelText(2), "Logfile Stored");
    EXPECT_TRUE(form_->ConfigLogBtn->isEnabled());
    EXPECT_FALSE(form_->LogBtn->isEnabled());

    // A rejected dialog leaves logging off.
    runner.then([](QDialog&) { return int(QDialog::Rejected); });
    form_->ConfigLogBtnClick();
    EXPECT_FALSE(form_->logic().bLogging());
    EXPECT_FALSE(form_->LogBtn->isEnabled());
}

// The window in the program: its Restart resets the meter through the main
// window's reset, and the program connects to the meter again.
class DiagnosticsInProgram : public testsupport::ProgramInWorld {};

TEST_F(DiagnosticsInProgram, RestartResetsTheMeter)
{
    start();
    // Traces of settings reads are counted before the restart; a higher count later shows the
    // program has read the meter again.
    const auto reads = testsupport::sharedTraces().count("successfully retrieved settings in connectTimerTimer");
    sim().clearCounts();
    // Opens the diagnostics window through the main window, so Restart goes through the main
    // window's reset.
    window_->DiagToolsBtnClick();
    forms_.diagnosticForm->RestartBtnClick();
    EXPECT_EQ(sim().callCount("Kiv3_3.ResetSystem"), 1u);
    EXPECT_TRUE(forms_.diagnosticForm->consoleLines().contains(QStringLiteral("Resetting meter...")));
    // The meter's restart on a clock ten times as fast.
    ASSERT_NO_FATAL_FAILURE(setClockRate(kStartClockRate));
    EXPECT_TRUE(pumpUntil(
        [&] {
            return testsupport::sharedTraces().count("successfully retrieved settings in connectTimerTimer") > reads &&
                   TMeterLink::valid();
        },
        30))
        << "the program did not connect again";
    // The meter's clock goes back to real time after the wait.
    setClockRate(1.0);
}

}  // namespace
