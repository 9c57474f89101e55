#include "base/wholefile.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kvq {

namespace {

QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

} // namespace

WholeFile::WholeFile(QString target) : m_target(std::move(target)) {}

WholeFile::~WholeFile()
{
    if (!m_done)
        discard();
}

bool WholeFile::open(bool keepOpen)
{
    const QFileInfo info(m_target);
    const QString folder = info.absolutePath();
    // Hidden, in the target's own folder (so the rename stays on one file
    // system), and never a name that exists: a stale file of a killed run
    // is left alone rather than overwritten.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name =
            QStringLiteral(".%1.%2-%3.part").arg(info.fileName()).arg(::getpid()).arg(attempt);
        const QString candidate = folder + QLatin1Char('/') + name;
        const QByteArray native = QFile::encodeName(candidate);
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return fail(QStringLiteral("cannot create %1").arg(candidate), errno);
        }
        m_temp = candidate;
        m_file = std::make_unique<QFile>(m_temp);
        if (!keepOpen) {
            ::close(fd);
            return true;
        }
        if (!m_file->open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            return fail(QStringLiteral("cannot open %1").arg(candidate), EIO);
        }
        return true;
    }
    return fail(QStringLiteral("no free temporary name beside %1").arg(m_target), EEXIST);
}

bool WholeFile::commit()
{
    if (m_temp.isEmpty())
        return fail(QStringLiteral("nothing was written"), EINVAL);
    if (m_file && m_file->isOpen()) {
        if (!m_file->flush() || m_file->error() != QFileDevice::NoError) {
            const QString why = m_file->errorString();
            discard();
            m_error = why;
            return false;
        }
        if (!syncFile(*m_file))
            return fail(QStringLiteral("cannot sync %1").arg(m_temp), errno);
        if (!closeChecked(*m_file))
            return fail(QStringLiteral("cannot close %1").arg(m_temp), errno);
    } else if (!syncPath(m_temp)) {
        return fail(QStringLiteral("cannot sync %1").arg(m_temp), errno);
    }
    if (::rename(QFile::encodeName(m_temp).constData(), QFile::encodeName(m_target).constData()) != 0)
        return fail(QStringLiteral("cannot replace %1").arg(m_target), errno);
    m_done = true;
    syncFolderOf(m_target);
    return true;
}

void WholeFile::discard()
{
    if (m_file && m_file->isOpen())
        m_file->close();
    if (!m_temp.isEmpty())
        ::unlink(QFile::encodeName(m_temp).constData());
    m_done = true;
}

bool WholeFile::fail(const QString& what, int err)
{
    discard();
    m_error = QStringLiteral("%1: %2").arg(what, errnoText(err));
    errno = err;
    return false;
}

bool closeChecked(QFileDevice& file)
{
    if (!file.isOpen())
        return true;
    const bool flushed = file.flush();
    const int flushError = errno;
    // QFile::close() swallows close()'s own error: a duplicate of the
    // descriptor, closed last, reports what the final close says.
    const int dup = ::dup(file.handle());
    file.close();
    if (!flushed) {
        if (dup >= 0)
            ::close(dup);
        errno = flushError;
        return false;
    }
    return dup < 0 || ::close(dup) == 0;
}

bool syncFile(QFileDevice& file)
{
    if (!file.flush())
        return false;
    return ::fsync(file.handle()) == 0;
}

bool syncPath(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    const int err = errno;
    ::close(fd);
    errno = err;
    return ok;
}

bool syncFolderOf(const QString& path)
{
    return syncPath(QFileInfo(path).absolutePath());
}

} // namespace kvq
