.pragma library

// A folder or file chosen in a dialog (a file URL) as a path: decoded, without
// "file://", and a drive path "/C:/Data" as "C:/Data".
function folderFromUrl(url) {
    var text = String(url)
    if (text.indexOf("file://") === 0)
        text = decodeURIComponent(text.substring(7))
    if (/^\/[A-Za-z]:/.test(text))
        text = text.substring(1)
    return text
}

// The first of dropped URLs whose name ends in one of `suffixes` (exactly,
// as the file dialogs' filters), or "" when none does.
function firstWithSuffix(urls, suffixes) {
    for (var i = 0; i < urls.length; ++i) {
        var u = String(urls[i])
        for (var k = 0; k < suffixes.length; ++k)
            if (u.slice(-suffixes[k].length) === suffixes[k])
                return u
    }
    return ""
}
