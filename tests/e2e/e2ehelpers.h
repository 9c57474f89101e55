#pragma once

// What the end-to-end harnesses share: finding items of the real window by
// object name and writing pictures of it into the build folder.

#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>

namespace e2e {

// Items made by a Repeater are children of their visual parent only.
inline QQuickItem* findItem(QQuickItem* item, const QString& name)
{
    if (!item)
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findItem(child, name))
            return found;
    return nullptr;
}

inline QQuickItem* findItem(QObject* root, const QString& name)
{
    auto* window = qobject_cast<QQuickWindow*>(root);
    return findItem(window ? window->contentItem() : nullptr, name);
}

inline bool picture(QObject* root, const QString& name)
{
    auto* window = qobject_cast<QQuickWindow*>(root);
    const QString dir = QStringLiteral(KVQ_BINARY_DIR "/screenshots");
    return window && QDir().mkpath(dir) && window->grabWindow().save(dir + QLatin1Char('/') + name);
}

} // namespace e2e
