// Reading and decoding a capture file for kvqm's commands: one way for all,
// so that each reports the same messages, progress and errors.
#include "cli/decodedcapture.h"

#include "base/platform/quitsignals.h"
#include "cli/output.h"
#include "decode/runtime.h"
#include "files/protocolfile.h"
#include "files/sigrokfile.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <thread>
#include <unistd.h>

using kvq::cli::fail;

namespace {

int decoderLog(void*, int, const char* format, va_list args)
{
    static const bool verbose = qEnvironmentVariableIsSet("KVQM_DEBUG");
    if (verbose) {
        std::vfprintf(stderr, format, args);
        std::fputc('\n', stderr);
    }
    return 0;
}

// Decodes the whole store on the controller's thread while this one reports
// progress on stderr once a second (a line that rewrites itself on a
// terminal) and stops the run when `interrupted` is set by a signal.
bool decodeWithProgress(kvq::decode::DecodeController& controller, kvq::waveform::Segment& store,
                        const bool& interrupted)
{
    const qint64 total = std::max<qint64>(store.sampleCount(0, false), 1);
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    bool reported = false;
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (interrupted) {
            controller.stopDecode(); // again each time: the run may not have begun at the first
            return;
        }
        const qint64 decoded = controller.decodedSamples();
        std::fprintf(stderr, "%skvqm: decoding %.1f %% (%lld of %lld samples), %zu messages%s",
                     terminal ? "\r" : "", 100.0 * double(decoded) / double(total), (long long)decoded,
                     (long long)total, controller.messageCount(), terminal ? "\033[K" : "\n");
        reported = true;
    });
    tick.start(1000);
    bool done = false;
    std::thread waiter([&] {
        done = controller.decodeToEnd(&store, 3600 * 1000);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    waiter.join();
    if (terminal && reported)
        std::fputs("\n", stderr);
    return done && !interrupted;
}

} // namespace

int decodeCapture(const QString& command, const QString& input, const QString& probe, DecodedCapture& capture)
{
    if (!QFileInfo(input).isFile())
        return fail(command, QStringLiteral("cannot read '%1'").arg(input));

    // A Ctrl-C or kill while the file is read takes effect as the decoding
    // starts; either way the work folder goes.
    bool interrupted = false;
    kvq::decode::DecodeController* decoding = nullptr;
    QObject quitContext;
    kvq::platform::installQuitSignalHandler(&quitContext, [&interrupted, &decoding] {
        interrupted = true;
        if (decoding)
            decoding->stopDecode();
    });
    kvq::waveform::Segment& store = capture.store;
    store.setMemoryDir(capture.work.path() + QStringLiteral("/buffers"));
    std::vector<kvq::decode::BusSample>& bus = capture.bus;
    const bool sigrok = capture.sigrok = input.endsWith(QLatin1String(".sr"), Qt::CaseInsensitive);
    if (sigrok) {
        const kvq::files::SigrokImport imported = kvq::files::importSigrokSession(input, probe, store);
        if (!imported.ok)
            return fail(command, imported.error);
        std::fprintf(stderr, "kvqm: probe %s, %lld samples at %llu Hz\n", qPrintable(imported.probe),
                     (long long)imported.samples, (unsigned long long)imported.rateHz);
    } else {
        if (!probe.isEmpty())
            return fail(command, QStringLiteral("--probe is for sigrok sessions (.sr)"));
        const kvq::files::ProtocolFileResult read =
            kvq::files::readProtocolFile(store, input, capture.work.path(), &bus);
        for (const QString& warning : read.warnings)
            std::fprintf(stderr, "kvqm: %s", qPrintable(warning));
        if (!read.ok)
            return fail(command, read.message);
    }

    const QString appDir = QCoreApplication::applicationDirPath();
    kvq_log_callback_set(&decoderLog, nullptr);
    kvq_log_loglevel_set(2);
    if (kvq::decode::startDecoderRuntime(appDir) != 0)
        return fail(command, QStringLiteral("the USB-PD decoder is not available beside kvqm"));
    capture.controller = std::make_unique<kvq::decode::DecodeController>();
    kvq::decode::DecodeController& controller = *capture.controller;
    controller.setBusList(&bus);
    if (!controller.initSession())
        return fail(command, QStringLiteral("no decoder session"));
    capture.rateHz = quint64(store.rate()) * 1000;
    controller.setSampleRate(capture.rateHz);
    decoding = &controller;
    if (!decodeWithProgress(controller, store, interrupted)) {
        using RunEnd = kvq::decode::DecodeController::RunEnd;
        if (interrupted)
            return fail(command, QStringLiteral("interrupted"));
        switch (controller.lastRunEnd()) {
        case RunEnd::OutOfMemory:
            return fail(command, QStringLiteral("not enough memory"));
        case RunEnd::DecoderFailed:
            return fail(command, QStringLiteral("the decoder refused the samples"));
        default:
            return fail(command, QStringLiteral("timed out"));
        }
    }
    return 0;
}
