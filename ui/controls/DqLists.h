// An edit box with a button that opens a folder, open or save dialog
// (`TDqFilenameEdit`) and keeps the full file name behind the text it
// shows.
//
//     auto* edit = new TDqFilenameEdit(parent);
//     edit->SetFileType(CFileType::ftSaveFile);
//     edit->SetInitialDir("/home/op/Logs");
//     edit->SetDefaultExt("CSV");
//     edit->SetFilter("Data log|*.CSV|All files|*.*");
//     edit->OnSelectFilename = [](QObject*) { ... edit->sFileName() ... };
//
// The dialog goes through the platform's file-dialog service
// (platform::chooseFile), so a headless run never waits on one. A folder
// and a name are joined with exactly one "/"; a default extension given
// with or without its leading dot is appended as "." + extension. Main
// thread only.
#pragma once

#include <QLineEdit>

#include <functional>
#include <string>
#include <utility>
#include <vector>

class QAction;

enum class CFileType : std::uint8_t { ftFolder, ftOpenFile, ftSaveFile };

class TDqFilenameEdit : public QLineEdit {
    Q_OBJECT
public:
    using TNotifyEvent = std::function<void(QObject* Sender)>;
    // Called before the dialog with bContinue True; set it False to keep the
    // dialog closed.
    using TExecOpenDialogEvent = std::function<void(QObject* Sender, bool& bContinue)>;

    explicit TDqFilenameEdit(QWidget* AOwner = nullptr);
    ~TDqFilenameEdit() override;

    TExecOpenDialogEvent OnBeforeDialog;
    TExecOpenDialogEvent OnAfterDialog;  // kept, never called
    TNotifyEvent OnDropFiles;            // kept, never called
    TNotifyEvent OnSelectFilename;       // a name was chosen in the dialog
    TNotifyEvent OnEdited;               // a typed name was taken

    const std::string& sFileName() const { return FsFileName; }
    // The full name; the text shows it trimmed (ShowFullPath) or its file
    // name part; InitialDir becomes its folder.
    void SetsFileName(const std::string& name);

    const std::string& InitialDir() const { return FInitialDir; }
    void SetInitialDir(const std::string& dir) { FInitialDir = dir; }
    const std::string& DefaultExt() const { return FDefaultExt; }
    void SetDefaultExt(const std::string& ext) { FDefaultExt = ext; }
    const std::string& DialogTitle() const { return FDialogTitle; }
    void SetDialogTitle(const std::string& title) { FDialogTitle = title; }
    const std::string& Filter() const { return FFilter; }
    void SetFilter(const std::string& filter) { FFilter = filter; }
    CFileType FileType() const { return FFileType; }
    // The button shows a folder, open-file or save-file image.
    void SetFileType(CFileType type);
    bool ShowFullPath() const { return FShowFullPath; }
    void SetShowFullPath(bool show) { FShowFullPath = show; }
    bool AcceptFiles() const { return FAcceptFiles; }
    void SetAcceptFiles(bool accept) { FAcceptFiles = accept; }

    // The right button's click: the dialog (see the header comment).
    void RightButtonClick();
    // Leaving the control after typing: a non-empty text becomes the file
    // name (in InitialDir when it has no folder, with the default extension
    // when it has none), then OnEdited.
    void EditFinished();

    // The file types of the filter: (display name, mask) pairs, trimmed; a
    // display name without its mask is dropped.
    static std::vector<std::pair<std::string, std::string>> FileTypes(const std::string& filter);
    // `folder` and `name` joined with exactly one "/" (an empty folder gives
    // the name alone).
    static std::string JoinPath(const std::string& folder, const std::string& name);
    // The folder part of a path with its closing "/" ("" when none).
    static std::string FolderOf(const std::string& path);
    static bool HasFolder(const std::string& path);

    QAction* RightButton() const { return rightButton_; }

private:
    bool FAcceptFiles = false;
    std::string FInitialDir;
    std::string FDialogTitle;
    std::string FDefaultExt;
    std::string FFilter;
    std::string FsFileName;
    CFileType FFileType = CFileType::ftFolder;
    bool FShowFullPath = false;
    QAction* rightButton_ = nullptr;
};
