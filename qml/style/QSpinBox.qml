import QtQuick 2.15
import "../config"
import "spin.js" as Spin

// A numeric entry with up and down arrows, a fixed number of decimals, a unit
// after the number and a hexadecimal mode. `value` is the shown text; every
// change the user makes (arrows, wheel, typing confirmed with Enter or by
// leaving the field) is kept within [from, to] and reported by `valueEdited`
// with the number. Text that is no number is refused: the field shows the
// previous value again and turns red for a moment.
Rectangle {
    id: spin
    property real from: 0
    property real to: 100
    property string value: "0"
    property int decimalDigits: 0
    property bool showAllDecimalDigits: true
    property bool editable: true
    property bool disable: false
    property bool isHex: false
    property real step: 1
    property string postfixText: ""
    readonly property real number: { var n = Spin.parse(value, isHex); return isNaN(n) ? from : n }
    signal valueEdited(real number)

    implicitWidth: 100
    implicitHeight: 26
    radius: 3
    color: disable ? Config.backgroundColor : Config.borderBackgroundColor
    border.color: refused.running ? "#e73131" : (input.activeFocus ? Config.mouseCheckColor : Config.borderLineColor)

    function show(num) { value = Spin.format(num, decimalDigits, showAllDecimalDigits, isHex) }
    // Sets the value as the user would, reporting it; returns the kept number.
    function edit(num) {
        var kept = Spin.clamp(num, from, to, isHex ? 0 : decimalDigits)
        show(kept)
        valueEdited(kept)
        return kept
    }
    function commit() {
        var n = Spin.parse(input.text, isHex)
        if (isNaN(n)) {
            refused.restart()
            input.text = Qt.binding(function () { return spin.value })
            return
        }
        edit(n)
        input.text = Qt.binding(function () { return spin.value })
    }

    Timer { id: refused; interval: 800 }

    TextInput {
        id: input
        anchors { left: parent.left; right: unit.left; leftMargin: 6; rightMargin: 2; verticalCenter: parent.verticalCenter }
        clip: true
        readOnly: !spin.editable || spin.disable
        selectByMouse: true
        color: spin.disable ? Config.textDisabledColor : Config.textColor
        selectionColor: Config.mouseCheckColor
        font.pixelSize: 12
        text: spin.value
        onAccepted: spin.commit()
        onActiveFocusChanged: if (!activeFocus && text !== spin.value) spin.commit()
    }
    Text {
        id: unit
        anchors { right: arrows.left; rightMargin: 4; verticalCenter: parent.verticalCenter }
        color: Config.subheadColor
        font.pixelSize: 12
        text: spin.postfixText
    }
    Column {
        id: arrows
        anchors { right: parent.right; rightMargin: 2; verticalCenter: parent.verticalCenter }
        Repeater {
            model: [1, -1]
            delegate: Text {
                objectName: modelData > 0 ? "up" : "down"
                width: 14
                height: spin.height / 2 - 1
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                font.pixelSize: 8
                color: arrowArea.containsMouse ? Config.mouseCheckColor : Config.subheadColor
                text: modelData > 0 ? "\u25b2" : "\u25bc"
                MouseArea {
                    id: arrowArea
                    anchors.fill: parent
                    hoverEnabled: true
                    enabled: !spin.disable
                    onClicked: spin.edit(spin.number + modelData * spin.step)
                }
            }
        }
    }
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.NoButton
        enabled: !spin.disable && spin.editable
        onWheel: spin.edit(spin.number + (wheel.angleDelta.y > 0 ? spin.step : -spin.step))
    }
}
