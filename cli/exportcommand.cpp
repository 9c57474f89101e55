// kvqm export: the PD messages of a protocol data file or a sigrok session
// as the window's export writes them, for spreadsheets and scripts.
#include "cli/exportcommand.h"

#include "base/wholefile.h"
#include "cli/decodedcapture.h"
#include "decode/messageexport.h"

#include <QFileInfo>

#include <cstdio>
#include <mutex>
#include <numeric>

namespace {

int failWith(const QString& message)
{
    std::fprintf(stderr, "kvqm: export: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int exportCommand(const QStringList& arguments)
{
    QStringList args = arguments;
    QString input;
    QString output;
    QString probe;
    while (!args.isEmpty()) {
        const QString a = args.takeFirst();
        if ((a == QLatin1String("-o") || a == QLatin1String("--probe")) && !args.isEmpty())
            (a == QLatin1String("-o") ? output : probe) = args.takeFirst();
        else if (input.isEmpty() && !a.startsWith(QLatin1Char('-')))
            input = a;
        else
            return failWith(QStringLiteral("unexpected argument '%1'").arg(a));
    }
    if (input.isEmpty())
        return failWith(QStringLiteral("no input (FILE.kvqcc or FILE.sr)"));
    kvq::decode::ExportFormat format;
    if (output.isEmpty() || !kvq::decode::exportFormatOf(output, &format))
        return failWith(QStringLiteral("-o OUT.csv or -o OUT.json is needed"));
    // The export replaces its target: never the file it reads.
    const QFileInfo in(input);
    const QFileInfo out(output);
    if (out.exists() && in.exists() && out.canonicalFilePath() == in.canonicalFilePath())
        return failWith(QStringLiteral("the output would replace the input '%1'").arg(input));

    // A target that cannot be written is said before a long decode, not after.
    {
        kvq::WholeFile probeTarget(output);
        if (!probeTarget.open())
            return failWith(QStringLiteral("cannot write '%1': %2").arg(output, probeTarget.error()));
    }

    DecodedCapture capture;
    if (!decodeCapture(capture, QStringLiteral("export"), input, probe))
        return 1;
    kvq::decode::ExportRows rows;
    {
        std::lock_guard<std::mutex> lock(capture.controller.listLock());
        std::vector<size_t> all(capture.controller.messages().size());
        std::iota(all.begin(), all.end(), size_t(0));
        auto report = std::make_shared<const kvq::decode::NegotiationReport>(checkCapture(capture));
        rows = kvq::decode::collectRows(capture.controller.messages(), all, std::move(report));
    }
    const kvq::decode::ExportOutcome outcome = kvq::decode::exportMessages(rows, format, output);
    if (!outcome.ok)
        return failWith(QStringLiteral("cannot write '%1': %2").arg(output, outcome.error));
    std::fprintf(stderr, "kvqm: %zu messages written to %s\n", outcome.rows, qPrintable(output));
    return 0;
}
