// kvqm: the KVQ-M from the command line. Same core as the program: the USB
// transport, the connector's handshake, the session controller, the report
// reader and the waveform files.
#include "base/platform/quitsignals.h"
#include "base/sharedmemoryhelper.h"
#include "base/translator.h"
#include "cli/convertcommand.h"
#include "cli/decodecommand.h"
#include "cli/exportcommand.h"
#include "cli/output.h"
#include "cli/reportcommand.h"
#include "device/connectdevice.h"
#include "device/devicehost.h"
#include "device/usbcontrol.h"
#include "device/virtualbus.h"
#include "emulator/simulation.h"
#include "files/autosave.h"
#include "files/threadwork.h"
#include "files/waveformfile.h"
#include "session/core.h"
#include "session/meterfollower.h"
#include "session/sessioncontroller.h"
#include "session/threadread.h"
#include "waveform/segment.h"
#include "waveform/waveformdata.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMutex>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QTranslator>

#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <shared_mutex>

using kvq::MeterFollower;
using kvq::SessionController;
using kvq::ThreadRead;
using kvq::files::ThreadWork;
using kvq::usb::ConnectDevice;
using kvq::usb::DeviceHost;

using namespace kvq;
using namespace kvq::waveform;

namespace {

const char* const kUsage =
    "usage: kvqm [--simulate] COMMAND [options]\n"
    "\n"
    "commands:\n"
    "  devices                         list the meters on the USB bus\n"
    "  info                            connect and print the meter's information as JSON\n"
    "  record -o FILE.csv|FILE.sqlite3 [--rate SPS] [--seconds N] [--stop-if "
    "power|current|voltage<X:SECONDS]\n"
    "         [--reconnect] [--overwrite]\n"
    "                                  record live measurements; Ctrl-C ends with the file complete.\n"
    "                                  An existing FILE is refused unless --overwrite replaces it.\n"
    "                                  --reconnect: when the meter goes away, wait for the same one\n"
    "                                  (same serial number) and go on in the same file; the time\n"
    "                                  column jumps over the gap\n"
    "  offline list                    list the recordings kept in the meter\n"
    "  offline get N -o FILE           download recording N into a waveform file\n"
    "  offline delete N|all            delete recording N, or all of them\n"
    "  convert IN OUT [--lenient]      convert a waveform file between CSV and SQLite; rows that\n"
    "                                  cannot be read as they are fail the conversion unless\n"
    "                                  --lenient converts the rest\n"
    "  convert FILE.csv|FILE.sqlite3|FILE.kvqcc|FILE.sr [--probe NAME] OUT.sr\n"
    "                                  write a sigrok session: a recording's channels as analog\n"
    "                                  channels, a capture's CC line as one logic channel (with\n"
    "                                  VBUS/IBUS where the file has them)\n"
    "  decode FILE.kvqcc|FILE.sr [--probe NAME] [--format table|csv|json] [--check] [--filter EXPR]\n"
    "                                  print the USB-PD messages of a protocol file or a\n"
    "                                  sigrok session (the probe with traffic by default);\n"
    "                                  progress on stderr, Ctrl-C stops. --check adds the\n"
    "                                  negotiations and their timing violations (exit 3).\n"
    "                                  --filter prints only the messages EXPR picks, e.g.\n"
    "                                  'voltage >= 15 V', 'type = Request and current > 3 A'\n"
    "  report FILE.kvqcc|FILE.sr [-o report.html] [--format html|json] [--probe NAME]\n"
    "                                  the charger and cable report (HTML page or JSON; stdout without -o)\n"
    "  export FILE.kvqcc|FILE.sr -o OUT.csv|OUT.json [--probe NAME] [--filter EXPR]\n"
    "                                  write the USB-PD messages (those EXPR matches) with every\n"
    "                                  detail field and the negotiation timings as CSV or JSON\n"
    "\n"
    "--simulate talks to an emulated meter instead of the USB bus. --help after a command\n"
    "prints this text.\n";

using kvq::cli::fail;
using kvq::cli::say;

// Runs the event loop until `done` holds or `ms` pass; false on time-out.
template <typename F> bool waitFor(F done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5); // processEvents returns at once when nothing is queued
    }
    return true;
}

// The longest recording and stop condition taken: their milliseconds must
// fit, and nothing longer is meant.
constexpr double kMaxSeconds = 10.0 * 366 * 24 * 3600;

// A number in [low, high], finite, nothing else: "inf", "nan" and 1e30 are refused.
bool parseNumber(const QString& text, double low, double high, double* value)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || !std::isfinite(v) || v < low || v > high)
        return false;
    *value = v;
    return true;
}

Core::Options coreOptions(bool simulate, const QString& cacheDir)
{
    Core::Options options;
    options.simulate = simulate;
    options.cacheDir = cacheDir;
    return options;
}

// The program's core (the same wiring as the window's) with kvqm's connection and session.
struct Tool {
    QTemporaryDir cache;
    Core core;
    // The window's device side: the connector, and plug events once started.
    std::unique_ptr<DeviceHost> host;
    std::unique_ptr<SessionController> controller;

    explicit Tool(bool simulate)
        : core(coreOptions(simulate, cache.path())),
          host(std::make_unique<DeviceHost>(&core.slot(), &core.shared(), nullptr))
    {}
    ~Tool()
    {
        controller.reset();
        host.reset();
    }

    // The program's own connection: handshake and all. Returns the information.
    bool connect(protocol::MeterConnection* meter, QString* error)
    {
        ConnectDevice* connector = host->connector();
        bool answered = false;
        const QMetaObject::Connection answer = QObject::connect(
            connector, &ConnectDevice::meterConnection, connector,
            [&](const protocol::MeterConnection& report) {
                *meter = report;
                answered = true;
            },
            Qt::DirectConnection);
        QMetaObject::invokeMethod(
            connector,
            [this, connector] { connector->onDevicePlug(&core.shared(), host->deviceMutex(), true, true); },
            Qt::BlockingQueuedConnection);
        QObject::disconnect(answer); // later reports go to the host alone
        if (!answered) {
            *error = core.slot().device()
                         ? QStringLiteral("the meter did not answer")
                         : QStringLiteral("no meter found (is it plugged in, and may this user open it?)");
            return false;
        }
        if (!meter->connected) {
            *error = meter->handshakeFailed ? protocol::handshakeFailureText()
                                            : QStringLiteral("the meter went away");
            return false;
        }
        return true;
    }

    SessionController& session(const protocol::MeterConnection& meter)
    {
        controller = core.makeSession();
        controller->setAutoSave(false);
        controller->initDevice(qint8(meter.info.decimals), 0, meter.info.isBoot, meter.info.serial);
        return *controller;
    }
};

int devices(bool simulate)
{
    Tool tool(simulate);
    std::vector<usb::USBDeviceEntry> entries = usb::listDevices(tool.core.slot().backend());
    if (entries.empty())
        say(QStringLiteral("no meter found"));
    for (const usb::USBDeviceEntry& e : entries) {
        libusb_device_descriptor d{};
        tool.core.slot().backend().getDeviceDescriptor(e.device, &d);
        say(QStringLiteral("port %1  %2:%3  bus %4")
                .arg(e.portId)
                .arg(d.idVendor, 4, 16, QLatin1Char('0'))
                .arg(d.idProduct, 4, 16, QLatin1Char('0'))
                .arg(tool.core.slot().backend().getBusNumber(e.device)));
    }
    usb::releaseEntries(tool.core.slot().backend(), entries);
    return 0;
}

int info(bool simulate)
{
    Tool tool(simulate);
    protocol::MeterConnection meter;
    QString error;
    if (!tool.connect(&meter, &error))
        return fail(error);
    say(QString::fromUtf8(QJsonDocument(protocol::connectionJson(meter)).toJson(QJsonDocument::Indented))
            .trimmed());
    return 0;
}

int record(bool simulate, const QStringList& args)
{
    QString output;
    int rate = 1000;
    double seconds = 0;
    int stopType = 0;
    double stopValue = 0;
    int stopSeconds = 0;
    bool reconnect = false;
    bool overwrite = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        const QString value = args.value(i + 1);
        if (a == QLatin1String("--reconnect")) {
            reconnect = true;
        } else if (a == QLatin1String("--overwrite")) {
            overwrite = true;
        } else if (a == QLatin1String("-o") && i + 1 < args.size()) {
            output = value;
            ++i;
        } else if (a == QLatin1String("--rate") && i + 1 < args.size()) {
            bool ok = false;
            rate = value.toInt(&ok);
            if (!ok || protocol::uploadRateCode(rate) < 0)
                return fail(QStringLiteral("--rate takes 2, 4, 20, 50, 200, 500 or 1000"));
            ++i;
        } else if (a == QLatin1String("--seconds") && i + 1 < args.size()) {
            if (!parseNumber(value, 0, kMaxSeconds, &seconds) || seconds <= 0)
                return fail(QStringLiteral("--seconds takes a positive number of at most %1")
                                .arg(qint64(kMaxSeconds)));
            ++i;
        } else if (a == QLatin1String("--stop-if") && i + 1 < args.size()) {
            // e.g. power<0.5:10 — below 0.5 W for 10 s
            const QStringList parts = value.split(QRegExp(QStringLiteral("[<:]")));
            const QStringList kinds{QStringLiteral("power"), QStringLiteral("current"),
                                    QStringLiteral("voltage")};
            bool valueOk = false, timeOk = false;
            if (parts.size() == 3) {
                stopType = kinds.indexOf(parts[0]) + 1;
                // Volts, amperes and watts far beyond any meter's reach are a typo.
                valueOk = parseNumber(parts[1], -1e6, 1e6, &stopValue);
                stopSeconds = parts[2].toInt(&timeOk);
            }
            if (parts.size() != 3 || stopType == 0 || !valueOk || !timeOk || stopSeconds < 0 ||
                stopSeconds > kMaxSeconds)
                return fail(
                    QStringLiteral("--stop-if takes power|current|voltage<VALUE:SECONDS, e.g. power<0.5:10"));
            ++i;
        } else {
            return fail(QStringLiteral("record: unknown argument '%1' (see kvqm --help)").arg(a));
        }
    }
    if (output.isEmpty() || !isWaveformFile(output))
        return fail(QStringLiteral("record needs -o FILE.csv or -o FILE.sqlite3"));
    const QFileInfo target(output);
    if (!QDir().mkpath(target.absolutePath()) || !QFileInfo(target.absolutePath()).isWritable())
        return fail(QStringLiteral("cannot write into %1").arg(target.absolutePath()));
    // A second recording in the same file would start its time again at 0.
    if (target.exists() && !overwrite)
        return fail(QStringLiteral("%1 exists; give --overwrite to replace it").arg(output));

    Tool tool(simulate);
    protocol::MeterConnection meter;
    QString error;
    if (!tool.connect(&meter, &error))
        return fail(error);
    SessionController& session = tool.session(meter);
    session.setAutoSaveType(files::waveformFileType(output));
    bool rateSet = false;
    QObject::connect(session.reader(), &ThreadRead::uploadRate, &session,
                     [&](int sps) { rateSet = sps == rate; });
    session.getSetUploadSPS(qint8(protocol::uploadRateCode(rate)));
    if (!waitFor([&] { return rateSet; }, 3000))
        return fail(QStringLiteral("the meter did not take the rate %1").arg(rate));
    if (stopType)
        session.setStopTrig(stopType, stopValue, stopSeconds);
    if (!session.startWaveFormDataUp(1))
        return fail(QStringLiteral("the meter did not start measuring"));
    WaveformData* store = session.store();
    // The recording goes to the named file: the same writer as auto-save.
    if (!files::openAutoSaveFile(*store, target.absolutePath(), target.completeBaseName(), true, true))
        return fail(QStringLiteral("cannot create %1").arg(output));
    QObject::connect(store, &WaveformData::sendSegmentLog, store, [](QString log, int state) {
        if (state == 0)
            std::fprintf(stderr, "kvqm: %s\n", qPrintable(log));
    });

    bool stop = false;
    QString reason = QStringLiteral("time is up");
    platform::installQuitSignalHandler(QCoreApplication::instance(), [&] {
        stop = true;
        reason = QStringLiteral("interrupted");
    });
    QObject::connect(&session, &SessionController::sendWaveformDataStop, &session, [&] {
        stop = true;
        reason = QStringLiteral("stop condition met");
    });
    bool writeFailed = false;
    QObject::connect(store, &WaveformData::autoSaveFailed, store, [&] {
        stop = writeFailed = true;
        reason = QStringLiteral("write failed");
    });
    const QString serial = meter.info.serial;
    std::unique_ptr<MeterFollower> follower;
    if (reconnect) {
        session.setReconnect(true);
        follower = std::make_unique<MeterFollower>(*tool.host, session);
        QObject::connect(follower.get(), &MeterFollower::otherMeter, &session, [&](QString other) {
            if (!session.waitingForMeter())
                return; // the recording has ended already, or never waited
            stop = true;
            reason = QStringLiteral("another meter (%1) was plugged in instead of %2")
                         .arg(other.isEmpty() ? QStringLiteral("no serial number") : other, serial);
        });
        QObject::connect(&session, &SessionController::waitingForMeterChanged, &session, [&] {
            if (session.waitingForMeter())
                say(QStringLiteral("meter %1 went away; waiting for it to come back").arg(serial));
        });
        QObject::connect(&session, &SessionController::acquisitionResumed, &session, [&](qint64 gapMs) {
            say(QStringLiteral("meter %1 is back after %2 s; the recording goes on")
                    .arg(serial)
                    .arg(double(gapMs) / 1000.0, 0, 'f', 1));
        });
        tool.host->start(2000);
    }
    // Unless the session waits for the meter (the session hears of the loss
    // first), nothing more can arrive: end with the file complete instead of
    // recording silence.
    QObject::connect(session.reader(), &ThreadRead::deviceLost, &session, [&] {
        if (session.waitingForMeter())
            return;
        stop = true;
        reason = QStringLiteral("the meter went away");
    });
    // An event loop, not a polling one: the recording itself must stay cheap.
    QElapsedTimer clock;
    clock.start();
    qint64 nextLine = 1000;
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (stop || (seconds > 0 && clock.elapsed() >= qint64(seconds * 1000))) {
            loop.quit();
            return;
        }
        if (clock.elapsed() < nextLine)
            return;
        nextLine += 1000;
        const QJsonObject live = session.getBasicInfo();
        // The count printed is what the file holds: written out first.
        store->flushAutoSave();
        const waveform::AutoSaveSink* sink = store->autoSave();
        say(QStringLiteral("%1 s  %2 V  %3 A  %4 W  %5 samples")
                .arg(clock.elapsed() / 1000)
                .arg(live.value(QStringLiteral("voltage")).toString(),
                     live.value(QStringLiteral("electric")).toString(),
                     live.value(QStringLiteral("power")).toString())
                .arg(sink ? sink->rowsInFile() : 0));
    });
    tick.start(50);
    loop.exec();
    session.startWaveFormDataUp(0);
    waitFor([] { return false; }, 300); // reports still on their way
    const files::AutoSaveEnd end = files::closeAutoSaveFile(*store);
    if (end.failed || writeFailed)
        return fail(QStringLiteral("%1: could not write %2; it holds the first %3 samples")
                        .arg(reason)
                        .arg(output)
                        .arg(end.rowsInFile));
    say(QStringLiteral("%1: %2 samples in %3").arg(reason).arg(end.rowsInFile).arg(output));
    return 0;
}

int offline(bool simulate, const QStringList& args)
{
    const QString what = args.value(0);
    if (what != QLatin1String("list") && what != QLatin1String("get") && what != QLatin1String("delete"))
        return fail(QStringLiteral("offline takes list, get N -o FILE or delete N|all"));
    QString output;
    int index = -1;
    if (what != QLatin1String("list")) {
        const QString n = args.value(1);
        bool ok = false;
        index = n == QLatin1String("all") && what == QLatin1String("delete") ? 5 : n.toInt(&ok);
        if (index != 5 && (!ok || index < 0 || index > 4))
            return fail(
                QStringLiteral("offline %1 needs a record number 0..4%2")
                    .arg(what, what == QLatin1String("delete") ? QStringLiteral(" or all") : QString()));
        if (what == QLatin1String("get")) {
            if (args.value(2) != QLatin1String("-o") || !isWaveformFile(args.value(3)))
                return fail(QStringLiteral("offline get N needs -o FILE.csv or -o FILE.sqlite3"));
            output = args.value(3);
        }
    }
    Tool tool(simulate);
    protocol::MeterConnection meter;
    QString error;
    if (!tool.connect(&meter, &error))
        return fail(error);
    SessionController& session = tool.session(meter);

    if (what == QLatin1String("delete")) {
        bool done = false;
        QObject::connect(session.reader(), &ThreadRead::offlineRecordDeleted, &session, [&] { done = true; });
        session.offlineRecordDataRemove(uchar(index));
        if (!waitFor([&] { return done; }, 3000))
            return fail(QStringLiteral("the meter did not confirm the deletion"));
        say(index == 5 ? QStringLiteral("all records deleted")
                       : QStringLiteral("record %1 deleted").arg(index));
        return 0;
    }

    struct Record {
        int count, index;
        uint interval, totalTime;
        ushort totalCount;
        double mah, mwh;
        uchar type;
    };
    std::vector<Record> records;
    // The meter's capacity and energy as the window passes them on: to six
    // significant digits, so that a record fetched here and one fetched in the
    // window start from the same values.
    const auto sixDigits = [](float v) { return QString::number(double(v), 'g', 6).toDouble(); };
    int expected = -1;
    QObject::connect(session.reader(), &ThreadRead::offlineRecordInfo, &session,
                     [&](const protocol::OfflineRecordInfo& r) {
                         expected = r.count;
                         if (expected > 0)
                             records.push_back({r.count, r.index, r.interval, r.totalTime, r.totalCount,
                                                sixDigits(r.mah), sixDigits(r.mwh), r.type});
                     });
    session.getOfflineRecordInfo();
    if (!waitFor([&] { return expected == 0 || (expected > 0 && int(records.size()) >= expected); }, 3000))
        return fail(QStringLiteral("the meter did not list its records"));
    if (what == QLatin1String("list")) {
        if (records.empty())
            say(QStringLiteral("no records"));
        for (const Record& r : records)
            say(QStringLiteral("%1  %2 samples every %3 ms, %4 s, %5 mAh, %6 mWh")
                    .arg(r.index)
                    .arg(r.totalCount)
                    .arg(r.interval)
                    .arg(r.totalTime)
                    .arg(r.mah)
                    .arg(r.mwh));
        return 0;
    }
    const auto it =
        std::find_if(records.begin(), records.end(), [index](const Record& r) { return r.index == index; });
    if (it == records.end())
        return fail(QStringLiteral("the meter has no record %1").arg(index));
    session.getOfflineRecordData(uchar(index), it->mah, it->mwh, it->totalCount, it->interval, it->type);
    WaveformData* store = session.store();
    const auto count = [store] {
        std::shared_lock<std::shared_mutex> lock(store->lock());
        return store->count();
    };
    if (!waitFor([&] { return count() >= it->totalCount; }, 30000))
        return fail(QStringLiteral("record %1 arrived incomplete (%2 of %3 samples)")
                        .arg(index)
                        .arg(count())
                        .arg(it->totalCount));
    const files::FileJobResult saved = fileJob(true, output, store);
    if (!saved.done())
        return fail(endLine(saved));
    say(QStringLiteral("record %1: %2 samples in %3").arg(index).arg(count()).arg(output));
    return 0;
}

} // namespace

// The core's debug and warning lines are for the program's developers (each
// failure reaches the user as kvqm's one line); KVQM_DEBUG=1 shows them.
void quietMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    static const bool verbose = qEnvironmentVariableIsSet("KVQM_DEBUG");
    if ((type == QtDebugMsg || type == QtWarningMsg) && !verbose)
        return;
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

int main(int argc, char** argv)
{
    qInstallMessageHandler(quietMessages);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kvqm"));
    // The command line speaks English, the core's messages included.
    kvq::Translator english;
    if (english.load(QStringLiteral(":/translations/en_US.qm")))
        app.installTranslator(&english);
    QStringList args = app.arguments().mid(1);
    const bool simulate = args.removeAll(QStringLiteral("--simulate")) > 0;
    if (args.isEmpty() || args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        std::fputs(kUsage, args.isEmpty() ? stderr : stdout);
        return args.isEmpty() ? 2 : 0;
    }
    const QString command = args.takeFirst();
    if (command == QLatin1String("devices") && args.isEmpty())
        return devices(simulate);
    if (command == QLatin1String("info") && args.isEmpty())
        return info(simulate);
    if (command == QLatin1String("record"))
        return record(simulate, args);
    if (command == QLatin1String("offline"))
        return offline(simulate, args);
    if (command == QLatin1String("convert"))
        return convertCommand(args);
    if (command == QLatin1String("decode"))
        return decodeCommand(args);
    if (command == QLatin1String("report"))
        return reportCommand(args);
    if (command == QLatin1String("export"))
        return exportCommand(args);
    return fail(QStringLiteral("unknown command '%1' (see kvqm --help)")
                    .arg((QStringList{command} + args).join(' ')));
}
