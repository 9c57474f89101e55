import QtQuick 2.15
import QtQuick.Controls 2.15
import "../config"

// An image button: its own images for hover, pressed and disabled when given,
// a background colour for each state, and optional text beside the image.
// With `autoChecked` a click toggles `isChecked`.
Button {
    id: control
    property url imageSource
    property url imageEnterSource
    property url imagePressedSource
    property url imageDisableSource
    property int imageWidth: 18
    property int imageHeight: 18
    property color backgroundColor: "transparent"
    property color backgroundPressedColor: Config.mouseCheckColor
    property color backgroundMouseEnterColor: Config.mouseEnterColor
    property bool autoChecked: false
    property bool isChecked: false
    property bool showText: false

    implicitWidth: showText ? imageWidth + label.implicitWidth + 14 : imageWidth + 6
    implicitHeight: imageHeight + 6
    hoverEnabled: true
    onClicked: if (autoChecked) isChecked = !isChecked

    function pick(special) { return special.toString() !== "" ? special : control.imageSource }

    contentItem: Item {
        Image {
            id: image
            anchors { verticalCenter: parent.verticalCenter }
            x: control.showText ? 0 : (parent.width - width) / 2
            width: control.imageWidth
            height: control.imageHeight
            sourceSize: Qt.size(control.imageWidth * 2, control.imageHeight * 2)
            source: !control.enabled ? control.pick(control.imageDisableSource)
                  : control.pressed ? control.pick(control.imagePressedSource)
                  : control.hovered ? control.pick(control.imageEnterSource) : control.imageSource
            opacity: control.enabled || control.imageDisableSource.toString() !== "" ? 1 : 0.4
        }
        Text {
            id: label
            visible: control.showText
            anchors { left: image.right; leftMargin: 6; verticalCenter: parent.verticalCenter }
            text: control.text
            color: control.enabled ? Config.textColor : Config.textDisabledColor
            font.pixelSize: 12
        }
    }
    background: Rectangle {
        radius: 2
        color: control.pressed || control.isChecked ? control.backgroundPressedColor
             : control.hovered ? control.backgroundMouseEnterColor : control.backgroundColor
    }
}
