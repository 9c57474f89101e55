#pragma once

// The alarm's tone on the window side: the program's own sound through Qt
// Multimedia, or the system beep where no media service or sound output
// is there. The session controller only asks for it, so that the core and
// kvqm do without Qt Multimedia.

#include <QObject>

class QMediaPlayer;

namespace kvq {

class BeepPlayer : public QObject {
    Q_OBJECT

public:
    explicit BeepPlayer(QObject* parent = nullptr);

    // Whether play() sounds the program's tone (false: the system beep).
    bool hasTone() const;

public slots:
    // Once, from the start of the tone.
    void play();

private:
    QMediaPlayer* m_player = nullptr;
};

} // namespace kvq
