import QtQuick 2.15
import QtQuick.Controls 2.15
import "../config"

// The kit's scroll bar: a thin rounded handle that widens under the pointer.
// `dely` is how long it stays visible after scrolling stops (ms).
ScrollBar {
    id: bar
    property int dely: 800
    property int itemWidth: 6
    policy: ScrollBar.AsNeeded
    minimumSize: 0.05
    contentItem: Rectangle {
        implicitWidth: bar.hovered || bar.pressed ? bar.itemWidth + 2 : bar.itemWidth
        implicitHeight: bar.hovered || bar.pressed ? bar.itemWidth + 2 : bar.itemWidth
        radius: width / 2
        color: bar.pressed ? Config.iceBlue : Config.lineDisableColor
        opacity: bar.active || bar.hovered || hold.running ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 200 } }
    }
    onActiveChanged: if (!active) hold.restart()
    Timer { id: hold; interval: bar.dely }
}
