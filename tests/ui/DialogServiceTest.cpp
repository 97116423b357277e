/*
 * Checks how dialogs are run in the tests. A modal run with no scripted runner is rejected on the
 * offscreen platform. QtFileDialogs turns a FileDialogRequest into a QFileDialog and hands it to
 * ScriptedModalRunner, whose script reads what the service set and picks the answer.
 * ScriptedFileDialogs answers platform::chooseFile calls in queue order and records each request.
 */
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TempFolder.h"
#include "ui/DialogService.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>

namespace {

// The QApplication comes from tests/support/qt, made before the first test.
using DialogService = testing::Test;

TEST_F(DialogService, AModalRunWithoutARunnerIsRejectedOnAHeadlessDisplay)
{
    // Rejection is only expected headless, so the test stops here on any other platform.
    ASSERT_EQ(QGuiApplication::platformName(), QLatin1String("offscreen"));
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Choose action"));
    EXPECT_EQ(runModal(dialog), QDialog::Rejected);
}

TEST_F(DialogService, TheQtFileDialogCarriesTheRequestAndAnswersTheChosenFile)
{
    const testsupport::TempFolder folder;
    QtFileDialogs service;
    ScriptedModalRunner runner;
    QString title, label, suffix, selectedFilter, directory;
    QStringList filters;
    // The script runs in place of the modal loop: it records what the service put on the dialog,
    // chooses "run1" and accepts.
    runner.then([&](QDialog& dialog) {
        auto& fileDialog = dynamic_cast<QFileDialog&>(dialog);
        title = fileDialog.windowTitle();
        label = fileDialog.labelText(QFileDialog::Accept);
        suffix = fileDialog.defaultSuffix();
        filters = fileDialog.nameFilters();
        selectedFilter = fileDialog.selectedNameFilter();
        directory = fileDialog.directory().absolutePath();
        fileDialog.selectFile(QStringLiteral("run1"));
        return int(QDialog::Accepted);
    });

    platform::FileDialogRequest request;
    request.kind = platform::FileDialogKind::Save;
    request.title = "Select or Create Log File ...";
    // Each "label|pattern" pair becomes a Qt name filter "label (pattern)". A filterIndex of 2
    // selects the second pair, "All files (*.*)", and the same index comes back in the result.
    request.filter = "Exported Data Files|*.CSV|All files|*.*";
    request.filterIndex = 2;
    request.defaultExt = "CSV";
    request.initialDir = folder.path();
    request.okLabel = "Select";
    const platform::FileDialogResult result = service.choose(request);

    EXPECT_EQ(title, QStringLiteral("Select or Create Log File ..."));
    EXPECT_EQ(label, QStringLiteral("Select"));
    EXPECT_EQ(suffix, QStringLiteral("CSV"));
    EXPECT_EQ(filters, (QStringList {QStringLiteral("Exported Data Files (*.CSV)"), QStringLiteral("All files (*.*)")}));
    EXPECT_EQ(selectedFilter, QStringLiteral("All files (*.*)"));
    EXPECT_EQ(directory, QDir(QString::fromStdString(folder.path())).absolutePath());
    ASSERT_TRUE(result.accepted);
    // The default suffix is added to the chosen name: "run1" becomes "run1.CSV" inside the initial
    // folder.
    EXPECT_EQ(result.fileName, QDir(QString::fromStdString(folder.path())).absoluteFilePath(QStringLiteral("run1.CSV")).toStdString());
    EXPECT_EQ(result.filterIndex, 2);
    EXPECT_EQ(runner.ran.size(), 1u);
}

TEST_F(DialogService, ACancelledFileDialogAnswersNothing)
{
    QtFileDialogs service;
    ScriptedModalRunner runner;  // no script: the run is rejected
    platform::FileDialogRequest request;
    request.title = "Load FPGA configuration file";
    request.fileName = "/nowhere/image.TTF";
    EXPECT_FALSE(service.choose(request).accepted);
}

TEST_F(DialogService, ScriptedFileDialogsAnswerInOrderAndKeepTheRequests)
{
    ScriptedFileDialogs dialogs;
    dialogs.answer("/tmp/a");
    dialogs.cancelNext();
    platform::FileDialogRequest request;
    request.defaultExt = ".XLF";
    // A leading dot in defaultExt is not doubled: "/tmp/a" becomes "/tmp/a.XLF".
    EXPECT_EQ(platform::chooseFile(request).fileName, "/tmp/a.XLF");
    EXPECT_FALSE(platform::chooseFile(request).accepted);
    // With the queue used up, a further call is also not accepted.
    EXPECT_FALSE(platform::chooseFile(request).accepted);
    // Requests are kept for every call, the cancelled ones included.
    EXPECT_EQ(dialogs.requests.size(), 3u);
}

}  // namespace
