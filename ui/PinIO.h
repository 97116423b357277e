// One pin's details on the user settings frame: the output kind (pulse,
// single or dual flow alarm, flow direction, no liquid) with its values, or
// the input action and edge. The frame shows and reads TPinFrameControls
// (ui/logic/PinFrameLogic.h: every decision is there); an operator's change
// goes to the settings frame through the events below.
#pragma once

#include "ui/logic/PinFrameLogic.h"

#include <QFrame>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QWidget;

class TPinFrame : public QFrame {
    Q_OBJECT
public:
    using TchangeEvent = std::function<void()>;

    explicit TPinFrame(QWidget* parent = nullptr);

    // The settings frame's commit and its delayed commit.
    TchangeEvent userChangeEvent;
    TchangeEvent userDelayedChangeEvent;
    // A threshold edit was typed in / left; a hysteresis button (true: up).
    TchangeEvent thresholdEdited;
    TchangeEvent thresholdExit;
    std::function<void(bool up)> hysteresisStep;

    void render(const TPinFrameControls& c);
    void collect(TPinFrameControls& c) const;

    // Handlers, as the controls call them.
    void InterfaceChange();
    void InterfaceChangeLater();
    void InterfaceEdited();
    void InterfaceEditExit();
    void OutHysteresisUpBtnClick();
    void OutHysteresisDownBtnClick();

    QFrame* FramePanel = nullptr;
    QWidget* PinOutputPanel = nullptr;
    QRadioButton *PinPulseRB = nullptr, *PinRateSingleRB = nullptr, *PinRateDualRB = nullptr;
    QRadioButton *PinPolarityRB = nullptr, *NoFluidRBtn = nullptr;
    QLabel *PinPulseLabel = nullptr, *AlarmRBLabel = nullptr, *PinPolarityLabel = nullptr, *NoFluidLabel = nullptr;
    QStackedWidget* PinModePage = nullptr;
    QWidget *PulsePage = nullptr, *AlarmPage = nullptr, *InputPage = nullptr, *UnusedPage = nullptr,
            *PolarityPage = nullptr;
    QLabel* PulseLabel = nullptr;
    QLineEdit* OutPulseRateEdit = nullptr;
    QRadioButton *synchRB = nullptr, *asynchRB = nullptr;
    QCheckBox* fixedWidthCB = nullptr;
    QLabel* pulseWidthLabel = nullptr;
    QLineEdit* pulseWidthEdit = nullptr;
    QLabel *HighLowLabel = nullptr, *ThresholdLabel = nullptr;
    QLineEdit *OutRateFlowEdit = nullptr, *OutRateFlowHighEdit = nullptr;
    QLabel* LatchLabel = nullptr;
    QComboBox* OutLatchList = nullptr;
    QCheckBox* OutInvertAlarmBox = nullptr;
    QLabel* HysteresisLabel = nullptr;
    QLineEdit* OutHysteresisEdit = nullptr;
    QPushButton *OutHysteresisDownBtn = nullptr, *OutHysteresisUpBtn = nullptr;
    QLabel* EdgeLabel = nullptr;
    QComboBox* EdgeSenseList = nullptr;
    QLabel* ActionLabel = nullptr;
    QComboBox* ResetActionList = nullptr;
    QLabel* UnusedPinLabel = nullptr;
    QCheckBox* OutPolarityInvertBox = nullptr;
};
