#pragma once

#include <QStringList>

// "kvqm export FILE.kvqcc|FILE.sr -o OUT.csv|OUT.json [--probe NAME]": every
// decoded message with its detail fields (with units) and the timings of the
// negotiations, written whole or not at all.
int exportCommand(const QStringList& args);
