/*
 * Takes uptime from the steady clock, so wall-clock changes don't affect it, and runs ticks
 * through QTimer.
 */
#pragma once

#include "platform/clock.h"

class SystemClock : public Clock {
public:
    Duration uptime() const override;
    QDateTime now() const override;
    std::unique_ptr<Timer> schedule(Duration firstDelay, std::optional<Duration> interval,
                                    const QObject* context, std::function<void()> tick) override;
};
