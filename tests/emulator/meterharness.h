#pragma once

// The emulated meter on a port of its own, for tests that command it and
// read its reports as the host would.

#include "device/virtualbus.h"
#include "emulator/meteremulator.h"
#include "protocol/frames.h"

#include <QByteArray>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace kvqtest {

using kvq::emulator::MeterConfig;
using kvq::emulator::MeterEmulator;
using kvq::protocol::nextReport;
using kvq::protocol::ReportCursor;
using kvq::protocol::ReportFrame;

// Collects what the meter sends, as the host would receive it.
class Collector final : public kvq::usb::VirtualPort {
public:
    void send(const QByteArray& data, bool) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // A copy of our own: sharing the sender's buffer would hand its reference
            // count across threads inside Qt, where ThreadSanitizer cannot follow it.
            m_bytes.append(data.constData(), data.size());
        }
        m_arrived.notify_all();
    }
    // Waits until the bytes received hold `count` frames of `code` (at most
    // `ms`), then returns the frames as take() does.
    std::vector<std::pair<int, QByteArray>> await(int code, size_t count, int ms)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_arrived.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            size_t found = 0;
            ReportCursor c{reinterpret_cast<const uint8_t*>(m_bytes.constData()), m_bytes.size(), 0};
            for (ReportFrame f = nextReport(c); f.code != -1; f = nextReport(c))
                found += f.code == code;
            return found >= count;
        });
        lock.unlock();
        return take();
    }
    // The frames received so far (and forgets them).
    std::vector<std::pair<int, QByteArray>> take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::pair<int, QByteArray>> frames;
        ReportCursor c{reinterpret_cast<const uint8_t*>(m_bytes.constData()), m_bytes.size(), 0};
        for (ReportFrame f = nextReport(c); f.code != -1; f = nextReport(c))
            frames.emplace_back(f.code, QByteArray(reinterpret_cast<const char*>(f.payload), f.length));
        m_bytes.clear();
        return frames;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    QByteArray m_bytes;
};

struct Meter {
    explicit Meter(MeterConfig config = {}) : meter(config) { meter.attached(&port); }
    ~Meter() { meter.detached(); }
    void command(uint8_t code, QByteArray payload)
    {
        meter.receive(kvq::protocol::buildCommandFrame(
            code, reinterpret_cast<const uint8_t*>(payload.constData()), payload.size()));
    }
    // Frames that arrive within `ms` (a check that nothing arrives, or a
    // stream measured over a time).
    std::vector<std::pair<int, QByteArray>> collect(int ms)
    {
        QThread::msleep(ulong(ms));
        return port.take();
    }
    // The frames up to the first `count` of `code`, however long the meter takes (at most 5 s).
    std::vector<std::pair<int, QByteArray>> awaitReport(int code, size_t count = 1)
    {
        return port.await(code, count, 5000);
    }
    Collector port;
    MeterEmulator meter;
};

inline std::vector<QByteArray> ofCode(const std::vector<std::pair<int, QByteArray>>& frames, int code)
{
    std::vector<QByteArray> out;
    for (const auto& [c, payload] : frames)
        if (c == code)
            out.push_back(payload);
    return out;
}

inline QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

} // namespace kvqtest
