// The PD message table with a million messages: what scrolling costs the GUI
// thread per frame (moving the 500-row window and reading the rows a view
// shows), and how long the GOOD CRC filter takes to rebuild off it.
#include "decode/decodecontroller.h"
#include "decode/decodetablemodel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <memory>

using kvq::decode::DecodeController;
using kvq::decode::DecodeTableModel;
using kvq::decode::PdMessage;

namespace {

constexpr int kMessages = 1000000;

// A negotiation's mix: every other message a GoodCRC.
void fill(DecodeController& controller)
{
    std::lock_guard<std::mutex> lock(controller.listLock());
    controller.messages().clear();
    for (int i = 0; i < kMessages; ++i) {
        PdMessage m;
        m.startSample = qint64(i) * 1000;
        m.time = i;
        m.name = i % 2 ? QStringLiteral("GOOD CRC") : QStringLiteral("Source_Capabilities");
        m.sop = QStringLiteral("SOP");
        m.role = QStringLiteral("SRC");
        m.raw = QStringLiteral("A1 61 2C 91 01 0E 2C D1 02 00");
        m.note = QStringLiteral("[1] Fixed 5V 3A (15W)");
        m.messageId = quint8(i % 8);
        m.revision = 3;
        m.cls = 14;
        m.vbus = 5.0f;
        m.ibus = 0.5f;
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
    if (state.range(0) == 1) {
        model->setShowScreen(true);
        waitForRebuild(*model);
    }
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
BENCHMARK(BM_ScrollFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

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

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
