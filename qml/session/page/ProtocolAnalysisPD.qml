import QtQuick 2.15
import "../../config"
import "../../style"
import "../../config/paths.js" as Paths

// The PD analysis page: the message table with its tools (import, save,
// clear, GOOD CRC filter, report, start/stop) and its own scroll strip, a splitter,
// and below it the selected message's detail or the waveform.
Item {
    id: page
    // The DecodeTableModel and the session controller, or stand-ins.
    property var tableModel: null
    property var controller: null
    // The NegotiationListModel of the negotiations tab, or a stand-in.
    property var negotiationModel: null
    // The ReportAction (busy) or a stand-in; the report button asks for a
    // file through reportRequested.
    property var reporter: null
    // Whether the page is on screen (the chart draws only then).
    property bool shown: true
    property alias table: table
    property alias chart: chartSlot.data
    property int lowerHeight: 220
    property int lowerTab: 0
    // The count of rows in the source list, "N/A" when none.
    property string countText: "N/A"
    // The strip: where the view is in the whole list, and how much it shows.
    property real position: 0
    property real size: 1

    signal openDropped(string url)
    // A recording dropped on the chart tab: it opens as on the data record page.
    signal openRecordDropped(string url)
    signal error(string message)
    signal reportRequested()

    // The first capture among dropped files, or "".
    function firstProtocolFile(urls) { return Paths.firstWithSuffix(urls, [".kvqcc", ".sr"]) }
    function resetStrip() { scrollTo(0) }
    // The view at `pos` of the whole list (0 … 1 − size).
    function scrollTo(pos) {
        position = Math.max(0, Math.min(pos, 1 - size))
        if (tableModel)
            table.contentY = tableModel.scrollPosition(position, table.view.height, table.rowHeight, position !== 0)
    }
    // Start or stop the capture; the page shows what the meter confirms.
    function toggleCapture() {
        if (!controller)
            return
        Config.isFile = false
        if (Config.isRunProtocol) {
            Config.isRunProtocol = false
            if (!controller.startProtocolParsing(0))
                Config.isRunProtocol = true
        } else {
            Config.isRunProtocol = true
            Signal.setDetail([])
            if (!controller.startProtocolParsing(1))
                Config.isRunProtocol = false
        }
    }
    function dataChanged() {
        if (!tableModel)
            return
        var n = tableModel.getShowCount()
        if (n === 0) {
            countText = "N/A"
            resetStrip()
        } else {
            countText = String(n)
        }
        if (tableModel.selectRow < 0 && tableModel.getCount() > 0 && n > 0)
            tableModel.selectRow = 0
        else if (tableModel.selectRow >= 0)
            Signal.setDetail(tableModel.getDetail(tableModel.selectRow))
        var rows = table.visibleRows
        size = n > 0 ? Math.min(rows / n, 1) : 1
        if (Config.isRunProtocol && !Config.isFile) {
            // A live capture follows the newest message unless the user holds the strip.
            if (!strip.pressed && n > 0) {
                position = Math.max(0, (n - rows) / n)
                table.contentY = tableModel.scrollPosition(position, table.view.height, table.rowHeight, true)
            }
        } else if (n > 0) {
            position = Math.max(0, Math.min(1 - size, (tableModel.getShowFirst() + table.contentY / table.rowHeight) / n))
        }
    }

    Connections {
        target: page.tableModel
        ignoreUnknownSignals: true
        function onDataCountChanged() { page.dataChanged() }
        function onSelectRowChanged() {
            if (page.tableModel.selectRow >= 0)
                Signal.setDetail(page.tableModel.getDetail(page.tableModel.selectRow))
        }
        // A newer analysis: the shown detail's timings may have changed.
        function onTimingReportChanged() {
            if (page.tableModel.selectRow >= 0)
                Signal.setDetail(page.tableModel.getDetail(page.tableModel.selectRow))
        }
    }
    Connections {
        target: Signal
        function onAnalysisDelete() {
            if (page.tableModel)
                page.tableModel.selectRow = -1
            page.resetStrip()
        }
    }

    Rectangle {
        id: tableArea
        anchors { left: parent.left; right: parent.right; top: parent.top; bottom: splitter.top }
        color: Config.borderBackgroundColor
        radius: 4
        border.color: Config.lineDisableColor

        Row {
            id: tools
            anchors { right: parent.right; top: parent.top; margins: 4 }
            height: 26
            spacing: 5
            component Tool: QImageButton {
                property string tip: ""
                anchors.verticalCenter: parent.verticalCenter
                width: 18
                height: 18
                imageWidth: 12
                imageHeight: 12
                backgroundMouseEnterColor: "#1b1e25"
                backgroundPressedColor: "#1b1e25"
                QToolTip { showText: parent.tip; direction: 1 }
            }
            Tool {
                objectName: "importButton"
                enabled: !Config.isRunProtocol
                imageSource: "qrc:/resource/icon/import.png"
                imageDisableSource: "qrc:/resource/icon/import_disable.png"
                tip: qsTr("导入表格数据")
                onClicked: Signal.openProtocolData()
            }
            Tool {
                objectName: "saveButton"
                enabled: !Config.isRunProtocol
                imageSource: "qrc:/resource/icon/save2.png"
                imageDisableSource: "qrc:/resource/icon/save2_disable.png"
                tip: qsTr("保存表格数据")
                onClicked: Signal.saveProtocolData()
            }
            Tool {
                objectName: "clearButton"
                imageSource: "qrc:/resource/icon/delete.png"
                tip: qsTr("清空表格")
                onClicked: {
                    Signal.analysisDelete()
                    Signal.setDetail([])
                }
            }
            Tool {
                id: filterButton
                objectName: "filterButton"
                property bool on: page.tableModel ? page.tableModel.getShowScreen() : false
                isChecked: on
                backgroundPressedColor: Config.mouseCheckColor
                imageSource: on ? "qrc:/resource/icon/screeningCheck.png" : "qrc:/resource/icon/screening.png"
                tip: on ? qsTr("已过滤 GOOD CRC") : qsTr("过滤 GOOD CRC")
                onClicked: {
                    page.resetStrip()
                    if (page.tableModel)
                        page.tableModel.setShowScreen(!on)
                }
                Connections {
                    target: page.tableModel
                    ignoreUnknownSignals: true
                    function onShowScreenChanged() { filterButton.on = page.tableModel.getShowScreen() }
                    function onBusyChanged() { if (!page.tableModel.busy) page.dataChanged() }
                }
            }
            Tool {
                objectName: "reportButton"
                enabled: page.reporter !== null && !page.reporter.busy
                opacity: enabled ? 1 : 0.4
                imageSource: "qrc:/resource/icon/report.png"
                tip: qsTr("生成报告")
                onClicked: page.reportRequested()
            }
            Tool {
                objectName: "captureButton"
                imageSource: Config.isRunProtocol ? "qrc:/resource/icon/analysisStop.png" : "qrc:/resource/icon/analysisStart.png"
                imageDisableSource: Config.isRunProtocol ? "qrc:/resource/icon/analysisStop_disable.png"
                                                         : "qrc:/resource/icon/analysisStart_disable.png"
                tip: Config.isRunProtocol ? qsTr("停止采集") : qsTr("开始采集")
                onClicked: page.toggleCapture()
            }
        }

        // Types, SOP*, role, search and expression: the rows the table shows.
        PdFilterBar {
            id: filterBar
            objectName: "filterBar"
            anchors { left: parent.left; right: tools.left; top: parent.top; margins: 4; rightMargin: 12 }
            model: page.tableModel
        }
        DecodeDataTableView {
            id: table
            objectName: "decodeTable"
            anchors { left: parent.left; right: stripArea.left; top: filterBar.bottom; bottom: parent.bottom; margins: 4 }
            model: page.tableModel
        }
        // The filtered list is rebuilt off the GUI thread; meanwhile the table says so.
        Rectangle {
            objectName: "busyCover"
            anchors.fill: table
            visible: page.tableModel !== null && page.tableModel.busy === true
            color: "#80252933"
            QText {
                anchors.centerIn: parent
                color: Config.subheadColor
                text: qsTr("正在过滤…")
            }
            MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons; onWheel: wheel.accepted = true }
        }
        Item {
            id: stripArea
            anchors { right: parent.right; top: table.top; bottom: table.bottom; rightMargin: 2 }
            width: 9
            Image {
                id: upArrow
                anchors { top: parent.top; horizontalCenter: parent.horizontalCenter }
                source: "qrc:/resource/icon/rollTriangle.png"
                MouseArea { anchors.fill: parent; anchors.margins: -2; onClicked: page.scrollTo(page.position - 0.1) }
            }
            Image {
                id: downArrow
                anchors { bottom: parent.bottom; horizontalCenter: parent.horizontalCenter }
                rotation: 180
                source: "qrc:/resource/icon/rollTriangle.png"
                MouseArea { anchors.fill: parent; anchors.margins: -2; onClicked: page.scrollTo(page.position + 0.1) }
            }
            QScrollBar {
                id: strip
                objectName: "strip"
                anchors { top: upArrow.bottom; bottom: downArrow.top; horizontalCenter: parent.horizontalCenter; margins: 2 }
                orientation: Qt.Vertical
                itemWidth: 4
                policy: QScrollBar.AlwaysOn
                size: page.size
                position: page.position
                onPositionChanged: if (pressed) page.scrollTo(position)
            }
        }
        DropArea {
            anchors.fill: parent
            onDropped: {
                if (!drop.hasUrls)
                    return
                var url = page.firstProtocolFile(drop.urls)
                if (url === "")
                    page.error(qsTr("包含未识别的文件格式，请重新选择文件。"))
                else
                    page.openDropped(url)
                drop.accept()
            }
        }
    }

    Rectangle {
        id: splitter
        objectName: "splitter"
        anchors { left: parent.left; right: parent.right; bottom: lower.top }
        height: 5
        color: splitArea.pressed ? Config.mouseCheckColor : "#61697E"
        opacity: splitArea.pressed ? 0.9 : 0.45
        MouseArea {
            id: splitArea
            anchors.fill: parent
            cursorShape: Qt.SplitVCursor
            property real pressY: 0
            property int startHeight: 0
            onPressed: { pressY = mapToItem(page, mouse.x, mouse.y).y; startHeight = page.lowerHeight }
            onPositionChanged: {
                var y = mapToItem(page, mouse.x, mouse.y).y
                page.lowerHeight = Math.max(220, Math.min(page.height - 100 - 5, startHeight - (y - pressY)))
            }
        }
    }

    Rectangle {
        id: lower
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: Math.max(220, Math.min(page.lowerHeight, page.height - 105))
        radius: 4
        color: Config.backgroundColor
        border.color: Config.borderLineColor
        Row {
            id: lowerTabs
            anchors { left: parent.left; top: parent.top; margins: 6 }
            spacing: 4
            Repeater {
                model: [qsTr("详情数据"), qsTr("图表数据"), qsTr("协商")]
                delegate: Text {
                    objectName: "lowerTab" + index
                    width: 100
                    height: 16
                    horizontalAlignment: Text.AlignHCenter
                    color: page.lowerTab === index ? Config.mouseCheckColor : Config.textColor
                    font.pixelSize: 12
                    text: modelData
                    MouseArea { anchors.fill: parent; onClicked: page.lowerTab = index }
                    // The negotiations tab shows from afar that something broke a limit.
                    Rectangle {
                        objectName: "violationBadge"
                        visible: index === 2 && negotiationList.violationCount > 0
                        anchors { left: parent.horizontalCenter; leftMargin: parent.contentWidth / 2 + 4; verticalCenter: parent.verticalCenter }
                        width: 7
                        height: 7
                        radius: 3.5
                        color: negotiationList.violationColor
                    }
                }
            }
        }
        ProtocolDetail {
            id: detail
            objectName: "protocolDetail"
            visible: page.lowerTab === 0
            anchors { left: parent.left; right: parent.right; top: lowerTabs.bottom; bottom: parent.bottom; margins: 4 }
        }
        NegotiationList {
            id: negotiationList
            objectName: "negotiationList"
            visible: page.lowerTab === 2
            anchors { left: parent.left; right: parent.right; top: lowerTabs.bottom; bottom: parent.bottom; margins: 4 }
            model: page.negotiationModel
            onChosen: if (page.negotiationModel && page.negotiationModel.choose) page.negotiationModel.choose(row)
        }
        Item {
            id: chartSlot
            objectName: "chartSlot"
            visible: page.lowerTab === 1
            anchors { left: parent.left; right: parent.right; top: lowerTabs.bottom; bottom: parent.bottom; margins: 4 }
            Connections {
                target: chartSlot.children.length > 0 ? chartSlot.children[0] : null
                ignoreUnknownSignals: true
                function onOpenDropped(url) { page.openRecordDropped(url) }
            }
        }
    }
}
