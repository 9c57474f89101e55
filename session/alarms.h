#pragma once

// Voltage, current and power alarms, and the "outside the contract" alarm:
// limits set from the GUI thread, every live sample evaluated on the report
// reader's thread, each change of an alarm's state announced once.

#include "session/contract.h"

#include <QJsonObject>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace kvq::waveform {
class WaveformData;
}

namespace kvq::protocol {

class AlarmMonitor {
public:
    enum Quantity { Voltage = 0, Current = 1, Power = 2 };
    // (power active, current active, voltage active, sound, msg, color)
    using Announce = std::function<void(bool, bool, bool, bool, const QString&, const QString&)>;

    // Limits and flags of one quantity; a change of the flags announces with an
    // empty message (so the UI updates its flags and beep) through `store`.
    void setAlarm(Quantity q, double min, double max, bool enabled, bool sound, waveform::WaveformData* store,
                  const Announce& announce);
    // The configuration object of the alarm panel ("voltageMinVal", ...).
    void setAlarmData(const QJsonObject& json, waveform::WaveformData* store, const Announce& announce);

    // One sample, before it is stored. States live in the store.
    void evaluate(double voltage, double current, waveform::WaveformData& store, const Announce& announce);

    struct Limits {
        std::atomic<double> min{0};
        std::atomic<double> max{0};
        std::atomic<bool> enabled{false};
        std::atomic<bool> sound{false};
    };
    const Limits& limits(Quantity q) const { return m_limits[size_t(q)]; }

    // The "outside the contract" alarm: IBUS above the contract's current by
    // more than `marginPct` per cent, or VBUS outside its window, each for
    // longer than `timeMs`. Its IBUS rule shows as the current alarm's flag
    // and its VBUS rule as the voltage alarm's, so the window marks the
    // quantity that is out; the log line names the rule.
    struct ContractSettings {
        std::atomic<bool> enabled{false};
        std::atomic<bool> sound{false};
        std::atomic<double> marginPct{10};
        std::atomic<double> timeMs{100};
    };
    void setContractAlarm(bool enabled, bool sound, double marginPct, double timeMs,
                          waveform::WaveformData* store, const Announce& announce);
    const ContractSettings& contractSettings() const { return m_contractSettings; }
    // The contract to hold the bus to from the next sample on (GUI thread);
    // an invalid one checks nothing.
    void setContract(const Contract& contract);
    Contract contract() const;
    // The PD box has reported again (GUI thread, after setContract with what
    // it said). A rule held against the box's contract raises only once the
    // box has spoken since the rule went out and still names that contract:
    // until then the bus may be following a new contract the box lags behind.
    void monitorSpoke() { ++m_monitorReports; }
    // One sample at `rate` samples per second (the time rule counts samples),
    // after `evaluate`, on the reader's thread.
    void evaluateContract(double voltage, double current, int rate, waveform::WaveformData& store,
                          const Announce& announce);

private:
    enum ContractRule { Ibus = 0, Vbus = 1 };
    // A change of an alarm's on/off or sound switch announces with an empty
    // message, so that the UI updates its flags and beep.
    void setSwitches(std::atomic<bool>& enabled, std::atomic<bool>& sound, bool on, bool beep,
                     waveform::WaveformData* store, const Announce& out);
    void announce(waveform::WaveformData* store, const QString& msg, const QString& color,
                  const Announce& out);
    // One rule of one sample: `side` 0 inside, 1 above, 2 below `limit`.
    void checkContractRule(ContractRule rule, int side, double value, double limit, double timeMs, int rate,
                           std::uint64_t spoken, waveform::WaveformData& store, const Announce& out);
    // Starts both rules afresh (a new store, a new contract).
    void restartContractRules(bool clearStates);
    std::array<Limits, 3> m_limits;

    ContractSettings m_contractSettings;
    mutable std::mutex m_contractLock;
    Contract m_contract; // guarded by m_contractLock
    std::atomic<std::uint64_t> m_contractGeneration{0};
    std::atomic<std::uint64_t> m_monitorReports{0};
    // States (0 inside, 1 above, 2 below) of the two rules; the reader sets
    // them, a switch-off on the GUI thread clears them.
    std::array<std::atomic<int>, 2> m_contractState{};
    // The reader's own: the contract it checks, the store it checked last,
    // and how many samples in a row each rule has been out.
    Contract m_checked;
    std::uint64_t m_checkedGeneration = 0;
    const waveform::WaveformData* m_checkedStore = nullptr;
    std::array<std::int64_t, 2> m_outRun{};
    std::array<std::uint64_t, 2> m_spokenAtRunStart{}; // m_monitorReports when each run began
};

} // namespace kvq::protocol
