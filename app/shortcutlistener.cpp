#include "app/shortcutlistener.h"

#include <QEvent>
#include <QKeyEvent>

void kvq::ShortcutListener::init(QObject* object)
{
    if (!object)
        return;
    if (m_watched && m_enabled)
        m_watched->removeEventFilter(this);
    m_watched = object;
    if (m_enabled)
        m_watched->installEventFilter(this);
}

void kvq::ShortcutListener::setEnabled(bool on)
{
    if (on == m_enabled)
        return;
    m_enabled = on;
    if (m_watched) {
        if (on)
            m_watched->installEventFilter(this);
        else
            m_watched->removeEventFilter(this);
    }
    emit enableChanged();
}

bool kvq::ShortcutListener::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        emit keyPress(static_cast<QKeyEvent*>(event)->key());
        break;
    case QEvent::KeyRelease:
        emit keyRelease(static_cast<QKeyEvent*>(event)->key());
        break;
    case QEvent::FocusOut:
        emit focusOut();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
