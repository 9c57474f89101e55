import QtQuick 2.15
import QtQuick.Window 2.15
import QtTest 1.15
import kvq.qml.Model 1.0
import "qrc:/qml/config"
import "qrc:/qml/session/sidebar/top"

// The offline record panel over the real record model and a stand-in
// controller: listing, loading only when acquisition really stopped, and
// deleting only after the user confirmed.
TestCase {
    id: testCase
    name: "OfflineRecords"
    width: 300
    height: 500
    visible: true
    when: windowShown

    OfflineRecordModel { id: records }
    QtObject {
        id: fakeController
        readonly property string fakeOf: "SessionController"
        readonly property var testOnly: ["calls", "hasDevice"]
        signal sendOfflineRecordInfo(string count, string index, string interval, string totalTime,
                                     string totalCount, string mah, string mwh, string type)
        property var calls: []
        property bool hasDevice: true
        function getOfflineRecordInfo() { calls = calls.concat([["info"]]); return hasDevice }
        function getOfflineRecordData(index, mah, mwh, count, interval, type) { calls = calls.concat([["load", index, count]]) }
        function offlineRecordDataRemove(index) { calls = calls.concat([["remove", index]]) }
    }
    // Stops acquisition as the window does, or refuses like a meter that does not answer.
    property bool stopAccepted: true
    Connections {
        target: Signal
        function onStopWaveForm() { if (testCase.stopAccepted) Config.isRunWaveForm = false }
    }
    Component { id: panelComponent; OfflineData { width: 280; height: 480; recordModel: records; controller: fakeController } }

    function fill() {
        records.appendData(2, 0, 500, 3725, 100, 12.5, 60, 0)
        records.appendData(2, 1, 2500, 60, 24, 1234.5, 6000, 0)
    }
    function init() {
        Config.init = false
        Config.isConnectDevice = true
        Config.isRunWaveForm = false
        stopAccepted = true
        fakeController.calls = []
        fakeController.hasDevice = true
    }
    function cleanup() {
        Config.init = true
        Config.isConnectDevice = false
        Config.isRunWaveForm = false
    }

    function test_refreshWaitsForTheMeter() {
        var panel = createTemporaryObject(panelComponent, testCase)
        fill()
        panel.refresh()
        compare(records.dataCount, 0) // emptied before asking
        compare(panel.isReply, false)
        fakeController.sendOfflineRecordInfo("2", "0", "500", "3725", "100", "12.5", "60", "0")
        compare(panel.isReply, true)
        fakeController.hasDevice = false
        panel.refresh()
        compare(panel.isReply, true) // no meter: no wait
        verify(findChild(panel, "emptyText").visible)
    }

    function test_loading_data() {
        return [{ tag: "stopped", running: false, accept: true, loads: true },
                { tag: "running, stop accepted", running: true, accept: true, loads: true },
                { tag: "running, stop refused", running: true, accept: false, loads: false }]
    }
    function test_loading(data) {
        var panel = createTemporaryObject(panelComponent, testCase)
        records.remove(-1)
        fill()
        waitForRendering(panel)
        Config.isRunWaveForm = data.running
        stopAccepted = data.accept
        mouseClick(findChild(findChild(panel, "record1"), "loadButton"))
        var loads = fakeController.calls.filter(function (c) { return c[0] === "load" })
        compare(loads.length, data.loads ? 1 : 0)
        if (data.loads) {
            compare(loads[0], ["load", 1, 24])
            compare(panel.loadIndex, 1)
            verify(!findChild(findChild(panel, "record1"), "loadButton").enabled)
        } else {
            compare(panel.loadIndex, -1)
            compare(Config.isRunWaveForm, true)
        }
    }

    function test_deletingAsksFirst_data() {
        return [{ tag: "cancelled", button: "cancel", removes: 0 }, { tag: "confirmed", button: "ok", removes: 1 }]
    }
    function test_deletingAsksFirst(data) {
        var panel = createTemporaryObject(panelComponent, testCase)
        records.remove(-1)
        fill()
        waitForRendering(panel)
        mouseClick(findChild(findChild(panel, "record0"), "deleteButton"))
        var box = findChild(panel.Window.contentItem, "deleteConfirm")
        verify(box.visible)
        compare(fakeController.calls.filter(function (c) { return c[0] === "remove" }).length, 0)
        waitForRendering(box)
        mouseClick(findChild(box, data.button))
        var removes = fakeController.calls.filter(function (c) { return c[0] === "remove" })
        compare(removes.length, data.removes)
        if (data.removes)
            compare(removes[0], ["remove", 0])
    }
}
