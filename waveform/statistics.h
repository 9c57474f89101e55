#pragma once

// The figures of the statistics panel that come from a sample store: total
// statistics from its running accumulators, and the window query that the
// view's window and cursor statistics and the jump to an extremum build on.

#include <QJsonObject>
#include <QtGlobal>

namespace kvq::waveform {

class WaveformData;

// "average", "min", "max", "time" (and "vpp" for voltage) of the whole
// recording of channel Voltage, Current or Power. Takes the read lock.
QJsonObject totalStatistics(const WaveformData& store, int channel);

// The one window query of a channel over the time interval [t0, t1] (ms),
// which the statistics panel, the view's axes and markers and the jump to an
// extremum build on: first = the last sample before t0 (or 0); last = the
// last sample before t1 (EndBefore, what the statistics count) or the first
// at or after it (EndAtOrAfter, what a drawing reaches to, so that the line
// runs on to the window's edge; the two swap when they cross); the last
// sample when t1 reaches the last time stamp. The caller holds the read lock.
enum WindowEnd { EndBefore, EndAtOrAfter };
// What a query computes beyond the indexes: the min-max summaries and the
// block sums cost a descent each, the first extremes' positions a search.
enum WindowWant { WantMinMax = 1, WantSum = 2, WantPositions = 4, WantAll = 7 };
struct WindowResult {
    bool found = false;
    qint64 first = 0;
    qint64 last = -1;
    float min = 0;
    float max = 0;
    double sum = 0;
    // The first occurrence of the minimum and of the maximum (WantPositions), -1 for none.
    qint64 firstMin = -1;
    qint64 firstMax = -1;
};
WindowResult windowQuery(const WaveformData& store, int channel, qint64 t0, qint64 t1,
                         WindowEnd end = EndBefore, int want = WantMinMax | WantSum);

// A statistics object: "average", "min", "max" with four decimals, "time"
// as padded elapsed time, and "vpp" (max - min) for voltage.
QJsonObject statisticObject(int channel, double average, double min, double max, qint64 milliseconds);

// The view's statistics object for [t0, t1]. Takes the read lock.
QJsonObject intervalStatistics(const WaveformData& store, int channel, qint64 t0, qint64 t1);

// Index of the first occurrence of the channel's maximum (or minimum) within
// [t0, t1] by the jump's rules, or -1. The caller holds the read lock.
qint64 findExtremum(const WaveformData& store, int channel, qint64 t0, qint64 t1, bool findMax);

// Index of the first occurrence of the channel's maximum (or minimum) over
// the sample indexes [first, last], or -1 when the range holds no sample.
// It descends the min-max summaries to the first block that holds the
// extreme, so its cost does not grow with the range. The caller holds the
// read lock.
qint64 firstExtremumIndex(const WaveformData& store, int channel, qint64 first, qint64 last, bool findMax);

// Index of the last sample with a time stamp before `t` (-1 if none), and of
// the first at or after it (count if none).
qint64 lastBefore(const WaveformData& store, qint64 t);
// The same for a t at or after that of index `from`, found by galloping
// forward from `from`: a run of rising times touches a few neighbouring
// time stamps each instead of a binary search over the whole recording
// (on a day, 27 probes spread over 700 MB, each likely a cache and TLB miss).
qint64 lastBeforeFrom(const WaveformData& store, qint64 t, qint64 from);
qint64 firstAtOrAfter(const WaveformData& store, qint64 t);

} // namespace kvq::waveform
