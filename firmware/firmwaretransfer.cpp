#include "firmware/firmwaretransfer.h"

#include "device/usbcontrol.h"
#include "firmware/updatefw.h"

#include <QCoreApplication>

#include <algorithm>

namespace kvq::firmware {

namespace {
QString tr(const char* text)
{
    return QCoreApplication::translate("ConnectDevice", text);
}
QString abnormal(const char* step, int status)
{
    return tr("数据应答异常") + QLatin1String(step) + QString::number(status);
}
} // namespace

QString transferFirmware(usb::USBControl& device, const UpdateFw& firmware,
                         const std::function<void(int)>& progress)
{
    const QByteArray info = device.getBootInfo();
    if (info.size() < 7)
        return tr("硬件无应答，请重新连接或更换端口。");
    const auto* r = reinterpret_cast<const uint8_t*>(info.constData());
    const uint16_t type = uint16_t(r[4] | r[5] << 8);
    const int hardware = r[6];
    if (type != firmware.deviceType())
        return tr("设备类型异常，固件与产品不匹配。");
    if (hardware < firmware.minimumHardware())
        return tr("固件与设备硬件版本不匹配，固件支持最低硬件版本:") +
               QString::number(firmware.minimumHardware() / 10.0, 'f', 1);

    const int n = firmware.sections().size();
    const float share = 100.0f / float(n);
    int last = 0;
    for (int i = 0; i < n; ++i) {
        const FirmwareSection& section = firmware.sections()[i];
        if (int s = device.setFwInfo(reinterpret_cast<const uint8_t*>(section.header.constData())))
            return abnormal(":SetFwInfo_", s);
        if (int s = device.startSendFw())
            return abnormal(":StartSendFW_", s);
        const int chunk = section.chunkSize();
        const int size = section.data.size();
        QByteArray frame(chunk, '\0');
        for (int offset = 0; offset < size; offset += chunk) {
            // The frame always carries a whole chunk; past the section's end
            // it is filled with zero bytes, never with what lies beyond.
            const int take = std::min(chunk, size - offset);
            frame.fill('\0');
            std::copy_n(section.data.constData() + offset, take, frame.data());
            if (int s = device.sendFwData(reinterpret_cast<const uint8_t*>(frame.constData()), chunk))
                return abnormal(":SetSendData_", s) + QLatin1Char('_') + QString::number(offset);
            const int done = std::min(offset + chunk, size);
            const int percent = std::min(99, int(float(done) / float(size) * share + float(i) * share));
            if (percent != last && progress) {
                last = percent;
                progress(percent);
            }
        }
        if (int s = device.sendDataEnd())
            return abnormal(":SetSendDataEnd_", s);
    }
    if (int s = device.startApp())
        return abnormal(":SetStartAPP_", s);
    if (progress)
        progress(100);
    return QString();
}

} // namespace kvq::firmware
