#pragma once

// What the end-to-end harnesses share: finding items of the real window by
// object name, writing pictures of it into the build folder, and counting
// the steps that failed.

#include <QDir>
#include <QImage>
#include <QMetaObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>

#include <cstdio>

namespace e2e {

inline int& failures()
{
    static int count = 0;
    return count;
}

// One line on stderr per failed step.
inline void fail(const char* what)
{
    std::fprintf(stderr, "e2e: %s\n", what);
    ++failures();
}

// The harness's last line, as the test runner reads it, and its exit code.
inline int finish()
{
    const bool ok = failures() == 0;
    std::printf("%d passed, %d failed\n", ok ? 1 : 0, ok ? 0 : 1);
    return ok ? 0 : 1;
}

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

// The window's language, as its language menu sets it ("zh_CN", "en_US").
inline void setLanguage(QObject* root, const char* code)
{
    QMetaObject::invokeMethod(root, "setLanguage", Q_ARG(QString, QString::fromLatin1(code)));
}

inline bool picture(QObject* root, const QString& name)
{
    auto* window = qobject_cast<QQuickWindow*>(root);
    const QString dir = QStringLiteral(KVQ_BINARY_DIR "/screenshots");
    return window && QDir().mkpath(dir) && window->grabWindow().save(dir + QLatin1Char('/') + name);
}

} // namespace e2e
