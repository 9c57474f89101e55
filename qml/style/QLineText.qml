import QtQuick 2.15
import "../config"

// A link: underlined while the pointer is over it; opens `openUrl` when one is
// given, otherwise only reports the click.
Text {
    id: link
    property string openUrl: ""
    property int fontSize: 12
    signal clicked()

    color: area.containsMouse ? Config.mouseCheckColor : Config.iceBlue
    font.pixelSize: fontSize
    font.underline: area.containsMouse
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: {
            if (link.openUrl !== "")
                Qt.openUrlExternally(link.openUrl)
            link.clicked()
        }
    }
}
