#include "files/threadwork.h"

#include "base/wholefile.h"
#include "files/sigrokexport.h"
#include "files/waveformfile.h"
#include "waveform/waveformdata.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <shared_mutex>
#include <sqlite3.h>

using kvq::files::ThreadWork;

using kvq::waveform::ChannelCount;
using kvq::waveform::WaveformData;
using namespace kvq::files;

kvq::files::ThreadWork::ThreadWork()
{
    qRegisterMetaType<kvq::waveform::StoreHold>("kvq::waveform::StoreHold");
    qRegisterMetaType<kvq::files::FileJobResult>("kvq::files::FileJobResult");
    m_thread.start(this);
}

kvq::files::ThreadWork::~ThreadWork()
{
    m_running = false;
    m_thread.stop();
}

void kvq::files::ThreadWork::progress(qint64 done, qint64 total, int* last)
{
    const int p = total > 0 ? int(done * 100 / total) : 0;
    if (p != *last) {
        *last = p;
        emit sendThreadProgress(p / 100.0);
    }
}

bool kvq::files::ThreadWork::stopAt(qint64 row, qint64 total, int* last, const WaveformData& store)
{
    // Every 100 rows: progress, and the stop of the user or of a retiring store.
    if (row % 100 != 0)
        return false;
    progress(row, total, last);
    return store.closing.load() || !m_running;
}

namespace {

QSqlDatabase connection(const QString& name, const QString& path)
{
    QSqlDatabase db;
    if (QSqlDatabase::contains(name))
        db = QSqlDatabase::database(name, false);
    // A connection serves only the thread that made it: one left by an earlier
    // worker is replaced.
    if (!db.isValid()) {
        if (QSqlDatabase::contains(name))
            QSqlDatabase::removeDatabase(name);
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    }
    db.close();
    db.setDatabaseName(path);
    return db;
}

} // namespace

QString kvq::files::ThreadWork::savedLine(const QString& path)
{
    return tr("保存波形文件：保存完成。") + QLatin1Char(' ') + path;
}

QVector<FileLogLine> kvq::files::ThreadWork::logLines(const FileJobResult& r)
{
    QVector<FileLogLine> lines;
    const auto failure = [&](const QString& text) { lines.append({text, 0}); };
    if (r.save) {
        static const std::pair<FileOutcome, const char*> failures[] = {
            {FileOutcome::Stopped, QT_TR_NOOP("保存波形文件：停止保存。")},
            {FileOutcome::EmptySpan, QT_TR_NOOP("保存波形文件：光标之间没有数据。")},
            {FileOutcome::CannotOpen, QT_TR_NOOP("保存波形文件：无法打开文件")},
            {FileOutcome::NoTable, QT_TR_NOOP("保存波形文件：创建表失败")},
            {FileOutcome::WriteFailed, QT_TR_NOOP("保存波形文件：写入文件失败")},
        };
        if (r.outcome == FileOutcome::Done)
            lines.append({savedLine(r.path), 1});
        for (const auto& [outcome, text] : failures)
            if (r.outcome == outcome)
                failure(r.reason.isEmpty() ? tr(text) : tr(text) + QStringLiteral(" (%1)").arg(r.reason));
        return lines;
    }
    switch (r.outcome) {
    case FileOutcome::OpenFailed:
        failure(r.reason.isEmpty() ? tr("打开文件失败：") + r.path
                                   : tr("打开文件失败：") + r.path + QStringLiteral(" (%1)").arg(r.reason));
        break;
    case FileOutcome::Unrecognised:
        failure(tr("文件数据异常，无法识别。"));
        break;
    case FileOutcome::ReadError:
        failure(tr("读取文件出错：%1（%2）").arg(r.path, r.reason));
        break;
    default:
        break;
    }
    const RowIssues& issues = r.issues;
    if (issues.dropped > 0)
        failure(tr("读取文件：%1 行无法识别、超出范围或时间早于前一行，已跳过（第一处：第 %2 行）。")
                    .arg(issues.dropped)
                    .arg(issues.firstDropped));
    if (issues.changed > 0)
        failure(tr("读取文件：%1 行含有非数值，已按 0 读入（第一处：第 %2 行）。")
                    .arg(issues.changed)
                    .arg(issues.firstChanged));
    if (r.outcome == FileOutcome::Done)
        lines.append({tr("打开文件成功。"), 1});
    else if (r.outcome == FileOutcome::Stopped)
        failure(tr("停止打开文件。"));
    return lines;
}

void kvq::files::ThreadWork::saveWaveFormFile(QString path, kvq::waveform::StoreHold store, qint8 type)
{
    saveRows(path, store, type, nullptr);
}

void kvq::files::ThreadWork::saveWaveFormSpan(QString path, kvq::waveform::StoreHold store, qint8 type,
                                              qint64 from, qint64 to)
{
    const std::pair<qint64, qint64> span(std::min(from, to), std::max(from, to));
    saveRows(path, store, type, &span);
}

void kvq::files::ThreadWork::saveRows(const QString& path, const kvq::waveform::StoreHold& store, qint8 type,
                                      const std::pair<qint64, qint64>* span)
{
    emit sendThreadProgress(0);
    emit sendThreadProgressType(0);
    FileJobResult result;
    result.save = true;
    result.path = path;
    const auto end = [&](FileOutcome outcome) {
        result.outcome = outcome;
        emit jobEnded(result);
        emit sendThreadProgressType(-1);
    };
    if (!store)
        return end(FileOutcome::NoStore);
    std::shared_lock<std::shared_mutex> lock(store->lock());
    m_running = true;
    Rows rows{0, store->count(), -1};
    if (span) {
        // Both cursors' own times belong to the span.
        const qint64* times = store->times();
        rows.first = std::lower_bound(times, times + rows.end, span->first) - times;
        rows.end = std::upper_bound(times, times + rows.end, span->second) - times;
        if (rows.first >= rows.end)
            return end(FileOutcome::EmptySpan);
    }
    if (path.endsWith(QLatin1String(".sr"), Qt::CaseInsensitive)) {
        lock.unlock(); // the export takes it itself
        return end(saveSigrok(path, *store, span, &result));
    }
    const FileOutcome saved = type == 1 ? saveSqlite(path, *store, &rows) : saveCsv(path, *store, &rows);
    if (saved != FileOutcome::Done)
        return end(saved);
    // The layouts hold times from the start only: the file's own time
    // says when its last row was taken, for a load to find the start.
    if (rows.last >= 0)
        stampLastRow(path, store->startTime().addMSecs(store->times()[rows.last]));
    end(m_running ? FileOutcome::Done : FileOutcome::Stopped);
}

FileOutcome kvq::files::ThreadWork::saveSigrok(const QString& path, WaveformData& store,
                                               const std::pair<qint64, qint64>* span, FileJobResult* result)
{
    int last = -1;
    const SigrokExport out =
        exportRecordingSigrok(path, store, QString(), span ? span->first : std::numeric_limits<qint64>::min(),
                              span ? span->second : std::numeric_limits<qint64>::max(), [&](double share) {
                                  progress(qint64(share * 1000), 1000, &last);
                                  return m_running.load();
                              });
    if (out.ok)
        return FileOutcome::Done;
    result->reason = out.error;
    return FileOutcome::WriteFailed;
}

// Both savers write beside the target and rename only after a checked close
// and sync: a failed save leaves the target as it was (absent, or the old
// file), never a shorter file that reads as valid. A stopped save is whole
// and keeps its prefix.
FileOutcome kvq::files::ThreadWork::saveCsv(const QString& path, WaveformData& store, Rows* rows)
{
    kvq::WholeFile out(path);
    if (!out.open())
        return FileOutcome::CannotOpen;
    QFile& file = *out.device();
    const bool offline = store.isOffline();
    QByteArray chunk = csvHeader(offline, "ThreadWork", m_csvEncoding.load());
    bool ok = true;
    const qint64 n = rows->end - rows->first;
    chunk.reserve(1 << 20);
    int last = -1;
    float values[10];
    for (qint64 k = 0, i = rows->first; k < n && ok; ++k, ++i) {
        store.row(i, values);
        appendCsvRow(chunk, values, store.times()[i], offline);
        rows->last = i;
        // Rows leave in 1 MiB writes: the bytes are the same as one write per row.
        if (chunk.size() > (1 << 20) - 256) {
            ok = file.write(chunk) == chunk.size();
            chunk.clear();
        }
        if (stopAt(k, n, &last, store))
            break;
    }
    ok = ok && file.write(chunk) == chunk.size() && out.commit();
    if (!ok) {
        out.discard();
        return FileOutcome::WriteFailed;
    }
    return FileOutcome::Done;
}

namespace {

// The bytes of `from` into the (empty) file `to`; false on any error.
bool copyInto(const QString& from, const QString& to)
{
    QFile out(to);
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && copyContents(from, out) && out.flush();
}

} // namespace

FileOutcome kvq::files::ThreadWork::saveSqlite(const QString& path, WaveformData& store, Rows* rows)
{
    kvq::WholeFile out(path);
    if (!out.open(false))
        return FileOutcome::CannotOpen;
    // Rows saved to an existing database are appended to its table: they go
    // into a copy, which replaces the original only when complete.
    if (!m_replaceExisting && QFileInfo(path).isFile() && !copyInto(path, out.tempPath())) {
        out.discard();
        return FileOutcome::CannotOpen;
    }
    QSqlDatabase db = connection(QStringLiteral("saveConnection"), out.tempPath());
    if (!db.open()) {
        out.discard();
        return FileOutcome::CannotOpen;
    }
    bool created = false, ok = true;
    // The statements are finalised before the connection closes: sqlite3 would
    // otherwise keep the handle and its file open.
    {
        RowInserter table(nativeHandle(db));
        created = table.exec(kCreateTable);
        RowInserter insert(created ? nativeHandle(db) : nullptr); // prepared once the table exists
        created = created && insert.isValid();
        const bool offline = store.isOffline();
        const qint64 n = created ? rows->end - rows->first : 0;
        int last = -1;
        float values[10];
        ok = !created || insert.exec("BEGIN");
        for (qint64 k = 0, i = rows->first; k < n && ok; ++k, ++i) {
            store.row(i, values);
            ok = insert.insert(values, store.times()[i], offline);
            rows->last = i;
            if (ok && k % 10000 == 0)
                ok = insert.exec("COMMIT") && insert.exec("BEGIN");
            if (stopAt(k, n, &last, store))
                break;
        }
        if (created)
            ok = ok ? insert.exec("COMMIT") : (insert.exec("ROLLBACK"), false);
    }
    db.close();
    db.setDatabaseName(QString());
    if (!created) {
        out.discard();
        return FileOutcome::NoTable;
    }
    if (!ok || !out.commit()) {
        out.discard();
        return FileOutcome::WriteFailed;
    }
    return FileOutcome::Done;
}

void RowIssues::drop(qint64 line)
{
    if (dropped++ == 0)
        firstDropped = line;
}

void RowIssues::change(qint64 line)
{
    if (changed++ == 0)
        firstChanged = line;
}

void kvq::files::ThreadWork::readWaveFormFile(QString path, kvq::waveform::StoreHold store, qint8 type)
{
    emit sendThreadProgress(0);
    emit sendThreadProgressType(1);
    FileJobResult result;
    result.path = path;
    if (store) {
        m_running = true;
        result.outcome = type == 1 ? readSqlite(*store, &result) : readCsv(*store, &result);
        if (result.outcome == FileOutcome::Done) {
            takeStartFromFile(path, *store);
            if (!m_running)
                result.outcome = FileOutcome::Stopped;
        }
    }
    emit jobEnded(result);
    emit sendThreadProgressType(-1);
}

void kvq::files::ThreadWork::takeStartFromFile(const QString& path, WaveformData& store)
{
    // The store is not shown before the load has ended: no one reads its start meanwhile.
    qint64 first = 0, last = 0;
    {
        std::shared_lock<std::shared_mutex> lock(store.lock());
        if (store.count() == 0)
            return;
        first = store.times()[0];
        last = store.lastTime();
    }
    const QDateTime at = firstSampleTime(path, first, last);
    if (at.isValid())
        store.setStartTime(at);
}

FileOutcome kvq::files::ThreadWork::readCsv(WaveformData& store, FileJobResult* result)
{
    const QString& path = result->path;
    RowIssues* issues = &result->issues;
    QFile file;
    if (!openRegularFile(file, path))
        return FileOutcome::OpenFailed;
    const qint64 size = file.size();
    // Read in 4 MiB blocks; a line cut by a block boundary is carried over.
    constexpr qint64 kBlock = 4 << 20;
    QByteArray buffer;
    bool atEnd = false;
    const auto fill = [&](qint64 keepFrom) {
        buffer.remove(0, int(keepFrom));
        const QByteArray more = file.read(kBlock);
        // A read error is not the end of the data.
        atEnd = more.isEmpty() || file.error() != QFileDevice::NoError;
        buffer.append(more);
    };
    fill(0);
    qint64 pos = 0;
    // Next line [pos, content) with its end; false at the end of the file.
    const auto nextLine = [&](qint64* contentEnd, qint64* next) {
        for (;;) {
            const char* base = buffer.constData();
            const char* nl =
                static_cast<const char*>(std::memchr(base + pos, '\n', size_t(buffer.size() - pos)));
            if (nl || atEnd) {
                if (pos >= buffer.size())
                    return false;
                const qint64 stop = nl ? nl - base : buffer.size();
                *contentEnd = stop > pos && base[stop - 1] == '\r' ? stop - 1 : stop;
                *next = nl ? stop + 1 : stop;
                return true;
            }
            fill(pos);
            pos = 0;
        }
    };
    qint64 contentEnd = 0, next = 0;
    const bool hasHeader = nextLine(&contentEnd, &next);
    const int columns =
        hasHeader ? int(readCsvHeader(buffer.mid(int(pos), int(contentEnd - pos))).titles.size()) : 0;
    if (file.error() == QFileDevice::NoError && columns != 7 && columns != 11)
        return FileOutcome::Unrecognised;
    pos = next;
    qint64 consumed = 0;
    qint64 line = 1;
    int last = -1;
    CsvRow row;
    while (file.error() == QFileDevice::NoError && nextLine(&contentEnd, &next)) {
        ++line;
        const char* base = buffer.constData();
        if (!parseCsvRow(base + pos, base + contentEnd, columns, &row)) {
            issues->drop(line);
        } else {
            const double* v = row.values;
            if (!store.appendStoredSample(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9],
                                          row.time))
                issues->drop(line);
            consumed += contentEnd - pos;
            const int before = last;
            progress(consumed, size, &last);
            if (last != before)
                store.requestRefresh();
            if (store.closing.load() || !m_running)
                break;
        }
        pos = next;
    }
    store.rebuildSummaries();
    store.requestRefresh();
    if (file.error() != QFileDevice::NoError) {
        result->reason = file.errorString();
        return FileOutcome::ReadError;
    }
    return FileOutcome::Done;
}

namespace {

// A database whose writer was killed mid-transaction has a hot journal (or a
// WAL) beside it, which only a connection that may write can roll back.
bool hasJournal(const QString& path)
{
    return QFileInfo::exists(path + QStringLiteral("-journal")) ||
           QFileInfo::exists(path + QStringLiteral("-wal"));
}

// Copies the database and its journals into `dir` for a recovery that leaves
// the original alone; the copy's path, or empty on failure.
QString copyForRecovery(const QString& path, const QTemporaryDir& dir)
{
    if (!dir.isValid())
        return {};
    const QString copy = dir.filePath(QStringLiteral("recover.sqlite3"));
    if (!copyInto(path, copy))
        return {};
    for (const char* suffix : {"-journal", "-wal"}) {
        const QString journal = path + QLatin1String(suffix);
        if (QFileInfo::exists(journal) && !copyInto(journal, copy + QLatin1String(suffix)))
            return {};
    }
    return copy;
}

QString sqliteError(sqlite3* db)
{
    return QString::fromUtf8(sqlite3_errmsg(db));
}

} // namespace

FileOutcome kvq::files::ThreadWork::readSqlite(WaveformData& store, FileJobResult* result)
{
    const QString& path = result->path;
    RowIssues* issues = &result->issues;
    // Only an existing regular file: a missing one must not be created, and
    // a FIFO would block the worker for good.
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return FileOutcome::OpenFailed;
    QString source = path;
    std::unique_ptr<QTemporaryDir> recovery;
    const bool readOnly = !hasJournal(path);
    if (!readOnly && !(info.isWritable() && QFileInfo(info.absolutePath()).isWritable())) {
        recovery = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/kvq-recover-XXXXXX"));
        source = copyForRecovery(path, *recovery);
        if (source.isEmpty())
            return FileOutcome::OpenFailed;
    }
    QSqlDatabase db = connection(QStringLiteral("readConnection"), source);
    // Read-only unless a journal must be rolled back first: a foreign file is not altered.
    db.setConnectOptions(readOnly ? QStringLiteral("QSQLITE_OPEN_READONLY") : QString());
    sqlite3* handle = db.open() ? nativeHandle(db) : nullptr;
    sqlite3_stmt* count = nullptr;
    sqlite3_stmt* rows = nullptr;
    const bool ok =
        handle && sqlite3_prepare_v2(handle, "SELECT COUNT(*) FROM data", -1, &count, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(handle, "SELECT * FROM data", -1, &rows, nullptr) == SQLITE_OK &&
        sqlite3_column_count(rows) == 11;
    const int counted = ok ? sqlite3_step(count) : SQLITE_ERROR;
    if (!ok || (counted != SQLITE_ROW && counted != SQLITE_DONE)) {
        result->reason = handle && ok ? sqliteError(handle) : QString();
        sqlite3_finalize(count);
        sqlite3_finalize(rows);
        db.close();
        return FileOutcome::OpenFailed;
    }
    const qint64 total = counted == SQLITE_ROW ? sqlite3_column_int64(count, 0) : 0;
    sqlite3_finalize(count);
    int last = -1;
    int step = SQLITE_DONE;
    for (qint64 k = 0; (step = sqlite3_step(rows)) == SQLITE_ROW; ++k) {
        double v[10];
        bool numeric = true, fits = true;
        for (int c = 0; c < 11; ++c) {
            const int kind = sqlite3_column_type(rows, c);
            numeric = numeric && (kind == SQLITE_INTEGER || kind == SQLITE_FLOAT);
            const double value = sqlite3_column_double(rows, c);
            fits = fits && (kind != SQLITE_FLOAT || (c < 10 ? fitsFloat(value) : fitsTime(value)));
            if (c < 10)
                v[c] = value;
        }
        if (!fits)
            issues->drop(k + 1);
        else if (!store.appendStoredSample(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9],
                                           sqlite3_column_int64(rows, 10)))
            issues->drop(k + 1);
        else if (!numeric) // NULL, text or a blob reads as 0, as the layout's readers always did
            issues->change(k + 1);
        progress(k, total, &last);
        if (store.closing.load() || !m_running)
            break;
    }
    const bool complete = step == SQLITE_ROW || step == SQLITE_DONE;
    if (!complete)
        result->reason = sqliteError(handle);
    sqlite3_finalize(rows);
    store.rebuildSummaries();
    db.close();
    // A damaged page ends the rows early: what was read stays, but the load
    // is not called complete.
    return complete ? FileOutcome::Done : FileOutcome::ReadError;
}
