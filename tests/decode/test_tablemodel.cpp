#include "decode/decodecontroller.h"
#include "decode/decodetablemodel.h"
#include "testsupport.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

using kvq::decode::DecodeController;
using kvq::decode::DecodeTableModel;
using kvq::decode::PdMessage;

namespace {

class TableModel : public ::testing::Test {
protected:
    // Message i: GoodCRC when `goodCrc(i)`, else a Request with one object.
    void add(
        int count, bool (*goodCrc)(int) = [](int) { return false; })
    {
        std::lock_guard<std::mutex> lock(controller.listLock());
        for (int i = 0; i < count; ++i) {
            PdMessage m;
            const int n = int(controller.messages().size());
            m.startSample = n * 1000;
            m.time = n;
            m.name = goodCrc(n) ? QStringLiteral("GOOD CRC") : QStringLiteral("Request");
            m.messageId = quint8(n % 8);
            m.revision = 3;
            m.cls = 14;
            m.vbus = 5.0f;
            m.ibus = 0.5f;
            m.note = QString::number(n);
            controller.messages().push_back(m);
        }
    }
    // Messages named in turn from `names`, each with its index as note.
    void addNamed(int count, const QStringList& names)
    {
        std::lock_guard<std::mutex> lock(controller.listLock());
        for (int i = 0; i < count; ++i) {
            PdMessage m;
            const int n = int(controller.messages().size());
            m.startSample = n * 1000;
            m.name = names[n % names.size()];
            m.sop = QStringLiteral("SOP");
            m.messageId = quint8(n % 8);
            m.note = QString::number(n);
            controller.messages().push_back(m);
        }
    }
    void waitForRows()
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model.busy(); }));
    }
    QString cell(int row, int column)
    {
        return model.data(model.index(row, column), DecodeTableModel::DisplayRole).toString();
    }

    DecodeController controller;
    DecodeTableModel model{&controller, nullptr};
};

TEST_F(TableModel, RowsShowTheMessageFields)
{
    add(1);
    {
        std::lock_guard<std::mutex> lock(controller.listLock());
        PdMessage& m = controller.messages().front();
        m.sop = QStringLiteral("SOP");
        m.role = QStringLiteral("SNK");
        m.time = 3723004; // 1 h 2 min 3.004 s
        m.raw = QStringLiteral("12 34");
    }
    PdMessage bare; // no annotation, no measurement
    {
        std::lock_guard<std::mutex> lock(controller.listLock());
        controller.messages().push_back(bare);
    }
    model.appendRow();
    ASSERT_EQ(model.getCount(), 2);
    const QStringList expected = {"0",  "SOP",          "Request",         "0",     "SNK", "",
                                  "V3", "01:02:03.004", "5.000V / 0.500A", "12 34", "0"};
    for (int c = 0; c < 11; ++c)
        EXPECT_EQ(cell(0, c), expected[c]) << c;
    EXPECT_EQ(cell(1, 8), QStringLiteral("NA / NA"));
    EXPECT_EQ(cell(1, 3), QString());
    EXPECT_EQ(cell(1, 6), QString());
    EXPECT_EQ(model.data(model.index(1, 0), DecodeTableModel::ColorRole).value<QColor>(), QColor("#ff2668"));
    EXPECT_EQ(model.data(model.index(0, 0), DecodeTableModel::ColorRole).value<QColor>(), QColor("#729fcf"));
    EXPECT_FALSE(DecodeTableModel::colorOf(61).isValid());
    EXPECT_EQ(DecodeTableModel::colorOf(62 + 13), QColor("#4b0082"));
    // Views that ask for Qt's display role get the same text.
    EXPECT_EQ(model.data(model.index(0, 2), Qt::DisplayRole).toString(), QStringLiteral("Request"));
}

// The names are what QML binds to; the numbers stay clear of Qt's own roles.
TEST_F(TableModel, RolesAreOurOwnUnderTheirNames)
{
    const QHash<int, QByteArray> expected = {{DecodeTableModel::DisplayRole, "display"},
                                             {DecodeTableModel::ColorRole, "color_"},
                                             {DecodeTableModel::SelectRole, "selectRow"}};
    EXPECT_EQ(model.roleNames(), expected);
    for (const int role : expected.keys())
        EXPECT_GT(role, Qt::UserRole);
}

TEST_F(TableModel, GoodCrcFilterHidesAndShowsAgain)
{
    add(10, [](int i) { return i % 2 == 1; });
    model.appendRow();
    EXPECT_EQ(model.getShowCount(), 10);
    QSignalSpy shown(&model, &DecodeTableModel::showScreenChanged);
    QSignalSpy busy(&model, &DecodeTableModel::busyChanged);
    model.setShowScreen(true);
    EXPECT_EQ(shown.count(), 1);
    EXPECT_TRUE(model.busy()); // rebuilt off this thread
    // Messages arriving during the rebuild are taken in by it.
    add(2, [](int i) { return i == 11; });
    model.appendRow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.busy(); }));
    EXPECT_EQ(busy.count(), 2);
    EXPECT_EQ(model.getShowCount(), 6);
    EXPECT_EQ(cell(1, 10), QStringLiteral("2")); // message 1 (a GoodCRC) is skipped
    // New messages while filtering are filtered as they arrive.
    add(4, [](int i) { return i == 12; });
    model.appendRow();
    EXPECT_EQ(model.getShowCount(), 9);
    model.setShowScreen(false);
    EXPECT_EQ(model.getShowCount(), 16);
    EXPECT_EQ(cell(1, 2), QStringLiteral("GOOD CRC"));
    model.setShowScreen(false); // unchanged: no signal
    EXPECT_EQ(shown.count(), 2);
}

// A rebuild overtaken by a clear or by switching the filter off leaves no
// trace: its result is for messages or a state that are gone.
TEST_F(TableModel, OvertakenRebuildsAreDropped)
{
    for (const bool clearIt : {true, false}) {
        add(200000, [](int i) { return i % 3 == 0; });
        model.appendRow();
        model.setShowScreen(true);
        if (clearIt) {
            model.clear();
            EXPECT_FALSE(model.busy());
            EXPECT_EQ(model.getShowCount(), 0);
        } else {
            model.setShowScreen(false);
            EXPECT_FALSE(model.busy());
        }
        QSignalSpy late(&model, &DecodeTableModel::dataCountChanged);
        QTest::qWait(300); // time for a stale result to arrive, if one would
        EXPECT_EQ(late.count(), 0);
        EXPECT_EQ(model.getShowCount(), clearIt ? 0 : 200000);
        model.setShowScreen(false);
        model.clear();
    }
}

// The filter bar's criteria choose the rows with the GOOD CRC switch; the
// counts say how many pass of how many; what arrives later is filtered as
// it comes; without criteria the table is every message again at once.
TEST_F(TableModel, FilterBarChoosesTheRowsAndCountsThem)
{
    const QStringList names = {"Source_Capabilities", "GOOD CRC", "Request", "GOOD CRC", "Accept"};
    addNamed(20, names);
    model.appendRow();
    EXPECT_EQ(model.shownCount(), 20);
    EXPECT_EQ(model.totalCount(), 20);
    QSignalSpy counts(&model, &DecodeTableModel::dataCountChanged);
    model.setFilter({"Request", "Accept"}, QString(), QString(), QString(), QString());
    EXPECT_TRUE(model.busy());
    EXPECT_EQ(model.shownCount(), -1); // not known yet
    waitForRows();
    EXPECT_EQ(model.shownCount(), 8);
    EXPECT_EQ(model.totalCount(), 20);
    EXPECT_GE(counts.count(), 2);
    EXPECT_EQ(model.getShowCount(), 8);
    EXPECT_EQ(cell(0, 2), QStringLiteral("Request"));
    EXPECT_EQ(cell(1, 2), QStringLiteral("Accept"));
    EXPECT_EQ(cell(1, 10), QStringLiteral("4"));
    EXPECT_EQ(model.shownMessages(), (std::vector<size_t>{2, 4, 7, 9, 12, 14, 17, 19}));
    EXPECT_FALSE(model.selectMessage(3)); // filtered out
    EXPECT_TRUE(model.selectMessage(9));
    EXPECT_EQ(model.selectedMessage(), 9);

    addNamed(5, names);
    model.appendRow();
    EXPECT_EQ(model.shownCount(), 10);
    EXPECT_EQ(model.totalCount(), 25);

    // The GOOD CRC switch holds beside the bar's types.
    model.setFilter({"Request", "GOOD CRC"}, QString(), QString(), QString(), QString());
    waitForRows();
    EXPECT_EQ(model.shownCount(), 15);
    model.setShowScreen(true);
    waitForRows();
    EXPECT_EQ(model.shownCount(), 5);
    model.setShowScreen(false);
    waitForRows();
    EXPECT_EQ(model.shownCount(), 15);

    model.setFilter({}, QString(), QString(), QString(), QString());
    EXPECT_FALSE(model.busy());
    EXPECT_EQ(model.shownCount(), 25);
    EXPECT_EQ(model.shownMessages().size(), 25u);
    EXPECT_EQ(cell(1, 2), QStringLiteral("GOOD CRC"));
}

// An expression that cannot be read filters nothing and says where it
// stops; the rest of the criteria still apply.
TEST_F(TableModel, UnreadableExpressionSaysWhyAndFiltersNothing)
{
    addNamed(16, {"Request", "Accept"});
    model.appendRow();
    QSignalSpy changed(&model, &DecodeTableModel::filterChanged);
    model.setFilter({}, QString(), QString(), QString(), QStringLiteral("id >= "));
    EXPECT_FALSE(model.busy());
    EXPECT_TRUE(model.filterError().contains(QStringLiteral("7"))) << model.filterError().toStdString();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(model.shownCount(), 16);
    model.setFilter({"Accept"}, QString(), QString(), QString(), QStringLiteral("id >= "));
    waitForRows();
    EXPECT_FALSE(model.filterError().isEmpty());
    EXPECT_EQ(model.shownCount(), 8);
    model.setFilter({"Accept"}, QString(), QString(), QString(), QStringLiteral("id >= 5"));
    waitForRows();
    EXPECT_TRUE(model.filterError().isEmpty());
    EXPECT_EQ(model.shownCount(), 4); // ids 5 and 7 of the Accepts (odd ids)
}

// A newer filter set while an older one is still being applied wins: the
// older result never reaches the table, before or after the newer one.
TEST_F(TableModel, NewerFilterCancelsTheOlder)
{
    addNamed(400000, {"Request"});
    model.appendRow();
    model.setFilter({}, QString(), QString(), QString(), QStringLiteral("id = 1"));
    model.setFilter({}, QString(), QString(), QString(), QStringLiteral("id = 2 or id = 3"));
    waitForRows();
    QTest::qWait(200); // time for a stale result to arrive, if one would
    EXPECT_EQ(model.shownCount(), 100000);
    const std::vector<size_t> shown = model.shownMessages();
    ASSERT_EQ(shown.size(), 100000u);
    EXPECT_TRUE(std::all_of(shown.begin(), shown.end(), [](size_t i) { return i % 8 == 2 || i % 8 == 3; }));
}

// The rows found off the GUI thread hand over the filter that found them:
// a Request arriving afterwards is read against the offer the walk saw.
TEST_F(TableModel, RequestArrivingAfterTheWalkIsReadAgainstTheOfferItSaw)
{
    const auto withWords = [](const char* name, std::vector<QString> words) {
        PdMessage m;
        m.name = QString::fromLatin1(name);
        m.sop = QStringLiteral("SOP");
        m.messageId = 0;
        for (const QString& w : words)
            m.items.append({0, w, QString(), QString(), 0});
        return m;
    };
    {
        std::lock_guard<std::mutex> lock(controller.listLock());
        // Fixed 5 V 3 A and Fixed 20 V 2.25 A.
        controller.messages().push_back(withWords("Source_Capabilities", {"0A01912C", "000640E1"}));
    }
    model.appendRow();
    model.setFilter({}, QString(), QString(), QString(), QStringLiteral("type = Request and voltage = 20 V"));
    waitForRows();
    EXPECT_EQ(model.shownCount(), 0);
    {
        std::lock_guard<std::mutex> lock(controller.listLock());
        controller.messages().push_back(withWords("Request", {"230384E1"})); // object 2, 2.25 A
    }
    model.appendRow();
    EXPECT_EQ(model.shownCount(), 1);
    EXPECT_EQ(model.shownMessages(), std::vector<size_t>{1});
}

TEST_F(TableModel, WindowOfFiveHundredFollowsTheScrollbar)
{
    add(600);
    model.appendRow();
    EXPECT_EQ(model.getCount(), 500);
    EXPECT_EQ(model.scrollPosition(1.0, 300.0, 20.0, false), (500 - 15) * 20);
    EXPECT_EQ(model.getShowFirst(), 100);
    const QJsonArray detail = model.getDetail(499);
    ASSERT_FALSE(detail.isEmpty());
    EXPECT_EQ(cell(499, 0), QStringLiteral("599"));
    EXPECT_EQ(cell(499, 10), QStringLiteral("599"));
    EXPECT_TRUE(model.getDetail(500).isEmpty());
    // Near the top of the window the view moves it back, re-centred.
    EXPECT_EQ(model.refreshBuffer(10 * 20, 20.0), 100 * 20);
    EXPECT_EQ(model.getShowFirst(), 0);
    EXPECT_EQ(model.refreshBuffer(10 * 20, 20.0), 0); // already at the start
    model.scrollPosition(0.0, 300.0, 20.0, false);
    EXPECT_EQ(model.getShowFirst(), 0);
    // The selection is kept as an absolute index.
    model.setSelectRow(5);
    model.scrollPosition(1.0, 300.0, 20.0, false);
    EXPECT_EQ(model.selectRow(), -95);
}

// A click selects a row: the row left and the row taken are drawn again
// with their new selection, or the table keeps showing the old one.
TEST_F(TableModel, SelectingARowRedrawsTheOldAndTheNewRow)
{
    add(20);
    model.appendRow();
    QSignalSpy changed(&model, &DecodeTableModel::dataChanged);
    model.setSelectRow(3);
    model.setSelectRow(7);
    ASSERT_EQ(changed.size(), 3); // row 3; then rows 3 and 7
    const auto rowOf = [&](int k) { return changed.at(k).at(0).value<QModelIndex>().row(); };
    EXPECT_EQ(rowOf(0), 3);
    EXPECT_EQ(rowOf(1), 3);
    EXPECT_EQ(rowOf(2), 7);
    EXPECT_EQ(changed.at(2).at(2).value<QVector<int>>(), QVector<int>{DecodeTableModel::SelectRole});
    EXPECT_TRUE(model.data(model.index(7, 0), DecodeTableModel::SelectRole).toBool());
    EXPECT_FALSE(model.data(model.index(3, 0), DecodeTableModel::SelectRole).toBool());
}

TEST_F(TableModel, AttachRowsAndClear)
{
    model.inputCLineInfo(QStringLiteral("1"), true);
    model.inputCLineInfo(QStringLiteral("2"), false);
    ASSERT_EQ(model.getShowCount(), 2);
    EXPECT_EQ(cell(0, 10), QStringLiteral("Attach C1"));
    EXPECT_EQ(cell(1, 10), QStringLiteral("Detach C2"));
    EXPECT_EQ(cell(0, 3), QString());
    EXPECT_EQ(cell(0, 5), QString());
    EXPECT_EQ(cell(0, 6), QString());
    EXPECT_EQ(cell(0, 8), QStringLiteral("NA / NA"));
    EXPECT_TRUE(model.getDetail(0).isEmpty());
    // A row without a kind colour gives none at all: an invalid colour reaches
    // the table as a value and paints black, no value lets it draw its stripe.
    for (int column : {0, 2})
        EXPECT_FALSE(model.data(model.index(0, column), DecodeTableModel::ColorRole).isValid()) << column;
    model.setMinCount(20);
    model.clear();
    EXPECT_EQ(model.getShowCount(), 0);
    EXPECT_EQ(model.getCount(), 20); // the rows that fill the view stay, empty
    EXPECT_EQ(cell(3, 0), QStringLiteral("3"));
    EXPECT_EQ(cell(3, 2), QString());
    EXPECT_FALSE(model.data(model.index(3, 2), DecodeTableModel::ColorRole).isValid()); // a filler row
    std::lock_guard<std::mutex> lock(controller.listLock());
    EXPECT_TRUE(controller.messages().empty());
}

TEST(Detail, GroupsOfAMessage)
{
    PdMessage m;
    m.sop = QStringLiteral("SOP");
    m.name = QStringLiteral("Source_Capabilities_Extended");
    m.headerText = QStringLiteral("b1a1");
    m.setHeader(0xb1a1);
    m.extHeaderText = QStringLiteral("8018");
    m.setExtendedHeader(0x8018);
    m.crc = QStringLiteral("deadbeef");
    m.items.append(
        {0, QStringLiteral("aa01"), QStringLiteral("VID"),
         QStringLiteral(R"({"format":"pd_detail_v1","items":[{"key":"Vendor ID","value":"0x01AA"}]})"), 0});
    m.items.append({1, QStringLiteral("bb02"), QStringLiteral("more"), QStringLiteral("more"), 9});
    const QJsonArray groups = DecodeTableModel::detailOf(m);
    const QString text = QString::fromUtf8(QJsonDocument(groups).toJson(QJsonDocument::Compact));
    // Summary, header, extended header, then per item: object group, fields (first only), spacer.
    ASSERT_EQ(groups.size(), 3 + 3 + 2);
    EXPECT_TRUE(text.startsWith(QStringLiteral(
        R"([[{"key":"_color","value":"#a2c3e8"},{"key":"SOP*","value":"SOP"},{"key":"Header","value":"B1A1"},)"
        R"({"key":"EHeader","value":"8018"},{"key":"Data Block","value":"AA01 BB02"},{"key":"CRC","value":"DEADBEEF"}])")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral(R"({"key":"Type[B4-0]","value":"01"})")));
    EXPECT_TRUE(text.contains(QStringLiteral(R"({"key":"Num Obj[B14-12]","value":"3"})")));
    EXPECT_TRUE(text.contains(QStringLiteral(R"({"key":"Data Size[B8-0]","value":"24"})")));
    EXPECT_TRUE(text.contains(QStringLiteral(R"({"key":"Chunked[B15]","value":"1"})")));
    EXPECT_TRUE(text.contains(
        QStringLiteral(R"([{"key":"_color","value":"#876294"},{"key":"Vendor ID","value":"0x01AA"}])")));
    EXPECT_TRUE(text.endsWith(QStringLiteral(R"([{"key":"_spacer","value":"10"}]])")));

    m.extHeaderText.clear(); // without an extended header: one entry per object
    const QString plain =
        QString::fromUtf8(QJsonDocument(DecodeTableModel::detailOf(m)).toJson(QJsonDocument::Compact));
    EXPECT_TRUE(
        plain.contains(QStringLiteral(R"({"key":"Data0","value":"AA01"},{"key":"Data1","value":"BB02"})")));
    EXPECT_FALSE(plain.contains(QStringLiteral("EHeader")));
}

TEST(Detail, DocumentFormat)
{
    struct Case {
        const char* text;
        std::vector<std::pair<QString, QString>> entries;
    };
    const Case cases[] = {
        {R"({"format":"pd_detail_v1","items":[{"key":"Raw","value":"x"},{"key":"Voltage","value":"5V"}]})",
         {{"Voltage", "5V"}}},
        {R"( {"format":"pd_detail_v1","items":[{"key":"Voltage","value":"5V"}]})", {}}, // not starting with {
        {R"({"format":"pd_detail_v2","items":[{"key":"Voltage","value":"5V"}]})", {}},
        {R"({"format":"pd_detail_v1","items":{"key":"Voltage"}})", {}},
        {R"({"format":"pd_detail_v1","items":[1,{"key":"","value":"x"},{"key":"N","value":3}]})",
         {{"N", "3"}}},
        {R"({"format":"pd_detail_v1","items":[{"key":"A")", {}}, // cut short
        {"Fixed 5V", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeTableModel::parseDetail(QString::fromUtf8(c.text)), c.entries) << c.text;
}

} // namespace
