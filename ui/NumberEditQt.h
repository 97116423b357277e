// The one commit rule of every number edit whose value reaches a meter
// (ui/logic/NumberEdits.h is its reading rule): a keystroke is typing, never
// a commit, and only (re)starts the typing pause after which the window
// commits anyway; Return and leaving the edit commit. A number is typed a
// key at a time, and every text on the way to it ("4" of "40") may be
// another number the field takes: sent on a keystroke, the meter would hold
// a value nobody typed.
//
//     WireNumberEdit(edit, this, {[this] { typingPauseRestarts(); },
//                                 [this] { commit(); }});
//
// Every number edit of the settings pages is wired through it and only
// through it; it marks the edit (`IsNumberEdit`), so that a test walking the
// pages finds each one and knows no other handler commits it.
#pragma once

#include <functional>

class QLineEdit;
class QObject;

struct TNumberEditEvents {
    // A keystroke changed the text: the typing pause (re)starts.
    std::function<void()> typed;
    // Return, or leaving the edit with its text changed since its last
    // commit.
    std::function<void()> commit;
    // Leaving the edit, where the window tells it apart from Return; the
    // commit when null.
    std::function<void()> left = nullptr;
};

void WireNumberEdit(QLineEdit* edit, QObject* context, TNumberEditEvents events);
// Whether `edit` was wired by WireNumberEdit.
bool IsNumberEdit(const QLineEdit* edit);
