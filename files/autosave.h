#pragma once

// The automatic recording of a sample store while acquisition runs: a CSV or
// SQLite file in the waveform file layouts, written in batches so that a
// crash loses at most the last half second.

#include "files/waveformfile.h"

#include <QString>

namespace kvq::waveform {
class WaveformData;
}

namespace kvq::files {

// Closes the store's recording, then (with `enable`) starts a new one named
// folder + "/" + name + ".csv" or ".sqlite3" after the store's autoSaveType.
// False when the store is an offline record or the file cannot be created.
// A CSV recording replaces a file of its name; an SQLite one appends to an
// existing database unless `replace` is set. Either way the file appears
// with its header or table, never empty or half made; a CSV file's header
// is written in `encoding`.
bool openAutoSaveFile(waveform::WaveformData& store, const QString& folder, const QString& name, bool enable,
                      bool replace = false, CsvEncoding encoding = CsvEncoding::Gb2312);

struct AutoSaveEnd {
    bool hadFile = false;
    qint64 rowsInFile = 0; // complete rows (CSV) or committed rows (SQLite)
    bool failed = false;   // a write failed; the file ends at rowsInFile
};
// Flushes and closes the store's recording, if any, and says what the file holds.
AutoSaveEnd closeAutoSaveFile(waveform::WaveformData& store);

} // namespace kvq::files
