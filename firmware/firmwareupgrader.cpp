#include "firmware/firmwareupgrader.h"

#include "base/logging.h"
#include "device/connectdevice.h"
#include "device/usbcontrol.h"
#include "firmware/firmwaretransfer.h"
#include "firmware/updatefw.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

using kvq::usb::ConnectDevice;

namespace kvq::firmware {

FirmwareUpgrader::FirmwareUpgrader(ConnectDevice* connector, kvq::ErrorSink* errors)
    : m_connector(connector), m_errors(errors)
{
    moveToThread(connector->thread());
}

void FirmwareUpgrader::fail(const QString& text, int state)
{
    writeLog(text);
    // A meter that left the bus is followed by its unplug and its return,
    // queued on this very thread: a message waiting for the user here would
    // hold both back until it is closed.
    if (m_errors)
        m_errors->reportError(text, state != FwInterrupted);
    emit SendFwUpdateSchedule(-1, state);
}

void FirmwareUpgrader::checkHardwareUpdate(const QString& lan)
{
    usb::USBControl* device = m_connector->currentDevice();
    if (!device)
        return;
    emit hardwareCheckRequested(lan, device->deviceType, device->hwVersion, device->fwVersion);
}

void FirmwareUpgrader::upgradeFirmware(const QString& path, const QString& sha256)
{
    usb::USBControl* device = m_connector->currentDevice();
    if (!device) {
        emit SendFwUpdateSchedule(-1, FwFailed);
        return;
    }
    emit SendFwUpdateSchedule(0, FwProgress);
    // Read once: the bytes checked are the bytes sent. Nothing goes to the
    // meter before the whole image has passed, so a broken or foreign file
    // never strands a meter in its bootloader.
    UpdateFw firmware;
    const int code = firmware.read(path);
    const bool readable = code != FileMissing && code != FileUnreadable;
    if (readable && !sha256.isEmpty() && firmware.sha256() != sha256.toLower()) {
        fail(QCoreApplication::translate("ThreadDownload", "固件校验失败，已删除下载的文件。"), FwFailed);
        QFile::remove(path);
        return;
    }
    if (code >= 0) {
        fail(UpdateFw::errorText(code), FwFailed);
        return;
    }
    if (const QString refusal = mismatch(firmware, device->deviceType, device->hwVersion);
        !refusal.isEmpty()) {
        fail(refusal, FwFailed);
        return;
    }
    ++device->busy;
    TransferResult result;
    if (!device->isBoot) {
        if (device->enterBootloader()) {
            writeLog(QStringLiteral("固件已校验，设备进入引导模式:%1").arg(path));
            --device->busy;
            emit SendFwUpdateSchedule(0, FwEnteringBootloader);
            return;
        }
        result.error = QCoreApplication::translate("ConnectDevice", "硬件无应答，请重新连接或更换端口。");
    } else {
        result = transferFirmware(*device, firmware,
                                  [this](int percent) { emit SendFwUpdateSchedule(percent, FwProgress); });
    }
    finish(device, result);
}

void FirmwareUpgrader::leaveBootloader()
{
    usb::USBControl* device = m_connector->currentDevice();
    if (!device || !device->isBoot)
        return;
    writeLog(QStringLiteral("设备退出引导模式"));
    ++device->busy;
    finish(device, kvq::firmware::leaveBootloader(*device));
}

void FirmwareUpgrader::finish(usb::USBControl* device, const TransferResult& result)
{
    // The handle of a meter that left is dead even when the meter is already
    // back in the same socket: its next plug event must connect it anew.
    if (result.meterLost)
        device->stopped = true;
    --device->busy;
    if (!result.error.isEmpty())
        fail(result.error, result.meterLost ? FwInterrupted : FwFailed);
}

} // namespace kvq::firmware
