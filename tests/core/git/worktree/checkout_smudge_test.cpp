// A checkout of some paths from the index through libgit2 with their entries
// smudged first: a file that differs from its entry is written back even when its
// time and size are the entry's, as git writes it, and an entry the checkout leaves
// alone keeps its stat data. git's `git checkout -- <paths>` on a copy of the same
// fixture is the oracle.
#include "core/git/commit_support.h"
#include "core/git/libgit2_support.h"
#include "core/git/worktree/checkout_smudge.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include <filesystem>
#include <functional>

using namespace zorvik;
using namespace zorvik::git;
using test::GitRepo;
using test::Twin;

namespace {

QString s(const char* text) { return QString::fromUtf8(text); }

// Long before the index is written: entries with this time are not racily clean.
constexpr const char* kRecorded = "2021-03-04 05:06:07.123456789";

std::string linkTarget(const QString& file) {
    std::error_code ec;
    return std::filesystem::read_symlink(QFile::encodeName(file).toStdString(), ec).string();
}

void run(const QString& program, const QStringList& args) {
    ASSERT_EQ(QProcess::execute(program, args), 0) << program.toStdString() << ' ' << args.join(u' ').toStdString();
}

QString gitView(const GitRepo& repo) {
    return repo.git({s("ls-files"), s("-s")}) + u'\n' + repo.git({s("status"), s("--porcelain")}) + u'\n' +
           repo.git({s("diff")});
}

QString recorded(const GitRepo& repo, const QString& path) {
    return repo.git({s("ls-files"), s("--debug"), s("--"), path});
}

void checkOut(const GitRepo& repo, const QStringList& paths) {
    ensureLibgit2();
    const Repository handle = openRepository(repo.path());
    const Index index = repositoryIndex(handle.get());
    std::vector<QByteArray> bytes;
    std::vector<char*> pointers;
    for (const QString& path : paths) bytes.push_back(path.toUtf8());
    for (QByteArray& b : bytes) pointers.push_back(b.data());
    git_checkout_options options;
    git_checkout_options_init(&options, GIT_CHECKOUT_OPTIONS_VERSION);
    options.checkout_strategy = GIT_CHECKOUT_FORCE | GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH | GIT_CHECKOUT_DONT_WRITE_INDEX;
    options.paths = {pointers.data(), pointers.size()};
    CheckoutSmudge smudge(index.get(), repo.path() + u'/', paths);
    ASSERT_EQ(git_checkout_index(handle.get(), index.get(), &options), 0);
    smudge.restoreUntouched();
    ASSERT_EQ(git_index_write(index.get()), 0);
}

}  // namespace

TEST(CheckoutSmudge, WritesWhatDiffersAndLeavesTheRest) {
    struct Case {
        const char* name;
        const char* path;
        std::function<void(const GitRepo&)> change;
        bool written;  // whether the engine's checkout writes the file
    };
    const std::vector<Case> cases = {
        {"same size, time put back", "a.txt",
         [](const GitRepo& r) {
             run(s("cp"), {s("-p"), r.file(s("a.txt")), r.file(s(".git/old"))});
             r.write(s("a.txt"), "HELLO ONE\n");
             run(s("touch"), {s("-r"), r.file(s(".git/old")), r.file(s("a.txt"))});
         },
         true},
        {"a link to a target of the same length, time put back", "link",
         [](const GitRepo& r) {
             r.remove(s("link"));
             ASSERT_TRUE(QFile::link(s("b.txt"), r.file(s("link"))));
             run(s("touch"), {s("-h"), s("-d"), s(kRecorded), r.file(s("link"))});
         },
         true},
        {"unchanged", "a.txt", [](const GitRepo&) {}, false},
        {"its time changed, its content not", "a.txt",
         [](const GitRepo& r) { run(s("touch"), {s("-d"), s("2022-01-01 00:00:00"), r.file(s("a.txt"))}); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo repo;
        repo.write(s("a.txt"), "hello one\n");
        repo.write(s("b.txt"), "b\n");
        ASSERT_TRUE(QFile::link(s("a.txt"), repo.file(s("link"))));
        run(s("touch"), {s("-h"), s("-d"), s(kRecorded), repo.file(s("a.txt")),
                         repo.file(s("b.txt")), repo.file(s("link"))});
        repo.git({s("add"), s(".")});
        repo.git({s("commit"), s("-q"), s("-m"), s("base")});
        c.change(repo);
        const QString before = recorded(repo, s(c.path));

        Twin twin(repo);
        checkOut(repo, {s(c.path), s("b.txt")});
        twin.repo.git({s("checkout"), s("--"), s(c.path), s("b.txt")});
        // Before git's status refreshes what it can.
        const QString after = recorded(repo, s(c.path));
        const QString unchanged = recorded(repo, s("b.txt"));
        EXPECT_EQ(after != before, c.written) << before.toStdString() << after.toStdString();
        EXPECT_TRUE(unchanged.contains(s("size: 2\t"))) << unchanged.toStdString();
        EXPECT_EQ(linkTarget(repo.file(s(c.path))), linkTarget(twin.repo.file(s(c.path))));
        EXPECT_EQ(repo.read(s(c.path)), twin.repo.read(s(c.path)));
        EXPECT_EQ(gitView(repo), gitView(twin.repo));
        const auto fsck = repo.tryGit({s("fsck"), s("--strict"), s("--no-progress")});
        EXPECT_EQ(fsck.exitCode, 0) << fsck.out.toStdString() << fsck.err.toStdString();
    }
}
