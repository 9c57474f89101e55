import QtQuick 2.15
import "../config"

// Collapsible sections: a header per title in `nameList` and, below the
// selected one, its content (the child of the same index). Clicking the open
// header closes it (`selectIndex` −1); clicking another opens that one.
Column {
    id: shutters
    property var nameList: []
    property int selectIndex: 0
    default property alias sections: store.data
    spacing: 1

    // The sections as declared; taken once, since moving them under their
    // headers takes them out of `store`.
    property var sectionList: []
    Item { id: store; visible: false }
    Component.onCompleted: sectionList = Array.prototype.slice.call(store.children)

    Repeater {
        model: shutters.nameList
        delegate: Column {
            width: shutters.width
            Rectangle {
                objectName: "header" + index
                width: parent.width
                height: 26
                color: area.containsMouse ? Config.mouseEnterColor : Config.borderBackgroundColor
                Text {
                    anchors { left: parent.left; leftMargin: 8; verticalCenter: parent.verticalCenter }
                    color: Config.textColor
                    font.pixelSize: 12
                    text: modelData
                }
                Text {
                    anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
                    color: Config.subheadColor
                    font.pixelSize: 9
                    text: shutters.selectIndex === index ? "\u25b2" : "\u25bc"
                }
                MouseArea {
                    id: area
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: shutters.selectIndex = shutters.selectIndex === index ? -1 : index
                }
            }
            Item {
                id: slot
                width: parent.width
                readonly property Item section: shutters.sectionList[index] || null
                height: shutters.selectIndex === index && section ? section.height : 0
                clip: true
                onSectionChanged: if (section) { section.parent = slot; section.width = Qt.binding(function () { return slot.width }) }
            }
        }
    }
}
