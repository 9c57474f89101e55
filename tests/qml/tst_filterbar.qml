import QtQuick 2.15
import QtTest 1.15
import "qrc:/qml/config"
import "qrc:/qml/session/page"

// The PD table's filter bar over a stand-in table model that filters a
// handful of messages by type, SOP* and role as the real one does, and
// refuses one expression as unreadable.
TestCase {
    id: testCase
    name: "PdFilterBar"
    width: 1000
    height: 500
    visible: true
    when: windowShown

    QtObject {
        id: fakeModel
        readonly property string fakeOf: "DecodeTableModel"
        readonly property var testOnly: ["calls", "messages"]
        signal dataCountChanged()
        signal filterChanged()
        property var calls: []
        property var messages: [{ name: "Source_Capabilities", sop: "SOP", role: "SRC" },
                                { name: "GOOD CRC", sop: "SOP", role: "SNK" },
                                { name: "Request", sop: "SOP", role: "SNK" },
                                { name: "Accept", sop: "SOP", role: "SRC" },
                                { name: "Vendor_Defined", sop: "SOP'", role: "CABLE" }]
        property int shownCount: messages.length
        property int totalCount: messages.length
        property string filterError: ""
        property var messageTypeGroups: [{ group: "control", names: ["GOOD CRC", "Accept"] },
                                         { group: "data", names: ["Source_Capabilities", "Request", "Vendor_Defined"] },
                                         { group: "extended", names: ["EPR_Source_Capabilities"] }]
        function setFilter(types, sop, role, text, expression) {
            calls = calls.concat([{ types: types, sop: sop, role: role, text: text, expression: expression }])
            filterError = expression === "volt >= 15 V" ? "At character 1: unknown field \"volt\"" : ""
            shownCount = messages.filter(function (m) {
                return (types.length === 0 || types.indexOf(m.name) >= 0) && (sop === "" || m.sop === sop)
                        && (role === "" || m.role === role)
            }).length
            filterChanged()
            dataCountChanged()
        }
    }
    Component {
        id: barComponent
        PdFilterBar { width: 900; model: fakeModel }
    }

    function init() {
        fakeModel.calls = []
        fakeModel.setFilter([], "", "", "", "")
        fakeModel.calls = []
    }
    function lastCall() { return fakeModel.calls[fakeModel.calls.length - 1] }
    function shownTotal(bar) { return findChild(bar, "shownTotal").text }

    function test_typesChosenInTheirGroupsFilterTheTable() {
        var bar = createTemporaryObject(barComponent, testCase)
        compare(shownTotal(bar), "5 / 5")
        mouseClick(findChild(bar, "typeButton"))
        var popup = findChild(bar, "typePopup")
        tryCompare(popup, "opened", true)
        mouseClick(findChild(popup.contentItem, "type_Request"))
        compare(lastCall().types, ["Request"])
        mouseClick(findChild(popup.contentItem, "type_Accept"))
        compare(lastCall().types, ["Request", "Accept"])
        compare(shownTotal(bar), "2 / 5")
        compare(findChild(bar, "typeButton").text, "类型 (2)")
        mouseClick(findChild(popup.contentItem, "type_Request")) // a second click takes it out
        compare(lastCall().types, ["Accept"])
        compare(shownTotal(bar), "1 / 5")
        mouseClick(findChild(popup.contentItem, "clearTypes"))
        compare(lastCall().types, [])
        compare(shownTotal(bar), "5 / 5")
    }

    function test_sopAndRoleNarrowTheTable_data() {
        return [{ tag: "SOP'", box: "sopBox", index: 2, sop: "SOP'", role: "", shown: "1 / 5" },
                { tag: "SNK", box: "roleBox", index: 2, sop: "", role: "SNK", shown: "2 / 5" },
                { tag: "every role", box: "roleBox", index: 0, sop: "", role: "", shown: "5 / 5" }]
    }
    function test_sopAndRoleNarrowTheTable(data) {
        var bar = createTemporaryObject(barComponent, testCase)
        var box = findChild(bar, data.box)
        box.currentIndex = data.index
        box.activated(data.index)
        compare(lastCall().sop, data.sop)
        compare(lastCall().role, data.role)
        compare(shownTotal(bar), data.shown)
    }

    // The search waits for the typing to settle; Enter applies it at once.
    function test_searchReachesTheModelAfterAPauseOrEnter() {
        var bar = createTemporaryObject(barComponent, testCase)
        var field = findChild(bar, "searchField")
        field.showText = "disc"
        field.showText = "discover"
        compare(fakeModel.calls.length, 0)
        tryVerify(function () { return fakeModel.calls.length === 1 })
        compare(lastCall().text, "discover")
        field.input.forceActiveFocus()
        field.showText = "c2 19"
        keyClick(Qt.Key_Return)
        compare(fakeModel.calls.length, 2)
        compare(lastCall().text, "c2 19")
        wait(400) // the pending pause was dropped by Enter: no third call
        compare(fakeModel.calls.length, 2)
    }

    function test_unreadableExpressionShowsItsErrorUnderTheField() {
        var bar = createTemporaryObject(barComponent, testCase)
        var field = findChild(bar, "expressionField")
        var error = findChild(bar, "filterError")
        var height = bar.height
        verify(!error.visible)
        field.showText = "volt >= 15 V"
        field.accepted()
        compare(lastCall().expression, "volt >= 15 V")
        verify(error.visible)
        compare(error.text, "At character 1: unknown field \"volt\"")
        verify(bar.height > height) // the table below makes room for the line
        verify(error.y >= field.y + field.height)
        field.showText = "voltage >= 15 V"
        field.accepted()
        verify(!error.visible)
        compare(bar.height, height)
    }

    function test_shownTotalWhileTheRowsAreFound() {
        var bar = createTemporaryObject(barComponent, testCase)
        fakeModel.shownCount = -1
        compare(shownTotal(bar), "… / 5")
        fakeModel.shownCount = 3
        compare(shownTotal(bar), "3 / 5")
    }
}
