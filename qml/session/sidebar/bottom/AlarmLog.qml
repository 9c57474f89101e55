import QtQuick 2.15
import "../../../config"
import "../../../style"

// Every alarm announcement of the meter's reader, newest at the end; and the
// fuse: more than 15 announcements in half a second switch all alarms off
// (a flapping signal would otherwise beep and log without end).
Item {
    id: log
    // The session controller (overallAlarm) and the settings store, or stand-ins.
    property var controller: null
    property var setting: null
    property var lines: []
    property var colors: []
    property int burst: 0
    property int maxLines: 5000
    readonly property int count: lines.length
    property var clock: function () { return Qt.formatDateTime(new Date(), "MM-dd hh:mm:ss") }

    function append(msg, color) {
        var l = lines.concat(["[" + clock() + "] " + msg]), c = colors.concat([color])
        if (l.length > maxLines) {
            l = l.slice(l.length - maxLines)
            c = c.slice(c.length - maxLines)
        }
        lines = l
        colors = c
        view.positionViewAtEnd()
    }
    function announced(msg, color) {
        if (msg === "")
            return
        if (window.running) {
            burst += 1
        } else {
            burst = 1
            window.start()
        }
        append(msg, color)
    }
    function trip() {
        Config.isPowerAlarm = false
        Config.isCurrentAlarm = false
        Config.isVoltageAlarm = false
        if (setting) {
            setting.voltageAlarm = false
            setting.currentAlarm = false
            setting.powerAlarm = false
            setting.contractAlarm = false
            setting.save()
        }
        Signal.sendAlarmJson()
        append(qsTr("报警触发次数过快，已触发报警监控熔断，告警停止。"), "#ff0000")
    }

    Connections {
        target: log.controller
        ignoreUnknownSignals: true
        function onOverallAlarm(powerAlarm, currentAlarm, voltageAlarm, sound, msg, color) { log.announced(msg, color) }
    }
    Timer {
        id: window
        interval: 500
        onTriggered: if (log.burst > 15) log.trip()
    }

    QVirtualText {
        id: view
        anchors.fill: parent
        textLines: log.lines
        textColor: log.colors
        lineHeight: 18
    }
}
