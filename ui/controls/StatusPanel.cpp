/*
 * Paints its text inside the frame's contents and keeps the tooltip in step with it. Each new
 * text, resize or font change runs updateHint, which sets the tooltip to the whole text only when
 * it is wider than textRect. setText repaints just the contents rectangle and emits textChanged,
 * and both size hints depend only on font and frame, never on the text.
 */
#include "ui/controls/StatusPanel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

TStatusPanel::TStatusPanel(QWidget* parent) : QFrame(parent)
{
    setFrameShape(QFrame::Panel);
    setFrameShadow(QFrame::Sunken);
    setAutoFillBackground(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Read as a line of text, as a status bar's label is.
    setAccessibleDescription(QStringLiteral("Status"));
}

void TStatusPanel::setText(const QString& text)
{
    // An equal text returns here, so nothing is repainted, the accessible name is not set again
    // and textChanged is not emitted.
    if (text == text_)
        return;
    text_ = text;
    setAccessibleName(text);
    updateHint();
    update(contentsRect());
    emit textChanged(text_);
}

void TStatusPanel::setAlignment(Qt::Alignment alignment)
{
    if (alignment == alignment_)
        return;
    alignment_ = alignment;
    update(contentsRect());
}

QSize TStatusPanel::sizeHint() const
{
    // With an average character width of 7, a font height of 16 and a 2-pixel frame this gives 7 *
    // 20 + 4 by 16 + 4 + 4, that is 144 by 24.
    const int frame = 2 * frameWidth();
    return {fontMetrics().averageCharWidth() * 20 + frame, fontMetrics().height() + 4 + frame};
}

QSize TStatusPanel::minimumSizeHint() const
{
    // The minimum width is the frame alone, so a layout may squeeze the panel until the text is
    // all ellipsis; the height never drops below the hint's.
    return {2 * frameWidth(), sizeHint().height()};
}

QRect TStatusPanel::textRect() const
{
    // This keeps a 3-pixel margin inside the frame at each side.
    return contentsRect().adjusted(3, 0, -3, 0);
}

bool TStatusPanel::textFits() const
{
    return fontMetrics().horizontalAdvance(text_) <= textRect().width();
}

void TStatusPanel::updateHint()
{
    // The hint is what an operator reaches for when the end of a text is
    // cut; a text shown whole needs none.
    const QString hint = textFits() ? QString() : text_;
    if (toolTip() != hint)
        setToolTip(hint);
}

void TStatusPanel::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    updateHint();
}

void TStatusPanel::changeEvent(QEvent* event)
{
    QFrame::changeEvent(event);
    // A new font changes the text's width and so whether it fits.
    if (event->type() == QEvent::FontChange)
        updateHint();
}

void TStatusPanel::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    const QRect inside = textRect();
    // Clipping keeps a long or elided text from drawing over the frame.
    painter.setClipRect(inside);
    painter.setPen(palette().color(QPalette::WindowText));
    const QString shown = textFits() ? text_ : fontMetrics().elidedText(text_, Qt::ElideRight, inside.width());
    painter.drawText(inside, alignment_, shown);
}
