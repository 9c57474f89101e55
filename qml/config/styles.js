.pragma library

// The channel style lists of the settings (colour, line width, shadow per
// channel): a list that is not ten valid entries is replaced by its default.

var channelCount = 10
var defaultWidths = [1, 1, 1, 1, 1, 1, 1, 1, 1, 1]
var defaultShadows = [0, 0, 0, 0, 0, 0, 0, 0, 0, 0]

function isList(list) {
    return Array.isArray(list) && list.length === channelCount
}

function validColors(list) {
    if (!isList(list))
        return false
    for (var i = 0; i < list.length; ++i)
        if (typeof list[i] !== "string" || !/^#([0-9a-fA-F]{3}|[0-9a-fA-F]{4}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/.test(list[i]))
            return false
    return true
}

function validWidths(list) {
    if (!isList(list))
        return false
    for (var i = 0; i < list.length; ++i)
        if (typeof list[i] !== "number" || !(list[i] > 0 && list[i] < 6))
            return false
    return true
}

function validShadows(list) {
    if (!isList(list))
        return false
    for (var i = 0; i < list.length; ++i)
        if (typeof list[i] !== "number" || !(list[i] >= 0 && list[i] <= 1))
            return false
    return true
}

// Checks the three lists of `setting`, resets the invalid ones to their
// defaults and hands all three to `controller`. Returns the names reset.
function apply(setting, controller, defaultColors) {
    var reset = []
    if (!validColors(setting.infoColor)) {
        setting.infoColor = defaultColors.slice()
        reset.push("infoColor")
    }
    if (!validWidths(setting.infoLineWidth)) {
        setting.infoLineWidth = defaultWidths.slice()
        reset.push("infoLineWidth")
    }
    if (!validShadows(setting.infoShadow)) {
        setting.infoShadow = defaultShadows.slice()
        reset.push("infoShadow")
    }
    controller.setWaveformColor(setting.infoColor)
    controller.setWaveformLineWidth(setting.infoLineWidth)
    controller.setWaveformShadow(setting.infoShadow)
    return reset
}

// A colour as the settings keep it: "#AARRGGBB", upper case.
function colorText(c) {
    function hex(v) {
        var h = Math.round(v * 255).toString(16).toUpperCase()
        return h.length < 2 ? "0" + h : h
    }
    return "#" + hex(c.a) + hex(c.r) + hex(c.g) + hex(c.b)
}
