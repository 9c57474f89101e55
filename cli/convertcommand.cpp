// kvqm convert: waveform files between their layouts, and recordings and
// captures to sigrok sessions.
#include "cli/convertcommand.h"

#include "base/platform/quitsignals.h"
#include "cli/output.h"
#include "files/protocolfile.h"
#include "files/sigrokexport.h"
#include "files/sigrokfile.h"
#include "files/waveformfile.h"
#include "waveform/segment.h"
#include "waveform/waveformdata.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <thread>

using kvq::files::ThreadWork;
using kvq::waveform::WaveformData;

namespace {

using kvq::cli::fail;
using kvq::cli::say;

bool hasSuffix(const QString& path, const char* suffix)
{
    return path.endsWith(QLatin1String(suffix), Qt::CaseInsensitive);
}

bool isCaptureFile(const QString& path)
{
    return hasSuffix(path, ".kvqcc") || hasSuffix(path, ".sr");
}

// Reads the waveform file `in` into `store`; 0, or kvqm's exit status after
// saying why on stderr. Rows that could not be taken as they are fail it
// unless `lenient`.
int readWaveform(const QString& in, WaveformData* store, bool lenient)
{
    const kvq::files::FileJobResult read = fileJob(false, in, store);
    // The panel's lines before the last are a load's warnings; the last says how it ended.
    const QVector<kvq::files::FileLogLine> readLines = ThreadWork::logLines(read);
    for (int i = 0; i + 1 < readLines.size(); ++i)
        std::fprintf(stderr, "kvqm: %s: %s\n", qPrintable(in), qPrintable(readLines[i].text));
    if (!read.done())
        return fail(endLine(read));
    if ((read.issues.dropped > 0 || read.issues.changed > 0) && !lenient)
        return fail(QStringLiteral("%1 was not converted: %2 rows dropped, %3 changed (--lenient converts "
                                   "the rest)")
                        .arg(in)
                        .arg(read.issues.dropped)
                        .arg(read.issues.changed));
    return 0;
}

// Runs `work` on a thread of its own while this one waits for it, so that
// Ctrl-C (or a kill) reaches `interrupted`, which the work's progress checks.
kvq::files::SigrokExport
exportInterruptibly(const std::function<kvq::files::SigrokExport(const kvq::files::SigrokProgress&)>& work)
{
    std::atomic<bool> interrupted{false};
    QObject quitContext;
    kvq::platform::installQuitSignalHandler(&quitContext, [&interrupted] { interrupted = true; });
    kvq::files::SigrokExport result;
    QEventLoop loop;
    std::thread worker([&] {
        result = work([&interrupted](double) { return !interrupted.load(); });
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    if (interrupted)
        result.error = QStringLiteral("interrupted");
    return result;
}

int toSigrok(const QString& in, const QString& out, const QString& probe, bool lenient)
{
    kvq::files::SigrokExport exported;
    if (isWaveformFile(in)) {
        if (!probe.isEmpty())
            return fail(QStringLiteral("convert: --probe is for sigrok sessions (.sr)"));
        WaveformData store;
        if (const int status = readWaveform(in, &store, lenient))
            return status;
        exported = exportInterruptibly([&](const kvq::files::SigrokProgress& progress) {
            return kvq::files::exportRecordingSigrok(out, store, in, std::numeric_limits<std::int64_t>::min(),
                                                     std::numeric_limits<std::int64_t>::max(), progress);
        });
    } else {
        QTemporaryDir work;
        kvq::waveform::Segment capture;
        capture.setMemoryDir(work.path() + QStringLiteral("/buffers"));
        std::vector<kvq::decode::BusSample> bus;
        if (hasSuffix(in, ".sr")) {
            const kvq::files::SigrokImport imported = kvq::files::importSigrokSession(in, probe, capture);
            if (!imported.ok)
                return fail(QStringLiteral("convert: %1").arg(imported.error));
        } else {
            if (!probe.isEmpty())
                return fail(QStringLiteral("convert: --probe is for sigrok sessions (.sr)"));
            const kvq::files::ProtocolFileResult read =
                kvq::files::readProtocolFile(capture, in, work.path(), &bus);
            for (const QString& warning : read.warnings)
                std::fprintf(stderr, "kvqm: %s", qPrintable(warning));
            if (!read.ok)
                return fail(QStringLiteral("convert: %1").arg(read.message));
        }
        const std::vector<kvq::files::SigrokBusPoint> points =
            kvq::files::busPointsOfFile(bus, std::uint64_t(capture.rate()) * 1000);
        exported = exportInterruptibly([&](const kvq::files::SigrokProgress& progress) {
            return kvq::files::exportCaptureSigrok(out, capture, points, in, progress);
        });
    }
    if (!exported.ok)
        return fail(QStringLiteral("convert: %1").arg(exported.error));
    say(QStringLiteral("%1 samples at %2 Hz: %3 -> %4")
            .arg(exported.samples)
            .arg(exported.rateHz)
            .arg(in, out));
    return 0;
}

} // namespace

bool isWaveformFile(const QString& path)
{
    return path.endsWith(QLatin1String(".csv")) || path.endsWith(QLatin1String(".sqlite3"));
}

kvq::files::FileJobResult fileJob(bool save, const QString& path, WaveformData* store)
{
    ThreadWork worker;
    // The command line's targets are replaced whole, never appended to.
    worker.setReplaceExisting(true);
    kvq::files::FileJobResult result;
    QObject::connect(
        &worker, &ThreadWork::jobEnded, &worker, [&](const kvq::files::FileJobResult& r) { result = r; },
        Qt::DirectConnection);
    QMetaObject::invokeMethod(&worker, save ? "saveWaveFormFile" : "readWaveFormFile",
                              Qt::BlockingQueuedConnection, Q_ARG(QString, path),
                              Q_ARG(kvq::waveform::StoreHold, store->hold()),
                              Q_ARG(qint8, kvq::files::waveformFileType(path)));
    return result;
}

QString endLine(const kvq::files::FileJobResult& job)
{
    const QVector<kvq::files::FileLogLine> lines = ThreadWork::logLines(job);
    return lines.isEmpty() ? job.path : lines.last().text;
}

int convertCommand(const QStringList& arguments)
{
    QStringList args = arguments;
    const bool lenient = args.removeAll(QStringLiteral("--lenient")) > 0;
    QString probe;
    const int probeAt = args.indexOf(QStringLiteral("--probe"));
    if (probeAt >= 0) {
        if (probeAt + 1 >= args.size())
            return fail(QStringLiteral("convert: --probe takes a probe's name"));
        probe = args.takeAt(probeAt + 1);
        args.removeAt(probeAt);
    }
    if (args.size() != 2)
        return fail(QStringLiteral("convert takes IN and OUT"));
    const QString in = args[0], out = args[1];
    const bool sigrok = hasSuffix(out, ".sr");
    if (sigrok ? !(isWaveformFile(in) || isCaptureFile(in)) : !isWaveformFile(in) || !isWaveformFile(out))
        return fail(sigrok ? QStringLiteral("convert writes a sigrok session from .csv, .sqlite3, .kvqcc and "
                                            ".sr files")
                           : QStringLiteral("convert works on .csv and .sqlite3 files"));
    if (!QFileInfo::exists(in))
        return fail(QStringLiteral("%1 does not exist").arg(in));
    if (!QFileInfo(in).isFile())
        return fail(QStringLiteral("%1 is not a regular file").arg(in));
    if (QFileInfo(in).absoluteFilePath() == QFileInfo(out).absoluteFilePath())
        return fail(QStringLiteral("IN and OUT are the same file"));
    if (sigrok)
        return toSigrok(in, out, probe, lenient);
    if (!probe.isEmpty())
        return fail(QStringLiteral("convert: --probe is for sigrok sessions (.sr)"));
    WaveformData store;
    if (const int status = readWaveform(in, &store, lenient))
        return status;
    const kvq::files::FileJobResult saved = fileJob(true, out, &store);
    if (!saved.done())
        return fail(endLine(saved));
    say(QStringLiteral("%1 samples: %2 -> %3").arg(store.count()).arg(in, out));
    return 0;
}
