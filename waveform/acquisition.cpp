/*
 * Checks one sample at a time whether a low-power, low-current or low-voltage stop condition has
 * held long enough to end acquisition, keeping its progress in the condition's atomic armedAtMs.
 */
#include "waveform/acquisition.h"

#include <cmath>

namespace kvq {

bool checkStopCondition(StopCondition& stop, float voltage, float current, qint64 nowMs)
{
    const int type = stop.type.load();
    if (type == 0)
        return false;
    const qint64 armed = stop.armedAtMs.load();
    if (armed > 0 && nowMs < armed + stop.durationMs.load())
        return false; // samples inside the waiting time are not looked at
    const double threshold = stop.threshold.load();
    bool met = false;
    switch (type) {
    case 1: {
        double power = double(voltage) * double(current);
        if (!std::isfinite(power))
            power = 0;
        met = power < threshold;
        break;
    }
    case 2:
        met = current < threshold;
        break;
    case 3:
        met = voltage < threshold;
        break;
    default:
        break;
    }
    if (!met) {
        stop.armedAtMs = 0;
        return false;
    }
    // Example with duration 500: a met sample at 1000 arms, one at 1200 is skipped, a met sample
    // at 1600 fires, and an unmet one there disarms instead.
    if (armed == 0) {
        stop.armedAtMs = nowMs;
        return false;
    }
    stop.armedAtMs = 0;
    return true;
}

} // namespace kvq
