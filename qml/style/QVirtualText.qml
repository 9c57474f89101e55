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
    // One row per line, grown and shrunk in place: a model replaced on every
    // new line sent the reader back to the first line each time. A reader
    // at the end follows the new lines; one scrolled up stays there.
    model: ListModel { id: rows }
    function syncRows() {
        var n = textLines ? textLines.length : 0
        var following = atYEnd
        if (n < rows.count) {
            // Fewer lines: the owner started its log over.
            rows.remove(n, rows.count - n)
            positionViewAtBeginning()
        }
        if (n > rows.count) {
            var added = []
            for (var i = rows.count; i < n; ++i)
                added.push({ line: i })
            rows.append(added)
            if (following && rows.count > added.length)
                positionViewAtEnd()
        }
    }
    onTextLinesChanged: syncRows()
    Component.onCompleted: syncRows()
    // A line cut short shows its whole text while the pointer rests on it.
    delegate: Rectangle {
        width: view.width
        height: view.lineHeight
        color: index % 2 ? view.oddLineBg : view.evenLineBg
        Text {
            id: line
            anchors { fill: parent; leftMargin: 4; rightMargin: 4 }
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            textFormat: Text.PlainText
            font.pixelSize: view.fontSize
            color: view.textColor[index] !== undefined ? view.textColor[index] : Config.textColor
            text: view.textLines[index]
            QLineTip { line: line }
        }
    }
    ScrollBar.vertical: QScrollBar {}
}
