import QtQuick 2.15
import "../config"

// A single-line input with a placeholder (`noteText`) and a search mode that
// shows a magnifier and a clear button. `keysIntercept` hands every key to the
// owner through keyPressed/keyReleased instead of the field.
Rectangle {
    id: field
    property alias showText: input.text
    property bool editable: true
    property bool disable: false
    property bool keysIntercept: false
    property bool isSearch: false
    property string noteText: ""
    property alias input: input
    signal keyPressed(var event)
    signal keyReleased(var event)
    signal accepted()

    implicitWidth: 160
    implicitHeight: 26
    radius: 3
    color: disable ? Config.backgroundColor : Config.borderBackgroundColor
    border.color: input.activeFocus ? Config.mouseCheckColor : Config.borderLineColor

    Text {
        id: glass
        visible: field.isSearch
        anchors { left: parent.left; leftMargin: 6; verticalCenter: parent.verticalCenter }
        color: Config.subheadColor
        font.pixelSize: 12
        text: "\u2315"
    }
    TextInput {
        id: input
        anchors { left: field.isSearch ? glass.right : parent.left; right: clear.visible ? clear.left : parent.right
                  leftMargin: 6; rightMargin: 6; verticalCenter: parent.verticalCenter }
        clip: true
        readOnly: !field.editable || field.disable
        selectByMouse: true
        color: field.disable ? Config.textDisabledColor : Config.textColor
        selectionColor: Config.mouseCheckColor
        font.pixelSize: 12
        onAccepted: field.accepted()
        Keys.onPressed: if (field.keysIntercept) { field.keyPressed(event); event.accepted = true }
        Keys.onReleased: if (field.keysIntercept) { field.keyReleased(event); event.accepted = true }
        Text {
            anchors.fill: parent
            visible: input.text === "" && !input.activeFocus
            color: Config.textDisabledColor
            font.pixelSize: 12
            elide: Text.ElideRight
            text: field.noteText
        }
    }
    Text {
        id: clear
        objectName: "clear"
        visible: field.isSearch && input.text !== ""
        anchors { right: parent.right; rightMargin: 6; verticalCenter: parent.verticalCenter }
        color: clearArea.containsMouse ? Config.textColor : Config.subheadColor
        font.pixelSize: 12
        text: "\u2715"
        MouseArea { id: clearArea; anchors.fill: parent; hoverEnabled: true; onClicked: input.text = "" }
    }
}
