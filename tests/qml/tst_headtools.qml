import QtQuick 2.15
import QtTest 1.15
import "qrc:/qml/config"
import "qrc:/qml/session"

TestCase {
    name: "HeadTools"
    width: 1200
    height: 140
    visible: true
    when: windowShown

    QtObject {
        id: fakeController
        signal sendWaveformDataChanged()
        property int calls: 0
        property var next: ({})
        function getBasicInfo() { calls += 1; return next }
    }
    QtObject {
        id: fakeHost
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
        mouseClick(button)
        compare(fakeHost.requests, [true, false])
        fakeHost.receiveDeviceCreanInfo(7, { msg: "" }, false)
        compare(head.device, null)
        compare(valueText(head, "voltage"), "0.00000")
    }
}
