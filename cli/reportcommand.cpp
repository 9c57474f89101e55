// kvqm report: what a capture tells about a charger and its cable, as a page
// to read or as JSON for scripts.
#include "cli/reportcommand.h"

#include "cli/decodedcapture.h"
#include "cli/output.h"
#include "decode/negotiation.h"
#include "report/reportfacts.h"
#include "report/reportwriter.h"

#include <QFileInfo>
#include <QJsonDocument>

#include <cstdio>
#include <mutex>

using kvq::cli::fail;

int reportCommand(const QStringList& arguments)
{
    QStringList args = arguments;
    QString input, output, format, probe;
    while (!args.isEmpty()) {
        const QString a = args.takeFirst();
        if ((a == QLatin1String("-o") || a == QLatin1String("--format") || a == QLatin1String("--probe")) &&
            !args.isEmpty())
            (a == QLatin1String("-o")         ? output
             : a == QLatin1String("--format") ? format
                                              : probe) = args.takeFirst();
        else if (input.isEmpty() && !a.startsWith(QLatin1Char('-')))
            input = a;
        else
            return fail(QStringLiteral("report"), QStringLiteral("unexpected argument '%1'").arg(a));
    }
    if (input.isEmpty())
        return fail(QStringLiteral("report"), QStringLiteral("no input (FILE.kvqcc or FILE.sr)"));
    if (!format.isEmpty() && format != QLatin1String("html") && format != QLatin1String("json"))
        return fail(QStringLiteral("report"),
                    QStringLiteral("--format is html or json, not '%1'").arg(format));
    const kvq::report::Format as =
        !format.isEmpty()
            ? (format == QLatin1String("json") ? kvq::report::Format::Json : kvq::report::Format::Html)
        : !output.isEmpty() ? kvq::report::formatOfPath(output)
                            : kvq::report::Format::Html;
    if (!output.isEmpty() && QFileInfo(output).absoluteFilePath() == QFileInfo(input).absoluteFilePath())
        return fail(QStringLiteral("report"), QStringLiteral("the report would replace its own capture"));
    // Before the decoding, which can take long: a target that cannot be written fails at once.
    const QFileInfo folder(QFileInfo(output).absolutePath());
    if (!output.isEmpty() && (!folder.isDir() || !folder.isWritable()))
        return fail(QStringLiteral("report"), QStringLiteral("cannot write into %1").arg(folder.filePath()));

    DecodedCapture capture;
    if (const int status = decodeCapture(QStringLiteral("report"), input, probe, capture))
        return status;
    std::lock_guard<std::mutex> lock(capture.controller->listLock());
    const std::deque<kvq::decode::PdMessage>& messages = capture.controller->messages();
    const double rate = double(capture.rateHz);
    // A sigrok session has no bus values: there VBUS is not measured.
    const kvq::decode::VbusAt vbus =
        capture.sigrok ? kvq::decode::VbusAt() : kvq::decode::messageVbus(messages, rate);
    const kvq::decode::NegotiationReport checked = kvq::decode::checkNegotiations(messages, rate, vbus);
    const double duration = rate > 0 ? double(capture.store.sampleCount(0, false)) / rate : 0;
    kvq::report::Facts facts = kvq::report::buildFacts(messages, rate, duration, checked,
                                                       kvq::report::messageReadings(messages, rate));
    facts.title = QFileInfo(input).fileName();

    if (output.isEmpty()) {
        const QByteArray bytes =
            as == kvq::report::Format::Json
                ? QJsonDocument(kvq::report::factsJson(facts)).toJson(QJsonDocument::Indented)
                : kvq::report::factsHtml(facts);
        const bool written =
            std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) == size_t(bytes.size());
        if (std::fflush(stdout) != 0 || !written)
            return fail(QStringLiteral("report"), QStringLiteral("could not write the report to stdout"));
        return 0;
    }
    QString error;
    if (!kvq::report::writeReport(facts, as, output, &error))
        return fail(QStringLiteral("report"), QStringLiteral("could not write %1: %2").arg(output, error));
    std::fprintf(stderr, "kvqm: report of %zu messages in %s\n", messages.size(), qPrintable(output));
    return 0;
}
