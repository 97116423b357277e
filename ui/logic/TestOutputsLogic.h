// The output test dialog's state and decisions ("Testing Outputs"): the
// request the meter gets (a frequency per I/O pin, an analogue level and the
// time the outputs stay driven), the analogue mode the level is given in,
// the pin groups of the connected meter, and the status that the flow
// records report while the meter is in its output test mode.
//
//     TSysTestDialogLogic logic(view);
//     mainForm->addWindow(&logic);     // its analogue mode goes out through the settings frame
//     logic.AnalogTestModeClick(); logic.FormShow(); ... logic.FormHide();
//
// Every request while a test runs restarts the meter's test time (249
// tenths of a second). Hiding the dialog always stops a test. Once the
// meter has left its test mode by itself (the time is up), the test is
// over: the next change is a request without a test, and only "Start
// Test" starts one again.
//
// The analogue mode. Picking a mode relabels the level controls; the mode
// reaches the meter (the shared user settings' Analog.Mode, sent to its
// RAM) when a test starts, and at once when it is picked during a test.
// Showing the dialog and closing it without a test sends nothing;
// changedMeter() tells the settings frame whether it has a record to put
// back.
//
// The test belongs to the meter it was opened on (its claim, from the
// settings frame's test action, or the meter connected when the dialog
// shows on its own): every request and every send of the analogue mode
// goes to that meter only. While another meter is behind the link (or the
// same meter behind another cable) the dialog tests nothing: its status
// says what became of its meter, "Start Test" is refused, and nothing of
// the test reaches the meter there; once its own meter is back, the test
// goes on. With no meter at all the dialog behaves as without a
// connection ("Start Test" closes it).
//
// Threads: main thread only, except updateTimeRemaining (the nFlowInfo
// listener), which hands its work to the main thread through the relay.
// A link operation that raises is shown through the prompt service.
#pragma once

#include "core/MeterClaim.h"
#include "core/MeterLink.h"
#include "core/NumberField.h"
#include "ui/logic/MainThreadRelay.h"
#include "ui/logic/WindowPart.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class ISysTestView {
public:
    virtual ~ISysTestView() = default;
    virtual bool dialogVisible() const = 0;
    // The texts of NPN1FreqBox, PNPFreqBox, NPN2FreqBox.
    virtual std::string frequencyText(int pin) const = 0;
    // A frequency box's look: with a range hint its text was refused (the
    // error colour and the hint), without one it was taken.
    virtual void showFrequencyLook(int pin, const std::string& rangeHint) { (void)pin, (void)rangeHint; }
    // The selected item of "Analog Mode" (0 4-20mA, 1 0..5V, 2 0..10V).
    virtual int analogModeItem() const = 0;
    virtual float analogLevel() const = 0;
    // Sets the level edit; a change of its value runs AnalogLevelEditChange.
    virtual void setAnalogLevel(float value) = 0;
    virtual void setLevelRange(float minimum, float maximum) = 0;
    virtual void setLevelCaptions(const std::string& zero, const std::string& fifty, const std::string& hundred,
                                  const std::string& unit) = 0;
    virtual void setPinGroup(int pin, bool enabled, const std::string& caption, bool boxShown) = 0;
    // Testing: colour $B0B0FF, "Testing Outputs ..."; otherwise $F0CAA6,
    // "Test Options". The button text is given apart.
    virtual void showTesting(bool testing) = 0;
    virtual void setButtonText(const std::string& text) = 0;
    // The button offered (False while another meter is behind the link).
    virtual void enableButton(bool enabled) { (void)enabled; }
    virtual void setStatusText(const std::string& text) = 0;
    // Closes the dialog with the cancelled result.
    virtual void closeCancelled() = 0;
    // Selects "Analog Mode" item `item` (0 .. 2) without a click.
    virtual void selectAnalogModeItem(int item) = 0;
    // Shows the dialog modally; returns once it is closed.
    virtual void runModal() = 0;
};

enum class CTestSender { None, Frequency, AnalogLevel };

struct TAnalogTestRow {
    CAnalogMode mode;
    const char* captions[3];
    float levels[3];  // also the range (first, last) and the start level
    const char* unit;
};

class TSysTestDialogLogic : public IWindowPart {
public:
    void offerListeners(TMainWindowProcs& procs) override
    {
        procs[TMainListener::TestDialogFlow] = MakeProc<&TSysTestDialogLogic::updateTimeRemaining>(this);
    }
    // The settings frame's test action on the meter `claim` holds: the
    // analogue mode item selected (-1 leaves it) and its relabelling run,
    // the hint in the status, the dialog shown modally; then whether it
    // changed the meter.
    std::optional<bool> runOutputTest(int analogModeItem, const TMeterClaim& claim) override;
    // The meter came or went: the dialog follows whether it is its own.
    void connectionChanged(bool connected) override;

    static constexpr std::uint8_t TestTime = 249;  // tenths of a second
    static constexpr const char* StartText = "Start Test";
    static constexpr const char* CancelText = "Cancel Test";
    static constexpr const char* SelectHintText = "Select parameter(s) and click \"Start Test\" to begin";
    // The status while the test's meter is not behind the link: this, then
    // what became of it (TMeterClaim::changeText).
    static constexpr const char* NotTestingText = "Not testing: ";
    // What a frequency box takes (Hz): up to the highest pulse frequency of
    // any family's outputs.
    static constexpr TNumberRange FrequencyRange = SingleRange({0, 10000, false, false});

    explicit TSysTestDialogLogic(ISysTestView& view);
    ~TSysTestDialogLogic();

    // The tick count in milliseconds (replaceable for tests).
    std::function<std::uint32_t()> tickCount;
    // The message-pumping wait after a start.
    std::function<void(double)> pumpWait;

    void TestChange(CTestSender sender);
    void startTest();
    void stopTests();
    void EndTestBtnClick();
    void FormShow();
    void FormHide();
    void UpdateDisplay();
    void AnalogTestModeClick() { UpdateDisplay(); }
    void zeroPercentClick() { levelButton(0); }
    void fiftypercentClick() { levelButton(1); }
    void hundredPercentClick() { levelButton(2); }
    void AnalogLevelEditChange() { TestChange(CTestSender::AnalogLevel); }

    // The nFlowInfo listener (any thread).
    void updateTimeRemaining();
    // The dialog shown or hidden: while hidden, the flow records its status
    // would only skip do not reach the main thread. Shown, the next record
    // shows the status, so that the dialog opens with its instructions.
    void viewShown(bool shown) { shown_ = shown; }
    void DisplayStatus();
    // A text of the status panel from outside (the settings frame's hint).
    void setStatus(const std::string& text);

    // "Test outputs will remain for about r second(s)" for the record's
    // count c (tenths of a second left; 0 and 8 are the older meters' marks
    // and count from the start); never below 0.
    static int secondsLeft(std::uint8_t count, std::uint32_t secondsSinceStart);
    static std::string remainingText(int seconds);
    static const TAnalogTestRow& analogRow(int item);
    // The radio item for a user settings analogue mode; -1 leaves it.
    static int itemForMode(CAnalogMode mode);

    const STestValues& testValues() const { return TestValues; }
    // Since the dialog was shown a test was started or the user settings
    // were changed and sent.
    bool changedMeter() const { return testRan_ || settingsSent_; }
    bool buttonStarts() const { return buttonText_ == StartText; }
    // The meter the test belongs to.
    const TMeterClaim& claim() const { return claim_; }

private:
    void levelButton(int which);
    bool send();
    // The picked mode into the user settings, sent to the meter's RAM.
    void applyAnalogMode();
    // Another meter (or the same one behind another cable) is behind the
    // link: the dialog says so and offers nothing. False while the test's
    // meter is there, or no meter is.
    bool showAway();

    ISysTestView& view_;
    TMeterClaim claim_;
    // Run by the settings frame's test action, whose claim holds.
    bool claimGiven_ = false;
    STestValues TestValues {};
    std::uint32_t testStartTime = 0;
    std::string buttonText_ = StartText;
    std::string statusText_;
    bool settingsSent_ = false;
    bool testRan_ = false;
    // The meter has reported the running test (its end can be told).
    bool testSeen_ = false;
    std::atomic<bool> shown_{true};
    TMainThreadRelay relay_;
};
