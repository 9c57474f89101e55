import QtQuick 2.15

// Hands decoded PD messages to the table model at most every 100 ms. The
// first arrival starts the wait and later ones join it: a wait restarted by
// every arrival would never end while a charger keeps talking, and the table
// would stand still for the whole negotiation.
Timer {
    id: feed
    // The table model or a stand-in with appendRow().
    property var model: null
    interval: 100
    repeat: false
    function dataArrived() {
        if (!running)
            start()
    }
    onTriggered: if (model) model.appendRow()
}
