import QtQuick 2.15
import QtQuick.Controls 2.15
import "../config"

// A tooltip beside its parent: `direction` 0 above, 1 below, 2 left, 3 right,
// with an optional hotkey after the text. With `autoSetIsShow` it follows the
// parent's `hovered` (buttons of the kit have one).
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
    x: direction === 2 ? -width - 4 : direction === 3 ? parent.width + 4 : (parent.width - width) / 2
    y: direction === 0 ? -height - 4 : direction === 1 ? parent.height + 4 : (parent.height - height) / 2
    contentItem: Row {
        spacing: 8
        Text {
            color: Config.textColor
            font.pixelSize: 12
            text: tip.showText
        }
        Text {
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
