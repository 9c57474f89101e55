import QtQuick 2.15
import QtQuick.Controls 2.15
import "../config"

// The colour picker in a popup beside its button; `popupClose()` when it goes.
Popup {
    id: popup
    property alias isAlpha: picker.isAlpha
    property alias currentColor: picker.currentColor
    signal colorEdited(color color)
    signal popupClose()

    padding: 10
    onClosed: popupClose()
    contentItem: ColorPicker {
        id: picker
        onColorEdited: popup.colorEdited(color)
    }
    background: Rectangle {
        radius: 4
        color: Config.borderBackgroundColor
        border.color: Config.borderLineColor
    }
}
