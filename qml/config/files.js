.pragma library

// The file dialogs of the window: per request whether the dialog saves, the
// state the chosen file is handled with (0 waveform, 1 protocol data,
// 2 screenshot, 3 the waveform between the cursors, 4 the charger and cable
// report, 5 an export of the PD table's rows shown), its default suffix and
// its filters. Saving protocol data offers the export's formats too, the
// capture (.kvqcc) first, and the capture as a sigrok session.
var requests = {
    saveWaveform: { save: true, state: 0, suffix: "csv", filters: ["CSV file (*.csv)", "SQLite3 file (*.sqlite3)"] },
    saveWaveformSpan: { save: true, state: 3, suffix: "csv", filters: ["CSV file (*.csv)", "SQLite3 file (*.sqlite3)"] },
    exportWaveformSigrok: { save: true, state: 0, suffix: "sr", filters: ["sigrok session (*.sr)"] },
    openWaveform: { save: false, state: 0, suffix: "csv", filters: ["CSV file (*.csv)", "SQLite3 file (*.sqlite3)"] },
    saveProtocol: { save: true, state: 1, suffix: "kvqcc",
                    filters: ["Supported file (*.kvqcc)", "CSV file (*.csv)", "JSON file (*.json)",
                              "sigrok session (*.sr)"] },
    exportCsv: { save: true, state: 5, suffix: "csv", filters: ["CSV file (*.csv)"] },
    exportJson: { save: true, state: 5, suffix: "json", filters: ["JSON file (*.json)"] },
    openProtocol: { save: false, state: 1, suffix: "kvqcc",
                    filters: ["Supported file (*.kvqcc *.sr)", "KVQ capture (*.kvqcc)", "sigrok session (*.sr)"] },
    screenshot: { save: true, state: 2, suffix: "png", filters: ["PNG file (*.png)", "JPG file (*.jpg)", "BMP file (*.bmp)"] },
    saveReport: { save: true, state: 4, suffix: "html", filters: ["HTML report (*.html)", "JSON report (*.json)"] }
}
