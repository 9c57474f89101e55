#include "firmware/firmwareupgrader.h"

#include "app/base/logging.h"
#include "device/connectdevice.h"
#include "device/usbcontrol.h"
#include "firmware/firmwaretransfer.h"
#include "firmware/updatefw.h"

#include <QCoreApplication>
#include <QCryptographicHash>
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
    QFile file(path);
    QByteArray bytes;
    int code = -1;
    if (!QFile::exists(path))
        code = FileMissing;
    else if (!file.open(QIODevice::ReadOnly))
        code = FileUnreadable;
    else
        bytes = file.readAll();
    if (code < 0 && !sha256.isEmpty() &&
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()) !=
            sha256.toLower()) {
        fail(QCoreApplication::translate("ThreadDownload", "固件校验失败，已删除下载的文件。"));
        QFile::remove(path);
        return;
    }
    UpdateFw firmware;
    if (code < 0)
        code = firmware.readBytes(bytes);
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
