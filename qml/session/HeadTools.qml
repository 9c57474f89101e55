import QtQuick 2.15
import "../config"

// The tool bar's live values and the connection panel: VBUS, IBUS and power
// tiles, the secondary values (D+, D-, C1, C2, resistance, energy, capacity,
// temperature) and the meter's model, firmware, hardware and serial number
// with the connect or disconnect button. It reads the values from the
// controller whenever the store reports new data.
Rectangle {
    id: head
    // The session controller (getBasicInfo, sendWaveformDataChanged) and the
    // window host (setDeviceConnect, receiveDeviceCreanInfo), or stand-ins.
    property var controller: null
    property var host: null
    property var info: ({})
    property var device: null // the device information while connected

    height: 120
    color: "black"

    function valueOf(key, fallback) {
        var v = head.info[key]
        return v === undefined || v === "" ? fallback : v
    }
    function refresh() {
        if (!controller || Config.init)
            return
        head.info = controller.getBasicInfo()
    }

    Connections {
        target: head.controller
        ignoreUnknownSignals: true
        function onSendWaveformDataChanged() { head.refresh() }
    }
    Connections {
        target: head.host
        ignoreUnknownSignals: true
        function onReceiveDeviceCreanInfo(port, json, connect) {
            head.device = connect ? json : null
            if (!connect)
                head.info = ({})
        }
    }

    Row {
        anchors { left: parent.left; top: parent.top; bottom: parent.bottom; margins: 16 }
        spacing: 8

        Repeater {
            model: [{ key: "voltage", title: qsTr("电压（VBUS）"), unit: "V", color: "#069e45", width: 182 },
                    { key: "electric", title: qsTr("电流（IBUS）"), unit: "A", color: "#e43c65", width: 182 },
                    { key: "power", title: qsTr("功率（PWR）"), unit: "W", color: "#2880fe", width: 204 }]
            delegate: Rectangle {
                objectName: "tile_" + modelData.key
                width: Math.max(modelData.width, valueText.implicitWidth + 60)
                height: 88
                anchors.verticalCenter: parent.verticalCenter
                radius: 4
                color: "#121315"
                border.color: Qt.darker(modelData.color, 1.6)
                Text {
                    anchors { left: parent.left; top: parent.top; margins: 10 }
                    color: modelData.color
                    font.pixelSize: 13
                    text: modelData.title
                }
                Text {
                    objectName: "direction"
                    visible: modelData.key === "electric"
                    anchors { right: parent.right; top: parent.top; margins: 10 }
                    color: modelData.color
                    font.pixelSize: 13
                    text: "\u2192"
                    rotation: head.info.direction === true ? 180 : 0
                }
                Text {
                    id: valueText
                    objectName: "value"
                    anchors { left: parent.left; bottom: parent.bottom; leftMargin: 10; bottomMargin: 8 }
                    color: "white"
                    font.family: "JetBrains Mono"
                    font.pixelSize: 32
                    text: head.valueOf(modelData.key, "0.00000")
                }
                Text {
                    anchors { right: parent.right; bottom: parent.bottom; rightMargin: 10; bottomMargin: 12 }
                    color: modelData.color
                    font.pixelSize: 16
                    text: modelData.unit
                }
            }
        }

        // Secondary values: D+, resistance, D-, energy, C1, capacity, C2.
        Rectangle {
            objectName: "secondary"
            width: 250
            height: 88
            anchors.verticalCenter: parent.verticalCenter
            radius: 4
            color: "#121315"
            Grid {
                anchors { fill: parent; margins: 8 }
                columns: 2
                columnSpacing: 8
                rowSpacing: 2
                Repeater {
                    model: Config.headShowList
                    delegate: Text {
                        width: 113
                        color: Config.subheadColor
                        font.pixelSize: 12
                        elide: Text.ElideRight
                        text: modelData.i + ": " + head.valueOf(modelData.n, "--") + " " + modelData.u
                    }
                }
                // "°C": the interface font has no "℃" glyph.
                Text {
                    objectName: "temperature"
                    width: 113
                    color: Config.subheadColor
                    font.pixelSize: 12
                    text: qsTr("温度：") + (head.valueOf("pdTemperature", "") === "" ? "N/A"
                                                                              : head.info.pdTemperature + "°C")
                }
            }
        }
    }

    // The connection panel at the right end.
    Rectangle {
        objectName: "connection"
        anchors { right: parent.right; verticalCenter: parent.verticalCenter; rightMargin: 16 }
        width: 230
        height: 88
        radius: 4
        color: head.device && head.device.isBoot ? "#e9c447" : "#121315"
        Column {
            visible: head.device !== null
            anchors { left: parent.left; top: parent.top; margins: 8 }
            spacing: 1
            Repeater {
                model: head.device ? [[qsTr("设备型号"), head.device.model], [qsTr("固件版本"), head.device.version],
                                      [qsTr("硬件版本"), head.device.HVersion], [qsTr("序列号"), head.device.sn]]
                                   : []
                delegate: Text {
                    width: 150
                    elide: Text.ElideRight
                    color: Config.subheadColor
                    font.pixelSize: 12
                    textFormat: Text.PlainText
                    text: modelData[0] + ": " + modelData[1]
                }
            }
        }
        Rectangle {
            objectName: "connectButton"
            anchors { right: parent.right; bottom: parent.bottom; margins: 8 }
            width: head.device ? 64 : 214
            height: head.device ? 26 : 72
            radius: 3
            color: connectMouse.containsMouse ? "#4396f7" : (head.device ? "#37373b" : "#2586F5")
            Text {
                anchors.centerIn: parent
                color: "white"
                font.pixelSize: head.device ? 12 : 15
                text: head.device ? qsTr("断开") : qsTr("连接设备")
            }
            MouseArea {
                id: connectMouse
                anchors.fill: parent
                hoverEnabled: true
                onClicked: if (head.host) head.host.setDeviceConnect(head.device === null)
            }
        }
    }
}
