// The version checks and the firmware download against the local update
// service: what each state reports, and that only an image matching the
// checksum published with its record is ever handed on.
#include "firmware/threaddownload.h"
#include "firmware/versionchecker.h"
#include "firmwareimage.h"
#include "localupdateservice.h"
#include "testsupport.h"
#include "update/downloadclient.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using kvq::firmware::ThreadDownload;
using kvq::firmware::VersionChecker;

namespace {

// Builds one version record with a fixed date. The first .arg(number) fills %1, so the two strings
// of the next call land in %2 and %3.
QString record(int number, const char* version, const char* url)
{
    return QStringLiteral("##version##%1##%2##2026.12.01##\n##info##\nnotes\n##\n##url##\n%3\n##urlend##\n")
        .arg(number)
        .arg(QLatin1String(version), QLatin1String(url));
}

} // namespace

TEST(VersionChecker, ReportsWhatTheServiceOffers)
{
    LocalUpdateService service;
    ASSERT_TRUE(service.isValid());
    kvq::update::UpdateDownloadClient::resetPreferredServer();
    // Only the zh_CN software file is published, so every en_US check meets a missing version
    // file. The newest record's URL is relative.
    ASSERT_TRUE(service.put(
        "/2026/KVQ_M/Version_zh_CN.txt",
        (record(1017, "1.0.1.7", "update/linux_x64/hash.txt") + record(1016, "1.0.1.6", "x")).toUtf8()));
    VersionChecker checker;
    // Results cross from the checker's thread as queued calls into this one.
    QObject here;
    // Each report keeps only its state and URL; the JSON object is dropped.
    QList<QVariantList> software;
    QObject::connect(
        &checker, &VersionChecker::SendCheckUpdateDate, &here,
        [&](int state, const QString& url, const QJsonObject&) {
            software.append({state, url});
        },
        Qt::QueuedConnection);
    // state is the first value reported: 1 when asked and newer, 3 when newer is found unasked, 0
    // when asked and up to date, 2 when asked with no version file. -1 marks the unasked checks
    // that report nothing.
    const struct {
        const char* name;
        int version;
        const char* lan;
        bool asked;
        int state; // -1: nothing reported
    } cases[] = {
        {"asked, newer there", 1016, "zh_CN", true, 1},
        {"by itself, newer there", 1016, "zh_CN", false, 3},
        {"asked, up to date", 1017, "zh_CN", true, 0},
        {"by itself, up to date", 1017, "zh_CN", false, -1},
        {"asked, no version file", 1016, "en_US", true, 2},
        {"by itself, no version file", 1016, "en_US", false, -1},
    };
    for (const auto& c : cases) {
        software.clear();
        QMetaObject::invokeMethod(&checker, "checkSoftwareUpdate", Q_ARG(int, c.version),
                                  Q_ARG(QString, QLatin1String(c.lan)), Q_ARG(bool, c.asked));
        // A check that reports nothing is followed by one that does, in order.
        QMetaObject::invokeMethod(&checker, "checkSoftwareUpdate", Q_ARG(int, 1016),
                                  Q_ARG(QString, QStringLiteral("zh_CN")), Q_ARG(bool, true));
        // Waits up to 20 seconds for two reports, or for one when the first check is expected to
        // stay quiet.
        ASSERT_TRUE(kvqtest::waitUntil([&] { return software.count() >= (c.state < 0 ? 1 : 2); }, 20000))
            << c.name;
        if (c.state >= 0) {
            EXPECT_EQ(software[0][0].toInt(), c.state) << c.name;
            if (c.state == 1) {
                // Worked URL: update/linux_x64/hash.txt, relative to /2026/KVQ_M/, becomes
                // /2026/KVQ_M/update/linux_x64/hash.txt.
                EXPECT_EQ(software[0][1].toString(), QStringLiteral("/2026/KVQ_M/update/linux_x64/hash.txt"));
            }
        } else {
            // When the first check is quiet, the only report is the follow-up's, which, like the
            // first case, must be 1.
            EXPECT_EQ(software[0][0].toInt(), 1) << c.name << ": the quiet check reported";
        }
    }
}

// Only the image whose SHA-256 was published with its record is kept.
TEST(FirmwareDownload, KeepsOnlyTheImageOfThePublishedChecksum)
{
    LocalUpdateService service;
    ASSERT_TRUE(service.isValid());
    kvq::update::UpdateDownloadClient::resetPreferredServer();
    // The served name carries version 1.2.4, matching firmwareImage(1, 24); sum is the lower-case
    // hex SHA-256 of exactly the served bytes.
    const QByteArray image = firmwareImage(1, 24);
    const QString sum =
        QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
    ASSERT_TRUE(service.put("/2026/KVQ_M/M2/fw_1.2.4.kvq", image));
    QTemporaryDir data;
    ThreadDownload downloader(data.path());
    QObject here;
    QList<QVariantList> progress;
    QObject::connect(
        &downloader, &ThreadDownload::SendDownloadSchedule, &here,
        [&](int schedule, const QString& msg, const QString& file) {
            progress.append({schedule, msg, file});
        },
        Qt::QueuedConnection);
    // kept says whether the final report names a file, and message is the text of that final
    // report.
    const struct {
        const char* name;
        const char* url;
        QString sha256;
        const char* fault;
        bool kept;
        const char* message;
    } cases[] = {
        {"published checksum", "/2026/KVQ_M/M2/fw_1.2.4.kvq", sum, nullptr, true, "固件下载到本地完成。"},
        {"another checksum", "/2026/KVQ_M/M2/fw_1.2.4.kvq", QString(64, QLatin1Char('0')), nullptr, false,
         "固件校验失败，已删除下载的文件。"},
        {"no checksum published", "/2026/KVQ_M/M2/fw_1.2.4.kvq", QString(), nullptr, false,
         "云端固件缺少校验值，已拒绝使用。"},
        {"changed on the way", "/2026/KVQ_M/M2/fw_1.2.4.kvq", sum, "corrupt", false,
         "固件校验失败，已删除下载的文件。"},
        {"not on the service", "/2026/KVQ_M/M2/none.kvq", sum, nullptr, false, "访问云端服务器出错。"},
    };
    // Faults set on the service are never cleared here, so the corrupting case comes after every
    // clean case that fetches the same file.
    for (const auto& c : cases) {
        // The folder is emptied first, so a file kept by an earlier case cannot pass for this one.
        QDir(downloader.downloadDir()).removeRecursively();
        if (c.fault) {
            ASSERT_TRUE(service.fault(QLatin1String(c.url), QLatin1String(c.fault)));
        }
        progress.clear();
        QMetaObject::invokeMethod(&downloader, "downloadFirmware", Q_ARG(QString, QLatin1String(c.url)),
                                  Q_ARG(QString, c.sha256));
        // A report with schedule 100 ends every case, failed or not, and its message and file are
        // what the case checks.
        ASSERT_TRUE(kvqtest::waitUntil(
            [&] { return !progress.isEmpty() && progress.last()[0].toInt() == 100; }, 20000))
            << c.name;
        EXPECT_EQ(progress.last()[1].toString(), QString::fromUtf8(c.message)) << c.name;
        const QString file = progress.last()[2].toString();
        EXPECT_EQ(!file.isEmpty(), c.kept) << c.name;
        const QStringList left = QDir(downloader.downloadDir()).entryList(QDir::Files);
        if (c.kept) {
            // The name is appended with no separator, so downloadDir() must already end with one.
            EXPECT_EQ(file, downloader.downloadDir() + "fw_1.2.4.kvq");
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), image);
        } else {
            // A refused image must not be left behind under its own name.
            EXPECT_FALSE(left.contains("fw_1.2.4.kvq")) << c.name;
        }
    }
}
