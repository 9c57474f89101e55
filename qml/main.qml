import QtQuick 2.15
import QtQuick.Window 2.15
import kvq.qml.App 1.0
import kvq.qml.Controls 1.0
import "config"
import "config/styles.js" as Styles
import "popup"
import "session"
import "session/sidebar"
import "session/sidebar/bottom"
import "window"

// The main window: our own frame (title bar with the window buttons, the
// caption between them that moves the window, 4-pixel borders that resize
// it), the meter's connection state and its live waveform, which starts as
// soon as the meter is connected. The pages and panels come into this frame.
FramelessWindow {
    id: root
    minimumWidth: 800
    minimumHeight: 480
    // Hidden while starting: the loading window shows instead.
    visible: false
    color: "#252933"
    rootDir: tempDir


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

    SessionController {
        id: session
    }

    // Title bar: 4 pixels of border above, 24 of bar.
    Rectangle {
        id: titleBar
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 32
        color: "#121315"
        Image {
            id: logo
            anchors { left: parent.left; leftMargin: 10; verticalCenter: parent.verticalCenter }
            width: 20
            height: 20
            source: "qrc:/resource/icon/app.png"
        }
        Text {
            anchors { left: logo.right; leftMargin: 8; verticalCenter: parent.verticalCenter }
            color: "#e8e8e8"
            font.pixelSize: 14
            font.bold: true
            text: appName + "  V" + app_VERSION
        }
        Text {
            id: tip
            anchors { left: parent.left; leftMargin: 250; verticalCenter: parent.verticalCenter }
            width: parent.width - 250 - windowButtons.width - 20
            elide: Text.ElideRight
            color: "#959595"
            font.pixelSize: 12
        }
        Row {
            id: windowButtons
            anchors { right: parent.right; rightMargin: 4; top: parent.top; topMargin: 4 }
            height: 24
            Repeater {
                model: [
                    { name: "settings", glyph: "", icon: "settings" },
                    { name: "language", glyph: root.language === "en_US" ? "中" : "EN", icon: "" },
                    { name: "minimise", glyph: "", icon: "Min" },
                    { name: "maximise", glyph: "", icon: root.windowState === Qt.WindowMaximized ? "Restore" : "Max" },
                    { name: "close", glyph: "", icon: "Close" }
                ]
                delegate: Rectangle {
                    width: Math.max(26, glyphText.implicitWidth + 12)
                    height: 24
                    objectName: "titleButton_" + modelData.name
                    color: mouse.containsMouse ? (modelData.name === "close" ? "#e81123" : "#37373b") : "transparent"
                    Text {
                        id: glyphText
                        anchors.centerIn: parent
                        color: "white"
                        font.pixelSize: 11
                        text: modelData.glyph
                    }
                    Image {
                        anchors.centerIn: parent
                        visible: modelData.icon !== ""
                        width: 18
                        height: 18
                        source: modelData.icon !== "" ? "qrc:/resource/icon/" + modelData.icon + ".png" : ""
                    }
                    MouseArea {
                        id: mouse
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: {
                            if (modelData.name === "settings")
                                setPopup.visible = true
                            else if (modelData.name === "language")
                                root.setLanguage(root.language === "en_US" ? "zh_CN" : "en_US")
                            else if (modelData.name === "minimise")
                                root.showMinimized_()
                            else if (modelData.name === "maximise")
                                root.toggleMaximized()
                            else
                                root.windowClose()
                        }
                    }
                }
            }
        }
    }

    HeadTools {
        id: headTools
        objectName: "headTools"
        anchors { left: parent.left; right: parent.right; top: titleBar.bottom }
        controller: session
        host: root
    }

    WaveformView {
        id: waveform
        objectName: "waveformView"
        anchors { left: parent.left; right: parent.right; top: headTools.bottom; bottom: logShow.top; margins: 4 }
        hasUpdate: true
        fillColor: root.color
        Component.onCompleted: mainInit()
        onSetTipText: tip.text = qsTr("采集时间:") + js.tValue + "  " + qsTr("点数:") + js.pValue
    }

    LogShow {
        id: logShow
        objectName: "logShow"
        anchors { left: parent.left; right: deviceView.left; bottom: parent.bottom; margins: 4 }
        height: 110
    }

    DeviceView {
        id: deviceView
        objectName: "deviceView"
        anchors { right: parent.right; bottom: parent.bottom; margins: 4 }
        width: 230
        height: logShow.height
        controller: session
    }

    Connections {
        target: session
        function onSendSegmentLog(log, state) {
            Signal.logViewAppendLine(state === 1 ? "#3587fe" : "#FF0000", log)
        }
        function onSendThreadProgressType(type) { progressOverlay.type = type }
        function onSendThreadProgress(progress) { progressOverlay.value = progress }
    }

    SetPopup {
        id: setPopup
        objectName: "setPopup"
        anchors.fill: parent
        setting: Setting
        z: 9
    }

    ProgressComponent {
        id: progressOverlay
        objectName: "progressOverlay"
        anchors.fill: parent
        controller: session
        z: 10
    }
    Connections {
        target: Signal
        function onLogViewAppendLine(color, msg) { session.appendLog(msg) }
    }

    // What the settings change reaches the controller and the window at once
    // (not while starting: the start-up applies them above).
    Connections {
        target: Setting
        enabled: !Config.init
        function onInfoColorChanged() { session.setWaveformColor(Setting.infoColor) }
        function onInfoLineWidthChanged() { session.setWaveformLineWidth(Setting.infoLineWidth) }
        function onInfoShadowChanged() { session.setWaveformShadow(Setting.infoShadow) }
        function onShowWithZeroChanged() {
            session.setShowWithZero(Setting.showWithZero)
            waveform.waveformDataUpdate()
        }
        function onMeasurementTypeChanged() { waveform.setMeasurementType(Setting.measurementType) }
        function onAutoSavePathChanged() { session.setAutoSavePath(Setting.autoSavePath) }
        function onAutoSaveTypeChanged() {
            session.autoSaveType = Setting.autoSaveType
            Setting.save()
        }
        function onCachePathChanged() {
            root.clearCachePath()
            root.setCacheDir(Setting.cachePath)
        }
    }

    // The frame's own edge, so the window reads as one piece on any desktop.
    Rectangle {
        anchors.fill: parent
        color: "transparent"
        border.color: "#4c5264"
        border.width: 1
    }

    WindowError {
        id: windowError
        objectName: "windowError"
        // Each message opens the box; the next one waits until it is closed.
        onError_msgChanged: {
            if (error_msg !== "") {
                errorBox.message = error_msg
                errorBox.visible = true
            }
        }
    }

    // The error box: over the whole window, which it keeps from input.
    Rectangle {
        id: errorBox
        objectName: "errorBox"
        property string message
        anchors.fill: parent
        visible: false
        color: "#80000000"
        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.AllButtons
            onWheel: wheel.accepted = true
        }
        Rectangle {
            anchors.centerIn: parent
            width: 360
            height: Math.max(150, messageText.implicitHeight + 100)
            radius: 4
            color: "#3c404b"
            border.color: "#4c5264"
            Text {
                anchors { left: parent.left; top: parent.top; margins: 14 }
                color: "white"
                font.pixelSize: 14
                font.bold: true
                text: qsTr("错误")
            }
            Text {
                id: messageText
                anchors { left: parent.left; right: parent.right; top: parent.top; margins: 14; topMargin: 46 }
                color: "white"
                font.pixelSize: 13
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: errorBox.message
            }
            Rectangle {
                objectName: "errorBoxOk"
                anchors { right: parent.right; bottom: parent.bottom; margins: 12 }
                width: 80
                height: 28
                radius: 3
                color: okMouse.containsMouse ? "#4396f7" : "#2586F5"
                Text {
                    anchors.centerIn: parent
                    color: "white"
                    font.pixelSize: 13
                    text: qsTr("确定")
                }
                MouseArea {
                    id: okMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: {
                        errorBox.visible = false
                        windowError.isClose = true
                    }
                }
            }
        }
    }

    onReceiveDeviceCreanInfo: {
        if (connect) {
            Signal.logViewAppendLine("#00FF00", qsTr("已连接设备") + ": " + json.model + (json.isBoot ? " model" : ""))
            session.initDevice(json.decimals, 0, json.isBoot)
            if (!json.isBoot && Setting.autoCollect)
                session.startWaveFormDataUp(1)
        } else {
            session.removeDevice()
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
            if (Setting.cachePath === "")
                Setting.cachePath = tempPath
            if (Setting.autoSavePath === "")
                Setting.autoSavePath = autoSavePath
            Styles.apply(Setting, session, Config.defaultColors)
            Setting.save()
            root.setCacheDir(Setting.cachePath)
            session.setAutoSavePath(Setting.autoSavePath)
            session.autoSave = Setting.autoSave
            session.autoSaveType = Setting.autoSaveType
            session.setShowWithZero(Setting.showWithZero)
            waveform.setMeasurementType(Setting.measurementType)
            Signal.showInitText(1, qsTr("加载协议库"))
            root.initSet(decode_init_code)
            Signal.showInitText(0, "")
        }
    }
}
