.pragma library
// Release notes from a version check as rich text. Everything from the
// service is escaped first: notes are shown, never interpreted.

function escape(text) {
    return String(text === undefined || text === null ? "" : text)
        .replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;")
}

// One paragraph per entry: "v" + version and the date, then the notes; the
// newest in `accent` / white, the older ones grey.
function richNotes(json, accent) {
    if (!json || !json.count)
        return ""
    var parts = []
    for (var i = 0; i < json.count; ++i) {
        var head = i === 0 ? accent : "#A6A6A6"
        var body = i === 0 ? "#FFFFFF" : "#A6A6A6"
        var text = escape(json.text[i]).replace(/\r\n/g, "<br>").replace(/\n/g, "<br>")
        parts.push("<p style=\"line-height:120%\"><span style=\"color:" + head + "\">v" + escape(json.version[i])
                   + "&nbsp;&nbsp;" + escape(json.date[i]) + "</span><br><span style=\"color:" + body + "\">"
                   + text + "</span></p>")
    }
    return parts.join("<br>")
}
