#include "decode/negotiationlistmodel.h"

#include "decode/timingtext.h"

#include <algorithm>

namespace kvq::decode {

namespace {

QString number(double value)
{
    return QString::number(value, 'f', 2);
}

} // namespace

NegotiationListModel::NegotiationListModel(QObject* parent) : QAbstractListModel(parent)
{
    qRegisterMetaType<ReportPtr>();
}

int NegotiationListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QHash<int, QByteArray> NegotiationListModel::roleNames() const
{
    return {{KindRole, "kind"},
            {TimeRole, "time"},
            {TimeSecondsRole, "timeSeconds"},
            {MessageIndexRole, "messageIndex"},
            {PositionRole, "position"},
            {ObjectRole, "object"},
            {VoltageRole, "voltage"},
            {CurrentRole, "current"},
            {PowerRole, "power"},
            {RequestAfterCapsRole, "requestAfterCaps"},
            {ResponseAfterRequestRole, "responseAfterRequest"},
            {PsRdyAfterAcceptRole, "psRdyAfterAccept"},
            {ResponseRole, "response"},
            {LabelRole, "label"},
            {RulesRole, "rules"},
            {NoteRole, "note"},
            {ViolatedRole, "violated"}};
}

void NegotiationListModel::setReport(ReportPtr report)
{
    std::vector<Row> rows;
    if (report) {
        const NegotiationReport& r = *report;
        std::vector<bool> owned(r.violations.size(), false);
        for (size_t i = 0; i < r.negotiations.size(); ++i) {
            const Negotiation& n = r.negotiations[i];
            rows.push_back(
                {Kind::Negotiation, n.timeS, n.requestIndex >= 0 ? n.requestIndex : n.capsIndex, int(i)});
            for (int v : n.violations)
                if (v >= 0 && size_t(v) < owned.size())
                    owned[size_t(v)] = true;
        }
        for (size_t i = 0; i < r.resets.size(); ++i)
            rows.push_back({Kind::Reset, r.resets[i].timeS, r.resets[i].messageIndex, int(i)});
        for (size_t i = 0; i < r.violations.size(); ++i)
            if (!owned[i])
                rows.push_back(
                    {Kind::Violation, r.violations[i].timeS, r.violations[i].messageIndex, int(i)});
        // Negotiations first among equal times: a violation at the moment a
        // negotiation starts reads after it.
        std::stable_sort(rows.begin(), rows.end(),
                         [](const Row& a, const Row& b) { return a.timeS < b.timeS; });
    }
    beginResetModel();
    m_report = std::move(report);
    m_rows = std::move(rows);
    endResetModel();
    emit reportChanged();
}

std::vector<const TimingViolation*> NegotiationListModel::violationsOf(const Row& row) const
{
    std::vector<const TimingViolation*> found;
    const auto& all = m_report->violations;
    if (row.kind == Kind::Violation) {
        found.push_back(&all[size_t(row.item)]);
    } else if (row.kind == Kind::Negotiation) {
        for (int v : m_report->negotiations[size_t(row.item)].violations)
            if (v >= 0 && size_t(v) < all.size())
                found.push_back(&all[size_t(v)]);
    }
    return found;
}

QVariant NegotiationListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= count())
        return {};
    const Row& row = m_rows[size_t(index.row())];
    switch (role) {
    case KindRole:
        return int(row.kind);
    case TimeRole:
        return elapsedText(row.timeS);
    case TimeSecondsRole:
        return row.timeS;
    case MessageIndexRole:
        return row.messageIndex;
    case LabelRole:
        if (row.kind == Kind::Reset)
            return m_report->resets[size_t(row.item)].name;
        if (row.kind == Kind::Violation)
            return TimingViolation::ruleName(m_report->violations[size_t(row.item)].rule);
        return QString();
    case RulesRole: {
        QStringList rules;
        for (const TimingViolation* v : violationsOf(row))
            rules << TimingViolation::ruleName(v->rule);
        return rules;
    }
    case NoteRole: {
        if (row.kind == Kind::Reset)
            return m_report->resets[size_t(row.item)].name;
        QStringList texts;
        for (const TimingViolation* v : violationsOf(row))
            texts << TimingViolation::ruleName(v->rule) + QLatin1Char(' ') +
                         (row.kind == Kind::Negotiation ? violationAtText(*v) : violationText(*v));
        return texts.join(QLatin1Char('\n'));
    }
    case ViolatedRole:
        return !violationsOf(row).empty();
    default:
        break;
    }
    if (row.kind != Kind::Negotiation)
        return role >= PositionRole && role <= ResponseRole ? QVariant(QString()) : QVariant();
    const Negotiation& n = m_report->negotiations[size_t(row.item)];
    const bool requested = n.requestIndex >= 0;
    switch (role) {
    case PositionRole:
        return requested ? QString::number(n.object.position) : QString();
    case ObjectRole:
        return requested ? objectKindText(n.object) : QString();
    case VoltageRole:
        if (!requested)
            return QStringLiteral("-");
        // Variable and Battery objects span a range.
        return n.object.maxVoltageV > n.object.voltageV
                   ? number(n.object.voltageV) + QLatin1Char('-') + number(n.object.maxVoltageV)
                   : number(n.object.voltageV);
    case CurrentRole:
        return requested ? number(n.object.currentA) : QStringLiteral("-");
    case PowerRole:
        return requested ? number(n.object.powerW) : QStringLiteral("-");
    case RequestAfterCapsRole:
        return msText(n.requestAfterCapsMs);
    case ResponseAfterRequestRole:
        return msText(n.responseAfterRequestMs);
    case PsRdyAfterAcceptRole:
        return msText(n.psRdyAfterAcceptMs);
    case ResponseRole:
        return n.response;
    default:
        return {};
    }
}

void NegotiationListModel::choose(int row)
{
    if (row < 0 || row >= count())
        return;
    const Row& r = m_rows[size_t(row)];
    if (r.messageIndex >= 0)
        emit messageChosen(r.messageIndex);
    emit centreRequested(r.timeS);
}

} // namespace kvq::decode
