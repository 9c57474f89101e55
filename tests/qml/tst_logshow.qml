import QtQuick 2.15
import QtTest 1.15
import "qrc:/qml/config"
import "qrc:/qml/session/sidebar/bottom"

TestCase {
    name: "LogShow"
    width: 400
    height: 200
    visible: true
    when: windowShown

    Component {
        id: logComponent
        LogShow {
            width: 400
            height: 200
            clock: function () { return "12:34:56" }
        }
    }

    function test_linesFromTheSignalBusInTheirColour() {
        var log = createTemporaryObject(logComponent, this)
        Signal.logViewAppendLine("#3587fe", "保存波形文件：/tmp/a.csv")
        Signal.logViewAppendLine("#FF0000", "写入失败")
        compare(log.count, 2)
        compare(log.lineAt(0).lineText, "[12:34:56] 保存波形文件：/tmp/a.csv")
        compare(log.lineAt(0).lineColor, "#3587fe")
        compare(log.lineAt(1).lineColor, "#FF0000")
        Signal.clearLogView()
        compare(log.count, 0)
    }

    function test_markupInMessagesIsShownAsIs() {
        var log = createTemporaryObject(logComponent, this)
        Signal.logViewAppendLine("#3587fe", "<b>KVQ-M</b> &amp; <img src=x>")
        var shown = null
        tryVerify(function () { shown = findChild(log, "logLine0"); return shown !== null })
        compare(shown.textFormat, Text.PlainText)
        compare(shown.text, "[12:34:56] <b>KVQ-M</b> &amp; <img src=x>")
    }

    function test_keepsTheNewestLinesOnly_data() {
        return [{ tag: "under the cap", lines: 30, cap: 50, first: 0 },
                { tag: "at the cap", lines: 50, cap: 50, first: 0 },
                { tag: "over the cap", lines: 130, cap: 50, first: 80 }]
    }

    function test_keepsTheNewestLinesOnly(data) {
        var log = createTemporaryObject(logComponent, this, { maxLines: data.cap })
        for (var i = 0; i < data.lines; ++i)
            log.appendLine("#3587fe", "line " + i)
        compare(log.count, Math.min(data.lines, data.cap))
        compare(log.lineAt(0).lineText, "[12:34:56] line " + data.first)
        compare(log.lineAt(log.count - 1).lineText, "[12:34:56] line " + (data.lines - 1))
    }
}
