import QtQuick 2.15

// The whole text of an elided line (`line`, a Text) in a tooltip while the
// pointer rests on it; a line shown whole has none. Clicks and the wheel go
// through to the list below.
MouseArea {
    id: area
    property Item line: parent
    anchors.fill: line
    hoverEnabled: true
    acceptedButtons: Qt.NoButton
    QToolTip {
        objectName: "lineTip"
        autoSetIsShow: false
        isShow: area.containsMouse && area.line.truncated
        direction: 1
        showText: area.line.text
    }
}
