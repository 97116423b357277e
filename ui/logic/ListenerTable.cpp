/*
 * Keeps a window's listener rows and registers the present ones on the meter link in row order,
 * removing them in reverse; the wired flag makes a repeated wire or unwire do nothing and refuses
 * new rows while wired.
 */
#include "ui/logic/ListenerTable.h"

#include "core/MeterLink.h"

#include <stdexcept>

void TListenerTable::add(CNotification kind, const char* name, Tproc listener)
{
    if (wired_)
        throw std::logic_error("listener table changed while wired");
    rows_.push_back({kind, name, listener});
}

void TListenerTable::append(const TListenerTable& other)
{
    for (const TListenerRow& row : other.rows_)
        add(row.kind, row.name, row.listener);
}

void TListenerTable::wire()
{
    if (wired_)
        return;
    wired_ = true;
    for (const TListenerRow& row : rows_)
        if (row.present())
            TMeterLink::addListener(row.kind, row.listener);
}

void TListenerTable::unwire()
{
    if (!wired_)
        return;
    wired_ = false;
    // Last to first, so each removal undoes exactly the matching registration made by wire.
    for (auto row = rows_.rbegin(); row != rows_.rend(); ++row)
        if (row->present())
            TMeterLink::removeListener(row->kind, row->listener);
}

void TListenerTable::clear()
{
    // Unwire while the rows still name the listeners; clearing first would leave them registered.
    unwire();
    rows_.clear();
}
