#include "decode/decodetablemodel.h"

#include "decode/decodecontroller.h"
#include "decode/timingtext.h"
#include "waveform/segment.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cmath>

namespace kvq::decode {

namespace {

const char* const kColors[62] = {
    "#ff2668", "#f66a32", "#fcae3e", "#fbca47", "#fce94f", "#cdf040", "#8ae234", "#4edc44", "#55d795",
    "#64d1d2", "#729fcf", "#d476c4", "#9d79b9", "#4b0082", "#729fcf", "#006400", "#dd6161", "#008b8b",
    "#f66a32", "#00bfff", "#a9a909", "#4edc44", "#55d795", "#dd6161", "#fcae3e", "#00008b", "#00008b",
    "#006400", "#006400", "#55d795", "#55d795", "#ff2668", "#ff2668", "#006400", "#00bfff", "#4b0082",
    "#4b0082", "#4b0082", "#4b0082", "#4b0082", "#006400", "#4b0082", "#4b0082", "#4b0082", "#ff2668",
    "#4edc44", "#006400", "#a9a909", "#4b0082", "#4b0082", "#006400", "#4b0082", "#4b0082", "#006400",
    "#dd6161", "#729fcf", "#00bfff", "#00bfff", "#ff2668", "#729fcf", "#dd6161", nullptr,
};

QJsonObject entry(const QString& key, const QString& value)
{
    return QJsonObject{{QStringLiteral("key"), key}, {QStringLiteral("value"), value}};
}

} // namespace

DecodeTableModel::DecodeTableModel(DecodeController* controller, waveform::Segment* store, QObject* parent)
    : QAbstractTableModel(parent), m_controller(controller), m_store(store)
{
    m_pool.setMaxThreadCount(1);
}

DecodeTableModel::~DecodeTableModel()
{
    // A rebuild still running sees the new generation and stops at its next message.
    ++m_generation;
    m_pool.waitForDone();
}

int DecodeTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rowCount;
}

int DecodeTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 11;
}

QHash<int, QByteArray> DecodeTableModel::roleNames() const
{
    return {{DisplayRole, "display"}, {ColorRole, "color_"}, {SelectRole, "selectRow"}};
}

QColor DecodeTableModel::colorOf(int cls)
{
    const char* name = kColors[((cls % 62) + 62) % 62];
    return name ? QColor(QLatin1String(name)) : QColor();
}

QString DecodeTableModel::cellText(const PdMessage& m, int column)
{
    switch (column) {
    case 1:
        return m.sop;
    case 2:
        return m.name;
    case 3:
        return m.messageId == 255 ? QString() : QString::number(m.messageId);
    case 4:
        return m.role;
    case 5:
        return m.objectCount == 255 ? QString() : QString::number(m.objectCount);
    case 6:
        return m.revision == 255 ? QString() : QStringLiteral("V") + QString::number(m.revision);
    case 7:
        return elapsedText(m.time);
    case 8:
        if (m.vbus == PdMessage::kUnset)
            return QStringLiteral("NA / NA");
        return QString::number(double(m.vbus), 'f', 3) + QStringLiteral("V / ") +
               QString::number(double(m.ibus), 'f', 3) + QStringLiteral("A");
    case 9:
        return m.raw;
    case 10:
        return m.note;
    default:
        return QString();
    }
}

QVariant DecodeTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rowCount)
        return {};
    const int row = index.row();
    if (role == SelectRole)
        return m_windowStart + row == m_selected;
    PdMessage m;
    bool inWindow = false;
    {
        std::lock_guard<std::mutex> lock(m_modelLock);
        if (row < int(m_window.size())) {
            m = m_window[size_t(row)];
            inWindow = true;
        }
    }
    if (role == ColorRole) {
        // No value where there is no colour: QML takes an invalid colour for black.
        const QColor color = inWindow ? colorOf(m.cls) : QColor();
        return color.isValid() ? QVariant(color) : QVariant();
    }
    if (role != DisplayRole && role != Qt::DisplayRole)
        return {};
    if (index.column() == 0)
        return QString::number(m_windowStart + row);
    return inWindow ? cellText(m, index.column()) : QString();
}

int DecodeTableModel::sourceSize() const
{
    return m_filtering ? int(m_filtered.size()) : int(m_controller->messages().size());
}

void DecodeTableModel::setRowCount(int count)
{
    if (count > m_rowCount) {
        beginInsertRows(QModelIndex(), m_rowCount, count - 1);
        m_rowCount = count;
        endInsertRows();
    } else if (count < m_rowCount) {
        beginRemoveRows(QModelIndex(), count, m_rowCount - 1);
        m_rowCount = count;
        endRemoveRows();
    }
}

void DecodeTableModel::refreshWindow(bool notice)
{
    if (!m_controller)
        return;
    int size = 0;
    {
        std::lock_guard<std::mutex> list(m_controller->listLock());
        std::lock_guard<std::mutex> lock(m_modelLock);
        const std::deque<PdMessage>& messages = m_controller->messages();
        const int total = sourceSize();
        const int end = std::min(total, m_windowStart + kWindow);
        m_window.clear();
        for (int i = m_windowStart; i < end; ++i)
            m_window.push_back(m_filtering ? messages[m_filtered[size_t(i)]] : messages[size_t(i)]);
        size = int(m_window.size());
    }
    setRowCount(std::max(size, m_minCount));
    if (notice && size > 1)
        emit dataChanged(index(0, 0), index(size - 1, 10));
}

void DecodeTableModel::appendRow()
{
    if (!m_controller)
        return;
    // While the filtered list is rebuilt, the rebuild takes in what arrives.
    if (m_filtering && !m_rebuilding)
        filterNew();
    refreshWindow(true);
    emit dataCountChanged();
}

void DecodeTableModel::filterNew()
{
    std::lock_guard<std::mutex> list(m_controller->listLock());
    std::lock_guard<std::mutex> lock(m_modelLock);
    const std::deque<PdMessage>& messages = m_controller->messages();
    for (size_t i = m_consumed; i < messages.size(); ++i)
        if (m_filter.matches(messages[i]))
            m_filtered.push_back(i);
    m_consumed = messages.size();
}

void DecodeTableModel::setBusy(bool busy)
{
    if (busy == m_rebuilding)
        return;
    m_rebuilding = busy;
    emit busyChanged();
}

void DecodeTableModel::setShowScreen(bool newShowScreen)
{
    if (newShowScreen == m_filterOn)
        return;
    m_filterOn = newShowScreen;
    applyFilter(m_barCriteria);
    emit showScreenChanged();
}

void DecodeTableModel::setFilter(const QStringList& types, const QString& sop, const QString& role,
                                 const QString& text, const QString& expression)
{
    FilterCriteria criteria;
    criteria.types = types;
    criteria.sop = sop;
    criteria.role = role;
    criteria.text = text;
    criteria.expression = expression;
    setCriteria(criteria);
}

void DecodeTableModel::setCriteria(const FilterCriteria& criteria)
{
    m_barCriteria = criteria;
    applyFilter(criteria);
}

void DecodeTableModel::applyFilter(FilterCriteria criteria)
{
    criteria.hideGoodCrc = m_filterOn;
    MessageFilter next;
    FilterError error;
    next.setCriteria(criteria, &error);
    const QString errorText = error.text();
    const bool same = next.criteria() == m_filter.criteria();
    if (errorText != m_filterError) {
        m_filterError = errorText;
        if (same)
            emit filterChanged();
    }
    if (same)
        return;
    dropRows();
    m_filter = std::move(next);
    m_filtering = !m_filter.isEmpty();
    if (m_filtering) {
        rebuild();
    } else {
        setBusy(false);
        refreshWindow(true);
    }
    emit filterChanged();
    emit dataCountChanged();
}

void DecodeTableModel::rebuild()
{
    if (!m_controller)
        return;
    setBusy(true);
    // The walk over a million messages runs on the model's own thread, in
    // pieces between which the decoder and the table may take the list; the
    // table stays responsive and shows that it is busy. The result, and the
    // filter that has seen every message up to it, are taken on this
    // thread, unless the filter or the list changed meanwhile.
    const int generation = m_generation;
    m_pool.start([this, generation, filter = m_filter]() mutable {
        constexpr size_t kPiece = 16384;
        std::vector<size_t> found;
        filter.restart();
        size_t seen = 0;
        for (bool more = true; more;) {
            std::lock_guard<std::mutex> list(m_controller->listLock());
            if (m_generation != generation)
                return;
            const std::deque<PdMessage>& messages = m_controller->messages();
            const size_t end = std::min(messages.size(), seen + kPiece);
            for (; seen < end; ++seen)
                if (filter.matches(messages[seen]))
                    found.push_back(seen);
            more = seen < messages.size();
        }
        QMetaObject::invokeMethod(
            this,
            [this, generation, found = std::move(found), seen, filter = std::move(filter)]() mutable {
                if (generation != m_generation)
                    return;
                {
                    std::lock_guard<std::mutex> lock(m_modelLock);
                    m_filtered = std::move(found);
                }
                m_filter = std::move(filter);
                m_consumed = seen;
                filterNew(); // what arrived during the walk
                setBusy(false);
                const int size = getShowCount();
                m_windowStart = std::max(0, std::min(m_windowStart, size - kWindow));
                refreshWindow(true);
                emit dataCountChanged();
            },
            Qt::QueuedConnection);
    });
}

void DecodeTableModel::dropRows()
{
    ++m_generation; // a rebuild still running is for a state that is gone
    setRowCount(m_minCount);
    {
        std::lock_guard<std::mutex> lock(m_modelLock);
        m_window.clear();
        m_filtered.clear();
    }
    m_filter.restart();
    m_consumed = 0;
    m_windowStart = 0;
}

void DecodeTableModel::clear()
{
    dropRows();
    setBusy(false);
    if (m_controller) {
        std::lock_guard<std::mutex> list(m_controller->listLock());
        m_controller->messages().clear();
    }
    // A report's message indices named the messages just dropped.
    setTimingReport(nullptr);
    emit messagesCleared();
    emit dataCountChanged();
}

int DecodeTableModel::getShowCount()
{
    if (!m_controller)
        return 0;
    std::lock_guard<std::mutex> list(m_controller->listLock());
    std::lock_guard<std::mutex> lock(m_modelLock);
    return sourceSize();
}

int DecodeTableModel::shownCount() const
{
    if (!m_controller)
        return 0;
    std::lock_guard<std::mutex> list(m_controller->listLock());
    std::lock_guard<std::mutex> lock(m_modelLock);
    return m_filtering && m_rebuilding ? -1 : sourceSize();
}

int DecodeTableModel::totalCount() const
{
    if (!m_controller)
        return 0;
    std::lock_guard<std::mutex> list(m_controller->listLock());
    return int(m_controller->messages().size());
}

QVariantList DecodeTableModel::messageTypeGroups()
{
    QVariantList groups;
    for (const MessageFilter::TypeGroup& g : MessageFilter::typeGroups())
        groups.append(QVariantMap{{QStringLiteral("group"), g.group}, {QStringLiteral("names"), g.names}});
    return groups;
}

std::vector<std::pair<QString, QString>> DecodeTableModel::parseDetail(const QString& text)
{
    std::vector<std::pair<QString, QString>> entries;
    if (!text.startsWith(QLatin1Char('{')))
        return entries;
    const QJsonObject object = QJsonDocument::fromJson(text.toUtf8()).object();
    if (object.value(QStringLiteral("format")).toString() != QLatin1String("pd_detail_v1") ||
        !object.value(QStringLiteral("items")).isArray())
        return entries;
    for (const QJsonValue& item : object.value(QStringLiteral("items")).toArray()) {
        if (!item.isObject())
            continue;
        const QJsonObject o = item.toObject();
        const QString key = o.value(QStringLiteral("key")).toVariant().toString();
        if (key.isEmpty() || key == QLatin1String("Raw"))
            continue;
        entries.emplace_back(key, o.value(QStringLiteral("value")).toVariant().toString());
    }
    return entries;
}

QJsonArray DecodeTableModel::detailOf(const PdMessage& m)
{
    QJsonArray groups;
    if (m.note.startsWith(QLatin1String("Attach")) || m.note.startsWith(QLatin1String("Detach")))
        return groups;
    const bool hasExt = !m.extHeaderText.isEmpty();
    QJsonArray summary{entry(QStringLiteral("_color"), QStringLiteral("#a2c3e8")),
                       entry(QStringLiteral("SOP*"), m.sop),
                       entry(QStringLiteral("Header"), m.headerText.toUpper())};
    if (hasExt) {
        QStringList values;
        for (const PdDataItem& item : m.items)
            values << item.value.toUpper();
        summary.append(entry(QStringLiteral("EHeader"), m.extHeaderText.toUpper()));
        summary.append(entry(QStringLiteral("Data Block"), values.join(QLatin1Char(' '))));
    } else {
        for (const PdDataItem& item : m.items)
            summary.append(entry(QStringLiteral("Data") + QString::number(item.index), item.value.toUpper()));
    }
    summary.append(entry(QStringLiteral("CRC"), m.crc.toUpper()));
    groups.append(summary);

    groups.append(QJsonArray{
        entry(QStringLiteral("_color"), QStringLiteral("#175499")),
        entry(QStringLiteral("Header"), m.headerText.toUpper()),
        entry(QStringLiteral("Msg type"), m.name),
        entry(QStringLiteral("Type[B4-0]"),
              QStringLiteral("%1").arg(m.type, 2, 16, QLatin1Char('0')).toUpper()),
        entry(QStringLiteral("Data Role[B5]"), QString::number(m.dataRole)),
        entry(QStringLiteral("Rev[B7-6]"), QString::number(m.specRevision)),
        entry(QStringLiteral("Power Role[B8]"), QString::number(m.powerRole)),
        entry(QStringLiteral("Msg ID[B11-9]"), QString::number(m.headerMessageId)),
        entry(QStringLiteral("Num Obj[B14-12]"), QString::number(m.numObjects)),
        entry(QStringLiteral("Ext[B15]"), QString::number(m.extended)),
    });
    if (hasExt) {
        groups.append(QJsonArray{
            entry(QStringLiteral("_color"), QStringLiteral("#175499")),
            entry(QStringLiteral("EHeader"), m.extHeaderText.toUpper()),
            entry(QStringLiteral("Data Size[B8-0]"), QString::number(m.dataSize)),
            entry(QStringLiteral("Reserved[B9]"), QString::number(m.reserved)),
            entry(QStringLiteral("Request Chunk[B10]"), QString::number(m.requestChunk)),
            entry(QStringLiteral("Chunk Number[B14-11]"), QString::number(m.chunkNumber)),
            entry(QStringLiteral("Chunked[B15]"), QString::number(m.chunked)),
        });
    }
    for (const PdDataItem& item : m.items) {
        groups.append(
            QJsonArray{entry(QStringLiteral("_color"), QStringLiteral("#876294")),
                       entry(QStringLiteral("Data") + QString::number(item.index), item.value.toUpper()),
                       entry(QStringLiteral("Data type"), item.detailName)});
        const auto fields = parseDetail(item.detailText);
        if (!fields.empty()) {
            QJsonArray group{entry(QStringLiteral("_color"), QStringLiteral("#876294"))};
            for (const auto& field : fields)
                group.append(entry(field.first, field.second));
            groups.append(group);
        }
        groups.append(QJsonArray{entry(QStringLiteral("_spacer"), QStringLiteral("10"))});
    }
    return groups;
}

QJsonArray DecodeTableModel::getDetail(int row) const
{
    PdMessage m;
    ReportPtr timing;
    int index = -1;
    {
        std::lock_guard<std::mutex> lock(m_modelLock);
        if (row < 0 || row >= int(m_window.size()))
            return {};
        m = m_window[size_t(row)];
        index = messageAt(m_windowStart + row);
        timing = m_timing;
    }
    QJsonArray groups = detailOf(m);
    if (timing && !groups.isEmpty())
        for (const QJsonValue& group : timingOf(*timing, index))
            groups.append(group);
    return groups;
}

// --- Timings of the latest negotiation report ---------------------------
// Translated under the plain class name, which the static helpers below
// name themselves.

namespace {

QString limitText(double seconds)
{
    return msText(seconds * 1000.0);
}

QString measuredText(const std::optional<double>& ms, double limitSeconds)
{
    return msText(ms) + QStringLiteral(" / ") + limitText(limitSeconds);
}

QString vbusText(const std::optional<double>& volts)
{
    return volts ? voltText(*volts) : QCoreApplication::translate("DecodeTableModel", "无测量");
}

} // namespace

QJsonArray DecodeTableModel::timingOf(const NegotiationReport& report, int index)
{
    if (index < 0)
        return {};
    QJsonArray timing{entry(QStringLiteral("_color"), QStringLiteral("#7fb7a4"))};
    const size_t at = size_t(index);
    if (at < report.goodCrcAfterMs.size() && report.goodCrcAfterMs[at])
        timing.append(entry(QStringLiteral("GoodCRC (tTransmit)"),
                            measuredText(report.goodCrcAfterMs[at], limits::tTransmit)));
    for (const Negotiation& n : report.negotiations) {
        if (index == n.requestIndex) {
            timing.append(entry(QCoreApplication::translate("DecodeTableModel", "请求距能力"),
                                msText(n.requestAfterCapsMs)));
            timing.append(entry(QCoreApplication::translate("DecodeTableModel", "请求的对象"),
                                QStringLiteral("%1 %2 %3 V %4 A")
                                    .arg(n.object.position)
                                    .arg(objectKindText(n.object))
                                    .arg(n.object.voltageV, 0, 'f', 2)
                                    .arg(n.object.currentA, 0, 'f', 2)));
        }
        if (index == n.responseIndex)
            timing.append(entry(QStringLiteral("tReceiverResponse"),
                                measuredText(n.responseAfterRequestMs, limits::tReceiverResponse)));
        if (index == n.psRdyIndex) {
            const double limit = n.object.epr ? limits::tPSTransitionEpr : limits::tPSTransitionSpr;
            timing.append(entry(QStringLiteral("tPSTransition"), measuredText(n.psRdyAfterAcceptMs, limit)));
            timing.append(entry(QCoreApplication::translate("DecodeTableModel", "PS_RDY 时 VBUS"),
                                vbusText(n.vbusAtPsRdy)));
            timing.append(entry(QCoreApplication::translate("DecodeTableModel", "50 ms 后 VBUS"),
                                vbusText(n.vbusAfter50ms)));
            timing.append(entry(QCoreApplication::translate("DecodeTableModel", "200 ms 后 VBUS"),
                                vbusText(n.vbusAfter200ms)));
        }
    }
    for (const ExchangeTiming& e : report.exchanges)
        if (index == e.responseIndex)
            timing.append(entry(QCoreApplication::translate("DecodeTableModel", "响应距请求"),
                                msText(e.responseAfterRequestMs)));

    QJsonArray violations{entry(QStringLiteral("_color"), QStringLiteral("#e5484d"))};
    for (const TimingViolation& v : report.violations)
        if (v.messageIndex == index)
            violations.append(entry(TimingViolation::ruleName(v.rule), violationAtText(v)));

    QJsonArray groups;
    if (timing.size() > 1)
        groups.append(timing);
    if (violations.size() > 1)
        groups.append(violations);
    return groups;
}

ReportPtr DecodeTableModel::timingReport() const
{
    std::lock_guard<std::mutex> lock(m_modelLock);
    return m_timing;
}

void DecodeTableModel::setTimingReport(ReportPtr report)
{
    {
        std::lock_guard<std::mutex> lock(m_modelLock);
        m_timing = std::move(report);
    }
    emit timingReportChanged();
}

// -------------------------------------------------------------------------

int DecodeTableModel::refreshBuffer(int y, double lineHeight)
{
    if (lineHeight <= 0)
        return 0;
    const int e = int(y / lineHeight);
    int f = 250 - e;
    const int size = getShowCount();
    if (e > 20 && e >= 480) {
        double result = 0;
        if (m_windowStart + kWindow < size) {
            m_windowStart -= f;
            result = f * lineHeight;
        } else {
            const int old = m_windowStart;
            m_windowStart = std::max(0, size - kWindow);
            const int shift = kWindow + old - size;
            if (shift == 0 || m_windowStart == old)
                return 0;
            result = shift * lineHeight;
        }
        refreshWindow(true);
        return int(result);
    }
    if (e <= 20 && m_windowStart > 0) {
        if (m_windowStart - f < 0)
            f = m_windowStart;
        m_windowStart -= f;
        refreshWindow(true);
        return int(f * lineHeight);
    }
    return 0;
}

int DecodeTableModel::scrollPosition(double position, double height, double lineHeight, bool bottom)
{
    if (lineHeight <= 0)
        return 0;
    const int n = getShowCount();
    const int at = int(n * position);
    m_windowStart = at - 250;
    if (m_windowStart + kWindow > n)
        m_windowStart = n - kWindow;
    m_windowStart = std::max(0, m_windowStart);
    refreshWindow(false);
    int g = at - m_windowStart;
    const double h = height / lineHeight;
    if (g + h > n - m_windowStart)
        g = int(n - m_windowStart - h);
    g = std::max(g, 0);
    const int last = std::min(m_rowCount - 1, g + int(std::ceil(h)));
    if (last >= g && m_rowCount > 0)
        emit dataChanged(index(g, 0), index(last, 10));
    double m = 0;
    if (bottom) {
        m = lineHeight - (height - std::floor(h) * lineHeight);
        if (m == lineHeight)
            m = 0;
    }
    return int(g * lineHeight + m);
}

void DecodeTableModel::inputCLineInfo(QString cc, bool input)
{
    if (!m_controller)
        return;
    PdMessage m;
    m.startSample = m_store ? m_store->sampleCount(0, false) : 0;
    m.time = qint64(double(m.startSample) * m_controller->msPerSample());
    {
        std::lock_guard<std::mutex> lock(m_controller->liveBus().lock);
        m.vbus = m_controller->liveBus().vbus;
        m.ibus = m_controller->liveBus().ibus;
    }
    m.note = (input ? QStringLiteral("Attach C") : QStringLiteral("Detach C")) + cc;
    m.cls = 61;
    {
        std::lock_guard<std::mutex> list(m_controller->listLock());
        m_controller->messages().push_back(m);
    }
    appendRow();
}

void DecodeTableModel::setSelectRow(int row)
{
    const int value = row < 0 ? -1 : m_windowStart + row;
    if (value == m_selected)
        return;
    // The rows drawn selected change with it: the one left and the one taken.
    const int before = m_selected - m_windowStart;
    m_selected = value;
    for (int r : {before, value - m_windowStart})
        if (r >= 0 && r < m_rowCount)
            emit dataChanged(index(r, 0), index(r, 10), {SelectRole});
    emit selectRowChanged();
}

// ---------------------------------------------------------------- by message

int DecodeTableModel::selectedMessage() const
{
    if (m_selected < 0 || !m_controller)
        return -1;
    std::lock_guard<std::mutex> lock(m_modelLock);
    return messageAt(m_selected);
}

std::vector<size_t> DecodeTableModel::shownMessages() const
{
    std::vector<size_t> shown;
    if (!m_controller)
        return shown;
    std::lock_guard<std::mutex> list(m_controller->listLock());
    std::lock_guard<std::mutex> lock(m_modelLock);
    if (m_filtering) {
        if (!m_rebuilding)
            shown = m_filtered;
        return shown;
    }
    shown.resize(m_controller->messages().size());
    for (size_t i = 0; i < shown.size(); ++i)
        shown[i] = i;
    return shown;
}

int DecodeTableModel::messageAt(int position) const
{
    if (!m_filtering)
        return position;
    return position >= 0 && size_t(position) < m_filtered.size() ? int(m_filtered[size_t(position)]) : -1;
}

bool DecodeTableModel::selectMessage(int messageIndex)
{
    if (!m_controller || messageIndex < 0 || (m_filtering && m_rebuilding))
        return false;
    int position = messageIndex;
    int size = 0;
    {
        std::lock_guard<std::mutex> list(m_controller->listLock());
        std::lock_guard<std::mutex> lock(m_modelLock);
        size = sourceSize();
        if (m_filtering) {
            const auto it = std::lower_bound(m_filtered.begin(), m_filtered.end(), size_t(messageIndex));
            if (it == m_filtered.end() || *it != size_t(messageIndex))
                return false;
            position = int(it - m_filtered.begin());
        }
    }
    if (position >= size)
        return false;
    // The message in the middle of the window, so that the table can scroll
    // either way from it before the window moves again.
    const int start = std::max(0, std::min(position - kWindow / 2, size - kWindow));
    if (start != m_windowStart) {
        m_windowStart = start;
        refreshWindow(true);
    }
    setSelectRow(position - m_windowStart);
    emit revealRow(position - m_windowStart);
    return true;
}

void DecodeTableModel::chooseRow(int row)
{
    setSelectRow(row);
    const int message = selectedMessage();
    if (message >= 0)
        emit messageChosen(message);
}

void DecodeTableModel::setMinCount(int count)
{
    if (count == m_minCount)
        return;
    m_minCount = count;
    setRowCount(std::max(int(m_window.size()), m_minCount));
    emit minCountChanged();
}

} // namespace kvq::decode
