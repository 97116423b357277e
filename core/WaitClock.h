// The clock of the program's own fixed waits: the start-up detector's
// steps, the cable selector's wait for a meter to come back, the FTDI
// listing's pauses between reads, and the connection sequence's timer and
// waits. A wait counts its steps, so at another rate the same steps pass in
// `rate` times less time: a test that is not about how long one of them
// takes runs this clock (and the simulated world's) faster. The program
// keeps rate 1; the test support's reset of the link core puts it back.
//
//     DelaySeconds(CoreWaitSeconds(1.5));
//     if (MillisecondsSince(start) * CoreWaitRate() > timeout_ms) ...
#pragma once

// A rate that is not a finite positive number is rate 1.
void SetCoreWaitRate(double rate);
double CoreWaitRate();
// `seconds` (or `ms`, at least 1) of the clock, in real time.
double CoreWaitSeconds(double seconds);
int CoreWaitMs(int ms);
