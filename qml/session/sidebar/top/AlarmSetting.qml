import QtQuick 2.15
import "../../../config"
import "../../../style"

// Voltage, current and power alarms: on or off, lower and upper limit, and
// whether an active alarm beeps; and the "outside the contract" alarm, which
// holds IBUS and VBUS to the negotiated power contract: on or off, how far
// above the contract's current IBUS may go, for how long either may be out,
// and its beep. The settings keep them; the meter's report reader gets them
// as one configuration, first once the window has started (stored alarms are
// live from the start) and then after every change of an alarm that is on,
// or when one is switched.
Flickable {
    id: panel
    // The session controller (setAlarmData) and the settings store, or stand-ins.
    property var controller: null
    property var setting: null
    // The limits the panel shows, loaded from the settings 500 ms after creation.
    property bool loaded: false
    property bool sentOnce: false
    readonly property var groups: [
        { key: "voltage", title: qsTr("电压告警"), unit: "V", max: 50, flag: "isVoltageAlarm" },
        { key: "current", title: qsTr("电流告警"), unit: "A", max: 50, flag: "isCurrentAlarm" },
        // Power limits reach beyond the default maximum of 100 W: 48 V at 5 A is 240 W.
        { key: "power", title: qsTr("功率告警"), unit: "W", max: 250, flag: "isPowerAlarm" }
    ]

    clip: true
    contentHeight: column.implicitHeight + 10
    boundsBehavior: Flickable.StopAtBounds

    function value(key, what) {
        var numeric = what === "MinVal" || what === "MaxVal" || what === "Margin" || what === "Time"
        return setting ? setting[key + "Alarm" + what] : (numeric ? 0 : false)
    }
    // The configuration as the report reader takes it.
    function configuration() {
        var json = {}
        for (var i = 0; i < groups.length; ++i) {
            var k = groups[i].key
            json[k + "MinVal"] = String(value(k, "MinVal"))
            json[k + "MaxVal"] = String(value(k, "MaxVal"))
            json[k + "Alarm"] = value(k, "") === true
            json[k + "AlarmSound"] = value(k, "Sound") === true
        }
        json.contractAlarm = value("contract", "") === true
        json.contractAlarmSound = value("contract", "Sound") === true
        json.contractMargin = String(value("contract", "Margin"))
        json.contractTime = String(value("contract", "Time"))
        return json
    }
    function send() {
        if (!controller || Config.init || !loaded)
            return
        controller.setAlarmData(configuration())
        sentOnce = true
    }
    // A change by the user: kept, saved, and sent when it matters to the meter.
    function change(key, what, v) {
        if (Config.init || !setting)
            return
        setting[key + "Alarm" + what] = v
        setting.save()
        if (what === "" && v === false) {
            for (var i = 0; i < groups.length; ++i)
                if (groups[i].key === key)
                    Config[groups[i].flag] = false
        }
        if (what === "" || value(key, "") === true)
            send()
    }

    Timer {
        interval: 500
        running: true
        onTriggered: {
            panel.loaded = true
            panel.send()
        }
    }
    Connections {
        target: Config
        // The first configuration waits for the start-up to end, not for a change.
        function onInitChanged() { if (!Config.init && !panel.sentOnce) panel.send() }
    }
    Connections {
        target: Signal
        function onSendAlarmJson() { panel.send() }
    }

    Column {
        id: column
        x: 6
        y: 6
        width: panel.width - 12
        spacing: 10
        Repeater {
            model: panel.groups
            delegate: Column {
                readonly property var group: modelData
                readonly property bool on: panel.value(group.key, "") === true
                objectName: group.key + "Alarm"
                width: column.width
                spacing: 4
                Row {
                    spacing: 6
                    QCheckBox {
                        objectName: "enable"
                        autoCheck: false
                        isCheck: parent.parent.on
                        buttonText: group.title
                        onClicked: panel.change(group.key, "", !isCheck)
                    }
                    Image {
                        objectName: "alarmIcon"
                        visible: Config[group.flag] === true
                        anchors.verticalCenter: parent.verticalCenter
                        width: 14
                        height: 14
                        source: "qrc:/resource/icon/alarm.png"
                    }
                }
                Repeater {
                    model: ["Min", "Max"]
                    delegate: Row {
                        spacing: 6
                        QText { width: 32; height: 24; text: modelData }
                        QSpinBox {
                            objectName: modelData.toLowerCase()
                            width: column.width - 40
                            height: 24
                            decimalDigits: 3
                            step: 0.1
                            postfixText: group.unit
                            // Each limit stays on its side of the other.
                            from: modelData === "Min" ? 0 : Number(panel.value(group.key, "MinVal"))
                            to: modelData === "Min" ? Number(panel.value(group.key, "MaxVal")) : group.max
                            value: Number(panel.value(group.key, modelData + "Val")).toFixed(3)
                            onValueEdited: panel.change(group.key, modelData + "Val", number)
                        }
                    }
                }
                QCheckBox {
                    objectName: "sound"
                    autoCheck: false
                    isCheck: panel.value(group.key, "Sound") === true
                    buttonText: qsTr("报警声音开关")
                    onClicked: panel.change(group.key, "Sound", !isCheck)
                }
            }
        }
        // The contract's own limits come from the negotiation: the user sets
        // only the margin above its current and the time allowed out.
        Column {
            id: contract
            objectName: "contractAlarm"
            readonly property var rows: [
                { what: "Margin", label: qsTr("电流裕量"), unit: "%", to: 100, decimals: 1, step: 1 },
                { what: "Time", label: qsTr("持续时间"), unit: "ms", to: 10000, decimals: 0, step: 10 }
            ]
            // One width for both labels, wide enough for either language.
            readonly property real labelWidth: Math.max(32, marginLabel.advanceWidth, timeLabel.advanceWidth) + 4
            width: column.width
            spacing: 4
            TextMetrics { id: marginLabel; font.pixelSize: 12; text: contract.rows[0].label }
            TextMetrics { id: timeLabel; font.pixelSize: 12; text: contract.rows[1].label }
            QCheckBox {
                objectName: "enable"
                autoCheck: false
                isCheck: panel.value("contract", "") === true
                buttonText: qsTr("超出协商合同")
                onClicked: panel.change("contract", "", !isCheck)
            }
            Repeater {
                model: contract.rows
                delegate: Row {
                    spacing: 6
                    QText { width: contract.labelWidth; height: 24; text: modelData.label }
                    QSpinBox {
                        objectName: modelData.what.toLowerCase()
                        width: column.width - contract.labelWidth - 8
                        height: 24
                        decimalDigits: modelData.decimals
                        step: modelData.step
                        postfixText: modelData.unit
                        from: 0
                        to: modelData.to
                        value: Number(panel.value("contract", modelData.what)).toFixed(modelData.decimals)
                        onValueEdited: panel.change("contract", modelData.what, number)
                    }
                }
            }
            QCheckBox {
                objectName: "sound"
                autoCheck: false
                isCheck: panel.value("contract", "Sound") === true
                buttonText: qsTr("报警声音开关")
                onClicked: panel.change("contract", "Sound", !isCheck)
            }
        }
    }
}
