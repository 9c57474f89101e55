import QtQml 2.15

// The session controller as main.qml sees it: the signals the window
// answers, and every call it makes, noted in order.
QtObject {
    id: fakeController
    readonly property string fakeOf: "SessionController"
    readonly property var testOnly: ["calls", "note", "called"]
    objectName: "fakeController"

    signal sendViewIndex(string index)
    signal sendWaveformDataSPS(string sps)
    signal sendLangSet(string index)
    signal sendOfflineRecordInfo(string count, string index, string interval, string totalTime,
                                 string totalCount, string mah, string mwh, string type)
    signal sendOfflineRecordDelete(string index)
    signal sendDataRecordSwitch(string index)
    signal sendPtlAnalysisState(string state, string rate)
    signal sendWaveformDataChanged()
    signal sendSegmentLog(string log, int state)
    signal sendDecodeDataClear()
    signal sendDecodeDataAppend()
    signal overallAlarm(bool powerAlarm, bool currentAlarm, bool voltageAlarm, bool sound, string msg, string color)
    signal sendCLineInputInfo(string cc, bool input)
    signal sendThreadProgressType(int type)
    signal sendThreadProgress(real progress)
    signal sendWaveformDataStop()
    signal reconnectWanted()
    signal acquisitionResumed(real gapMs)

    property bool autoSave: false
    property int autoSaveType: 0
    property bool reconnect: false
    property int csvEncoding: 0
    property int decimals: 4

    property var calls: []
    function note(call) { calls = calls.concat([call]) }
    // The calls of one name, each as its list of arguments.
    function called(name) { return calls.filter(function (c) { return c[0] === name }).map(function (c) { return c.slice(1) }) }

    function initDevice(decimals, mainViewIndex, isBoot, serial) { note(["initDevice", decimals, mainViewIndex, isBoot, serial]) }
    function removeDevice(requested) { note(["removeDevice", requested]) }
    function setRate(rate) { note(["setRate", rate]) }
    function beep() { note(["beep"]) }
    function appendLog(log) { note(["appendLog", log]) }
    function setWaveFormDataShow(index, show) { note(["setWaveFormDataShow", index, show]) }
    function setShowWithZero(on) { note(["setShowWithZero", on]) }
    function setAutoSavePath(path) { note(["setAutoSavePath", path]) }
    function setWaveformColor(colors) { note(["setWaveformColor"]) }
    function setWaveformLineWidth(widths) { note(["setWaveformLineWidth"]) }
    function setWaveformShadow(shadows) { note(["setWaveformShadow"]) }
    function languageSettings(index) { note(["languageSettings", index]) }
    function getBasicInfo() { return {} }
    function setAlarmData(json) { note(["setAlarmData"]) }
    function getSetViewIndex(index) { note(["getSetViewIndex", index]) }
    function getSetUploadSPS(index) { note(["getSetUploadSPS", index]) }
    function setStopTrig(type, num, time) { note(["setStopTrig", type, num, time]) }
    function getOfflineRecordInfo() { note(["getOfflineRecordInfo"]); return false }
    function getVoltageStatistics() { return {} }
    function getElectricStatistics() { return {} }
    function getPowerStatistics() { return {} }
    function startWaveFormDataUp(state) { note(["startWaveFormDataUp", state]); return false }
    function startProtocolParsing(state) { note(["startProtocolParsing", state]); return false }
    function stopWork() { note(["stopWork"]) }
}
