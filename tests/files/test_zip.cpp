/*
 * Tests ZipHelper on real files in temporary folders. compressDir packs a folder tree and reports
 * progress by signal, and extractDir unpacks it again. Archives built with QuaZip, or by hand
 * through craftZip, check that unsafe, lying, oversized and corrupt archives are refused whole.
 * Each test reads its results back from disk: entriesOf gives what an archive holds, and plain
 * file checks show what extraction wrote. Several refusals are also checked in helper.error() for
 * the member named in the reason. The table-driven tests make a fresh temporary folder for each
 * case, so nothing one case writes is seen by another.
 */
#include "files/ziphelper.h"
#include "testsupport.h"
#include "zipcraft.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <quazip5/quazip.h>
#include <quazip5/quazipfile.h>
#include <quazip5/quazipnewinfo.h>

#include <gtest/gtest.h>

using kvq::files::ZipHelper;

namespace {

// Lists entry names in the order QuaZip walks them, so callers can compare positions with indexOf.
// An archive that fails to open gives an empty list rather than an error, so an empty result alone
// does not prove the archive exists.
QStringList entriesOf(const QString& zipPath)
{
    QuaZip zip(zipPath);
    QStringList names;
    if (!zip.open(QuaZip::mdUnzip))
        return names;
    // goToFirstFile returns false on an archive with no entries, so the loop body never runs and
    // the list stays empty.
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile())
        names << zip.getCurrentFileName();
    return names;
}

} // namespace

TEST(Zip, DirectoryRoundTripWithProgress)
{
    QTemporaryDir tmp;
    const QString src = tmp.path() + "/src";
    // The folders are made without files in them, so the archive must carry directory entries such
    // as empty/ and not only files.
    QDir().mkpath(src + "/sub/deeper");
    QDir().mkpath(src + "/empty");
    ASSERT_TRUE(kvqtest::writeAll(src + "/top.ini", "[channel]\ncount=1\n"));
    ASSERT_TRUE(kvqtest::writeAll(src + "/sub/a.txt", QByteArray(10000, 'a')));
    ASSERT_TRUE(kvqtest::writeAll(src + "/sub/deeper/b.bin", QByteArray(50000, '\x5a')));
    ZipHelper zip;
    QSignalSpy schedule(&zip, &ZipHelper::sendZipDirSchedule);
    ASSERT_TRUE(zip.compressDir(src, src + "/capture.kvqcc")); // the archive lies inside the folder it packs
    const QStringList names = entriesOf(src + "/capture.kvqcc");
    EXPECT_FALSE(names.contains("capture.kvqcc"));
    EXPECT_TRUE(names.contains("sub/") && names.contains("sub/deeper/") && names.contains("empty/"));
    EXPECT_LT(names.indexOf("sub/deeper/b.bin"), names.indexOf("sub/a.txt")); // sub-folders before files
    EXPECT_LT(names.indexOf("sub/a.txt"), names.indexOf("top.ini"));
    // Progress may repeat a value but never go down; starting at -1 accepts a first report of 0,
    // and the final value must be exactly 100.
    int last = -1;
    for (const auto& s : schedule) {
        EXPECT_GE(s.at(0).toInt(), last);
        last = s.at(0).toInt();
    }
    EXPECT_EQ(last, 100);

    // out/nested does not exist yet, so extractDir is expected to create the missing parent
    // folders itself.
    const QString out = tmp.path() + "/out/nested";
    QSignalSpy unzip(&zip, &ZipHelper::sendUnZipDirSchedule);
    ASSERT_TRUE(zip.extractDir(src + "/capture.kvqcc", out)) << zip.error().toStdString();
    EXPECT_EQ(kvqtest::readAll(out + "/sub/deeper/b.bin"), QByteArray(50000, '\x5a'));
    EXPECT_EQ(kvqtest::readAll(out + "/top.ini"), QByteArray("[channel]\ncount=1\n"));
    EXPECT_TRUE(QFileInfo(out + "/empty").isDir());
    EXPECT_EQ(unzip.last().at(0).toInt(), 100);
}

// An archive with any entry that could land outside its target, or a link,
// is refused as a whole: nothing is left behind, inside or outside.
TEST(Zip, ArchivesWithUnsafeEntriesAreRefused)
{
    struct Case {
        const char* name;
        quint32 mode; // Unix mode in the external attributes, 0 for none
    };
    // Each case is one way out of the target: parent steps, a path absolute on Unix or on a drive,
    // a backslash separator, and a symbolic link, marked by the Unix file type 0120000 with
    // permissions 0777.
    const Case cases[] = {
        {"../evil.txt", 0},  {"a/../../evil2.txt", 0}, {"/tmp/abs.txt", 0},
        {"C:/drive.txt", 0}, {"a\\b.txt", 0},          {"link", 0120777},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir tmp;
        const QString zipPath = tmp.path() + "/evil.zip";
        {
            QuaZip zip(zipPath);
            ASSERT_TRUE(zip.open(QuaZip::mdCreate));
            // Every archive holds a harmless ok.txt ahead of the bad entry, so the later check
            // that ok.txt is absent shows the refusal comes before anything is written.
            for (const char* name : {"ok.txt", c.name}) {
                QuaZipNewInfo info(QString::fromLatin1(name));
                // Comparing pointers is enough here, because name is either the literal ok.txt or
                // exactly c.name; the mode goes into the high 16 bits of the external attributes,
                // where zip tools keep a Unix mode.
                if (name == c.name && c.mode)
                    info.externalAttr = c.mode << 16;
                QuaZipFile entry(&zip);
                ASSERT_TRUE(entry.open(QIODevice::WriteOnly, info));
                entry.write("payload");
                entry.close();
            }
            zip.close();
        }
        ZipHelper helper;
        EXPECT_FALSE(helper.extractDir(zipPath, tmp.path() + "/target"));
        // Both files and links are checked, inside the target and beside it, because a partial
        // extraction could leave either.
        EXPECT_FALSE(QFileInfo::exists(tmp.path() + "/target/ok.txt"));
        EXPECT_FALSE(QFileInfo::exists(tmp.path() + "/evil.txt"));
        EXPECT_FALSE(QFileInfo::exists(tmp.path() + "/evil2.txt"));
        EXPECT_FALSE(QFileInfo::exists(tmp.path() + "/target/link"));
    }
}

// An archive that lies about its members is refused as a whole, with the
// member named, and leaves nothing in the target.
TEST(Zip, ArchivesThatLieAreRefused)
{
    using kvqtest::CraftMember;
    // The 4 MiB of zeros deflate to a small stream, which the next two members reuse through
    // sharedWith index 0.
    const QByteArray zeros(4 << 20, '\0');
    QByteArray text(100000, 'x');
    QByteArray flipped = text;
    flipped[5000] = char(flipped[5000] ^ 0x10);
    // The CRC is taken from the unchanged text and then declared for the flipped copy, so the
    // stored data no longer matches it.
    const qint64 textCrc =
        qint64(crc32(0, reinterpret_cast<const Bytef*>(text.constData()), uInt(text.size())));
    struct Case {
        const char* name;
        std::vector<CraftMember> members;
        const char* reason;
    };
    // The size cases declare 100 bytes more or fewer than the 100000 held; the 0/0-0.bin case
    // holds 1048577 zero bytes, one more than 1 MiB.
    const Case cases[] = {
        {"one stream named by several members",
         {{"a.txt", zeros}, {"b.txt", {}, false, -1, -1, 0}, {"c.txt", {}, false, -1, -1, 0}},
         "b.txt 与 a.txt 共用数据"},
        {"a bit flipped",
         {{"ok.txt", "fine"}, {"a.txt", flipped, true, -1, textCrc}},
         "a.txt 已损坏（校验和不符）"},
        {"shorter than declared",
         {{"a.txt", text, false, text.size() + 100}},
         "a.txt 已损坏（长度与声明不符）"},
        {"longer than declared", {{"a.txt", text, false, text.size() - 100}}, "a.txt 已损坏"},
        {"a buffer beyond 1 MiB", {{"0/0-0.bin", QByteArray((1 << 20) + 1, '\0')}}, "0/0-0.bin 过大"},
        {"the same name twice", {{"a.txt", text}, {"a.txt", text}}, "a.txt 出现了不止一次"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir tmp;
        ASSERT_TRUE(kvqtest::writeAll(tmp.path() + "/lie.zip", kvqtest::craftZip(c.members)));
        ZipHelper helper;
        EXPECT_FALSE(helper.extractDir(tmp.path() + "/lie.zip", tmp.path() + "/target"));
        EXPECT_TRUE(helper.error().contains(QString::fromUtf8(c.reason))) << helper.error().toStdString();
        // Only files are counted: after a refusal the target folder itself may exist, but it must
        // hold no file.
        EXPECT_TRUE(QDir(tmp.path() + "/target").entryList(QDir::Files).isEmpty());
    }
}

// What an archive declares must fit on the target's disk, leaving the
// reserve free; a file the disk cannot take is refused before any write.
TEST(Zip, ExtractionNeedsRoomOnTheDisk)
{
    QTemporaryDir tmp;
    const QString zipPath = tmp.path() + "/small.zip";
    ASSERT_TRUE(kvqtest::writeAll(zipPath, kvqtest::craftZip({{"a.txt", QByteArray(100000, 'a')}})));
    ZipHelper helper;
    // The reserve is set one byte above the room reported for the temporary folder with no
    // reserve, so even the 100000-byte member cannot fit and extraction must fail before writing.
    helper.setKeepFree(kvq::files::roomOnDisk(tmp.path(), 0) + 1);
    EXPECT_FALSE(helper.extractDir(zipPath, tmp.path() + "/target"));
    EXPECT_TRUE(helper.error().contains("磁盘空间")) << helper.error().toStdString();
    EXPECT_FALSE(QFileInfo::exists(tmp.path() + "/target/a.txt"));
    // With the library's own reserve restored, the same archive extracts, which shows the earlier
    // refusal came from the reserve alone.
    helper.setKeepFree(kvq::files::kKeepFreeBytes);
    ASSERT_TRUE(helper.extractDir(zipPath, tmp.path() + "/target")) << helper.error().toStdString();
    EXPECT_EQ(QFileInfo(tmp.path() + "/target/a.txt").size(), 100000);
}

TEST(Zip, EmptyAndCorruptArchives)
{
    QTemporaryDir tmp;
    QDir().mkpath(tmp.path() + "/nothing");
    ZipHelper helper;
    // An empty folder still packs into a valid archive that has no entries.
    ASSERT_TRUE(helper.compressDir(tmp.path() + "/nothing", tmp.path() + "/empty.zip"));
    EXPECT_TRUE(entriesOf(tmp.path() + "/empty.zip").isEmpty());
    EXPECT_FALSE(helper.extractDir(tmp.path() + "/empty.zip", tmp.path() + "/x")); // nothing to extract
    // The local-header signature followed by plain text looks like a zip at first glance but holds
    // no valid structure.
    ASSERT_TRUE(kvqtest::writeAll(tmp.path() + "/corrupt.zip", "PK\x03\x04 this is not a zip archive"));
    EXPECT_FALSE(helper.extractDir(tmp.path() + "/corrupt.zip", tmp.path() + "/y"));
    EXPECT_FALSE(helper.extractDir(tmp.path() + "/missing.zip", tmp.path() + "/z"));
    EXPECT_FALSE(helper.compressDir(tmp.path() + "/nothing", "/dev/null/x.zip")); // cannot be written
    EXPECT_FALSE(QFileInfo::exists("/dev/null/x.zip"));
}
