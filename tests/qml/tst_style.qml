import QtQuick 2.15
import QtTest 1.15
import "qrc:/qml/config"
import "qrc:/qml/style"
import "qrc:/qml/style/spin.js" as Spin

// The control kit: the number rules of the spin box, what each control
// reports to its owner and what it keeps to itself.
TestCase {
    id: testCase
    name: "Style"
    width: 600
    height: 400
    visible: true
    when: windowShown

    Component { id: spinComponent; QSpinBox { width: 120; height: 26 } }
    Component { id: comboComponent; QComboBox { width: 120 } }
    Component { id: boxComponent; QMessageBox { anchors.fill: parent } }
    Component { id: tabsComponent; QTabHeader { width: 300 } }
    Component { id: checkComponent; QCheckBox { buttonText: "x" } }
    Component { id: logComponent; QVirtualText { width: 300; height: 90; lineHeight: 18 } }
    Component { id: pickerComponent; ColorPicker { } }
    Component { id: menuComponent; QMenuPopup { } }
    Component { id: anchorComponent; Rectangle { width: 40; height: 20 } }
    Component { id: tipComponent; QToolTip { autoSetIsShow: false } }
    Component {
        id: shuttersComponent
        QRollerShutters {
            width: 200
            nameList: ["a", "b"]
            Rectangle { objectName: "first"; height: 40 }
            Rectangle { objectName: "second"; height: 60 }
        }
    }

    function test_spinRules_data() {
        return [
            { tag: "decimals kept", f: "format", args: [3, 3, true, false], want: "3.000" },
            { tag: "zeros dropped", f: "format", args: [2.5, 3, false, false], want: "2.5" },
            { tag: "bare point dropped", f: "format", args: [2, 3, false, false], want: "2" },
            { tag: "hex upper case", f: "format", args: [255, 0, true, true], want: "FF" },
            { tag: "hex with prefix", f: "parse", args: ["0x1f", true], want: 31 },
            { tag: "signed decimal", f: "parse", args: ["-1.5", false], want: -1.5 },
            { tag: "leading point", f: "parse", args: [".5", false], want: 0.5 },
            { tag: "clamped below", f: "clamp", args: [-3, 0, 100, 3], want: 0 },
            { tag: "clamped above", f: "clamp", args: [1e6, 0, 99999, 0], want: 99999 },
            { tag: "rounded to decimals", f: "clamp", args: [1.23456, 0, 100, 3], want: 1.235 }
        ]
    }
    function test_spinRules(data) {
        compare(Spin[data.f].apply(null, data.args), data.want)
    }
    function test_spinRefusesText_data() {
        return [{ tag: "letters", text: "abc", hex: false }, { tag: "two points", text: "1.2.3", hex: false },
                { tag: "empty", text: "", hex: false }, { tag: "not hex", text: "0xZZ", hex: true }]
    }
    function test_spinRefusesText(data) {
        verify(isNaN(Spin.parse(data.text, data.hex)))
    }

    function test_spinBoxReportsWhatItKeeps() {
        var spin = createTemporaryObject(spinComponent, testCase, { from: 0, to: 100, decimalDigits: 3, value: "3.000" })
        var edited = createTemporaryObject(signalSpyComponent, testCase, { target: spin, signalName: "valueEdited" })
        spin.edit(250)
        compare(spin.value, "100.000")
        compare(edited.count, 1)
        compare(edited.signalArguments[0][0], 100)
        mouseClick(findChild(spin, "down"))
        compare(spin.value, "99.000")
        // Typed text that is no number leaves the value as it was, unreported.
        spin.value = "5.000"
        edited.clear()
        var input = spin.children[0]
        input.text = "five"
        input.accepted()
        compare(spin.value, "5.000")
        compare(input.text, "5.000")
        compare(edited.count, 0)
        // A value set by its owner is shown, not reported.
        spin.value = "7.000"
        compare(edited.count, 0)
    }

    function test_comboWithoutAutoSetKeepsConfirmedChoice() {
        var combo = createTemporaryObject(comboComponent, testCase, {
            model: [{ showText: "a", cost: 0 }, { showText: "b", cost: 5 }, { showText: "c", cost: 9 }],
            autoSetCurrentIndex: false, confirmedIndex: 0 })
        var activated = createTemporaryObject(signalSpyComponent, testCase, { target: combo, signalName: "activated" })
        combo.currentIndex = 2 // what a user's choice does before "activated"
        combo.activated(2)
        compare(activated.count, 1)
        compare(combo.currentIndex, 0)
        combo.confirmedIndex = 2
        compare(combo.currentIndex, 2)
        compare(combo.currentModelChildren.cost, 9)
        compare(combo.currentValue, 9)
    }

    // Every row of an open list shows its whole text, in the sizes the
    // window uses (the upload-rate list has 22-pixel rows) and with the
    // longer English entries.
    function test_comboRowsShowTheirText_data() {
        return [
            { tag: "upload rate", width: 84, rowHeight: 22, pixelSize: 11,
              texts: ["2 SPS", "50 SPS", "1000 SPS", "25000 SPS"] },
            { tag: "device screen, English", width: 110, rowHeight: 26, pixelSize: 12,
              texts: ["Basic", "Ripple", "Record", "Function", "Settings", "Other"] },
            { tag: "pause condition, Chinese", width: 92, rowHeight: 26, pixelSize: 12,
              texts: ["禁用", "功率", "电流", "电压"] },
            { tag: "narrower than an entry", width: 60, rowHeight: 20, pixelSize: 12,
              texts: ["Off", "A much longer entry"] }
        ]
    }
    function test_comboRowsShowTheirText(data) {
        var model = data.texts.map(function (t, i) { return { showText: t, cost: i } })
        var combo = createTemporaryObject(comboComponent, testCase, {
            width: data.width, height: data.rowHeight, rowHeight: data.rowHeight, model: model })
        combo.font.pixelSize = data.pixelSize
        combo.popup.open()
        tryCompare(combo.popup, "opened", true)
        var list = combo.popup.contentItem
        waitForRendering(list)
        var rows = []
        for (var k = 0; k < list.contentItem.children.length; ++k)
            if (list.contentItem.children[k].contentItem !== undefined)
                rows.push(list.contentItem.children[k])
        compare(rows.length, data.texts.length)
        for (var i = 0; i < rows.length; ++i) {
            var text = rows[i].contentItem
            verify(data.texts.indexOf(text.text) >= 0, text.text)
            verify(!text.truncated, text.text + " is cut short")
            verify(text.height >= text.implicitHeight, text.text + " has no room in its row")
            verify(rows[i].width >= text.x + text.implicitWidth, text.text + " is wider than its row")
            verify(list.width >= rows[i].width, text.text + " is wider than the open list")
        }
        combo.popup.close()
    }

    // The same entries in other words keep the choice; another list does not.
    function test_comboKeepsItsChoiceAcrossTheSameList_data() {
        return [{ tag: "translated", next: [["Off", 0], ["Power", 1], ["Current", 2]], index: 2 },
                { tag: "other values", next: [["a", 5], ["b", 6], ["c", 7]], index: 0 },
                { tag: "fewer entries", next: [["Off", 0], ["Power", 1]], index: 0 }]
    }
    function test_comboKeepsItsChoiceAcrossTheSameList(data) {
        var combo = createTemporaryObject(comboComponent, testCase, {
            model: [{ showText: "禁用", cost: 0 }, { showText: "功率", cost: 1 }, { showText: "电流", cost: 2 }] })
        combo.currentIndex = 2
        combo.model = data.next.map(function (e) { return { showText: e[0], cost: e[1] } })
        compare(combo.currentIndex, data.index)
        compare(combo.displayText, data.next[data.index][0])
    }

    function test_messageBoxButtons_data() {
        return [{ tag: "ok of type 0", type: 0, button: "ok", last: 1 },
                { tag: "cancel of type 1", type: 1, button: "cancel", last: 0 },
                { tag: "ok of type 1", type: 1, button: "ok", last: 1 },
                { tag: "close cross", type: 1, button: "close", last: 2 }]
    }
    function test_messageBoxButtons(data) {
        var box = createTemporaryObject(boxComponent, testCase, { type: data.type, btnText1: "No", btnText2: "Yes" })
        var clicks = createTemporaryObject(signalSpyComponent, testCase, { target: box, signalName: "buttonClick" })
        box.open()
        box.lastButton = -1
        compare(findChild(box, "cancel").visible, data.type === 1)
        mouseClick(findChild(box, data.button))
        compare(box.lastButton, data.last)
        compare(clicks.count, 1)
        verify(!box.visible)
    }

    function test_tabHeaderReportsClicks() {
        var tabs = createTemporaryObject(tabsComponent, testCase, { nameList: ["日志", "告警日志", "统计数据"] })
        var clicks = createTemporaryObject(signalSpyComponent, testCase, { target: tabs, signalName: "leftClick" })
        waitForRendering(tabs)
        mouseClick(findChild(tabs, "tab2"))
        compare(tabs.selectIndex, 2)
        compare(clicks.signalArguments[0][0], 2)
    }

    function test_checkBoxWithoutAutoCheckLeavesTheStateToItsOwner() {
        var box = createTemporaryObject(checkComponent, testCase, { autoCheck: false })
        var clicks = createTemporaryObject(signalSpyComponent, testCase, { target: box, signalName: "clicked" })
        mouseClick(box)
        compare(clicks.count, 1)
        verify(!box.isCheck)
        box.autoCheck = true
        mouseClick(box)
        verify(box.isCheck)
        box.disable = true
        mouseClick(box)
        verify(box.isCheck)
        compare(clicks.count, 2)
    }

    // A new line leaves a reader where they are; a view at its end follows
    // the new lines; a log started afresh shows its first line.
    function test_virtualTextKeepsItsPlaceAsLinesArrive_data() {
        return [{ tag: "scrolled up", from: 300, atEnd: false },
                { tag: "at the end", from: -1, atEnd: true }]
    }
    function test_virtualTextKeepsItsPlaceAsLinesArrive(data) {
        var lines = []
        for (var i = 0; i < 50; ++i)
            lines.push("line " + i)
        var log = createTemporaryObject(logComponent, testCase, { textLines: lines })
        waitForRendering(log)
        if (data.from < 0)
            log.positionViewAtEnd()
        else
            log.contentY = data.from
        waitForRendering(log)
        var before = log.contentY
        for (var k = 50; k < 53; ++k) {
            lines = lines.concat(["line " + k])
            log.textLines = lines
            waitForRendering(log)
            compare(log.count, k + 1)
            if (data.atEnd) {
                verify(log.atYEnd, "left the end at line " + k)
                compare(log.itemAtIndex(k).children[0].text, "line " + k)
            } else {
                compare(log.contentY, before)
            }
        }
        log.textLines = ["fresh"]
        waitForRendering(log)
        compare(log.count, 1)
        compare(log.contentY, log.originY)
        compare(log.indexAt(1, log.contentY + 1), 0)
        compare(log.itemAtIndex(0).children[0].text, "fresh")
    }

    function test_virtualTextMakesOnlyTheLinesInView() {
        var lines = [], colors = []
        for (var i = 0; i < 20000; ++i) {
            lines.push("line " + i)
            colors.push(i % 2 ? "#FF0000" : "#00FF00")
        }
        var log = createTemporaryObject(logComponent, testCase, { textLines: lines, textColor: colors, bufferLines: 5 })
        waitForRendering(log)
        compare(log.count, 20000)
        verify(log.contentItem.children.length < 40, "items made: " + log.contentItem.children.length)
        log.positionViewAtEnd()
        waitForRendering(log)
        var last = log.itemAtIndex(19999)
        verify(last !== null)
        compare(last.children[0].text, "line 19999")
        compare(last.children[0].color, "#ff0000")
    }

    function test_rollerShuttersShowOnlyTheOpenSection() {
        var s = createTemporaryObject(shuttersComponent, testCase)
        waitForRendering(s)
        var first = findChild(s, "first"), second = findChild(s, "second")
        verify(first.parent.height === 40 && second.parent.height === 0)
        mouseClick(findChild(s, "header1"))
        compare(s.selectIndex, 1)
        verify(first.parent.height === 0 && second.parent.height === 60)
        mouseClick(findChild(s, "header1"))
        compare(s.selectIndex, -1)
        compare(second.parent.height, 0)
    }

    function test_colorPickerReportsEditsNotAssignments() {
        var picker = createTemporaryObject(pickerComponent, testCase, { isAlpha: true, currentColor: "#804080ff" })
        var edits = createTemporaryObject(signalSpyComponent, testCase, { target: picker, signalName: "colorEdited" })
        waitForRendering(picker)
        compare(findChild(picker, "hex").showText, "#804080FF")
        picker.currentColor = "#00ff00"
        compare(edits.count, 0)
        // Full value and saturation at the square's top right: the hue's own colour.
        var square = findChild(picker, "square")
        mouseClick(square, square.width - 1, 0)
        compare(edits.count, 1)
        var c = edits.signalArguments[0][0]
        verify(c.g > 0.99 && c.r < 0.02 && c.b < 0.02, c)
        // Typed colour text.
        var hex = findChild(picker, "hex")
        hex.showText = "#FF112233"
        hex.accepted()
        compare(edits.count, 2)
        verify(Qt.colorEqual(picker.currentColor, "#ff112233"))
    }

    function test_menuReportsTheChosenEntryOnly() {
        var menu = createTemporaryObject(menuComponent, testCase, {
            menuData: [{ text: "保存", param: "save" }, { text: "加载", param: "load", enabled: false }] })
        var picks = createTemporaryObject(signalSpyComponent, testCase, { target: menu, signalName: "select" })
        menu.open()
        waitForRendering(testCase)
        mouseClick(findChild(menu.contentItem, "entry1"))
        compare(picks.count, 0)
        mouseClick(findChild(menu.contentItem, "entry0"))
        compare(picks.count, 1)
        compare(picks.signalArguments[0][1], "save")
        tryCompare(menu, "visible", false)
    }

    // A tip at any edge of the window, towards any side, lies inside it.
    function test_tipStaysInsideTheWindow_data() {
        var full = "一行很长的说明文字 a tooltip text much wider than the window it is shown in, "
                 + "so that it must wrap rather than run past the window's edge"
        return [{ tag: "right edge, to the right", x: 560, y: 190, direction: 3, text: "断开设备连接" },
                { tag: "left edge, to the left", x: 0, y: 190, direction: 2, text: "断开设备连接" },
                { tag: "top edge, above", x: 280, y: 0, direction: 0, text: "固件升级" },
                { tag: "bottom edge, below", x: 280, y: 380, direction: 1, text: "固件升级" },
                { tag: "corner, below", x: 560, y: 380, direction: 1, text: "Firmware Update (Ctrl+U)" },
                { tag: "wider than the window", x: 280, y: 100, direction: 1, text: full }]
    }
    function test_tipStaysInsideTheWindow(data) {
        var anchor = createTemporaryObject(anchorComponent, testCase, { x: data.x, y: data.y })
        var tip = createTemporaryObject(tipComponent, anchor, { direction: data.direction, showText: data.text })
        tip.isShow = true
        waitForRendering(testCase)
        tryCompare(tip, "opened", true)
        var box = tip.background.mapToItem(null, 0, 0)
        var w = tip.background.width, h = tip.background.height
        verify(box.x >= 0 && box.y >= 0 && box.x + w <= testCase.width && box.y + h <= testCase.height,
               "tip at " + box.x + "," + box.y + " " + w + "x" + h)
        // Beside its parent, not over it, while there is room.
        var a = anchor.mapToItem(null, 0, 0)
        if (w < testCase.width / 2)
            verify(box.x + w <= a.x || box.x >= a.x + anchor.width || box.y + h <= a.y || box.y >= a.y + anchor.height,
                   "the tip covers its parent")
        var text = findChild(tip.contentItem, "tipText")
        compare(text.text, data.text)
        verify(text.width <= testCase.width, text.width)
    }

    // Every entry shows its whole text, in either language.
    function test_menuEntriesAreNotCut_data() {
        return [{ tag: "zh", entries: ["断线续录", "能量容量清零", "截图保存到文件"] },
                { tag: "en", entries: ["Reconnect and continue", "Reset energy and capacity counters",
                                       "Export the samples between the cursors"] }]
    }
    function test_menuEntriesAreNotCut(data) {
        var anchor = createTemporaryObject(anchorComponent, testCase, { x: 10, y: 10 })
        var entries = data.entries.map(function (t, i) { return { text: t, param: i, checked: i === 0 } })
        var menu = createTemporaryObject(menuComponent, anchor, { menuData: entries })
        menu.open()
        waitForRendering(testCase)
        tryCompare(menu, "opened", true)
        for (var i = 0; i < entries.length; ++i) {
            var entry = findChild(menu.contentItem, "entry" + i)
            var label = null
            for (var c = 0; c < entry.children.length; ++c)
                if (entry.children[c].text === entries[i].text)
                    label = entry.children[c]
            verify(label !== null && !label.truncated, "entry cut short: " + entries[i].text)
        }
        var box = menu.background.mapToItem(null, 0, 0)
        verify(box.x + menu.background.width <= testCase.width)
    }

    // An elided line shows its whole text under the pointer; a whole one shows no tip.
    function test_virtualTextShowsElidedLinesWholeOnHover() {
        var full = "[12:00:00] 自动保存文件：/home/user/Documents/Korvanex/KVQ-M/AutoSave/2026-12-13 17-08-29.csv"
        var log = createTemporaryObject(logComponent, testCase, { textLines: ["short", full] })
        waitForRendering(log)
        var tips = []
        for (var i = 0; i < 2; ++i) {
            var row = log.itemAtIndex(i)
            tips.push(findChild(row, "lineTip"))
            verify(tips[i] !== null)
        }
        mouseMove(log, 20, 18 + 9)
        tryCompare(tips[1], "visible", true)
        compare(tips[1].showText, full)
        compare(tips[0].visible, false)
        mouseMove(log, 20, 9)
        tryCompare(tips[1], "visible", false)
        compare(tips[0].visible, false)
        mouseMove(testCase, 500, 300)
    }

    Component { id: signalSpyComponent; SignalSpy {} }
}
