#pragma once

// The one wiring of the core, as the program, kvqm and the session tests use
// it: the bus (the real one, or one emulated meter on a virtual bus that the
// real bus never sees), the shared block, the device slot, the capture store,
// the decode pipeline, the acquisition values and the cache folder. The
// session controller (with its report reader, file worker and sample stores)
// and the connector are made on it and handed what they work on; nothing of
// it is reachable process-wide.

#include "emulator/meteremulator.h"
#include "waveform/acquisition.h"

#include <QPointer>
#include <QString>

#include <memory>
#include <vector>

namespace kvq::usb {
class ConnectDevice;
}
namespace kvq {
class SessionController;
}
namespace kvq {
class SharedMemoryHelper;
}

namespace kvq {
class ErrorSink;
namespace decode {
class DecodeController;
}
namespace emulator {
class MeterSimulation;
}
namespace usb {
class USBDeviceSlot;
class VirtualUsbBus;
} // namespace usb
namespace waveform {
class Segment;
}

class Core {
public:
    struct Options {
        bool simulate = false;
        QString cacheDir;            // capture buffers and protocol file work folders
        QString sharedKey;           // empty: the program's block (or the simulation's own)
        emulator::MeterConfig meter; // the emulated meter, with simulate
    };
    explicit Core(const Options& options);
    // Take the session controller and the connector down first.
    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    usb::USBDeviceSlot& slot() { return *m_slot; }
    kvq::SharedMemoryHelper& shared() { return *m_shared; }
    waveform::Segment& segment() { return *m_segment; }
    decode::DecodeController& decoder() { return *m_decoder; }
    AcquisitionValues& acquisition() { return m_acquisition; }
    QString cacheDir() const { return m_cacheDir; }
    // The cache folder moves: new capture buffers and the protocol file work
    // of every session made on this core go there from now on.
    void setCacheDir(const QString& dir);
    // The emulated meter (null on the real bus).
    emulator::MeterSimulation* simulation() { return m_simulation.get(); }

    // A session controller on this core, with its reader, file worker and
    // first sample store.
    std::unique_ptr<kvq::SessionController> makeSession();
    // A connector on this core's slot; `errors` may be null (messages then
    // only reach the log).
    std::unique_ptr<kvq::usb::ConnectDevice> makeConnector(ErrorSink* errors) const;

private:
    std::unique_ptr<usb::VirtualUsbBus> m_virtualBus;
    std::unique_ptr<emulator::MeterSimulation> m_simulation;
    std::unique_ptr<kvq::SharedMemoryHelper> m_shared;
    std::unique_ptr<usb::USBDeviceSlot> m_slot;
    std::unique_ptr<waveform::Segment> m_segment;
    std::unique_ptr<decode::DecodeController> m_decoder;
    AcquisitionValues m_acquisition;
    QString m_cacheDir;
    std::vector<QPointer<kvq::SessionController>> m_sessions;
};

} // namespace kvq
