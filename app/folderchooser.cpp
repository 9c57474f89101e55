#include "app/folderchooser.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace kvq {

FolderChooser::FolderChooser(QObject* parent) : QObject(parent) {}

FolderChooser::~FolderChooser()
{
    delete m_dialog;
}

QString FolderChooser::startFolder(const QString& folder)
{
    QString path = QDir::cleanPath(QDir::fromNativeSeparators(folder));
    if (path.isEmpty() || QDir::isRelativePath(path))
        return QDir::homePath();
    // A folder that was removed since: the nearest one above it that is left.
    while (!QFileInfo(path).isDir()) {
        const QString up = QFileInfo(path).path();
        if (up == path)
            return QDir::homePath();
        path = up;
    }
    return path;
}

void FolderChooser::open(const QString& title, const QString& folder)
{
    if (!m_dialog) {
        m_dialog = new QFileDialog;
        m_dialog->setFileMode(QFileDialog::Directory);
        m_dialog->setOption(QFileDialog::ShowDirsOnly);
        m_dialog->setAcceptMode(QFileDialog::AcceptOpen);
        // The selected (or typed) folder, which the dialog has checked exists.
        connect(m_dialog, &QFileDialog::fileSelected, this, [this](const QString& chosenFolder) {
            emit chosen(QDir::cleanPath(QDir::fromNativeSeparators(chosenFolder)));
        });
    }
    m_dialog->setWindowTitle(title);
    m_dialog->setDirectory(startFolder(folder));
    m_dialog->selectFile(QString());
    m_dialog->open();
    m_dialog->raise();
}

} // namespace kvq
