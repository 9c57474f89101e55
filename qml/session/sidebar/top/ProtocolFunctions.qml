import QtQuick 2.15
import QtQuick.Window 2.15
import "../../../config"
import "../../../style"

// Fast charge: ask a charger for a protocol (trigger), choose one of the
// outputs it offers and adjust it, or probe which protocols it speaks
// (detect). Every command that can raise the voltage on the port is either
// confirmed by the user first or comes from the user's own hand on a
// control: values the meter reports are shown, never sent back.
Flickable {
    id: panel
    // The session controller (triggerProtocol, autoProtocol and the fast-charge
    // signals), or a stand-in.
    property var controller: null
    // The window host (receiveDeviceCreanInfo), or a stand-in.
    property var host: null
    readonly property var outputs: ["5V", "9V", "12V", "15V", "20V", "24V", "28V", "36V", "48V", "PPS1", "PPS2",
                                    "PPS3", "PPS4", "AVS1", "AVS2", "AVS3", "OUT1", "OUT2", "OUT3", "OUT4", "OUT5"]
    readonly property var triggerProtocols: ["PD", "QC2", "QC3", "FCP", "SCP", "AFC", "VFCP", "UFCS", "VOOC", "SVOOC"]
    readonly property var detectProtocols: ["PD", "QC2", "QC3", "FCP", "SCP", "AFC", "VFCP", "UFCS", "VOOC", "SVOOC",
                                            "SVOO2.0", "SVOO3.0", "BC1.2", "APPLE2.4", "PE1", "PE2", "QC4", "QC5"]
    // Per output: shown, enabled, checked.
    property var outputState: []
    property string selectedOutput: ""
    property int trigPtl: 0
    property string chosenName: ""
    property bool adjustable: false
    property string rangeText: ""
    property var detected: []
    property var logLines: []
    property var logColors: []
    property bool freshLog: true
    // What the confirmation is for: "trigger" or "detect".
    property string pending: ""

    clip: true
    contentHeight: column.implicitHeight + 10
    boundsBehavior: Flickable.StopAtBounds

    function reset() {
        var s = []
        for (var i = 0; i < outputs.length; ++i)
            s.push({ shown: i < 6, enabled: false, checked: false })
        outputState = s
        selectedOutput = ""
        adjustable = false
        detected = []
        freshLog = true
    }
    // "5.0 - 20.0V (3.0A)": volts from 1000 mV on, milliamps below 1000.
    function formatRange(min, max, maxCurrent) {
        var text = min >= 1000 || max >= 1000 ? (min / 1000).toFixed(1) + " - " + (max / 1000).toFixed(1) + "V"
                                              : min.toFixed(1) + " - " + max.toFixed(1) + "mV"
        if (maxCurrent >= 1000)
            text += " (" + (maxCurrent / 1000).toFixed(1) + "A)"
        else if (maxCurrent !== 0)
            text += " (" + maxCurrent.toFixed(1) + "mA)"
        return text
    }
    function log(text, ok) {
        var line = "[" + Qt.formatTime(new Date(), "hh:mm:ss") + "] " + text
        if (freshLog) {
            logLines = [line]
            logColors = [ok ? "#ffffff" : "#ff0000"]
            freshLog = false
        } else {
            logLines = logLines.concat([line])
            logColors = logColors.concat([ok ? "#ffffff" : "#ff0000"])
        }
    }
    function confirmed() {
        if (!controller)
            return
        reset()
        if (pending === "trigger")
            controller.triggerProtocol(protocolBox.currentIndex, "", 0, 0)
        else if (pending === "detect")
            controller.autoProtocol()
        pending = ""
    }
    function chooseOutput(name) {
        chosenName = name
        if (controller)
            controller.triggerProtocol(trigPtl, name, Math.round(slider.value), 1)
    }

    Timer { interval: 500; running: true; onTriggered: panel.reset() }
    // The user's slider move, half a second after it stopped.
    Timer {
        id: adjustTimer
        interval: 500
        onTriggered: if (panel.controller) panel.controller.triggerProtocol(panel.trigPtl, panel.chosenName, Math.round(slider.value), 2)
    }
    Connections {
        target: panel.controller
        ignoreUnknownSignals: true
        function onSendTriggerModel(models) {
            var names = models === "" ? [] : models.split(";")
            var s = []
            for (var i = 0; i < panel.outputs.length; ++i) {
                var on = names.indexOf(panel.outputs[i]) >= 0
                s.push({ shown: on, enabled: on, checked: on })
            }
            panel.outputState = s
        }
        function onSendTriggerFastPtl(trigSuc, trigPtl, adjustable, prog, step, min, max, maxCurrent, selectPtl) {
            if (!trigSuc) {
                panel.reset()
                return
            }
            panel.trigPtl = parseInt(trigPtl)
            protocolBox.currentIndex = panel.trigPtl
            panel.adjustable = adjustable
            // Shown as reported; only a move of the user's hand sends (onMoved).
            slider.from = parseInt(min)
            slider.to = parseInt(max)
            slider.stepSize = Math.max(1, parseInt(step))
            slider.value = parseInt(prog)
            panel.rangeText = panel.formatRange(parseInt(min), parseInt(max), parseInt(maxCurrent))
            panel.selectedOutput = selectPtl
        }
        function onSendFastPtlInfo(index, suc, info) {
            if (suc) {
                var d = panel.detected.slice()
                d[parseInt(index)] = true
                panel.detected = d
            }
            panel.log(info, suc)
        }
        function onSendClearFastPtlInfo() { panel.reset() }
    }
    Connections {
        target: panel.host
        ignoreUnknownSignals: true
        function onReceiveDeviceCreanInfo() { panel.reset() }
    }

    Column {
        id: column
        x: 6
        y: 6
        width: panel.width - 12
        spacing: 8
        Row {
            spacing: 4
            QText { height: 24; text: qsTr("触发快充") }
            QComboBox {
                id: protocolBox
                objectName: "protocolBox"
                width: column.width - 100
                height: 24
                model: panel.triggerProtocols.map(function (p, i) { return { showText: p, cost: i } })
            }
            QTextButton {
                objectName: "triggerButton"
                width: 40
                height: 24
                text: qsTr("触发")
                enabled: Config.isConnectDevice
                onClicked: {
                    panel.pending = "trigger"
                    confirm.titleText = qsTr("触发快充")
                    confirm.open()
                }
            }
        }
        Flow {
            width: column.width
            spacing: 3
            Repeater {
                model: panel.outputs
                delegate: QTextButton {
                    objectName: "output_" + modelData
                    readonly property var state: panel.outputState[index] || { shown: false, enabled: false, checked: false }
                    visible: state.shown
                    enabled: state.enabled
                    isChecked: state.checked
                    width: 54
                    height: 16
                    textFontSize: 10
                    leftPadding: 1
                    rightPadding: 1
                    text: modelData
                    backgroundCheckedColor: panel.selectedOutput === modelData ? Config.green : Config.mouseCheckColor
                    onClicked: panel.chooseOutput(modelData)
                }
            }
        }
        Column {
            visible: panel.adjustable
            width: column.width
            spacing: 2
            QText { width: parent.width; elide: Text.ElideRight; text: qsTr("档位范围") + " " + panel.rangeText }
            Row {
                spacing: 4
                QText { height: 40; text: qsTr("档位设置") }
                QSlider {
                    id: slider
                    objectName: "adjustSlider"
                    width: column.width - 60
                    from: 5000
                    to: 20000
                    stepSize: 100
                    postfixText: "mV"
                    onMoved: if (panel.adjustable) adjustTimer.restart()
                }
            }
        }
        Row {
            spacing: 4
            QText { height: 24; text: qsTr("自动检测状态") }
            QTextButton {
                objectName: "detectButton"
                height: 24
                text: qsTr("检测协议")
                enabled: Config.isConnectDevice
                onClicked: {
                    panel.pending = "detect"
                    confirm.titleText = qsTr("自动检测状态")
                    confirm.open()
                }
            }
        }
        Flow {
            width: column.width
            spacing: 3
            Repeater {
                model: panel.detectProtocols
                delegate: QTextButton {
                    objectName: "detected_" + modelData
                    visible: index !== 10 && index !== 11
                    width: 54
                    height: 16
                    textFontSize: 10
                    leftPadding: 1
                    rightPadding: 1
                    text: modelData
                    isChecked: panel.detected[index] === true
                    backgroundCheckedColor: Config.green
                    hoverEnabled: false
                    // Indicators only: clicks go nowhere.
                    MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons }
                }
            }
        }
        QText { text: qsTr("协议日志") }
        QVirtualText {
            objectName: "protocolLog"
            width: column.width
            height: 120
            textLines: panel.logLines
            textColor: panel.logColors
        }
    }

    QMessageBox {
        id: confirm
        objectName: "fastChargeConfirm"
        parent: panel.Window.contentItem ? panel.Window.contentItem : panel
        anchors.fill: parent
        z: 20
        type: 1
        showText: qsTr("使用【快充触发/快充检测】功能可能会申请高压，请断开任何连接到输出端口的设备，如烧毁设备，请自行负责！")
        btnText1: qsTr("取消操作")
        btnText2: qsTr("继续执行")
        onButtonClick: {
            if (lastButton === 1)
                panel.confirmed()
            else
                panel.pending = ""
        }
    }
}
