#pragma once

// Watches one object's key presses, key releases and focus loss for the QML
// (Ctrl and Shift held, Esc) without consuming any of them.

#include <QObject>
#include <QPointer>

namespace kvq {

class ShortcutListener : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool Enable READ enabled WRITE setEnabled NOTIFY enableChanged)

public:
    explicit ShortcutListener(QObject* parent = nullptr) : QObject(parent) {}

    // The object to watch (null is ignored).
    Q_INVOKABLE void init(QObject* object);
    bool enabled() const { return m_enabled; }
    void setEnabled(bool on);

signals:
    void keyPress(int key);
    void keyRelease(int key);
    void focusOut();
    void enableChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QObject> m_watched;
    bool m_enabled = false;
};

} // namespace kvq
