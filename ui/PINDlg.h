// The PIN entry dialog (TPINForm): the caller sets `Process` and `wPIN`,
// runs it through runModal (ui/DialogService.h) and reads `wPIN` after an
// OK result. The decisions are TPinDialogLogic's (ui/logic/PinOperations.h);
// both edits are emptied on every showing and echo no digits.
// Main thread only.
#pragma once

#include "ui/logic/PinOperations.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

class TPINForm : public QDialog {
    Q_OBJECT
public:
    explicit TPINForm(QWidget* parent = nullptr);

    PINProcess& Process() { return logic_.Process; }
    std::uint16_t& wPIN() { return logic_.wPIN; }
    // Process and PIN in, the dialog run; True on OK with the PIN in `pin`.
    bool execute(PINProcess process, std::uint16_t& pin);

    void FormShow();
    void OKBtnClick();
    void PINEditChange();

    QLineEdit* PINEdit = nullptr;
    QLineEdit* ConfirmPINEdit = nullptr;
    QLabel* ConfirmPINLabel = nullptr;
    QPushButton* OKBtn = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();
    TPinDialogLogic logic_;
    bool bUpdating = false;
};

// The program's PIN dialog (null before it is made).
extern TPINForm* PINForm;
