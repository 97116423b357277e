// One panel of a status bar that shows a text which changes often (a count
// of rows, a spinner): a sunken frame of fixed width whose text change
// repaints the panel alone. A QLabel asks its layout to be done again at
// every new text, and the status bar then repaints itself and everything
// beneath it; this panel's size never depends on its text, and it paints
// its own background, so nothing behind it is painted again.
//
//     auto* panel = new TStatusPanel(statusBar);
//     panel->setFixedWidth(240);
//     statusBar->addWidget(panel);
//     panel->setText("Logging sample 12");
//
// The text is the panel's "text" property and its accessible name, so that
// a screen reader (and anything that reads widgets by property) reads what
// the panel paints. A text wider than the panel shows what fits, cut with
// an ellipsis, and the panel's hint holds it whole; a text that fits leaves
// the hint empty.
#pragma once

#include <QFrame>
#include <QString>

class TStatusPanel : public QFrame {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
public:
    explicit TStatusPanel(QWidget* parent = nullptr);

    QString text() const { return text_; }
    // Repaints the panel when the text differs.
    void setText(const QString& text);
    // Where the text sits: left and centred vertically unless set.
    void setAlignment(Qt::Alignment alignment);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void textChanged(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QRect textRect() const;
    bool textFits() const;
    void updateHint();

    QString text_;
    Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
};
