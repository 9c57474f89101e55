import QtQuick 2.15
import QtQuick.Window 2.15
import QtTest 1.15
import "qrc:/qml/config"
import "qrc:/qml/session/sidebar/top"

// The fast-charge panel with a stand-in controller. What it sends can raise
// the voltage of a live charger: only confirmed requests and the user's own
// moves may reach it.
TestCase {
    id: testCase
    name: "FastCharge"
    width: 400
    height: 700
    visible: true
    when: windowShown

    QtObject {
        id: fakeController
        readonly property string fakeOf: "SessionController"
        readonly property var testOnly: ["calls"]
        signal sendTriggerModel(string model)
        signal sendTriggerFastPtl(bool trigSuc, string trigPtl, bool adjustable, string prog, string step,
                                  string min, string max, string maxCurrent, string selectPtl)
        signal sendFastPtlInfo(string index, bool suc, string info)
        signal sendClearFastPtlInfo()
        property var calls: []
        function triggerProtocol(index, model, step, stat) { calls = calls.concat([[index, model, step, stat]]) }
        function autoProtocol() { calls = calls.concat([["auto"]]) }
    }
    Component { id: panelComponent; ProtocolFunctions { width: 190; height: 680; controller: fakeController } }

    function init() {
        Config.init = false
        Config.isConnectDevice = true
        fakeController.calls = []
    }
    function cleanup() {
        Config.init = true
        Config.isConnectDevice = false
    }
    function ready() {
        var panel = createTemporaryObject(panelComponent, testCase)
        wait(600) // the panel's first reset, drawn
        return panel
    }
    function adjustableContract(panel) {
        fakeController.sendTriggerModel("5V;9V;PPS1")
        fakeController.sendTriggerFastPtl(true, "0", true, "9000", "20", "3300", "11000", "3000", "PPS1")
    }

    // The reported contract moves the slider (value, range clamp): nothing is sent.
    function test_reportedValuesAreNeverSentBack() {
        var panel = ready()
        adjustableContract(panel)
        var slider = findChild(panel, "adjustSlider")
        compare(slider.value, 9000)
        compare(slider.from, 3300)
        fakeController.sendTriggerFastPtl(true, "0", true, "12000", "20", "3300", "11000", "3000", "PPS1") // clamped
        compare(slider.value, 11000)
        wait(700)
        compare(fakeController.calls, [])
    }

    function test_aUserMoveIsSentOnceAfterHalfASecond() {
        var panel = ready()
        adjustableContract(panel)
        mouseClick(findChild(panel, "output_PPS1"))
        compare(fakeController.calls, [[0, "PPS1", 9000, 1]])
        var slider = findChild(panel, "adjustSlider")
        slider.value = 10000
        slider.moved()
        slider.value = 10020
        slider.moved()
        wait(300)
        compare(fakeController.calls.length, 1)
        tryVerify(function () { return fakeController.calls.length === 2 }, 1000)
        compare(fakeController.calls[1], [0, "PPS1", 10020, 2])
    }

    function test_triggerAndDetectAskFirst_data() {
        return [{ tag: "trigger, continued", button: "triggerButton", answer: "ok", calls: [[3, "", 0, 0]] },
                { tag: "trigger, cancelled", button: "triggerButton", answer: "cancel", calls: [] },
                { tag: "detect, continued", button: "detectButton", answer: "ok", calls: [["auto"]] },
                { tag: "detect, cancelled", button: "detectButton", answer: "cancel", calls: [] }]
    }
    function test_triggerAndDetectAskFirst(data) {
        var panel = ready()
        findChild(panel, "protocolBox").currentIndex = 3
        mouseClick(findChild(panel, data.button))
        compare(fakeController.calls, [])
        var box = findChild(panel.Window.contentItem, "fastChargeConfirm")
        verify(box.visible)
        waitForRendering(box)
        mouseClick(findChild(box, data.answer))
        compare(fakeController.calls, data.calls)
    }

    function test_outputsFollowTheCharger() {
        var panel = ready()
        verify(findChild(panel, "output_5V").visible)
        verify(!findChild(panel, "output_5V").enabled)
        verify(!findChild(panel, "output_28V").visible)
        fakeController.sendTriggerModel("9V;PPS1")
        verify(!findChild(panel, "output_5V").visible)
        verify(findChild(panel, "output_9V").enabled)
        verify(findChild(panel, "output_PPS1").isChecked)
        fakeController.sendTriggerFastPtl(false, "0", false, "0", "0", "0", "0", "0", "")
        verify(findChild(panel, "output_5V").visible)
        verify(!findChild(panel, "output_9V").enabled)
    }

    function test_rangeTexts_data() {
        return [{ tag: "volts and amps", args: [3300, 11000, 3000], want: "3.3 - 11.0V (3.0A)" },
                { tag: "millivolts", args: [500, 900, 0], want: "500.0 - 900.0mV" },
                { tag: "milliamps", args: [5000, 20000, 500], want: "5.0 - 20.0V (500.0mA)" }]
    }
    function test_rangeTexts(data) {
        var panel = ready()
        compare(panel.formatRange(data.args[0], data.args[1], data.args[2]), data.want)
    }

    function test_detectionLog() {
        var panel = ready()
        fakeController.sendFastPtlInfo("2", true, "QC3 ok")
        fakeController.sendFastPtlInfo("4", false, "SCP no")
        verify(findChild(panel, "detected_QC3").isChecked)
        verify(!findChild(panel, "detected_SCP").isChecked)
        compare(panel.logLines.length, 2)
        compare(panel.logColors, ["#ffffff", "#ff0000"])
        // After a reset the next line starts the log again.
        fakeController.sendClearFastPtlInfo()
        fakeController.sendFastPtlInfo("0", true, "PD ok")
        compare(panel.logLines.length, 1)
        verify(!findChild(panel, "detected_QC3").isChecked)
    }
}
