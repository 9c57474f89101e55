// Fuzz target: a sigrok session opened as a PD capture. The first byte says
// whether the rest is the whole .sr file or the members of one
// (kvqfuzz::writeZip, e.g. "metadata" and "logic-1-1"). The scan that asks
// which probe to open and the import must agree, and what the import leaves
// in the capture store must be what it reports.
#include "files/sigrokfile.h"
#include "fuzzsupport.h"
#include "waveform/segment.h"

#include <cstdint>
#include <cstdlib>

using kvqfuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace kvq::files;
    if (size < 1 || size > 1 << 18)
        return 0;
    kvqfuzz::initQt();
    const QString file = kvqfuzz::scratch() + QStringLiteral("/in.sr");
    if (data[0] & 1)
        kvqfuzz::writeZip(file, data + 1, size - 1);
    else
        kvqfuzz::writeFile(file, reinterpret_cast<const char*>(data + 1), size - 1);

    const SigrokImport scan = scanSigrokSession(file);
    check(scan.ok != !scan.error.isEmpty());
    kvq::waveform::Segment store;
    // Either the busiest probe, or the one the user picked among those the scan named.
    const QString probe = data[0] & 2 && !scan.probes.isEmpty() ? scan.probes.last() : QString();
    const SigrokImport import = importSigrokSession(file, probe, store);
    check(import.ok != !import.error.isEmpty());
    if (probe.isEmpty()) {
        check(import.ok == scan.ok);
        check(import.busyProbes == scan.busyProbes);
    }
    check(import.probes == scan.probes);
    for (const QString& busy : scan.busyProbes)
        check(scan.probes.contains(busy));
    if (scan.ok) {
        check(scan.rateHz > 0 && scan.rateHz % 1000 == 0 && scan.samples > 0);
        check(scan.probe.isEmpty()); // a scan keeps no samples, so it picks none
    }
    if (import.ok) {
        check(import.rateHz == scan.rateHz && import.samples == scan.samples);
        check(import.probes.contains(import.probe));
        check(probe.isEmpty() || import.probe.compare(probe, Qt::CaseInsensitive) == 0);
        check(store.rate() == std::int64_t(import.rateHz / 1000));
        check(store.sampleCount(0, false) == import.samples);
        (void)store.levelAt(import.samples - 1, 0, false);
    }
    return 0;
}
