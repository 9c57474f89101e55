import QtQuick 2.15
import QtTest 1.15
import "qrc:/qml/config"
import "qrc:/qml/popup"
import "qrc:/qml/session"

// The session's frame and the window's small helpers, each with stand-ins:
// page switching, acquisition as the meter confirms it, file requests, and
// the decoded messages' way into the table.
TestCase {
    id: testCase
    name: "Session"
    width: 1134
    height: 660
    visible: true
    when: windowShown

    QtObject {
        id: fakeController
        readonly property string fakeOf: "SessionController"
        readonly property var testOnly: ["calls", "answer", "busy"]
        signal sendWaveformDataChanged()
        signal sendViewIndex(string index)
        property var calls: []
        property bool answer: true
        function getBasicInfo() { return {} }
        function startWaveFormDataUp(state) { calls = calls.concat([["acquire", state]]); return answer }
        function readWaveFormData(path) { calls = calls.concat([["readWave", path]]); return answer }
        function saveWaveFormData(path) { calls = calls.concat([["saveWave", path]]); return answer }
        function saveWaveFormSpan(path, from, to) { calls = calls.concat([["saveSpan", path, from, to]]); return answer }
        function readProtocolData(path) { calls = calls.concat([["readPtl", path]]); return answer }
        function saveProtocolData(path) { calls = calls.concat([["savePtl", path]]); return answer }
        property var busy: []
        function sigrokBusyProbes(path) { calls = calls.concat([["scan", path]]); return busy }
        function readSigrokSession(path, probe) { calls = calls.concat([["readSr", path, probe]]); return answer }
        function getSetViewIndex(code) {}
        function setStopTrig(a, b, c) {}
        function getOfflineRecordInfo() { return false }
    }
    QtObject {
        id: fakeReporter
        readonly property string fakeOf: "ReportAction"
        readonly property var testOnly: ["calls", "answer"]
        property var calls: []
        property bool answer: true
        function save(url) { calls = calls.concat([["save", url]]); return answer }
        function openReport(path) { calls = calls.concat([["open", path]]); return answer }
    }
    QtObject {
        id: fakeExporter
        readonly property string fakeOf: "MessageExporter"
        function exportCapture(path) {
            fakeController.calls = fakeController.calls.concat([["exportSr", path]])
            return fakeController.answer
        }
        function exportShown(table, path) {
            fakeController.calls = fakeController.calls.concat([["export", table.fakeOf, path]])
            return fakeController.answer
        }
    }
    QtObject {
        id: fakeHost
        readonly property string fakeOf: "FramelessWindow"
        signal receiveDeviceCreanInfo(int port, var json, bool connect)
        function setDeviceConnect(connect) {}
    }
    QtObject {
        id: fakeTable
        readonly property string fakeOf: "DecodeTableModel"
        readonly property var testOnly: ["rows"]
        property int rows: 0
        function appendRow() { rows += 1 }
    }
    Component {
        id: sessionComponent
        Session {
            anchors.fill: parent
            controller: fakeController
            host: fakeHost
            dataRecordPage: Rectangle { objectName: "fakeDataRecord"; anchors.fill: parent }
            protocolPage: Rectangle { objectName: "fakeProtocol"; anchors.fill: parent }
        }
    }
    Component { id: acquisitionComponent; Acquisition { controller: fakeController } }
    Component {
        id: filesComponent
        FileActions { controller: fakeController; exporter: fakeExporter; tableModel: fakeTable }
    }
        Component { id: reportFilesComponent; FileActions { controller: fakeController; reporter: fakeReporter; exporter: fakeExporter; tableModel: fakeTable } }
    Component { id: openerComponent; ReportOpener { width: 600; height: 400; reporter: fakeReporter } }
    Component { id: feedComponent; DecodeFeed { } }
    Component { id: spyComponent; SignalSpy { } }

    function init() {
        Config.init = false
        Config.supPtl = true
        Config.isRunWaveForm = false
        Config.isRunProtocol = false
        fakeController.calls = []
        fakeController.answer = true
    }
    function cleanup() {
        Config.init = true
        Config.supPtl = true
        Config.isRunWaveForm = false
        Config.isRunProtocol = false
        Config.isFile = false
    }

    // The PD page's only tab is drawn selected whichever tab was chosen on
    // the data record page, and that choice is back on returning.
    function test_theUpperTabShownIsTheOneDrawnSelected_data() {
        return [{ tag: "alarm chosen", tab: 1, page: "alarmSetting" },
                { tag: "offline chosen", tab: 2, page: "offlineData" },
                { tag: "protocol chosen", tab: 0, page: "protocolFunctions" }]
    }
    function test_theUpperTabShownIsTheOneDrawnSelected(data) {
        var session = createTemporaryObject(sessionComponent, testCase)
        waitForRendering(session)
        var panel = findChild(session, "upperPanel")
        function underlined(i) { return findChild(panel, "tab" + i).children[1].visible }
        mouseClick(findChild(panel, "tab" + data.tab))
        verify(underlined(data.tab))
        verify(findChild(session, data.page).visible)
        Signal.mainViewChanged(1)
        waitForRendering(session)
        compare(panel.titles.length, 1)
        verify(underlined(0), "the only tab is drawn unselected")
        verify(findChild(session, "protocolFunctions").visible)
        Signal.mainViewChanged(0)
        waitForRendering(session)
        verify(underlined(data.tab))
        verify(findChild(session, data.page).visible)
        for (var i = 0; i < 3; ++i)
            if (i !== data.tab)
                verify(!underlined(i))
    }

    function test_pagesFollowThePageButtonsAndPdSupport() {
        var session = createTemporaryObject(sessionComponent, testCase)
        waitForRendering(session)
        var data = findChild(session, "fakeDataRecord"), ptl = findChild(session, "fakeProtocol")
        verify(data.visible && !ptl.visible)
        Signal.mainViewChanged(1)
        verify(!data.visible && ptl.visible)
        compare(findChild(session, "upperPanel").titles.length, 1)
        // Losing PD support (another meter) takes the window back to page 0.
        Config.supPtl = false
        verify(data.visible && !ptl.visible)
        Signal.mainViewChanged(1)
        compare(session.page, 0)
        compare(findChild(session, "upperPanel").titles.length, 3)
    }

    function test_layoutKeepsItsMinimumSizes() {
        var session = createTemporaryObject(sessionComponent, testCase)
        waitForRendering(session)
        var column = findChild(session, "rightColumn"), pages = findChild(session, "pages")
        compare(column.width, 190)
        verify(pages.width >= 500)
        compare(findChild(session, "upperPanel").height, 326)
        compare(findChild(session, "deviceView").height, 50)
        verify(findChild(session, "lowerPanel").height >= 134)
    }

    function test_acquisitionShowsWhatTheMeterConfirms_data() {
        return [
            { tag: "start accepted", running: false, request: "run", answer: true, calls: [["acquire", 1]], after: true },
            { tag: "start refused", running: false, request: "run", answer: false, calls: [["acquire", 1]], after: false },
            { tag: "start while running", running: true, request: "run", answer: true, calls: [], after: true },
            { tag: "stop accepted", running: true, request: "stop", answer: true, calls: [["acquire", 0]], after: false },
            { tag: "stop refused", running: true, request: "stop", answer: false, calls: [["acquire", 0]], after: true },
            { tag: "stop while stopped", running: false, request: "stop", answer: true, calls: [], after: false }
        ]
    }
    function test_acquisitionShowsWhatTheMeterConfirms(data) {
        createTemporaryObject(acquisitionComponent, testCase)
        Config.isRunWaveForm = data.running
        fakeController.answer = data.answer
        if (data.request === "run")
            Signal.runWaveForm()
        else
            Signal.stopWaveForm()
        compare(fakeController.calls, data.calls)
        compare(Config.isRunWaveForm, data.after)
    }

    function test_fileRequests_data() {
        return [
            { tag: "open waveform", open: true, state: 0, url: "file:///tmp/a%20b.csv", answer: true,
              calls: [["readWave", "/tmp/a b.csv"]], error: "" },
            { tag: "open waveform refused", open: true, state: 0, url: "file:///tmp/x.csv", answer: false,
              calls: [["readWave", "/tmp/x.csv"]], error: "打开文件失败。" },
            { tag: "open waveform while acquiring", open: true, state: 0, url: "file:///tmp/x.csv", answer: true,
              runWave: true, calls: [], error: "" },
            { tag: "open protocol", open: true, state: 1, url: "file:///tmp/p.kvqcc", answer: true,
              calls: [["readPtl", "/tmp/p.kvqcc"]], error: "", isFile: true },
            // The controller shows why itself and keeps the capture it has.
            { tag: "open protocol failing", open: true, state: 1, url: "file:///tmp/p.kvqcc", answer: false,
              calls: [["readPtl", "/tmp/p.kvqcc"]], error: "", isFile: false },
            { tag: "open protocol while analysing", open: true, state: 1, url: "file:///tmp/p.kvqcc", answer: true,
              runPtl: true, calls: [], error: "", isFile: false },
            { tag: "save waveform refused", open: false, state: 0, url: "file:///tmp/x.sqlite3", answer: false,
              calls: [["saveWave", "/tmp/x.sqlite3"]], error: "保存文件失败。" },
            { tag: "save waveform while acquiring", open: false, state: 0, url: "file:///tmp/x.csv", answer: true,
              runWave: true, calls: [], error: "" },
            { tag: "save protocol", open: false, state: 1, url: "file:///tmp/p.kvqcc", answer: true,
              calls: [["savePtl", "/tmp/p.kvqcc"]], error: "" },
            // The save dialog's other formats export the table's rows shown;
            // the exporter says itself why one cannot be written.
            { tag: "save protocol as CSV", open: false, state: 1, url: "file:///tmp/p.CSV", answer: true,
              calls: [["export", "DecodeTableModel", "/tmp/p.CSV"]], error: "" },
            { tag: "save protocol as JSON", open: false, state: 1, url: "file:///tmp/p.json", answer: false,
              calls: [["export", "DecodeTableModel", "/tmp/p.json"]], error: "" },
            { tag: "save protocol as a sigrok session", open: false, state: 1, url: "file:///tmp/c.sr", answer: true,
              calls: [["exportSr", "/tmp/c.sr"]], error: "" },
            { tag: "save a sigrok session while analysing", open: false, state: 1, url: "file:///tmp/c.sr",
              answer: true, runPtl: true, calls: [], error: "" },
            { tag: "export from the table's menu", open: false, state: 5, url: "file:///tmp/t%20n.csv", answer: true,
              calls: [["export", "DecodeTableModel", "/tmp/t n.csv"]], error: "" },
            // The span between the cursors, as the data record page handed it over.
            { tag: "save the cursors' span", open: false, state: 3, url: "file:///tmp/s.csv", answer: true,
              span: [1000, 2500], calls: [["saveSpan", "/tmp/s.csv", 1000, 2500]], error: "" },
            { tag: "save a span refused", open: false, state: 3, url: "file:///tmp/s.sqlite3", answer: false,
              span: [0, 10], calls: [["saveSpan", "/tmp/s.sqlite3", 0, 10]], error: "保存文件失败。" },
            { tag: "save a span while acquiring", open: false, state: 3, url: "file:///tmp/s.csv", answer: true,
              span: [0, 10], runWave: true, calls: [], error: "" },
            { tag: "save a span without cursors", open: false, state: 3, url: "file:///tmp/s.csv", answer: true,
              span: [], calls: [], error: "保存文件失败。" }
        ]
    }
    function test_fileRequests(data) {
        var files = createTemporaryObject(filesComponent, testCase)
        var errors = createTemporaryObject(spyComponent, testCase, { target: files, signalName: "error" })
        Config.isFile = false
        Config.isRunWaveForm = data.runWave === true
        Config.isRunProtocol = data.runPtl === true
        fakeController.answer = data.answer
        files.span = data.span === undefined ? [] : data.span
        if (data.open)
            files.openFile(data.state, data.url)
        else
            files.saveFile(data.state, data.url)
        compare(fakeController.calls, data.calls)
        compare(errors.count, data.error === "" ? 0 : 1)
        if (data.error !== "")
            compare(errors.signalArguments[0][0], data.error)
        if (data.isFile !== undefined)
            compare(Config.isFile, data.isFile)
    }

    // The report's file goes to the report maker, which writes it off the GUI
    // thread; a refusal (nothing to report, one still being written) is said.
    function test_reportRequests_data() {
        return [
            { tag: "page", url: "file:///tmp/r%201.html", answer: true, error: 0 },
            { tag: "refused", url: "file:///tmp/r.json", answer: false, error: 1 }
        ]
    }
    function test_reportRequests(data) {
        var files = createTemporaryObject(reportFilesComponent, testCase)
        var errors = createTemporaryObject(spyComponent, testCase, { target: files, signalName: "error" })
        fakeReporter.calls = []
        fakeReporter.answer = data.answer
        compare(files.saveFile(4, data.url), data.answer)
        compare(fakeReporter.calls, [["save", data.url === "file:///tmp/r.json" ? "/tmp/r.json" : "/tmp/r 1.html"]])
        compare(fakeController.calls, [])
        compare(errors.count, data.error)
        // A window without a report maker refuses too.
        var bare = createTemporaryObject(filesComponent, testCase)
        verify(!bare.saveFile(4, data.url))
    }
    function test_reportOpener_data() {
        return [{ tag: "opens", answer: true, errors: 0 }, { tag: "cannot open", answer: false, errors: 1 }]
    }
    function test_reportOpener(data) {
        var opener = createTemporaryObject(openerComponent, testCase)
        var errors = createTemporaryObject(spyComponent, testCase, { target: opener, signalName: "error" })
        fakeReporter.calls = []
        fakeReporter.answer = data.answer
        opener.ask("/tmp/report.html")
        verify(opener.visible)
        compare(findChild(opener, "reportPath").text, "/tmp/report.html")
        mouseClick(findChild(opener, "open"))
        verify(!opener.visible)
        compare(fakeReporter.calls, [["open", "/tmp/report.html"]])
        compare(errors.count, data.errors)
        opener.ask("/tmp/report.html")
        mouseClick(findChild(opener, "close"))
        verify(!opener.visible)
        compare(fakeReporter.calls.length, 1)
    }

    function test_sigrokSessions_data() {
        return [{ tag: "one busy probe", busy: ["CC1"], reads: [["readSr", "/tmp/c.sr", "CC1"]], asks: 0 },
                { tag: "none found busy: the reader picks", busy: [], reads: [["readSr", "/tmp/c.sr", ""]], asks: 0 },
                { tag: "several: the user chooses", busy: ["CC1", "CC2"], reads: [], asks: 1 }]
    }
    function test_sigrokSessions(data) {
        var files = createTemporaryObject(filesComponent, testCase)
        var asks = createTemporaryObject(spyComponent, testCase, { target: files, signalName: "chooseProbe" })
        fakeController.busy = data.busy
        verify(files.openFile(1, "file:///tmp/c.sr"))
        compare(fakeController.calls.filter(function (c) { return c[0] === "readSr" }), data.reads)
        compare(asks.count, data.asks)
        if (data.asks) {
            compare(asks.signalArguments[0][1], ["CC1", "CC2"])
            files.openSigrok("/tmp/c.sr", "CC2")
            compare(fakeController.calls[fakeController.calls.length - 1], ["readSr", "/tmp/c.sr", "CC2"])
        }
        verify(Config.isFile) // the table now shows a file
    }

    function test_screenshotPathGoesToTheDataRecordPage() {
        var files = createTemporaryObject(filesComponent, testCase)
        var shots = createTemporaryObject(spyComponent, testCase, { target: Signal, signalName: "saveScreenshot" })
        verify(files.saveFile(2, "file:///tmp/shot.png"))
        compare(shots.count, 1)
        compare(shots.signalArguments[0][0], 1)
        compare(shots.signalArguments[0][1], "/tmp/shot.png")
    }

    // Messages arriving every 20 ms for half a second: a wait restarted by
    // each arrival would hand nothing to the table until they stop.
    function test_decodedMessagesReachTheTableWhileTheyKeepComing() {
        var table = fakeTable
        table.rows = 0
        var feed = createTemporaryObject(feedComponent, testCase, { model: table })
        for (var t = 0; t < 500; t += 20) {
            feed.dataArrived()
            wait(20)
        }
        verify(table.rows >= 2, "rows handed over while arriving: " + table.rows)
        tryVerify(function () { return !feed.running })
        var before = table.rows
        wait(150)
        compare(table.rows, before)
    }
}
