// A meter as this program knows it: the interface cable's serial and the
// meter's own serial (the one its board information reports; empty before
// a status has come, or when it reports none). One cable may reach
// different meters in turn, and one meter may come back on another cable.
//
// An operation (an output test, a data log, a transfer, a typing pause, a
// held send, an append) belongs to the meter it started on, from its first
// step to its last; MatchMeter says how the meter behind the link now
// stands to it:
//
//     const TMeterKey started = TMeterLink::currentMeter();
//     ...
//     switch (MatchMeter(started, TMeterLink::currentMeter(), TMeterLink::connected)) ...
//
// The meter's own serial decides where both are known. Where one side does
// not know it, the meter is taken by its cable, as everywhere in this
// program: a meter whose serial has not been reported yet behind the same
// cable is the one started on, and behind another cable another meter.
#pragma once

#include <string>

struct TMeterKey {
    std::string cableSerial;
    std::string meterSerial;
    bool operator==(const TMeterKey&) const = default;
};

enum class CMeterMatch {
    Same,              // the meter started on is behind the link
    NotThere,          // no meter is connected
    SameOnOtherCable,  // the meter started on, behind another cable: another key
    Other,             // another meter
};

CMeterMatch MatchMeter(const TMeterKey& started, const TMeterKey& now, bool connected);

// "cable FTLUM001, meter MLUM001" (the meter's part only when known).
std::string MeterName(const TMeterKey& meter);

// What became of the meter started on, to follow a message's first words:
// "the meter (cable A, meter M) is not connected", "another meter is now
// connected (cable B, meter N)", "the same meter (meter M) is now behind
// another cable (B)"; empty for Same.
std::string MeterChangeText(const TMeterKey& started, const TMeterKey& now, CMeterMatch match);
