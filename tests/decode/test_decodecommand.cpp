// kvqm decode on protocol files made here: a day of idle line, and a long
// busy capture that is interrupted.

#include "decode/decodetablemodel.h"
#include "decode/pdmessage.h"
#include "farcapture.h"
#include "files/protocolfile.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

using kvq::waveform::Segment;

namespace {

struct Outcome {
    bool finished;
    int code;
    QByteArray out;
    QByteArray err;
};

Outcome kvqm(const QStringList& args, int timeoutMs)
{
    QProcess p;
    p.start(KVQ_OUTPUT_DIR "/kvqm", args);
    const bool finished = p.waitForFinished(timeoutMs);
    if (!finished) {
        p.kill();
        p.waitForFinished(5000);
    }
    return {finished && p.exitStatus() == QProcess::NormalExit, p.exitCode(), p.readAllStandardOutput(),
            p.readAllStandardError()};
}

QString save(Segment& store, const QTemporaryDir& dir, const QString& name)
{
    const QString path = dir.path() + "/" + name;
    const kvq::files::ProtocolFileResult saved = kvq::files::saveProtocolFile(store, {}, path, dir.path());
    EXPECT_TRUE(saved.ok) << saved.message.toStdString();
    return path;
}

QJsonArray decodeJson(const QString& path)
{
    const Outcome o = kvqm({"decode", path, "--format", "json"}, 60000);
    EXPECT_TRUE(o.finished) << "hang guard: no result within 60 s";
    EXPECT_EQ(o.code, 0) << o.err.toStdString();
    return QJsonDocument::fromJson(o.out).array();
}

long maxChildRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;
}

} // namespace

// The longest capture a file can declare, all idle but three exchanges:
// decoded in moments within bounded memory, each message at its own place.
TEST(DecodeCommand, DayOfIdleLineWithExchangesFarApart)
{
    const kvqtest::FarCapture capture;
    QTemporaryDir dir;
    QString nearFile, farFile;
    {
        Segment near;
        near.setMemoryDir(dir.path() + "/near");
        capture.writeNear(near);
        nearFile = save(near, dir, "near.kvqcc");
    }
    {
        Segment far;
        far.setMemoryDir(dir.path() + "/far");
        capture.writeFar(far);
        farFile = save(far, dir, "far.kvqcc");
    }
    EXPECT_LT(QFileInfo(farFile).size(), 2 << 20);

    const QJsonArray alone = decodeJson(nearFile);
    ASSERT_EQ(alone.size(), 2);
    const QJsonArray got = decodeJson(farFile);
    ASSERT_EQ(got.size(), 3 * alone.size());
    for (int i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        QJsonObject want = alone[i % alone.size()].toObject();
        const qint64 sample =
            qint64(want["sample"].toDouble()) + capture.placesInBytes[size_t(i / alone.size())] * 8;
        kvq::decode::PdMessage timed;
        timed.time = qint64(double(sample) / 2000.0);
        want["sample"] = double(sample);
        want["time"] = kvq::decode::DecodeTableModel::cellText(timed, 7);
        EXPECT_EQ(got[i].toObject(), want);
    }
    EXPECT_EQ(got.last().toObject()["time"].toString().left(3), QStringLiteral("23:"));
    EXPECT_LT(maxChildRssKiB(), 500 * 1024);
}

// Ctrl-C or a kill during a long decode: progress was shown on stderr, the
// command ends at once with one line and a failure, and stdout stays empty.
TEST(DecodeCommand, SignalEndsALongDecodeWithOneLine)
{
    QTemporaryDir dir;
    Segment store;
    store.setMemoryDir(dir.path() + "/busy");
    store.setRate(2000);
    // A short pulse every 24 samples: bursts the decoder must read one by
    // one, for minutes.
    std::vector<std::uint8_t> bytes(Segment::kBufferBytes);
    for (size_t i = 0; i < bytes.size(); i += 3)
        bytes[i] = 0x01;
    for (int k = 0; k < 64; ++k)
        ASSERT_EQ(store.writeBytes(0, k * Segment::kBufferBytes, bytes.data(), qint64(bytes.size()), false),
                  Segment::WriteOk);
    const QString path = save(store, dir, "busy.kvqcc");

    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        QProcess p;
        p.start(KVQ_OUTPUT_DIR "/kvqm", {"decode", path});
        ASSERT_TRUE(p.waitForStarted());
        QByteArray err;
        for (int i = 0; i < 600 && !err.contains("kvqm: decoding "); ++i) {
            p.waitForReadyRead(100);
            err += p.readAllStandardError();
        }
        ASSERT_TRUE(err.contains("kvqm: decoding ")) << "no progress within 60 s: " << err.toStdString();
        ::kill(pid_t(p.processId()), sig);
        ASSERT_TRUE(p.waitForFinished(20000));
        err += p.readAllStandardError();
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_NE(p.exitCode(), 0);
        EXPECT_TRUE(err.endsWith("\nkvqm: decode: interrupted\n")) << err.toStdString();
        EXPECT_TRUE(p.readAllStandardOutput().isEmpty());
    }
}

// A line that toggles at every sample and never settles is noise, not one
// endless packet: decoding it keeps memory bounded (holding every edge until
// the line went quiet took gigabytes).
TEST(DecodeCommand, EndlessToggleKeepsMemoryBounded)
{
    QTemporaryDir dir;
    Segment store;
    store.setMemoryDir(dir.path() + "/noise");
    store.setRate(2000);
    const std::vector<std::uint8_t> bytes(2 * Segment::kBufferBytes, 0x55);
    ASSERT_EQ(store.writeBytes(0, 0, bytes.data(), qint64(bytes.size()), false), Segment::WriteOk);
    const Outcome o = kvqm({"decode", save(store, dir, "noise.kvqcc")}, 180000);
    EXPECT_TRUE(o.finished) << "hang guard: no result within 180 s";
    EXPECT_EQ(o.code, 0) << o.err.toStdString();
    EXPECT_LT(maxChildRssKiB(), 500 * 1024);
}
