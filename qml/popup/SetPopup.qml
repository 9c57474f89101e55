import QtQuick 2.15
import "../config"
import "../config/styles.js" as Styles
import "../style"

// The settings dialog: auto-save, the CSV files' text encoding, cursor
// positions, auto collect, axis range and the channel styles. Every change is written to the settings at once
// and saved; nothing is written while the program is still starting.
Rectangle {
    id: popup
    // The settings store (or a stand-in with the same properties and save()).
    property var setting: null
    // The folder dialog for the auto-save folder: open(title, folder) and a
    // `chosen(folder)` signal with the folder the user picked or typed.
    property var folderChooser: null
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
    component Choice: Flow {
        id: choice
        property var texts: []
        property int current: 0
        signal picked(int index)
        spacing: 10
        Repeater {
            model: choice.texts
            delegate: QRadioButton {
                objectName: "choice_" + index
                height: 22
                text: modelData
                checked: index === choice.current
                // The setting decides what is checked, not the click.
                onClicked: {
                    checked = Qt.binding(function () { return index === choice.current })
                    choice.picked(index)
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
        QTextButton {
            objectName: "settingsClose"
            anchors { right: parent.right; top: parent.top; margins: 8 }
            width: 24
            height: 24
            text: "\u2715"
            backgroundColor: "transparent"
            backgroundEnterColor: "#e73131"
            onClicked: popup.visible = false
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
                        width: content.width - 88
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
                    QTextButton {
                        width: 30
                        height: 22
                        text: "..."
                        backgroundColor: Config.mouseCheckColor
                        backgroundEnterColor: Qt.lighter(Config.mouseCheckColor, 1.15)
                        objectName: "autoSavePathButton"
                        enabled: popup.folderChooser !== null
                        onClicked: popup.folderChooser.open(qsTr("请选择路径"), popup.setting ? popup.setting.autoSavePath : "")
                    }
                }

                Section { text: qsTr("CSV文件") }
                Row {
                    spacing: 6
                    Label { text: qsTr("文本编码：") }
                    Choice {
                        width: content.width - 88
                        objectName: "csvEncoding"
                        texts: ["GB2312", "UTF-8"]
                        current: popup.setting ? popup.setting.csvEncoding : 0
                        onPicked: popup.change("csvEncoding", index)
                    }
                }

                Section { text: qsTr("参数测量") }
                Row {
                    spacing: 6
                    Label { text: qsTr("统计类型：") }
                    Choice {
                        width: content.width - 88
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
                        width: content.width - 88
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
                        width: content.width - 88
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
                        ColorPickerButton {
                            objectName: "colour"
                            anchors.verticalCenter: parent.verticalCenter
                            isAlpha: true
                            currentColor: popup.setting && popup.setting.infoColor.length === 10
                                          ? popup.setting.infoColor[channel] : "transparent"
                            onColorEdited: popup.changeEntry("infoColor", channel, Styles.colorText(color))
                        }
                        QSpinBox {
                            objectName: "lineWidth"
                            width: 70
                            height: 22
                            from: 1
                            to: 5
                            postfixText: "px"
                            value: String(popup.setting && popup.setting.infoLineWidth.length === 10
                                          ? popup.setting.infoLineWidth[channel] : 1)
                            onValueEdited: popup.changeEntry("infoLineWidth", channel, number)
                        }
                        QCheckBox {
                            objectName: "shadow"
                            anchors.verticalCenter: parent.verticalCenter
                            autoCheck: false
                            isCheck: popup.setting !== null && popup.setting.infoShadow[channel] === 1
                            onClicked: popup.changeEntry("infoShadow", channel, isCheck ? 0 : 1)
                            HoverHandler { id: shadowHover }
                            QToolTip {
                                showText: qsTr("显示阴影(显示多个阴影可能会造成绘制卡顿)")
                                autoSetIsShow: false
                                isShow: shadowHover.hovered
                            }
                        }
                    }
                }
            }
        }
    }

    Connections {
        target: popup.folderChooser
        ignoreUnknownSignals: true
        function onChosen(folder) { popup.change("autoSavePath", folder) }
    }
}
