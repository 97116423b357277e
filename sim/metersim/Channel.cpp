// A channel's thread: finds its cable, reports connect and disconnect, the
// text prompt, and in the binary protocol the status and flow ten times a
// second and a measurement once a second. Records are made under the world's
// lock and delivered after it is released.
#include "sim/metersim/World.h"

#include <algorithm>
#include <memory>

#include "sim/metersim/MeterSimControl.h"

namespace metersim {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kPromptEvery{500};
constexpr milliseconds kStatusEvery{100};
constexpr milliseconds kFlowEvery{100};
constexpr milliseconds kMeasurementEvery{1000};
// Changes are announced (World::wakeChannels); this only bounds a sleep.
constexpr milliseconds kIdlePoll{1000};

struct Event {
    enum Kind { Connect, Disconnect, Message, SysMessage, Status, Flow, Measurement } kind;
    std::string text;
    std::uint8_t code = 0;
    SOSStatus os{};
    SSysStatusEx ex{};
    SFlowInfo flow{};
    std::unique_ptr<SMeasurement> measurement;
    SSamplePoint point{};
};

void deliver(const MeterSimSink& sink, const Event& e)
{
    void* ctx = sink.context;
    switch (e.kind) {
    case Event::Connect:
        if (sink.connect)
            sink.connect(ctx, e.text.c_str());
        break;
    case Event::Disconnect:
        if (sink.disconnect)
            sink.disconnect(ctx);
        break;
    case Event::Message:
        if (sink.message)
            sink.message(ctx, e.code, static_cast<std::uint16_t>(e.text.size()), e.text.c_str());
        break;
    case Event::SysMessage:
        if (sink.sysMessage)
            sink.sysMessage(ctx, e.text.c_str());
        break;
    case Event::Status:
        if (sink.osStatus)
            sink.osStatus(ctx, &e.os);
        if (sink.statusEx)
            sink.statusEx(ctx, &e.ex);
        break;
    case Event::Flow:
        if (sink.flow)
            sink.flow(ctx, &e.flow);
        break;
    case Event::Measurement:
        if (sink.point)
            sink.point(ctx, &e.point);
        if (sink.measurement)
            sink.measurement(ctx, e.measurement.get());
        break;
    }
}

void catchUp(Clock::time_point& next, Clock::duration every, Clock::time_point now)
{
    next += every;
    if (next < now)
        next = now + every;  // after a pause, no burst of late reports
}

}  // namespace

void Channel::run()
{
    World& world = World::instance();
    std::unique_lock<std::mutex> lock(world.mu);
    std::vector<Event> events;
    while (!stop) {
        const Clock::time_point now = world.now();
        Clock::time_point wakeAt = now + kIdlePoll;
        bool again = false;
        events.clear();

        Cable* cable = connected ? world.cableById(cableId) : nullptr;
        // A cable pulled for a while comes back on its own.
        for (const auto& c : world.cables)
            if (c->replugPending)
                wakeAt = std::min(wakeAt, c->replugAt);
        if (connected && (!cable || !cable->isPlugged(now))) {
            connected = false;
            cableId = 0;
            if (cable) {
                cable->meter.linkLost();
                ++cable->sent[msDisconnect];
            }
            events.push_back({Event::Disconnect, {}});
        } else if (!connected) {
            if (Cable* found = world.bind(*this, now)) {
                connected = true;
                cableId = found->id;
                found->meter.advance(now);
                ++found->sent[msConnect];
                events.push_back({Event::Connect, found->serial});
                nextPrompt = now + milliseconds(200);
                nextStatus = nextFlow = now + kStatusEvery;
                nextMeasurement = now + kMeasurementEvery;
            }
        } else {
            Meter& m = cable->meter;
            m.advance(now);
            while (!cable->messages.empty()) {
                PendingMessage p = std::move(cable->messages.front());
                cable->messages.pop_front();
                Event e{p.system ? Event::SysMessage : Event::Message, std::move(p.text)};
                e.code = p.code;
                events.push_back(std::move(e));
            }
            if (m.silent) {
                // connected, saying nothing
            } else if (!m.binary) {
                if (now >= nextPrompt) {
                    events.push_back({Event::SysMessage, m.prompt});
                    ++cable->sent[msPrompt];
                    catchUp(nextPrompt, kPromptEvery, now);
                }
                wakeAt = std::min(wakeAt, nextPrompt);
            } else {
                if (now >= nextStatus) {
                    Event e{Event::Status, {}};
                    e.os = m.osStatus(now);
                    e.ex = m.statusEx(now);
                    events.push_back(std::move(e));
                    ++cable->sent[msStatus];
                    catchUp(nextStatus, kStatusEvery, now);
                }
                if (m.flood || now >= nextFlow) {
                    Event e{Event::Flow, {}};
                    e.flow = m.flowFrame(now, true);
                    events.push_back(std::move(e));
                    ++cable->sent[msFlow];
                    if (m.flood) {
                        again = true;
                    } else if (m.flowRate > 0) {
                        // A chosen pace keeps its count: a late wake-up
                        // sends the records due since (a long pause does
                        // not).
                        nextFlow += std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(1.0 / m.flowRate));
                        if (nextFlow + milliseconds(100) < now)
                            nextFlow = now;
                    } else {
                        catchUp(nextFlow, kFlowEvery, now);
                    }
                }
                if (now >= nextMeasurement && m.quiet) {
                    // A quiet meter measures nothing; flow and status go on.
                    catchUp(nextMeasurement, kMeasurementEvery, now);
                } else if (now >= nextMeasurement) {
                    Event e{Event::Measurement, {}};
                    e.measurement = std::make_unique<SMeasurement>();
                    m.measurement(now, *e.measurement, e.point);
                    events.push_back(std::move(e));
                    ++cable->sent[msMeasurement];
                    catchUp(nextMeasurement, kMeasurementEvery, now);
                }
                wakeAt = std::min({wakeAt, nextStatus, nextFlow, nextMeasurement});
            }
        }

        if (!events.empty()) {
            lock.unlock();
            for (const Event& e : events) {
                if (stop)
                    break;  // closed from inside a sink call: not one more
                try {
                    deliver(sink, e);
                } catch (...) {
                    // a sink that throws loses its report, not the channel
                }
            }
            lock.lock();
            continue;  // look again at once: the world may have changed meanwhile
        }
        if (again || stop)
            continue;
        wake.wait_until(lock, world.realTimeOf(wakeAt));
    }
    exited = true;
}

}  // namespace metersim
