// The USB cable selector's window (`TUSBSelectorForm`): the small modal list
// from which the operator picks one of several interface cables. Its
// decisions (listing, the one-cable and several-cable paths, asking the
// link factory) are TUSBSelector's; the form is its picker and the main
// window's connector:
//
//     TUSBSelectorForm selector(&mainWindow);
//     selector.setStatusPanel([&](int panel, const std::string& text) {
//         mainWindow.ShowStatusMessage(panel, text);
//     });
//     mainWindow.setConnector(&selector);
//
// Made at start-up, shown only as a modal dialog. A click or a double-click
// on a line, or Return on the highlighted one (the first when it opens),
// ends the dialog with that line; closing it any other way picks nothing.
#pragma once

#include "core/connect/USBSelector.h"
#include "ui/logic/MeterConnector.h"

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class QListWidget;
class QListWidgetItem;

class TUSBSelectorForm : public QDialog, public TMeterConnector, public TCablePicker {
    Q_OBJECT
public:
    static constexpr const char* Caption = "Select meter to interface with";

    // `parent` is the main window, on which the dialog is centred.
    explicit TUSBSelectorForm(QWidget* parent = nullptr);
    ~TUSBSelectorForm() override;

    // Where the status-bar texts go (panel, text); none by default.
    void setStatusPanel(std::function<void(int, const std::string&)> write);

    // The selector's requests (see TUSBSelector).
    bool okMakeMeterConnection(int& iConnectionCount, bool defaultToKiv3_3) override;
    bool okConnectToSpecificDevice(CBoardType boardType, const std::string& Serial, bool defaultToKiv3_3);
    bool okWaitForReconnection(CBoardType boardType, bool defaultToKiv3_3);

    // Fills the list with the lines and runs the dialog; the index of the
    // line clicked, or -1 when it was closed without a pick.
    int PickCable(const std::vector<std::string>& lines) override;

    TUSBSelector& Selector() { return selector_; }

    QListWidget* ListBox1 = nullptr;

private:
    class TStatusPanel final : public TSelectorStatus {
    public:
        std::function<void(int, const std::string&)> write;
        void SetPanelText(int panel, const std::string& text) override
        {
            if (write)
                write(panel, text);
        }
    };

    void ListBox1Click(QListWidgetItem* item);
    void centreOnOwner();

    TStatusPanel status_;
    TUSBSelector selector_;
    int picked_ = -1;
};
