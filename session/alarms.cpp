#include "session/alarms.h"

#include "waveform/waveformdata.h"

#include <cmath>

namespace kvq::protocol {
namespace {

const char* const kUnits[3] = {"V", "A", "W"};
const char* const kKeys[3] = {"voltage", "current", "power"};

QString number(double value)
{
    return QString::number(value, 'g', 6);
}

const QString kRed = QStringLiteral("#ff0000");
const QString kWhite = QStringLiteral("#ffffff");

// A figure of the panel's object: its default where it is missing, not a
// number or negative (a margin of -10 % would alarm on every sample).
double setting(const QJsonObject& json, const QString& key, double fallback)
{
    bool ok = false;
    const double value = json.value(key).toString().toDouble(&ok);
    return ok && std::isfinite(value) && value >= 0 ? value : fallback;
}

} // namespace

void AlarmMonitor::setAlarm(Quantity q, double min, double max, bool enabled, bool sound,
                            waveform::WaveformData* store, const Announce& out)
{
    Limits& l = m_limits[size_t(q)];
    l.min = min;
    l.max = max;
    setSwitches(l.enabled, l.sound, enabled, sound, store, out);
}

void AlarmMonitor::setSwitches(std::atomic<bool>& enabled, std::atomic<bool>& sound, bool on, bool beep,
                               waveform::WaveformData* store, const Announce& out)
{
    if (enabled.load() == on && sound.load() == beep)
        return;
    enabled = on;
    sound = beep;
    announce(store, QString(), QString(), out);
}

void AlarmMonitor::setAlarmData(const QJsonObject& json, waveform::WaveformData* store, const Announce& out)
{
    for (int q = 0; q < 3; ++q) {
        const QString key = QString::fromLatin1(kKeys[q]);
        // A limit that is not a number counts as 0; a missing flag as false.
        const double min = json.value(key + QStringLiteral("MinVal")).toString().toDouble();
        const double max = json.value(key + QStringLiteral("MaxVal")).toString().toDouble();
        const bool enabled = json.value(key + QStringLiteral("Alarm")).toBool();
        const bool sound = json.value(key + QStringLiteral("AlarmSound")).toBool();
        setAlarm(Quantity(q), min, max, enabled, sound, store, out);
    }
    const ContractSettings defaults;
    setContractAlarm(json.value(QStringLiteral("contractAlarm")).toBool(),
                     json.value(QStringLiteral("contractAlarmSound")).toBool(),
                     setting(json, QStringLiteral("contractMargin"), defaults.marginPct.load()),
                     setting(json, QStringLiteral("contractTime"), defaults.timeMs.load()), store, out);
}

void AlarmMonitor::setContractAlarm(bool enabled, bool sound, double marginPct, double timeMs,
                                    waveform::WaveformData* store, const Announce& out)
{
    ContractSettings& c = m_contractSettings;
    c.marginPct = marginPct;
    c.timeMs = timeMs;
    setSwitches(c.enabled, c.sound, enabled, sound, store, out);
}

void AlarmMonitor::setContract(const Contract& contract)
{
    std::lock_guard<std::mutex> lock(m_contractLock);
    if (contract == m_contract)
        return;
    m_contract = contract;
    ++m_contractGeneration;
}

Contract AlarmMonitor::contract() const
{
    std::lock_guard<std::mutex> lock(m_contractLock);
    return m_contract;
}

void AlarmMonitor::restartContractRules(bool clearStates)
{
    m_outRun = {};
    if (clearStates)
        for (auto& state : m_contractState)
            state = 0;
}

void AlarmMonitor::evaluateContract(double voltage, double current, int rate, waveform::WaveformData& store,
                                    const Announce& out)
{
    if (&store != m_checkedStore) {
        // A new store starts within limits, as the other alarms' states do.
        m_checkedStore = &store;
        restartContractRules(true);
    }
    // Read before the generation: the GUI thread changes the contract before
    // it counts the report, so a report seen here is never one whose
    // contract goes unseen.
    const std::uint64_t spoken = m_monitorReports.load();
    const std::uint64_t generation = m_contractGeneration.load();
    if (generation != m_checkedGeneration) {
        m_checkedGeneration = generation;
        m_checked = contract();
        // The time rule starts again under the new limits; an active rule
        // stays active until a sample is back inside them.
        const bool wasActive = m_contractState[Ibus].load() != 0 || m_contractState[Vbus].load() != 0;
        restartContractRules(!m_checked.valid());
        if (!m_checked.valid() && wasActive)
            announce(&store, QString(), QString(), out); // nothing to hold the bus to: flags and beep clear
    }
    const ContractSettings& settings = m_contractSettings;
    if (!settings.enabled.load()) {
        m_outRun = {};
        return;
    }
    if (!m_checked.valid() || rate <= 0)
        return;
    const double marginPct = settings.marginPct.load();
    const double timeMs = settings.timeMs.load();
    // IBUS: above the current the sink asked for, beyond the margin.
    const double ibusLimit = m_checked.currentA * (1 + marginPct / 100.0);
    const bool ibusOut = m_checked.currentA > 0 && current > ibusLimit;
    checkContractRule(Ibus, ibusOut ? 1 : 0, current, ibusLimit, timeMs, rate, spoken, store, out);
    // VBUS: outside the accepted object's window, on either side.
    const double low = m_checked.vbusLow(), high = m_checked.vbusHigh();
    const int side = voltage > high ? 1 : voltage < low ? 2 : 0;
    checkContractRule(Vbus, side, voltage, side == 2 ? low : high, timeMs, rate, spoken, store, out);
}

void AlarmMonitor::checkContractRule(ContractRule rule, int side, double value, double limit, double timeMs,
                                     int rate, std::uint64_t spoken, waveform::WaveformData& store,
                                     const Announce& out)
{
    const QString name = rule == Ibus ? QStringLiteral("IBUS") : QStringLiteral("VBUS");
    const QString unit = rule == Ibus ? QStringLiteral("A") : QStringLiteral("V");
    std::atomic<int>& state = m_contractState[rule];
    std::int64_t& run = m_outRun[rule];
    if (side == 0) {
        run = 0;
        if (state.exchange(0) != 0)
            announce(&store, QStringLiteral("Normal contract %1 = %2 %3").arg(name, number(value), unit),
                     kWhite, out);
        return;
    }
    if (++run == 1)
        m_spokenAtRunStart[rule] = spoken;
    const int was = state.load();
    // Each sample stands for one sample period: out for longer than the time
    // raises; once raised, a swing straight to the other side is told at once.
    const bool lastedLongEnough = double(run) * 1000.0 > timeMs * rate;
    const bool confirmed = !m_checked.fromMonitor || spoken > m_spokenAtRunStart[rule];
    if (was == side || (was == 0 && !(lastedLongEnough && confirmed)))
        return;
    state = side;
    const QString setBy =
        m_checked.setBy.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(m_checked.setBy);
    announce(&store,
             QStringLiteral("Alerts contract %1 %2 %3 %4 %5 %3")
                     .arg(name, number(value), unit, side == 1 ? QStringLiteral(">") : QStringLiteral("<"),
                          number(limit)) +
                 setBy,
             kRed, out);
}

void AlarmMonitor::evaluate(double voltage, double current, waveform::WaveformData& store,
                            const Announce& out)
{
    double power = voltage * current;
    if (!std::isfinite(power))
        power = 0;
    const double values[3] = {voltage, current, power};
    for (int q = 0; q < 3; ++q) {
        const Limits& l = m_limits[size_t(q)];
        if (!l.enabled.load())
            continue;
        const double x = values[q];
        const double min = l.min.load(), max = l.max.load();
        std::atomic<int>& state = store.alarmState[size_t(q)];
        const QString unit = QString::fromLatin1(kUnits[q]);
        if (x > max) {
            if (state.exchange(1) != 1)
                announce(&store, QStringLiteral("Alerts %1 > ").arg(unit) + number(max), kRed, out);
        } else if (x < min) {
            if (state.exchange(2) != 2)
                announce(&store, QStringLiteral("Alerts %1 < ").arg(unit) + number(min), kRed, out);
        } else if (state.exchange(0) != 0) {
            announce(&store, QStringLiteral("Normal %1 = ").arg(unit) + number(x), kWhite, out);
        }
    }
}

void AlarmMonitor::announce(waveform::WaveformData* store, const QString& msg, const QString& color,
                            const Announce& out)
{
    bool sound = false;
    bool active[3] = {false, false, false};
    for (int q = 0; q < 3; ++q) {
        const Limits& l = m_limits[size_t(q)];
        const int state = store ? store->alarmState[size_t(q)].load() : 0;
        sound = sound || (l.enabled.load() && state != 0 && l.sound.load());
        active[q] = state != 0 && l.enabled.load();
    }
    const ContractSettings& contract = m_contractSettings;
    const bool contractOn = contract.enabled.load();
    const bool ibusOut = contractOn && m_contractState[Ibus].load() != 0;
    const bool vbusOut = contractOn && m_contractState[Vbus].load() != 0;
    active[Current] = active[Current] || ibusOut;
    active[Voltage] = active[Voltage] || vbusOut;
    sound = sound || ((ibusOut || vbusOut) && contract.sound.load());
    if (out)
        out(active[Power], active[Current], active[Voltage], sound, msg, color);
    if (!contractOn)
        for (auto& state : m_contractState)
            state = 0;
    if (!store)
        return;
    for (int q = 0; q < 3; ++q)
        if (!m_limits[size_t(q)].enabled.load())
            store->alarmState[size_t(q)] = 0;
}

} // namespace kvq::protocol
