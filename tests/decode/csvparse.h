#pragma once

// A reader of RFC 4180 CSV for the tests, written apart from the exporter so
// that a fault in the writer's quoting is not repeated here: fields split at
// commas, a quoted field runs to its closing quote (two quotes stand for
// one) and may hold commas and line breaks, records end at CRLF or LF.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace kvqtest {

// The records of `bytes` (UTF-8, a leading byte order mark dropped); `ok`
// false for a quote inside an unquoted field or an unclosed quote.
inline std::vector<QStringList> parseCsv(QByteArray bytes, bool* ok)
{
    *ok = true;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    const QString text = QString::fromUtf8(bytes);
    std::vector<QStringList> records;
    QStringList record;
    QString field;
    bool quoted = false;    // inside quotes
    bool wasQuoted = false; // the field began with a quote
    int i = 0;
    const int n = text.size();
    while (i < n) {
        const QChar c = text[i];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < n && text[i + 1] == QLatin1Char('"')) {
                    field += QLatin1Char('"');
                    i += 2;
                    continue;
                }
                quoted = false;
            } else {
                field += c;
            }
            ++i;
            continue;
        }
        if (c == QLatin1Char('"')) {
            if (!field.isEmpty() || wasQuoted)
                *ok = false;
            quoted = wasQuoted = true;
        } else if (c == QLatin1Char(',')) {
            record << field;
            field.clear();
            wasQuoted = false;
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            if (c == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n'))
                ++i;
            record << field;
            records.push_back(record);
            record.clear();
            field.clear();
            wasQuoted = false;
        } else {
            if (wasQuoted)
                *ok = false;
            field += c;
        }
        ++i;
    }
    if (quoted)
        *ok = false;
    if (!field.isEmpty() || !record.isEmpty() || wasQuoted) {
        record << field;
        records.push_back(record);
    }
    return records;
}

} // namespace kvqtest
