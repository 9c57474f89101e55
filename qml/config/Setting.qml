pragma Singleton
import QtQuick 2.15
import kvq.qml.Controls 1.0

// The user's settings, saved in the "system" section of set.ini in the data
// folder. Every property declared here is a setting; its initial value is the default.
QSetting {
    fileName: tempDir + "//set.ini"
    category: "system"

    property string cachePath: ""
    property string autoSavePath: ""
    property string notRemindVersion: ""
    property int autoSaveType: 0
    property bool autoSave: true
    property int measurementType: 0
    property bool autoCollect: true
    property bool showWithZero: false
    property bool waveformExtremaVisible: true
    property real voltageAlarmMinVal: 0
    property real voltageAlarmMaxVal: 5
    property bool voltageAlarm: false
    property bool voltageAlarmSound: false
    property real currentAlarmMinVal: 0
    property real currentAlarmMaxVal: 5
    property bool currentAlarm: false
    property bool currentAlarmSound: false
    property real powerAlarmMinVal: 0
    property real powerAlarmMaxVal: 100
    property bool powerAlarm: false
    property bool powerAlarmSound: false
    property var infoColor: []
    property var infoLineWidth: []
    property var infoShadow: []
    // Added after the others, so that the file keeps its order: a recording
    // goes on after the meter was away (same serial number).
    property bool reconnect: false
    // The window as the user left it: its normal geometry [x, y, width,
    // height], whether it was maximised, and where the dividers were (the
    // right column's width, its upper panel's height, the PD page's lower
    // part); empty and 0 mean the program's own layout.
    property var windowGeometry: []
    property bool windowMaximized: false
    property int splitColumnWidth: 0
    property int splitUpperHeight: 0
    property int splitProtocolHeight: 0
    // Text encoding of the CSV files the program writes: 0 GB2312, 1 UTF-8.
    property int csvEncoding: 0
    // The "outside the contract" alarm, after every older key so that files
    // keep their order: on, its beep, how far above the contract's current
    // IBUS may go (per cent) and how long either bus may be out (ms).
    property bool contractAlarm: false
    property bool contractAlarmSound: false
    property real contractAlarmMargin: 10
    property int contractAlarmTime: 100
}
