#pragma once

#include <QStringList>

// "kvqm export FILE.kvqcc|FILE.sr -o OUT.csv|OUT.json [--probe NAME] [--filter EXPR]":
// the decoded messages (those that match EXPR) with their detail fields
// (with units) and the timings of the negotiations, written whole or not at all.
int exportCommand(const QStringList& args);
