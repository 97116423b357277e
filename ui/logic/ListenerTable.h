// The listeners a window registers on the bus, as one table: rows in the
// order they are registered, each with its kind, a name for traces and
// tests, and the listener (empty when its window is not part of the
// program: the row is kept, marked absent, and never registered).
//
//     TListenerTable table;
//     table.add(nFlowInfo, "TLCDForm.ProcessFlowInformation",
//               LCDForm ? MakeProc<&TLCDForm::ProcessFlowInformation>(LCDForm) : Tproc());
//     table.wire();     // forward: each kind reaches its listeners in row order
//     ...
//     table.unwire();   // backward: exactly what wire registered
//
// The table removes what it registered, not what the window holds at the
// time of removing: a window given or taken away in between cannot leave a
// listener behind. Main thread (the bus queues changes made during a
// delivery, so wiring from inside a listener is safe too).
#pragma once

#include "core/ListenerBus.h"

#include <vector>

struct TListenerRow {
    CNotification kind;
    const char* name;
    Tproc listener;

    bool present() const { return static_cast<bool>(listener); }
};

class TListenerTable {
public:
    // Appends a row; only while the table is not wired.
    void add(CNotification kind, const char* name, Tproc listener);
    void append(const TListenerTable& other);
    // Registers the present rows, first to last; a second wire does nothing.
    void wire();
    // Removes them, last to first; nothing when not wired.
    void unwire();
    bool wired() const { return wired_; }
    // Forgets the rows (unwiring them first).
    void clear();

    const std::vector<TListenerRow>& rows() const { return rows_; }

private:
    std::vector<TListenerRow> rows_;
    bool wired_ = false;
};
