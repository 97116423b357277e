// The meter an operation belongs to, from its first step to its last: the
// output test, both data logs, firmware and FPGA transfers, the typing
// pause, a send held back, an append. The operation takes its claim when it
// starts, and reaches the meter only through it:
//
//     const TMeterClaim claim = TMeterClaim::now();      // the meter connected now
//     ...
//     if (TMeterLink* link = claim.link()) {             // still that meter?
//         const TMeterClaim::TStep step(claim);          // beneath the windows too
//         link->TestOutputs(values);
//     } else
//         status("Test ended: " + claim.changeText());
//
// link() asks the link whether the meter started on is behind it now (its
// cable's serial and its own serial, MatchMeter in core/MeterKey.h); a step
// makes the library wrapper ask the same before every call the step makes
// (core/LinkGate.h), so a call that an operation's code makes without asking
// still never lands on another meter.
//
// Threads: main thread only.
#pragma once

#include "core/LinkGate.h"
#include "core/MeterKey.h"

#include <cstdint>
#include <optional>
#include <string>

class TMeterLink;

class TMeterClaim {
public:
    // Claims no meter: link() is null, match() NotThere.
    TMeterClaim() = default;
    // The meter connected now; no meter when none is.
    static TMeterClaim now();

    bool claims() const { return claims_; }
    const TMeterKey& meter() const { return meter_; }
    // The link's connection count when the claim was taken.
    std::uint32_t connection() const { return connection_; }

    // How the meter behind the link now stands to the one claimed.
    CMeterMatch match() const;
    bool here() const { return match() == CMeterMatch::Same; }
    // Here, and not let go of since the claim was taken (no pull between).
    bool sameConnection() const;
    // The current link while the claimed meter is behind it, else null.
    TMeterLink* link() const;
    // What became of the claimed meter ("the meter (cable A, meter M) is not
    // connected", ...); empty while it is here.
    std::string changeText() const;

    // One step of the operation (see core/LinkGate.h): a claim of no meter
    // makes no step.
    class TStep {
    public:
        explicit TStep(const TMeterClaim& claim);
        TStep(const TStep&) = delete;
        TStep& operator=(const TStep&) = delete;

    private:
        std::optional<TLinkGate::TMeterStep> step_;
    };

private:
    bool claims_ = false;
    TMeterKey meter_;
    std::uint32_t connection_ = 0;
};
