// Filter drivers seen from the workspace page, on repositories made with the git
// program and the real engine: a local operation held by a driver that hangs offers
// Cancel after a moment, and Cancel ends the driver's whole process group and the
// operation, leaving what git sees as it was; closing the page ends such a driver
// too, also one of the page's own status refresh. A driver that fails without being
// required leaves what git leaves and is told to the user, one notice per driver.

#include "core/async/guarded.h"
#include "core/ui/transfer_status.h"
#include "workspace_fixture.h"

#include <QCoroFuture>
#include <QDirIterator>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QProcess>
#include <QToolButton>

#include <functional>
#include <map>

namespace zorvik {
namespace {

using namespace test;
using namespace Qt::Literals::StringLiterals;
using State = RepoDetailPageState;

// The processes of the group `group` that still run (a zombie has ended; this
// container's first process may not reap orphans).
QList<qint64> runningInGroup(qint64 group) {
    QList<qint64> found;
    QDirIterator it(u"/proc"_s, QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString dir = it.next();
        bool numeric = false;
        const qint64 pid = QFileInfo(dir).fileName().toLongLong(&numeric);
        if (!numeric) continue;
        QFile stat(dir + u"/stat"_s);
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray text = stat.readAll();
        const qsizetype close = text.lastIndexOf(')');
        if (close < 0) continue;
        // After the name: state, parent, group.
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (fields.size() < 3 || fields[0] == "Z") continue;
        if (fields[2].toLongLong() == group) found << pid;
    }
    return found;
}

// What git sees: the index, the status and every file outside .git.
struct Seen {
    QString staged;
    QString status;
    std::map<QString, QByteArray> files;
    bool operator==(const Seen&) const = default;
};

Seen seenBy(const GitRepo& repo) {
    Seen seen{repo.git({u"ls-files"_s, u"-s"_s}), repo.git({u"status"_s, u"--porcelain"_s}), {}};
    QDirIterator it(repo.path(), QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(repo.path()).relativeFilePath(path);
        if (relative.startsWith(u".git/"_s)) continue;
        seen.files[relative] = repo.read(relative);
    }
    return seen;
}

void PrintTo(const Seen& seen, std::ostream* os) {
    *os << "staged:\n" << seen.staged.toStdString() << "\nstatus:\n" << seen.status.toStdString() << "\nfiles:";
    for (const auto& [path, bytes] : seen.files) *os << "\n  " << path.toStdString() << ": " << bytes.toStdString();
}

class WorkspaceFilterDrivers : public ::testing::Test {
public:
    WorkspaceHarness h;
    GitRepo repo;
    TempDir tools;
    QString pids = tools.file(u"pids"_s);

    void SetUp() override {
        repo.commitFile(u".gitattributes"_s, "*.sec filter=crypt\n", u"attributes"_s);
        repo.commitFile(u"a.sec"_s, "main\n", u"main"_s);
        repo.git({u"switch"_s, u"-qc"_s, u"topic"_s});
        repo.commitFile(u"a.sec"_s, "topic\n", u"topic"_s);
        repo.git({u"switch"_s, u"-q"_s, u"main"_s});
    }

    State& st() { return h.state(); }
    // The page anew, with the repository's status as it is now (the container keeps
    // the one of the page before).
    void open() {
        h.open(WorkspaceHarness::entryFor(u"https://example.invalid/app.git"_s), repo.path());
        const int builds = st().builds();
        st()._invalidateStatus();
        waitUntil([&] { return st().builds() > builds && st().status() && !st().statusReloadWaiting(); });
    }
    void configure(const char* key, const QString& command) {
        repo.git({u"config"_s, u"filter.crypt."_s + QString::fromLatin1(key), command});
    }
    // A driver that notes its process group (its shell's number) and waits ten minutes.
    QString hanging() const { return u"echo $$ >>'"_s + pids + u"'; sleep 600; cat"_s; }
    qint64 driverGroup() const {
        QFile file(pids);
        if (!file.open(QIODevice::ReadOnly)) return 0;
        return file.readLine().trimmed().toLongLong();
    }
    bool waitForDriver() const {
        return waitUntil([&] { return driverGroup() > 0; }, 120000);
    }
    // The change once the page's status shows it (a page opened anew on the same
    // repository starts with the status it had before).
    FileChange change(const QString& path, bool staged) const {
        std::optional<FileChange> found;
        waitUntil([&] {
            const RepoStatus* status = h.page->state()->status();
            for (const FileChange& c : status ? status->changes : QList<FileChange>{}) {
                if (c.path == path && c.staged == staged) found = c;
            }
            return found.has_value();
        });
        if (!found) ADD_FAILURE() << "no change " << path.toStdString();
        return found.value_or(FileChange{});
    }
    // Confirms the discard dialog of the operation `name` asks it.
    static void answerDiscard(const char* name) {
        if (!QByteArray(name).startsWith("discard")) return;
        QDialog* dialog = waitForDialog(u"discardDialog"_s);
        ASSERT_NE(dialog, nullptr);
        click(dialog, u"discardConfirm"_s);
    }
    // The Cancel the page shows for the running operation.
    QToolButton* shownCancel() const {
        for (auto* button : h.page->findChildren<QToolButton*>(u"transferCancel"_s)) {
            if (button->isVisible()) return button;
        }
        return nullptr;
    }
};

struct Operation {
    const char* name;
    const char* driver;  // "clean" or "smudge"
    // Prepares the working tree before the page opens.
    std::function<void(const GitRepo&)> prepare;
    std::function<QCoro::Task<>(State&, WorkspaceFilterDrivers&)> start;
};

const std::vector<Operation>& operations() {
    static const std::vector<Operation> all = {
        {"stage", "clean", [](const GitRepo& r) { r.write(u"a.sec"_s, "changed\n"); },
         [](State& st, WorkspaceFilterDrivers& t) { return st._stage(t.change(u"a.sec"_s, false)); }},
        {"discard", "smudge", [](const GitRepo& r) { r.write(u"a.sec"_s, "changed\n"); },
         [](State& st, WorkspaceFilterDrivers& t) { return st._discard({t.change(u"a.sec"_s, false)}); }},
        {"switch", "smudge", [](const GitRepo&) {},
         [](State& st, WorkspaceFilterDrivers&) { return st._checkout({u"topic"_s, RefKind::localBranch}); }},
    };
    return all;
}

// Cancel, shown once a local operation has run for a moment, ends the hanging
// driver with every process of its group and ends the operation as cancelled: no
// lock, the index, the status and every file as git saw them before, and the page
// takes the next operation.
TEST_F(WorkspaceFilterDrivers, CancelEndsAHangingDriverAndItsOperation) {
    for (const Operation& op : operations()) {
        SCOPED_TRACE(op.name);
        repo.git({u"reset"_s, u"-q"_s, u"--hard"_s, u"main"_s});
        repo.git({u"switch"_s, u"-q"_s, u"main"_s});
        QFile::remove(pids);
        op.prepare(repo);
        const Seen before = seenBy(repo);
        open();
        configure(op.driver, hanging());
        const qsizetype logged = h.log().size();

        runDetached(op.start(st(), *this), op.name);
        answerDiscard(op.name);
        ASSERT_TRUE(waitForDriver());
        ASSERT_TRUE(waitUntil([&] { return shownCancel() != nullptr; }, 60000));
        EXPECT_TRUE(st().busy);
        EXPECT_TRUE(st().localCancel);
        QTest::mouseClick(shownCancel(), Qt::LeftButton);

        ASSERT_TRUE(h.waitIdle());
        ASSERT_TRUE(h.waitForLog(int(logged) + 1));
        EXPECT_EQ(h.log().first().text, u"Cancelled."_s);
        EXPECT_TRUE(waitUntil([&] { return runningInGroup(driverGroup()).isEmpty(); }, 60000))
            << runningInGroup(driverGroup()).size() << " processes of the driver left";
        // The page's own refresh after the cancel may hold the lock for a moment;
        // a lock the operation left would stay.
        EXPECT_TRUE(waitUntil([&] { return !QFile::exists(repo.file(u".git/index.lock"_s)); }, 10000));
        repo.git({u"config"_s, u"--unset"_s, u"filter.crypt."_s + QString::fromLatin1(op.driver)});
        // A checkout stopped in a driver ends whole: every file as it was, none
        // removed (git interrupted there leaves the file it was replacing gone).
        EXPECT_EQ(seenBy(repo), before);
        EXPECT_EQ(repo.git({u"branch"_s, u"--show-current"_s}), u"main"_s);
        EXPECT_FALSE(st().cancelToken);
        // The page hides its Cancel when it next builds.
        EXPECT_TRUE(waitUntil([&] { return shownCancel() == nullptr; }));

        // The page takes the next operation.
        runDetached(st()._run(u"stage"_s,
                              [](std::shared_ptr<GitService> git, QString path) -> QCoro::Task<std::optional<QString>> {
                                  QFuture<void> staging = git->stage(path, {u".gitattributes"_s});
                                  co_await staging;
                                  co_return std::nullopt;
                              }),
                     "next");
        ASSERT_TRUE(h.waitIdle());
        ASSERT_TRUE(h.close());
    }
}

// Closing the page ends a driver that its operation or its own status refresh (a
// file whose stat changed goes through the clean driver) waits on.
TEST_F(WorkspaceFilterDrivers, ClosingThePageEndsItsHangingDriver) {
    const struct {
        const char* name;
        std::function<void(const GitRepo&)> prepare;
        std::function<void(WorkspaceFilterDrivers&)> start;
    } cases[] = {
        {"stage", [](const GitRepo&) {},
         [](WorkspaceFilterDrivers& t) { runDetached(t.st()._stage(t.change(u"a.sec"_s, false)), "stage"); }},
        {"status refresh",
         [](const GitRepo& r) {
             // As long as the staged content and written later: only its content tells.
             r.write(u"b.sec"_s, "same length\n");
             r.git({u"add"_s, u"b.sec"_s});
             QTest::qWait(1100);
             r.write(u"b.sec"_s, "same lengtH\n");
         },
         [](WorkspaceFilterDrivers& t) { t.st()._invalidateStatus(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        repo.git({u"reset"_s, u"-q"_s, u"--hard"_s, u"main"_s});
        QFile::remove(pids);
        repo.write(u"a.sec"_s, "changed\n");
        c.prepare(repo);
        open();
        configure("clean", hanging());
        c.start(*this);
        ASSERT_TRUE(waitForDriver());
        ASSERT_TRUE(h.close());
        EXPECT_TRUE(waitUntil([&] { return runningInGroup(driverGroup()).isEmpty(); }, 60000))
            << runningInGroup(driverGroup()).size() << " processes of the driver left";
        EXPECT_TRUE(waitUntil([&] { return !QFile::exists(repo.file(u".git/index.lock"_s)); }, 60000));
        repo.git({u"config"_s, u"--unset"_s, u"filter.crypt.clean"_s});
        EXPECT_EQ(repo.git({u"diff"_s, u"--cached"_s, u"--name-only"_s}), c.name == std::string("stage") ? QString() : u"b.sec"_s);
    }
}

// A driver that fails without being required: the operation succeeds with what git
// leaves, and the notice names the driver and the file; many files of one driver
// make one notice with their count and the first of them.
TEST_F(WorkspaceFilterDrivers, NotRequiredFailureIsToldAfterTheOperation) {
    QStringList many;
    for (int i = 0; i < 9; ++i) many << u"m%1.sec"_s.arg(i);
    const struct {
        const char* name;
        const char* driver;
        std::function<void(const GitRepo&)> prepare;
        std::function<QCoro::Task<>(State&, WorkspaceFilterDrivers&)> start;
        std::function<void(const GitRepo&)> gitDoes;
        QStringList told;  // in the notice besides the driver
    } cases[] = {
        {"stage", "clean", [](const GitRepo& r) { r.write(u"a.sec"_s, "changed\n"); },
         [](State& st, WorkspaceFilterDrivers& t) { return st._stage(t.change(u"a.sec"_s, false)); },
         [](const GitRepo& r) { r.git({u"add"_s, u"a.sec"_s}); }, {u"a.sec"_s}},
        {"discard", "smudge", [](const GitRepo& r) { r.write(u"a.sec"_s, "changed\n"); },
         [](State& st, WorkspaceFilterDrivers& t) { return st._discard({t.change(u"a.sec"_s, false)}); },
         [](const GitRepo& r) { r.git({u"checkout"_s, u"--"_s, u"a.sec"_s}); }, {u"a.sec"_s}},
        {"switch", "smudge", [](const GitRepo&) {},
         [](State& st, WorkspaceFilterDrivers&) { return st._checkout({u"topic"_s, RefKind::localBranch}); },
         [](const GitRepo& r) { r.git({u"switch"_s, u"-q"_s, u"topic"_s}); }, {u"a.sec"_s}},
        {"stage many", "clean",
         [many](const GitRepo& r) {
             for (const QString& f : many) r.write(f, "new\n");
         },
         [many](State& st, WorkspaceFilterDrivers&) {
             return st._run(u"stage"_s, [many](std::shared_ptr<GitService> git, QString path)
                                          -> QCoro::Task<std::optional<QString>> {
                 QFuture<void> staging = git->stage(path, many);
                 co_await staging;
                 co_return std::nullopt;
             });
         },
         [many](const GitRepo& r) { r.git(QStringList{u"add"_s, u"--"_s} + many); },
         {u"9 files"_s, u"m0.sec, m1.sec, m2.sec, m3.sec, m4.sec, …"_s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        repo.git({u"reset"_s, u"-q"_s, u"--hard"_s, u"main"_s});
        repo.git({u"switch"_s, u"-q"_s, u"main"_s});
        repo.git({u"clean"_s, u"-qfd"_s});
        c.prepare(repo);
        // Nothing racily clean: only what the operation converts meets the driver.
        QProcess::execute(u"touch"_s, {u"-d"_s, u"-1 hour"_s, repo.file(u"a.sec"_s), repo.file(u".gitattributes"_s)});
        repo.git({u"update-index"_s, u"-q"_s, u"--refresh"_s});
        open();
        configure(c.driver, u"false"_s);
        Twin twin(repo);
        c.gitDoes(twin.repo);
        const qsizetype logged = h.log().size();

        runDetached(c.start(st(), *this), c.name);
        answerDiscard(c.name);
        ASSERT_TRUE(h.waitIdle());
        ASSERT_TRUE(h.waitForLog(int(logged) + 1));
        EXPECT_EQ(h.log().size(), logged + 1) << "one notice";
        const QString told = h.log().first().text;
        EXPECT_TRUE(told.contains(u"crypt"_s)) << told.toStdString();
        for (const QString& part : c.told) EXPECT_TRUE(told.contains(part)) << told.toStdString();
        for (const GitRepo* r : {&repo, &twin.repo}) {
            r->git({u"config"_s, u"--unset"_s, u"filter.crypt."_s + QString::fromLatin1(c.driver)});
        }
        EXPECT_EQ(seenBy(repo), seenBy(twin.repo));
        ASSERT_TRUE(h.close());
    }
}

}  // namespace
}  // namespace zorvik
