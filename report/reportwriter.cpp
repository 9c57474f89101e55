#include "report/reportwriter.h"

#include "base/wholefile.h"
#include "decode/timingtext.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace kvq::report {

using decode::Negotiation;
using decode::TimingViolation;

namespace {

// A page lists (and marks) this many negotiations; the JSON has them all.
constexpr std::size_t kMaxPageNegotiations = 500;

QJsonValue orNull(const std::optional<double>& value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

QString hex(std::uint32_t value, int digits)
{
    return QStringLiteral("0x") + QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

QJsonObject offerJson(const PowerOffer& o)
{
    QJsonObject j;
    j.insert(QStringLiteral("position"), o.position);
    j.insert(QStringLiteral("kind"), decode::kindText(o.kind));
    j.insert(QStringLiteral("epr"), o.epr);
    j.insert(QStringLiteral("min_voltage_v"), o.minVoltageV);
    j.insert(QStringLiteral("max_voltage_v"), o.maxVoltageV);
    j.insert(QStringLiteral("current_a"), orNull(o.currentA));
    j.insert(QStringLiteral("power_w"), orNull(o.powerW));
    j.insert(QStringLiteral("word"), hex(o.word, 8));
    return j;
}

QJsonArray capabilitiesJson(const std::vector<CapabilitiesSeen>& list)
{
    QJsonArray out;
    for (const CapabilitiesSeen& c : list) {
        QJsonObject j;
        j.insert(QStringLiteral("message"), c.message);
        j.insert(QStringLiteral("time_s"), c.timeS);
        j.insert(QStringLiteral("message_index"), c.messageIndex);
        j.insert(QStringLiteral("epr"), c.epr);
        QJsonArray objects;
        for (const PowerOffer& o : c.objects)
            objects.append(offerJson(o));
        j.insert(QStringLiteral("objects"), objects);
        out.append(j);
    }
    return out;
}

QJsonValue spanJson(const std::optional<Span>& span)
{
    if (!span)
        return QJsonValue(QJsonValue::Null);
    QJsonObject j;
    j.insert(QStringLiteral("min"), span->min);
    j.insert(QStringLiteral("mean"), span->mean);
    j.insert(QStringLiteral("max"), span->max);
    return j;
}

// --- HTML -----------------------------------------------------------------

QString num(double value, int decimals = 2)
{
    return QString::number(value, 'f', decimals);
}

QString optNum(const std::optional<double>& value, const char* unit, int decimals = 2)
{
    return value ? num(*value, decimals) + QLatin1Char(' ') + QLatin1String(unit) : QStringLiteral("–");
}

QString voltageRange(const PowerOffer& o)
{
    if (o.minVoltageV == o.maxVoltageV)
        return num(o.maxVoltageV) + QStringLiteral(" V");
    return num(o.minVoltageV) + QStringLiteral("–") + num(o.maxVoltageV) + QStringLiteral(" V");
}

QString capabilitiesHtml(const std::vector<CapabilitiesSeen>& list)
{
    QString h;
    for (const CapabilitiesSeen& c : list) {
        h += QStringLiteral("<h3>%1 <span class=\"muted\">at %2</span></h3>\n")
                 .arg(htmlEscaped(c.message), decode::elapsedText(c.timeS));
        h += QStringLiteral("<div class=\"scroll\"><table><thead><tr><th>#</th><th>Kind</th><th>Voltage</th>"
                            "<th>Current</th><th>Power</th></tr></thead><tbody>\n");
        for (const PowerOffer& o : c.objects)
            h += QStringLiteral("<tr%1><td>%2</td><td>%3%4</td><td>%5</td><td>%6</td><td>%7</td></tr>\n")
                     .arg(o.epr ? QStringLiteral(" class=\"epr\"") : QString())
                     .arg(o.position)
                     .arg(htmlEscaped(decode::kindText(o.kind)),
                          o.epr ? QStringLiteral(" <b class=\"tag\">EPR</b>") : QString(), voltageRange(o),
                          optNum(o.currentA, "A"), optNum(o.powerW, "W", 1));
        h += QStringLiteral("</tbody></table></div>\n");
    }
    return h;
}

QString violationHtml(const TimingViolation& v)
{
    return QStringLiteral("<span class=\"bad\">%1 %2</span>")
        .arg(htmlEscaped(TimingViolation::ruleName(v.rule)), htmlEscaped(decode::violationAtText(v)));
}

QString negotiationsHtml(const decode::NegotiationReport& r)
{
    if (r.negotiations.empty())
        return QStringLiteral("<p class=\"muted\">No negotiation in this capture.</p>\n");
    QString h = QStringLiteral(
        "<div class=\"scroll\"><table><thead><tr><th>#</th><th>Time</th><th>Object</th><th>Voltage</th>"
        "<th>Current</th><th>Power</th><th>Answer</th><th>Caps → Request</th><th>Request → answer</th>"
        "<th>Accept → PS_RDY</th><th>Violations</th></tr></thead><tbody>\n");
    int number = 0;
    for (const Negotiation& n : r.negotiations) {
        if (std::size_t(number) == kMaxPageNegotiations)
            break;
        QStringList bad;
        for (int v : n.violations)
            if (v >= 0 && std::size_t(v) < r.violations.size())
                bad << violationHtml(r.violations[std::size_t(v)]);
        const QString object =
            QStringLiteral("%1 %2").arg(n.object.position).arg(htmlEscaped(decode::objectKindText(n.object)));
        h +=
            QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td><td>%5</td><td>%6</td><td>%7</td>"
                           "<td>%8</td><td>%9</td><td>%10</td><td>%11</td></tr>\n")
                .arg(++number)
                .arg(decode::elapsedText(n.timeS), object, num(n.object.voltageV) + QStringLiteral(" V"),
                     num(n.object.currentA) + QStringLiteral(" A"),
                     num(n.object.powerW, 1) + QStringLiteral(" W"),
                     n.response.isEmpty() ? QStringLiteral("–") : htmlEscaped(n.response),
                     htmlEscaped(decode::msText(n.requestAfterCapsMs)),
                     htmlEscaped(decode::msText(n.responseAfterRequestMs)))
                .arg(htmlEscaped(decode::msText(n.psRdyAfterAcceptMs)),
                     bad.isEmpty() ? QStringLiteral("<span class=\"good\">none</span>")
                                   : bad.join(QStringLiteral("<br>")));
    }
    h += QStringLiteral("</tbody></table></div>\n");
    if (r.negotiations.size() > kMaxPageNegotiations)
        h += QStringLiteral("<p class=\"muted\">%1 more negotiations are in the JSON report.</p>\n")
                 .arg(r.negotiations.size() - kMaxPageNegotiations);
    return h;
}

QString row(const QString& name, const QString& value)
{
    return QStringLiteral("<tr><th>%1</th><td>%2</td></tr>\n").arg(name, value);
}

QString cableHtml(const std::optional<CableIdentity>& cable)
{
    if (!cable)
        return QStringLiteral(
            "<p class=\"muted\">The capture holds no cable identity (SOP' Discover Identity).</p>\n");
    const CableIdentity& c = *cable;
    QString h = QStringLiteral("<table class=\"facts\"><tbody>\n");
    h += row(QStringLiteral("Cable type"), htmlEscaped(cableTypeName(c.type)));
    h += row(QStringLiteral("Max current"), optNum(c.maxCurrentA, "A", 0));
    h += row(QStringLiteral("Max voltage"), optNum(c.maxVoltageV, "V", 0));
    h += row(QStringLiteral("USB speed"), htmlEscaped(c.speed));
    h += row(QStringLiteral("EPR capable"), c.eprCapable ? QStringLiteral("yes") : QStringLiteral("no"));
    h += row(QStringLiteral("Vendor ID"), hex(std::uint32_t(c.vendorId), 4));
    h += row(QStringLiteral("Product ID"), hex(std::uint32_t(c.productId), 4));
    h += row(QStringLiteral("bcdDevice"), hex(std::uint32_t(c.bcdDevice), 4));
    h += row(QStringLiteral("XID"), hex(c.xid, 8));
    h += row(QStringLiteral("Seen at"), decode::elapsedText(c.timeS));
    return h + QStringLiteral("</tbody></table>\n");
}

QString fastChargeHtml(const std::vector<FastChargeResult>& list)
{
    if (list.empty())
        return QStringLiteral("<p class=\"muted\">No fast-charge detection ran for this capture.</p>\n");
    QString h = QStringLiteral("<div class=\"scroll\"><table><thead><tr><th>Protocol</th><th>Supported</th>"
                               "<th>Details</th></tr></thead><tbody>\n");
    for (const FastChargeResult& r : list)
        h += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td></tr>\n")
                 .arg(htmlEscaped(r.protocol),
                      r.supported ? QStringLiteral("<span class=\"good\">yes</span>") : QStringLiteral("no"),
                      htmlEscaped(r.info));
    return h + QStringLiteral("</tbody></table></div>\n");
}

QString card(const QString& label, const QString& value)
{
    return QStringLiteral(
               "<div class=\"card\"><div class=\"label\">%1</div><div class=\"value\">%2</div></div>\n")
        .arg(label, value);
}

QString busHtml(const Facts& f)
{
    if (!f.vbus)
        return QStringLiteral("<p class=\"muted\">The capture holds no VBUS/IBUS readings.</p>\n");
    QString h =
        QStringLiteral("<div class=\"scroll\"><table><thead><tr><th></th><th>Minimum</th><th>Mean</th>"
                       "<th>Maximum</th></tr></thead><tbody>\n");
    const auto line = [&](const char* name, const Span& s, const char* unit, int decimals) {
        h += QStringLiteral("<tr><th>%1</th><td>%2 %5</td><td>%3 %5</td><td>%4 %5</td></tr>\n")
                 .arg(QLatin1String(name), num(s.min, decimals), num(s.mean, decimals), num(s.max, decimals),
                      QLatin1String(unit));
    };
    line("VBUS", *f.vbus, "V", 3);
    line("IBUS", *f.ibus, "A", 3);
    line("Power", *f.power, "W", 2);
    return h + QStringLiteral("</tbody></table></div>\n");
}

// A round step for an axis running up to `top`.
double niceStep(double top, int lines)
{
    const double raw = std::max(top, 1e-9) / lines;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (m * magnitude >= raw)
            return m * magnitude;
    return 10 * magnitude;
}

// How the picture is laid out: wide for a desktop, narrow and taller with
// larger text for a phone (one of the two is shown by the page's width).
struct Layout {
    const char* cls;
    double width, height, left, right, top, bottom;
    int timeTicks;
    double font; // of the axis labels, in the picture's units
};
constexpr Layout kWide{"wide", 1000, 390, 56, 56, 34, 44, 6, 12};
constexpr Layout kNarrow{"narrow", 600, 540, 64, 64, 56, 56, 3, 24};

// VBUS (left axis) and IBUS (right axis) over the capture as the readings
// hold them (each until the next), a dashed line and its number at each
// negotiation.
QString pictureSvg(const Facts& f, const Layout& g)
{
    const double plotW = g.width - g.left - g.right, plotH = g.height - g.top - g.bottom;
    const double duration = std::max(f.durationS, 1e-6);
    double vMax = 5, iMax = 1;
    for (const BusReading& r : f.readings) {
        vMax = std::max(vMax, r.vbusV);
        iMax = std::max(iMax, r.ibusA);
    }
    // Both axes share the grid lines: the current's step follows the voltage's count of them.
    const double vStep = niceStep(vMax, 5);
    const int lines = std::max(1, int(std::ceil(vMax / vStep - 1e-9)));
    const double vTop = vStep * lines;
    const double iStep = niceStep(iMax, lines);
    const double iTop = iStep * lines;
    const auto x = [&](double t) { return g.left + plotW * std::clamp(t / duration, 0.0, 1.0); };
    const auto yV = [&](double v) { return g.top + plotH * (1 - std::clamp(v / vTop, 0.0, 1.0)); };
    const auto yI = [&](double a) { return g.top + plotH * (1 - std::clamp(a / iTop, 0.0, 1.0)); };
    const auto label = [](double v) { return QString::number(v, 'g', 4); };

    QString s = QStringLiteral(
                    "<svg class=\"chart %1\" viewBox=\"0 0 %2 %3\" style=\"font-size:%4px\" role=\"img\" "
                    "aria-label=\"VBUS and IBUS over the capture\" xmlns=\"http://www.w3.org/2000/svg\">\n")
                    .arg(QLatin1String(g.cls))
                    .arg(g.width)
                    .arg(g.height)
                    .arg(g.font);
    s += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" class=\"plot\"/>\n")
             .arg(g.left)
             .arg(g.top)
             .arg(plotW)
             .arg(plotH);
    for (int k = 0; k <= lines; ++k) {
        const double y = yV(vStep * k);
        s += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\" class=\"grid\"/>"
                            "<text x=\"%4\" y=\"%5\" class=\"axis v\" text-anchor=\"end\">%6</text>"
                            "<text x=\"%7\" y=\"%5\" class=\"axis i\">%8</text>\n")
                 .arg(g.left)
                 .arg(num(y, 1))
                 .arg(g.left + plotW)
                 .arg(g.left - g.font / 2)
                 .arg(num(y + g.font / 3, 1))
                 .arg(label(vStep * k))
                 .arg(g.left + plotW + g.font / 2)
                 .arg(label(iStep * k));
    }
    const double tStep = niceStep(duration, g.timeTicks - 1);
    for (double t = 0; t <= duration * (1 + 1e-9); t += tStep)
        s += QStringLiteral("<text x=\"%1\" y=\"%2\" class=\"axis\" text-anchor=\"middle\">%3 s</text>\n")
                 .arg(num(x(t), 1))
                 .arg(g.top + plotH + g.font * 1.5)
                 .arg(label(t));
    s += QStringLiteral("<text x=\"%1\" y=\"%3\" class=\"axis v\" text-anchor=\"end\">V</text>"
                        "<text x=\"%2\" y=\"%3\" class=\"axis i\">A</text>\n")
             .arg(g.left - g.font / 2)
             .arg(g.left + plotW + g.font / 2)
             .arg(g.top - g.font);
    int number = 0;
    for (const Negotiation& n : f.checked.negotiations) {
        if (std::size_t(number) == kMaxPageNegotiations)
            break;
        const double px = x(n.timeS);
        s += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%1\" y2=\"%3\" class=\"mark%4\"/>"
                            "<text x=\"%5\" y=\"%6\" class=\"marklabel\">%7</text>\n")
                 .arg(num(px, 1))
                 .arg(g.top)
                 .arg(g.top + plotH)
                 .arg(n.violations.empty() ? QString() : QStringLiteral(" badmark"))
                 .arg(num(px + g.font / 4, 1))
                 .arg(num(g.top + g.font * (1 + number % 3), 1))
                 .arg(QStringLiteral("#%1 %2 V").arg(number + 1).arg(label(n.object.voltageV)));
        ++number;
    }
    if (f.readings.empty()) {
        s += QStringLiteral(
                 "<text x=\"%1\" y=\"%2\" class=\"axis\" text-anchor=\"middle\">No VBUS/IBUS readings "
                 "in this capture</text>\n")
                 .arg(g.left + plotW / 2)
                 .arg(g.top + plotH / 2);
    } else {
        QString v, i;
        const auto point = [](double px, double py) {
            return num(px, 1) + QLatin1Char(',') + num(py, 1) + QLatin1Char(' ');
        };
        for (std::size_t k = 0; k < f.readings.size(); ++k) {
            const BusReading& r = f.readings[k];
            if (k > 0) { // the last reading holds until this one
                v += point(x(r.timeS), yV(f.readings[k - 1].vbusV));
                i += point(x(r.timeS), yI(f.readings[k - 1].ibusA));
            }
            v += point(x(r.timeS), yV(r.vbusV));
            i += point(x(r.timeS), yI(r.ibusA));
        }
        s += QStringLiteral(
                 "<polyline class=\"vbus\" points=\"%1\"/>\n<polyline class=\"ibus\" points=\"%2\"/>\n")
                 .arg(v.trimmed(), i.trimmed());
    }
    return s + QStringLiteral("</svg>\n");
}

const char* const kStyle = R"(
:root{--fg:#1c2430;--muted:#667085;--line:#d8dee8;--bg:#f5f7fa;--card:#fff;--accent:#1f6feb;--warn:#c2410c;--ok:#15803d}
*{box-sizing:border-box}
body{margin:0;font:15px/1.45 system-ui,-apple-system,"Segoe UI","Noto Sans","Noto Sans CJK SC",sans-serif;color:var(--fg);background:var(--bg)}
main{max-width:1100px;margin:0 auto;padding:16px}
header{background:#13294b;color:#fff;padding:18px 16px}
header h1{margin:0 0 4px;font-size:1.4em;max-width:1100px;margin-left:auto;margin-right:auto;word-break:break-all}
header p{margin:0;opacity:.8;max-width:1100px;margin-left:auto;margin-right:auto}
section{background:var(--card);border:1px solid var(--line);border-radius:10px;padding:14px 16px;margin:14px 0}
h2{font-size:1.15em;margin:0 0 10px}
h3{font-size:1em;margin:14px 0 6px}
.muted{color:var(--muted);font-weight:normal}
.cards{display:grid;grid-template-columns:repeat(auto-fit,minmax(160px,1fr));gap:10px}
.card{background:var(--card);border:1px solid var(--line);border-radius:10px;padding:10px 12px}
.card .label{color:var(--muted);font-size:.85em}
.card .value{font-size:1.3em;font-weight:600}
.scroll{overflow-x:auto;-webkit-overflow-scrolling:touch}
table{border-collapse:collapse;width:100%;font-variant-numeric:tabular-nums}
th,td{text-align:left;padding:6px 10px;border-bottom:1px solid var(--line);white-space:nowrap;vertical-align:top}
thead th{background:#eef2f7;font-weight:600;white-space:normal;min-width:4em}
table.facts th{width:40%;color:var(--muted);font-weight:normal}
table.facts td{white-space:normal;word-break:break-word}
tr.epr td{background:#fff7ed}
.tag{font-size:.75em;background:#fde68a;border-radius:4px;padding:0 4px;margin-left:4px}
.bad{color:var(--warn)}
.good{color:var(--ok)}
.chart{width:100%;height:auto;display:block}
.chart .plot{fill:#fbfcfe;stroke:var(--line)}
.chart .grid{stroke:#e6eaf0}
.chart .axis{fill:var(--muted)}
.chart.narrow{display:none}
.chart .axis.v{fill:var(--accent)}
.chart .axis.i{fill:#d97706}
.chart .vbus{fill:none;stroke:var(--accent);stroke-width:1.6}
.chart .ibus{fill:none;stroke:#d97706;stroke-width:1.2}
.chart .mark{stroke:#64748b;stroke-dasharray:4 3}
.chart .badmark{stroke:var(--warn)}
.chart .marklabel{fill:#334155}
.legend{display:flex;gap:16px;flex-wrap:wrap;font-size:.9em;color:var(--muted);margin-top:6px}
.legend i{display:inline-block;width:18px;height:3px;vertical-align:middle;margin-right:6px}
footer{color:var(--muted);font-size:.85em;text-align:center;padding:8px 0 24px}
@media (max-width:600px){.chart.wide{display:none}.chart.narrow{display:block}body{font-size:14px}main{padding:8px}section{padding:10px;border-radius:8px}th,td{padding:5px 6px}.card .value{font-size:1.1em}}
)";

} // namespace

QString htmlEscaped(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '"':
            out += QLatin1String("&quot;");
            break;
        case '\'':
            out += QLatin1String("&#39;");
            break;
        default:
            // Control characters have no place in a page (NUL ends some readers' text).
            if (c.unicode() < 0x20 && c != QLatin1Char('\n') && c != QLatin1Char('\t'))
                out += QChar(0xFFFD);
            else
                out += c;
        }
    }
    return out;
}

QJsonObject violationJson(const TimingViolation& v)
{
    QJsonObject o;
    o.insert(QStringLiteral("rule"), TimingViolation::ruleName(v.rule));
    o.insert(QStringLiteral("time_s"), v.timeS);
    o.insert(QStringLiteral("measured"), v.measured);
    o.insert(QStringLiteral("limit"), v.limit);
    o.insert(QStringLiteral("message_index"), v.messageIndex);
    return o;
}

QJsonObject negotiationJson(const Negotiation& n)
{
    QJsonObject o;
    o.insert(QStringLiteral("time_s"), n.timeS);
    o.insert(QStringLiteral("object_position"), n.object.position);
    o.insert(QStringLiteral("kind"), decode::kindText(n.object.kind));
    o.insert(QStringLiteral("epr"), n.object.epr);
    o.insert(QStringLiteral("voltage_v"), n.object.voltageV);
    o.insert(QStringLiteral("current_a"), n.object.currentA);
    o.insert(QStringLiteral("power_w"), n.object.powerW);
    o.insert(QStringLiteral("response"), n.response.isEmpty() ? QJsonValue(QJsonValue::Null) : n.response);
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
    return o;
}

QJsonObject factsJson(const Facts& f)
{
    QJsonObject j;
    j.insert(QStringLiteral("format"), QLatin1String(kJsonFormat));
    j.insert(QStringLiteral("title"), f.title);
    j.insert(QStringLiteral("duration_s"), f.durationS);
    j.insert(QStringLiteral("message_count"), double(f.messageCount));
    j.insert(QStringLiteral("source_capabilities"), capabilitiesJson(f.sourceCapabilities));
    j.insert(QStringLiteral("sink_capabilities"), capabilitiesJson(f.sinkCapabilities));
    j.insert(QStringLiteral("offers_left_out"), double(f.offersLeftOut));
    QJsonArray negotiations;
    for (const Negotiation& n : f.checked.negotiations) {
        QJsonObject o = negotiationJson(n);
        QJsonArray bad;
        for (int v : n.violations)
            if (v >= 0 && std::size_t(v) < f.checked.violations.size())
                bad.append(violationJson(f.checked.violations[std::size_t(v)]));
        o.insert(QStringLiteral("violations"), bad);
        negotiations.append(o);
    }
    j.insert(QStringLiteral("negotiations"), negotiations);
    QJsonArray violations;
    for (const TimingViolation& v : f.checked.violations)
        violations.append(violationJson(v));
    j.insert(QStringLiteral("violations"), violations);
    QJsonArray resets;
    for (const decode::ResetEvent& r : f.checked.resets)
        resets.append(QJsonObject{{QStringLiteral("name"), r.name},
                                  {QStringLiteral("time_s"), r.timeS},
                                  {QStringLiteral("message_index"), r.messageIndex}});
    j.insert(QStringLiteral("resets"), resets);
    if (f.cable) {
        const CableIdentity& c = *f.cable;
        QJsonObject o;
        o.insert(QStringLiteral("type"), cableTypeName(c.type));
        o.insert(QStringLiteral("max_current_a"), orNull(c.maxCurrentA));
        o.insert(QStringLiteral("max_voltage_v"), orNull(c.maxVoltageV));
        o.insert(QStringLiteral("speed"), c.speed);
        o.insert(QStringLiteral("epr_capable"), c.eprCapable);
        o.insert(QStringLiteral("vendor_id"), hex(std::uint32_t(c.vendorId), 4));
        o.insert(QStringLiteral("product_id"), hex(std::uint32_t(c.productId), 4));
        o.insert(QStringLiteral("bcd_device"), hex(std::uint32_t(c.bcdDevice), 4));
        o.insert(QStringLiteral("xid"), hex(c.xid, 8));
        o.insert(QStringLiteral("cable_vdo"), hex(c.cableVdo, 8));
        o.insert(QStringLiteral("time_s"), c.timeS);
        o.insert(QStringLiteral("message_index"), c.messageIndex);
        j.insert(QStringLiteral("cable"), o);
    } else {
        j.insert(QStringLiteral("cable"), QJsonValue(QJsonValue::Null));
    }
    QJsonArray fast;
    for (const FastChargeResult& r : f.fastCharge)
        fast.append(QJsonObject{{QStringLiteral("protocol"), r.protocol},
                                {QStringLiteral("supported"), r.supported},
                                {QStringLiteral("info"), r.info}});
    j.insert(QStringLiteral("fast_charge"), fast);
    j.insert(QStringLiteral("vbus_v"), spanJson(f.vbus));
    j.insert(QStringLiteral("ibus_a"), spanJson(f.ibus));
    j.insert(QStringLiteral("power_w"), spanJson(f.power));
    return j;
}

QByteArray factsHtml(const Facts& f)
{
    QString h =
        QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                       "<title>Charger and cable report – %1</title>\n<style>%2</style>\n</head>\n<body>\n")
            .arg(htmlEscaped(f.title), QLatin1String(kStyle));
    h += QStringLiteral(
             "<header><h1>%1</h1><p>Charger and cable report · %2 messages over %3</p></header>\n<main>\n")
             .arg(htmlEscaped(f.title))
             .arg(f.messageCount)
             .arg(decode::elapsedText(f.durationS));

    // The answers first: what was agreed, the most offered, the cable, the bus.
    double offered = 0;
    for (const CapabilitiesSeen& c : f.sourceCapabilities)
        for (const PowerOffer& o : c.objects)
            offered = std::max(offered, o.powerW.value_or(0));
    h += QStringLiteral("<div class=\"cards\">\n");
    h += card(QStringLiteral("Most offered"),
              f.sourceCapabilities.empty() ? QStringLiteral("–") : num(offered, 0) + QStringLiteral(" W"));
    if (!f.checked.negotiations.empty()) {
        const decode::PowerObject& o = f.checked.negotiations.back().object;
        h += card(QStringLiteral("Last contract"),
                  QStringLiteral("%1 V · %2 A").arg(num(o.voltageV), num(o.currentA)));
    } else {
        h += card(QStringLiteral("Last contract"), QStringLiteral("–"));
    }
    h += card(QStringLiteral("Violations"), QString::number(f.checked.violations.size()));
    h += card(QStringLiteral("Cable"),
              f.cable ? QStringLiteral("%1 · %2").arg(htmlEscaped(cableTypeName(f.cable->type)),
                                                      optNum(f.cable->maxCurrentA, "A", 0))
                      : QStringLiteral("–"));
    h += card(QStringLiteral("Peak power"),
              f.power ? num(f.power->max) + QStringLiteral(" W") : QStringLiteral("–"));
    h += QStringLiteral("</div>\n");

    h += QStringLiteral("<section><h2>VBUS and IBUS</h2>\n") + pictureSvg(f, kWide) + pictureSvg(f, kNarrow);
    h +=
        QStringLiteral("<div class=\"legend\"><span><i style=\"background:#1f6feb\"></i>VBUS (V, left)</span>"
                       "<span><i style=\"background:#d97706\"></i>IBUS (A, right)</span>"
                       "<span><i style=\"background:#64748b\"></i>negotiation</span></div>\n</section>\n");
    h += QStringLiteral("<section><h2>Source capabilities</h2>\n") +
         (f.sourceCapabilities.empty()
              ? QStringLiteral("<p class=\"muted\">No Source_Capabilities in this capture.</p>\n")
              : capabilitiesHtml(f.sourceCapabilities)) +
         (f.offersLeftOut ? QStringLiteral("<p class=\"bad\">%1 more distinct offers are not listed.</p>\n")
                                .arg(f.offersLeftOut)
                          : QString()) +
         QStringLiteral("</section>\n");
    if (!f.sinkCapabilities.empty())
        h += QStringLiteral("<section><h2>Sink capabilities</h2>\n") + capabilitiesHtml(f.sinkCapabilities) +
             QStringLiteral("</section>\n");
    h += QStringLiteral("<section><h2>Negotiations</h2>\n") + negotiationsHtml(f.checked) +
         QStringLiteral("</section>\n");
    h += QStringLiteral("<section><h2>Cable</h2>\n") + cableHtml(f.cable) + QStringLiteral("</section>\n");
    h += QStringLiteral("<section><h2>Fast-charge protocols</h2>\n") + fastChargeHtml(f.fastCharge) +
         QStringLiteral("</section>\n");
    h += QStringLiteral("<section><h2>Bus over the capture</h2>\n") + busHtml(f) +
         QStringLiteral("</section>\n");
    h += QStringLiteral("</main>\n<footer>KVQ-M View</footer>\n</body>\n</html>\n");
    return h.toUtf8();
}

Format formatOfPath(const QString& path)
{
    return path.endsWith(QLatin1String(".json"), Qt::CaseInsensitive) ? Format::Json : Format::Html;
}

bool writeReport(const Facts& facts, Format format, const QString& path, QString* error)
{
    const QByteArray bytes = format == Format::Json
                                 ? QJsonDocument(factsJson(facts)).toJson(QJsonDocument::Indented)
                                 : factsHtml(facts);
    WholeFile file(path);
    if (!file.open()) {
        *error = file.error();
        return false;
    }
    if (file.device()->write(bytes) != bytes.size()) {
        *error = file.device()->errorString();
        return false;
    }
    if (!file.commit()) {
        *error = file.error();
        return false;
    }
    return true;
}

} // namespace kvq::report
