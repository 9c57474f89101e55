import QtQuick 2.15
import QtTest 1.15
import "qrc:/qml/config"
import "qrc:/qml/session/page"
import "qrc:/qml/session/sidebar/bottom"

// The data record page and the statistics panel with a stand-in controller:
// what reaches the meter, what the page shows, what it asks of the window.
TestCase {
    id: testCase
    name: "DataRecord"
    width: 1100
    height: 500
    visible: true
    when: windowShown

    QtObject {
        id: fakeController
        readonly property string fakeOf: "SessionController"
        readonly property var testOnly: ["calls", "answer"]
        signal sendWaveformDataSPS(string sps)
        property var calls: []
        property bool answer: true
        property bool autoSave: false
        property bool reconnect: false
        property int decimals: 4
        function resetCounters() { calls = calls.concat([["resetCounters"]]) }
        function getSetUploadSPS(index) { calls = calls.concat([["rate", index]]) }
        function reStartWaveFormDataUp() { calls = calls.concat([["restart"]]); return answer }
        function getVoltageStatistics() { calls = calls.concat([["total", "voltage"]]); return { average: "5.0000", min: "4.9", max: "5.1", time: "00:00:10", vpp: "0.2" } }
        function getElectricStatistics() { calls = calls.concat([["total", "electric"]]); return { average: "1.0" } }
        function getPowerStatistics() { calls = calls.concat([["total", "power"]]); return { average: "5.0" } }
    }
    Component { id: pageComponent; DataRecord { width: 1000; height: 450; controller: fakeController } }
    Component { id: statsComponent; StatisticData { width: 190; height: 400; controller: fakeController } }
    Component { id: spyComponent; SignalSpy { } }

    function spy(target, name) { return createTemporaryObject(spyComponent, testCase, { target: target, signalName: name }) }

    function init() {
        Config.init = false
        Config.isConnectDevice = true
        Config.isRunWaveForm = false
        Config.isRunProtocol = false
        Config.connectFirstMethod = false
        Config.statisicSelectIndex = 0
        fakeController.calls = []
        fakeController.answer = true
    }
    function cleanup() {
        Config.init = true
        Config.isConnectDevice = false
        Config.isRunWaveForm = false
        Config.connectFirstMethod = true
        Config.statisicSelectIndex = 0
    }

    function test_rateReportedByTheMeterIsShownNotSent_data() {
        return [{ tag: "listed", sps: "1000", index: 6, text: "1000 SPS" },
                { tag: "slowest", sps: "2", index: 0, text: "2 SPS" },
                { tag: "not listed", sps: "25", index: 7, text: "25 SPS" }]
    }
    function test_rateReportedByTheMeterIsShownNotSent(data) {
        var page = createTemporaryObject(pageComponent, testCase)
        var box = findChild(page, "rateBox")
        fakeController.sendWaveformDataSPS(data.sps)
        compare(box.currentIndex, data.index)
        compare(box.displayText, data.text)
        compare(fakeController.calls, [])
        // The user's own choice goes to the meter.
        box.currentIndex = 3
        box.activated(3)
        compare(fakeController.calls, [["rate", 3]])
    }

    function test_firstRateAfterConnectingStartsOrClears_data() {
        return [{ tag: "auto collect", autoCollect: true, busy: false, run: 1, clear: 0 },
                { tag: "stopped", autoCollect: false, busy: false, run: 0, clear: 1 },
                { tag: "a file job runs", autoCollect: true, busy: true, run: 0, clear: 0 }]
    }
    function test_firstRateAfterConnectingStartsOrClears(data) {
        var page = createTemporaryObject(pageComponent, testCase, { isMain: true, busy: data.busy })
        var runs = spy(Signal, "runWaveForm"), clears = spy(Signal, "clearWaveform")
        var keep = Setting.autoCollect
        Setting.autoCollect = data.autoCollect
        Config.connectFirstMethod = true
        fakeController.sendWaveformDataSPS("1000")
        fakeController.sendWaveformDataSPS("1000") // only the first one after connecting
        Setting.autoCollect = keep
        compare(runs.count, data.run)
        compare(clears.count, data.clear)
        compare(Config.connectFirstMethod, data.busy)
    }

    function test_restart_data() {
        return [{ tag: "running, accepted", running: true, answer: true, after: true },
                { tag: "running, refused", running: true, answer: false, after: false },
                { tag: "stopped, accepted", running: false, answer: true, after: true },
                { tag: "stopped, refused", running: false, answer: false, after: false }]
    }
    function test_restart(data) {
        var page = createTemporaryObject(pageComponent, testCase)
        Config.isRunWaveForm = data.running
        fakeController.answer = data.answer
        page.menuChosen("restart")
        compare(fakeController.calls, [["restart"]])
        compare(Config.isRunWaveForm, data.after)
    }

    function test_reconnectIsASettingTheControllerFollows() {
        var page = createTemporaryObject(pageComponent, testCase)
        var was = Setting.reconnect
        var entry = function () { return page.menuEntries().filter(function (e) { return e.param === "reconnect" })[0] }
        compare(entry().checked, was)
        page.menuChosen("reconnect")
        compare(Setting.reconnect, !was)
        compare(fakeController.reconnect, !was)
        compare(entry().checked, !was)
        page.menuChosen("reconnect")
        compare(Setting.reconnect, was)
        compare(fakeController.reconnect, was)
        page.menuChosen("resetCounters")
        compare(fakeController.calls, [["resetCounters"]])
    }

    function test_filesCannotBeSavedOrLoadedWhileAcquiring() {
        var page = createTemporaryObject(pageComponent, testCase)
        var saves = spy(Signal, "saveWaveFormData"), loads = spy(Signal, "openWaveFormData")
        var exports = spy(Signal, "exportWaveFormSigrok")
        Config.isRunWaveForm = true
        var entries = page.menuEntries()
        var entry = function (param) { return entries.filter(function (e) { return e.param === param })[0] }
        compare(entry("save").enabled, false)
        compare(entry("exportSigrok").enabled, false)
        page.menuChosen("save")
        page.menuChosen("load")
        page.menuChosen("exportSigrok")
        compare(saves.count + loads.count + exports.count, 0)
        Config.isRunWaveForm = false
        entries = page.menuEntries()
        compare(entry("exportSigrok").enabled, true)
        page.menuChosen("save")
        page.menuChosen("load")
        page.menuChosen("exportSigrok")
        compare(saves.count, 1)
        compare(loads.count, 1)
        compare(exports.count, 1)
    }

    function test_droppedFiles_data() {
        return [{ tag: "csv after text", urls: ["file:///a.txt", "file:///b.csv"], want: "file:///b.csv" },
                { tag: "upper case", urls: ["file:///A.CSV"], want: "" },
                { tag: "none", urls: [], want: "" }]
    }
    function test_droppedFiles(data) {
        var page = createTemporaryObject(pageComponent, testCase)
        compare(page.firstCsv(data.urls), data.want)
    }

    function test_channelButtonAsksForTheOtherState() {
        var page = createTemporaryObject(pageComponent, testCase)
        var shows = spy(Signal, "setWaveFormDataShow")
        var check = Config.infoCheck
        waitForRendering(page)
        mouseClick(findChild(page, "qcb_electric"))
        compare(shows.count, 1)
        compare(shows.signalArguments[0][0], 1)
        compare(shows.signalArguments[0][1], !check[1])
    }

    function test_statisticsArePolledForTheOpenSectionOnly_data() {
        return [{ tag: "start-up: voltage", index: 0, name: "voltage" },
                { tag: "power", index: 2, name: "power" },
                { tag: "all closed", index: -1, name: "" }]
    }
    function test_statisticsArePolledForTheOpenSectionOnly(data) {
        var page = createTemporaryObject(pageComponent, testCase, { isMain: true })
        Config.statisicSelectIndex = data.index
        var windows = spy(Signal, "windowStatistics"), cursors = spy(Signal, "cursorsStatistics")
        page.pollStatistics()
        compare(windows.count, data.name === "" ? 0 : 1)
        compare(cursors.count, windows.count)
        if (data.name !== "")
            compare(windows.signalArguments[0][0], data.name)
    }

    // Polled when the view says the figures changed and when another section
    // opens, only on the main page.
    function test_statisticsFollowTheView() {
        var main = createTemporaryObject(pageComponent, testCase, { isMain: true })
        var other = createTemporaryObject(pageComponent, testCase, { isMain: false })
        var windows = spy(Signal, "windowStatistics")
        main.view.statisticsChanged()
        compare(windows.count, 1)
        other.view.statisticsChanged()
        compare(windows.count, 1)
        Config.statisicSelectIndex = 2
        compare(windows.count, 2)
        compare(windows.signalArguments[1][0], "power")
    }

    // Every page's chart follows the window's display settings through
    // properties of its own: the auxiliary chart switched for all pages at
    // once, the zero-based axes, and the session's decimals (not the meter's:
    // a loaded file shows five whatever meter is connected).
    function test_chartsFollowTheDisplaySettings() {
        var main = createTemporaryObject(pageComponent, testCase, { isMain: true })
        var other = createTemporaryObject(pageComponent, testCase, { isMain: false })
        var zero = Setting.showWithZero, decimals = Config.decimals
        Config.decimals = 3
        for (var on of [true, false]) {
            Signal.setAuxiliaryChart(on)
            compare(main.view.auxiliaryChart, on)
            compare(other.view.auxiliaryChart, on)
            Setting.showWithZero = on
            compare(main.view.showWithZero, on)
            compare(other.view.showWithZero, on)
            fakeController.decimals = on ? 5 : 4
            compare(main.view.decimals, on ? 5 : 4)
            compare(other.view.decimals, on ? 5 : 4)
        }
        Setting.showWithZero = zero
        Config.decimals = decimals
        fakeController.decimals = 4
    }

    function test_screenshotsOnlyOnTheMainInstance() {
        var other = createTemporaryObject(pageComponent, testCase, { isMain: false })
        var main = createTemporaryObject(pageComponent, testCase, { isMain: true })
        var otherErrors = spy(other, "error"), mainErrors = spy(main, "error")
        Signal.saveScreenshot(1, "/nonexistent-folder/shot.png")
        compare(otherErrors.count, 0)
        compare(mainErrors.count, 1)
        compare(mainErrors.signalArguments[0][0], "保存文件失败。")
        // A screenshot that was written says where, once, in the log panel.
        var lines = spy(Signal, "logViewAppendLine")
        var path = "/tmp/tst_datarecord-" + Date.now() + ".png"
        Signal.saveScreenshot(1, path)
        compare(mainErrors.count, 1)
        compare(lines.count, 1)
        verify(lines.signalArguments[0][1].indexOf(path) >= 0, lines.signalArguments[0][1])
    }

    function test_statisticSections() {
        var stats = createTemporaryObject(statsComponent, testCase)
        // Totals are read once at creation, for every section.
        compare(fakeController.calls.length, 3)
        compare(stats.openIndex, -1)
        compare(Config.statisicSelectIndex, 0)
        waitForRendering(stats)
        mouseClick(findChild(stats, "sectionHeader1"))
        compare(Config.statisicSelectIndex, 1)
        mouseClick(findChild(stats, "sectionHeader1"))
        compare(Config.statisicSelectIndex, -1)
        mouseClick(findChild(stats, "sectionHeader0"))
        tryCompare(findChild(stats, "voltage_block1").parent.parent, "height", findChild(stats, "voltage_block1").parent.implicitHeight + 6)
        // Window figures go to the section of their name only.
        Signal.windowStatistics("electric", { average: "9.9" })
        Signal.windowStatistics("voltage", { average: "4.2000", min: "4.1", max: "4.3", time: "00:00:01", vpp: "0.2" })
        var block = findChild(stats, "voltage_block1")
        compare(findChild(block, "value_average").text, "4.2000 V")
        compare(findChild(findChild(stats, "electric_block1"), "value_average").text, "9.9 A")
        compare(findChild(findChild(stats, "power_block1"), "value_average").text, "-- W")
        compare(findChild(findChild(stats, "voltage_block2"), "value_average").text, "-- V")
        var jumps = spy(Signal, "jumpWaveformExtremum")
        waitForRendering(stats)
        mouseClick(findChild(block, "jump_max"))
        compare(jumps.count, 1)
        compare([jumps.signalArguments[0][0], jumps.signalArguments[0][1], jumps.signalArguments[0][2]], ["voltage", 1, true])
        // The totals of the open section are read again with each poll; those of closed ones are not.
        fakeController.calls = []
        Signal.windowStatistics("voltage", {})
        Signal.windowStatistics("power", {})
        compare(fakeController.calls, [["total", "voltage"]])
    }

    // The page's keys, whichever control has the focus.
    Component { id: fieldComponent; TextInput { width: 100; height: 20 } }
    function test_shortcutsTriggerThePageActions_data() {
        return [{ tag: "start", key: Qt.Key_R, running: false, signal: "runWaveForm" },
                { tag: "stop", key: Qt.Key_R, running: true, signal: "stopWaveForm" },
                { tag: "save", key: Qt.Key_S, running: false, signal: "saveWaveFormData" },
                { tag: "open", key: Qt.Key_O, running: false, signal: "openWaveFormData" },
                { tag: "screenshot", key: Qt.Key_P, running: false, signal: "saveScreenshot" }]
    }
    function test_shortcutsTriggerThePageActions(data) {
        var page = createTemporaryObject(pageComponent, testCase, { isMain: true, hasUpdate: true })
        Config.isRunWaveForm = data.running
        var fired = spy(Signal, data.signal)
        waitForRendering(page)
        keyClick(data.key, Qt.ControlModifier)
        compare(fired.count, 1)
        // The same with the focus in the rate box, or in a text field that
        // has no use for the key.
        findChild(page, "rateBox").forceActiveFocus()
        keyClick(data.key, Qt.ControlModifier)
        compare(fired.count, 2)
        var field = createTemporaryObject(fieldComponent, testCase)
        field.forceActiveFocus()
        keyClick(data.key, Qt.ControlModifier)
        compare(fired.count, 3)
        compare(field.text, "")
    }

    function test_shortcutsWaitForDialogsAndHiddenPages_data() {
        return [{ tag: "a dialog shows", main: true, shown: true, enabled: false },
                { tag: "the page is out of sight", main: true, shown: false, enabled: true },
                { tag: "the PD page's chart", main: false, shown: true, enabled: true }]
    }
    function test_shortcutsWaitForDialogsAndHiddenPages(data) {
        var page = createTemporaryObject(pageComponent, testCase,
                                         { isMain: data.main, hasUpdate: data.shown, shortcutsEnabled: data.enabled })
        var runs = spy(Signal, "runWaveForm"), saves = spy(Signal, "saveWaveFormData")
        waitForRendering(page)
        keyClick(Qt.Key_R, Qt.ControlModifier)
        keyClick(Qt.Key_S, Qt.ControlModifier)
        compare(runs.count + saves.count, 0)
        // The dialog closed: the keys work again.
        if (!data.enabled) {
            page.shortcutsEnabled = true
            keyClick(Qt.Key_R, Qt.ControlModifier)
            compare(runs.count, 1)
        }
    }

    // A text field keeps the keys it uses: Ctrl+Z undoes its typing, not a zoom.
    function test_textFieldKeepsItsUndo() {
        var page = createTemporaryObject(pageComponent, testCase, { isMain: true, hasUpdate: true })
        var field = createTemporaryObject(fieldComponent, testCase)
        field.forceActiveFocus()
        keyClick(Qt.Key_A)
        keyClick(Qt.Key_B)
        compare(field.text, "ab")
        keyClick(Qt.Key_Z, Qt.ControlModifier)
        compare(field.text, "")
    }

    function test_toolTipsAndMenuListTheKeys_data() {
        return [{ tag: "start", button: "runButton", text: "开始", hotkey: "Ctrl+R" },
                { tag: "zoom in", button: "zoomInButton", text: "放大", hotkey: "Ctrl++" },
                { tag: "zoom out", button: "zoomOutButton", text: "缩小", hotkey: "Ctrl+-" },
                { tag: "zoom to fit", button: "zoomFitButton", text: "显示全部数据", hotkey: "Ctrl+0" },
                { tag: "previous zoom", button: "zoomBackButton", text: "恢复上次缩放", hotkey: "Ctrl+Z" }]
    }
    function test_toolTipsAndMenuListTheKeys(data) {
        var page = createTemporaryObject(pageComponent, testCase, { isMain: true, hasUpdate: true })
        var tip = findChild(findChild(page, data.button), "tip")
        verify(tip, "no tool tip on " + data.button)
        compare(tip.showText, data.text)
        compare(tip.hotkey, data.hotkey)
        var keys = {}
        page.menuEntries().forEach(function (e) { if (e.hotkey) keys[e.param] = e.hotkey })
        compare(keys, { save: "Ctrl+S", load: "Ctrl+O", screenshot: "Ctrl+P" })
        // Without a recording there is no previous zoom to return to.
        compare(findChild(page, "zoomBackButton").enabled, false)
    }
}
