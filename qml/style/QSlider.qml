import QtQuick 2.15
import QtQuick.Controls 2.15
import "../config"

// A slider with its value written beside the handle. `moved` (from the
// base) comes only from the user; a value set by code moves the handle
// without it, so owners that drive hardware act on `moved` alone.
Slider {
    id: control
    property string postfixText: ""
    property int decimalDigits: 0
    property bool showDecimalDigits: true
    property bool isShowText: true

    implicitHeight: isShowText ? 40 : 22
    implicitWidth: 160
    function valueText() {
        var s = value.toFixed(decimalDigits)
        if (!showDecimalDigits && s.indexOf(".") >= 0)
            s = s.replace(/0+$/, "").replace(/\.$/, "")
        return s + postfixText
    }

    background: Rectangle {
        x: control.leftPadding
        y: control.topPadding + control.availableHeight - height - (control.isShowText ? 6 : (control.availableHeight - height) / 2)
        width: control.availableWidth
        height: 4
        radius: 2
        color: Config.lineDisableColor
        Rectangle {
            width: control.visualPosition * parent.width
            height: parent.height
            radius: 2
            color: control.enabled ? Config.mouseCheckColor : Config.textDisabledColor
        }
    }
    handle: Rectangle {
        x: control.leftPadding + control.visualPosition * (control.availableWidth - width)
        y: control.background.y + control.background.height / 2 - height / 2
        width: 14
        height: 14
        radius: 7
        color: control.pressed ? Config.iceBlue : "white"
        Text {
            visible: control.isShowText
            anchors { bottom: parent.top; bottomMargin: 2; horizontalCenter: parent.horizontalCenter }
            color: Config.textColor
            font.pixelSize: 11
            text: control.valueText()
        }
    }
}
