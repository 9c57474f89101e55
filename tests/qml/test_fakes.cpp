// The QML tests load each component with small stand-ins for the native
// objects, and the pages' Connections ignore signals they do not find. So a
// renamed native member would pass every QML test while the real window
// silently stops reacting. These tests hold the stand-ins and the pages to
// the real types' meta-objects instead.
//
// Every QtObject of a QML file under tests/qml is a stand-in and says what it
// stands for, e.g.
//     readonly property string fakeOf: "SessionController"
//     readonly property var testOnly: ["calls", "answer"]
// testOnly names the stand-in's own bookkeeping, which the real type lacks;
// every other property, signal and function must be the real type's, with
// the same number of arguments.
#include "app/folderchooser.h"
#include "app/framelesswindow.h"
#include "app/qmltypes.h"
#include "app/reportaction.h"
#include "decode/decodetablemodel.h"
#include "decode/messageexport.h"
#include "decode/negotiationlistmodel.h"
#include "device/devicehost.h"
#include "session/sessioncontroller.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMetaMethod>
#include <QMetaObject>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using kvq::FramelessWindow;
using kvq::SessionController;
using kvq::usb::DeviceHost;

namespace {

// One stand-in or page member as a test or page declares it.
struct Member {
    enum Kind { Property, Signal, Function } kind;
    QString name;
    int arguments = 0;
};

QString readText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// The block that opens at text[open] ('{'), braces inside strings and
// comments left out; empty when it never closes.
QString blockAt(const QString& text, int open)
{
    int depth = 0;
    for (int i = open; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == '"' || c == '\'') {
            for (++i; i < text.size() && text[i] != c; ++i)
                if (text[i] == '\\')
                    ++i;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            while (i < text.size() && text[i] != '\n')
                ++i;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}' && --depth == 0) {
            return text.mid(open, i - open + 1);
        }
    }
    return {};
}

// Every "Type {" block of a file, from its opening brace.
QStringList blocksOf(const QString& text, const QString& type)
{
    QStringList blocks;
    const QRegularExpression opening(QStringLiteral("\\b%1\\s*\\{").arg(type));
    for (auto it = opening.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        blocks << blockAt(text, match.capturedEnd() - 1);
    }
    return blocks;
}

// The real types the stand-ins and the pages' objects are. The QML
// singletons of qml/config are objects of the program too: they are loaded
// as the window loads them.
class RealTypes {
public:
    RealTypes()
    {
        kvq::registerQmlTypes();
        m_engine.rootContext()->setContextProperty(QStringLiteral("tempDir"), m_folder.path());
        QQmlComponent component(&m_engine);
        component.setData("import QtQml 2.15\nimport \"qrc:/qml/config\"\n"
                          "QtObject { property var setting: Setting; property var signalBus: Signal;"
                          " property var config: Config }",
                          QUrl(QStringLiteral("qrc:/qml/fakecheck.qml")));
        m_singletons.reset(component.create());
        if (!m_singletons)
            m_error = component.errorString();
        m_types = {{QStringLiteral("SessionController"), &SessionController::staticMetaObject},
                   {QStringLiteral("FramelessWindow"), &FramelessWindow::staticMetaObject},
                   {QStringLiteral("FolderChooser"), &kvq::FolderChooser::staticMetaObject},
                   {QStringLiteral("DeviceHost"), &DeviceHost::staticMetaObject},
                   {QStringLiteral("DecodeTableModel"), &kvq::decode::DecodeTableModel::staticMetaObject},
                   {QStringLiteral("ReportAction"), &kvq::ReportAction::staticMetaObject},
                   {QStringLiteral("MessageExporter"), &kvq::decode::MessageExporter::staticMetaObject},
                   {QStringLiteral("Setting"), singleton("setting")},
                   {QStringLiteral("Signal"), singleton("signalBus")},
                   {QStringLiteral("Config"), singleton("config")}};
    }

    QString error() const { return m_error; }
    const QMetaObject* type(const QString& name) const
    {
        const auto it = m_types.find(name);
        return it == m_types.end() ? nullptr : it->second;
    }
    QQmlEngine& engine() { return m_engine; }

private:
    const QMetaObject* singleton(const char* property) const
    {
        QObject* object = m_singletons ? m_singletons->property(property).value<QObject*>() : nullptr;
        return object ? object->metaObject() : nullptr;
    }

    QTemporaryDir m_folder;
    QQmlEngine m_engine;
    std::unique_ptr<QObject> m_singletons;
    QString m_error;
    std::map<QString, const QMetaObject*> m_types;
};

RealTypes& realTypes()
{
    static RealTypes types;
    return types;
}

// What the real type offers under a name, as the kind of member asked.
// A signal handler may take fewer arguments than the signal carries; a
// stand-in's member must match the real one's count.
bool offers(const QMetaObject* type, const Member& member, bool fewerArguments = false)
{
    if (member.kind == Member::Property)
        return type->indexOfProperty(member.name.toUtf8().constData()) >= 0;
    for (int i = 0; i < type->methodCount(); ++i) {
        const QMetaMethod method = type->method(i);
        if (QString::fromLatin1(method.name()) != member.name)
            continue;
        const bool kindFits = member.kind == Member::Signal ? method.methodType() == QMetaMethod::Signal
                                                            : method.access() == QMetaMethod::Public;
        const bool countFits = fewerArguments ? member.arguments <= method.parameterCount()
                                              : member.arguments == method.parameterCount();
        if (kindFits && countFits)
            return true;
    }
    return false;
}

QString describe(const Member& member)
{
    static const char* const kinds[] = {"property", "signal", "function"};
    return QStringLiteral("%1 %2").arg(QLatin1String(kinds[member.kind]), member.name) +
           (member.kind == Member::Property ? QString() : QStringLiteral("/%1").arg(member.arguments));
}

QString testFolder()
{
    return QStringLiteral(KVQ_SOURCE_DIR "/tests/qml");
}
QString qmlFolder()
{
    return QStringLiteral(KVQ_SOURCE_DIR "/qml");
}

// A stand-in as the QML engine sees it: created from its own block, its
// annotation read from the object, its members from its meta-object.
struct Fake {
    QString where;
    QString fakeOf;
    QStringList testOnly;
    std::vector<Member> members;
};

std::vector<Fake> fakesIn(const QString& file, QStringList& problems)
{
    std::vector<Fake> fakes;
    const QString text = readText(file);
    for (const QString& block : blocksOf(text, QStringLiteral("QtObject"))) {
        const QString id = QRegularExpression(QStringLiteral("\\bid:\\s*(\\w+)")).match(block).captured(1);
        Fake fake{QFileInfo(file).fileName() + QLatin1Char(':') + id, {}, {}, {}};
        QQmlComponent component(&realTypes().engine());
        component.setData(("import QtQml 2.15\nQtObject " + block).toUtf8(), QUrl::fromLocalFile(file));
        std::unique_ptr<QObject> object(component.create());
        if (!object) {
            problems << fake.where + ": does not load: " + component.errorString();
            continue;
        }
        fake.fakeOf = object->property("fakeOf").toString();
        fake.testOnly = object->property("testOnly").toStringList();
        const QMetaObject* meta = object->metaObject();
        std::set<QString> notifiers;
        for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            fake.members.push_back({Member::Property, QString::fromLatin1(property.name()), 0});
            notifiers.insert(QString::fromLatin1(property.notifySignal().name()));
        }
        for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            const QString name = QString::fromLatin1(method.name());
            if (method.methodType() == QMetaMethod::Signal && notifiers.count(name))
                continue; // a property's own change signal
            fake.members.push_back(
                {method.methodType() == QMetaMethod::Signal ? Member::Signal : Member::Function, name,
                 method.parameterCount()});
        }
        fakes.push_back(fake);
    }
    return fakes;
}

QStringList filesIn(const QString& folder, const QString& pattern)
{
    QStringList files;
    for (QDirIterator it(folder, {pattern}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        files << it.next();
    files.sort();
    return files;
}

// The object a page's expression names, by the names the pages give the
// native objects they receive. main.qml's root is the window itself.
QString typeOfTarget(const QString& file, QString expression)
{
    static const std::map<QString, QString> byName = {
        {QStringLiteral("controller"), QStringLiteral("SessionController")},
        {QStringLiteral("host"), QStringLiteral("FramelessWindow")},
        {QStringLiteral("tableModel"), QStringLiteral("DecodeTableModel")},
        {QStringLiteral("folderChooser"), QStringLiteral("FolderChooser")},
        {QStringLiteral("deviceHost"), QStringLiteral("DeviceHost")},
        {QStringLiteral("reportMaker"), QStringLiteral("ReportAction")},
        {QStringLiteral("Setting"), QStringLiteral("Setting")},
        {QStringLiteral("Signal"), QStringLiteral("Signal")},
        {QStringLiteral("Config"), QStringLiteral("Config")}};
    expression = expression.trimmed();
    if (expression == QLatin1String("root") && QFileInfo(file).fileName() == QLatin1String("main.qml"))
        return QStringLiteral("FramelessWindow");
    const auto it = byName.find(expression.section(QLatin1Char('.'), -1));
    return it == byName.end() ? QString() : it->second;
}

// Connections whose target is a QML page of its own, not a native object or
// one of the singletons: what they handle is that page's business and its
// own test's.
bool targetIsAQmlPage(const QString& expression)
{
    return expression.startsWith(QLatin1String("chartSlot.children"));
}

int argumentCount(const QString& list)
{
    return list.trimmed().isEmpty() ? 0 : list.count(QLatin1Char(',')) + 1;
}

TEST(QmlFakes, EveryStandInNamesTheRealTypeItStandsFor)
{
    ASSERT_TRUE(realTypes().error().isEmpty()) << realTypes().error().toStdString();
    QStringList problems;
    int fakes = 0;
    for (const QString& file : filesIn(testFolder(), QStringLiteral("*.qml"))) {
        for (const Fake& fake : fakesIn(file, problems)) {
            ++fakes;
            if (!realTypes().type(fake.fakeOf))
                problems << fake.where + ": fakeOf \"" + fake.fakeOf +
                                "\" is no type known here (name the real type the stand-in stands for)";
        }
    }
    EXPECT_GT(fakes, 0) << "no stand-ins found in " << testFolder().toStdString();
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
}

TEST(QmlFakes, EveryMemberOfAStandInIsOneOfTheRealType)
{
    ASSERT_TRUE(realTypes().error().isEmpty()) << realTypes().error().toStdString();
    QStringList problems;
    for (const QString& file : filesIn(testFolder(), QStringLiteral("*.qml"))) {
        for (const Fake& fake : fakesIn(file, problems)) {
            const QMetaObject* real = realTypes().type(fake.fakeOf);
            if (!real)
                continue; // reported above
            QStringList unused = fake.testOnly;
            for (const Member& member : fake.members) {
                if (member.name == QLatin1String("fakeOf") || member.name == QLatin1String("testOnly"))
                    continue;
                if (fake.testOnly.contains(member.name)) {
                    unused.removeAll(member.name);
                    if (offers(real, {Member::Property, member.name, 0}) || offers(real, member))
                        problems << fake.where + ": " + describe(member) +
                                        " is listed as the test's own but " + fake.fakeOf + " has it";
                    continue;
                }
                if (!offers(real, member))
                    problems << fake.where + ": " + describe(member) + " is not one of " + fake.fakeOf;
            }
            for (const QString& name : unused)
                problems << fake.where + ": testOnly names " + name + ", which the stand-in does not have";
        }
    }
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
}

// Every handler of a page's Connections answers a signal its target has.
TEST(QmlFakes, EveryHandlerOfThePagesAnswersASignalOfItsTarget)
{
    ASSERT_TRUE(realTypes().error().isEmpty()) << realTypes().error().toStdString();
    QStringList problems;
    int handlers = 0;
    const QRegularExpression target(QStringLiteral("\\btarget:\\s*([^\\n;]+)"));
    const QRegularExpression handler(QStringLiteral("\\bfunction\\s+on([A-Z]\\w*)\\s*\\(([^)]*)\\)"));
    for (const QString& file : filesIn(qmlFolder(), QStringLiteral("*.qml"))) {
        const QString where = QDir(qmlFolder()).relativeFilePath(file);
        for (const QString& block : blocksOf(readText(file), QStringLiteral("Connections"))) {
            const QString expression = target.match(block).captured(1).trimmed();
            if (targetIsAQmlPage(expression))
                continue;
            const QString typeName = typeOfTarget(file, expression);
            const QMetaObject* real = realTypes().type(typeName);
            if (!real) {
                problems << where + ": Connections on \"" + expression + "\": which type is that?";
                continue;
            }
            for (auto it = handler.globalMatch(block); it.hasNext();) {
                const auto match = it.next();
                QString name = match.captured(1);
                name[0] = name[0].toLower();
                const Member signal{Member::Signal, name, argumentCount(match.captured(2))};
                ++handlers;
                if (!offers(real, signal, true))
                    problems << where + ": on" + match.captured(1) + " answers no " + describe(signal) +
                                    " of " + typeName;
            }
        }
    }
    EXPECT_GT(handlers, 0);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
}

// Every member a page reads, calls or assigns on a native object or a
// singleton is one the real object has.
TEST(QmlFakes, EveryMemberThePagesUseIsOneOfTheRealType)
{
    ASSERT_TRUE(realTypes().error().isEmpty()) << realTypes().error().toStdString();
    QStringList problems;
    int uses = 0;
    const QRegularExpression use(QStringLiteral("(?<![\\w.])((?:\\w+\\.)?(?:controller|host|tableModel|"
                                                "folderChooser|deviceHost|Setting|Signal|Config))"
                                                "\\.(\\w+)"));
    for (const QString& file : filesIn(qmlFolder(), QStringLiteral("*.qml"))) {
        const QString where = QDir(qmlFolder()).relativeFilePath(file);
        for (auto it = use.globalMatch(readText(file)); it.hasNext();) {
            const auto match = it.next();
            const QString typeName = typeOfTarget(file, match.captured(1));
            const QMetaObject* real = realTypes().type(typeName);
            const QString name = match.captured(2);
            if (!real)
                continue;
            ++uses;
            if (real->indexOfProperty(name.toUtf8().constData()) >= 0)
                continue;
            bool found = false;
            for (int i = 0; i < real->methodCount() && !found; ++i)
                found = QString::fromLatin1(real->method(i).name()) == name;
            if (!found)
                problems << where + ": " + match.captured(0) + " is no member of " + typeName;
        }
    }
    EXPECT_GT(uses, 0);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
}

// The negotiation list's stand-in is a ListModel (a list view needs roles,
// which a QtObject lacks): each of its rows carries only roles the real model
// has, and every role the list reads is among them, so a role renamed on one
// side fails here instead of leaving cells empty.
TEST(QmlFakes, TheNegotiationListReadsRolesTheModelHas)
{
    QStringList real;
    for (const QByteArray& name : kvq::decode::NegotiationListModel().roleNames())
        real << QString::fromLatin1(name);
    const QString fakeText = readText(testFolder() + QStringLiteral("/tst_negotiationlist.qml"));
    const QStringList rows = blocksOf(fakeText, QStringLiteral("ListElement"));
    ASSERT_FALSE(rows.isEmpty());
    const QRegularExpression key(QStringLiteral("(?:\\{|;)\\s*(\\w+)\\s*:"));
    QStringList problems;
    QStringList faked;
    for (const QString& row : rows)
        for (auto it = key.globalMatch(row); it.hasNext();) {
            const QString name = it.next().captured(1);
            faked << name;
            if (!real.contains(name))
                problems << QStringLiteral("the stand-in's role ") + name +
                                QStringLiteral(" is no role of the model");
        }
    const QString list = readText(qmlFolder() + QStringLiteral("/style/NegotiationList.qml"));
    const QRegularExpression read(
        QStringLiteral("(?:role:\\s*\"(\\w+)\"|\\browModel\\.(\\w+)|\\bmodel\\.(\\w+))"));
    int reads = 0;
    for (auto it = read.globalMatch(list); it.hasNext();) {
        const auto match = it.next();
        const QString name = match.captured(1) + match.captured(2) + match.captured(3);
        if (name == QLatin1String("violationCount"))
            continue; // the model's property, not a role
        ++reads;
        if (!real.contains(name) || !faked.contains(name))
            problems << QStringLiteral("NegotiationList.qml reads ") + name +
                            QStringLiteral(", which the model or its stand-in lacks");
    }
    EXPECT_GT(reads, 10);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
}

} // namespace
