// The output test dialog ("Testing Outputs"): a frequency per I/O pin and an
// analogue level, driven on the meter's outputs for a limited time while the
// meter is in its output test mode. Made at start-up and reused; the
// settings frame's test action runs it modally (runOutputTest) and restores
// the settings afterwards. Its decisions live in ui/logic/TestOutputsLogic.h.
//
// updateTimeRemaining is the nFlowInfo listener (any thread); everything
// else belongs to the main thread.
#pragma once

#include "ui/logic/TestOutputsLogic.h"

#include <QDialog>

class QButtonGroup;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class TDqSpinEdit;

class TSysTestDialog : public QDialog, private ISysTestView {
    Q_OBJECT
public:
    explicit TSysTestDialog(QWidget* parent = nullptr);
    ~TSysTestDialog() override;

    void TestChange(QObject* Sender);
    void startTest() { logic_.startTest(); }
    void stopTests() { logic_.stopTests(); }
    void EndTestBtnClick() { logic_.EndTestBtnClick(); }
    void UpdateDisplay() { logic_.UpdateDisplay(); }
    void AnalogTestModeClick() { logic_.AnalogTestModeClick(); }
    void zeroPercentClick() { logic_.zeroPercentClick(); }
    void fiftypercentClick() { logic_.fiftypercentClick(); }
    void hundredPercentClick() { logic_.hundredPercentClick(); }
    void AnalogLevelEditChange() { logic_.AnalogLevelEditChange(); }
    void updateTimeRemaining() { logic_.updateTimeRemaining(); }
    void DisplayStatus() { logic_.DisplayStatus(); }

    TSysTestDialogLogic& logic() { return logic_; }
    QString statusText() const;

    QPushButton* EndTestBtn = nullptr;
    QGroupBox* PinTestGroup = nullptr;
    QGroupBox* PinGroupBox1 = nullptr;
    QGroupBox* PinGroupBox2 = nullptr;
    QGroupBox* PinGroupBox3 = nullptr;
    QComboBox* NPN1FreqBox = nullptr;
    QComboBox* PNPFreqBox = nullptr;
    QComboBox* NPN2FreqBox = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* StatusBar = nullptr;
    QGroupBox* AnalogTestMode = nullptr;
    QButtonGroup* analogModeButtons = nullptr;
    QGroupBox* analogTestgroup = nullptr;
    TDqSpinEdit* AnalogLevelEdit = nullptr;
    QLabel* UnitLabel = nullptr;
    QPushButton* zeroPercent = nullptr;
    QPushButton* fiftypercent = nullptr;
    QPushButton* hundredPercent = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool dialogVisible() const override { return isVisible(); }
    std::string frequencyText(int pin) const override;
    void showFrequencyLook(int pin, const std::string& rangeHint) override;
    int analogModeItem() const override;
    float analogLevel() const override;
    void setAnalogLevel(float value) override;
    void setLevelRange(float minimum, float maximum) override;
    void setLevelCaptions(const std::string& zero, const std::string& fifty, const std::string& hundred,
                          const std::string& unit) override;
    void setPinGroup(int pin, bool enabled, const std::string& caption, bool boxShown) override;
    void showTesting(bool testing) override;
    void setButtonText(const std::string& text) override;
    void enableButton(bool enabled) override;
    void setStatusText(const std::string& text) override;
    void closeCancelled() override { reject(); }
    void selectAnalogModeItem(int item) override;
    // Through the dialog service.
    void runModal() override;

    void paintColour(TColor colour);

    TSysTestDialogLogic logic_;
    QComboBox* freqBoxes_[3] = {};
    QGroupBox* pinGroups_[3] = {};
    QLabel* hzLabels_[3] = {};
};

// The program's dialog (null before it is made and after it is gone).
extern TSysTestDialog* SysTestDialog;
