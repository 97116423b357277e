// The "Diagnostic Data Log Filename" dialog in the real program against the
// simulated world, on its first use (no file kept from an earlier run): a
// plain name goes to the default folder beside the program, as the data
// logging page's does, and the file dialog opens there. The ".XLF" log
// with two cables: it keeps to the meter it started on.
#include "core/DataLogFiles.h"
#include "core/MeterLink.h"
#include "core/ScramblerKeys.h"
#include "platform/Platform.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TempFolder.h"
#include "tests/support/qt/ProgramInWorld.h"
#include "ui/DataLogDialog.h"
#include "ui/SystemDiagnostics.h"
#include "ui/controls/DqLists.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QToolButton>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

class DataLogDialogInWindow : public testsupport::ProgramInWorld {
protected:
    // The diagnostic data log started on `file` from the diagnostics window.
    void startXlf(const std::string& file)
    {
        TDiagnosticForm& diagnostics = *forms_.diagnosticForm;
        ASSERT_TRUE(diagnosticsShown());
        ScriptedModalRunner runner;
        runner.then([&](QDialog& d) {
            auto& dlg = dynamic_cast<TDataLoggingDlg&>(d);
            dlg.FilenameEdit->SetsFileName(file);
            dlg.StartLogBtn->click();
            return dlg.result();
        });
        diagnostics.ConfigLogBtn->click();
        ASSERT_TRUE(forms_.dataLoggingDlg->bLogfileOpen()) << prompt_.last().text;
    }
    // Measurements come once a second of the meter's time: the world runs
    // five times as fast while a test waits for them.
    bool pumpWorldUntil(const std::function<bool()>& done, double worldSeconds)
    {
        setClockRate(5.0);
        const bool met = pumpUntil(done, worldSeconds / 5.0);
        setClockRate(1.0);
        return met;
    }
    int records() const { return forms_.dataLoggingDlg->iLogCount(); }
    // The flow (litres per second) of each record of the log, read back.
    std::vector<float> recordedFlows(const std::string& file)
    {
        std::vector<float> flows;
        const std::string text = folder_.read(std::filesystem::path(file).filename().string());
        const std::string format = XlfFormatLine(sizeof(SMeasurementExt)) + "\r\n";
        std::size_t at = text.find(format);
        EXPECT_NE(at, std::string::npos) << "no header";
        if (at == std::string::npos)
            return flows;
        for (at += format.size(); at < text.size();) {
            const std::size_t end = text.find("\r\n", at);
            EXPECT_NE(end, std::string::npos) << "a record without its line end";
            if (end == std::string::npos)
                break;
            TScrambler reader(ScramblerKeys().byDiagnosticLogKey);
            std::uint32_t key = 0;
            int ms = 0;
            std::vector<std::uint8_t> bytes;
            EXPECT_TRUE(XlfReadRecordLine(std::string_view(text).substr(at, end - at), &reader, key, ms, bytes));
            if (bytes.size() != sizeof(SMeasurementExt))
                break;
            SMeasurementExt m;
            std::memcpy(&m, bytes.data(), sizeof m);
            flows.push_back(m.Info.fFlowLPS);
            at = end + 2;
        }
        return flows;
    }

    testsupport::TempFolder folder_;
};

TEST_F(DataLogDialogInWindow, APlainNameOnFirstUseLogsIntoTheDefaultFolder)
{
    start();
    TDataLoggingDlg& dialog = *forms_.dataLoggingDlg;
    ASSERT_TRUE(dialog.FilenameEdit->sFileName().empty()) << "a file kept from an earlier run";
    EXPECT_EQ(dialog.FilenameEdit->InitialDir(), platform::writableProgramFolder() + "/XLF/");

    testsupport::TempFolder folder;
    const std::string xlf = folder.file("XLF");
    dialog.setDefaultFolder(xlf);
    {
        // The file dialog opens in it, made first.
        ScriptedFileDialogs files;
        files.cancelNext();
        dialog.FilenameEdit->RightButtonClick();
        ASSERT_EQ(files.requests.size(), 1u);
        EXPECT_EQ(files.requests[0].initialDir, xlf + "/");
        EXPECT_TRUE(std::filesystem::is_directory(xlf));
        std::filesystem::remove(xlf);
    }

    TDiagnosticForm& diagnostics = *forms_.diagnosticForm;
    diagnostics.show();
    ScriptedModalRunner runner;
    runner.then([this](QDialog& d) {
        auto& shown = dynamic_cast<TDataLoggingDlg&>(d);
        typeInto(shown.FilenameEdit, QStringLiteral("diag"));
        shown.StartLogBtn->click();
        return shown.result();
    });
    diagnostics.ConfigLogBtn->click();
    ASSERT_TRUE(dialog.bLogfileOpen()) << prompt_.last().text;
    EXPECT_TRUE(prompt_.empty()) << prompt_.firstText();
    EXPECT_EQ(dialog.logic().logFileName(), xlf + "/diag.XLF");
    EXPECT_EQ(dialog.FilenameEdit->sFileName(), xlf + "/diag.XLF");
    EXPECT_EQ(dialog.FilenameEdit->text().toStdString(), "diag.XLF");

    setClockRate(kStartClockRate);
    const bool logged = pumpUntil([&] { return dialog.iLogCount() >= 1; }, 10);
    setClockRate(1.0);
    EXPECT_TRUE(logged) << "no record";
    diagnostics.LogBtn->click();
    EXPECT_FALSE(dialog.bLogfileOpen());
    const std::string text = folder.read("XLF/diag.XLF");
    EXPECT_NE(text.find(":LOGGING START ================\r\n"), std::string::npos);
    EXPECT_NE(text.find(XlfFormatLine(sizeof(SMeasurementExt)) + "\r\n"), std::string::npos);
}

// The log belongs to the meter it started on. A re-plug of its cable brings
// the same meter back: the log goes on. With two cables, the logging
// meter's cable pulled, the program goes over to the other cable by itself:
// the log stops before the first record from there, and says which meters,
// also when the meter behind the other cable is the same one.
TEST_F(DataLogDialogInWindow, TheXlfLogKeepsToTheMeterItStartedOn)
{
    const struct {
        const char* name;
        const char* otherMeterSerial;
        const char* told;
        bool replugFirst;
    } cases[] = {
        {"other", "MLUM0777", "another meter is now connected (cable FTLUM777, meter MLUM0777)", true},
        {"same", "MLUM0001", "the same meter (meter MLUM0001) is now behind another cable (FTLUM777)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string world = std::string("[cable 1]\nFamily=Lumetto\nMeterSerial=MLUM0001\nFlow=0.25\nRipple=0\n"
                                              "[cable 2]\nFamily=Lumetto\nSerial=FTLUM777\nMeterSerial=") +
                                  c.otherMeterSerial + "\nFlow=0.5\nRipple=0\nPlugged=0\n";
        if (&c == &cases[0])
            start(world.c_str());
        else
            restart(world.c_str());
        ASSERT_FALSE(HasFatalFailure());
        const std::string file = folder_.file(std::string(c.name) + ".XLF");
        ASSERT_NO_FATAL_FAILURE(startXlf(file));
        TDiagnosticForm& diagnostics = *forms_.diagnosticForm;
        ASSERT_TRUE(pumpWorldUntil([&] { return records() >= 2; }, 10)) << "no records";

        if (c.replugFirst) {
            // Its own cable pulled and plugged again: the same meter, the log
            // goes on.
            ASSERT_EQ(sim().plug(0, 0), 0);
            ASSERT_TRUE(pumpUntil([] { return !TMeterLink::connected; }, 10));
            const int beforeReplug = records();
            ASSERT_EQ(sim().plug(0, 1), 0);
            ASSERT_TRUE(pumpWorldUntil([&] { return records() >= beforeReplug + 3; }, 40))
                << "no records after the re-plug: " << prompt_.last().text;
            EXPECT_TRUE(forms_.dataLoggingDlg->bLogfileOpen());
            EXPECT_EQ(prompt_.count("Diagnostic data logging has been stopped"), 0) << prompt_.last().text;
        }

        const int beforeSwap = records();
        ASSERT_EQ(sim().plug(1, 1), 0);
        ASSERT_EQ(sim().plug(0, 0), 0);
        ASSERT_TRUE(pumpWorldUntil([&] { return !forms_.dataLoggingDlg->bLogfileOpen(); }, 60))
            << "logging goes on: " << records() << " records";
        ASSERT_TRUE(waitFor([&] { return !diagnostics.LogBtn->isEnabled() && diagnostics.ConfigLogBtn->isEnabled(); }));
        const std::string told = prompt_.last().text;
        EXPECT_EQ(told.rfind("Diagnostic data logging has been stopped: the log was started on the meter "
                             "(cable FTLUM001, meter MLUM0001) and ",
                             0),
                  0u)
            << told;
        EXPECT_NE(told.find(c.told), std::string::npos) << told;
        EXPECT_TRUE(prompt_.last().onMainThread);
        EXPECT_EQ(diagnostics.statusPanelText(2), "Log stopped");
        // The other meter's measurements keep coming; none of them is logged.
        ASSERT_TRUE(pumpWorldUntil(
            [] { return TMeterLink::valid() && TMeterLink::latestMeasurementCopy().Info.fFlowLPS == 0.5f; }, 20));
        ASSERT_TRUE(nextReportsShown(12));
        const std::vector<float> flows = recordedFlows(file);
        EXPECT_GE(static_cast<int>(flows.size()), beforeSwap);
        EXPECT_EQ(static_cast<int>(flows.size()), records());
        for (std::size_t i = 0; i < flows.size(); ++i)
            EXPECT_EQ(flows[i], 0.25f) << "record " << i + 1 << " of " << flows.size();
    }
}

}  // namespace
