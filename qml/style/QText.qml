import QtQuick 2.15
import "../config"

// The kit's label: the interface's text colour at 12 pixels.
Text {
    color: Config.textColor
    font.pixelSize: 12
    verticalAlignment: Text.AlignVCenter
}
