// The real program in a real window (under xvfb-run) with a loose cable: the
// emulated meter leaves the bus for 3 s ten seconds after start
// (KVQ_SIMULATE_UNPLUG, set by the test). With "reconnect and continue"
// chosen in the data record page's menu the recording waits for the meter,
// goes on in the same store and the same auto-save file when it is back, and
// the waveform shows the gap as a break. Pictures: "reconnect-waiting-zh.png"
// while the meter is away, "reconnect-gap-zh.png" and "reconnect-gap-en.png"
// after it came back. Exit code 0 when every step held; one line per failed
// step on stderr.
#include "e2ehelpers.h"
#include "session/sessioncontroller.h"
#include "waveform/waveformdata.h"

#include <QElapsedTimer>
#include <QFile>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>
#include <cstdio>
#include <shared_mutex>

using kvq::SessionController;

namespace {

using e2e::countOf;
using e2e::fail;
using e2e::findItem;
using e2e::picture;
using e2e::setLanguage;
using kvq::waveform::WaveformData;

} // namespace

int main(int argc, char** argv)
{
    QElapsedTimer sinceStart, inStage;
    sinceStart.start();
    int stage = 0;
    WaveformData* store = nullptr;
    qint64 beforeGap = 0;
    return e2e::runSteps(argc, argv, [&](QObject* root) {
        // The session controller start-up handed the QML.
        auto* session = qobject_cast<SessionController*>(
            qmlEngine(root)->rootContext()->contextProperty(QStringLiteral("controller")).value<QObject*>());
        QQuickItem* page = findItem(root, QStringLiteral("dataRecord"));
        if (!session || !page) {
            fail("no session controller or data record page");
            stage = 99;
        }
        switch (stage) {
        case 0:
            if (session->isRunning() && session->store() && countOf(session->store()) > 2000) {
                // As the user would: the menu entry, which also keeps the setting
                // (on already when an earlier run left it so).
                if (!session->reconnect())
                    QMetaObject::invokeMethod(page, "menuChosen",
                                              Q_ARG(QVariant, QStringLiteral("reconnect")));
                if (!session->reconnect())
                    fail("the menu did not turn reconnect on");
                store = session->store();
                std::printf("e2e: recording after %lld ms\n", static_cast<long long>(sinceStart.elapsed()));
                stage = 1;
            } else if (sinceStart.elapsed() > 30000) {
                fail("no recording within 30 s");
                stage = 99;
            }
            return true;
        case 1:
            if (session->waitingForMeter()) {
                beforeGap = countOf(store);
                std::printf("e2e: the meter went away after %lld ms with %lld samples; waiting\n",
                            static_cast<long long>(sinceStart.elapsed()), static_cast<long long>(beforeGap));
                inStage.start();
                stage = 2;
            } else if (sinceStart.elapsed() > 40000) {
                fail("the meter never went away");
                stage = 99;
            }
            return true;
        case 2:
            if (inStage.elapsed() > 1500) {
                picture(root, QStringLiteral("reconnect-waiting-zh.png"));
                stage = 3;
            }
            return true;
        case 3:
            if (!session->waitingForMeter() && session->isRunning()) {
                std::printf("e2e: recording again after %lld ms\n",
                            static_cast<long long>(sinceStart.elapsed()));
                inStage.start();
                stage = 4;
            } else if (inStage.elapsed() > 20000) {
                fail("the recording did not go on within 20 s of the meter's return");
                stage = 99;
            }
            return true;
        case 4: {
            if (inStage.elapsed() < 4000)
                return true;
            if (session->store() != store)
                fail("the recording went on in another store");
            std::shared_lock<std::shared_mutex> lock(store->lock());
            const qint64 n = store->count();
            if (store->gaps().size() != 1) {
                fail("the store does not hold one gap");
            } else {
                const kvq::waveform::Gap gap = store->gaps()[0];
                const qint64* t = store->times();
                const qint64 first = std::lower_bound(t, t + n, gap.after) - t;
                const float* energy = store->values(kvq::waveform::Energy);
                std::printf("e2e: gap of %lld ms after sample %lld; energy %.6f Wh before, %.6f Wh after\n",
                            static_cast<long long>(gap.after - gap.before), static_cast<long long>(first - 1),
                            double(energy[first - 1]), double(energy[first]));
                if (gap.after - gap.before < 3000)
                    fail("the gap is shorter than the meter was away");
                if (!(energy[first] >= energy[first - 1] && energy[first - 1] > 0))
                    fail("energy did not go on from its value before the gap");
            }
            if (n < beforeGap + 2000)
                fail("too few samples after the gap");
            lock.unlock();
            store->flushAutoSave();
            // The auto-save file holds both sides: its time column jumps over the gap.
            WaveformData file;
            const QString path = store->csvPath;
            QFile csv(path);
            qint64 rows = 0;
            if (csv.open(QIODevice::ReadOnly))
                rows = csv.readAll().count("\r\n");
            std::printf("e2e: %lld samples in the store, %lld rows in %s\n", static_cast<long long>(n),
                        static_cast<long long>(rows), qPrintable(path));
            if (rows < beforeGap + 2000)
                fail("the auto-save file does not go on after the gap");
            picture(root, QStringLiteral("reconnect-gap-zh.png"));
            setLanguage(root, "en_US");
            stage = 5;
            return true;
        }
        case 5:
            picture(root, QStringLiteral("reconnect-gap-en.png"));
            setLanguage(root, "zh_CN");
            stage = 99;
            return true;
        default:
            return false;
        }
    });
}
