/*
 * Accepts desktop file drops only while FAcceptFiles is set. Enter and move events accept a drag
 * when it carries at least one local file. dropEvent extracts the paths again and hands them to
 * OnFileDrop. SetAcceptFiles keeps the flag and Qt's drop registration in step.
 */
#include "ui/controls/PanelDD.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

TPanelDD::TPanelDD(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("PanelDD"));
    // The panel starts out as no drop target, matching FAcceptFiles being false.
    setAcceptDrops(false);
}

void TPanelDD::SetAcceptFiles(bool accept)
{
    FAcceptFiles = accept;
    setAcceptDrops(accept);
}

std::vector<std::string> TPanelDD::DroppedFiles(const QMimeData* data)
{
    std::vector<std::string> files;
    if (!data || !data->hasUrls())
        return files;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            files.push_back(url.toLocalFile().toStdString());
    return files;
}

void TPanelDD::dragEnterEvent(QDragEnterEvent* event)
{
    if (FAcceptFiles && !DroppedFiles(event->mimeData()).empty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void TPanelDD::dragMoveEvent(QDragMoveEvent* event)
{
    // This is the same test as on enter, so acceptance does not change while the drag moves over
    // the panel.
    if (FAcceptFiles && !DroppedFiles(event->mimeData()).empty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void TPanelDD::dropEvent(QDropEvent* event)
{
    const std::vector<std::string> files = FAcceptFiles ? DroppedFiles(event->mimeData()) : std::vector<std::string>();
    if (files.empty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // OnFileDrop may be unset; the drop is still accepted and the paths are dropped.
    if (OnFileDrop)
        OnFileDrop(this, files);
}
