import QtQuick 2.15
import QtQuick.Controls 2.15
import Qt.labs.platform 1.1 as Platform
import "../config"
import "../style"
import "notes.js" as Notes

// The firmware upgrade: the firmware the update service offers ("远端") or a
// local ".kvq" file ("本地"). The image is downloaded and checked whole before
// the meter is touched; only then is a meter running its application sent
// into its bootloader. When it comes back there, the firmware check shows
// this dialog again and `Config.bootState` says how to go on (1 download the
// offered image, 2 flash the checked image, `lastImage`).
Rectangle {
    id: popup
    // The window host (fwUpdate, setFwUpdateFile, startFwUpdate,
    // leaveBootloader, pathRepair_ and the update signals).
    property var host: null
    property var json: null
    property string url: ""
    property bool isUpdate: false
    property bool isHardwareUpdate: true
    property real progress: 0
    property bool remote: true
    property string localPath: ""
    // The last transfer ended because the meter left the bus: its image,
    // { local, path }, is offered again once the meter is back in its
    // bootloader (only a meter there takes it without a restart).
    property bool interrupted: false
    property var lastImage: null
    // The image passed its checks and the meter is on its way into its
    // bootloader, where the image goes next.
    property bool enteringBoot: false
    // Why the service's list is empty: the window clears json when the
    // firmware check got no answer; a list without entries is the service's.
    readonly property string emptyRemoteText: !json
        ? qsTr("无法连接升级服务，没有远端固件列表。请检查网络连接后重新打开此窗口，或选择“本地”使用固件文件。")
        : (json.count > 0 ? "" : qsTr("升级服务暂未提供此设备的固件。可选择“本地”使用固件文件。"))
    visible: false
    color: "#7d000000"

    function show() {
        progress = 0
        visible = true
        reload()
    }
    function reload() {
        progress = 0
        if (Config.bootState === 1) {
            if (host)
                host.fwUpdate(url, false)
        } else if (Config.bootState === 2) {
            Config.bootState = 0
            enteringBoot = false
            // Only a meter that came back in its bootloader takes the image;
            // one that came back running is not sent there again unasked.
            if (Config.isBoot && lastImage && host)
                send(lastImage)
        }
    }
    // A remote image is downloaded first; either image is then checked by
    // the upgrader, which sends the meter into its bootloader only for an
    // image it can take.
    function start() {
        interrupted = false
        if (remote) {
            lastImage = null
            Config.bootState = 1
            isUpdate = true
            progress = 0
            host.fwUpdate(url, false)
        } else {
            lastImage = { local: true, path: localPath }
            Config.bootState = 0
            send(lastImage)
        }
    }
    function send(image) {
        isUpdate = true
        progress = 0
        if (image.local) {
            host.setFwUpdateFile(image.path)
            host.fwUpdate(url, true)
        } else {
            host.startFwUpdate(image.path)
        }
    }
    // The image of the interrupted transfer, sent again as it is: a
    // downloaded one is not fetched anew.
    function retry() {
        if (!lastImage || !Config.isBoot || isUpdate)
            return
        interrupted = false
        send(lastImage)
    }
    // The meter restarts on its way into or out of its bootloader, and the
    // window hides the dialog until the firmware check of its new
    // connection. A finished upgrade stays on screen until it has been read.
    function meterRestarted() {
        if (!doneBox.visible)
            visible = false
    }
    // Only a name whose suffix is ".kvq" (any letter case) is taken.
    function chooseFile(path) {
        var name = String(path)
        var dot = name.lastIndexOf(".")
        if (dot < 0 || name.substring(dot).toLowerCase() !== ".kvq") {
            Signal.showError(qsTr("请选择正确文件。"))
            return false
        }
        localPath = host ? host.pathRepair_(name) : name
        return true
    }

    Connections {
        target: popup.host
        ignoreUnknownSignals: true
        function onSendDownloadSchedule(schedule, msg, fileName) {
            popup.isUpdate = false
            if (schedule < 100) {
                popup.isUpdate = true
                popup.progress = schedule / 100
                return
            }
            if (Config.bootState === 1 && fileName !== "") {
                popup.interrupted = false
                popup.lastImage = { local: false, path: fileName }
                Config.bootState = 0
                popup.send(popup.lastImage)
            } else {
                Signal.showError(msg)
            }
        }
        function onSendFwUpdateSchedule(schedule, state) {
            if (state === 0) {
                popup.isUpdate = schedule !== 100
                popup.progress = schedule / 100
                if (schedule === 100) {
                    popup.interrupted = false
                    // Said now, in the dialog and the log: the meter's
                    // restart that follows hides the dialog, not this.
                    doneBox.open()
                    Signal.logViewAppendLine("#00FF00", qsTr("升级完成"))
                }
            } else if (state === 3) {
                popup.isUpdate = true
                popup.progress = 0
                popup.enteringBoot = true
                Config.bootState = 2
            } else {
                popup.isUpdate = false
                popup.enteringBoot = false
                Config.bootState = 0
                // 2: the meter left before the image was complete; nothing
                // of the old progress holds for the next attempt.
                if (state === 2) {
                    popup.interrupted = true
                    popup.progress = 0
                }
            }
        }
        function onSendHardwareCheckUpdateDate(state, url, json) {
            popup.isUpdate = false
            // A meter running an application has nothing half-written left.
            if (!Config.isBoot)
                popup.interrupted = false
        }
    }
    Connections {
        target: Signal
        function onEscKeyPress() { popup.visible = false }
    }

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onWheel: wheel.accepted = true
    }

    Rectangle {
        objectName: "firmwareBox"
        anchors.centerIn: parent
        width: 460
        height: 444
        radius: 4
        color: Config.borderBackgroundColor

        Rectangle {
            id: titleBar
            anchors { left: parent.left; right: parent.right; top: parent.top }
            height: 30
            radius: 4
            color: "#61697E"
            Text {
                anchors { left: parent.left; leftMargin: 12; verticalCenter: parent.verticalCenter }
                color: Config.textColor
                font.pixelSize: 16
                text: qsTr("固件升级")
            }
            QImageButton {
                objectName: "firmwareClose"
                anchors { right: parent.right; rightMargin: 6; verticalCenter: parent.verticalCenter }
                width: 20
                height: 20
                imageWidth: 12
                imageHeight: 12
                imageSource: "qrc:/resource/icon/Close.png"
                backgroundPressedColor: "#e73131"
                backgroundMouseEnterColor: "#e73131"
                onClicked: if (!popup.isUpdate && !Config.isBoot) popup.visible = false
            }
        }

        Column {
            anchors { left: parent.left; right: parent.right; top: titleBar.bottom; bottom: parent.bottom; margins: 10 }
            spacing: 10
            Item {
                width: parent.width
                height: choices.height
                Row {
                    id: choices
                    spacing: 40
                    QRadioButton {
                        objectName: "remoteChoice"
                        text: qsTr("远端")
                        checked: popup.remote
                        enabled: !popup.isUpdate
                        onClicked: popup.remote = true
                    }
                    QRadioButton {
                        objectName: "localChoice"
                        text: qsTr("本地")
                        checked: !popup.remote
                        enabled: !popup.isUpdate
                        onClicked: popup.remote = false
                    }
                }
                // The way out for a meter left in its bootloader without
                // flashing it: it starts the application it holds.
                QTextButton {
                    objectName: "leaveBoot"
                    anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                    height: 20
                    visible: Config.isBoot
                    text: qsTr("退出引导模式")
                    enabled: !popup.isUpdate
                    backgroundColor: Config.mouseCheckColor
                    backgroundDisableColor: "#61697E"
                    textDisableColor: "#A6A6A6"
                    onClicked: if (popup.host) popup.host.leaveBootloader()
                }
            }
            Rectangle { width: parent.width; height: 1; color: "#1B1E25" }
            Grid {
                columns: 2
                columnSpacing: 10
                rowSpacing: 10
                Rectangle {
                    width: 238
                    height: 20
                    color: "#252933"
                    Text {
                        objectName: "firmwarePath"
                        anchors { fill: parent; leftMargin: 4; rightMargin: 4 }
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideMiddle
                        color: Config.textColor
                        font.pixelSize: 11
                        textFormat: Text.PlainText
                        text: popup.localPath
                    }
                }
                Row {
                    spacing: 10
                    QTextButton {
                        objectName: "openFirmware"
                        width: 76
                        height: 20
                        text: qsTr("打开文件")
                        enabled: !popup.remote && !popup.isUpdate
                        backgroundColor: Config.mouseCheckColor
                        backgroundDisableColor: "#61697E"
                        textDisableColor: "#A6A6A6"
                        onClicked: fileDialog.open()
                    }
                    QTextButton {
                        objectName: "startUpgrade"
                        width: 76
                        height: 20
                        text: qsTr("开始升级")
                        enabled: !popup.isUpdate && (popup.remote ? popup.isHardwareUpdate && popup.url !== ""
                                                                  : popup.localPath !== "")
                        backgroundColor: Config.mouseCheckColor
                        backgroundDisableColor: "#61697E"
                        textDisableColor: "#A6A6A6"
                        onClicked: popup.start()
                    }
                }
                QProgress {
                    objectName: "firmwareProgress"
                    width: 238
                    height: 20
                    radius: 2
                    value: popup.progress
                }
                Row {
                    spacing: 10
                    Text {
                        objectName: "firmwarePercent"
                        color: Config.textColor
                        font.pixelSize: 12
                        text: Math.round(popup.progress * 100) + "%"
                    }
                    Text {
                        objectName: "latestVersion"
                        color: "#2880FE"
                        font.pixelSize: 12
                        textFormat: Text.PlainText
                        text: popup.json && popup.json.count > 0 ? qsTr("最新版本") + "：" + "V" + popup.json.version[0] : ""
                    }
                }
            }
            Text {
                objectName: "firmwareEnteringBoot"
                visible: popup.enteringBoot
                width: parent.width
                wrapMode: Text.Wrap
                color: Config.textColor
                font.pixelSize: 12
                text: qsTr("固件已校验，设备正在重启进入引导模式，随后自动写入固件。")
            }
            Row {
                visible: popup.interrupted
                width: parent.width
                spacing: 10
                Text {
                    objectName: "firmwareInterrupted"
                    width: parent.width - retryButton.width - parent.spacing
                    wrapMode: Text.Wrap
                    color: "#FF6B6B"
                    font.pixelSize: 12
                    textFormat: Text.PlainText
                    text: Config.isBoot
                          ? qsTr("上次升级因设备断开而中断，固件未完整写入。设备已以引导模式重新连接，可用同一固件重新升级。")
                          : qsTr("升级因设备断开而中断，固件未完整写入。请重新连接设备，它将以引导模式启动。")
                }
                QTextButton {
                    id: retryButton
                    objectName: "retryUpgrade"
                    width: 76
                    height: 20
                    text: qsTr("重新升级")
                    enabled: !popup.isUpdate && Config.isBoot && popup.lastImage !== null
                    backgroundColor: Config.mouseCheckColor
                    backgroundDisableColor: "#61697E"
                    textDisableColor: "#A6A6A6"
                    onClicked: popup.retry()
                }
            }
            Rectangle { width: parent.width; height: 1; color: "#1B1E25" }
            Text {
                objectName: "remoteEmpty"
                visible: popup.remote && popup.emptyRemoteText !== ""
                width: parent.width
                wrapMode: Text.Wrap
                color: "#FFB020"
                font.pixelSize: 14
                textFormat: Text.PlainText
                text: popup.emptyRemoteText
            }
            ScrollView {
                width: parent.width
                height: parent.height - y
                clip: true
                ScrollBar.vertical.policy: ScrollBar.AlwaysOn
                TextEdit {
                    objectName: "firmwareNotes"
                    width: parent.width
                    readOnly: true
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.RichText
                    color: Config.textColor
                    font.pixelSize: 16
                    text: Notes.richNotes(popup.json, "#2880FE")
                }
            }
        }
    }

    Platform.FileDialog {
        id: fileDialog
        title: qsTr("请选择打开文件")
        folder: Platform.StandardPaths.writableLocation(Platform.StandardPaths.DesktopLocation)
        nameFilters: ["KVQ file (*.kvq)"]
        onAccepted: popup.chooseFile(file)
    }

    QMessageBox {
        id: doneBox
        objectName: "firmwareDone"
        anchors.fill: parent
        titleText: qsTr("固件升级")
        showText: qsTr("升级完成")
    }
}
