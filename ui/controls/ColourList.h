// A message list in which every line has its own text colour. The
// communications panel and the Hardware Control window show their message
// histories in it, and the configuration models print into one.
//
// Each line keeps its text as the item's text and its colour (a meter
// colour, $00BBGGRR) in the item data role `ColourRole`. Lines are painted
// by the list itself: the line's colour wins over the selection's text
// colour, a selection shows only with `AllowSelection`, a focus frame only
// with `AllowFocusRect`. A click clears the selection of the clicked line so
// that lines do not stay selected. Main thread only.
#pragma once

#include "core/MeterLink.h"
#include "core/config/ColourListSink.h"

#include <QListWidget>

class TColourList : public QListWidget, public TColourListSink {
    Q_OBJECT
public:
    static constexpr int ColourRole = Qt::UserRole + 1;
    static constexpr int ObjectRole = Qt::UserRole + 2;

    explicit TColourList(QWidget* parent = nullptr);

    void Add(TColor colour, const QString& sLine);
    // The coloured-line sink of the configuration models' print routines.
    void Clear() override { clear(); }
    void Add(TColor colour, const std::string& sLine) override { Add(colour, QString::fromStdString(sLine)); }
    void AddItem(const QString& sLine, QObject* oObject, TColor colour);
    void AddItem(const QString& sLine, QObject* oObject);
    // An index at or beyond the count changes nothing.
    void Change(int iIndex, TColor colour, const QString& sLine);
    void Change(int iIndex, const QString& sLine);
    void SetColour(TColor colour, int iIndex);

    TColor lineColour(int iIndex) const;
    int Count() const { return count(); }

    Qt::Alignment Alignment() const { return alignment_; }
    void setAlignment(Qt::Alignment alignment) { alignment_ = alignment; }  // no repaint, as stored
    bool AllowSelection() const { return allowSelection_; }
    void setAllowSelection(bool allow);
    bool AllowFocusRect() const { return allowFocusRect_; }
    void setAllowFocusRect(bool allow);
    // The fixed line height in pixels.
    void setItemHeight(int pixels);
    int itemHeight() const { return itemHeight_; }

private:
    class Painter;
    Qt::Alignment alignment_ = Qt::AlignLeft;
    bool allowSelection_ = false;
    bool allowFocusRect_ = false;
    int itemHeight_ = 0;
};
