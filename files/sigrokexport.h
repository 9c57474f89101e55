#pragma once

// Writes sigrok sessions (".sr", format version 2: a zip of "version",
// "metadata", "logic-1-N" files of one byte per sample and "analog-1-C-N"
// files of little-endian 32-bit floats) that PulseView and sigrok-cli open:
// a PD capture as its CC line on one logic channel at the capture's rate,
// with VBUS and IBUS as analog channels where they were measured, and a
// recording as one analog channel per measured quantity at its own rate.
//
// A session has one sample rate for all of its channels, so a measurement
// is repeated over every sample until the next one; a sample that no
// measurement covers is NaN. The format keeps no units (sigrok shows every
// analog channel in volts): each channel's name carries its unit,
// "VBUS [V]", "IBUS [A]".

#include <QString>

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace kvq::decode {
struct BusSample;
}
namespace kvq::waveform {
class Segment;
class WaveformData;
} // namespace kvq::waveform

namespace kvq::files {

// VBUS and IBUS from capture sample `sample` on, until the next point; NaN
// where nothing was measured.
struct SigrokBusPoint {
    std::int64_t sample = 0;
    float vbus = std::numeric_limits<float>::quiet_NaN();
    float ibus = std::numeric_limits<float>::quiet_NaN();
};

// The bus change points of a protocol data file (bus.ini: each value holds
// until the next line), keyed by capture sample; the timed lines of older
// files go by their milliseconds at `rateHz`.
std::vector<SigrokBusPoint> busPointsOfFile(const std::vector<decode::BusSample>& bus, std::uint64_t rateHz);

// The measurements of a live session's store on the capture's clock: capture
// sample s lies at originMs + s * msPerSample on the store's time axis, and
// a measurement holds for one step of the store's rate (no longer: a gap in
// the recording reads as not measured). Empty when the clock is unknown.
// Takes the store's read lock.
std::vector<SigrokBusPoint> busPointsOfStore(const waveform::WaveformData& store, double originMs,
                                             double msPerSample);

struct SigrokExport {
    bool ok = false;
    QString error;            // why not, for the user
    std::int64_t samples = 0; // per channel
    std::uint64_t rateHz = 0;
};

// Called now and then with the share done (0..1); false stops the export,
// which then fails and leaves nothing behind.
using SigrokProgress = std::function<bool(double)>;

// Writes channel 0 of the capture store (registered as its user meanwhile)
// to `path` as the logic channel "CC", with "VBUS [V]" and "IBUS [A]" when
// `bus` holds a measurement. `source` is the file the capture came from, if
// any: the export never replaces it.
SigrokExport exportCaptureSigrok(const QString& path, waveform::Segment& store,
                                 const std::vector<SigrokBusPoint>& bus, const QString& source = QString(),
                                 const SigrokProgress& progress = SigrokProgress());

// Writes the recording's samples with times in [fromMs, toMs] to `path`: an
// analog channel per quantity the store holds ("VBUS [V]", "IBUS [A]",
// "Power [W]", "D+ [V]", "D- [V]", "CC1 [V]", "CC2 [V]", "Resistance [Ohm]",
// "Energy [Wh]", "Capacity [Ah]"). The rate is the finest one that puts every
// sample's time on a sample of the session (1000 Hz divided by the greatest
// common divisor of the steps between the times, in ms): a regular recording
// keeps its own rate, and a gap is NaN. Takes the store's read lock.
SigrokExport exportRecordingSigrok(const QString& path, waveform::WaveformData& store,
                                   const QString& source = QString(),
                                   std::int64_t fromMs = std::numeric_limits<std::int64_t>::min(),
                                   std::int64_t toMs = std::numeric_limits<std::int64_t>::max(),
                                   const SigrokProgress& progress = SigrokProgress());

} // namespace kvq::files
