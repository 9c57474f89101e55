#pragma once

// The client of the update service: a short-lived token for each file, then
// the file itself, trying the service's servers in turn until one answers and
// keeping to that one afterwards. Files are streamed into "<name>.part" and
// resumed from there; a file is renamed into place only when every byte the
// server announced has arrived. Blocking: callers run it on worker threads.
//
// Transport rules that hold for every request: https only, TLS 1.2 or newer,
// the peer's certificate and name verified against the system's trust store
// (or the bundle named by SSL_CERT_FILE, as for every OpenSSL program),
// connecting gives up after 10 s and a transfer that moves no byte for 20 s
// is abandoned.

#include "update/filedigest.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>

namespace kvq::update {

struct DownloadProgress {
    qint64 received = 0; // bytes in the local file so far
    qint64 total = -1;   // size of the complete file, -1 when unknown
    bool resumable = false;
};

class UpdateDownloadClient {
public:
    using ProgressFn = std::function<void(const DownloadProgress&)>;

    // 0 done, 3 failed (errorText says why). `cancel`, when given, ends the
    // transfer at its next piece. `digest`, when given, receives the MD5 and
    // SHA-256 of the finished file, computed as it streamed in.
    static int downloadFile(const QString& relativePath, const QString& localPath, QString* errorText,
                            const ProgressFn& onProgress = {}, const std::atomic<bool>* cancel = nullptr,
                            FileDigest* digest = nullptr);
    static bool downloadText(const QString& relativePath, QByteArray* bytes, QString* errorText);

    // The server that served the first success of this process, or empty.
    static QString preferredServer();
    // Forgets it: for tests that stand up a new service.
    static void resetPreferredServer();
};

} // namespace kvq::update
