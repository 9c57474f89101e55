#pragma once

// The PD messages of the table as files other tools open: CSV for a
// spreadsheet (one row per message, the table's columns, the timings, then a
// column per data object field with its unit in the name) and one JSON
// document (numbers as numbers, with a "unit" beside each that has one).
// Both are written in one pass through a buffer into a kvq::WholeFile, so a
// failed or cancelled export leaves no file behind.

#include "decode/pdmessage.h"
#include "decode/reportptr.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QIODevice;

namespace kvq {
class WorkerThread;
}

namespace kvq::decode {

class DecodeController;
class DecodeTableModel;

enum class ExportFormat { Csv, Json };

// What an export writes: copies of the rows (so the writer needs no lock of
// the pipeline), each row's index in the pipeline's list (the number the
// negotiation report and its violations use) and the report, if any.
struct ExportRows {
    std::vector<PdMessage> messages;
    std::vector<size_t> indices;
    ReportPtr report;
};

// The rows `shown` of `all` (indices past its end are skipped); with the
// pipeline's list lock held.
ExportRows collectRows(const std::deque<PdMessage>& all, const std::vector<size_t>& shown, ReportPtr report);

// The format a path's suffix names (.csv or .json, any case); false for others.
bool exportFormatOf(const QString& path, ExportFormat* format);

// Called every few thousand rows with the rows written so far and the total;
// returning false stops the export (nothing is left on disk).
using ExportProgress = std::function<bool(size_t done, size_t total)>;

struct ExportOutcome {
    bool ok = false;
    bool cancelled = false;
    QString error; // why it failed, for the user
    size_t rows = 0;
};

// Writes `rows` to `out` (open for writing); errors are the device's.
ExportOutcome writeMessages(const ExportRows& rows, ExportFormat format, QIODevice& out,
                            const ExportProgress& progress = {});
// The same into a file that appears whole or not at all.
ExportOutcome exportMessages(const ExportRows& rows, ExportFormat format, const QString& path,
                             const ExportProgress& progress = {});

// A number and its unit read from a detail value such as "20 V" or "1.5 A";
// a plain number ("3") has no unit; anything else ("Yes", "0x05AC",
// "1.5 A at 5 V") is text.
struct DetailValue {
    bool isNumber = false;
    double number = 0;
    QString unit;
};
DetailValue detailValue(const QString& text);

// The window's export: the rows the table shows, copied under the
// pipeline's lock on the caller's thread, written on a thread of its own.
// One export at a time; finished, failed or cancelled says how it ended.
class MessageExporter : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    // Share of the rows written, 0 to 1.
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)

public:
    explicit MessageExporter(QObject* parent = nullptr);
    ~MessageExporter() override;

    void setController(DecodeController* controller) { m_controller = controller; }

    bool busy() const { return m_busy; }
    double progress() const { return m_progress; }

    // Exports the rows `table` shows to `path` (a file name or file URL;
    // .csv or .json). False when it cannot start (busy, no table, unknown
    // suffix: failed says why).
    Q_INVOKABLE bool exportShown(QObject* table, const QString& path);
    // Stops a running export; it ends with cancelled and no file.
    Q_INVOKABLE void cancel();
    // Starts an export of given rows (what exportShown does after collecting).
    bool start(ExportRows rows, const QString& path);

    // Work that writes `path` on the exporter's thread, reporting through the
    // progress it is given (which says whether to go on).
    using Job = std::function<ExportOutcome(const ExportProgress& progress)>;
    // What writes the capture itself (a sigrok session) to a path: the job,
    // or none with `error` set. Given by the window, which knows the capture.
    using CaptureWriter = std::function<Job(const QString& path, QString* error)>;
    void setCaptureWriter(CaptureWriter writer) { m_captureWriter = std::move(writer); }
    // Writes the capture to `path` (a file name or URL) with the writer set.
    Q_INVOKABLE bool exportCapture(const QString& path);

signals:
    void busyChanged();
    void progressChanged();
    void finished(const QString& path, int rows);
    void failed(const QString& message);
    void cancelled();

private:
    void setBusy(bool busy);
    void setProgress(double progress);
    bool startJob(Job job, const QString& path);
    bool refuse(const QString& message);

    DecodeController* m_controller = nullptr;
    CaptureWriter m_captureWriter;
    std::unique_ptr<WorkerThread> m_thread;
    QObject* m_worker = nullptr; // lives on m_thread
    std::shared_ptr<std::atomic<bool>> m_cancel;
    bool m_busy = false;
    double m_progress = 0;
};

} // namespace kvq::decode
