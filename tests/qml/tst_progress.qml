import QtQuick 2.15
import QtTest 1.15
import "qrc:/qml/session"

TestCase {
    name: "ProgressComponent"
    width: 600
    height: 400
    visible: true
    when: windowShown

    QtObject {
        id: fakeController
        readonly property string fakeOf: "SessionController"
        readonly property var testOnly: ["stops"]
        property int stops: 0
        function stopWork() { stops += 1 }
    }

    Component {
        id: overlayComponent
        ProgressComponent {
            width: 600
            height: 400
            controller: fakeController
        }
    }

    function test_showsWhileAJobRuns_data() {
        return [{ tag: "idle", type: -1, value: 0, shown: false, title: "", percent: "" },
                { tag: "saving", type: 0, value: 0.255, shown: true, title: "波形保存中", percent: "25%" },
                { tag: "loading", type: 1, value: 1.0, shown: true, title: "波形加载中", percent: "100%" },
                { tag: "beyond", type: 1, value: 1.7, shown: true, title: "波形加载中", percent: "100%" }]
    }

    function test_showsWhileAJobRuns(data) {
        var overlay = createTemporaryObject(overlayComponent, this, { type: data.type, value: data.value })
        compare(overlay.visible, data.shown)
        if (!data.shown)
            return
        compare(findChild(overlay, "progressTitle").text, data.title)
        compare(findChild(overlay, "progressPercent").text, data.percent)
    }

    function test_stopButtonStopsTheJobAndInputStaysOnTheOverlay() {
        var overlay = createTemporaryObject(overlayComponent, this, { type: 0, value: 0.5 })
        var clicked = 0
        var below = createTemporaryQmlObject("import QtQuick 2.15; MouseArea { anchors.fill: parent; z: -1 }", this)
        below.clicked.connect(function () { clicked += 1 })
        fakeController.stops = 0
        var stop = findChild(overlay, "progressStop")
        mouseClick(stop)
        compare(fakeController.stops, 1)
        mouseClick(overlay, 10, 10) // outside the box: swallowed
        compare(clicked, 0)
        overlay.type = -1
        compare(overlay.visible, false)
    }
}
