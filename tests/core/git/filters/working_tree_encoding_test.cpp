// "working-tree-encoding", with the git program as the oracle: a clone from a git
// daemon writes the bytes git's clone writes, an edit in that encoding is seen,
// staged and committed as git stores it (in UTF-8), a later checkout writes what
// git's writes; a file that does not convert is refused as git refuses it.
#include "core/git/git_errors.h"
#include "core/git/libgit2_git_service.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"
#include "support/loopback_servers.h"
#include "support/operation_error.h"
#include "support/qt_printers.h"
#include "working_tree_view.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStringEncoder>

#include <map>

using namespace zorvik;
using namespace Qt::Literals::StringLiterals;
using test::GitRepo;
using test::TempDir;
using test::await;

namespace {

const Libgit2GitService engine;
const GitService& service = engine;

using test::porcelain;
using test::unstaged;
using test::worktreeOf;

template <typename T>
QString failureOf(QFuture<T> future) {
    try {
        await(std::move(future));
    } catch (const GitOperationException& e) {
        return e.message();
    } catch (const LibGit2Exception& e) {
        return e.message();
    }
    ADD_FAILURE() << "the operation succeeded";
    return {};
}

struct EncodingCase {
    const char* attribute;  // the value of working-tree-encoding
    QStringConverter::Encoding encoding;
    bool bom;  // a byte order mark written by the test's own edit
};

QByteArray encoded(const EncodingCase& c, const QString& text) {
    QStringEncoder encoder(c.encoding, c.bom ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
    return encoder.encode(text);
}

const QString kFirst = u"Grüße aus dem Café\nzweite Zeile\n"_s;
const QString kSecond = u"noch eine Datei: àéîõü\n"_s;
const QString kEdited = u"Grüße aus dem Café\nzweite Zeile\ndritte Zeile, geändert\n"_s;

}  // namespace

// Clone, edit, stage, commit and a hard reset, each beside git doing the same.
TEST(WorkingTreeEncoding, RoundTripLikeGit) {
    const std::vector<EncodingCase> cases = {
        {"UTF-16LE-BOM", QStringConverter::Utf16LE, true},
        {"UTF-16", QStringConverter::Utf16LE, true},
        {"ISO-8859-1", QStringConverter::Latin1, false},
    };
    for (const EncodingCase& c : cases) {
        SCOPED_TRACE(c.attribute);
        const TempDir root;
        // The store holds UTF-8: the files go in before the rule that names the
        // encoding.
        GitRepo origin(root.file(u"origin"_s));
        origin.write(u"a.txt"_s, kFirst.toUtf8());
        origin.write(u"sub/b.txt"_s, kSecond.toUtf8());
        origin.write(u"plain.md"_s, "not converted\n");
        origin.git({u"add"_s, u"."_s});
        origin.git({u"commit"_s, u"-qm"_s, u"files"_s});
        origin.commitFile(u".gitattributes"_s,
                          "*.txt working-tree-encoding=" + QByteArray(c.attribute) + "\n");
        const test::GitDaemon daemon(root.path());
        ASSERT_TRUE(daemon.isRunning());
        const QString url = daemon.url(u"origin"_s);

        const GitRepo theirs(root.file(u"theirs"_s), false);
        origin.git({u"clone"_s, u"-q"_s, url, theirs.path()});
        await(service.clone(nullptr, root.file(u"ours"_s), url));
        const GitRepo ours(root.file(u"ours"_s), false);
        EXPECT_EQ(worktreeOf(ours), worktreeOf(theirs));
        EXPECT_NE(ours.read(u"a.txt"_s), kFirst.toUtf8());
        EXPECT_EQ(ours.git({u"ls-files"_s, u"-s"_s}), theirs.git({u"ls-files"_s, u"-s"_s}));
        EXPECT_EQ(porcelain(ours), QString());
        EXPECT_EQ(unstaged(await(service.status(ours.path()))), QStringList());

        for (const GitRepo* repo : {&ours, &theirs}) repo->write(u"a.txt"_s, encoded(c, kEdited));
        EXPECT_EQ(unstaged(await(service.status(ours.path()))), QStringList{u"a.txt"_s});
        await(service.stage(ours.path(), {u"a.txt"_s}));
        theirs.git({u"add"_s, u"a.txt"_s});
        EXPECT_EQ(ours.git({u"ls-files"_s, u"-s"_s}), theirs.git({u"ls-files"_s, u"-s"_s}));
        EXPECT_EQ(porcelain(ours), porcelain(theirs));
        await(service.commit(ours.path(), u"a@example.com"_s, u"A"_s, u"edit"_s));
        theirs.git({u"commit"_s, u"-qm"_s, u"edit"_s});
        EXPECT_EQ(ours.revParse(u"HEAD^{tree}"_s), theirs.revParse(u"HEAD^{tree}"_s));
        // The fixture's git() leaves out the last line end.
        EXPECT_EQ(ours.git({u"cat-file"_s, u"blob"_s, u"HEAD:a.txt"_s}) + u'\n', kEdited);
        EXPECT_EQ(porcelain(ours), QString());

        await(service.resetTo(ours.path(), ours.revParse(u"HEAD~1"_s), ResetMode::hard));
        theirs.git({u"reset"_s, u"-q"_s, u"--hard"_s, u"HEAD~1"_s});
        EXPECT_EQ(worktreeOf(ours), worktreeOf(theirs));
        EXPECT_EQ(porcelain(ours), QString());
        EXPECT_EQ(unstaged(await(service.status(ours.path()))), QStringList());
    }
}

// A file that does not convert into the store is refused with git's words, and
// nothing is staged.
TEST(WorkingTreeEncoding, StageRefusesWhatGitRefuses) {
    struct Case {
        const char* name;
        QByteArray attributes;
        QByteArray content;
    };
    const std::vector<Case> cases = {
        {"UTF-16 without a byte order mark", "*.txt working-tree-encoding=UTF-16\n", QByteArray("a\0b\0", 4)},
        {"UTF-16LE with a byte order mark", "*.txt working-tree-encoding=UTF-16LE\n", QByteArray("\xff\xfe" "a\0", 4)},
        {"UTF-32BE with a byte order mark", "*.txt working-tree-encoding=UTF-32BE\n",
         QByteArray("\0\0\xfe\xff\0\0\0a", 8)},
        {"bytes that are no UTF-16LE", "*.txt working-tree-encoding=UTF-16LE\n", QByteArray("a\0b", 3)},
        {"bytes that are no UTF-8", "*.txt working-tree-encoding=UTF-16LE\n", QByteArray("a\0\x00\xd8", 4)},
        {"an encoding nobody knows", "*.txt working-tree-encoding=NO-SUCH-ENCODING\n", "text\n"},
        {"set without a value", "*.txt working-tree-encoding\n", "text\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo repo;
        repo.commitFile(u".gitattributes"_s, c.attributes);
        repo.write(u"a.txt"_s, c.content);
        const GitRepo twin = repo.copy();
        const auto byGit = twin.tryGit({u"add"_s, u"a.txt"_s});
        ASSERT_NE(byGit.exitCode, 0);
        QString words;
        for (const QString& line : byGit.err.split(u'\n')) {
            if (line.startsWith(u"fatal: "_s)) words = line.mid(7);
        }
        ASSERT_FALSE(words.isEmpty()) << byGit.err.toStdString();
        const QString error = failureOf(service.stage(repo.path(), {u"a.txt"_s}));
        EXPECT_TRUE(error.contains(words)) << error.toStdString() << " / " << words.toStdString();
        EXPECT_EQ(repo.git({u"ls-files"_s, u"-s"_s}), twin.git({u"ls-files"_s, u"-s"_s}));
    }
}
