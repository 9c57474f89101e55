/*
 * Writes timings, voltages, retry counts, times and power-object kinds in one fixed text form
 * each, so every place that shows them reads alike. violationText picks the form of a number from
 * the rule it breaks, and violationAtText adds the moment through elapsedText. Seconds are rounded
 * once to whole milliseconds before being split into hours, minutes, seconds and milliseconds.
 */
#include "decode/timingtext.h"

#include <cmath>

namespace kvq::decode {

namespace {

// Retry counts print as whole numbers and VBUS as volts; every other rule is a time in
// milliseconds, through msText, so a non-finite value reads "-".
QString valueText(TimingViolation::Rule rule, double value)
{
    switch (rule) {
    case TimingViolation::Rule::nRetryCount:
        return QString::number(value, 'f', 0);
    case TimingViolation::Rule::VBUS:
        return voltText(value);
    default:
        return msText(value);
    }
}

} // namespace

QString msText(const std::optional<double>& ms)
{
    // Both an absent value and a NaN or infinite one give "-", so a missing measurement never
    // prints as "nan ms".
    if (!ms || !std::isfinite(*ms))
        return QStringLiteral("-");
    return QString::number(*ms, 'f', 3) + QStringLiteral(" ms");
}

QString voltText(double volts)
{
    return QString::number(volts, 'f', 3) + QStringLiteral(" V");
}

QString violationText(const TimingViolation& violation)
{
    // The ID sent against the one due: neither bound is above the other.
    if (violation.rule == TimingViolation::Rule::MessageID)
        return QStringLiteral("ID %1 ≠ %2")
            .arg(violation.measured, 0, 'f', 0)
            .arg(violation.limit, 0, 'f', 0);
    // Equal values take the " > " branch.
    const QString sign = violation.measured < violation.limit ? QStringLiteral(" < ") : QStringLiteral(" > ");
    return valueText(violation.rule, violation.measured) + sign + valueText(violation.rule, violation.limit);
}

QString violationAtText(const TimingViolation& violation)
{
    return violationText(violation) + QStringLiteral(" @ ") + elapsedText(violation.timeS);
}

// Zero, negative or non-finite seconds all read 00:00:00.000.
QString elapsedText(double seconds)
{
    // Rounded once to whole milliseconds, so 59.9996 s reads 00:01:00.000.
    return elapsedText(std::isfinite(seconds) && seconds > 0 ? qint64(std::llround(seconds * 1000.0))
                                                             : qint64(0));
}

// For example, t = 3723004 gives 3723004/3600000 = 1 hour, 62 % 60 = 2 minutes, 3723 % 60 = 3
// seconds and 4 ms, so "01:02:03.004". Field widths are minimums, so 100 hours prints three
// digits.
QString elapsedText(qint64 t)
{
    return QStringLiteral("%1:%2:%3.%4")
        .arg(t / 3600000, 2, 10, QLatin1Char('0'))
        .arg((t / 60000) % 60, 2, 10, QLatin1Char('0'))
        .arg((t / 1000) % 60, 2, 10, QLatin1Char('0'))
        .arg(t % 1000, 3, 10, QLatin1Char('0'));
}

QString kindText(PowerObject::Kind kind)
{
    switch (kind) {
    case PowerObject::Kind::Fixed:
        return QStringLiteral("Fixed");
    case PowerObject::Kind::Battery:
        return QStringLiteral("Battery");
    case PowerObject::Kind::Variable:
        return QStringLiteral("Variable");
    case PowerObject::Kind::Pps:
        return QStringLiteral("PPS");
    case PowerObject::Kind::Avs:
        return QStringLiteral("AVS");
    case PowerObject::Kind::Unknown:
        // Unknown falls through to the final return, which also catches any value outside the
        // listed kinds.
        break;
    }
    return QStringLiteral("Unknown");
}

QString objectKindText(const PowerObject& object)
{
    if (object.kind == PowerObject::Kind::Unknown)
        return QString();
    // The "EPR " prefix is only reached for a known kind, since Unknown returned empty above.
    return object.epr ? QStringLiteral("EPR ") + kindText(object.kind) : kindText(object.kind);
}

} // namespace kvq::decode
