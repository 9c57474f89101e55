import QtQuick 2.15
import kvq.qml.Controls 1.0
import "../config"
import "../style"

// Until the data record page comes: the live waveform with the acquisition,
// file, screenshot and settings buttons that page will hold.
Rectangle {
    id: page
    signal settings()
    signal error(string message)
    color: Config.backgroundColor

    function applySettings() { waveform.setMeasurementType(Setting.measurementType) }
    // Redraws with the controller's axis rules once they changed.
    function refresh() { waveform.waveformDataUpdate() }

    Row {
        id: tools
        anchors { left: parent.left; top: parent.top; margins: 6 }
        spacing: 6
        QTextButton {
            objectName: "acquisitionButton"
            width: 76
            text: Config.isRunWaveForm ? qsTr("停止") : qsTr("开始")
            enabled: Config.isConnectDevice && !Config.isBoot
            isChecked: Config.isRunWaveForm
            onClicked: Config.isRunWaveForm ? Signal.stopWaveForm() : Signal.runWaveForm()
        }
        QTextButton { text: qsTr("加载"); enabled: !Config.isRunWaveForm; onClicked: Signal.openWaveFormData() }
        QTextButton { text: qsTr("保存"); enabled: !Config.isRunWaveForm; onClicked: Signal.saveWaveFormData() }
        QTextButton { text: qsTr("截图"); onClicked: Signal.saveScreenshot(0, "") }
        QTextButton { text: qsTr("设置参数"); onClicked: page.settings() }
    }
    QText {
        id: tip
        anchors { right: parent.right; rightMargin: 10; verticalCenter: tools.verticalCenter }
        color: Config.subheadColor
    }
    WaveformView {
        id: waveform
        objectName: "waveformView"
        anchors { left: parent.left; right: parent.right; top: tools.bottom; bottom: parent.bottom; margins: 4 }
        hasUpdate: true
        fillColor: Config.backgroundColor
        Component.onCompleted: mainInit()
        onSetTipText: tip.text = qsTr("采集时间:") + js.tValue + "  " + qsTr("点数:") + js.pValue
        onScreenshotFailed: page.error(qsTr("保存文件失败。"))
    }
    Connections {
        target: Signal
        function onSaveScreenshot(state, path) { if (state === 1) waveform.saveScreenshot(path) }
    }
    Connections {
        target: Setting
        enabled: !Config.init
        function onMeasurementTypeChanged() { waveform.setMeasurementType(Setting.measurementType) }
    }
}
