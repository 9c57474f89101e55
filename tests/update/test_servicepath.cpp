/*
 * Table-driven checks of the service path helpers. normaliseServicePath turns a URL or path into a
 * path on the service with a leading slash. plainFileName keeps only a safe final file name.
 * isSecureServiceUrl and updateServers admit HTTPS servers only.
 */
#include "update/servicepath.h"

#include <gtest/gtest.h>

using namespace kvq::update;

TEST(ServicePath, NormalisesWhatTheServiceAndVersionFilesHandOut)
{
    // Input is trimmed, the scheme and host are dropped, and so is a leading "/api/files/download"
    // in any case. A query is kept.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"   ", ""},
        {"https://203.0.113.21/api/files/download/dir/a.bin", "/dir/a.bin"},
        {"http://host:8080/x/y.txt", "/x/y.txt"},
        {"/API/Files/Download/dir/a.bin", "/dir/a.bin"},
        {"dir/a.bin", "/dir/a.bin"},
        {"  /2026/KVQ_M/Version_zh_CN.txt \r\n", "/2026/KVQ_M/Version_zh_CN.txt"},
        {"https://h/api/files/download/a.bin?v=2", "/a.bin?v=2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normaliseServicePath(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(ServicePath, OnlyAPlainFileNameIsKept)
{
    // An empty result means refused: dot names, a trailing slash, encoded slashes and encoded
    // control characters. Backslashes count as separators.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"/2026/KVQ_M/M2/fw_1.2.4.kvq", "fw_1.2.4.kvq"},
        {"https://h/api/files/download/x/fw.kvq?token=1", "fw.kvq"},
        {"..", ""},
        {"/a/..", ""},
        {"/a/", ""},
        {"/a/..%2F..%2Fetc%2Fpasswd", ""},
        {"C:\\\\fw\\\\evil.kvq", "evil.kvq"},
        {"/a/b%0Ac.kvq", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plainFileName(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(ServicePath, OnlyHttpsServersAreUsed)
{
    EXPECT_TRUE(isSecureServiceUrl(QStringLiteral("https://127.0.0.1:4443")));
    EXPECT_FALSE(isSecureServiceUrl(QStringLiteral("http://127.0.0.1:4443")));
    EXPECT_FALSE(isSecureServiceUrl(QStringLiteral("ftp://h")));
    EXPECT_FALSE(isSecureServiceUrl(QStringLiteral("https://")));
    // The environment variable replaces the server list with that one server, its trailing slash
    // dropped.
    qputenv("KVQ_UPDATE_URL", "https://mirror.example/");
    EXPECT_EQ(updateServers(), QStringList{QStringLiteral("https://mirror.example")});
    qunsetenv("KVQ_UPDATE_URL");
    const QStringList servers = updateServers();
    // Without the override the built-in list has seven servers, and each of them is HTTPS.
    ASSERT_EQ(servers.size(), 7);
    for (const QString& s : servers)
        EXPECT_TRUE(isSecureServiceUrl(s)) << s.toStdString();
}
