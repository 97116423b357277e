// The communications panel: the traffic around the meter link in two
// coloured message lists ("Messages" and "Driver Messages") and a few direct
// commands (the meter's clock, the interface system's reset, a key code,
// packet information). Made at start-up, docked into the main window's page
// control, and kept until exit; its decisions live in
// ui/logic/CommunicationsLogic.h.
//
// Its four listeners are its logic's, registered by the main window with
// the others' (so they run also while the panel is hidden); the logic hands
// their work to the main thread, where the panel shows it.
#pragma once

#include "ui/logic/CommunicationsLogic.h"
#include "platform/Platform.h"

#include <QWidget>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class TStatusPanel;
class TColourList;
class TFeaturePages;
class TTitleBar;

class TCommunicationsForm : public QWidget, private ICommunicationsView {
    Q_OBJECT
public:
    // Docks itself into `host` (when given), as the other windows do when
    // they are made.
    explicit TCommunicationsForm(TFeaturePages* host, QWidget* parent = nullptr);
    ~TCommunicationsForm() override;

    void StatusMessageWithColour(const QString& sVal, TColor colour);
    void DriverMessage(const QString& sVal, TColor colour);
    void StatusMessageWithCode(std::uint8_t byCode, const QString& sVal);
    void BoardStatusMessage(const QString& sVal);
    void ResetBtnClick();
    void ClearEventMessages();
    void ClearMemoBtnClick();

    // The save dialog for a communications history; no action of the
    // panel opens it (platform::chooseFile would).
    platform::FileDialogRequest SaveCommsMemoDialog;

    TCommunicationsLogic& logic() { return logic_; }
    TTitleBar* titleBar() const { return TitleBar; }

private:
    void appendMessageLine(const std::string& text, TColor colour) override;
    void appendDriverLine(const std::string& text, TColor colour) override;
    void setStatusPanel(int panel, const std::string& text) override;
    void processMessages() override;

    void SetPanelSize(bool shrunk);

    TCommunicationsLogic logic_;

    TTitleBar* TitleBar = nullptr;
    QWidget* CommsGroupPanel = nullptr;
    QTabWidget* CommsMemoPages = nullptr;
    TColourList* CommsMemo = nullptr;
    TColourList* DriverMemo = nullptr;
    QWidget* CommsToolPanel = nullptr;
    QPushButton* ClearMemoBtn = nullptr;
    QPushButton* GetDateBtn = nullptr;
    QPushButton* SetDateBtn = nullptr;
    QPushButton* ResetBtn = nullptr;
    QGroupBox* ScreenClearGroup = nullptr;
    QCheckBox* ProcessScreenClearBox = nullptr;
    QCheckBox* MaxLinesClearBox = nullptr;
    QCheckBox* ClearReconnectBox = nullptr;
    QPushButton* TestBtn = nullptr;
    QLineEdit* TestEdit = nullptr;
    QPushButton* PowerCycleBtn = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QCheckBox* BlockStatusBox = nullptr;
    QCheckBox* DbgMsgBox = nullptr;
    QWidget* StatusBar = nullptr;
    TStatusPanel* statusPanels_[3] = {};
};
