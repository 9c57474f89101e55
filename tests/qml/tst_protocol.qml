import QtQuick 2.15
import QtTest 1.15
import "qrc:/qml/config"
import "qrc:/qml/style"
import "qrc:/qml/session/page"

// The PD analysis page, its table and detail views with a stand-in table
// model that records what the page asks of it.
TestCase {
    id: testCase
    name: "ProtocolPage"
    width: 1000
    height: 700
    visible: true
    when: windowShown

    QtObject {
        id: fakeModel
        readonly property string fakeOf: "DecodeTableModel"
        readonly property var testOnly: ["showCount", "screen", "calls"]
        signal dataCountChanged()
        signal showScreenChanged()
        property int selectRow: -1
        property int minCount: 0
        property int showCount: 0
        property bool screen: false
        property bool busy: false
        property var calls: []
        function getShowCount() { return showCount }
        function getCount() { return Math.max(Math.min(showCount, 500), minCount) }
        function getShowFirst() { return 0 }
        function getShowScreen() { return screen }
        function setShowScreen(on) { calls = calls.concat([["screen", on]]); screen = on; showScreenChanged() }
        function chooseRow(row) { selectRow = row }
        function getDetail(row) { calls = calls.concat([["detail", row]]); return [[{ key: "_color", value: "#175499" }, { key: "Msg type", value: "Source_Capabilities" }]] }
        function scrollPosition(position, height, lineHeight, bottom) { calls = calls.concat([["scroll", position, bottom]]); return 0 }
        function refreshBuffer(y, lineHeight) { calls = calls.concat([["buffer", y]]); return 0 }
    }
    QtObject {
        id: fakeController
        readonly property string fakeOf: "SessionController"
        readonly property var testOnly: ["calls", "answer"]
        property var calls: []
        property bool answer: true
        function startProtocolParsing(state) { calls = calls.concat([state]); return answer }
    }
    QtObject {
        id: fakeReporter
        readonly property string fakeOf: "ReportAction"
        property bool busy: false
    }
    Component {
        id: pageComponent
        ProtocolAnalysisPD { width: 900; height: 650; tableModel: fakeModel; controller: fakeController }
    }
    Component {
        id: reportPageComponent
        ProtocolAnalysisPD {
            width: 900; height: 650; tableModel: fakeModel; controller: fakeController; reporter: fakeReporter
        }
    }
    Component { id: detailComponent; ProtocolDetail { width: 400; height: 200 } }
    Component { id: tableComponent; DecodeDataTableView { width: 890; height: 300 } }
    Component { id: spyComponent; SignalSpy { } }
    function spy(target, name) { return createTemporaryObject(spyComponent, testCase, { target: target, signalName: name }) }

    function init() {
        Config.init = false
        Config.isRunProtocol = false
        Config.isFile = false
        fakeModel.calls = []
        fakeModel.busy = false
        fakeModel.selectRow = -1
        fakeModel.showCount = 0
        fakeModel.screen = false
        fakeController.calls = []
        fakeController.answer = true
        fakeReporter.busy = false
    }
    function cleanup() {
        Config.init = true
        Config.isRunProtocol = false
        Config.isFile = false
    }

    function test_captureShowsWhatTheMeterConfirms_data() {
        return [{ tag: "start accepted", running: false, answer: true, call: 1, after: true },
                { tag: "start refused (no meter)", running: false, answer: false, call: 1, after: false },
                { tag: "stop accepted", running: true, answer: true, call: 0, after: false },
                { tag: "stop refused", running: true, answer: false, call: 0, after: true }]
    }
    function test_captureShowsWhatTheMeterConfirms(data) {
        var page = createTemporaryObject(pageComponent, testCase)
        var details = spy(Signal, "setDetail")
        Config.isRunProtocol = data.running
        Config.isFile = true
        fakeController.answer = data.answer
        page.toggleCapture()
        compare(fakeController.calls, [data.call])
        compare(Config.isRunProtocol, data.after)
        compare(Config.isFile, false)
        compare(details.count, data.running ? 0 : 1) // a start empties the detail
    }

    function test_droppedFiles_data() {
        return [{ tag: "csv and kvqcc", urls: ["file:///a.csv", "file:///b.kvqcc"], want: "file:///b.kvqcc" },
                { tag: "csv only", urls: ["file:///a.csv"], want: "" },
                { tag: "sigrok session", urls: ["file:///a.txt", "file:///cap.sr"], want: "file:///cap.sr" }]
    }
    function test_droppedFiles(data) {
        var page = createTemporaryObject(pageComponent, testCase)
        compare(page.firstProtocolFile(data.urls), data.want)
    }

    // The chart tab holds a data record view; a .csv dropped there is that view's
    // drop and must reach whoever opens recordings, not be lost in the page.
    Component {
        id: chartPageComponent
        ProtocolAnalysisPD {
            width: 900; height: 650; tableModel: fakeModel; controller: fakeController; lowerTab: 1
            chart: Item { objectName: "chartView"; anchors.fill: parent; signal openDropped(string url) }
        }
    }
    function test_csvDroppedOnTheChartOpensARecording() {
        var page = createTemporaryObject(chartPageComponent, testCase)
        var recordings = spy(page, "openRecordDropped")
        var captures = spy(page, "openDropped")
        findChild(page, "chartView").openDropped("file:///tmp/run.csv")
        compare(recordings.count, 1)
        compare(recordings.signalArguments[0][0], "file:///tmp/run.csv")
        compare(captures.count, 0) // not taken for a protocol capture
    }

    function test_liveFollowNeverGoesNegative_data() {
        return [{ tag: "fewer rows than the view holds", count: 3 }, { tag: "many rows", count: 5000 }]
    }
    function test_liveFollowNeverGoesNegative(data) {
        var page = createTemporaryObject(pageComponent, testCase)
        waitForRendering(page)
        Config.isRunProtocol = true
        fakeModel.showCount = data.count
        fakeModel.dataCountChanged()
        verify(page.position >= 0, "position " + page.position)
        verify(page.position <= 1 - page.size + 1e-9)
        var scrolls = fakeModel.calls.filter(function (c) { return c[0] === "scroll" })
        verify(scrolls.length > 0)
        verify(scrolls[scrolls.length - 1][1] >= 0)
        compare(page.countText, String(data.count))
        // Data arriving with nothing selected selects the first row.
        compare(fakeModel.selectRow, 0)
    }

    function test_clearEmptiesTheDetail() {
        var page = createTemporaryObject(pageComponent, testCase)
        var detail = findChild(page, "protocolDetail")
        Signal.setDetail(fakeModel.getDetail(0))
        compare(detail.groups.length, 1)
        var deletes = spy(Signal, "analysisDelete")
        waitForRendering(page)
        mouseClick(findChild(page, "clearButton"))
        compare(deletes.count, 1)
        compare(detail.groups.length, 0)
        compare(fakeModel.selectRow, -1)
    }

    function test_filterResetsTheStripAndSwitches() {
        var page = createTemporaryObject(pageComponent, testCase)
        page.position = 0.5
        waitForRendering(page)
        mouseClick(findChild(page, "filterButton"))
        compare(page.position, 0)
        compare(fakeModel.calls.filter(function (c) { return c[0] === "screen" }), [["screen", true]])
        verify(findChild(page, "filterButton").on)
    }

    function test_busyWhileTheFilterIsRebuilt() {
        var page = createTemporaryObject(pageComponent, testCase)
        var cover = findChild(page, "busyCover")
        verify(!cover.visible)
        fakeModel.busy = true
        verify(cover.visible)
        fakeModel.showCount = 42
        fakeModel.busy = false // notifies busyChanged
        verify(!cover.visible)
        compare(page.countText, "42") // the rebuilt list is shown at once
    }

    function test_importAndSaveOnlyWithoutACapture() {
        var page = createTemporaryObject(pageComponent, testCase)
        Config.isRunProtocol = true
        verify(!findChild(page, "importButton").enabled)
        verify(!findChild(page, "saveButton").enabled)
        Config.isRunProtocol = false
        verify(findChild(page, "importButton").enabled)
    }

    function test_reportButtonAsksForAFileUnlessAReportIsBeingWritten() {
        var page = createTemporaryObject(reportPageComponent, testCase)
        var asked = spy(page, "reportRequested")
        var button = findChild(page, "reportButton")
        verify(button.enabled)
        mouseClick(button)
        compare(asked.count, 1)
        fakeReporter.busy = true
        verify(!button.enabled)
        mouseClick(button)
        compare(asked.count, 1)
        fakeReporter.busy = false
        verify(button.enabled)
        // A page without a report maker offers none.
        verify(!findChild(createTemporaryObject(pageComponent, testCase), "reportButton").enabled)
    }

    function test_detailGroups() {
        var detail = createTemporaryObject(detailComponent, testCase)
        Signal.setDetail([
            [{ key: "_color", value: "#a2c3e8" }, { key: "SOP*", value: "SOP" }, { key: "Header", value: "51A1" }],
            [{ key: "_spacer", value: "10" }],
            [{ key: "Voltage", value: "5 V" }]
        ])
        compare(detail.groups.length, 3)
        compare(detail.groups[0].color, "#a2c3e8")
        compare(detail.groups[0].cells, [{ name: "SOP*", value: "SOP" }, { name: "Header", value: "51A1" }])
        compare(detail.groups[1].spacer, 10)
        compare(detail.groups[1].cells.length, 0)
        compare(detail.groups[2].cells[0].value, "5 V")
        Signal.setDetail([])
        compare(detail.groups.length, 0)
    }

    function test_columnWidths() {
        var table = createTemporaryObject(tableComponent, testCase)
        var total = function () { return table.columnWidths.reduce(function (a, b) { return a + b }, 0) }
        compare(total(), 890) // the last column took the difference
        table.fitWidth(400)
        compare(total(), 400)
        verify(table.columnWidths.every(function (w) { return w >= 30 }))
        table.moveSeparator(0, -1000) // never below the least width
        compare(table.columnWidths[0], 30)
        compare(total(), 400)
    }

    // The wheel moves the view without a flick; the window must follow it.
    function test_wheelMovesTheWindow() {
        var table = createTemporaryObject(tableComponent, testCase, { model: fakeModel })
        waitForRendering(table)
        fakeModel.calls = []
        table.contentY = 0
        table.view.contentY = 120
        tryVerify(function () { return fakeModel.calls.some(function (c) { return c[0] === "buffer" }) })
    }

    // The right button on the rows opens the table's menu without choosing
    // a row; its entries ask the window to export the rows shown.
    function test_tableMenuAsksForAnExport_data() {
        return [{ tag: "CSV", entry: 0, format: "csv" }, { tag: "JSON", entry: 1, format: "json" }]
    }
    function test_tableMenuAsksForAnExport(data) {
        fakeModel.showCount = 20
        fakeModel.selectRow = -1
        var table = createTemporaryObject(tableComponent, testCase, { model: fakeModel })
        waitForRendering(table)
        var exports = spy(Signal, "exportProtocolTable")
        var menu = findChild(table, "tableMenu")
        verify(!menu.opened)
        mouseClick(table.view, 300, 40, Qt.RightButton)
        tryVerify(function () { return menu.opened })
        compare(fakeModel.selectRow, -1)
        var entry = findChild(menu.contentItem, "entry" + data.entry)
        mouseClick(entry)
        compare(exports.count, 1)
        compare(exports.signalArguments[0][0], data.format)
        verify(!menu.opened)
    }
}
