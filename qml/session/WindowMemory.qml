import QtQuick 2.15

// The window and its dividers as the user left them: taken from the
// settings at start-up, before the window shows, and stored at the exit.
// A value of 0 (or no geometry) leaves the program's own layout.
QtObject {
    // The FramelessWindow (restoreGeometry, normalGeometry, isMaximised), the
    // session (dividers, restoreDividers), the PD page (lowerHeight) and the
    // settings, or stand-ins.
    property var window: null
    property var session: null
    property var protocolPage: null
    property var setting: null

    function restore() {
        window.restoreGeometry(setting.windowGeometry, setting.windowMaximized)
        session.restoreDividers(setting.splitColumnWidth, setting.splitUpperHeight)
        if (setting.splitProtocolHeight > 0)
            protocolPage.lowerHeight = setting.splitProtocolHeight
    }
    function store() {
        setting.windowGeometry = window.normalGeometry()
        setting.windowMaximized = window.isMaximised()
        var dividers = session.dividers()
        setting.splitColumnWidth = Math.round(dividers.columnWidth)
        setting.splitUpperHeight = Math.round(dividers.upperHeight)
        setting.splitProtocolHeight = Math.round(protocolPage.lowerHeight)
        setting.save()
    }
}
