#include "emulator/simulation.h"

namespace kvq::emulator {

MeterSimulation::MeterSimulation(usb::VirtualUsbBus& bus, MeterConfig config, usb::VirtualAttachment where)
    : MeterSimulation(Socket{[&bus, where](std::shared_ptr<usb::VirtualDevice> device) {
                                 return bus.plug(std::move(device), where);
                             },
                             [&bus](int id) { bus.unplug(id); }},
                      std::move(config))
{}

MeterSimulation::MeterSimulation(Socket socket, MeterConfig config) : m_socket(std::move(socket))
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        plugLocked(config);
    }
    m_worker = std::thread([this, config] {
        using Clock = std::chrono::steady_clock;
        const auto seconds = [](double s) {
            return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
        };
        const bool loose = config.unplugEvery > 0;
        Clock::time_point nextUnplug = Clock::now() + seconds(config.unplugEvery);
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stop) {
            const auto woken = [this] { return m_stop || m_request >= 0; };
            if (!loose) {
                m_wake.wait(lock, woken);
            } else if (!m_wake.wait_until(lock, nextUnplug, woken)) {
                const int old = std::exchange(m_plugId, 0);
                lock.unlock();
                if (old)
                    m_socket.unplug(old);
                lock.lock();
                // Away for a while; the simulation's end does not wait for it.
                if (!m_wake.wait_for(lock, seconds(config.unplugFor), [this] { return m_stop; }) && !m_plugId)
                    plugLocked(m_meter->config());
                nextUnplug = Clock::now() + seconds(config.unplugEvery);
                continue;
            }
            if (m_stop)
                break;
            const bool boot = m_request == 1;
            m_request = -1;
            // A real meter answers, drops off the bus and comes back in its new mode.
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            lock.lock();
            if (m_stop)
                break;
            MeterConfig config = m_meter->config();
            config.isBoot = boot;
            const int old = m_plugId;
            m_plugId = 0;
            lock.unlock();
            m_socket.unplug(old);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            lock.lock();
            if (!m_stop)
                plugLocked(config);
        }
    });
}

MeterSimulation::~MeterSimulation()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_worker.join();
    unplug();
}

void MeterSimulation::plugLocked(const MeterConfig& config)
{
    m_meter = std::make_shared<MeterEmulator>(config);
    m_meter->setReenumerateHandler([this](bool boot) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_request = boot ? 1 : 0;
        }
        m_wake.notify_all();
    });
    m_plugId = m_socket.plug(m_meter);
}

std::shared_ptr<MeterEmulator> MeterSimulation::meter() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_meter;
}

int MeterSimulation::plugId() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_plugId;
}

void MeterSimulation::unplug()
{
    int id = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        id = std::exchange(m_plugId, 0);
    }
    if (id)
        m_socket.unplug(id);
}

void MeterSimulation::replug()
{
    replug(meter()->config());
}

void MeterSimulation::replug(const MeterConfig& config)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_plugId && !m_stop)
        plugLocked(config);
}

} // namespace kvq::emulator
