// The program's application object: a QApplication that marks the
// operator's own input while it is delivered (platform::OperatorInput), so
// that what runs in answer to a click, a key or a window's close is told
// apart from what a timer, a listener's work or a library runs meanwhile.
// While a firmware transfer runs, a box is shown only for the former
// (ui/logic/LinkOperation.h). The program, its benchmark tool and the window
// tests make this one.
#pragma once

#include <QApplication>

class TProgramApplication final : public QApplication {
    Q_OBJECT
public:
    TProgramApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // The event is the operator's: a click, a key, the wheel, a touch, a
    // context menu that the window system delivered, and any window's close
    // (asked by the operator, or in his name: Exit, a terminate signal).
    static bool IsOperatorInput(const QEvent& event);
};
