/*
 * Keeps a QObject's properties as key=value lines in one "[category]" section of a shared UTF-8
 * text file. init collects the readable properties marked STORED false and loads them. save
 * rewrites the file, keeping every other section and appending this one. encodeValue turns values
 * into text and decodeValue turns them back. The file name and category must be set before init,
 * since load and save do nothing while either is empty.
 */
#include "base/setting.h"

#include <QFile>
#include <QJSValue>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSaveFile>
#include <QTextStream>

namespace {

bool isHeader(const QString& line)
{
    return line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'));
}

QStringList readLines(const QString& path, bool* ok)
{
    QStringList lines;
    QFile file(path);
    *ok = file.open(QIODevice::ReadOnly | QIODevice::Text);
    if (!*ok)
        return lines;
    QTextStream in(&file);
    in.setCodec("UTF-8");
    while (!in.atEnd())
        lines.append(in.readLine());
    return lines;
}

} // namespace

kvq::Setting::Setting(QObject* parent) : QObject(parent) {}

void kvq::Setting::setFileName(const QString& fileName)
{
    // Only a real change notifies, so setting the same name twice emits once.
    if (fileName == m_fileName)
        return;
    m_fileName = fileName;
    emit fileNameChanged();
}

void kvq::Setting::setCategory(const QString& category)
{
    if (category == m_category)
        return;
    m_category = category;
    emit categoryChanged();
}

QString kvq::Setting::header() const
{
    return QLatin1Char('[') + m_category + QLatin1Char(']');
}

void kvq::Setting::init()
{
    m_settings.clear();
    const QMetaObject* meta = metaObject();
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        // Qt properties are stored by default, so only those declared STORED false are taken as
        // settings.
        if (property.isReadable() && !property.isStored())
            m_settings.append(property);
    }
    load();
}

QStringList kvq::Setting::settingNames() const
{
    QStringList names;
    for (const QMetaProperty& property : m_settings)
        names.append(QString::fromLatin1(property.name()));
    return names;
}

QVariant kvq::Setting::decodeValue(const QString& text)
{
    // Values are recognised by their shape. "[1,2]" becomes a list and text between braces a map,
    // while malformed JSON inside them yields an empty list or map. "True" in any case becomes a
    // bool, and everything else, numbers included, stays text for the property write to convert.
    if (text.startsWith(QLatin1Char('[')) && text.endsWith(QLatin1Char(']'))) {
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
        return doc.isArray() ? doc.array().toVariantList() : QVariantList();
    }
    if (text.startsWith(QLatin1Char('{')) && text.endsWith(QLatin1Char('}'))) {
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
        return doc.isObject() ? doc.object().toVariantMap() : QVariantMap();
    }
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    return text;
}

QString kvq::Setting::encodeValue(const QVariant& stored)
{
    QVariant value = stored;
    // Values set from QML arrive wrapped as a QJSValue and are unwrapped first, so their real type
    // picks the branch.
    if (value.userType() == qMetaTypeId<QJSValue>())
        value = value.value<QJSValue>().toVariant();
    switch (static_cast<int>(value.type())) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Double:
    case QMetaType::Float:
        // Shortest round-trip form: 0.1 is saved as "0.1", not as a 17-digit expansion.
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return QString::fromUtf8(
            QJsonDocument(QJsonArray::fromVariantList(value.toList())).toJson(QJsonDocument::Compact));
    case QMetaType::QVariantMap:
        return QString::fromUtf8(
            QJsonDocument(QJsonObject::fromVariantMap(value.toMap())).toJson(QJsonDocument::Compact));
    default:
        return value.toString();
    }
}

void kvq::Setting::load()
{
    if (m_fileName.isEmpty() || m_category.isEmpty() || !QFile::exists(m_fileName))
        return;
    bool ok = false;
    const QStringList lines = readLines(m_fileName, &ok);
    if (!ok)
        return;
    const QString own = header();
    bool inside = false;
    for (const QString& line : lines) {
        if (isHeader(line)) {
            // Reading stops at the next header after the own section, so only its first occurrence
            // counts.
            if (inside)
                break;
            inside = line == own;
            continue;
        }
        if (!inside || !line.contains(QLatin1Char('=')))
            continue;
        const QStringList parts = line.split(QLatin1Char('='));
        // A value that itself holds "=" splits into more than two parts and is skipped, as is an
        // empty value, so the property keeps what it had.
        if (parts.size() != 2 || parts.at(1).isEmpty())
            continue;
        for (const QMetaProperty& property : qAsConst(m_settings)) {
            if (parts.at(0) != QLatin1String(property.name()))
                continue;
            property.write(this, decodeValue(parts.at(1)));
            // Listeners must hear about every loaded setting, also when the stored
            // value equals the default and the write itself stayed silent.
            const QMetaMethod notify = property.notifySignal();
            if (notify.isValid())
                notify.invoke(this, Qt::DirectConnection);
            break;
        }
    }
}

void kvq::Setting::save()
{
    // While m_locked is set, nothing is written.
    if (m_fileName.isEmpty() || m_category.isEmpty() || m_locked)
        return;
    QStringList kept;
    if (QFile::exists(m_fileName)) {
        bool ok = false;
        const QStringList lines = readLines(m_fileName, &ok);
        if (!ok)
            return; // rewriting now would drop the sections we could not read
        const QString own = header();
        bool inside = false;
        for (const QString& line : lines) {
            // The own header turns inside on before the test below, so the header is dropped along
            // with its lines and written again at the end.
            if (isHeader(line))
                inside = line == own;
            // Empty lines are dropped, so the blank line written before each section does not pile
            // up over repeated saves.
            if (!inside && !line.isEmpty())
                kept.append(line);
        }
    }
    // Written beside the old file and renamed over it, so that a failed write
    // (full disk, vanished folder) leaves the previous settings and the other
    // sections in place instead of an empty or missing file.
    QSaveFile file(m_fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return;
    QTextStream out(&file);
    out.setCodec("UTF-8");
    for (const QString& line : qAsConst(kept))
        out << line << '\n';
    // The own section is always written last, after one blank line, wherever it stood before.
    out << '\n' << header() << '\n';
    for (const QMetaProperty& property : qAsConst(m_settings))
        out << property.name() << '=' << encodeValue(property.read(this)) << '\n';
    out.flush();
    // commit() replaces the old file only when every write succeeded.
    file.commit();
}
