import QtQuick 2.15
import QtTest 1.15
import "qrc:/qml/config/styles.js" as Styles

TestCase {
    name: "StyleLists"

    readonly property var defaults: ["#FF069E45", "#FFE43C65", "#FF2880FE", "#FFC54A00", "#FF27B7D1",
                                     "#FFC80202", "#FFC320C5", "#FF8A44FF", "#FFED8102", "#FFFFFFFF"]

    QtObject {
        id: fakeController
        readonly property string fakeOf: "SessionController"
        readonly property var testOnly: ["colors", "widths", "shadows"]
        property var colors: null
        property var widths: null
        property var shadows: null
        function setWaveformColor(l) { colors = l }
        function setWaveformLineWidth(l) { widths = l }
        function setWaveformShadow(l) { shadows = l }
    }

    function tenOf(v) { var l = []; for (var i = 0; i < 10; ++i) l.push(v); return l }

    function test_lists_data() {
        return [
            { tag: "valid", colors: tenOf("#abc"), widths: tenOf(5), shadows: tenOf(1), reset: [] },
            { tag: "one colour only", colors: ["#FF069E45"], widths: tenOf(1), shadows: tenOf(0), reset: ["infoColor"] },
            { tag: "empty (a fresh installation)", colors: [], widths: [], shadows: [],
              reset: ["infoColor", "infoLineWidth", "infoShadow"] },
            { tag: "bad colour text", colors: tenOf("#12345"), widths: tenOf(1), shadows: tenOf(0), reset: ["infoColor"] },
            { tag: "colour without #", colors: tenOf("FF069E45"), widths: tenOf(1), shadows: tenOf(0), reset: ["infoColor"] },
            { tag: "width 6", colors: tenOf("#1234"), widths: tenOf(6), shadows: tenOf(0), reset: ["infoLineWidth"] },
            { tag: "width 0", colors: tenOf("#123456"), widths: tenOf(0), shadows: tenOf(0), reset: ["infoLineWidth"] },
            { tag: "width as text", colors: tenOf("#123456"), widths: tenOf("2"), shadows: tenOf(0), reset: ["infoLineWidth"] },
            { tag: "shadow 2", colors: tenOf("#12345678"), widths: tenOf(1), shadows: tenOf(2), reset: ["infoShadow"] },
            { tag: "not a list", colors: "#FF069E45", widths: 3, shadows: null,
              reset: ["infoColor", "infoLineWidth", "infoShadow"] },
        ]
    }

    function test_lists(data) {
        var setting = { infoColor: data.colors, infoLineWidth: data.widths, infoShadow: data.shadows }
        compare(Styles.apply(setting, fakeController, defaults), data.reset)
        if (data.reset.indexOf("infoColor") >= 0)
            compare(setting.infoColor, defaults)
        if (data.reset.indexOf("infoLineWidth") >= 0)
            compare(setting.infoLineWidth, tenOf(1))
        if (data.reset.indexOf("infoShadow") >= 0)
            compare(setting.infoShadow, tenOf(0))
        compare(fakeController.colors, setting.infoColor)
        compare(fakeController.widths, setting.infoLineWidth)
        compare(fakeController.shadows, setting.infoShadow)
    }
}
