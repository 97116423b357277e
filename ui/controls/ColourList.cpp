/*
 * Paints a list widget whose lines each carry their own colour, stored with the line in ColourRole
 * next to an optional object pointer in ObjectRole. The add, change and colour methods only write
 * that item data; the private Painter delegate reads it back on every paint, together with the
 * list's alignment, selection, focus-frame and line-height settings, which the setters change and
 * follow with a repaint or a relayout.
 */
#include "ui/controls/ColourList.h"

#include "ui/controls/ControlColours.h"

#include <QPainter>
#include <QStyledItemDelegate>

class TColourList::Painter final : public QStyledItemDelegate {
public:
    explicit Painter(TColourList* list) : QStyledItemDelegate(list), list_(list) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        painter->save();
        // A selected line shows the highlight only when selection is allowed; otherwise it is
        // painted on the base colour like any other line.
        const bool selected = (option.state & QStyle::State_Selected) && list_->allowSelection_;
        const QPalette& palette = option.palette;
        painter->fillRect(option.rect, selected ? palette.color(QPalette::Highlight) : palette.color(QPalette::Base));
        if (index.isValid()) {
            const QColor colour = ColourToQt(static_cast<TColor>(index.data(ColourRole).toUInt()));
            // The pen is the line's own colour even on the highlight, so a selection never
            // replaces it.
            painter->setPen(colour);
            painter->setFont(option.font);
            painter->setClipRect(option.rect);
            const QString text = index.data(Qt::DisplayRole).toString();
            // Only the horizontal part of the alignment is used, left when none is set; vertically
            // the text always sits at the top of the line, on one line.
            Qt::Alignment horizontal = list_->alignment_ & Qt::AlignHorizontal_Mask;
            if (horizontal == 0)
                horizontal = Qt::AlignLeft;
            painter->drawText(option.rect, int(horizontal | Qt::AlignTop | Qt::TextSingleLine), text);
            if ((option.state & QStyle::State_HasFocus) && list_->allowFocusRect_) {
                painter->setPen(QPen(palette.color(QPalette::Text), 1, Qt::DotLine));
                // Shrunk by one pixel so the dotted frame's right and bottom edges fall inside the
                // line's rectangle.
                painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
            }
        }
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        // A height of 0 or less keeps the height the style asks for.
        if (list_->itemHeight_ > 0)
            size.setHeight(list_->itemHeight_);
        return size;
    }

private:
    TColourList* list_;
};

TColourList::TColourList(QWidget* parent) : QListWidget(parent)
{
    setItemDelegate(new Painter(this));
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    connect(this, &QListWidget::itemClicked, this, [this](QListWidgetItem* clicked) {
        if (clicked)
            clicked->setSelected(false);
    });
}

void TColourList::Add(TColor colour, const QString& sLine)
{
    auto* line = new QListWidgetItem(sLine);
    line->setData(ColourRole, QVariant::fromValue<uint>(colour));
    addItem(line);
}

void TColourList::AddItem(const QString& sLine, QObject* oObject, TColor colour)
{
    Add(colour, sLine);
    // The line just added is the last one, so its index is count() - 1.
    item(count() - 1)->setData(ObjectRole, QVariant::fromValue(oObject));
}

void TColourList::AddItem(const QString& sLine, QObject* oObject)
{
    // A line added without a colour takes the palette's current text colour, stored as a window
    // colour.
    AddItem(sLine, oObject, WindowColourOf(palette().color(QPalette::Text)));
}

void TColourList::Change(int iIndex, TColor colour, const QString& sLine)
{
    if (iIndex < 0 || iIndex >= count())
        return;
    item(iIndex)->setText(sLine);
    item(iIndex)->setData(ColourRole, QVariant::fromValue<uint>(colour));
}

void TColourList::Change(int iIndex, const QString& sLine)
{
    if (iIndex < 0 || iIndex >= count())
        return;
    item(iIndex)->setText(sLine);
}

void TColourList::SetColour(TColor colour, int iIndex)
{
    if (iIndex < 0 || iIndex >= count())
        return;
    item(iIndex)->setData(ColourRole, QVariant::fromValue<uint>(colour));
}

TColor TColourList::lineColour(int iIndex) const
{
    if (iIndex < 0 || iIndex >= count())
        return 0;
    return static_cast<TColor>(item(iIndex)->data(ColourRole).toUInt());
}

void TColourList::setAllowSelection(bool allow)
{
    allowSelection_ = allow;
    viewport()->update();
}

void TColourList::setAllowFocusRect(bool allow)
{
    allowFocusRect_ = allow;
    viewport()->update();
}

void TColourList::setItemHeight(int pixels)
{
    itemHeight_ = pixels;
    // Laid out again at once because the list uses uniform item sizes and keeps the line height it
    // measured before.
    doItemsLayout();
}
