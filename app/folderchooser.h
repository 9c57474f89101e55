#pragma once

#include <QObject>
#include <QString>

class QFileDialog;

namespace kvq {

// The platform's folder dialog for a folder setting. It opens at the folder
// the setting names (or the nearest one above it that exists) and reports the
// folder the user selected or typed. Qt Quick's own folder dialog reports the
// folder it was browsing when accepted: the parent of a folder picked in its
// list.
class FolderChooser : public QObject {
    Q_OBJECT

public:
    explicit FolderChooser(QObject* parent = nullptr);
    ~FolderChooser() override;

    // Shows the dialog and returns at once; `chosen` follows an acceptance.
    Q_INVOKABLE void open(const QString& title, const QString& folder);

    // The dialog once opened (tests drive it), else null.
    QFileDialog* dialog() const { return m_dialog; }

    // Where the dialog opens for a stored folder.
    static QString startFolder(const QString& folder);

signals:
    void chosen(const QString& folder);

private:
    QFileDialog* m_dialog = nullptr; // a top-level widget: owned here, not by a parent
};

} // namespace kvq
