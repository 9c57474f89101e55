// Runs every tst_*.qml of this folder with Qt Quick Test. Components come
// from the program's own resources; the native types are registered as the
// program registers them.
#include "app/qmltypes.h"

#include <QObject>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtQuickTest>

class Setup : public QObject {
    Q_OBJECT

public slots:
    // Software rendering, as the program draws (no GPU on a headless machine).
    void applicationAvailable() { QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software); }
    void qmlEngineAvailable(QQmlEngine*)
    {
        static bool registered = false;
        if (!registered)
            kvq::registerQmlTypes();
        registered = true;
    }
};

QUICK_TEST_MAIN_WITH_SETUP(kvq_qml, Setup)

#include "tst_qml.moc"
