#include "tests/support/qt/QtTestApplication.h"

#include <gtest/gtest.h>

#include "ui/ProgramApplication.h"

#include <QStandardPaths>

namespace testsupport {

void ensureQtApplication()
{
    if (QCoreApplication::instance())
        return;
    QStandardPaths::setTestModeEnabled(true);
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    // The program's own: it tells the operator's input from the rest.
    new TProgramApplication(argc, argv);
}

namespace {

class QtApplicationEnvironment final : public testing::Environment {
public:
    void SetUp() override { ensureQtApplication(); }
};

// Registered while the program starts; GoogleTest owns it.
[[maybe_unused]] testing::Environment* const registered =
    testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

}  // namespace
}  // namespace testsupport
