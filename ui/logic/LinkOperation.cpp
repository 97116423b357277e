#include "ui/logic/LinkOperation.h"

#include "core/DqtUtils.h"
#include "core/MeterLink.h"
#include "platform/Platform.h"

#include <utility>
#include <vector>

namespace {

bool firmwareKind(TLinkOperation::Kind kind)
{
    return kind == TLinkOperation::Kind::Application || kind == TLinkOperation::Kind::FPGA;
}

// A box's text on one line, as a status panel and a list show it.
std::string oneLine(const std::string& text)
{
    std::string line;
    line.reserve(text.size());
    for (char c : text) {
        if (c == '\r')
            continue;
        if (c == '\n') {
            if (!line.empty() && line.back() != ' ')
                line += ' ';
            continue;
        }
        line += c;
    }
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

}  // namespace

TLinkOperation::TScope::TScope(Kind kind) : previous_(kind_), previousLevel_(transferLevel_)
{
    if (previous_ == Kind::None || previous_ == Kind::Other)
        kind_ = kind;
    // A transfer's own steps run at the level its scope is taken at.
    if (!firmwareKind(previous_) && firmwareKind(kind_))
        transferLevel_ = platform::pumpDepth();
    // The link cannot go while the operation runs (nothing frees it
    // meanwhile), so the owner may keep its gate.
    if (previous_ == Kind::None)
        if (TMeterLink* link = TMeterLink::link)
            owner_ = std::make_unique<TLinkGate::TOwner>(link->gate, ownerText(kind));
    if (previous_ != kind_)
        notify();
}

TLinkOperation::TScope::~TScope()
{
    // The gate first: work it held back is posted, and runs once the
    // operation's stack has gone.
    owner_.reset();
    const bool changed = previous_ != kind_;
    kind_ = previous_;
    transferLevel_ = previousLevel_;
    if (kind_ == Kind::None)
        stopRequested_ = false;
    if (changed)
        notify();
}

void TLinkOperation::requestStop()
{
    if (running())
        stopRequested_ = true;
}

std::string TLinkOperation::exitQuestion()
{
    switch (kind_) {
    case Kind::Application:
        return "A firmware transfer is running. Stopping it now leaves the meter without a working application. "
               "The transfer waits while this question is open.";
    case Kind::FPGA:
        return "A firmware transfer is running. Stopping it now leaves the meter without a working FPGA image. "
               "The transfer waits while this question is open.";
    default:
        return {};
    }
}

const char* TLinkOperation::ownerText(Kind kind)
{
    switch (kind) {
    case Kind::Application: return "application transfer";
    case Kind::FPGA: return "FPGA transfer";
    default: return "diagnostics tool";
    }
}

std::string TLinkOperation::promptNote(const std::string& text)
{
    // The operation's state belongs to the main thread; a box asked on
    // another thread stands over no transfer of its own.
    if (!platform::isMainThread() || !isFirmwareTransfer() || text.find("transfer waits") != std::string::npos)
        return {};
    return TransferWaitsText;
}

bool TLinkOperation::divertPrompt(const std::string& caption, const std::string& text)
{
    if (!isFirmwareTransfer())
        return false;
    // On the main thread: the transfer's own steps and what the operator
    // does meanwhile may ask (and the transfer waits, promptNote); a box
    // asked off the main thread stands over the transfer all the same.
    if (platform::isMainThread() &&
        (platform::pumpDepth() <= transferLevel_ || platform::operatorInputHere()))
        return false;
    tellUnattended(caption.empty() ? text : caption + ": " + text);
    return true;
}

void TLinkOperation::tellUnattended(const std::string& text)
{
    if (!platform::isMainThread()) {
        platform::runOnMainThread([text] { tellUnattended(text); });
        return;
    }
    const std::string line = oneLine(text);
    SendDebugText("unattended: " + line);
    TMeterLink::postDriverMessage(line, clMaroon);
    // A copy: the sink may replace itself.
    if (const std::function<void(const std::string&)> sink = unattendedSink_)
        sink(line);
}

void TLinkOperation::setUnattendedSink(std::function<void(const std::string&)> sink)
{
    unattendedSink_ = std::move(sink);
}

void TLinkOperation::setObserver(std::function<void()> observer)
{
    observer_ = std::move(observer);
}

void TLinkOperation::notify()
{
    // A copy: the observer may replace itself.
    if (const std::function<void()> observer = observer_)
        observer();
}

namespace {

// The note speaks for the meter: the same one, or one of its cable whose
// own serial is not known on one side.
bool speaksFor(const TMeterKey& noted, const TMeterKey& meter)
{
    return noted.cableSerial == meter.cableSerial &&
           (noted.meterSerial == meter.meterSerial || noted.meterSerial.empty() || meter.meterSerial.empty());
}

}  // namespace

void TLinkOperation::noteIncomplete(Kind kind, const TMeterKey& meter)
{
    if (!firmwareKind(kind) || meter.cableSerial.empty())
        return;
    for (const TIncomplete& note : incomplete_)
        if (note.kind == kind && note.meter == meter)
            return;
    incomplete_.push_back(TIncomplete{kind, meter});
}

void TLinkOperation::noteComplete(Kind kind, const TMeterKey& meter)
{
    std::erase_if(incomplete_,
                  [&](const TIncomplete& note) { return note.kind == kind && speaksFor(note.meter, meter); });
    if (!firmwareKind(kind) || meter.cableSerial.empty())
        return;
    ++wholeTransfers_;
    lastWhole_ = meter;
}

bool TLinkOperation::endedWholeSince(std::uint64_t mark, const TMeterKey& meter)
{
    return wholeTransfers_ != mark && speaksFor(lastWhole_, meter);
}

bool TLinkOperation::leftIncomplete(Kind kind, const TMeterKey& meter)
{
    for (const TIncomplete& note : incomplete_)
        if (note.kind == kind && speaksFor(note.meter, meter))
            return true;
    return false;
}

void TLinkOperation::forgetIncomplete()
{
    incomplete_.clear();
    // The count runs on: a mark taken before still sees a later transfer.
    lastWhole_ = TMeterKey{};
}
