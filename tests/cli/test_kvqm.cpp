#include "../decode/csvparse.h"
#include "filejob.h"
#include "files/protocolfile.h"
#include "files/sigrokfile.h"
#include "files/threadwork.h"
#include "testsupport.h"
#include "waveform/segment.h"
#include "waveform/waveformdata.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <shared_mutex>
#include <sys/stat.h>

using kvq::files::ThreadWork;

using kvq::waveform::WaveformData;

namespace {

struct Outcome {
    int code;
    QString out;
    QString err;
};

Outcome kvqm(const QStringList& args, const QString& dir, int timeoutMs = 60000)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(KVQ_OUTPUT_DIR "/kvqm", args);
    p.waitForFinished(timeoutMs);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromLocal8Bit(p.readAllStandardOutput()),
            QString::fromLocal8Bit(p.readAllStandardError())};
}

qint64 load(const QString& path, WaveformData* store)
{
    ThreadWork worker;
    kvqtest::runFileJob(worker, false, path, store, qint8(path.endsWith(".csv") ? 0 : 1));
    return store->count();
}

// Waits (at most 60 s: sanitizer builds are slow) until `path` holds `bytes`.
bool waitForBytes(const QString& path, qint64 bytes)
{
    for (int i = 0; i < 600 && QFileInfo(path).size() < bytes; ++i)
        QThread::msleep(100);
    return QFileInfo(path).size() >= bytes;
}

using kvqtest::saveSamples;

} // namespace

TEST(Kvqm, BadArgumentsGiveOneLineAndFailure)
{
    QTemporaryDir tmp;
    ASSERT_EQ(::mkfifo(QFile::encodeName(tmp.path() + "/fifo.csv").constData(), 0600), 0);
    ASSERT_TRUE(kvqtest::writeAll(tmp.path() + "/there.csv", "a,b,c,d,e,f,g\r\n1,1,1,1,0,0,0"));
    const QString capture = KVQ_SOURCE_DIR "/tests/decode/data/captures/apple_power_brick.sr";
    ASSERT_TRUE(QFile::copy(capture, tmp.path() + "/same.sr"));
    ASSERT_TRUE(QFile::link(tmp.path() + "/same.sr", tmp.path() + "/alias.sr"));
    const struct {
        QStringList args;
        const char* message;
    } cases[] = {
        {{"frobnicate"}, "unknown command"},
        {{"record", "--simulate"}, "record needs -o"},
        {{"record", "--simulate", "-o", "x.txt"}, "record needs -o"},
        {{"record", "--simulate", "--rate", "7", "-o", "x.csv"}, "--rate takes"},
        {{"record", "--simulate", "--seconds", "-1", "-o", "x.csv"}, "--seconds takes"},
        // Numbers whose milliseconds overflow, or that are no numbers at all.
        {{"record", "--simulate", "--seconds", "inf", "-o", "x.csv"}, "--seconds takes"},
        {{"record", "--simulate", "--seconds", "nan", "-o", "x.csv"}, "--seconds takes"},
        {{"record", "--simulate", "--seconds", "1e30", "-o", "x.csv"}, "--seconds takes"},
        {{"record", "--simulate", "--seconds", "9.3e15", "-o", "x.csv"}, "--seconds takes"},
        {{"record", "--simulate", "--rate", "nan", "-o", "x.csv"}, "--rate takes"},
        {{"record", "--simulate", "--stop-if", "power<nan:2", "-o", "x.csv"}, "--stop-if takes"},
        {{"record", "--simulate", "--stop-if", "power<inf:2", "-o", "x.csv"}, "--stop-if takes"},
        {{"record", "--simulate", "--stop-if", "power<1:99999999999", "-o", "x.csv"}, "--stop-if takes"},
        {{"record", "--simulate", "--seconds", "1", "-o", "there.csv"}, "give --overwrite"},
        {{"convert", "fifo.csv", "out.sqlite3"}, "not a regular file"},
        {{"record", "--simulate", "--stop-if", "heat<3:2", "-o", "x.csv"}, "--stop-if takes"},
        {{"record", "--simulate", "-o", "/dev/null/x.csv"}, "cannot write"},
        {{"convert", "missing.csv", "out.sqlite3"}, "does not exist"},
        {{"convert", "a.csv"}, "convert takes IN and OUT"},
        {{"convert", "x.kvqcc", "out.csv"}, "convert works on .csv and .sqlite3 files"},
        {{"convert", "x.txt", "out.sr"}, "convert writes a sigrok session from"},
        {{"convert", "missing.kvqcc", "out.sr"}, "does not exist"},
        {{"convert", capture, "--probe", "CC9", "out.sr"}, "no probe CC9"},
        {{"convert", capture, "--probe"}, "--probe takes"},
        {{"convert", "there.csv", "--probe", "CC1", "out.sr"}, "--probe is for sigrok sessions"},
        {{"convert", "same.sr", "alias.sr"}, "cannot replace the file it was opened from"},
        {{"offline", "get", "9", "-o", "x.csv", "--simulate"}, "record number"},
        {{"offline", "shred", "--simulate"}, "offline takes"},
        {{"decode"}, "no input"},
        {{"decode", "missing.sr"}, "cannot read"},
        {{"decode", KVQ_SOURCE_DIR "/tests/decode/data/captures/apple_power_brick.sr", "--format", "xml"},
         "--format is"},
        {{"decode", KVQ_SOURCE_DIR "/tests/decode/data/captures/apple_power_brick.sr", "--probe", "CC9"},
         "no probe CC9"},
        {{"decode", KVQ_SOURCE_DIR "/tests/decode/data/captures/README.md"}, "Failed to Decompress"},
        {{"decode", KVQ_SOURCE_DIR "/tests/decode/data/captures/apple_power_brick.sr", "--check", "--format",
          "csv"},
         "--check prints as table or json"},
        {{"report"}, "no input"},
        {{"report", "missing.sr", "-o", "out.html"}, "cannot read"},
        {{"report", KVQ_SOURCE_DIR "/tests/decode/data/captures/apple_power_brick.sr", "--format", "pdf"},
         "--format is html or json"},
        {{"report", KVQ_SOURCE_DIR "/tests/decode/data/captures/apple_power_brick.sr", "-o",
          KVQ_SOURCE_DIR "/tests/decode/data/captures/apple_power_brick.sr"},
         "would replace its own capture"},
        {{"report", KVQ_SOURCE_DIR "/tests/decode/data/captures/apple_power_brick.sr", "-o",
          "/dev/null/r.html"},
         "cannot write into /dev/null"},
        {{"export"}, "no input"},
        {{"export", KVQ_SOURCE_DIR "/tests/decode/data/captures/apple_power_brick.sr"}, "-o OUT.csv"},
        {{"export", KVQ_SOURCE_DIR "/tests/decode/data/captures/apple_power_brick.sr", "-o", "x.txt"},
         "-o OUT.csv"},
        {{"export", "missing.sr", "-o", "x.csv"}, "cannot read"},
        {{"export", KVQ_SOURCE_DIR "/tests/decode/data/captures/apple_power_brick.sr", "-o", "x.csv",
          "--probe", "CC9"},
         "no probe CC9"},
        {{"export", KVQ_SOURCE_DIR "/tests/decode/data/captures/apple_power_brick.sr", "-o",
          "/dev/null/x.csv"},
         "cannot write"},
    };
    for (const auto& c : cases) {
        const Outcome r = kvqm(c.args, tmp.path());
        EXPECT_NE(r.code, 0) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.startsWith("kvqm: ") && r.err.contains(c.message)) << r.err.toStdString();
        EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
    }
    EXPECT_EQ(kvqtest::readAll(tmp.path() + "/there.csv"), QByteArray("a,b,c,d,e,f,g\r\n1,1,1,1,0,0,0"));
    EXPECT_EQ(kvqtest::readAll(tmp.path() + "/same.sr"), kvqtest::readAll(capture));
    EXPECT_FALSE(QFileInfo::exists(tmp.path() + "/out.sr"));
    const Outcome help = kvqm({"record", "--help"}, tmp.path());
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(help.out.contains("usage: kvqm"));
}

TEST(Kvqm, RecordsAndConvertsBothWays)
{
    QTemporaryDir tmp;
    const Outcome rec = kvqm({"--simulate", "record", "--seconds", "3", "-o", "r.csv"}, tmp.path());
    ASSERT_EQ(rec.code, 0) << rec.err.toStdString();
    EXPECT_TRUE(rec.out.contains(" V  ")); // live values once a second
    WaveformData store;
    const qint64 rows = load(tmp.path() + "/r.csv", &store);
    EXPECT_GT(rows, 2500);
    EXPECT_LT(rows, 3500);
    EXPECT_EQ(store.times()[rows - 1], rows - 1);
    ASSERT_EQ(kvqm({"convert", "r.csv", "r.sqlite3"}, tmp.path()).code, 0);
    ASSERT_EQ(kvqm({"convert", "r.sqlite3", "back.csv"}, tmp.path()).code, 0);
    EXPECT_EQ(kvqtest::readAll(tmp.path() + "/back.csv"), kvqtest::readAll(tmp.path() + "/r.csv"));
}

TEST(Kvqm, OfflineRecords)
{
    QTemporaryDir tmp;
    const Outcome list = kvqm({"--simulate", "offline", "list"}, tmp.path());
    ASSERT_EQ(list.code, 0) << list.err.toStdString();
    EXPECT_TRUE(list.out.contains("0  120 samples every 1000 ms"));
    EXPECT_TRUE(list.out.contains("1  300 samples every 200 ms"));
    const Outcome get = kvqm({"--simulate", "offline", "get", "1", "-o", "g.sqlite3"}, tmp.path());
    ASSERT_EQ(get.code, 0) << get.err.toStdString();
    WaveformData store;
    EXPECT_EQ(load(tmp.path() + "/g.sqlite3", &store), 300);
    EXPECT_EQ(store.times()[299], 299 * 200);
    EXPECT_EQ(kvqm({"--simulate", "offline", "delete", "all"}, tmp.path()).code, 0);
    EXPECT_NE(kvqm({"--simulate", "offline", "get", "3", "-o", "g.csv"}, tmp.path()).code,
              0); // no such record
}

// A target that cannot be created is an error in every command and layout,
// never named as written.
TEST(Kvqm, TargetsThatCannotBeCreatedFail)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(kvqtest::writeAll(tmp.path() + "/plain", "a file, not a folder"));
    saveSamples(tmp.path() + "/in.csv", 50);
    for (const char* ext : {".csv", ".sqlite3"}) {
        const QString bad = tmp.path() + "/plain/x" + ext;
        const QList<QStringList> commands = {
            {"--simulate", "record", "--seconds", "1", "-o", bad},
            {"--simulate", "offline", "get", "0", "-o", bad},
            {"convert", "in.csv", bad},
        };
        for (const QStringList& args : commands) {
            SCOPED_TRACE((args.join(' ')).toStdString());
            const Outcome o = kvqm(args, tmp.path());
            EXPECT_NE(o.code, 0);
            EXPECT_EQ(o.err.count('\n'), 1) << o.err.toStdString();
            EXPECT_TRUE(o.err.startsWith("kvqm: "));
            EXPECT_FALSE(o.out.contains(bad)) << o.out.toStdString();
            EXPECT_FALSE(QFileInfo::exists(bad));
        }
    }
}

// A file system that fills up ends the recording: non-zero exit, a summary
// that counts the rows the file holds, and a file whole to its last row.
TEST(Kvqm, RecordingOntoAFullFileSystemFails)
{
    for (const char* ext : {".csv", ".sqlite3"}) {
        SCOPED_TRACE(ext);
        QTemporaryDir tmp;
        const QString file = QStringLiteral("full") + ext;
        // The size limit stands in for a full disk: writes past it fail with EFBIG.
        // Room for more than the first batches even when a slow (sanitizer) build
        // writes them late and large.
        const int kib = file.endsWith(".csv") ? 96 : 400;
        const QString script = QStringLiteral("trap '' XFSZ; ulimit -f %3; exec '%1' --simulate record "
                                              "--seconds 30 -o '%2'")
                                   .arg(KVQ_OUTPUT_DIR "/kvqm", file)
                                   .arg(kib);
        QProcess p;
        p.setWorkingDirectory(tmp.path());
        p.start("bash", {"-c", script});
        ASSERT_TRUE(p.waitForFinished(60000));
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
        EXPECT_NE(p.exitCode(), 0) << out.toStdString();
        EXPECT_FALSE(out.contains("time is up")) << out.toStdString();
        const QRegularExpression summary("holds the first (\\d+) samples");
        const QRegularExpressionMatch m = summary.match(err);
        ASSERT_TRUE(m.hasMatch()) << err.toStdString();
        const qint64 claimed = m.captured(1).toLongLong();
        WaveformData store;
        const qint64 rows = load(tmp.path() + "/" + file, &store);
        EXPECT_GT(rows, 100);
        EXPECT_EQ(rows, claimed);
        for (qint64 i = 0; i < rows; ++i)
            ASSERT_EQ(store.times()[i], i);
        if (file.endsWith(".csv")) { // no torn last row: every row starts with CR LF
            EXPECT_EQ(kvqtest::readAll(tmp.path() + "/" + file).count("\r\n"), rows);
        }
    }
}

// A recording killed outright keeps every row up to its last flush, and
// every sample count it printed is in the file: killed the moment a count
// is read, the file holds at least that many rows.
TEST(Kvqm, KilledRecordingLeavesAUsableFile)
{
    for (const char* name : {"k.csv", "k.sqlite3"}) {
        SCOPED_TRACE(name);
        QTemporaryDir tmp;
        QProcess p;
        p.setWorkingDirectory(tmp.path());
        p.start(KVQ_OUTPUT_DIR "/kvqm", {"--simulate", "record", "--seconds", "60", "-o", name});
        ASSERT_TRUE(p.waitForStarted());
        const QRegularExpression countLine(QStringLiteral("(\\d+) samples\\n"));
        QString out;
        qint64 printed = 0;
        for (int i = 0; i < 600 && out.count(QStringLiteral("samples\n")) < 3; ++i) {
            p.waitForReadyRead(100);
            out += QString::fromLocal8Bit(p.readAllStandardOutput());
        }
        ::kill(pid_t(p.processId()), SIGKILL);
        p.waitForFinished();
        for (auto m = countLine.globalMatch(out); m.hasNext();)
            printed = m.next().captured(1).toLongLong();
        ASSERT_GT(printed, 1000) << out.toStdString();
        WaveformData store;
        const qint64 rows = load(tmp.path() + "/" + name, &store);
        EXPECT_GE(rows, printed);
        if (QByteArray(name).endsWith(".csv")) { // at most a torn last row is left out
            EXPECT_GE(rows, kvqtest::readAll(tmp.path() + "/" + name).count("\r\n") - 1);
        }
        for (qint64 i = 0; i < rows; ++i)
            ASSERT_EQ(store.times()[i], i);
    }
}

// Rows a conversion cannot take as they are fail it, with their count and
// first line on stderr and no output; --lenient converts the rest. A
// damaged database is an error, not a shorter file.
TEST(Kvqm, ConvertFailsOnRowsItCannotTake)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(kvqtest::writeAll(
        tmp.path() + "/bad.csv",
        "a,b,c,d,e,f,g,h,i,j,k\r\n1,1,1,0,0,0,0,1,0,0,0\r\n1,1,1,0,0,0,0,1,0,0,9"
        "\r\n1,1e39,1,0,0,0,0,1,0,0,10\r\n1,1,1,0,0,0,0,1,0,0,5\r\n1,1,1,0,0,0,0,1,0,0,20"));
    const Outcome strict = kvqm({"convert", "bad.csv", "out.sqlite3"}, tmp.path());
    EXPECT_NE(strict.code, 0);
    EXPECT_TRUE(strict.err.contains("2 rows")) << strict.err.toStdString();
    EXPECT_TRUE(strict.err.contains("line 4")) << strict.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(tmp.path() + "/out.sqlite3"));
    const Outcome lenient = kvqm({"convert", "bad.csv", "out.sqlite3", "--lenient"}, tmp.path());
    EXPECT_EQ(lenient.code, 0) << lenient.err.toStdString();
    EXPECT_TRUE(lenient.err.contains("line 4")) << lenient.err.toStdString();
    WaveformData store;
    EXPECT_EQ(load(tmp.path() + "/out.sqlite3", &store), 3);

    // A multi-page database with a damaged page in the middle.
    saveSamples(tmp.path() + "/damaged.sqlite3", 20000);
    QFile file(tmp.path() + "/damaged.sqlite3");
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.seek(file.size() / 4096 / 2 * 4096));
    file.write(QByteArray(16, '\xff'));
    file.close();
    const Outcome damaged = kvqm({"convert", "damaged.sqlite3", "d.csv", "--lenient"}, tmp.path());
    EXPECT_NE(damaged.code, 0);
    EXPECT_TRUE(damaged.err.contains("malformed")) << damaged.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(tmp.path() + "/d.csv"));
}

// A conversion onto a full disk fails and leaves nothing behind.
TEST(Kvqm, ConvertOntoAFullDiskLeavesNoFile)
{
    QTemporaryDir tmp;
    saveSamples(tmp.path() + "/in.sqlite3", 50000);
    ASSERT_TRUE(QDir().mkpath(tmp.path() + "/out"));
    const QString capture = KVQ_SOURCE_DIR "/tests/decode/data/captures/power_supply_20V.sr";
    const struct {
        QString in;
        const char* out;
        int kib; // the session of the capture is some 14 KiB
    } cases[] = {
        {"in.sqlite3", "out/o.csv", 256}, {"in.sqlite3", "out/o.sqlite3", 256}, {capture, "out/o.sr", 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        QProcess p;
        p.setWorkingDirectory(tmp.path());
        p.start("bash", {"-c", QStringLiteral("trap '' XFSZ; ulimit -f %3; exec '%1' convert '%4' %2")
                                   .arg(KVQ_OUTPUT_DIR "/kvqm", c.out)
                                   .arg(c.kib)
                                   .arg(c.in)});
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_NE(p.exitCode(), 0);
        EXPECT_TRUE(QDir(tmp.path() + "/out").entryList(QDir::Files | QDir::Hidden).isEmpty())
            << QDir(tmp.path() + "/out").entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
    }
}

// Ctrl-C ends a long conversion to a session at once, with nothing left
// behind (not even the hidden file it was writing).
TEST(Kvqm, AnInterruptedConversionLeavesNothing)
{
    QTemporaryDir tmp;
    // Twelve blocks of an idle line: 6.4 G samples, which take a while to write out.
    kvq::waveform::Segment store;
    store.setMemoryDir(tmp.path() + "/buffers");
    store.setRate(2400);
    constexpr int kBlocks = 12;
    for (int b = 0; b < kBlocks; ++b)
        store.setConstantBuffers(0, b, ~std::uint64_t(0), ~std::uint64_t(0));
    store.setSampleCount(kBlocks * kvq::waveform::Segment::kBlockSamples, 0, false);
    const kvq::files::ProtocolFileResult saved =
        kvq::files::saveProtocolFile(store, {}, tmp.path() + "/idle.kvqcc", tmp.path());
    ASSERT_TRUE(saved.ok) << saved.message.toStdString();
    ASSERT_TRUE(QDir().mkpath(tmp.path() + "/out"));

    QProcess p;
    p.setWorkingDirectory(tmp.path());
    p.start(KVQ_OUTPUT_DIR "/kvqm", {"convert", "idle.kvqcc", "out/idle.sr"});
    ASSERT_TRUE(p.waitForStarted());
    // Until the conversion writes.
    ASSERT_TRUE(kvqtest::waitUntil(
        [&] { return !QDir(tmp.path() + "/out").entryList(QDir::Files | QDir::Hidden).isEmpty(); }, 6000));
    ::kill(pid_t(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(30000)) << "hang guard";
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_EQ(p.readAllStandardError(), "kvqm: convert: interrupted\n");
    EXPECT_EQ(QDir(tmp.path() + "/out").entryList(QDir::Files | QDir::Hidden), QStringList());
}

// An existing target is refused; --overwrite replaces it with the new
// recording alone instead of appending one whose time starts again at 0.
TEST(Kvqm, RecordReplacesAnExistingFileOnlyWhenTold)
{
    for (const char* name : {"e.sqlite3", "e.csv"}) {
        SCOPED_TRACE(name);
        QTemporaryDir tmp;
        const QString path = tmp.path() + "/" + name;
        saveSamples(path, 5000, 3.0f);
        const QByteArray before = kvqtest::readAll(path);
        EXPECT_NE(kvqm({"--simulate", "record", "--seconds", "1", "-o", name}, tmp.path()).code, 0);
        EXPECT_EQ(kvqtest::readAll(path), before);
        const Outcome rec =
            kvqm({"--simulate", "record", "--seconds", "2", "--overwrite", "-o", name}, tmp.path());
        ASSERT_EQ(rec.code, 0) << rec.err.toStdString();
        const QRegularExpressionMatch m = QRegularExpression("(\\d+) samples in").match(rec.out);
        ASSERT_TRUE(m.hasMatch()) << rec.out.toStdString();
        WaveformData store;
        EXPECT_EQ(load(path, &store), m.captured(1).toLongLong());
        EXPECT_EQ(store.times()[0], 0);
        EXPECT_NE(store.values(kvq::waveform::Voltage)[0], 3.0f); // none of the old rows
    }
}

// A loose cable (the emulated meter away for 1.5 s every 4 s, measuring ten
// times faster than real time; the first 4 s leave a sanitizer build time to
// connect and start): with --reconnect the recording goes on in
// the same file with the time column jumping over each gap, and a kill at
// any moment leaves every row up to the last flush.
TEST(Kvqm, ReconnectRecordsOverALooseCableAndAKillKeepsTheFile)
{
    for (const char* name : {"loose.csv", "loose.sqlite3"}) {
        SCOPED_TRACE(name);
        QTemporaryDir tmp;
        QProcess p;
        p.setWorkingDirectory(tmp.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KVQ_SIMULATE_SPEED", "10");
        env.insert("KVQ_SIMULATE_UNPLUG", "4:1.5");
        p.setProcessEnvironment(env);
        p.start(KVQ_OUTPUT_DIR "/kvqm",
                {"--simulate", "record", "--reconnect", "--seconds", "60", "-o", name});
        ASSERT_TRUE(p.waitForStarted());
        QString out;
        qint64 printed = 0; // the last sample count kvqm printed
        const QRegularExpression countLine(QStringLiteral("(\\d+) samples\\n"));
        for (int i = 0; i < 600 && out.count(QStringLiteral("is back")) < 2; ++i) {
            p.waitForReadyRead(100);
            out += QString::fromLocal8Bit(p.readAllStandardOutput());
        }
        ASSERT_GE(out.count(QStringLiteral("is back")), 2) << out.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("meter KQ240001 went away; waiting for it to come back")));
        QThread::msleep(1000 + QDateTime::currentMSecsSinceEpoch() % 700); // some moment of the recording
        out += QString::fromLocal8Bit(p.readAllStandardOutput());
        for (auto m = countLine.globalMatch(out); m.hasNext();)
            printed = m.next().captured(1).toLongLong();
        ::kill(pid_t(p.processId()), SIGKILL);
        p.waitForFinished();

        WaveformData store;
        const qint64 rows = load(tmp.path() + "/" + name, &store);
        // Every count printed is on the file.
        EXPECT_GE(rows, printed) << out.toStdString();
        EXPECT_GT(rows, 5000);
        std::shared_lock<std::shared_mutex> lock(store.lock());
        for (qint64 i = 1; i < rows; ++i)
            ASSERT_GT(store.times()[i], store.times()[i - 1]) << i;
        ASSERT_GE(store.gaps().size(), 2u);
        for (const kvq::waveform::Gap& g : store.gaps())
            EXPECT_GT(g.after - g.before, 1500);
        // Energy went on across each gap instead of starting again at zero.
        const float* energy = store.values(kvq::waveform::Energy);
        for (qint64 i = 1; i < rows; ++i)
            ASSERT_GE(energy[i], energy[i - 1]) << i;
    }
}

// Without --reconnect a pulled cable ends the recording with its file complete.
TEST(Kvqm, WithoutReconnectAPulledCableEndsTheRecording)
{
    QTemporaryDir tmp;
    QProcess p;
    p.setWorkingDirectory(tmp.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KVQ_SIMULATE_UNPLUG", "2.5:5");
    p.setProcessEnvironment(env);
    p.start(KVQ_OUTPUT_DIR "/kvqm", {"--simulate", "record", "--seconds", "60", "-o", "p.csv"});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0);
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    const QRegularExpression last(QStringLiteral("the meter went away: (\\d+) samples in p.csv"));
    const QRegularExpressionMatch m = last.match(out);
    ASSERT_TRUE(m.hasMatch()) << out.toStdString();
    WaveformData store;
    EXPECT_EQ(load(tmp.path() + "/p.csv", &store), m.captured(1).toLongLong());
    EXPECT_GT(store.count(), 500);
}

TEST(Kvqm, CtrlCEndsWithACompleteFile)
{
    QTemporaryDir tmp;
    QProcess p;
    p.setWorkingDirectory(tmp.path());
    p.start(KVQ_OUTPUT_DIR "/kvqm", {"--simulate", "record", "-o", "c.sqlite3"});
    ASSERT_TRUE(p.waitForStarted());
    ASSERT_TRUE(waitForBytes(tmp.path() + "/c.sqlite3", 40000)); // the first batches are in
    ::kill(pid_t(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 0);
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    EXPECT_TRUE(out.contains("interrupted")) << out.toStdString();
    WaveformData store;
    EXPECT_GT(load(tmp.path() + "/c.sqlite3", &store), 500);
}

// Every shared capture decodes from the command line in each format, with as
// many messages as the reference lists; a protocol file gives the same.
TEST(Kvqm, DecodesCapturesInEveryFormat)
{
    QTemporaryDir tmp;
    const char* const captures[][2] = {{"apple_power_brick", "CC1"},
                                       {"power_supply_20V", "CC1"},
                                       {"thinkpad_yoga_370-aukey_45w", "CC2"},
                                       {"zy12pds_sink_module-65w_noname_supply", "CC1"}};
    for (const auto& c : captures) {
        SCOPED_TRACE(c[0]);
        const QString dir = QStringLiteral(KVQ_SOURCE_DIR "/tests/decode/data/");
        const QString sr = dir + "captures/" + c[0] + ".sr";
        const int expected = kvqtest::readAll(dir + c[0] + "." + c[1] + ".ref").count('\n');
        const Outcome table = kvqm({"decode", sr}, tmp.path());
        ASSERT_EQ(table.code, 0) << table.err.toStdString();
        EXPECT_EQ(table.out.count('\n'), expected);
        EXPECT_TRUE(table.err.contains(QStringLiteral("probe ") + c[1]));
        const Outcome csv = kvqm({"decode", sr, "--format", "csv", "--probe", c[1]}, tmp.path());
        ASSERT_EQ(csv.code, 0);
        EXPECT_TRUE(csv.out.startsWith("time,vbus_ibus,sop,role,id,name,raw,crc,note\n"));
        EXPECT_EQ(csv.out.count('\n'), expected + 1);
        const Outcome json = kvqm({"decode", sr, "--format", "json"}, tmp.path());
        ASSERT_EQ(json.code, 0);
        const QJsonArray list = QJsonDocument::fromJson(json.out.toUtf8()).array();
        ASSERT_EQ(list.size(), expected);
        EXPECT_EQ(list[0].toObject()["name"].toString(), "Source_Capabilities");
        EXPECT_TRUE(list[0].toObject()["detail"].isArray());
    }
}

TEST(Kvqm, ReportsEachSharedCaptureAsHtmlAndJson)
{
    QTemporaryDir tmp;
    for (const char* name : {"apple_power_brick", "power_supply_20V", "thinkpad_yoga_370-aukey_45w",
                             "zy12pds_sink_module-65w_noname_supply"}) {
        SCOPED_TRACE(name);
        const QString sr = QStringLiteral(KVQ_SOURCE_DIR "/tests/decode/data/captures/") + name + ".sr";
        const QString html = tmp.path() + "/" + name + ".html";
        const QString json = tmp.path() + "/" + name + ".json";
        // The format follows the name unless --format says otherwise.
        const Outcome page = kvqm({"report", sr, "-o", html}, tmp.path());
        ASSERT_EQ(page.code, 0) << page.err.toStdString();
        const Outcome facts = kvqm({"report", sr, "--format", "json", "-o", json}, tmp.path());
        ASSERT_EQ(facts.code, 0) << facts.err.toStdString();
        const QString text = QString::fromUtf8(kvqtest::readAll(html));
        EXPECT_TRUE(text.startsWith("<!DOCTYPE html>"));
        EXPECT_TRUE(text.contains("<meta name=\"viewport\""));
        // The picture for a wide screen and the one for a phone.
        EXPECT_TRUE(text.contains("<svg class=\"chart wide\""));
        EXPECT_TRUE(text.contains("<svg class=\"chart narrow\""));
        EXPECT_TRUE(text.trimmed().endsWith("</html>"));
        const QJsonObject o = QJsonDocument::fromJson(kvqtest::readAll(json)).object();
        EXPECT_EQ(o["format"].toString(), "kvq-report-1");
        EXPECT_EQ(o["title"].toString(), QString(name) + ".sr");
        EXPECT_FALSE(o["source_capabilities"].toArray().isEmpty());
        EXPECT_FALSE(o["negotiations"].toArray().isEmpty());
        // A sigrok session measures no bus.
        EXPECT_TRUE(o["vbus_v"].isNull());
    }
    // Nothing else is left in the folder: no temporary file beside the reports.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden).size(), 8);
}

// The facts of the 20 V supply against its messages: its Source_Capabilities
// offers 5, 12 and 20 V at 3 A; the laptop takes 5 V first, then 20 V.
TEST(Kvqm, ReportFactsOfTheTwentyVoltSupply)
{
    QTemporaryDir tmp;
    const Outcome r =
        kvqm({"report", KVQ_SOURCE_DIR "/tests/decode/data/captures/power_supply_20V.sr", "--format", "json"},
             tmp.path());
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
    const QJsonArray caps = o["source_capabilities"].toArray();
    ASSERT_EQ(caps.size(), 1);
    EXPECT_EQ(caps[0].toObject()["message"].toString(), "Source_Capabilities");
    const QJsonArray objects = caps[0].toObject()["objects"].toArray();
    const double offer[][2] = {{5, 3}, {12, 3}, {20, 3}};
    ASSERT_EQ(objects.size(), 3);
    for (int k = 0; k < 3; ++k) {
        const QJsonObject pdo = objects[k].toObject();
        EXPECT_EQ(pdo["position"].toInt(), k + 1);
        EXPECT_EQ(pdo["kind"].toString(), "Fixed");
        EXPECT_DOUBLE_EQ(pdo["max_voltage_v"].toDouble(), offer[k][0]);
        EXPECT_DOUBLE_EQ(pdo["current_a"].toDouble(), offer[k][1]);
        EXPECT_DOUBLE_EQ(pdo["power_w"].toDouble(), offer[k][0] * offer[k][1]);
    }
    const QJsonArray negotiations = o["negotiations"].toArray();
    ASSERT_EQ(negotiations.size(), 2);
    const double taken[][3] = {{1, 5, 15}, {3, 20, 60}};
    for (int k = 0; k < 2; ++k) {
        const QJsonObject n = negotiations[k].toObject();
        EXPECT_EQ(n["object_position"].toInt(), int(taken[k][0]));
        EXPECT_DOUBLE_EQ(n["voltage_v"].toDouble(), taken[k][1]);
        EXPECT_DOUBLE_EQ(n["power_w"].toDouble(), taken[k][2]);
        EXPECT_EQ(n["response"].toString(), "Accept");
    }
    // The laptop states its needs once: 5 V at 0.5 A, 15 W from a battery
    // supply and 3 A from a variable one of 4.75 to 21 V.
    const QJsonArray sink = o["sink_capabilities"].toArray();
    ASSERT_EQ(sink.size(), 1);
    const QJsonArray needs = sink[0].toObject()["objects"].toArray();
    ASSERT_EQ(needs.size(), 3);
    EXPECT_EQ(needs[0].toObject()["kind"].toString(), "Fixed");
    EXPECT_DOUBLE_EQ(needs[0].toObject()["current_a"].toDouble(), 0.5);
    EXPECT_EQ(needs[1].toObject()["kind"].toString(), "Battery");
    EXPECT_DOUBLE_EQ(needs[1].toObject()["power_w"].toDouble(), 15);
    EXPECT_EQ(needs[2].toObject()["kind"].toString(), "Variable");
    EXPECT_DOUBLE_EQ(needs[2].toObject()["min_voltage_v"].toDouble(), 4.75);
    EXPECT_DOUBLE_EQ(needs[2].toObject()["max_voltage_v"].toDouble(), 21);
    EXPECT_TRUE(o["cable"].isNull());
}

namespace {

QJsonArray decodeJson(const QStringList& args, const QString& dir)
{
    const Outcome o = kvqm(QStringList{"decode", "--format", "json"} + args, dir);
    EXPECT_EQ(o.code, 0) << o.err.toStdString();
    return QJsonDocument::fromJson(o.out.toUtf8()).array();
}

} // namespace

// Each shared capture, converted to a sigrok session of ours, decodes to the
// same messages as the original's line.
TEST(Kvqm, CapturesConvertToSessionsThatDecodeTheSame)
{
    QTemporaryDir tmp;
    const struct {
        const char* name;
        const char* probe;
    } captures[] = {{"apple_power_brick", "CC1"},
                    {"power_supply_20V", "CC1"},
                    {"thinkpad_yoga_370-aukey_45w", "CC2"},
                    {"zy12pds_sink_module-65w_noname_supply", "CC1"}};
    for (const auto& c : captures) {
        SCOPED_TRACE(c.name);
        const QString original =
            QStringLiteral(KVQ_SOURCE_DIR "/tests/decode/data/captures/") + c.name + ".sr";
        const QString out = QString(c.name) + ".sr";
        const Outcome converted = kvqm({"convert", original, "--probe", c.probe, out}, tmp.path());
        ASSERT_EQ(converted.code, 0) << converted.err.toStdString();
        EXPECT_TRUE(converted.out.contains(" -> " + out)) << converted.out.toStdString();
        const QJsonArray expected = decodeJson({original, "--probe", c.probe}, tmp.path());
        ASSERT_GE(expected.size(), 8);
        EXPECT_EQ(decodeJson({out}, tmp.path()), expected);
    }
}

// A protocol file converted to a session decodes to the same messages; its
// bus values become the session's VBUS and IBUS channels.
TEST(Kvqm, ProtocolFileConvertsToASessionThatDecodesTheSame)
{
    QTemporaryDir tmp;
    const QString original = KVQ_SOURCE_DIR "/tests/decode/data/captures/power_supply_20V.sr";
    const QJsonArray messages = decodeJson({original, "--probe", "CC1"}, tmp.path());
    ASSERT_GE(messages.size(), 20);
    // Bus values at every tenth message, as a capture of the meter holds them.
    std::vector<kvq::decode::MessageBus> bus;
    for (int i = 0; i < messages.size(); i += 10)
        bus.push_back({qint64(messages[i].toObject()["sample"].toDouble()), 5.0f + i, 0.5f + i / 10.0f});
    kvq::waveform::Segment store;
    store.setMemoryDir(tmp.path() + "/buffers");
    ASSERT_TRUE(kvq::files::importSigrokSession(original, "CC1", store).ok);
    const kvq::files::ProtocolFileResult saved =
        kvq::files::saveProtocolFile(store, bus, tmp.path() + "/capture.kvqcc", tmp.path());
    ASSERT_TRUE(saved.ok) << saved.message.toStdString();

    const Outcome converted = kvqm({"convert", "capture.kvqcc", "capture.sr"}, tmp.path());
    ASSERT_EQ(converted.code, 0) << converted.err.toStdString();
    const QJsonArray fromFile = decodeJson({"capture.kvqcc"}, tmp.path());
    const QJsonArray fromSession = decodeJson({"capture.sr"}, tmp.path());
    ASSERT_EQ(fromFile.size(), messages.size());
    ASSERT_EQ(fromSession.size(), fromFile.size());
    // A session's bus values are not read back as a message's: all else is the same.
    for (int i = 0; i < fromFile.size(); ++i) {
        QJsonObject a = fromFile[i].toObject(), b = fromSession[i].toObject();
        EXPECT_NE(a["vbus_ibus"], b["vbus_ibus"]) << i;
        a.remove("vbus_ibus");
        b.remove("vbus_ibus");
        EXPECT_EQ(a, b) << i;
    }

    if (QStandardPaths::findExecutable("sigrok-cli").isEmpty())
        GTEST_SKIP() << "sigrok-cli is not installed (scripts/setup installs it)";
    QProcess show;
    show.start("sigrok-cli", {"-i", tmp.path() + "/capture.sr", "--show"});
    ASSERT_TRUE(show.waitForFinished(60000));
    const QByteArray text = show.readAllStandardOutput();
    for (const char* line :
         {"- CC: logic", "- VBUS [V]: analog", "- IBUS [A]: analog", "Samplerate: 2400000"})
        EXPECT_TRUE(text.contains(line)) << line << "\n" << text.toStdString();
}

// A recording converts to a session of analog channels at its own rate.
TEST(Kvqm, RecordingConvertsToASession)
{
    QTemporaryDir tmp;
    saveSamples(tmp.path() + "/in.sqlite3", 300, 9.0f);
    const Outcome converted = kvqm({"convert", "in.sqlite3", "in.sr"}, tmp.path());
    ASSERT_EQ(converted.code, 0) << converted.err.toStdString();
    EXPECT_EQ(converted.out, "300 samples at 1000 Hz: in.sqlite3 -> in.sr\n");
    if (QStandardPaths::findExecutable("sigrok-cli").isEmpty())
        GTEST_SKIP() << "sigrok-cli is not installed (scripts/setup installs it)";
    QProcess analog;
    analog.start("sigrok-cli", {"-i", tmp.path() + "/in.sr", "-O", "analog"});
    ASSERT_TRUE(analog.waitForFinished(60000));
    const QString text = QString::fromUtf8(analog.readAllStandardOutput());
    EXPECT_EQ(text.count("VBUS [V]: 9.00 V"), 300) << text.left(400).toStdString();
    EXPECT_EQ(text.count("IBUS [A]: 1.00 V"), 300) << text.left(400).toStdString();
}

namespace {

// The detail of `kvqm decode --format json` as "object N: field" -> value:
// a data object's group ("DataN", "Data type") is followed by its fields.
QMap<QString, QString> objectFields(const QJsonArray& detail)
{
    QMap<QString, QString> fields;
    int object = -1;
    const QRegularExpression data(QStringLiteral("^Data(\\d+)$"));
    for (const QJsonValue& group : detail) {
        int found = -1;
        for (const QJsonValue& e : group.toArray()) {
            const QRegularExpressionMatch m = data.match(e.toObject()["key"].toString());
            if (m.hasMatch() && group.toArray().size() == 3)
                found = m.captured(1).toInt() + 1;
        }
        if (found >= 0) {
            object = found;
            continue;
        }
        const QJsonArray entries = group.toArray();
        if (object < 0 || entries.isEmpty() || entries[0].toObject()["key"].toString() != "_color")
            continue;
        for (int i = 1; i < entries.size(); ++i)
            fields.insert(
                QStringLiteral("object %1: %2").arg(object).arg(entries[i].toObject()["key"].toString()),
                entries[i].toObject()["value"].toString());
        object = -1;
    }
    return fields;
}

} // namespace

// Every shared capture exported to CSV reads back through a CSV reader with
// a row per message and every field of every data object that `kvqm decode`
// shows, numbers in the column of their unit.
TEST(Kvqm, ExportedCsvHoldsEveryMessageAndField)
{
    QTemporaryDir tmp;
    const QRegularExpression quantity(QStringLiteral("^(-?[0-9.]+) ([A-Za-z%]+)$"));
    for (const char* name : {"apple_power_brick", "power_supply_20V", "thinkpad_yoga_370-aukey_45w",
                             "zy12pds_sink_module-65w_noname_supply"}) {
        SCOPED_TRACE(name);
        const QString sr = QStringLiteral(KVQ_SOURCE_DIR "/tests/decode/data/captures/") + name + ".sr";
        const Outcome exported = kvqm({"export", sr, "-o", "out.csv"}, tmp.path());
        ASSERT_EQ(exported.code, 0) << exported.err.toStdString();
        const Outcome decoded = kvqm({"decode", sr, "--format", "json"}, tmp.path());
        ASSERT_EQ(decoded.code, 0);
        const QJsonArray messages = QJsonDocument::fromJson(decoded.out.toUtf8()).array();
        bool ok = false;
        const std::vector<QStringList> records =
            kvqtest::parseCsv(kvqtest::readAll(tmp.path() + "/out.csv"), &ok);
        ASSERT_TRUE(ok);
        ASSERT_EQ(records.size(), size_t(messages.size()) + 1);
        const QStringList& header = records[0];
        int fieldsSeen = 0;
        for (int i = 0; i < messages.size(); ++i) {
            const QJsonObject m = messages[i].toObject();
            const QStringList& row = records[size_t(i) + 1];
            ASSERT_EQ(row.size(), header.size());
            const auto cell = [&](const QString& column) {
                const int at = header.indexOf(column);
                return at < 0 ? QStringLiteral("<no column %1>").arg(column) : row[at];
            };
            EXPECT_EQ(cell("index"), QString::number(i));
            for (const char* key : {"time", "sop", "role", "id", "name", "raw", "crc", "note"})
                EXPECT_EQ(cell(key), m[key].toString()) << key;
            EXPECT_EQ(cell("sample"), QString::number(qint64(m["sample"].toDouble())));
            const QMap<QString, QString> fields = objectFields(m["detail"].toArray());
            for (auto f = fields.begin(); f != fields.end(); ++f) {
                const QRegularExpressionMatch q = quantity.match(f.value());
                if (q.hasMatch())
                    EXPECT_EQ(cell(f.key() + " [" + q.captured(2) + "]"), q.captured(1))
                        << f.key().toStdString();
                else
                    EXPECT_EQ(cell(f.key()), f.value()) << f.key().toStdString();
                ++fieldsSeen;
            }
        }
        EXPECT_GT(fieldsSeen, 20);
    }
}

// The JSON export of a known capture: the charger's offer with volts and
// amperes, the Request's timings (sample counts at 4 MHz) and its
// negotiation.
TEST(Kvqm, ExportedJsonCarriesTheOfferAndTheRequestTimings)
{
    QTemporaryDir tmp;
    const Outcome o =
        kvqm({"export", KVQ_SOURCE_DIR "/tests/decode/data/captures/thinkpad_yoga_370-aukey_45w.sr", "-o",
              "out.json"},
             tmp.path());
    ASSERT_EQ(o.code, 0) << o.err.toStdString();
    const QJsonObject doc = QJsonDocument::fromJson(kvqtest::readAll(tmp.path() + "/out.json")).object();
    const QJsonArray messages = doc["messages"].toArray();
    ASSERT_EQ(messages.size(), 8);
    const QJsonObject caps = messages[0].toObject();
    ASSERT_EQ(caps["name"].toString(), "Source_Capabilities");
    const QJsonArray objects = caps["data_objects"].toArray();
    ASSERT_EQ(objects.size(), 6);
    const auto field = [](const QJsonObject& object, const QString& name) {
        for (const QJsonValue& f : object["fields"].toArray())
            if (f.toObject()["name"].toString() == name)
                return f.toObject();
        return QJsonObject();
    };
    const double volts[] = {5, 9, 12, 15, 20};
    const double amps[] = {3, 3, 3, 3, 2.25};
    for (int i = 0; i < 5; ++i) {
        const QJsonObject object = objects[i].toObject();
        EXPECT_EQ(object["object"].toInt(), i + 1);
        EXPECT_EQ(field(object, "Voltage"),
                  (QJsonObject{{"name", "Voltage"}, {"value", volts[i]}, {"unit", "V"}}));
        EXPECT_EQ(field(object, "Maximum current"),
                  (QJsonObject{{"name", "Maximum current"}, {"value", amps[i]}, {"unit", "A"}}));
    }
    const QJsonObject pps = objects[5].toObject();
    EXPECT_EQ(field(pps, "Minimum voltage")["value"].toDouble(), 3);
    EXPECT_EQ(field(pps, "Maximum voltage")["value"].toDouble(), 16);
    EXPECT_EQ(field(pps, "Maximum voltage")["unit"].toString(), "V");

    const QJsonObject request = messages[2].toObject();
    ASSERT_EQ(request["name"].toString(), "Request");
    const QJsonObject timing = request["timing"].toObject();
    EXPECT_EQ(timing["goodcrc_response"].toObject(),
              (QJsonObject{{"rule", "tTransmit"}, {"value", 566 / 4e3}, {"unit", "ms"}, {"limit", 0.195}}));
    EXPECT_DOUBLE_EQ(timing["response"].toObject()["value"].toDouble(), 4860 / 4e3);
    EXPECT_EQ(timing["negotiation"].toInt(), 1);
    const QJsonObject n = doc["negotiations"].toArray()[0].toObject();
    EXPECT_EQ(n["request_index"].toInt(), 2);
    EXPECT_EQ(n["power"].toObject(), (QJsonObject{{"value", 45}, {"unit", "W"}}));
    EXPECT_EQ(n["response_after_request"].toObject()["limit"].toDouble(), 15);
    EXPECT_GT(n["response_after_request"].toObject()["value"].toDouble(), 0);
    EXPECT_TRUE(doc["violations"].toArray().isEmpty());

    // A filter keeps only the rows it matches, each with its own index and
    // the timings of the whole capture.
    const Outcome f =
        kvqm({"export", KVQ_SOURCE_DIR "/tests/decode/data/captures/thinkpad_yoga_370-aukey_45w.sr", "-o",
              "request.json", "--filter", "type = Request"},
             tmp.path());
    ASSERT_EQ(f.code, 0) << f.err.toStdString();
    const QJsonObject filtered =
        QJsonDocument::fromJson(kvqtest::readAll(tmp.path() + "/request.json")).object();
    const QJsonArray only = filtered["messages"].toArray();
    ASSERT_EQ(only.size(), 1);
    EXPECT_EQ(only[0].toObject(), request);
    EXPECT_EQ(filtered["negotiations"].toArray(), doc["negotiations"].toArray());
}
