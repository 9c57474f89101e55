import QtQuick 2.15
import "../config"

// A progress bar; `value` from 0 to 1 (values outside are held at the ends).
Rectangle {
    id: bar
    property real value: 0
    property color basicColor: Config.lineDisableColor
    property color pointColor: Config.mouseCheckColor
    implicitWidth: 200
    implicitHeight: 6
    radius: height / 2
    color: basicColor
    Rectangle {
        objectName: "done"
        height: parent.height
        radius: parent.radius
        width: parent.width * Math.max(0, Math.min(1, bar.value))
        color: bar.pointColor
    }
}
