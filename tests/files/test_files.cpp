#include "base/platform/platform.h"
#include "filejob.h"
#include "files/autosave.h"
#include "files/threadwork.h"
#include "files/waveformfile.h"
#include "testsupport.h"
#include "waveform/waveformdata.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextCodec>

#include <gtest/gtest.h>

#include <QFileInfo>
#include <csignal>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <memory>

using kvq::files::ThreadWork;

using namespace kvq::waveform;
using namespace kvq::files;

namespace {

std::unique_ptr<WaveformData> liveStore(int samples, bool offline = false)
{
    auto s = std::make_unique<WaveformData>();
    s->setRate(1000);
    s->setLastTime(-1);
    if (offline) {
        s->setOffline(true, 1000, 0);
        s->setLastTime(-1000);
    }
    for (int i = 0; i < samples; ++i) {
        if (offline)
            s->appendVoltageCurrent(5.0f + float(i % 7) * 0.125f, 1.5f);
        else
            s->appendSample(5.0f + float(i % 7) * 0.125f, 1.5f, 0.6f, 0.59f, 1.68f, 0.01f);
    }
    return s;
}

// One file worker; each run waits for its job's end and returns how it ended.
struct Worker {
    ThreadWork work;
    int progress = 0;     // progress signals of the last job
    FileJobResult result; // of the last job
    FileOutcome run(bool save, const QString& path, WaveformData* store, qint8 kind)
    {
        const kvqtest::FileJob job = kvqtest::runFileJob(work, save, path, store, kind);
        progress = job.progress;
        result = job.result;
        EXPECT_TRUE(job.ended);
        return job.result.outcome;
    }
};

// A live store of `samples` saved to `path`.
std::unique_ptr<WaveformData> savedStore(const QString& path, int samples, qint8 type,
                                         CsvEncoding encoding = CsvEncoding::Gb2312)
{
    auto store = liveStore(samples);
    Worker w;
    w.work.setCsvEncoding(encoding);
    EXPECT_EQ(w.run(true, path, store.get(), type), FileOutcome::Done);
    return store;
}

std::vector<float> column(const WaveformData& s, int c)
{
    return std::vector<float>(s.values(c), s.values(c) + s.channelCount(c));
}

} // namespace

TEST(WaveformFiles, CsvBytesAreExact)
{
    QTemporaryDir tmp;
    auto store = liveStore(2);
    Worker w;
    EXPECT_EQ(w.run(true, tmp.path() + "/a.csv", store.get(), 0), FileOutcome::Done);
    const QByteArray expected = QByteArray::fromHex("b5e7d1b9285629") // 电压(V) in GB2312
                                    .append(",") +
                                QByteArray();
    const QByteArray bytes = kvqtest::readAll(tmp.path() + "/a.csv");
    EXPECT_TRUE(bytes.startsWith(expected)) << bytes.left(40).toHex().toStdString();
    const QList<QByteArray> lines = bytes.split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith(",\xca\xb1\xbc\xe4(ms)\r")); // header, then CR LF before each row
    EXPECT_EQ(lines[1], QByteArray("5,1.5,7.5,0.6,0.59,1.68,0.01,3.33333,2.08333e-06,4.16667e-07,0\r"));
    EXPECT_EQ(lines[2], QByteArray("5.125,1.5,7.6875,0.6,0.59,1.68,0.01,3.41667,4.21875e-06,8.33333e-07,1"));
}

TEST(WaveformFiles, RoundTripsInBothLayouts)
{
    const struct {
        const char* name;
        const char* file;
        qint8 type;
        bool offline;
    } cases[] = {{"CSV", "r.csv", 0, false},
                 {"SQLite", "r.sqlite3", 1, false},
                 {"CSV offline, 7 columns", "o.csv", 0, true},
                 {"SQLite offline", "o.sqlite3", 1, true}};
    for (const auto& c : cases) {
        QTemporaryDir tmp;
        auto store = liveStore(1234, c.offline);
        Worker w;
        const QString path = tmp.path() + "/" + c.file;
        EXPECT_EQ(w.run(true, path, store.get(), c.type), FileOutcome::Done) << c.name;
        EXPECT_LE(w.progress, 102) << c.name; // at most once per whole percent
        WaveformData loaded;
        QSignalSpy changed(&loaded, &WaveformData::waveformDataChanged);
        Worker r;
        EXPECT_EQ(r.run(false, path, &loaded, c.type), FileOutcome::Done) << c.name;
        // Views and the point count learn of the loaded samples.
        EXPECT_GE(changed.count(), 1) << c.name;
        EXPECT_LE(r.progress, 102) << c.name;
        ASSERT_EQ(loaded.count(), 1234) << c.name;
        for (int ch : {Voltage, Current, Power, Resistance, Energy}) {
            const std::vector<float> got = column(loaded, ch), want = column(*store, ch);
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < got.size(); ++i) {
                if (c.type == 1) // SQLite keeps every bit; CSV has 6 significant digits
                    ASSERT_EQ(got[i], want[i]) << c.name << " channel " << ch << " row " << i;
                else
                    ASSERT_NEAR(got[i], want[i], 1e-5 * std::fabs(want[i])) << c.name << " channel " << ch;
            }
        }
        EXPECT_EQ(loaded.times()[1233], store->times()[1233]) << c.name;
        EXPECT_FLOAT_EQ(loaded.values(DPlus)[5], c.offline ? 0.0f : 0.6f) << c.name;
        EXPECT_EQ(loaded.summary(Voltage).mins[0].size(), 2u) << c.name; // summaries rebuilt
    }
}

TEST(WaveformFiles, BadCsvInput)
{
    const QByteArray header = "a,b,c,d,e,f,g,h,i,j,k";
    const struct {
        const char* name;
        QByteArray content;
        FileOutcome outcome;
        std::vector<qint64> times;
    } cases[] = {
        {"empty file", "", FileOutcome::Unrecognised, {}},
        {"8 columns", "a,b,c,d,e,f,g,h\r\n1,2,3,4,5,6,7,8", FileOutcome::Unrecognised, {}},
        {"bad rows skipped",
         header + "\r\n1,1,1,0,0,0,0,1,0,0,0\r\n1,,1,0,0,0,0,1,0,0,1\r\nx,1,1,0,0,0,0,1,0,0,2"
                  "\r\nnan,1,1,0,0,0,0,1,0,0,3\r\n1,1,1,0,0,0,0,1,0,0\r\n1,1,1,0,0,0,0,1,0,0,5,6"
                  "\r\n1,1,1,0,0,0,0,1,0,0,7",
         FileOutcome::Done,
         {0, 7}},
        {"time going back is dropped",
         header + "\n1,1,1,0,0,0,0,1,0,0,10\n1,1,1,0,0,0,0,1,0,0,5\n1,1,1,0,0,0,0,1,0,0,10",
         FileOutcome::Done,
         {10, 10}},
        {"truncated last line",
         header + "\r\n1,1,1,0,0,0,0,1,0,0,0\r\n1,1,1,0,0,0,0,1,0",
         FileOutcome::Done,
         {0}},
        {"7 columns, fractional time truncated",
         "a,b,c,d,e,f,g\r\n5,1,5,5,0,0,12.9",
         FileOutcome::Done,
         {12}},
    };
    for (const auto& c : cases) {
        QTemporaryDir tmp;
        ASSERT_TRUE(kvqtest::writeAll(tmp.path() + "/f.csv", c.content));
        WaveformData store;
        Worker w;
        EXPECT_EQ(w.run(false, tmp.path() + "/f.csv", &store, 0), c.outcome) << c.name;
        EXPECT_EQ(std::vector<qint64>(store.times(), store.times() + store.count()), c.times) << c.name;
    }
    WaveformData store;
    Worker w;
    EXPECT_EQ(w.run(false, "/nonexistent/f.csv", &store, 0), FileOutcome::OpenFailed);
    EXPECT_EQ(ThreadWork::logLines(w.result).value(0).text,
              QStringLiteral("打开文件失败：/nonexistent/f.csv"));
}

TEST(WaveformFiles, BadSqliteInput)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(kvqtest::writeAll(tmp.path() + "/text.sqlite3", "this is not a database at all"));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "fixture");
        db.setDatabaseName(tmp.path() + "/other.sqlite3");
        ASSERT_TRUE(db.open());
        QSqlQuery(db).exec("CREATE TABLE other (x REAL)");
        db.setDatabaseName(tmp.path() + "/narrow.sqlite3");
        db.close();
        ASSERT_TRUE(db.open());
        QSqlQuery(db).exec("CREATE TABLE data (voltage REAL, time INTEGER)");
        db.close();
    }
    QSqlDatabase::removeDatabase("fixture");
    for (const char* file : {"text.sqlite3", "other.sqlite3", "narrow.sqlite3", "missing.sqlite3"}) {
        WaveformData store;
        Worker w;
        const QString path = tmp.path() + "/" + file;
        EXPECT_EQ(w.run(false, path, &store, 1), FileOutcome::OpenFailed) << file;
        EXPECT_EQ(store.count(), 0) << file;
    }
    EXPECT_FALSE(QFile::exists(tmp.path() + "/missing.sqlite3")); // reading never creates a file
}

TEST(WaveformFiles, SavingToAnExistingDatabaseAppends)
{
    QTemporaryDir tmp;
    auto store = liveStore(10);
    Worker w;
    const QString path = tmp.path() + "/twice.sqlite3";
    w.run(true, path, store.get(), 1);
    w.run(true, path, store.get(), 1);
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "count");
    db.setDatabaseName(path);
    ASSERT_TRUE(db.open());
    QSqlQuery q(db);
    ASSERT_TRUE(q.exec("SELECT COUNT(*) FROM data") && q.next());
    EXPECT_EQ(q.value(0).toInt(), 20);
    q.finish();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("count");
}

TEST(WaveformFiles, StoppedSaveLeavesALoadablePrefix)
{
    QTemporaryDir tmp;
    auto store = liveStore(400000);
    for (qint8 type : {qint8(0), qint8(1)}) {
        Worker w;
        const QString path = tmp.path() + (type ? "/stop.sqlite3" : "/stop.csv");
        QObject::connect(
            &w.work, &ThreadWork::sendThreadProgress, &w.work,
            [&w](double p) {
                if (p >= 0.05)
                    w.work.stop();
            },
            Qt::DirectConnection);
        EXPECT_EQ(w.run(true, path, store.get(), type), FileOutcome::Stopped);
        WaveformData loaded;
        Worker r;
        EXPECT_EQ(r.run(false, path, &loaded, type), FileOutcome::Done);
        EXPECT_GT(loaded.count(), 0);
        EXPECT_LT(loaded.count(), 400000 / 10);
        EXPECT_EQ(loaded.times()[loaded.count() - 1], loaded.count() - 1); // a prefix, row for row
    }
}

TEST(AutoSave, RecordsEverySampleInBothLayouts)
{
    for (int type : {0, 1}) {
        QTemporaryDir tmp;
        auto store = std::make_unique<WaveformData>(type);
        store->setRate(1000);
        store->setLastTime(-1);
        QSignalSpy log(store.get(), &WaveformData::sendSegmentLog);
        ASSERT_TRUE(openAutoSaveFile(*store, tmp.path() + "/auto/./x/..", "2026-12-10 10-00-00", true));
        const QString file = tmp.path() + "/auto/2026-12-10 10-00-00" + (type ? ".sqlite3" : ".csv");
        EXPECT_EQ(log.last().at(0).toString(),
                  QStringLiteral("自动保存文件：2026-12-10 10-00-00") + (type ? ".sqlite3" : ".csv"));
        for (int i = 0; i < 5000; ++i) {
            store->appendSample(5.0f + float(i % 3), 1.0f, 0, 0, 0, 0);
            if (i % 700 == 0)
                store->flushAutoSave(); // batches, as the refresh timer makes them
        }
        store->clearData(); // flushes, and the recording continues with later times
        for (int i = 0; i < 10; ++i)
            store->appendSample(7.0f, 1.0f, 0, 0, 0, 0);
        const AutoSaveEnd end = closeAutoSaveFile(*store);
        EXPECT_FALSE(end.failed);
        EXPECT_EQ(end.rowsInFile, 5010);
        EXPECT_EQ(log.last().at(0).toString(), QStringLiteral("自动保存文件完成。")); // the panel's line

        WaveformData loaded;
        Worker w;
        EXPECT_EQ(w.run(false, file, &loaded, qint8(type)), FileOutcome::Done);
        ASSERT_EQ(loaded.count(), 5010) << type;
        for (qint64 i = 0; i < 5000; ++i) {
            ASSERT_EQ(loaded.times()[i], i);
            ASSERT_EQ(loaded.values(Voltage)[i], 5.0f + float(i % 3));
        }
        EXPECT_EQ(loaded.times()[5000], 4999 + 1); // after the clear: offset by the last time
        EXPECT_EQ(loaded.times()[5009], 4999 + 10);
    }
}

TEST(AutoSave, RefusedForOfflineRecordsAndUnusableFolders)
{
    auto offline = liveStore(0, true);
    EXPECT_FALSE(openAutoSaveFile(*offline, QDir::tempPath(), "x", true));
    auto live = liveStore(0);
    EXPECT_FALSE(openAutoSaveFile(*live, "/dev/null/auto", "x", true));
    EXPECT_FALSE(openAutoSaveFile(*live, "", "x", true));
    EXPECT_TRUE(openAutoSaveFile(*live, "/dev/null/auto", "x", false)); // off: nothing to create
}

TEST(AutoSave, RollingModeWritesEverySampleOnce)
{
    QTemporaryDir tmp;
    auto store = liveStore(0);
    ASSERT_TRUE(openAutoSaveFile(*store, tmp.path(), "roll", true));
    kvq::platform::setAvailableMemoryOverride(100LL << 20);
    for (int i = 0; i < 6000; ++i) {
        store->appendSample(5.0f, 1.0f, 0, 0, 0, 0);
        if (i % 1000 == 999)
            store->flushAutoSave();
    }
    kvq::platform::setAvailableMemoryOverride(-1);
    EXPECT_TRUE(store->isRolling());
    EXPECT_LT(store->count(), 6000);
    closeAutoSaveFile(*store);
    WaveformData loaded;
    Worker w;
    w.run(false, tmp.path() + "/roll.csv", &loaded, 0);
    ASSERT_EQ(loaded.count(), 6000);
    for (qint64 i = 0; i < 6000; ++i)
        ASSERT_EQ(loaded.times()[i], i);
}

// A full disk (here: a file size limit) stops the recording with one message;
// acquisition goes on, the file ends at its last complete row or commit, and
// nothing claims the recording was completed.
TEST(AutoSave, WriteFailureStopsTheRecordingOnce)
{
    for (int type : {0, 1}) {
        SCOPED_TRACE(type);
        QTemporaryDir tmp;
        auto store = std::make_unique<WaveformData>(type);
        store->setRate(1000);
        store->setLastTime(-1);
        QSignalSpy log(store.get(), &WaveformData::sendSegmentLog);
        QSignalSpy failed(store.get(), &WaveformData::autoSaveFailed);
        ASSERT_TRUE(openAutoSaveFile(*store, tmp.path(), "full", true));
        for (int i = 0; i < 1000; ++i)
            store->appendSample(5.0f, 1.0f, 0, 0, 0, 0);
        store->flushAutoSave();
        const QString path = tmp.path() + (type ? "/full.sqlite3" : "/full.csv");
        const qint64 good = QFileInfo(path).size();
        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        small.rlim_cur = rlim_t(good + 100);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 1000; ++i)
                store->appendSample(5.0f, 1.0f, 0, 0, 0, 0);
            store->flushAutoSave();
        }
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
        int errors = 0;
        for (const auto& entry : log)
            errors += entry.at(1).toInt() == 0;
        EXPECT_EQ(errors, 1);
        EXPECT_EQ(failed.count(), 1);
        EXPECT_EQ(store->count(), 4000);       // acquisition went on
        EXPECT_TRUE(store->csvPath.isEmpty()); // the file no longer stands in for the store
        const AutoSaveEnd end = closeAutoSaveFile(*store);
        EXPECT_TRUE(end.failed);
        EXPECT_EQ(end.rowsInFile, 1000);
        EXPECT_NE(log.last().at(0).toString(), QStringLiteral("自动保存文件完成。"));
        if (type == 0) {
            EXPECT_EQ(QFileInfo(path).size(), good); // cut back to the last complete row
        }
        WaveformData loaded;
        Worker w;
        EXPECT_EQ(w.run(false, path, &loaded, qint8(type)), FileOutcome::Done);
        ASSERT_EQ(loaded.count(), end.rowsInFile);
        for (qint64 i = 0; i < loaded.count(); ++i)
            ASSERT_EQ(loaded.times()[i], i);
    }
}

// A store's first recording holds it from its first sample; auto-save turned
// off and on again starts the new file with the samples after it, in both layouts.
TEST(AutoSave, ReopenedRecordingStartsWithNewSamples)
{
    for (int type : {0, 1}) {
        SCOPED_TRACE(type);
        QTemporaryDir tmp;
        auto store = std::make_unique<WaveformData>(type);
        store->setRate(1000);
        store->setLastTime(-1);
        for (int i = 0; i < 50; ++i) // before the first recording: it holds them too
            store->appendSample(4.0f, 1.0f, 0, 0, 0, 0);
        ASSERT_TRUE(openAutoSaveFile(*store, tmp.path(), "first", true));
        for (int i = 0; i < 950; ++i)
            store->appendSample(5.0f, 1.0f, 0, 0, 0, 0);
        EXPECT_EQ(closeAutoSaveFile(*store).rowsInFile, 1000);
        for (int i = 0; i < 500; ++i) // while auto-save is off
            store->appendSample(6.0f, 1.0f, 0, 0, 0, 0);
        ASSERT_TRUE(openAutoSaveFile(*store, tmp.path(), "second", true));
        EXPECT_TRUE(type != 0 || store->csvPath.isEmpty()); // not a copy of the whole store
        for (int i = 0; i < 200; ++i)
            store->appendSample(7.0f, 1.0f, 0, 0, 0, 0);
        EXPECT_EQ(closeAutoSaveFile(*store).rowsInFile, 200);
        WaveformData loaded;
        Worker w;
        w.run(false, tmp.path() + (type ? "/second.sqlite3" : "/second.csv"), &loaded, qint8(type));
        ASSERT_EQ(loaded.count(), 200);
        EXPECT_EQ(loaded.times()[0], 1500);
        EXPECT_EQ(loaded.values(Voltage)[0], 7.0f);
    }
}

// Every SQLite save and recording gives its file back.
TEST(WaveformFiles, SqliteSavesReleaseTheirFiles)
{
    const auto openFiles = [] { return QDir("/proc/self/fd").entryList(QDir::Files | QDir::System).size(); };
    QTemporaryDir tmp;
    auto store = liveStore(20);
    Worker w;
    w.run(true, tmp.path() + "/warm.sqlite3", store.get(), 1);
    const int before = openFiles();
    for (int i = 0; i < 300; ++i)
        w.run(true, tmp.path() + QStringLiteral("/s%1.sqlite3").arg(i % 3), store.get(), 1);
    for (int i = 0; i < 30; ++i) {
        auto rec = std::make_unique<WaveformData>(1);
        ASSERT_TRUE(openAutoSaveFile(*rec, tmp.path(), QStringLiteral("a%1").arg(i), true));
        closeAutoSaveFile(*rec);
    }
    EXPECT_LE(openFiles(), before + 2);
}

namespace {

// A load: how it ended, every log line it makes and the counts of its warnings.
struct Load {
    FileOutcome outcome = FileOutcome::NoStore;
    QString reason;
    QStringList logs;
    QList<int> states;
    qint64 dropped = 0;
    qint64 changed = 0;
};

Load loadAll(const QString& path, WaveformData* store, qint8 type)
{
    ThreadWork worker;
    const kvqtest::FileJob job = kvqtest::runFileJob(worker, false, path, store, type);
    EXPECT_TRUE(job.ended);
    Load load;
    load.outcome = job.result.outcome;
    load.reason = job.result.reason;
    for (const FileLogLine& line : ThreadWork::logLines(job.result)) {
        load.logs << line.text;
        load.states << line.state;
    }
    load.dropped = job.result.issues.dropped;
    load.changed = job.result.issues.changed;
    return load;
}

std::vector<qint64> timesOf(const WaveformData& s)
{
    return std::vector<qint64>(s.times(), s.times() + s.count());
}

// Runs SQL on a database file through the C library (no Qt connection to clean up).
bool execSql(const QString& path, const QByteArray& sql)
{
    sqlite3* db = nullptr;
    const bool ok = sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK &&
                    sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

} // namespace

// Rows a load cannot take as they are: the rules of the layouts still apply
// (a malformed CSV line is skipped, a time earlier than the last is dropped,
// an SQLite value that is no number reads as 0), but each load says how many
// rows were dropped or changed and where the first one is.
TEST(WaveformFiles, DroppedAndChangedRowsAreReported)
{
    const struct {
        const char* name;
        const char* csv;    // the middle CSV line; null: no CSV case
        const char* sqlite; // the middle row's VALUES; null: no SQLite case
        bool sqliteDropped; // else changed: kept, the value read as 0 (a CSV line is always dropped)
    } cases[] = {
        {"time going back", "1,1,1,0,0,0,0,1,0,0,-1", "1,1,1,0,0,0,0,1,0,0,-1", true},
        {"negative time first", nullptr, nullptr, true}, // below, as the first row
        {"unreadable number", "1,x,1,0,0,0,0,1,0,0,5", "1,'x',1,0,0,0,0,1,0,0,5", false},
        {"empty field / NULL", "1,,1,0,0,0,0,1,0,0,5", "1,NULL,1,0,0,0,0,1,0,0,5", false},
        {"beyond single precision", "1,1e39,1,0,0,0,0,1,0,0,5", "1,1e39,1,0,0,0,0,1,0,0,5", true},
        {"infinite", "1,inf,1,0,0,0,0,1,0,0,5", "1,9e999,1,0,0,0,0,1,0,0,5", true},
        {"time beyond 64 bits", "1,1,1,0,0,0,0,1,0,0,1e19", "1,1,1,0,0,0,0,1,0,0,1e19", true},
        {"wrong field count", "1,1,1,0,0,0,0,1,0,5", nullptr, true},
    };
    for (const auto& c : cases) {
        for (qint8 type : {qint8(0), qint8(1)}) {
            const bool negativeFirst = QByteArray(c.name) == "negative time first";
            const char* middle = type == 0 ? c.csv : c.sqlite;
            if (!middle && !negativeFirst)
                continue;
            const bool dropped = type == 0 || c.sqliteDropped;
            SCOPED_TRACE(std::string(c.name) + (type ? " (SQLite)" : " (CSV)"));
            QTemporaryDir tmp;
            const QString path = tmp.path() + (type ? "/f.sqlite3" : "/f.csv");
            // Good row, the bad one, good row; a negative first time comes first.
            QList<QByteArray> rows = {"1,1,1,0,0,0,0,1,0,0,0", middle ? middle : "",
                                      "1,1,1,0,0,0,0,1,0,0,10"};
            if (negativeFirst)
                rows = {"1,1,1,0,0,0,0,1,0,0,-5", "1,1,1,0,0,0,0,1,0,0,0", "1,1,1,0,0,0,0,1,0,0,10"};
            if (type == 0) {
                ASSERT_TRUE(kvqtest::writeAll(path, "a,b,c,d,e,f,g,h,i,j,k\r\n" + rows.join("\r\n")));
            } else {
                // A table of another writer: the same columns without their NOT NULL.
                QByteArray sql = QByteArray(kCreateTable).replace(" NOT NULL", "") + ";";
                for (const QByteArray& r : rows)
                    sql += "INSERT INTO data VALUES (" + r + ");";
                ASSERT_TRUE(execSql(path, sql));
            }
            // The first bad row: line 3 of the CSV (after header and a good
            // row) or row 2 of the table; the negative first time is line 2 / row 1.
            const qint64 first = (negativeFirst ? 1 : 2) + (type == 0 ? 1 : 0);
            WaveformData store;
            const Load load = loadAll(path, &store, type);
            EXPECT_EQ(load.outcome, FileOutcome::Done);
            EXPECT_EQ(load.dropped, dropped ? 1 : 0);
            EXPECT_EQ(load.changed, dropped ? 0 : 1);
            ASSERT_EQ(load.logs.size(), 2) << load.logs.join(" | ").toStdString();
            EXPECT_EQ(load.states[0], 0); // shown as a failure
            EXPECT_TRUE(load.logs[0].contains(QStringLiteral("1 行")) &&
                        load.logs[0].contains(QStringLiteral("第 %1 行").arg(first)))
                << load.logs[0].toStdString();
            if (dropped) {
                EXPECT_EQ(timesOf(store), (std::vector<qint64>{0, 10}));
            } else {
                EXPECT_EQ(timesOf(store), (std::vector<qint64>{0, 5, 10}));
                EXPECT_EQ(store.values(Current)[1], 0.0f);
            }
        }
    }
    // A clean file says nothing more than its success.
    QTemporaryDir tmp;
    auto clean = liveStore(30);
    Worker w;
    w.run(true, tmp.path() + "/ok.csv", clean.get(), 0);
    WaveformData store;
    const Load load = loadAll(tmp.path() + "/ok.csv", &store, 0);
    EXPECT_EQ(load.outcome, FileOutcome::Done);
    EXPECT_EQ(load.logs, QStringList{QStringLiteral("打开文件成功。")});
    EXPECT_EQ(load.dropped + load.changed, 0);
}

// A damaged page ends the rows early: the load says so instead of taking
// the damage for the end of the data.
TEST(WaveformFiles, ADamagedDatabaseIsAReadError)
{
    QTemporaryDir tmp;
    const QString path = tmp.path() + "/damaged.sqlite3";
    savedStore(path, 20000, 1);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const qint64 pages = file.size() / 4096;
    ASSERT_GT(pages, 20);
    // A page of the table's leaves half way through: its header no longer says what it is.
    ASSERT_TRUE(file.seek(pages / 2 * 4096));
    ASSERT_EQ(file.write(QByteArray(16, '\xff')), 16);
    file.close();
    WaveformData loaded;
    const Load load = loadAll(path, &loaded, 1);
    // Found while counting the rows or while reading them: an error either way.
    EXPECT_TRUE(load.outcome == FileOutcome::OpenFailed || load.outcome == FileOutcome::ReadError);
    EXPECT_TRUE(load.reason.contains("malformed")) << load.reason.toStdString();
    ASSERT_FALSE(load.logs.isEmpty());
    EXPECT_TRUE(load.logs.last().contains(path) && load.logs.last().contains("malformed"))
        << load.logs.last().toStdString();
    EXPECT_EQ(load.states.last(), 0);
    EXPECT_LT(loaded.count(), 20000);
}

// A database whose writer died mid-transaction (here: copied with its
// journal while a transaction that spilled into the file was open) loads
// every committed row: SQLite rolls the journal back, in place when the
// file may be written, else in a copy.
TEST(WaveformFiles, AnInterruptedWriterIsRecovered)
{
    QTemporaryDir tmp;
    const QString live = tmp.path() + "/live.sqlite3";
    const auto store = savedStore(live, 3000, 1);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(live).constData(), &db), SQLITE_OK);
    // A tiny cache makes the open transaction write its pages into the file.
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA cache_size=2; BEGIN; DELETE FROM data WHERE time % 2 = 0;"
                           "UPDATE data SET voltage = -1;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_TRUE(QFileInfo::exists(live + "-journal"));
    const QString ro = tmp.path() + "/ro";
    // Root writes whatever the permissions say: a small file system mounted
    // read-only stands in for a folder it may not write.
    ASSERT_TRUE(QDir().mkpath(ro));
    const bool mounted =
        ::geteuid() == 0 && ::mount("tmpfs", QFile::encodeName(ro).constData(), "tmpfs", 0, "size=4m") == 0;
    for (const char* name : {"/rw", "/ro"}) {
        ASSERT_TRUE(QDir().mkpath(tmp.path() + name));
        ASSERT_TRUE(QFile::copy(live, tmp.path() + name + "/x.sqlite3"));
        ASSERT_TRUE(QFile::copy(live + "-journal", tmp.path() + name + "/x.sqlite3-journal"));
    }
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    if (mounted) {
        ASSERT_EQ(
            ::mount(nullptr, QFile::encodeName(ro).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    } else {
        QFile::setPermissions(ro + "/x.sqlite3", QFileDevice::ReadOwner);
        QFile::setPermissions(ro + "/x.sqlite3-journal", QFileDevice::ReadOwner);
        QFile::setPermissions(ro, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    const bool unwritable = ::access(QFile::encodeName(ro).constData(), W_OK) != 0;
    for (const char* name : {"/rw", "/ro"}) {
        SCOPED_TRACE(name);
        WaveformData loaded;
        const Load load = loadAll(tmp.path() + name + "/x.sqlite3", &loaded, 1);
        EXPECT_EQ(load.outcome, FileOutcome::Done);
        ASSERT_EQ(loaded.count(), 3000);
        EXPECT_EQ(loaded.times()[2999], 2999);
        EXPECT_EQ(loaded.values(Voltage)[2], store->values(Voltage)[2]);
    }
    // Rolled back in place where it may be, in a copy where it may not.
    EXPECT_FALSE(QFileInfo::exists(tmp.path() + "/rw/x.sqlite3-journal"));
    if (unwritable) {
        EXPECT_TRUE(QFileInfo::exists(ro + "/x.sqlite3-journal"));
    }
    if (mounted)
        ::umount2(QFile::encodeName(ro).constData(), MNT_DETACH);
    else
        QFile::setPermissions(ro, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// A save that fails part-way (a full disk, here a file size limit) leaves
// no file, or the old one untouched, and no temporary file beside it.
TEST(WaveformFiles, AFailedSaveLeavesNoPartialFile)
{
    auto store = liveStore(50000);
    for (qint8 type : {qint8(0), qint8(1)}) {
        for (bool existing : {false, true}) {
            SCOPED_TRACE(std::to_string(type) + (existing ? " over an existing file" : ""));
            QTemporaryDir tmp;
            const QString path = tmp.path() + (type ? "/out.sqlite3" : "/out.csv");
            QByteArray before;
            if (existing) {
                savedStore(path, 10, type);
                before = kvqtest::readAll(path);
            }
            rlimit saved{};
            ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
            const auto previous = std::signal(SIGXFSZ, SIG_IGN);
            rlimit small = saved;
            small.rlim_cur = 256 * 1024;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
            Worker w;
            const FileOutcome outcome = w.run(true, path, store.get(), type);
            setrlimit(RLIMIT_FSIZE, &saved);
            std::signal(SIGXFSZ, previous);
            EXPECT_EQ(outcome, FileOutcome::WriteFailed);
            EXPECT_EQ(kvqtest::readAll(path), before);
            EXPECT_EQ(QFileInfo::exists(path), existing);
            EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden).size(), existing ? 1 : 0)
                << QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
        }
    }
}

// A target that cannot be opened is a failure of its own, in both layouts,
// and the caller learns it from the outcome.
TEST(WaveformFiles, ASaveIntoAMissingFolderCannotOpen)
{
    QTemporaryDir tmp;
    auto store = liveStore(10);
    for (const char* file : {"/missing/out.csv", "/missing/out.sqlite3"}) {
        Worker w;
        const QString path = tmp.path() + file;
        EXPECT_EQ(w.run(true, path, store.get(), qint8(path.endsWith(".csv") ? 0 : 1)),
                  FileOutcome::CannotOpen)
            << file;
        EXPECT_TRUE(w.result.save && !w.result.kept()) << file;
        EXPECT_FALSE(QFileInfo::exists(path)) << file;
    }
}

// A recording reaches its file on its own clock, whatever the pace of the
// refresh timer (here: samples that never start it).
TEST(AutoSave, FlushesWithoutRefreshes)
{
    for (int type : {0, 1}) {
        SCOPED_TRACE(type);
        QTemporaryDir tmp;
        auto store = std::make_unique<WaveformData>(type);
        ASSERT_TRUE(openAutoSaveFile(*store, tmp.path(), "clock", true));
        for (int i = 0; i < 100; ++i)
            store->appendStoredSample(5, 1, 5, 0, 0, 0, 0, 5, 0, 0, i);
        const auto written = [&] { return store->autoSave() && store->autoSave()->rowsInFile() == 100; };
        EXPECT_TRUE(kvqtest::waitUntil(written, 10000)); // a hang guard, not a time limit
        closeAutoSaveFile(*store);
    }
}

// A recording that replaces a database starts a new one (no rows of the old
// file, no journal of it played back); without replacing, an existing
// database is appended to.
TEST(AutoSave, ReplacingStartsANewDatabase)
{
    for (bool replace : {false, true}) {
        SCOPED_TRACE(replace);
        QTemporaryDir tmp;
        const QString path = tmp.path() + "/rec.sqlite3";
        savedStore(path, 500, 1);
        auto store = std::make_unique<WaveformData>(1);
        ASSERT_TRUE(openAutoSaveFile(*store, tmp.path(), "rec", true, replace));
        for (int i = 0; i < 20; ++i)
            store->appendStoredSample(7, 1, 7, 0, 0, 0, 0, 7, 0, 0, i);
        EXPECT_EQ(closeAutoSaveFile(*store).rowsInFile, 20);
        WaveformData loaded;
        const Load load = loadAll(path, &loaded, 1);
        if (replace) {
            EXPECT_EQ(loaded.count(), 20);
            EXPECT_EQ(load.dropped, 0);
        } else {
            EXPECT_EQ(loaded.count(), 500); // the appended rows go back in time and are dropped
            EXPECT_EQ(load.dropped, 20);
        }
    }
}

namespace {

// The acquisition time the data record page shows for a store.
QString shownStart(const WaveformData& store)
{
    return store.startTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

} // namespace

// A loaded file shows when its first sample was taken, not when it was loaded:
// from an automatic recording's name, else from the file's own time, which
// saves and copies set to the time of the last row.
TEST(WaveformFiles, ALoadedFileStartsAtItsFirstSample)
{
    QTemporaryDir tmp;
    const QDateTime start = QDateTime::fromString("2026-11-02 08:15:30.250", "yyyy-MM-dd HH:mm:ss.zzz");
    ASSERT_TRUE(start.isValid());
    for (qint8 type : {0, 1}) {
        SCOPED_TRACE(int(type));
        const QString suffix = type ? ".sqlite3" : ".csv";
        auto store = liveStore(3000); // times 0 … 2999
        store->setStartTime(start);
        Worker w;
        const QString saved = tmp.path() + "/plain" + suffix;
        ASSERT_EQ(w.run(true, saved, store.get(), type), FileOutcome::Done);
        const QString copied = tmp.path() + "/copied" + suffix;
        ASSERT_TRUE(copyWhole(saved, copied));
        for (const QString& path : {saved, copied}) {
            WaveformData loaded;
            ASSERT_EQ(Worker().run(false, path, &loaded, type), FileOutcome::Done);
            EXPECT_EQ(shownStart(loaded), "2026-11-02 08:15:30.250") << path.toStdString();
        }
    }
    // An automatic recording's name wins over its file time (a copy by another
    // tool has a new one), also when its rows start later than 0 (a recording
    // reopened during an acquisition).
    const QString named = tmp.path() + "/2026-12-10 14-43-18.csv";
    {
        QFile f(named);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(csvHeader(false, "ThreadWork", CsvEncoding::Gb2312) +
                "\r\n5,1,5,0,0,0,0,5,0,0,2500\r\n5,1,5,0,0,0,0,5,0,0,2501");
    }
    WaveformData loaded;
    ASSERT_EQ(Worker().run(false, named, &loaded, 0), FileOutcome::Done);
    EXPECT_EQ(shownStart(loaded), "2026-12-10 14:43:18.000");
}

// "清空数据" during a recording: the times start again at 0 while the
// recording's file goes on; the store's start moves with them, so that a
// sample names the same moment in the view and in the file.
TEST(AutoSave, AClearKeepsTheViewAndTheFileOnOneTimeBase)
{
    for (int type : {0, 1}) {
        SCOPED_TRACE(type);
        QTemporaryDir tmp;
        const QDateTime start = QDateTime::fromString("2026-12-10 09:00:00", "yyyy-MM-dd HH:mm:ss");
        auto store = std::make_unique<WaveformData>(type);
        store->setRate(1000);
        store->setLastTime(-1);
        store->setStartTime(start);
        ASSERT_TRUE(openAutoSaveFile(*store, tmp.path(), start.toString("yyyy-MM-dd hh-mm-ss"), true));
        for (int i = 0; i < 3000; ++i)
            store->appendSample(5.0f, 1.0f, 0, 0, 0, 0);
        store->clearData();
        for (int i = 0; i < 1200; ++i)
            store->appendSample(9.0f, 1.0f, 0, 0, 0, 0);
        closeAutoSaveFile(*store);
        ASSERT_EQ(store->count(), 1200);

        WaveformData file;
        ASSERT_EQ(Worker().run(false, tmp.path() + "/2026-12-10 09-00-00" + (type ? ".sqlite3" : ".csv"),
                               &file, qint8(type)),
                  FileOutcome::Done);
        ASSERT_EQ(file.count(), 4200);
        EXPECT_EQ(file.startTime(), start);
        for (qint64 i = 0; i < 1200; ++i) {
            ASSERT_EQ(file.values(Voltage)[3000 + i], 9.0f);
            ASSERT_EQ(store->startTime().addMSecs(store->times()[i]), start.addMSecs(file.times()[3000 + i]))
                << "sample " << i << " after the clear";
        }
    }
}

namespace {

const QStringList kChineseTitles = {"电压(V)", "电流(A)", "功率(W)",  "D+(V)",    "D-(V)",   "C1(V)",
                                    "C2(V)",   "电阻(R)", "能量(Wh)", "容量(Ah)", "时间(ms)"};

QByteArray firstLine(const QString& path)
{
    const QByteArray bytes = kvqtest::readAll(path);
    return bytes.left(bytes.indexOf("\r\n"));
}

} // namespace

// Saves and automatic recordings write the chosen encoding; either loads back
// with the same values, and its header reads back as the same titles.
TEST(WaveformFiles, CsvRoundTripsInEitherEncoding)
{
    const struct {
        CsvEncoding encoding;
        QByteArray start; // the header's first bytes
    } cases[] = {{CsvEncoding::Gb2312, QByteArray::fromHex("b5e7d1b9285629")},
                 {CsvEncoding::Utf8, QByteArray("\xEF\xBB\xBF") + QStringLiteral("电压(V)").toUtf8()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.encoding));
        QTemporaryDir tmp;
        const QString saved = tmp.path() + "/saved.csv";
        auto store = savedStore(saved, 700, 0, c.encoding);

        auto recorded = std::make_unique<WaveformData>(0);
        recorded->setRate(1000);
        recorded->setLastTime(-1);
        ASSERT_TRUE(openAutoSaveFile(*recorded, tmp.path(), "auto", true, false, c.encoding));
        for (int i = 0; i < 700; ++i)
            recorded->appendSample(5.0f + float(i % 7) * 0.125f, 1.5f, 0.6f, 0.59f, 1.68f, 0.01f);
        closeAutoSaveFile(*recorded);

        for (const QString& path : {saved, tmp.path() + "/auto.csv"}) {
            SCOPED_TRACE(path.toStdString());
            const QByteArray header = firstLine(path);
            EXPECT_TRUE(header.startsWith(c.start)) << header.toHex().toStdString();
            const CsvTitles titles = readCsvHeader(header);
            EXPECT_EQ(titles.encoding, c.encoding);
            EXPECT_EQ(titles.titles, kChineseTitles);
            EXPECT_EQ(csvFileEncoding(path), c.encoding);
            WaveformData loaded;
            ASSERT_EQ(Worker().run(false, path, &loaded, 0), FileOutcome::Done);
            ASSERT_EQ(loaded.count(), 700);
            for (qint64 i = 0; i < 700; ++i) {
                ASSERT_EQ(loaded.times()[i], store->times()[i]);
                for (int ch = 0; ch < ChannelCount; ++ch)
                    ASSERT_NEAR(loaded.values(ch)[i], store->values(ch)[i],
                                1e-5 * std::fabs(store->values(ch)[i]))
                        << "channel " << ch << " row " << i;
            }
        }
    }
}

// The same rows under headers in either encoding, with a byte-order mark or
// without, load alike; the header's encoding is told by its bytes.
TEST(WaveformFiles, CsvFilesInEitherEncodingLoadAlike)
{
    QTextCodec* gb = QTextCodec::codecForName("GB2312");
    ASSERT_TRUE(gb);
    const QString chinese = kChineseTitles.join(',');
    const QString english = "Voltage(V),Current(A),Power(W),D+(V),D-(V),C1(V),C2(V),Resistance(R),Energy(Wh),"
                            "Capacity(Ah),Time(ms)";
    const struct {
        const char* name;
        QByteArray header;
        CsvEncoding encoding;
        QString titles;
    } cases[] = {
        {"GB2312", gb->fromUnicode(chinese), CsvEncoding::Gb2312, chinese},
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + chinese.toUtf8(), CsvEncoding::Utf8, chinese},
        {"UTF-8 without one", chinese.toUtf8(), CsvEncoding::Utf8, chinese},
        {"English titles (ASCII)", english.toLatin1(), CsvEncoding::Gb2312, english},
    };
    const QByteArray rows = "\r\n5,1.5,7.5,0.6,0.59,1.68,0.01,3.33333,2.08333e-06,4.16667e-07,0"
                            "\r\n5.125,1.5,7.6875,0.6,0.59,1.68,0.01,3.41667,4.21875e-06,8.33333e-07,1"
                            "\r\n5.25,1.5,7.875,0.6,0.59,1.68,0.01,3.5,6.40625e-06,1.25e-06,2";
    QTemporaryDir tmp;
    std::unique_ptr<WaveformData> first;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CsvTitles read = readCsvHeader(c.header);
        EXPECT_EQ(read.encoding, c.encoding);
        EXPECT_EQ(read.titles, c.titles.split(','));
        const QString path = tmp.path() + "/" + c.name + ".csv";
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.header + rows);
        }
        auto loaded = std::make_unique<WaveformData>();
        ASSERT_EQ(Worker().run(false, path, loaded.get(), 0), FileOutcome::Done);
        ASSERT_EQ(loaded->count(), 3);
        if (!first) {
            first = std::move(loaded);
            continue;
        }
        for (qint64 i = 0; i < 3; ++i) {
            EXPECT_EQ(loaded->times()[i], first->times()[i]);
            for (int ch = 0; ch < ChannelCount; ++ch)
                EXPECT_EQ(loaded->values(ch)[i], first->values(ch)[i]) << "channel " << ch;
        }
    }
    // GB2312 text is rarely valid UTF-8; a header cut inside a character is not either.
    EXPECT_EQ(readCsvHeader(chinese.toUtf8().left(5)).encoding, CsvEncoding::Gb2312);
}

// Exporting the span between the cursors: the samples whose times lie from
// the smaller cursor time to the larger one, both included, in either layout.
TEST(WaveformFiles, ACursorSpanHoldsExactlyTheSamplesBetweenTheCursors)
{
    WaveformData store;
    store.setRate(10); // a sample every 100 ms: times 0, 100 … 9900
    store.setLastTime(-100);
    for (int i = 0; i < 100; ++i)
        store.appendSample(5.0f + float(i) * 0.25f, 1.0f, 0, 0, 0, 0);
    const struct {
        const char* name;
        qint64 from, to;
        qint64 first, last; // expected times; first > last: nothing
    } cases[] = {
        {"cursors on samples", 1000, 2000, 1000, 2000},
        {"cursors between samples", 1050, 1950, 1100, 1900},
        {"T2 before T1", 2000, 1000, 1000, 2000},
        {"from before the first sample", -500, 250, 0, 200},
        {"to past the last sample", 9900, 20000, 9900, 9900},
        {"both cursors on one sample", 3000, 3000, 3000, 3000},
        {"no sample between them", 1010, 1090, 1, 0},
    };
    for (qint8 type : {0, 1}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (type ? " SQLite" : " CSV"));
            QTemporaryDir tmp;
            const QString path = tmp.path() + (type ? "/span.sqlite3" : "/span.csv");
            ThreadWork work;
            QSignalSpy ended(&work, &ThreadWork::jobEnded);
            QSignalSpy ends(&work, &ThreadWork::sendThreadProgressType);
            QMetaObject::invokeMethod(
                &work, [&] { work.saveWaveFormSpan(path, store.hold(), type, c.from, c.to); },
                Qt::BlockingQueuedConnection);
            ASSERT_EQ(ended.count(), 1);
            const auto result = ended.last().at(0).value<FileJobResult>();
            EXPECT_TRUE(result.save);
            ASSERT_FALSE(ends.isEmpty());
            EXPECT_EQ(ends.last().at(0).toInt(), -1);
            if (c.first > c.last) {
                EXPECT_EQ(result.outcome, FileOutcome::EmptySpan);
                EXPECT_FALSE(QFileInfo::exists(path));
                continue;
            }
            EXPECT_EQ(result.outcome, FileOutcome::Done);
            WaveformData loaded;
            ASSERT_EQ(Worker().run(false, path, &loaded, type), FileOutcome::Done);
            ASSERT_EQ(loaded.count(), (c.last - c.first) / 100 + 1);
            for (qint64 k = 0; k < loaded.count(); ++k) {
                const qint64 i = c.first / 100 + k;
                ASSERT_EQ(loaded.times()[k], store.times()[i]) << "row " << k;
                ASSERT_EQ(loaded.values(Voltage)[k], store.values(Voltage)[i]) << "row " << k;
            }
        }
    }
}
