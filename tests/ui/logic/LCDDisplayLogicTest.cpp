// The flow details window's logic on a recording view and a scripted link:
// which rows a meter gets and what they say, the values and conditions a
// flow record gives them, the LCD, the left key's caption and the key
// timing on a fake clock.
#include "ui/logic/LCDDisplayLogic.h"

#include "core/FormatSettings.h"
#include "tests/support/FakeLink.h"
#include "tests/support/PlatformFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

// Stands in for the window: each call is stored in a public field so a test can read back what the
// logic last asked for. Keys start visible but disabled, and the caption starts as "Total".
class TRecordingView final : public ILCDFormView {
public:
    std::string caption = "Total";
    bool leftVisible = true, rightVisible = true;
    bool leftEnabled = false, rightEnabled = false;
    SLCDData lcd{};
    TColor lcdColour = 0;
    // invalidated counts whole-grid redraws and lcdShown counts LCD updates. Tests compare these
    // counts before and after a step instead of reading absolute values.
    int gridRows = 0, gridHeight = 0, invalidated = 0, lcdShown = 0;
    // Holds the grid rows redrawn, in call order. Tests map grid row r to rowmap()[r - 1], so the
    // first listed row is grid row 1.
    std::vector<int> rowsInvalidated;

    void setLeftKeyCaption(const std::string& c) override { caption = c; }
    void setKeyVisible(bool l, bool r) override
    {
        leftVisible = l;
        rightVisible = r;
    }
    void setKeyEnabled(bool l, bool r) override
    {
        leftEnabled = l;
        rightEnabled = r;
    }
    void showLCD(const SLCDData& d, TColor c) override
    {
        lcd = d;
        lcdColour = c;
        ++lcdShown;
    }
    void setGridRows(int rows, int height) override
    {
        gridRows = rows;
        gridHeight = height;
    }
    void invalidateGrid() override { ++invalidated; }
    void invalidateGridRow(int gridRow) override { rowsInvalidated.push_back(gridRow); }
    // Row, Value, Condition.
    std::vector<std::tuple<int, bool, bool>> cellsInvalidated;
    // Also goes through invalidateGridRow, so a test that watches only rowsInvalidated still sees
    // a redraw made cell by cell.
    void invalidateGridCells(int gridRow, bool value, bool condition) override
    {
        cellsInvalidated.emplace_back(gridRow, value, condition);
        invalidateGridRow(gridRow);
    }

    // Reads exactly six bytes, with no terminator needed. This matches frame(), which copies six
    // digits and no null.
    std::string lcdText() const { return std::string(reinterpret_cast<const char*>(lcd.byNumbers), 6); }
};

// A meter whose board, pins and colours the test chooses; keys are recorded
// or refused.
class TMeter final : public TFakeLink {
public:
    // The default board has two pins. Cases in RowsFollowTheLinkAndTheSettings swap the board and
    // pin names to reach the other row layouts.
    CBoardType board = CBoardType::bd836_001;
    std::vector<std::string> pins = {"Pin 7 (NPN)", "Pin 6 (PNP)"};
    std::vector<CKeyCode> keys;
    bool refuseKeys = false;

    CBoardType BoardType() override { return board; }
    std::int32_t numberOfPins() override { return static_cast<std::int32_t>(pins.size()); }
    std::string pinName(std::int32_t i) override { return pins.at(static_cast<std::size_t>(i)); }
    // The pin index is added to a fixed base so a test can tell which pin a colour came from. Pin
    // 1 gives 0x100001 and its text colour 0x200001.
    TColor PinColour(std::int32_t i) override { return 0x100000u + static_cast<TColor>(i); }
    TColor PinTextColour(std::int32_t i, bool) override { return 0x200000u + static_cast<TColor>(i); }
    TColor AnalogColour(CAnalogMode m) override { return 0x300000u + Ordinal(m); }
    // Throws EMeterLinkError with a fixed message when refuseKeys is set; otherwise it records the
    // key and answers rsOK. KeysNeedAValidLinkAndARefusalIsShown expects the logic to catch the
    // throw and prompt with that message.
    CResponse AppKeyPress(CKeyCode key) override
    {
        if (refuseKeys)
            throw EMeterLinkError("No App on this meter type");
        keys.push_back(key);
        return CResponse::rsOK;
    }
    // Always true, so a key that is not sent in the disconnected test is held back by
    // TMeterLink::connected and not by the meter.
    bool canPressKeys() const override { return true; }
};

class FlowDetailsLogic : public testsupport::PlatformTest {
protected:
    // The base fixture is set up first. Format settings are saved before being replaced, and the
    // link, features and user settings are filled before the logic is made, so anything it reads
    // when built finds the meter in place.
    void SetUp() override
    {
        PlatformTest::SetUp();
        // The link points at the fixture's own member meter.
        freeLinkOnTearDown = false;
        saved_ = FormatSettings();
        // The first character is the decimal separator: with {',', '.'} the flow later shows as
        // "12,35".
        SetFormatSettings({'.', ','});
        // The default meter has a total, a relay and an analogue output. This gives the six-row
        // layout of the first case in RowsFollowTheLinkAndTheSettings.
        meter.sw = TSoftwareFeatures{SoftwareFeatures::hasTotal};
        meter.hw = THardwareFeatures{HardwareFeatures::hasRelay, HardwareFeatures::hasAnalog};
        TMeterLink::link = &meter;
        TMeterLink::connected = true;
        SUserConfig& s = TMeterLink::userSettings;
        s.Display.Units = CUnitType::utLtr;
        s.Display.Rate = CRatePer::rtMinute;
        s.Display.LCD.LCDMode = CLCDMode::lcmBoth;
        s.Pins[0].PinMode = CPinType::ptOutput;
        s.Pins[0].OutputMode = COutputType::otPulse;
        s.Pins[1].PinMode = CPinType::ptInput;
        s.Relay.RelayMode = CRelayMode::rmRate;
        s.Analog.Mode = CAnalogMode::an4_20mA;
        logic = std::make_unique<TLCDFormLogic>(view);
        // Key timing reads the fixture's ticks, which a test sets and advances by hand. It starts
        // at 1000.
        logic->tickCount = [this] { return ticks; };
    }
    void TearDown() override
    {
        // The logic goes first, while the link and format settings it may still use are in place;
        // the saved settings are restored after.
        logic.reset();
        TMeterLink::link = nullptr;
        SetFormatSettings(saved_);
        PlatformTest::TearDown();
    }

    // A baseline record. fFlow 12.345 shows as "12.35" and fTotal 1234.5 as "1234.50", both to two
    // decimals.
    SFlowInfo frame() const
    {
        SFlowInfo f{};
        f.fFlow = 12.345f;
        f.fTotal = 1234.5f;
        f.fPhase = 456.789f;
        std::memcpy(f.LCD.byNumbers, "123456", 6);
        f.LCD.byDPPos = 1;
        f.LCD.byRateUnit = 0x15;
        return f;
    }

    TRecordingView view;
    TMeter meter;
    std::unique_ptr<TLCDFormLogic> logic;
    std::uint32_t ticks = 1000;
    TFormatSettings saved_;
};

TEST_F(FlowDetailsLogic, StartsWithTheSplashText)
{
    // Before any record the LCD holds the dashes.
    EXPECT_EQ(view.lcdText(), "------");
    EXPECT_EQ(view.lcd.byDPPos, 254) << "no point";
    // No rows exist until SetTableCaptions builds them.
    EXPECT_EQ(logic->rowCount(), 0);
}

TEST_F(FlowDetailsLogic, RowsFollowTheLinkAndTheSettings)
{
    // The cases are cumulative: each change lands on top of all earlier ones. For example, the
    // anNone analogue mode and the loss of the relay carry into every later case, which is why no
    // later case lists a Relay or Analog row.
    struct Case {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> rows;
        bool left, right;
    } cases[] = {
        {"a meter with total, relay and current output", [] {},
         {"Flow (l/min)", "Total (litre)", "Pin 7 (NPN)", "Pin 6 (PNP)", "Relay", "Analog Current "}, true, true},
        {"no total, no relay, voltage output",
         [this] {
             meter.sw = {};
             meter.hw = THardwareFeatures{HardwareFeatures::hasAnalog};
             TMeterLink::userSettings.Analog.Mode = CAnalogMode::an0_10V;
         },
         {"Flow (l/min)", "Pin 7 (NPN)", "Pin 6 (PNP)", "Analog Voltage (V)"}, true, true},
        {"no analogue output chosen", [] { TMeterLink::userSettings.Analog.Mode = CAnalogMode::anNone; },
         {"Flow (l/min)", "Pin 7 (NPN)", "Pin 6 (PNP)"}, true, true},
        {"a pulse-input display without its own display",
         [this] {
             meter.board = CBoardType::bd836_900;
             meter.pins = {"NPN", "PNP"};
         },
         {"Flow (l/min)", "Input (Hz)", "NPN", "PNP"}, false, false},
        {"the display model, showing rate and total",
         [this] {
             meter.board = CBoardType::bd836_910;
             meter.sw = TSoftwareFeatures{SoftwareFeatures::hasTotal};
         },
         {"Flow (l/min)", "Input (Hz)", "Total (litre)", "NPN", "PNP"}, true, true},
        {"the display model showing the rate only",
         [] { TMeterLink::userSettings.Display.LCD.LCDMode = CLCDMode::lcmRate; },
         {"Flow (l/min)", "Input (Hz)", "Total (litre)", "NPN", "PNP"}, false, true},
        {"three pins, kilograms per hour",
         [this] {
             meter.board = CBoardType::bd836_361;
             meter.pins = {"A", "B", "C"};
             TMeterLink::userSettings.Display.Units = CUnitType::utkg;
             TMeterLink::userSettings.Display.Rate = CRatePer::rtHour;
         },
         {"Flow (kg/hr)", "Total (kg)", "A", "B", "C"}, true, true},
        {"a unit outside the table: no flow and no total row",
         [] { TMeterLink::userSettings.Display.Units = static_cast<CUnitType>(40); }, {"A", "B", "C"}, true, true},
    };
    // Each pass rebuilds the rows from the link and settings as they stand after this case's
    // change.
    for (Case& c : cases) {
        c.change();
        logic->SetTableCaptions();
        std::vector<std::string> got = logic->rowParameters();
        EXPECT_EQ(got, c.rows) << c.what;
        // One grid row more than listed rows. Six rows give gridRows 7 and a height of 7 * 19 + 3
        // = 136.
        EXPECT_EQ(view.gridRows, static_cast<int>(c.rows.size()) + 1) << c.what;
        EXPECT_EQ(view.gridHeight, view.gridRows * 19 + 3) << c.what;
        EXPECT_EQ(view.leftVisible, c.left) << c.what;
        EXPECT_EQ(view.rightVisible, c.right) << c.what;
        // The rebuild flag is back to false once SetTableCaptions returns, in every case.
        EXPECT_FALSE(logic->settingCaptions);
    }
}

TEST_F(FlowDetailsLogic, RowTextsAndColours)
{
    // Pin 1 becomes a no-liquid output and the relay a no-liquid alarm, so both of those
    // descriptions are checked. Pin 0 keeps its pulse output from SetUp.
    TMeterLink::userSettings.Pins[1].PinMode = CPinType::ptOutput;
    TMeterLink::userSettings.Pins[1].OutputMode = COutputType::otNoLiquid;
    TMeterLink::userSettings.Relay.RelayMode = CRelayMode::rmNoLiquid;
    logic->SetTableCaptions();
    TTableRow* flow = logic->flowRow();
    ASSERT_NE(flow, nullptr);
    EXPECT_EQ(flow->sUnits, "l/min");
    EXPECT_EQ(flow->sDescription, "Rate of flow");
    // The flow row takes fixed colours, not colours from the meter.
    EXPECT_EQ(flow->Colour, 0xD0FFA0u);
    EXPECT_EQ(flow->TextColour, 0x008000u);
    EXPECT_EQ(logic->totalRow()->sDescription, "Current Total");
    EXPECT_EQ(logic->pinRow(0)->sDescription, "Output pulse frequency(Hz)");
    EXPECT_EQ(logic->pinRow(1)->sDescription, "Output no liquid alarm");
    EXPECT_EQ(logic->pinRow(1)->Colour, 0x100001u);
    EXPECT_EQ(logic->pinRow(1)->TextColour, 0x200001u);
    EXPECT_EQ(logic->relayRow()->sDescription, "No liquid alarm");
    // The relay row takes clBtnFace instead of a meter colour.
    EXPECT_EQ(logic->relayRow()->Colour, clBtnFace);
    EXPECT_EQ(logic->analogIrow()->sDescription, "Analog current output (4mA-20mA)");
    // The analogue row's colour is AnalogColour for the current mode, an4_20mA in SetUp.
    EXPECT_EQ(logic->analogIrow()->Colour, 0x300001u);
}

TEST_F(FlowDetailsLogic, PinAndRelayDescriptions)
{
    // Modes 2 and 3 share one text. Output mode 7 and the unknown pin mode 9 both give an empty
    // description.
    const struct {
        CPinType pin;
        int output;
        const char* text;
    } pins[] = {
        {CPinType::ptNotUsed, 0, "Not used"},
        {CPinType::ptInput, 0, "Current input state"},
        {CPinType::ptOutput, 0, "Output not used"},
        {CPinType::ptOutput, 1, "Output pulse frequency(Hz)"},
        {CPinType::ptOutput, 2, "Output alarm state"},
        {CPinType::ptOutput, 3, "Output alarm state"},
        {CPinType::ptOutput, 4, "Output polarity"},
        {CPinType::ptOutput, 5, "Output no liquid alarm"},
        {CPinType::ptOutput, 6, "Output error state"},
        {CPinType::ptOutput, 7, ""},
        {static_cast<CPinType>(9), 0, ""},
    };
    for (const auto& p : pins) {
        SDigitalPinSettings s{};
        s.PinMode = p.pin;
        s.OutputMode = static_cast<COutputType>(p.output);
        EXPECT_EQ(TLCDFormLogic::PinDescription(s), p.text) << Ordinal(p.pin) << "/" << p.output;
    }
    EXPECT_EQ(TLCDFormLogic::RelayDescription(CRelayMode::rmNone), "Not used");
    EXPECT_EQ(TLCDFormLogic::RelayDescription(CRelayMode::rmRate), "Flow switch");
    EXPECT_EQ(TLCDFormLogic::RelayDescription(CRelayMode::rmBatch), "Batch mode");
    EXPECT_EQ(TLCDFormLogic::RelayDescription(CRelayMode::rmNoLiquid), "No liquid alarm");
    // An out-of-range relay mode gives "-Error-" where an unknown pin mode gives an empty text.
    EXPECT_EQ(TLCDFormLogic::RelayDescription(static_cast<CRelayMode>(4)), "-Error-");
}

// Ten records a second mostly change the flow alone: only the rows whose
// Value or Condition text changed are drawn again, never the whole grid.
TEST_F(FlowDetailsLogic, ARecordRedrawsOnlyTheRowsItChanged)
{
    logic->SetTableCaptions();
    SFlowInfo f = frame();
    f.Relay = CRelayState::rsOff;
    // The first record fills every row. whole keeps the count of full redraws it caused, and no
    // later step may add to it.
    logic->ShowFlowInfo(f);
    const int whole = view.invalidated;

    struct Step {
        const char* what;
        std::function<void(SFlowInfo&)> change;
        std::vector<TTableRow*> redrawn;
    };
    // Steps change f one after another. Row pointers are taken once, after the rebuild, and the
    // records shown later do not move them.
    const Step steps[] = {
        {"the same record", [](SFlowInfo&) {}, {}},
        {"a new flow", [](SFlowInfo& r) { r.fFlow += 1.0f; }, {logic->flowRow()}},
        {"a flow that rounds to the same text", [](SFlowInfo& r) { r.fFlow += 0.0001f; }, {}},
        {"the relay closes", [](SFlowInfo& r) { r.Relay = CRelayState::rsOn; }, {logic->relayRow()}},
        {"flow and total", [](SFlowInfo& r) { r.fFlow += 1.0f; r.fTotal += 1.0f; },
         {logic->flowRow(), logic->totalRow()}},
    };
    for (const Step& step : steps) {
        step.change(f);
        view.rowsInvalidated.clear();
        logic->ShowFlowInfo(f);
        std::vector<TTableRow*> redrawn;
        for (int gridRow : view.rowsInvalidated)
            redrawn.push_back(logic->rowmap()[static_cast<std::size_t>(gridRow - 1)]);
        EXPECT_EQ(redrawn, step.redrawn) << step.what;
        EXPECT_EQ(view.invalidated, whole) << step.what << ": the whole grid drawn again";
    }
    // The relay's Condition is already updated when its row is redrawn.
    EXPECT_EQ(logic->relayRow()->sCondition, "Closed") << "the new texts are there to be drawn";
}

// The cells a record changed, by column: a new flow is the flow's Value
// alone, a relay that closes both of its cells, a pin whose state stays
// and whose frequency moves its Value alone.
TEST_F(FlowDetailsLogic, ARecordNamesTheCellsItChangedByColumn)
{
    logic->SetTableCaptions();
    SFlowInfo f = frame();
    // State code 7 with value 12.5 shows "12.50" with the condition "Frequency Limited", as in
    // PinStateCodes.
    f.Digital[0] = {7, 0, 0, 12.5f};
    logic->ShowFlowInfo(f);
    // Flow, total and pin 0 take grid rows 1 to 3. The relay's row depends on how many pins come
    // before it, so it is searched for.
    const int flow = 1, pin = 3;
    const int relay = [&] {
        for (int r = 1; r <= logic->rowCount(); ++r)
            if (logic->rowOfGridRow(r) == logic->relayRow())
                return r;
        return -1;
    }();
    ASSERT_EQ(logic->rowOfGridRow(pin), logic->pinRow(0));
    using Cells = std::vector<std::tuple<int, bool, bool>>;
    const struct {
        const char* what;
        void (*change)(SFlowInfo&);
        Cells cells;
    } steps[] = {
        {"a new flow", [](SFlowInfo& r) { r.fFlow += 1.0f; }, {{flow, true, false}}},
        {"the relay closes", [](SFlowInfo& r) { r.Relay = CRelayState::rsOn; }, {{relay, true, true}}},
        {"a pin's frequency", [](SFlowInfo& r) { r.Digital[0].fValue = 13.0f; }, {{pin, true, false}}},
        {"a pin's limit", [](SFlowInfo& r) { r.Digital[0].byState = 8; }, {{pin, false, true}}},
        {"nothing", [](SFlowInfo&) {}, {}},
    };
    for (const auto& step : steps) {
        step.change(f);
        view.cellsInvalidated.clear();
        logic->ShowFlowInfo(f);
        EXPECT_EQ(view.cellsInvalidated, step.cells) << step.what;
    }
}

TEST_F(FlowDetailsLogic, FlowRecordFillsValuesAndConditions)
{
    logic->SetTableCaptions();
    SFlowInfo f = frame();
    f.Digital[0] = {7, 0, 0, 12.5f};
    // Code 3 shows "High" as text, so this row has no number beside its value.
    f.Digital[1] = {3, 0, 1, 0.0f};
    f.Relay = CRelayState::rsOn;
    // The powered flag with low bits 1 gives "Overflow", as 0x81 does in AnalogueFlags.
    f.Analog.byFlags = AnalogPowered | 1;  // overflow
    f.Analog.fValue = 7.25f;
    logic->ShowFlowInfo(f);
    EXPECT_EQ(logic->flowRow()->sValue, "12.35");
    EXPECT_TRUE(logic->flowRow()->bHasValue);
    // fValue keeps the unrounded reading, while sValue holds the two-decimal text.
    EXPECT_FLOAT_EQ(static_cast<float>(logic->flowRow()->fValue), 12.345f) << "the number beside the text";
    EXPECT_EQ(logic->totalRow()->sValue, "1234.50");
    EXPECT_EQ(logic->pinRow(0)->sValue, "12.50");
    EXPECT_EQ(logic->pinRow(0)->sCondition, "Frequency Limited");
    EXPECT_EQ(logic->pinRow(1)->sValue, "High");
    EXPECT_FALSE(logic->pinRow(1)->bHasValue);
    EXPECT_EQ(logic->pinRow(1)->sCondition, "High");
    EXPECT_EQ(logic->relayRow()->sValue, "On");
    EXPECT_EQ(logic->relayRow()->sCondition, "Closed");
    EXPECT_EQ(logic->analogIrow()->sValue, "7.25");
    EXPECT_EQ(logic->analogIrow()->sCondition, "Overflow");
    EXPECT_EQ(view.lcdText(), "123456");
    EXPECT_EQ(view.lcdColour, 0xC0C0C0u);
    // The first record after a rebuild redraws rows.
    EXPECT_FALSE(view.rowsInvalidated.empty());

    // The screen takes the user's separator; the number beside it does not.
    SetFormatSettings({',', '.'});
    // The same record shown again picks up the new separator in its text.
    logic->ShowFlowInfo(f);
    EXPECT_EQ(logic->flowRow()->sValue, "12,35");
    EXPECT_FLOAT_EQ(static_cast<float>(logic->flowRow()->fValue), 12.345f);

    // An unknown relay state leaves the relay row as it was.
    f.Relay = static_cast<CRelayState>(7);
    // With relay state 7 the relay row keeps "On" from the previous record.
    logic->ShowFlowInfo(f);
    EXPECT_EQ(logic->relayRow()->sValue, "On");
}

TEST_F(FlowDetailsLogic, PinStateCodes)
{
    const struct {
        std::uint8_t code;
        std::uint16_t level;
        float value;
        const char* shown;  // null: left as it was
        const char* condition;
    } cases[] = {
        {0, 0, 0, "Off", "Low"},
        {1, 1, 0, "On", "High"},
        {2, 0, 0, "Low", "Low"},
        {3, 1, 0, "High", "High"},
        {4, 0, 0, "0.00", "Inactive"},
        {4, 0, 250.0f, "250.00", "Active"},
        {5, 1, 0, "On (Latched)", "High"},
        {6, 0, 0, "Off (Latched)", "Low"},
        {7, 0, 0, "0.00", "Inactive"},
        {7, 0, 12.5f, "12.50", "Frequency Limited"},
        {8, 1, 99.0f, "99.00", "Pulse width limit"},
        {9, 1, 5.0f, nullptr, "High"},
    };
    for (const auto& c : cases) {
        // Fields in order are state code, an unused byte set to 0, level and value.
        const SDigitalPinState state{c.code, 0, c.level, c.value};
        const auto value = TLCDFormLogic::PinValue(state);
        // value_or gives a readable failure text if a value was expected but none came back.
        if (c.shown)
            EXPECT_EQ(value.value_or("(left)"), c.shown) << int(c.code);
        else
            EXPECT_FALSE(value.has_value()) << int(c.code);
        EXPECT_EQ(TLCDFormLogic::PinCondition(state), c.condition) << int(c.code) << " " << c.value;
    }
}

TEST_F(FlowDetailsLogic, AnalogueFlags)
{
    const struct {
        std::uint8_t flags;
        const char* current;
        const char* voltage;
    } cases[] = {
        {0x00, "No Power", "No Power"}, {0x13, "No Power", "No Power"}, {0x80, "OK", "OK"},
        {0x81, "Overflow", "Overflow"}, {0x82, "Underflow", "Underflow"}, {0x83, "Error", "Error"},
        {0x90, "Fault", "OK"},          {0x92, "Fault", "Underflow"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TLCDFormLogic::AnalogCondition(c.flags, true), c.current) << int(c.flags);
        EXPECT_EQ(TLCDFormLogic::AnalogCondition(c.flags, false), c.voltage) << int(c.flags);
    }
}

TEST_F(FlowDetailsLogic, TheOldApplicationShowsNoConditions)
{
    SOSStatus status{};
    // Storing this application version in the OS status is what selects the old behaviour.
    status.Board.wSoftware = TLCDFormLogic::OldApplication;
    TMeterLink::storeOSStatus(status);
    logic->SetTableCaptions();
    SFlowInfo f = frame();
    f.Digital[0] = {4, 0, 1, 3.0f};
    f.Analog.byFlags = AnalogPowered;
    f.Relay = CRelayState::rsOff;
    logic->ShowFlowInfo(f);
    EXPECT_EQ(logic->pinRow(0)->sValue, "3.00");
    EXPECT_EQ(logic->pinRow(0)->sCondition, "");
    EXPECT_EQ(logic->analogIrow()->sCondition, "");
    // Pin and analogue conditions are blanked, but the relay still shows "Open".
    EXPECT_EQ(logic->relayRow()->sCondition, "Open") << "the relay keeps its condition";
}

TEST_F(FlowDetailsLogic, NoFlowRowMeansNoValues)
{
    // Rate 9 is outside the rate table, so the flow row is not built.
    TMeterLink::userSettings.Display.Rate = static_cast<CRatePer>(9);
    logic->SetTableCaptions();
    EXPECT_EQ(logic->flowRow(), nullptr);
    ASSERT_NE(logic->pinRow(0), nullptr) << "the other rows are listed";
    SFlowInfo f = frame();
    f.Digital[0] = {1, 0, 1, 0};
    logic->ShowFlowInfo(f);
    // Without a flow row the record fills no row values or conditions, though the pin row exists.
    EXPECT_EQ(logic->pinRow(0)->sValue, "");
    EXPECT_EQ(logic->pinRow(0)->sCondition, "");
    EXPECT_EQ(view.lcdText(), "123456") << "the LCD still follows";
}

TEST_F(FlowDetailsLogic, NoLiquidShowsFluidWithThePreviousLegends)
{
    // A first record supplies the unit and rate legends that the "Fluid" text keeps.
    logic->ShowFlowInfo(frame());
    SFlowInfo f = frame();
    f.wStatus = FlowStatusFluidText;
    // This record's own rate unit is ignored; the earlier record's unit (0x15) is shown instead.
    f.LCD.byRateUnit = 0x23;
    logic->ShowFlowInfo(f);
    EXPECT_EQ(view.lcdText(), " Fluid");
    EXPECT_EQ(view.lcd.byDPPos, 254);
    EXPECT_EQ(view.lcd.byRateUnit, 0x15) << "unit and rate as before";
}

TEST_F(FlowDetailsLogic, RebuildsKeepTheFlowRowsAndRemakeTheOthers)
{
    logic->SetTableCaptions();
    SFlowInfo f = frame();
    f.Digital[0] = {4, 0, 1, 3.0f};
    // The record fills the flow and pin rows before the rebuild.
    logic->ShowFlowInfo(f);
    TTableRow* flow = logic->flowRow();
    // The flow row object survives the rebuild with its value. The pin row is made anew and so
    // starts empty.
    logic->SetTableCaptions();
    EXPECT_EQ(logic->flowRow(), flow) << "made once";
    EXPECT_EQ(flow->sValue, "12.35") << "keeps its value";
    EXPECT_EQ(logic->pinRow(0)->sValue, "") << "made anew, empty until the next record";

    // A rebuild that no longer lists the flow row frees it and lists nothing
    // in its place. The freed row's address may well be handed to a row made
    // later, so the rows are told apart by what they hold, not by address.
    TMeterLink::userSettings.Display.Units = static_cast<CUnitType>(40);
    logic->SetTableCaptions();
    EXPECT_EQ(logic->flowRow(), nullptr);
    EXPECT_EQ(logic->totalRow(), nullptr);
    // The rowmap can hold null entries, so each one is checked first.
    for (const TTableRow* row : logic->rowmap())
        if (row) {
            EXPECT_NE(row->sDescription, "Rate of flow") << row->sParameter;
            EXPECT_NE(row->sDescription, "Current Total") << row->sParameter;
            EXPECT_EQ(row->sUnits, "") << row->sParameter;
        }
}

// A silent meter's values are marked as its last ones: a record shown
// meanwhile (one the hidden window held back) and a rebuild of the rows
// (a row made anew among them) keep the mark; the rows' own conditions and
// the columns that are no values keep their texts and colours. The mark
// goes when the meter reports again.
TEST_F(FlowDetailsLogic, ASilentMetersValuesStayMarkedThroughRecordsAndRebuilds)
{
    logic->SetTableCaptions();
    SFlowInfo f = frame();
    f.Digital[0] = {4, 0, 1, 3.0f};
    logic->ShowFlowInfo(f);
    // The pin's own condition, taken before the meter goes silent, must survive the mark.
    const std::string pinCondition = logic->pinRow(0)->sCondition;
    ASSERT_FALSE(pinCondition.empty());
    const int invalidated = view.invalidated;

    // This marks the flow and total rows with StaleCondition, repaints the LCD in
    // StalePanelColour, and draws the whole grid again.
    logic->meterSilent(true);
    const auto expectMarked = [&](bool marked) {
        EXPECT_EQ(logic->stale(), marked);
        EXPECT_EQ(view.lcdColour, marked ? TLCDFormLogic::StalePanelColour : TLCDFormLogic::PanelColour);
        const std::string condition = marked ? TLCDFormLogic::StaleCondition : "";
        ASSERT_TRUE(logic->flowRow() && logic->totalRow());
        EXPECT_EQ(logic->flowRow()->sCondition, condition);
        EXPECT_EQ(logic->totalRow()->sCondition, condition);
        EXPECT_EQ(logic->pinRow(0)->sCondition, pinCondition);
        const TTableRow& pin = *logic->pinRow(0);
        // Columns 0 and 3 keep the row's text colour; only columns 1 and 2 turn to StaleTextColour
        // while marked.
        for (int column : {0, 3})
            EXPECT_EQ(logic->CellTextColour(pin, column), pin.TextColour);
        for (int column : {1, 2})
            EXPECT_EQ(logic->CellTextColour(pin, column), marked ? TLCDFormLogic::StaleTextColour : pin.TextColour);
    };
    expectMarked(true);
    EXPECT_GT(view.invalidated, invalidated) << "the grid is drawn again with the mark";

    // A record arriving while silent does not clear the mark.
    logic->ShowFlowInfo(f);
    expectMarked(true);
    // Unit 40 drops the flow and total rows. Putting litres back builds them anew, and the new
    // rows still carry the mark.
    TMeterLink::userSettings.Display.Units = static_cast<CUnitType>(40);
    logic->SetTableCaptions();
    TMeterLink::userSettings.Display.Units = CUnitType::utLtr;
    logic->SetTableCaptions();
    logic->ShowFlowInfo(f);
    expectMarked(true);

    // Clearing the silence restores the empty conditions and the normal panel colour.
    logic->meterSilent(false);
    expectMarked(false);
}

TEST_F(FlowDetailsLogic, LeftKeyCaptions)
{
    using D = CLCDCurrentDisplay;
    using B = CBatchState;
    using M = CLCDMode;
    // Each case starts from "(before)", so a null caption proves the logic left the key untouched.
    const struct {
        D shown;
        B batch;
        M mode;
        const char* caption;  // null: left as it was
    } cases[] = {
        {D::lcdRate, B::bsReady, M::lcmBoth, "Total"},
        {D::lcdRate, B::bsReady, M::lcmRate, "[Clr Alm]"},
        {D::lcdTotal, B::bsReady, M::lcmBoth, "Rate"},
        {D::lcdTotal, B::bsReady, M::lcmTotal, "[Clr Alm]"},
        {D::lcdPreAccTotal, B::bsReady, M::lcmBoth, "Acc Tot"},
        {D::lcdAccTotal, B::bsReady, M::lcmBoth, "Rate"},
        {D::lcdBatchTotal, B::bsReady, M::lcmBatch, "Start"},
        {D::lcdBatchTotal, B::bsRun, M::lcmBatch, "Pause"},
        {D::lcdBatchTotal, B::bsPaused, M::lcmBatch, "Resume"},
        {D::lcdBatchTotal, B::bsDone, M::lcmBatch, "[Clr Alm]"},
        {D::lcdBatchTotal, static_cast<B>(4), M::lcmBatch, nullptr},
        {static_cast<D>(5), B::bsReady, M::lcmBoth, nullptr},
    };
    for (const auto& c : cases) {
        view.caption = "(before)";
        SFlowInfo f = frame();
        f.LCDCurrent = c.shown;
        f.Batch = c.batch;
        TMeterLink::userSettings.Display.LCD.LCDMode = c.mode;
        logic->ShowFlowInfo(f);
        EXPECT_EQ(view.caption, c.caption ? c.caption : "(before)") << Ordinal(c.shown) << "/" << Ordinal(c.batch);
        EXPECT_TRUE(view.leftEnabled) << "the left key works in every state";
        // The right key is disabled only in rate-only mode.
        EXPECT_EQ(view.rightEnabled, c.mode != M::lcmRate);
    }
}

TEST_F(FlowDetailsLogic, KeysSendShortOrHeldCodesByTheClock)
{
    const struct {
        bool left;
        std::uint32_t held;
        CKeyCode sent;
    } cases[] = {
        {true, 0, CKeyCode::kcLeft},          {true, 3000, CKeyCode::kcLeft},
        {true, 3001, CKeyCode::kcLeftHold},   {false, 3000, CKeyCode::kcRight},
        {false, 3001, CKeyCode::kcRightHold}, {false, 60000, CKeyCode::kcRightHold},
    };
    for (const auto& c : cases) {
        meter.keys.clear();
        // 256 ticks before wrap: a 3000-tick hold ends at 2744. The hold time must come out as
        // 3000, not as a wrapped difference.
        ticks = 0xFFFFFF00u;  // the tick count wraps while the key is down
        c.left ? logic->LeftKeyDown() : logic->RightKeyDown();
        ticks += c.held;
        c.left ? logic->LeftKeyUp() : logic->RightKeyUp();
        ASSERT_EQ(meter.keys.size(), 1u);
        EXPECT_EQ(meter.keys[0], c.sent) << c.held;
    }
    meter.keys.clear();
    // The previous release already ended the press, so this lone release has no press to pair
    // with.
    logic->LeftKeyUp();
    EXPECT_TRUE(meter.keys.empty()) << "a release without its press sends nothing";
}

TEST_F(FlowDetailsLogic, KeysNeedAValidLinkAndARefusalIsShown)
{
    // With no connection, neither the press nor the release reaches the meter.
    TMeterLink::connected = false;
    logic->LeftKeyDown();
    logic->LeftKeyUp();
    EXPECT_TRUE(meter.keys.empty());

    TMeterLink::connected = true;
    meter.refuseKeys = true;
    logic->RightKeyDown();
    // The refusal thrown by the meter must not escape the key-up handler. Its message is shown
    // once in a prompt.
    EXPECT_NO_THROW(logic->RightKeyUp());
    EXPECT_EQ(prompt().count("No App on this meter type"), 1);
}

// The main window's connection change: with a meter the keys as the link
// and the display mode allow; without one (the link may still be there
// while it goes) both off, whatever the mode.
TEST_F(FlowDetailsLogic, TheKeysFollowTheConnection)
{
    struct TCase {
        bool connected;
        CLCDMode mode;
        bool left, right;
    };
    const TCase cases[] = {
        {true, CLCDMode::lcmBoth, true, true},
        {false, CLCDMode::lcmBoth, false, false},
        {true, CLCDMode::lcmRate, true, false},
        {false, CLCDMode::lcmRate, false, false},
    };
    for (const TCase& c : cases) {
        // The trace names the connection and mode of the failing case.
        SCOPED_TRACE(std::to_string(c.connected) + " mode " + std::to_string(static_cast<int>(c.mode)));
        TMeterLink::userSettings.Display.LCD.LCDMode = c.mode;
        // Disconnected disables both keys. Connected enables the left key, and the right one too
        // unless the mode is rate-only.
        logic->connectionChanged(c.connected);
        EXPECT_EQ(view.leftEnabled, c.left);
        EXPECT_EQ(view.rightEnabled, c.right);
    }
}

// Run under the thread sanitizer too.
using ThreadedFlowDetailsLogic = FlowDetailsLogic;

TEST_F(ThreadedFlowDetailsLogic, FlowNotificationsFromALibraryThreadFoldIntoOneUpdate)
{
    logic->SetTableCaptions();
    SFlowInfo f = frame();
    // The thread stands for the library calling back: it stores five records and notifies after
    // each.
    std::thread library([&] {
        for (int i = 1; i <= 5; ++i) {
            f.fFlow = static_cast<float>(i);
            TMeterLink::setFlowInfo(f);
            logic->ProcessFlowInformation();
        }
    });
    library.join();
    // Each notification is counted, but rows are left alone until posted work runs on the main
    // thread.
    EXPECT_EQ(logic->iUpdateCount, 5);
    EXPECT_EQ(logic->flowRow()->sValue, "") << "nothing touched off the main thread";
    view.rowsInvalidated.clear();
    // The posted work runs here. It shows the latest record (5.0 as "5.00") and redraws grid row 1
    // once, not five times.
    platform::processPosted();
    EXPECT_EQ(logic->flowRow()->sValue, "5.00") << "the latest record";
    EXPECT_EQ(std::count(view.rowsInvalidated.begin(), view.rowsInvalidated.end(), 1), 1)
        << "one update for five records";
}

TEST_F(FlowDetailsLogic, LocalFilterBlendsWithinThirtySeconds)
{
    // TDateTime counts days, so 10.0 / 86400 is ten seconds.
    TDateTime t = 45000.0;
    logic->now = [&] { return t; };
    TMeterLink::userSettings.Display.LCD.Filter = CViewingFilter::vfF2;  // k = 1/4
    EXPECT_FLOAT_EQ(logic->LocalFilter(100.0f), 100.0f) << "the first call long after the start";
    t += 10.0 / 86400;
    // With k = 1/4: 100 + (200 - 100) / 4 = 125.
    EXPECT_FLOAT_EQ(logic->LocalFilter(200.0f), 125.0f);
    t += 31.0 / 86400;
    // After a gap of over 30 seconds the filter restarts at the new reading and does not blend.
    EXPECT_FLOAT_EQ(logic->LocalFilter(40.0f), 40.0f) << "more than 30 s later";
}

TEST_F(FlowDetailsLogic, UserMessageGoesToTheTestDialogOrTheStatusHook)
{
    std::vector<std::string> status, dialog;
    int stopped = 0;
    logic->doShowStatusMessage = [&](const std::string& s) { status.push_back(s); };
    // The bracketed part is cut out and the ends trimmed. The two spaces around it stay, giving
    // "Meter  busy".
    logic->UserMessage(" Meter [12] busy ");
    EXPECT_EQ(status, std::vector<std::string>{"Meter  busy"});

    bool showing = true;
    logic->testDialogShowing = [&] { return showing; };
    logic->testDialogStatus = [&](const std::string& s) { dialog.push_back(s); };
    logic->testDialogStopTests = [&] { ++stopped; };
    // While the test dialog shows, "Testing Cancelled" stops the tests instead of being shown.
    // Other messages go to the dialog trimmed, and none reach the status hook.
    logic->UserMessage("Testing Cancelled");
    logic->UserMessage(" Testing pin 1 ");
    logic->UserMessage("Testing Timed Out");
    EXPECT_EQ(dialog, (std::vector<std::string>{"Testing pin 1", "Testing Timed Out"}));
    EXPECT_EQ(stopped, 1);
    EXPECT_EQ(status.size(), 1u);
}

}  // namespace
