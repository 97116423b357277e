#include "core/LinkGate.h"

#include "platform/Platform.h"

#include <utility>

namespace {

bool startsWith(std::string_view text, std::string_view head)
{
    return text.substr(0, head.size()) == head;
}

// The entry's own name: the libraries put their prefix before it
// ("Kiv3_2M_GetAppInfoEx").
std::string_view ownName(std::string_view entry)
{
    const std::size_t underscore = entry.rfind('_');
    return underscore == std::string_view::npos ? entry : entry.substr(underscore + 1);
}

// The meter steps under way on the main thread, innermost last, each with
// the pump level it was taken at. Main thread only.
struct TStepEntry {
    TMeterKey meter;
    int level;
};
std::vector<TStepEntry>& steps()
{
    static std::vector<TStepEntry> list;
    return list;
}

}  // namespace

TLinkGate::~TLinkGate()
{
    *alive_ = nullptr;
    // The link went while an operation owned it (its cable pulled, another
    // meter found behind the next one): the work held back still runs, so
    // that it can tell that its meter is gone; none of it holds the link.
    if (owned())
        release();
}

bool TLinkGate::IsReadEntry(std::string_view entry)
{
    const std::string_view name = ownName(entry);
    if (name.empty())
        return false;
    for (std::string_view reader : {"Get", "Retrieve", "Retreive", "Read", "Check"})
        if (startsWith(name, reader))
            return true;
    // A ping, and the end of the conversation (a cable pulled meanwhile is
    // let go), change nothing in the meter.
    return name == "NullCommand" || name == "Close" || name == "CloseComms";
}

std::string TLinkGate::ownerText() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return owned() ? what_ : std::string();
}

bool TLinkGate::stepMeter(TMeterKey& meter)
{
    const int level = platform::pumpDepth();
    if (level < 0 || steps().empty() || steps().back().level != level)
        return false;
    meter = steps().back().meter;
    return true;
}

void TLinkGate::setMeterMatch(std::function<CMeterMatch(const TMeterKey&)> match)
{
    std::lock_guard<std::mutex> guard(lock_);
    meterMatch_ = std::move(match);
}

TLinkGate::CAdmission TLinkGate::decide(std::string_view entry) const
{
    // A step of an operation reaches its own meter only, whoever owns the
    // link: the operation's next step must never land on a meter that came
    // on the link meanwhile.
    if (TMeterKey meter; stepMeter(meter)) {
        std::function<CMeterMatch(const TMeterKey&)> match;
        {
            std::lock_guard<std::mutex> guard(lock_);
            match = meterMatch_;
        }
        if (match && match(meter) != CMeterMatch::Same)
            return CAdmission::OtherMeter;
    }
    const int owner = ownerLevel_.load();
    if (owner < 0)
        return CAdmission::Admitted;
    if (!entry.empty() && IsReadEntry(entry))
        return CAdmission::Admitted;
    const int level = platform::pumpDepth();
    if (level >= 0 && level == passLevel_.load())
        return CAdmission::Admitted;
    return CAdmission::Owned;
}

TLinkGate::CAdmission TLinkGate::admission(std::string_view entry)
{
    const CAdmission answer = decide(entry);
    if (answer != CAdmission::Admitted)
        ++refusals_;
    else if (owned() && ownName(entry) == "StartApp")
        // The operation's own step started the application.
        applicationStarted_ = true;
    return answer;
}

TLinkGate::TMeterStep::TMeterStep(TMeterKey meter)
{
    steps().push_back({std::move(meter), platform::pumpDepth()});
}

TLinkGate::TMeterStep::~TMeterStep()
{
    if (!steps().empty())
        steps().pop_back();
}

void TLinkGate::holdBack(const std::string& key, std::function<void(const TEnd&)> resume)
{
    std::lock_guard<std::mutex> guard(lock_);
    for (THeld& held : held_)
        if (held.key == key) {
            held.resume = std::move(resume);
            return;
        }
    held_.push_back({key, std::move(resume)});
}

std::vector<std::string> TLinkGate::heldBack() const
{
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> keys;
    for (const THeld& held : held_)
        keys.push_back(held.key);
    return keys;
}

void TLinkGate::release()
{
    TEnd end;
    end.applicationRestarted = applicationStarted_.exchange(false);
    std::vector<THeld> held;
    {
        std::lock_guard<std::mutex> guard(lock_);
        held.swap(held_);
        what_.clear();
    }
    passLevel_ = -1;
    ownerLevel_ = -1;
    // After the operation's own stack has gone: the operation may go on
    // with steps of its own that no longer need the gate (a pause, a read).
    for (THeld& work : held)
        platform::runOnMainThread([resume = std::move(work.resume), end] {
            if (resume)
                resume(end);
        });
}

TLinkGate::TOwner::TOwner(TLinkGate& gate, std::string what, bool ownLevelPasses) : gate_(gate.alive_)
{
    if (gate.owned())
        return;
    outer_ = true;
    const int level = platform::pumpDepth();
    {
        std::lock_guard<std::mutex> guard(gate.lock_);
        gate.what_ = std::move(what);
    }
    gate.applicationStarted_ = false;
    gate.passLevel_ = ownLevelPasses ? level : -1;
    // Owned from a library's thread (no operation does that) it still
    // holds: nothing on the main thread sits at level -2.
    gate.ownerLevel_ = level >= 0 ? level : 0;
}

TLinkGate::TOwner::~TOwner()
{
    if (TLinkGate* gate = *gate_; outer_ && gate)
        gate->release();
}

TLinkGate::TPass::TPass(TLinkGate& gate) : gate_(gate.alive_), previous_(gate.passLevel_.load())
{
    if (gate.owned())
        gate.passLevel_ = platform::pumpDepth();
}

TLinkGate::TPass::~TPass()
{
    if (TLinkGate* gate = *gate_; gate && gate->owned())
        gate->passLevel_ = previous_;
}
