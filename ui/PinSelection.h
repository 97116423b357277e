// One pin's use choice on the user settings frame (not used, output,
// input): a small frame that the settings frame makes three times. It
// shows and reads TPinSelectionControls (ui/logic/PinFrameLogic.h); a
// choice made by the operator goes to the settings frame's commit.
#pragma once

#include "ui/logic/PinFrameLogic.h"

#include <QFrame>

#include <functional>

class QLabel;
class QRadioButton;
class QWidget;

class TPinSelectionFrame : public QFrame {
    Q_OBJECT
public:
    static constexpr int FrameHeight = 33;

    explicit TPinSelectionFrame(QWidget* parent = nullptr);

    // The settings frame's commit, called when the operator chooses.
    std::function<void()> notifyChangeToParent;

    void render(const TPinSelectionControls& c);
    void collect(TPinSelectionControls& c) const;
    // A radio was chosen: the parent commits (unless the frame is hidden).
    void InterfaceChange();

    QLabel* PinLabel = nullptr;
    QWidget* PinPanel = nullptr;
    QRadioButton* PinNotUsedRB = nullptr;
    QRadioButton* PinOutputRB = nullptr;
    QRadioButton* PinInputRB = nullptr;
};
