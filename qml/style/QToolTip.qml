import QtQuick 2.15
import QtQuick.Controls 2.15
import "../config"

// A tooltip beside its parent: `direction` 0 above, 1 below, 2 left, 3 right,
// with an optional hotkey after the text. With `autoSetIsShow` it follows the
// parent's `hovered` (buttons of the kit have one). It always lies inside the
// window: a side without room gives way to the opposite one, the window's
// edge pushes it in, and a text wider than the window wraps.
Popup {
    id: tip
    property string showText: ""
    property string hotkey: ""
    property bool isShow: false
    property int direction: 0
    property bool autoSetIsShow: true

    visible: (autoSetIsShow && parent && parent.hovered === true) || isShow
    padding: 5
    closePolicy: Popup.NoAutoClose
    margins: 4
    // Where the parent sits in its window and the window's size, read when
    // the tip opens (the top item of the scene spans the window).
    property point origin: Qt.point(0, 0)
    property real windowWidth: 100000
    property real windowHeight: 100000
    readonly property int side: {
        if (!parent)
            return direction
        if (direction === 0 && origin.y - height - 4 < margins)
            return 1
        if (direction === 1 && origin.y + parent.height + 4 + height > windowHeight - margins)
            return 0
        if (direction === 2 && origin.x - width - 4 < margins)
            return 3
        if (direction === 3 && origin.x + parent.width + 4 + width > windowWidth - margins)
            return 2
        return direction
    }
    onAboutToShow: {
        if (!parent)
            return
        var top = parent
        while (top.parent)
            top = top.parent
        windowWidth = top.width
        windowHeight = top.height
        origin = parent.mapToItem(null, 0, 0)
    }
    x: !parent ? 0 : side === 2 ? -width - 4 : side === 3 ? parent.width + 4 : (parent.width - width) / 2
    y: !parent ? 0 : side === 0 ? -height - 4 : side === 1 ? parent.height + 4 : (parent.height - height) / 2
    contentItem: Row {
        spacing: 8
        Text {
            objectName: "tipText"
            width: Math.min(implicitWidth, tip.windowWidth - 2 * tip.margins - 2 * tip.padding
                                           - (hotkeyText.visible ? hotkeyText.implicitWidth + 8 : 0))
            wrapMode: Text.Wrap
            // Tips carry log lines and file names: never read as markup.
            textFormat: Text.PlainText
            color: Config.textColor
            font.pixelSize: 12
            text: tip.showText
        }
        Text {
            id: hotkeyText
            visible: tip.hotkey !== ""
            color: Config.subheadColor
            font.pixelSize: 12
            text: tip.hotkey
        }
    }
    background: Rectangle {
        radius: 3
        color: Config.borderBackgroundColor
        border.color: Config.borderLineColor
    }
}
