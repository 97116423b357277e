// Whether a connected meter still reports, judged from a running count of
// its reports (statuses and flow frames) at a low rate: the connect timer
// looks, the notifying threads only count. A meter is silent once no report
// has come for several of its report periods, and never sooner than
// MinSilence_ms (a busy library may hold a few reports back); the period is
// learnt from the reports themselves (the shortest of the last few gaps
// between looks that found reports, per report), so a meter that reports
// slowly is not called silent between two of its reports once they are
// learnt. The first look that finds new reports ends the silence.
//
//     TReportWatch watch;
//     watch.start(nowMs, reportsSoFar);        // the meter has started
//     if (watch.look(nowMs, reportsSoFar))     // every tick of a timer
//         show(watch.silent(), watch.silentFor_ms(nowMs));
//
// Times are milliseconds of a steady clock. No threads: its owner looks from
// one thread (the main thread).
#pragma once

#include <array>
#include <cstdint>

class TReportWatch {
public:
    // Silent after this many report periods without a report...
    static constexpr int SilentPeriods = 5;
    // ...and never sooner than this, nor later than this.
    static constexpr std::int64_t MinSilence_ms = 3000;
    static constexpr std::int64_t MaxSilence_ms = 30000;

    // Watching begins: the count so far counts as just seen. What was
    // learnt of the period is forgotten (another meter may be behind the
    // link).
    void start(std::int64_t now_ms, std::uint32_t reports);
    // Not watching (no meter, or it has not started): never silent.
    void stop();
    bool watching() const { return watching_; }

    // A look with the count now: True when the meter fell silent or, new
    // reports having come, is silent no longer.
    bool look(std::int64_t now_ms, std::uint32_t reports);

    bool silent() const { return silent_; }
    // How long no report has been seen, as far as the looks tell (the last
    // report came at most one look interval before that).
    std::int64_t silentFor_ms(std::int64_t now_ms) const;
    // The silence after which the meter counts as silent.
    std::int64_t silentAfter_ms() const;
    // The learnt report period; 0 while none is known.
    std::int64_t period_ms() const;

private:
    // How many of the last gaps the period is learnt from.
    static constexpr int PeriodSamples = 4;

    bool watching_ = false;
    bool silent_ = false;
    std::int64_t lastSeen_ms_ = 0;
    std::uint32_t lastCount_ = 0;
    std::array<std::int64_t, PeriodSamples> samples_{};
    int samplesKept_ = 0;
    int nextSample_ = 0;
};
