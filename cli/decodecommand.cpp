// kvqm decode: the PD messages of a protocol data file or a sigrok session,
// printed for scripts and for comparing with other tools.
#include "cli/decodecommand.h"

#include "cli/decodedcapture.h"
#include "decode/decodecontroller.h"
#include "decode/decodetablemodel.h"
#include "decode/negotiation.h"
#include "decode/timingtext.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <optional>

namespace {

using kvq::decode::DecodeTableModel;
using kvq::decode::NegotiationReport;
using kvq::decode::PdMessage;

// Exit status of --check when it found violations (1 stays for errors).
constexpr int kViolationsFound = 3;

int failWith(const QString& message)
{
    std::fprintf(stderr, "kvqm: %s\n", qPrintable(message));
    return 1;
}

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

QJsonValue orNull(const std::optional<double>& value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

QJsonArray negotiationsJson(const NegotiationReport& report)
{
    QJsonArray list;
    for (const kvq::decode::Negotiation& n : report.negotiations) {
        QJsonObject o;
        o.insert(QStringLiteral("time_s"), n.timeS);
        o.insert(QStringLiteral("object_position"), n.object.position);
        o.insert(QStringLiteral("kind"), kvq::decode::kindText(n.object.kind));
        o.insert(QStringLiteral("epr"), n.object.epr);
        o.insert(QStringLiteral("voltage_v"), n.object.voltageV);
        o.insert(QStringLiteral("current_a"), n.object.currentA);
        o.insert(QStringLiteral("power_w"), n.object.powerW);
        o.insert(QStringLiteral("response"),
                 n.response.isEmpty() ? QJsonValue(QJsonValue::Null) : n.response);
        o.insert(QStringLiteral("request_after_caps_ms"), orNull(n.requestAfterCapsMs));
        o.insert(QStringLiteral("response_after_request_ms"), orNull(n.responseAfterRequestMs));
        o.insert(QStringLiteral("ps_rdy_after_accept_ms"), orNull(n.psRdyAfterAcceptMs));
        o.insert(QStringLiteral("vbus_at_ps_rdy_v"), orNull(n.vbusAtPsRdy));
        o.insert(QStringLiteral("vbus_after_50ms_v"), orNull(n.vbusAfter50ms));
        o.insert(QStringLiteral("vbus_after_200ms_v"), orNull(n.vbusAfter200ms));
        const auto index = [](int i) { return i >= 0 ? QJsonValue(i) : QJsonValue(QJsonValue::Null); };
        o.insert(QStringLiteral("caps_index"), index(n.capsIndex));
        o.insert(QStringLiteral("request_index"), index(n.requestIndex));
        o.insert(QStringLiteral("response_index"), index(n.responseIndex));
        o.insert(QStringLiteral("ps_rdy_index"), index(n.psRdyIndex));
        list.append(o);
    }
    return list;
}

QJsonArray violationsJson(const NegotiationReport& report)
{
    QJsonArray list;
    for (const kvq::decode::TimingViolation& v : report.violations) {
        QJsonObject o;
        o.insert(QStringLiteral("rule"), kvq::decode::TimingViolation::ruleName(v.rule));
        o.insert(QStringLiteral("time_s"), v.timeS);
        o.insert(QStringLiteral("measured"), v.measured);
        o.insert(QStringLiteral("limit"), v.limit);
        o.insert(QStringLiteral("message_index"), v.messageIndex);
        list.append(o);
    }
    return list;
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
    while (!args.isEmpty()) {
        const QString a = args.takeFirst();
        if (a == QLatin1String("--check"))
            check = true;
        else if ((a == QLatin1String("--probe") || a == QLatin1String("--format")) && !args.isEmpty())
            (a == QLatin1String("--probe") ? probe : format) = args.takeFirst();
        else if (input.isEmpty() && !a.startsWith(QLatin1String("--")))
            input = a;
        else
            return failWith(QStringLiteral("decode: unexpected argument '%1'").arg(a));
    }
    if (input.isEmpty())
        return failWith(QStringLiteral("decode: no input (FILE.kvqcc or FILE.sr)"));
    if (format != QLatin1String("table") && format != QLatin1String("csv") && format != QLatin1String("json"))
        return failWith(QStringLiteral("decode: --format is table, csv or json, not '%1'").arg(format));
    // A CSV table has no place for a second table beside the messages.
    if (check && format == QLatin1String("csv"))
        return failWith(QStringLiteral("decode: --check prints as table or json, not csv"));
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
    if (format == QLatin1String("json")) {
        QJsonArray list;
        for (const PdMessage& m : controller.messages()) {
            const QStringList f = fieldsOf(m);
            QJsonObject o;
            for (int i = 0; i < kHeader.size(); ++i)
                o.insert(kHeader[i], f[i]);
            o.insert(QStringLiteral("sample"), m.startSample);
            o.insert(QStringLiteral("detail"), DecodeTableModel::detailOf(m));
            list.append(o);
        }
        if (check) {
            QJsonObject all;
            all.insert(QStringLiteral("messages"), list);
            all.insert(QStringLiteral("negotiations"), negotiationsJson(report));
            all.insert(QStringLiteral("violations"), violationsJson(report));
            print(QString::fromUtf8(QJsonDocument(all).toJson(QJsonDocument::Indented)));
        } else {
            print(QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Indented)));
        }
    } else if (format == QLatin1String("csv")) {
        print(kHeader.join(QLatin1Char(',')) + QLatin1Char('\n'));
        for (const PdMessage& m : controller.messages()) {
            QStringList f = fieldsOf(m);
            for (QString& field : f)
                field = csvField(field);
            print(f.join(QLatin1Char(',')) + QLatin1Char('\n'));
        }
    } else {
        for (const PdMessage& m : controller.messages()) {
            const QStringList f = fieldsOf(m);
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
