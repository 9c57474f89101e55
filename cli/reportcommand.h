#pragma once

#include <QStringList>

// "kvqm report FILE.kvqcc|FILE.sr [-o report.html] [--format html|json] [--probe NAME]":
// the charger and cable report of a capture, to the file named or to stdout.
int reportCommand(const QStringList& args);
