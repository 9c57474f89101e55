#pragma once

#include <QStringList>

// "kvqm decode FILE.kvqcc|FILE.sr [--probe NAME] [--format table|csv|json] [--check]".
// With --check it also prints the contract negotiations, their timings and
// the violations of USB PD's limits, and exits with 3 when there are any.
int decodeCommand(const QStringList& args);
