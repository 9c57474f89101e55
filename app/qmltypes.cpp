#include "app/qmltypes.h"

#include "session/appcontext.h"

#include "base/setting.h"
#include "app/folderchooser.h"
#include "app/framelesswindow.h"
#include "session/sessioncontroller.h"
#include "app/shortcutlistener.h"
#include "session/windowerror.h"
#include "decode/decodetablemodel.h"
#include "session/offlinerecordmodel.h"
#include "view/waveformscrollbar.h"
#include "view/waveformview.h"

#include <QtQml>

namespace kvq {
namespace {

// The table as the window creates it: on the program's pipeline and capture store.
class WindowDecodeTableModel : public decode::DecodeTableModel {
public:
    explicit WindowDecodeTableModel(QObject* parent = nullptr)
        : DecodeTableModel(AppContext::instance()->decodeController, AppContext::instance()->segment, parent)
    {}
};

// The view as the window creates it: on the program's current sample store.
class WindowWaveformView : public view::WaveformView {
public:
    explicit WindowWaveformView(QQuickItem* parent = nullptr)
        : WaveformView([] { return AppContext::instance()->waveformData; }, parent)
    {}
    ~WindowWaveformView() override
    {
        if (AppContext::instance()->mainView == this)
            AppContext::instance()->mainView = nullptr;
    }
    void mainInit() override { AppContext::instance()->mainView = this; }
};

// The overview strip as the window creates it: on the program's current store.
class WindowWaveformScrollbar : public view::WaveformScrollbar {
public:
    explicit WindowWaveformScrollbar(QQuickItem* parent = nullptr)
        : WaveformScrollbar([] { return AppContext::instance()->waveformData; }, parent)
    {}
};

} // namespace

void registerQmlTypes()
{
    qmlRegisterType<OfflineRecordModel>("kvq.qml.Model", 1, 0, "OfflineRecordModel");
    qmlRegisterType<WindowDecodeTableModel>("kvq.qml.Model", 1, 0, "DecodeTableModel");
    qmlRegisterType<ShortcutListener>("kvq.qml.App", 1, 0, "ShortcutListener");
    qmlRegisterType<FramelessWindow>("kvq.qml.Controls", 1, 0, "FramelessWindow");
    qmlRegisterType<Setting>("kvq.qml.Controls", 1, 0, "QSetting");
    qmlRegisterType<SessionController>("kvq.qml.Controls", 1, 0, "SessionController");
    qmlRegisterType<WindowWaveformView>("kvq.qml.Controls", 1, 0, "WaveformView");
    qmlRegisterAnonymousType<view::WaveformView>("kvq.qml.Controls", 1);
    qmlRegisterType<WindowWaveformScrollbar>("kvq.qml.Controls", 1, 0, "WaveformScrollBar");
    qmlRegisterType<WindowError>("kvq.qml.Controls", 1, 0, "WindowError");
    qmlRegisterType<FolderChooser>("kvq.qml.Controls", 1, 0, "FolderChooser");
}

} // namespace kvq
