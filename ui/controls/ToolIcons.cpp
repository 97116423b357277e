/*
 * Loads the tool-button icons from the tool_icons resource the first time ToolIcon is called, and
 * keeps them in one static array indexed by TToolIcon. Each icon holds a 16-pixel and a 32-pixel
 * image.
 */
#include "ui/controls/ToolIcons.h"

#include <QDir>
#include <QString>

#include <array>

namespace {

constexpr std::array<const char*, 14> Names = {
    "play", "stop", "pause", "send", "program", "reload", "info",
    "save", "open", "folder", "computer", "chip", "graphs", "details",
};
// Keeps Names in step with the enum: a value added without a name makes this fail to compile.
static_assert(Names.size() == static_cast<std::size_t>(TToolIcon::Details) + 1);

QIcon load(const char* name)
{
    QIcon icon;
    // A name such as "play" gives the paths :/tools/play-16.png and :/tools/play-32.png.
    for (const int size : {16, 32})
        icon.addFile(QStringLiteral(":/tools/%1-%2.png").arg(QLatin1String(name)).arg(size), QSize(size, size));
    return icon;
}

}  // namespace

// Outside any namespace, as Qt's macro requires.
static void initToolIcons()
{
    Q_INIT_RESOURCE(tool_icons);
}

const QIcon& ToolIcon(TToolIcon which)
{
    // The function-local static is built on the first call only, and the resource is registered
    // before any file is read.
    static const std::array<QIcon, Names.size()> icons = [] {
        initToolIcons();
        std::array<QIcon, Names.size()> loaded;
        for (std::size_t i = 0; i < Names.size(); ++i)
            loaded[i] = load(Names[i]);
        return loaded;
    }();
    return icons[static_cast<std::size_t>(which)];
}
