/*
 * Tests CloneLocations, which turns repository names into stored clone paths under a "Zorvik"
 * folder inside a documents folder supplied by an asynchronous callback, and resolves stored paths
 * back to absolute ones. locationsIn injects a fixed documents folder as a ready future. The tests
 * check folder-name sanitising, numeric suffixes that avoid existing entries, stored paths that
 * are relative when inside the default root and absolute elsewhere, rejection of paths that escape
 * the documents folder, and failures of the documents lookup reaching the caller.
 */
#include "core/async/worker.h"
#include "core/platform/platform_errors.h"
#include "core/storage/clone_locations.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using namespace zorvik;
using test::TempDir;

namespace {

// The callback returns an already finished future, so every operation sees the documents folder
// without waiting.
CloneLocations locationsIn(const QString& documents) {
    return CloneLocations([documents] { return readyFuture(documents); });
}

}  // namespace

TEST(CloneLocations, SanitizeFolderName) {
    // Reserved and control characters become '_', trailing dots and spaces are trimmed, and an
    // empty or dots-only result becomes "repository". Separators are replaced too, so "../../etc"
    // cannot climb out.
    const std::vector<std::pair<QString, QString>> table = {
        {QStringLiteral("my:repo?"), QStringLiteral("my_repo_")},
        {QStringLiteral("name. . ."), QStringLiteral("name")},
        {QStringLiteral("..."), QStringLiteral("repository")},
        {QStringLiteral("a\tb"), QStringLiteral("a_b")},
        {QString(), QStringLiteral("repository")},
        {QStringLiteral("."), QStringLiteral("repository")},
        {QStringLiteral(".."), QStringLiteral("repository")},
        {QStringLiteral("  spaced  "), QStringLiteral("spaced")},
        {QStringLiteral("<>:\"/\\|?*"), QStringLiteral("_________")},
        {QStringLiteral("../../etc"), QStringLiteral(".._.._etc")},
        {QStringLiteral("ünïcödé-repo"), QStringLiteral("ünïcödé-repo")},
        {QString(QChar(0x1F)) + QStringLiteral("x") + QChar(0), QStringLiteral("_x_")},
    };
    for (const auto& [input, expected] : table) {
        EXPECT_EQ(CloneLocations::sanitizeFolderName(input), expected) << input.toStdString();
    }
}

TEST(CloneLocations, UniqueStoredPathInTheDefaultFolder) {
    TempDir documents;
    const auto locations = locationsIn(documents.path());
    // The default root is the "Zorvik" folder directly inside the documents folder.
    const QString root = documents.file(QStringLiteral("Zorvik"));
    EXPECT_EQ(test::await(locations.defaultRoot()), root);

    struct Row {
        const char* name;
        std::vector<QString> folders;
        std::vector<QString> files;
        QString repo;
        QString expected;
    };
    const std::vector<Row> rows = {
        {"nothing there (no clone folder yet)", {}, {}, QStringLiteral("demo"), QStringLiteral("Zorvik/demo")},
        {"demo and demo-2 taken", {QStringLiteral("demo"), QStringLiteral("demo-2")}, {}, QStringLiteral("demo"),
         QStringLiteral("Zorvik/demo-3")},
        {"a file named demo", {}, {QStringLiteral("demo")}, QStringLiteral("demo"), QStringLiteral("Zorvik/demo-2")},
        {"sanitised name", {}, {}, QStringLiteral("my:repo?"), QStringLiteral("Zorvik/my_repo_")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The root is cleared before each row so that the entries of earlier rows do not count as
        // taken.
        QDir(root).removeRecursively();
        for (const QString& f : row.folders) QDir().mkpath(root + u'/' + f);
        for (const QString& f : row.files) {
            QDir().mkpath(root);
            QFile file(root + u'/' + f);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        // The result is relative to the documents folder; when names are taken the suffix starts
        // at -2 and counts up, so demo and demo-2 give demo-3.
        EXPECT_EQ(test::await(locations.uniqueStoredPath(row.repo)), row.expected);
        // The same root given explicitly still yields the relative form.
        EXPECT_EQ(test::await(locations.uniqueStoredPath(row.repo, root + u'/')), row.expected);
    }

    // A dangling link takes its name as well.
    QDir(root).removeRecursively();
    QDir().mkpath(root);
    // The link's target does not exist, yet the name is still treated as taken and demo-2 is
    // chosen.
    ASSERT_TRUE(QFile::link(documents.file(QStringLiteral("gone")), root + QStringLiteral("/demo")));
    EXPECT_EQ(test::await(locations.uniqueStoredPath(QStringLiteral("demo"))), QStringLiteral("Zorvik/demo-2"));
}

TEST(CloneLocations, UniqueStoredPathElsewhereIsAbsolute) {
    TempDir documents;
    TempDir elsewhere;
    const auto locations = locationsIn(documents.path());
    QDir().mkpath(elsewhere.file(QStringLiteral("demo")));
    // A root outside the default folder gives an absolute stored path, here with the -2 suffix
    // because demo already exists there.
    EXPECT_EQ(test::await(locations.uniqueStoredPath(QStringLiteral("demo"), elsewhere.path())),
              elsewhere.file(QStringLiteral("demo-2")));
    // A root with "." and ".." parts gives a clean stored path, the same with a
    // folder named on the way that does not exist.
    EXPECT_EQ(test::await(locations.uniqueStoredPath(QStringLiteral("demo"),
                                                     elsewhere.path() + QStringLiteral("/gone/../x/./"))),
              elsewhere.file(QStringLiteral("x/demo")));
    // The root normalises to documents/Zorvik, so the stored form is the relative "Zorvik/demo".
    EXPECT_EQ(test::await(locations.uniqueStoredPath(QStringLiteral("demo"),
                                                     documents.path() + QStringLiteral("/a/../Zorvik"))),
              QStringLiteral("Zorvik/demo"));
    // Letter case names another folder on this platform's file systems.
    const QString otherCase = documents.file(QStringLiteral("zorvik"));
    EXPECT_EQ(test::await(locations.uniqueStoredPath(QStringLiteral("demo"), otherCase)),
              otherCase + QStringLiteral("/demo"));
    // A link to the default folder is the default folder.
    QDir().mkpath(documents.file(QStringLiteral("Zorvik")));
    // The link is followed, so a root reached through it counts as the default folder and yields
    // the relative form.
    ASSERT_TRUE(QFile::link(documents.file(QStringLiteral("Zorvik")), elsewhere.file(QStringLiteral("link"))));
    EXPECT_EQ(test::await(locations.uniqueStoredPath(QStringLiteral("demo"), elsewhere.file(QStringLiteral("link")))),
              QStringLiteral("Zorvik/demo"));
}

TEST(CloneLocations, Resolve) {
    TempDir documents;
    const auto locations = locationsIn(documents.path());
    EXPECT_EQ(test::await(locations.resolve(QStringLiteral("Zorvik/demo"))),
              documents.path() + QStringLiteral("/Zorvik/demo"));
    // An absolute stored path is returned unchanged.
    EXPECT_EQ(test::await(locations.resolve(QStringLiteral("/srv/git/demo"))), QStringLiteral("/srv/git/demo"));
    for (const QString& escaping : {QStringLiteral("../outside"), QStringLiteral("Zorvik/../../etc"),
                                    QStringLiteral("Zorvik/..")}) {
        // Any relative path that would end outside the documents folder, even by climbing back to
        // it, fails with ArgumentException.
        EXPECT_THROW(test::await(locations.resolve(escaping)), ArgumentException) << escaping.toStdString();
    }
}

TEST(CloneLocations, MissingDocumentsFolderReachesTheCaller) {
    CloneLocations locations([] {
        return failedFuture<QString>(std::make_exception_ptr(std::runtime_error("no documents")));
    });
    // Every operation that needs the documents folder fails with the lookup's own exception.
    EXPECT_THROW(test::await(locations.resolve(QStringLiteral("Zorvik/demo"))), std::runtime_error);
    EXPECT_THROW(test::await(locations.uniqueStoredPath(QStringLiteral("demo"))), std::runtime_error);
    EXPECT_THROW(test::await(locations.defaultRoot()), std::runtime_error);
    // An absolute path needs no documents folder.
    EXPECT_EQ(test::await(locations.resolve(QStringLiteral("/abs"))), QStringLiteral("/abs"));
}
