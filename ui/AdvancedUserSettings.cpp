#include "ui/AdvancedUserSettings.h"

#include "ui/PINDlg.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

TAdvancedUserForm* advancedUserForm = nullptr;

TAdvancedUserForm::TAdvancedUserForm(QWidget* parent) : QWidget(parent)
{
    setObjectName("advancedUserForm");
    setWindowTitle(Caption);
    resize(640, 480);
    auto* layout = new QVBoxLayout(this);
    AccessGroup = new QGroupBox(" Meter PIN ", this);
    AccessGroup->setObjectName("AccessGroup");
    auto* grid = new QGridLayout(AccessGroup);
    SetPasswordBtn = new QPushButton("Create Meter PIN", AccessGroup);
    SetPasswordBtn->setObjectName("SetPasswordBtn");
    btLogonoff = new QPushButton("Log Off", AccessGroup);
    btLogonoff->setObjectName("btLogonoff");
    LockAvcOnlyBox = new QCheckBox("Advanced Tab protected with PIN", AccessGroup);
    LockAvcOnlyBox->setObjectName("LockAvcOnlyBox");
    LockAllBox = new QCheckBox("User Settings Tab protected with PIN", AccessGroup);
    LockAllBox->setObjectName("LockAllBox");
    grid->addWidget(SetPasswordBtn, 0, 0);
    grid->addWidget(btLogonoff, 1, 0);
    grid->addWidget(LockAvcOnlyBox, 0, 1);
    grid->addWidget(LockAllBox, 1, 1);
    layout->addWidget(AccessGroup);
    layout->addStretch(1);

    connect(btLogonoff, &QPushButton::clicked, this, [this] { LogOnOff(); });
    connect(SetPasswordBtn, &QPushButton::clicked, this, [this] { SetPasswordBtnClick(); });
    connect(LockAllBox, &QCheckBox::clicked, this, [this] { ops_.ChangeUserRestrictions(); });
    connect(LockAvcOnlyBox, &QCheckBox::clicked, this, [this] { ops_.ChangeAdvancedRestrictions(); });
    renderPinControls(ops_.controls());
}

bool TAdvancedUserForm::runPinDialog(PINProcess process, std::uint16_t& wPIN)
{
    TPINForm* dialog = pinDialog_ ? pinDialog_ : PINForm;
    return dialog && dialog->execute(process, wPIN);
}

void TAdvancedUserForm::renderPinControls(const TPinControls& c)
{
    const QSignalBlocker quietAll(LockAllBox);
    const QSignalBlocker quietAdvanced(LockAvcOnlyBox);
    LockAllBox->setChecked(c.LockAllBox.checked);
    LockAllBox->setEnabled(c.LockAllBox.enabled);
    LockAvcOnlyBox->setChecked(c.LockAvcOnlyBox.checked);
    LockAvcOnlyBox->setEnabled(c.LockAvcOnlyBox.enabled);
    btLogonoff->setText(QString::fromStdString(c.btLogonoff.caption.empty() ? "Log Off" : c.btLogonoff.caption));
    btLogonoff->setVisible(c.btLogonoff.visible);
    SetPasswordBtn->setText(
        QString::fromStdString(c.SetPasswordBtn.caption.empty() ? "Create Meter PIN" : c.SetPasswordBtn.caption));
    SetPasswordBtn->setEnabled(c.SetPasswordBtn.enabled);
}
