#pragma once

// Protocol data files (".kvqcc"): a zip of the capture store's CC-line bits in
// the store's own block layout, its sample rate and the bus values at the
// decoded messages. Opening one restores the store; decoding it again rebuilds
// the message table.

#include "files/busfile.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace kvq::waveform {
class Segment;
}

namespace kvq::files {

struct ProtocolFileResult {
    bool ok = false;
    QString message;      // the one line for the user (state 1 on success, 0 on failure)
    QStringList warnings; // skipped channels while opening (state 0), before the message
};

// Writes the store (registered as its user meanwhile) and the bus change
// points of `messages` to `path`, through a folder below `cacheDir`/save.
ProtocolFileResult saveProtocolFile(waveform::Segment& store, const std::vector<decode::MessageBus>& messages,
                                    const QString& path, const QString& cacheDir);

// Fills the (cleared) store from `path` and appends the file's bus change
// points to `bus`. The archive is read in place, member by member, each
// checked against its size and CRC-32; nothing is extracted, so opening costs
// no disk beyond the store's own buffers (`cacheDir` is kept for callers).
// A file whose metadata do not agree with its data is refused as a whole
// before the store is touched.
ProtocolFileResult readProtocolFile(waveform::Segment& store, const QString& path, const QString& cacheDir,
                                    std::vector<decode::BusSample>* bus);

// A channel's "channel.ini": start offset, sample count and one line per
// block with its constant and level masks. `error` says why a text is not
// one (then the rest is not to be used).
struct ChannelFile {
    qint64 start = 0;
    qint64 count = 0;
    struct Block {
        bool valid = false;
        quint64 constantMask = 0;
        quint64 levelMask = 0;
    };
    std::vector<Block> blocks; // at most one per block of the store
    QString error;
};
ChannelFile parseChannelFile(const QByteArray& text);

// The sample rate in kHz of the top "channel.ini"; 0 with `error` set when it
// is missing, repeated or out of range.
qint64 parseRateFile(const QByteArray& text, QString* error);

// A new, not yet existing folder `base`/<seconds since 1970>, created.
QString makeTimedFolder(const QString& base);

} // namespace kvq::files
