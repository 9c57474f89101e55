import QtQuick 2.15
import QtQuick.Controls 2.15
import "../../config"

// Which screen the meter shows. A choice reaches the meter 150 ms after the
// last change (a scroll through the list sends one command); "其他" (a
// screen the list does not name) is only shown when the meter reports one,
// choosing it goes back to the previous choice.
Rectangle {
    id: deviceView
    property var controller: null
    readonly property var codes: [0, 1, 2, 3, 29, -1]
    property int currentIndex: 0
    property int lastChoice: 0

    height: 50
    color: "#121315"

    function selectCode(code) {
        var i = codes.indexOf(code)
        box.currentIndex = i < 0 ? codes.length - 1 : i
        if (i >= 0)
            lastChoice = i
    }

    Connections {
        target: deviceView.controller
        ignoreUnknownSignals: true
        function onSendViewIndex(index) { deviceView.selectCode(parseInt(index)) }
    }

    Timer {
        id: send
        interval: 150
        onTriggered: if (deviceView.controller) deviceView.controller.getSetViewIndex(deviceView.codes[box.currentIndex])
    }

    Text {
        anchors { left: parent.left; leftMargin: 10; verticalCenter: parent.verticalCenter }
        color: Config.subheadColor
        font.pixelSize: 12
        text: qsTr("设备界面")
    }

    ComboBox {
        id: box
        objectName: "deviceViewBox"
        anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
        width: 110
        height: 28
        font.pixelSize: 12
        model: [qsTr("基本测量"), qsTr("纹波测量"), qsTr("数据记录"), qsTr("功能应用"), qsTr("设置"), qsTr("其他")]
        onCurrentIndexChanged: deviceView.currentIndex = currentIndex
        // Only the user's own choices reach the meter.
        onActivated: {
            if (Config.init)
                return
            if (index === deviceView.codes.length - 1) {
                currentIndex = deviceView.lastChoice
                return
            }
            deviceView.lastChoice = index
            send.restart()
        }
    }
}
