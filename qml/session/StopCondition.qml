import QtQuick 2.15
import "../config"
import "../style"

// When acquisition pauses by itself: a channel (power, current or voltage)
// that stays below a value for a duration. Every change the user makes goes
// to the meter's session at once as (choice, value, seconds); the values
// set while the window starts do not.
Item {
    id: panel
    property var controller: null
    property int choice: 0
    property real value: 3
    property int duration: 10
    readonly property var units: ["", "W", "A", "V"]

    implicitWidth: 146
    implicitHeight: 84

    function send() {
        if (!Config.init && controller)
            controller.setStopTrig(choice, value, duration)
    }

    Column {
        anchors.fill: parent
        spacing: 3
        Row {
            spacing: 4
            QText { width: 50; height: 26; font.pixelSize: 11; color: Config.subheadColor; text: qsTr("暂停条件") }
            QComboBox {
                id: choiceBox
                objectName: "stopChoice"
                width: 92
                height: 26
                model: [{ showText: qsTr("禁用"), cost: 0 }, { showText: qsTr("功率"), cost: 1 },
                        { showText: qsTr("电流"), cost: 2 }, { showText: qsTr("电压"), cost: 3 }]
                currentIndex: panel.choice
                onActivated: {
                    panel.choice = index
                    panel.send()
                }
            }
        }
        Row {
            spacing: 4
            QText { width: 50; height: 26; font.pixelSize: 11; color: Config.subheadColor; text: qsTr("触发小于") }
            QSpinBox {
                objectName: "stopValue"
                width: 92
                height: 26
                from: 0
                to: 100
                decimalDigits: 3
                value: panel.value.toFixed(3)
                postfixText: panel.units[panel.choice]
                disable: panel.choice === 0
                onValueEdited: {
                    panel.value = number
                    panel.send()
                }
            }
        }
        Row {
            spacing: 4
            QText { width: 50; height: 26; font.pixelSize: 11; color: Config.subheadColor; text: qsTr("持续时间") }
            QSpinBox {
                objectName: "stopDuration"
                width: 92
                height: 26
                from: 0
                to: 99999
                value: String(panel.duration)
                postfixText: "s"
                disable: panel.choice === 0
                onValueEdited: {
                    panel.duration = number
                    panel.send()
                }
            }
        }
    }
}
