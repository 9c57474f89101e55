import QtQuick 2.15
import QtTest 1.15
import "qrc:/qml/config"
import "qrc:/qml/config/paths.js" as Paths
import "qrc:/qml/popup"

TestCase {
    name: "SetPopup"
    width: 500
    height: 500
    visible: true
    when: windowShown

    QtObject {
        id: fakeSetting
        readonly property string fakeOf: "Setting"
        readonly property var testOnly: ["saves"]
        property int autoSaveType: 0
        property int csvEncoding: 0
        property string autoSavePath: "/home/user/<AutoSave>"
        property int measurementType: 0
        property bool autoCollect: true
        property bool showWithZero: false
        property var infoColor: []
        property var infoLineWidth: []
        property var infoShadow: []
        property int saves: 0
        function save() { saves += 1 }
    }
    // The folder dialog as the popup sees it: where it was asked to open,
    // and the folder the user then picks or types.
    QtObject {
        id: fakeChooser
        readonly property string fakeOf: "FolderChooser"
        readonly property var testOnly: ["opened"]
        signal chosen(string folder)
        property var opened: []
        function open(title, folder) { opened = opened.concat([folder]) }
    }
    Component {
        id: popupComponent
        SetPopup { width: 500; height: 500; visible: true; setting: fakeSetting; folderChooser: fakeChooser }
    }

    function tenOf(v) { var l = []; for (var i = 0; i < 10; ++i) l.push(v); return l }
    function init() {
        Config.init = false
        fakeSetting.autoSaveType = 0
        fakeSetting.csvEncoding = 0
        fakeSetting.measurementType = 0
        fakeSetting.autoCollect = true
        fakeSetting.showWithZero = false
        fakeSetting.infoColor = tenOf("#FF000000")
        fakeSetting.infoLineWidth = tenOf(1)
        fakeSetting.infoShadow = tenOf(0)
        fakeSetting.saves = 0
        fakeSetting.autoSavePath = "/home/user/<AutoSave>"
        fakeChooser.opened = []
    }
    function cleanup() { Config.init = true }

    function pick(popup, name, index) {
        var choice = findChild(findChild(popup, name), "choice_" + index)
        verify(choice, name + " " + index)
        waitForRendering(popup) // the choices are laid out when first drawn
        mouseClick(choice)
    }

    function test_choicesAreWrittenAndSaved_data() {
        return [{ tag: "auto-save type", name: "autoSaveType", index: 1, value: 1 },
                { tag: "CSV in UTF-8", name: "csvEncoding", index: 1, value: 1 },
                { tag: "cursor positions", name: "measurementType", index: 1, value: 1 },
                { tag: "auto collect off", name: "autoCollect", index: 0, value: false },
                { tag: "axis with zero", name: "showWithZero", index: 1, value: true }]
    }

    function test_choicesAreWrittenAndSaved(data) {
        var popup = createTemporaryObject(popupComponent, this)
        pick(popup, data.name, data.index)
        compare(fakeSetting[data.name], data.value)
        compare(fakeSetting.saves, 1)
    }

    function test_nothingIsWrittenWhileStarting() {
        var popup = createTemporaryObject(popupComponent, this)
        Config.init = true
        pick(popup, "showWithZero", 1)
        mouseClick(findChild(popup, "resetColors"))
        compare(fakeSetting.showWithZero, false)
        compare(fakeSetting.infoColor, tenOf("#FF000000"))
        compare(fakeSetting.saves, 0)
    }

    function test_channelStyles() {
        var popup = createTemporaryObject(popupComponent, this)
        var row = findChild(popup, "channel_2")
        mouseClick(findChild(row, "shadow"))
        compare(fakeSetting.infoShadow[2], 1)
        compare(findChild(row, "shadow").isCheck, true)
        mouseClick(findChild(row, "shadow"))
        compare(fakeSetting.infoShadow[2], 0)
        var width = findChild(row, "lineWidth")
        for (var i = 0; i < 6; ++i)
            mouseClick(findChild(width, "up"))
        compare(fakeSetting.infoLineWidth[2], 5) // at most 5 px
        mouseClick(findChild(width, "down"))
        compare(fakeSetting.infoLineWidth[2], 4)
        // A colour picked with its alpha is kept as "#AARRGGBB".
        findChild(row, "colour").colorEdited(Qt.rgba(0x34 / 255, 0x56 / 255, 0x78 / 255, 0x12 / 255))
        compare(fakeSetting.infoColor[2], "#12345678")
        compare(fakeSetting.infoColor[1], "#FF000000")
        mouseClick(findChild(popup, "resetColors"))
        compare(fakeSetting.infoColor, Config.defaultColors)
    }

    function test_theSavePathIsShownAsText() {
        var popup = createTemporaryObject(popupComponent, this)
        var path = findChild(popup, "autoSavePath")
        compare(path.textFormat, Text.PlainText)
        compare(path.text, "/home/user/<AutoSave>")
    }

    function test_closeButton() {
        var popup = createTemporaryObject(popupComponent, this)
        mouseClick(findChild(popup, "settingsClose"))
        compare(popup.visible, false)
    }

    function test_folderUrls_data() {
        return [{ tag: "drive", url: "file:///C:/Data", path: "C:/Data" },
                { tag: "spaces", url: "file:///home/u/My%20Data", path: "/home/u/My Data" },
                { tag: "percent in a name", url: "file:///home/u/100%25", path: "/home/u/100%" }]
    }

    function test_folderUrls(data) {
        compare(Paths.folderFromUrl(data.url), data.path)
    }

    // The chooser opens at the folder in use and stores the folder picked.
    function test_autoSaveFolderChooser_data() {
        return [{ tag: "picked", stored: "/home/user/<AutoSave>", picked: "/mnt/data/Recordings" },
                { tag: "with spaces", stored: "/home/u/My Data", picked: "/home/u/My Data/Sub dir" }]
    }
    function test_autoSaveFolderChooser(data) {
        fakeSetting.autoSavePath = data.stored
        var popup = createTemporaryObject(popupComponent, this)
        var button = findChild(popup, "autoSavePathButton")
        verify(button)
        waitForRendering(popup)
        mouseClick(button)
        compare(fakeChooser.opened, [data.stored])
        fakeChooser.chosen(data.picked)
        compare(fakeSetting.autoSavePath, data.picked)
        compare(fakeSetting.saves, 1)
        compare(findChild(popup, "autoSavePath").text, data.picked)
        // Nothing is stored while the window starts.
        Config.init = true
        fakeChooser.chosen("/elsewhere")
        compare(fakeSetting.autoSavePath, data.picked)
    }

    // The CSV encoding shows the stored choice, and GB2312 can be chosen again.
    function test_theStoredEncodingIsShownAndCanGoBack() {
        fakeSetting.csvEncoding = 1
        var popup = createTemporaryObject(popupComponent, this)
        var choice = findChild(popup, "csvEncoding")
        verify(choice)
        waitForRendering(popup)
        compare(findChild(choice, "choice_0").checked, false)
        compare(findChild(choice, "choice_1").checked, true)
        mouseClick(findChild(choice, "choice_0"))
        compare(fakeSetting.csvEncoding, 0)
        compare(fakeSetting.saves, 1)
        compare(findChild(choice, "choice_0").checked, true)
        compare(findChild(choice, "choice_1").checked, false)
    }
}
