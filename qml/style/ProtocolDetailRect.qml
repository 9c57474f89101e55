import QtQuick 2.15

// One field of a message's detail: its name on the group's colour above,
// its value below. The group's first and last cells round their outer corners.
Item {
    id: cell
    property string name: ""
    property string value: ""
    property color groupColor: "#2586F5"
    property bool isFirst: false
    property bool isLast: false

    height: 40
    width: Math.max(68, Math.max(nameText.implicitWidth, valueText.implicitWidth) + 10)

    // Upper half in the group's colour, lower half dark; the outer corners of
    // the group's ends rounded, the inner ones square.
    Rectangle {
        anchors.fill: parent
        radius: cell.isFirst || cell.isLast ? 4 : 0
        color: "#3c404b"
        clip: true
        Rectangle {
            width: parent.width
            height: parent.height / 2
            color: cell.groupColor
        }
    }
    Repeater {
        // Square corners where the cell meets its neighbours.
        model: [!cell.isFirst, !cell.isLast]
        delegate: Rectangle {
            visible: modelData
            x: index === 0 ? 0 : cell.width - width
            width: 4
            height: cell.height
            color: "#3c404b"
            Rectangle {
                width: parent.width
                height: parent.height / 2
                color: cell.groupColor
            }
        }
    }
    Text {
        id: nameText
        anchors { horizontalCenter: parent.horizontalCenter; top: parent.top }
        height: parent.height / 2
        verticalAlignment: Text.AlignVCenter
        color: "black"
        font.pixelSize: 11
        textFormat: Text.PlainText
        text: cell.name
    }
    Text {
        id: valueText
        anchors { horizontalCenter: parent.horizontalCenter; bottom: parent.bottom }
        height: parent.height / 2
        verticalAlignment: Text.AlignVCenter
        color: "white"
        font.pixelSize: 11
        textFormat: Text.PlainText
        text: cell.value
    }
    // Dividers: dark on the left of every cell but the first, the group's
    // colour on the right of every cell but the last.
    Rectangle { visible: !cell.isFirst; width: 2; height: parent.height; color: "#20242b" }
    Rectangle { visible: !cell.isLast; anchors.right: parent.right; width: 1; height: parent.height; color: cell.groupColor }
}
