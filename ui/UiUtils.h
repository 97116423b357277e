// Window and control helpers shared by the forms.
#pragma once

#include "core/MeterLink.h"
#include "ui/controls/ControlColours.h"

#include <QColor>
#include <QString>

#include <cstdint>

class QAbstractButton;
class QPlainTextEdit;
class QTextEdit;
class QWidget;

// A control's Tag is the integer dynamic property "Tag" of its widget
// (widget->setProperty("Tag", 1)); a widget without it has Tag 0.
inline constexpr const char* kTagProperty = "Tag";
int WidgetTag(const QWidget* widget);

// Applies `enabled` to the widget's child widgets (depth first, in order;
// separate windows are left alone) and then to the widget itself, by its
// Tag: 1 enables only what is enabled already (its own flag AND enabled),
// 2 never disables (its own flag OR enabled), any other Tag sets it. "Its
// own flag" is what setEnabled last set, whatever its parents are. A null
// widget is ignored.
void EnableControlTree(QWidget* control, bool enabled);

// Sets the check state with the button's signals blocked, so that no click
// or toggle handler runs. A null button is ignored.
void SetCheckedSilently(QAbstractButton* box, bool checked);

// How many whole lines of the memo's font fit in its text area; 0 for null.
int MemoVisibleLines(const QPlainTextEdit* memo);
int MemoVisibleLines(const QTextEdit* memo);

// The string value `name` under the registry-style `key` of the settings
// store ("Software\\Varsen\\..." or with "/"), trimmed; the default, trimmed,
// when it is missing.
QString ReadRegString(const QString& key, const QString& name, const QString& defaultText);

// Opens a file (or folder) with the desktop's application for it. The
// argument is a local path only, never a command line: nothing of it is
// handed to a shell. False for an empty path or when nothing could open it.
bool ShellExecuteFile(const QString& file);

// ColourToQt (a colour of core/Palette.h, or a window colour value, as a Qt
// colour) is in ui/controls/ControlColours.h.
