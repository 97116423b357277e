// The about box (`TAboutForm`): the program's title and version, the
// maker's name, address, notice and web site, and the connected board with
// its versions (ui/logic/AboutBox.h decides what it shows). Made at
// start-up, shown by the main window, never modal in a way that blocks:
// showing it returns at once.
#pragma once

#include "ui/logic/AboutBox.h"

#include <QDialog>

class QGroupBox;
class QLabel;
class QPushButton;
class QFrame;

class TAboutForm : public QDialog, private IAboutView {
    Q_OBJECT
public:
    explicit TAboutForm(QWidget* parent = nullptr);

    // Fills the box and shows it centred on its parent.
    void showBox();

    // The handlers, as the form's events reach them.
    void FormCreate();
    void FormShow();
    void OKBtnClick();
    void WebSiteLabelClick();
    bool OpenURL(const std::string& sURL) { return logic_.OpenURL(sURL); }

    const TAboutBoxLogic& logic() const { return logic_; }

private:
    void ShowContent(const TAboutContent& content) override;
    bool OpenWebAddress(const std::string& url) override;
    void HideBox() override;

    TAboutBoxLogic logic_{*this};

    QFrame* Panel1 = nullptr;
    QLabel* Image1 = nullptr;
    QPushButton* OKBtn = nullptr;
    QFrame* Panel2 = nullptr;
    QFrame* MainPanel = nullptr;
    QLabel* WebSiteLabel = nullptr;
    QLabel* CopyrightLabel = nullptr;
    QLabel* AboutLabel = nullptr;
    QLabel* CompanyLabel = nullptr;
    QLabel* VersionLabel = nullptr;
    QLabel* AddressLabel = nullptr;
    QLabel* Image2 = nullptr;
    QGroupBox* BoardInfoGroup = nullptr;
    QLabel* BoardNameLabel = nullptr;
    QFrame* InfoPanel = nullptr;
    QLabel* BoardLabel = nullptr;
    QLabel* OSVerLabel = nullptr;
    QLabel* AppVerLabel = nullptr;
    QLabel* FPGAVerLabel = nullptr;
};
