#include "firmware/firmwareupgrader.h"

#include "app/base/logging.h"
#include "device/connectdevice.h"
#include "device/usbcontrol.h"
#include "firmware/firmwaretransfer.h"
#include "firmware/updatefw.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

namespace kvq::firmware {

FirmwareUpgrader::FirmwareUpgrader(ConnectDevice* connector, kvq::ErrorSink* errors)
    : m_connector(connector), m_errors(errors)
{
    moveToThread(connector->thread());
}

void FirmwareUpgrader::fail(const QString& text)
{
    writeLog(text);
    if (m_errors)
        m_errors->reportError(text, true);
    emit SendFwUpdateSchedule(-1, 1);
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
        emit SendFwUpdateSchedule(-1, 1);
        return;
    }
    emit SendFwUpdateSchedule(0, 0);
    // Read once: the bytes checked are the bytes sent.
    UpdateFw firmware;
    const int code = firmware.read(path);
    const bool readable = code != FileMissing && code != FileUnreadable;
    if (readable && !sha256.isEmpty() && firmware.sha256() != sha256.toLower()) {
        fail(QCoreApplication::translate("ThreadDownload", "固件校验失败，已删除下载的文件。"));
        QFile::remove(path);
        return;
    }
    ++device->busy;
    QString error;
    if (code >= 0) {
        // The meter is asked first, as before: a silent meter is reported as such.
        if (device->getBootInfo().isEmpty())
            error = QCoreApplication::translate("ConnectDevice", "硬件无应答，请重新连接或更换端口。");
        else
            error = UpdateFw::errorText(code);
    } else {
        error = transferFirmware(*device, firmware,
                                 [this](int percent) { emit SendFwUpdateSchedule(percent, 0); });
    }
    --device->busy;
    if (!error.isEmpty())
        fail(error);
}

} // namespace kvq::firmware
