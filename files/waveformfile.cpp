#include "files/waveformfile.h"

#include "base/wholefile.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QTextCodec>
#include <QVariant>

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvq::files {

const char* const kCreateTable =
    "CREATE TABLE IF NOT EXISTS data (voltage REAL NOT NULL,electric REAL NOT NULL,"
    "power REAL NOT NULL,dup REAL NOT NULL,ddown REAL NOT NULL,c1 REAL NOT NULL,"
    "c2 REAL NOT NULL,resistor REAL NOT NULL,energy REAL NOT NULL,"
    "capacity REAL NOT NULL,time INTEGER NOT NULL)";
const char* const kInsertRow =
    "INSERT INTO data (voltage,electric,power,dup,ddown,c1,c2,resistor,energy,capacity,"
    "time) VALUES (?,?,?,?,?,?,?,?,?,?,?)";

namespace {

// Titles in column order; QT_TRANSLATE_NOOP under both contexts so lupdate sees them.
const char* const kTitles[11] = {
    QT_TRANSLATE_NOOP("ThreadWork", "电压(V)"),  QT_TRANSLATE_NOOP("ThreadWork", "电流(A)"),
    QT_TRANSLATE_NOOP("ThreadWork", "功率(W)"),  QT_TRANSLATE_NOOP("ThreadWork", "D+(V)"),
    QT_TRANSLATE_NOOP("ThreadWork", "D-(V)"),    QT_TRANSLATE_NOOP("ThreadWork", "C1(V)"),
    QT_TRANSLATE_NOOP("ThreadWork", "C2(V)"),    QT_TRANSLATE_NOOP("ThreadWork", "电阻(R)"),
    QT_TRANSLATE_NOOP("ThreadWork", "能量(Wh)"), QT_TRANSLATE_NOOP("ThreadWork", "容量(Ah)"),
    QT_TRANSLATE_NOOP("ThreadWork", "时间(ms)"),
};
[[maybe_unused]] const char* const kAutoSaveTitles[11] = {
    QT_TRANSLATE_NOOP("WaveformData", "电压(V)"),  QT_TRANSLATE_NOOP("WaveformData", "电流(A)"),
    QT_TRANSLATE_NOOP("WaveformData", "功率(W)"),  QT_TRANSLATE_NOOP("WaveformData", "D+(V)"),
    QT_TRANSLATE_NOOP("WaveformData", "D-(V)"),    QT_TRANSLATE_NOOP("WaveformData", "C1(V)"),
    QT_TRANSLATE_NOOP("WaveformData", "C2(V)"),    QT_TRANSLATE_NOOP("WaveformData", "电阻(R)"),
    QT_TRANSLATE_NOOP("WaveformData", "能量(Wh)"), QT_TRANSLATE_NOOP("WaveformData", "容量(Ah)"),
    QT_TRANSLATE_NOOP("WaveformData", "时间(ms)"),
};

bool isLine(int column)
{
    return column >= 3 && column <= 6;
}

} // namespace

namespace {

const char kUtf8Bom[] = "\xEF\xBB\xBF";

} // namespace

QByteArray csvHeader(bool offline, const char* context, CsvEncoding encoding)
{
    QStringList titles;
    for (int c = 0; c < 11; ++c)
        if (!(offline && isLine(c)))
            titles << QCoreApplication::translate(context, kTitles[c]);
    const QString header = titles.join(QLatin1Char(','));
    if (encoding == CsvEncoding::Utf8)
        return QByteArray(kUtf8Bom) + header.toUtf8();
    QTextCodec* codec = QTextCodec::codecForName("GB2312");
    return codec ? codec->fromUnicode(header) : header.toUtf8();
}

CsvTitles readCsvHeader(const QByteArray& line)
{
    CsvTitles read;
    QString text;
    if (line.startsWith(kUtf8Bom)) {
        read.encoding = CsvEncoding::Utf8;
        text = QString::fromUtf8(line.constData() + 3, line.size() - 3);
    } else {
        // Plain ASCII reads the same either way and is what a GB2312 file
        // with English titles holds.
        const bool ascii = std::all_of(line.begin(), line.end(), [](char c) { return uchar(c) < 0x80; });
        QTextCodec::ConverterState state;
        text = QTextCodec::codecForName("UTF-8")->toUnicode(line.constData(), line.size(), &state);
        if (!ascii && state.invalidChars == 0 && state.remainingChars == 0)
            read.encoding = CsvEncoding::Utf8;
        else if (QTextCodec* gb = QTextCodec::codecForName("GB2312"); gb && !ascii)
            text = gb->toUnicode(line);
    }
    // Neither encoding has a comma inside another character: the count is the bytes' own.
    read.titles = text.split(QLatin1Char(','));
    return read;
}

CsvEncoding csvFileEncoding(const QString& path)
{
    QFile file;
    if (!openRegularFile(file, path))
        return CsvEncoding::Gb2312;
    QByteArray head = file.read(64 << 10);
    const int end = head.indexOf('\n');
    if (end >= 0)
        head.truncate(end);
    return readCsvHeader(head).encoding;
}

void appendCsvRow(QByteArray& out, const float (&values)[10], qint64 time, bool offline)
{
    char buffer[256];
    char* p = buffer;
    *p++ = '\r';
    *p++ = '\n';
    for (int c = 0; c < 10; ++c) {
        if (offline && isLine(c))
            continue;
        // The same text as printf("%.6g"): shortest of fixed and exponent, no trailing zeros.
        p = std::to_chars(p, buffer + sizeof(buffer), double(values[c]), std::chars_format::general, 6).ptr;
        *p++ = ',';
    }
    p = std::to_chars(p, buffer + sizeof(buffer), time).ptr;
    out.append(buffer, int(p - buffer));
}

bool fitsFloat(double value)
{
    return std::isfinite(value) && std::fabs(value) <= double(FLT_MAX);
}

bool fitsTime(double time)
{
    // 2^63 itself does not fit; everything below it truncates to a valid value.
    constexpr double kLimit = 9223372036854775808.0;
    return time > -kLimit && time < kLimit;
}

bool openRegularFile(QFile& file, const QString& path)
{
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        errno = EIO;
        return false;
    }
    return true;
}

bool copyContents(const QString& from, QIODevice& to)
{
    QFile in;
    if (!openRegularFile(in, from))
        return false;
    for (;;) {
        const QByteArray block = in.read(4 << 20);
        if (in.error() != QFileDevice::NoError)
            return false;
        if (block.isEmpty())
            return true;
        if (to.write(block) != block.size())
            return false;
    }
}

bool copyWhole(const QString& from, const QString& to)
{
    if (QFileInfo::exists(to))
        return false;
    WholeFile out(to);
    if (!out.open() || !copyContents(from, *out.device()) || !out.commit())
        return false;
    // A copy of a recording keeps the time of its last row, as the original has it.
    stampLastRow(to, QFileInfo(from).lastModified());
    return true;
}

namespace {
// Times beyond a thousand years from a file are not taken for a date.
constexpr qint64 kLongestSpanMs = 1000LL * 366 * 24 * 3600 * 1000;
} // namespace

QDateTime firstSampleTime(const QString& path, qint64 firstTime, qint64 lastTime)
{
    if (firstTime < -kLongestSpanMs || firstTime > kLongestSpanMs || lastTime < firstTime ||
        lastTime - firstTime > kLongestSpanMs)
        return {};
    const QFileInfo info(path);
    const QDateTime named =
        QDateTime::fromString(info.fileName().left(19), QStringLiteral("yyyy-MM-dd hh-mm-ss"));
    if (named.isValid())
        return named;
    const QDateTime changed = info.lastModified();
    return changed.isValid() ? changed.addMSecs(firstTime - lastTime) : QDateTime();
}

bool stampLastRow(const QString& path, const QDateTime& lastRow)
{
    if (!lastRow.isValid())
        return false;
    const qint64 ms = lastRow.toMSecsSinceEpoch();
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT; // the access time stays
    times[1].tv_sec = time_t(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
    times[1].tv_nsec = long((ms % 1000 + 1000) % 1000) * 1000000L;
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

qint8 waveformFileType(const QString& path)
{
    return path.endsWith(QLatin1String(".csv")) ? 0 : 1;
}

bool parseCsvRow(const char* begin, const char* end, int columns, CsvRow* row)
{
    double fields[11];
    int n = 0;
    const char* p = begin;
    for (;;) {
        const char* comma = p;
        while (comma < end && *comma != ',')
            ++comma;
        if (n == columns || comma == p)
            return false; // too many fields, or an empty one
        // from_chars takes no leading '+' nor blanks; neither does a file we wrote.
        const auto [stop, error] = std::from_chars(p, comma, fields[n], std::chars_format::general);
        if (error != std::errc() || stop != comma || !fitsFloat(fields[n]))
            return false;
        ++n;
        if (comma == end)
            break;
        p = comma + 1;
    }
    if (n != columns || !fitsTime(fields[n - 1]))
        return false;
    if (columns == 11) {
        for (int c = 0; c < 10; ++c)
            row->values[c] = fields[c];
        row->time = qint64(fields[10]);
    } else {
        // voltage, current, power, resistance, energy, capacity, time
        const int to[6] = {0, 1, 2, 7, 8, 9};
        for (double& v : row->values)
            v = 0;
        for (int c = 0; c < 6; ++c)
            row->values[to[c]] = fields[c];
        row->time = qint64(fields[6]);
    }
    return true;
}

sqlite3* nativeHandle(const QSqlDatabase& db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(handle.data());
}

RowInserter::RowInserter(sqlite3* db) : m_db(db)
{
    if (db && sqlite3_prepare_v2(db, kInsertRow, -1, &m_stmt, nullptr) != SQLITE_OK)
        m_stmt = nullptr;
}

RowInserter::~RowInserter()
{
    sqlite3_finalize(m_stmt);
}

bool RowInserter::insert(const float (&values)[10], qint64 time, bool offline)
{
    for (int c = 0; c < 10; ++c) {
        if (offline && isLine(c))
            sqlite3_bind_int(m_stmt, c + 1, 0);
        else
            sqlite3_bind_double(m_stmt, c + 1, double(values[c]));
    }
    sqlite3_bind_int64(m_stmt, 11, time);
    const bool done = sqlite3_step(m_stmt) == SQLITE_DONE;
    sqlite3_reset(m_stmt);
    return done;
}

bool RowInserter::exec(const char* sql)
{
    return m_db && sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

} // namespace kvq::files
