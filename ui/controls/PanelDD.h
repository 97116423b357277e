// A panel that takes files dropped on it from the desktop (`TPanelDD`):
// with AcceptFiles set, one drop of local files calls OnFileDrop once with
// their paths in the order the desktop gave them. Dropped items that are
// not local files (web addresses, text) are left out; a drop with none is
// refused. Main thread only.
#pragma once

#include <QFrame>

#include <functional>
#include <string>
#include <vector>

class QMimeData;

class TPanelDD : public QFrame {
    Q_OBJECT
public:
    using TFileDropEvent = std::function<void(QObject* Sender, const std::vector<std::string>& Files)>;

    explicit TPanelDD(QWidget* parent = nullptr);

    TFileDropEvent OnFileDrop;

    bool AcceptFiles() const { return FAcceptFiles; }
    // Registers or unregisters the panel as a drop target.
    void SetAcceptFiles(bool accept);

    // The local file paths of a drop, in order.
    static std::vector<std::string> DroppedFiles(const QMimeData* data);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool FAcceptFiles = false;
};
