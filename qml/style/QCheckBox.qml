import QtQuick 2.15
import "../config"

// A check box with optional text. `autoCheck` lets a click toggle `isCheck`;
// without it the owner decides on `clicked`.
Item {
    id: box
    property bool isCheck: false
    property string buttonText: ""
    property bool disable: false
    property bool autoCheck: true
    signal clicked()

    implicitWidth: mark.width + (buttonText !== "" ? label.implicitWidth + 6 : 0)
    implicitHeight: 20
    opacity: disable ? 0.5 : 1

    Rectangle {
        id: mark
        anchors.verticalCenter: parent.verticalCenter
        width: 14
        height: 14
        radius: 2
        color: box.isCheck ? Config.mouseCheckColor : "transparent"
        border.color: box.isCheck ? Config.mouseCheckColor : (area.containsMouse ? Config.textColor : Config.lineDisableColor)
        Text {
            anchors.centerIn: parent
            visible: box.isCheck
            color: "white"
            font.pixelSize: 11
            text: "\u2713"
        }
    }
    Text {
        id: label
        anchors { left: mark.right; leftMargin: 6; verticalCenter: parent.verticalCenter }
        visible: box.buttonText !== ""
        color: box.disable ? Config.textDisabledColor : Config.textColor
        font.pixelSize: 12
        text: box.buttonText
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        enabled: !box.disable
        onClicked: {
            if (box.autoCheck)
                box.isCheck = !box.isCheck
            box.clicked()
        }
    }
}
