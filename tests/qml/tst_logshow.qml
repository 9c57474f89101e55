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

    // A reader at the end follows new lines; one who scrolled up stays put.
    function test_followsNewLinesUnlessScrolledUp_data() {
        return [{ tag: "at the end", scrollUp: false }, { tag: "scrolled up", scrollUp: true }]
    }
    function test_followsNewLinesUnlessScrolledUp(data) {
        var log = createTemporaryObject(logComponent, this)
        log.appendLine("#3587fe", "line 0")
        waitForRendering(log)
        // The list below the lines (a line's parent is its content item).
        var view = findChild(log, "logLine0").parent.parent
        for (var i = 1; i < 40; ++i)
            log.appendLine("#3587fe", "line " + i)
        waitForRendering(log)
        verify(view.atYEnd, "a log filled from empty is at its end")
        if (data.scrollUp) {
            view.contentY = view.originY + 100
            waitForRendering(log)
        }
        var before = view.contentY
        for (var k = 40; k < 45; ++k) {
            log.appendLine("#3587fe", "line " + k)
            waitForRendering(log)
            if (data.scrollUp) {
                compare(view.contentY, before)
            } else {
                verify(view.atYEnd, "left the end at line " + k)
                var last = findChild(log, "logLine" + k)
                verify(last !== null && last.y + last.height <= view.contentY + view.height + 0.5)
            }
        }
    }

    function test_elidedLineShowsItsWholeTextOnHover() {
        var log = createTemporaryObject(logComponent, this, { width: 200 })
        var full = "保存波形文件：/home/user/Documents/Korvanex/KVQ-M/AutoSave/2026-12-13 17-08-29.csv"
        log.appendLine("#3587fe", "ok")
        log.appendLine("#3587fe", full)
        waitForRendering(log)
        var shortTip = findChild(findChild(log, "logLine0"), "lineTip")
        var longTip = findChild(findChild(log, "logLine1"), "lineTip")
        mouseMove(log, 50, 4 + 18 + 9)
        tryCompare(longTip, "visible", true)
        compare(longTip.showText, "[12:34:56] " + full)
        mouseMove(log, 50, 4 + 9)
        tryCompare(longTip, "visible", false)
        compare(shortTip.visible, false)
    }
}
