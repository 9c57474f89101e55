/*
 * Checks that FolderChooser opens its dialog at the stored folder, or at the nearest existing
 * folder above it, and that it reports the folder the user accepted. Each test builds a fresh
 * temporary tree holding AutoSave/Data.
 */
#include "app/folderchooser.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using kvq::FolderChooser;

namespace {

struct Tree {
    QTemporaryDir dir;
    QString root() const { return dir.path(); }
    QString path(const QString& relative) const { return dir.path() + QLatin1Char('/') + relative; }
    // The temporary directory is removed with the Tree, so every test starts from the same two
    // folders.
    Tree() { QDir(dir.path()).mkpath(QStringLiteral("AutoSave/Data")); }
};

} // namespace

TEST(FolderChooser, OpensAtTheStoredFolderOrTheNearestLeft)
{
    Tree tree;
    struct Case {
        QString stored;
        QString opens;
    };
    // A trailing slash is dropped, missing subfolders fall back to the deepest folder that exists,
    // and an empty or relative path opens the home folder.
    const Case cases[] = {
        {tree.path("AutoSave"), tree.path("AutoSave")},
        {tree.path("AutoSave/"), tree.path("AutoSave")},
        {tree.path("AutoSave/gone/deeper"), tree.path("AutoSave")},
        {QString(), QDir::homePath()},
        {QStringLiteral("relative/path"), QDir::homePath()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FolderChooser::startFolder(c.stored).toStdString(), c.opens.toStdString());
        FolderChooser chooser;
        chooser.open(QStringLiteral("t"), c.stored);
        ASSERT_NE(chooser.dialog(), nullptr);
        // cleanPath makes the dialog's path comparable with the expected one, which has no
        // trailing slash.
        EXPECT_EQ(QDir::cleanPath(chooser.dialog()->directory().absolutePath()), c.opens)
            << c.stored.toStdString();
        EXPECT_TRUE(chooser.dialog()->isVisible());
        // Rejecting closes each dialog before the next case opens its own.
        chooser.dialog()->reject();
    }
}

// What the user picked in the list or typed is reported, not the folder the
// dialog was showing.
TEST(FolderChooser, ReportsTheChosenFolder)
{
    Tree tree;
    struct Case {
        const char* name;
        QString select; // empty: accepted without a selection
        QString reported;
    };
    // A typed name is taken relative to the folder the dialog shows, so Data resolves under
    // AutoSave; accepting with nothing selected reports the open folder itself.
    const Case cases[] = {
        {"picked in the list", tree.path("AutoSave/Data"), tree.path("AutoSave/Data")},
        {"typed", QStringLiteral("Data"), tree.path("AutoSave/Data")},
        {"nothing picked", QString(), tree.path("AutoSave")},
    };
    for (const Case& c : cases) {
        FolderChooser chooser;
        QSignalSpy chosen(&chooser, &FolderChooser::chosen);
        chooser.open(QStringLiteral("t"), tree.path("AutoSave"));
        QFileDialog* dialog = chooser.dialog();
        ASSERT_NE(dialog, nullptr);
        if (!c.select.isEmpty())
            dialog->selectFile(c.select);
        // The cast calls accept through QDialog's public interface; the call is virtual, so the
        // file dialog's own accept runs.
        static_cast<QDialog*>(dialog)->accept(); // as its accept button does
        ASSERT_EQ(chosen.count(), 1) << c.name;
        EXPECT_EQ(chosen.at(0).at(0).toString().toStdString(), c.reported.toStdString()) << c.name;
    }
}

// Widgets need an application of their own kind.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // When the environment names no platform, the tests run offscreen, so no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
