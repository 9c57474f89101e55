import QtQuick 2.15
import QtQuick.Window 2.15
import "../config"

// Shown while the program starts: the program's mark, what it is loading and
// the maker's notice.
Window {
    id: loading
    objectName: "loadingWindow"
    width: 807
    height: 427
    flags: Qt.FramelessWindowHint | Qt.Window
    modality: Qt.WindowModal
    color: "transparent"
    property string status: qsTr("加载程序资源")

    Connections {
        target: Signal
        function onShowInitText(state, text) {
            if (state === 1)
                loading.status = text
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: "#1b1d23"
        border.color: "#2586F5"
        Image {
            anchors { left: parent.left; top: parent.top; leftMargin: 40; topMargin: 60 }
            width: 128
            height: 128
            source: "qrc:/resource/icon/app@2x.png"
        }
        Text {
            anchors { left: parent.left; top: parent.top; leftMargin: 200; topMargin: 90 }
            color: "white"
            font.pixelSize: 40
            font.bold: true
            text: "KVQ-M View"
        }
        Text {
            anchors { left: parent.left; top: parent.top; leftMargin: 202; topMargin: 148 }
            color: Config.subheadColor
            font.pixelSize: 16
            text: qsTr("USB-C 功率计与 PD 协议分析仪")
        }
        Text {
            objectName: "loadingStatus"
            x: 40
            y: 320
            color: "white"
            font.pixelSize: 14
            text: loading.status
        }
        Column {
            anchors { left: parent.left; bottom: parent.bottom; leftMargin: 40; bottomMargin: 24 }
            spacing: 2
            Text {
                color: Config.textDisabledColor
                font.pixelSize: 11
                text: qsTr("Copyright © Korvanex. 保留所有权利。")
            }
            Text {
                color: Config.textDisabledColor
                font.pixelSize: 11
                text: qsTr("本软件仅用于配合 KVQ-M 测量与分析，测量结果请以实际为准。")
            }
        }
    }
}
