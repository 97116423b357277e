/*
 * A numeric edit box made of a QLineEdit beside two arrow buttons, with all numbers, limits and
 * formatting kept in the TDqSpinValue value_. Text reaches the value only through storeTyped: on
 * Enter, on leaving the box with typed text, or just before a step. The value reaches the text
 * only through writeText. bChanging marks the page's own text writes, so they never count as
 * typing, and bEditedButNotStored records typing not yet stored. An event filter on the editor
 * steps on Up and Down, stores on Enter, and turns away characters the value refuses.
 */
#include "ui/DqSpinEdit.h"

#include <QApplication>
#include <QBoxLayout>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QToolButton>

namespace {

TSpinSeparators localeSeparators()
{
    const QLocale locale;
    TSpinSeparators s;
    const QString decimal = locale.decimalPoint();
    // The value layer takes a single char, so a decimal separator that is not one ASCII character
    // is replaced by '.'.
    s.decimal = decimal.size() == 1 && decimal.at(0).unicode() < 0x80 ? static_cast<char>(decimal.at(0).unicode()) : '.';
    s.thousands = locale.groupSeparator().toStdString();
    return s;
}

TDqSpinValue::Step stepFor(Qt::KeyboardModifiers modifiers)
{
    if (modifiers & Qt::ControlModifier)
        return TDqSpinValue::Step::Ctrl;
    if (modifiers & Qt::ShiftModifier)
        return TDqSpinValue::Step::Shift;
    return TDqSpinValue::Step::Plain;
}

}  // namespace

TDqSpinEdit::TDqSpinEdit(QWidget* parent) : QWidget(parent)
{
    value_.separators = localeSeparators();
    edit_ = new QLineEdit(this);
    edit_->setObjectName(QStringLiteral("Editor"));
    upBtn_ = new QToolButton(this);
    upBtn_->setObjectName(QStringLiteral("UpBtn"));
    upBtn_->setArrowType(Qt::UpArrow);
    downBtn_ = new QToolButton(this);
    downBtn_->setObjectName(QStringLiteral("DownBtn"));
    downBtn_->setArrowType(Qt::DownArrow);
    for (QToolButton* button : {upBtn_, downBtn_}) {
        button->setFixedSize(15, 10);
        // The buttons take no focus, so clicking them leaves focus, and any typed text, in the
        // editor. Auto-repeat makes a held button keep stepping.
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoRepeat(true);
    }
    auto* buttons = new QVBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    buttons->addWidget(upBtn_);
    buttons->addWidget(downBtn_);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    row->addWidget(edit_, 1);
    row->addLayout(buttons);
    // Focus given to the widget goes to the editor, which is where the event filter watches.
    setFocusProxy(edit_);

    connect(upBtn_, &QToolButton::clicked, this, [this] { step(true); });
    connect(downBtn_, &QToolButton::clicked, this, [this] { step(false); });
    // textEdited fires only on the operator's edits. The bChanging test also covers any edit
    // signal raised during writeText.
    connect(edit_, &QLineEdit::textEdited, this, [this] {
        if (!bChanging)
            bEditedButNotStored = true;
    });
    edit_->installEventFilter(this);
    writeText();
}

QString TDqSpinEdit::text() const
{
    return edit_->text();
}

void TDqSpinEdit::setfValue(float value)
{
    // The old value is compared before the store, so setting the same value rewrites the text but
    // fires no OnChange.
    const bool changed = value != value_.fValue();
    value_.setValue(value);
    writeText();
    if (changed && OnChange)
        OnChange(this);
}

void TDqSpinEdit::setValueType(TValueType type)
{
    value_.ValueType = type;
    writeText();
}

void TDqSpinEdit::setDecimal(int decimals)
{
    value_.Decimal = decimals;
    writeText();
}

void TDqSpinEdit::setThousands(bool thousands)
{
    value_.Thousands = thousands;
    writeText();
}

// Only the limits change here: the value and its text are not re-checked or rewritten.
void TDqSpinEdit::setLimits(long double minValue, long double maxValue)
{
    value_.MinValue = minValue;
    value_.MaxValue = maxValue;
}

void TDqSpinEdit::setIncrements(long double increment, long double shiftIncrement, long double ctrlIncrement)
{
    value_.Increment = increment;
    value_.ShiftIncrement = shiftIncrement;
    value_.CtrlIncrement = ctrlIncrement;
}

void TDqSpinEdit::setEditorEnabled(bool enabled)
{
    editorEnabled_ = enabled;
    edit_->setReadOnly(!enabled);
}

void TDqSpinEdit::writeText()
{
    bChanging = true;
    edit_->setText(QString::fromStdString(value_.text()));
    bChanging = false;
}

void TDqSpinEdit::storeTyped()
{
    if (bChanging)
        return;
    const float before = value_.fValue();
    // When store refuses the text, the typed text stays and OnChange does not fire. A later
    // focus-out rewrites it from the unchanged value.
    if (value_.store(edit_->text().toStdString())) {
        writeText();
        if (value_.fValue() != before && OnChange)
            OnChange(this);
    }
}

void TDqSpinEdit::changeComplete()
{
    bEditedButNotStored = false;
    if (OnChangeComplete)
        OnChangeComplete(this);
}

void TDqSpinEdit::step(bool up)
{
    // The modifiers are read at the moment of the click, so a Shift-click steps by the Shift
    // increment.
    step(up, stepFor(QApplication::keyboardModifiers()));
}

void TDqSpinEdit::step(bool up, TDqSpinValue::Step size)
{
    // Typed text is stored first, so typing 5 and pressing Up steps from 5 and not from the older
    // value.
    if (bEditedButNotStored)
        storeTyped();
    const float before = value_.fValue();
    if (up)
        value_.stepUp(size);
    else
        value_.stepDown(size);
    writeText();
    if (value_.fValue() != before && OnChange)
        OnChange(this);
    // Every step ends in changeComplete, also one the limits refused and that left the value
    // unchanged.
    changeComplete();
}

void TDqSpinEdit::UpClick()
{
    step(true);
}

void TDqSpinEdit::DownClick()
{
    step(false);
}

bool TDqSpinEdit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != edit_)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
            step(key->key() == Qt::Key_Up, stepFor(key->modifiers()));
            // Up and Down are consumed so the line edit does not act on them as well.
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            storeTyped();
            changeComplete();
            return true;
        }
        // When the editor is off, paste and cut are eaten; otherwise they pass and the text is
        // checked when stored.
        if (key->matches(QKeySequence::Paste) || key->matches(QKeySequence::Cut))
            return !editorEnabled_;
        const QString typed = key->text();
        // Ctrl combinations such as copy or select-all go to the line edit unchecked.
        if (typed.isEmpty() || (key->modifiers() & Qt::ControlModifier))
            return false;
        for (const QChar c : typed) {
            if (c.unicode() < 0x20 || c.unicode() == 0x7F)
                continue;  // control characters (backspace among them) pass
            // A single refused character beeps and drops the whole key press, so nothing of it is
            // inserted.
            if (!editorEnabled_ || !value_.acceptsChar(c.unicode())) {
                QApplication::beep();
                return true;
            }
        }
        return false;
    }
    case QEvent::FocusIn: {
        const auto* focus = static_cast<QFocusEvent*>(event);
        entryByMouse_ = focus->reason() == Qt::MouseFocusReason;
        if (!entryByMouse_)
            QMetaObject::invokeMethod(edit_, &QLineEdit::selectAll, Qt::QueuedConnection);
        return false;
    }
    case QEvent::FocusOut:
        if (bEditedButNotStored) {
            storeTyped();
            changeComplete();
        }
        // The text is always rewritten on leaving, so refused or partial text returns to the
        // formatted value.
        writeText();
        return false;
    default:
        return false;
    }
}
