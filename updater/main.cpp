// The updater: started by the program with the product's name, it replaces
// the changed files of the installation it lies in and starts the program
// again. Without a known product it ends at once.
//
//   update --settle DIR   settles a swap an interrupted run left in the
//                         installation DIR (offline, no window) and ends:
//                         0 when DIR is whole, 1 when it is not.

#include "updater/installer.h"
#include "updater/updatehelper.h"
#include "updater/updatetarget.h"

#include <QDebug>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <cstdio>

namespace {

int settle(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const QString dir = args.value(args.indexOf(QStringLiteral("--settle")) + 1);
    if (dir.isEmpty()) {
        std::fprintf(stderr, "update --settle: which installation?\n");
        return 2;
    }
    kvq::updater::Installer installer(dir);
    kvq::updater::killAtStepFromEnvironment(&installer);
    QString error;
    if (!installer.settle(&error)) {
        std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], "--settle") == 0)
            return settle(argc, argv);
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
