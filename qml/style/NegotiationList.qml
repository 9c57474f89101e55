import QtQuick 2.15
import QtQuick.Controls 2.15
import "../config"

// The negotiations of the capture, one row each: time, object position and
// kind, V, A, W, the three times and, in red, each violation by its rule.
// Resets and violations that belong to no negotiation have rows of their
// own in time order. Wider than the page, the list scrolls sideways.
Item {
    id: list
    // A NegotiationListModel or a stand-in with the same roles.
    property var model: null
    // Every violation of the report; the stand-in of a test may leave it out.
    readonly property int violationCount: model && model.violationCount !== undefined ? model.violationCount : 0
    readonly property int rowHeight: 24
    // Each further line of a row's violations adds this much.
    readonly property int lineStep: 15
    readonly property color violationColor: "#e5484d"
    readonly property alias view: view
    // The user picked a row.
    signal chosen(int row)

    // The columns: title, width and the role shown. The last one takes what
    // is left of the width.
    readonly property var columns: [
        { title: qsTr("时间"), width: 92, role: "time" },
        { title: qsTr("位置"), width: 40, role: "position" },
        { title: qsTr("类型"), width: 70, role: "object" },
        { title: qsTr("电压 V"), width: 70, role: "voltage" },
        { title: qsTr("电流 A"), width: 64, role: "current" },
        { title: qsTr("功率 W"), width: 64, role: "power" },
        { title: qsTr("能力 → 请求"), width: 132, role: "requestAfterCaps" },
        { title: qsTr("请求 → 响应"), width: 132, role: "responseAfterRequest" },
        { title: qsTr("接受 → PS_RDY"), width: 132, role: "psRdyAfterAccept" }
    ]
    readonly property int markWidth: 14
    readonly property int fixedWidth: {
        var w = markWidth
        for (var i = 0; i < columns.length; ++i)
            w += columns[i].width
        return w
    }
    readonly property int lastWidth: Math.max(220, width - fixedWidth)

    Rectangle {
        anchors.fill: parent
        color: Config.backgroundColor
    }

    ListView {
        id: view
        objectName: "negotiationView"
        anchors.fill: parent
        clip: true
        model: list.model
        contentWidth: list.fixedWidth + list.lastWidth
        flickableDirection: Flickable.HorizontalAndVerticalFlick
        boundsBehavior: Flickable.StopAtBounds
        headerPositioning: ListView.OverlayHeader
        currentIndex: -1
        ScrollBar.vertical: QScrollBar {}
        ScrollBar.horizontal: QScrollBar { orientation: Qt.Horizontal; itemWidth: 4 }

        header: Rectangle {
            z: 2
            width: view.contentWidth
            height: 22
            color: Config.borderBackgroundColor
            Row {
                x: list.markWidth
                height: parent.height
                Repeater {
                    model: list.columns
                    delegate: Text {
                        width: modelData.width
                        height: parent.height
                        leftPadding: 5
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
                        color: Config.textColor
                        font.pixelSize: 12
                        font.bold: true
                        text: modelData.title
                    }
                }
                Text {
                    width: list.lastWidth
                    height: parent.height
                    leftPadding: 5
                    verticalAlignment: Text.AlignVCenter
                    color: list.violationCount > 0 ? list.violationColor : Config.textColor
                    font.pixelSize: 12
                    font.bold: true
                    text: list.violationCount > 0 ? qsTr("违规 (%1)").arg(list.violationCount) : qsTr("违规")
                }
            }
        }

        delegate: Rectangle {
            id: rowItem
            objectName: "negotiationRow" + index
            // 0 a negotiation, 1 a reset, 2 a violation of its own.
            readonly property var rowModel: model
            readonly property int rowKind: model.kind
            readonly property bool rowViolated: model.violated
            width: view.contentWidth
            // Each violation on a line of its own.
            height: list.rowHeight + Math.max(0, note.lineCount - 1) * list.lineStep
            color: view.currentIndex === index ? Config.mouseCheckColor : (index % 2 ? "#2a2e39" : "#252933")

            Rectangle {
                objectName: "violationMark"
                visible: rowItem.rowViolated
                x: 4
                y: (list.rowHeight - height) / 2
                width: 7
                height: 7
                radius: 3.5
                color: list.violationColor
            }
            Row {
                x: list.markWidth
                height: parent.height
                Repeater {
                    // A reset or a lone violation says what it is after its time.
                    model: rowItem.rowKind === 0 ? list.columns : list.columns.slice(0, 1)
                    delegate: Text {
                        width: modelData.width
                        height: list.rowHeight
                        leftPadding: 5
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
                        color: Config.textColor
                        font.pixelSize: 11
                        text: rowItem.rowModel[modelData.role] !== undefined ? rowItem.rowModel[modelData.role] : ""
                    }
                }
                Text {
                    id: note
                    objectName: "rowNote"
                    width: rowItem.rowKind === 0 ? list.lastWidth : view.contentWidth - list.markWidth - list.columns[0].width
                    topPadding: (list.rowHeight - 13) / 2
                    leftPadding: 5
                    rightPadding: 5
                    lineHeightMode: Text.FixedHeight
                    lineHeight: list.lineStep
                    // Narrow, a violation goes on over more lines rather than out of sight.
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    font.pixelSize: 11
                    font.bold: rowItem.rowViolated
                    color: rowItem.rowViolated ? list.violationColor : "#fcae3e"
                    text: rowItem.rowModel.note
                }
            }
            MouseArea {
                anchors.fill: parent
                onClicked: {
                    view.currentIndex = index
                    list.chosen(index)
                }
            }
        }

        Text {
            objectName: "emptyText"
            anchors.centerIn: parent
            visible: view.count === 0
            color: Config.subheadColor
            font.pixelSize: 12
            text: qsTr("没有找到协商")
        }
    }
}
