// A 12-pixel caption bar that a form puts at its top in place of the window
// caption, so that the form can float as a small window or be docked as a
// page of the main window. Dragging the bar moves the floating form; three
// 12-pixel buttons at its right end close, minimise or maximise it, shrink
// or expand it, or dock and eject it, depending on `FormType`.
//
// The host site is the main window's page control (TFeaturePages): docking
// is its dockPage, ejecting its ejectPage, and the bar follows the page's
// docked and ejected signals, so a page docked back by closing its floating
// window updates the bar too. The bar must be made with its form as parent
// (`ParentForm`); without one its buttons do nothing. Main thread only.
#pragma once

#include "ui/controls/FeaturePages.h"

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <string>

class QLabel;
class QToolButton;

enum class CFormType { ftSmall = 0, ftDockable = 1, ftDockSizable = 2, ftSmallSizeable = 3 };

class TTitleBar : public QWidget {
    Q_OBJECT
public:
    using TNotifyEvent = std::function<void(QWidget* sender)>;

    explicit TTitleBar(QWidget* parentForm);

    QWidget* ParentForm() const { return parentForm_; }
    CFormType FormType() const { return formType_; }
    void setFormType(CFormType type);
    TFeaturePages* HostSite() const { return hostSite_; }
    void setHostSite(TFeaturePages* host);
    bool Shrunk() const { return shrunk_; }
    void setShrunk(bool shrunk);
    QString Caption() const;
    void setCaption(const QString& caption);
    QRect UndockedPosition;

    TNotifyEvent OnDock, OnEject, OnShrink, OnExpand;

    void ForceDock();
    void ForceDock(const QRect& position);
    void ForceEject();
    void ForceEject(const QRect& position);

    // The form's place in the settings store under `sKey`, section
    // "Windows": form name + "Left", "Top", "Docked".
    void LoadSettings(const std::string& sKey);
    void SaveSettings(const std::string& sKey);

    bool formIsDocked() const;

    // The three buttons, for the form's layout and for tests.
    QToolButton* DockEjectBtn() const { return dockEjectBtn_; }
    QToolButton* TitleDownBtn() const { return titleDownBtn_; }
    QToolButton* TitleUpBtn() const { return titleUpBtn_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void layoutButtons();
    void updateDockState();
    void dockEjectClick();
    void downClick();
    void upClick();

    QPointer<QWidget> parentForm_;
    QPointer<TFeaturePages> hostSite_;
    CFormType formType_ = CFormType::ftSmall;
    bool shrunk_ = false;
    QString caption_;
    QToolButton* dockEjectBtn_ = nullptr;
    QToolButton* titleDownBtn_ = nullptr;
    QToolButton* titleUpBtn_ = nullptr;
};
