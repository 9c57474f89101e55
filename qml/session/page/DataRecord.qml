import QtQuick 2.15
import kvq.qml.Controls 1.0
import "../../config"
import "../../style"
import "../../config/paths.js" as Paths

// The data record page: a tool row (menu, upload rate, channel buttons,
// start/stop, acquisition time and points) over the waveform and, on the
// main instance, the overview strip. The PD page holds a second instance
// that draws the same store without strip, statistics or screenshots.
Item {
    id: page
    // The session controller or a stand-in (getSetUploadSPS,
    // reStartWaveFormDataUp, autoSave, sendWaveformDataSPS).
    property var controller: null
    property bool isMain: false
    property alias hasUpdate: waveform.hasUpdate
    property alias view: waveform
    property string tipTimeValue: ""
    property string tipPointValue: ""
    property bool tipOffline: false
    property bool subChart: false
    property bool measure: false
    property bool extremaVisible: Setting.waveformExtremaVisible
    property bool isExport: true
    // The decoded PD messages above the traces (a MessageLaneSource or null),
    // and the user's switch for them: the lane shows while both are on and
    // the capture has messages.
    property var laneSource: null
    property bool laneOn: true
    // Whether the window's progress overlay shows (a file job runs).
    property bool busy: false
    readonly property var rates: [2, 4, 20, 50, 200, 500, 1000]
    // The rate the meter reported when it is none of the list: shown as it is.
    property int otherRate: 0
    // The keys of the page's actions, as their tool tips and menu entries
    // show them. They act on the page on screen, whichever control has the
    // focus, but not while the window shows a dialog; a text field keeps the
    // keys it uses itself (Ctrl+Z undoes the typing there).
    readonly property var hotkeys: ({ run: "Ctrl+R", save: "Ctrl+S", open: "Ctrl+O", screenshot: "Ctrl+P",
                                      zoomIn: "Ctrl++", zoomOut: "Ctrl+-", zoomFit: "Ctrl+0", zoomBack: "Ctrl+Z" })
    property bool shortcutsEnabled: true
    readonly property bool keysLive: shortcutsEnabled && hasUpdate

    signal settings()
    signal openDropped(string url)
    signal error(string message)

    function rateModel() {
        var m = []
        for (var i = 0; i < rates.length; ++i)
            m.push({ showText: rates[i] + " SPS", cost: rates[i] })
        if (otherRate > 0)
            m.push({ showText: otherRate + " SPS", cost: otherRate })
        return m
    }
    // The meter's rate, shown without sending it back.
    function showRate(sps) {
        var i = rates.indexOf(sps)
        otherRate = i < 0 ? sps : 0
        rateBox.currentIndex = i < 0 ? rates.length : i
    }
    function restart() {
        if (!controller)
            return
        if (Config.isRunWaveForm) {
            Config.isRunWaveForm = false
            if (controller.reStartWaveFormDataUp(1))
                Config.isRunWaveForm = true
        } else {
            Config.isRunWaveForm = true
            if (!controller.reStartWaveFormDataUp(0))
                Config.isRunWaveForm = false
        }
    }
    function zoom(name) {
        if (name === "zoomIn")
            waveform.wheelChanged(false)
        else if (name === "zoomOut")
            waveform.wheelChanged(true)
        else if (name === "zoomFit")
            waveform.zoomToFit()
        else if (name === "zoomBack")
            waveform.zoomBack()
    }
    // Start or stop, as the run button does (not while it is disabled).
    function toggleRun() {
        if (!runButton.enabled)
            return
        if (Config.isRunWaveForm)
            Signal.stopWaveForm()
        else
            Signal.runWaveForm()
    }
    function applySettings() {
        waveform.setMeasurementType(Setting.measurementType)
    }
    // Redraws with the controller's axis rules once they changed.
    function refresh() { waveform.waveformDataUpdate() }
    // The first .csv among dropped files, or "".
    function firstCsv(urls) { return Paths.firstWithSuffix(urls, [".csv"]) }
    function menuEntries() {
        var icon = function (name) { return "qrc:/resource/icon/" + name + ".png" }
        return [
            { text: qsTr("显示副图"), param: "subChart", checked: subChart, icon: icon("auxiliaryChart") },
            { text: qsTr("参数测量"), param: "measure", checked: measure, icon: icon("measure") },
            { text: qsTr("极值标记"), param: "extrema", checked: extremaVisible, icon: icon("minMax") },
            { text: qsTr("PD 消息通道"), param: "lane", checked: laneOn, icon: icon("screening") },
            { text: qsTr("设置参数"), param: "settings", icon: icon("set") },
            { text: qsTr("重新开始"), param: "restart", icon: icon("restart") },
            { text: qsTr("清空数据"), param: "clear", icon: icon("clear") },
            { text: qsTr("自动保存"), param: "autoSave", checked: Setting.autoSave, icon: icon("autoSave") },
            { text: qsTr("断线续录"), param: "reconnect", checked: Setting.reconnect, icon: icon("reconnect") },
            { text: qsTr("能量容量清零"), param: "resetCounters", icon: icon("resetCounters") },
            { text: qsTr("保存数据"), param: "save", enabled: !Config.isRunWaveForm, icon: icon("save"),
              hotkey: isMain ? hotkeys.save : "" },
            { text: qsTr("保存光标区间数据"), param: "saveSpan", enabled: !Config.isRunWaveForm && measure, icon: icon("save") },
            { text: qsTr("导出 sigrok 会话"), param: "exportSigrok", enabled: !Config.isRunWaveForm, icon: icon("export") },
            { text: qsTr("加载数据"), param: "load", enabled: !Config.isRunWaveForm, icon: icon("load"),
              hotkey: isMain ? hotkeys.open : "" },
            { text: qsTr("保存截图"), param: "screenshot", enabled: isMain, icon: icon("screenshot"),
              hotkey: isMain ? hotkeys.screenshot : "" }
        ]
    }
    function menuChosen(param) {
        if (param === "subChart") {
            Signal.setAuxiliaryChart(!subChart)
        } else if (param === "measure") {
            measure = !measure
            waveform.cursorsShow = measure
        } else if (param === "extrema") {
            Setting.waveformExtremaVisible = !extremaVisible
            Setting.save()
        } else if (param === "lane") {
            laneOn = !laneOn
        } else if (param === "settings") {
            settings()
        } else if (param === "restart") {
            restart()
        } else if (param === "clear") {
            Signal.clearWaveform()
        } else if (param === "autoSave") {
            Setting.autoSave = !Setting.autoSave
            if (controller)
                controller.autoSave = Setting.autoSave
            Setting.save()
        } else if (param === "reconnect") {
            Setting.reconnect = !Setting.reconnect
            if (controller)
                controller.reconnect = Setting.reconnect
            Setting.save()
        } else if (param === "resetCounters") {
            if (controller)
                controller.resetCounters()
        } else if (param === "save") {
            if (!Config.isRunWaveForm)
                Signal.saveWaveFormData()
        } else if (param === "saveSpan") {
            var span = waveform.cursorSpan()
            if (!Config.isRunWaveForm && span.length === 2)
                Signal.saveWaveFormSpan(span[0], span[1])
        } else if (param === "exportSigrok") {
            if (!Config.isRunWaveForm)
                Signal.exportWaveFormSigrok()
        } else if (param === "load") {
            if (!Config.isRunWaveForm)
                Signal.openWaveFormData()
        } else if (param === "screenshot") {
            Signal.saveScreenshot(0, "")
        }
    }

    // Starting, the files and the screenshot belong to the main instance;
    // both instances zoom their own view.
    Shortcut {
        sequence: page.hotkeys.run
        enabled: page.keysLive && page.isMain
        onActivated: page.toggleRun()
    }
    Shortcut {
        sequence: page.hotkeys.save
        enabled: page.keysLive && page.isMain
        onActivated: page.menuChosen("save")
    }
    Shortcut {
        sequence: page.hotkeys.open
        enabled: page.keysLive && page.isMain
        onActivated: page.menuChosen("load")
    }
    Shortcut {
        sequence: page.hotkeys.screenshot
        enabled: page.keysLive && page.isMain
        onActivated: page.menuChosen("screenshot")
    }
    Shortcut {
        // "=" is the "+" key without Shift.
        sequences: [page.hotkeys.zoomIn, "Ctrl+="]
        enabled: page.keysLive
        onActivated: page.zoom("zoomIn")
    }
    Shortcut {
        sequence: page.hotkeys.zoomOut
        enabled: page.keysLive
        onActivated: page.zoom("zoomOut")
    }
    Shortcut {
        sequence: page.hotkeys.zoomFit
        enabled: page.keysLive
        onActivated: page.zoom("zoomFit")
    }
    Shortcut {
        sequence: page.hotkeys.zoomBack
        enabled: page.keysLive
        onActivated: page.zoom("zoomBack")
    }

    Connections {
        target: page.controller
        ignoreUnknownSignals: true
        function onSendWaveformDataSPS(sps) {
            page.showRate(parseInt(sps))
            // The first rate after a connection starts (or clears) the recording.
            if (page.isMain && Config.connectFirstMethod && !page.busy) {
                if (Setting.autoCollect)
                    Signal.runWaveForm()
                else
                    Signal.clearWaveform()
                Config.connectFirstMethod = false
            }
        }
    }
    Connections {
        target: Signal
        function onSetWaveFormDataShow(index, show) {
            if (Config.init)
                return
            waveform.waveformDataUpdate()
        }
        function onSetAuxiliaryChart(on) { page.subChart = on }
        function onSaveScreenshot(state, path) {
            if (page.isMain && state === 1 && !waveform.saveScreenshot(path))
                page.error(qsTr("保存文件失败。"))
        }
        function onClearWaveform() { waveform.dataClear() }
        function onJumpWaveformExtremum(name, scope, findMax) { waveform.jumpToExtremum(name, scope, findMax) }
    }
    Connections {
        target: Setting
        function onMeasurementTypeChanged() { waveform.setMeasurementType(Setting.measurementType) }
    }

    // The statistics of the open section (main instance only): whenever the
    // view says they may read differently, which it does from a timer of its
    // own at most once a second and not at all while nothing changes (a Qt
    // Quick timer would run on the animation clock and keep the window
    // drawing), and when another section opens.
    function statisticsChanged() {
        if (isMain)
            pollStatistics()
    }
    Connections {
        target: Config
        function onStatisicSelectIndexChanged() { page.statisticsChanged() }
    }
    function pollStatistics() {
        var keys = ["voltage", "electric", "power"]
        var i = Config.statisicSelectIndex
        if (i < 0 || i > 2)
            return
        var names = ["Voltage", "Electric", "Power"]
        Signal.windowStatistics(keys[i], waveform["get" + names[i] + "WindowStatistics"]())
        Signal.cursorsStatistics(keys[i], waveform["get" + names[i] + "CursorsStatistics"]())
    }

    Rectangle {
        id: upper
        anchors { left: parent.left; right: parent.right; top: parent.top; bottom: lower.visible ? lower.top : parent.bottom
                  bottomMargin: lower.visible ? 5 : 0 }
        color: Config.backgroundColor
        radius: 4
        border.color: Config.borderLineColor

        Item {
            id: toolRow
            anchors { left: parent.left; right: parent.right; top: parent.top; leftMargin: 10; rightMargin: 10 }
            height: 42
            property bool autoCollapseArmed: true
            onWidthChanged: {
                if (width < 922 && autoCollapseArmed) {
                    autoCollapseArmed = false
                    page.isExport = false
                } else if (width >= 922) {
                    autoCollapseArmed = true
                }
            }
            Row {
                id: rowLeft
                anchors.verticalCenter: parent.verticalCenter
                height: 39
                spacing: 6
                QImageButton {
                    objectName: "menuButton"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 32
                    height: 32
                    imageWidth: 18
                    imageHeight: 18
                    imageSource: "qrc:/resource/icon/set.png"
                    backgroundColor: "#1b1e25"
                    onClicked: menu.open()
                    QMenuPopup {
                        id: menu
                        objectName: "pageMenu"
                        menuData: page.menuEntries()
                        onSelect: page.menuChosen(param)
                    }
                }
                QComboBox {
                    id: rateBox
                    objectName: "rateBox"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 84
                    height: 22
                    rowHeight: 22
                    font.pixelSize: 11
                    model: page.rateModel()
                    enabled: Config.isConnectDevice && !Config.isRunProtocol
                    // Only the user's own choices of the list reach the meter.
                    onActivated: {
                        if (index < page.rates.length && page.controller)
                            page.controller.getSetUploadSPS(index)
                    }
                }
                Repeater {
                    model: Config.infoText
                    delegate: QTextButton {
                        objectName: "qcb_" + Config.nameText[index]
                        readonly property bool shown: index < 3 || page.isExport
                        anchors.verticalCenter: parent.verticalCenter
                        width: shown ? 50 : 0
                        height: 20
                        visible: width > 0
                        opacity: shown ? 1 : 0
                        Behavior on width { NumberAnimation { duration: 300 } }
                        Behavior on opacity { NumberAnimation { duration: 300 } }
                        text: modelData
                        textFontSize: 10
                        isElide: true
                        leftPadding: 2
                        rightPadding: 2
                        readonly property bool checkedNow: Config.infoCheck[index] === true
                        textColor: checkedNow && Setting.infoColor.length === 10 ? Setting.infoColor[index]
                                                                                 : Config.textDisabledColor
                        textEnterColor: textColor
                        Behavior on textColor { ColorAnimation { duration: 100 } }
                        backgroundColor: "#121315"
                        backgroundEnterColor: Config.mouseEnterColor
                        onClicked: Signal.setWaveFormDataShow(index, !checkedNow)
                    }
                }
                QImageButton {
                    objectName: "collapseButton"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 10
                    height: 20
                    imageWidth: 10
                    imageHeight: 14
                    imageSource: "qrc:/resource/icon/export.png"
                    rotation: page.isExport ? 0 : 180
                    onClicked: page.isExport = !page.isExport
                }
                QImageButton {
                    id: runButton
                    objectName: "runButton"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 30
                    height: 30
                    imageWidth: 24
                    imageHeight: 24
                    enabled: Config.isRunWaveForm || (Config.isConnectDevice && !Config.isBoot)
                    imageSource: Config.isRunWaveForm ? "qrc:/resource/icon/waveformStop.png"
                                                      : "qrc:/resource/icon/waveformStart.png"
                    onClicked: page.toggleRun()
                    QToolTip {
                        objectName: "tip"
                        showText: Config.isRunWaveForm ? qsTr("停止") : qsTr("开始")
                        hotkey: page.isMain ? page.hotkeys.run : ""
                        direction: 1
                    }
                }
                // The view's zoom: in, out, the whole recording, and back to
                // the view before the last zoom.
                Repeater {
                    model: [{ name: "zoomIn", text: qsTr("放大") },
                            { name: "zoomOut", text: qsTr("缩小") },
                            { name: "zoomFit", text: qsTr("显示全部数据") },
                            { name: "zoomBack", text: qsTr("恢复上次缩放") }]
                    delegate: QImageButton {
                        objectName: modelData.name + "Button"
                        anchors.verticalCenter: parent.verticalCenter
                        width: 24
                        height: 24
                        imageWidth: 16
                        imageHeight: 16
                        imageSource: "qrc:/resource/icon/" + modelData.name + ".png"
                        enabled: modelData.name !== "zoomBack" || waveform.canZoomBack
                        opacity: enabled ? 1 : 0.4
                        onClicked: page.zoom(modelData.name)
                        QToolTip {
                            objectName: "tip"
                            showText: modelData.text
                            hotkey: page.hotkeys[modelData.name]
                            direction: 1
                        }
                    }
                }
            }
            Column {
                anchors { right: parent.right; verticalCenter: parent.verticalCenter; left: rowLeft.right; leftMargin: 8 }
                QText {
                    width: parent.width
                    horizontalAlignment: Text.AlignRight
                    elide: Text.ElideLeft
                    color: "#FDFF7E"
                    font.pixelSize: 10
                    text: qsTr("采集时间:") + page.tipTimeValue
                }
                QText {
                    objectName: "pointsLabel"
                    width: parent.width
                    horizontalAlignment: Text.AlignRight
                    elide: Text.ElideLeft
                    color: "#FDFF7E"
                    font.pixelSize: 10
                    text: qsTr("点数:") + page.tipPointValue + (page.tipOffline ? "(" + qsTr("离线数据") + ")" : "")
                }
            }
        }

        MessageLane {
            id: lane
            objectName: "messageLane"
            readonly property bool shown: page.laneOn && source !== null && hasMarks
            // Its plot lies over the view's: the same left edge and width.
            anchors { left: waveform.left; right: waveform.right; top: toolRow.bottom; topMargin: 4 }
            height: shown ? 24 : 0
            visible: shown
            view: waveform
            source: page.laneSource
        }
        WaveformView {
            id: waveform
            objectName: "waveformView"
            anchors { left: parent.left; right: parent.right; top: lane.visible ? lane.bottom : toolRow.bottom
                      bottom: parent.bottom; margins: 4; topMargin: lane.visible ? 0 : 4 }
            fillColor: Config.backgroundColor
            extremaVisible: page.extremaVisible
            auxiliaryChart: page.subChart
            showWithZero: Setting.showWithZero
            decimals: page.controller ? page.controller.decimals : 4
            Component.onCompleted: {
                if (page.isMain)
                    mainInit()
                page.applySettings()
            }
            onSetMouseMoveState: Signal.setCursor(move ? Qt.SizeHorCursor : Qt.ArrowCursor)
            onStatisticsChanged: page.statisticsChanged()
            onScreenshotSaved: Signal.logViewAppendLine("#3587fe", message)
            onSetTipText: {
                page.tipTimeValue = js.tValue !== undefined ? js.tValue : (js.t !== undefined ? js.t : "")
                page.tipPointValue = js.pValue !== undefined ? String(js.pValue) : (js.p !== undefined ? String(js.p) : "")
                page.tipOffline = js.offline === true
            }
        }
        // The hovered mark's message: below the lane, beside the mark, over
        // the traces and kept inside the chart.
        Rectangle {
            id: laneBox
            objectName: "laneHoverBox"
            visible: lane.visible && lane.hoverShown
            z: 5
            readonly property real wanted: Math.max(title.implicitWidth, detailText.implicitWidth, summary.implicitWidth) + 16
            width: Math.min(wanted, 440)
            height: boxColumn.implicitHeight + 10
            x: Math.max(lane.x, Math.min(lane.x + lane.hoverX + 8, waveform.x + waveform.width - width - 70))
            y: lane.y + lane.height + 2
            radius: 3
            color: "#e6101217"
            border.color: "#5a6170"
            Column {
                id: boxColumn
                anchors { left: parent.left; right: parent.right; top: parent.top; margins: 5; leftMargin: 8; rightMargin: 8 }
                spacing: 2
                Text {
                    id: title
                    width: parent.width
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                    color: "#f4f7fb"
                    font.pixelSize: 12
                    font.bold: true
                    text: lane.hoverTitle
                }
                Text {
                    id: detailText
                    width: parent.width
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                    color: "#b8c0cc"
                    font.pixelSize: 11
                    text: lane.hoverDetail
                }
                Text {
                    id: summary
                    visible: text !== ""
                    width: parent.width
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                    color: "#d8dde5"
                    font.pixelSize: 11
                    text: lane.hoverSummary
                }
            }
        }
        DropArea {
            anchors.fill: waveform
            onDropped: {
                if (!drop.hasUrls)
                    return
                var url = page.firstCsv(drop.urls)
                if (url === "")
                    page.error(qsTr("包含未识别的文件格式，请重新选择文件。"))
                else
                    page.openDropped(url)
                drop.accept()
            }
        }
    }

    Rectangle {
        id: lower
        visible: page.isMain
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: 68
        color: Config.backgroundColor
        radius: 4
        border.color: Config.borderLineColor
        WaveformScrollBar {
            id: strip
            objectName: "scrollBar"
            anchors { fill: parent; margins: 1 }
            view: page.isMain ? waveform : null
            fillColor: Config.backgroundColor
            onMoveShowStart: waveform.setShowStart(showStart)
            onSetShowRange: waveform.setShowRange(showStart, showEnd)
            onWheelChanged: waveform.wheelChanged(up)
        }
    }
}
