#pragma once

// The file worker: saves a sample store (whole, or the span between the
// cursors) to a CSV or SQLite waveform file and loads one back, on a thread
// of its own, with progress in whole percent and a stop that takes effect
// within 100 rows.

#include "base/workerthread.h"
#include "files/waveformfile.h"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVector>

#include <atomic>
#include <utility>

#include "waveform/waveformdata.h"

namespace kvq::files {

// How a job of the file worker ended. Callers decide on this, never on the
// log panel's wording, which follows the language.
enum class FileOutcome {
    Done,         // saved or read whole
    Stopped,      // stopped on request: a save keeps the rows before the stop, a load what it read
    NoStore,      // the store was already retiring: nothing was done
    EmptySpan,    // save: no sample between the cursors, nothing written
    CannotOpen,   // save: the target (or the copy an append needs) cannot be opened
    NoTable,      // save: the SQLite table cannot be made
    WriteFailed,  // save: a write, commit, sync or rename failed; the target is as it was
    OpenFailed,   // load: missing, not a regular file, or not a readable database
    Unrecognised, // load: not a waveform file's layout
    ReadError,    // load: reading broke off; the store keeps the rows before it
};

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

struct FileJobResult {
    bool save = false;
    FileOutcome outcome = FileOutcome::NoStore;
    QString path;
    QString reason;   // the system's or SQLite's words for a failure, when it gave any
    RowIssues issues; // loads only
    bool done() const { return outcome == FileOutcome::Done; }
    // The file (a save) or the store (a load) holds the job's rows: all, or those before a stop.
    bool kept() const { return done() || outcome == FileOutcome::Stopped; }
};

// One line for the log panel: its text and state (1 news, 0 a failure or warning).
struct FileLogLine {
    QString text;
    int state = 1;
};

} // namespace kvq::files

Q_DECLARE_METATYPE(kvq::files::FileJobResult)

namespace kvq::files {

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

    // The log panel's line for a waveform file saved whole at `path`: it
    // says which of several saves has ended, and where to look.
    static QString savedLine(const QString& path);
    // The log panel's lines for a job's end, in the order they are shown:
    // the failure, the rows a load left out or altered, the outcome.
    static QVector<kvq::files::FileLogLine> logLines(const kvq::files::FileJobResult& result);

public slots:
    // The job holds its store until it ends; an empty hold (a store already
    // retiring) ends the job at once.
    void saveWaveFormFile(QString path, kvq::waveform::StoreHold store, qint8 type);
    // Only the samples between the cursors: times from `from` to `to` (in
    // either order), both included. A span without samples writes nothing.
    void saveWaveFormSpan(QString path, kvq::waveform::StoreHold store, qint8 type, qint64 from, qint64 to);
    void readWaveFormFile(QString path, kvq::waveform::StoreHold store, qint8 type);

signals:
    void sendThreadProgressType(int type);
    void sendThreadProgress(double progress);
    // Sent by every job as it ends, before its progress ends.
    void jobEnded(kvq::files::FileJobResult result);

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
    // Done, or why the save failed.
    kvq::files::FileOutcome saveCsv(const QString& path, kvq::waveform::WaveformData& store, Rows* rows);
    kvq::files::FileOutcome saveSqlite(const QString& path, kvq::waveform::WaveformData& store, Rows* rows);
    // A sigrok session of analog channels (".sr"): whole, or nothing with the
    // reason in `result`, also when stopped.
    kvq::files::FileOutcome saveSigrok(const QString& path, kvq::waveform::WaveformData& store,
                                       const std::pair<qint64, qint64>* span,
                                       kvq::files::FileJobResult* result);
    // The acquisition time of a loaded store: its first sample's, as the file tells it.
    void takeStartFromFile(const QString& path, kvq::waveform::WaveformData& store);
    // Done, or why the load failed (with its reason in `result`).
    kvq::files::FileOutcome readCsv(kvq::waveform::WaveformData& store, kvq::files::FileJobResult* result);
    kvq::files::FileOutcome readSqlite(kvq::waveform::WaveformData& store, kvq::files::FileJobResult* result);
    void progress(qint64 done, qint64 total, int* last);
    bool stopAt(qint64 row, qint64 total, int* last, const kvq::waveform::WaveformData& store);

    kvq::WorkerThread m_thread{QStringLiteral("ThreadWork")};
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_replaceExisting{false};
    std::atomic<kvq::files::CsvEncoding> m_csvEncoding{kvq::files::CsvEncoding::Gb2312};
};

} // namespace kvq::files
