// The command and bootloader operations of USBControl: what each frame
// carries and when a command is refused.
#include "device/usbcontrol.h"

#include "protocol/fastcharge.h"
#include "protocol/frames.h"

#include <QThread>

namespace kvq::usb {

using namespace kvq::protocol;

bool USBControl::sendCommand(uint8_t code, const uint8_t* payload, int size)
{
    // In the bootloader only the device-info query may pass. A closed or stopped link, or a
    // payload that is negative or larger than kMaxCommandPayload, is refused before any pause or
    // lock.
    if ((isBoot && code != CmdDeviceInfo) || !m_isOpen || stopped || size > kMaxCommandPayload || size < 0)
        return false;
    // Outside the lock, so that two callers do not pause back to back inside it.
    QThread::msleep(10);
    // Serialises building and writing a frame between callers of sendCommand, so their writes take
    // the write ring's slots one at a time.
    std::lock_guard<std::mutex> lock(m_sendLock);
    const QByteArray frame = buildCommandFrame(code, payload, size);
    return write(reinterpret_cast<const uint8_t*>(frame.constData()), frame.size()) == 0;
}

bool USBControl::command(uint8_t code, std::initializer_list<uint8_t> payload, bool evenIfNeedUp)
{
    // While needUp is set, ordinary commands return false. Only callers passing evenIfNeedUp still
    // go out: the device-info query and entering the bootloader.
    if (needUp && !evenIfNeedUp)
        return false;
    return sendCommand(code, payload.begin(), int(payload.size()));
}

bool USBControl::queryDeviceInfo()
{
    return command(CmdDeviceInfo, {0, 0}, true);
}

bool USBControl::setViewIndex(int8_t index)
{
    // A negative index sends an all-zero payload. For example, index 3 sends {3, 1, 1, 1}.
    if (index < 0)
        return command(CmdViewIndex, {0, 0, 0, 0});
    return command(CmdViewIndex, {uint8_t(index), 1, 1, 1});
}

bool USBControl::setUploadRate(int8_t rateCode)
{
    // A negative rate code likewise sends all zeros. Rate code 2 sends {1, 2, 0, 0}.
    if (rateCode < 0)
        return command(CmdUploadRate, {0, 0, 0, 0});
    return command(CmdUploadRate, {1, uint8_t(rateCode), 0, 0});
}

bool USBControl::setUpload(bool on)
{
    return command(CmdUpload, {uint8_t(on ? 1 : 0), 0});
}

bool USBControl::triggerPlain(int8_t index)
{
    return command(CmdTrigger, {1, uint8_t(index), 0, 0, 0, 0});
}

bool USBControl::triggerFull(int8_t index, const QString& model, uint16_t step, uint8_t stat)
{
    // The step goes low byte first: step 0x1234 is sent as 0x34, 0x12 after the fast-charge code.
    return command(CmdTrigger, {2, uint8_t(index), uint8_t(fastChargeCode(model)), uint8_t(step & 0xFF),
                                uint8_t(step >> 8), stat});
}

bool USBControl::autoDetect()
{
    return command(CmdAutoDetect, {1, 0, 0, 0});
}

bool USBControl::setDeviceLanguage(int8_t index)
{
    return command(CmdLanguage, {uint8_t(index)});
}

bool USBControl::queryOfflineRecords()
{
    return command(CmdOfflineRecords, {0, 5});
}

bool USBControl::requestOfflineData(int8_t index, uint16_t totalCount)
{
    // The count goes low byte first: 300 (0x012C) is sent as 0x2C, 0x01.
    return command(CmdOfflineData, {0, uint8_t(index), uint8_t(totalCount & 0xFF), uint8_t(totalCount >> 8)});
}

bool USBControl::deleteOfflineRecord(int8_t index)
{
    return command(CmdOfflineDelete, {0, uint8_t(index)});
}

bool USBControl::setDataRecordPage(int8_t index)
{
    return command(CmdDataRecordPage, {uint8_t(index), 0});
}

bool USBControl::setPdAnalysis(int8_t state)
{
    // Without supPtl no frame is sent.
    if (!supPtl)
        return false;
    return command(CmdPdAnalysis, {uint8_t(state), 0});
}

bool USBControl::enterBootloader()
{
    return command(CmdEnterBootloader, {1, 0}, true);
}

void USBControl::letGo()
{
    // Set before the commands below, so the reader treats the end as intended even when those
    // commands are refused, for example on a stopped link.
    released = true;
    if (supPtl)
        setPdAnalysis(0);
    setUpload(false);
}

QByteArray USBControl::bootExchange(uint8_t key, const uint8_t* payload, int size)
{
    const QByteArray frame = buildBootFrame(key, m_bootSeq, payload, size);
    QByteArray reply;
    // stopped is checked again after the write because another thread may stop the link meanwhile.
    // The reply is one read transfer with a 2000 ms time-out.
    if (m_isOpen && !stopped &&
        write(reinterpret_cast<const uint8_t*>(frame.constData()), frame.size()) == 0 && !stopped)
        read(reply, 2000, 1);
    // Advanced on every exchange, whether it was answered or not. The uint8_t wraps from 255 to 0.
    ++m_bootSeq; // wraps at 256
    // A reply counts only when it starts with kBootReplyMarker and echoes the key. Any other
    // reply, or none at all, returns empty.
    if (reply.size() >= 2 && uint8_t(reply[0]) == kBootReplyMarker && uint8_t(reply[1]) == key)
        return reply;
    return {};
}

int USBControl::bootStatus(uint8_t key, const uint8_t* payload, int size)
{
    const QByteArray reply = bootExchange(key, payload, size);
    // Byte 4 of a matched reply is the status. An empty or shorter reply yields 1.
    return reply.size() > 4 ? uint8_t(reply[4]) : 1;
}

QByteArray USBControl::getBootInfo()
{
    return bootExchange(BootGetInfo, nullptr, 0);
}

int USBControl::setFwInfo(const uint8_t header[13])
{
    return bootStatus(BootSetFwInfo, header, 13);
}

int USBControl::startSendFw()
{
    return bootStatus(BootStartSendFw, nullptr, 0);
}

int USBControl::sendFwData(const uint8_t* bytes, int size)
{
    return bootStatus(BootSendData, bytes, size);
}

int USBControl::sendDataEnd()
{
    return bootStatus(BootSendDataEnd, nullptr, 0);
}

int USBControl::startApp()
{
    const uint8_t go = 0xA0;
    return bootStatus(BootStartApp, &go, 1);
}

} // namespace kvq::usb
