#pragma once

#include <QJsonObject>
#include <QMetaType>
#include <QString>

#include <cstdint>

namespace kvq::protocol {

// The meter's answer to the information query (report 1, 29 or 30 bytes).
struct DeviceInfo {
    bool longForm = false; // 30 bytes: firmware version as major, minor*10+patch
    int bootVersion = 0;   // tenths
    int fwVersion = 0;     // 29 bytes: tenths; 30 bytes: major*100 + minor*10 + patch
    int hwVersion = 0;     // tenths
    int deviceType = 0;
    QString serial;
    QString model;
    bool isBoot = false;
    bool supPtl = false;
    int decimals = 4;
};

// What the connector reports after a connection attempt or a disconnect.
struct MeterConnection {
    int port = -1;
    bool connected = false;
    bool requested = false;       // the user asked for the disconnect
    bool hasInfo = false;         // the meter answered the information query: `info` holds it
    bool needsUpgrade = false;    // its firmware is too old for this program
    bool handshakeFailed = false; // it never answered as a meter should
    DeviceInfo info;
};

// False unless `size` is 29 or 30.
bool decodeDeviceInfo(const std::uint8_t* payload, int size, DeviceInfo* info);

// The device information object shown to the UI, keys in their fixed order
// ("needUp" only when set).
QJsonObject deviceInfoJson(const DeviceInfo& info, bool needUp);

// The window's object for a connection report: the information when there
// is any, "msg" (the user's text) when the handshake failed, "requested" on
// the user's own disconnect.
QJsonObject connectionJson(const MeterConnection& connection);

// The user's text for a meter that never answered the handshake properly.
QString handshakeFailureText();

// The model as the UI names it: " boot" added while the bootloader runs.
QString modelText(const DeviceInfo& info);

// "V1.2.3" (30-byte form) or "V1.8" (29-byte form).
QString firmwareVersionText(const DeviceInfo& info);

// Firmware too old for this program: types 2 and 0x30A below version 1.8,
// unless the meter runs its bootloader.
bool firmwareNeedsUpgrade(const DeviceInfo& info);

} // namespace kvq::protocol

Q_DECLARE_METATYPE(kvq::protocol::MeterConnection)
