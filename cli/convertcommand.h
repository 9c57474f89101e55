#pragma once

#include "files/threadwork.h"

#include <QString>
#include <QStringList>

namespace kvq::waveform {
class WaveformData;
}

// "kvqm convert IN OUT [--lenient] [--probe NAME]": a waveform file between
// CSV and SQLite, a waveform file to a sigrok session of analog channels, a
// capture (.kvqcc, or one probe of a .sr) to a sigrok session of its CC line.
int convertCommand(const QStringList& args);

// True for the waveform files' names (.csv, .sqlite3).
bool isWaveformFile(const QString& path);
// One job of the file worker on `store`, as it ended: a read of `path`, or a
// save that replaces it whole.
kvq::files::FileJobResult fileJob(bool save, const QString& path, kvq::waveform::WaveformData* store);
// The log panel's line that says how a job ended (a load's warnings come before it).
QString endLine(const kvq::files::FileJobResult& job);
