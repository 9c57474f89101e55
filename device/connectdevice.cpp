#include "device/connectdevice.h"

#include "base/logging.h"
#include "base/sharedmemoryhelper.h"
#include "device/usbcontrol.h"
#include "protocol/deviceinfo.h"
#include "protocol/frames.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QMutex>
#include <QThread>

using kvq::SharedMemoryHelper;
using kvq::usb::ConnectDevice;

using kvq::writeLog;
using kvq::usb::USBControl;

kvq::usb::ConnectDevice::ConnectDevice(kvq::usb::USBDeviceSlot* slot, kvq::ErrorSink* errors)
    : m_slot(slot), m_errors(errors)
{
    qRegisterMetaType<kvq::protocol::MeterConnection>("kvq::protocol::MeterConnection");
    m_thread.start(this);
}

kvq::usb::ConnectDevice::~ConnectDevice()
{
    m_thread.stop();
    QObject::disconnect(this, nullptr, nullptr, nullptr);
}

void kvq::usb::ConnectDevice::showError(const QString& text, bool wait)
{
    if (m_errors)
        m_errors->reportError(text, wait);
    else
        writeLog(text);
}

void kvq::usb::ConnectDevice::reportGone(bool requested)
{
    kvq::protocol::MeterConnection gone;
    gone.requested = requested;
    emit meterConnection(gone);
}

void kvq::usb::ConnectDevice::enter(SharedMemoryHelper* shared, QMutex* deviceMutex)
{
    // Every caller runs on this thread, one queued request after the other,
    // so a plain lock serves: nothing here runs events while it waits.
    deviceMutex->lock();
    shared->lockBlock();
}

void kvq::usb::ConnectDevice::leave(SharedMemoryHelper* shared, QMutex* deviceMutex)
{
    deviceMutex->unlock();
    shared->unlockBlock();
}

void kvq::usb::ConnectDevice::dropDevice(SharedMemoryHelper* shared)
{
    USBControl* device = m_slot->device();
    if (!device)
        return;
    shared->removeDeviceId(device->portId());
    // Stops the device and waits for the report reader to give back its busy count.
    m_slot->clear();
    m_currentDevice = nullptr;
}

void kvq::usb::ConnectDevice::onDevicePlug(SharedMemoryHelper* shared, QMutex* deviceMutex, bool isIn,
                                           bool useConnect)
{
    qCDebug(kvq::lcDevice) << "onDevicePlug" << isIn << useConnect;
    if (!isIn) {
        if (m_slot->device() && !m_slot->isPresent()) {
            enter(shared, deviceMutex);
            dropDevice(shared);
            reportGone(false);
            leave(shared, deviceMutex);
            writeLog(QStringLiteral("设备断开连接"));
        }
        qCDebug(kvq::lcDevice) << "onDevicePlug ok";
        return;
    }

    enter(shared, deviceMutex);
    qCDebug(kvq::lcDevice) << "onDevicePlugIN  lock";
    bool dropped = false;
    if (USBControl* device = m_slot->device())
        if (device->stopped || !m_slot->isPresent()) {
            dropDevice(shared);
            dropped = true;
        }

    const int32_t heldPort = m_slot->device() ? m_slot->device()->portId() : -1;
    bool denied = false;
    int32_t port = -1;
    for (int call = 0; call < 10; ++call) {
        port = m_slot->connectFreeDevice(shared->deviceIds());
        if (port != -1 || m_slot->lastOpenError != LIBUSB_ERROR_ACCESS)
            break;
        m_slot->lastOpenError = 0;
        denied = true;
        if (call < 9)
            QThread::msleep(300);
    }
    // The slot looks again before it keeps its meter: one pulled out since
    // the look above is let go of there, and would otherwise stay shown as
    // connected (its own departure then finds the slot empty).
    if (heldPort != -1 && !m_slot->device()) {
        shared->removeDeviceId(heldPort);
        m_currentDevice = nullptr;
        dropped = true;
    }
    qCDebug(kvq::lcDevice) << "newPort" << port;

    if (port == -1) {
        if (dropped) {
            // The window still shows the meter that failed: tell it that it is gone.
            reportGone(false);
            writeLog(QStringLiteral("设备断开连接"));
        }
        if (denied || m_slot->lastOpenError == LIBUSB_ERROR_ACCESS) {
            m_slot->lastOpenError = 0;
            showError(tr("读取设备权限不足，请提升程序权限再尝试。"), false);
        } else if (useConnect) {
            showError(tr("无设备可连接。"), false);
        }
    } else {
        writeLog(QStringLiteral("设备接入端口:%1").arg(port));
        QThread::msleep(200);
        USBControl* device = m_slot->device();
        ++device->busy;
        const bool ok = handshake(device, port);
        --device->busy;
        if (ok) {
            // A full list cannot tell other instances that this meter is taken.
            if (!shared->addDeviceId(port))
                writeLog(QStringLiteral("    设备端口列表已满:%1").arg(port));
        } else {
            m_slot->clear();
            m_currentDevice = nullptr;
            leave(shared, deviceMutex);
            qCDebug(kvq::lcDevice) << "onDevicePlug ok";
            return;
        }
    }
    qCDebug(kvq::lcDevice) << "onDevicePlugIN  unlock";
    leave(shared, deviceMutex);
    qCDebug(kvq::lcDevice) << "onDevicePlug ok";
}

void kvq::usb::ConnectDevice::onDisconnect(SharedMemoryHelper* shared, QMutex* deviceMutex)
{
    enter(shared, deviceMutex);
    if (USBControl* device = m_slot->device())
        device->letGo();
    dropDevice(shared);
    // Marked as asked for: a recording waiting for its meter ends instead of waiting on.
    reportGone(true);
    leave(shared, deviceMutex);
    writeLog(QStringLiteral("设备断开连接"));
}

bool kvq::usb::ConnectDevice::handshake(USBControl* device, int32_t port)
{
    using namespace kvq::protocol;
    writeLog(QStringLiteral("    连接设备端口:%1").arg(port));
    m_currentDevice = device;
    kvq::protocol::MeterConnection report;
    report.port = port;

    QThread::msleep(300);
    // A meter left streaming (by an instance that was killed, a link that
    // failed) goes on sending; its answer would come after all of that.
    device->setUpload(false);
    device->queryDeviceInfo();
    QByteArray stale;
    // Empties what the meter had queued until it falls silent. Bounded in
    // time, because a meter that cannot be stopped never does.
    QElapsedTimer draining;
    draining.start();
    while (draining.elapsed() < 2000 && device->readOnce(stale, 512)) {
    }

    for (int attempt = 1;; ++attempt) {
        writeLog(QStringLiteral("    第%1次尝试连接").arg(attempt));
        writeLog(QStringLiteral("    获取固件信息.."));
        bool read = false;
        if (device->fwVersion == 0 && device->queryDeviceInfo()) {
            // A meter still streaming (one that hung and came back without
            // leaving the bus) answers between its measurement reports: the
            // answer is looked for among the frames of a few reads.
            DeviceInfo info;
            bool found = false;
            ReportScanner scanner;
            QByteArray bytes;
            for (int r = 0; r < 20 && !found && device->readOnce(bytes, 512) && !bytes.isEmpty(); ++r)
                scanner.feed(reinterpret_cast<const uint8_t*>(bytes.constData()), bytes.size(),
                             [&](const ReportFrame& frame) {
                                 if (!found && frame.code == RptDeviceInfo)
                                     found = decodeDeviceInfo(frame.payload, frame.length, &info);
                             });
            if (found) {
                read = true;
                device->bootVersion = info.bootVersion;
                device->fwVersion = info.fwVersion;
                device->hwVersion = info.hwVersion;
                device->deviceType = info.deviceType;
                device->isBoot = info.isBoot;
                device->supPtl = info.supPtl;
                device->decimals = info.decimals;
                const bool tooOld = firmwareNeedsUpgrade(info);
                if (tooOld) {
                    showError(tr("固件版本过低，请升级固件后再使用。"), true);
                    device->needUp = true;
                }
                report.hasInfo = true;
                report.info = info;
                report.needsUpgrade = tooOld;
                if (info.isBoot)
                    emit SendFwUpdateSchedule(0, 0);
            }
        }
        if (!read)
            writeLog(QStringLiteral("    获取固件信息失败..."));
        QThread::msleep(300);
        if (attempt > 5) {
            writeLog(QStringLiteral("    设备连接异常"));
            report.handshakeFailed = true;
            emit meterConnection(report);
            // The meter stays on the bus, not connected: a line in the log
            // panel alone leaves the user waiting for it.
            showError(tr("设备连接异常，请重新插拔设备后再连接。"), false);
            return false;
        }
        if (device->stopped) {
            writeLog(QStringLiteral("    设备断开"));
            emit meterConnection(report);
            return false;
        }
        if (device->fwVersion != 0 && device->bootVersion != 0) {
            writeLog(QStringLiteral("    设备连接成功:%1,端口:%2,速度:%3,FW:%4")
                         .arg(report.hasInfo ? modelText(report.info) : QString())
                         .arg(port)
                         .arg(device->speedText())
                         .arg(device->fwVersion));
            report.connected = true;
            emit meterConnection(report);
            return true;
        }
    }
}
