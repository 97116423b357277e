// Copies the window logic's control states (ui/logic/ControlState.h) into
// widgets and the operator's side of the widgets (texts, checks, list
// choices) back. The forms call these in their render and collect, with
// their signals blocked, so that showing a state never fires a handler.
//
// "enabled" is applied only where a form asks for it (applyEnabled): most
// controls are enabled and disabled as trees (EnableControlTree), and a
// render must not undo that.
#pragma once

#include "ui/logic/ControlState.h"

#include <QColor>
#include <QPalette>
#include <QString>

class QAbstractButton;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QWidget;

void applyControl(QWidget* widget, const TControlState& state);
void applyEnabled(QWidget* widget, const TControlState& state);
void applyLabel(QLabel* label, const TLabelState& state);
void applyEdit(QLineEdit* edit, const TEditState& state);
void applyCheck(QAbstractButton* button, const TCheckState& state);
// Items, choice, and the text shown in place of a choice ("Error").
void applyList(QComboBox* list, const TListState& state);
void applyGroup(QGroupBox* group, const TGroupState& state);
// The panel's background and text colour.
void applyPanelColours(QWidget* panel, TColor colour, TColor fontColour);

void collectEdit(const QLineEdit* edit, TEditState& state);
void collectCheck(const QAbstractButton* button, TCheckState& state);
void collectList(const QComboBox* list, TListState& state);

// Text of the logic (UTF-8, "\r\n" line breaks) for a widget.
QString uiText(const std::string& text);

// Widgets made with their design names (the names the forms' code and the
// tests use) as object names.
template <class W>
W* named(W* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}
QLabel* namedLabel(QWidget* parent, const char* name, const char* text);
// A line edit of a fixed width.
QLineEdit* namedEdit(QWidget* parent, const char* name, int width);
