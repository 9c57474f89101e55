import QtQuick 2.15
import "../config"
import "../style"

// After a report is written: where it went, and whether to open it now.
Rectangle {
    id: opener
    // The ReportAction (openReport) or a stand-in.
    property var reporter: null
    property string path: ""
    signal error(string message)

    visible: false
    color: "#7d000000"
    function ask(p) {
        path = p
        visible = true
    }

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onWheel: wheel.accepted = true
    }
    Rectangle {
        anchors.centerIn: parent
        width: 380
        height: 170
        radius: 4
        color: Config.borderBackgroundColor
        border.color: Config.borderLineColor
        QText {
            anchors { left: parent.left; top: parent.top; margins: 14 }
            font.pixelSize: 14
            font.bold: true
            text: qsTr("报告已生成")
        }
        QText {
            objectName: "reportPath"
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 14; topMargin: 44 }
            wrapMode: Text.WrapAnywhere
            maximumLineCount: 3
            elide: Text.ElideMiddle
            text: opener.path
        }
        Row {
            anchors { right: parent.right; bottom: parent.bottom; margins: 12 }
            spacing: 10
            QTextButton {
                objectName: "close"
                width: 80
                height: 28
                text: qsTr("关闭")
                onClicked: opener.visible = false
            }
            QTextButton {
                objectName: "open"
                width: 80
                height: 28
                text: qsTr("打开")
                backgroundColor: Config.mouseCheckColor
                onClicked: {
                    opener.visible = false
                    if (!opener.reporter || !opener.reporter.openReport(opener.path))
                        opener.error(qsTr("无法打开报告：") + opener.path)
                }
            }
        }
    }
}
