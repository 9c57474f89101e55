import QtQuick 2.15
import "../config"

// A colour picker: a saturation/value square for the hue chosen on the bar
// beside it, an alpha bar with `isAlpha`, and the colour as "#AARRGGBB" (or
// "#RRGGBB") text that can be typed. `colorEdited` reports the user's changes;
// setting `currentColor` from outside only shows it.
Item {
    id: picker
    property bool isAlpha: false
    property color currentColor: "#ff0000"
    signal colorEdited(color color)

    // Hue, saturation, value and alpha of the shown colour, kept apart so that
    // a grey keeps the hue the user chose.
    property real hue: 0
    property real sat: 1
    property real val: 1
    property real alpha: 1
    property bool editing: false

    implicitWidth: 220
    implicitHeight: isAlpha ? 200 : 180

    function hexText(c) {
        var s = c.toString() // "#rrggbb" or "#aarrggbb"
        if (s.length === 9 && !isAlpha)
            s = "#" + s.substring(3)
        return s.toUpperCase()
    }
    function showColor(c) {
        if (c.hsvHue >= 0)
            hue = c.hsvHue
        sat = c.hsvSaturation
        val = c.hsvValue
        alpha = c.a
    }
    function edit() { editTo(Qt.hsva(hue, sat, val, isAlpha ? alpha : 1)) }
    // Typed colours are taken exactly, not through a round trip to HSV.
    function editTo(c) {
        editing = true
        currentColor = c
        editing = false
        showColor(c)
        colorEdited(currentColor)
    }
    onCurrentColorChanged: if (!editing) showColor(currentColor)
    Component.onCompleted: showColor(currentColor)

    Rectangle {
        id: square
        objectName: "square"
        width: parent.width - 30
        height: 140
        color: Qt.hsva(picker.hue, 1, 1, 1)
        Rectangle {
            anchors.fill: parent
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: "white" }
                GradientStop { position: 1; color: "#00ffffff" }
            }
        }
        Rectangle {
            anchors.fill: parent
            gradient: Gradient {
                GradientStop { position: 0; color: "#00000000" }
                GradientStop { position: 1; color: "black" }
            }
        }
        Rectangle {
            x: picker.sat * parent.width - 5
            y: (1 - picker.val) * parent.height - 5
            width: 10
            height: 10
            radius: 5
            color: "transparent"
            border.color: picker.val > 0.5 ? "black" : "white"
        }
        MouseArea {
            anchors.fill: parent
            function pick(mouse) {
                picker.sat = Math.max(0, Math.min(1, mouse.x / width))
                picker.val = Math.max(0, Math.min(1, 1 - mouse.y / height))
                picker.edit()
            }
            onPressed: pick(mouse)
            onPositionChanged: pick(mouse)
        }
    }
    Rectangle {
        id: hueBar
        objectName: "hueBar"
        anchors { left: square.right; leftMargin: 10 }
        width: 20
        height: square.height
        gradient: Gradient {
            GradientStop { position: 0.0; color: "#ff0000" }
            GradientStop { position: 0.167; color: "#ff00ff" }
            GradientStop { position: 0.333; color: "#0000ff" }
            GradientStop { position: 0.5; color: "#00ffff" }
            GradientStop { position: 0.667; color: "#00ff00" }
            GradientStop { position: 0.833; color: "#ffff00" }
            GradientStop { position: 1.0; color: "#ff0000" }
        }
        Rectangle {
            y: (1 - picker.hue) * parent.height - 1
            width: parent.width
            height: 3
            color: "white"
            border.color: "black"
        }
        MouseArea {
            anchors.fill: parent
            function pick(mouse) {
                picker.hue = Math.max(0, Math.min(1, 1 - mouse.y / height))
                picker.edit()
            }
            onPressed: pick(mouse)
            onPositionChanged: pick(mouse)
        }
    }
    Rectangle {
        id: alphaBar
        objectName: "alphaBar"
        visible: picker.isAlpha
        anchors { top: square.bottom; topMargin: 8 }
        width: square.width
        height: 12
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: Qt.hsva(picker.hue, picker.sat, picker.val, 0) }
            GradientStop { position: 1; color: Qt.hsva(picker.hue, picker.sat, picker.val, 1) }
        }
        border.color: Config.borderLineColor
        Rectangle {
            x: picker.alpha * parent.width - 1
            width: 3
            height: parent.height
            color: "white"
            border.color: "black"
        }
        MouseArea {
            anchors.fill: parent
            function pick(mouse) {
                picker.alpha = Math.max(0, Math.min(1, mouse.x / width))
                picker.edit()
            }
            onPressed: pick(mouse)
            onPositionChanged: pick(mouse)
        }
    }
    Row {
        anchors { top: picker.isAlpha ? alphaBar.bottom : square.bottom; topMargin: 8 }
        spacing: 8
        Rectangle {
            width: 26
            height: 22
            border.color: Config.borderLineColor
            color: picker.currentColor
        }
        QTextInput {
            id: hex
            objectName: "hex"
            width: 100
            height: 22
            showText: picker.hexText(picker.currentColor)
            input.validator: RegularExpressionValidator {
                regularExpression: picker.isAlpha ? /#([0-9a-fA-F]{6}|[0-9a-fA-F]{8})/ : /#[0-9a-fA-F]{6}/
            }
            onAccepted: picker.editTo(Qt.lighter(showText, 1.0))
        }
    }
}
