// The real program in a real window (under xvfb-run) with the emulated
// meter: during a recording with "reconnect and continue" on, the user
// disconnects the meter with the tool bar's button. The recording ends and the
// meter stays disconnected (the user's own disconnect is no lost cable);
// the connect button then connects the same meter again without an error
// box, and the next recording runs. Pictures: "disconnected-by-user-zh.png",
// "connected-again-zh.png". Exit code 0 when every step held; one line per
// failed step on stderr.
#include "e2ehelpers.h"
#include "session/sessioncontroller.h"

#include <QElapsedTimer>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>

#include <cstdio>

using kvq::SessionController;

namespace {

using e2e::countOf;
using e2e::fail;
using e2e::findItem;
using e2e::picture;

// Rows of the device panel share their buttons' names; the one shown counts.
bool click(QObject* root, const char* name)
{
    QQuickItem* button = findItem(root, QString::fromLatin1(name), true);
    return button && QMetaObject::invokeMethod(button, "clicked");
}

} // namespace

int main(int argc, char** argv)
{
    QElapsedTimer sinceStart, inStage;
    sinceStart.start();
    int stage = 0;
    return e2e::runSteps(argc, argv, [&](QObject* root) {
        // The session controller start-up handed the QML.
        auto* session = qobject_cast<SessionController*>(
            qmlEngine(root)->rootContext()->contextProperty(QStringLiteral("controller")).value<QObject*>());
        QQuickItem* page = findItem(root, QStringLiteral("dataRecord"));
        QQuickItem* head = findItem(root, QStringLiteral("headTools"));
        QQuickItem* errorBox = findItem(root, QStringLiteral("errorBox"));
        if (!session || !page || !head || !errorBox) {
            fail("no session controller, data record page, tool bar or error box");
            return false;
        }
        const bool connected = !head->property("device").isNull();
        switch (stage) {
        case 0:
            if (session->isRunning() && session->store() && countOf(session->store()) > 1000) {
                if (!session->reconnect())
                    QMetaObject::invokeMethod(page, "menuChosen",
                                              Q_ARG(QVariant, QStringLiteral("reconnect")));
                if (!session->reconnect())
                    fail("the menu did not turn reconnect on");
                if (!click(root, "disconnectButton"))
                    fail("no disconnect button to click");
                std::printf("e2e: recording, disconnected by the user after %lld ms\n",
                            static_cast<long long>(sinceStart.elapsed()));
                inStage.start();
                stage = 1;
            } else if (sinceStart.elapsed() > 30000) {
                fail("no recording within 30 s");
                return false;
            }
            return true;
        case 1:
            if (!connected) {
                inStage.start();
                stage = 2;
            } else if (inStage.elapsed() > 10000) {
                fail("the meter was still connected 10 s after the user disconnected it");
                return false;
            }
            return true;
        case 2:
            // A recording that took this for a lost cable would have looked
            // for the meter at once and again after two seconds.
            if (connected || session->waitingForMeter()) {
                fail("the user's disconnect was taken for a lost cable");
                return false;
            }
            if (inStage.elapsed() > 4000) {
                if (session->isRunning())
                    fail("the recording still runs without its meter");
                picture(root, QStringLiteral("disconnected-by-user-zh.png"));
                if (!click(root, "connectButton"))
                    fail("no connect button to click");
                inStage.start();
                stage = 3;
            }
            return true;
        default:
            if (connected && session->isRunning() && session->store() && countOf(session->store()) > 1000) {
                std::printf("e2e: connected and recording again after %lld ms\n",
                            static_cast<long long>(inStage.elapsed()));
                if (errorBox->isVisible())
                    fail("an error box is open after connecting again");
                picture(root, QStringLiteral("connected-again-zh.png"));
                return false;
            }
            if (inStage.elapsed() > 25000) {
                fail(connected ? "connected again, but no recording within 25 s"
                               : "the meter did not connect again within 25 s");
                if (errorBox->isVisible())
                    fail("the error box is open");
                picture(root, QStringLiteral("connected-again-zh.png"));
                return false;
            }
            return true;
        }
    });
}
