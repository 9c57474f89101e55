import QtQuick 2.15
import "../config"
import "../style"

// Which probe of a sigrok session to open, when several carry traffic.
Rectangle {
    id: chooser
    property string path: ""
    property var probes: []
    signal chosen(string path, string probe)

    visible: false
    color: "#7d000000"
    function ask(p, list) {
        path = p
        probes = list
        box.currentIndex = 0
        visible = true
    }

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onWheel: wheel.accepted = true
    }
    Rectangle {
        anchors.centerIn: parent
        width: 340
        height: 160
        radius: 4
        color: Config.borderBackgroundColor
        border.color: Config.borderLineColor
        QText {
            anchors { left: parent.left; top: parent.top; margins: 14 }
            font.pixelSize: 14
            font.bold: true
            text: qsTr("选择探头")
        }
        QText {
            id: note
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 14; topMargin: 44 }
            wrapMode: Text.Wrap
            text: qsTr("该 sigrok 会话有多个探头带有通信数据，请选择要分析的探头：")
        }
        QComboBox {
            id: box
            objectName: "probeBox"
            anchors { left: parent.left; top: note.bottom; margins: 14; topMargin: 8 }
            width: 140
            model: chooser.probes.map(function (p) { return { showText: p, cost: p } })
        }
        Row {
            anchors { right: parent.right; bottom: parent.bottom; margins: 12 }
            spacing: 10
            QTextButton {
                objectName: "cancel"
                width: 80
                height: 28
                text: qsTr("取消")
                onClicked: chooser.visible = false
            }
            QTextButton {
                objectName: "ok"
                width: 80
                height: 28
                text: qsTr("确定")
                backgroundColor: Config.mouseCheckColor
                onClicked: {
                    chooser.visible = false
                    chooser.chosen(chooser.path, chooser.probes[box.currentIndex])
                }
            }
        }
    }
}
