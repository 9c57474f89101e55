#pragma once

#include <QString>

namespace kvq {

// One log file per run in `folder`, named after the start time. Logging stays
// off for the whole run when the file cannot be opened.
void startLog(const QString& folder);

// Appends one time-stamped line; thread-safe. Every line is handed to the
// file before the call returns, so that it is there to read at once and a
// crash loses none; `flush` therefore asks for nothing more.
void writeLog(const QString& message, bool flush = false);

// A line the window's log panel shows. Panel lines often repeat what the code
// that raised them logs: a panel line and a logged line of the same text
// within a second of each other, in either order, are one event and the
// second of them is not written again (each takes up one of the other kind).
// Any other panel line is written as by writeLog.
void writeLogEcho(const QString& message);

void closeLog();

// Path of the open log file; empty while logging is off.
QString currentLogFile();

} // namespace kvq
