#include "firmware/firmwaretransfer.h"

#include "device/usbcontrol.h"
#include "firmware/updatefw.h"

#include <QCoreApplication>

#include <algorithm>

namespace kvq::firmware {

namespace {
// The connector's context, where the transfer's texts have always been
// looked up: spelt out so that the catalogue files them there too.
QString abnormal(const char* step, int status)
{
    return QCoreApplication::translate("ConnectDevice", "数据应答异常") + QLatin1String(step) +
           QString::number(status);
}

// A failed step of a meter that has left the bus is no answer of its
// bootloader: the unplug is what the user has to hear about. A handle whose
// meter vanished is stopped, or its port is gone from the bus.
bool leftTheBus(usb::USBControl& device)
{
    return device.stopped || !usb::meterAtPort(device.backend(), device.portId());
}

TransferResult failed(usb::USBControl& device, QString error)
{
    if (!leftTheBus(device))
        return {std::move(error), false};
    return {QCoreApplication::translate("ConnectDevice",
                                        "设备在升级过程中断开连接，固件未完整写入。请重新连接设备："
                                        "它将以引导模式启动，之后可再次升级。"),
            true};
}
} // namespace

QString mismatch(const UpdateFw& firmware, int deviceType, int hardware)
{
    if (deviceType != firmware.deviceType())
        return QCoreApplication::translate("ConnectDevice", "设备类型异常，固件与产品不匹配。");
    if (hardware < firmware.minimumHardware())
        return QCoreApplication::translate("ConnectDevice",
                                           "固件与设备硬件版本不匹配，固件支持最低硬件版本:") +
               QString::number(firmware.minimumHardware() / 10.0, 'f', 1);
    return QString();
}

TransferResult transferFirmware(usb::USBControl& device, const UpdateFw& firmware,
                                const std::function<void(int)>& progress)
{
    const QByteArray info = device.getBootInfo();
    if (info.size() < 7)
        return failed(device,
                      QCoreApplication::translate("ConnectDevice", "硬件无应答，请重新连接或更换端口。"));
    const auto* r = reinterpret_cast<const uint8_t*>(info.constData());
    if (QString refusal = mismatch(firmware, uint16_t(r[4] | r[5] << 8), r[6]); !refusal.isEmpty())
        return {refusal, false};

    const int n = firmware.sections().size();
    const float share = 100.0f / float(n);
    int last = 0;
    for (int i = 0; i < n; ++i) {
        const FirmwareSection& section = firmware.sections()[i];
        if (int s = device.setFwInfo(reinterpret_cast<const uint8_t*>(section.header.constData())))
            return failed(device, abnormal(":SetFwInfo_", s));
        if (int s = device.startSendFw())
            return failed(device, abnormal(":StartSendFW_", s));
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
                return failed(device,
                              abnormal(":SetSendData_", s) + QLatin1Char('_') + QString::number(offset));
            const int done = std::min(offset + chunk, size);
            const int percent = std::min(99, int(float(done) / float(size) * share + float(i) * share));
            if (percent != last && progress) {
                last = percent;
                progress(percent);
            }
        }
        if (int s = device.sendDataEnd())
            return failed(device, abnormal(":SetSendDataEnd_", s));
    }
    // The whole image is in: a meter that restarts now may already run it.
    if (int s = device.startApp())
        return {abnormal(":SetStartAPP_", s), false};
    if (progress)
        progress(100);
    return {};
}

TransferResult leaveBootloader(usb::USBControl& device)
{
    if (int s = device.startApp())
        return failed(device, abnormal(":SetStartAPP_", s));
    return {};
}

} // namespace kvq::firmware
