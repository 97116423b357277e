#include "ui/logic/ReportWatch.h"

#include <algorithm>

void TReportWatch::start(std::int64_t now_ms, std::uint32_t reports)
{
    watching_ = true;
    silent_ = false;
    lastSeen_ms_ = now_ms;
    lastCount_ = reports;
    samplesKept_ = 0;
    nextSample_ = 0;
}

void TReportWatch::stop()
{
    watching_ = false;
    silent_ = false;
}

bool TReportWatch::look(std::int64_t now_ms, std::uint32_t reports)
{
    if (!watching_)
        return false;
    if (reports != lastCount_) {
        // The count wraps as an unsigned number does.
        const std::uint32_t fresh = reports - lastCount_;
        // Every gap is a sample, the one that ended a silence too, and the
        // period is the least of the last few: the burst after a silence
        // (one long gap) or a look that came late does not make the meter
        // look slow, while a meter that is slow gives only long gaps (it
        // is called silent at its first ones, until they are learnt).
        if (now_ms > lastSeen_ms_) {
            samples_[nextSample_] = (now_ms - lastSeen_ms_) / static_cast<std::int64_t>(fresh);
            nextSample_ = (nextSample_ + 1) % PeriodSamples;
            samplesKept_ = std::min(samplesKept_ + 1, PeriodSamples);
        }
        lastSeen_ms_ = now_ms;
        lastCount_ = reports;
        const bool changed = silent_;
        silent_ = false;
        return changed;
    }
    if (silent_ || silentFor_ms(now_ms) < silentAfter_ms())
        return false;
    silent_ = true;
    return true;
}

std::int64_t TReportWatch::silentFor_ms(std::int64_t now_ms) const
{
    return watching_ ? std::max<std::int64_t>(now_ms - lastSeen_ms_, 0) : 0;
}

std::int64_t TReportWatch::period_ms() const
{
    if (samplesKept_ == 0)
        return 0;
    return *std::min_element(samples_.begin(), samples_.begin() + samplesKept_);
}

std::int64_t TReportWatch::silentAfter_ms() const
{
    return std::clamp<std::int64_t>(SilentPeriods * period_ms(), MinSilence_ms, MaxSilence_ms);
}
