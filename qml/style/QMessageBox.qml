import QtQuick 2.15
import "../config"

// A modal message box over its parent: type 0 with one "确定" button, type 1
// with two buttons of the owner's texts. It blocks input to what is under it.
// `lastButton` says how it was closed (0 the first button of type 1, i.e.
// cancel; 1 OK; 2 the close cross), then `buttonClick()` reports it.
Rectangle {
    id: box
    property string titleText: ""
    property string showText: ""
    property int type: 0
    property string btnText1: qsTr("取消")
    property string btnText2: qsTr("确定")
    property int lastButton: 2
    signal buttonClick()

    visible: false
    color: "#7d000000"
    function open() { visible = true }
    function finish(button) {
        lastButton = button
        visible = false
        buttonClick()
    }

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onWheel: wheel.accepted = true
    }
    Rectangle {
        anchors.centerIn: parent
        width: 360
        height: Math.max(150, message.implicitHeight + 100)
        radius: 4
        color: Config.borderBackgroundColor
        border.color: Config.borderLineColor
        Text {
            anchors { left: parent.left; top: parent.top; margins: 14 }
            color: Config.textColor
            font.pixelSize: 14
            font.bold: true
            text: box.titleText
        }
        Text {
            objectName: "close"
            anchors { right: parent.right; top: parent.top; margins: 10 }
            color: closeArea.containsMouse ? Config.textColor : Config.subheadColor
            font.pixelSize: 13
            text: "\u2715"
            MouseArea { id: closeArea; anchors.fill: parent; anchors.margins: -4; hoverEnabled: true; onClicked: box.finish(2) }
        }
        Text {
            id: message
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 14; topMargin: 46 }
            color: Config.textColor
            font.pixelSize: 13
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: box.showText
        }
        Row {
            anchors { right: parent.right; bottom: parent.bottom; margins: 12 }
            spacing: 10
            QTextButton {
                objectName: "cancel"
                visible: box.type === 1
                width: Math.max(80, implicitWidth)
                height: 28
                text: box.btnText1
                onClicked: box.finish(0)
            }
            QTextButton {
                objectName: "ok"
                width: Math.max(80, implicitWidth)
                height: 28
                text: box.type === 1 ? box.btnText2 : qsTr("确定")
                backgroundColor: Config.mouseCheckColor
                backgroundEnterColor: Qt.lighter(Config.mouseCheckColor, 1.15)
                onClicked: box.finish(1)
            }
        }
    }
}
