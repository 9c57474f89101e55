import QtQuick 2.15
import "../config"

// A row of tab titles; the selected one is underlined in the accent colour.
// A click reports `leftClick(index)` and selects the tab.
Item {
    id: header
    property var nameList: []
    property int selectIndex: 0
    property int fontSize: 12
    signal leftClick(int index)

    implicitHeight: 28
    implicitWidth: row.implicitWidth

    Row {
        id: row
        height: parent.height
        Repeater {
            model: header.nameList
            delegate: Item {
                objectName: "tab" + index
                width: Math.max(50, title.implicitWidth + 20)
                height: row.height
                Text {
                    id: title
                    anchors.centerIn: parent
                    font.pixelSize: header.fontSize
                    color: index === header.selectIndex ? Config.textColor
                                                        : (area.containsMouse ? Config.iceBlue : Config.subheadColor)
                    text: modelData
                }
                Rectangle {
                    anchors { left: parent.left; right: parent.right; bottom: parent.bottom; margins: 6; bottomMargin: 0 }
                    height: 2
                    visible: index === header.selectIndex
                    color: Config.mouseCheckColor
                }
                MouseArea {
                    id: area
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: {
                        header.selectIndex = index
                        header.leftClick(index)
                    }
                }
            }
        }
    }
    Rectangle {
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: 1
        color: Config.borderLineColor
    }
}
