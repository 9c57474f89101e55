import QtQuick 2.15
import QtQuick.Controls 2.15
import "../../config"
import "../../style"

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

    // The title takes what the list leaves, on two lines if it must.
    Text {
        anchors { left: parent.left; right: box.left; leftMargin: 10; rightMargin: 6; verticalCenter: parent.verticalCenter }
        color: Config.subheadColor
        font.pixelSize: 12
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
        text: qsTr("设备界面")
    }

    QComboBox {
        id: box
        objectName: "deviceViewBox"
        anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
        width: Math.min(110, deviceView.width - 80)
        height: 28
        font.pixelSize: 12
        model: [{ showText: qsTr("基本测量"), cost: 0 }, { showText: qsTr("纹波测量"), cost: 1 },
                { showText: qsTr("数据记录"), cost: 2 }, { showText: qsTr("功能应用"), cost: 3 },
                { showText: qsTr("设置"), cost: 29 }, { showText: qsTr("其他"), cost: -1 }]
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
