// The PD message table with a million messages: what scrolling costs the GUI
// thread per frame (moving the 500-row window and reading the rows a view
// shows), unfiltered and under a filter, and how long the GOOD CRC filter and
// the filter bar's criteria (a type, a search, an expression) take from the
// change to the rows found off it.
#include "decode/decodecontroller.h"
#include "decode/decodetablemodel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using kvq::decode::DecodeController;
using kvq::decode::DecodeTableModel;
using kvq::decode::PdMessage;

namespace {

constexpr int kMessages = 1000000;

// Negotiations over and over: Source_Capabilities (five fixed objects up to
// 20 V), Request, Accept and PS_RDY, each acknowledged by a GoodCRC.
void fill(DecodeController& controller)
{
    struct Kind {
        const char* name;
        const char* role;
        const char* raw;
        const char* note;
        std::vector<const char*> words;
    };
    const Kind kinds[] = {
        {"Source_Capabilities",
         "SRC",
         "A1 61 2C 91 01 0E 2C D1 02 00 2C C1 03 00 2C B1 04 00 E1 40 06 00",
         "[1] Fixed 5V 3A (15W)    [2] Fixed 9V 3A (27W)    [3] Fixed 12V 3A (36W)    [4] Fixed 15V 3A (45W) "
         "   "
         "[5] Fixed 20V 2.25A (45W)",
         {"0A01912C", "0002D12C", "0003C12C", "0004B12C", "000640E1"}},
        {"Request", "SNK", "82 10 E1 84 03 53", "[1] Request #5 2.25A / 2.25A max", {"530384E1"}},
        {"Accept", "SRC", "A3 03", "", {}},
        {"PS_RDY", "SRC", "A6 05", "", {}},
    };
    std::vector<PdMessage> templates;
    for (const Kind& k : kinds) {
        PdMessage m;
        m.name = QLatin1String(k.name);
        m.sop = QStringLiteral("SOP");
        m.role = QLatin1String(k.role);
        m.raw = QLatin1String(k.raw);
        m.note = QLatin1String(k.note);
        for (const char* w : k.words)
            m.items.append({0, QLatin1String(w), QString(), QString(), 0});
        m.objectCount = quint8(k.words.size());
        m.revision = 3;
        m.cls = 14;
        m.vbus = 5.0f;
        m.ibus = 0.5f;
        templates.push_back(m);
        m = PdMessage();
        m.name = QStringLiteral("GOOD CRC");
        m.sop = QStringLiteral("SOP");
        m.role = QLatin1String(k.role[1] == 'R' ? "SNK" : "SRC");
        m.raw = QStringLiteral("41 00");
        m.objectCount = 0;
        m.revision = 3;
        m.cls = 13;
        templates.push_back(m);
    }
    std::lock_guard<std::mutex> lock(controller.listLock());
    controller.messages().clear();
    for (int i = 0; i < kMessages; ++i) {
        PdMessage m = templates[size_t(i) % templates.size()];
        m.startSample = qint64(i) * 1000;
        m.time = i;
        m.messageId = quint8(i / 2 % 8);
        controller.messages().push_back(m);
    }
}

// A model over the million messages, its rows filling a 30-row view.
std::unique_ptr<DecodeTableModel> makeModel(DecodeController& controller)
{
    fill(controller);
    auto model = std::make_unique<DecodeTableModel>(&controller, nullptr);
    model->setMinCount(30);
    model->appendRow();
    return model;
}

// Until a running filter rebuild has handed its result over (it arrives as
// a queued call, so the event loop runs until the model says it is done).
void waitForRebuild(DecodeTableModel& model)
{
    if (!model.busy())
        return;
    QEventLoop loop;
    QObject::connect(&model, &DecodeTableModel::busyChanged, &loop, &QEventLoop::quit);
    loop.exec();
}

// Reads the cells of the 30 rows a view shows from `top` on.
void readRows(DecodeTableModel& model, int top)
{
    for (int r = top; r < top + 30 && r < model.rowCount(); ++r)
        for (int c = 0; c < 11; ++c)
            benchmark::DoNotOptimize(model.data(model.index(r, c), 0));
}

// One frame of scrolling: the view moves by a wheel step, asks the model to
// follow (which moves the window near its edges) and reads the 30 rows it shows.
void BM_ScrollFrame(benchmark::State& state)
{
    DecodeController controller;
    const auto model = makeModel(controller);
    // 0: every message; 1: the GOOD CRC switch; 2: the filter bar's expression.
    if (state.range(0) == 1)
        model->setShowScreen(true);
    if (state.range(0) == 2)
        model->setFilter({}, QString(), QString(), QString(),
                         QStringLiteral("type = Request or voltage >= 15 V"));
    waitForRebuild(*model);
    double y = 0;
    for (auto _ : state) {
        y += 3 * 26; // a wheel notch
        if (y > 490 * 26)
            y = 0;
        y += model->refreshBuffer(int(y), 26.0);
        readRows(*model, int(y / 26));
    }
    state.counters["rows"] = model->getShowCount();
}
BENCHMARK(BM_ScrollFrame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// A drag of the scroll strip: the window jumps to a new place of the list.
void BM_StripDragFrame(benchmark::State& state)
{
    DecodeController controller;
    const auto model = makeModel(controller);
    double position = 0;
    for (auto _ : state) {
        position += 0.013;
        if (position > 0.98)
            position = 0;
        readRows(*model, model->scrollPosition(position, 780, 26, false) / 26);
    }
}
BENCHMARK(BM_StripDragFrame)->Unit(benchmark::kMillisecond);

// Switching the GOOD CRC filter on: the GUI thread's share (the call) and
// the time until the filtered table is there.
void BM_FilterRebuild(benchmark::State& state)
{
    DecodeController controller;
    const auto model = makeModel(controller);
    double guiMs = 0;
    for (auto _ : state) {
        model->setShowScreen(false);
        QElapsedTimer call;
        call.start();
        model->setShowScreen(true);
        guiMs += double(call.nsecsElapsed()) / 1e6;
        waitForRebuild(*model);
    }
    state.counters["gui_ms"] = benchmark::Counter(guiMs / double(state.iterations()));
    state.counters["rows"] = model->getShowCount();
}
BENCHMARK(BM_FilterRebuild)->Unit(benchmark::kMillisecond)->UseRealTime();

// A change of the filter bar, from no criteria to the rows found: a type
// (0), a search over name, note and raw bytes (1), a field expression (2).
void BM_FilterChange(benchmark::State& state)
{
    DecodeController controller;
    const auto model = makeModel(controller);
    const auto apply = [&](bool on) {
        const long kind = on ? state.range(0) : -1;
        model->setFilter(kind == 0 ? QStringList{QStringLiteral("Request")} : QStringList(), QString(),
                         QString(), kind == 1 ? QStringLiteral("9v 3a") : QString(),
                         kind == 2 ? QStringLiteral("pdo.type = Fixed and voltage >= 15 V and current >= 3 A")
                                   : QString());
    };
    double guiMs = 0;
    for (auto _ : state) {
        apply(false);
        QElapsedTimer change;
        change.start();
        apply(true);
        guiMs += double(change.nsecsElapsed()) / 1e6;
        waitForRebuild(*model);
        state.SetIterationTime(double(change.nsecsElapsed()) / 1e9);
    }
    state.counters["gui_ms"] = benchmark::Counter(guiMs / double(state.iterations()));
    state.counters["rows"] = model->shownCount();
}
BENCHMARK(BM_FilterChange)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
