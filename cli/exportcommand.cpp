// kvqm export: the PD messages of a protocol data file or a sigrok session
// as the window's export writes them, for spreadsheets and scripts.
#include "cli/exportcommand.h"

#include "base/wholefile.h"
#include "cli/decodedcapture.h"
#include "cli/output.h"
#include "decode/messageexport.h"
#include "decode/messagefilter.h"
#include "decode/negotiation.h"

#include <QFileInfo>

#include <cstdio>
#include <mutex>

using kvq::cli::fail;

int exportCommand(const QStringList& arguments)
{
    QStringList args = arguments;
    QString input;
    QString output;
    QString probe;
    QString filter;
    while (!args.isEmpty()) {
        const QString a = args.takeFirst();
        if (a == QLatin1String("-o") && !args.isEmpty())
            output = args.takeFirst();
        else if (a == QLatin1String("--probe") && !args.isEmpty())
            probe = args.takeFirst();
        else if (a == QLatin1String("--filter") && !args.isEmpty())
            filter = args.takeFirst();
        else if (input.isEmpty() && !a.startsWith(QLatin1Char('-')))
            input = a;
        else
            return fail(QStringLiteral("export"), QStringLiteral("unexpected argument '%1'").arg(a));
    }
    if (input.isEmpty())
        return fail(QStringLiteral("export"), QStringLiteral("no input (FILE.kvqcc or FILE.sr)"));
    kvq::decode::ExportFormat format;
    if (output.isEmpty() || !kvq::decode::exportFormatOf(output, &format))
        return fail(QStringLiteral("export"), QStringLiteral("-o OUT.csv or -o OUT.json is needed"));
    kvq::decode::MessageFilter matcher;
    kvq::decode::FilterCriteria criteria;
    criteria.expression = filter;
    kvq::decode::FilterError filterError;
    if (!matcher.setCriteria(criteria, &filterError))
        return fail(QStringLiteral("export"), QStringLiteral("--filter: %1").arg(filterError.text()));
    // The export replaces its target: never the file it reads.
    const QFileInfo in(input);
    const QFileInfo out(output);
    if (out.exists() && in.exists() && out.canonicalFilePath() == in.canonicalFilePath())
        return fail(QStringLiteral("export"),
                    QStringLiteral("the output would replace the input '%1'").arg(input));

    // A target that cannot be written is said before a long decode, not after.
    {
        kvq::WholeFile probeTarget(output);
        if (!probeTarget.open())
            return fail(QStringLiteral("export"),
                        QStringLiteral("cannot write '%1': %2").arg(output, probeTarget.error()));
    }

    DecodedCapture capture;
    if (const int status = decodeCapture(QStringLiteral("export"), input, probe, capture))
        return status;
    kvq::decode::ExportRows rows;
    {
        std::lock_guard<std::mutex> lock(capture.controller->listLock());
        // The timings are those of the whole capture: a filtered row keeps
        // the negotiation it belongs to. A sigrok session has no bus values:
        // there VBUS is not measured.
        const std::deque<kvq::decode::PdMessage>& messages = capture.controller->messages();
        const double rate = double(capture.rateHz);
        const kvq::decode::VbusAt vbus =
            capture.sigrok ? kvq::decode::VbusAt() : kvq::decode::messageVbus(messages, rate);
        auto report = std::make_shared<const kvq::decode::NegotiationReport>(
            kvq::decode::checkNegotiations(messages, rate, vbus));
        std::vector<size_t> shown;
        shown.reserve(messages.size());
        matcher.restart();
        for (size_t i = 0; i < messages.size(); ++i)
            if (matcher.matches(messages[i]))
                shown.push_back(i);
        rows = kvq::decode::collectRows(messages, shown, std::move(report));
    }
    const kvq::decode::ExportOutcome outcome = kvq::decode::exportMessages(rows, format, output);
    if (!outcome.ok)
        return fail(QStringLiteral("export"),
                    QStringLiteral("cannot write '%1': %2").arg(output, outcome.error));
    std::fprintf(stderr, "kvqm: %zu messages written to %s\n", outcome.rows, qPrintable(output));
    return 0;
}
