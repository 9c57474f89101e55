#include "session/core.h"

#include "base/sharedmemoryhelper.h"
#include "decode/decodecontroller.h"
#include "device/connectdevice.h"
#include "device/usbcontrol.h"
#include "device/virtualbus.h"
#include "emulator/simulation.h"
#include "session/sessioncontroller.h"
#include "waveform/segment.h"
#include "waveform/waveformdata.h"

#include <QStringList>

#include <algorithm>
#include <cstdio>

using kvq::SessionController;
using kvq::SharedMemoryHelper;
using kvq::usb::ConnectDevice;

namespace kvq {

Core::Core(const Options& options)
{
    if (options.simulate) {
        m_virtualBus = std::make_unique<usb::VirtualUsbBus>();
        emulator::MeterConfig meter = options.meter;
        // Long unattended recordings are tried out in minutes: the emulated
        // meter then measures this many times faster than real time.
        bool ok = false;
        const double speed = qEnvironmentVariable("KVQ_SIMULATE_SPEED").toDouble(&ok);
        if (ok && speed >= 1.0)
            meter.timeScale = speed;
        // And a loose cable: "EVERY:FOR" in seconds, e.g. "60:3".
        const QStringList loose = qEnvironmentVariable("KVQ_SIMULATE_UNPLUG").split(QLatin1Char(':'));
        if (loose.size() == 2) {
            meter.unplugEvery = std::max(0.0, loose[0].toDouble());
            meter.unplugFor = std::max(0.0, loose[1].toDouble());
        }
        // And a PD negotiation with chosen timings in every capture, e.g.
        // "late-ps-rdy" (a scenario the caller set stays without it).
        std::string problem;
        if (auto pd = emulator::simulatedPdScenario(qEnvironmentVariable("KVQ_SIMULATE_PD").toStdString(),
                                                    &problem))
            meter.pdScenario = pd;
        else if (!problem.empty())
            std::fprintf(stderr, "%s\n", problem.c_str());
        m_simulation = std::make_unique<emulator::MeterSimulation>(*m_virtualBus, meter);
    }
    m_shared = std::make_unique<SharedMemoryHelper>(
        options.sharedKey.isEmpty() ? SharedMemoryHelper::keyFor(options.simulate) : options.sharedKey);
    m_slot = std::make_unique<usb::USBDeviceSlot>(m_virtualBus ? static_cast<usb::Backend&>(*m_virtualBus)
                                                               : usb::libusbBackend());
    m_segment = std::make_unique<waveform::Segment>();
    m_segment->setMemoryDir(options.cacheDir);
    m_decoder = std::make_unique<decode::DecodeController>();
    m_cacheDir = options.cacheDir;
}

Core::~Core()
{
    if (usb::USBControl* device = m_slot->device())
        m_shared->removeDeviceId(device->portId());
    m_slot->clear();
    m_decoder.reset(); // stops a decode run before its store goes
}

void Core::setCacheDir(const QString& dir)
{
    m_cacheDir = dir;
    m_segment->setMemoryDir(dir);
    for (const QPointer<SessionController>& session : m_sessions)
        if (session)
            session->setCacheDir(dir);
}

std::unique_ptr<SessionController> Core::makeSession()
{
    auto session = std::make_unique<SessionController>(
        SessionController::Parts{m_acquisition, m_slot.get(), m_segment.get(), m_decoder.get(), m_cacheDir});
    // Sessions that have gone are forgotten as new ones come.
    m_sessions.erase(std::remove_if(m_sessions.begin(), m_sessions.end(),
                                    [](const QPointer<SessionController>& s) { return s.isNull(); }),
                     m_sessions.end());
    m_sessions.emplace_back(session.get());
    return session;
}

std::unique_ptr<ConnectDevice> Core::makeConnector(ErrorSink* errors) const
{
    return std::make_unique<ConnectDevice>(m_slot.get(), errors);
}

} // namespace kvq
