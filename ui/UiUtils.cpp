#include "ui/UiUtils.h"

#include "platform/Platform.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPalette>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTextDocument>
#include <QTextEdit>
#include <QUrl>
#include <QWidget>

#include <algorithm>
#include <string>

namespace {

// The widget's own enabled flag: a parent's state does not change it.
bool ownEnabled(const QWidget* widget)
{
    return !widget->testAttribute(Qt::WA_ForceDisabled);
}

int visibleLines(const QWidget* viewport, const QFont& font, qreal margin)
{
    const int lineHeight = QFontMetrics(font).height();
    if (lineHeight <= 0)
        return 0;
    const int textHeight = viewport->height() - static_cast<int>(2 * margin);
    return std::max(0, textHeight / lineHeight);
}

}  // namespace

int WidgetTag(const QWidget* widget)
{
    // The settings frame's controls are walked for their tags after every
    // status report: most carry no property of their own, and for those the
    // look-up by name (a scan of every property their class declares) is
    // skipped.
    if (!widget || widget->dynamicPropertyNames().isEmpty())
        return 0;
    bool ok = false;
    const int tag = widget->property(kTagProperty).toInt(&ok);
    return ok ? tag : 0;
}

void EnableControlTree(QWidget* control, bool enabled)
{
    if (!control)
        return;
    // A shared copy of the child list (no allocation), safe if a child's
    // change event alters the list.
    const QObjectList children = control->children();
    for (QObject* object : children) {
        auto* child = qobject_cast<QWidget*>(object);
        if (child && !child->isWindow())
            EnableControlTree(child, enabled);
    }
    switch (WidgetTag(control)) {
    case 1: control->setEnabled(ownEnabled(control) && enabled); break;
    case 2: control->setEnabled(ownEnabled(control) || enabled); break;
    default: control->setEnabled(enabled); break;
    }
}

void SetCheckedSilently(QAbstractButton* box, bool checked)
{
    if (!box)
        return;
    const QSignalBlocker blocker(box);
    box->setChecked(checked);
}

int MemoVisibleLines(const QPlainTextEdit* memo)
{
    if (!memo)
        return 0;
    return visibleLines(memo->viewport(), memo->font(), memo->document()->documentMargin());
}

int MemoVisibleLines(const QTextEdit* memo)
{
    if (!memo)
        return 0;
    return visibleLines(memo->viewport(), memo->font(), memo->document()->documentMargin());
}

QString ReadRegString(const QString& key, const QString& name, const QString& defaultText)
{
    QString path = key;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!name.isEmpty()) {
        if (!path.isEmpty() && !path.endsWith(QLatin1Char('/')))
            path += QLatin1Char('/');
        path += name;
    }
    std::string value;
    if (platform::settingsStore().read(path.toStdString(), value))
        return QString::fromStdString(value).trimmed();
    return defaultText.trimmed();
}

bool ShellExecuteFile(const QString& file)
{
    if (file.trimmed().isEmpty())
        return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(file));
}

