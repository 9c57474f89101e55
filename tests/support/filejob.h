#pragma once

// Runs one job of the file worker from a test and waits for its end. The
// worker's signals reach the test through queued connections, so that nothing
// is recorded on the worker's thread while the test reads it.

#include "files/threadwork.h"
#include "waveform/waveformdata.h"

#include <QCoreApplication>
#include <QObject>
#include <QString>

#include <iterator>
#include <ostream>

namespace kvq::files {
// Names the outcome in a failed expectation.
inline void PrintTo(FileOutcome outcome, std::ostream* os)
{
    static const char* const names[] = {"Done",    "Stopped",     "NoStore",    "EmptySpan",    "CannotOpen",
                                        "NoTable", "WriteFailed", "OpenFailed", "Unrecognised", "ReadError"};
    const int i = int(outcome);
    *os << (i >= 0 && i < int(std::size(names)) ? names[i] : "?");
}
} // namespace kvq::files

namespace kvqtest {

struct FileJob {
    kvq::files::FileJobResult result; // as the job ended
    bool ended = false;               // the end arrived
    int progress = 0;                 // progress signals sent
    double lastProgress = -1;
    bool done() const { return ended && result.done(); }
};

inline FileJob runFileJob(kvq::files::ThreadWork& worker, bool save, const QString& path,
                          kvq::waveform::WaveformData* store, qint8 type)
{
    FileJob job;
    bool ended = false;
    int started = 0;
    QObject sink;
    QObject::connect(&worker, &kvq::files::ThreadWork::jobEnded, &sink,
                     [&](const kvq::files::FileJobResult& result) {
                         job.result = result;
                         job.ended = true;
                     });
    QObject::connect(&worker, &kvq::files::ThreadWork::sendThreadProgress, &sink, [&](double p) {
        ++job.progress;
        job.lastProgress = p;
    });
    QObject::connect(&worker, &kvq::files::ThreadWork::sendThreadProgressType, &sink, [&](int type) {
        if (type == -1)
            ended = true;
        else
            ++started;
    });
    QMetaObject::invokeMethod(&worker, save ? "saveWaveFormFile" : "readWaveFormFile", Qt::QueuedConnection,
                              Q_ARG(QString, path), Q_ARG(kvq::waveform::StoreHold, store->hold()),
                              Q_ARG(qint8, type));
    // The worker's last two words, in either order: the end of its progress
    // and the job's result.
    while (!ended || !job.ended)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return job;
}

// Saves `samples` live samples of `volts` (times 0, 1, 2 ...) to `path`, as
// CSV when it ends in ".csv", else as SQLite.
inline void saveSamples(const QString& path, int samples, float volts = 5.0f)
{
    kvq::waveform::WaveformData store;
    store.setRate(1000);
    store.setLastTime(-1);
    for (int i = 0; i < samples; ++i)
        store.appendSample(volts, 1.0f, 0, 0, 0, 0);
    kvq::files::ThreadWork worker;
    runFileJob(worker, true, path, &store, qint8(path.endsWith(".csv") ? 0 : 1));
}

} // namespace kvqtest
