/*
 * Reads Linux /proc text to answer memory, processor and process questions, and wraps the
 * environment and kill calls. The memory readers all go through readProcFile and parseMemInfo,
 * which turns one "Key: value unit" line into bytes. availablePhysicalMemory consults
 * memoryOverride first; setAvailableMemoryOverride sets it, and -1 turns it off. Each reader
 * returns -1 or empty text when its file cannot be opened.
 */
#include "base/platform/platform.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include <signal.h>
#include <sys/types.h>

namespace kvq::platform {
namespace {

// -1 means no override; any value of zero or more replaces the /proc answer.
std::atomic<qint64> memoryOverride{-1};

QByteArray readProcFile(const char* path)
{
    // /proc files report size 0, so read until end instead of trusting size().
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace

qint64 parseMemInfo(const QByteArray& text, const char* key)
{
    // The colon is part of the match, so "MemTotal" never matches a longer key that begins with
    // it, and the first matching line decides.
    const QByteArray wanted = QByteArray(key) + ':';
    for (const QByteArray& line : text.split('\n')) {
        if (!line.startsWith(wanted))
            continue;
        const QList<QByteArray> fields = line.mid(wanted.size()).simplified().split(' ');
        bool ok = false;
        const qint64 value = fields.value(0).toLongLong(&ok);
        if (!ok || value < 0)
            return -1;
        // Case is folded so that the kernel's "kB" matches: "MemAvailable:   8123456 kB" yields
        // 8123456 * 1024 bytes. A bare count is returned as is, and any other unit gives -1.
        const QByteArray unit = fields.value(1).toLower();
        if (unit == "kb")
            return value * 1024;
        if (unit.isEmpty())
            return value;
        return -1;
    }
    return -1;
}

QString parseCpuModelName(const QByteArray& text)
{
    for (const QByteArray& line : text.split('\n')) {
        const int colon = line.indexOf(':');
        // cpuinfo pads its keys with whitespace before the colon, so the key is trimmed before it
        // is compared.
        if (colon < 0 || line.left(colon).trimmed() != "model name")
            continue;
        return QString::fromUtf8(line.mid(colon + 1)).trimmed();
    }
    return {};
}

qint64 availablePhysicalMemory()
{
    const qint64 forced = memoryOverride.load(std::memory_order_relaxed);
    if (forced >= 0)
        return forced;
    return parseMemInfo(readProcFile("/proc/meminfo"), "MemAvailable");
}

qint64 totalPhysicalMemory()
{
    return parseMemInfo(readProcFile("/proc/meminfo"), "MemTotal");
}

qint64 residentBytes()
{
    return parseMemInfo(readProcFile("/proc/self/status"), "VmRSS");
}

qint64 peakResidentBytes()
{
    return parseMemInfo(readProcFile("/proc/self/status"), "VmHWM");
}

void setAvailableMemoryOverride(qint64 bytes)
{
    memoryOverride.store(bytes < 0 ? -1 : bytes, std::memory_order_relaxed);
}

QString processorName()
{
    return parseCpuModelName(readProcFile("/proc/cpuinfo"));
}

QString appDataLocation()
{
    const QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty())
        return QDir::homePath() + QStringLiteral("/.local/share/Korvanex/KVQ-M2_View");
    // The XDG rules treat a relative XDG_DATA_HOME as unset; the empty answer leaves the fallback
    // to the caller.
    if (QDir::isRelativePath(base))
        return {};
    return base + QStringLiteral("/Korvanex/KVQ-M2_View");
}

bool setEnvironment(const char* name, const QString& value)
{
    return ::setenv(name, value.toLocal8Bit().constData(), 1) == 0;
}

bool processAlive(qint64 pid)
{
    // Signal 0 only checks that the process can be addressed, and EPERM means it exists under
    // another user. Ids of zero or less, or beyond pid_t's range, are refused before the cast,
    // since 0 and negative ids address process groups.
    return pid > 0 && pid <= std::numeric_limits<pid_t>::max() &&
           (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

} // namespace kvq::platform
