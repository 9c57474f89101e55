import QtQuick 2.15
import "../config"

// A swatch of the colour; a click opens the picker, whose changes come out
// as `colorEdited`.
Rectangle {
    id: button
    property bool isAlpha: false
    property color currentColor: "white"
    signal colorEdited(color color)

    implicitWidth: 22
    implicitHeight: 22
    radius: 2
    color: "transparent"
    border.color: area.containsMouse ? Config.mouseCheckColor : Config.borderLineColor
    // A chequer under a translucent colour, so its alpha shows.
    Grid {
        anchors { fill: parent; margins: 2 }
        columns: 2
        Repeater {
            model: 4
            Rectangle { width: 9; height: 9; color: index === 0 || index === 3 ? "#cccccc" : "#ffffff" }
        }
    }
    Rectangle {
        anchors { fill: parent; margins: 2 }
        color: button.currentColor
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: popup.open()
    }
    ColorPickerPopup {
        id: popup
        x: button.width + 6
        y: -height / 2
        isAlpha: button.isAlpha
        currentColor: button.currentColor
        onColorEdited: button.colorEdited(color)
    }
}
