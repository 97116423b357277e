// The times a timer of the program fired since this count began, each
// counted after the program's own work on it: a window test waits for the
// ticks it looks at rather than for a time that should hold them.
//
//     testsupport::TimerTicks ticks(window_->connectTimer());
//     ASSERT_TRUE(pumpUntil([&] { return ticks.count() >= 2; }, 10));  // two attempts ran
#pragma once

#include <QObject>
#include <QTimer>

namespace testsupport {

class TimerTicks {
public:
    // Connected after the program's own connections, so a tick is counted
    // once what the program does on it is done.
    explicit TimerTicks(QTimer* timer)
        : connection_(QObject::connect(timer, &QTimer::timeout, [this] { ++count_; }))
    {
    }
    ~TimerTicks() { QObject::disconnect(connection_); }
    TimerTicks(const TimerTicks&) = delete;
    TimerTicks& operator=(const TimerTicks&) = delete;

    int count() const { return count_; }

private:
    int count_ = 0;
    QMetaObject::Connection connection_;
};

}  // namespace testsupport
