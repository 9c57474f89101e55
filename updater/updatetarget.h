#pragma once

// What the updater's first argument names: the program to update and where
// its releases lie on the update service. The arguments the program was
// started with follow, each as "--program-arg=<argument>", so that the updater
// starts the new program with them again (and its own toolkit takes none of
// them for an option of its own).

#include <QString>
#include <QStringList>

namespace kvq::updater {

struct UpdateTarget {
    QString target;               // program name ("KVQ-M"); empty for an unknown argument
    QString middlePath;           // "/2026/KVQ_M/update/linux_x64"
    QString sharedKey;            // the running program's shared block, empty if none
    QStringList executables;      // "/KVQ-M", … (paths below the installation)
    QStringList programArguments; // to start the new program with, as they were given
};

inline constexpr char kProgramArgument[] = "--program-arg=";

// The updater's arguments (without its own path) for `product` ("KVQ-M2"),
// carrying the program's arguments.
inline QStringList updaterArguments(const QString& product, const QStringList& programArguments)
{
    QStringList out{product};
    for (const QString& argument : programArguments)
        out << QLatin1String(kProgramArgument) + argument;
    return out;
}

UpdateTarget resolveTarget(const QStringList& arguments);

} // namespace kvq::updater
