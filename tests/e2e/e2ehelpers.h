#pragma once

// What the end-to-end harnesses share: finding items of the real window by
// object name, writing pictures of it into the build folder, and counting
// the steps that failed.

#include "app/startup.h"
#include "waveform/waveformdata.h"

#include <QCursor>
#include <QDir>
#include <QImage>
#include <QMetaObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QTimer>

#include <cstdio>
#include <shared_mutex>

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
// `shownOnly`: among items of one name (a Repeater's rows), the visible one.
inline QQuickItem* findItem(QQuickItem* item, const QString& name, bool shownOnly = false)
{
    if (!item || (shownOnly && !item->isVisible()))
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findItem(child, name, shownOnly))
            return found;
    return nullptr;
}

inline QQuickItem* findItem(QObject* root, const QString& name, bool shownOnly = false)
{
    auto* window = qobject_cast<QQuickWindow*>(root);
    return findItem(window ? window->contentItem() : nullptr, name, shownOnly);
}

// Samples in a store, read under its lock.
inline qint64 countOf(kvq::waveform::WaveformData* store)
{
    std::shared_lock<std::shared_mutex> lock(store->lock());
    return store->count();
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

// Runs the program on its arguments and calls `step` (bool (QObject* root))
// with its window every 100 ms until it returns false, then closes the
// window. The harness's exit code: 0 when no step failed.
template <typename Step> int runSteps(int argc, char** argv, Step step)
{
    const int code = kvq::runMainProgram(argc, argv, [&step](QObject* root) {
        QCursor::setPos(0, 0);
        auto* poll = new QTimer(root);
        poll->setInterval(100);
        QObject::connect(poll, &QTimer::timeout, root, [&step, poll, root] {
            if (step(root))
                return;
            poll->stop();
            QMetaObject::invokeMethod(root, "windowClose");
        });
        poll->start();
    });
    if (code != 0)
        fail("the program did not exit with 0");
    return finish();
}

} // namespace e2e
