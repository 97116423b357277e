/*
 * Runs a line edit that holds a file or folder name, with a trailing button that opens the
 * platform's file dialog. The full name lives in FsFileName while the edit shows either it or only
 * its last part, and FInitialDir follows the name's folder. Both the button and a finished edit
 * end in SetsFileName and then call their own handler; paths are split at '/' only.
 */
#include "ui/controls/DqLists.h"
#include "ui/controls/ToolIcons.h"

#include "core/DqtUtils.h"
#include "platform/Platform.h"

#include <QAction>

namespace {

QString FromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string FileNamePart(const std::string& path)
{
    // "logs/day/a.csv" gives "a.csv"; a name without a slash is returned whole.
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

TDqFilenameEdit::TDqFilenameEdit(QWidget* AOwner) : QLineEdit(AOwner)
{
    setObjectName(QStringLiteral("DqFilenameEdit"));
    rightButton_ = addAction(QIcon(), QLineEdit::TrailingPosition);
    rightButton_->setObjectName(QStringLiteral("RightButton"));
    rightButton_->setEnabled(true);
    rightButton_->setVisible(true);
    // The button must exist before this call, which sets its icon and hint; a new edit starts as a
    // folder chooser.
    SetFileType(CFileType::ftFolder);
    connect(rightButton_, &QAction::triggered, this, &TDqFilenameEdit::RightButtonClick);
    connect(this, &QLineEdit::editingFinished, this, &TDqFilenameEdit::EditFinished);
}

TDqFilenameEdit::~TDqFilenameEdit() = default;

void TDqFilenameEdit::SetFileType(CFileType type)
{
    FFileType = type;
    TToolIcon image = TToolIcon::Folder;
    const char* hint = "Choose a folder";
    if (type == CFileType::ftOpenFile) {
        image = TToolIcon::Open;
        hint = "Choose a file to open";
    } else if (type == CFileType::ftSaveFile) {
        image = TToolIcon::Save;
        hint = "Choose a file to save";
    }
    rightButton_->setIcon(ToolIcon(image));
    rightButton_->setToolTip(QString::fromLatin1(hint));
}

bool TDqFilenameEdit::HasFolder(const std::string& path)
{
    return path.find('/') != std::string::npos;
}

std::string TDqFilenameEdit::FolderOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    // The folder keeps its trailing slash: "logs/a.csv" gives "logs/", and a bare name gives an
    // empty folder.
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string TDqFilenameEdit::JoinPath(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    std::string joined = folder;
    // Trailing slashes are dropped but a lone "/" is kept, and the name's leading slashes are
    // skipped, so "logs//" and "/a.csv" join to "logs/a.csv", while "/" and "a.csv" give "/a.csv".
    while (joined.size() > 1 && joined.back() == '/')
        joined.pop_back();
    std::size_t start = 0;
    while (start < name.size() && name[start] == '/')
        ++start;
    if (joined.back() != '/')
        joined += '/';
    return joined + name.substr(start);
}

std::vector<std::pair<std::string, std::string>> TDqFilenameEdit::FileTypes(const std::string& filter)
{
    std::vector<std::pair<std::string, std::string>> types;
    std::string rest = Trim(filter);
    while (!rest.empty()) {
        std::string name, afterName, mask;
        // Each turn takes a name and then a mask off the front of the filter; a pair whose mask is
        // empty is dropped.
        SplitTrimmed(rest, "|", name, afterName);
        SplitTrimmed(afterName, "|", mask, rest);
        if (!mask.empty())
            types.emplace_back(name, mask);
    }
    return types;
}

void TDqFilenameEdit::SetsFileName(const std::string& name)
{
    FsFileName = name;
    // The shown text is trimmed or cut to the file name, while FsFileName keeps the name exactly
    // as given.
    setText(FromUtf8(FShowFullPath ? Trim(name) : FileNamePart(name)));
    FInitialDir = FolderOf(name);
}

void TDqFilenameEdit::RightButtonClick()
{
    // The before-dialog handler can set bContinue to false to keep the dialog from opening.
    if (OnBeforeDialog) {
        bool bContinue = true;
        OnBeforeDialog(this, bContinue);
        if (!bContinue)
            return;
    }
    platform::FileDialogRequest request;
    switch (FFileType) {
    case CFileType::ftFolder: request.kind = platform::FileDialogKind::Folder; break;
    case CFileType::ftOpenFile: request.kind = platform::FileDialogKind::Open; break;
    case CFileType::ftSaveFile: request.kind = platform::FileDialogKind::Save; break;
    }
    request.title = FDialogTitle;
    request.okLabel = "Select";
    request.initialDir = FInitialDir;
    request.defaultExt = FDefaultExt;

    // An empty edit starts the dialog on the stored name, and a typed bare name is placed in the
    // current folder.
    const std::string typed = Trim(text().toStdString());
    if (typed.empty())
        request.fileName = FsFileName;
    else if (HasFolder(typed))
        request.fileName = typed;
    else
        request.fileName = JoinPath(FInitialDir, typed);

    for (const auto& [name, mask] : FileTypes(FFilter)) {
        if (!request.filter.empty())
            request.filter += '|';
        request.filter += name + "|" + mask;
    }
    request.filterIndex = 1;

    const platform::FileDialogResult result = platform::chooseFile(request);
    if (!result.accepted)
        return;
    std::string chosen = result.fileName;
    // The default extension is added only for files and only when the user kept the first file
    // type, the one filterIndex 1 preselects.
    if (FFileType != CFileType::ftFolder && result.filterIndex == 1)
        chosen = platform::applyDefaultExtension(chosen, FDefaultExt);
    SetsFileName(chosen);
    if (OnSelectFilename)
        OnSelectFilename(this);
}

void TDqFilenameEdit::EditFinished()
{
    // editingFinished also fires when the edit loses the focus; only a change the user typed is
    // taken, and clearing the flag keeps a later signal for the same text from running this again.
    if (!isModified())
        return;
    setModified(false);
    const std::string typed = Trim(text().toStdString());
    // An emptied edit keeps the stored name, yet OnEdited is still called.
    if (!typed.empty()) {
        std::string name = HasFolder(typed) ? typed : JoinPath(FInitialDir, typed);
        // Unlike the dialog's path, a typed name always gets the default extension whenever one is
        // set.
        if (!FDefaultExt.empty())
            name = platform::applyDefaultExtension(name, FDefaultExt);
        SetsFileName(name);
    }
    if (OnEdited)
        OnEdited(this);
}
