import QtQuick 2.15
import QtTest 1.15
import "qrc:/qml/config"
import "qrc:/qml/session/sidebar"

TestCase {
    name: "DeviceView"
    width: 300
    height: 60
    visible: true
    when: windowShown

    QtObject {
        id: fakeController
        signal sendViewIndex(string index)
        property var sent: []
        function getSetViewIndex(code) { sent = sent.concat([code]) }
    }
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
}
