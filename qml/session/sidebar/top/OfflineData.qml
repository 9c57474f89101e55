import QtQuick 2.15
import QtQuick.Window 2.15
import "../../../config"
import "../../../style"

// The recordings the meter made on its own: listed on request, loaded into
// a new sample store, or deleted in the meter after the user confirmed it
// (a deletion cannot be undone).
Item {
    id: panel
    // The OfflineRecordModel and the session controller (getOfflineRecordInfo,
    // getOfflineRecordData, offlineRecordDataRemove), or stand-ins.
    property var recordModel: null
    property var controller: null
    property bool isReply: true
    property int loadIndex: -1
    property int selected: -1
    property int pendingDelete: -1

    function refresh() {
        loadIndex = -1
        isReply = false
        if (recordModel)
            recordModel.remove(-1)
        if (!controller || !controller.getOfflineRecordInfo())
            isReply = true
        else
            replyTimer.restart()
    }
    // Loads a record; not while acquisition runs on (its stop refused).
    function load(row, record) {
        if (!controller)
            return
        if (Config.isRunWaveForm) {
            Signal.stopWaveForm()
            if (Config.isRunWaveForm) {
                Signal.logViewAppendLine("#FF0000", qsTr("采集未能停止，离线记录未加载。"))
                return
            }
        }
        controller.getOfflineRecordData(record.id, record.mahNum, record.mwhNum, record.totalCountNum,
                                        record.intervalNum, record.type)
        loadIndex = row
    }
    function askDelete(record) {
        pendingDelete = record.id
        confirm.showText = qsTr("确定删除设备中的 %1 吗？删除后无法恢复。").arg(record.name)
        confirm.open()
    }

    onVisibleChanged: if (visible && isReply) refresh()
    Timer { id: replyTimer; interval: 5000; onTriggered: panel.isReply = true }
    Connections {
        target: panel.controller
        ignoreUnknownSignals: true
        function onSendOfflineRecordInfo() {
            panel.isReply = true
            replyTimer.stop()
        }
    }

    ListView {
        id: list
        objectName: "recordList"
        anchors { left: parent.left; right: parent.right; top: parent.top; bottom: reload.top; bottomMargin: 4 }
        clip: true
        spacing: 4
        model: panel.recordModel
        delegate: Rectangle {
            id: row
            objectName: "record" + index
            readonly property var record: ({ id: model.id, name: model.name, mahNum: model.mahNum, mwhNum: model.mwhNum,
                                              totalCountNum: model.totalCountNum, intervalNum: model.intervalNum,
                                              type: model.type })
            width: list.width
            height: 80
            radius: 3
            color: panel.selected === index ? Config.mouseEnterColor : Config.borderBackgroundColor
            border.color: panel.loadIndex === index ? Config.mouseCheckColor : "transparent"
            MouseArea {
                anchors.fill: parent
                onClicked: panel.selected = index
                onDoubleClicked: if (panel.loadIndex !== index) panel.load(index, row.record)
            }
            Column {
                anchors { left: parent.left; right: parent.right; top: parent.top; margins: 6 }
                spacing: 3
                Item {
                    width: parent.width
                    height: 22
                    QText { anchors.verticalCenter: parent.verticalCenter; font.bold: true; text: model.name }
                    Row {
                        anchors.right: parent.right
                        spacing: 4
                        QTextButton {
                            objectName: "loadButton"
                            width: 44
                            height: 22
                            text: qsTr("加载")
                            enabled: panel.loadIndex !== index
                            onClicked: panel.load(index, row.record)
                        }
                        QTextButton {
                            objectName: "deleteButton"
                            width: 44
                            height: 22
                            text: qsTr("删除")
                            onClicked: panel.askDelete(row.record)
                        }
                    }
                }
                QText { width: parent.width; elide: Text.ElideRight; color: Config.subheadColor; font.pixelSize: 11
                        text: model.totalTime + "  " + model.interval + "  " + model.totalCount }
                QText { width: parent.width; elide: Text.ElideRight; color: Config.subheadColor; font.pixelSize: 11
                        text: model.mah + "  " + model.mwh }
            }
        }
    }
    QText {
        objectName: "emptyText"
        anchors.centerIn: list
        visible: panel.isReply && (!panel.recordModel || panel.recordModel.dataCount === 0)
        color: Config.textDisabledColor
        text: qsTr("无数据记录")
    }
    QText {
        anchors.centerIn: list
        visible: !panel.isReply
        color: Config.subheadColor
        text: qsTr("正在读取…")
    }
    QImageButton {
        id: reload
        objectName: "reloadButton"
        anchors { right: parent.right; bottom: parent.bottom }
        width: 24
        height: 24
        imageWidth: 16
        imageHeight: 16
        enabled: panel.isReply && Config.isConnectDevice
        imageSource: "qrc:/resource/icon/reload.png"
        imageDisableSource: "qrc:/resource/icon/reload_disable.png"
        onClicked: panel.refresh()
    }
    QMessageBox {
        id: confirm
        objectName: "deleteConfirm"
        parent: panel.Window.contentItem ? panel.Window.contentItem : panel
        anchors.fill: parent
        z: 20
        type: 1
        titleText: qsTr("删除离线记录")
        btnText1: qsTr("取消")
        btnText2: qsTr("删除")
        onButtonClick: {
            if (lastButton === 1 && panel.controller && panel.pendingDelete >= 0) {
                panel.controller.offlineRecordDataRemove(panel.pendingDelete)
                panel.refresh()
            }
            panel.pendingDelete = -1
        }
    }
}
