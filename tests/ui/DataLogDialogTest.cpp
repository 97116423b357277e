// The "Diagnostic Data Log Filename" dialog in the real program against the
// simulated world, on its first use (no file kept from an earlier run): a
// plain name goes to the default folder beside the program, as the data
// logging page's does, and the file dialog opens there.
#include "core/DataLogFiles.h"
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

#include <filesystem>
#include <string>

namespace {

class DataLogDialogInWindow : public testsupport::ProgramInWorld {};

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

}  // namespace
