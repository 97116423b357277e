// The pulse-input page (`TPulseInputForm`, caption "Pulse Input") of the
// pulse-input display: the k-factor table, the detection edge, the reed
// input and the output smoothing. Its state and decisions live in
// ui/logic/PulseInputLogic.h; this form shows them and forwards the
// operator's actions. The main window docks it into its feature pages and
// shows its tab only for a display with a pulse input; the settings frame
// calls its display and read-back passes, and its UpdateSettingsTimer is the
// frame's typing debounce (the frame restarts it without touching its
// interval).
//
// Main thread only.
#pragma once

#include "ui/logic/PulseInputLogic.h"

#include <QWidget>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QScrollBar;
class QTableWidget;
class QTimer;

class TPulseInputForm : public QWidget, private IPulseInputView {
    Q_OBJECT
public:
    static constexpr const char* Caption = TPulseInputLogic::Caption;

    explicit TPulseInputForm(QWidget* parent = nullptr);
    ~TPulseInputForm() override;

    void UpdateDisplayFromSettings();
    void UpdateSettingsFromDisplay();
    void UpdateSettingsFromDisplay(SUserConfig& s);
    void interfaceChange(QObject* Sender = nullptr);
    void cbAutoSmoothClick();
    void responsetimeSBChange();
    void grKFactorGridMouseLeave();
    void UpdateSettingsTimerTimer();
    void check_if_updating() {}

    TPulseInputLogic& logic() { return *logic_; }

    QGroupBox* KFactorGroup = nullptr;
    QLabel* kFactorWarning = nullptr;
    QTableWidget* grKFactorGrid = nullptr;
    QGroupBox* ConfigGroup = nullptr;
    QComboBox* lbEdgeDetectionList = nullptr;
    QCheckBox* cbReedBox = nullptr;
    QLabel* warningLabel = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label4 = nullptr;
    QScrollBar* responsetimeSB = nullptr;
    QCheckBox* cbAutoSmooth = nullptr;
    QLabel* responseTimeLB = nullptr;
    QLabel* smoothingCutoffLbl = nullptr;
    QTimer* UpdateSettingsTimer = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void collect(TPulseInputControls& c) override;
    void render(const TPulseInputControls& c) override;
    void restartUpdateSettingsTimer(int interval_ms) override;

    std::unique_ptr<TPulseInputLogic> logic_;
    bool rendering_ = false;
};
