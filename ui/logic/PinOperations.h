// The PIN operations of the advanced settings page and the PIN entry
// dialog's decisions, without Qt: log on / log off, creating, changing and
// removing the meter PIN, the two lock boxes, and the restriction pass that
// sets the page's PIN controls from the access model (ui/logic/PinAccess.h).
//
//     TPinOperations ops(view, host);
//     ops.SetPasswordBtnClick();     // the dialog through view.runPinDialog
//     ops.LogOnOff();
//     ops.ApplyRestrictions();       // after a read, a status change, ...
//
// Every PIN change is stored in the meter's non-volatile memory at once
// through the host's store; "New PIN assigned" / "PIN removed" show only
// after the store succeeded, and a failed store puts the old PIN and log-on
// state back. The meter hands its PIN to the program (the protocol fixes
// that), so there is no limit on wrong entries here. A PIN is never traced,
// logged or shown.
//
// Main thread only; questions go through the platform prompt service.
#pragma once

#include "ui/logic/ControlState.h"
#include "ui/logic/WindowPart.h"

#include <cstdint>
#include <functional>
#include <string>

enum class PINProcess { ppCreate, ppCheck, ppShow };

// The access text while no meter is connected.
inline constexpr const char* NoMeterConnectedText = "No meter connected";

// The PIN dialog's controls and decisions.
class TPinDialogLogic {
public:
    enum class Result { None, Ok, Cancel };
    static constexpr const char* CreateHint = "Enter new PIN\r\nMust be four digits; 0000 = No PIN";

    PINProcess Process = PINProcess::ppCheck;
    std::uint16_t wPIN = 0;

    int height = 100;
    std::string caption = "Enter PIN Value";
    TEditState PINEdit;
    TEditState ConfirmPINEdit;

    // Every showing starts with both edits empty (no stored PIN is shown).
    void FormShow();
    // Typing in "Change PIN" switches to creating.
    void PINEditChange();
    // The texts typed; Ok / Cancel end the dialog, None keeps it open.
    Result OKBtnClick();

private:
    void showCreate();
};

struct TPinOperationsHost {
    // The page's other controls follow the restrictions.
    std::function<void()> applyPageRestrictions;
};

struct TPinControls {
    TCheckState LockAllBox, LockAvcOnlyBox;
    TLabelState btLogonoff, SetPasswordBtn;
};

class IPinOperationsView {
public:
    virtual ~IPinOperationsView() = default;
    // Runs the PIN dialog in `process` with `wPIN`; True on OK with the
    // entered PIN in `wPIN`.
    virtual bool runPinDialog(PINProcess process, std::uint16_t& wPIN) = 0;
    virtual void renderPinControls(const TPinControls& c) = 0;
};

class TPinOperations : public IWindowPart {
public:
    TPinOperations(IPinOperationsView& view, TPinOperationsHost host = {}) : view_(view), host_(std::move(host)) {}

    TPinOperationsHost& host() { return host_; }
    const TPinControls& controls() const { return c_; }
    bool bSettingRestrictions() const { return bSettingRestrictions_; }

    void SetPermissions() { ApplyRestrictions(); }
    void permissionsChanged() override { SetPermissions(); }
    void LogOnOff();
    void SetPasswordBtnClick();
    // True when the new value was stored.
    bool ChangeMeterPIN(std::uint16_t wNewPIN);
    // The lock boxes' clicks (ignored while the pass sets them).
    void ChangeUserRestrictions();
    void ChangeAdvancedRestrictions();
    void ApplyRestrictions();

private:
    IPinOperationsView& view_;
    TPinOperationsHost host_;
    TPinControls c_;
    bool bSettingRestrictions_ = false;
};
