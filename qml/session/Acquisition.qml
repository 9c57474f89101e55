import QtQuick 2.15
import "../config"

// Starts and stops acquisition on the window's requests and shows it running
// only as far as the meter confirmed: a refused start clears the flag again,
// a refused stop keeps it (the meter still sends).
Connections {
    // The session controller or a stand-in with startWaveFormDataUp(state).
    property var controller: null
    target: Signal
    function onRunWaveForm() {
        if (Config.isRunWaveForm || !controller)
            return
        Config.isRunWaveForm = true
        if (!controller.startWaveFormDataUp(1))
            Config.isRunWaveForm = false
    }
    function onStopWaveForm() {
        if (Config.isRunWaveForm && controller && controller.startWaveFormDataUp(0))
            Config.isRunWaveForm = false
    }
}
