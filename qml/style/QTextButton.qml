import QtQuick 2.15
import QtQuick.Controls 2.15
import "../config"

// A text button with hover, pressed, disabled and checked colours. With
// `isCheckedEnable` a click toggles `isChecked`; the checked button takes the
// accent colour.
Button {
    id: control
    property color textColor: Config.textColor
    property color textEnterColor: Config.textColor
    property color textDisableColor: Config.textDisabledColor
    property int textFontSize: 12
    property bool textUnderline: false
    property bool isElide: false
    property bool isChecked: false
    property bool isCheckedEnable: false
    property color backgroundColor: Config.borderBackgroundColor
    property color backgroundEnterColor: Config.mouseEnterColor
    property color backgroundPressedColor: Qt.darker(Config.mouseCheckColor, 1.2)
    property color backgroundDisableColor: Config.backgroundColor
    property color backgroundCheckedColor: Config.mouseCheckColor

    implicitWidth: Math.max(60, label.implicitWidth + 20)
    implicitHeight: 26
    hoverEnabled: true
    onClicked: if (isCheckedEnable) isChecked = !isChecked

    contentItem: Text {
        id: label
        text: control.text
        font.pixelSize: control.textFontSize
        font.underline: control.textUnderline
        elide: control.isElide ? Text.ElideRight : Text.ElideNone
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: !control.enabled ? control.textDisableColor
                                : control.hovered ? control.textEnterColor : control.textColor
    }
    background: Rectangle {
        radius: 3
        color: !control.enabled ? control.backgroundDisableColor
             : control.pressed ? control.backgroundPressedColor
             : control.isChecked ? control.backgroundCheckedColor
             : control.hovered ? control.backgroundEnterColor : control.backgroundColor
    }
}
