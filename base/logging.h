#pragma once

#include <QLoggingCategory>
#include <QString>

namespace kvq {

// The program's own diagnostic lines, one category a subsystem. Their debug
// lines are off unless asked for (--verbose, QT_LOGGING_RULES), so that the
// program says nothing on a terminal in normal use.
Q_DECLARE_LOGGING_CATEGORY(lcLog)     // "kvq.log": each log file line echoed
Q_DECLARE_LOGGING_CATEGORY(lcStartup) // "kvq.startup"
Q_DECLARE_LOGGING_CATEGORY(lcDevice)  // "kvq.device": plugging, USB transfers
Q_DECLARE_LOGGING_CATEGORY(lcReader)  // "kvq.reader"
Q_DECLARE_LOGGING_CATEGORY(lcFiles)   // "kvq.files"
Q_DECLARE_LOGGING_CATEGORY(lcCrash)   // "kvq.crash"

// The program's message handler. Quiet (`verbose` false): nothing reaches the
// terminal but a fatal error; warnings of Qt and of ours go to the log file
// (held until releaseHeldMessages, so the file opens with its usual lines).
// Verbose: the debug lines of our categories are on and every message is
// also printed as Qt would print it.
void installMessageHandler(bool verbose);

// Warnings raised before this call are written to the log file now, later
// ones as they come.
void releaseHeldMessages();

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
