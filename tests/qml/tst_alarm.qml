import QtQuick 2.15
import QtTest 1.15
import "qrc:/qml/config"
import "qrc:/qml/session/sidebar/top"
import "qrc:/qml/session/sidebar/bottom"

// Alarm settings and the alarm log with its fuse, with a stand-in settings
// store and controller.
TestCase {
    id: testCase
    name: "Alarms"
    width: 300
    height: 500
    visible: true
    when: windowShown

    QtObject {
        id: fakeSetting
        readonly property string fakeOf: "Setting"
        readonly property var testOnly: ["saves"]
        property real voltageAlarmMinVal: 0
        property real voltageAlarmMaxVal: 5
        property bool voltageAlarm: true
        property bool voltageAlarmSound: false
        property real currentAlarmMinVal: 0
        property real currentAlarmMaxVal: 5
        property bool currentAlarm: false
        property bool currentAlarmSound: false
        property real powerAlarmMinVal: 0
        property real powerAlarmMaxVal: 100
        property bool powerAlarm: false
        property bool powerAlarmSound: false
        property bool contractAlarm: false
        property bool contractAlarmSound: false
        property real contractAlarmMargin: 10
        property int contractAlarmTime: 100
        property int saves: 0
        function save() { saves += 1 }
    }
    QtObject {
        id: fakeController
        readonly property string fakeOf: "SessionController"
        readonly property var testOnly: ["sent"]
        signal overallAlarm(bool powerAlarm, bool currentAlarm, bool voltageAlarm, bool sound, string msg, string color)
        property var sent: []
        function setAlarmData(json) { sent = sent.concat([json]) }
    }
    Component { id: settingComponent; AlarmSetting { width: 280; height: 480; controller: fakeController; setting: fakeSetting } }
    Component { id: logComponent; AlarmLog { width: 280; height: 300; controller: fakeController; setting: fakeSetting } }

    function init() {
        fakeController.sent = []
        fakeSetting.saves = 0
        fakeSetting.voltageAlarm = true
        fakeSetting.currentAlarm = false
        fakeSetting.powerAlarm = false
        fakeSetting.currentAlarmMaxVal = 5
        fakeSetting.voltageAlarmMaxVal = 5
        fakeSetting.powerAlarmMinVal = 0
        fakeSetting.powerAlarmMaxVal = 100
        fakeSetting.contractAlarm = true
        fakeSetting.contractAlarmSound = false
        fakeSetting.contractAlarmMargin = 10
        fakeSetting.contractAlarmTime = 100
        Config.isVoltageAlarm = false
    }
    function cleanup() { Config.init = true }

    // Stored alarms reach the meter once the window has started, even though
    // the panel loads them while start-up still blocks sending.
    function test_storedAlarmsAreSentOnceTheWindowIsUp() {
        Config.init = true
        var panel = createTemporaryObject(settingComponent, testCase)
        wait(650)
        compare(fakeController.sent.length, 0)
        Config.init = false
        compare(fakeController.sent.length, 1)
        var json = fakeController.sent[0]
        compare(json.voltageAlarm, true)
        compare(json.voltageMaxVal, "5")
        compare(json.powerMaxVal, "100")
        compare(json.currentAlarmSound, false)
    }

    function test_changesReachTheMeterWhenTheyMatter() {
        Config.init = false
        var panel = createTemporaryObject(settingComponent, testCase)
        tryVerify(function () { return fakeController.sent.length === 1 })
        // A limit of an alarm that is off: kept, not sent.
        findChild(findChild(panel, "currentAlarm"), "max").edit(3)
        compare(fakeSetting.currentAlarmMaxVal, 3)
        compare(fakeSetting.saves, 1)
        compare(fakeController.sent.length, 1)
        // A limit of an alarm that is on: sent.
        findChild(findChild(panel, "voltageAlarm"), "max").edit(9)
        compare(fakeController.sent.length, 2)
        compare(fakeController.sent[1].voltageMaxVal, "9")
        // Switching one off clears its flag at once and is sent.
        Config.isVoltageAlarm = true
        waitForRendering(panel)
        mouseClick(findChild(findChild(panel, "voltageAlarm"), "enable"))
        compare(fakeSetting.voltageAlarm, false)
        compare(Config.isVoltageAlarm, false)
        compare(fakeController.sent.length, 3)
        compare(fakeController.sent[2].voltageAlarm, false)
    }

    function test_powerLimitReachesBeyondItsDefault() {
        Config.init = false
        var panel = createTemporaryObject(settingComponent, testCase)
        var max = findChild(findChild(panel, "powerAlarm"), "max")
        compare(max.value, "100.000") // the default is not cut down by the bound
        max.edit(240)
        compare(fakeSetting.powerAlarmMaxVal, 240)
        // Min stays below max.
        var min = findChild(findChild(panel, "powerAlarm"), "min")
        min.edit(500)
        compare(fakeSetting.powerAlarmMinVal, 240)
    }

    // The contract group: its figures travel as text like the limits, and
    // they are sent only while the alarm is on.
    function test_contractGroupIsSentWhenItMatters() {
        fakeSetting.contractAlarm = false
        Config.init = false
        var panel = createTemporaryObject(settingComponent, testCase)
        tryVerify(function () { return fakeController.sent.length === 1 })
        var json = fakeController.sent[0]
        compare(json.contractAlarm, false)
        compare(json.contractAlarmSound, false)
        compare(json.contractMargin, "10")
        compare(json.contractTime, "100")
        var group = findChild(panel, "contractAlarm")
        compare(findChild(group, "margin").value, "10.0")
        compare(findChild(group, "time").value, "100")
        // Off: kept and saved, not sent.
        findChild(group, "margin").edit(15)
        compare(fakeSetting.contractAlarmMargin, 15)
        compare(fakeSetting.saves, 1)
        compare(fakeController.sent.length, 1)
        waitForRendering(panel)
        mouseClick(findChild(group, "enable"))
        compare(fakeSetting.contractAlarm, true)
        compare(fakeController.sent.length, 2)
        compare(fakeController.sent[1].contractAlarm, true)
        compare(fakeController.sent[1].contractMargin, "15")
        // On: every change is sent; the figures stay within their bounds.
        compare(findChild(group, "time").edit(250), 250)
        compare(fakeController.sent.length, 3)
        compare(fakeController.sent[2].contractTime, "250")
        compare(findChild(group, "margin").edit(-5), 0)
        compare(fakeController.sent[3].contractMargin, "0")
        mouseClick(findChild(group, "sound"))
        compare(fakeSetting.contractAlarmSound, true)
        compare(fakeController.sent[4].contractAlarmSound, true)
        // The other groups' configuration travels unchanged beside it.
        compare(fakeController.sent[4].voltageAlarm, true)
        compare(fakeController.sent[4].voltageMaxVal, "5")
    }

    function test_fuse_data() {
        return [{ tag: "15 in half a second", n: 15, trips: false }, { tag: "16 in half a second", n: 16, trips: true }]
    }
    function test_fuse(data) {
        Config.init = false
        var log = createTemporaryObject(logComponent, testCase)
        var fuse = createTemporaryObject(spyComponent, testCase, { target: Signal, signalName: "sendAlarmJson" })
        fakeController.overallAlarm(false, false, true, false, "", "") // empty: not logged, not counted
        for (var i = 0; i < data.n; ++i)
            fakeController.overallAlarm(false, false, i % 2 === 0, false, i % 2 ? "Normal V = 4.9" : "Alerts V > 5", "#ff0000")
        compare(log.count, data.n)
        wait(650)
        compare(fuse.count, data.trips ? 1 : 0)
        compare(fakeSetting.voltageAlarm, !data.trips)
        compare(fakeSetting.contractAlarm, !data.trips)
        compare(log.count, data.n + (data.trips ? 1 : 0))
        if (data.trips)
            verify(log.lines[log.count - 1].indexOf("报警触发次数过快") > 0)
        verify(/^\[\d\d-\d\d \d\d:\d\d:\d\d\] Alerts V > 5$/.test(log.lines[0]), log.lines[0])
    }
    Component { id: spyComponent; SignalSpy { } }
}
