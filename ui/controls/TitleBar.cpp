/*
 * Draws a 12-pixel bar for a form: a caption and up to three tool buttons. layoutButtons sets
 * their icons, tooltips and visibility from formType_, shrunk_ and whether the host site has the
 * form docked. The buttons lead to dockEjectClick, downClick and upClick, which act on the form's
 * window (close, minimise, maximise) or dock, eject or shrink the form. The bar learns of dock
 * changes from the host's pageDocked and pageEjected signals, filtered to its own form, and
 * updateDockState then refreshes the buttons and calls OnDock or OnEject. UndockedPosition keeps
 * the floating geometry while the form is docked, so LoadSettings and SaveSettings work in either
 * state.
 */
#include "ui/controls/TitleBar.h"

#include "core/RegistryValues.h"
#include "ui/controls/FeaturePages.h"

#include <QBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyle>
#include <QToolButton>
#include <QWindow>

namespace {

// This is the bar's height and each button's and glyph's size; paintEvent also keeps this much
// room per visible button clear of the caption.
constexpr int kBarHeight = 12;

enum class Glyph { Close, Down, Up, Eject };

// The bar's four 12-pixel glyphs, drawn rather than loaded so that they
// follow the palette's text colour.
QIcon glyph(Glyph kind, const QColor& colour)
{
    QPixmap pixmap(kBarHeight, kBarHeight);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Pen and brush share the colour, so the triangles are filled while the close cross is two
    // strokes.
    painter.setPen(QPen(colour, 1.5));
    painter.setBrush(colour);
    switch (kind) {
    case Glyph::Close:
        painter.drawLine(QPointF(3, 3), QPointF(9, 9));
        painter.drawLine(QPointF(9, 3), QPointF(3, 9));
        break;
    case Glyph::Down: {
        QPainterPath path;
        path.moveTo(2.5, 4);
        path.lineTo(9.5, 4);
        path.lineTo(6, 8.5);
        path.closeSubpath();
        painter.drawPath(path);
        break;
    }
    case Glyph::Up: {
        QPainterPath path;
        path.moveTo(2.5, 8);
        path.lineTo(9.5, 8);
        path.lineTo(6, 3.5);
        path.closeSubpath();
        painter.drawPath(path);
        break;
    }
    case Glyph::Eject: {
        QPainterPath path;
        path.moveTo(2.5, 6.5);
        path.lineTo(9.5, 6.5);
        path.lineTo(6, 2.5);
        path.closeSubpath();
        painter.drawPath(path);
        painter.drawRect(QRectF(2.5, 8, 7, 1.5));
        break;
    }
    }
    return QIcon(pixmap);
}

QToolButton* makeButton(QWidget* bar, const char* name)
{
    auto* button = new QToolButton(bar);
    button->setObjectName(QLatin1String(name));
    button->setFixedSize(kBarHeight, kBarHeight);
    button->setIconSize(QSize(kBarHeight, kBarHeight));
    button->setAutoRaise(true);
    // With no focus, a click on a button leaves the keyboard focus where it was in the form.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

}  // namespace

TTitleBar::TTitleBar(QWidget* parentForm) : QWidget(parentForm), parentForm_(parentForm)
{
    setObjectName(QStringLiteral("TitleBar"));
    setFixedHeight(kBarHeight);
    setAutoFillBackground(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The stretch comes first, so the buttons sit at the right edge and the left is left free for
    // the caption that paintEvent draws.
    row->addStretch(1);
    titleDownBtn_ = makeButton(this, "TitleDownBtn");
    titleUpBtn_ = makeButton(this, "TitleUpBtn");
    dockEjectBtn_ = makeButton(this, "DockEjectBtn");
    row->addWidget(titleDownBtn_);
    row->addWidget(titleUpBtn_);
    row->addWidget(dockEjectBtn_);
    connect(dockEjectBtn_, &QToolButton::clicked, this, [this] { dockEjectClick(); });
    connect(titleDownBtn_, &QToolButton::clicked, this, [this] { downClick(); });
    connect(titleUpBtn_, &QToolButton::clicked, this, [this] { upClick(); });
    if (parentForm_)
        caption_ = parentForm_->windowTitle();
    layoutButtons();
}

void TTitleBar::setFormType(CFormType type)
{
    formType_ = type;
    layoutButtons();
}

void TTitleBar::setHostSite(TFeaturePages* host)
{
    // Disconnecting every connection from the previous host keeps its dock signals from reaching
    // this bar after the switch.
    if (hostSite_)
        disconnect(hostSite_, nullptr, this, nullptr);
    hostSite_ = host;
    if (host) {
        // The host signals for every one of its pages, so only this bar's form is acted on.
        connect(host, &TFeaturePages::pageDocked, this, [this](QWidget* page) {
            if (page == parentForm_)
                updateDockState();
        });
        connect(host, &TFeaturePages::pageEjected, this, [this](QWidget* page) {
            if (page == parentForm_)
                updateDockState();
        });
    }
    layoutButtons();
}

void TTitleBar::setShrunk(bool shrunk)
{
    shrunk_ = shrunk;
    layoutButtons();
    // OnShrink is called only for a floating form, while OnExpand is called on every unshrink,
    // even one that changes nothing.
    if (shrunk) {
        if (!formIsDocked() && OnShrink)
            OnShrink(parentForm_);
    } else if (OnExpand) {
        OnExpand(parentForm_);
    }
}

QString TTitleBar::Caption() const
{
    return caption_;
}

void TTitleBar::setCaption(const QString& caption)
{
    caption_ = caption;
    update();
}

bool TTitleBar::formIsDocked() const
{
    return parentForm_ && hostSite_ && hostSite_->isDocked(parentForm_);
}

void TTitleBar::layoutButtons()
{
    const QColor text = palette().color(QPalette::WindowText);
    const bool docked = formIsDocked();
    const bool sizable = formType_ == CFormType::ftDockSizable || formType_ == CFormType::ftSmallSizeable;
    switch (formType_) {
    case CFormType::ftSmall: {
        dockEjectBtn_->setIcon(glyph(Glyph::Close, text));
        dockEjectBtn_->setToolTip(QStringLiteral("Close"));
        titleDownBtn_->setIcon(glyph(Glyph::Down, text));
        titleDownBtn_->setToolTip(QStringLiteral("Minimise"));
        titleUpBtn_->setIcon(glyph(Glyph::Up, text));
        titleUpBtn_->setToolTip(QStringLiteral("Maximise"));
        // The flags are the form's own, not its top-level window's; a button whose hint is missing
        // stays hidden.
        const Qt::WindowFlags flags = parentForm_ ? parentForm_->windowFlags() : Qt::WindowFlags();
        titleDownBtn_->setVisible(parentForm_ && flags.testFlag(Qt::WindowMinimizeButtonHint));
        titleUpBtn_->setVisible(parentForm_ && flags.testFlag(Qt::WindowMaximizeButtonHint));
        break;
    }
    case CFormType::ftDockable:
        dockEjectBtn_->setIcon(glyph(Glyph::Eject, text));
        // A plain dockable form has no size buttons, only dock and eject.
        titleDownBtn_->setIcon(QIcon());
        titleUpBtn_->setIcon(QIcon());
        titleDownBtn_->setVisible(false);
        titleUpBtn_->setVisible(false);
        break;
    case CFormType::ftDockSizable:
    case CFormType::ftSmallSizeable:
        dockEjectBtn_->setIcon(formType_ == CFormType::ftDockSizable ? glyph(Glyph::Eject, text)
                                                                    : glyph(Glyph::Close, text));
        if (formType_ == CFormType::ftSmallSizeable)
            dockEjectBtn_->setToolTip(QStringLiteral("Close"));
        titleDownBtn_->setIcon(glyph(Glyph::Down, text));
        titleDownBtn_->setToolTip(QStringLiteral("Shrink"));
        titleUpBtn_->setIcon(glyph(Glyph::Up, text));
        titleUpBtn_->setToolTip(QStringLiteral("Expand"));
        break;
    }
    // At most one size button shows: down while expanded, up while shrunk, and neither while
    // docked or with no form.
    if (sizable) {
        titleDownBtn_->setVisible(parentForm_ && !docked && !shrunk_);
        titleUpBtn_->setVisible(parentForm_ && !docked && shrunk_);
    }
    // The tooltip names what a click will do, "Eject" while docked and "Dock" while floating.
    if (formType_ == CFormType::ftDockable || formType_ == CFormType::ftDockSizable)
        dockEjectBtn_->setToolTip(docked ? QStringLiteral("Eject") : QStringLiteral("Dock"));
}

void TTitleBar::updateDockState()
{
    if (formIsDocked()) {
        if (formType_ == CFormType::ftDockable || formType_ == CFormType::ftDockSizable)
            dockEjectBtn_->setToolTip(QStringLiteral("Eject"));
        layoutButtons();
        if (OnDock)
            OnDock(parentForm_);
    } else {
        if (formType_ == CFormType::ftDockable || formType_ == CFormType::ftDockSizable)
            dockEjectBtn_->setToolTip(QStringLiteral("Dock"));
        if (parentForm_)
            setCaption(parentForm_->windowTitle());
        layoutButtons();
        if (OnEject)
            OnEject(parentForm_);
    }
}

void TTitleBar::ForceDock()
{
    if (!hostSite_ || !parentForm_ || formIsDocked())
        return;
    // The floating geometry, window frame included, is stored before docking so that a later eject
    // can put the form back there.
    UndockedPosition = parentForm_->frameGeometry();
    // The host signals a floating window coming back; a form that was never
    // a window of its own is docked silently, so the bar follows it here.
    const bool wasWindow = parentForm_->isWindow();
    hostSite_->dockPage(parentForm_);
    if (!wasWindow && formIsDocked())
        updateDockState();
}

void TTitleBar::ForceDock(const QRect& position)
{
    ForceDock();
    // The given position replaces what ForceDock stored, and it is stored even when ForceDock
    // returned early because the form was already docked.
    UndockedPosition = position;
}

void TTitleBar::ForceEject()
{
    if (!hostSite_ || !parentForm_ || !formIsDocked())
        return;
    // The host puts the form back at the stored floating position.
    hostSite_->ejectPage(parentForm_, UndockedPosition);
}

void TTitleBar::ForceEject(const QRect& position)
{
    // The position is stored first so ejectPage uses it. The move below also runs when the form
    // was already floating, since ForceEject then returns early.
    UndockedPosition = position;
    ForceEject();
    if (parentForm_ && !formIsDocked())
        parentForm_->move(position.topLeft());
}

void TTitleBar::LoadSettings(const std::string& sKey)
{
    if (!parentForm_)
        return;
    const registry::TRegistryView view(sKey, parentForm_->objectName().toStdString());
    const std::optional<int> left = view.findNumber(registry::FormLeft);
    const std::optional<int> top = view.findNumber(registry::FormTop);
    // The stored floating geometry is used, or the form's current one when none is stored yet.
    // Only the top-left is replaced, and only when both left and top are read, so a left value
    // alone changes nothing.
    QRect position = UndockedPosition.isEmpty() ? parentForm_->geometry() : UndockedPosition;
    if (left && top)
        position.moveTopLeft(QPoint(*left, *top));
    // Without a readable flag the form stays where it is.
    if (const std::optional<bool> docked = view.findFlag(registry::FormDocked)) {
        if (*docked)
            ForceDock(position);
        else
            ForceEject(position);
    }
}

void TTitleBar::SaveSettings(const std::string& sKey)
{
    if (!parentForm_)
        return;
    const registry::TRegistryView view(sKey, parentForm_->objectName().toStdString());
    // While docked, the form's frame is its place inside the host, so the stored floating position
    // is saved instead.
    const QRect place = formIsDocked() ? UndockedPosition : parentForm_->frameGeometry();
    view.writeNumber(registry::FormLeft, place.left());
    view.writeNumber(registry::FormTop, place.top());
    view.writeFlag(registry::FormDocked, formIsDocked());
}

void TTitleBar::dockEjectClick()
{
    if (!parentForm_)
        return;
    switch (formType_) {
    case CFormType::ftDockable:
    case CFormType::ftDockSizable:
        if (formIsDocked())
            ForceEject();
        else
            ForceDock();
        break;
    case CFormType::ftSmall:
    case CFormType::ftSmallSizeable:
        // This closes the whole top-level window that holds the form, not only the form.
        parentForm_->window()->close();
        break;
    }
}

void TTitleBar::downClick()
{
    if (!parentForm_)
        return;
    // A plain dockable form has no down action.
    if (formType_ == CFormType::ftSmall)
        parentForm_->window()->showMinimized();
    else if (formType_ == CFormType::ftDockSizable || formType_ == CFormType::ftSmallSizeable)
        setShrunk(true);
}

void TTitleBar::upClick()
{
    if (!parentForm_)
        return;
    if (formType_ == CFormType::ftSmall) {
        QWidget* window = parentForm_->window();
        // A second click on the up button restores a maximised window.
        if (window->isMaximized())
            window->showNormal();
        else
            window->showMaximized();
    } else if (formType_ == CFormType::ftDockSizable || formType_ == CFormType::ftSmallSizeable) {
        setShrunk(false);
    }
}

void TTitleBar::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    // Only a floating form is dragged, by a system move of its window; a left press on a docked
    // form's bar does nothing more.
    if (event->button() != Qt::LeftButton || !parentForm_ || formIsDocked())
        return;
    // windowHandle is null until the native window has been created.
    if (QWindow* handle = parentForm_->window()->windowHandle())
        handle->startSystemMove();
}

void TTitleBar::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Highlight));
    painter.setPen(palette().color(QPalette::HighlightedText));
    QFont small = font();
    small.setPixelSize(10);
    painter.setFont(small);
    // Room is kept for each visible button; with two showing, the caption's right edge moves in by
    // 2 * 12 + 2 = 26 pixels, and it starts 3 pixels from the left.
    const int buttons = (dockEjectBtn_->isVisible() ? 1 : 0) + (titleDownBtn_->isVisible() ? 1 : 0) +
                        (titleUpBtn_->isVisible() ? 1 : 0);
    painter.drawText(rect().adjusted(3, 0, -buttons * kBarHeight - 2, 0),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, caption_);
}
