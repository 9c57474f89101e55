// Fuzz target: a waveform file opened by the file worker. The first byte
// picks the layout (even: CSV, odd: SQLite); the rest is the file. A CSV file
// gives at most one sample per line; an SQLite file whose table reads back
// that opens gives every one of its rows, or the worker must not report
// success (a table that cannot be read to its end included).
#include "files/threadwork.h"
#include "fuzzsupport.h"
#include "waveform/waveformdata.h"

#include <QObject>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sqlite3.h>

using kvq::files::ThreadWork;

namespace {

// The rows of table "data" when it has the worker's eleven columns: their
// number when all of them can be read, else -1; -2 without such a table.
qint64 readableRows(const QString& path)
{
    sqlite3* db = nullptr;
    qint64 rows = -2;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* all = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT * FROM data", -1, &all, nullptr) == SQLITE_OK &&
            sqlite3_column_count(all) == 11) {
            rows = -1;
            qint64 n = 0;
            int rc;
            while ((rc = sqlite3_step(all)) == SQLITE_ROW)
                ++n;
            if (rc == SQLITE_DONE)
                rows = n;
        }
        sqlite3_finalize(all);
    }
    sqlite3_close(db);
    return rows;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1 << 20)
        return 0;
    kvqfuzz::initQt();
    static ThreadWork* worker = new ThreadWork; // one worker serves every input, as in the program
    const bool sqlite = data[0] & 1;
    const QString path =
        kvqfuzz::scratch() + (sqlite ? QStringLiteral("/in.sqlite3") : QStringLiteral("/in.csv"));
    kvqfuzz::writeFile(path, reinterpret_cast<const char*>(data + 1), size - 1);

    kvq::waveform::WaveformData store;
    kvq::files::FileJobResult result;
    const QMetaObject::Connection ended = QObject::connect(
        worker, &ThreadWork::jobEnded, [&](const kvq::files::FileJobResult& r) { result = r; });
    // Called here rather than queued to the worker's thread: the fuzzer needs
    // the job done when the input ends.
    worker->readWaveFormFile(path, store.hold(), sqlite ? 1 : 0);
    QObject::disconnect(ended);
    const bool succeeded = result.done();
    const qint64 dropped = result.issues.dropped;

    if (sqlite) {
        const qint64 rows = readableRows(path);
        // Rows the worker drops (and says so) are the only ones that may be
        // missing from a success; a table that breaks off is no success.
        if (succeeded && store.count() + dropped != rows)
            std::abort();
    } else {
        const qint64 lines = std::count(data + 1, data + size, uint8_t('\n'));
        if (store.count() > lines || (!succeeded && store.count() != 0))
            std::abort(); // the first line is the header, and is checked before any row
    }
    return 0;
}
