#pragma once

// The negotiation list of the PD page: one row per contract negotiation of
// the latest report (time, object, V, A, W, its three times and its own
// violations), and in time order among them a row for each reset and each
// violation that belongs to no negotiation (a GoodCRC too late on its own,
// a repeated MessageID...), which the list would otherwise hide.

#include "decode/reportptr.h"

#include <QAbstractListModel>
#include <QStringList>

#include <vector>

namespace kvq::decode {

class NegotiationListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY reportChanged)
    // Every violation of the report, a negotiation's own and the others.
    Q_PROPERTY(int violationCount READ violationCount NOTIFY reportChanged)

public:
    enum class Kind { Negotiation = 0, Reset = 1, Violation = 2 };
    Q_ENUM(Kind)
    enum Roles {
        KindRole = Qt::UserRole + 1,
        TimeRole,         // hh:mm:ss.mmm
        TimeSecondsRole,  // capture seconds
        MessageIndexRole, // the row's message: Request (else caps), the reset, the offender
        PositionRole,     // object position, "" outside a negotiation or without a Request
        ObjectRole,       // "Fixed", "PPS", "EPR AVS"...
        VoltageRole,      // "9.00"
        CurrentRole,      // "3.00"
        PowerRole,        // "27.00"
        RequestAfterCapsRole,
        ResponseAfterRequestRole,
        PsRdyAfterAcceptRole, // "1.234 ms", "-" where absent
        ResponseRole,         // "Accept", "Reject", "Wait" or ""
        LabelRole,            // a reset's name or a lone violation's rule name
        RulesRole,            // the rule names of the row's violations
        NoteRole,             // each violation's rule, measured and limit (a line each); a reset's name
        ViolatedRole          // the row has a violation
    };

    explicit NegotiationListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_rows.size()); }
    int violationCount() const { return m_report ? int(m_report->violations.size()) : 0; }
    ReportPtr report() const { return m_report; }

    // The user picked a row: its message is selected in the table and the
    // waveform is centred on its time.
    Q_INVOKABLE void choose(int row);

public slots:
    // The latest report, or null for none (a cleared capture).
    void setReport(kvq::decode::ReportPtr report);

signals:
    void reportChanged();
    void messageChosen(int messageIndex);
    void centreRequested(double timeSeconds);

private:
    struct Row {
        Kind kind = Kind::Negotiation;
        double timeS = 0;
        int messageIndex = -1;
        int item = -1; // into negotiations, resets or violations, by kind
    };
    // The violations that name a row: a negotiation's own, or the one of a violation row.
    std::vector<const TimingViolation*> violationsOf(const Row& row) const;

    ReportPtr m_report;
    std::vector<Row> m_rows;
};

} // namespace kvq::decode
