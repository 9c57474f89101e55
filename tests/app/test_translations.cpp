#include "app/framelesswindow.h"
#include "app/updatehost.h"
#include "decode/decodecontroller.h"
#include "device/connectdevice.h"
#include "files/threadwork.h"
#include "firmware/threaddownload.h"
#include "session/sessioncontroller.h"
#include "session/threadread.h"
#include "testsupport.h"
#include "view/messagelane.h"
#include "view/waveformview.h"
#include "waveform/waveformdata.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QTranslator>

#include <gtest/gtest.h>

// The English catalogue is the one users outside China see: a text that lost
// its translation would show up in Chinese.
TEST(Translations, EnglishCatalogueIsCompleteAndCompiled)
{
    QDomDocument doc;
    ASSERT_TRUE(doc.setContent(kvqtest::readAll(KVQ_SOURCE_DIR "/translations/en_US.ts")));
    const QDomNodeList messages = doc.elementsByTagName(QStringLiteral("message"));
    ASSERT_GT(messages.size(), 0);
    QTranslator translator;
    ASSERT_TRUE(translator.load(QStringLiteral(KVQ_TRANSLATIONS_DIR "/en_US.qm")));
    for (int i = 0; i < messages.size(); ++i) {
        const QDomElement message = messages.at(i).toElement();
        const QString context = message.parentNode().firstChildElement(QStringLiteral("name")).text();
        const QString source = message.firstChildElement(QStringLiteral("source")).text();
        const QDomElement translation = message.firstChildElement(QStringLiteral("translation"));
        EXPECT_FALSE(translation.attribute(QStringLiteral("type")) == QLatin1String("unfinished"))
            << "untranslated: " << source.toStdString();
        EXPECT_EQ(translator.translate(context.toUtf8(), source.toUtf8()), translation.text());
    }
}

TEST(Translations, ChineseCatalogueCompiles)
{
    QTranslator translator;
    EXPECT_TRUE(translator.load(QStringLiteral(KVQ_TRANSLATIONS_DIR "/zh_CN.qm")));
}

// tr() looks under the class's full name, namespaces included; a catalogue
// that files the class's texts under another name (lupdate without the
// include path could not see the namespaces) leaves them in Chinese however
// complete it is.
TEST(Translations, EachClassFindsItsTextsUnderTheNameTrLooksFor)
{
    QDomDocument doc;
    ASSERT_TRUE(doc.setContent(kvqtest::readAll(KVQ_SOURCE_DIR "/translations/en_US.ts")));
    QTranslator translator;
    ASSERT_TRUE(translator.load(QStringLiteral(KVQ_TRANSLATIONS_DIR "/en_US.qm")));
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
    const QMetaObject* classes[] = {
        &kvq::decode::DecodeController::staticMetaObject, &kvq::waveform::WaveformData::staticMetaObject,
        &kvq::view::WaveformView::staticMetaObject,       &kvq::firmware::ThreadDownload::staticMetaObject,
        &kvq::SessionController::staticMetaObject,        &kvq::ThreadRead::staticMetaObject,
        &kvq::files::ThreadWork::staticMetaObject,        &kvq::usb::ConnectDevice::staticMetaObject,
        &kvq::FramelessWindow::staticMetaObject,          &kvq::UpdateHost::staticMetaObject,
        &kvq::view::MessageLane::staticMetaObject,
    };
    const QDomNodeList contexts = doc.elementsByTagName(QStringLiteral("context"));
    for (const QMetaObject* meta : classes) {
        int texts = 0;
        for (int i = 0; i < contexts.size(); ++i) {
            const QDomElement context = contexts.at(i).toElement();
            if (context.firstChildElement(QStringLiteral("name")).text() != QLatin1String(meta->className()))
                continue;
            for (QDomElement m = context.firstChildElement(QStringLiteral("message")); !m.isNull();
                 m = m.nextSiblingElement(QStringLiteral("message")), ++texts) {
                const QByteArray source = m.firstChildElement(QStringLiteral("source")).text().toUtf8();
                EXPECT_EQ(meta->tr(source.constData(), nullptr),
                          m.firstChildElement(QStringLiteral("translation")).text())
                    << meta->className();
            }
        }
        EXPECT_GT(texts, 0) << meta->className() << " has no texts under its own name";
    }
    QCoreApplication::removeTranslator(&translator);
}
