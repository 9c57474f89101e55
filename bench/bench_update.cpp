// Downloads from the local update service (tools/update-service, HTTPS on
// 127.0.0.1) through the program's client: throughput in MB/s with the MD5
// and SHA-256 computed as the bytes stream in, and how much the process
// grows while a file far larger than any buffer streams into its ".part".
#include "base/platform/platform.h"
#include "localupdateservice.h"
#include "update/downloadclient.h"
#include "update/filedigest.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

LocalUpdateService& service()
{
    static LocalUpdateService s(false);
    return s;
}

// range(0): file size in MiB.
void BM_DownloadFile(benchmark::State& state)
{
    const qint64 size = state.range(0) << 20;
    if (!service().isValid()) {
        state.SkipWithError("tools/update-service did not start");
        return;
    }
    const QString name = QStringLiteral("/bench/%1.bin").arg(state.range(0));
    {
        QFile f(service().folder() + name);
        QDir().mkpath(QFileInfo(f).absolutePath());
        f.open(QIODevice::WriteOnly);
        QByteArray block(1 << 20, 'k');
        for (qint64 i = 0; i < size; i += block.size())
            f.write(block);
    }
    QTemporaryDir dir;
    const long long before = kvq::platform::peakResidentBytes();
    double seconds = 0;
    for (auto _ : state) {
        QFile::remove(dir.path() + "/f.bin");
        QString error;
        QElapsedTimer t;
        t.start();
        kvq::update::FileDigest digest;
        if (kvq::update::UpdateDownloadClient::downloadFile(name, dir.path() + "/f.bin", &error, {}, nullptr,
                                                            &digest) != 0)
            state.SkipWithError(qPrintable(error));
        benchmark::DoNotOptimize(digest);
        seconds += double(t.nsecsElapsed()) / 1e9;
    }
    state.counters["MB_per_s"] = double(size) * double(state.iterations()) / seconds / 1e6;
    state.counters["peak_rss_growth_MiB"] = double(kvq::platform::peakResidentBytes() - before) / 1048576.0;
}

} // namespace

BENCHMARK(BM_DownloadFile)->Arg(64)->Arg(1024)->Iterations(2)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
