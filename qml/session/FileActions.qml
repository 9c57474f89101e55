import QtQuick 2.15
import "../config"
import "../config/paths.js" as Paths

// Opening and saving files for the window: waveforms, whole or between the
// cursors (not while acquisition runs: the store is being written),
// protocol data (not while PD analysis runs: the capture store is under the
// reader), the PD table's rows shown as CSV or JSON (a protocol save to a
// .csv or .json name exports them too), the capture as a sigrok session (a
// protocol save to a .sr name, not while PD analysis runs) and screenshots
// (saved by the data record page). A file the controller refuses is reported through
// `error`; a refused request is said in the log.
QtObject {
    id: actions
    // The session controller or a stand-in: readWaveFormData, saveWaveFormData,
    // saveWaveFormSpan, readProtocolData, saveProtocolData.
    property var controller: null
    // The ReportAction (save) or a stand-in: writes the report of state 4.
    property var reporter: null
    // The MessageExporter and the DecodeTableModel whose rows it writes, or
    // stand-ins; the exporter says itself how an export ended.
    property var exporter: null
    property var tableModel: null
    // The cursors' span [from, to] in ms that a save of state 3 exports.
    property var span: []
    signal error(string message)
    // A sigrok session with traffic on several probes: the user chooses one.
    signal chooseProbe(string path, var probes)

    function refuse(text) {
        Signal.logViewAppendLine("#FF0000", text)
        return false
    }
    function openFile(state, url) {
        var path = Paths.folderFromUrl(url)
        if (!controller || path === "")
            return false
        var ok
        if (state === 0) {
            if (Config.isRunWaveForm)
                return refuse(qsTr("采集进行中，请先停止采集再打开波形文件。"))
            ok = controller.readWaveFormData(path)
        } else if (state === 1) {
            if (Config.isRunProtocol)
                return refuse(qsTr("协议分析进行中，请先停止分析再打开协议文件。"))
            if (path.slice(-3) === ".sr") {
                var probes = controller.sigrokBusyProbes(path)
                if (probes.length > 1) {
                    chooseProbe(path, probes)
                    return true
                }
                return openSigrok(path, probes.length === 1 ? probes[0] : "")
            }
            // The controller empties the table once the file has been read and
            // says itself why a file cannot be (the current capture then stays).
            ok = controller.readProtocolData(path)
            if (ok)
                Config.isFile = true
            return ok
        } else {
            return false
        }
        if (!ok)
            error(qsTr("打开文件失败。"))
        return ok
    }
    // A sigrok session as a capture, from the given probe ("": the busiest).
    function openSigrok(path, probe) {
        if (!controller || Config.isRunProtocol)
            return false
        var ok = controller.readSigrokSession(path, probe)
        if (ok)
            Config.isFile = true
        return ok
    }
    function isExport(path) {
        var lower = path.toLowerCase()
        return lower.slice(-4) === ".csv" || lower.slice(-5) === ".json"
    }
    function saveFile(state, url) {
        var path = Paths.folderFromUrl(url)
        if (path === "")
            return false
        if (state === 5 || (state === 1 && isExport(path)))
            return exporter !== null && tableModel !== null && exporter.exportShown(tableModel, path)
        if (state === 1 && path.toLowerCase().slice(-3) === ".sr") {
            if (Config.isRunProtocol)
                return refuse(qsTr("协议分析进行中，请先停止分析再保存为 sigrok 会话。"))
            return exporter !== null && exporter.exportCapture(path)
        }
        var ok
        if (state === 0) {
            if (Config.isRunWaveForm)
                return refuse(qsTr("采集进行中，请先停止采集再保存波形。"))
            ok = controller && controller.saveWaveFormData(path)
        } else if (state === 1) {
            ok = controller && controller.saveProtocolData(path)
        } else if (state === 2) {
            Signal.saveScreenshot(1, path)
            return true
        } else if (state === 3) {
            if (Config.isRunWaveForm)
                return refuse(qsTr("采集进行中，请先停止采集再保存波形。"))
            ok = controller && span.length === 2 && controller.saveWaveFormSpan(path, span[0], span[1])
        } else if (state === 4) {
            // Written off the GUI thread; the reporter says how it ended.
            if (reporter && reporter.save(path))
                return true
            error(qsTr("生成报告失败：没有可报告的协议数据，或上一份报告仍在生成。"))
            return false
        } else {
            return false
        }
        if (!ok)
            error(qsTr("保存文件失败。"))
        return ok
    }
}
