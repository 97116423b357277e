#include "ui/ControlStateQt.h"

#include "ui/UiUtils.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QWidget>

QString uiText(const std::string& text)
{
    QString out = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return out;
}

void applyControl(QWidget* widget, const TControlState& state)
{
    if (!widget)
        return;
    if (widget->isHidden() == state.visible)
        widget->setVisible(state.visible);
    const QString hint = uiText(state.hint);
    if (widget->toolTip() != hint)
        widget->setToolTip(hint);
    if (WidgetTag(widget) != state.tag)
        widget->setProperty(kTagProperty, state.tag);
}

void applyEnabled(QWidget* widget, const TControlState& state)
{
    if (widget && widget->testAttribute(Qt::WA_ForceDisabled) == state.enabled)
        widget->setEnabled(state.enabled);
}

void applyPanelColours(QWidget* panel, TColor colour, TColor fontColour)
{
    if (!panel)
        return;
    // Only what differs from the system's colours is set; the rest comes
    // from the parent (a label on a black pin panel writes in its white).
    const QString applied = QStringLiteral("%1/%2").arg(colour, 0, 16).arg(fontColour, 0, 16);
    if (panel->property("panelColours").toString() == applied)
        return;
    panel->setProperty("panelColours", applied);
    QPalette palette;
    if (colour != clBtnFace)
        palette.setColor(QPalette::Window, ColourToQt(colour));
    if (fontColour != clWindowText) {
        // The panel's text colour is for its enabled controls. A disabled
        // one is greyed as Qt greys it, towards the panel's own colour so
        // that it stays readable on a dark pin panel: in the panel's text
        // colour it would look as editable as ever.
        const QColor text = ColourToQt(fontColour);
        const QColor back = colour != clBtnFace ? ColourToQt(colour) : palette.color(QPalette::Window);
        const QColor greyed((text.red() + back.red()) / 2, (text.green() + back.green()) / 2,
                            (text.blue() + back.blue()) / 2);
        for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
            palette.setColor(QPalette::Active, role, text);
            palette.setColor(QPalette::Inactive, role, text);
            palette.setColor(QPalette::Disabled, role, greyed);
        }
    }
    panel->setPalette(palette);
    panel->setAutoFillBackground(colour != clBtnFace);
}

void applyLabel(QLabel* label, const TLabelState& state)
{
    if (!label)
        return;
    applyControl(label, state);
    // A label whose caption the logic leaves empty keeps the form's.
    const QString caption = uiText(state.caption);
    if (!state.caption.empty() && label->text() != caption)
        label->setText(caption);
    applyPanelColours(label, state.colour, state.fontColour);
    if (state.width >= 0 && label->minimumWidth() != state.width)
        label->setMinimumWidth(state.width);
}

void applyEdit(QLineEdit* edit, const TEditState& state)
{
    if (!edit)
        return;
    const QSignalBlocker quiet(edit);
    applyControl(edit, state);
    const QString text = uiText(state.text);
    // Setting the same text would move the operator's cursor.
    if (edit->text() != text)
        edit->setText(text);
    // An edit's system colours are the application's, whatever colours the
    // panel it sits on has.
    // A disabled edit keeps the look of a disabled edit, so that it never
    // looks editable.
    QPalette palette = edit->palette();
    const QPalette base = QApplication::palette(edit);
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(g, QPalette::Base, ColourToQt(state.colour));
        palette.setColor(g, QPalette::Text, ColourToQt(state.fontColour));
    }
    palette.setColor(QPalette::Disabled, QPalette::Base, base.color(QPalette::Disabled, QPalette::Window));
    palette.setColor(QPalette::Disabled, QPalette::Text, base.color(QPalette::Disabled, QPalette::Text));
    if (palette != edit->palette())
        edit->setPalette(palette);
}

void applyCheck(QAbstractButton* button, const TCheckState& state)
{
    if (!button)
        return;
    const QSignalBlocker quiet(button);
    applyControl(button, state);
    if (button->isChecked() != state.checked) {
        // A radio of a group cannot be cleared while it is the group's
        // choice: the logic may show none chosen.
        const bool exclusive = button->autoExclusive();
        if (!state.checked && exclusive)
            button->setAutoExclusive(false);
        button->setChecked(state.checked);
        if (!state.checked && exclusive)
            button->setAutoExclusive(true);
    }
}

void applyList(QComboBox* list, const TListState& state)
{
    if (!list)
        return;
    const QSignalBlocker quiet(list);
    applyControl(list, state);
    QStringList items;
    for (const std::string& item : state.items)
        items << uiText(item);
    QStringList current;
    for (int i = 0; i < list->count(); ++i)
        current << list->itemText(i);
    if (current != items) {
        list->clear();
        list->addItems(items);
    }
    if (!state.text.empty()) {
        // A text in place of a choice: shown as the list's placeholder.
        list->setCurrentIndex(-1);
        list->setPlaceholderText(uiText(state.text));
    } else {
        list->setPlaceholderText(QString());
        if (list->currentIndex() != state.itemIndex)
            list->setCurrentIndex(state.itemIndex);
    }
}

void applyGroup(QGroupBox* group, const TGroupState& state)
{
    if (!group)
        return;
    applyControl(group, state);
    const QString caption = uiText(state.caption);
    if (!state.caption.empty() && group->title() != caption)
        group->setTitle(caption);
    if (state.height >= 0 && group->height() != state.height)
        group->setFixedHeight(state.height);
}

void collectEdit(const QLineEdit* edit, TEditState& state)
{
    if (edit)
        state.text = edit->text().toStdString();
}

void collectCheck(const QAbstractButton* button, TCheckState& state)
{
    if (button)
        state.checked = button->isChecked();
}

void collectList(const QComboBox* list, TListState& state)
{
    if (list)
        state.itemIndex = list->currentIndex();
}

QLabel* namedLabel(QWidget* parent, const char* name, const char* text)
{
    return named(new QLabel(QString::fromUtf8(text), parent), name);
}

QLineEdit* namedEdit(QWidget* parent, const char* name, int width)
{
    auto* edit = named(new QLineEdit(parent), name);
    edit->setFixedWidth(width);
    return edit;
}
