import QtQuick 2.15
import QtQuick.Controls 2.15
import "../config"

// A menu from a list of entries {text, param, enabled (default true), checked
// (optional), icon (optional image URL), hotkey (optional key text, shown at
// the right)}; a chosen entry reports `select(index, param)` and closes the
// menu. It opens below its parent, or above with `isShowTop`. (`menuData`,
// since a popup's `data` holds its children.) It is as wide as its widest
// entry in the language shown, so no entry is cut short, and stays inside
// the window (`maxWidth`, the window's width when it opens).
Popup {
    id: menu
    property int maxWidth: 100000
    // The widest entry's own width (the entries themselves take the menu's).
    readonly property real widest: {
        var w = 0
        for (var i = 0; i < entries.count; ++i) {
            var entry = entries.itemAt(i)
            if (entry)
                w = Math.max(w, entry.implicitWidth)
        }
        return w
    }
    onAboutToShow: {
        var top = parent
        while (top && top.parent)
            top = top.parent
        if (top)
            maxWidth = top.width - 2 * margins
    }
    property int rowHeight: 28
    property var menuData: []
    property bool isShowTop: false
    property int xOffset: 0
    signal select(int index, var param)

    padding: 2
    margins: 4
    x: xOffset
    y: isShowTop ? -height : (parent ? parent.height : 0)
    width: Math.min(maxWidth, Math.max(120, widest + 4))
    contentItem: Column {
        id: column
        Repeater {
            id: entries
            model: menu.menuData
            delegate: Rectangle {
                objectName: "entry" + index
                readonly property bool on: modelData.enabled !== false
                width: menu.width - 4
                implicitWidth: label.implicitWidth + 52 + (hotkey.visible ? hotkey.implicitWidth + 12 : 0)
                height: menu.rowHeight
                color: area.containsMouse && on ? Config.mouseEnterColor : "transparent"
                Image {
                    anchors { left: parent.left; leftMargin: 4; verticalCenter: parent.verticalCenter }
                    visible: modelData.icon !== undefined
                    width: 16
                    height: 16
                    sourceSize: Qt.size(32, 32)
                    opacity: parent.on ? 1 : 0.4
                    source: modelData.icon !== undefined ? modelData.icon : ""
                }
                Text {
                    anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
                    visible: modelData.checked === true
                    color: Config.mouseCheckColor
                    font.pixelSize: 12
                    text: "\u2713"
                }
                Text {
                    id: hotkey
                    objectName: "hotkey"
                    anchors { right: parent.right; rightMargin: 22; verticalCenter: parent.verticalCenter }
                    visible: text !== ""
                    color: Config.subheadColor
                    font.pixelSize: 11
                    text: modelData.hotkey !== undefined ? modelData.hotkey : ""
                }
                Text {
                    id: label
                    objectName: "entryText"
                    anchors { left: parent.left; right: hotkey.visible ? hotkey.left : parent.right; leftMargin: 26
                              rightMargin: hotkey.visible ? 12 : 22; verticalCenter: parent.verticalCenter }
                    elide: Text.ElideRight
                    color: parent.on ? Config.textColor : Config.textDisabledColor
                    font.pixelSize: 12
                    text: modelData.text
                }
                MouseArea {
                    id: area
                    anchors.fill: parent
                    hoverEnabled: true
                    enabled: parent.on
                    onClicked: {
                        menu.close()
                        menu.select(index, modelData.param)
                    }
                }
            }
        }
    }
    background: Rectangle {
        radius: 3
        color: Config.borderBackgroundColor
        border.color: Config.borderLineColor
    }
}
