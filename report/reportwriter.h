#pragma once

// The charger and cable report as a document: JSON for scripts (keys listed
// in the README; "format" names their version), and one self-contained HTML
// page for people (styles inline, the picture inline SVG, no script, no
// network) that reads on a phone as on a desktop.

#include "report/reportfacts.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace kvq::report {

constexpr const char* kJsonFormat = "kvq-report-1";

QJsonObject factsJson(const Facts& facts);
QByteArray factsHtml(const Facts& facts);

// One negotiation and one violation as `kvqm decode --check` and the report
// write them.
QJsonObject negotiationJson(const decode::Negotiation& negotiation);
QJsonObject violationJson(const decode::TimingViolation& violation);

// Text made safe for HTML content and attribute values.
QString htmlEscaped(const QString& text);

enum class Format { Html, Json };
// "html" or "json" from a file name's suffix (HTML unless it ends in .json).
Format formatOfPath(const QString& path);
// Writes the report whole or not at all; false with `error` set.
bool writeReport(const Facts& facts, Format format, const QString& path, QString* error);

} // namespace kvq::report
