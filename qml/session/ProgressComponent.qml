import QtQuick 2.15

// The overlay of a long file job: what runs, how far it is, and a button that
// stops it. It covers the window and keeps input from it while shown.
Rectangle {
    id: progress
    // -1 nothing runs, 0 saving, 1 loading (the controller's progress type).
    property int type: -1
    property real value: 0
    // What runs, when it is not the controller's file job.
    property string title: type === 0 ? qsTr("波形保存中") : qsTr("波形加载中")
    // The session controller, or a stand-in with stopWork().
    property var controller: null
    readonly property int percent: Math.max(0, Math.min(100, Math.floor(value * 100)))

    visible: type !== -1
    color: "#99000000"

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onWheel: wheel.accepted = true
    }

    Rectangle {
        anchors.centerIn: parent
        width: 320
        height: 130
        radius: 4
        color: "#3c404b"
        border.color: "#4c5264"
        Text {
            objectName: "progressTitle"
            anchors { left: parent.left; top: parent.top; margins: 16 }
            color: "white"
            font.pixelSize: 14
            text: progress.title
        }
        Text {
            objectName: "progressPercent"
            anchors { right: parent.right; top: parent.top; margins: 16 }
            color: "white"
            font.pixelSize: 14
            text: progress.percent + "%"
        }
        Rectangle {
            id: track
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 16; topMargin: 50 }
            height: 6
            radius: 3
            color: "#252933"
            Rectangle {
                width: track.width * progress.percent / 100
                height: parent.height
                radius: 3
                color: "#2586F5"
            }
        }
        Rectangle {
            objectName: "progressStop"
            anchors { horizontalCenter: parent.horizontalCenter; bottom: parent.bottom; bottomMargin: 14 }
            width: 90
            height: 28
            radius: 3
            color: stopMouse.containsMouse ? "#4396f7" : "#2586F5"
            Text {
                anchors.centerIn: parent
                color: "white"
                font.pixelSize: 13
                text: qsTr("停止")
            }
            MouseArea {
                id: stopMouse
                anchors.fill: parent
                hoverEnabled: true
                onClicked: if (progress.controller) progress.controller.stopWork()
            }
        }
    }
}
