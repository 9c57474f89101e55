// kvqm decode: the PD messages of a protocol data file or a sigrok session,
// printed for scripts and for comparing with other tools.
#include "cli/decodecommand.h"

#include "cli/decodedcapture.h"
#include "cli/output.h"
#include "decode/decodetablemodel.h"
#include "decode/messagefilter.h"
#include "decode/negotiation.h"
#include "decode/timingtext.h"
#include "report/reportwriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <optional>

using kvq::cli::fail;

namespace {

using kvq::decode::DecodeTableModel;
using kvq::decode::NegotiationReport;
using kvq::decode::PdMessage;

// Exit status of --check when it found violations (1 stays for errors).
constexpr int kViolationsFound = 3;

// The columns of every format, in order.
QStringList fieldsOf(const PdMessage& m)
{
    return {DecodeTableModel::cellText(m, 7),
            DecodeTableModel::cellText(m, 8),
            m.sop,
            m.role,
            DecodeTableModel::cellText(m, 3),
            m.name,
            m.raw,
            m.crc.toUpper(),
            m.note};
}

const QStringList kHeader = {"time", "vbus_ibus", "sop", "role", "id", "name", "raw", "crc", "note"};

QString csvField(QString text)
{
    if (text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) ||
        text.contains(QLatin1Char('\n')))
        return QLatin1Char('"') + text.replace(QLatin1String("\""), QLatin1String("\"\"")) + QLatin1Char('"');
    return text;
}

void print(const QString& text)
{
    std::fputs(text.toUtf8().constData(), stdout);
}

QString msOrDash(const std::optional<double>& value)
{
    return value ? QString::number(*value, 'f', 3) : QStringLiteral("-");
}

void printCheck(const NegotiationReport& report)
{
    print(QStringLiteral("\nnegotiations: %1\n").arg(report.negotiations.size()));
    if (!report.negotiations.empty())
        print(QStringLiteral("  time_s        pos  kind      V       A      W       request_after_caps_ms  "
                             "response_after_request_ms  ps_rdy_after_accept_ms  response\n"));
    for (const kvq::decode::Negotiation& n : report.negotiations)
        print(QStringLiteral("  %1  %2  %3 %4  %5  %6  %7  %8  %9  %10\n")
                  .arg(QString::number(n.timeS, 'f', 6).leftJustified(12))
                  .arg(QString::number(n.object.position).rightJustified(3))
                  .arg(kvq::decode::kindText(n.object.kind).leftJustified(8))
                  .arg(QString::number(n.object.voltageV, 'f', 2).rightJustified(6))
                  .arg(QString::number(n.object.currentA, 'f', 2).rightJustified(5))
                  .arg(QString::number(n.object.powerW, 'f', 2).rightJustified(6))
                  .arg(msOrDash(n.requestAfterCapsMs).rightJustified(21))
                  .arg(msOrDash(n.responseAfterRequestMs).rightJustified(25))
                  .arg(msOrDash(n.psRdyAfterAcceptMs).rightJustified(22))
                  .arg(n.response.isEmpty() ? QStringLiteral("-") : n.response));
    print(QStringLiteral("violations: %1\n").arg(report.violations.size()));
    if (!report.violations.empty())
        print(QStringLiteral("  rule                 time_s        measured    limit       message\n"));
    for (const kvq::decode::TimingViolation& v : report.violations)
        print(QStringLiteral("  %1 %2  %3  %4  %5\n")
                  .arg(kvq::decode::TimingViolation::ruleName(v.rule).leftJustified(20))
                  .arg(QString::number(v.timeS, 'f', 6).leftJustified(12))
                  .arg(QString::number(v.measured, 'f', 3).rightJustified(10))
                  .arg(QString::number(v.limit, 'f', 3).rightJustified(10))
                  .arg(v.messageIndex));
    print(QStringLiteral("resets: %1\n").arg(report.resets.size()));
    for (const kvq::decode::ResetEvent& r : report.resets)
        print(QStringLiteral("  %1 %2  %3\n")
                  .arg(r.name.leftJustified(20))
                  .arg(QString::number(r.timeS, 'f', 6).leftJustified(12))
                  .arg(r.messageIndex));
}

} // namespace

int decodeCommand(const QStringList& arguments)
{
    QStringList args = arguments;
    QString probe;
    QString format = QStringLiteral("table");
    QString input;
    bool check = false;
    kvq::decode::FilterCriteria criteria;
    while (!args.isEmpty()) {
        const QString a = args.takeFirst();
        if (a == QLatin1String("--check"))
            check = true;
        else if (a == QLatin1String("--filter") && !args.isEmpty())
            criteria.expression = args.takeFirst();
        else if ((a == QLatin1String("--probe") || a == QLatin1String("--format")) && !args.isEmpty())
            (a == QLatin1String("--probe") ? probe : format) = args.takeFirst();
        else if (input.isEmpty() && !a.startsWith(QLatin1String("--")))
            input = a;
        else
            return fail(QStringLiteral("decode: unexpected argument '%1'").arg(a));
    }
    if (input.isEmpty())
        return fail(QStringLiteral("decode: no input (FILE.kvqcc or FILE.sr)"));
    if (format != QLatin1String("table") && format != QLatin1String("csv") && format != QLatin1String("json"))
        return fail(QStringLiteral("decode: --format is table, csv or json, not '%1'").arg(format));
    // A CSV table has no place for a second table beside the messages.
    if (check && format == QLatin1String("csv"))
        return fail(QStringLiteral("decode: --check prints as table or json, not csv"));
    // An expression that cannot be read fails before the decoding.
    kvq::decode::MessageFilter filter;
    kvq::decode::FilterError filterError;
    if (!filter.setCriteria(criteria, &filterError))
        return fail(QStringLiteral("decode: --filter: %1").arg(filterError.text()));
    DecodedCapture capture;
    if (const int status = decodeCapture(QStringLiteral("decode"), input, probe, capture))
        return status;
    kvq::decode::DecodeController& controller = *capture.controller;
    const quint64 rateHz = capture.rateHz;
    const bool sigrok = capture.sigrok;
    std::lock_guard<std::mutex> lock(controller.listLock());
    NegotiationReport report;
    if (check) {
        // A sigrok session has no bus values: there VBUS is not measured.
        const kvq::decode::VbusAt vbus =
            sigrok ? kvq::decode::VbusAt() : kvq::decode::messageVbus(controller.messages(), double(rateHz));
        report = kvq::decode::checkNegotiations(controller.messages(), double(rateHz), vbus);
    }
    // The messages printed; the check above saw every one.
    std::vector<const PdMessage*> shown;
    for (const PdMessage& m : controller.messages())
        if (filter.matches(m))
            shown.push_back(&m);
    if (format == QLatin1String("json")) {
        QJsonArray list;
        for (const PdMessage* m : shown) {
            const QStringList f = fieldsOf(*m);
            QJsonObject o;
            for (int i = 0; i < kHeader.size(); ++i)
                o.insert(kHeader[i], f[i]);
            o.insert(QStringLiteral("sample"), m->startSample);
            o.insert(QStringLiteral("detail"), DecodeTableModel::detailOf(*m));
            list.append(o);
        }
        if (check) {
            QJsonObject all;
            all.insert(QStringLiteral("messages"), list);
            QJsonArray negotiations, violations;
            for (const kvq::decode::Negotiation& n : report.negotiations)
                negotiations.append(kvq::report::negotiationJson(n));
            for (const kvq::decode::TimingViolation& v : report.violations)
                violations.append(kvq::report::violationJson(v));
            all.insert(QStringLiteral("negotiations"), negotiations);
            all.insert(QStringLiteral("violations"), violations);
            print(QString::fromUtf8(QJsonDocument(all).toJson(QJsonDocument::Indented)));
        } else {
            print(QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Indented)));
        }
    } else if (format == QLatin1String("csv")) {
        print(kHeader.join(QLatin1Char(',')) + QLatin1Char('\n'));
        for (const PdMessage* m : shown) {
            QStringList f = fieldsOf(*m);
            for (QString& field : f)
                field = csvField(field);
            print(f.join(QLatin1Char(',')) + QLatin1Char('\n'));
        }
    } else {
        for (const PdMessage* m : shown) {
            const QStringList f = fieldsOf(*m);
            print(QStringLiteral("%1  %2  %3 %4 %5 %6  %7  CRC %8  %9\n")
                      .arg(f[0], f[1], f[2].leftJustified(5), f[3].leftJustified(7), f[4].rightJustified(1),
                           f[5].leftJustified(20), f[6], f[7], f[8]));
        }
        if (check)
            printCheck(report);
    }
    std::fflush(stdout);
    return report.violations.empty() ? 0 : kViolationsFound;
}
