#pragma once

// Names of files on the update service, as the clients send them: every
// location the service or a version file hands us is reduced to a path below
// the service's download area, and a name we store locally to a plain file
// name, so that nothing from the network can steer a write elsewhere.

#include <QString>
#include <QStringList>

namespace kvq::update {

// The relative path of a file on the service: trimmed, the path part of a
// full URL, without the "/api/files/download" prefix, starting with "/".
// Empty stays empty.
QString normaliseServicePath(const QString& path);

// The last component of a path or URL when it is a plain file name (no
// separators, not "." or "..", no control characters); empty otherwise.
QString plainFileName(const QString& path);

// Base URLs of the update service, in the order they are tried. The
// environment variable KVQ_UPDATE_URL names one base URL in their place (a
// mirror, or the local service in tests); it must be https.
QStringList updateServers();

// True for an "https://" URL with a host; everything else is refused before
// any connection is made.
bool isSecureServiceUrl(const QString& url);

} // namespace kvq::update
