#pragma once

// What kvqm's commands print: one line on stderr for a failure, lines of
// results on stdout as they come.

#include <QString>

#include <cstdio>

namespace kvq::cli {

// "kvqm: MESSAGE" on stderr; returns kvqm's exit status for a failure.
inline int fail(const QString& message)
{
    std::fprintf(stderr, "kvqm: %s\n", qPrintable(message));
    return 1;
}

// "kvqm: COMMAND: MESSAGE", the same for one command's failures.
inline int fail(const QString& command, const QString& message)
{
    return fail(command + QStringLiteral(": ") + message);
}

inline void say(const QString& line)
{
    std::printf("%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

} // namespace kvq::cli
