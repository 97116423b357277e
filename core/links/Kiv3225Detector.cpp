/*
 * Decides whether a meter should be driven through the Kiv3_3 library or the Kiv3_2_25 one, from
 * the OS and application versions the meter reports. shouldChangeToKiv3_2_25Driver stores the
 * default and forcing flags, binds the detector's own handlers, loads the driver and then polls.
 * The polling stops when a status handler has published advice and set the arrival flag, or when a
 * step limit passes. Each status handler runs Kiv3225Advice, stores the advice first and the flag
 * last. On a timeout or advice to change, the driver is unloaded and true is returned; otherwise
 * the link's own handlers replace the detector's.
 */
#include "core/links/Kiv3225Detector.h"

#include "core/DqtUtils.h"
#include "core/WaitClock.h"
#include "core/FormatSettings.h"
#include "core/MeterLink.h"
#include "core/drivers/Kiv3_3Component.h"

namespace {

constexpr std::uint32_t TracePurple = clPurple;
constexpr std::uint32_t TraceRed = clRed;
constexpr std::uint32_t TraceDarkRed = clMaroon;
constexpr std::uint32_t TraceAdvice = clMidRed;
constexpr std::uint32_t TraceTiming = clDeepRed;

// The first operating system that the Kiv3_3 library can talk to, and the
// first application that speaks its protocol.
constexpr std::uint16_t FirstKiv3_3OS = 0x7800;
constexpr std::uint16_t FirstKiv3_3App = 0x3300;

// Poll limits: with forceDefault the wait gives up after 20 steps, otherwise after 60.
constexpr int ForcedDefaultSteps = 20;
constexpr int MaximumSteps = 60;

void trace(std::uint32_t colour, const std::string& text)
{
    SendDebugMessageMulti(colour, text);
}

// n tenths of a second as the shortest decimal text ("0.3", "2", "6.1").
std::string tenthsText(int n)
{
    // The integer part comes first; the locale's decimal separator and the tenths digit follow
    // only when the tenths are nonzero.
    std::string text = std::to_string(n / 10);
    if (n % 10 != 0) {
        text += FormatSettings().DecimalSeparator;
        text += static_cast<char>('0' + n % 10);
    }
    return text;
}

}  // namespace

// The order of the tests matters. An OS below 0x7800 always means Kiv3_2_25, even when forced.
// Otherwise forcing picks the default, and app 0 stays undecided. For example, OS 0x7900 with app
// 0x3250 gives Kiv3_2_25, and with app 0x3300 it gives Kiv3_3.
CDetectorAdvice Kiv3225Advice(std::uint16_t os, std::uint16_t app, bool defaultToKiv3_3, bool forceDefault)
{
    if (os < FirstKiv3_3OS)
        return CDetectorAdvice::daKiv3_2_25;
    if (forceDefault)
        return defaultToKiv3_3 ? CDetectorAdvice::daKiv3_3 : CDetectorAdvice::daKiv3_2_25;
    if (app == 0)
        return CDetectorAdvice::daUndecided;
    return app < FirstKiv3_3App ? CDetectorAdvice::daKiv3_2_25 : CDetectorAdvice::daKiv3_3;
}

TKiv3225Detector::TKiv3225Detector(TMeterLink& link, TKiv3_3* dll) : link_(link), dll_(dll) {}

void TKiv3225Detector::bindHandlers()
{
    // With no wrapper, nothing is bound, and no handler can then end the wait.
    if (dll_ == nullptr)
        return;
    dll_->OnSysMessage.Bind(this, &TKiv3225Detector::OnSysMessage);
    dll_->OnOSStatusEx.Bind(this, &TKiv3225Detector::AppOSStatusEx);
    dll_->OnOSStatusInfo.Bind(this, &TKiv3225Detector::OSStatusInfo);
    dll_->OnConnect.Bind(this, &TKiv3225Detector::OnConnect);
    // The flow status is bound only when a sink has been set.
    if (flowSink_)
        dll_->OnFlowStatus.Bind(this, &TKiv3225Detector::OnFlowStatus);
}

bool TKiv3225Detector::shouldChangeToKiv3_2_25Driver(bool defaultToKiv3_3, bool forceDefault)
{
    // Both flags are stored before the handlers are bound, because the handlers read them.
    shouldDefaultToKiv33_ = defaultToKiv3_3;
    shouldForceDefault_ = forceDefault;

    // The link's handlers are unbound and the previous run's advice and arrival flag are reset
    // before the detector's handlers are bound.
    link_.disconnectDriver();
    adviseToChangeToKiv3225_ = false;
    gotOSVersion_ = false;
    bindHandlers();
    // The transition command is sent only after a successful load. A failed load still polls,
    // until the step limit.
    if (link_.okLoadDriver())
        TMeterLink::SysCommand(CSystemCommand::scUseTransitionID);

    // The library's callbacks and the window messages are handled meanwhile.
    int n = 0;
    bool timedOut = false;
    while (!gotOSVersion()) {
        DelaySeconds(CoreWaitSeconds(pollSeconds_));
        ++n;
        // Example: with forceDefault the loop gives up once n reaches 21; without it, once n
        // reaches 61.
        if ((forceDefault && n > ForcedDefaultSteps) || n > MaximumSteps) {
            timedOut = true;
            break;
        }
    }
    // The step count is recorded on a timeout as well.
    stepsWaited_ = n;

    if (timedOut) {
        link_.disconnectDriver();
        link_.unloadDriver();
        trace(TraceDarkRed, "Timed out Kiv33 detector");
        return true;
    }
    TMeterLink::osStatusValid = true;
    // The step count is printed as tenths of a second.
    trace(TraceTiming, "Connection detected in " + tenthsText(n) + "sec");
    // The advice was stored before the arrival flag, so it is settled by the time the wait loop
    // ends.
    if (adviseToChangeToKiv3225()) {
        link_.disconnectDriver();
        link_.unloadDriver();
        return true;
    }
    // Replaces the detector's handlers by the link's own.
    link_.connectDriver();
    return false;
}

void TKiv3225Detector::decided(bool changeToKiv3225)
{
    // The advice first: the wait loop reads it once it sees the flag.
    adviseToChangeToKiv3225_.store(changeToKiv3225, std::memory_order_release);
}

void TKiv3225Detector::OnConnect(const std::string&)
{
    // The connected flag is the link factory's to set once the library is chosen.
    trace(TracePurple, "Kiv3_3Link local comms connect");
}

void TKiv3225Detector::OnSysMessage(const std::string& sMessage)
{
    // A line of the meter's text protocol: switch it to the binary one, or
    // no status ever comes.
    if (!sMessage.empty() && sMessage[0] == '<') {
        trace(TracePurple, "Kiv3225Detector DISABLING ASCII COMMS");
        // The link's openComms is what switches the meter off its text protocol.
        link_.openComms();
    }
}

void TKiv3225Detector::AppOSStatusEx(const SSysStatusEx& ExStatus)
{
    const SSysStatusEx status = ExStatus;
    trace(TraceRed, "Kiv3225Detector.AppOSStatusEx, wappVer=" + HexDigits(status.wAppVer, 4) +
                        " wOSVer=" + HexDigits(status.wOSVer, 4) + " byAppStatus=" + HexDigits(status.byAppStatus, 2));
    const CDetectorAdvice advice =
        Kiv3225Advice(status.wOSVer, status.wAppVer, shouldDefaultToKiv33_.load(), shouldForceDefault_.load());
    // An undecided status (app 0) leaves both flags unset, so the wait goes on until another
    // status arrives or the limit passes.
    if (advice == CDetectorAdvice::daUndecided)
        return;
    const bool change = advice == CDetectorAdvice::daKiv3_2_25;
    decided(change);
    trace(TraceAdvice, change ? "Advising to choose Kiv3_2_25 dll" : "Choosing Kiv3_3 dll");
    // The status is stored only once a decision is made; the arrival flag is released last, after
    // the advice and the status.
    TMeterLink::storeStatusEx(status);
    gotOSVersion_.store(true, std::memory_order_release);
}

void TKiv3225Detector::OSStatusInfo(const SOSStatus& Info)
{
    const SOSStatus status = Info;
    trace(TraceRed, "Kiv3225Detector.OSStatusInfo.board.wSoftware=" + HexDigits(status.Board.wSoftware, 4) +
                        " wOSVer=" + HexDigits(status.wOSVer, 4));
    // Here the board's software word serves as the application version given to the advice.
    const CDetectorAdvice advice = Kiv3225Advice(status.wOSVer, status.Board.wSoftware, shouldDefaultToKiv33_.load(),
                                                 shouldForceDefault_.load());
    if (advice == CDetectorAdvice::daUndecided)
        return;
    const bool change = advice == CDetectorAdvice::daKiv3_2_25;
    decided(change);
    trace(TraceAdvice, change ? "OSStatusInfo Advising to choose Kiv3_2_25 dll" : "OSStatusInfo Choosing Kiv3_3 dll");
    TMeterLink::storeOSStatus(status);
    gotOSVersion_.store(true, std::memory_order_release);
}

void TKiv3225Detector::OnFlowStatus(const SFlowInfo& Info)
{
    if (flowSink_)
        flowSink_(Info);
}
