import QtQuick 2.15
import QtQuick.Controls 2.15
import "../../config"
import "../../style"

// The PD table's filter bar: message types (chosen by group), SOP*, role, a
// text search over name, note and raw bytes, and an expression over decoded
// values with its error under it; "shown / total" at its end. It hands every
// change to the table model, which filters off the GUI thread.
Item {
    id: bar
    // The DecodeTableModel, or a stand-in.
    property var model: null
    // The message names chosen; none: every type.
    property var types: []
    readonly property string countText: !model ? "" : (model.shownCount < 0 ? "…" : String(model.shownCount))
                                                      + " / " + model.totalCount
    readonly property string errorText: model && model.filterError ? model.filterError : ""

    implicitHeight: 26 + (errorText !== "" ? errorLine.implicitHeight + 2 : 0)

    function apply() {
        if (model)
            model.setFilter(types, sopBox.currentValue || "", roleBox.currentValue || "", searchField.showText,
                            expressionField.showText)
    }
    function setType(name, on) {
        var next = types.filter(function (t) { return t !== name })
        if (on)
            next.push(name)
        types = next
        apply()
    }
    function groupTitle(group) {
        return group === "control" ? qsTr("控制消息") : group === "data" ? qsTr("数据消息") : qsTr("扩展消息")
    }

    Row {
        id: line
        // What the two text fields share once the fixed parts have theirs.
        readonly property real textRoom: width - typeButton.width - sopBox.width - roleBox.width - countLabel.width
                                         - 5 * spacing
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 26
        spacing: 6
        clip: true

        // Looks like the drop-down lists beside it; its list holds check boxes.
        Rectangle {
            id: typeButton
            objectName: "typeButton"
            property alias text: typeLabel.text
            width: 110
            height: 26
            radius: 3
            color: typeArea.containsMouse ? Config.mouseEnterColor : Config.borderBackgroundColor
            border.color: typePopup.opened ? Config.mouseCheckColor : Config.borderLineColor
            Text {
                id: typeLabel
                anchors { left: parent.left; right: typeArrow.left; leftMargin: 8; verticalCenter: parent.verticalCenter }
                color: bar.types.length > 0 ? Config.mouseCheckColor : Config.textColor
                font.pixelSize: 12
                elide: Text.ElideRight
                text: bar.types.length === 0 ? qsTr("全部类型") : qsTr("类型 (%1)").arg(bar.types.length)
            }
            Text {
                id: typeArrow
                anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
                color: Config.subheadColor
                font.pixelSize: 9
                text: typePopup.opened ? "\u25b2" : "\u25bc"
            }
            MouseArea {
                id: typeArea
                anchors.fill: parent
                hoverEnabled: true
                onClicked: typePopup.opened ? typePopup.close() : typePopup.open()
            }
            Popup {
                id: typePopup
                objectName: "typePopup"
                y: parent.height + 2
                width: 4 * 186 + 2 * padding
                // Inside the window: a short window scrolls the list instead of cutting it off.
                margins: 4
                padding: 10
                implicitHeight: groups.implicitHeight + 2 * padding
                // A press on the button closes it through the button's own click.
                closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
                background: Rectangle { color: Config.borderBackgroundColor; border.color: Config.borderLineColor; radius: 3 }
                contentItem: Flickable {
                    clip: true
                    contentHeight: groups.implicitHeight
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollIndicator.vertical: ScrollIndicator {}
                    Column {
                        id: groups
                        width: typePopup.availableWidth
                        spacing: 6
                        Repeater {
                            model: bar.model ? bar.model.messageTypeGroups : []
                            delegate: Column {
                                spacing: 2
                                width: groups.width
                                Text {
                                    color: Config.subheadColor
                                    font.pixelSize: 12
                                    font.bold: true
                                    text: bar.groupTitle(modelData.group)
                                }
                                Flow {
                                    width: parent.width
                                    Repeater {
                                        model: modelData.names
                                        delegate: QCheckBox {
                                            objectName: "type_" + modelData
                                            width: 186
                                            autoCheck: false
                                            buttonText: modelData
                                            isCheck: bar.types.indexOf(modelData) >= 0
                                            onClicked: bar.setType(modelData, !isCheck)
                                        }
                                    }
                                }
                            }
                        }
                        QTextButton {
                            objectName: "clearTypes"
                            height: 24
                            width: 96
                            text: qsTr("全部类型")
                            onClicked: { bar.types = []; bar.apply() }
                        }
                    }
                }
            }
        }
        QComboBox {
            id: sopBox
            objectName: "sopBox"
            width: 104
            model: [{ showText: qsTr("全部 SOP*"), cost: "" }, { showText: "SOP", cost: "SOP" },
                    { showText: "SOP'", cost: "SOP'" }, { showText: "SOP''", cost: "SOP''" },
                    { showText: "SOP'_Debug", cost: "SOP'_Debug" }, { showText: "SOP''_Debug", cost: "SOP''_Debug" }]
            onActivated: bar.apply()
        }
        QComboBox {
            id: roleBox
            objectName: "roleBox"
            width: 96
            model: [{ showText: qsTr("全部角色"), cost: "" }, { showText: "SRC", cost: "SRC" },
                    { showText: "SNK", cost: "SNK" }, { showText: "DFP", cost: "DFP" },
                    { showText: "UFP", cost: "UFP" }, { showText: "CABLE", cost: "CABLE" }]
            onActivated: bar.apply()
        }
        QTextInput {
            id: searchField
            objectName: "searchField"
            width: Math.max(90, Math.min(190, line.textRoom * 0.4))
            isSearch: true
            noteText: qsTr("搜索名称、备注、原始数据")
            // Typing settles for a moment before the list is walked again.
            onShowTextChanged: searchPause.restart()
            onAccepted: { searchPause.stop(); bar.apply() }
            Timer { id: searchPause; interval: 300; onTriggered: bar.apply() }
        }
        QTextInput {
            id: expressionField
            objectName: "expressionField"
            width: Math.max(120, line.textRoom - searchField.width)
            noteText: qsTr("条件，如 voltage >= 15 V and pdo.type = PPS")
            border.color: bar.errorText !== "" ? "#e5484d" : (input.activeFocus ? Config.mouseCheckColor : Config.borderLineColor)
            onAccepted: bar.apply()
            input.onEditingFinished: bar.apply()
        }
        QText {
            id: countLabel
            objectName: "shownTotal"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(implicitWidth, 70)
            horizontalAlignment: Text.AlignRight
            color: Config.subheadColor
            text: bar.countText
        }
    }
    Text {
        id: errorLine
        objectName: "filterError"
        visible: bar.errorText !== ""
        anchors { left: line.left; leftMargin: expressionField.x; top: line.bottom; topMargin: 2; right: parent.right }
        color: "#e5484d"
        font.pixelSize: 11
        elide: Text.ElideRight
        text: bar.errorText
    }

}
