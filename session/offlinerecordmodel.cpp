/*
 * Holds one row per recording that the meter reports and hands each to views by role. Text roles
 * are formatted here, and the paired Num roles carry the raw numbers. appendData adds one row per
 * call, and a count of zero clears the list instead. remove drops every row, or the first row with
 * a given index, and each change emits dataCountChanged.
 */
#include "session/offlinerecordmodel.h"

namespace {

QString twoDigits(uint value)
{
    // Pads to at least two digits: 5 gives "05", while 123 stays "123".
    return QString::number(value).rightJustified(2, QLatin1Char('0'));
}

QString withThousands(float value, const char* small, const char* large)
{
    // Switches to the large unit from 1000 up, always with four decimals. With mAH and AH, 1500
    // gives "1.5000 AH" and 999 gives "999.0000 mAH".
    if (value >= 1000)
        return QString::number(double(value) / 1000.0, 'f', 4) + QLatin1String(large);
    return QString::number(double(value), 'f', 4) + QLatin1String(small);
}

} // namespace

kvq::OfflineRecordModel::OfflineRecordModel(QObject* parent) : QAbstractTableModel(parent) {}

int kvq::OfflineRecordModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

int kvq::OfflineRecordModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 1;
}

QHash<int, QByteArray> kvq::OfflineRecordModel::roleNames() const
{
    return {{IdRole, "id"},
            {NameRole, "name"},
            {TotalTimeRole, "totalTime"},
            {IntervalRole, "interval"},
            {IntervalNumRole, "intervalNum"},
            {TotalCountRole, "totalCount"},
            {TotalCountNumRole, "totalCountNum"},
            {MahRole, "mah"},
            {MahNumRole, "mahNum"},
            {MwhRole, "mwh"},
            {MwhNumRole, "mwhNum"},
            {TypeRole, "type"}};
}

QVariant kvq::OfflineRecordModel::data(const QModelIndex& index, int role) const
{
    if (index.row() < 0 || index.row() >= m_rows.size())
        return QString();
    const Row& r = m_rows[index.row()];
    switch (role) {
    case IdRole:
        return int(r.index);
    case NameRole:
        // Names are one-based: a record index of 0 shows as Group1.
        return QStringLiteral("Group") + QString::number(r.index + 1);
    case TotalTimeRole:
        // totalTime is in seconds, so 3725 gives 01:02:05. Hours above 99 simply print more
        // digits.
        return QStringLiteral("%1:%2:%3")
            .arg(twoDigits(r.totalTime / 3600), twoDigits(r.totalTime / 60 % 60),
                 twoDigits(r.totalTime % 60));
    case IntervalRole:
        // The interval is in milliseconds: 500 gives "500 ms" and 2500 gives "2 s", because the
        // integer division drops the remainder.
        return r.interval < 1000 ? QString::number(r.interval) + QStringLiteral(" ms")
                                 : QString::number(r.interval / 1000) + QStringLiteral(" s");
    case IntervalNumRole:
        return r.interval;
    case TotalCountRole:
        return QString::number(r.totalCount) + QStringLiteral(" Points");
    case TotalCountNumRole:
        return int(r.totalCount);
    case MahRole:
        return withThousands(r.mah, " mAH", " AH");
    case MahNumRole:
        return r.mah;
    case MwhRole:
        return withThousands(r.mwh, " mWH", " WH");
    case MwhNumRole:
        return r.mwh;
    case TypeRole:
        return int(r.type);
    default:
        return QString();
    }
}

void kvq::OfflineRecordModel::appendData(qint8 count, qint8 index, uint interval, uint totalTime,
                                         ushort totalCount, float mah, float mwh, uchar type)
{
    // A count of zero means the meter holds no records, so the list empties instead of gaining a
    // row.
    if (count == 0) {
        remove(-1);
        return;
    }
    beginInsertRows(QModelIndex(), m_rows.size(), m_rows.size());
    m_rows.append({index, interval, totalTime, totalCount, mah, mwh, type});
    endInsertRows();
    emit dataCountChanged();
}

void kvq::OfflineRecordModel::remove(qint8 index)
{
    if (index < 0) {
        // Rows leave one at a time from the front, each with its own begin and end pair. The
        // signal fires even when the list was already empty.
        while (!m_rows.isEmpty()) {
            beginRemoveRows(QModelIndex(), 0, 0);
            m_rows.removeFirst();
            endRemoveRows();
        }
        emit dataCountChanged();
        return;
    }
    // Only the first row whose record index matches goes. An unknown index changes nothing and
    // emits nothing.
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].index != index)
            continue;
        beginRemoveRows(QModelIndex(), i, i);
        m_rows.removeAt(i);
        endRemoveRows();
        emit dataCountChanged();
        return;
    }
}
