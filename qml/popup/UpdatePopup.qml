import QtQuick 2.15
import QtQuick.Controls 2.15
import "../config"
import "../style"
import "notes.js" as Notes

// The program's update dialog: the release notes of the version check, the
// update offer and, for a reminder found by itself, "don't remind me of this
// version". The update itself is the window host's (it starts the updater).
// A check the user asked for opens it at once, saying that it is checking.
Rectangle {
    id: popup
    // The window host (checkUpdate, updateApp, sendCheckUpdateDate) and the
    // settings store (notRemindVersion, save).
    property var host: null
    property var setting: null
    property var json: ({})
    property bool offered: false
    property bool offerNotRemind: false
    property bool checking: false
    visible: false
    color: "#7d000000"

    readonly property string newest: json && json.count > 0 ? String(json.version[0]) : ""

    // The result of a version check: state 1 or 3 offers the update.
    function openWith(state, result) {
        checking = false
        json = result || {}
        offered = state === 1 || state === 3
        offerNotRemind = state === 3
        visible = true
    }
    // A check the user asked for: the dialog shows that it runs until the
    // result arrives (openWith) or the check fails (the window says why).
    function check(version) {
        if (!host)
            return
        json = {}
        offered = false
        offerNotRemind = false
        checking = true
        visible = true
        host.checkUpdate(version, true)
    }
    function close() {
        checking = false
        visible = false
    }

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onWheel: wheel.accepted = true
    }
    Connections {
        target: Signal
        function onEscKeyPress() { popup.close() }
    }
    Connections {
        target: popup.host
        ignoreUnknownSignals: true
        function onSendCheckUpdateDate(state, url, json) {
            if (!popup.checking)
                return
            popup.checking = false
            // No answer from the service: the window's error says so, and
            // this dialog has nothing to show.
            if (state === 2)
                popup.visible = false
        }
    }

    Rectangle {
        objectName: "updateBox"
        anchors.centerIn: parent
        width: 460
        height: 300
        radius: 4
        color: Config.borderBackgroundColor
        border.color: Config.borderLineColor

        Rectangle {
            id: titleBar
            anchors { left: parent.left; right: parent.right; top: parent.top }
            height: 30
            radius: 4
            color: "#61697E"
            Text {
                id: title
                anchors { left: parent.left; leftMargin: 12; verticalCenter: parent.verticalCenter }
                color: Config.textColor
                font.pixelSize: 16
                text: qsTr("在线升级")
            }
            Text {
                objectName: "updateState"
                anchors { left: title.right; leftMargin: 10; verticalCenter: parent.verticalCenter }
                color: Config.mouseCheckColor
                font.pixelSize: 12
                text: popup.checking ? ""
                                     : popup.json && popup.json.internalVersion ? qsTr("内测版本")
                                     : (popup.offered ? "" : qsTr("已是最新版本"))
            }
            QTextButton {
                objectName: "updateClose"
                anchors { right: parent.right; rightMargin: 4; verticalCenter: parent.verticalCenter }
                width: 24
                height: 24
                text: "\u2715"
                backgroundColor: "transparent"
                backgroundEnterColor: "#e73131"
                onClicked: popup.close()
            }
        }

        Row {
            objectName: "updateChecking"
            visible: popup.checking
            anchors { left: parent.left; top: titleBar.bottom; margins: 12 }
            spacing: 10
            BusyIndicator {
                width: 24
                height: 24
                running: popup.checking && popup.visible
                palette.dark: Config.mouseCheckColor
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                color: Config.textColor
                font.pixelSize: 14
                text: qsTr("正在检查更新…")
            }
        }

        ScrollView {
            visible: !popup.checking
            anchors { left: parent.left; right: parent.right; top: titleBar.bottom; bottom: buttons.top; margins: 12 }
            clip: true
            ScrollBar.vertical.policy: ScrollBar.AlwaysOn
            TextEdit {
                objectName: "updateNotes"
                width: parent.width
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                textFormat: TextEdit.RichText
                color: Config.textColor
                font.pixelSize: 14
                text: Notes.richNotes(popup.json, "#2880FE")
            }
        }

        Row {
            id: buttons
            anchors { right: parent.right; bottom: parent.bottom; margins: 12 }
            spacing: 16
            QLineText {
                objectName: "notRemind"
                visible: popup.offerNotRemind
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("不再提醒此版本")
                onClicked: {
                    if (popup.setting) {
                        popup.setting.notRemindVersion = popup.newest
                        popup.setting.save()
                    }
                    popup.visible = false
                }
            }
            QTextButton {
                objectName: "updateButton"
                width: 76
                height: 24
                enabled: popup.offered
                text: qsTr("更新")
                backgroundColor: Config.mouseCheckColor
                backgroundDisableColor: "#61697E"
                textDisableColor: "#A6A6A6"
                onClicked: if (popup.host) popup.host.updateApp()
            }
        }
    }
}
