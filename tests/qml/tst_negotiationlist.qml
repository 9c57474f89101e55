import QtQuick 2.15
import QtTest 1.15
import "qrc:/qml/config"
import "qrc:/qml/style"
import "qrc:/qml/session/page"

// The negotiation list alone, and in the PD page's third tab, on a stand-in
// model with the roles of NegotiationListModel.
TestCase {
    id: testCase
    name: "NegotiationList"
    width: 1000
    height: 700
    visible: true
    when: windowShown

    // A clean negotiation, a late one, a reset and a lone violation.
    ListModel {
        id: fakeRows
        property int violationCount: 3
        ListElement { kind: 0; time: "00:00:00.100"; timeSeconds: 0.1; messageIndex: 2; position: "2"; object: "Fixed"; voltage: "9.00"; current: "3.00"; power: "27.00"; requestAfterCaps: "1.250 ms"; responseAfterRequest: "0.500 ms"; psRdyAfterAccept: "120.000 ms"; response: "Accept"; label: ""; note: ""; violated: false }
        ListElement { kind: 0; time: "00:00:02.500"; timeSeconds: 2.5; messageIndex: 8; position: "5"; object: "PPS"; voltage: "11.20"; current: "2.50"; power: "28.00"; requestAfterCaps: "-"; responseAfterRequest: "0.750 ms"; psRdyAfterAccept: "612.000 ms"; response: "Accept"; label: ""; note: "tPSTransition 612.000 ms > 550.000 ms\nVBUS 10.500 V < 10.640 V"; violated: true }
        ListElement { kind: 1; time: "00:00:03.000"; timeSeconds: 3.0; messageIndex: 14; position: ""; object: ""; voltage: ""; current: ""; power: ""; requestAfterCaps: ""; responseAfterRequest: ""; psRdyAfterAccept: ""; response: ""; label: "Hard Reset"; note: "Hard Reset"; violated: false }
        ListElement { kind: 2; time: "00:00:04.000"; timeSeconds: 4.0; messageIndex: 15; position: ""; object: ""; voltage: ""; current: ""; power: ""; requestAfterCaps: ""; responseAfterRequest: ""; psRdyAfterAccept: ""; response: ""; label: "tTransmit"; note: "tTransmit 0.250 ms > 0.195 ms"; violated: true }
    }
    ListModel { id: emptyRows }

    Component { id: listComponent; NegotiationList { width: 900; height: 200; model: fakeRows } }
    Component {
        id: pageComponent
        ProtocolAnalysisPD { width: 1000; height: 650; negotiationModel: fakeRows; lowerTab: 2 }
    }
    Component { id: spyComponent; SignalSpy { } }
    function spy(target, name) { return createTemporaryObject(spyComponent, testCase, { target: target, signalName: name }) }

    // The texts a row shows, left to right.
    function textsOf(row) {
        var out = []
        function walk(item) {
            for (var i = 0; i < item.children.length; ++i) {
                var c = item.children[i]
                if (c.text !== undefined && c.visible && c.text !== "")
                    out.push(c.text)
                walk(c)
            }
        }
        walk(row)
        return out
    }

    function test_rowsShowTheirCellsAndMarks_data() {
        return [{ tag: "clean", row: 0, texts: ["00:00:00.100", "2", "Fixed", "9.00", "3.00", "27.00", "1.250 ms", "0.500 ms", "120.000 ms"], marked: false, lines: 1 },
                { tag: "late PS_RDY, no caps", row: 1, texts: ["00:00:02.500", "5", "PPS", "11.20", "2.50", "28.00", "-", "0.750 ms", "612.000 ms", "tPSTransition 612.000 ms > 550.000 ms\nVBUS 10.500 V < 10.640 V"], marked: true, lines: 2 },
                { tag: "reset", row: 2, texts: ["00:00:03.000", "Hard Reset"], marked: false, lines: 1 },
                { tag: "lone violation", row: 3, texts: ["00:00:04.000", "tTransmit 0.250 ms > 0.195 ms"], marked: true, lines: 1 }]
    }
    function test_rowsShowTheirCellsAndMarks(data) {
        var list = createTemporaryObject(listComponent, testCase)
        waitForRendering(list)
        var row = findChild(list, "negotiationRow" + data.row)
        verify(row, "row " + data.row)
        compare(textsOf(row), data.texts)
        compare(findChild(row, "violationMark").visible, data.marked)
        // A row grows to show each of its violations on a line of its own.
        if (data.lines === 1)
            compare(row.height, list.rowHeight)
        else
            verify(row.height >= list.rowHeight + 10, "height " + row.height)
        var note = findChild(row, "rowNote")
        if (data.marked)
            verify(Qt.colorEqual(note.color, list.violationColor))
        else
            verify(!Qt.colorEqual(note.color, list.violationColor))
    }

    function test_clickingARowChoosesIt() {
        var list = createTemporaryObject(listComponent, testCase)
        waitForRendering(list)
        var chosen = spy(list, "chosen")
        mouseClick(findChild(list, "negotiationRow1"))
        compare(chosen.count, 1)
        compare(chosen.signalArguments[0][0], 1)
        compare(list.view.currentIndex, 1)
        verify(Qt.colorEqual(findChild(list, "negotiationRow1").color, Config.mouseCheckColor))
    }

    function test_emptyListSaysSo() {
        var list = createTemporaryObject(listComponent, testCase, { model: emptyRows })
        waitForRendering(list)
        verify(findChild(list, "emptyText").visible)
        list.model = fakeRows
        verify(!findChild(list, "emptyText").visible)
    }

    // Narrow, the columns keep their widths and the list scrolls sideways;
    // wide, the violations column takes the rest.
    function test_widthOfTheList_data() {
        return [{ tag: "narrow", width: 400 }, { tag: "wide", width: 1400 }]
    }
    function test_widthOfTheList(data) {
        var list = createTemporaryObject(listComponent, testCase, { width: data.width })
        waitForRendering(list)
        compare(list.view.contentWidth, Math.max(list.fixedWidth + 220, data.width))
        compare(findChild(list, "negotiationRow0").width, list.view.contentWidth)
        // The violations wrap inside their column and the row grows to hold them.
        var row = findChild(list, "negotiationRow1")
        var note = findChild(row, "rowNote")
        verify(note.contentWidth <= note.width - note.leftPadding - note.rightPadding + 0.5,
               note.contentWidth + " in " + note.width)
        verify(note.lineCount >= 2)
        compare(row.height, list.rowHeight + (note.lineCount - 1) * list.lineStep)
    }

    function test_pageTabShowsTheListAndItsViolations() {
        var page = createTemporaryObject(pageComponent, testCase)
        waitForRendering(page)
        var list = findChild(page, "negotiationList")
        verify(list.visible)
        verify(!findChild(page, "protocolDetail").visible)
        // Only the negotiations tab carries the mark.
        for (var i = 0; i < 3; ++i)
            compare(findChild(findChild(page, "lowerTab" + i), "violationBadge").visible, i === 2)
        fakeRows.violationCount = 0
        verify(!findChild(findChild(page, "lowerTab2"), "violationBadge").visible)
        fakeRows.violationCount = 3
        mouseClick(findChild(page, "lowerTab0"))
        verify(!list.visible)
        verify(findChild(page, "protocolDetail").visible)
    }
}
