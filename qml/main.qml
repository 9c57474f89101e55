import QtQuick 2.15
import QtQuick.Window 2.15
import kvq.qml.Controls 1.0
import "config"

// The main window until the frameless window host takes its place: the
// meter's connection state, any error, and the live waveform of the meter,
// which starts measuring at the default rate as soon as it is connected.
Window {
    id: root
    width: 1280
    height: 800
    visible: true
    title: appName
    color: "#1b1d23"

    property string deviceText: qsTr("未连接设备")
    // The channel colours a fresh installation starts with.
    readonly property var defaultColors: ["#FF069E45", "#FFE43C65", "#FF2880FE", "#FFC54A00", "#FF27B7D1",
                                          "#FFC80202", "#FFC320C5", "#FF8A44FF", "#FFED8102", "#FFFFFFFF"]

    SessionController {
        id: session
        Component.onCompleted: setWaveformColor(root.defaultColors)
    }

    Rectangle {
        id: header
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 36
        color: "#121315"
        Row {
            anchors { left: parent.left; leftMargin: 14; verticalCenter: parent.verticalCenter }
            spacing: 18
            Text {
                color: "#e8e8e8"
                font.pixelSize: 15
                text: appName
            }
            Text {
                color: "#9aa0aa"
                font.pixelSize: 13
                text: root.deviceText
            }
            Text {
                id: tip
                color: "#9aa0aa"
                font.pixelSize: 13
            }
            Text {
                color: "#FF0000"
                font.pixelSize: 13
                text: windowError.error_msg
                visible: text !== ""
            }
        }
    }

    WaveformView {
        id: waveform
        objectName: "waveformView"
        anchors { left: parent.left; right: parent.right; top: header.bottom; bottom: parent.bottom }
        hasUpdate: true
        Component.onCompleted: mainInit()
        onSetTipText: tip.text = qsTr("采集时间:") + js.tValue + "  " + qsTr("点数:") + js.pValue
    }

    WindowError {
        id: windowError
        objectName: "windowError"
    }

    Connections {
        target: deviceHost
        ignoreUnknownSignals: true
        function onReceiveDeviceCreanInfo(port, json, connect) {
            if (connect) {
                root.deviceText = json.model + "  " + json.sn + "  FW " + json.version + "  HW " + json.HVersion
                session.initDevice(json.decimals, 0, json.isBoot)
                if (!json.isBoot)
                    session.startWaveFormDataUp(1)
            } else {
                root.deviceText = qsTr("未连接设备")
                session.removeDevice()
            }
        }
    }

    Timer {
        interval: 10
        repeat: true
        running: true
        onTriggered: {
            if (setRoot !== 1)
                return
            stop()
            Setting.init()
            if (Setting.cachePath === "")
                Setting.cachePath = tempPath
            if (Setting.autoSavePath === "")
                Setting.autoSavePath = autoSavePath
            Setting.save()
            session.setAutoSavePath(Setting.autoSavePath)
        }
    }
}
