#include "ui/ProgramApplication.h"

#include "platform/Platform.h"

#include <QEvent>

TProgramApplication::TProgramApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TProgramApplication::IsOperatorInput(const QEvent& event)
{
    switch (event.type()) {
    case QEvent::Close:
        return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::ContextMenu:
        // The same events made by the program itself are not the operator's.
        return event.spontaneous();
    default:
        return false;
    }
}

bool TProgramApplication::notify(QObject* receiver, QEvent* event)
{
    // The operator's input goes to a window or a widget. Only those events
    // are looked at: the wake-ups that other threads post for the main
    // thread's work (ui/PlatformQt.cpp) go to a receiver of their own, and
    // are handed over under Qt's locks, which the thread sanitizer cannot
    // see.
    const bool window = receiver != nullptr && (receiver->isWidgetType() || receiver->isWindowType());
    if (!window || event == nullptr || !IsOperatorInput(*event))
        return QApplication::notify(receiver, event);
    const platform::OperatorInput input;
    return QApplication::notify(receiver, event);
}
