import QtQuick 2.15
import QtQuick.Controls 2.15
import "../config"

// A list of plain text lines (the model is a list of strings); a line cut
// short shows its whole text while the pointer rests on it.
ListView {
    id: list
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    delegate: Text {
        id: line
        width: list.width
        color: Config.textColor
        font.pixelSize: 12
        elide: Text.ElideRight
        textFormat: Text.PlainText
        text: modelData
        QLineTip { line: line }
    }
    ScrollBar.vertical: QScrollBar {}
}
