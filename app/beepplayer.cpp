#include "app/beepplayer.h"

#include <QApplication>
#include <QMediaPlayer>
#include <QUrl>

namespace kvq {

BeepPlayer::BeepPlayer(QObject* parent) : QObject(parent), m_player(new QMediaPlayer(this))
{
    m_player->setMedia(QUrl(QStringLiteral("qrc:/resource/static/beep.mp3")));
}

bool BeepPlayer::hasTone() const
{
    return m_player->isAvailable() && m_player->error() == QMediaPlayer::NoError;
}

void BeepPlayer::play()
{
    if (!hasTone()) {
        QApplication::beep(); // no media service (or no sound output): the system beep
        return;
    }
    m_player->setPosition(0);
    m_player->play();
}

} // namespace kvq
