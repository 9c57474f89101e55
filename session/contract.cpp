#include "session/contract.h"

#include "protocol/reports.h"

#include <QRegularExpression>

#include <cmath>

namespace kvq::protocol {
namespace {

using Kind = Contract::Kind;

// Beyond these no USB PD contract goes (48 V EPR, 5 A cables): a larger
// figure is a misread text, not a contract to hold the bus to.
constexpr double kMaxVolts = 60;
constexpr double kMaxAmps = 10;

bool plausible(double value, double max)
{
    return std::isfinite(value) && value > 0 && value <= max;
}

// One figure with an optional unit ("9V", "9.00 V", "500mA", "3A"), or a range
// of two ("3.3-21V", "5~12 V"); the unit, when given, must be `unit`.
// Returns the count of figures read (0 for a text that is neither).
int readFigures(const QString& text, QChar unit, double& first, double& second)
{
    static const QRegularExpression pattern(QStringLiteral(
        "^\\s*(\\d+(?:\\.\\d+)?)\\s*(m?)([A-Za-z]?)\\s*(?:[-~]\\s*(\\d+(?:\\.\\d+)?)\\s*(m?)([A-"
        "Za-z]?))?\\s*$"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return 0;
    const auto value = [&](int number, int milli, int symbol, double& out) {
        const QString u = m.captured(symbol);
        if (!u.isEmpty() && u.compare(QString(unit), Qt::CaseInsensitive) != 0)
            return false;
        // "m" alone (no unit letter) would be metres: not ours.
        if (!m.captured(milli).isEmpty() && u.isEmpty())
            return false;
        out = m.captured(number).toDouble() * (m.captured(milli).isEmpty() ? 1.0 : 1e-3);
        return true;
    };
    if (!value(1, 2, 3, first))
        return 0;
    if (m.captured(4).isEmpty())
        return 1;
    return value(4, 5, 6, second) ? 2 : 0;
}

// The object kind named by one of the texts as a word of its own; none when
// no text names one, or two name different ones.
Kind kindOf(const QStringList& texts)
{
    static const struct {
        const char* word;
        Kind kind;
    } words[] = {{"fixed", Kind::Fixed},     {"fix", Kind::Fixed},         {"pps", Kind::Pps},
                 {"avs", Kind::Avs},         {"variable", Kind::Variable}, {"var", Kind::Variable},
                 {"battery", Kind::Battery}, {"bat", Kind::Battery}};
    static const QRegularExpression separators(QStringLiteral("[^A-Za-z]+"));
    Kind found = Kind::None;
    for (const QString& text : texts) {
        for (const QString& token : text.split(separators, Qt::SkipEmptyParts)) {
            for (const auto& w : words) {
                if (token.compare(QLatin1String(w.word), Qt::CaseInsensitive) != 0)
                    continue;
                if (found != Kind::None && found != w.kind)
                    return Kind::None;
                found = w.kind;
            }
        }
    }
    return found;
}

bool isRange(Kind kind)
{
    return kind == Kind::Variable || kind == Kind::Battery;
}

Kind kindOf(decode::PowerObject::Kind kind)
{
    switch (kind) {
    case decode::PowerObject::Kind::Fixed:
        return Kind::Fixed;
    case decode::PowerObject::Kind::Variable:
        return Kind::Variable;
    case decode::PowerObject::Kind::Battery:
        return Kind::Battery;
    case decode::PowerObject::Kind::Pps:
        return Kind::Pps;
    case decode::PowerObject::Kind::Avs:
        return Kind::Avs;
    case decode::PowerObject::Kind::Unknown:
        break;
    }
    return Kind::None;
}

bool validIndex(int index, const std::deque<decode::PdMessage>& messages)
{
    return index >= 0 && size_t(index) < messages.size();
}

} // namespace

double Contract::vbusLow() const
{
    return decode::vbusWindow(voltageV, maxVoltageV).low;
}

double Contract::vbusHigh() const
{
    return decode::vbusWindow(voltageV, maxVoltageV).high;
}

bool Contract::operator==(const Contract& o) const
{
    return kind == o.kind && voltageV == o.voltageV && maxVoltageV == o.maxVoltageV &&
           currentA == o.currentA && setBy == o.setBy && fromMonitor == o.fromMonitor;
}

Contract contractFromMonitor(const PdMonitor& monitor)
{
    Contract c;
    const Kind kind = kindOf({monitor.protocol, monitor.power, monitor.source, monitor.position});
    if (kind == Kind::None)
        return {};
    double low = 0, high = 0;
    const int volts = readFigures(monitor.voltage, QLatin1Char('V'), low, high);
    if (volts == 0 || (volts == 2) != isRange(kind))
        return {};
    if (volts == 1)
        high = low;
    if (!plausible(low, kMaxVolts) || !plausible(high, kMaxVolts) || high < low)
        return {};
    double amps = 0, unused = 0;
    if (kind != Kind::Battery) {
        // The current is what the IBUS rule holds the sink to: without a
        // readable one the box says too little to check anything.
        if (readFigures(monitor.current, QLatin1Char('A'), amps, unused) != 1 || !plausible(amps, kMaxAmps))
            return {};
    }
    c.kind = kind;
    c.voltageV = low;
    c.maxVoltageV = high;
    c.currentA = amps;
    c.fromMonitor = true;
    return c;
}

Contract contractFromNegotiation(const decode::Negotiation& n, const std::deque<decode::PdMessage>& messages)
{
    if (n.response != QLatin1String("Accept") || !validIndex(n.psRdyIndex, messages) ||
        !validIndex(n.requestIndex, messages))
        return {};
    const decode::PowerObject& o = n.object;
    Contract c;
    c.kind = kindOf(o.kind);
    if (c.kind == Kind::None)
        return {};
    c.voltageV = o.voltageV;
    c.maxVoltageV = isRange(c.kind) ? o.maxVoltageV : o.voltageV;
    if (!plausible(c.voltageV, kMaxVolts) || !plausible(c.maxVoltageV, kMaxVolts) ||
        c.maxVoltageV < c.voltageV)
        return {};
    // A sink that asked for no current, or a Battery object (power, not
    // current), leaves IBUS unchecked; VBUS is still held to the window.
    c.currentA = c.kind != Kind::Battery && plausible(o.currentA, kMaxAmps) ? o.currentA : 0;
    const decode::PdMessage& request = messages[size_t(n.requestIndex)];
    c.setBy = QStringLiteral("%1 #%2 at %3 s")
                  .arg(request.name.isEmpty() ? QStringLiteral("Request") : request.name)
                  .arg(n.requestIndex)
                  .arg(double(request.time) / 1000.0, 0, 'f', 3);
    return c;
}

std::optional<Contract> contractInForce(const decode::NegotiationReport& report,
                                        const std::deque<decode::PdMessage>& messages)
{
    for (auto n = report.negotiations.rbegin(); n != report.negotiations.rend(); ++n) {
        // Rejected and waiting requests leave the contract before them in force.
        if (n->response != QLatin1String("Accept"))
            continue;
        const Contract c = contractFromNegotiation(*n, messages);
        if (!c.valid())
            return Contract{};
        const double psRdyS = double(messages[size_t(n->psRdyIndex)].time) / 1000.0;
        for (const decode::ResetEvent& reset : report.resets) {
            // A Hard Reset takes VBUS down and ends every contract before it.
            const bool later =
                reset.messageIndex >= 0 ? reset.messageIndex > n->psRdyIndex : reset.timeS > psRdyS;
            if (reset.name == QLatin1String("Hard Reset") && later)
                return Contract{};
        }
        return c;
    }
    return std::nullopt;
}

} // namespace kvq::protocol
