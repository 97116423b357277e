/*
 * Records the meter connected when a claim is taken and the link's generation, then compares both
 * with what TMeterLink reports at each later question.
 */
#include "core/MeterClaim.h"

#include "core/MeterLink.h"

TMeterClaim TMeterClaim::now()
{
    TMeterClaim claim;
    // With no link or no connection the claim stays empty, so match() later answers NotThere.
    if (!TMeterLink::link || !TMeterLink::connected)
        return claim;
    claim.claims_ = true;
    claim.meter_ = TMeterLink::currentMeter();
    claim.connection_ = TMeterLink::linkGeneration();
    return claim;
}

CMeterMatch TMeterClaim::match() const
{
    if (!claims_ || !TMeterLink::link)
        return CMeterMatch::NotThere;
    return MatchMeter(meter_, TMeterLink::currentMeter(), TMeterLink::connected);
}

bool TMeterClaim::sameConnection() const
{
    // here() alone would accept the same meter unplugged and reconnected; the generation check
    // refuses that.
    return here() && TMeterLink::linkGeneration() == connection_;
}

TMeterLink* TMeterClaim::link() const
{
    return here() ? TMeterLink::link.get() : nullptr;
}

std::string TMeterClaim::changeText() const
{
    return MeterChangeText(meter_, TMeterLink::currentMeter(), match());
}

TMeterClaim::TStep::TStep(const TMeterClaim& claim)
{
    // An empty claim leaves step_ unset, so no TMeterStep holds calls to a meter.
    if (claim.claims())
        step_.emplace(claim.meter());
}
