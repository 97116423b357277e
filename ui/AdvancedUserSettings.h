// The advanced settings page (TAdvancedUserForm, caption "Advanced"): the
// meter PIN controls (log on / off, create / change the PIN, the two lock
// boxes). The PIN decisions are TPinOperations' (ui/logic/PinOperations.h);
// the page docks into the main window's feature pages, and closing it while
// it floats docks it back (ui/FeaturePages does that).
//
//     auto* page = new TAdvancedUserForm(mainWindow);
//     page->setPinDialog(pinForm);
//     page->host().doHostShowPinStatus = ...;
//     page->SetPermissions();
//
// Main thread only.
#pragma once

#include "ui/logic/PinOperations.h"

#include <QWidget>

class QCheckBox;
class QGroupBox;
class QPushButton;
class TPINForm;

class TAdvancedUserForm : public QWidget, private IPinOperationsView {
    Q_OBJECT
public:
    static constexpr const char* Caption = "Advanced";

    explicit TAdvancedUserForm(QWidget* parent = nullptr);

    // The dialog the PIN operations run (not owned); without one the
    // program's PINForm.
    void setPinDialog(TPINForm* dialog) { pinDialog_ = dialog; }
    TPinOperationsHost& host() { return ops_.host(); }
    TPinOperations& pinOperations() { return ops_; }

    void SetPermissions() { ops_.SetPermissions(); }
    void ApplyRestrictions() { ops_.ApplyRestrictions(); }
    void LogOnOff() { ops_.LogOnOff(); }
    void SetPasswordBtnClick() { ops_.SetPasswordBtnClick(); }
    bool ChangeMeterPIN(std::uint16_t wNewPIN) { return ops_.ChangeMeterPIN(wNewPIN); }

    QGroupBox* AccessGroup = nullptr;
    QPushButton* btLogonoff = nullptr;
    QPushButton* SetPasswordBtn = nullptr;
    QCheckBox* LockAllBox = nullptr;
    QCheckBox* LockAvcOnlyBox = nullptr;

private:
    bool runPinDialog(PINProcess process, std::uint16_t& wPIN) override;
    void renderPinControls(const TPinControls& c) override;

    TPINForm* pinDialog_ = nullptr;
    TPinOperations ops_{*this};
};

// The program's advanced settings page (null before it is made).
extern TAdvancedUserForm* advancedUserForm;
