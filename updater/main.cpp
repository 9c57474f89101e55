// The updater: started by the program with the product's name, it replaces
// the changed files of the installation it lies in and starts the program
// again. Without a known product it ends at once.

#include "updater/updatehelper.h"
#include "updater/updatetarget.h"

#include <QDebug>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QSGRendererInterface>

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    // Two progress bars need no GPU, and the updater must run where none is.
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    qmlRegisterType<kvq::updater::UpdateHelper>("kvq.qml.Controls", 1, 0, "UpdateHelper");
    qInfo() << "Application started. pid =" << QCoreApplication::applicationPid();
    qInfo() << "Raw arguments:" << QCoreApplication::arguments();
    const kvq::updater::UpdateTarget target = kvq::updater::resolveTarget(QCoreApplication::arguments());
    qInfo() << "Resolved target =" << target.target << "middlePath =" << target.middlePath;
    if (target.target.isEmpty()) {
        qWarning() << "No supported target argument found. Application will exit.";
        return 0;
    }
    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("target"), target.target);
    engine.rootContext()->setContextProperty(QStringLiteral("middlePath"), target.middlePath);
    engine.load(QUrl(QStringLiteral("qrc:/main.qml")));
    if (engine.rootObjects().isEmpty())
        return -1;
    qInfo() << "QML engine loaded: qrc:/main.qml";
    return app.exec();
}
