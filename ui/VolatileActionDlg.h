// The store / undo / cancel dialog ("Choose action"): what to do with
// settings that the meter holds in its RAM only or that differ from it.
// Each button sets volatileAction and closes the dialog with the OK
// result; closing it otherwise leaves vaCancel.
//
//     VolatileActionDlgForm->Label1->setText("Changes not yet saved");
//     VolatileActionDlgForm->volatileAction = cVolatileAction::vaCancel;
//     runModal(*VolatileActionDlgForm);       // through the dialog service
//     switch (VolatileActionDlgForm->volatileAction) ...
//
// Made once at start-up and reused; main thread only.
#pragma once

#include "ui/logic/InterfaceFrameLogic.h"

#include <QDialog>

class QLabel;
class QPushButton;

class TVolatileActionDlgForm : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* Caption = "Choose action";

    explicit TVolatileActionDlgForm(QWidget* parent = nullptr);
    ~TVolatileActionDlgForm() override;

    // Puts `message` in the label, runs the dialog modally and answers the
    // choice (vaCancel when it was closed without one).
    cVolatileAction ask(const std::string& message);

    cVolatileAction volatileAction = cVolatileAction::vaCancel;
    QLabel* Label1 = nullptr;
    QPushButton* btStore = nullptr;
    QPushButton* btrestore = nullptr;
    QPushButton* btCancel = nullptr;

private:
    void choose(cVolatileAction action);
};

// The program's dialog (null before it is made and after it is gone).
extern TVolatileActionDlgForm* VolatileActionDlgForm;
