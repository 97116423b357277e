// What the connection sequence needs from outside to make a link: lists the
// interface cables and makes the current link for one of them (the USB
// cable selector's form in the program, a scripted one in tests). Main
// thread only.
#pragma once

class TMeterConnector {
public:
    virtual ~TMeterConnector() = default;
    // `iConnectionCount` := the number of cables found. True when a link
    // has been made (loaded or not: the caller waits for the connection).
    virtual bool okMakeMeterConnection(int& iConnectionCount, bool defaultToKiv3_3) = 0;
};
