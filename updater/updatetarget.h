#pragma once

// What the updater's one argument names: the program to update and where its
// releases lie on the update service.

#include <QString>
#include <QStringList>

namespace kvq::updater {

struct UpdateTarget {
    QString target;          // program name ("KVQ-M"); empty for an unknown argument
    QString middlePath;      // "/2026/KVQ_M/update/linux_x64"
    QString sharedKey;       // the running program's shared block, empty if none
    QStringList executables; // "/KVQ-M", … (paths below the installation)
};

UpdateTarget resolveTarget(const QStringList& arguments);

} // namespace kvq::updater
