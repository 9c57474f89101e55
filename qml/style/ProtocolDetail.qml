import QtQuick 2.15
import QtQuick.Controls 2.15
import "../config"

// The detail of the selected message: each group of fields as a wrapping row
// of cells in the group's colour; a group with "_spacer" is an empty gap of
// that height.
Flickable {
    id: detail
    // The groups shown, as prepared from the last Signal.setDetail.
    property var groups: []

    clip: true
    contentHeight: column.implicitHeight + 10
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: QScrollBar {}

    // Groups as cells. Each group is a list of {key, value} entries in their
    // order; its "_color" and "_spacer" entries are taken out.
    function prepare(data) {
        var out = []
        for (var i = 0; data && i < data.length; ++i) {
            var group = { spacer: 0, color: Config.mouseCheckColor, cells: [] }
            var entries = data[i]
            for (var k = 0; entries && k < entries.length; ++k) {
                var e = entries[k]
                if (e.key === "_color")
                    group.color = e.value
                else if (e.key === "_spacer")
                    group.spacer = Number(e.value)
                else
                    group.cells.push({ name: String(e.key), value: String(e.value) })
            }
            if (group.spacer > 0)
                group.cells = []
            out.push(group)
        }
        return out
    }
    Connections {
        target: Signal
        function onSetDetail(data) {
            detail.groups = detail.prepare(data)
            detail.contentY = 0
        }
    }

    Column {
        id: column
        x: 5
        y: 5
        width: detail.width - 10
        spacing: 10
        Repeater {
            model: detail.groups
            delegate: Item {
                readonly property var group: modelData
                width: column.width
                height: group.spacer > 0 ? group.spacer : flow.implicitHeight
                Flow {
                    id: flow
                    visible: group.spacer === 0
                    width: parent.width
                    spacing: 0
                    Repeater {
                        model: group.cells
                        delegate: ProtocolDetailRect {
                            objectName: "detailCell"
                            name: modelData.name
                            value: modelData.value
                            groupColor: group.color !== undefined ? group.color : Config.mouseCheckColor
                            isFirst: index === 0
                            isLast: index === group.cells.length - 1
                        }
                    }
                }
            }
        }
    }
}
