// Fuzz target: a version file of the update service. The first two bytes are
// the installed version and the kind of check, the rest is the file's text.
// The lists of the answer stay parallel, a published checksum is always
// well-formed, and a location is a path on the service.
#include "firmware/versionfile.h"
#include "fuzzsupport.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <cstdint>
#include <cstdlib>

using kvqfuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace kvq::firmware;
    if (size < 2 || size > 1 << 16)
        return 0;
    kvqfuzz::initQt();
    static const QRegularExpression sum(QStringLiteral("^([0-9a-f]{64})?$"));
    const int installed = (data[0] & 0x7F) * 16;
    const CheckMode mode = data[1] & 1 ? CheckMode::Hardware : CheckMode::Software;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 2), int(size - 2));
    const VersionCheck r = parseVersionFile(
        text, QStringLiteral("/2026/KVQ_M/M2/Version_Hardware_10_zh_CN.txt"), installed, mode);
    const int count = r.json.value(QStringLiteral("count")).toInt(-1);
    for (const char* key : {"version", "date", "text", "sha256"})
        check(r.json.value(QLatin1String(key)).toArray().size() == count);
    for (const QJsonValue& s : r.json.value(QStringLiteral("sha256")).toArray())
        check(sum.match(s.toString()).hasMatch());
    check(sum.match(r.sha256).hasMatch());
    check(r.url.isEmpty() || r.url.startsWith(QLatin1Char('/')));
    check(!r.newer || count > 0);
    check(!r.json.value(QStringLiteral("internalVersion")).toBool() || count == 1);
    return 0;
}
