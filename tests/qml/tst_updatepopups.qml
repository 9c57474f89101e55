import QtQuick 2.15
import QtTest 1.15
import "qrc:/qml/config"
import "qrc:/qml/popup"

// The program's update dialog and the firmware dialog with a fake window
// host: what each state offers, what the user's choices call, and what the
// service's texts can (not) do.
TestCase {
    name: "UpdatePopups"
    width: 600
    height: 500
    visible: true
    when: windowShown

    QtObject {
        id: fakeHost
        readonly property string fakeOf: "FramelessWindow"
        readonly property var testOnly: ["calls"]
        property var calls: []
        signal sendDownloadSchedule(int schedule, string msg, string fileName)
        signal sendFwUpdateSchedule(int schedule, int state)
        signal sendHardwareCheckUpdateDate(int state, string url, var json)
        signal sendCheckUpdateDate(int state, string url, var json)
        function checkUpdate(version, showError) { calls.push("checkUpdate " + version + " " + showError) }
        function updateApp() { calls.push("updateApp") }
        function fwUpdate(url, local) { calls.push("fwUpdate " + url + " " + local) }
        function setFwUpdateFile(path) { calls.push("file " + path) }
        function startFwUpdate(name) { calls.push("start " + name) }
        function leaveBootloader() { calls.push("leaveBootloader") }
        function pathRepair_(path) { return String(path).replace("file://", "") }
    }
    QtObject {
        id: fakeSetting
        readonly property string fakeOf: "Setting"
        readonly property var testOnly: ["saves"]
        property string notRemindVersion: ""
        property int saves: 0
        function save() { saves += 1 }
    }
    Component {
        id: updateComponent
        UpdatePopup { width: 600; height: 500; host: fakeHost; setting: fakeSetting }
    }
    Component {
        id: firmwareComponent
        FirmwareUpgradePopup { width: 600; height: 500; host: fakeHost }
    }

    function result(versions, internal) {
        return { count: versions.length, version: versions, date: versions.map(function () { return "2026.12.01" }),
                 text: versions.map(function (v) { return "notes of " + v }), internalVersion: internal === true }
    }
    function init() {
        fakeHost.calls = []
        fakeSetting.notRemindVersion = ""
        fakeSetting.saves = 0
        Config.bootState = 0
        Config.isBoot = false
    }

    function test_updateOfferByState_data() {
        return [{ tag: "asked, newer", state: 1, offered: true, notRemind: false, label: "" },
                { tag: "by itself, newer", state: 3, offered: true, notRemind: true, label: "" },
                { tag: "up to date", state: 0, offered: false, notRemind: false, label: "已是最新版本" },
                { tag: "beta installed", state: 0, internal: true, offered: false, notRemind: false, label: "内测版本" }]
    }
    function test_updateOfferByState(data) {
        var popup = createTemporaryObject(updateComponent, this)
        popup.openWith(data.state, result(["1.0.1.7", "1.0.1.6"], data.internal))
        verify(popup.visible)
        compare(findChild(popup, "updateButton").enabled, data.offered)
        compare(findChild(popup, "notRemind").visible, data.notRemind)
        compare(findChild(popup, "updateState").text, data.label)
        if (data.offered) {
            mouseClick(findChild(popup, "updateButton"))
            compare(fakeHost.calls, ["updateApp"])
        }
    }

    // A check the user asked for shows at once that it runs, until its
    // result replaces that or its failure (which the window reports) ends it.
    function test_aCheckShowsThatItRuns_data() {
        return [{ tag: "newer version", state: 1, shown: true, offered: true },
                { tag: "up to date", state: 0, shown: true, offered: false },
                { tag: "no answer", state: 2, shown: false, offered: false }]
    }
    function test_aCheckShowsThatItRuns(data) {
        var popup = createTemporaryObject(updateComponent, this)
        popup.check(1016)
        compare(fakeHost.calls, ["checkUpdate 1016 true"])
        verify(popup.visible)
        var checking = findChild(popup, "updateChecking")
        verify(checking.visible)
        verify(findChild(popup, "updateNotes").text.indexOf("notes of") < 0)
        verify(!findChild(popup, "updateButton").enabled)
        compare(findChild(popup, "updateState").text, "")
        // The window host's answer: main.qml opens the dialog for a result.
        fakeHost.sendCheckUpdateDate(data.state, "", data.state === 2 ? null : result(["1.0.1.7"]))
        if (data.state !== 2)
            popup.openWith(data.state, result(["1.0.1.7"]))
        verify(!checking.visible)
        compare(popup.visible, data.shown)
        compare(findChild(popup, "updateButton").enabled, data.offered)
    }

    function test_notRemindStoresTheNewestVersion() {
        var popup = createTemporaryObject(updateComponent, this)
        popup.openWith(3, result(["1.0.1.8", "1.0.1.7"]))
        findChild(popup, "notRemind").clicked()
        compare(fakeSetting.notRemindVersion, "1.0.1.8")
        compare(fakeSetting.saves, 1)
        verify(!popup.visible)
        compare(fakeHost.calls, [])
    }

    function test_releaseNotesAreShownNotInterpreted() {
        var popup = createTemporaryObject(updateComponent, this)
        var json = result(["1.0.1.7"])
        json.text = ["<img src=\"file:///etc/passwd\"><a href=\"x\">click</a> & more"]
        popup.openWith(1, json)
        var notes = findChild(popup, "updateNotes")
        verify(notes.text.indexOf("<img") < 0)
        verify(notes.text.indexOf("&lt;img") >= 0)
        verify(notes.getText(0, notes.length).indexOf("<a href=\"x\">click</a> & more") >= 0)
    }

    // What "开始升级" does, by where the meter is and what was chosen: the
    // image goes to the upgrader first (a remote one once downloaded), which
    // checks it before the meter is touched; the dialog never sends the
    // meter into its bootloader itself.
    function test_upgradeStartsByMode_data() {
        return [{ tag: "running, remote", boot: false, remote: true, bootState: 1,
                  calls: ["fwUpdate /2026/KVQ_M/M2/fw.kvq false"] },
                { tag: "running, local", boot: false, remote: false, bootState: 0,
                  calls: ["file /tmp/fw.kvq", "fwUpdate /2026/KVQ_M/M2/fw.kvq true"] },
                { tag: "bootloader, remote", boot: true, remote: true, bootState: 1,
                  calls: ["fwUpdate /2026/KVQ_M/M2/fw.kvq false"] },
                { tag: "bootloader, local", boot: true, remote: false, bootState: 0,
                  calls: ["file /tmp/fw.kvq", "fwUpdate /2026/KVQ_M/M2/fw.kvq true"] }]
    }
    function test_upgradeStartsByMode(data) {
        var popup = createTemporaryObject(firmwareComponent, this)
        popup.url = "/2026/KVQ_M/M2/fw.kvq"
        popup.json = result(["1.2.4"])
        popup.isHardwareUpdate = true
        Config.isBoot = data.boot
        popup.show()
        popup.remote = data.remote
        if (!data.remote)
            verify(popup.chooseFile("file:///tmp/fw.kvq"))
        var start = findChild(popup, "startUpgrade")
        verify(start.enabled)
        start.clicked()
        compare(Config.bootState, data.bootState)
        compare(fakeHost.calls, data.calls)
        verify(popup.isUpdate)
    }

    // A running meter and an image that passed its checks: the upgrader
    // sent the meter into its bootloader (state 3). Back there, the same
    // image goes to it; back running, or after a refusal, nothing goes.
    function test_aCheckedImageFollowsTheMeterIntoItsBootloader_data() {
        return [{ tag: "downloaded, back in the bootloader", remote: true, backInBoot: true,
                  calls: ["start /data/download/fw.kvq"] },
                { tag: "local, back in the bootloader", remote: false, backInBoot: true,
                  calls: ["file /tmp/fw.kvq", "fwUpdate /2026/KVQ_M/M2/fw.kvq true"] },
                { tag: "local, back running", remote: false, backInBoot: false, calls: [] },
                { tag: "local, refused", remote: false, refused: true, backInBoot: true, calls: [] }]
    }
    function test_aCheckedImageFollowsTheMeterIntoItsBootloader(data) {
        var popup = createTemporaryObject(firmwareComponent, this)
        popup.url = "/2026/KVQ_M/M2/fw.kvq"
        popup.json = result(["1.2.4"])
        popup.show()
        popup.remote = data.remote
        if (!data.remote)
            verify(popup.chooseFile("file:///tmp/fw.kvq"))
        findChild(popup, "startUpgrade").clicked()
        if (data.remote)
            fakeHost.sendDownloadSchedule(100, "", "/data/download/fw.kvq")
        fakeHost.sendFwUpdateSchedule(0, 0)
        if (data.refused) {
            fakeHost.sendFwUpdateSchedule(-1, 1)
            verify(!popup.isUpdate)
            compare(Config.bootState, 0)
        } else {
            fakeHost.sendFwUpdateSchedule(0, 3)
            verify(popup.isUpdate)
            compare(Config.bootState, 2)
            verify(findChild(popup, "firmwareEnteringBoot").visible)
        }
        popup.meterRestarted()
        verify(!popup.visible)
        Config.isBoot = data.backInBoot
        fakeHost.calls = []
        fakeHost.sendHardwareCheckUpdateDate(2, "", null)
        popup.show()
        compare(fakeHost.calls, data.calls)
        compare(Config.bootState, 0)
        verify(!findChild(popup, "firmwareEnteringBoot").visible)
        // Nothing sent: the dialog is usable again.
        compare(popup.isUpdate, data.calls.length > 0)
    }

    // Success is told when it happens: in the dialog, which the meter's
    // restart into its new firmware does not hide while it says so, and in
    // the log panel.
    function test_successIsToldAtOnce() {
        var popup = createTemporaryObject(firmwareComponent, this)
        Config.isBoot = true
        popup.show()
        var lines = []
        var record = function (color, text) { lines.push(text) }
        Signal.logViewAppendLine.connect(record)
        fakeHost.sendFwUpdateSchedule(60, 0)
        fakeHost.sendFwUpdateSchedule(100, 0)
        Signal.logViewAppendLine.disconnect(record)
        compare(lines, ["升级完成"])
        var done = findChild(popup, "firmwareDone")
        verify(done.visible)
        Config.isBoot = false
        popup.meterRestarted()
        verify(popup.visible)
        verify(done.visible)
        mouseClick(findChild(done, "close"))
        verify(!done.visible)
        popup.meterRestarted()
        verify(!popup.visible)
    }

    // A meter in its bootloader can be told to leave it without a flash.
    function test_aMeterInItsBootloaderCanLeaveIt() {
        var popup = createTemporaryObject(firmwareComponent, this)
        popup.show()
        var leave = findChild(popup, "leaveBoot")
        verify(!leave.visible)
        Config.isBoot = true
        verify(leave.visible)
        verify(leave.enabled)
        mouseClick(leave)
        compare(fakeHost.calls, ["leaveBootloader"])
        popup.isUpdate = true
        verify(!leave.enabled)
    }

    function test_onlyKvqFilesAreTaken_data() {
        return [{ tag: "kvq", path: "file:///tmp/a.kvq", ok: true },
                { tag: "upper case", path: "file:///tmp/A.KVQ", ok: true },
                { tag: "other suffix", path: "file:///tmp/a.bin", ok: false },
                { tag: "kvq in the folder only", path: "file:///tmp/x.kvq/a", ok: false },
                { tag: "no suffix", path: "file:///tmp/kvq", ok: false }]
    }
    function test_onlyKvqFilesAreTaken(data) {
        var popup = createTemporaryObject(firmwareComponent, this)
        var errors = []
        var record = function (text) { errors.push(text) }
        Signal.showError.connect(record)
        compare(popup.chooseFile(data.path), data.ok)
        Signal.showError.disconnect(record)
        compare(errors.length, data.ok ? 0 : 1)
        compare(popup.localPath, data.ok ? data.path.replace("file://", "") : "")
    }

    // The meter back in its bootloader: the dialog goes on by the choice made
    // before the restart; the download's end hands the image over once.
    function test_theChoiceCarriesAcrossTheRestart() {
        var popup = createTemporaryObject(firmwareComponent, this)
        popup.url = "/2026/KVQ_M/M2/fw.kvq"
        Config.bootState = 1
        popup.show()
        compare(fakeHost.calls, ["fwUpdate /2026/KVQ_M/M2/fw.kvq false"])
        fakeHost.sendDownloadSchedule(40, "", "")
        verify(popup.isUpdate)
        compare(popup.progress, 0.4)
        fakeHost.sendDownloadSchedule(100, "", "/data/download/fw.kvq")
        compare(fakeHost.calls[1], "start /data/download/fw.kvq")
        compare(Config.bootState, 0)
        fakeHost.sendFwUpdateSchedule(50, 0)
        verify(popup.isUpdate)
        fakeHost.sendFwUpdateSchedule(100, 0)
        verify(!popup.isUpdate)
        verify(findChild(popup, "firmwareDone").visible)
        // A failed transfer makes the dialog usable again.
        popup.isUpdate = true
        fakeHost.sendFwUpdateSchedule(-1, 1)
        verify(!popup.isUpdate)
    }

    // A transfer that ends because the meter left says so instead of
    // finishing, clears its progress, and once the meter is back in its
    // bootloader offers the same image again; a refusal of the bootloader
    // offers nothing of the kind.
    function test_anInterruptedTransferOffersTheSameImageAgain_data() {
        return [{ tag: "local file, unplugged", remote: false, state: 2, offered: true,
                  calls: ["file /tmp/fw.kvq", "fwUpdate /2026/KVQ_M/M2/fw.kvq true"] },
                { tag: "downloaded image, unplugged", remote: true, state: 2, offered: true,
                  calls: ["start /data/download/fw.kvq"] },
                { tag: "local file, refused", remote: false, state: 1, offered: false, calls: [] }]
    }
    function test_anInterruptedTransferOffersTheSameImageAgain(data) {
        var popup = createTemporaryObject(firmwareComponent, this)
        popup.url = "/2026/KVQ_M/M2/fw.kvq"
        popup.json = result(["1.2.4"])
        Config.isBoot = true
        popup.show()
        popup.remote = data.remote
        if (!data.remote)
            verify(popup.chooseFile("file:///tmp/fw.kvq"))
        findChild(popup, "startUpgrade").clicked()
        if (data.remote)
            fakeHost.sendDownloadSchedule(100, "", "/data/download/fw.kvq")
        fakeHost.sendFwUpdateSchedule(0, 0)
        fakeHost.sendFwUpdateSchedule(42, 0)
        compare(findChild(popup, "firmwarePercent").text, "42%")
        fakeHost.sendFwUpdateSchedule(-1, data.state)
        verify(!popup.isUpdate)
        verify(!findChild(popup, "firmwareDone").visible)
        var note = findChild(popup, "firmwareInterrupted")
        var retry = findChild(popup, "retryUpgrade")
        compare(note.visible, data.offered)
        compare(findChild(popup, "firmwarePercent").text, data.offered ? "0%" : "42%")

        // The meter goes away (the window hides the dialog) and comes back
        // in its bootloader (its firmware check shows the dialog again).
        Config.isBoot = false
        popup.visible = false
        verify(!retry.enabled)
        Config.isBoot = true
        fakeHost.sendFwUpdateSchedule(0, 0)
        fakeHost.sendHardwareCheckUpdateDate(2, "", null)
        popup.show()
        compare(note.visible, data.offered)
        if (!data.offered)
            return
        verify(note.text.indexOf("固件未完整写入") >= 0)
        verify(retry.enabled)
        fakeHost.calls = []
        mouseClick(retry)
        compare(fakeHost.calls, data.calls)
        verify(popup.isUpdate)
        verify(!retry.enabled)
        fakeHost.sendFwUpdateSchedule(100, 0)
        verify(findChild(popup, "firmwareDone").visible)
        verify(!note.visible)
    }

    // An empty remote list says why, instead of showing nothing: no answer
    // from the service (the window clears json), or no firmware on it.
    function test_anEmptyRemoteListIsExplained_data() {
        return [{ tag: "service unreachable", json: null, remote: true, says: "无法连接升级服务" },
                { tag: "nothing offered", json: result([]), remote: true, says: "暂未提供此设备的固件" },
                { tag: "firmware offered", json: result(["1.2.4"]), remote: true, says: "" },
                { tag: "local chosen", json: null, remote: false, says: "" }]
    }
    function test_anEmptyRemoteListIsExplained(data) {
        var popup = createTemporaryObject(firmwareComponent, this)
        popup.json = data.json
        popup.show()
        popup.remote = data.remote
        var note = findChild(popup, "remoteEmpty")
        compare(note.visible, data.says !== "")
        if (data.says !== "") {
            verify(note.text.indexOf(data.says) >= 0)
            verify(note.text.indexOf("本地") >= 0)
        }
    }

    function test_closeIsRefusedWhileFlashing() {
        var popup = createTemporaryObject(firmwareComponent, this)
        popup.show()
        popup.isUpdate = true
        findChild(popup, "firmwareClose").clicked()
        verify(popup.visible)
        popup.isUpdate = false
        Config.isBoot = true
        findChild(popup, "firmwareClose").clicked()
        verify(popup.visible)
        Config.isBoot = false
        findChild(popup, "firmwareClose").clicked()
        verify(!popup.visible)
    }
}
