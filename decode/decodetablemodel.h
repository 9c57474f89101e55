#pragma once

// The PD message table: a window of at most 500 rows over the decode
// pipeline's messages (or over those that pass the filter: the GOOD CRC
// switch and the filter bar's criteria), moved as the view scrolls, with row
// colours by message kind and the structured detail of a message.

#include "decode/messagefilter.h"
#include "decode/pdmessage.h"
#include "decode/reportptr.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QJsonArray>
#include <QThreadPool>

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace kvq::waveform {
class Segment;
}

namespace kvq::decode {

class DecodeController;

class DecodeTableModel : public QAbstractTableModel {
    Q_OBJECT
    Q_PROPERTY(int selectRow READ selectRow WRITE setSelectRow NOTIFY selectRowChanged)
    Q_PROPERTY(int minCount READ minCount WRITE setMinCount NOTIFY minCountChanged)
    // The filtered list is being rebuilt (the table shows that it is busy).
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    // The rows the filter lets through (-1 while they are being found) and
    // the messages there are.
    Q_PROPERTY(int shownCount READ shownCount NOTIFY dataCountChanged)
    Q_PROPERTY(int totalCount READ totalCount NOTIFY dataCountChanged)
    // Why the filter's expression could not be read (translated), or empty.
    Q_PROPERTY(QString filterError READ filterError NOTIFY filterChanged)
    // The message types to choose from: [{group: "control"|"data"|"extended", names: [...]}].
    Q_PROPERTY(QVariantList messageTypeGroups READ messageTypeGroups CONSTANT)

public:
    static constexpr int kWindow = 500;
    // Clear of the roles Qt gives a meaning; QML knows them by name.
    enum Roles { DisplayRole = Qt::UserRole + 1, ColorRole, SelectRole };

    // The pipeline and capture store shown; both may be null (an empty table).
    DecodeTableModel(DecodeController* controller, waveform::Segment* store, QObject* parent = nullptr);
    ~DecodeTableModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE void clear();
    Q_INVOKABLE void appendRow();
    Q_INVOKABLE bool getShowScreen() const { return m_filterOn; }
    Q_INVOKABLE void setShowScreen(bool newShowScreen);
    Q_INVOKABLE int getCount() const { return m_rowCount; }
    Q_INVOKABLE QJsonArray getDetail(int row) const;
    Q_INVOKABLE int refreshBuffer(int y, double lineHeight);
    Q_INVOKABLE int getShowCount();
    Q_INVOKABLE int getShowFirst() const { return m_windowStart; }
    Q_INVOKABLE int scrollPosition(double position, double height, double lineHeight, bool bottom);
    Q_INVOKABLE void inputCLineInfo(QString cc, bool input);
    // The filter bar's criteria (see MessageFilter); the GOOD CRC switch
    // stays setShowScreen's. An expression that cannot be read filters
    // nothing and says why in filterError.
    Q_INVOKABLE void setFilter(const QStringList& types, const QString& sop, const QString& role,
                               const QString& text, const QString& expression);
    void setCriteria(const FilterCriteria& criteria);
    // The criteria the rows shown pass (the GOOD CRC switch included).
    FilterCriteria criteria() const { return m_filter.criteria(); }
    int shownCount() const;
    int totalCount() const;
    QString filterError() const { return m_filterError; }
    static QVariantList messageTypeGroups();

    int selectRow() const { return m_selected < 0 ? -1 : m_selected - m_windowStart; }
    void setSelectRow(int row);
    int minCount() const { return m_minCount; }
    bool busy() const { return m_rebuilding; }
    void setMinCount(int count);
    // For a model that QML makes: its pipeline and capture store, set once
    // before the table is first used.
    void setSource(DecodeController* controller, waveform::Segment* store)
    {
        m_controller = controller;
        m_store = store;
    }

    // Selection by message, for what shows messages outside the table (the
    // waveform's message lane). selectMessage moves the window onto the
    // message and selects its row (false: no such row, e.g. a GoodCRC while
    // the filter hides it); chooseRow is the user's own choice of a row, which
    // says which message it is through messageChosen; selectedMessage is
    // the selected row's message (-1: none).
    Q_INVOKABLE bool selectMessage(int messageIndex);
    Q_INVOKABLE void chooseRow(int row);
    int selectedMessage() const;
    // The indices in the pipeline's list of every row the table shows, in
    // order (what an export of "the rows shown" writes); empty while the
    // shown list is being rebuilt. On the model's thread.
    std::vector<size_t> shownMessages() const;

    static QColor colorOf(int cls);
    static QString cellText(const PdMessage& m, int column);
    static QJsonArray detailOf(const PdMessage& m);
    // The entries of a "pd_detail_v1" document; none for any other text.
    static std::vector<std::pair<QString, QString>> parseDetail(const QString& text);

    // --- Timings of the latest negotiation report -----------------------
    // The detail of a message the report knows gains a "Timing" group (its
    // GoodCRC response, its place in a negotiation or exchange against the
    // limit) and a red group with each of its violations.
    // The groups that `report` gives the message at `index` of the message list.
    static QJsonArray timingOf(const NegotiationReport& report, int index);
    ReportPtr timingReport() const;
    // The report's message indices are those of the pipeline's list; null: none.
    Q_SLOT void setTimingReport(kvq::decode::ReportPtr report);
    Q_SIGNAL void timingReportChanged();
    // clear() emptied the pipeline's list: an analysis of it is out of date.
    Q_SIGNAL void messagesCleared();
    // ---------------------------------------------------------------------

signals:
    void dataCountChanged();
    void showScreenChanged();
    void selectRowChanged();
    void minCountChanged();
    void busyChanged();
    void filterChanged();
    // The user chose the row of this message in the table.
    void messageChosen(int messageIndex);
    // selectMessage moved the window: the table shows this row of it.
    void revealRow(int row);

private:
    int sourceSize() const; // with the controller's list lock held
    // The message at a position of the list shown (every message, or those
    // that pass the filter); with m_modelLock held.
    int messageAt(int position) const;
    void refreshWindow(bool notice);
    void rebuild();
    void filterNew(); // the messages not yet examined, into the filtered list
    // Forgets the rows shown and the filtered list (and any running rebuild).
    void dropRows();
    void setBusy(bool busy);
    void setRowCount(int count);
    // Applies the filter bar's criteria with the GOOD CRC switch's.
    void applyFilter(FilterCriteria criteria);

    DecodeController* m_controller = nullptr;
    waveform::Segment* m_store = nullptr;
    mutable std::mutex m_modelLock;  // guards m_window and m_filtered
    std::vector<PdMessage> m_window; // copies of the rows shown
    std::vector<size_t> m_filtered;  // indexes of the messages that pass the filter
    size_t m_consumed = 0;
    int m_rowCount = 0;
    bool m_filterOn = false;  // the GOOD CRC switch
    bool m_filtering = false; // rows are m_filtered, not every message
    // What the rows shown pass; it has seen the messages before m_consumed
    // (the offer a later Request is read against).
    MessageFilter m_filter;
    FilterCriteria m_barCriteria; // as the filter bar gave them
    QString m_filterError;
    int m_selected = -1;
    bool m_rebuilding = false;
    // Changed by every change of the filter and every clear; a rebuild whose
    // generation is no longer current stops and its result is dropped.
    std::atomic<int> m_generation{0};
    QThreadPool m_pool; // the rebuild's one thread
    int m_windowStart = 0;
    int m_minCount = 0;
    ReportPtr m_timing; // guarded by m_modelLock
};

} // namespace kvq::decode
