.pragma library
// The number rules of the kit's spin box, apart from the item so that they
// can be checked on their own.

// The text of `num` with `digits` decimals; without `all`, trailing zeros
// (and a bare point) go. Hexadecimal shows upper-case digits, no prefix.
function format(num, digits, all, hex) {
    if (hex)
        return Math.round(num).toString(16).toUpperCase()
    var s = Number(num).toFixed(Math.max(0, digits))
    if (!all && s.indexOf(".") >= 0)
        s = s.replace(/0+$/, "").replace(/\.$/, "")
    return s
}

// The number a typed text stands for, or NaN when it is none. Decimal text
// takes an optional sign and one point; hexadecimal takes an optional "0x".
function parse(text, hex) {
    var t = String(text).trim()
    if (hex) {
        t = t.replace(/^0[xX]/, "")
        return /^[0-9a-fA-F]+$/.test(t) ? parseInt(t, 16) : NaN
    }
    return /^[-+]?(\d+\.?\d*|\.\d+)$/.test(t) ? parseFloat(t) : NaN
}

// `num` kept within [from, to] and rounded to `digits` decimals.
function clamp(num, from, to, digits) {
    var f = Math.pow(10, Math.max(0, digits))
    var v = Math.round(Math.min(Math.max(num, from), to) * f) / f
    return Math.min(Math.max(v, from), to)
}
