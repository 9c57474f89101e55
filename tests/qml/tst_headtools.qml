import QtQuick 2.15
import QtTest 1.15
import "qrc:/qml/config"
import "qrc:/qml/session"
import kvq.qml.Controls 1.0

TestCase {
    name: "HeadTools"
    width: 1200
    height: 140
    visible: true
    when: windowShown

    QtObject {
        id: fakeController
        readonly property string fakeOf: "SessionController"
        readonly property var testOnly: ["calls", "next"]
        signal sendWaveformDataChanged()
        property int calls: 0
        property var next: ({})
        function getBasicInfo() { calls += 1; return next }
    }
    QtObject {
        id: fakeHost
        readonly property string fakeOf: "FramelessWindow"
        readonly property var testOnly: ["requests"]
        signal receiveDeviceCreanInfo(int port, var json, bool connect)
        property var requests: []
        function setDeviceConnect(connect) { requests = requests.concat([connect]) }
    }
    Component {
        id: headComponent
        HeadTools {
            width: 1200
            controller: fakeController
            host: fakeHost
        }
    }

    function init() {
        Config.init = false
        fakeController.calls = 0
        fakeHost.requests = []
    }
    function cleanup() { Config.init = true }

    function valueText(head, key) { return findChild(findChild(head, "tile_" + key), "value").text }

    function test_liveValuesReachTheTiles() {
        var head = createTemporaryObject(headComponent, this)
        compare(valueText(head, "voltage"), "0.00000")
        fakeController.next = { voltage: "9.0123", electric: "1.2500", power: "11.2654", dup: "0.600",
                                capacity: "0.0100", pdTemperature: "", direction: true }
        fakeController.sendWaveformDataChanged()
        compare(fakeController.calls, 1)
        compare(valueText(head, "voltage"), "9.0123")
        compare(valueText(head, "electric"), "1.2500")
        compare(valueText(head, "power"), "11.2654")
        compare(findChild(findChild(head, "tile_electric"), "direction").rotation, 180)
        verify(findChild(head, "temperature").text.indexOf("N/A") >= 0)
        fakeController.next = { voltage: "5.0000", pdTemperature: "31", direction: false }
        fakeController.sendWaveformDataChanged()
        verify(findChild(head, "temperature").text.indexOf("31°C") >= 0)
        compare(findChild(findChild(head, "tile_electric"), "direction").rotation, 0)
    }


    function test_nothingIsReadWhileStartingUp() {
        var head = createTemporaryObject(headComponent, this)
        Config.init = true
        fakeController.sendWaveformDataChanged()
        compare(fakeController.calls, 0)
    }

    function test_connectAndDisconnect() {
        var head = createTemporaryObject(headComponent, this)
        var button = findChild(head, "connectButton")
        mouseClick(button)
        compare(fakeHost.requests, [true])
        fakeHost.receiveDeviceCreanInfo(7, { model: "KVQ-M <b>", version: "V1.2.3", HVersion: "V1.0",
                                             sn: "KQ240001", isBoot: false }, true)
        verify(head.device !== null)
        verify(!button.visible)
        // No firmware updates on this host: no button for them.
        verify(!findChild(head, "firmwareButton").visible)
        mouseClick(findChild(head, "disconnectButton"))
        compare(fakeHost.requests, [true, false])
        fakeHost.receiveDeviceCreanInfo(7, { msg: "" }, false)
        compare(head.device, null)
        compare(valueText(head, "voltage"), "0.00000")
    }

    // Live values look live; any other values are dimmed and say what they
    // are, and live values that arrive again look live again.
    function test_tilesShowWhetherTheirValuesAreLive_data() {
        return [{ tag: "live", connected: true, state: "live", badge: "", kept: true },
                { tag: "stopped", connected: true, state: "stopped", badge: "已停止", kept: true },
                { tag: "stopped by the pause condition", connected: true, state: "paused", badge: "条件暂停", kept: true },
                { tag: "meter gone", connected: false, state: "disconnected", badge: "未连接", kept: false },
                { tag: "meter gone, not yet told", connected: false, state: "live", badge: "未连接", kept: true },
                { tag: "file", connected: true, state: "file", badge: "文件", kept: true },
                { tag: "file without a meter", connected: false, state: "file", badge: "文件", kept: true },
                { tag: "offline record", connected: true, state: "offline", badge: "离线数据", kept: true }]
    }
    function test_tilesShowWhetherTheirValuesAreLive(data) {
        var head = createTemporaryObject(headComponent, this)
        fakeHost.receiveDeviceCreanInfo(7, { model: "KVQ-M", version: "V1.2.3", HVersion: "V1.0", sn: "KQ1",
                                             isBoot: false }, true)
        fakeController.next = { voltage: "19.8770", electric: "1.0000", power: "19.8770", state: data.state }
        fakeController.sendWaveformDataChanged()
        if (!data.connected)
            fakeHost.receiveDeviceCreanInfo(7, { msg: "" }, false)
        fakeController.sendWaveformDataChanged()
        for (var key of ["voltage", "electric", "power"]) {
            var tile = findChild(head, "tile_" + key)
            var value = findChild(tile, "value")
            var badge = findChild(tile, "stateBadge")
            compare(value.text, !data.kept ? "0.00000" : key === "electric" ? "1.0000" : "19.8770")
            compare(badge.visible, data.badge !== "", key)
            compare(findChild(tile, "stateText").text, data.badge)
            verify(data.badge === "" ? Qt.colorEqual(value.color, "white") : !Qt.colorEqual(value.color, "white"),
                   key + " drawn " + value.color)
        }
        // Samples arriving again are live again.
        fakeHost.receiveDeviceCreanInfo(7, { model: "KVQ-M", version: "V1.2.3", HVersion: "V1.0", sn: "KQ1",
                                             isBoot: false }, true)
        fakeController.next = { voltage: "9.0000", state: "live" }
        fakeController.sendWaveformDataChanged()
        var volts = findChild(head, "tile_voltage")
        compare(findChild(volts, "value").text, "9.0000")
        verify(!findChild(volts, "stateBadge").visible)
        verify(Qt.colorEqual(findChild(volts, "value").color, "white"))
    }

    // A value longer than usual (five decimals above 10 V) fits its tile
    // beside the unit without widening the bar: the window's minimum stays.
    function test_longValuesFitWithoutMovingTheBar_data() {
        return [{ tag: "below the minimum, open", width: 1035, open: true },
                { tag: "below the minimum", width: 1035, open: false },
                { tag: "narrowest", width: 1123, open: false }, { tag: "default", width: 1200, open: false },
                { tag: "wide", width: 1900, open: false }]
    }
    function test_longValuesFitWithoutMovingTheBar(data) {
        var head = createTemporaryObject(headComponent, this, { width: data.width, secondaryOpen: data.open })
        fakeController.next = { voltage: "9.00000", electric: "1.00000", power: "9.00000" }
        fakeController.sendWaveformDataChanged()
        var needed = head.openWidth
        fakeController.next = { voltage: "48.00000", electric: "-4.99999", power: "239.99952" }
        fakeController.sendWaveformDataChanged()
        compare(head.openWidth, needed)
        for (var key of ["voltage", "electric", "power"]) {
            var tile = findChild(head, "tile_" + key)
            var value = findChild(tile, "value"), unit = findChild(tile, "unit")
            verify(value.x + value.contentWidth <= unit.x - 2,
                   key + ": value ends at " + (value.x + value.contentWidth) + ", unit at " + unit.x)
            verify(value.font.pixelSize >= (data.width < 1123 ? 12 : 24), key + " drawn at " + value.font.pixelSize + " px")
        }
        // Every panel inside the bar: the tiles narrow before anything is cut.
        wait(300) // the secondary panel's animation
        var connection = findChild(head, "connection")
        verify(connection.mapToItem(head, 0, 0).x + connection.width <= head.width + 0.5,
               "the connection panel ends at " + (connection.mapToItem(head, 0, 0).x + connection.width))
    }

    function test_pdPanel_data() {
        return [
            { tag: "nothing known", info: {}, protocol: "Protocols", source: "---NA---", more: false },
            { tag: "contract", info: { pdProtocol: "PD3.0", pdSource: "Source", pdVoltage: "9V", pdPower: "27W",
                                       pdPosition: "Fixed", pdCurrent: "3.00A" },
              protocol: "PD3.0", source: "Source", more: true },
            { tag: "protocol only", info: { pdProtocol: "QC3", pdPower: "", pdPosition: "", pdCurrent: "" },
              protocol: "QC3", source: "---NA---", more: false }
        ]
    }
    function test_pdPanel(data) {
        var head = createTemporaryObject(headComponent, this)
        fakeController.next = data.info
        fakeController.sendWaveformDataChanged()
        var panel = findChild(head, "pdPanel")
        compare(findChild(panel, "pdProtocol").text, data.protocol)
        compare(panel.more, data.more)
    }

    function test_pageButtonsFollowPdSupport_data() {
        return [{ tag: "supported", supPtl: true, page: 1 }, { tag: "unsupported", supPtl: false, page: 0 }]
    }
    function test_pageButtonsFollowPdSupport(data) {
        var head = createTemporaryObject(headComponent, this)
        Config.supPtl = data.supPtl
        var pd = findChild(head, "pageButton1")
        compare(pd.enabled, data.supPtl)
        Signal.mainViewChanged(1)
        compare(head.page, data.page)
        compare(pd.isChecked, data.page === 1)
        Signal.mainViewChanged(0)
        compare(head.page, 0)
        Config.supPtl = true
    }

    // A meter without PD analysis plugged in: the page buttons leave PD with the page.
    function test_losingPdSupportLeavesThePdPage() {
        var head = createTemporaryObject(headComponent, this)
        Config.supPtl = true
        Signal.mainViewChanged(1)
        compare(head.page, 1)
        Config.supPtl = false
        compare(head.page, 0)
        verify(!findChild(head, "pageButton1").isChecked)
        Config.supPtl = true
    }

    QtObject {
        id: stopController
        readonly property string fakeOf: "SessionController"
        readonly property var testOnly: ["calls"]
        property var calls: []
        function setStopTrig(type, num, time) { calls = calls.concat([[type, num, time]]) }
    }
    Component {
        id: stopComponent
        StopCondition { controller: stopController }
    }
    function test_stopCondition() {
        var panel = createTemporaryObject(stopComponent, this)
        stopController.calls = []
        var choice = findChild(panel, "stopChoice"), value = findChild(panel, "stopValue"),
            duration = findChild(panel, "stopDuration")
        compare(value.value, "3.000")
        compare(duration.value, "10")
        verify(value.disable)
        choice.currentIndex = 2
        choice.activated(2)
        compare(value.postfixText, "A")
        value.edit(1.5)
        duration.edit(120000) // beyond the range: held at its end
        compare(stopController.calls, [[2, 3, 10], [2, 1.5, 10], [2, 1.5, 99999]])
        // While the window starts, nothing reaches the meter.
        Config.init = true
        value.edit(2)
        compare(stopController.calls.length, 3)
    }

    Component { id: hostComponent; FramelessWindow { } }
    // A pause condition stays on across a language switch, and the list says so.
    function test_aLanguageSwitchKeepsThePauseCondition_data() {
        return [{ tag: "current", index: 2, english: "Current", unit: "A" },
                { tag: "voltage", index: 3, english: "Voltage", unit: "V" },
                { tag: "off", index: 0, english: "Off", unit: "" }]
    }
    function test_aLanguageSwitchKeepsThePauseCondition(data) {
        var host = createTemporaryObject(hostComponent, this)
        var panel = createTemporaryObject(stopComponent, this)
        var choice = findChild(panel, "stopChoice"), value = findChild(panel, "stopValue")
        choice.currentIndex = data.index
        choice.activated(data.index)
        stopController.calls = []
        verify(host.setLanguage("en_US"))
        compare(choice.currentIndex, data.index)
        compare(choice.displayText, data.english)
        compare(value.postfixText, data.unit)
        verify(host.setLanguage("zh_CN"))
        compare(choice.currentIndex, data.index)
        compare(panel.choice, data.index)
        compare(stopController.calls, [])
    }
}
