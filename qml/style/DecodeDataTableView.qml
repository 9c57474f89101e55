import QtQuick 2.15
import "../config"

// The PD message table over the table model's window of at most 500 rows:
// a header whose separators move width between neighbours, rows of 26
// pixels coloured by message kind, a click selects. Whenever the view comes
// near either end of the window (flick, wheel or keys) it asks the model to
// move the window and keeps the same message under the eye.
Item {
    id: table
    // The DecodeTableModel or a stand-in with the same invokables.
    property var model: null
    // The same model by the name the pages give the table model.
    readonly property var tableModel: model
    readonly property int rowHeight: 26
    property var columnWidths: [53, 40, 110, 24, 70, 30, 30, 86, 98, 240, 109]
    readonly property var titles: ["", "SOP", "Msg type", "ID", "Direction", "Obj", "Rev", "Elapsed", "VBUS/IBUS", "Data", "Note"]
    readonly property int minColumn: 30
    property alias contentY: view.contentY
    property alias view: view
    readonly property int visibleRows: Math.floor(view.height / rowHeight)

    function totalWidth() {
        var w = 0
        for (var i = 0; i < columnWidths.length; ++i)
            w += columnWidths[i]
        return w
    }
    // A new table width: the last column takes the difference, or columns
    // give way from the right, none below the least width.
    function fitWidth(width) {
        var w = columnWidths.slice()
        var diff = width - totalWidth()
        if (diff >= 0) {
            w[w.length - 1] += diff
        } else {
            for (var i = w.length - 1; i >= 0 && diff < 0; --i) {
                var take = Math.min(w[i] - minColumn, -diff)
                w[i] -= take
                diff += take
            }
        }
        columnWidths = w
    }
    // Moves a separator: width goes from one column to its neighbour.
    function moveSeparator(column, dx) {
        var w = columnWidths.slice()
        dx = Math.max(dx, minColumn - w[column])
        dx = Math.min(dx, w[column + 1] - minColumn)
        w[column] += dx
        w[column + 1] -= dx
        columnWidths = w
    }
    // Asks the model to move its window when the top row nears an edge.
    function followWindow() {
        if (!model)
            return
        var shift = model.refreshBuffer(view.contentY, rowHeight)
        if (shift !== 0)
            view.contentY += shift
    }
    onWidthChanged: if (width > 0) fitWidth(width)
    Component.onCompleted: if (width > 0) fitWidth(width)

    Row {
        id: header
        height: 20
        Repeater {
            model: table.titles
            delegate: Item {
                width: table.columnWidths[index]
                height: header.height
                Text {
                    anchors { fill: parent; leftMargin: 3; rightMargin: 3 }
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    color: Config.textColor
                    font.pixelSize: 13
                    font.bold: true
                    text: modelData
                }
                Rectangle {
                    objectName: "separator" + index
                    visible: index < table.titles.length - 1
                    anchors { right: parent.right; top: parent.top; bottom: parent.bottom }
                    width: 1
                    color: Config.borderLineColor
                    MouseArea {
                        anchors { fill: parent; leftMargin: -3; rightMargin: -3 }
                        cursorShape: Qt.SplitHCursor
                        property real lastX: 0
                        onPressed: lastX = mouse.x
                        onPositionChanged: table.moveSeparator(index, mouse.x - lastX)
                    }
                }
            }
        }
    }

    TableView {
        id: view
        objectName: "tableView"
        anchors { left: parent.left; right: parent.right; top: header.bottom; bottom: parent.bottom }
        clip: true
        model: table.model
        boundsBehavior: Flickable.StopAtBounds
        columnWidthProvider: function (column) { return table.columnWidths[column] }
        rowHeightProvider: function () { return table.rowHeight }
        reuseItems: true
        onHeightChanged: if (table.model) table.model.minCount = Math.ceil(height / table.rowHeight)
        onMovementEnded: table.followWindow()
        // Wheel and keys move the view without a flick; the window follows them too.
        onContentYChanged: if (!moving) followTimer.restart()
        Timer { id: followTimer; interval: 0; onTriggered: table.followWindow() }
        focus: true
        Keys.onUpPressed: table.step(-1)
        Keys.onDownPressed: table.step(1)
        Keys.onPressed: {
            if (event.key === Qt.Key_PageDown)
                view.contentY = Math.min(view.contentY + view.height, Math.max(0, view.contentHeight - view.height))
            else if (event.key === Qt.Key_PageUp)
                view.contentY = Math.max(0, view.contentY - view.height)
        }

        delegate: Rectangle {
            implicitHeight: table.rowHeight
            // Roles through `model`: a stand-in model without them draws empty cells.
            readonly property bool selected: model.selectRow === true
            // A row without a kind colour (attach, detach, the empty rows that fill
            // the view) keeps the stripe in its type cell too.
            readonly property bool kindColoured: column === 2 && model.color_ !== undefined && model.color_ !== null
            color: column === 0 ? "transparent"
                 : selected ? Config.mouseCheckColor
                 : kindColoured ? model.color_ : (row % 2 === 0 ? "#252933" : "#2a2e39")
            Text {
                anchors { fill: parent; leftMargin: column === 0 ? 0 : 5; rightMargin: 2 }
                horizontalAlignment: column === 0 ? Text.AlignHCenter : Text.AlignLeft
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                textFormat: Text.PlainText
                color: Config.textColor
                font.pixelSize: 11
                text: model.display !== undefined ? model.display : ""
            }
            MouseArea {
                anchors.fill: parent
                onClicked: {
                    view.forceActiveFocus()
                    table.choose(row)
                }
            }
        }
    }
    onColumnWidthsChanged: view.forceLayout()

    // The table's menu (the right button anywhere on the rows; the left one
    // goes through to them): export of the rows shown.
    MouseArea {
        objectName: "menuArea"
        anchors.fill: view
        acceptedButtons: Qt.RightButton
        onClicked: table.openContextMenu(mapToItem(table, mouse.x, mouse.y))
    }
    QMenuPopup {
        id: contextMenu
        objectName: "tableMenu"
        menuData: [{ text: qsTr("导出为 CSV…"), param: "csv" }, { text: qsTr("导出为 JSON…"), param: "json" }]
        onSelect: Signal.exportProtocolTable(param)
    }
    function openContextMenu(point) {
        contextMenu.x = Math.min(point.x, Math.max(0, width - contextMenu.width))
        contextMenu.y = Math.min(point.y, Math.max(0, height - contextMenu.height))
        contextMenu.open()
    }

    // The user's choice of a row: the model selects it and says which
    // message it is, and the waveform centres on it.
    function choose(row) {
        model.chooseRow(row)
    }
    // The model moved its window onto a message chosen elsewhere (the lane):
    // its row comes into the middle of the view.
    Connections {
        target: table.tableModel
        ignoreUnknownSignals: true
        function onRevealRow(row) {
            var top = row * table.rowHeight - (view.height - table.rowHeight) / 2
            view.contentY = Math.max(0, Math.min(top, view.contentHeight - view.height))
        }
    }

    // Up and down move the selection and keep it in view.
    function step(delta) {
        if (!model)
            return
        var row = model.selectRow + delta
        if (row < 0 || row >= model.getCount())
            return
        choose(row)
        var top = row * rowHeight, bottom = top + rowHeight
        if (top < view.contentY)
            view.contentY = top
        else if (bottom > view.contentY + view.height)
            view.contentY = bottom - view.height
    }
}
