// The QApplication of a Qt test program: the program's own
// (ui/ProgramApplication.h), which tells the operator's input apart. Linking
// tests/support/qt (target testsupport_qt) registers a GoogleTest
// environment that makes it before the first test runs, with Qt's standard paths in test mode (settings go to
// Qt's test folders, never the user's). It stays to the end of the program:
// windows that tests leave behind may still refer to it.
//
// Only the Qt test programs link this part; everything else in
// tests/support is free of Qt.
#pragma once

namespace testsupport {

// Makes the application when there is none yet (for code that runs before
// the environment, such as a static object's constructor).
void ensureQtApplication();

}  // namespace testsupport
