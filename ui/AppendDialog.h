// The question "File already exists" (`TAppendDlg`) that both data logs ask
// before they write to a file that is there already: Append, Overwrite or
// Cancel. The form has no code of its own: each button closes it with its
// result, the text is the asker's.
//
//     switch (AskExistingFile(ExistingFileQuestion(name))) ...   // runs the program's dialog
//
// Made once at start-up and reused; run through the dialog service
// (runModal), so a headless test answers it. Main thread only.
#pragma once

#include "ui/logic/DataLogPageLogic.h"

#include <QDialog>

class QLabel;
class QPushButton;

class TAppendDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* Caption = "File already exists";
    // The buttons' results (the window system's Yes and No).
    static constexpr int AppendResult = 6;
    static constexpr int OverwriteResult = 7;

    explicit TAppendDlg(QWidget* parent = nullptr);
    ~TAppendDlg() override;

    // Shows `text`, runs the dialog modally and answers the button pressed
    // (Cancel also for closing it otherwise). Without `appendOffered` the
    // Append button is hidden and Cancel is the default button: a file that
    // cannot be appended to is overwritten only by a click.
    CExistingFileAnswer ask(const std::string& text, bool appendOffered = true);

    QLabel* InfoLabel = nullptr;
    QPushButton* AppendButton = nullptr;
    QPushButton* OverwriteBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
};

// The program's dialog (null before it is made and after it is gone).
extern TAppendDlg* AppendDlg;

// The program's dialog asks; without one a dialog made for the question
// does.
CExistingFileAnswer AskExistingFile(const std::string& text, bool appendOffered = true);
