import QtQuick 2.15
import QtQuick.Window 2.15
import Qt.labs.platform 1.1 as Platform
import kvq.qml.App 1.0
import kvq.qml.Controls 1.0
import kvq.qml.Model 1.0
import "config"
import "config/styles.js" as Styles
import "config/files.js" as Files
import "popup"
import "session"
import "session/page"
import "style"
import "window"

// The main window: our own frame (title bar with the window buttons, the
// caption between them that moves the window, 4-pixel borders that resize
// it), the session with its tool bar, pages and panels, and the dialogs over
// them.
FramelessWindow {
    id: root
    // Wide enough for the tool bar with the secondary values open (frame,
    // session and bar margins: 12 pixels), in the language shown.
    minimumWidth: Math.max(1006, session.headTools.openWidth + 12)
    minimumHeight: 690
    // Hidden while starting: the loading window shows instead.
    visible: false
    color: "black"
    rootDir: tempDir

    onLanguageChanged: Config.language = root.language
    Component.onCompleted: {
        setAppName(appName)
        initLanguage()
        Config.language = root.language
        loadingWindow.show()
    }
    // The start-up: content loaded, the decoder checked (in the settings
    // timer below), then the host's bookkeeping and 1.5 s later the window.
    Connections {
        target: Signal
        function onShowInitText(state, text) {
            if (state !== 0)
                return
            root.initMethod()
            reveal.start()
        }
    }
    Timer {
        id: reveal
        interval: 1500
        onTriggered: {
            root.checkUpdateNow()
            Config.init = false
            loadingWindow.close()
            root.visible = true
            fadeIn.start()
            var runFile = root.getRunFilePath()
            if (runFile !== "") {
                root.openFile_(1, runFile)
                Signal.mainViewChanged(1)
            }
        }
    }
    NumberAnimation {
        id: fadeIn
        target: root
        property: "opacity"
        from: 0
        to: 1
        duration: 500
        easing.type: Easing.OutCubic
        onFinished: root.activateWindow()
    }
    LoadingWindow {
        id: loadingWindow
    }

    // Ctrl and Shift held, and Esc, for the whole window.
    ShortcutListener {
        id: shortcuts
        Component.onCompleted: {
            init(root)
            Enable = true
        }
        onKeyPress: {
            if (key === Qt.Key_Control)
                Config.isControlEnter = true
            else if (key === Qt.Key_Shift)
                Config.isShiftEnter = true
            else if (key === Qt.Key_Escape)
                Signal.escKeyPress()
        }
        onKeyRelease: {
            if (key === Qt.Key_Control)
                Config.isControlEnter = false
            else if (key === Qt.Key_Shift)
                Config.isShiftEnter = false
        }
        onFocusOut: {
            Config.isControlEnter = false
            Config.isShiftEnter = false
        }
    }
    Connections {
        target: Signal
        function onEscKeyPress() { setPopup.visible = false }
    }

    // The session controller comes from the core at start-up as the context
    // property "controller"; the pages' own "controller" properties, which
    // would name themselves, are bound to it under this name.
    readonly property QtObject sessionController: controller
    // The PD page's report maker, where start-up provides one.
    readonly property QtObject reportMaker: typeof reportAction !== "undefined" ? reportAction : null
    // A dialog over the window takes the keys: the pages' shortcuts wait.
    readonly property bool dialogShown: setPopup.visible || updatePopup.visible || firmwarePopup.visible
                                        || probeChooser.visible || errorBox.visible || progressOverlay.visible
                                        || exportOverlay.visible
    WindowMemory {
        id: windowMemory
        window: root
        session: session
        protocolPage: protocolPage
        setting: Setting
    }
    onLeaving: windowMemory.store()
    DecodeTableModel {
        id: decodeTable
    }
    NegotiationListModel {
        id: negotiationList
        // A chosen negotiation shows its message in the table and its moment
        // in the middle of both waveforms.
        onMessageChosen: decodeTable.selectMessage(messageIndex)
        onCentreRequested: messageLanes.centreOnCaptureSeconds(timeSeconds)
    }
    // The decoded messages on both pages' waveform.
    MessageLaneSource {
        id: messageLanes
        objectName: "messageLanes"
        tableModel: decodeTable
    }
    OfflineRecordModel {
        id: offlineRecords
    }
    DecodeFeed {
        id: decodeFeed
        model: decodeTable
    }
    // The PD table's rows written as CSV or JSON off the window's thread.
    MessageExporter {
        id: messageExporter
        onFinished: Signal.logViewAppendLine("#3587fe", path.toLowerCase().slice(-3) === ".sr"
                                                 ? qsTr("已保存 sigrok 会话：%1").arg(path)
                                                 : qsTr("已导出 %1 条消息：%2").arg(rows).arg(path))
        onFailed: windowError.error_msg = message
        onCancelled: Signal.logViewAppendLine("#FF0000", qsTr("导出已取消。"))
    }
    FileActions {
        id: files
        controller: sessionController
        reporter: root.reportMaker
        exporter: messageExporter
        tableModel: decodeTable
        onError: windowError.error_msg = message
        onChooseProbe: probeChooser.ask(path, probes)
    }

    // Used by the pages through the window.
    function openFile_(state, path) { return files.openFile(state, path) }
    function saveFile_(state, path) { return files.saveFile(state, path) }
    // Switches the page as the page buttons do.
    function showPage(index) { Signal.mainViewChanged(index) }
    function jsonToString(json) { return JSON.stringify(json) }
    function getFormattedTime(hasDay) { return Qt.formatDateTime(new Date(), hasDay ? "MM-dd hh:mm:ss" : "hh:mm:ss") }
    function findChildDFS(item, name) {
        if (!item)
            return null
        if (item.objectName === name)
            return item
        for (var i = 0; i < item.children.length; ++i) {
            var found = findChildDFS(item.children[i], name)
            if (found)
                return found
        }
        return null
    }
    function findChildBFS(item, name) {
        var queue = item ? [item] : []
        while (queue.length > 0) {
            var next = queue.shift()
            if (next.objectName === name)
                return next
            for (var i = 0; i < next.children.length; ++i)
                queue.push(next.children[i])
        }
        return null
    }
    function getGlobalPosition(target) {
        var x = 0, y = 0
        for (var item = target; item; item = item.parent) {
            x += item.x
            y += item.y
        }
        return Qt.point(x, y)
    }

    Acquisition {
        controller: sessionController
    }
    Connections {
        target: Signal
        function onSaveWaveFormData() { fileDialog.ask("saveWaveform") }
        function onSaveWaveFormSpan(from, to) {
            files.span = [from, to]
            fileDialog.ask("saveWaveformSpan")
        }
        function onExportWaveFormSigrok() { fileDialog.ask("exportWaveformSigrok") }
        function onOpenWaveFormData() { fileDialog.ask("openWaveform") }
        function onSaveProtocolData() { fileDialog.ask("saveProtocol") }
        function onExportProtocolTable(format) { fileDialog.ask(format === "json" ? "exportJson" : "exportCsv") }
        function onOpenProtocolData() { fileDialog.ask("openProtocol") }
        function onSaveScreenshot(state, path) { if (state === 0) fileDialog.ask("screenshot") }
        function onAnalysisDelete() { decodeTable.clear() }
        function onSetWaveFormDataShow(index, show) {
            var check = Config.infoCheck.slice()
            check[index] = show
            Config.infoCheck = check
            controller.setWaveFormDataShow(index, show)
        }
        function onLogViewAppendLine(color, msg) { controller.appendLog(msg) }
        function onShowError(str) { windowError.error_msg = str }
    }

    Platform.FileDialog {
        id: fileDialog
        property int state: 0
        function ask(request) {
            var r = Files.requests[request]
            state = r.state
            fileMode = r.save ? Platform.FileDialog.SaveFile : Platform.FileDialog.OpenFile
            title = r.save ? qsTr("请选择保存文件路径") : qsTr("请选择打开文件")
            nameFilters = r.filters
            selectedNameFilter.index = 0
            defaultSuffix = r.suffix
            if (r.save)
                folder = Platform.StandardPaths.writableLocation(Platform.StandardPaths.DesktopLocation)
            open()
        }
        // A name typed without a suffix takes that of the format chosen.
        readonly property int filterIndex: selectedNameFilter.index
        onFilterIndexChanged: {
            var extensions = selectedNameFilter.extensions
            if (fileMode === Platform.FileDialog.SaveFile && extensions.length > 0)
                defaultSuffix = extensions[0]
        }
        onAccepted: {
            if (fileMode === Platform.FileDialog.SaveFile)
                root.saveFile_(state, file)
            else
                root.openFile_(state, file)
        }
    }

    // The alarm's sound: a beep a second while the meter says so.
    Timer {
        id: beepTimer
        interval: 1000
        repeat: true
        onTriggered: controller.beep()
    }

    Connections {
        target: controller
        function onSendSegmentLog(log, state) {
            Signal.logViewAppendLine(state === 1 ? "#3587fe" : "#FF0000", log)
        }
        function onSendThreadProgressType(type) { progressOverlay.type = type }
        function onSendThreadProgress(progress) { progressOverlay.value = progress }
        function onSendLangSet(index) {
            var code = Config.languageList[parseInt(index)]
            // Config.language follows the host's languageChanged.
            if (code !== undefined && code !== Config.language)
                root.setLanguage(code)
        }
        function onSendPtlAnalysisState(state, rate) {
            Config.isRunProtocol = state === "1"
            if (Config.isRunProtocol)
                controller.setRate(parseInt(rate))
        }
        function onSendDecodeDataAppend() { decodeFeed.dataArrived() }
        function onSendDecodeDataClear() { Signal.analysisDelete() }
        function onOverallAlarm(powerAlarm, currentAlarm, voltageAlarm, sound, msg, color) {
            Config.isPowerAlarm = powerAlarm
            Config.isCurrentAlarm = currentAlarm
            Config.isVoltageAlarm = voltageAlarm
            if (sound)
                beepTimer.start()
            else
                beepTimer.stop()
        }
        function onSendCLineInputInfo(cc, input) { decodeTable.inputCLineInfo(cc, input) }
        function onSendOfflineRecordInfo(count, index, interval, totalTime, totalCount, mah, mwh, type) {
            offlineRecords.appendData(parseInt(count), parseInt(index), parseInt(interval), parseInt(totalTime),
                                      parseInt(totalCount), parseFloat(mah), parseFloat(mwh), parseInt(type))
        }
        function onSendOfflineRecordDelete(index) { offlineRecords.remove(parseInt(index)) }
        function onSendDataRecordSwitch(index) { Signal.mainViewChanged(parseInt(index)) }
        function onSendWaveformDataStop() { Signal.stopWaveForm() }
        // A recording waiting for its meter: look for it (plug events miss a
        // meter that failed without leaving the bus).
        function onReconnectWanted() {
            if (typeof deviceHost !== "undefined" && deviceHost)
                deviceHost.retryConnect()
        }
        // The same meter came back: the recording runs on, and the first rate
        // it reports must not start or clear another one.
        function onAcquisitionResumed(gapMs) {
            Config.connectFirstMethod = false
            Config.isRunWaveForm = true
        }
    }

    // The frame's edge and the title bar (4 pixels of border band above, 24
    // of bar); the caption between the left block and the buttons moves the
    // window.
    Rectangle {
        id: frame
        anchors.fill: parent
        color: "black"
        border.color: Config.borderBackgroundColor
        border.width: 1

        Rectangle {
            id: titleBar
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 1 }
            height: 27
            color: "#121315"
            Image {
                id: logo
                objectName: "logo"
                anchors { left: parent.left; leftMargin: 8; verticalCenter: parent.verticalCenter; verticalCenterOffset: 1 }
                width: sourceSize.width / 2
                height: sourceSize.height / 2
                source: "qrc:/resource/icon/logo_" + (Config.language === "en_US" ? "en_US" : "zh_CN") + "@2x.png"
                sourceSize: Qt.size(Config.language === "en_US" ? 176 : 128, 32)
            }
            QLineText {
                id: web
                anchors { left: logo.right; leftMargin: 8; verticalCenter: logo.verticalCenter }
                width: 100
                height: 16
                fontSize: 10
                verticalAlignment: Text.AlignVCenter
                text: "www.korvanex.com"
                openUrl: "https://www.korvanex.com"
            }
            Rectangle {
                anchors { left: web.right; leftMargin: 4; verticalCenter: logo.verticalCenter }
                width: 50
                height: 16
                radius: 2
                color: "black"
                QText {
                    anchors.centerIn: parent
                    font.pixelSize: 10
                    color: Config.subheadColor
                    text: "V" + app_VERSION
                }
            }
            Row {
                id: windowButtons
                anchors { right: parent.right; rightMargin: 6; verticalCenter: parent.verticalCenter; verticalCenterOffset: 1 }
                spacing: 3
                Repeater {
                    // The update button comes with program updates.
                    model: [
                        { name: "update", icon: "update", shown: typeof root.checkUpdate === "function" },
                        { name: "language", icon: "lang_" + (Config.language === "en_US" ? "en_US" : "zh_CN"), shown: true },
                        { name: "minimise", icon: "Min", shown: true },
                        { name: "maximise", icon: root.windowState === Qt.WindowMaximized ? "Restore" : "Max", shown: true },
                        { name: "close", icon: "Close", shown: true }
                    ]
                    delegate: QImageButton {
                        objectName: "titleButton_" + modelData.name
                        visible: modelData.shown
                        width: 18
                        height: 18
                        imageWidth: 16
                        imageHeight: 16
                        imageSource: "qrc:/resource/icon/" + modelData.icon + ".png"
                        backgroundPressedColor: modelData.name === "close" ? "#e73131" : Config.mouseCheckColor
                        backgroundMouseEnterColor: modelData.name === "close" ? "#c42b1c" : Config.mouseEnterColor
                        onClicked: {
                            if (modelData.name === "update") {
                                if (!Config.isBoot)
                                    updatePopup.check(app_VERSION_NUM)
                            } else if (modelData.name === "language") {
                                var code = Config.language === "en_US" ? "zh_CN" : "en_US"
                                root.setLanguage(code)
                                controller.languageSettings(Config.languageList.indexOf(code))
                            } else if (modelData.name === "minimise") {
                                root.showMinimized_()
                            } else if (modelData.name === "maximise") {
                                root.toggleMaximized()
                            } else {
                                root.windowClose()
                            }
                        }
                    }
                }
            }
        }

        Session {
            id: session
            objectName: "session"
            anchors { left: parent.left; right: parent.right; top: titleBar.bottom; bottom: parent.bottom; margins: 1 }
            controller: sessionController
            host: root
            setting: Setting
            offlineModel: offlineRecords
            dataRecordPage: DataRecord {
                id: dataRecord
                objectName: "dataRecord"
                anchors.fill: parent
                isMain: true
                hasUpdate: session.page === 0
                laneSource: messageLanes
                shortcutsEnabled: !root.dialogShown
                controller: sessionController
                busy: progressOverlay.visible
                onSettings: setPopup.visible = true
                onError: windowError.error_msg = message
                onOpenDropped: root.openFile_(0, url)
            }
            protocolPage: ProtocolAnalysisPD {
                id: protocolPage
                objectName: "protocolPage"
                anchors.fill: parent
                tableModel: decodeTable
                negotiationModel: negotiationList
                controller: sessionController
                reporter: root.reportMaker
                onReportRequested: fileDialog.ask("saveReport")
                onError: windowError.error_msg = message
                onOpenDropped: root.openFile_(1, url)
                onOpenRecordDropped: root.openFile_(0, url)
                chart: DataRecord {
                    anchors.fill: parent
                    isMain: false
                    hasUpdate: session.page === 1 && protocolPage.lowerTab === 1
                    laneSource: messageLanes
                    shortcutsEnabled: !root.dialogShown
                    controller: sessionController
                    onSettings: setPopup.visible = true
                    onError: windowError.error_msg = message
                }
            }
        }
    }

    SetPopup {
        id: setPopup
        objectName: "setPopup"
        anchors.fill: parent
        setting: Setting
        folderChooser: FolderChooser { }
        z: 9
    }

    UpdatePopup {
        id: updatePopup
        objectName: "updatePopup"
        anchors.fill: parent
        host: root
        setting: Setting
        z: 9
    }

    FirmwareUpgradePopup {
        id: firmwarePopup
        objectName: "firmwarePopup"
        anchors.fill: parent
        host: root
        z: 9
    }

    // The results of the version checks.
    Connections {
        target: root
        function onSendCheckUpdateDate(state, url, json) {
            if (state === 2) {
                Signal.showError(qsTr("检查更新失败，请检查网络连接。"))
                return
            }
            if (state === 3 && json.count > 0 && String(json.version[0]) === Setting.notRemindVersion)
                return
            updatePopup.openWith(state, json)
        }
        function onSendHardwareCheckUpdateDate(state, url, json) {
            if (state === 0 || state === 1) {
                firmwarePopup.url = url
                firmwarePopup.json = json
                firmwarePopup.isHardwareUpdate = state === 1
            } else {
                Signal.logViewAppendLine("#FF0000", qsTr("获取固件更新失败，请检查网络连接。"))
                firmwarePopup.url = ""
                firmwarePopup.json = null
                firmwarePopup.isHardwareUpdate = false
            }
            if (firmwarePopup.visible)
                firmwarePopup.reload()
            else
                firmwarePopup.show()
        }
    }

    ProbeChooser {
        id: probeChooser
        objectName: "probeChooser"
        anchors.fill: parent
        z: 9
        onChosen: {
            files.openSigrok(path, probe)
            Signal.mainViewChanged(1)
        }
    }

    ReportOpener {
        id: reportOpener
        objectName: "reportOpener"
        anchors.fill: parent
        z: 9
        reporter: root.reportMaker
        onError: windowError.error_msg = message
    }
    Connections {
        target: root.reportMaker
        ignoreUnknownSignals: true
        function onWritten(path, ok, error) {
            if (ok) {
                Signal.logViewAppendLine("#3587fe", qsTr("报告已保存：") + path)
                reportOpener.ask(path)
            } else {
                windowError.error_msg = qsTr("报告未能保存：") + error
            }
        }
    }

    ProgressComponent {
        id: progressOverlay
        objectName: "progressOverlay"
        anchors.fill: parent
        controller: sessionController
        z: 10
    }
    ProgressComponent {
        id: exportOverlay
        objectName: "exportOverlay"
        anchors.fill: parent
        type: messageExporter.busy ? 0 : -1
        value: messageExporter.progress
        title: qsTr("导出中")
        controller: QtObject { function stopWork() { messageExporter.cancel() } }
        z: 10
    }

    // What the settings change reaches the controller and the window at once
    // (not while starting: the start-up applies them below).
    Connections {
        target: Setting
        enabled: !Config.init
        function onInfoColorChanged() { controller.setWaveformColor(Setting.infoColor) }
        function onInfoLineWidthChanged() { controller.setWaveformLineWidth(Setting.infoLineWidth) }
        function onInfoShadowChanged() { controller.setWaveformShadow(Setting.infoShadow) }
        function onShowWithZeroChanged() {
            controller.setShowWithZero(Setting.showWithZero)
            dataRecord.refresh()
        }
        function onAutoSavePathChanged() { controller.setAutoSavePath(Setting.autoSavePath) }
        function onAutoSaveTypeChanged() {
            controller.autoSaveType = Setting.autoSaveType
            Setting.save()
        }
        function onCsvEncodingChanged() { controller.csvEncoding = Setting.csvEncoding }
        function onCachePathChanged() {
            root.clearCachePath()
            root.setCacheDir(Setting.cachePath)
        }
    }

    // A page that drags something across the window (a cursor line, a
    // splitter of its own) shows its pointer everywhere until it ends.
    MouseArea {
        id: cursorCover
        objectName: "cursorCover"
        anchors.fill: parent
        z: 100
        visible: cursorShape !== Qt.ArrowCursor
        acceptedButtons: Qt.NoButton
        cursorShape: Qt.ArrowCursor
        Connections {
            target: Signal
            function onSetCursor(cursor) { cursorCover.cursorShape = cursor }
        }
    }

    WindowError {
        id: windowError
        objectName: "windowError"
        // Each message opens the box at once and the object is cleared, so
        // the same message again opens it again.
        onError_msgChanged: {
            if (error_msg !== "") {
                errorBox.showText = error_msg
                errorBox.open()
                error_msg = ""
            }
        }
    }
    QMessageBox {
        id: errorBox
        objectName: "errorBox"
        anchors.fill: parent
        z: 11
        titleText: qsTr("错误")
        type: 0
        onButtonClick: windowError.isClose = true
    }

    onReceiveDeviceCreanInfo: {
        Config.isConnectDevice = connect
        Config.isRunWaveForm = false
        Config.isRunProtocol = false
        Config.isPowerAlarm = false
        Config.isCurrentAlarm = false
        Config.isVoltageAlarm = false
        beepTimer.stop()
        offlineRecords.remove(-1)
        // The meter restarts on its way into or out of its bootloader: the
        // dialog comes back with the firmware check of its new connection.
        firmwarePopup.meterRestarted()
        if (connect) {
            Config.isBoot = json.isBoot === true
            Config.supPtl = json.supPtl !== false
            Config.decimals = json.decimals !== undefined ? json.decimals : 4
            Config.connectFirstMethod = !Config.isBoot && json.needUp !== true
            controller.initDevice(Config.decimals, Config.mainViewIndex, Config.isBoot, json.sn ? json.sn : "")
            Signal.logViewAppendLine("#00FF00", qsTr("已连接设备") + ": " + json.model + (Config.isBoot ? " model" : ""))
            // A meter in its bootloader or with too old a firmware is offered the upgrade.
            if (Config.isBoot || json.needUp === true)
                root.checkFwUpdate()
        } else {
            Config.isBoot = false
            Config.supPtl = true
            Config.decimals = 4
            controller.removeDevice(json.requested === true)
            Signal.logViewAppendLine("#FF0000", json.msg ? json.msg : qsTr("设备断开连接"))
        }
    }

    Timer {
        interval: 10
        repeat: true
        running: true
        onTriggered: {
            if (setRoot !== 1)
                return
            stop()
            Setting.init()
            windowMemory.restore()
            if (Setting.cachePath === "")
                Setting.cachePath = tempPath
            if (Setting.autoSavePath === "")
                Setting.autoSavePath = autoSavePath
            Styles.apply(Setting, controller, Config.defaultColors)
            Setting.save()
            root.setCacheDir(Setting.cachePath)
            controller.setAutoSavePath(Setting.autoSavePath)
            controller.autoSave = Setting.autoSave
            controller.autoSaveType = Setting.autoSaveType
            controller.csvEncoding = Setting.csvEncoding
            controller.reconnect = Setting.reconnect
            controller.setShowWithZero(Setting.showWithZero)
            dataRecord.applySettings()
            Signal.showInitText(1, qsTr("加载协议库"))
            root.initSet(decode_init_code)
            Signal.showInitText(0, "")
        }
    }
}
