#pragma once

// The file worker: saves a sample store (whole, or the span between the
// cursors) to a CSV or SQLite waveform file and loads one back, on a thread
// of its own, with progress in whole percent and a stop that takes effect
// within 100 rows.

#include "app/base/workerthread.h"
#include "files/waveformfile.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <utility>

#include "waveform/waveformdata.h"

class ThreadWork : public QObject {
    Q_OBJECT

public:
    ThreadWork();
    ~ThreadWork() override;

    // From any thread: ends the running job at its next check.
    void stop() { m_running = false; }
    // A save to an existing SQLite file replaces it instead of appending to
    // it (the command line's conversions and downloads). Set before the job.
    void setReplaceExisting(bool replace) { m_replaceExisting = replace; }
    // The text encoding of the CSV files saved from now on.
    void setCsvEncoding(kvq::files::CsvEncoding encoding) { m_csvEncoding = encoding; }

    // What a load left out or altered: the number of rows and the first one's
    // line (CSV, the header being line 1) or row number (SQLite, from 1).
    struct RowIssues {
        qint64 dropped = 0;
        qint64 firstDropped = 0;
        qint64 changed = 0;
        qint64 firstChanged = 0;
        void drop(qint64 line);
        void change(qint64 line);
    };

    // The log panel's line for a waveform file saved whole at `path`: it
    // says which of several saves has ended, and where to look.
    static QString savedLine(const QString& path);

public slots:
    // The job holds its store until it ends; an empty hold (a store already
    // retiring) ends the job at once.
    void saveWaveFormFile(QString path, kvq::waveform::StoreHold store, qint8 type);
    // Only the samples between the cursors: times from `from` to `to` (in
    // either order), both included. A span without samples writes nothing.
    void saveWaveFormSpan(QString path, kvq::waveform::StoreHold store, qint8 type, qint64 from, qint64 to);
    void readWaveFormFile(QString path, kvq::waveform::StoreHold store, qint8 type);

signals:
    void sendSegmentLog(QString log, int state = 1);
    void sendThreadProgressType(int type);
    void sendThreadProgress(double progress);
    // Sent by a load that dropped or changed rows, before its last log line.
    void sendReadIssues(qint64 dropped, qint64 changed);
    // Sent by every load as it ends, before its progress ends: whether the
    // store holds the file (all of it, or what was read before a stop).
    void readEnded(bool ok);

private:
    // The store's rows [first, end) to save, and the last one written (-1: none).
    struct Rows {
        qint64 first;
        qint64 end;
        qint64 last;
    };
    // The whole store, or the samples of `span` (times, both included).
    void saveRows(const QString& path, const kvq::waveform::StoreHold& store, qint8 type,
                  const std::pair<qint64, qint64>* span);
    bool saveCsv(const QString& path, kvq::waveform::WaveformData& store, Rows* rows);
    bool saveSqlite(const QString& path, kvq::waveform::WaveformData& store, Rows* rows);
    // The acquisition time of a loaded store: its first sample's, as the file tells it.
    void takeStartFromFile(const QString& path, kvq::waveform::WaveformData& store);
    bool readCsv(const QString& path, kvq::waveform::WaveformData& store, RowIssues* issues);
    bool readSqlite(const QString& path, kvq::waveform::WaveformData& store, RowIssues* issues);
    void reportIssues(const RowIssues& issues);
    void progress(qint64 done, qint64 total, int* last);
    bool stopAt(qint64 row, qint64 total, int* last, const kvq::waveform::WaveformData& store);

    kvq::WorkerThread m_thread{QStringLiteral("ThreadWork")};
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_replaceExisting{false};
    std::atomic<kvq::files::CsvEncoding> m_csvEncoding{kvq::files::CsvEncoding::Gb2312};
};
