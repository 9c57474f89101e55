import QtQuick 2.15
import "../config"
import "../style"

// The tool bar: the page buttons and the pause condition, the live VBUS,
// IBUS and power tiles, the secondary values (collapsible), the PD contract
// and the connection panel. It reads the values from the controller whenever
// the store reports new data. On a screen narrower than the window's
// minimum the tiles give up room first; only then does the bar scroll
// sideways, never overlapping its panels.
Rectangle {
    id: head
    // The session controller (getBasicInfo, sendWaveformDataChanged,
    // setStopTrig) and the window host (setDeviceConnect,
    // receiveDeviceCreanInfo; checkFwUpdate once firmware updates exist), or
    // stand-ins.
    property var controller: null
    property var host: null
    property var info: ({})
    property var device: null // the device information while connected
    property int page: 0
    property bool secondaryOpen: false

    // The bar's widths: the tiles share what the fixed panels leave and never
    // go below their floor widths, so the bar needs `neededWidth` as it is and
    // `openWidth` with the secondary values open (the window's minimum).
    readonly property int gap: 4
    readonly property int secondaryClosedWidth: 97
    readonly property int secondaryOpenWidth: 240
    readonly property int tilesLeast: voltageTile.floor + electricTile.floor + powerTile.floor
    readonly property int fixedWidth: pageColumn.width + secondaryBox.width + pdPanel.width + connection.width + 6 * gap
    readonly property int neededWidth: fixedWidth + tilesLeast
    readonly property int openWidth: neededWidth - secondaryBox.width + secondaryOpenWidth
    // What the tiles' values are (the controller says; without a meter they
    // cannot be live): "live", "stopped", "disconnected", "file", "offline".
    // Only live values are drawn as such.
    readonly property string valuesState: {
        var state = head.info.state
        if (state === "file" || state === "offline")
            return state
        if (head.device === null)
            return "disconnected"
        return state === undefined ? "live" : state
    }
    readonly property var stateTexts: ({ stopped: qsTr("已停止"), paused: qsTr("条件暂停"), disconnected: qsTr("未连接"), file: qsTr("文件"),
                                         offline: qsTr("离线数据") })
    // Each tile's share of the spare width; on a screen narrower than the
    // window's minimum it is negative and the tiles (their values drawn
    // smaller) give up room down to `tileSmallest` before the bar scrolls.
    readonly property int tileExtra: Math.floor((strip.width - neededWidth) / 3)
    readonly property int tileSmallest: 100

    height: 120
    color: "black"

    function valueOf(key, fallback) {
        var v = head.info[key]
        return v === undefined || v === "" ? fallback : v
    }
    function refresh() {
        if (!controller || Config.init)
            return
        var info = controller.getBasicInfo()
        // Without a meter the store's last samples are no reading: the tiles
        // go back to zero (a file or a record read back keeps its values).
        if (info.state === "disconnected") {
            for (var i = 0; i < Config.nameText.length; ++i)
                delete info[Config.nameText[i]]
        }
        head.info = info
    }

    // A reading per report of the store, in the frame that draws the new data.
    Connections {
        target: head.controller
        ignoreUnknownSignals: true
        function onSendWaveformDataChanged() { head.refresh() }
    }
    Connections {
        target: head.host
        ignoreUnknownSignals: true
        function onReceiveDeviceCreanInfo(port, json, connect) {
            head.device = connect ? json : null
            if (!connect)
                head.info = ({})
        }
    }
    // The page shown (0 data record, 1 PD analysis): PD analysis only with a
    // meter that supports it, and a meter without it cannot stay on its page.
    Connections {
        target: Signal
        function onMainViewChanged(index) { head.page = index === 1 && Config.supPtl ? 1 : 0 }
    }
    Connections {
        target: Config
        function onSupPtlChanged() { if (!Config.supPtl) head.page = 0 }
    }

    Flickable {
        id: strip
        anchors.fill: parent
        contentWidth: bar.width
        contentHeight: height
        interactive: contentWidth > width
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Row {
            id: bar
            height: parent.height
            spacing: head.gap

            // Page buttons above the pause condition.
            Column {
                id: pageColumn
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                Row {
                    spacing: 4
                    Repeater {
                        model: [qsTr("数据记录"), qsTr("PD协议分析")]
                        delegate: QTextButton {
                            objectName: "pageButton" + index
                            width: 71
                            height: 24
                            leftPadding: 2
                            rightPadding: 2
                            text: modelData
                            isElide: true
                            enabled: index === 0 || Config.supPtl
                            isChecked: head.page === index
                            onClicked: Signal.mainViewChanged(index)
                        }
                    }
                }
                StopCondition {
                    id: stopCondition
                    objectName: "stopCondition"
                    width: 146
                    controller: head.controller
                }
            }

            Tile { id: voltageTile; key: "voltage"; title: qsTr("电压（VBUS）"); unit: "V"; tint: "#069e45"; floor: 182 }
            Tile { id: electricTile; key: "electric"; title: qsTr("电流（IBUS）"); unit: "A"; tint: "#e43c65"; floor: 182 }
            Tile { id: powerTile; key: "power"; title: qsTr("功率（PWR）"); unit: "W"; tint: "#2880fe"; floor: 204 }

            // Secondary values: collapsed, the left-hand column (D+, D-, C1,
            // C2); opened, all of them, the tiles giving up the room (the
            // panels to its right are never covered).
            Item {
                id: secondaryBox
                width: secondaryPanel.width
                height: 88
                anchors.verticalCenter: parent.verticalCenter
                Rectangle {
                    id: secondaryPanel
                    objectName: "secondary"
                    width: head.secondaryOpen ? head.secondaryOpenWidth : head.secondaryClosedWidth
                    height: parent.height
                    radius: 4
                    color: "#121315"
                    border.color: head.secondaryOpen ? Config.borderLineColor : "transparent"
                    clip: true
                    Behavior on width { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }
                    Grid {
                        opacity: head.valuesState === "live" ? 1 : 0.5
                        anchors { left: parent.left; top: parent.top; margins: 7 }
                        flow: Grid.TopToBottom
                        rows: 4
                        columnSpacing: 8
                        rowSpacing: 3
                        // Left column first: the list alternates left and right entries.
                        Repeater {
                            model: [0, 2, 4, 6, 1, 3, 5]
                            delegate: Text {
                                readonly property var entry: Config.headShowList[modelData]
                                opacity: modelData % 2 === 0 || head.secondaryOpen ? 1 : 0
                                Behavior on opacity { NumberAnimation { duration: 200 } }
                                width: modelData % 2 ? 125 : 76
                                color: Config.subheadColor
                                font.pixelSize: 11
                                elide: Text.ElideRight
                                text: entry.i + ": " + head.valueOf(entry.n, "--") + " " + entry.u
                            }
                        }
                        // "°C": the interface font has no "℃" glyph.
                        Text {
                            objectName: "temperature"
                            width: 125
                            opacity: head.secondaryOpen ? 1 : 0
                            Behavior on opacity { NumberAnimation { duration: 200 } }
                            color: Config.subheadColor
                            font.pixelSize: 11
                            text: qsTr("温度：") + (head.valueOf("pdTemperature", "") === "" ? "N/A"
                                                                                      : head.info.pdTemperature + "°C")
                        }
                    }
                    Text {
                        objectName: "secondaryToggle"
                        anchors { right: parent.right; bottom: parent.bottom; margins: 4 }
                        width: 14
                        height: 14
                        horizontalAlignment: Text.AlignHCenter
                        color: toggleArea.containsMouse ? Config.textColor : Config.subheadColor
                        font.pixelSize: 11
                        text: head.secondaryOpen ? "\u25c0" : "\u25b6"
                        MouseArea {
                            id: toggleArea
                            anchors { fill: parent; margins: -4 }
                            hoverEnabled: true
                            onClicked: head.secondaryOpen = !head.secondaryOpen
                        }
                    }
                }
            }

            // The PD contract: protocol, source and voltage; power, position
            // and current beside them once one of them is known.
            Rectangle {
                id: pdPanel
                objectName: "pdPanel"
                readonly property bool more: head.valueOf("pdPower", "") !== "" || head.valueOf("pdPosition", "") !== ""
                                             || head.valueOf("pdCurrent", "") !== ""
                width: 138
                height: 88
                anchors.verticalCenter: parent.verticalCenter
                radius: 4
                color: "#121315"
                Column {
                    anchors { left: parent.left; top: parent.top; margins: 8 }
                    spacing: 4
                    Text {
                        objectName: "pdProtocol"
                        width: 122
                        elide: Text.ElideRight
                        color: Config.textColor
                        font.pixelSize: 20
                        textFormat: Text.PlainText
                        text: head.valueOf("pdProtocol", "Protocols")
                    }
                    Row {
                        spacing: 6
                        Repeater {
                            // Source and voltage always; power, position and current once known.
                            model: [["pdSource", "pdVoltage"], ["pdPower", "pdPosition", "pdCurrent"]]
                            delegate: Column {
                                visible: index === 0 || pdPanel.more
                                spacing: 2
                                Repeater {
                                    model: modelData
                                    delegate: Text {
                                        width: 58
                                        elide: Text.ElideRight
                                        color: modelData === "pdVoltage" ? Config.iceBlue : Config.subheadColor
                                        font.pixelSize: 12
                                        textFormat: Text.PlainText
                                        text: head.valueOf(modelData, "---NA---")
                                    }
                                }
                            }
                        }
                    }
                }
            }

            // The connection panel.
            Rectangle {
                id: connection
                objectName: "connection"
                readonly property bool boot: head.device !== null && head.device.isBoot === true
                width: 150
                height: 88
                anchors.verticalCenter: parent.verticalCenter
                radius: 4
                color: boot ? "#e9c447" : "#121315"
                Column {
                    visible: head.device !== null
                    anchors { left: parent.left; right: parent.right; top: parent.top; margins: 6 }
                    spacing: 1
                    Repeater {
                        model: head.device ? [[qsTr("设备型号"), head.device.model], [qsTr("固件版本"), head.device.version],
                                              [qsTr("硬件版本"), head.device.HVersion], [qsTr("序列号"), head.device.sn],
                                              [qsTr("设备状态"), head.device.isBoot ? "Boot" : qsTr("在线")]]
                                           : []
                        delegate: Item {
                            width: parent.width
                            height: 15
                            Text {
                                anchors { left: parent.left; right: parent.right; rightMargin: index === 1 || index === 4 ? 20 : 0
                                          verticalCenter: parent.verticalCenter }
                                elide: Text.ElideRight
                                color: connection.boot ? "black" : Config.subheadColor
                                font.pixelSize: 11
                                textFormat: Text.PlainText
                                text: modelData[0] + ": " + modelData[1]
                            }
                            QImageButton {
                                objectName: index === 1 ? "firmwareButton" : index === 4 ? "disconnectButton" : ""
                                visible: index === 4 || (index === 1 && head.host && typeof head.host.checkFwUpdate === "function")
                                anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                                width: 17
                                height: 15
                                imageWidth: 13
                                imageHeight: 13
                                imageSource: index === 1 ? "qrc:/resource/icon/firmware.png" : "qrc:/resource/icon/disconnect.png"
                                QToolTip { showText: index === 1 ? qsTr("固件升级") : qsTr("断开设备连接"); direction: 1 }
                                onClicked: {
                                    if (!head.host)
                                        return
                                    if (index === 1)
                                        head.host.checkFwUpdate()
                                    else
                                        head.host.setDeviceConnect(false)
                                }
                            }
                        }
                    }
                }
                QTextButton {
                    objectName: "connectButton"
                    visible: head.device === null
                    anchors { fill: parent; margins: 8 }
                    text: qsTr("连接设备")
                    textFontSize: 15
                    backgroundColor: Config.mouseCheckColor
                    backgroundEnterColor: Qt.lighter(Config.mouseCheckColor, 1.15)
                    onClicked: if (head.host) head.host.setDeviceConnect(true)
                }
            }
        }
    }
    QScrollBar {
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        orientation: Qt.Horizontal
        visible: strip.interactive
        size: strip.visibleArea.widthRatio
        position: strip.visibleArea.xPosition
        onPositionChanged: if (pressed) strip.contentX = position * strip.contentWidth
    }

    // A live value tile: at least `floor` wide in a window of at least its
    // minimum size; it takes its share of the bar's spare width, and its
    // value grows with it (up to what the tile's height holds).
    component Tile: Rectangle {
        id: tile
        property string key
        property string title
        property string unit
        property color tint
        property int floor
        readonly property string value: head.valueOf(key, "0.00000")
        readonly property bool live: head.valuesState === "live"
        // The current's direction beside the title while there is room, else
        // beside the unit.
        readonly property bool arrowOnTop: titleText.implicitWidth + 26 + arrow.implicitWidth <= width
        objectName: "tile_" + key
        width: Math.max(head.tileSmallest, floor + head.tileExtra)
        height: 88
        anchors.verticalCenter: parent.verticalCenter
        radius: 4
        color: "#121315"
        border.color: live ? Qt.darker(tint, 1.6) : Config.borderLineColor
        TextMetrics {
            id: baseMetrics
            font.family: "JetBrains Mono"
            font.weight: Font.DemiBold
            font.pixelSize: 32
            text: tile.value
        }
        // Values that are not live are dimmed and say what they are.
        Rectangle {
            objectName: "stateBadge"
            visible: !tile.live && width >= 30
            anchors { right: parent.right; top: parent.top; margins: 8 }
            width: Math.min(badgeText.implicitWidth + 10, tile.width - titleText.implicitWidth - 26)
            height: 18
            radius: 3
            color: Config.borderBackgroundColor
            Text {
                id: badgeText
                objectName: "stateText"
                anchors { fill: parent; leftMargin: 5; rightMargin: 5 }
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                color: Config.textColor
                font.pixelSize: 11
                text: head.stateTexts[head.valuesState] || ""
            }
        }
        Text {
            id: titleText
            objectName: "title"
            opacity: tile.live ? 1 : 0.5
            anchors { left: parent.left; top: parent.top; margins: 10 }
            color: tile.tint
            font.pixelSize: 13
            text: tile.title
        }
        Text {
            id: arrow
            objectName: "direction"
            visible: tile.key === "electric" && tile.live
            x: tile.arrowOnTop ? tile.width - 10 - width : unitText.x - width - 4
            y: tile.arrowOnTop ? 10 : unitText.y + (unitText.height - height) / 2
            color: tile.tint
            font.pixelSize: 13
            text: "\u2192"
            rotation: head.info.direction === true ? 180 : 0
        }
        Text {
            id: valueText
            objectName: "value"
            anchors { left: parent.left; bottom: parent.bottom; leftMargin: 10; bottomMargin: 8 }
            color: tile.live ? "white" : Config.textDisabledColor
            font.family: "JetBrains Mono"
            font.weight: Font.DemiBold
            // Larger with the tile's share of spare width; smaller, rather
            // than wider, for a value longer than the tile holds at 32 px (a
            // file's five decimals above 10 V), so the bar never moves.
            font.pixelSize: Math.max(12, Math.min(38, 32 + Math.floor(head.tileExtra / 20),
                                                  Math.floor(32 * (tile.width - 40 - (arrow.visible && !tile.arrowOnTop ? arrow.width + 4 : 0))
                                                             / Math.max(1, baseMetrics.advanceWidth))))
            text: tile.value
        }
        Text {
            id: unitText
            objectName: "unit"
            opacity: tile.live ? 1 : 0.5
            anchors { right: parent.right; bottom: parent.bottom; rightMargin: 10; bottomMargin: 12 }
            color: tile.tint
            font.pixelSize: 16
            text: tile.unit
        }
    }
}
