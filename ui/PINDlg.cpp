/*
 * A modal PIN dialog with two masked four-digit edits, whose caption, texts, hints, confirm-row
 * visibility and height all come from the logic object. execute hands the logic the process and
 * PIN, lets it fill the form, runs the dialog and copies the PIN back only when it is accepted.
 * Edits and the OK button feed their texts to the logic, and its result decides whether the dialog
 * accepts, rejects or stays open.
 */
#include "ui/PINDlg.h"

#include "ui/DialogService.h"
#include "ui/logic/FlagScope.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QShowEvent>

TPINForm* PINForm = nullptr;

namespace {

QLineEdit* pinEdit(QWidget* parent, const char* name)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setEchoMode(QLineEdit::Password);
    edit->setMaxLength(4);
    // The validator and length cap together admit only zero to four digits.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,4}"), edit));
    return edit;
}

}  // namespace

TPINForm::TPINForm(QWidget* parent) : QDialog(parent)
{
    setObjectName("PINForm");
    setWindowTitle("Enter PIN Value");
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint);
    auto* grid = new QGridLayout(this);
    auto* pinLabel = new QLabel("PIN:", this);
    PINEdit = pinEdit(this, "PINEdit");
    pinLabel->setBuddy(PINEdit);
    ConfirmPINLabel = new QLabel("Confirm PIN:", this);
    ConfirmPINEdit = pinEdit(this, "ConfirmPINEdit");
    ConfirmPINLabel->setBuddy(ConfirmPINEdit);
    OKBtn = new QPushButton("OK", this);
    OKBtn->setObjectName("OKBtn");
    // Not auto-default, so Return in an edit reaches only the returnPressed handlers wired below.
    OKBtn->setAutoDefault(false);
    grid->addWidget(pinLabel, 0, 0);
    grid->addWidget(PINEdit, 0, 1);
    grid->addWidget(ConfirmPINLabel, 1, 0);
    grid->addWidget(ConfirmPINEdit, 1, 1);
    grid->addWidget(OKBtn, 0, 2);
    connect(OKBtn, &QPushButton::clicked, this, &TPINForm::OKBtnClick);
    connect(PINEdit, &QLineEdit::textEdited, this, &TPINForm::PINEditChange);
    // Return in the PIN edit commits only in the check process; otherwise the confirm edit's
    // Return does.
    connect(PINEdit, &QLineEdit::returnPressed, this, [this] {
        if (logic_.Process == PINProcess::ppCheck)
            OKBtnClick();
    });
    connect(ConfirmPINEdit, &QLineEdit::returnPressed, this, &TPINForm::OKBtnClick);
}

bool TPINForm::execute(PINProcess process, std::uint16_t& pin)
{
    logic_.Process = process;
    logic_.wPIN = pin;
    FormShow();
    const bool ok = runModal(*this) == QDialog::Accepted;
    // The caller's PIN changes only on acceptance; afterwards the logic's copy is zeroed and both
    // edits are emptied, so nothing is left for the next call.
    if (ok)
        pin = logic_.wPIN;
    logic_.wPIN = 0;
    PINEdit->clear();
    ConfirmPINEdit->clear();
    return ok;
}

void TPINForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Centres the dialog on its parent's top-level window.
    if (parentWidget())
        move(parentWidget()->window()->geometry().center() - rect().center());
}

void TPINForm::FormShow()
{
    // PINEditChange returns at once while bUpdating is set, as it is for this scope.
    TFlagScope updating(bUpdating);
    logic_.FormShow();
    render();
}

void TPINForm::render()
{
    setWindowTitle(QString::fromStdString(logic_.caption));
    PINEdit->setText(QString::fromStdString(logic_.PINEdit.text));
    PINEdit->setToolTip(QString::fromStdString(logic_.PINEdit.hint).replace("\r\n", "\n"));
    ConfirmPINEdit->setText(QString::fromStdString(logic_.ConfirmPINEdit.text));
    ConfirmPINEdit->setToolTip(QString::fromStdString(logic_.ConfirmPINEdit.hint));
    ConfirmPINEdit->setVisible(logic_.ConfirmPINEdit.visible);
    ConfirmPINLabel->setVisible(logic_.ConfirmPINEdit.visible);
    setFixedHeight(logic_.height);
    PINEdit->setFocus();
}

void TPINForm::PINEditChange()
{
    if (bUpdating)
        return;
    // Read before PINEditChange, which may change the process.
    const bool wasShow = logic_.Process == PINProcess::ppShow;
    logic_.PINEdit.text = PINEdit->text().toStdString();
    logic_.PINEditChange();
    if (wasShow) {
        TFlagScope updating(bUpdating);
        render();
        PINEdit->setCursorPosition(PINEdit->text().size());
    }
}

void TPINForm::OKBtnClick()
{
    logic_.PINEdit.text = PINEdit->text().toStdString();
    logic_.ConfirmPINEdit.text = ConfirmPINEdit->text().toStdString();
    const TPinDialogLogic::Result result = logic_.OKBtnClick();
    // The typed texts are dropped from the logic whatever the result; any result other than Ok or
    // Cancel keeps the dialog open.
    logic_.PINEdit.text.clear();
    logic_.ConfirmPINEdit.text.clear();
    if (result == TPinDialogLogic::Result::Ok)
        accept();
    else if (result == TPinDialogLogic::Result::Cancel)
        reject();
}
