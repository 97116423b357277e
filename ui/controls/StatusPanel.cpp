#include "ui/controls/StatusPanel.h"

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
    if (text == text_)
        return;
    text_ = text;
    setAccessibleName(text);
    update(contentsRect());
    emit textChanged(text_);
}

QSize TStatusPanel::sizeHint() const
{
    const int frame = 2 * frameWidth();
    return {fontMetrics().averageCharWidth() * 20 + frame, fontMetrics().height() + 4 + frame};
}

QSize TStatusPanel::minimumSizeHint() const
{
    return {2 * frameWidth(), sizeHint().height()};
}

void TStatusPanel::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    const QRect inside = contentsRect().adjusted(3, 0, -3, 0);
    painter.setClipRect(inside);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(inside, Qt::AlignLeft | Qt::AlignVCenter, text_);
}
