// kvqm decode on protocol files made here: a day of idle line, a long busy
// capture that is interrupted, and files crafted to cost far more than
// their size.

#include "decode/decodetablemodel.h"
#include "decode/pdmessage.h"
#include "farcapture.h"
#include "files/protocolfile.h"
#include "pdscript.h"
#include "testsupport.h"
#include "zipcraft.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tuple>

extern char** environ;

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

// Bytes the files below `dir` take on the disk (blocks, so a sparse mapping
// counts only what was written into it).
qint64 diskUsed(const QString& dir)
{
    qint64 used = 0;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        struct stat st {};
        if (::lstat(QFile::encodeName(it.next()).constData(), &st) == 0)
            used += qint64(st.st_blocks) * 512;
    }
    return used;
}

// What one run of kvqm cost, measured on that child alone.
struct Cost {
    bool finished = false; // exited by itself within the time allowed
    int code = -1;
    QByteArray out, err;
    qint64 ms = 0;
    long peakRssKiB = 0;   // the kernel's figure, which also counts the test's own size at the spawn
    long highWaterKiB = 0; // the child's own peak, as last seen while it ran
    qint64 written = -1;   // bytes it caused to be written to storage (/proc/<pid>/io)
    qint64 diskPeak = 0;   // most its folders held at any poll, or at the end
};

// Runs kvqm with every folder it may write to (temporary files, data,
// cache, config, home) inside `home`, watching that folder while it runs.
Cost runWatched(const QStringList& args, const QString& home, int timeoutMs)
{
    Cost cost;
    QTemporaryDir streams; // outside `home`: the output is not what is measured
    const QByteArray outPath = QFile::encodeName(streams.path() + "/out");
    const QByteArray errPath = QFile::encodeName(streams.path() + "/err");
    std::vector<QByteArray> strings{QByteArray(KVQ_OUTPUT_DIR "/kvqm")};
    for (const QString& a : args)
        strings.push_back(a.toLocal8Bit());
    const size_t argc = strings.size();
    const QByteArray h = QFile::encodeName(home);
    const QList<QByteArray> redirected{"TMPDIR", "HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                       "XDG_CONFIG_HOME"};
    for (char** e = environ; *e; ++e)
        if (!redirected.contains(QByteArray(*e).split('=').first()))
            strings.emplace_back(*e);
    for (const QByteArray& name : redirected)
        strings.push_back(name + "=" + h);
    std::vector<char*> argv, envp;
    for (size_t i = 0; i < strings.size(); ++i)
        (i < argc ? argv : envp).push_back(strings[i].data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    QElapsedTimer clock;
    clock.start();
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start kvqm: " << std::strerror(spawned);
        return cost;
    }

    // Poll until it has exited, leaving it unreaped so that its I/O counts
    // can still be read.
    for (;;) {
        siginfo_t info{};
        if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            break;
        cost.diskPeak = std::max(cost.diskPeak, diskUsed(home));
        for (const QByteArray& line :
             kvqtest::readAll(QStringLiteral("/proc/%1/status").arg(pid)).split('\n'))
            if (line.startsWith("VmHWM:"))
                cost.highWaterKiB =
                    std::max(cost.highWaterKiB, line.mid(6).trimmed().split(' ').first().toLong());
        if (clock.elapsed() > timeoutMs) {
            ::kill(pid, SIGKILL);
            break;
        }
        QThread::msleep(20);
    }
    cost.ms = clock.elapsed();
    const QList<QByteArray> io = kvqtest::readAll(QStringLiteral("/proc/%1/io").arg(pid)).split('\n');
    for (const QByteArray& line : io)
        if (line.startsWith("write_bytes:"))
            cost.written = line.mid(12).trimmed().toLongLong();
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    cost.peakRssKiB = usage.ru_maxrss;
    cost.finished = cost.ms <= timeoutMs && WIFEXITED(status);
    cost.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    cost.diskPeak = std::max(cost.diskPeak, diskUsed(home));
    cost.out = kvqtest::readAll(QFile::decodeName(outPath));
    cost.err = kvqtest::readAll(QFile::decodeName(errPath));
    return cost;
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
    if (!kvqtest::kSanitized) {
        EXPECT_LT(maxChildRssKiB(), 500 * 1024);
    }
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
    if (!kvqtest::kSanitized) {
        EXPECT_LT(maxChildRssKiB(), 500 * 1024);
    }
}

// Whatever a file under 10 MB claims or hides, decoding it takes at most
// 500 MB of memory, 1 GB of disk and a minute: it decodes, or it is refused
// with one line that says why.
TEST(DecodeCommand, CraftedFilesStayWithinBounds)
{
    using kvqtest::CraftMember;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const qint64 kMemory = 500'000'000;
    const qint64 kDisk = 1'000'000'000;
    const qint64 gib = qint64(1) << 30;
    const QByteArray metadata = "[global]\nsigrok version=0.5.2\n\n[device 1]\ncapturefile=logic-1\n"
                                "total probes=8\nsamplerate=2 MHz\nprobe1=CC1\nunitsize=1\n";
    const auto sr = [](int n) { return "logic-1-" + QByteArray::number(n); };
    const auto write = [&](const char* name, const std::vector<CraftMember>& members) {
        const QString path = dir.path() + "/" + name;
        EXPECT_TRUE(kvqtest::writeAll(path, kvqtest::craftZip(members)));
        return path;
    };

    // Forty members that all name one stream of 1 GiB: 40 GiB from 1 MiB.
    // Their names are alike in length, as the local header they share
    // wants, after nine small members of their own.
    std::vector<CraftMember> overlapping{{"metadata", metadata}};
    for (int n = 1; n <= 9; ++n)
        overlapping.push_back({sr(n), QByteArray(1000, '\x01')});
    overlapping.push_back(kvqtest::deflatedMember(sr(10), kvqtest::deflateRepeated("\x01", gib)));
    for (int n = 11; n < 50; ++n)
        overlapping.push_back({sr(n), {}, false, -1, -1, 10});

    // Ten buffers of junk, each 256 MiB behind a claim of one buffer's size.
    const kvqtest::Deflated junk = kvqtest::deflateRepeated("\x5a\xa5\x3c", qint64(256) << 20);
    std::vector<CraftMember> junkBuffers{{"channel.ini", "SamplingFrequency=2000\r\n"},
                                         {"0/channel.ini", "0\r\n80000000\r\n"}};
    for (int k = 0; k < 10; ++k)
        junkBuffers.push_back(
            kvqtest::deflatedMember("0/0-" + QByteArray::number(k) + ".bin", junk, Segment::kBufferBytes));

    // The longest count a channel may have, held by its very last buffer:
    // everything before it is a hole that reads low.
    const kvqtest::FarCapture capture;
    QByteArray last(int(Segment::kBufferBytes), '\0');
    std::copy(capture.bits.begin(), capture.bits.end(), last.begin());
    const QByteArray lastName = "0/" + QByteArray::number(Segment::kBlocks - 1) + "-" +
                                QByteArray::number(Segment::kBuffersPerBlock - 1) + ".bin";
    const QString oneBuffer =
        write("onebuffer.kvqcc",
              {{"channel.ini", "SamplingFrequency=2000\r\n"},
               {"0/channel.ini", "0\r\n" + QByteArray::number(qlonglong(capture.kTotalSamples)) + "\r\n"},
               {lastName, last}});

    QString constantBlocks;
    {
        Segment far;
        far.setMemoryDir(dir.path() + "/far");
        capture.writeFar(far);
        constantBlocks = save(far, dir, "constant.kvqcc");
    }

    // 161 members of 1 GiB each claimed, one byte each held: more samples
    // than the store can take.
    std::vector<CraftMember> huge{{"metadata", metadata}};
    for (int n = 1; n <= 161; ++n)
        huge.push_back({sr(n), "x", false, gib});

    QByteArray chunk(3 << 20, '\0');
    for (int i = 0; i < chunk.size(); i += 1000)
        chunk[i] = char(0x01);
    QByteArray flipped = chunk;
    flipped[123457] = char(flipped[123457] ^ 0x01);
    const qint64 chunkCrc =
        qint64(crc32(0, reinterpret_cast<const Bytef*>(chunk.constData()), uInt(chunk.size())));

    struct Case {
        const char* name;
        QString path;
        int messages;       // -1: refused
        const char* reason; // what the one line of a refusal says (kvqm speaks English)
    };
    const Case cases[] = {
        {"forty members on one stream of 1 GiB", write("overlap.sr", overlapping), -1,
         "shares its data with"},
        {"ten buffers of 256 MiB junk", write("junk.kvqcc", junkBuffers), -1,
         "0/0-0.bin of the archive is damaged"},
        {"171.8 G samples behind one buffer", oneBuffer, 2, ""},
        {"320 constant blocks and three exchanges", constantBlocks, 6, ""},
        {"members claiming 161 GiB", write("huge.sr", huge), -1,
         "172872433664 samples, more than the capture store holds"},
        {"a flipped bit in a member",
         write("flipped.sr", {{"metadata", metadata}, {sr(1), flipped, true, -1, chunkCrc}}), -1,
         "logic-1-1 of the archive is damaged (checksum mismatch)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LT(QFileInfo(c.path).size(), 10'000'000);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        const Cost cost = runWatched({"decode", c.path, "--format", "json"}, home.path(), 60000);
        std::printf("[ figures  ] %s (%lld B): %lld ms, exit %d, peak RSS %ld KiB (kernel: %ld KiB), "
                    "written %lld B, disk peak %lld B\n%s",
                    c.name, (long long)QFileInfo(c.path).size(), (long long)cost.ms, cost.code,
                    cost.highWaterKiB, cost.peakRssKiB, (long long)cost.written, (long long)cost.diskPeak,
                    cost.err.right(300).constData());
        EXPECT_TRUE(cost.finished) << "hang guard: no result within 60 s";
        if (!kvqtest::kSanitized) {
            EXPECT_LT(qint64(std::max(cost.peakRssKiB, cost.highWaterKiB)) * 1024, kMemory);
        }
        EXPECT_GE(cost.written, 0) << "no I/O counts for the child";
        EXPECT_LT(cost.written, kDisk);
        EXPECT_LT(cost.diskPeak, kDisk);
        if (c.messages < 0) {
            EXPECT_NE(cost.code, 0);
            EXPECT_TRUE(cost.out.isEmpty());
            EXPECT_TRUE(cost.err.startsWith("kvqm: decode: ")) << cost.err.toStdString();
            EXPECT_EQ(cost.err.count('\n'), 1) << cost.err.toStdString();
            EXPECT_TRUE(cost.err.endsWith('\n'));
            EXPECT_TRUE(cost.err.contains(c.reason)) << cost.err.toStdString();
        } else {
            EXPECT_EQ(cost.code, 0) << cost.err.toStdString();
            const QJsonArray got = QJsonDocument::fromJson(cost.out).array();
            EXPECT_EQ(got.size(), c.messages);
            // The last exchange is found in the last buffer: the whole
            // length was walked, none of it skipped.
            EXPECT_GE(got.isEmpty() ? 0.0 : got.last().toObject()["sample"].toDouble(),
                      double(capture.kTotalSamples - Segment::kBufferSamples));
        }
    }
}

// --check on the shared captures: each negotiation as its messages show it
// (the offer that was answered, the object asked for), no violation, and
// the message list the same as without --check.
TEST(DecodeCommand, CheckFindsTheNegotiationsOfTheSharedCaptures)
{
    struct First {
        int count; // negotiations in the capture
        int caps, request, position;
        double volts, amps, timeS;
    };
    const std::vector<std::pair<const char*, First>> cases = {
        // Three attempts of an unanswered offer, a new one 158 ms later
        // (message 3) that the sink answers.
        {"apple_power_brick", {1, 3, 5, 2, 14.8, 2.0, 422056 / 2.4e6}},
        // A second Request much later without a new offer: no caps, 20 V.
        {"power_supply_20V", {2, 0, 2, 1, 5.0, 3.0, 4301977 / 2.4e6}},
        {"thinkpad_yoga_370-aukey_45w", {1, 0, 2, 5, 20.0, 2.25, 52624 / 4e6}},
        // Two unanswered offers 100 ms apart, the third answered.
        {"zy12pds_sink_module-65w_noname_supply", {1, 2, 4, 2, 9.0, 3.0, 835322 / 4e6}},
    };
    for (const auto& [name, want] : cases) {
        SCOPED_TRACE(name);
        const QString path = kvqtest::captureDir() + QLatin1Char('/') + name + QStringLiteral(".sr");
        const Outcome o = kvqm({"decode", path, "--format", "json", "--check"}, 60000);
        ASSERT_TRUE(o.finished);
        EXPECT_EQ(o.code, 0) << o.err.toStdString();
        const QJsonObject all = QJsonDocument::fromJson(o.out).object();
        EXPECT_EQ(all["messages"].toArray(), decodeJson(path));
        EXPECT_TRUE(all["violations"].toArray().isEmpty());
        const QJsonArray negotiations = all["negotiations"].toArray();
        ASSERT_EQ(negotiations.size(), want.count);
        const QJsonObject n = negotiations[0].toObject();
        EXPECT_EQ(n["caps_index"].toInt(), want.caps);
        EXPECT_EQ(n["request_index"].toInt(), want.request);
        EXPECT_EQ(n["object_position"].toInt(), want.position);
        EXPECT_NEAR(n["voltage_v"].toDouble(), want.volts, 1e-9);
        EXPECT_NEAR(n["current_a"].toDouble(), want.amps, 1e-9);
        EXPECT_NEAR(n["time_s"].toDouble(), want.timeS, 1e-9);
        EXPECT_EQ(n["response"].toString(), QStringLiteral("Accept"));
        // A sigrok session has no bus values: VBUS is not measured.
        EXPECT_TRUE(n["vbus_at_ps_rdy_v"].isNull());
        if (QLatin1String(name) == QLatin1String("power_supply_20V")) {
            const QJsonObject second = negotiations[1].toObject();
            EXPECT_TRUE(second["caps_index"].isNull());
            EXPECT_TRUE(second["request_after_caps_ms"].isNull());
            EXPECT_EQ(second["object_position"].toInt(), 3);
            EXPECT_NEAR(second["voltage_v"].toDouble(), 20.0, 1e-9);
        }
    }
}

// A protocol file with a late Accept and VBUS above the contract 50 ms after
// PS_RDY, and the same negotiation clean: exit codes, the JSON object and its
// keys, the table after today's lines and VBUS read from the file's bus
// values.
TEST(DecodeCommand, CheckReportsViolationsOfAProtocolFile)
{
    using namespace kvqtest::pdscript;
    QTemporaryDir dir;
    // Bus values stamped on each message: 5 V up to the PS_RDY, 9 V at it,
    // `after` at its GoodCRC (which stands for the next 50 ms).
    const auto write = [&](const QString& name, qint64 acceptGap, float after) {
        Capture c;
        Gaps g;
        g.accept = acceptGap;
        g.psRdy = samples(120e-3);
        const Indices i = negotiate(c, fixedRdo(2, 2), g);
        std::vector<kvq::decode::MessageBus> bus;
        for (int k = 0; k <= i.psRdy + 1; ++k)
            bus.push_back({c.startOf(k), k < i.psRdy ? 5.0f : k == i.psRdy ? 9.0f : after, 1.0f});
        Segment store;
        store.setMemoryDir(dir.path() + "/" + name + ".buffers");
        c.writeTo(store);
        const QString path = dir.path() + "/" + name;
        const kvq::files::ProtocolFileResult saved =
            kvq::files::saveProtocolFile(store, bus, path, dir.path());
        EXPECT_TRUE(saved.ok) << saved.message.toStdString();
        return std::make_tuple(path, c.startOf(i.accept) / kRate, c.startOf(i.psRdy) / kRate);
    };
    const auto [bad, acceptAt, psRdyAt] = write("late.kvqcc", samples(16e-3), 9.6f);
    const QString clean = std::get<0>(write("clean.kvqcc", samples(3e-3), 9.1f));

    const Outcome json = kvqm({"decode", bad, "--check", "--format", "json"}, 60000);
    ASSERT_TRUE(json.finished);
    EXPECT_EQ(json.code, 3) << json.err.toStdString();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json.out, &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError);
    ASSERT_TRUE(doc.isObject());
    const QJsonObject all = doc.object();
    EXPECT_EQ(all.keys(), (QStringList{"messages", "negotiations", "violations"}));
    EXPECT_EQ(all["messages"].toArray(), decodeJson(bad)); // without --check: exit 0 and the bare list

    const QJsonArray violations = all["violations"].toArray();
    ASSERT_EQ(violations.size(), 2);
    struct Want {
        const char* rule;
        double timeS, measured, limit;
        int index;
    };
    const Want wants[] = {{"tReceiverResponse", acceptAt, 16, 15, 4}, {"VBUS", psRdyAt + 0.05, 9.6, 9.45, 6}};
    for (int k = 0; k < 2; ++k) {
        const QJsonObject v = violations[k].toObject();
        EXPECT_EQ(v.keys(), (QStringList{"limit", "measured", "message_index", "rule", "time_s"}));
        EXPECT_EQ(v["rule"].toString(), QLatin1String(wants[k].rule));
        EXPECT_NEAR(v["measured"].toDouble(), wants[k].measured, 1e-3);
        EXPECT_NEAR(v["limit"].toDouble(), wants[k].limit, 1e-6);
        EXPECT_EQ(v["message_index"].toInt(), wants[k].index);
        EXPECT_NEAR(v["time_s"].toDouble(), wants[k].timeS, 1e-9);
    }
    const QJsonArray negotiations = all["negotiations"].toArray();
    ASSERT_EQ(negotiations.size(), 1);
    const QJsonObject n = negotiations[0].toObject();
    for (const char* key : {"time_s", "object_position", "voltage_v", "current_a", "request_after_caps_ms",
                            "response_after_request_ms", "ps_rdy_after_accept_ms"})
        EXPECT_TRUE(n[key].isDouble()) << key;
    EXPECT_NEAR(n["response_after_request_ms"].toDouble(), 16, 1e-3);
    EXPECT_NEAR(n["ps_rdy_after_accept_ms"].toDouble(), 120, 1e-3);
    // The file's reading at PS_RDY, the GoodCRC's 50 ms later, and none
    // 200 ms later (no message within the 50 ms before).
    EXPECT_NEAR(n["vbus_at_ps_rdy_v"].toDouble(), 9.0, 1e-6);
    EXPECT_NEAR(n["vbus_after_50ms_v"].toDouble(), 9.6, 1e-6);
    EXPECT_TRUE(n["vbus_after_200ms_v"].isNull());

    const Outcome plain = kvqm({"decode", bad}, 60000);
    const Outcome table = kvqm({"decode", bad, "--check"}, 60000);
    EXPECT_EQ(plain.code, 0);
    EXPECT_EQ(table.code, 3);
    ASSERT_TRUE(table.out.startsWith(plain.out)) << table.out.toStdString();
    const QString check = QString::fromUtf8(table.out.mid(plain.out.size()));
    EXPECT_TRUE(
        check.contains(QRegularExpression("\\n  tReceiverResponse +[0-9.]+ +16\\.000 +15\\.000  4\\n")))
        << check.toStdString();
    EXPECT_TRUE(check.contains("violations: 2\n")) << check.toStdString();

    const Outcome quiet = kvqm({"decode", clean, "--check"}, 60000);
    EXPECT_EQ(quiet.code, 0) << quiet.out.toStdString();
    EXPECT_TRUE(quiet.out.contains("negotiations: 1\n")) << quiet.out.toStdString();
    EXPECT_TRUE(quiet.out.contains("violations: 0\n")) << quiet.out.toStdString();
}

// --filter on the shared captures prints exactly the messages of the whole
// list that the expression picks (told apart here by their names and
// notes), in order, in each format.
TEST(DecodeCommand, FilterPrintsOnlyTheMessagesItPicks)
{
    using Pick = std::function<bool(const QJsonObject&)>;
    const auto named = [](const QStringList& names) {
        return Pick([names](const QJsonObject& m) { return names.contains(m["name"].toString()); });
    };
    struct Case {
        const char* capture;
        const char* expression;
        Pick pick;
        int count;
    };
    const std::vector<Case> cases = {
        {"apple_power_brick", "type = Request", named({"Request"}), 1},
        // 5 V 2.4 A and 14.8 V 2 A offered four times; the Request asks for 14.8 V.
        {"apple_power_brick", "voltage >= 14 V", named({"Source_Capabilities", "Request"}), 5},
        {"apple_power_brick", "pdo.type = Fixed and voltage = 5 V and current = 2400 mA",
         named({"Source_Capabilities"}), 4},
        {"apple_power_brick", "voltage > 15 V", named({}), 0},
        // The second Request asks for object 3, 20 V, long after the offer.
        {"power_supply_20V", "type = Request and voltage = 20V",
         [](const QJsonObject& m) { return m["name"] == "Request" && m["note"].toString().contains("#3"); },
         1},
        {"power_supply_20V", "pdo.type = Battery or pdo.type = Variable", named({"Sink_Capabilities"}), 1},
        {"thinkpad_yoga_370-aukey_45w", "pdo.type = PPS", named({"Source_Capabilities"}), 1},
        {"thinkpad_yoga_370-aukey_45w", "current = 2.25 A and power >= 45 W",
         named({"Source_Capabilities", "Request"}), 2},
        {"zy12pds_sink_module-65w_noname_supply", "role = SNK and not type = \"GOOD CRC\"",
         named({"Request"}), 1},
        {"zy12pds_sink_module-65w_noname_supply", "(type = Accept or type = PS_RDY) and id >= 1",
         [](const QJsonObject& m) {
             return (m["name"] == "Accept" || m["name"] == "PS_RDY") && m["id"].toString().toInt() >= 1;
         },
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.capture) + ": " + c.expression);
        const QString path = kvqtest::captureDir() + QLatin1Char('/') + c.capture + QStringLiteral(".sr");
        QJsonArray expected;
        for (const QJsonValue& m : decodeJson(path))
            if (c.pick(m.toObject()))
                expected.append(m);
        EXPECT_EQ(expected.size(), c.count);
        const Outcome json = kvqm({"decode", path, "--format", "json", "--filter", c.expression}, 60000);
        ASSERT_TRUE(json.finished);
        EXPECT_EQ(json.code, 0) << json.err.toStdString();
        EXPECT_EQ(QJsonDocument::fromJson(json.out).array(), expected);
        const Outcome csv = kvqm({"decode", path, "--format", "csv", "--filter", c.expression}, 60000);
        EXPECT_EQ(csv.out.count('\n'), c.count + 1); // the header, then one line a message
        const Outcome table = kvqm({"decode", path, "--filter", c.expression}, 60000);
        EXPECT_EQ(table.out.count('\n'), c.count);
    }
}

// An expression that cannot be read stops kvqm before the decoding, with
// where and why on one line; an empty one filters nothing.
TEST(DecodeCommand, FilterThatCannotBeReadExitsWithItsError)
{
    const QString path = kvqtest::captureDir() + QStringLiteral("/apple_power_brick.sr");
    const Outcome bad = kvqm({"decode", path, "--filter", "voltage >= 15 kV"}, 60000);
    ASSERT_TRUE(bad.finished);
    EXPECT_EQ(bad.code, 1);
    EXPECT_TRUE(bad.out.isEmpty());
    EXPECT_EQ(bad.err,
              QByteArray("kvqm: decode: --filter: At character 15: unknown unit \"kV\" (units: V, mV, A, "
                         "mA, W, mW, s, ms)\n"));
    const Outcome empty = kvqm({"decode", path, "--format", "json", "--filter", ""}, 60000);
    EXPECT_EQ(empty.code, 0);
    EXPECT_EQ(QJsonDocument::fromJson(empty.out).array(), decodeJson(path));
}
