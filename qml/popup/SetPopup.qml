import QtQuick 2.15
import Qt.labs.platform 1.1 as Platform
import "../config"
import "../config/paths.js" as Paths
import "../config/styles.js" as Styles

// The settings dialog: auto-save, cursor positions, auto collect, axis range
// and the channel styles. Every change is written to the settings at once
// and saved; nothing is written while the program is still starting.
Rectangle {
    id: popup
    // The settings store (or a stand-in with the same properties and save()).
    property var setting: null
    visible: false
    color: "#7d000000"

    function change(name, value) {
        if (Config.init || !setting)
            return
        setting[name] = value
        setting.save()
    }
    function changeEntry(name, index, value) {
        if (Config.init || !setting)
            return
        var list = setting[name].slice()
        list[index] = value
        setting[name] = list
        setting.save()
    }

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onWheel: wheel.accepted = true
    }

    // Two or more exclusive choices in a row.
    component Choice: Row {
        id: choice
        property var texts: []
        property int current: 0
        signal picked(int index)
        spacing: 6
        Repeater {
            model: choice.texts
            delegate: Rectangle {
                objectName: "choice_" + index
                width: label.implicitWidth + 14
                height: 22
                radius: 3
                color: index === choice.current ? Config.mouseCheckColor : "#252933"
                border.color: Config.borderLineColor
                Text {
                    id: label
                    anchors.centerIn: parent
                    color: Config.textColor
                    font.pixelSize: 11
                    text: modelData
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: choice.picked(index)
                }
            }
        }
    }

    component Section: Text {
        color: Config.subheadColor
        font.pixelSize: 12
        font.bold: true
    }

    component Label: Text {
        width: 82
        color: Config.textColor
        font.pixelSize: 12
        elide: Text.ElideRight
    }

    Rectangle {
        id: box
        objectName: "settingsBox"
        anchors.centerIn: parent
        width: Config.language === "en_US" ? 378 : 356
        height: 428
        radius: 4
        color: Config.borderBackgroundColor
        border.color: Config.borderLineColor

        Text {
            anchors { left: parent.left; top: parent.top; margins: 12 }
            color: Config.textColor
            font.pixelSize: 14
            font.bold: true
            text: qsTr("设置")
        }
        Rectangle {
            objectName: "settingsClose"
            anchors { right: parent.right; top: parent.top; margins: 8 }
            width: 24
            height: 24
            radius: 3
            color: closeMouse.containsMouse ? "#e73131" : "transparent"
            Text { anchors.centerIn: parent; color: Config.textColor; text: "\u2715" }
            MouseArea {
                id: closeMouse
                anchors.fill: parent
                hoverEnabled: true
                onClicked: popup.visible = false
            }
        }

        Flickable {
            anchors { fill: parent; margins: 12; topMargin: 44 }
            clip: true
            contentHeight: content.implicitHeight
            Column {
                id: content
                width: parent.width
                spacing: 8

                Section { text: qsTr("自动保存") }
                Row {
                    spacing: 6
                    Label { text: qsTr("文件类型：") }
                    Choice {
                        objectName: "autoSaveType"
                        texts: ["CSV", "Sqlite3"]
                        current: popup.setting ? popup.setting.autoSaveType : 0
                        onPicked: popup.change("autoSaveType", index)
                    }
                }
                Row {
                    spacing: 6
                    Label { text: qsTr("保存位置：") }
                    Rectangle {
                        width: box.width - 24 - 82 - 6 - 36
                        height: 22
                        color: "#252933"
                        Text {
                            objectName: "autoSavePath"
                            anchors { fill: parent; leftMargin: 4; rightMargin: 4 }
                            verticalAlignment: Text.AlignVCenter
                            elide: Text.ElideMiddle
                            color: Config.textColor
                            font.pixelSize: 11
                            textFormat: Text.PlainText
                            text: popup.setting ? popup.setting.autoSavePath : ""
                        }
                    }
                    Rectangle {
                        width: 30
                        height: 22
                        radius: 3
                        color: Config.mouseCheckColor
                        Text { anchors.centerIn: parent; color: Config.textColor; text: "..." }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: {
                                folderDialog.folder = Paths.urlFromFolder(popup.setting ? popup.setting.autoSavePath : "")
                                folderDialog.open()
                            }
                        }
                    }
                }

                Section { text: qsTr("参数测量") }
                Row {
                    spacing: 6
                    Label { text: qsTr("统计类型：") }
                    Choice {
                        objectName: "measurementType"
                        texts: [qsTr("相对位置"), qsTr("绝对位置")]
                        current: popup.setting ? popup.setting.measurementType : 0
                        onPicked: popup.change("measurementType", index)
                    }
                }

                Section { text: qsTr("设备连接后") }
                Row {
                    spacing: 6
                    Label { text: qsTr("自动采集：") }
                    Choice {
                        objectName: "autoCollect"
                        texts: [qsTr("停止"), qsTr("自动")]
                        current: popup.setting && popup.setting.autoCollect ? 1 : 0
                        onPicked: popup.change("autoCollect", index === 1)
                    }
                }

                Section { text: qsTr("坐标轴范围") }
                Row {
                    spacing: 6
                    Label { text: qsTr("计算：") }
                    Choice {
                        objectName: "showWithZero"
                        texts: [qsTr("自动"), qsTr("自动（Y轴始终包含0）")]
                        current: popup.setting && popup.setting.showWithZero ? 1 : 0
                        onPicked: popup.change("showWithZero", index === 1)
                    }
                }

                Row {
                    spacing: 10
                    Section { text: qsTr("数据颜色") }
                    Text {
                        objectName: "resetColors"
                        color: Config.mouseCheckColor
                        font.pixelSize: 12
                        text: qsTr("初始化所有颜色")
                        MouseArea {
                            anchors.fill: parent
                            onClicked: popup.change("infoColor", Config.defaultColors.slice())
                        }
                    }
                }
                Repeater {
                    model: Config.infoText
                    delegate: Row {
                        spacing: 6
                        objectName: "channel_" + index
                        readonly property int channel: index
                        Label { text: modelData }
                        Rectangle {
                            width: 20
                            height: 20
                            anchors.verticalCenter: parent.verticalCenter
                            border.color: Config.borderLineColor
                            color: popup.setting && popup.setting.infoColor.length === 10
                                   ? popup.setting.infoColor[channel] : "transparent"
                        }
                        Rectangle {
                            width: 84
                            height: 22
                            color: "#252933"
                            TextInput {
                                objectName: "colour"
                                anchors { fill: parent; leftMargin: 4 }
                                verticalAlignment: Text.AlignVCenter
                                color: acceptableInput ? Config.textColor : "#e73131"
                                font.pixelSize: 11
                                selectByMouse: true
                                validator: RegularExpressionValidator {
                                    regularExpression: /#([0-9a-fA-F]{3}|[0-9a-fA-F]{4}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})/
                                }
                                text: popup.setting && popup.setting.infoColor.length === 10
                                      ? popup.setting.infoColor[channel] : ""
                                onEditingFinished: popup.changeEntry("infoColor", channel, text)
                            }
                        }
                        Text {
                            objectName: "lineWidth"
                            width: 34
                            anchors.verticalCenter: parent.verticalCenter
                            horizontalAlignment: Text.AlignHCenter
                            color: Config.textColor
                            font.pixelSize: 11
                            text: (popup.setting && popup.setting.infoLineWidth.length === 10
                                   ? popup.setting.infoLineWidth[channel] : 1) + "px"
                            MouseArea {
                                anchors.fill: parent
                                acceptedButtons: Qt.LeftButton | Qt.RightButton
                                // Left: one pixel wider, right: narrower, from 1 to 5.
                                onClicked: {
                                    var w = popup.setting.infoLineWidth[channel]
                                    w = mouse.button === Qt.RightButton ? Math.max(1, w - 1) : Math.min(5, w + 1)
                                    popup.changeEntry("infoLineWidth", channel, w)
                                }
                            }
                        }
                        Rectangle {
                            objectName: "shadow"
                            width: 16
                            height: 16
                            anchors.verticalCenter: parent.verticalCenter
                            radius: 2
                            border.color: Config.borderLineColor
                            color: popup.setting && popup.setting.infoShadow[channel] === 1
                                   ? Config.mouseCheckColor : "#252933"
                            MouseArea {
                                anchors.fill: parent
                                onClicked: popup.changeEntry("infoShadow", channel,
                                                             popup.setting.infoShadow[channel] === 1 ? 0 : 1)
                            }
                        }
                    }
                }
            }
        }
    }

    Platform.FolderDialog {
        id: folderDialog
        title: qsTr("请选择路径")
        onAccepted: popup.change("autoSavePath", Paths.folderFromUrl(folder))
    }
}
