import QtQuick 2.15
import QtTest 1.15
import "qrc:/qml/config"

// What main.qml itself does: the window's answers to the session
// controller's signals and to the window host's, with the program's pages
// and dialogs loaded whole around a stand-in controller.
TestCase {
    id: testCase
    name: "MainWindow"
    width: 100
    height: 100

    property var window: null
    // "controller": the stand-in that the test program hands main.qml, as start-up hands the real one.

    function initTestCase() {
        var component = Qt.createComponent("qrc:/qml/main.qml")
        verify(component.status === Component.Ready, component.errorString())
        window = component.createObject(null)
        verify(window !== null)
        verify(controller !== null && controller.objectName === "fakeController")
    }
    function cleanupTestCase() { window.destroy() }
    function init() {
        Config.init = false
        controller.calls = []
    }
    function cleanup() {
        Config.init = true
        Config.isConnectDevice = false
        Config.isRunWaveForm = false
        Config.isRunProtocol = false
        Config.supPtl = true
        Config.decimals = 4
    }
    function offlineModel() { return findChild(window, "session").offlineModel }

    // What the host reports of a meter sets the window up for it, and what it
    // reports of its loss takes it all back.
    function test_aMeterComesAndGoes_data() {
        return [{ tag: "plain", json: { model: "KVQ-M", sn: "S1", decimals: 3 }, supPtl: true, decimals: 3, first: true, serial: "S1" },
                { tag: "without PD", json: { model: "KVQ-M", supPtl: false }, supPtl: false, decimals: 4, first: true, serial: "" },
                { tag: "firmware too old", json: { model: "KVQ-M", sn: "S2", needUp: true, decimals: 5 }, supPtl: true,
                  decimals: 5, first: false, serial: "S2" }]
    }
    function test_aMeterComesAndGoes(data) {
        Config.isPowerAlarm = true
        Config.isRunWaveForm = true
        offlineModel().appendData(1, 0, 500, 60, 10, 1, 1, 0)
        // needUp asks the host for a firmware check, which this window,
        // without an update service, leaves undone.
        window.receiveDeviceCreanInfo(1, data.json, true)
        compare(Config.isConnectDevice, true)
        compare(Config.isRunWaveForm, false)
        compare(Config.isPowerAlarm, false)
        compare(Config.supPtl, data.supPtl)
        compare(Config.decimals, data.decimals)
        compare(Config.connectFirstMethod, data.first)
        compare(offlineModel().dataCount, 0)
        compare(controller.called("initDevice"), [[data.decimals, Config.mainViewIndex, false, data.serial]])

        Config.decimals = 2
        window.receiveDeviceCreanInfo(1, { requested: true }, false)
        compare(Config.isConnectDevice, false)
        compare(Config.supPtl, true)
        compare(Config.decimals, 4)
        compare(controller.called("removeDevice"), [[true]])
        window.receiveDeviceCreanInfo(1, { msg: "gone" }, false)
        compare(controller.called("removeDevice"), [[true], [false]])
    }

    // The meter's offline records arrive as texts and are numbers in the list.
    function test_offlineRecordsReachTheList() {
        var model = offlineModel()
        model.remove(-1)
        controller.sendOfflineRecordInfo("2", "0", "500", "3725", "100", "12.5", "60", "0")
        controller.sendOfflineRecordInfo("2", "1", "2500", "60", "24", "1234.5", "6000", "1")
        compare(model.dataCount, 2)
        controller.sendOfflineRecordDelete("0")
        compare(model.dataCount, 1)
    }

    // PD analysis as the meter reports it: on, at the rate it names.
    function test_pdAnalysisAsTheMeterReportsIt_data() {
        return [{ tag: "on", state: "1", rate: "2000", running: true, rates: [[2000]] },
                { tag: "off", state: "0", rate: "2000", running: false, rates: [] }]
    }
    function test_pdAnalysisAsTheMeterReportsIt(data) {
        Config.isRunProtocol = !data.running
        controller.sendPtlAnalysisState(data.state, data.rate)
        compare(Config.isRunProtocol, data.running)
        compare(controller.called("setRate"), data.rates)
    }

    // The alarm lights its flags and beeps once a second while the meter asks for sound.
    function test_alarmFlagsAndBeep() {
        controller.overallAlarm(true, false, true, true, "", "")
        compare(Config.isPowerAlarm, true)
        compare(Config.isCurrentAlarm, false)
        compare(Config.isVoltageAlarm, true)
        tryVerify(function () { return controller.called("beep").length >= 2 }, 6000)
        controller.overallAlarm(false, false, false, false, "", "")
        compare(Config.isPowerAlarm, false)
        compare(Config.isVoltageAlarm, false)
        var beeps = controller.called("beep").length
        wait(1300)
        compare(controller.called("beep").length, beeps)
    }

    // The controller's log lines go through the window's log into the log file.
    function test_logLinesReachTheLogFile() {
        controller.sendSegmentLog("saved", 1)
        controller.sendSegmentLog("failed", 0)
        compare(controller.called("appendLog"), [["saved"], ["failed"]])
    }

    // The meter's own page switch, and a stopped acquisition, reach the pages.
    function test_theMeterSwitchesThePage() {
        var session = findChild(window, "session")
        controller.sendDataRecordSwitch("1")
        compare(session.page, 1)
        controller.sendDataRecordSwitch("0")
        compare(session.page, 0)
    }

    // A recording that found its meter again runs on without a new start.
    function test_aResumedRecordingRunsOn() {
        Config.connectFirstMethod = true
        Config.isRunWaveForm = false
        controller.acquisitionResumed(3900)
        compare(Config.connectFirstMethod, false)
        compare(Config.isRunWaveForm, true)
    }

    // The meter's language: a known index switches the window, another is ignored.
    function test_theMetersLanguage() {
        var was = Config.language
        controller.sendLangSet("7")
        compare(Config.language, was)
        var other = Config.languageList[1 - Config.languageList.indexOf(was)]
        controller.sendLangSet(String(Config.languageList.indexOf(other)))
        compare(Config.language, other)
        controller.sendLangSet(String(Config.languageList.indexOf(was)))
        compare(Config.language, was)
    }

    // Settings changed in the dialog reach the controller, not while starting.
    function test_settingsReachTheController() {
        Config.init = true
        Setting.showWithZero = !Setting.showWithZero
        compare(controller.called("setShowWithZero"), [])
        Config.init = false
        Setting.showWithZero = !Setting.showWithZero
        compare(controller.called("setShowWithZero"), [[Setting.showWithZero]])
        var encoding = Setting.csvEncoding
        Setting.csvEncoding = 1 - encoding
        compare(controller.csvEncoding, 1 - encoding)
        Setting.csvEncoding = encoding
    }

    // A failed check for updates is shown in the error box.
    function test_aFailedUpdateCheckIsShown() {
        var box = findChild(window, "errorBox")
        window.sendCheckUpdateDate(2, "", {})
        compare(box.showText, "检查更新失败，请检查网络连接。")
    }
}
