#include "app/qmltypes.h"

#include "app/folderchooser.h"
#include "app/framelesswindow.h"
#include "app/messagelanesource.h"
#include "app/shortcutlistener.h"
#include "base/setting.h"
#include "decode/decodetablemodel.h"
#include "decode/messageexport.h"
#include "decode/negotiationanalysis.h"
#include "decode/negotiationlistmodel.h"
#include "files/sigrokexport.h"
#include "session/offlinerecordmodel.h"
#include "session/sessioncontroller.h"
#include "session/windowerror.h"
#include "view/channelstyles.h"
#include "view/messagelane.h"
#include "view/waveformscrollbar.h"
#include "view/waveformview.h"

#include <QQmlContext>
#include <QQmlParserStatus>
#include <QtQml>

#include <limits>
#include <mutex>

using kvq::FramelessWindow;
using kvq::OfflineRecordModel;
using kvq::SessionController;
using kvq::Setting;
using kvq::ShortcutListener;
using kvq::WindowError;

namespace kvq {
namespace {

const char* const kControllerName = "controller";
const char* const kStylesName = "channelStyles";
const char* const kAnalysisName = "negotiationAnalysis";

// An object published to the QML under `name` (see publishToQml); null in an
// engine without it.
template <typename T> T* contextObject(const QObject* object, const char* name)
{
    QQmlEngine* engine = qmlEngine(object);
    if (!engine)
        return nullptr;
    return qobject_cast<T*>(engine->rootContext()->contextProperty(QLatin1String(name)).value<QObject*>());
}

SessionController* sessionOf(const QObject* object)
{
    return contextObject<SessionController>(object, kControllerName);
}

// Shows the session's current store, and each one that replaces it, from
// the moment the item is complete (the QML context exists only then).
template <typename Item> void followStore(Item* item)
{
    item->setStyles(contextObject<view::ChannelStyles>(item, kStylesName));
    SessionController* session = sessionOf(item);
    if (!session)
        return;
    item->setStore(session->store());
    QObject::connect(session, &SessionController::storeChanged, item,
                     [item, session] { item->setStore(session->store()); });
}

// The table as the window creates it: on the session's pipeline and capture store.
class WindowDecodeTableModel : public decode::DecodeTableModel, public QQmlParserStatus {
public:
    explicit WindowDecodeTableModel(QObject* parent = nullptr) : DecodeTableModel(nullptr, nullptr, parent) {}
    void classBegin() override {}
    void componentComplete() override
    {
        if (SessionController* session = sessionOf(this))
            setSource(session->decoder(), session->segment());
        if (auto* analysis = contextObject<decode::NegotiationAnalysis>(this, kAnalysisName)) {
            setTimingReport(analysis->report());
            connect(analysis, &decode::NegotiationAnalysis::reportChanged, this,
                    &DecodeTableModel::setTimingReport);
            connect(this, &DecodeTableModel::messagesCleared, analysis, &decode::NegotiationAnalysis::clear);
        }
    }
};

// The export of the table's rows as the window creates it: from the
// session's pipeline.
class WindowMessageExporter : public decode::MessageExporter, public QQmlParserStatus {
public:
    explicit WindowMessageExporter(QObject* parent = nullptr) : MessageExporter(parent) {}
    void classBegin() override {}
    void componentComplete() override
    {
        SessionController* session = sessionOf(this);
        if (!session)
            return;
        setController(session->decoder());
        setCaptureWriter(
            [session](const QString& path, QString* error) { return sigrokJob(*session, path, error); });
    }

private:
    // The session's capture as a sigrok session. Its bus values are the
    // measurements on the capture's clock while it is the live one, else
    // those its messages carry (a file's); taken now, on the window's thread.
    // The capture is read on the exporter's thread: the window refuses this
    // while a capture runs, and the export's progress box holds the window
    // (no file opened, no capture started) until it ends.
    static Job sigrokJob(SessionController& session, const QString& path, QString* error)
    {
        waveform::Segment* capture = session.segment();
        decode::DecodeController* decoder = session.decoder();
        if (!capture || !decoder) {
            *error = QCoreApplication::translate("MessageExporter", "没有采集数据。");
            return {};
        }
        std::vector<files::SigrokBusPoint> bus;
        const SessionController::CaptureClock clock = session.captureClock();
        if (clock.aligned && session.store()) {
            bus = files::busPointsOfStore(*session.store(), clock.originMs, clock.msPerSample);
        } else {
            std::lock_guard<std::mutex> lock(decoder->listLock());
            const float none = std::numeric_limits<float>::quiet_NaN();
            for (const decode::PdMessage& m : decoder->messages()) {
                const bool measured = m.vbus != decode::PdMessage::kUnset;
                bus.push_back({m.startSample, measured ? m.vbus : none, measured ? m.ibus : none});
            }
        }
        return [capture, bus = std::move(bus), path](const decode::ExportProgress& progress) {
            bool stopped = false;
            size_t reported = 0; // in thousandths: the writer calls at every chunk
            const files::SigrokExport written =
                files::exportCaptureSigrok(path, *capture, bus, QString(), [&](double share) {
                    const size_t step = size_t(share * 1000.0);
                    if (step != reported) {
                        reported = step;
                        stopped = stopped || !progress(step, 1000);
                    }
                    return !stopped;
                });
            decode::ExportOutcome outcome;
            outcome.ok = written.ok;
            outcome.cancelled = !written.ok && stopped;
            outcome.error = written.error;
            return outcome;
        };
    }
};

// The negotiation list as the window creates it: on the session's analysis.
class WindowNegotiationListModel : public decode::NegotiationListModel, public QQmlParserStatus {
public:
    explicit WindowNegotiationListModel(QObject* parent = nullptr) : NegotiationListModel(parent) {}
    void classBegin() override {}
    void componentComplete() override
    {
        if (auto* analysis = contextObject<decode::NegotiationAnalysis>(this, kAnalysisName)) {
            setReport(analysis->report());
            connect(analysis, &decode::NegotiationAnalysis::reportChanged, this,
                    &NegotiationListModel::setReport);
        }
    }
};

// The message lane's marks as the window creates them: the session's decoded
// messages on the clock of its current store.
class WindowMessageLaneSource : public MessageLaneSource, public QQmlParserStatus {
public:
    explicit WindowMessageLaneSource(QObject* parent = nullptr) : MessageLaneSource(parent) {}
    void classBegin() override {}
    void componentComplete() override
    {
        SessionController* session = sessionOf(this);
        if (!session)
            return;
        setDecoder(session->decoder(), [session] { return session->captureClock(); });
        QObject::connect(session, &SessionController::storeChanged, this, &MessageLaneSource::refresh);
    }
};

// The view as the window creates it: on the session's current sample store.
class WindowWaveformView : public view::WaveformView {
public:
    explicit WindowWaveformView(QQuickItem* parent = nullptr) : WaveformView({}, parent) {}
    void componentComplete() override
    {
        WaveformView::componentComplete();
        followStore(this);
    }
};

// The overview strip as the window creates it: on the session's current store.
class WindowWaveformScrollbar : public view::WaveformScrollbar {
public:
    explicit WindowWaveformScrollbar(QQuickItem* parent = nullptr) : WaveformScrollbar({}, parent) {}
    void componentComplete() override
    {
        WaveformScrollbar::componentComplete();
        followStore(this);
    }
};

} // namespace

std::unique_ptr<view::ChannelStyles> makeWindowStyles(SessionController& session)
{
    auto styles = std::make_unique<view::ChannelStyles>();
    view::ChannelStyles* s = styles.get();
    QObject::connect(&session, &SessionController::channelShowRequested, s, &view::ChannelStyles::setVisible);
    QObject::connect(&session, &SessionController::channelColoursRequested, s,
                     &view::ChannelStyles::setColours);
    QObject::connect(&session, &SessionController::channelLineWidthsRequested, s,
                     &view::ChannelStyles::setLineWidths);
    QObject::connect(&session, &SessionController::channelShadowsRequested, s,
                     &view::ChannelStyles::setShadows);
    return styles;
}

void publishToQml(QQmlContext& context, SessionController& session, view::ChannelStyles& styles)
{
    context.setContextProperty(QLatin1String(kControllerName), &session);
    context.setContextProperty(QLatin1String(kStylesName), &styles);
}

std::unique_ptr<decode::NegotiationAnalysis> makeNegotiationAnalysis(SessionController& session)
{
    auto analysis = std::make_unique<decode::NegotiationAnalysis>(session.decoder());
    session.followAnalysis(analysis.get());
    return analysis;
}

void publishAnalysisToQml(QQmlContext& context, decode::NegotiationAnalysis& analysis)
{
    context.setContextProperty(QLatin1String(kAnalysisName), &analysis);
}

void registerQmlTypes()
{
    qmlRegisterType<OfflineRecordModel>("kvq.qml.Model", 1, 0, "OfflineRecordModel");
    qmlRegisterType<WindowDecodeTableModel>("kvq.qml.Model", 1, 0, "DecodeTableModel");
    qmlRegisterType<WindowNegotiationListModel>("kvq.qml.Model", 1, 0, "NegotiationListModel");
    qmlRegisterType<WindowMessageExporter>("kvq.qml.Model", 1, 0, "MessageExporter");
    qmlRegisterType<ShortcutListener>("kvq.qml.App", 1, 0, "ShortcutListener");
    qmlRegisterType<FramelessWindow>("kvq.qml.Controls", 1, 0, "FramelessWindow");
    qmlRegisterType<Setting>("kvq.qml.Controls", 1, 0, "QSetting");
    // Made by start-up on the core and handed the QML as "controller".
    qmlRegisterUncreatableType<SessionController>(
        "kvq.qml.Controls", 1, 0, "SessionController",
        QStringLiteral("the session controller comes from the core"));
    qmlRegisterType<WindowWaveformView>("kvq.qml.Controls", 1, 0, "WaveformView");
    qmlRegisterAnonymousType<view::WaveformView>("kvq.qml.Controls", 1);
    qmlRegisterType<WindowMessageLaneSource>("kvq.qml.Controls", 1, 0, "MessageLaneSource");
    qmlRegisterAnonymousType<view::MessageLaneSource>("kvq.qml.Controls", 1);
    qmlRegisterType<view::MessageLane>("kvq.qml.Controls", 1, 0, "MessageLane");
    qmlRegisterType<WindowWaveformScrollbar>("kvq.qml.Controls", 1, 0, "WaveformScrollBar");
    qmlRegisterType<WindowError>("kvq.qml.Controls", 1, 0, "WindowError");
    qmlRegisterType<FolderChooser>("kvq.qml.Controls", 1, 0, "FolderChooser");
}

} // namespace kvq
