// One simulated meter: its identity, settings, live flow and the records it
// reports. All of it runs under the world's lock.
#include "sim/metersim/World.h"

#include "core/LegacyConfigRecords.h"

#include <algorithm>
#include <vector>
#include <cmath>
#include <cstring>
#include <ctime>

namespace metersim {

namespace {

// Simulates one flow meter. The constructor takes each setting from the cable spec, or from the
// meter family when the spec leaves it negative or empty, and builds the factory user settings,
// configuration bytes and image descriptions. advance moves time forward by adding the flow since
// the last call into the total and any running batch. reboot, setAppMode, testOutputs and
// flowFrame call advance first, so flow up to that moment is counted under the old state. Settings
// live as a RAM copy and an NV copy, and reboot reloads RAM from NV. The reports (flowFrame,
// measurement, osStatus, statusEx, display) are all built from this state at a given time.
constexpr double kPi = 3.14159265358979323846;

// Each label is exactly six characters, because display copies six bytes of it into the LCD digits
// with no terminator. kMenuItems is taken from the array, so the key wrap-around follows any
// change to the list.
const char* const kMenu[] = {"UNIT  ", "RATE  ", "FILTER", "PULSE ", "OUT   ", "END   "};
constexpr int kMenuItems = static_cast<int>(sizeof kMenu / sizeof kMenu[0]);

// Converts a clock duration to fractional seconds. The result is negative when the duration runs
// backwards.
double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Returns local wall-clock time as a seconds count: the UTC epoch time plus the zone's offset from
// POSIX localtime_r and tm_gmtoff. At UTC+2 it adds 7200. The constructor calls it once and pairs
// the result with clockBase.
std::int64_t localCivilNow()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return static_cast<std::int64_t>(now) + local.tm_gmtoff;
}

// Writes the name, then one NUL, then spaces up to index 34, and always a NUL at index 35. For
// "ab" the field is 'a', 'b', NUL, 32 spaces and a final NUL. A name of 35 or more characters
// fills all 35 slots and has no NUL before the last byte. The name must not be null because strlen
// reads it.
void fillName(char (&field)[36], const char* name)
{
    const std::size_t n = std::strlen(name);
    for (std::size_t i = 0; i < 35; ++i)
        field[i] = i < n ? name[i] : (i == n ? '\0' : ' ');
    field[35] = 0;
}

// Moves the top nibble of the app word to bits 24-27 and the next nibble to bits 16-19, and keeps
// the low byte in bits 0-7. For example, 0x1203 becomes 0x01020003.
std::uint32_t headerVersion(std::uint16_t app)
{
    return (static_cast<std::uint32_t>((app >> 12) & 0xF) << 24) |
           (static_cast<std::uint32_t>((app >> 8) & 0xF) << 16) | (app & 0xFFu);
}

// Saturates to the int16 range before the cast, because converting an out-of-range double to an
// integer is undefined. Any fraction is truncated toward zero.
std::int16_t clamp16(double v)
{
    return static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
}

}  // namespace

// A negative number or an empty string in the spec means the family's value is used, so
// spec.family must not be null. The starting total is capped at kMaxTotalMl.
Meter::Meter(const CableSpec& spec, Clock::time_point now)
    : family(spec.family),
      os(static_cast<std::uint16_t>(spec.os >= 0 ? spec.os : spec.family->os)),
      app(static_cast<std::uint16_t>(spec.app >= 0 ? spec.app : spec.family->app)),
      fpga(static_cast<std::uint16_t>(spec.fpga >= 0 ? spec.fpga : spec.family->fpga)),
      textProtocol(spec.textProtocol >= 0 ? spec.textProtocol != 0 : spec.family->textProtocol),
      storeOnSet(spec.storeOnSet >= 0 ? spec.storeOnSet != 0 : spec.family->storeOnSet),
      sectors(spec.family->sectors),
      prompt(spec.prompt.empty() ? spec.family->prompt : spec.prompt),
      scrambled(spec.scrambled != 0),
      silent(spec.silent != 0),
      bootMs(spec.bootMs),
      bootStart(now),
      flowLps(spec.flow),
      ripple(spec.ripple),
      totalMl(static_cast<double>(std::min(spec.totalMl, kMaxTotalMl))),
      lastAdvance(now),
      clockSeconds(localCivilNow()),
      clockBase(now),
      failSector(spec.failSector),
      failSectorStatus(static_cast<std::uint8_t>(spec.failSectorStatus)),
      checkAnswer(static_cast<std::uint8_t>(spec.checkAnswer))
{
    // Board and issue follow the same rule of "negative means family default". An explicit
    // hardware word overrides both of them.
    const int board = spec.board >= 0 ? spec.board : static_cast<int>(spec.family->board);
    const int issue = spec.issue >= 0 ? spec.issue : static_cast<int>(spec.family->issue);
    // Puts the board in the high byte and the issue's low nibble in bits 4-7, and leaves the low
    // nibble zero. Board 3 with issue 2 gives 0x0320, and statusEx splits it back the same way.
    wHardware = static_cast<std::uint16_t>(spec.hardware >= 0 ? spec.hardware : (board << 8) | ((issue & 0xF) << 4));
    // The default serial is "M" plus the cable serial, cut to 17 characters, which is as many as
    // boardInfo copies. An explicit meter serial is not cut here; boardInfo truncates it instead.
    internalSerial = spec.meterSerial.empty() ? ("M" + spec.serial).substr(0, 17) : spec.meterSerial;
    // A text-protocol meter starts outside binary mode. linkLost and reboot restore this same
    // starting mode.
    binary = !textProtocol;

    // RAM and NV start identical. NV is what reboot falls back to, and RAM is what every report
    // reads.
    userRam = userNv = defaultUserSettings();
    configRam = configNv = defaultConfiguration();
    // Only a pulse-input display gets the "PulseInput" record. For other boards, inputFrequency
    // finds no record and uses its built-in k-factor of 100.
    if (IsPulseInputDisplay(spec.family->board)) {
        // The pulse-input display keeps its k-factor table apart from the
        // user settings.
        const SAdjustment table = defaultPulseInputTable();
        Record& r = records["PulseInput"];
        r.ram.resize(sizeof table);
        std::memcpy(r.ram.data(), &table, sizeof table);
        // NV starts as a copy of RAM, so the first reboot restores the same table.
        r.nv = r.ram;
    }

    header.dwValidation = spec.appValidation;
    fillName(header.szName, spec.family->appName);
    std::int64_t built = 0;
    // A fixed build stamp is unpacked and then packed again, so that dwDate holds it in
    // packDateTime's own encoding.
    unpackDateTime((24u << 26) | (2u << 22) | (1u << 17) | (9u << 12) | (30u << 6), built);
    header.dwDate = packDateTime(built);
    // The header version is derived from the app version word. A pendingApp applied on reboot does
    // not refresh this field.
    header.dwVersion = headerVersion(app);
    header.dwSize = 0x6000;
    header.wCRC = 0x5A5A;

    pageKey = spec.pageKey;
    // The FPGA file shares the header's date.
    fpgaFile.When.dwDateTime = header.dwDate;
    // Only a family with a configured FPGA describes a loaded image: 0x180 pages, with a length of
    // 0x180 * 256 = 98304 bytes. For other families the file description stays empty apart from
    // its date.
    if (spec.family->fpgaStatus == CFPGAStatus::fsConfigured) {
        fpgaFile.wPages = 0x180;
        fpgaFile.CODEC = Ordinal(CCODEC_Type::ctByte);
        fpgaFile.dwLength = 0x180 * 256;
        fpgaFile.dwFullSize = 0x180 * 256;
        fpgaFile.wCRC = 0x1D0F;
        fillName(fpgaFile.szName, "dorvex_fpga");
    }
}

SUserConfig Meter::defaultUserSettings()
{
    SUserConfig c{};
    c.Display.Mode = CDisplayMode::dmLCD;
    c.Display.Units = CUnitType::utLtr;
    c.Display.Rate = CRatePer::rtMinute;
    // Rate and total, one key press apart.
    c.Display.LCD.LCDMode = CLCDMode::lcmBoth;
    c.Display.LCD.Filter = CViewingFilter::vfF2;
    c.Display.LCD.byRateDPPos = 2;
    c.Display.LCD.byTotalDPPos = 1;
    c.Display.LED.fRateFSD = 100.0f;
    c.Cal.fDensity = 1.0f;
    c.Cal.fScale = 1.0f;
    c.Cal.fCutOff = 0.05f;
    c.Pins[0].PinMode = CPinType::ptOutput;
    c.Pins[0].OutputMode = COutputType::otPulse;
    c.Pins[0].byFixedWidth = 10;
    c.Pins[0].byHysteresis = 5;
    c.Pins[0].fPulsePerUnit = 1.0f;
    c.Pins[0].fFlowThresholdHigh = 100.0f;
    c.Pins[0].fFlowThresholdLow = 10.0f;
    c.Pins[1].PinMode = CPinType::ptOutput;
    c.Pins[1].OutputMode = COutputType::otAlarmSingle;
    c.Pins[1].byHysteresis = 5;
    c.Pins[1].fPulsePerUnit = 1.0f;
    // Pin 1 is a single alarm on its low threshold, with 5 percent hysteresis: with a threshold of
    // 5 it turns on above 5.25 and off below 4.75. The high threshold is unused in that mode.
    c.Pins[1].fFlowThresholdHigh = 50.0f;
    c.Pins[1].fFlowThresholdLow = 5.0f;
    c.Pins[2].PinMode = CPinType::ptInput;
    c.Pins[2].InputMode = CInputType::itResetTotal;
    c.Relay.RelayMode = CRelayMode::rmRate;
    c.Relay.sbHysteresis = 5;
    // The relay threshold also serves as the batch amount, in the user's unit (see batchAmountMl).
    c.Relay.fFlowThreshold = 50.0f;
    c.Analog.Mode = CAnalogMode::an4_20mA;
    c.Analog.fLowEndpointRate = 0.0f;
    c.Analog.fHighEndpointRate = 100.0f;
    c.Advanced.byNoLiquidTC = 10;
    c.Advanced.byMedianFilterSize = 5;
    SetUserConfigChecksum(c);
    return c;
}

// Picks the layout whose size matches the family's configSize, and the first match wins. Any other
// size gets zero bytes with WordSum16 over every word except the last, stored little-endian in the
// last two bytes, which is exactly what reboot's check reads. With a configSize below 2 the result
// is empty or one zero byte, which reboot always rejects and regenerates.
std::vector<std::uint8_t> Meter::defaultConfiguration() const
{
    const std::uint32_t size = family->configSize;
    std::vector<std::uint8_t> bytes(size, 0);
    // Every branch below allocates bytes at exactly the struct size, so each memcpy fills the
    // whole vector.
    if (size == sizeof(SKiv3_3Configuration)) {
        SKiv3_3Configuration c{};
        c.RunParameters.wRunCtrl = 0x0080;
        c.RunParameters.wAmpThreshold = 100;
        c.RunParameters.wDiffThreshold = 50;
        c.RunParameters.fScale = 1.0f;
        c.Kiv3_3PingSignal.byCycles = 8;
        c.Kiv3_3PingSignal.wPeriod = 250;  // 2 MHz
        c.Kiv3_3PingSignal.byGain = 100;
        c.Kiv3_3PingSignal.byAttack = 50;
        c.Capture.wInterPingDelay = 1000;
        c.Capture.fCaptureDelay = 20.0f;
        c.Capture.byAccumulations = 4;
        c.Capture.Sampling = CSamplingRate::sr4MHz;
        c.Capture.fSamplingRateMHz = 4.0f;
        c.PreProcess.byFilterIndex = 255;
        c.PreProcess.byAuxFilterIndex = 255;
        c.PreProcess.byGain = 3;
        c.Kiv3_3Process.byPhaseWndWidth = 32;
        c.Kiv3_3Process.fDMFreqkHz = 2000.0f;
        c.Kiv3_3PostProcess.wCorCtrl = 1;
        c.Kiv3_3PostProcess.Linearisation.fTension = 1.0f;
        c.Kiv3_3PostProcess.SoS.fCalTemp = 20.0f;
        c.Kiv3_3ToF.fInitialValue = 50.0f;
        c.Kiv3_3ToF.Threshold.Method = CToFMethod::tfmThreshold;
        c.Kiv3_3ToF.Threshold.fRecursive = 0.1f;
        c.Kiv3_3ToF.Threshold.byThreshold = 30;
        c.Kiv3_3ToF.Monopole.Method = CToFMethod::tfmMonopole;
        c.Kiv3_3ToF.Monopole.fRecursive = 0.1f;
        c.Kiv3_3ToF.Sideband.Method = CToFMethod::tfmSidebandTime;
        c.Kiv3_3ToF.Sideband.fRecursive = 0.1f;
        c.Kiv3_3ToF.wLength = 10000;
        c.Averaging.byNumber = 3;
        c.Auto.byCheckCtrl = 0x10;
        c.Auto.wRepeat = 60;
        c.Auto.byGainIdealMin = 2;
        c.Auto.byGainIdealMax = 5;
        // The checksum is computed after every field is set, so it must stay the last assignment
        // in each branch.
        c.wChecksum = RecordChecksum(c);
        std::memcpy(bytes.data(), &c, sizeof c);
    } else if (size == sizeof(SConfiguration3225)) {
        SConfiguration3225 c{};
        c.RunParameters.wAmpThreshold = 4000;
        c.RunParameters.wDiffThreshold = 30;
        c.RunParameters.fScale = 1.0f;
        c.RunParameters.byMedianSize = 5;
        c.RunParameters.byReporting = 10;
        c.WaveformData.byCycles = 4;
        c.WaveformData.wPeriod = 83;  // 240 kHz
        c.Capture.wInterPingDelay = 1400;
        c.Capture.wCaptureDelay = 60;
        c.Capture.byAccumulations = 16;
        c.Capture.Sampling = CSamplingRate::sr2MHz;
        c.Filter.byFilterIndex = 6;
        c.Filter.byTOFFilterIndex = 2;
        c.Analysis.byMode = 1;
        c.Analysis.wDiffSamples = 24;
        c.Analysis.fDMFreqkHz = 240.0f;
        c.Analysis.fInitialToF = 50.0f;
        c.Analysis.fRecursive = 0.1f;
        c.Analysis.fPhaseDetWidth = 12.0f;
        c.Analysis.fVarianceLimit = 0.5f;
        c.Reference.fTimeOfFlight = 50.0f;
        c.OutputAdjust.fFSV = 10.0f;
        for (std::size_t i = 0; i < sizeof c.OutputAdjust.fValue / sizeof c.OutputAdjust.fValue[0]; ++i)
            c.OutputAdjust.fValue[i] = 1.0f;  // packed: no references into it
        c.SoSAdjust.fLinear = 1.0f;
        c.OutputAdjParams.fFSV = 10.0f;
        c.Averaging.fCoeff = 0.1f;
        c.Check.wRepeat = 60;
        c.Check.byGainIdealMin = 2;
        c.Check.byGainIdealMax = 5;
        c.wChecksum = RecordChecksum(c);
        std::memcpy(bytes.data(), &c, sizeof c);
    } else if (size == sizeof(SConfiguration32M)) {
        SConfiguration32M c{};
        c.RunParameters.wAmpThreshold = 4000;
        c.RunParameters.wDiffThreshold = 30;
        c.RunParameters.fScale = 1.0f;
        c.RunParameters.byMedianSize = 5;
        c.RunParameters.byReporting = 10;
        c.WaveformData.byCycles = 4;
        c.WaveformData.byChirpCycles = 8;
        c.WaveformData.wPeriod = 25;  // 240 kHz
        c.Capture.wInterPingDelay = 1400;
        c.Capture.wCaptureDelay = 60;
        // Packs 16 into the low five bits and 2 into the bits above them, giving 0x50.
        c.Capture.byAccumulations = 16 | (2 << 5);
        c.Capture.Sampling = CSamplingRate::sr2MHz;
        c.Filter.byFilterIndex = 6;
        c.Analysis.byMode = 1;
        c.Analysis.wDiffSamples = 24;
        c.Analysis.fInitialDiffToF = 50.0f;
        c.Analysis.fDMFreqkHz = 240.0f;
        c.Analysis.fInitialToFTime = 50.0f;
        c.Analysis.fRecursive = 0.1f;
        c.Analysis.fPhaseDetWidth = 12.0f;
        c.Analysis.fVarianceLimit = 0.5f;
        c.Reference.fTimeOfFlight = 50.0f;
        c.OutputAdjust.fFSV = 10.0f;
        for (std::size_t i = 0; i < sizeof c.OutputAdjust.fValue / sizeof c.OutputAdjust.fValue[0]; ++i)
            c.OutputAdjust.fValue[i] = 1.0f;  // packed: no references into it
        c.SoSAdjust.fLinear = 1.0f;
        c.OutputAdjParams.fFSV = 10.0f;
        c.Averaging.fCoeff = 0.1f;
        c.Check.wRepeat = 60;
        c.Check.byGainIdealMin = 2;
        c.Check.byGainIdealMax = 5;
        c.wChecksum = RecordChecksum(c);
        std::memcpy(bytes.data(), &c, sizeof c);
    } else if (size >= 2) {
        // For a size of 8, this sums the three words at bytes 0 to 5 and stores the sum in bytes 6
        // and 7.
        const std::uint16_t sum = WordSum16(bytes.data(), size / 2 - 1);
        bytes[size - 2] = static_cast<std::uint8_t>(sum & 0xFF);
        bytes[size - 1] = static_cast<std::uint8_t>(sum >> 8);
    }
    return bytes;
}

// Four points span 10 to 200 Hz. Points[4] and beyond stay zero, so inputFrequency's scan stops
// after the fourth point.
SAdjustment Meter::defaultPulseInputTable()
{
    // Input rate in Hz against k-factor in pulses per litre; the first empty
    // point ends the table.
    SAdjustment t{};
    t.Method = CLinearisationMethod::lmArray;
    t.fTension = 1.0f;
    const SAdjStep points[] = {{10.0f, 100.0f}, {50.0f, 100.5f}, {100.0f, 101.0f}, {200.0f, 101.2f}};
    for (std::size_t i = 0; i < sizeof points / sizeof points[0]; ++i)
        t.Points[i] = points[i];
    t.fStart = points[0].fXPosition;
    t.fEnd = points[3].fXPosition;
    return t;
}

// ---------------------------------------------------------------------------
// Time

void Meter::advance(Clock::time_point now)
{
    // A time at or before lastAdvance returns without moving lastAdvance, so out-of-order calls
    // add nothing and never subtract.
    const double dt = seconds(now - lastAdvance);
    if (dt <= 0)
        return;
    lastAdvance = now;
    // The flow is sampled at the end of the interval: 0.5 L/s over 2 s adds 1000 ml. Reverse flow
    // lowers the total, which is held between 0 and kMaxTotalMl.
    const double ml = flowNow(now) * 1000.0 * dt;
    totalMl = std::clamp(totalMl + ml, 0.0, static_cast<double>(kMaxTotalMl));
    if (batch == CBatchState::bsRun) {
        batchDoneMl += ml;
        // The batch is held at its target and marked done. Only the left key takes it out of done.
        if (batchDoneMl >= batchTargetMl) {
            batchDoneMl = batchTargetMl;
            batch = CBatchState::bsDone;
        }
    }
    // An output test ends at the first advance at or after its deadline.
    if (testing && now >= testUntil)
        testing = false;
}

void Meter::reboot(Clock::time_point now)
{
    // Advances first so flow up to the restart is counted under the state before it.
    advance(now);
    // What a restart finds in non-volatile memory: a record with a good
    // checksum, or else (erased, damaged) the factory defaults.
    auto good = [](const std::uint8_t* p, std::size_t n) {
        // Fewer than two bytes, or bytes all 0xFF as in erased memory, count as bad. Otherwise the
        // WordSum16 of every word except the last must equal the last two bytes read
        // little-endian.
        if (n < 2 || std::all_of(p, p + n, [](std::uint8_t b) { return b == 0xFF; }))
            return false;
        return WordSum16(p, n / 2 - 1) == (p[n - 2] | (p[n - 1] << 8));
    };
    userRam = good(reinterpret_cast<const std::uint8_t*>(&userNv), sizeof userNv) ? userNv : defaultUserSettings();
    configRam = good(configNv.data(), configNv.size()) ? configNv : defaultConfiguration();
    // Every extra record, such as the pulse-input table, returns to its NV copy.
    for (auto& [name, record] : records)
        record.ram = record.nv;
    binary = !textProtocol;
    // Restarting the boot timer makes appStatusByte report loading for bootMs, with zero flow
    // meanwhile, and restarts the ripple phase.
    bootStart = now;
    testing = false;
    quiet = false;
    // Any LCD mode other than total starts on the rate; display still forces the value for the
    // rate-only and total-only modes.
    show = userRam.Display.LCD.LCDMode == CLCDMode::lcmTotal ? Show::Total : Show::Rate;
    // Without a valid header the app state is left as it was, and a pending app version stays
    // pending.
    if (headerValid) {
        appState = App::Running;
        if (pendingApp) {
            app = pendingApp;
            pendingApp = 0;
        }
    }
}

void Meter::setAppMode(std::uint8_t mode, Clock::time_point now)
{
    // Mode codes 5, 2 and 4 have the effects below, and any other code only advances time.
    // Advancing first counts the flow under the old state.
    advance(now);
    switch (mode) {
    case 5:
        if (appState == App::Running || appState == App::Paused) {
            appState = App::Running;
            quiet = true;
        }
        break;
    case 2:
        // Starting from stopped also restarts the boot timer, so the meter reports loading again
        // for bootMs. Restarting from paused does not.
        if (appState == App::Stopped && headerValid)
            bootStart = now;
        if (appState != App::Empty && headerValid) {
            appState = App::Running;
            quiet = false;
        }
        break;
    case 4:
        if (appState == App::Running) {
            appState = App::Paused;
            quiet = false;
        }
        break;
    default:
        break;
    }
}

void Meter::testOutputs(const STestValues& values, Clock::time_point now)
{
    advance(now);
    // A command with every field zero ends any test at once.
    const bool allZero = values.byTime == 0 && values.fAnalogPercent == 0 && values.fFreq[0] == 0 &&
                         values.fFreq[1] == 0 && values.fFreq[2] == 0;
    if (allZero) {
        testing = false;
        lastTest = values;
        return;
    }
    if (values.byTime > 0) {
        testing = true;
        // byTime counts tenths of a second, so 25 gives 2.5 s.
        testUntil = now + std::chrono::milliseconds(100 * values.byTime);
    }
    // Without a time the levels change and the test time stays.
    lastTest = values;
}

void Meter::linkLost()
{
    binary = !textProtocol;
}

double Meter::flowNow(Clock::time_point now) const
{
    // Flow is zero unless the app is running and the status's low nibble reads running or quiet.
    // So loading, a forced status and any other state all give zero flow. The mask drops the
    // scrambled bit 0x80.
    const std::uint8_t status = appStatusByte(now) & 0x0F;
    if (appState != App::Running ||
        (status != Ordinal(CAppStatus::asRunning) && status != Ordinal(CAppStatus::asQuiet)))
        return 0.0;
    const double t = seconds(now - bootStart);
    // The ripple is a sine with a period of 7 s, counted from bootStart. With 2 L/s and a ripple
    // of 0.1, at t = 1.75 s the sine is 1, giving 2.2 L/s.
    return flowLps * (1.0 + ripple * std::sin(2 * kPi * t / 7.0));
}

bool Meter::batchDisplay() const
{
    return family->batchMode && userRam.Display.LCD.LCDMode == CLCDMode::lcmBatch;
}

// For example, a threshold of 50 in US gallons gives 50 / 0.264172 * 1000, about 189,270 ml. A
// unit factor of zero or less, such as kg with zero density, is treated as 1.
double Meter::batchAmountMl() const
{
    // The batch amount is the relay's threshold in the user's unit (10 units
    // when none is set).
    const double amount = userRam.Relay.fFlowThreshold > 0 ? userRam.Relay.fFlowThreshold : 10.0;
    const double perLitre = unitsPerLitre() > 0 ? unitsPerLitre() : 1.0;
    return amount / perLitre * 1000.0;
}

void Meter::clearAlarms()
{
    // Clears both the latch and the current state of every pin. The next pinState call works them
    // out again from the flow.
    alarmLatched = {};
    alarmOn = {};
}

float Meter::inputFrequency(double flowLps) const
{
    // If the record is missing or its size differs from the table, the table stays zeroed and
    // every k-factor is 100.
    auto it = records.find("PulseInput");
    SAdjustment table{};
    if (it != records.end() && it->second.ram.size() == sizeof table)
        std::memcpy(&table, it->second.ram.data(), sizeof table);
    // The k-factor (pulses per litre) at an input rate: linear between the
    // table's points, the end points' beyond them.
    auto kFactor = [&](double hz) {
        // The table length is the run of leading points with a positive x, up to 20.
        int n = 0;
        while (n < 20 && table.Points[n].fXPosition > 0)
            ++n;
        if (n == 0)
            return 100.0;
        if (hz <= table.Points[0].fXPosition)
            return static_cast<double>(table.Points[0].fYValue);
        for (int i = 1; i < n; ++i) {
            const SAdjStep a = table.Points[i - 1], b = table.Points[i];
            if (hz <= b.fXPosition)
                return a.fYValue + (b.fYValue - a.fYValue) * (hz - a.fXPosition) / (b.fXPosition - a.fXPosition);
        }
        return static_cast<double>(table.Points[n - 1].fYValue);
    };
    // The frequency depends on the k-factor, which itself depends on the frequency, so the code
    // starts from the k-factor at 0 Hz and refines it four times. With the default table and 1
    // L/s, the steps are 100 Hz, then 101 Hz, then about 101.002 Hz. Reverse flow gives the same
    // frequency.
    double hz = std::fabs(flowLps) * kFactor(0);
    for (int round = 0; round < 4; ++round)
        hz = std::fabs(flowLps) * kFactor(hz);
    return static_cast<float>(hz);
}

// Pin state codes: 0 off, 1 on, 2 low input, 3 high input, 4 pulse output
// (value: its frequency), 5 on and latched, 6 off and latched, 7 pulse
// output held at the meter's highest frequency, 8 pulse output held by its
// fixed pulse width. The level word is the pin's electrical level.
void Meter::pinState(int i, double flowLps, float rate, SDigitalPinState& st)
{
    // Option bits: 0x01 inverts the level, 0x10 latches, 0x20 latches on low flow, and 0x80
    // enables fixed-width pulses. The state is zeroed first, so an unused pin reports all zeros.
    // rate is the flow in display units per rate period, as in flowFrame, and it is the value the
    // thresholds are compared against.
    const SDigitalPinSettings& pin = userRam.Pins[i];
    st = SDigitalPinState{};
    const bool invert = (pin.byOptions & 0x01) != 0;
    const bool latching = (pin.byOptions & 0x10) != 0;
    const bool latchLow = (pin.byOptions & 0x20) != 0;
    const bool fixedWidth = (pin.byOptions & 0x80) != 0;
    if (pin.PinMode == CPinType::ptNotUsed)
        return;
    if (pin.PinMode == CPinType::ptInput) {
        // Inputs idle high (pulled up).
        st.wInputLevel = 1;
        st.byState = 3;
        return;
    }
    // During a test the pin follows the test frequency whatever its mode, and alarm state is
    // neither read nor changed.
    if (testing) {
        st.byState = lastTest.fFreq[i] > 0 ? 4 : 0;
        st.fValue = lastTest.fFreq[i];
        st.wInputLevel = lastTest.fFreq[i] > 0 ? 1 : 0;
        return;
    }
    // Hysteresis is a percentage, so 5 becomes 0.05.
    const double h = pin.byHysteresis / 100.0;
    bool& on = alarmOn[static_cast<std::size_t>(i)];
    bool& latched = alarmLatched[static_cast<std::size_t>(i)];
    switch (pin.OutputMode) {
    case COutputType::otPulse: {
        // For 0.5 L/s in cc at 1 pulse per unit, this gives 500 Hz. A family maximum of zero means
        // there is no cap.
        double hz = std::fabs(flowLps) * unitsPerLitre() * pin.fPulsePerUnit;
        st.byState = 4;
        if (family->maxPulseHz > 0 && hz > family->maxPulseHz) {
            hz = family->maxPulseHz;
            st.byState = 7;
        }
        // Fixed-width pulses (0.1 ms steps) need as long a gap as a pulse.
        if (fixedWidth && pin.byFixedWidth > 0) {
            // The period must be at least twice the width. A width of 10 means 1 ms, so the period
            // is at least 2 ms and the frequency at most 500 Hz.
            const double widest = 1.0 / (2 * pin.byFixedWidth * 1e-4);
            if (hz > widest) {
                hz = widest;
                st.byState = 8;
            }
        }
        // Pulse outputs return here, so their value is the frequency and the invert bit is not
        // applied.
        st.fValue = static_cast<float>(hz);
        st.wInputLevel = hz > 0 ? 1 : 0;
        return;
    }
    case COutputType::otAlarmSingle: {
        const double t = pin.fFlowThresholdLow;
        if (latching && latchLow) {
            // Active until the flow falls below the threshold, then off
            // until reset.
            if (rate < t)
                latched = true;
            // The output is active until the latch trips, and after that it reports state 6,
            // latched off.
            on = !latched;
            st.byState = latched ? 6 : 1;
        } else {
            // Between the two edges the previous state holds. With a threshold of 5 and 5 percent
            // hysteresis, it turns on above 5.25 and off below 4.75.
            if (rate > t * (1 + h))
                on = true;
            else if (rate < t * (1 - h))
                on = false;
            // Once latched, the alarm reports state 5 and stays on until clearAlarms, even after
            // the rate drops.
            if (latching && on)
                latched = true;
            st.byState = latched ? 5 : (on ? 1 : 0);
            on = on || latched;
        }
        break;
    }
    case COutputType::otAlarmDual: {
        const double lo = pin.fFlowThresholdLow, hi = pin.fFlowThresholdHigh;
        if (latching) {
            // Out of range trips it until reset.
            if (rate > hi || rate < lo)
                latched = true;
            on = latched;
            st.byState = latched ? 5 : 0;
        } else {
            // Active inside the band, with the hysteresis at both edges.
            if (rate > lo * (1 + h) && rate < hi * (1 - h))
                on = true;
            else if (rate < lo * (1 - h) || rate > hi * (1 + h))
                on = false;
            st.byState = on ? 1 : 0;
        }
        break;
    }
    case COutputType::otDirection:
        on = flowLps < 0;
        st.byState = on ? 1 : 0;
        break;
    case COutputType::otNoLiquid:
        // Flow is exactly zero whenever flowNow suppresses it, such as while loading or paused, so
        // this alarm is on then too.
        on = flowLps == 0.0;
        st.byState = on ? 1 : 0;
        break;
    default:
        on = false;
        st.byState = 0;
        break;
    }
    st.fValue = on ? 1.0f : 0.0f;
    // The electrical level is the alarm state, flipped when the invert bit is set.
    st.wInputLevel = (on != invert) ? 1 : 0;
}

void Meter::setTotal(std::uint64_t millilitres)
{
    // Capped like the starting total. The value is stored as a double, so the fractional
    // millilitres that advance adds accumulate from here.
    totalMl = static_cast<double>(std::min(millilitres, kMaxTotalMl));
}

std::uint64_t Meter::total() const
{
    // Truncates any fractional millilitre.
    return static_cast<std::uint64_t>(totalMl);
}

// ---------------------------------------------------------------------------
// Reports

std::uint8_t Meter::appStatusByte(Clock::time_point now) const
{
    // A forced status replaces the whole byte, scrambled bit included.
    if (forcedAppStatus >= 0)
        return static_cast<std::uint8_t>(forcedAppStatus);
    CAppStatus s = CAppStatus::asRunning;
    switch (appState) {
    case App::Empty:
        s = CAppStatus::asEmpty;
        break;
    case App::Stopped:
        s = CAppStatus::asIdle;
        break;
    case App::Paused:
        s = CAppStatus::asPaused;
        break;
    case App::Running:
        // For bootMs after each boot or restart the status is loading, and after that it is quiet
        // or running.
        s = now < bootStart + std::chrono::milliseconds(bootMs) ? CAppStatus::asLoading
            : quiet                                             ? CAppStatus::asQuiet
                                                                : CAppStatus::asRunning;
        break;
    }
    // The scrambled flag sets the top bit over the status ordinal.
    return static_cast<std::uint8_t>(Ordinal(s) | (scrambled ? 0x80 : 0));
}

std::uint8_t Meter::fpgaStatusByte() const
{
    // A family with no FPGA always reports empty. Otherwise, erasing or deconfiguring it reports
    // unconfigured in place of the family's status.
    if (family->fpgaStatus == CFPGAStatus::fsEmpty)
        return Ordinal(CFPGAStatus::fsEmpty);
    return Ordinal(fpgaErased || fpgaDeconfigured ? CFPGAStatus::fsUnconfigured : family->fpgaStatus);
}

bool Meter::fpgaImageValid() const
{
    // An erased image is never valid, and a factory image is valid without any check.
    if (fpgaErased)
        return false;
    if (fpgaFactoryImage)
        return true;
    // Pages from 1 on, without gaps, cover dwLength bytes.
    const std::uint32_t length = fpgaFile.dwLength;
    // A length of zero or all ones, which reads as erased, is invalid.
    if (length == 0 || length == 0xFFFFFFFFu)
        return false;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(length);
    // Pages must run from 1 with no gap up to the length, and the last page may be only partly
    // used. Any page past the needed length is ignored.
    for (std::uint16_t page = 1; bytes.size() < length; ++page) {
        auto it = fpgaPages.find(page);
        if (it == fpgaPages.end())
            return false;
        const std::size_t take = std::min<std::size_t>(sizeof it->second.byData, length - bytes.size());
        bytes.insert(bytes.end(), it->second.byData, it->second.byData + take);
    }
    return firmwareCrc(bytes.data(), bytes.size()) == fpgaFile.wCRC;
}

SBoardInfo Meter::boardInfo() const
{
    SBoardInfo b{};
    b.wHardware = wHardware;
    b.wSoftware = app;
    std::memset(b.chSerialNumber, 0, sizeof b.chSerialNumber);
    // Copies at most 17 serial bytes and zero-fills the rest.
    std::memcpy(b.chSerialNumber, internalSerial.data(), std::min<std::size_t>(internalSerial.size(), 17));
    b.fWhen = 0.0f;
    return b;
}

SOSStatus Meter::osStatus(Clock::time_point now) const
{
    SOSStatus s{};
    s.SysInfo.byAppStatus = appStatusByte(now);
    s.SysInfo.byFPGAStatus = fpgaStatusByte();
    s.wOSVer = os;
    s.wAppVer = app;
    s.wFPGAVer = fpga;
    s.Board = boardInfo();
    return s;
}

SSysStatusEx Meter::statusEx(Clock::time_point now) const
{
    SSysStatusEx s{};
    s.byAppStatus = appStatusByte(now);
    s.byFPGAStatus = fpgaStatusByte();
    s.wOSVer = os;
    s.wAppVer = app;
    s.wFPGAVer = fpga;
    // Unpacks wHardware the same way the constructor built it: the board from the high byte and
    // the issue from bits 4-7.
    s.Board = static_cast<CBoardType>(wHardware >> 8);
    s.Issue = static_cast<CIssueNumber>((wHardware >> 4) & 0x0F);
    return s;
}

float Meter::unitsPerLitre() const
{
    // Mass units scale by density: grams give 1000 times the density per litre, and kilograms give
    // the density itself. Any unit not listed also returns the density.
    const float density = userRam.Cal.fDensity;
    switch (userRam.Display.Units) {
    case CUnitType::utLtr:
        return 1.0f;
    case CUnitType::utcc:
        return 1000.0f;
    case CUnitType::utgm:
        return 1000.0f * density;
    case CUnitType::utkg:
        return density;
    case CUnitType::utGalUS:
        return 0.264172f;
    case CUnitType::utGalIp:
        return 0.219969f;
    default:
        return density;
    }
}

int Meter::ratePeriod() const
{
    // Seconds per rate unit. Any rate other than second or hour counts as per minute.
    switch (userRam.Display.Rate) {
    case CRatePer::rtSecond:
        return 1;
    case CRatePer::rtHour:
        return 3600;
    default:
        return 60;
    }
}

SLCDDisplay Meter::display(CLCDCurrentDisplay& current) const
{
    SLCDDisplay lcd{};
    // The table is indexed by the unit ordinal, and units beyond its seven entries get code 0. The
    // rate code goes in the high nibble of byRateUnit.
    static const std::uint8_t unitCodes[] = {5, 2, 4, 3, 1, 1, 0};
    const auto unitIndex = static_cast<std::size_t>(Ordinal(userRam.Display.Units));
    const std::uint8_t unitCode = unitIndex < 7 ? unitCodes[unitIndex] : 0;
    std::uint8_t rateCode = 1;
    if (userRam.Display.Rate == CRatePer::rtSecond)
        rateCode = 3;
    else if (userRam.Display.Rate == CRatePer::rtHour)
        rateCode = 2;
    // A batch display shows the batch volume in the user's unit, with no rate code, on every
    // screen except the menu.
    if (show != Show::Menu && batchDisplay()) {
        current = CLCDCurrentDisplay::lcdBatchTotal;
        numberToDisplay(static_cast<float>(batchDoneMl / 1000.0 * unitsPerLitre()), lcd);
        lcd.byRateUnit = unitCode;
        return lcd;
    }
    Show shown = show;
    // The rate-only and total-only LCD modes override the screen chosen by the keys.
    if (shown != Show::Menu && userRam.Display.LCD.LCDMode == CLCDMode::lcmRate)
        shown = Show::Rate;
    else if (shown != Show::Menu && userRam.Display.LCD.LCDMode == CLCDMode::lcmTotal)
        shown = Show::Total;
    switch (shown) {
    case Show::Menu: {
        current = CLCDCurrentDisplay::lcdRate;
        std::memcpy(lcd.byNumbers, kMenu[menuItem], 6);
        lcd.byDPPos = 0xFF;
        lcd.byRateUnit = 0;
        break;
    }
    case Show::Total:
        current = CLCDCurrentDisplay::lcdTotal;
        numberToDisplay(static_cast<float>(totalMl / 1000.0 * unitsPerLitre()), lcd);
        lcd.byRateUnit = unitCode;
        break;
    case Show::Rate:
        current = CLCDCurrentDisplay::lcdRate;
        // Uses the flow at the last advance, not the current time. At 0.5 L/s in litres per minute
        // it shows 30.
        numberToDisplay(static_cast<float>(flowNow(lastAdvance) * unitsPerLitre() * ratePeriod()), lcd);
        lcd.byRateUnit = static_cast<std::uint8_t>((rateCode << 4) | unitCode);
        break;
    }
    return lcd;
}

SFlowInfo Meter::flowFrame(Clock::time_point now, bool count)
{
    // Advancing first makes the total and the batch current. measurement passes count as false, so
    // its frames do not bump frameCount.
    advance(now);
    const double flow = flowNow(now);
    const float perLitre = unitsPerLitre();
    SFlowInfo f{};
    f.wStatus = flow == 0.0 ? 0x0002 : 0;
    if (zeroNullOn) {
        const bool nulling = std::chrono::duration<double>(now - zeroNullStart).count() < ZeroNullSeconds;
        f.wStatus |= nulling ? 0x0040 : 0x0020;  // bit 6 nulling, bit 5 nulled
    }
    f.Board = boardInfo();
    f.byResultFormat = testing ? 0x80 : 0;
    f.Batch = batch;
    // The relay state compares the displayed rate with the relay threshold, whatever relay mode is
    // set.
    f.Relay = flow * perLitre * ratePeriod() > userRam.Relay.fFlowThreshold ? CRelayState::rsOn : CRelayState::rsOff;
    f.byBlockGain = 0x32;
    const bool pulseInput = IsPulseInputDisplay(family->board);
    // A pulse-input display reports its input pulse rate where the meters
    // report their phase.
    f.fPhase = pulseInput ? inputFrequency(flow) : static_cast<float>(0.05 * flow);
    f.fFlowLPS = static_cast<float>(flow);
    // Whole litres, held at the 32-bit maximum.
    f.deprecated_dwTotalLitres = static_cast<std::uint32_t>(std::min(totalMl / 1000.0, 4294967295.0));
    f.fFlow = static_cast<float>(flow * perLitre * ratePeriod());
    // The filtered flow is the steady flow without the simulated ripple, in
    // the same units and rate as the flow itself.
    f.fFilteredFlow = static_cast<float>(flow == 0.0 ? 0.0 : flowLps * perLitre * ratePeriod());
    f.fTotal = static_cast<float>(totalMl / 1000.0 * perLitre);
    f.fTemp = 21.5f;
    const std::uint64_t ml = total();
    // The millilitre total is split into the low 32 bits and the next 16. For 5,000,000,000 ml
    // this gives 705032704 and 1.
    f.dwAccTotalL = static_cast<std::uint32_t>(ml & 0xFFFFFFFFu);
    f.wAccTotalU = static_cast<std::uint16_t>(ml >> 32);
    for (int i = 0; i < 3; ++i)
        pinState(i, flow, f.fFlow, f.Digital[i]);
    const SAnalogConfig& an = userRam.Analog;
    f.Analog.Status = an.Mode == CAnalogMode::anNone ? CAnalogOutputState::aoOff : CAnalogOutputState::aoRunning;
    double fraction = 0;
    if (testing)
        fraction = lastTest.fAnalogPercent / 100.0;
    else if (an.fHighEndpointRate != an.fLowEndpointRate)
        fraction = (f.fFlow - an.fLowEndpointRate) / (an.fHighEndpointRate - an.fLowEndpointRate);
    std::uint8_t range = 0;
    // The range code is 1 when the rate is over the top endpoint and 2 when it is under the
    // bottom, and bit 0x80 is set whenever an analog mode is set.
    if (fraction > 1) {
        range = 1;
        fraction = 1;
    } else if (fraction < 0) {
        range = 2;
        fraction = 0;
    }
    f.Analog.byFlags = static_cast<std::uint8_t>((an.Mode == CAnalogMode::anNone ? 0 : 0x80) | range);
    f.Analog.fValue = static_cast<float>(4.0 + 16.0 * fraction);
    if (count)
        ++frameCount;
    f.Stats.byCount = frameCount;
    // During an output test the count carries the tenths of a second left.
    if (testing) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(testUntil - now).count();
        // Rounds up to tenths, so 250 ms left gives 3. The result is held between 0 and 255.
        f.Stats.byCount = static_cast<std::uint8_t>(std::clamp<long long>((left + 99) / 100, 0, 255));
    }
    f.Stats.wTTotal = 100;
    f.Stats.dwTimeStamp = static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - bootStart).count());
    f.Stats.wTCapture = 22;
    f.Stats.wTProcess = 41;
    f.Stats.wTOutputs = 3;
    f.Stats.wTTransmit = 9;
    f.byMaxSignal = 180;
    f.LCD = display(f.LCDCurrent);
    // 32 amplitudes of six bits, least significant bits first.
    std::uint64_t bits = 0;
    int used = 0, out = 0;
    for (int i = 0; i < 32; ++i) {
        // Sample i = 12 gets 3 extra so the curve is not perfectly smooth. Samples 0 and 1 are 40
        // and 43, so the first byte is 40 plus the two low bits of 43 shifted up 6, which is 232.
        const int a = static_cast<int>(40 + 20 * std::sin(i * kPi / 16.0) + (i == 12 ? 3 : 0)) & 0x3F;
        bits |= static_cast<std::uint64_t>(a) << used;
        used += 6;
        // Each full byte is sent as soon as it exists. 32 samples of six bits make 192 bits,
        // exactly 24 bytes, so no bits are left over.
        while (used >= 8) {
            f.bySignal[out++] = static_cast<std::uint8_t>(bits & 0xFF);
            bits >>= 8;
            used -= 8;
        }
    }
    return f;
}

void Meter::measurement(Clock::time_point now, SMeasurement& m, SSamplePoint& point)
{
    // Zeroes the whole record first, so every field not set below reads zero.
    std::memset(&m, 0, sizeof m);
    m.Info = flowFrame(now, false);
    // The mode cycles 0, 1, 2 on successive calls and is reported in both capture status words.
    const int mode = static_cast<int>(measurementCount % 3);
    ++measurementCount;
    const double flow = m.Info.fFlowLPS;
    m.wVersion = 0x0303;
    m.wSize = sizeof(SMeasurement);
    m.Phase.byStart = 20;
    m.Phase.byEnd = 80;
    m.Phase.fMean = static_cast<float>(0.05 * flow);
    m.Phase.fCarrierFreq = 2.0f;
    m.ToF.fToF = static_cast<float>(50.0 + 0.2 * flow);
    m.ToF.fThreshold = 30.0f;
    m.ToF.Monopole.fTime = 49.5f;
    m.ToF.Monopole.byStart = 30;
    m.ToF.Monopole.byEnd = 70;
    m.ToF.Sideband.fTime = 49.8f;
    m.ToF.fReference = 48.5f;
    m.Adjustment.wMaxAmplitude = 2000;
    m.Adjustment.fLinearise = 1.0f;
    m.Adjustment.fSoS = 1482.0f;
    for (int i = 0; i < 30; ++i) {
        m.Calculations.fReal[i] = static_cast<float>(i * 1.5);
        m.Calculations.iInteger[i] = static_cast<std::int16_t>(i);
    }
    m.Calculations.fReal[9] = static_cast<float>(12.5 + 0.1 * flow);
    m.Derived.fPingFrequencyMHz = 2.0f;
    m.Derived.fSamplingRateMHz = 4.0f;
    for (int i = 0; i < 7; ++i)
        m.Derived.fBlockBoundaries[i] = static_cast<float>(0.01 * (1 << i));
    m.Derived.fDemodFreq = 2.0f;
    m.Derived.fPingLengthus = 4.0f;
    m.Derived.wMIPSPerSample = 40;

    SDataChannels& ch = m.Channels;
    ch.fSamplingRate = 4.0f;
    const double shift = 0.3 * flow;
    // Each waveform is a sine at a quarter cycle per sample under a bell-shaped envelope centred
    // on sample 75. Up and down are shifted in opposite directions by 0.3 radians per L/s of flow.
    // The raw copies add a fixed pattern of offsets from -5 to +5.
    for (int i = 0; i < 150; ++i) {
        const double envelope = std::exp(-std::pow((i - 75) / 25.0, 2));
        ch.Capture.Up.iData[i] = clamp16(8000 * envelope * std::sin(i * kPi / 2 + shift));
        ch.Capture.Down.iData[i] = clamp16(8000 * envelope * std::sin(i * kPi / 2 - shift));
        ch.RawCapture.Up.iData[i] = clamp16(ch.Capture.Up.iData[i] + ((i * 37) % 11) - 5);
        ch.RawCapture.Down.iData[i] = clamp16(ch.Capture.Down.iData[i] + ((i * 53) % 11) - 5);
    }
    ch.Capture.wStatus = static_cast<std::uint16_t>(mode);
    ch.RawCapture.wStatus = static_cast<std::uint16_t>(mode);
    for (int i = 0; i < 100; ++i) {
        ch.Difference.iAmplitude[i] = clamp16(4000 * std::exp(-std::pow((i - 50) / 18.0, 2)));
        ch.Difference.iPhase[i] = clamp16(1000 * shift + (i - 50) * 4);
    }
    // The 16 detail points cover samples 48 to 63. Each time is the sample index over the 4 MHz
    // sampling rate, so index 48 is at 12.
    for (int i = 0; i < 16; ++i) {
        SSamplePoint& d = ch.Details[i];
        d.wIndex = static_cast<std::uint16_t>(48 + i);
        d.fTime = static_cast<float>((48 + i) / 4.0);
        d.iUpData = ch.Capture.Up.iData[48 + i];
        d.iDownData = ch.Capture.Down.iData[48 + i];
        d.UpDemod = {d.iUpData, static_cast<std::int16_t>(d.iUpData / 2)};
        d.DownDemod = {d.iDownData, static_cast<std::int16_t>(d.iDownData / 2)};
        d.iUpPhase = clamp16(1000 * shift);
        d.iDownPhase = clamp16(-1000 * shift);
        d.iDiffAmp = ch.Difference.iAmplitude[48 + i];
    }
    // The reported point is detail 8, which is sample 56.
    m.Point = ch.Details[8];
    point = m.Point;
}

// ---------------------------------------------------------------------------
// Keys: left flips between rate and total (with one value shown it clears
// the alarms, on a batch display it starts, pauses and resumes the batch),
// left held opens and closes the menu, right steps through the menu, right
// held resets the total, both held go back to the rate.

void Meter::key(std::uint8_t code)
{
    // Each plain key code and its "Ext" code act the same way. Codes matching neither form of any
    // key are ignored.
    const auto k = static_cast<CKeyCode>(code);
    auto is = [&](CKeyCode a, CKeyCode b) { return k == a || k == b; };
    if (is(CKeyCode::kcBothHold, CKeyCode::kcExtBothHold)) {
        show = Show::Rate;
    } else if (is(CKeyCode::kcLeftHold, CKeyCode::kcExtLeftHold)) {
        // A long left press toggles the menu, and the menu always opens on its first item.
        if (show == Show::Menu) {
            show = Show::Rate;
        } else {
            show = Show::Menu;
            menuItem = 0;
        }
    } else if (is(CKeyCode::kcLeft, CKeyCode::kcExtLeft)) {
        const CLCDMode mode = userRam.Display.LCD.LCDMode;
        if (show == Show::Menu) {
            // Adding kMenuItems before subtracting keeps the modulo positive, so stepping back
            // from item 0 reaches item 5.
            menuItem = (menuItem + kMenuItems - 1) % kMenuItems;
        } else if (batchDisplay()) {
            // Start, pause, resume; a finished batch is cleared for the next.
            switch (batch) {
            case CBatchState::bsReady:
                batchDoneMl = 0;
                // The target is taken when the batch starts, so changing the relay threshold or
                // the units does not move a running batch.
                batchTargetMl = batchAmountMl();
                batch = CBatchState::bsRun;
                break;
            case CBatchState::bsRun:
                batch = CBatchState::bsPaused;
                break;
            case CBatchState::bsPaused:
                batch = CBatchState::bsRun;
                break;
            default:
                // A done batch goes back to ready with its volume cleared and the alarms cleared.
                batch = CBatchState::bsReady;
                batchDoneMl = 0;
                clearAlarms();
                break;
            }
        } else if (mode == CLCDMode::lcmRate || mode == CLCDMode::lcmTotal) {
            // One value only: the key clears the alarms.
            clearAlarms();
        } else {
            show = show == Show::Rate ? Show::Total : Show::Rate;
        }
    } else if (is(CKeyCode::kcRight, CKeyCode::kcExtRight)) {
        if (show == Show::Menu)
            menuItem = (menuItem + 1) % kMenuItems;
    } else if (is(CKeyCode::kcRightHold, CKeyCode::kcExtRightHold)) {
        // A long right press does nothing in the menu. Elsewhere it zeroes the total and switches
        // the screen to show it.
        if (show != Show::Menu) {
            totalMl = 0;
            show = Show::Total;
        }
    }
}

}  // namespace metersim
