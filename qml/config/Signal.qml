pragma Singleton
import QtQuick 2.15

// The signal bus of the interface: pages and panels talk through it instead
// of reaching into each other.
QtObject {
    signal escKeyPress()
    signal showInitText(int state, string text)
    signal setCursor(int cursor)
    signal showError(string str)
    signal setWaveFormDataShow(int index, bool show)
    signal mainViewChanged(int index)
    signal clearLogView()
    signal clearWaveform()
    signal logViewAppendLine(string color, string msg)
    signal windowStatistics(string name, var data)
    signal cursorsStatistics(string name, var data)
    signal jumpWaveformExtremum(string name, int scope, bool findMax)
    signal sendAlarmJson()
    signal setDetail(var data)
    signal setAuxiliaryChart(bool auxiliaryChart)
    signal analysisDelete()
    signal runWaveForm()
    signal stopWaveForm()
    signal saveWaveFormData()
    // Save only the samples between the cursors, from `from` to `to` ms.
    signal saveWaveFormSpan(real from, real to)
    // Export the recording as a sigrok session (.sr) for PulseView and sigrok-cli.
    signal exportWaveFormSigrok()
    signal openWaveFormData()
    signal saveProtocolData()
    // Export the rows the PD table shows: "csv" or "json".
    signal exportProtocolTable(string format)
    signal openProtocolData()
    signal saveScreenshot(int state, string path)
}
