// Runs tests/qml/main/check_mainwindow.qml: the program's main.qml loaded whole with
// the native types it uses, except the session controller, which a stand-in
// (main/FakeSessionController.qml, held to the real type by test_qml_fakes)
// replaces under the name start-up gives the real one, so that what main.qml itself does with the
// controller's signals and the window's is seen without a meter, a core or a decoder.
#include "app/folderchooser.h"
#include "app/framelesswindow.h"
#include "app/messagelanesource.h"
#include "app/shortcutlistener.h"
#include "base/setting.h"
#include "decode/decodetablemodel.h"
#include "decode/messageexport.h"
#include "decode/negotiationlistmodel.h"
#include "session/offlinerecordmodel.h"
#include "session/windowerror.h"
#include "view/messagelane.h"
#include "view/waveformscrollbar.h"
#include "view/waveformview.h"

#include <QDir>
#include <QObject>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTemporaryDir>
#include <QtQml>
#include <QtQuickTest>

using kvq::FramelessWindow;
using kvq::OfflineRecordModel;
using kvq::Setting;
using kvq::ShortcutListener;
using kvq::WindowError;

namespace {

// The table, the view and the strip with nothing to show: no decoder, no store.
class EmptyDecodeTableModel : public kvq::decode::DecodeTableModel {
public:
    explicit EmptyDecodeTableModel(QObject* parent = nullptr) : DecodeTableModel(nullptr, nullptr, parent) {}
};
class EmptyWaveformView : public kvq::view::WaveformView {
public:
    explicit EmptyWaveformView(QQuickItem* parent = nullptr) : WaveformView({}, parent) {}
};
class EmptyWaveformScrollbar : public kvq::view::WaveformScrollbar {
public:
    explicit EmptyWaveformScrollbar(QQuickItem* parent = nullptr) : WaveformScrollbar({}, parent) {}
};

} // namespace

class Setup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable() { QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software); }
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        static bool registered = false;
        if (!registered) {
            qmlRegisterType<OfflineRecordModel>("kvq.qml.Model", 1, 0, "OfflineRecordModel");
            qmlRegisterType<EmptyDecodeTableModel>("kvq.qml.Model", 1, 0, "DecodeTableModel");
            // Empty until a report is set, which no test here does.
            qmlRegisterType<kvq::decode::NegotiationListModel>("kvq.qml.Model", 1, 0, "NegotiationListModel");
            qmlRegisterType<kvq::decode::MessageExporter>("kvq.qml.Model", 1, 0, "MessageExporter");
            qmlRegisterType<ShortcutListener>("kvq.qml.App", 1, 0, "ShortcutListener");
            qmlRegisterType<FramelessWindow>("kvq.qml.Controls", 1, 0, "FramelessWindow");
            qmlRegisterType<Setting>("kvq.qml.Controls", 1, 0, "QSetting");
            qmlRegisterType<EmptyWaveformView>("kvq.qml.Controls", 1, 0, "WaveformView");
            qmlRegisterAnonymousType<kvq::view::WaveformView>("kvq.qml.Controls", 1);
            qmlRegisterType<kvq::MessageLaneSource>("kvq.qml.Controls", 1, 0, "MessageLaneSource");
            qmlRegisterAnonymousType<kvq::view::MessageLaneSource>("kvq.qml.Controls", 1);
            qmlRegisterType<kvq::view::MessageLane>("kvq.qml.Controls", 1, 0, "MessageLane");
            qmlRegisterType<EmptyWaveformScrollbar>("kvq.qml.Controls", 1, 0, "WaveformScrollBar");
            qmlRegisterType<WindowError>("kvq.qml.Controls", 1, 0, "WindowError");
            qmlRegisterType<kvq::FolderChooser>("kvq.qml.Controls", 1, 0, "FolderChooser");
        }
        registered = true;
        // The program's context, its folders in a temporary one; setRoot stays
        // unset, so the start-up (decoder, meter, settings file) never runs.
        QQmlContext* context = engine->rootContext();
        context->setContextProperty(QStringLiteral("tempDir"), m_folder.path());
        context->setContextProperty(QStringLiteral("tempPath"), m_folder.path() + QStringLiteral("/temp"));
        context->setContextProperty(QStringLiteral("autoSavePath"),
                                    m_folder.path() + QStringLiteral("/auto"));
        context->setContextProperty(QStringLiteral("app_VERSION"), QStringLiteral("1.0.0.0"));
        context->setContextProperty(QStringLiteral("app_VERSION_NUM"), 1000);
        context->setContextProperty(QStringLiteral("windowType"), 1);
        context->setContextProperty(QStringLiteral("decode_init_code"), 0);
        context->setContextProperty(QStringLiteral("setRoot"), QVariant::fromValue<QObject*>(nullptr));
        context->setContextProperty(QStringLiteral("appName"), QStringLiteral("KVQ-M View"));
        context->setContextProperty(QStringLiteral("deviceHost"), QVariant::fromValue<QObject*>(nullptr));
        QQmlComponent fake(
            engine, QUrl::fromLocalFile(QStringLiteral(KVQ_QML_FAKES_DIR "/FakeSessionController.qml")));
        QObject* controller = fake.create();
        if (!controller)
            qFatal("%s", qPrintable(fake.errorString()));
        controller->setParent(engine);
        context->setContextProperty(QStringLiteral("controller"), controller);
    }

private:
    QTemporaryDir m_folder;
};

QUICK_TEST_MAIN_WITH_SETUP(kvq_qml_main, Setup)

#include "tst_main.moc"
