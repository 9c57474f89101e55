/*
 * Turns the updater's command line into an UpdateTarget. The first argument picks one of three
 * known programs and sets their service path and shared-block key, and each later "--program-arg="
 * argument is kept, with the prefix stripped, for restarting the program.
 */
#include "updater/updatetarget.h"

namespace kvq::updater {

UpdateTarget resolveTarget(const QStringList& arguments)
{
    UpdateTarget t;
    const QString argument = arguments.value(1);
    QString middle;
    if (argument == QLatin1String("KVQ-M2")) {
        t.target = QStringLiteral("KVQ-M");
        middle = QStringLiteral("/2026/KVQ_M");
        t.sharedKey = QStringLiteral("kvq_m2_shared_memory_block");
    } else if (argument == QLatin1String("KVQ-Norde")) {
        t.target = QStringLiteral("KVQ-Norde");
        middle = QStringLiteral("/2026/KVQ_Norde");
        t.sharedKey = QStringLiteral("kvq_norde_shared_memory_block");
    } else if (argument == QLatin1String("KVQ-Havel")) {
        t.target = QStringLiteral("KVQ Pelk Analyzer");
        middle = QStringLiteral("/2026/KVQ_Havel");
    } else {
        // An unknown or missing first argument (value(1) gives an empty string) returns a default
        // target whose name is empty.
        return {};
    }
    // Releases for this system lie beside those for Windows.
    t.middlePath = middle + QStringLiteral("/update/linux") + QStringLiteral("_x64");
    t.executables << QLatin1Char('/') + t.target;
    if (t.target == QLatin1String("KVQ Pelk Analyzer"))
        t.executables << QStringLiteral("/KVQ-Havel") << QStringLiteral("/KVQ-Havel-Vista");
    for (const QString& argument : arguments.mid(2))
        if (argument.startsWith(QLatin1String(kProgramArgument)))
            t.programArguments << argument.mid(int(qstrlen(kProgramArgument)));
    // A program started for a simulation keeps a block of its own and names it.
    const QString key = qEnvironmentVariable("KVQ_SHARED_BLOCK");
    // The environment override applies only to targets that already have a block key; the third
    // program has none and stays without one.
    if (!key.isEmpty() && !t.sharedKey.isEmpty())
        t.sharedKey = key;
    return t;
}

} // namespace kvq::updater
