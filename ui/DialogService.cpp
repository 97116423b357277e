/*
 * Sends every modal dialog run through one entry point and builds the program's file dialogs on
 * top of it. runModal hands the dialog to an installed runner when there is one; without one it
 * refuses at once on a headless display, else calls exec(). QtFileDialogs::choose turns a platform
 * request into a non-native QFileDialog, runs it through runModal, and maps the answer back, with
 * filter numbers 1-based. installQtFileDialogs registers a single function-local instance with the
 * platform layer.
 */
#include "ui/DialogService.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStringList>

#include <atomic>
#include <cstdio>

namespace {

// The installed runner is not owned, and null means none. It is atomic so an install and a read
// never tear, though runs stay on the main thread.
std::atomic<ModalRunner*> installedRunner {nullptr};

bool headlessPlatform()
{
    const QString name = QGuiApplication::platformName();
    return name == QLatin1String("offscreen") || name == QLatin1String("minimal");
}

QString fromUtf8(const std::string& text)
{
    // The explicit size carries the whole string, so a zero byte inside it does not cut the text
    // short.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QtFileDialogs& qtFileDialogs()
{
    // The instance is made on first use and lives until exit, so the pointer handed to the
    // platform stays valid after installQtFileDialogs returns.
    static QtFileDialogs instance;
    return instance;
}

}  // namespace

void setModalRunner(ModalRunner* runner)
{
    installedRunner.store(runner);
}

int runModal(QDialog& dialog)
{
    // An installed runner wins even on a headless platform, so a test can answer the dialog there.
    if (ModalRunner* runner = installedRunner.load())
        return runner->run(dialog);
    if (headlessPlatform()) {
        std::fprintf(stderr, "Dialog \"%s\" not run: no operator on a headless display\n",
                     dialog.windowTitle().toUtf8().constData());
        return QDialog::Rejected;
    }
    return dialog.exec();
}

platform::FileDialogResult QtFileDialogs::choose(const platform::FileDialogRequest& request)
{
    QFileDialog dialog(QApplication::activeWindow(), fromUtf8(request.title));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    switch (request.kind) {
    case platform::FileDialogKind::Open:
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        break;
    case platform::FileDialogKind::Save:
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        break;
    case platform::FileDialogKind::Folder:
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        break;
    }

    const auto pairs = platform::parseFileFilter(request.filter);
    QStringList filters;
    for (const auto& [description, pattern] : pairs) {
        QString patterns = fromUtf8(pattern);
        // Qt separates the patterns of one name filter with spaces, so "Text (*.txt;*.csv)"
        // becomes "Text (*.txt *.csv)".
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        filters << fromUtf8(description) + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        // The request counts filters from 1. An index of 0, or 5 with three filters, falls back to
        // the first.
        const int index = request.filterIndex >= 1 && request.filterIndex <= filters.size() ? request.filterIndex : 1;
        dialog.selectNameFilter(filters.at(index - 1));
    }

    QString ext = fromUtf8(request.defaultExt);
    // setDefaultSuffix wants the suffix without a dot, so ".csv" and "..csv" both become "csv".
    while (ext.startsWith(QLatin1Char('.')))
        ext.remove(0, 1);
    if (!ext.isEmpty())
        dialog.setDefaultSuffix(ext);

    const QFileInfo proposed(fromUtf8(request.fileName));
    QString folder = fromUtf8(request.initialDir);
    // A proposed name that carries a folder overrides initialDir. QFileInfo reports a bare name's
    // path as ".", so that case keeps initialDir.
    if (!request.fileName.empty() && proposed.path() != QLatin1String("."))
        folder = proposed.path();
    if (!folder.isEmpty() && QDir(folder).exists())
        dialog.setDirectory(folder);
    if (!request.fileName.empty())
        dialog.selectFile(proposed.fileName());
    if (!request.okLabel.empty())
        dialog.setLabelText(QFileDialog::Accept, fromUtf8(request.okLabel));

    platform::FileDialogResult result;
    // A cancelled dialog still answers the request's own filter index, with accepted left false.
    result.filterIndex = request.filterIndex;
    if (runModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return result;
    result.accepted = true;
    result.fileName = dialog.selectedFiles().constFirst().toStdString();
    // Only Open and Save results get the default extension added; a chosen folder is left as
    // picked.
    if (request.kind != platform::FileDialogKind::Folder)
        result.fileName = platform::applyDefaultExtension(result.fileName, request.defaultExt);
    const int chosen = static_cast<int>(filters.indexOf(dialog.selectedNameFilter()));
    // indexOf gives -1 when no filter is selected or there are none, and the request's index then
    // stands.
    if (chosen >= 0)
        result.filterIndex = chosen + 1;
    return result;
}

void installQtFileDialogs()
{
    platform::setFileDialogs(&qtFileDialogs());
}

void uninstallQtFileDialogs()
{
    platform::setFileDialogs(nullptr);
}
