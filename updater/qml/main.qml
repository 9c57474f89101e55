import QtQuick 2.15
import QtQuick.Window 2.15
import QtQuick.Controls 2.15
import kvq.qml.Controls 1.0

// The updater's only window: which file of how many, how far along it is,
// and what went wrong when something did.
Window {
    id: window
    objectName: "updaterWindow"
    visible: true
    title: "Update"
    width: 360
    height: 100
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    color: "#1E2129"

    property string message: ""

    UpdateHelper {
        id: helper
        Component.onCompleted: init()
        onLoadFinished: {
            if (!ok) {
                window.message = message
                return
            }
            removeMainApp()
        }
        onMainAppRemoved: {
            if (ok)
                startDownload()
            else
                window.message = "Please close the main program and try again."
        }
        onDownloadFailed: {
            window.message = message
            failedDialog.text = message
            failedDialog.open()
        }
    }

    // The kit's look in small: a dark track with the accent filling it.
    component Bar: ProgressBar {
        id: bar
        width: parent.width
        height: 8
        background: Rectangle { radius: 4; color: "#3C404B" }
        contentItem: Item {
            Rectangle {
                width: bar.visualPosition * parent.width
                height: parent.height
                radius: 4
                color: "#2586F5"
            }
        }
    }

    Column {
        anchors.centerIn: parent
        width: 320
        spacing: 10
        Bar {
            objectName: "fileProgress"
            from: 0
            to: Math.max(1, helper.needDownloadNum)
            value: helper.isDownloadNum
        }
        Bar {
            objectName: "byteProgress"
            from: 0
            to: 100
            value: helper.downloadProgress
        }
        Text {
            objectName: "status"
            width: parent.width
            color: "#FFFFFF"
            font.pixelSize: 12
            elide: Text.ElideRight
            textFormat: Text.PlainText
            text: window.message !== "" ? window.message
                                        : "progress rate: " + helper.isDownloadNum + "/" + helper.needDownloadNum
        }
    }

    // The failure in a window of its own, so that a long reason can be read.
    Window {
        id: failedDialog
        objectName: "failedDialog"
        property alias text: reason.text
        function open() { show(); raise() }
        title: "Update Failed"
        width: 420
        height: 180
        color: "#1E2129"
        modality: Qt.ApplicationModal
        Row {
            anchors { fill: parent; margins: 16 }
            spacing: 12
            Rectangle {
                width: 28; height: 28; radius: 14
                color: "#E73131"
                Text { anchors.centerIn: parent; text: "!"; color: "white"; font.bold: true; font.pixelSize: 18 }
            }
            Text {
                id: reason
                width: parent.width - 40
                height: parent.height - 40
                color: "#FFFFFF"
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                font.pixelSize: 12
            }
        }
        Button {
            anchors { right: parent.right; bottom: parent.bottom; margins: 12 }
            text: "OK"
            onClicked: failedDialog.close()
        }
    }

    onClosing: {
        console.log("close")
        helper.close()
    }
}
