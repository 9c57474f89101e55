#pragma once

// A file that appears whole or not at all. Writers that produce a file in one
// go (a save, a conversion, an export, a protocol file) write a hidden
// temporary file beside the target; only a successful flush, sync and close
// lets it replace the target by rename, so a failed or interrupted job never
// leaves a half-written file that reads as a shorter valid one, and an old
// target stays as it was until the new one is complete.

#include <QFile>
#include <QString>

#include <memory>

namespace kvq {

class WholeFile {
public:
    explicit WholeFile(QString target);
    ~WholeFile(); // discards unless committed
    WholeFile(const WholeFile&) = delete;
    WholeFile& operator=(const WholeFile&) = delete;

    // Creates the temporary file (never an existing one) and opens it for
    // writing; false with error() set. Writers that open by path (SQLite, zip)
    // call it with keepOpen false and write to tempPath().
    bool open(bool keepOpen = true);
    QFile* device() { return m_file.get(); }
    const QString& tempPath() const { return m_temp; }
    const QString& target() const { return m_target; }

    // Flushes, syncs and closes the temporary file, renames it over the target
    // and syncs the folder. On any failure the temporary file is removed, the
    // target is untouched and error() says why.
    bool commit();
    // Removes the temporary file; the target is untouched.
    void discard();
    const QString& error() const { return m_error; }

private:
    bool fail(const QString& what, int err);

    QString m_target;
    QString m_temp;
    std::unique_ptr<QFile> m_file;
    QString m_error;
    bool m_done = false;
};

// Closes an open file and says whether close() itself succeeded, which
// QFile::close() does not (NFS, quotas report late write errors there).
bool closeChecked(QFileDevice& file);
// fsync of an open file; false (with errno kept) on failure.
bool syncFile(QFileDevice& file);
// Opens `path` read-only and syncs it (files written by a library by path).
bool syncPath(const QString& path);
// Syncs the folder holding `path`, so that a rename or a new name in it lasts.
bool syncFolderOf(const QString& path);

} // namespace kvq
