#pragma once

// The two waveform file layouts, CSV (GB2312 or UTF-8 text) and SQLite (table "data"),
// shared by the file worker and the automatic recording: headers, rows and
// the fast paths that read and write them.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstdint>

struct sqlite3;
struct sqlite3_stmt;
class QFile;
class QIODevice;
class QSqlDatabase;

namespace kvq::files {

// The text encodings of the CSV files the program writes: GB2312, the
// layout's own, or UTF-8, which begins with a byte-order mark so that
// spreadsheet programs take it for UTF-8.
// Each writer of CSV files is told the encoding to write (GB2312 unless told).
enum class CsvEncoding { Gb2312 = 0, Utf8 = 1 };

// The header line (no line break) in the current UI language and the given
// encoding; 11 titles, or 7 for an offline record. `context` is the
// translation context.
QByteArray csvHeader(bool offline, const char* context, CsvEncoding encoding);

// A header line read back: its encoding (a UTF-8 byte-order mark, or
// non-ASCII text that is valid UTF-8, is UTF-8; anything else GB2312) and
// its titles.
struct CsvTitles {
    CsvEncoding encoding = CsvEncoding::Gb2312;
    QStringList titles;
};
CsvTitles readCsvHeader(const QByteArray& line);
// The encoding of the CSV file at `path`, from its first line (GB2312, the
// layout's own, when it cannot be read).
CsvEncoding csvFileEncoding(const QString& path);

// Appends "\r\n" and one row: values with 6 significant digits, time as an integer.
void appendCsvRow(QByteArray& out, const float (&values)[10], qint64 time, bool offline);

// One parsed data line; false when it is not a row of `columns` fields that
// all convert to finite numbers, values within single precision and the time
// within 64 bits (the line is then skipped).
struct CsvRow {
    double values[10];
    qint64 time;
};
bool parseCsvRow(const char* begin, const char* end, int columns, CsvRow* row);

// True when `value` survives the store's single precision as a finite number.
bool fitsFloat(double value);
// True when a time read as a double can be truncated to 64 bits.
bool fitsTime(double time);

// Opens `path` read-only when it is a regular file. A FIFO, a device or a
// folder is refused without blocking in open() or read(); false with errno set.
bool openRegularFile(QFile& file, const QString& path);

// Appends the bytes of the regular file `from` to the open `to`; false on a
// read or write error.
bool copyContents(const QString& from, QIODevice& to);
// A copy of `from` that appears at `to` whole or not at all, with the
// modification time of `from`; false (and nothing at `to`) when `to` exists
// already or anything fails.
bool copyWhole(const QString& from, const QString& to);

// The local time of a waveform file's first sample, whose time stamp is
// `firstTime` and the last one's `lastTime`: the layouts hold times from the
// start only. An automatic recording is named after the time its first row
// was taken ("2026-12-10 14-43-18..."), which outlives copies by any tool;
// any other file was last written when its last row was taken (saves and
// copies see to it, see stampLastRow). Invalid when neither tells.
QDateTime firstSampleTime(const QString& path, qint64 firstTime, qint64 lastTime);
// Gives the file at `path` the modification time `lastRow`, the time its last
// row was taken, so that loading it again finds its first sample's time.
bool stampLastRow(const QString& path, const QDateTime& lastRow);

// 0 (CSV) exactly when the path ends with ".csv", compared case-sensitively;
// everything else, ".CSV" included, is SQLite (1).
qint8 waveformFileType(const QString& path);

extern const char* const kCreateTable;
extern const char* const kInsertRow;

// The sqlite3 handle behind an open QSQLITE connection (null if none).
sqlite3* nativeHandle(const QSqlDatabase& db);

// A prepared INSERT bound and stepped through the C API: the driver's own
// QSqlQuery costs more than the insert itself.
class RowInserter {
public:
    explicit RowInserter(sqlite3* db);
    ~RowInserter();
    bool isValid() const { return m_stmt != nullptr; }
    bool insert(const float (&values)[10], qint64 time, bool offline);
    bool exec(const char* sql);

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

} // namespace kvq::files
