/*
 * A one-column table model of the meter's stored recordings, which views read through named roles
 * rather than columns. appendData, remove and getDataCount can be invoked through the meta-object
 * system. Every change to the row count emits dataCountChanged, which backs the dataCount
 * property.
 */
#pragma once

#include <QAbstractTableModel>
#include <QVector>

namespace kvq {

// The list of recordings kept in the meter, as the offline record panel shows it.
class OfflineRecordModel : public QAbstractTableModel {
    Q_OBJECT
    Q_PROPERTY(int dataCount READ getDataCount NOTIFY dataCountChanged)

public:
    enum Roles {
        IdRole = Qt::UserRole + 1, // clear of the roles Qt gives a meaning
        NameRole,
        TotalTimeRole,
        IntervalRole,
        IntervalNumRole,
        TotalCountRole,
        TotalCountNumRole,
        MahRole,
        MahNumRole,
        MwhRole,
        MwhNumRole,
        TypeRole,
    };

    explicit OfflineRecordModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // count is only tested against zero, and zero clears the list. The other arguments fill one
    // Row.
    Q_INVOKABLE void appendData(qint8 count, qint8 index, uint interval, uint totalTime, ushort totalCount,
                                float mah, float mwh, uchar type);
    // A negative index clears every row; any other value removes the first row with that record
    // index.
    Q_INVOKABLE void remove(qint8 index);
    Q_INVOKABLE int getDataCount() const { return m_rows.size(); }

signals:
    void dataCountChanged();

private:
    // One recording as the meter reported it. index is the meter's own record number, which remove
    // matches; it is not the row position.
    struct Row {
        qint8 index;
        uint interval;
        uint totalTime;
        ushort totalCount;
        float mah;
        float mwh;
        uchar type;
    };
    QVector<Row> m_rows;
};

} // namespace kvq
