/*
 * Decides how the meter behind the link now stands to the one an operation started on, and turns
 * keys and that outcome into message text; MatchMeter's result picks the clause MeterChangeText
 * returns.
 */
#include "core/MeterKey.h"

CMeterMatch MatchMeter(const TMeterKey& started, const TMeterKey& now, bool connected)
{
    if (!connected || now.cableSerial.empty())
        return CMeterMatch::NotThere;
    const bool bothKnown = !started.meterSerial.empty() && !now.meterSerial.empty();
    // On the same cable, a meter serial missing on either side counts as the same meter; only two
    // known, differing serials make it another.
    if (now.cableSerial == started.cableSerial)
        return !bothKnown || now.meterSerial == started.meterSerial ? CMeterMatch::Same : CMeterMatch::Other;
    // On a different cable, only two known, equal meter serials give the same meter; anything else
    // is another meter.
    return bothKnown && now.meterSerial == started.meterSerial ? CMeterMatch::SameOnOtherCable : CMeterMatch::Other;
}

std::string MeterName(const TMeterKey& meter)
{
    std::string name = "cable " + (meter.cableSerial.empty() ? std::string("unknown") : meter.cableSerial);
    if (!meter.meterSerial.empty())
        name += ", meter " + meter.meterSerial;
    return name;
}

std::string MeterChangeText(const TMeterKey& started, const TMeterKey& now, CMeterMatch match)
{
    switch (match) {
    case CMeterMatch::Same: return {};
    case CMeterMatch::NotThere: return "the meter (" + MeterName(started) + ") is not connected";
    case CMeterMatch::SameOnOtherCable:
        return "the same meter (meter " + started.meterSerial + ") is now behind another cable (" + now.cableSerial +
               ")";
    case CMeterMatch::Other: break;
    }
    return "another meter is now connected (" + MeterName(now) + ")";
}
