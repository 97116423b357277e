// A numeric edit box with an up/down button pair at its right edge, over the
// Qt-free value of ui/logic/DqSpinValue.h. The operator types (Enter or
// leaving the box stores the text) or steps the value (the buttons, the Up
// and Down keys; Shift and Ctrl pick the larger increments).
//
// OnChange fires on every change of the value, by code or by a store, never
// per keystroke; OnChangeComplete after a store by Enter or by leaving the
// box with typed text, and after every step (also one that the limits
// refused). Main thread only.
#pragma once

#include "ui/logic/DqSpinValue.h"

#include <QWidget>

#include <functional>

class QLineEdit;
class QToolButton;

class TDqSpinEdit : public QWidget {
    Q_OBJECT
public:
    explicit TDqSpinEdit(QWidget* parent = nullptr);

    std::function<void(TDqSpinEdit*)> OnChange;
    std::function<void(TDqSpinEdit*)> OnChangeComplete;

    float fValue() const { return value_.fValue(); }
    void setfValue(float value);
    int iValue() const { return value_.iValue(); }
    void setiValue(int value) { setfValue(static_cast<float>(value)); }

    TValueType ValueType() const { return value_.ValueType; }
    void setValueType(TValueType type);
    void setDecimal(int decimals);
    void setThousands(bool thousands);
    void setLimits(long double minValue, long double maxValue);
    void setIncrements(long double increment, long double shiftIncrement, long double ctrlIncrement);
    void setEditorEnabled(bool enabled);
    bool EditorEnabled() const { return editorEnabled_; }
    bool editedButNotStored() const { return bEditedButNotStored; }

    void UpClick();
    void DownClick();

    QLineEdit* editor() const { return edit_; }
    QString text() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void writeText();
    void storeTyped();
    void changeComplete();
    void step(bool up);
    void step(bool up, TDqSpinValue::Step size);

    TDqSpinValue value_;
    QLineEdit* edit_ = nullptr;
    QToolButton* upBtn_ = nullptr;
    QToolButton* downBtn_ = nullptr;
    bool bChanging = false;
    bool bEditedButNotStored = false;
    bool editorEnabled_ = true;
    bool entryByMouse_ = false;
};
