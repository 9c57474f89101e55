import QtQuick 2.15
import QtQuick.Controls 2.15
import "../config"

// Long logs as coloured lines: only the lines in view (and `bufferLines`
// around them) exist as items, so a log of many thousand lines costs what a
// screenful costs. `textColor[i]` colours `textLines[i]`; a missing colour is
// the interface's text colour.
ListView {
    id: view
    property var textColor: []
    property var textLines: []
    property int lineHeight: 18
    property int bufferLines: 20
    property color evenLineBg: "transparent"
    property color oddLineBg: "transparent"
    property int fontSize: 12

    clip: true
    boundsBehavior: Flickable.StopAtBounds
    cacheBuffer: bufferLines * lineHeight
    model: textLines.length
    delegate: Rectangle {
        width: view.width
        height: view.lineHeight
        color: index % 2 ? view.oddLineBg : view.evenLineBg
        Text {
            anchors { fill: parent; leftMargin: 4; rightMargin: 4 }
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            textFormat: Text.PlainText
            font.pixelSize: view.fontSize
            color: view.textColor[index] !== undefined ? view.textColor[index] : Config.textColor
            text: view.textLines[index]
        }
    }
    ScrollBar.vertical: QScrollBar {}
}
