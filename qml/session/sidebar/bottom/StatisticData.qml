import QtQuick 2.15
import "../../../config"
import "../../../style"

// Total, window and cursor statistics of voltage, current and power, one
// section open at a time. The open section is `Config.statisicSelectIndex`
// (−1 when all are closed), which the data record page polls the window and
// cursor figures for; the total figures are read here with each of those
// polls while their section is open.
Flickable {
    id: panel
    // The session controller or a stand-in (getVoltageStatistics,
    // getElectricStatistics, getPowerStatistics).
    property var controller: null
    // The open section on screen: none at first, while the index keeps 0 so
    // that the voltage figures are polled from the start.
    property int openIndex: -1
    readonly property var keys: ["voltage", "electric", "power"]
    readonly property var units: ["V", "A", "W"]

    clip: true
    contentHeight: sections.implicitHeight + 10
    boundsBehavior: Flickable.StopAtBounds

    function select(index) {
        openIndex = openIndex === index ? -1 : index
        Config.statisicSelectIndex = openIndex
    }

    Column {
        id: sections
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 5 }
        spacing: 2
        Repeater {
            model: [qsTr("电压"), qsTr("电流"), qsTr("功率")]
            delegate: Column {
                id: section
                readonly property int sectionIndex: index
                readonly property string key: panel.keys[index]
                readonly property bool open: panel.openIndex === index
                width: sections.width
                Rectangle {
                    objectName: "sectionHeader" + index
                    width: parent.width
                    height: 24
                    color: headerArea.containsMouse ? Config.mouseEnterColor : Config.borderBackgroundColor
                    QText {
                        anchors { left: parent.left; leftMargin: 8; verticalCenter: parent.verticalCenter }
                        text: modelData
                    }
                    QText {
                        anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
                        font.pixelSize: 9
                        color: Config.subheadColor
                        text: section.open ? "\u25b2" : "\u25bc"
                    }
                    MouseArea { id: headerArea; anchors.fill: parent; hoverEnabled: true; onClicked: panel.select(section.sectionIndex) }
                }
                Item {
                    width: parent.width
                    height: section.open ? blocks.implicitHeight + 6 : 0
                    clip: true
                    Behavior on height { NumberAnimation { duration: 100 } }
                    Column {
                        id: blocks
                        y: 4
                        width: parent.width
                        spacing: 5
                        Repeater {
                            model: [qsTr("总体统计"), qsTr("窗口统计"), qsTr("游标统计")]
                            delegate: Column {
                                id: block
                                objectName: section.key + "_block" + index
                                readonly property int scope: index
                                property var figures: ({})
                                width: blocks.width
                                spacing: 1
                                Rectangle { visible: index > 0; width: parent.width; height: 1; color: Config.borderLineColor }
                                QText { height: 20; color: Config.subheadColor; text: modelData }
                                Repeater {
                                    model: section.key === "voltage" ? ["average", "min", "max", "time", "vpp"]
                                                                     : ["average", "min", "max", "time"]
                                    delegate: Item {
                                        width: block.width
                                        height: 18
                                        QText {
                                            id: rowLabel
                                            width: 48
                                            height: parent.height
                                            text: ({ average: qsTr("平均："), min: qsTr("最小："), max: qsTr("最大："),
                                                     time: qsTr("时长："), vpp: "Vp-p：" })[modelData]
                                        }
                                        QText {
                                            objectName: "value_" + modelData
                                            anchors { left: rowLabel.right; right: jump.left; rightMargin: 4 }
                                            height: parent.height
                                            elide: Text.ElideRight
                                            textFormat: Text.PlainText
                                            readonly property var v: block.figures[modelData]
                                            text: (v === undefined ? "--" : String(v))
                                                  + (modelData === "time" ? "" : " " + panel.units[section.sectionIndex])
                                        }
                                        QImageButton {
                                            id: jump
                                            objectName: "jump_" + modelData
                                            visible: modelData === "min" || modelData === "max"
                                            anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                                            width: visible ? 14 : 0
                                            height: 14
                                            imageWidth: 12
                                            imageHeight: 12
                                            imageSource: "qrc:/resource/icon/jump.png"
                                            onClicked: Signal.jumpWaveformExtremum(section.key, block.scope, modelData === "max")
                                        }
                                    }
                                }
                                Connections {
                                    target: Signal
                                    enabled: block.scope > 0
                                    function onWindowStatistics(name, data) {
                                        if (block.scope === 1 && name === section.key)
                                            block.figures = data
                                    }
                                    function onCursorsStatistics(name, data) {
                                        if (block.scope === 2 && name === section.key)
                                            block.figures = data
                                    }
                                }
                                // The totals: once at creation, and with each poll of the
                                // open section (at most once a second, from the data record
                                // page; no running timer, which would keep the window drawing).
                                Connections {
                                    target: Signal
                                    enabled: block.scope === 0 && section.open
                                    function onWindowStatistics(name, data) {
                                        if (name === section.key)
                                            block.readTotals()
                                    }
                                }
                                function readTotals() {
                                    if (!panel.controller)
                                        return
                                    var getter = ["getVoltageStatistics", "getElectricStatistics",
                                                  "getPowerStatistics"][section.sectionIndex]
                                    if (typeof panel.controller[getter] === "function")
                                        figures = panel.controller[getter]()
                                }
                                Component.onCompleted: if (scope === 0) readTotals()
                            }
                        }
                    }
                }
            }
        }
    }
}
