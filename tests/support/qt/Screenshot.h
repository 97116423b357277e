// A window's picture for the operator's eye: saved as "<name>.png" in the
// folder VARSEN_SCREENSHOT_DIR names; without it nothing is saved.
#pragma once

#include <QString>
#include <QWidget>

#include <cstdlib>
#include <string>

namespace testsupport {

inline std::string screenshotDir()
{
    const char* dir = std::getenv("VARSEN_SCREENSHOT_DIR");
    return dir && *dir ? dir : "";
}

inline void screenshot(QWidget& widget, const std::string& name)
{
    const std::string dir = screenshotDir();
    if (!dir.empty())
        widget.grab().save(QString::fromStdString(dir + "/" + name + ".png"));
}

}  // namespace testsupport
