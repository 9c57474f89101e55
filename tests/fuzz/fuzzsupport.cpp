#include "fuzzsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <quazip5/quazip.h>
#include <quazip5/quazipfile.h>
#include <quazip5/quazipnewinfo.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace kvqfuzz {

void initQt()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = nullptr;
    if (app)
        return;
    if (qEnvironmentVariableIsEmpty("KVQ_FUZZ_VERBOSE"))
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    app = new QCoreApplication(argc, argv);
}

QString scratch()
{
    // In memory where the system has it: a file rewritten for every input
    // would otherwise be written out to the disk each time (ext4 flushes a
    // truncated file on close), which sets the pace of the fuzzing.
    static const QString base =
        QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    static const std::unique_ptr<QTemporaryDir> dir = [] {
        // A target that failed ended without removing its folder: those of
        // processes that are gone go now.
        for (const QString& name : QDir(base).entryList({QStringLiteral("kvq-fuzz-*")}, QDir::Dirs)) {
            const QString pid = name.section(QLatin1Char('-'), 2, 2);
            if (!QFileInfo::exists(QStringLiteral("/proc/") + pid))
                QDir(base + QLatin1Char('/') + name).removeRecursively();
        }
        return std::make_unique<QTemporaryDir>(
            QStringLiteral("%1/kvq-fuzz-%2-XXXXXX").arg(base).arg(QCoreApplication::applicationPid()));
    }();
    if (!dir->isValid()) {
        std::fprintf(stderr, "no scratch folder\n");
        std::abort();
    }
    return dir->path();
}

void writeFile(const QString& path, const char* data, std::size_t size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(data, qint64(size)) != qint64(size) || !file.flush()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::abort();
    }
}

void writeZip(const QString& path, const std::uint8_t* data, std::size_t size)
{
    QFile::remove(path);
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdCreate)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(path));
        std::abort();
    }
    const auto* end = data + size;
    for (const std::uint8_t* at = data; at < end;) {
        const auto* nl = static_cast<const std::uint8_t*>(std::memchr(at, '\n', size_t(end - at)));
        if (!nl)
            break;
        QByteArray name(reinterpret_cast<const char*>(at), int(nl - at));
        at = nl + 1;
        std::size_t length = size_t(end - at);
        if (end - at >= 2) {
            length = std::min<std::size_t>(at[0] | at[1] << 8, size_t(end - at - 2));
            at += 2;
        }
        // A leading '!' marks the member as a symbolic link, as archives made
        // on Unix record it in the high half of the external attributes.
        QuaZipNewInfo info(QString::fromUtf8(name.startsWith('!') ? name.mid(1) : name));
        info.externalAttr = name.startsWith('!') ? 0120777u << 16 : 0100644u << 16;
        QuaZipFile member(&zip);
        if (member.open(QIODevice::WriteOnly, info, nullptr, 0, 0, 0)) {
            member.write(reinterpret_cast<const char*>(at), qint64(length));
            member.close();
        }
        at += length;
    }
    zip.close();
}

} // namespace kvqfuzz
