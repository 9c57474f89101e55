/*
 * Tests the update download client against a local HTTPS update service that is started once for
 * the whole suite. Each test puts content on the service, sometimes arms a fault for one path,
 * then calls downloadFile or downloadText. It checks the local file, the ".part" left behind, the
 * progress reports, the digest and the error text. In these tests downloadFile returns 0 on
 * success and 3 on every failure. SetUp clears the preferred server before each test, so one
 * test's choice of server never carries into the next.
 */
#include "update/downloadclient.h"

#include "localupdateservice.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace kvq::update;

namespace {

// Fills size / 4 words from a generator seeded with `seed`, so the same seed gives the same bytes
// on every run. Every size used here is a multiple of 4, so every byte is filled.
QByteArray randomBytes(int size, quint32 seed)
{
    QByteArray b(size, Qt::Uninitialized);
    QRandomGenerator rng(seed);
    rng.fillRange(reinterpret_cast<quint32*>(b.data()), size / 4);
    return b;
}

// An unopenable file yields an empty array, which never equals the non-empty contents these tests
// compare against.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class DownloadClient : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_service = std::make_unique<LocalUpdateService>(); }
    static void TearDownTestSuite() { s_service.reset(); }
    void SetUp() override
    {
        // Asserted in each test, so a service that failed to start fails every test with this
        // message instead of dereferencing a null pointer.
        ASSERT_TRUE(s_service && s_service->isValid()) << "tools/update-service did not start";
        UpdateDownloadClient::resetPreferredServer();
    }
    LocalUpdateService& service() { return *s_service; }
    // m_dir is a new temporary folder for each test, so files from one test never reach another.
    QString local(const char* name) const { return m_dir.path() + QLatin1Char('/') + QLatin1String(name); }

    static std::unique_ptr<LocalUpdateService> s_service;
    QTemporaryDir m_dir;
};
// The single definition of the static member that SetUpTestSuite fills and TearDownTestSuite
// releases.
std::unique_ptr<LocalUpdateService> DownloadClient::s_service;

} // namespace

TEST_F(DownloadClient, DownloadsAFileWithProgressToItsSize)
{
    // 3 << 20 is 3 MiB, enough for the download to report progress at least twice.
    const QByteArray content = randomBytes(3 << 20, 1);
    ASSERT_TRUE(service().put(QStringLiteral("/fw/a.bin"), content));
    std::vector<DownloadProgress> seen;
    QString error;
    // A full URL as a version file may give it.
    ASSERT_EQ(UpdateDownloadClient::downloadFile(service().url() + "/api/files/download/fw/a.bin",
                                                 local("a.bin"), &error,
                                                 [&](const DownloadProgress& p) { seen.push_back(p); }),
              0)
        << error.toStdString();
    EXPECT_EQ(readAll(local("a.bin")), content);
    // The download is written under "<name>.part" and renamed, so nothing of that name is left
    // after a success.
    EXPECT_FALSE(QFile::exists(local("a.bin.part")));
    ASSERT_GE(seen.size(), 2u);
    for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_GE(seen[i].received, seen[i - 1].received);
    EXPECT_EQ(seen.back().received, content.size());
    EXPECT_EQ(seen.back().total, content.size());
    // A successful download records the server it used as the preferred one.
    EXPECT_EQ(UpdateDownloadClient::preferredServer(), service().url());
}

TEST_F(DownloadClient, TextDownloadAndItsErrors)
{
    ASSERT_TRUE(service().put(QStringLiteral("/2026/v.txt"), "##version##1017##"));
    QByteArray text;
    QString error;
    // The path has no leading slash, unlike the one it was put under, and is still found.
    ASSERT_TRUE(UpdateDownloadClient::downloadText(QStringLiteral("2026/v.txt"), &text, &error))
        << error.toStdString();
    EXPECT_EQ(text, QByteArray("##version##1017##"));
    EXPECT_FALSE(UpdateDownloadClient::downloadText(QStringLiteral("  "), &text, &error));
    EXPECT_EQ(error, QStringLiteral("Update path is empty."));
    EXPECT_FALSE(UpdateDownloadClient::downloadText(QStringLiteral("/2026/missing.txt"), &text, &error));
    // The error names the server first and ends with the HTTP status.
    EXPECT_TRUE(error.startsWith(service().url() + ": Failed to download update text. (HTTP 404)"))
        << error.toStdString();
}

// A ".part" held from an earlier attempt resumes where it ends; one held from
// an earlier version of the file (its validator no longer matches) is dropped
// and the new file fetched whole; a 206 that starts elsewhere than the held
// size is never appended.
TEST_F(DownloadClient, ResumesOnlyBytesOfTheSameFile)
{
    const QByteArray content = randomBytes(1 << 20, 2);
    ASSERT_TRUE(service().put(QStringLiteral("/r/b.bin"), content));
    QString error;

    // A first attempt cut short by the server: nothing complete, bytes kept.
    ASSERT_TRUE(service().fault(QStringLiteral("/r/b.bin"), QStringLiteral("truncate")));
    // With the body cut short the call fails and keeps the bytes it got in the ".part", for
    // example some part of the 1 MiB.
    EXPECT_EQ(UpdateDownloadClient::downloadFile(QStringLiteral("/r/b.bin"), local("b.bin"), &error), 3);
    EXPECT_FALSE(QFile::exists(local("b.bin")));
    const qint64 held = QFileInfo(local("b.bin.part")).size();
    EXPECT_GT(held, 0);
    EXPECT_LT(held, content.size());

    std::vector<DownloadProgress> seen;
    FileDigest digest;
    // The fault covered the first request only, so this call completes from the held bytes.
    ASSERT_EQ(UpdateDownloadClient::downloadFile(
                  QStringLiteral("/r/b.bin"), local("b.bin"), &error,
                  [&](const DownloadProgress& p) { seen.push_back(p); }, nullptr, &digest),
              0)
        << error.toStdString();
    EXPECT_EQ(readAll(local("b.bin")), content);
    // Hashed as it streamed, the bytes held from the first attempt included.
    EXPECT_EQ(digest.sha256,
              QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(digest.md5,
              QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex()));
    // The streamed digest agrees with one computed from the finished file.
    EXPECT_EQ(digestFile(local("b.bin")).sha256, digest.sha256);
    ASSERT_FALSE(seen.empty());
    // The first report already counts the held bytes, so the transfer resumed rather than starting
    // at 0.
    EXPECT_EQ(seen.front().received, held) << "the second attempt resumed instead of starting over";

    // The same held bytes, but the file on the service changed since.
    QFile part(local("c.bin.part"));
    ASSERT_TRUE(part.open(QIODevice::WriteOnly));
    part.write(content.left(1000));
    part.close();
    // The validator file beside the ".part" holds an ETag that the service no longer gives for
    // this file.
    QFile validator(local("c.bin.part.validator"));
    ASSERT_TRUE(validator.open(QIODevice::WriteOnly));
    validator.write("\"stale-etag\"");
    validator.close();
    const QByteArray changed = randomBytes(200000, 3);
    ASSERT_TRUE(service().put(QStringLiteral("/r/c.bin"), changed));
    ASSERT_EQ(UpdateDownloadClient::downloadFile(QStringLiteral("/r/c.bin"), local("c.bin"), &error), 0)
        << error.toStdString();
    EXPECT_EQ(readAll(local("c.bin")), changed);

    // A server that answers a resume with the file's first bytes marked as the range.
    ASSERT_TRUE(service().fault(QStringLiteral("/r/b.bin"), QStringLiteral("truncate")));
    EXPECT_EQ(UpdateDownloadClient::downloadFile(QStringLiteral("/r/b.bin"), local("d.bin"), &error), 3);
    // The resume answer is a 206 that begins at byte 0. The finished file still equals the
    // content, so those bytes were not appended to the held ones.
    ASSERT_TRUE(service().fault(QStringLiteral("/r/b.bin"), QStringLiteral("wrong-range")));
    ASSERT_EQ(UpdateDownloadClient::downloadFile(QStringLiteral("/r/b.bin"), local("d.bin"), &error), 0)
        << error.toStdString();
    EXPECT_EQ(readAll(local("d.bin")), content);
}

TEST_F(DownloadClient, RefusesWhatCannotBeTrusted)
{
    ASSERT_TRUE(service().put(QStringLiteral("/t/a.bin"), "payload"));
    QString error;
    // The test authority is not in the system's store.
    const QByteArray ca = qgetenv("SSL_CERT_FILE");
    // Without the test authority's certificate file the service's certificate cannot be verified.
    // The variable is restored right after the call so later cases and tests trust the service
    // again.
    qunsetenv("SSL_CERT_FILE");
    EXPECT_EQ(UpdateDownloadClient::downloadFile(QStringLiteral("/t/a.bin"), local("a.bin"), &error), 3);
    qputenv("SSL_CERT_FILE", ca);
    EXPECT_TRUE(error.contains(QStringLiteral("certificate"), Qt::CaseInsensitive)) << error.toStdString();
    EXPECT_FALSE(QFile::exists(local("a.bin")));

    // A plain-HTTP mirror is refused before anything is sent.
    const QByteArray url = qgetenv("KVQ_UPDATE_URL");
    qputenv("KVQ_UPDATE_URL", QByteArray(url).replace("https://", "http://"));
    EXPECT_EQ(UpdateDownloadClient::downloadFile(QStringLiteral("/t/a.bin"), local("a.bin"), &error), 3);
    qputenv("KVQ_UPDATE_URL", url);
    EXPECT_TRUE(error.contains(QStringLiteral("HTTPS"))) << error.toStdString();
    EXPECT_FALSE(QFile::exists(local("a.bin")));

    // A server error, then a file that is not there.
    ASSERT_TRUE(service().fault(QStringLiteral("/t/a.bin"), QStringLiteral("error")));
    EXPECT_EQ(UpdateDownloadClient::downloadFile(QStringLiteral("/t/a.bin"), local("a.bin"), &error), 3);
    // The "error" fault makes the service answer with a 500 status.
    EXPECT_TRUE(error.endsWith(QStringLiteral("Failed to download update file. (HTTP 500)")))
        << error.toStdString();
    EXPECT_EQ(UpdateDownloadClient::downloadFile(QStringLiteral("/t/none.bin"), local("n.bin"), &error), 3);
    EXPECT_FALSE(QFile::exists(local("n.bin")));
}

TEST_F(DownloadClient, ACancelEndsTheTransfer)
{
    // 8 MiB, so the transfer is still running when the first progress report sets the flag.
    ASSERT_TRUE(service().put(QStringLiteral("/big.bin"), randomBytes(8 << 20, 4)));
    std::atomic<bool> cancel{false};
    QString error;
    EXPECT_EQ(UpdateDownloadClient::downloadFile(
                  QStringLiteral("/big.bin"), local("big.bin"), &error,
                  [&](const DownloadProgress& p) {
                      // The flag is set only once bytes have arrived, so the cancel lands in the
                      // middle of the transfer.
                      if (p.received > 0)
                          cancel = true;
                  },
                  &cancel),
              3);
    EXPECT_TRUE(error.contains(QStringLiteral("Download canceled."))) << error.toStdString();
    EXPECT_FALSE(QFile::exists(local("big.bin")));
}
