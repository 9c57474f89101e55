#pragma once

// A PD scenario's capture as the meter would have recorded it, without real
// time: its CC line in a capture store and its measurement samples. For any
// test that decodes or checks a scenario (include it as
// "../emulator/scenariocapture.h" from a neighbouring test folder).

#include "emulator/pdscenario.h"
#include "waveform/segment.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace kvqtest {

// The meter's capture rate and its measurement rate while it captures.
constexpr double kCaptureRateHz = 2e6;
constexpr double kMeasurementsPerSecond = 20;

// Writes `seconds` of the scenario's CC line at `rateHz` (a whole number of
// kHz) into `store` from sample 0.
inline void writeScenarioCapture(const kvq::emulator::PdScenario& scenario, kvq::waveform::Segment& store,
                                 double seconds, double rateHz = kCaptureRateHz)
{
    const std::vector<std::uint8_t> bytes = scenario.renderCapture(rateHz, seconds);
    store.setRate(std::int64_t(rateHz / 1000));
    store.writeBytes(0, 0, bytes.data(), std::int64_t(bytes.size()), false);
    store.setSampleCount(std::int64_t(bytes.size()) * 8, 0, false);
}

// Where the script's packets begin, in capture samples at `rateHz`, as the
// rendered line places them.
inline std::int64_t scriptedSample(double seconds, double rateHz = kCaptureRateHz)
{
    return std::int64_t(std::llround(seconds * rateHz));
}

// VBUS as the meter measured it: the last measurement sample at or before
// capture second `t` (sample k is at k / 20 s); nothing before the capture.
inline std::optional<double> measuredVbus(const kvq::emulator::PdScenario& scenario, double t)
{
    if (t < 0)
        return std::nullopt;
    const double k = std::floor(t * kMeasurementsPerSecond + 1e-9);
    return scenario.busAt(k / kMeasurementsPerSecond).vbus;
}

} // namespace kvqtest
