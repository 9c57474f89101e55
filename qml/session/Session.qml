import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "../config"
import "../style"
import "sidebar"
import "sidebar/bottom"
import "sidebar/top"

// The session's layout: the tool bar, then the page (data record or PD
// analysis) beside a column of panels: fast-charge, alarm and offline records
// above, the meter's screen choice, the log, alarm log and statistics below.
// Splitters between them; the page keeps 500 pixels, the column 190, the
// lower panels 134.
Rectangle {
    id: session
    property var controller: null
    property var host: null
    // The settings store, or a stand-in.
    property var setting: null
    // The meter's offline records (OfflineRecordModel), or a stand-in.
    property var offlineModel: null
    // The page items, so that the window puts its own (and tests their fakes)
    // into the frame.
    property alias dataRecordPage: dataRecordSlot.data
    property alias protocolPage: protocolSlot.data
    // The page shown: the tool bar's page buttons keep it.
    property alias page: headTools.page
    property alias headTools: headTools
    property alias logShow: logShow
    property alias deviceView: deviceView

    color: "black"

    HeadTools {
        id: headTools
        objectName: "headTools"
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 5 }
        controller: session.controller
        host: session.host
    }

    component Splitter: Rectangle {
        property bool vertical: false
        implicitWidth: 5
        implicitHeight: 5
        color: SplitHandle.pressed ? Config.mouseCheckColor
             : SplitHandle.hovered ? Config.borderLineColor : "black"
    }

    SplitView {
        id: split
        objectName: "sessionSplit"
        anchors { left: parent.left; right: parent.right; top: headTools.bottom; bottom: parent.bottom; margins: 5 }
        orientation: Qt.Horizontal
        handle: Splitter {}

        StackLayout {
            id: pages
            objectName: "pages"
            SplitView.fillWidth: true
            SplitView.minimumWidth: 500
            currentIndex: session.page
            Item { id: dataRecordSlot; objectName: "dataRecordSlot" }
            Item { id: protocolSlot; objectName: "protocolSlot" }
        }

        SplitView {
            id: column
            objectName: "rightColumn"
            SplitView.minimumWidth: 190
            // A wider screen gives the panels a share of its width; the
            // user's own drag of the splitter replaces it.
            SplitView.preferredWidth: Math.max(190, Math.round(split.width * 0.12))
            SplitView.maximumWidth: split.width - 500 - 5
            orientation: Qt.Vertical
            handle: Splitter {}

            TabPanel {
                id: upper
                objectName: "upperPanel"
                SplitView.minimumHeight: 326
                SplitView.preferredHeight: 326
                SplitView.fillHeight: false
                titles: session.page === 1 ? [qsTr("协议调试")] : [qsTr("协议"), qsTr("告警"), qsTr("离线数据")]
                ProtocolFunctions {
                    objectName: "protocolFunctions"
                    controller: session.controller
                    host: session.host
                }
                AlarmSetting {
                    objectName: "alarmSetting"
                    controller: session.controller
                    setting: session.setting
                }
                OfflineData {
                    objectName: "offlineData"
                    recordModel: session.offlineModel
                    controller: session.controller
                }
            }
            DeviceView {
                id: deviceView
                objectName: "deviceView"
                SplitView.minimumHeight: 50
                SplitView.maximumHeight: 50
                controller: session.controller
            }
            TabPanel {
                id: lower
                objectName: "lowerPanel"
                SplitView.minimumHeight: 134
                SplitView.fillHeight: true
                titles: [qsTr("日志"), qsTr("告警日志"), qsTr("统计数据")]
                LogShow {
                    id: logShow
                    objectName: "logShow"
                }
                AlarmLog {
                    objectName: "alarmLog"
                    controller: session.controller
                    setting: session.setting
                }
                StatisticData {
                    objectName: "statisticData"
                    controller: session.controller
                }
            }
        }
    }

    // Where the dividers are (the right column's width, its upper panel's
    // height), kept for the next start, and put back there.
    function dividers() { return { columnWidth: column.width, upperHeight: upper.height } }
    function restoreDividers(columnWidth, upperHeight) {
        if (columnWidth > 0)
            column.SplitView.preferredWidth = columnWidth
        if (upperHeight > 0)
            upper.SplitView.preferredHeight = upperHeight
    }

    // A panel of tabs over pages; only the chosen page shows.
    // The tab chosen is kept while fewer titles show (the PD page has one):
    // the tab drawn selected is always the page shown.
    component TabPanel: Rectangle {
        id: panel
        property var titles: []
        property int currentTab: 0
        readonly property int shownTab: Math.max(0, Math.min(currentTab, titles.length - 1))
        default property alias pages: stack.data
        color: "#121315"
        QTabHeader {
            id: tabs
            anchors { left: parent.left; right: parent.right; top: parent.top }
            nameList: panel.titles
            selectIndex: panel.shownTab
            onLeftClick: {
                panel.currentTab = index
                selectIndex = Qt.binding(function () { return panel.shownTab })
            }
        }
        StackLayout {
            id: stack
            anchors { left: parent.left; right: parent.right; top: tabs.bottom; bottom: parent.bottom; margins: 4 }
            currentIndex: panel.shownTab
        }
    }

}
