/*
 * Drives the flow details window without any widget code, through the ILCDFormView it is given.
 * Listener calls from other threads copy the latest flow record and pass it to the main thread
 * through relay_. There, SetTableCaptions builds rowmap_ from the link's features and settings,
 * and ShowFlowInfo fills those rows through ValueOf and redraws only the cells that changed. The
 * stale_ flag, set by meterSilent, recolours the LCD panel and the Value and Condition texts. Key
 * presses are timed with tickCount and sent to the link as short or held codes.
 */
#include "ui/logic/LCDDisplayLogic.h"


#include "platform/Platform.h"
#include "ui/logic/FlagScope.h"

#include <chrono>
#include <exception>
#include <string>
#include <utility>

namespace {

constexpr TColor RowColour = clPaleGreen;
constexpr TColor RowTextColour = clGreen;
// Key under which relay_.latest folds flow work, so a newer record replaces one not yet shown.
constexpr std::uint32_t FlowWork = 1;

void log(const std::string& text, TColor colour = 0)
{
    SendDebugMessageMulti(colour, text);
}

std::uint32_t steadyTickCount()
{
    using namespace std::chrono;
    // Truncated to 32 bits, the count wraps after about 49.7 days; keyUp's unsigned subtraction
    // still gives the right elapsed time across the wrap.
    return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

TLCDFormLogic::TLCDFormLogic(ILCDFormView& view) : tickCount(steadyTickCount), now(Now), view_(view)
{
    log("LCD FROM create");
    // A last activity one day back puts the first LocalFilter call outside its 30 second window,
    // so the first flow value is taken unfiltered.
    LastActivity = now() - 1.0;
    // The panel shows the splash text until the first flow record arrives.
    LCDLib.StringToLCD(SplashText, -1, &LCDData);
    UpdateLCD();
    log("LCD FROM created");
}

TLCDFormLogic::~TLCDFormLogic()
{
    // This runs before any member is destroyed, so the relay is closed while every row it could
    // touch still exists.
    relay_.close();
}

// ---------------------------------------------------------------------------
// Listeners

void TLCDFormLogic::ProcessFlowInformation()
{
    // iUpdateCount is atomic because this may run on a library's thread; iShownCount counts only
    // the records that were actually drawn.
    ++iUpdateCount;
    const SFlowInfo info = TMeterLink::flowInfo();
    // The record is captured by value, so the main thread shows this snapshot even if the link has
    // moved on.
    relay_.latest(FlowWork, [this, info] { ShowFlowInfo(info); });
}

void TLCDFormLogic::SetTableCaptionsListener()
{
    // The exception is caught and logged here so that a failed rebuild never escapes into the
    // relay's main-thread work.
    relay_.run([this] {
        try {
            SetTableCaptions();
        } catch (const std::exception& e) {
            log(std::string("LCDDisplay: rebuilding the results table failed: ") + e.what(), clRed);
        }
    });
}

// ---------------------------------------------------------------------------
// Texts

std::optional<std::string> TLCDFormLogic::LeftKeyCaption(CLCDCurrentDisplay shown, CBatchState batch,
                                                         CLCDMode mode)
{
    switch (shown) {
    // With the LCD in rate-only mode, the left key clears the alarm instead of switching to the
    // total, and the total display does the same.
    case CLCDCurrentDisplay::lcdRate: return mode == CLCDMode::lcmRate ? "[Clr Alm]" : "Total";
    case CLCDCurrentDisplay::lcdTotal: return mode == CLCDMode::lcmTotal ? "[Clr Alm]" : "Rate";
    case CLCDCurrentDisplay::lcdPreAccTotal: return "Acc Tot";
    case CLCDCurrentDisplay::lcdAccTotal: return "Rate";
    case CLCDCurrentDisplay::lcdBatchTotal:
        switch (batch) {
        case CBatchState::bsReady: return "Start";
        case CBatchState::bsRun: return "Pause";
        case CBatchState::bsPaused: return "Resume";
        case CBatchState::bsDone: return "[Clr Alm]";
        }
        // A batch state outside the enumeration gives no caption, so the key keeps its old one.
        return std::nullopt;
    }
    return std::nullopt;
}

std::string TLCDFormLogic::PinDescription(const SDigitalPinSettings& pin)
{
    switch (pin.PinMode) {
    case CPinType::ptNotUsed: return "Not used";
    case CPinType::ptInput: return "Current input state";
    case CPinType::ptOutput:
        switch (pin.OutputMode) {
        case COutputType::otNone: return "Output not used";
        case COutputType::otPulse: return "Output pulse frequency(Hz)";
        case COutputType::otAlarmSingle:
        case COutputType::otAlarmDual: return "Output alarm state";
        case COutputType::otDirection: return "Output polarity";
        case COutputType::otNoLiquid: return "Output no liquid alarm";
        case COutputType::otError: return "Output error state";
        }
        // An output mode outside the enumeration ends up at the trace line below, as does a pin
        // mode outside its own enumeration.
        break;
    }
    log("Unrecognised pin state in LCDDisplay");
    return {};
}

std::string TLCDFormLogic::RelayDescription(CRelayMode mode)
{
    switch (mode) {
    case CRelayMode::rmNone: return "Not used";
    case CRelayMode::rmRate: return "Flow switch";
    case CRelayMode::rmBatch: return "Batch mode";
    case CRelayMode::rmNoLiquid: return "No liquid alarm";
    }
    // Reached only for a relay mode outside the enumeration.
    return "-Error-";
}

std::optional<std::string> TLCDFormLogic::PinValue(const SDigitalPinState& state)
{
    switch (state.byState) {
    case 0: return "Off";
    case 1: return "On";
    case 2: return "Low";
    case 3: return "High";
    // States 4, 7 and 8 carry a number; every other listed state is a fixed word, and an unlisted
    // state returns nothing, which leaves the row's Value as it was.
    case 4:
    case 7:
    case 8: return FormatValue(state.fValue);
    case 5: return "On (Latched)";
    case 6: return "Off (Latched)";
    default: return std::nullopt;
    }
}

std::string TLCDFormLogic::PinCondition(const SDigitalPinState& state)
{
    switch (state.byState) {
    case 4:
    case 7:
    case 8:
        // A zero number reads as Inactive, whatever the state is.
        if (state.fValue == 0)
            return "Inactive";
        return state.byState == 4 ? "Active" : state.byState == 7 ? "Frequency Limited" : "Pulse width limit";
    // States without a number report the input's level, so a wInputLevel of 0 gives "Low".
    default: return state.wInputLevel != 0 ? "High" : "Low";
    }
}

std::string TLCDFormLogic::AnalogCondition(std::uint8_t byFlags, bool current)
{
    // The checks run in order: no power hides everything else, and a fault is reported only for
    // the current output.
    if ((byFlags & AnalogPowered) == 0)
        return "No Power";
    if (current && (byFlags & AnalogFault) != 0)
        return "Fault";
    static const char* const ranges[] = {"OK", "Overflow", "Underflow", "Error"};
    // The masked range bits pick the text, so a value of 1 reads "Overflow".
    return ranges[byFlags & AnalogRangeBits];
}

std::string TLCDFormLogic::FormatValue(double value)
{
    return FormatFixed(value, 2);
}

// ---------------------------------------------------------------------------
// Rows

TTableRow* TLCDFormLogic::pinRow(int i) const
{
    return i >= 0 && i < 3 ? pinRow_[static_cast<std::size_t>(i)].get() : nullptr;
}

TTableRow* TLCDFormLogic::rowOfGridRow(int r) const
{
    // Grid row 0 is the header, so grid row 1 maps to rowmap_[0].
    return r >= 1 && r <= MaxRows ? rowmap_[static_cast<std::size_t>(r - 1)] : nullptr;
}

int TLCDFormLogic::rowCount() const
{
    int n = 0;
    // SetTableCaptions fills rowmap_ from the front with no gaps, so the first null entry marks
    // the end.
    while (n < MaxRows && rowmap_[static_cast<std::size_t>(n)])
        ++n;
    return n;
}

std::vector<std::string> TLCDFormLogic::rowParameters() const
{
    std::vector<std::string> out;
    for (const TTableRow* row : rowmap_)
        if (row)
            out.push_back(row->sParameter);
    return out;
}

void TLCDFormLogic::SetTableCaptions()
{
    // With no link the rows stay exactly as they were.
    TMeterLink* link = TMeterLink::link;
    if (!link)
        return;
    // A link that cannot name its board is no pulse-input display.
    const CBoardType board = TMeterLink::boardTypeOf(link);
    const bool pulseInput = IsPulseInputDisplay(board);
    const SUserConfig settings = TMeterLink::userSettings;
    if (pulseInput)
        view_.setKeyVisible(board == CBoardType::bd836_910 && settings.Display.LCD.LCDMode == CLCDMode::lcmBoth,
                            board == CBoardType::bd836_910);
    else
        view_.setKeyVisible(true, true);

    // Until this scope ends, settingCaptions is set, and ShowFlowInfo draws nothing while it is.
    TFlagScope rebuilding(settingCaptions);
    rowmap_.fill(nullptr);
    int count = 0;
    // Rows beyond MaxRows are dropped. At most eight can be listed: flow, frequency, total, three
    // pins, the relay and one analogue row.
    auto add = [&](TTableRow* row) {
        if (count < MaxRows)
            rowmap_[static_cast<std::size_t>(count++)] = row;
    };
    // An existing row is kept, so its value and condition survive a rebuild; only a missing row is
    // created, with an empty Parameter that the caller then sets.
    auto reuse = [](std::unique_ptr<TTableRow>& row, const char* description) {
        if (!row)
            row = std::make_unique<TTableRow>("", description, RowColour, RowTextColour);
        return row.get();
    };

    TUnit* unit = TMeterLink::getCurrentUnit();
    TRate* rate = TMeterLink::GetCurrentRate();
    bool listedFlow = false, listedFrequency = false, listedTotal = false;
    if (unit && rate) {
        TTableRow* row = reuse(flowRow_, "Rate of flow");
        row->sUnits = unit->sAbreviation + "/" + rate->sAbreviation;
        row->sParameter = "Flow (" + row->sUnits + ")";
        add(row);
        listedFlow = true;
    }
    if (pulseInput) {
        TTableRow* row = reuse(frequencyRow_, "Input Frequency");
        row->sParameter = "Input (Hz)";
        add(row);
        listedFrequency = true;
    }
    if (unit && link->hasSW(SoftwareFeatures::hasTotal)) {
        TTableRow* row = reuse(totalRow_, "Current Total");
        row->sParameter = "Total (" + unit->sName + ")";
        add(row);
        listedTotal = true;
    }
    // Rows a rebuild no longer lists go now.
    if (!listedFlow)
        flowRow_.reset();
    if (!listedFrequency)
        frequencyRow_.reset();
    if (!listedTotal)
        totalRow_.reset();

    // The pin count is clamped to 0..3, so a reported 5 lists three pins and -1 lists none.
    const int pins = std::min(std::max(link->numberOfPins(), 0), 3);
    for (int i = 0; i < 3; ++i) {
        auto& row = pinRow_[static_cast<std::size_t>(i)];
        // Pin rows are always rebuilt, because their names, colours and descriptions follow the
        // current link and settings.
        row.reset();
        if (i < pins) {
            row = std::make_unique<TTableRow>(link->pinName(i), PinDescription(settings.Pins[i]),
                                              link->PinColour(i), link->PinTextColour(i, false));
            add(row.get());
        }
    }

    relayRow_.reset();
    if (link->hasHW(HardwareFeatures::hasRelay)) {
        relayRow_ = std::make_unique<TTableRow>("Relay", RelayDescription(settings.Relay.RelayMode), clBtnFace,
                                                clBlack);
        add(relayRow_.get());
    }

    analogIrow_.reset();
    analogVrow_.reset();
    // At most one analogue row exists: current for 4-20mA, voltage for 0-5V or 0-10V, and none for
    // any other mode.
    if (link->hasHW(HardwareFeatures::hasAnalog)) {
        const CAnalogMode mode = settings.Analog.Mode;
        if (mode == CAnalogMode::an4_20mA) {
            analogIrow_ = std::make_unique<TTableRow>("Analog Current ", "Analog current output (4mA-20mA)",
                                                      link->AnalogColour(mode), link->AnalogFontColour(mode));
            add(analogIrow_.get());
        } else if (mode == CAnalogMode::an0_5V || mode == CAnalogMode::an0_10V) {
            analogVrow_ = std::make_unique<TTableRow>(
                "Analog Voltage (V)",
                mode == CAnalogMode::an0_5V ? "Analog voltage output (0V-5V)" : "Analog voltage output (0V-10V)",
                link->AnalogColour(mode), link->AnalogFontColour(mode));
            add(analogVrow_.get());
        }
    }

    // Reused and new rows alike take their Condition from the current stale_ state.
    markStaleRows();
    // The extra row is the header. For five rows, six grid rows at 18+1 pixels each plus 3 give a
    // height of 117.
    const int gridRows = count + 1;
    view_.setGridRows(gridRows, gridRows * (DefaultRowHeight + 1) + 3);
    // The data logging page's columns follow the rows.
    if (program())
        program()->flowRowsRebuilt();
}

void TLCDFormLogic::repaintGrid()
{
    // The rows are rebuilt before the log list, which may read them, and then the whole grid is
    // redrawn.
    SetTableCaptions();
    if (doCreateLogList)
        doCreateLogList();
    view_.invalidateGrid();
}

void TLCDFormLogic::UpdateDisplayButtons()
{
    // Keys the link cannot send are never offered.
    const TMeterLink* link = TMeterLink::link;
    const bool keys = link && link->canPressKeys();
    // The right key is off while the LCD shows the rate only.
    view_.setKeyEnabled(keys, keys && TMeterLink::userSettings.Display.LCD.LCDMode != CLCDMode::lcmRate);
}

void TLCDFormLogic::UpdateLCD()
{
    view_.showLCD(LCDData, stale_ ? StalePanelColour : PanelColour);
}

void TLCDFormLogic::meterSilent(bool silent)
{
    // A repeated report of the same state changes nothing and so causes no redraw.
    if (silent == stale_)
        return;
    stale_ = silent;
    markStaleRows();
    UpdateLCD();
    view_.invalidateGrid();
}

void TLCDFormLogic::markStaleRows()
{
    for (TTableRow* row : {flowRow_.get(), frequencyRow_.get(), totalRow_.get()})
        if (row)
            row->sCondition = stale_ ? StaleCondition : "";
}

TColor TLCDFormLogic::CellTextColour(const TTableRow& row, int column) const
{
    // Columns 1 and 2 hold Value and Condition; the other columns keep their own colour while the
    // meter is silent.
    return stale_ && (column == 1 || column == 2) ? StaleTextColour : row.TextColour;
}

// ---------------------------------------------------------------------------
// Flow records

void TLCDFormLogic::ShowFlowInfo(const SFlowInfo& info)
{
    // During a rebuild the record is dropped, not queued, and the next one refreshes the rows.
    if (settingCaptions)
        return;
    ++iShownCount;
    if (auto caption = LeftKeyCaption(info.LCDCurrent, info.Batch, TMeterLink::userSettings.Display.LCD.LCDMode))
        view_.setLeftKeyCaption(*caption);
    UpdateDisplayButtons();
    // With the fluid-text status bit set, the panel shows " Fluid" instead of the meter's own LCD
    // image.
    if ((info.wStatus & FlowStatusFluidText) == 0)
        LCDData = info.LCD;
    else
        LCDLib.StringToLCD(" Fluid", -1, &LCDData);
    UpdateLCD();
    // Only the cells whose texts the record changed are drawn again: ten
    // records a second mostly change the flow's value alone.
    std::array<std::pair<std::string, std::string>, MaxRows> before;
    for (std::size_t i = 0; i < MaxRows; ++i)
        if (const TTableRow* row = rowmap_[i])
            before[i] = {row->sValue, row->sCondition};
    UpdateTableValues(info);
    for (std::size_t i = 0; i < MaxRows; ++i)
        if (const TTableRow* row = rowmap_[i]) {
            const bool value = row->sValue != before[i].first;
            const bool condition = row->sCondition != before[i].second;
            if (value || condition)
                view_.invalidateGridCells(static_cast<int>(i) + 1, value, condition);
        }
}

std::optional<TRowValue> TLCDFormLogic::ValueOf(const TTableRow* row, const SFlowInfo& info) const
{
    // With no flow row the table shows no values at all, so every row gets nothing.
    if (!row || !flowRow_)
        return std::nullopt;
    auto number = [](double v) { return TRowValue{FormatValue(v), v, true}; };
    auto text = [](const std::string& t) { return TRowValue{t, 0.0, false}; };
    if (row == flowRow_.get())
        return number(info.fFlow);
    if (row == totalRow_.get())
        return number(info.fTotal);
    if (row == frequencyRow_.get())
        return number(info.fPhase);
    for (int i = 0; i < 3; ++i) {
        if (row != pinRow_[static_cast<std::size_t>(i)].get())
            continue;
        const SDigitalPinState state = info.Digital[i];
        const auto value = PinValue(state);
        if (!value)
            return std::nullopt;
        // A numeric pin state keeps its number, so a file can write it without the screen's
        // decimal separator.
        if (state.byState == 4 || state.byState == 7 || state.byState == 8)
            return number(state.fValue);
        return text(*value);
    }
    if (row == relayRow_.get()) {
        if (info.Relay == CRelayState::rsOff)
            return text("Off");
        if (info.Relay == CRelayState::rsOn)
            return text("On");
        // Relay states other than on and off leave the Value as it was.
        return std::nullopt;
    }
    // The analogue mode comes from the current settings, not from the record. A row left over from
    // another mode shows "-", and an unknown mode leaves the Value unchanged.
    const CAnalogMode mode = TMeterLink::userSettings.Analog.Mode;
    if (row == analogIrow_.get()) {
        if (mode == CAnalogMode::an4_20mA)
            return number(info.Analog.fValue);
        if (mode == CAnalogMode::anNone || mode == CAnalogMode::an0_5V || mode == CAnalogMode::an0_10V)
            return text("-");
        return std::nullopt;
    }
    if (row == analogVrow_.get()) {
        if (mode == CAnalogMode::an0_5V || mode == CAnalogMode::an0_10V)
            return number(info.Analog.fValue);
        if (mode == CAnalogMode::anNone || mode == CAnalogMode::an4_20mA)
            return text("-");
        return std::nullopt;
    }
    return std::nullopt;
}

void TLCDFormLogic::UpdateTableValues(const SFlowInfo& info)
{
    if (!flowRow_)
        return;
    for (TTableRow* row : {flowRow_.get(), totalRow_.get(), frequencyRow_.get(), pinRow_[0].get(),
                           pinRow_[1].get(), pinRow_[2].get(), relayRow_.get(), analogIrow_.get(), analogVrow_.get()})
        if (const auto v = ValueOf(row, info)) {
            row->sValue = v->text;
            row->fValue = v->value;
            row->bHasValue = v->hasValue;
        }
    // For the board application version equal to OldApplication, pin and analogue conditions are
    // left empty.
    const bool oldApplication = TMeterLink::BoardAppVer() == OldApplication;
    for (int i = 0; i < 3; ++i)
        if (TTableRow* row = pinRow_[static_cast<std::size_t>(i)].get())
            row->sCondition = oldApplication ? std::string() : PinCondition(info.Digital[i]);
    // Relay states other than on and off keep the previous Condition.
    if (relayRow_) {
        if (info.Relay == CRelayState::rsOff)
            relayRow_->sCondition = "Open";
        else if (info.Relay == CRelayState::rsOn)
            relayRow_->sCondition = "Closed";
    }
    if (analogIrow_)
        analogIrow_->sCondition = oldApplication ? std::string() : AnalogCondition(info.Analog.byFlags, true);
    if (analogVrow_)
        analogVrow_->sCondition = oldApplication ? std::string() : AnalogCondition(info.Analog.byFlags, false);
}

void TLCDFormLogic::ProcessExtendedMeasurement(PSMeasurementExt pMeasurementExt)
{
    // A null measurement is ignored, and the diagnostics hook is not called either.
    if (!pMeasurementExt)
        return;
    ShowFlowInfo(pMeasurementExt->Info);
    if (doDiagProcMeas)
        doDiagProcMeas(pMeasurementExt);
}

void TLCDFormLogic::UserMessage(const std::string& sText)
{
    // While the test dialog is showing, every message goes to that dialog and none to the status
    // bar.
    if (testDialogShowing && testDialogShowing()) {
        if (sText != "Testing Cancelled") {
            if (testDialogStatus)
                testDialogStatus(Trim(sText));
            // A timeout also stops the dialog's tests; "Testing Cancelled" is dropped entirely.
            if (sText == "Testing Timed Out" && testDialogStopTests)
                testDialogStopTests();
        }
        return;
    }
    if (doShowStatusMessage) {
        SendDebugMessageMulti(clPurple, "TLDCFORM.UserMessage:" + sText);
        doShowStatusMessage(Trim(StripEnclosed(sText, '[', ']')));
    }
}

float TLCDFormLogic::LocalFilter(float fCurrentFlow)
{
    const TDateTime moment = now();
    float result = fCurrentFlow;
    // Within 30 seconds of the previous call the value is blended in (a
    // previous call "after" this one, the clock having been put back, is no
    // recent one).
    const TDateTime since = moment - LastActivity;
    // TDateTime counts days, so 30 seconds is 30/86400 of a day. A negative gap, caused by a clock
    // set back, skips the blend.
    if (since >= 0 && since <= 30.0 / 86400.0) {
        const int f = static_cast<int>(Ordinal(TMeterLink::userSettings.Display.LCD.Filter));
        // A filter setting outside 0..7 uses factor 7. As an example, if the factor is 0.5, a
        // previous value of 10 and a current value of 20 give 15.
        const float k = f >= 0 && f <= 7 ? FilterFactor(f) : FilterFactor(7);
        result = fPreviousFilteredFlow + (fCurrentFlow - fPreviousFilteredFlow) * k;
    }
    // The result is stored even when unfiltered, so the next call blends from the last value
    // shown.
    fPreviousFilteredFlow = result;
    LastActivity = moment;
    return result;
}

float TLCDFormLogic::GetUnitRateMultiplier() const
{
    return TMeterLink::rateMultiplier();
}

// ---------------------------------------------------------------------------
// Keys

void TLCDFormLogic::LeftKeyDown()
{
    // The press time is kept in its own field for each key, so overlapping left and right presses
    // are timed separately.
    dwLKeyDownTime = tickCount();
    leftDown_ = true;
}

void TLCDFormLogic::RightKeyDown()
{
    dwRKeyDownTime = tickCount();
    rightDown_ = true;
}

void TLCDFormLogic::LeftKeyUp()
{
    keyUp(dwLKeyDownTime, leftDown_, CKeyCode::kcLeft, CKeyCode::kcLeftHold);
}

void TLCDFormLogic::RightKeyUp()
{
    keyUp(dwRKeyDownTime, rightDown_, CKeyCode::kcRight, CKeyCode::kcRightHold);
}

void TLCDFormLogic::keyUp(std::uint32_t downTime, bool& down, CKeyCode shortCode, CKeyCode heldCode)
{
    // A release without its press (the press went to another window) sends
    // nothing.
    if (!down)
        return;
    down = false;
    // The unsigned difference survives the tick wrap: a press at 4294967000 released at 704 counts
    // as 1000 ms held, which sends the short code.
    const std::uint32_t held = tickCount() - downTime;
    sendKey(held <= HoldTime_ms ? shortCode : heldCode);
}

void TLCDFormLogic::sendKey(CKeyCode key)
{
    // With no valid link a key release sends nothing and gives no message.
    if (!TMeterLink::valid())
        return;
    try {
        const CResponse result = TMeterLink::link->AppKeyPress(key);
        if (result != CResponse::rsOK)
            log("LCDDisplay: key " + std::to_string(Ordinal(key)) + " answered " + ResponseName(result), clRed);
    } catch (const std::exception& e) {
        log(std::string("LCDDisplay: key press refused: ") + e.what(), clRed);
        platform::ask("", e.what(), platform::PromptButtons::Ok, platform::PromptIcon::Error);
    }
}

void TLCDFormLogic::connectionChanged(bool connected)
{
    UpdateDisplayButtons();
    // On disconnect both keys are forced off, whatever UpdateDisplayButtons decided from the link.
    if (!connected)
        view_.setKeyEnabled(false, false);
}
