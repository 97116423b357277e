#include "ui/logic/LinkOperation.h"

#include "core/MeterLink.h"

#include <utility>

TLinkOperation::TScope::TScope(Kind kind) : previous_(kind_)
{
    if (previous_ == Kind::None || previous_ == Kind::Other)
        kind_ = kind;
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
    if (!isFirmwareTransfer() || text.find("transfer waits") != std::string::npos)
        return {};
    return TransferWaitsText;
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

std::string* incompleteNote(TLinkOperation::Kind kind, std::string& application, std::string& fpga)
{
    switch (kind) {
    case TLinkOperation::Kind::Application: return &application;
    case TLinkOperation::Kind::FPGA: return &fpga;
    default: return nullptr;
    }
}

}  // namespace

void TLinkOperation::noteIncomplete(Kind kind, const std::string& usbSerial)
{
    if (std::string* note = incompleteNote(kind, incompleteApplication_, incompleteFPGA_))
        *note = usbSerial;
}

void TLinkOperation::noteComplete(Kind kind, const std::string& usbSerial)
{
    std::string* note = incompleteNote(kind, incompleteApplication_, incompleteFPGA_);
    if (note && *note == usbSerial)
        note->clear();
}

bool TLinkOperation::leftIncomplete(Kind kind, const std::string& usbSerial)
{
    std::string* note = incompleteNote(kind, incompleteApplication_, incompleteFPGA_);
    return note && !note->empty() && *note == usbSerial;
}

void TLinkOperation::forgetIncomplete()
{
    incompleteApplication_.clear();
    incompleteFPGA_.clear();
}
