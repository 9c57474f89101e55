import QtQuick 2.15
import QtTest 1.15
import "qrc:/qml/config"
import "qrc:/qml/session/sidebar"
import kvq.qml.Controls 1.0

TestCase {
    name: "DeviceView"
    width: 300
    height: 60
    visible: true
    when: windowShown

    QtObject {
        id: fakeController
        readonly property string fakeOf: "SessionController"
        readonly property var testOnly: ["sent"]
        signal sendViewIndex(string index)
        property var sent: []
        function getSetViewIndex(code) { sent = sent.concat([code]) }
    }
    // The window host switches the language as the program does: every
    // translated binding is evaluated again.
    Component { id: hostComponent; FramelessWindow { } }
    Component {
        id: viewComponent
        DeviceView { width: 300; controller: fakeController }
    }

    function init() {
        Config.init = false
        fakeController.sent = []
    }
    function cleanup() { Config.init = true }

    // As the user picks an entry: the index changes, then the box reports it.
    function choose(box, index) {
        box.currentIndex = index
        box.activated(index)
    }

    function test_aChoiceIsSentOnceAfterTheLastChange() {
        var view = createTemporaryObject(viewComponent, this)
        var box = findChild(view, "deviceViewBox")
        choose(box, 1)
        choose(box, 2)
        choose(box, 4)
        compare(fakeController.sent, [])
        tryCompare(fakeController, "sent", [29], 5000)
        wait(300)
        compare(fakeController.sent, [29])
    }

    function test_otherSendsNothingAndGoesBack() {
        var view = createTemporaryObject(viewComponent, this)
        var box = findChild(view, "deviceViewBox")
        choose(box, 3)
        tryCompare(fakeController, "sent", [3], 5000)
        choose(box, 5)
        compare(box.currentIndex, 3)
        wait(300)
        compare(fakeController.sent, [3])
    }

    function test_theMetersScreenIsShownWithoutSending_data() {
        return [{ tag: "settings", code: "29", index: 4 }, { tag: "ripple", code: "1", index: 1 },
                { tag: "unknown", code: "7", index: 5 }]
    }

    function test_theMetersScreenIsShownWithoutSending(data) {
        var view = createTemporaryObject(viewComponent, this)
        fakeController.sendViewIndex(data.code)
        compare(view.currentIndex, data.index)
        wait(300)
        compare(fakeController.sent, [])
    }

    // The user's choice and the meter's own report both survive a language
    // switch, and nothing is sent for it.
    function test_aLanguageSwitchKeepsTheScreen_data() {
        return [{ tag: "chosen", choose: 3, report: "", index: 3, english: "Function", sent: [3] },
                { tag: "reported", choose: -1, report: "29", index: 4, english: "Settings", sent: [] },
                { tag: "reported unknown", choose: -1, report: "7", index: 5, english: "Other", sent: [] }]
    }
    function test_aLanguageSwitchKeepsTheScreen(data) {
        var host = createTemporaryObject(hostComponent, this)
        var view = createTemporaryObject(viewComponent, this)
        var box = findChild(view, "deviceViewBox")
        if (data.choose >= 0)
            choose(box, data.choose)
        else
            fakeController.sendViewIndex(data.report)
        wait(300)
        var chinese = box.displayText
        verify(host.setLanguage("en_US"))
        compare(box.currentIndex, data.index)
        compare(view.currentIndex, data.index)
        compare(box.displayText, data.english)
        verify(host.setLanguage("zh_CN"))
        compare(box.currentIndex, data.index)
        compare(box.displayText, chinese)
        wait(300)
        compare(fakeController.sent, data.sent)
    }
}
