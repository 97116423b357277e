// The advanced settings page (TAdvancedUserForm, caption "Advanced"): the
// meter PIN controls (log on / off, create / change the PIN, the two lock
// boxes). The PIN decisions are TPinOperations' (ui/logic/PinOperations.h);
// the page docks into the main window's feature pages, and closing it while
// it floats docks it back (ui/FeaturePages does that).
//
//     auto* page = new TAdvancedUserForm(mainWindow);
//     page->setPinDialog(pinForm);
//     mainWindow->setAdvancedUserForm(page);   // its two parts join the program
//     page->SetPermissions();
//
// Main thread only.
#pragma once

#include "ui/logic/AdvancedPageLogic.h"
#include "ui/logic/PinOperations.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class TPINForm;

// The live signal chart (AmplitudeGraph): 31 painted bars, 0..100 %.
class TSignalChart : public QWidget {
    Q_OBJECT
public:
    explicit TSignalChart(QWidget* parent = nullptr);
    void setBars(const std::array<TSignalBar, SignalBarCount>& bars);
    const std::array<TSignalBar, SignalBarCount>& bars() const { return bars_; }
    QSize sizeHint() const override { return {320, 160}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::array<TSignalBar, SignalBarCount> bars_{};
};

class TAdvancedUserForm : public QWidget, private IPinOperationsView, private IAdvancedPageView {
    Q_OBJECT
public:
    static constexpr const char* Caption = "Advanced";

    explicit TAdvancedUserForm(QWidget* parent = nullptr);

    // The dialog the PIN operations run (not owned); without one the
    // program's PINForm.
    void setPinDialog(TPINForm* dialog) { pinDialog_ = dialog; }
    TPinOperations& pinOperations() { return ops_; }

    void SetPermissions() { ops_.SetPermissions(); }
    void ApplyRestrictions() { ops_.ApplyRestrictions(); }
    void LogOnOff() { ops_.LogOnOff(); }
    void SetPasswordBtnClick() { ops_.SetPasswordBtnClick(); }
    bool ChangeMeterPIN(std::uint16_t wNewPIN) { return ops_.ChangeMeterPIN(wNewPIN); }

    // The measurement controls (ui/logic/AdvancedPageLogic.h).
    TAdvancedPageLogic& pageLogic() { return page_; }
    void UpdateForProjectChange() { page_.UpdateForProjectChange(); }
    void UpdateDisplayFromSettings() { page_.UpdateDisplayFromSettings(); }
    void UpdateSettingsFromDisplay(SUserConfig& s);
    void UpdateFlowInfo() { page_.UpdateFlowInfo(); }
    void ZeroNullBtnClick() { page_.ZeroNullBtnClick(); }
    void RmvZeroNullBtnClick() { page_.RmvZeroNullBtnClick(); }
    void clearTotalAccBtnClick() { page_.clearTotalAccBtnClick(); }
    void ResetAccumulatedTotalBtnClick() { page_.ResetAccumulatedTotalBtnClick(); }

    QGroupBox* MedianGroup = nullptr;
    QComboBox* ResponseFilterList = nullptr;
    QGroupBox* SpecialOptionsGroup = nullptr;
    QCheckBox* cbLimitGain = nullptr;
    QCheckBox* cbDisableTempComp = nullptr;
    QLabel* lFlowDetectionTimeout = nullptr;
    QLineEdit* leFlowDetectionTimeout = nullptr;
    QGroupBox* ZeroNullGroup = nullptr;
    QPushButton* ZeroNullBtn = nullptr;
    QLabel* ZeroNullPanel = nullptr;
    QPushButton* RmvZeroNullBtn = nullptr;
    QGroupBox* SpeedGroup = nullptr;
    TSignalChart* AmplitudeGraph = nullptr;
    QSlider* SpeedAdjustBar = nullptr;
    QPushButton* SlowBtn = nullptr;
    QPushButton* FastBtn = nullptr;
    QWidget* TotalAccPanel = nullptr;
    QLabel* ltotalAccFlow = nullptr;
    QPushButton* clearTotalAccBtn = nullptr;

    QGroupBox* AccessGroup = nullptr;
    QPushButton* btLogonoff = nullptr;
    QPushButton* SetPasswordBtn = nullptr;
    QCheckBox* LockAllBox = nullptr;
    QCheckBox* LockAvcOnlyBox = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool runPinDialog(PINProcess process, std::uint16_t& wPIN) override;
    void renderPinControls(const TPinControls& c) override;
    void renderAdvancedControls(const TAdvancedPageControls& c) override;
    void renderSignalBars(const std::array<TSignalBar, SignalBarCount>& bars) override;
    bool pageShowing() const override { return isVisible(); }
    // The control values the operator changed, into the logic's state.
    void collect() override;

    TPINForm* pinDialog_ = nullptr;
    TPinOperations ops_{*this};
    TAdvancedPageLogic page_{*this};
};

// The program's advanced settings page (null before it is made).
extern TAdvancedUserForm* advancedUserForm;
