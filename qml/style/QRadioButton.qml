import QtQuick 2.15
import QtQuick.Controls 2.15
import "../config"

// The kit's radio button: an accent dot in a ring, the label in the text colour.
RadioButton {
    id: control
    implicitHeight: 22
    font.pixelSize: 12
    indicator: Rectangle {
        x: control.leftPadding
        anchors.verticalCenter: parent.verticalCenter
        width: 14
        height: 14
        radius: 7
        color: "transparent"
        border.color: control.checked ? Config.mouseCheckColor : Config.lineDisableColor
        Rectangle {
            anchors.centerIn: parent
            width: 6
            height: 6
            radius: 3
            visible: control.checked
            color: Config.mouseCheckColor
        }
    }
    contentItem: Text {
        leftPadding: control.indicator.width + 6
        verticalAlignment: Text.AlignVCenter
        text: control.text
        font: control.font
        color: control.enabled ? Config.textColor : Config.textDisabledColor
    }
}
