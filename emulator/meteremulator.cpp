/*
 * Emulates a measuring meter as a VirtualDevice. OUT frames from the host arrive in receive(), are
 * checked and dispatched to handlers that update the meter state and queue reply frames, all under
 * m_mutex. A worker thread started on attach wakes every 5 ms or when notified, generates due
 * measurement, PD monitor and PD capture reports, moves scheduled frames whose time has come, and
 * sends everything pending as one IN burst through the port. Emulated time is elapsed(), the
 * scaled wall time since construction; the stream and capture clocks are offsets within it.
 * detached() stops and joins the thread and drops queued output.
 */
#include "emulator/meteremulator.h"

#include "protocol/fastcharge.h"
#include "protocol/frames.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <pthread.h>

namespace kvq::emulator {

using namespace kvq::protocol;

namespace {

// Writes v little-endian at byte at; b must already hold at least at + 2 bytes, and likewise for
// the other put helpers with their widths.
void putU16(QByteArray& b, int at, uint16_t v)
{
    qToLittleEndian(v, reinterpret_cast<uchar*>(b.data() + at));
}
// Writes three bytes little-endian and drops bits above 24: 0x123456 becomes 56 34 12.
void putU24(QByteArray& b, int at, uint32_t v)
{
    b[at] = char(v & 0xFF);
    b[at + 1] = char((v >> 8) & 0xFF);
    b[at + 2] = char((v >> 16) & 0xFF);
}
void putU32(QByteArray& b, int at, uint32_t v)
{
    qToLittleEndian(v, reinterpret_cast<uchar*>(b.data() + at));
}
// Writes the float's bit pattern as a little-endian 32-bit value.
void putFloat(QByteArray& b, int at, float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    putU32(b, at, bits);
}
// Truncates to size bytes and writes no padding or terminator, relying on the zero-filled payloads
// its callers allocate; a text of exactly size bytes has no NUL.
void putText(QByteArray& b, int at, int size, const QString& text)
{
    const QByteArray latin = text.toLatin1().left(size);
    std::memcpy(b.data() + at, latin.constData(), size_t(latin.size()));
}
// Rounds the magnitude to an integer and clamps it, so the sign is lost: raw(-1.23456, 1000,
// 0xFFFF) gives 1235, and raw(5.1234, 100000, 0xFFFFFF) gives 512340.
uint32_t raw(double value, double scale, uint32_t max)
{
    const double r = std::round(std::fabs(value) * scale);
    return r > max ? max : uint32_t(r);
}

} // namespace

MeterEmulator::MeterEmulator(MeterConfig config)
    : m_config(std::move(config)), m_scenario(m_config.seed), m_records(defaultRecords()),
      m_epoch(std::chrono::steady_clock::now())
{
    // The PD scenario exists only when configured; without it, busAt and the monitor report use
    // the charger scenario.
    if (m_config.pdScenario)
        m_pdScenario.emplace(*m_config.pdScenario);
}

MeterEmulator::~MeterEmulator()
{
    // Stops and joins the worker thread before the members it reads are destroyed.
    detached();
}

std::vector<OfflineRecord> MeterEmulator::defaultRecords()
{
    // Two records built from a fixed seed, so they read the same on every run. Index 0 has 120
    // samples 1 s apart in format 0; index 1 has 300 samples 0.2 s apart, starting at scenario
    // second 30, in format 1.
    std::vector<OfflineRecord> records(2);
    ChargerScenario scenario(7);
    records[0].index = 0;
    records[0].intervalMs = 1000;
    records[0].format = 0;
    for (int i = 0; i < 120; ++i) {
        const BusSample s = scenario.at(i * 1.0);
        records[0].samples.emplace_back(s.vbus, s.ibus);
    }
    records[1].index = 1;
    records[1].intervalMs = 200;
    records[1].format = 1;
    for (int i = 0; i < 300; ++i) {
        const BusSample s = scenario.at(30 + i * 0.2);
        records[1].samples.emplace_back(s.vbus, s.ibus);
    }
    return records;
}

double MeterEmulator::elapsed() const
{
    // Example: with timeScale 10, two real seconds give 20.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_epoch).count() *
           m_config.timeScale;
}

MeterConfig MeterEmulator::config() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_config;
}

void MeterEmulator::setReenumerateHandler(std::function<void(bool)> handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reenumerate = std::move(handler);
}

void MeterEmulator::attached(usb::VirtualPort* port)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The thread starts only when none is joinable; m_stop is reset so the loop can run again
    // after detached.
    m_port = port;
    m_stop = false;
    if (!m_thread.joinable())
        m_thread = std::thread([this] {
            pthread_setname_np(pthread_self(), "meter emulator"); // told apart in profiles
            run();
        });
}

void MeterEmulator::detached()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        // Output queued for the old port and pending schedules are dropped, and streaming and
        // capture stop, so a re-attach starts quiet until the host asks again.
        m_port = nullptr;
        m_uploading = false;
        m_pdAnalysis = false;
        m_pending.clear();
        m_pendingSamples = 0;
        m_scheduled.clear();
    }
    m_wake.notify_all();
    // When detached runs on the worker thread itself, the join is skipped, since a thread cannot
    // join itself.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void MeterEmulator::setSilent(bool silent)
{
    // A silent meter still records commands, but it sends no replies and run drops everything
    // pending.
    m_silent = silent;
}
void MeterEmulator::setStallOut(bool stall)
{
    // A stalled meter refuses OUT data, which leaves the bus's transfer pending until its
    // time-out.
    m_stallOut = stall;
}
void MeterEmulator::corruptNextFrames(int count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The next count reports built through queueReport get their last byte altered; scheduled
    // frames are built elsewhere and stay intact.
    m_corrupt = count;
}
void MeterEmulator::setSplitFrames(bool split)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_split = split;
}
void MeterEmulator::setOfflineRecords(std::vector<OfflineRecord> records)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_records = std::move(records);
}

void MeterEmulator::injectBytes(const QByteArray& bytes, bool endsTransfer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Goes to the port at once, bypassing the pending queue and the split tail; dropped when not
    // attached.
    if (m_port)
        m_port->send(bytes, endsTransfer);
}

std::vector<MeterEmulator::Received> MeterEmulator::receivedCommands() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

int MeterEmulator::uploadRate() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return uploadRateOfCode(m_rateCode);
}

bool MeterEmulator::receive(const QByteArray& data)
{
    if (m_stallOut)
        return false;
    const auto* b = reinterpret_cast<const uint8_t*>(data.constData());
    const int size = data.size();
    // Boot frames are told apart by their first byte and checked in handleBootFrame; five bytes is
    // their shortest form.
    if (size >= 5 && b[0] == kBootMarker) {
        handleBootFrame(data);
        return true;
    }
    // A command frame has a fixed size. With payload length n in byte 2, the checksum of bytes 0
    // to 2 + n sits at 3 + n, and 0xFF at 4 + n: for n = 2, bytes 0 to 4 are summed into byte 5,
    // and byte 6 must be 0xFF.
    if (size != kCommandFrameSize || b[0] != kFrameMarker || b[2] > kMaxCommandPayload ||
        checksum(b, size_t(3 + b[2])) != b[3 + b[2]] || b[4 + b[2]] != 0xFF) {
        ++m_invalidFrames;
        // Bad frames are counted but still accepted, so the host's transfer completes and the host
        // sees no reply.
        return true;
    }
    handleCommand(b[1], data.mid(3, b[2]));
    return true;
}

void MeterEmulator::queueReport(uint8_t code, const QByteArray& payload)
{
    QByteArray frame = buildReportFrame(code, payload);
    // XORs the last byte with a fixed mask, so the frame no longer matches what buildReportFrame
    // produced.
    if (m_corrupt > 0) {
        --m_corrupt;
        frame[frame.size() - 1] = char(frame[frame.size() - 1] ^ 0x5A);
    }
    m_pending.append(frame);
}

void MeterEmulator::queueRaw(const QByteArray& bytes)
{
    m_pending.append(bytes);
}

QByteArray MeterEmulator::infoPayload() const
{
    // The long layout adds one byte for a two-byte firmware version and moves every later field up
    // by one: the device type sits at 4 in the short layout and at 5 in the long one.
    const int d = m_config.longInfo ? 1 : 0;
    QByteArray p(29 + d, '\0');
    p[0] = char(m_config.bootVersion);
    if (d) {
        p[1] = char(m_config.fwMajor);
        p[2] = char(m_config.fwMinorPatch);
    } else {
        p[1] = char(m_config.fwTenths);
    }
    p[2 + d] = char(m_config.hwVersion);
    putU16(p, 4 + d, uint16_t(m_config.deviceType));
    putText(p, 6 + d, 8, m_config.serial);
    putText(p, 14 + d, 12, m_config.model);
    p[26 + d] = char(m_config.isBoot ? 1 : 0);
    // Inverted: zero here means PD is supported.
    p[27 + d] = char(m_config.supportsPd ? 0 : 1);
    p[28 + d] = char(m_config.fiveDecimals ? 1 : 0);
    return p;
}

QByteArray MeterEmulator::measurementPayload(const BusSample* s, int count) const
{
    // Each field has four slots. With count below 4 the last given sample repeats, so a single
    // sample fills all four; count must be at least 1.
    QByteArray p(57, '\0');
    // Layout: four 3-byte voltages from 0 and four 3-byte currents from 12; then four 2-byte
    // values each for dp, dm, cc1 and cc2 from 24, 32, 40 and 48; and the first sample's reverse
    // flag at 56.
    for (int k = 0; k < 4; ++k) {
        const BusSample& x = s[std::min(k, count - 1)];
        putU24(p, 3 * k, raw(x.vbus, 100000, 0xFFFFFF));
        putU24(p, 12 + 3 * k, raw(x.ibus, 100000, 0xFFFFFF));
        putU16(p, 24 + 2 * k, uint16_t(raw(x.dp, 1000, 0xFFFF)));
        putU16(p, 32 + 2 * k, uint16_t(raw(x.dm, 1000, 0xFFFF)));
        putU16(p, 40 + 2 * k, uint16_t(raw(x.cc1, 1000, 0xFFFF)));
        putU16(p, 48 + 2 * k, uint16_t(raw(x.cc2, 1000, 0xFFFF)));
    }
    p[56] = char(s[0].reverse ? 1 : 0);
    return p;
}

void MeterEmulator::handleCommand(uint8_t code, const QByteArray& payload)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Every command is logged, even when silent or in bootloader mode, so tests can check what the
    // host sent.
    m_received.push_back({code, payload});
    if (m_silent)
        return;
    // Missing payload bytes read as zero.
    const auto u8 = [&payload](int i) { return i < payload.size() ? uint8_t(payload[i]) : uint8_t(0); };
    const auto s8 = [&payload](int i) { return i < payload.size() ? int8_t(payload[i]) : int8_t(0); };
    // A meter in its bootloader answers the information query and nothing else.
    if (m_config.isBoot && code != CmdDeviceInfo)
        return;
    switch (code) {
    case CmdDeviceInfo:
        queueReport(RptDeviceInfo, infoPayload());
        break;
    case CmdViewIndex: {
        // The view changes only when byte 1 is 1; the reply always carries the current view.
        if (payload.size() >= 2 && u8(1) == 1)
            m_viewIndex = u8(0);
        QByteArray p(4, '\0');
        p[0] = char(m_viewIndex);
        queueReport(RptViewIndex, p);
        break;
    }
    case CmdUploadRate: {
        // A rate code is set only when byte 0 is 1 and the code is at most 6; otherwise the reply
        // just reports the current code.
        if (u8(0) == 1 && u8(1) <= 6)
            m_rateCode = u8(1);
        QByteArray p(4, '\0');
        p[1] = char(m_rateCode);
        queueReport(RptUploadRate, p);
        if (m_uploading) { // a new rate restarts the sample clock
            m_streamStart = elapsed();
            m_samplesSent = 0;
        }
        break;
    }
    case CmdUpload:
        // Any first byte other than 1 stops the stream. Clearing m_lastMonitor lets streamDue send
        // a monitor report on its first tick once elapsed time is at least one second.
        m_uploading = u8(0) == 1;
        m_streamStart = elapsed();
        m_samplesSent = 0;
        m_lastMonitor = 0;
        break;
    case CmdTrigger: {
        const int8_t index = s8(1);
        const bool full = u8(0) == 2;
        const bool ok = index >= 0 && index <= 2; // this charger speaks PD, QC2 and QC3
        QByteArray p(full ? 22 : 21, '\0');
        p[0] = char(index);
        p[1] = char(ok ? 1 : 0);
        if (ok) {
            uint64_t mask = 0;
            // The supported-protocol bits are written as eight bytes from offset 2.
            for (int c : {7, 11, 15, 18, 24})
                mask |= uint64_t(1) << c;
            qToLittleEndian(mask, reinterpret_cast<uchar*>(p.data() + 2));
            // The short form always selects 7.
            const int selected = full ? u8(2) : 7;
            const bool pps = selected >= 24 && selected <= 27;
            const uint16_t step = uint16_t(u8(3) | (u8(4) << 8));
            const QString name = fastChargeName(selected);
            // PPS takes the requested step from bytes 3 and 4, with 0 meaning 5000, and clamps it
            // to 3300..11000. Otherwise a name ending in 'V' is read as whole volts, so "12V"
            // gives 12000, and anything else gives 5000.
            const uint16_t prog = pps ? uint16_t(std::clamp<int>(step ? step : 5000, 3300, 11000))
                                      : uint16_t(name.endsWith('V') ? name.chopped(1).toInt() * 1000 : 5000);
            p[10] = char(pps ? 1 : 0);
            putU16(p, 11, prog);
            putU16(p, 13, pps ? 20 : 0);
            putU16(p, 15, pps ? 3300 : 0);
            putU16(p, 17, pps ? 11000 : 0);
            putU16(p, 19, 3000);
            if (full)
                p[21] = char(selected);
            // The charger scenario then holds the programmed voltage: 9000 holds 9.0.
            m_scenario.holdVoltage(prog / 1000.0);
        }
        queueReport(RptTrigger, p);
        break;
    }
    case CmdAutoDetect:
        startDetection();
        break;
    case CmdLanguage: {
        m_language = s8(0);
        QByteArray p(2, '\0');
        p[0] = char(m_language);
        queueReport(RptLanguage, p);
        break;
    }
    case CmdOfflineRecords: {
        // Without records, the meter still answers once, with an all-zero info report.
        if (m_records.empty()) {
            queueReport(RptOfflineInfo, QByteArray(21, '\0'));
            break;
        }
        for (const OfflineRecord& r : m_records) {
            QByteArray p(21, '\0');
            p[0] = char(m_records.size());
            p[1] = char(r.index);
            putU32(p, 2, r.intervalMs);
            // Duration in whole seconds: 300 samples at 200 ms give 60.
            putU32(p, 6, uint32_t(r.samples.size() * r.intervalMs / 1000));
            putU16(p, 10, uint16_t(r.samples.size()));
            double mah = 0, mwh = 0;
            for (const auto& [v, a] : r.samples) {
                // Each sample adds current times interval over 3600 to the first sum, and that
                // value times voltage to the second: a current of 2.0 at 1000 ms adds about 0.556.
                mah += a * r.intervalMs / 3600.0;
                mwh += v * a * r.intervalMs / 3600.0;
            }
            putFloat(p, 12, float(mah));
            putFloat(p, 16, float(mwh));
            p[20] = char(r.format);
            queueReport(RptOfflineInfo, p);
        }
        break;
    }
    case CmdOfflineData:
        // The record index comes from byte 1 and the sample count from bytes 2 and 3,
        // little-endian.
        sendOfflineData(s8(1), uint16_t(u8(2) | (u8(3) << 8)));
        break;
    case CmdOfflineDelete: {
        const int8_t index = s8(1);
        // Index 5 or any negative index deletes every record; the reply reports a negative index
        // as 5.
        if (index == 5 || index < 0)
            m_records.clear();
        else
            m_records.erase(std::remove_if(m_records.begin(), m_records.end(),
                                           [index](const OfflineRecord& r) { return r.index == index; }),
                            m_records.end());
        QByteArray p(2, '\0');
        p[0] = char(index < 0 ? 5 : index);
        queueReport(RptOfflineDelete, p);
        break;
    }
    case CmdDataRecordPage: {
        m_page = s8(0);
        QByteArray p(2, '\0');
        p[0] = char(m_page);
        queueReport(RptDataRecordPage, p);
        break;
    }
    case CmdPdAnalysis: {
        // A meter without PD ignores the command and sends no reply.
        if (!m_config.supportsPd)
            break;
        const int8_t state = s8(0);
        m_pdAnalysis = state == 1;
        QByteArray p(6, '\0');
        p[0] = char(state);
        putU32(p, 2, m_config.captureRateHz);
        queueReport(RptPdState, p);
        if (m_pdAnalysis) {
            m_rateCode = 2; // the meter drops to 20 samples/s while it captures
            // Both streams start at one instant: measurement sample k is at
            // capture second k / 20.
            m_streamStart = m_captureStart = elapsed();
            m_samplesSent = 0;
            m_captureBytesSent = 0;
            // A configured scenario line drives the capture; otherwise synthetic traffic is
            // generated at the capture rate.
            if (m_pdScenario) {
                m_traffic = std::make_unique<PdScenarioLine>(*m_pdScenario, double(m_config.captureRateHz));
            } else {
                PdTrafficConfig traffic = m_config.pdTraffic;
                traffic.sampleRateHz = m_config.captureRateHz;
                m_traffic = std::make_unique<PdTraffic>(traffic);
            }
            QByteArray cable(10, '\0');
            cable[0] = 1; // traffic on CC1
            cable[1] = 1; // the meter's input side
            // The cable report follows the state report only when capture starts.
            queueReport(RptCableInfo, cable);
        }
        break;
    }
    case CmdEnterBootloader: {
        queueReport(RptEnterBootloader, QByteArray(1, '\0'));
        m_uploading = false;
        m_pdAnalysis = false;
        if (m_reenumerate) {
            // The handler is copied and called with the lock released, after the worker is woken
            // to send the queued status. The handler may detach the meter, which takes this lock
            // and joins the worker.
            auto handler = m_reenumerate;
            lock.unlock();
            m_wake.notify_all();
            handler(true); // the host re-plugs us a little later, after the status has left
            return;
        }
        // Without a handler, the meter stays attached and just switches to bootloader mode.
        m_config.isBoot = true;
        break;
    }
    default:
        break;
    }
    lock.unlock();
    m_wake.notify_all();
}

void MeterEmulator::handleBootFrame(const QByteArray& frame)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto* b = reinterpret_cast<const uint8_t*>(frame.constData());
    const uint8_t key = b[1];
    // Boot keys are logged with the high bit set, so they stay apart from command codes in
    // receivedCommands.
    m_received.push_back({uint8_t(0x80 | key), frame.mid(4, b[3])});
    // A meter running its application ignores boot frames.
    if (m_silent || !m_config.isBoot)
        return;
    // Byte 3 gives the payload length; a frame is intact when its size is that length plus five
    // and its last byte is the checksum of all the others. A 3-byte payload needs 8 bytes, with
    // bytes 0 to 6 summed into byte 7.
    const bool intact =
        frame.size() == b[3] + 5 && checksum(b, size_t(frame.size() - 1)) == b[frame.size() - 1];
    // GetInfo replies with the device type and hardware version; every other key gets a status
    // byte, 0 for intact and 1 otherwise.
    QByteArray reply(key == BootGetInfo ? 8 : 5, '\0');
    reply[0] = char(kBootReplyMarker);
    reply[1] = char(key);
    reply[2] = char(b[2]);
    if (key == BootGetInfo) {
        putU16(reply, 4, uint16_t(m_config.deviceType));
        reply[6] = char(m_config.hwVersion);
    } else {
        reply[4] = char(intact ? 0 : 1);
    }
    queueRaw(reply);
    // Only intact frames advance the flash tracking.
    if (intact)
        followFlash(key, frame.mid(4, b[3]));
    std::function<void(bool)> handler;
    // An intact start either re-enumerates through the handler, which is called with false after
    // the lock is released, or leaves bootloader mode in place.
    if (key == BootStartApp && intact) {
        if (m_reenumerate)
            handler = m_reenumerate;
        else
            m_config.isBoot = false;
    }
    lock.unlock();
    m_wake.notify_all();
    if (handler)
        handler(false);
}

void MeterEmulator::followFlash(uint8_t key, const QByteArray& payload)
{
    const auto* p = reinterpret_cast<const uint8_t*>(payload.constData());
    switch (key) {
    case BootSetFwInfo:
        // A short firmware info frame marks the whole flash as broken.
        if (payload.size() < 13) {
            m_flash.broken = true;
            break;
        }
        // The version comes from the first section only.
        if (m_flash.sections == 0) {
            m_flash.major = p[3];
            m_flash.minorPatch = p[4];
        }
        // The expected size is the 32-bit little-endian value at 6..9, rounded up to a multiple of
        // 4: 1001 expects 1004.
        m_flash.expected = ((qint64(p[6] | p[7] << 8 | p[8] << 16) | qint64(p[9]) << 24) + 3) & ~qint64(3);
        m_flash.received = 0;
        break;
    case BootSendData:
        m_flash.received += payload.size();
        break;
    case BootSendDataEnd:
        // Fewer bytes than expected break the flash; enough bytes complete one more section.
        if (m_flash.received < m_flash.expected)
            m_flash.broken = true;
        else
            ++m_flash.sections;
        break;
    case BootStartApp:
        // The version is applied only after at least one complete section, with no breakage and a
        // nonzero major. Tenths are major times 10 plus minorPatch / 10, so 1 and 23 give 12.
        // Either way, tracking starts over.
        if (m_flash.sections > 0 && !m_flash.broken && m_flash.major != 0) {
            m_config.fwMajor = m_flash.major;
            m_config.fwMinorPatch = m_flash.minorPatch;
            m_config.fwTenths = m_flash.major * 10 + m_flash.minorPatch / 10;
        }
        m_flash = Flash{};
        break;
    default:
        break;
    }
}

void MeterEmulator::sendOfflineData(int8_t index, uint16_t count)
{
    const auto it = std::find_if(m_records.begin(), m_records.end(),
                                 [index](const OfflineRecord& r) { return r.index == index; });
    // An unknown index gets no reply at all.
    if (it == m_records.end())
        return;
    // Format 0 packs a 3-byte voltage and a 3-byte current per sample; any other format uses
    // 2-byte values.
    const int size = it->format == 0 ? 6 : 4;
    const int perFrame = kMaxReportPayload / size;
    // A count of 0, or one above the record's size, sends every sample.
    const int total = std::min<int>(count ? count : int(it->samples.size()), int(it->samples.size()));
    // Frames are scheduled from the current emulated time, so run sends the first one on its next
    // tick.
    double when = elapsed();
    for (int first = 0; first < total; first += perFrame) {
        const int n = std::min(perFrame, total - first);
        QByteArray p(n * size, '\0');
        for (int i = 0; i < n; ++i) {
            const auto [v, a] = it->samples[size_t(first + i)];
            if (size == 6) {
                putU24(p, i * 6, raw(v, 1000, 0x7FFFFF));
                putU24(p, i * 6 + 3, raw(a, 1000, 0x7FFFFF));
            } else {
                putU16(p, i * 4, uint16_t(raw(v, 1000, 0x7FFF)));
                putU16(p, i * 4 + 2, uint16_t(raw(a, 1000, 0x7FFF)));
            }
        }
        // A burst every 10 ms, as the meter pages through its flash.
        m_scheduled.emplace_back(when, buildReportFrame(RptOfflineData, p));
        when += 0.01;
    }
}

void MeterEmulator::startDetection()
{
    // The clear report is queued at once; the log lines follow on the schedule.
    queueReport(RptClearDetect, QByteArray(2, '\0'));
    static const struct {
        int index;
        bool ok;
        const char* text;
    } lines[] = {
        {12, true, "BC1.2 DCP 5V 1.5A"}, {13, false, "APPLE2.4 not found"},
        {1, true, "QC2 5V/9V/12V"},      {2, true, "QC3 3.6V-12V"},
        {3, false, "FCP not found"},     {4, false, "SCP not found"},
        {5, false, "AFC not found"},     {6, false, "VFCP not found"},
        {7, false, "UFCS not found"},    {8, false, "VOOC not found"},
        {9, false, "SVOOC not found"},   {14, false, "PE1 not found"},
        {15, false, "PE2 not found"},    {16, false, "QC4 not found"},
        {17, false, "QC5 not found"},    {0, true, "PD 5V/9V/15V/20V 3A PPS 3.3-11V"},
    };
    // Sixteen lines from 0.1 s on, 0.12 s apart, the last at 1.9 s of emulated time.
    double when = elapsed() + 0.1;
    for (const auto& line : lines) {
        QByteArray p;
        // Payload: the index byte, the ok byte, then the text and a terminating NUL.
        p.append(char(line.index)).append(char(line.ok ? 1 : 0)).append(line.text).append('\0');
        m_scheduled.emplace_back(when, buildReportFrame(RptDetectLog, p));
        when += 0.12;
    }
}

BusSample MeterEmulator::busAt(double streamTime)
{
    // During a PD scenario capture, sample time counts from capture start, and the offset is zero
    // until an upload rate command restarts the stream clock. Otherwise the charger scenario is
    // read at absolute stream time.
    if (m_pdAnalysis && m_pdScenario)
        return m_pdScenario->busAt(m_streamStart - m_captureStart + streamTime);
    return m_scenario.at(m_streamStart + streamTime);
}

void MeterEmulator::streamDue(double now)
{
    const int rate = uploadRateOfCode(m_rateCode);
    // Rates of 500 and above pack four samples per report; lower rates pack one.
    const int per = rate >= 500 ? 4 : 1;
    // Example: rate 1000 at 0.0123 s into the stream gives 12 samples due, which streams three
    // reports of four.
    const uint64_t due = uint64_t(std::max(0.0, now - m_streamStart) * rate);
    // Falling behind by more than two seconds of samples skips to the newest report: at rate 100
    // with 200 sent and 450 due, sent jumps to 449 and one report goes out. A sample limit or a
    // sped-up clock disables the skip.
    if (m_config.sampleLimit == 0 && m_config.timeScale <= 1.0 &&
        due > m_samplesSent + uint64_t(rate) * 2) // held up: skip, as a meter would
        m_samplesSent = due - uint64_t(per);
    const uint64_t limit = m_config.sampleLimit;
    // A nonzero sampleLimit caps the samples ever sent on this stream.
    while (m_samplesSent + uint64_t(per) <= due && (limit == 0 || m_samplesSent + uint64_t(per) <= limit)) {
        BusSample samples[4];
        for (int k = 0; k < per; ++k)
            samples[k] = busAt(double(m_samplesSent + uint64_t(k)) / rate);
        queueReport(RptMeasurement, measurementPayload(samples, per));
        m_samplesSent += uint64_t(per);
        // Counts samples queued but not yet sent; run moves the count to m_samplesDelivered when
        // the burst leaves.
        m_pendingSamples += uint64_t(per);
        ++m_measurementReports;
    }
    // Sent at most once per second of emulated time.
    if (now - m_lastMonitor >= 1.0) {
        m_lastMonitor = now;
        // The contract in force: the scenario's while it plays, else the
        // charger's voltage at 3 A.
        PdContract contract;
        double watts = 0;
        if (m_pdAnalysis && m_pdScenario) {
            contract = m_pdScenario->contractAt(now - m_captureStart);
            watts = contract.voltageV * contract.currentA;
        } else {
            const double vbus = m_scenario.at(now).vbus;
            contract.voltageV = std::round(vbus);
            // Without a scenario, the contract voltage is VBUS rounded to whole volts, and the
            // wattage is VBUS times 3.
            watts = vbus * 3;
        }
        QByteArray p(55, '\0');
        putText(p, 0, 10, QStringLiteral("PD3.0"));
        putText(p, 10, 8, QStringLiteral("%1W").arg(int(std::round(watts))));
        putText(p, 18, 8, QStringLiteral("Source"));
        putText(p, 26, 8, QStringLiteral("Fixed"));
        putText(p, 34, 10, QStringLiteral("%1V").arg(contract.voltageV, 0, 'f', 0));
        putText(p, 44, 10, QStringLiteral("%1A").arg(contract.currentA, 0, 'f', 2));
        p[54] = char(31);
        queueReport(RptPdMonitor, p);
    }
}

void MeterEmulator::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
        // Wakes every 5 ms or on notify; all generation and sending below happens with m_mutex
        // held.
        m_wake.wait_for(lock, std::chrono::milliseconds(5));
        if (m_stop)
            break;
        const double now = elapsed();
        if (m_uploading && !m_silent)
            streamDue(now);
        if (m_pdAnalysis && !m_silent) {
            // The sniffed line at the capture rate, 250 bytes (2000 samples) a report.
            const uint64_t due = uint64_t((now - m_captureStart) * m_config.captureRateHz / 8.0);
            while (m_captureBytesSent + 250 <= due && m_traffic) {
                QByteArray bytes(250, '\0');
                m_traffic->fill(reinterpret_cast<std::uint8_t*>(bytes.data()), size_t(bytes.size()));
                queueReport(RptPdData, bytes);
                m_captureBytesSent += 250;
            }
        }
        // Scheduled frames leave in queue order; a due frame queued behind one not yet due waits
        // with it.
        while (!m_scheduled.empty() && m_scheduled.front().first <= now) {
            m_pending.append(m_scheduled.front().second);
            m_scheduled.pop_front();
        }
        // Output waits here while no port is set.
        if (m_pending.isEmpty() || !m_port)
            continue;
        // A silent meter discards what is pending along with its sample count.
        if (m_silent) {
            m_pending.clear();
            m_pendingSamples = 0;
            continue;
        }
        // Everything pending leaves in one send. That send takes the bus lock while m_mutex is
        // held, and the bus calls receive and attached/detached only after releasing its own lock,
        // so the two locks are taken in one order.
        const QByteArray burst = std::exchange(m_pending, QByteArray());
        m_samplesDelivered += std::exchange(m_pendingSamples, 0);
        // Example: a 100-byte burst sends the held tail plus its first 97 bytes and keeps the last
        // 3 for the next burst.
        if (m_split && burst.size() > 3) {
            // The rest of the cut frame follows with the next burst, a tick
            // later: the host sees the cut at the end of a read.
            m_port->send(m_splitTail + burst.left(burst.size() - 3), true);
            m_splitTail = burst.right(3);
        } else {
            m_port->send(burst, true);
        }
    }
}

} // namespace kvq::emulator
