import QtQuick 2.15
import QtQuick.Controls 2.15
import "../config"

// Multi-line text, plain or rich, that scrolls, with a placeholder (`note`).
Flickable {
    id: view
    property string note: ""
    property color noteColor: Config.textDisabledColor
    property color textColor: Config.textColor
    property bool canSelect: true
    property bool readOnly: true
    property int textFormat: TextEdit.PlainText
    property alias showText: edit.text
    property alias edit: edit

    clip: true
    contentWidth: width
    contentHeight: edit.implicitHeight
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: QScrollBar {}

    TextEdit {
        id: edit
        width: view.width - 10
        padding: 4
        wrapMode: TextEdit.Wrap
        readOnly: view.readOnly
        selectByMouse: view.canSelect
        textFormat: view.textFormat
        color: view.textColor
        selectionColor: Config.mouseCheckColor
        font.pixelSize: 12
        Text {
            anchors { left: parent.left; top: parent.top; margins: 4 }
            visible: edit.text === ""
            color: view.noteColor
            font.pixelSize: 12
            text: view.note
        }
    }
}
