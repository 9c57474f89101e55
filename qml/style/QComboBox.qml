import QtQuick 2.15
import QtQuick.Controls 2.15
import "../config"

// A drop-down list over a model of {showText, cost}. `activated` reports the
// user's choices only; with `autoSetCurrentIndex` off the list keeps showing
// `confirmedIndex`, which the owner sets once the choice took effect (for
// choices that the meter must confirm first). The wheel
// changes the choice only with `wheelChanged`, so scrolling a panel does not
// change settings by accident.
ComboBox {
    id: control
    property int rowHeight: 26
    property int popupMaxHeight: 260
    property bool showArrows: true
    property bool autoSetCurrentIndex: true
    property bool wheelChanged: false
    property bool isError: false
    property int maxTextWidth: 0
    readonly property var currentModelChildren: model && currentIndex >= 0 && currentIndex < count
                                                ? (Array.isArray(model) ? model[currentIndex] : model.get(currentIndex))
                                                : null
    property int confirmedIndex: 0

    implicitHeight: rowHeight
    implicitWidth: 110
    textRole: "showText"
    valueRole: "cost"
    font.pixelSize: 12
    wheelEnabled: wheelChanged

    onActivated: if (!autoSetCurrentIndex) currentIndex = confirmedIndex

    // A language switch evaluates a translated model again, and a new model
    // starts at its first entry: a model whose entries carry the same values
    // as the one it replaces is the same list in other words, and keeps the
    // selection.
    property int heldIndex: -1
    property var heldValues: []
    property var entryValues: []
    function valuesOfModel() {
        var values = []
        for (var i = 0; i < count; ++i) {
            var entry = Array.isArray(model) ? model[i] : (model && model.get ? model.get(i) : undefined)
            values.push(entry !== undefined && entry !== null && entry.cost !== undefined ? entry.cost : entryText(i))
        }
        return values
    }
    onDelegateModelChanged: {
        heldIndex = currentIndex
        heldValues = entryValues
    }
    onModelChanged: {
        var values = valuesOfModel()
        if (heldIndex >= 0 && heldIndex < count && currentIndex !== heldIndex
                && JSON.stringify(values) === JSON.stringify(heldValues))
            currentIndex = heldIndex
        entryValues = values
    }
    Component.onCompleted: entryValues = valuesOfModel()
    onConfirmedIndexChanged: if (!autoSetCurrentIndex) currentIndex = confirmedIndex

    contentItem: Text {
        leftPadding: 8
        rightPadding: control.showArrows ? 22 : 8
        text: control.displayText
        font: control.font
        color: control.enabled ? Config.textColor : Config.textDisabledColor
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    indicator: Text {
        visible: control.showArrows
        x: control.width - width - 8
        anchors.verticalCenter: parent.verticalCenter
        color: Config.subheadColor
        font.pixelSize: 9
        text: control.popup.visible ? "\u25b2" : "\u25bc"
    }
    background: Rectangle {
        radius: 3
        color: control.hovered ? Config.mouseEnterColor : Config.borderBackgroundColor
        border.color: control.isError ? "#e73131" : (control.activeFocus ? Config.mouseCheckColor : Config.borderLineColor)
    }
    // The open list is as wide as its widest entry, so no entry is cut
    // short in either language.
    readonly property int rowPadding: 8
    readonly property real popupWidth: Math.max(control.width, control.maxTextWidth, widestEntry)
    property real widestEntry: 0
    function entryText(i) {
        var entry = Array.isArray(model) ? model[i] : (model && model.get ? model.get(i) : undefined)
        return entry !== undefined && entry !== null && entry.showText !== undefined ? String(entry.showText)
                                                                                     : String(entry)
    }
    function measureEntries() {
        var widest = 0
        for (var i = 0; i < count; ++i)
            widest = Math.max(widest, Math.ceil(entryMetrics.advanceWidth(entryText(i))))
        widestEntry = widest > 0 ? widest + 2 * rowPadding + 2 : 0
    }
    FontMetrics { id: entryMetrics; font: control.font }

    delegate: ItemDelegate {
        width: control.popup.availableWidth
        // The style's own padding is taller than the window's short rows and
        // left their text no room at all.
        height: Math.max(control.rowHeight, Math.ceil(entryMetrics.height))
        topPadding: 0
        bottomPadding: 0
        leftPadding: control.rowPadding
        rightPadding: control.rowPadding
        highlighted: control.highlightedIndex === index
        contentItem: Text {
            text: modelData !== undefined && modelData.showText !== undefined ? modelData.showText
                  : (model.showText !== undefined ? model.showText : modelData)
            color: index === control.currentIndex ? Config.mouseCheckColor : Config.textColor
            font: control.font
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle { color: highlighted ? Config.mouseEnterColor : "transparent" }
    }
    popup: Popup {
        y: control.height
        width: control.popupWidth
        onAboutToShow: control.measureEntries()
        implicitHeight: Math.min(contentItem.implicitHeight + 2, control.popupMaxHeight)
        padding: 1
        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: control.popup.visible ? control.delegateModel : null
            currentIndex: control.highlightedIndex
            ScrollIndicator.vertical: ScrollIndicator {}
        }
        background: Rectangle { color: Config.borderBackgroundColor; border.color: Config.borderLineColor }
    }
}
