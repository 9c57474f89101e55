pragma Singleton
import QtQuick 2.15

// The interface's constants and shared state.
QtObject {
    readonly property color backgroundColor: "#252933"
    readonly property color background2Color: "black"
    readonly property color mouseEnterColor: "#37373b"
    readonly property color mouseCheckColor: "#2586F5"
    readonly property color lineDisableColor: "#61697e"
    readonly property color borderLineColor: "#4c5264"
    readonly property color borderBackgroundColor: "#3c404b"
    readonly property color textColor: "white"
    readonly property color subheadColor: "#959595"
    readonly property color textDisabledColor: "#616672"
    readonly property color green: "#419649"
    readonly property color iceBlue: "#a2c3e8"
    readonly property var languageList: ["zh_CN", "en_US"]
    property string language: ""
    property bool isShiftEnter: false
    property bool isControlEnter: false
    property bool isConnectDevice: false
    property bool isBoot: false
    property bool connectFirstMethod: true
    property int bootState: 0
    property bool init: true
    property bool isRunWaveForm: false
    property bool isRunProtocol: false
    property bool supPtl: true
    property bool isFile: false
    property int decimals: 4
    property int mainViewIndex: 0
    property bool isPowerAlarm: false
    property bool isCurrentAlarm: false
    property bool isVoltageAlarm: false
    property int statisicSelectIndex: 0
    readonly property var nameText: ["voltage", "electric", "power", "dup", "ddown", "c1", "c2", "resistor",
                                     "energy", "capacity"]
    readonly property var infoText: [qsTr("电压(V)"), qsTr("电流(A)"), qsTr("功率(W)"), "D+(V)", "D-(V)", "C1(V)",
                                     "C2(V)", qsTr("电阻(R)"), qsTr("能量(Wh)"), qsTr("容量(Ah)")]
    readonly property var headShowList: [{ n: "dup", i: "D+", u: "V" }, { n: "resistor", i: qsTr("电阻"), u: "R" },
                                         { n: "ddown", i: "D-", u: "V" }, { n: "energy", i: qsTr("能量"), u: "Wh" },
                                         { n: "c1", i: "C1", u: "V" }, { n: "capacity", i: qsTr("容量"), u: "Ah" },
                                         { n: "c2", i: "C2", u: "V" }]
    property var infoCheck: [true, true, true, false, false, false, false, false, false, false]
    // The channel colours a fresh installation starts with.
    readonly property var defaultColors: ["#FF069E45", "#FFE43C65", "#FF2880FE", "#FFC54A00", "#FF27B7D1",
                                          "#FFC80202", "#FFC320C5", "#FF8A44FF", "#FFED8102", "#FFFFFFFF"]
}
