import QtQuick 2.15
import "../../../config"
import "../../../style"

// The log view: one line per message, "[hh:mm:ss] message" in the message's
// colour. Texts are shown as plain text (a device name or a file path is
// never read as markup), and the view keeps the newest `maxLines` lines so
// that a long session costs the same per line as a short one. A reader at
// the end follows the new lines; one who scrolled up stays where they are.
// A line cut short shows its whole text while the pointer rests on it.
Rectangle {
    id: logShow
    color: "black"
    property int maxLines: 5000
    readonly property alias count: lines.count
    // Where the time comes from (a test sets its own).
    property var clock: function () { return Qt.formatTime(new Date(), "hh:mm:ss") }

    readonly property alias view: view
    function appendLine(color, msg) {
        var following = view.atYEnd
        lines.append({ lineColor: String(color), lineText: "[" + clock() + "] " + msg })
        if (lines.count > maxLines)
            lines.remove(0, lines.count - maxLines)
        if (following)
            view.positionViewAtEnd()
    }
    function lineAt(index) { return lines.get(index) }

    Connections {
        target: Signal
        function onLogViewAppendLine(color, msg) { logShow.appendLine(color, msg) }
        function onClearLogView() { lines.clear() }
    }

    ListModel { id: lines }

    ListView {
        id: view
        anchors.fill: parent
        anchors.margins: 4
        clip: true
        model: lines
        // Constant row height: the view never measures its rows.
        boundsBehavior: Flickable.StopAtBounds
        delegate: Text {
            id: line
            objectName: "logLine" + index
            width: view.width
            height: 18
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: lineColor
            font.pixelSize: 12
            text: lineText
            QLineTip { line: line }
        }
    }
}
