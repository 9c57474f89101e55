#pragma once

// tools/update-service started for a test: HTTPS on 127.0.0.1 with its own
// test authority, serving a temporary folder. While it lives, the process
// environment points the update clients at it (KVQ_UPDATE_URL and the
// authority in SSL_CERT_FILE); both are restored when it ends.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>

class LocalUpdateService {
public:
    explicit LocalUpdateService(bool faults = true)
    {
        QStringList args{QStringLiteral(KVQ_SOURCE_DIR "/tools/update-service"), m_files.path(),
                         QStringLiteral("--state"), m_state.path()};
        if (faults)
            args << QStringLiteral("--faults");
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("/usr/bin/python3"), args);
        if (!m_process.waitForStarted(10000) || !m_process.waitForReadyRead(30000))
            return;
        const QJsonObject first = QJsonDocument::fromJson(m_process.readLine()).object();
        m_url = first.value(QStringLiteral("url")).toString();
        m_ca = first.value(QStringLiteral("ca")).toString();
        m_oldUrl = qgetenv("KVQ_UPDATE_URL");
        m_oldCa = qgetenv("SSL_CERT_FILE");
        qputenv("KVQ_UPDATE_URL", m_url.toUtf8());
        qputenv("SSL_CERT_FILE", m_ca.toUtf8());
    }
    ~LocalUpdateService()
    {
        restore("KVQ_UPDATE_URL", m_oldUrl);
        restore("SSL_CERT_FILE", m_oldCa);
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    bool isValid() const { return !m_url.isEmpty(); }
    QString url() const { return m_url; }
    QString ca() const { return m_ca; }
    QString folder() const { return m_files.path(); }

    // Puts a file on the service at `path` ("/a/b.bin").
    bool put(const QString& path, const QByteArray& bytes) const
    {
        const QString local = m_files.path() + path;
        QDir().mkpath(QFileInfo(local).absolutePath());
        QSaveFile f(local);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.commit();
    }

    // The next `count` downloads of `path` misbehave (see tools/update-service).
    bool fault(const QString& path, const QString& mode, int count = 1) const
    {
        const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("path"), path},
                                                          {QStringLiteral("mode"), mode},
                                                          {QStringLiteral("count"), count}})
                                    .toJson(QJsonDocument::Compact);
        QProcess post;
        post.start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral("-c"),
                    QStringLiteral("import ssl,sys,urllib.request as u;"
                                   "u.urlopen(u.Request(sys.argv[1],data=sys.argv[3].encode()),"
                                   "context=ssl.create_default_context(cafile=sys.argv[2]))"),
                    m_url + QStringLiteral("/_faults"), m_ca, QString::fromUtf8(body)});
        return post.waitForFinished(10000) && post.exitStatus() == QProcess::NormalExit &&
               post.exitCode() == 0;
    }

private:
    static void restore(const char* name, const QByteArray& old)
    {
        if (old.isNull())
            qunsetenv(name);
        else
            qputenv(name, old);
    }

    QTemporaryDir m_files, m_state;
    QProcess m_process;
    QString m_url, m_ca;
    QByteArray m_oldUrl, m_oldCa;
};
