// The two services through which every window of the program opens a modal
// dialog, so that no dialog can block a headless test:
//  - file dialogs (platform::chooseFile): the Qt implementation below is a
//    non-native QFileDialog, so the windows' own button texts can be set;
//  - modal runs of the program's own dialogs (runModal): the program's
//    runner calls exec(); tests install a scripted runner that drives or
//    answers the dialog instead.
// Without a runner installed, runModal answers Rejected on the headless
// platforms ("offscreen", "minimal") instead of waiting for an operator who
// is not there. Main thread only.
#pragma once

#include "platform/Platform.h"

class QDialog;
class QWidget;

class ModalRunner {
public:
    virtual ~ModalRunner() = default;
    // Runs `dialog` modally and answers its result (QDialog::Accepted,
    // QDialog::Rejected or a value the dialog set with done()).
    virtual int run(QDialog& dialog) = 0;
};

// Installs the runner (not owned); null restores the default.
void setModalRunner(ModalRunner* runner);
int runModal(QDialog& dialog);

// A QFileDialog per request, parented to the active window, run through
// runModal.
class QtFileDialogs final : public platform::FileDialogs {
public:
    platform::FileDialogResult choose(const platform::FileDialogRequest& request) override;
};

// Installs QtFileDialogs as the platform's file-dialog service; null
// restores the platform's fallback.
void installQtFileDialogs();
void uninstallQtFileDialogs();
