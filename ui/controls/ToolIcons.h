// The icons of the tool buttons (main window, Hardware Control, diagnostics)
// and of the file name edits' buttons, from the program's own resources
// (ui/icons). Each is loaded once, on first
// use, and every window that shows it shares it: opening a window costs no
// icon loading.
//
//     button->setIcon(ToolIcon(TToolIcon::Play));
//
// Main thread only.
#pragma once

#include <QIcon>

enum class TToolIcon {
    Play,
    Stop,
    Pause,
    Send,      // an arrow down: to the meter
    Program,   // an arrow up: into the meter's memory
    Reload,
    Info,
    Save,
    Open,
    Folder,
    Computer,
    Chip,
    Graphs,
    Details,
};

const QIcon& ToolIcon(TToolIcon icon);
