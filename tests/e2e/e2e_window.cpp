// The real program, end to end, in a real window (run under xvfb-run): it
// starts with the emulated meter, and once live values reach the tool bar's
// tiles it takes pictures of the window in Chinese and English, closes it as
// the close button does and reports how long the exit took (times are
// figures for the reader, not pass marks). Exit code 0 when every step held;
// one line per failed step on stderr.
//
// With KVQ_E2E_DAY=1 the recording it loads is a whole day at 1000 samples/s
// (86.4 M rows) in an SQLite file instead of four million CSV rows, and the
// pictures of the loaded recording are named "day-…".
#include "../decode/linebuilder.h"
#include "app/messagelanesource.h"
#include "app/startup.h"
#include "decode/negotiationlistmodel.h"
#include "e2ehelpers.h"
#include "files/protocolfile.h"
#include "files/waveformfile.h"
#include "view/messagelane.h"
#include "view/viewmath.h"
#include "waveform/segment.h"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMetaObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <sqlite3.h>
#include <vector>

namespace {

using e2e::fail;
using e2e::findItem;
using e2e::picture;
using e2e::setLanguage;
using kvq::decode::NegotiationListModel;

const bool kDay = qEnvironmentVariableIntValue("KVQ_E2E_DAY") != 0;

// The detail view's cells as "name=value", in their order.
QStringList detailCells(QQuickItem* item)
{
    QStringList cells;
    if (!item)
        return cells;
    if (item->objectName() == QLatin1String("detailCell"))
        cells << item->property("name").toString() + QLatin1Char('=') + item->property("value").toString();
    for (QQuickItem* child : item->childItems())
        cells << detailCells(child);
    return cells;
}

QString tileValue(QObject* root, const char* key)
{
    auto* window = qobject_cast<QQuickWindow*>(root);
    QQuickItem* tile =
        findItem(window ? window->contentItem() : nullptr, QStringLiteral("tile_") + QLatin1String(key));
    QQuickItem* value = findItem(tile, QStringLiteral("value"));
    return value ? value->property("text").toString() : QString();
}

// One sample of a recording `rows` long, shaped like a phone that negotiates
// 9 V and then charges with a falling current; a day holds four such charges
// with the charger idle at 5 V in between.
void sampleAt(qint64 i, qint64 rows, float (&values)[10])
{
    const int charges = kDay ? 4 : 1;
    const double whole = double(i) / double(rows);
    const double x = std::fmod(whole * charges, 1.0);
    const bool idle = kDay && x > 0.8;
    const float volts = float((x < 0.05 || idle ? 5.05 : 9.02) - 0.01 * std::sin(double(i) / 700.0));
    const float amps =
        idle ? float(0.002 + 0.001 * std::sin(double(i) / 50.0))
             : float((x < 0.05 ? 1.2 : 2.0 * std::exp(-2.5 * x)) + 0.03 * std::sin(double(i) / 230.0));
    const float set[10] = {volts,
                           amps,
                           volts * amps,
                           0.6f,
                           0.6f,
                           1.7f,
                           0.0f,
                           volts / amps,
                           float(whole * 10.0),
                           float(whole * 1.2)};
    std::copy(std::begin(set), std::end(set), std::begin(values));
}

// A recording long enough that loading it takes a while, one row per
// millisecond: the program's own CSV layout, or for a day its SQLite layout.
QString writeLongRecording(qint64 rows)
{
    float values[10];
    if (kDay) {
        const QString path = QStringLiteral(KVQ_BINARY_DIR "/e2e-day-recording.sqlite3");
        // A journal left by an interrupted run would be rolled into the new file.
        for (const char* suffix : {"", "-journal", "-wal", "-shm"})
            QFile::remove(path + QLatin1String(suffix));
        sqlite3* db = nullptr;
        bool ok = sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                                  SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK;
        // The table first: the inserter prepares its statement against it.
        ok = ok && sqlite3_exec(db, kvq::files::kCreateTable, nullptr, nullptr, nullptr) == SQLITE_OK;
        if (ok) {
            kvq::files::RowInserter inserter(db);
            ok = inserter.isValid() && inserter.exec("BEGIN");
            for (qint64 i = 0; ok && i < rows; ++i) {
                sampleAt(i, rows, values);
                ok = inserter.insert(values, i, false);
                if (ok && i % 1000000 == 999999)
                    ok = inserter.exec("COMMIT") && inserter.exec("BEGIN");
            }
            ok = ok && inserter.exec("COMMIT");
        }
        sqlite3_close(db);
        return ok ? path : QString();
    }
    const QString path = QStringLiteral(KVQ_BINARY_DIR "/e2e-long-recording.csv");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    QByteArray chunk = kvq::files::csvHeader(false, "ThreadWork", kvq::files::CsvEncoding::Gb2312);
    for (qint64 i = 0; i < rows; ++i) {
        sampleAt(i, rows, values);
        kvq::files::appendCsvRow(chunk, values, i, false);
        if (chunk.size() > (1 << 20)) {
            file.write(chunk);
            chunk.clear();
        }
    }
    file.write(chunk);
    return file.error() == QFileDevice::NoError ? path : QString();
}

// A charger and a phone on the CC line, as a protocol file: a clean step to
// 9 V, then a step to 15 V whose PS_RDY comes 620 ms after the Accept with
// VBUS still short of 15 V, then a GoodCRC 250 us late outside any
// negotiation. The bus values ride on the messages as the meter stamps them.
bool writeNegotiationCapture(const QString& path, const QString& cacheDir)
{
    using kvqtest::LineBuilder;
    LineBuilder line;
    std::vector<kvq::decode::MessageBus> bus;
    double vbus = 5.02, ibus = 0.12;
    // A packet after `gap` seconds of idle line, its bus values noted at its start.
    const auto send = [&](double gap, std::vector<std::uint8_t> bytes) {
        line.idle(gap);
        bus.push_back({qint64(line.samples()), float(vbus), float(ibus)});
        line.packet(bytes);
    };
    const auto goodCrc = [&](bool source, int id, double after = 100e-6) {
        send(after, LineBuilder::message(1, 0, source, id, {}));
    };
    const std::vector<std::uint32_t> caps = {LineBuilder::fixedPdo(5, 3), LineBuilder::fixedPdo(9, 3),
                                             LineBuilder::fixedPdo(15, 3), LineBuilder::fixedPdo(20, 2.25)};
    const auto negotiate = [&](int id, std::uint32_t position, double amps, double psRdyAfter, double volts) {
        send(20e-3, LineBuilder::message(1, int(caps.size()), true, id, caps)); // Source_Capabilities
        goodCrc(false, id);
        const std::uint32_t centiamps = std::uint32_t(std::lround(amps * 100));
        send(1.3e-3,
             LineBuilder::message(2, 1, false, id, {(position << 28) | (centiamps << 10) | centiamps}));
        goodCrc(true, id);
        send(2.1e-3, LineBuilder::message(3, 0, true, id + 1, {})); // Accept
        goodCrc(false, id + 1);
        line.idle(psRdyAfter);
        vbus = volts;
        send(0, LineBuilder::message(6, 0, true, id + 2, {})); // PS_RDY
        goodCrc(false, id + 2);
        ibus = amps * 0.8;
        send(30e-3, LineBuilder::message(7, 0, false, id + 1, {})); // Get_Source_Cap, read while settled
        goodCrc(true, id + 1);
    };
    negotiate(0, 2, 2.0, 180e-3, 9.02);
    negotiate(3, 3, 3.0, 620e-3, 14.1);
    // Get_Sink_Cap, its GoodCRC late.
    send(300e-3, LineBuilder::message(8, 0, true, 6, {}));
    goodCrc(false, 6, 250e-6);
    line.idle(50e-3);

    QTemporaryDir buffers;
    kvq::waveform::Segment store;
    store.setMemoryDir(buffers.path());
    line.writeTo(store);
    return kvq::files::saveProtocolFile(store, bus, path, cacheDir).ok;
}

// The times of the message lane's marks on the waveform, in order.
std::vector<double> laneTimes(QObject* root)
{
    std::vector<double> times;
    if (auto* lanes = root->findChild<kvq::MessageLaneSource*>(QStringLiteral("messageLanes")))
        for (const kvq::view::LaneMark& m : lanes->marks().all())
            times.push_back(m.time);
    return times;
}

// The pictures of the loaded recording carry "day-" in front for a day.
QString loadedShot(const char* name)
{
    return (kDay ? QStringLiteral("day-") : QString()) + QLatin1String(name);
}

} // namespace

int main(int argc, char** argv)
{
    QElapsedTimer sinceStart, sinceClose, loadStarted, pdStarted;
    const QString capture = QStringLiteral(KVQ_BINARY_DIR "/e2e-capture.kvqcc");
    QString capturedCount;
    bool loadingShotTaken = false, overlayShotTaken = false;
    QSize windowSize;
    QPointF laneHover; // where the pointer rests on the message lane
    // Four million rows (about 67 minutes at 1000 samples/s): long enough to see the overlay.
    QElapsedTimer writing;
    writing.start();
    const QString longRecording = writeLongRecording(kDay ? 86400000 : 4000000);
    std::printf("e2e: the recording to load was written in %lld ms\n",
                static_cast<long long>(writing.elapsed()));
    const qint64 loadLimitMs = kDay ? 600000 : 60000;
    sinceStart.start();
    const int code = kvq::runMainProgram(argc, argv, [&](QObject* root) {
        // The pointer out of the way: Xvfb starts it over the waveform, whose
        // hover read-outs would cover the pictures.
        QCursor::setPos(0, 0);
        auto* poll = new QTimer(root);
        poll->setInterval(100);
        int stage = 0;
        QObject::connect(
            poll, &QTimer::timeout, root,
            [=, &sinceStart, &sinceClose, &loadingShotTaken, &loadStarted, &overlayShotTaken, &windowSize,
             &laneHover]() mutable {
                auto* window = qobject_cast<QQuickWindow*>(root);
                const auto item = [&](const QString& name) {
                    return findItem(window ? window->contentItem() : nullptr, name);
                };
                // The tab panels of the right column to the given tabs (−1: as they are).
                const auto showTabs = [&](int upper, int lower) {
                    for (const auto& [name, tab] :
                         {std::pair{"upperPanel", upper}, std::pair{"lowerPanel", lower}})
                        if (QQuickItem* panel = item(QLatin1String(name)); panel && tab >= 0)
                            panel->setProperty("currentTab", tab);
                };
                // A file opened as the open dialog would (0 waveform, 1 protocol data).
                const auto open = [&](int state, const QString& path) {
                    QVariant opened;
                    QMetaObject::invokeMethod(root, "openFile_", Q_RETURN_ARG(QVariant, opened),
                                              Q_ARG(QVariant, state),
                                              Q_ARG(QVariant, QUrl::fromLocalFile(path).toString()));
                    return opened.toBool();
                };
                // The table's last PS_RDY selected (again, with `again`), its row in view.
                const auto selectLastPsRdy = [&](bool again = false) {
                    QQuickItem* pd = item(QStringLiteral("protocolPage"));
                    QObject* model = pd ? qvariant_cast<QObject*>(pd->property("tableModel")) : nullptr;
                    auto* table = qobject_cast<QAbstractItemModel*>(model);
                    int psRdy = -1;
                    for (int r = 0; table && r < table->rowCount(); ++r)
                        if (table->data(table->index(r, 2), 0).toString() == QLatin1String("PS_RDY"))
                            psRdy = r;
                    if (psRdy < 0) {
                        fail("no PS_RDY in the negotiation capture");
                        return;
                    }
                    if (again)
                        model->setProperty("selectRow", -1);
                    model->setProperty("selectRow", psRdy);
                    // A few rows above it in view, rows being 26 px high.
                    if (QQuickItem* view = findItem(pd, QStringLiteral("decodeTable")))
                        view->setProperty("contentY", std::max(0, psRdy - 4) * 26);
                };
                QQuickItem* settings = item(QStringLiteral("setPopup"));
                const auto showSettings = [&](bool on) {
                    if (settings)
                        settings->setVisible(on);
                    else
                        fail("no settings dialog");
                };
                const QString volts = tileValue(root, "voltage");
                if (!loadingShotTaken) {
                    for (QWindow* w : QGuiApplication::topLevelWindows())
                        if (w->objectName() == QLatin1String("loadingWindow") && w->isVisible())
                            loadingShotTaken = picture(w, QStringLiteral("loading-window-zh.png"));
                }
                switch (stage) {
                case 0:
                    if (!volts.isEmpty() && volts != QLatin1String("0.00000") && volts.toDouble() > 1.0) {
                        std::printf("e2e: live values in the tiles after %lld ms (VBUS %s V, IBUS %s A)\n",
                                    static_cast<long long>(sinceStart.elapsed()), qPrintable(volts),
                                    qPrintable(tileValue(root, "electric")));
                        if (!picture(root, QStringLiteral("window-connected-zh.png")))
                            fail("no picture of the connected window");
                        // The PD page, and a capture of the meter's negotiation.
                        QMetaObject::invokeMethod(root, "showPage", Q_ARG(QVariant, 1));
                        if (QQuickItem* pd = item(QStringLiteral("protocolPage")))
                            QMetaObject::invokeMethod(pd, "toggleCapture");
                        else
                            fail("no PD page");
                        pdStarted.start();
                        stage = 10;
                    } else if (sinceStart.elapsed() > 20000) {
                        fail("no live values in the tiles within 20 s");
                        stage = 99;
                    }
                    return;
                case 10: {
                    QQuickItem* pd = item(QStringLiteral("protocolPage"));
                    const QString count = pd ? pd->property("countText").toString() : QString();
                    if ((count != QLatin1String("N/A") && count.toInt() >= 4) ||
                        pdStarted.elapsed() > 20000) {
                        if (count == QLatin1String("N/A"))
                            fail("no PD messages in the table within 20 s");
                        std::printf("e2e: %s PD messages in the table after %lld ms\n", qPrintable(count),
                                    static_cast<long long>(pdStarted.elapsed()));
                        // The second message of the emulator's negotiation: the source's capabilities.
                        if (QObject* model =
                                pd ? qvariant_cast<QObject*>(pd->property("tableModel")) : nullptr)
                            model->setProperty("selectRow", 1);
                        stage = 11;
                    }
                    return;
                }
                case 11: {
                    QQuickItem* pd = item(QStringLiteral("protocolPage"));
                    // The source's first PDO field by field, with units.
                    const QStringList cells = detailCells(findItem(pd, QStringLiteral("protocolDetail")));
                    for (const char* want : {"Msg type=Source_Capabilities", "Type=Fixed supply",
                                             "Voltage=5 V", "Maximum current=3 A"})
                        if (!cells.contains(QLatin1String(want)))
                            fail(qPrintable(QStringLiteral("the detail lacks ") + QLatin1String(want)));
                    picture(root, QStringLiteral("pd-page-zh.png"));
                    pdStarted.restart();
                    stage = 30;
                    return;
                }
                case 30: {
                    // A few negotiations in the capture, then the chart tab,
                    // taller, on the whole capture with its message lane.
                    QQuickItem* pd = item(QStringLiteral("protocolPage"));
                    const QString count = pd ? pd->property("countText").toString() : QString();
                    if (count.toInt() < 40 && pdStarted.elapsed() < 10000)
                        return;
                    if (pd)
                        QMetaObject::invokeMethod(pd, "toggleCapture");
                    const std::vector<double> times = laneTimes(root);
                    auto* view =
                        qobject_cast<kvq::view::WaveformView*>(findItem(pd, QStringLiteral("waveformView")));
                    if (times.size() < 2 || !view || !pd) {
                        fail("no message lane on the PD page's chart tab");
                        stage = 34;
                        return;
                    }
                    pd->setProperty("lowerTab", 1);
                    pd->setProperty("lowerHeight", 460);
                    const double span = times.back() - times.front();
                    view->setShowRange(qint64(times.front() - 0.04 * span),
                                       qint64(times.back() + 0.04 * span));
                    stage = 31;
                    return;
                }
                case 31:
                    picture(root, QStringLiteral("pd-lane-whole-zh.png"));
                    setLanguage(root, "en_US");
                    stage = 32;
                    return;
                case 32: {
                    picture(root, QStringLiteral("pd-lane-whole-en.png"));
                    // One negotiation: the messages of the capture's second burst
                    // (those less than 100 ms apart), the pointer on its fourth.
                    QQuickItem* pd = item(QStringLiteral("protocolPage"));
                    const std::vector<double> times = laneTimes(root);
                    auto* view =
                        qobject_cast<kvq::view::WaveformView*>(findItem(pd, QStringLiteral("waveformView")));
                    auto* lane =
                        qobject_cast<kvq::view::MessageLane*>(findItem(pd, QStringLiteral("messageLane")));
                    size_t first = 0;
                    while (first + 1 < times.size() && times[first + 1] - times[first] < 100)
                        ++first;
                    ++first; // the second burst's first message
                    size_t last = first;
                    while (last + 1 < times.size() && times[last + 1] - times[last] < 100)
                        ++last;
                    if (!view || !lane || last >= times.size() || last - first < 4) {
                        fail("no negotiation to zoom onto on the message lane");
                        stage = 34;
                        return;
                    }
                    const double span = std::max(10.0, times[last] - times[first]);
                    view->setShowRange(qint64(std::floor(times[first] - 0.15 * span)),
                                       qint64(std::ceil(times[last] + 0.6 * span)));
                    // The pointer on the burst's first message with a note.
                    for (size_t k = first; k <= last && !lane->hoverShown(); ++k) {
                        const QPointF at(kvq::view::ChartLayout::kLeft +
                                             (times[k] - double(view->start())) / view->scale() + 0.5,
                                         10);
                        lane->hoverAt(at);
                        if (lane->hoverSummary().isEmpty())
                            lane->hoverLeave();
                        else
                            laneHover = at;
                    }
                    if (!lane->hoverShown())
                        fail("hovering a mark of the message lane shows no box");
                    stage = 33;
                    return;
                }
                case 33: {
                    picture(root, QStringLiteral("pd-lane-zoom-en.png"));
                    setLanguage(root, "zh_CN");
                    stage = 35;
                    return;
                }
                case 35: {
                    // The box again in the new language.
                    QQuickItem* pd = item(QStringLiteral("protocolPage"));
                    if (auto* lane = qobject_cast<kvq::view::MessageLane*>(
                            findItem(pd, QStringLiteral("messageLane")))) {
                        lane->hoverLeave();
                        lane->hoverAt(laneHover);
                    }
                    stage = 36;
                    return;
                }
                case 36:
                    picture(root, QStringLiteral("pd-lane-zoom-zh.png"));
                    stage = 34;
                    return;
                case 34: {
                    QQuickItem* pd = item(QStringLiteral("protocolPage"));
                    if (auto* lane = qobject_cast<kvq::view::MessageLane*>(
                            findItem(pd, QStringLiteral("messageLane"))))
                        lane->hoverLeave();
                    if (pd) {
                        pd->setProperty("lowerTab", 0);
                        pd->setProperty("lowerHeight", 220);
                    }
                    // The capture saved as ".kvqcc" and opened again, as the file dialogs would.
                    // Attach and detach rows are the meter's events, not part of the
                    // capture: the file holds the decoded messages.
                    int events = 0;
                    auto* rows = pd ? qobject_cast<QAbstractItemModel*>(
                                          qvariant_cast<QObject*>(pd->property("tableModel")))
                                    : nullptr;
                    for (int r = 0; rows && r < rows->rowCount(); ++r) {
                        const QString note = rows->data(rows->index(r, 10), 0).toString();
                        events += note.startsWith(QLatin1String("Attach")) ||
                                  note.startsWith(QLatin1String("Detach"));
                    }
                    capturedCount =
                        QString::number((pd ? pd->property("countText").toString().toInt() : 0) - events);
                    QVariant saved;
                    QMetaObject::invokeMethod(root, "saveFile_", Q_RETURN_ARG(QVariant, saved),
                                              Q_ARG(QVariant, 1),
                                              Q_ARG(QVariant, QUrl::fromLocalFile(capture).toString()));
                    if (!saved.toBool() || !open(1, capture))
                        fail("the capture could not be saved and opened again");
                    pdStarted.restart();
                    stage = 17;
                    return;
                }
                case 17: {
                    QQuickItem* pd = item(QStringLiteral("protocolPage"));
                    const QString count = pd ? pd->property("countText").toString() : QString();
                    if (count == capturedCount || pdStarted.elapsed() > 10000) {
                        if (count != capturedCount)
                            fail("the reopened capture does not hold the messages that were saved");
                        std::printf("e2e: the saved capture reopened with %s messages after %lld ms\n",
                                    qPrintable(count), static_cast<long long>(pdStarted.elapsed()));
                        QFile::remove(capture);
                        QMetaObject::invokeMethod(root, "showPage", Q_ARG(QVariant, 0));
                        // The alarm panel and the statistics beside the data record page.
                        showTabs(1, 2);
                        stage = 12;
                    }
                    return;
                }
                case 12:
                    picture(root, QStringLiteral("panels-zh.png"));
                    setLanguage(root, "en_US");
                    stage = 16;
                    return;
                case 16: {
                    picture(root, QStringLiteral("panels-en.png"));
                    setLanguage(root, "zh_CN");
                    showTabs(0, -1);
                    // A fast-charge trigger of PD, confirmed as the user would.
                    QQuickItem* fast = item(QStringLiteral("protocolFunctions"));
                    if (fast) {
                        fast->setProperty("pending", QStringLiteral("trigger"));
                        QMetaObject::invokeMethod(fast, "confirmed");
                    } else {
                        fail("no fast-charge panel");
                    }
                    // And a new upload rate chosen in the rate box (200 SPS).
                    if (QQuickItem* rate = item(QStringLiteral("rateBox")))
                        QMetaObject::invokeMethod(rate, "activated", Q_ARG(int, 4));
                    pdStarted.restart();
                    stage = 13;
                    return;
                }
                case 13: {
                    QQuickItem* fast = item(QStringLiteral("protocolFunctions"));
                    QQuickItem* output = findItem(fast, QStringLiteral("output_9V"));
                    QQuickItem* rate = item(QStringLiteral("rateBox"));
                    const bool triggered = output && output->property("enabled").toBool();
                    const bool rated =
                        rate && rate->property("displayText").toString() == QLatin1String("200 SPS");
                    if ((triggered && rated) || pdStarted.elapsed() > 10000) {
                        if (!triggered)
                            fail("the fast-charge trigger showed no outputs within 10 s");
                        if (!rated)
                            fail("the rate box does not show the new rate within 10 s");
                        std::printf("e2e: trigger outputs and the new rate shown after %lld ms\n",
                                    static_cast<long long>(pdStarted.elapsed()));
                        picture(root, QStringLiteral("fastcharge-zh.png"));
                        // The meter's offline records, and the first of them loaded.
                        showTabs(2, -1);
                        pdStarted.restart();
                        stage = 14;
                    }
                    return;
                }
                case 14: {
                    QQuickItem* offline = item(QStringLiteral("offlineData"));
                    QQuickItem* first = findItem(offline, QStringLiteral("record0"));
                    QQuickItem* load = findItem(first, QStringLiteral("loadButton"));
                    if (load || pdStarted.elapsed() > 10000) {
                        if (!load) {
                            fail("no offline records listed within 10 s");
                        } else {
                            picture(root, QStringLiteral("offline-records-zh.png"));
                            setLanguage(root, "en_US");
                            picture(root, QStringLiteral("offline-records-en.png"));
                            setLanguage(root, "zh_CN");
                            QMetaObject::invokeMethod(load, "clicked");
                        }
                        pdStarted.restart();
                        stage = 15;
                    }
                    return;
                }
                case 15: {
                    // The page in offline mode, with the record's points arrived.
                    QQuickItem* page = item(QStringLiteral("dataRecord"));
                    const bool offline = page && page->property("tipOffline").toBool() &&
                                         page->property("tipPointValue").toString().toInt() > 0;
                    if (offline || pdStarted.elapsed() > 10000) {
                        if (!offline)
                            fail("the offline record did not reach the waveform within 10 s");
                        std::printf("e2e: offline record loaded after %lld ms\n",
                                    static_cast<long long>(pdStarted.elapsed()));
                        picture(root, QStringLiteral("offline-loaded-zh.png"));
                        showTabs(0, 0);
                        showSettings(true);
                        stage = 1;
                    }
                    return;
                }
                case 1:
                    picture(root, QStringLiteral("settings-zh.png"));
                    showSettings(false);
                    setLanguage(root, "en_US");
                    stage = 2;
                    return;
                case 2:
                    picture(root, QStringLiteral("window-connected-en.png"));
                    showSettings(true);
                    stage = 3;
                    return;
                case 3:
                    picture(root, QStringLiteral("settings-en.png"));
                    showSettings(false);
                    setLanguage(root, "zh_CN");
                    QMetaObject::invokeMethod(root, "setDeviceConnect", Q_ARG(bool, false));
                    stage = 4;
                    return;
                case 4: {
                    QQuickItem* head = item(QStringLiteral("headTools"));
                    const bool gone = head && head->property("device").isNull();
                    if (gone || sinceStart.elapsed() > 30000) {
                        if (!gone)
                            fail("the tool bar still shows the meter after it was disconnected");
                        picture(root, QStringLiteral("window-disconnected-zh.png"));
                        // A message through the error object, as native code sends one.
                        if (QObject* error = root->findChild<QObject*>(QStringLiteral("windowError")))
                            error->setProperty("error_msg", QStringLiteral("打开文件失败。"));
                        else
                            fail("no error object");
                        stage = 5;
                    }
                    return;
                }
                case 5: {
                    QQuickItem* box = item(QStringLiteral("errorBox"));
                    if (!box || !box->isVisible())
                        fail("the error box did not open");
                    picture(root, QStringLiteral("error-box-zh.png"));
                    if (box)
                        box->setVisible(false);
                    // A long recording opened as the open dialog would.
                    if (longRecording.isEmpty())
                        fail("could not write the long recording");
                    else if (!open(0, longRecording))
                        fail("the long recording was refused");
                    loadStarted.start();
                    stage = 6;
                    return;
                }
                case 6: {
                    // The overlay once the load is under way, then the loaded waveform.
                    QQuickItem* overlay = item(QStringLiteral("progressOverlay"));
                    const bool shown = overlay && overlay->isVisible();
                    if (shown && !overlayShotTaken && overlay->property("value").toDouble() >= 0.15) {
                        overlayShotTaken = picture(root, loadedShot("progress-overlay-zh.png"));
                        std::printf("e2e: loading at %.0f %% after %lld ms\n",
                                    overlay->property("value").toDouble() * 100,
                                    static_cast<long long>(loadStarted.elapsed()));
                    }
                    if ((overlayShotTaken && !shown) || loadStarted.elapsed() > loadLimitMs) {
                        if (!overlayShotTaken)
                            fail("no picture of the progress overlay during the long load");
                        if (shown)
                            fail("the long load did not end in time");
                        std::printf("e2e: the long recording loaded in about %lld ms\n",
                                    static_cast<long long>(loadStarted.elapsed()));
                        pdStarted.restart();
                        stage = 21;
                    }
                    return;
                }
                case 21: {
                    // The view takes the new store at its next update: wait for
                    // its point count before the picture.
                    QQuickItem* points = item(QStringLiteral("pointsLabel"));
                    const QString text = points ? points->property("text").toString() : QString();
                    if (!text.contains(QString::number(kDay ? 86400000 : 4000000)) &&
                        pdStarted.elapsed() < 10000)
                        return;
                    if (pdStarted.elapsed() >= 10000)
                        fail("the loaded recording's point count did not show");
                    // A day is shown whole.
                    if (QQuickItem* view = item(QStringLiteral("waveformView")); view && kDay)
                        QMetaObject::invokeMethod(view, "setShowRange", Q_ARG(qint64, 0),
                                                  Q_ARG(qint64, 86399999));
                    stage = 22;
                    return;
                }
                case 22: {
                    picture(root, loadedShot("window-loaded-zh.png"));
                    // The loaded recording with the measuring cursors and the
                    // voltage statistics open.
                    if (QQuickItem* page = item(QStringLiteral("dataRecord")))
                        QMetaObject::invokeMethod(page, "menuChosen",
                                                  Q_ARG(QVariant, QStringLiteral("measure")));
                    showTabs(-1, 2);
                    if (QQuickItem* stats = item(QStringLiteral("statisticData")))
                        QMetaObject::invokeMethod(stats, "select", Q_ARG(QVariant, 0));
                    pdStarted.restart();
                    stage = 18;
                    return;
                }
                case 18:
                    // A second for the statistics poll to fill the window and cursor figures.
                    if (pdStarted.elapsed() < 1500)
                        return;
                    if (QQuickItem* page = item(QStringLiteral("dataRecord")))
                        QMetaObject::invokeMethod(page, "pollStatistics");
                    stage = 19;
                    return;
                case 19: {
                    picture(root, loadedShot("datarecord-cursors-zh.png"));
                    setLanguage(root, "en_US");
                    stage = 20;
                    return;
                }
                case 20: {
                    picture(root, loadedShot("datarecord-cursors-en.png"));
                    setLanguage(root, "zh_CN");
                    if (QQuickItem* page = item(QStringLiteral("dataRecord")))
                        QMetaObject::invokeMethod(page, "menuChosen",
                                                  Q_ARG(QVariant, QStringLiteral("measure")));
                    // A real shared capture, opened as the open dialog would.
                    if (!open(1, QStringLiteral(KVQ_CAPTURE_DIR "/apple_power_brick.sr")))
                        fail("the shared capture was refused");
                    QMetaObject::invokeMethod(root, "showPage", Q_ARG(QVariant, 1));
                    pdStarted.restart();
                    stage = 7;
                    return;
                }
                case 7: {
                    QQuickItem* pd = item(QStringLiteral("protocolPage"));
                    const QString count = pd ? pd->property("countText").toString() : QString();
                    if (count.toInt() >= 10 || pdStarted.elapsed() > 20000) {
                        if (count.toInt() < 10)
                            fail("the shared capture did not fill the table within 20 s");
                        std::printf("e2e: the shared capture shows %s messages after %lld ms\n",
                                    qPrintable(count), static_cast<long long>(pdStarted.elapsed()));
                        // Its first Source_Capabilities message, by the Msg type column.
                        if (QObject* model =
                                pd ? qvariant_cast<QObject*>(pd->property("tableModel")) : nullptr) {
                            auto* table = qobject_cast<QAbstractItemModel*>(model);
                            for (int r = 0; table && r < table->rowCount(); ++r)
                                if (table->data(table->index(r, 2), 0).toString() ==
                                    QLatin1String("Source_Capabilities")) {
                                    model->setProperty("selectRow", r);
                                    break;
                                }
                        }
                        stage = 8;
                    }
                    return;
                }
                case 8:
                    picture(root, QStringLiteral("pd-capture-zh.png"));
                    setLanguage(root, "en_US");
                    stage = 9;
                    return;
                case 9: {
                    picture(root, QStringLiteral("pd-capture-en.png"));
                    setLanguage(root, "zh_CN");
                    // A capture whose second negotiation breaks limits, opened as the dialog would.
                    const QString negotiations = QStringLiteral(KVQ_BINARY_DIR "/e2e-negotiations.kvqcc");
                    if (!writeNegotiationCapture(negotiations, QStringLiteral(KVQ_BINARY_DIR "/e2e-cache")) ||
                        !open(1, negotiations))
                        fail("the negotiation capture could not be written and opened");
                    pdStarted.restart();
                    stage = 40;
                    return;
                }
                case 40: {
                    // Its negotiations listed, the late one and the late GoodCRC marked.
                    QQuickItem* pd = item(QStringLiteral("protocolPage"));
                    auto* list = pd ? qobject_cast<QAbstractItemModel*>(
                                          qvariant_cast<QObject*>(pd->property("negotiationModel")))
                                    : nullptr;
                    const int violations = list ? list->property("violationCount").toInt() : 0;
                    if ((list && list->rowCount() >= 3 && violations >= 3) || pdStarted.elapsed() > 20000) {
                        QStringList rows;
                        for (int r = 0; list && r < list->rowCount(); ++r)
                            rows << list->data(list->index(r, 0), NegotiationListModel::TimeRole).toString() +
                                        QLatin1Char(' ') +
                                        list->data(list->index(r, 0), NegotiationListModel::NoteRole)
                                            .toString();
                        std::printf("e2e: the negotiation list after %lld ms: %s\n",
                                    static_cast<long long>(pdStarted.elapsed()), qPrintable(rows.join("; ")));
                        for (const char* rule : {"tPSTransition", "VBUS", "tTransmit"})
                            if (!rows.join(' ').contains(QLatin1String(rule)))
                                fail(qPrintable(QStringLiteral("the negotiation list lacks ") +
                                                QLatin1String(rule)));
                        if (pd)
                            pd->setProperty("lowerTab", 2);
                        stage = 41;
                    }
                    return;
                }
                case 41:
                    picture(root, QStringLiteral("pd-negotiations-zh.png"));
                    setLanguage(root, "en_US");
                    stage = 42;
                    return;
                case 42: {
                    picture(root, QStringLiteral("pd-negotiations-en.png"));
                    setLanguage(root, "zh_CN");
                    // The late PS_RDY's detail: its timing against the limit, its violations in red.
                    if (QQuickItem* pd = item(QStringLiteral("protocolPage")))
                        pd->setProperty("lowerTab", 0);
                    selectLastPsRdy();
                    stage = 43;
                    return;
                }
                case 43: {
                    const QStringList cells = detailCells(item(QStringLiteral("protocolDetail")));
                    bool late = false;
                    for (const QString& cell : cells)
                        late = late || cell.startsWith(QLatin1String("tPSTransition=62"));
                    if (!late)
                        fail(qPrintable(QStringLiteral("the late PS_RDY's detail lacks its timing: ") +
                                        cells.join(QLatin1Char(' '))));
                    picture(root, QStringLiteral("pd-timing-zh.png"));
                    setLanguage(root, "en_US");
                    // The detail is written when a row is chosen, in the language of that moment.
                    selectLastPsRdy(true);
                    stage = 44;
                    return;
                }
                case 44:
                    picture(root, QStringLiteral("pd-timing-en.png"));
                    setLanguage(root, "zh_CN");
                    QFile::remove(QStringLiteral(KVQ_BINARY_DIR "/e2e-negotiations.kvqcc"));
                    // The pictures so far show the smallest window the program allows; the list
                    // in a window as large as the screen too.
                    if (QQuickItem* pd = item(QStringLiteral("protocolPage")))
                        pd->setProperty("lowerTab", 2);
                    if (window) {
                        windowSize = window->size();
                        window->resize(window->screen()->availableSize());
                    }
                    stage = 45;
                    return;
                case 45: {
                    picture(root, QStringLiteral("pd-negotiations-large-zh.png"));
                    if (window)
                        window->resize(windowSize);
                    // The filter bar in use: four types chosen and a condition on the offers.
                    QQuickItem* pd = item(QStringLiteral("protocolPage"));
                    QQuickItem* bar = findItem(pd, QStringLiteral("filterBar"));
                    QQuickItem* expression = findItem(bar, QStringLiteral("expressionField"));
                    if (!bar || !expression) {
                        fail("no filter bar above the PD table");
                        stage = 99;
                        return;
                    }
                    pd->setProperty("lowerTab", 0);
                    for (const char* type : {"Source_Capabilities", "Request", "Accept", "PS_RDY"})
                        QMetaObject::invokeMethod(bar, "setType", Q_ARG(QVariant, QLatin1String(type)),
                                                  Q_ARG(QVariant, true));
                    expression->setProperty("showText", QStringLiteral("voltage >= 9 V or type = PS_RDY"));
                    QMetaObject::invokeMethod(bar, "apply");
                    pdStarted.restart();
                    stage = 46;
                    return;
                }
                case 46: {
                    QQuickItem* bar = item(QStringLiteral("filterBar"));
                    QObject* model = bar ? qvariant_cast<QObject*>(bar->property("model")) : nullptr;
                    if (model &&
                        (model->property("busy").toBool() || model->property("shownCount").toInt() < 0) &&
                        pdStarted.elapsed() < 10000)
                        return;
                    const QString counts = bar ? bar->property("countText").toString() : QString();
                    std::printf("e2e: the filter bar shows %s rows after %lld ms\n", qPrintable(counts),
                                static_cast<long long>(pdStarted.elapsed()));
                    const QStringList parts = counts.split(QStringLiteral(" / "));
                    if (parts.size() != 2 || parts[0].toInt() <= 0 || parts[0].toInt() >= parts[1].toInt())
                        fail(
                            qPrintable(QStringLiteral("the filter bar's shown / total is wrong: ") + counts));
                    picture(root, QStringLiteral("pd-filter-zh.png"));
                    // The types' list open, the four chosen checked.
                    if (QObject* popup =
                            bar ? bar->findChild<QObject*>(QStringLiteral("typePopup")) : nullptr)
                        popup->setProperty("visible", true);
                    else
                        fail("no list of message types in the filter bar");
                    stage = 50;
                    return;
                }
                case 50: {
                    picture(root, QStringLiteral("pd-filter-types-zh.png"));
                    if (QQuickItem* bar = item(QStringLiteral("filterBar")))
                        if (QObject* popup = bar->findChild<QObject*>(QStringLiteral("typePopup")))
                            popup->setProperty("visible", false);
                    setLanguage(root, "en_US");
                    stage = 47;
                    return;
                }
                case 47: {
                    picture(root, QStringLiteral("pd-filter-en.png"));
                    // An expression it cannot read: the error under the field.
                    QQuickItem* bar = item(QStringLiteral("filterBar"));
                    if (QQuickItem* expression = findItem(bar, QStringLiteral("expressionField")))
                        expression->setProperty("showText", QStringLiteral("voltage >= 9 kV"));
                    QMetaObject::invokeMethod(bar, "apply");
                    stage = 48;
                    return;
                }
                case 48: {
                    QQuickItem* error = item(QStringLiteral("filterError"));
                    if (!error || !error->isVisible() ||
                        !error->property("text").toString().startsWith(QLatin1String("At character 14")))
                        fail(qPrintable(QStringLiteral("no error under the filter's expression: ") +
                                        (error ? error->property("text").toString() : QString())));
                    picture(root, QStringLiteral("pd-filter-error-en.png"));
                    setLanguage(root, "zh_CN");
                    // The error is written as the expression is read, in the language of that moment.
                    QMetaObject::invokeMethod(item(QStringLiteral("filterBar")), "apply");
                    stage = 49;
                    return;
                }
                case 49: {
                    picture(root, QStringLiteral("pd-filter-error-zh.png"));
                    QQuickItem* bar = item(QStringLiteral("filterBar"));
                    if (QQuickItem* expression = findItem(bar, QStringLiteral("expressionField")))
                        expression->setProperty("showText", QString());
                    bar->setProperty("types", QVariantList());
                    QMetaObject::invokeMethod(bar, "apply");
                    stage = 99;
                    return;
                }
                default:
                    break;
                }
                poll->stop();
                sinceClose.start();
                QMetaObject::invokeMethod(root, "windowClose");
            });
        poll->start();
    });
    const qint64 exitMs = sinceClose.isValid() ? sinceClose.elapsed() : -1;
    std::printf("e2e: the program ended %lld ms after the close, exit code %d\n",
                static_cast<long long>(exitMs), code);
    if (code != 0)
        fail("the program did not exit with 0");
    if (!loadingShotTaken)
        fail("no picture of the loading window");
    QFile::remove(longRecording);
    if (exitMs < 0)
        fail("the window was never closed");
    return e2e::finish();
}
