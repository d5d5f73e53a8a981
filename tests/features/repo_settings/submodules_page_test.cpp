// The submodules page on clones made by the git program (the oracle for states and
// for what an update did), with submodules served by git daemon and sshd on loopback
// and the real engine behind a recorder, driven with QTest in an English window.

#include "core/async/worker.h"
#include "core/git/git_service_provider.h"
#include "core/state/watcher.h"
#include "core/storage/clone_locations.h"
#include "core/ui/material_icons.h"
#include "core/ui/notice_overlay.h"
#include "core/ui/scheme_colors.h"
#include "features/auth_profiles/auth_profile_service.h"
#include "features/messages/message_log.h"
#include "features/repo_settings/submodules_page.h"
#include "features/repositories/repo_providers.h"
#include "features/ssh_keys/ssh_key_providers.h"
#include "features/ssh_keys/ssh_key_service.h"
#include "platform/secure_storage/memory_secure_storage.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"
#include "support/loopback_servers.h"
#include "support/qt_printers.h"
#include "support/recording_git_service.h"
#include "support/silent_server.h"
#include "support/ui_window.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMutex>
#include <QTcpServer>
#include <QTcpSocket>
#include <QToolButton>

namespace zorvik {
namespace {

using namespace test;

// The real engine, recording which submodule paths each update was given.
class PathRecordingGit : public RecordingGitService {
public:
    QFuture<int> updateSubmodules(const QString& path, GitCredentialsPtr credentials,
                                  const std::optional<QStringList>& submodulePaths, CancelTokenPtr cancel,
                                  ProgressCallback progress) const override {
        {
            QMutexLocker lock(&mutex_);
            asked_.append(submodulePaths);
        }
        return RecordingGitService::updateSubmodules(path, std::move(credentials), submodulePaths, std::move(cancel),
                                                     std::move(progress));
    }
    QList<std::optional<QStringList>> asked() const {
        QMutexLocker lock(&mutex_);
        return asked_;
    }

private:
    mutable QMutex mutex_;
    mutable QList<std::optional<QStringList>> asked_;
};

// A repository with `commits` commits of "lib.txt".
GitRepo library(const QString& name, int commits) {
    GitRepo repo;
    for (int i = 1; i <= commits; ++i) repo.commitFile("lib.txt", (name + ' ' + QString::number(i) + '\n').toUtf8());
    return repo;
}

void serve(const GitRepo& repo, const QString& root, const QString& name) {
    runGit(root, {"clone", "-q", "--bare", repo.path(), QDir(root).filePath(name)});
}

// Records submodules from local copies, then points .gitmodules at `url` of each.
void recordSubmodules(const GitRepo& repo, const QList<std::tuple<QString, const GitRepo*, QString>>& subs) {
    for (const auto& [path, source, url] : subs) {
        repo.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", source->path(), path});
    }
    for (const auto& [path, source, url] : subs) {
        repo.git({"config", "-f", ".gitmodules", "submodule." + path + ".url", url});
    }
    repo.git({"add", ".gitmodules"});
    repo.git({"commit", "-q", "-m", "submodules"});
}

// Served by git daemon: a, b, c, d (two commits each, so one can be moved back) and
// mid, which holds inner: "parent.git" records them all.
struct Served {
    TempDir root;
    GitDaemon daemon{root.path()};

    Served() {
        if (!daemon.isRunning()) return;
        GitRepo inner = library("inner", 1);
        serve(inner, root.path(), "inner.git");
        GitRepo mid = library("mid", 2);
        recordSubmodules(mid, {{"inner", &inner, daemon.url("inner.git")}});
        serve(mid, root.path(), "mid.git");
        QList<std::tuple<QString, const GitRepo*, QString>> subs;
        std::vector<std::unique_ptr<GitRepo>> libs;
        for (const QString name : {"a", "b", "c", "d"}) {
            libs.push_back(std::make_unique<GitRepo>(library(name, 2)));
            serve(*libs.back(), root.path(), name + ".git");
            subs.append({name, libs.back().get(), daemon.url(name + ".git")});
        }
        subs.append({"mid", &mid, daemon.url("mid.git")});
        GitRepo parent;
        parent.commitFile("top.txt", "top\n");
        recordSubmodules(parent, subs);
        serve(parent, root.path(), "parent.git");
    }
};

const Served& served() {
    static Served instance;
    return instance;
}

// `git submodule status` of the top level: path -> (prefix, commit).
QMap<QString, std::pair<QChar, QString>> gitSubmoduleStatus(const GitRepo& repo) {
    QMap<QString, std::pair<QChar, QString>> result;
    for (const QString& line : repo.git({"submodule", "status"}).split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.mid(1).split(u' ');
        result[fields.value(1)] = {line.at(0), fields.value(0)};
    }
    return result;
}

class SubmodulesPageTest : public ::testing::Test {
protected:
    TempDir work;
    std::shared_ptr<PathRecordingGit> git = std::make_shared<PathRecordingGit>();
    std::unique_ptr<UiWindow> ui;
    SubmodulesPage* page = nullptr;

    void SetUp() override { ASSERT_TRUE(served().daemon.isRunning()); }

    void start(std::vector<Override> extra = {}) {
        extra.push_back(gitServiceProvider.overrideWithValue(std::shared_ptr<GitService>(git)));
        extra.push_back(cloneLocationsProvider.overrideWithValue(
            std::make_shared<CloneLocations>([folder = work.path()] { return readyFuture(folder); })));
        ui = std::make_unique<UiWindow>(std::move(extra));
    }

    // A clone of the served parent; `recursive` also clones every submodule.
    GitRepo cloneParent(bool recursive) {
        const QString path = work.file(QStringLiteral("clone%1").arg(++clones_));
        QStringList args{"clone", "-q"};
        if (recursive) args << "--recurse-submodules";
        EXPECT_EQ(runGit(work.path(), args << served().daemon.url("parent.git") << path).exitCode, 0);
        return GitRepo(path, false);
    }

    void open(const QString& storedPath, SubmodulesPage::CredentialsCallback credentials = {}) {
        if (!ui) start();
        page = new SubmodulesPage(storedPath, std::move(credentials));
        ui->navigator->push(page);
        ASSERT_TRUE(waitUntil([&] { return !tiles().isEmpty() || label("submodulesNone") || label("submodulesError"); }));
    }

    QList<SubmoduleTile*> tiles() { return page->findChildren<SubmoduleTile*>(); }
    SubmoduleTile* tile(const QString& path) {
        for (SubmoduleTile* t : tiles()) {
            if (t->info().path == path) return t;
        }
        return nullptr;
    }
    QLabel* label(const char* name) { return page->findChild<QLabel*>(QString::fromLatin1(name)); }
    QToolButton* rowButton(const QString& path) {
        SubmoduleTile* t = tile(path);
        return t ? t->findChild<QToolButton*>(QStringLiteral("submoduleUpdate")) : nullptr;
    }
    QToolButton* updateAll() { return page->findChild<QToolButton*>(QStringLiteral("submodulesUpdateAll")); }
    QString stateOf(const QString& path) {
        SubmoduleTile* t = tile(path);
        return t ? t->findChild<QLabel*>(QStringLiteral("submoduleState"))->text() : QString();
    }
    QList<LogEntry> log() { return ui->container.read(messageLogProvider); }
    bool waitForLog(int entries) {
        return waitUntil([&] { return log().size() >= entries; }, 120000);
    }

private:
    int clones_ = 0;
};

// ---- the list -----------------------------------------------------------------------

TEST_F(SubmodulesPageTest, StatesAgreeWithGitWithTheirColoursIdsAndButtons) {
    GitRepo clone = cloneParent(false);
    clone.git({"submodule", "update", "-q", "--init", "--recursive", "b", "c", "d", "mid"});
    // b: moved back and with an untracked file; c: moved back; a: not fetched.
    GitRepo(clone.file("b"), false).git({"checkout", "-q", "HEAD~1"});
    clone.write("b/scratch.txt", "x\n");
    GitRepo(clone.file("c"), false).git({"checkout", "-q", "HEAD~1"});
    open(clone.path());

    const auto status = gitSubmoduleStatus(clone);
    QStringList shown;
    for (SubmoduleTile* t : tiles()) shown << t->info().path;
    EXPECT_EQ(shown, status.keys()) << "sorted by path, like git";

    const QPalette palette = page->palette();
    for (const QString& path : status.keys()) {
        SCOPED_TRACE(path.toStdString());
        const auto [prefix, commit] = status[path];
        const QString recorded = clone.revParse("HEAD:" + path).left(7);
        const bool dirty = prefix != u'-' &&
                           !GitRepo(clone.file(path), false).git({"status", "--porcelain"}).isEmpty();
        QString expected;
        QColor colour;
        if (prefix == u'-') {
            expected = "Not fetched · recorded " + recorded;
            colour = SchemeColors::error(palette);
        } else if (dirty) {
            expected = "Has changes · recorded " + recorded;
            colour = SchemeColors::error(palette);
        } else if (prefix == u'+') {
            expected = "Different commit · recorded " + recorded;
            colour = QColor(0xFF, 0x98, 0x00);
        } else {
            expected = "Up to date · recorded " + recorded;
            colour = QColor(0x4C, 0xAF, 0x50);
        }
        if (prefix == u'+') expected += " · now " + commit.left(7);
        EXPECT_EQ(stateOf(path), expected);
        EXPECT_EQ(tile(path)->findChild<MaterialIconLabel*>(QStringLiteral("submoduleIcon"))->color(), colour);
        EXPECT_EQ(tile(path)->findChild<QLabel*>(QStringLiteral("submodulePath"))->text(), path);
        EXPECT_EQ(tile(path)->findChild<QLabel*>(QStringLiteral("submoduleUrl"))->toolTip(),
                  served().daemon.url(path + ".git"));
        QToolButton* button = rowButton(path);
        EXPECT_EQ(button->toolTip(), prefix == u'-' ? "Fetch" : "Set to the recorded commit");
        EXPECT_EQ(button->isEnabled(), !dirty) << "a row with changes cannot be updated";
    }
    // The four states are all there.
    EXPECT_TRUE(stateOf("a").startsWith("Not fetched"));
    EXPECT_TRUE(stateOf("b").startsWith("Has changes · ")) << "changes win over the moved commit";
    EXPECT_TRUE(stateOf("b").contains(" · now ")) << stateOf("b").toStdString();
    EXPECT_TRUE(stateOf("c").startsWith("Different commit"));
    EXPECT_TRUE(stateOf("mid").startsWith("Up to date"));
}

TEST_F(SubmodulesPageTest, WithoutSubmodulesAndOnAFailureTheBodySaysSo) {
    GitRepo plain;
    plain.commitFile("a.txt", "a\n");
    open(plain.path());
    ASSERT_TRUE(label("submodulesNone"));
    EXPECT_EQ(label("submodulesNone")->text(), "This repository has no submodules");

    ui->navigator->pop();
    open(work.file("missing"));
    ASSERT_TRUE(label("submodulesError"));
    EXPECT_FALSE(label("submodulesError")->text().isEmpty());
    EXPECT_FALSE(label("submodulesError")->text().startsWith("Error: "));
}

// ---- updates ------------------------------------------------------------------------

// What a row or "Fetch and update all" passes, the count it posts, and the list
// afterwards, against the clone as git sees it.
TEST_F(SubmodulesPageTest, UpdatesPassTheirPathsAndPostTheCount) {
    struct Case {
        const char* name;
        bool recursive;
        std::function<void(const GitRepo&)> prepare;
        QString row;  // empty: "Fetch and update all"
        QString message;
    };
    const Case cases[] = {
        {"all current", true, [](const GitRepo&) {}, {}, "Nothing to update"},
        {"one moved, from its row", true,
         [](const GitRepo& clone) { GitRepo(clone.file("c"), false).git({"checkout", "-q", "HEAD~1"}); }, "c",
         "1 submodule updated"},
        {"one not cloned, with one nested inside", false,
         [](const GitRepo& clone) { clone.git({"submodule", "update", "-q", "--init", "a", "b", "c", "d"}); }, {},
         "2 submodules updated"},
        {"a row fetches only its own", false, [](const GitRepo&) {}, "a", "1 submodule updated"},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo clone = cloneParent(c.recursive);
        c.prepare(clone);
        const auto before = gitSubmoduleStatus(clone);
        open(clone.path());
        const int logged = log().size();
        const int asked = git->asked().size();
        if (c.row.isEmpty()) {
            QTest::mouseClick(updateAll(), Qt::LeftButton);
        } else {
            QTest::mouseClick(rowButton(c.row), Qt::LeftButton);
        }
        ASSERT_TRUE(waitForLog(logged + 1));
        EXPECT_EQ(log().first().text, c.message);
        EXPECT_FALSE(log().first().isError);
        ASSERT_EQ(git->asked().size(), asked + 1);
        EXPECT_EQ(git->asked().last(), c.row.isEmpty() ? std::nullopt : std::optional(QStringList{c.row}));

        const auto after = gitSubmoduleStatus(clone);
        for (const QString& path : after.keys()) {
            SCOPED_TRACE(path.toStdString());
            const bool touched = c.row.isEmpty() || path == c.row;
            EXPECT_EQ(after[path].first, touched ? u' ' : before[path].first);
            // The list was read again and shows what the update left.
            const QString expected = after[path].first == u'-' ? "Not fetched" : "Up to date";
            EXPECT_TRUE(waitUntil([&] { return stateOf(path).startsWith(expected); })) << stateOf(path).toStdString();
        }
        EXPECT_FALSE(page->isBusy());
        EXPECT_TRUE(updateAll()->isEnabled());
        ui->navigator->pop();
    }
}

// While an update runs every update button is disabled and the progress strip
// shows; closing the page then posts nothing, yet the list and the status are read
// again when the update ends.
TEST_F(SubmodulesPageTest, ClosingDuringAnUpdatePostsNothingAndStillInvalidates) {
    start();
    GitRepo clone = cloneParent(false);
    open(clone.path());
    QObject owner;
    new Watcher(ui->container, &owner, [&](Watcher& w) {
        w.watch(repoStatusProvider(clone.path()));
        w.watch(repoSubmodulesProvider(clone.path()));
    });
    ASSERT_TRUE(waitUntil([&] { return git->calls("status") >= 1; }));
    const int statusReads = git->calls("status");
    const int listReads = git->calls("submodules");

    git->hold("updateSubmodules");
    QTest::mouseClick(updateAll(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return git->parked("updateSubmodules") == 1; }, 120000));
    EXPECT_TRUE(page->isBusy());
    EXPECT_FALSE(updateAll()->isEnabled());
    for (SubmoduleTile* t : tiles()) {
        EXPECT_FALSE(t->findChild<QToolButton*>(QStringLiteral("submoduleUpdate"))->isEnabled()) << t->info().path.toStdString();
    }
    EXPECT_TRUE(page->findChild<QWidget*>(QStringLiteral("submodulesProgress"))->isVisible());
    EXPECT_TRUE(page->findChild<QToolButton*>(QStringLiteral("transferCancel"))->isVisible());
    EXPECT_TRUE(page->findChild<QToolButton*>(QStringLiteral("submodulesRefresh"))->isEnabled());

    ui->navigator->pop();
    git->release("updateSubmodules");
    ASSERT_TRUE(waitUntil([&] { return git->delivered("updateSubmodules") == 1; }));
    EXPECT_TRUE(waitUntil([&] { return git->calls("status") > statusReads && git->calls("submodules") > listReads; }));
    pump(100);
    EXPECT_TRUE(log().isEmpty());
    EXPECT_EQ(NoticeOverlay::current(ui->window.get()), nullptr);
    EXPECT_EQ(gitSubmoduleStatus(clone).value("a").first, u' ') << "the update ran to its end";
}

TEST_F(SubmodulesPageTest, CancelPostsCancelledAsAPlainMessage) {
    SilentServer silent;
    ASSERT_TRUE(silent.isListening());
    GitRepo lib = library("lib", 1);
    GitRepo parent;
    parent.commitFile("top.txt", "top\n");
    recordSubmodules(parent, {{"stuck", &lib, QStringLiteral("git://127.0.0.1:%1/stuck.git").arg(silent.port())}});
    const QString path = work.file("stuck-clone");
    ASSERT_EQ(runGit(work.path(), {"clone", "-q", parent.path(), path}).exitCode, 0);

    open(path);
    QTest::mouseClick(rowButton("stuck"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return silent.connections > 0; }, 60000));
    auto* cancel = page->findChild<QToolButton*>(QStringLiteral("transferCancel"));
    ASSERT_TRUE(cancel && cancel->isVisible());
    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_TRUE(waitForLog(1));
    EXPECT_EQ(log().first().text, "Cancelled.");
    EXPECT_FALSE(log().first().isError);
    EXPECT_FALSE(page->isBusy());
    EXPECT_TRUE(updateAll()->isEnabled());
    EXPECT_FALSE(page->findChild<QWidget*>(QStringLiteral("submodulesProgress"))->isVisible());
}

// An SSH submodule on the clone's own server whose key is not trusted yet: the
// prompt comes up; declining posts the error, trusting runs the update again with
// fresh credentials from the profile service.
TEST_F(SubmodulesPageTest, UntrustedSshHostPromptsAndRunsAgainAfterTrust) {
    SshServer sshd;
    ASSERT_TRUE(sshd.isRunning());
    TempDir home;
    auto storage = std::make_shared<MemorySecureStorage>();
    auto keys = std::make_shared<SshKeyService>(storage, SystemSsh(home.path()));
    const SshKey key = await(keys->generate("test key", ""));
    sshd.authorize(key.publicKey());
    await(keys->setDefault(key.id()));
    auto profiles = std::make_shared<AuthProfileService>(nullptr, nullptr, keys);

    TempDir repos;
    GitRepo lib = library("lib", 1);
    serve(lib, repos.path(), "lib.git");
    GitRepo parent;
    parent.commitFile("top.txt", "top\n");
    recordSubmodules(parent, {{"lib", &lib, sshd.url(repos.file("lib.git"))}});
    serve(parent, repos.path(), "parent.git");
    const QString path = work.file("ssh-clone");
    ASSERT_EQ(runGit(work.path(), {"clone", "-q", repos.file("parent.git"), path}).exitCode, 0);
    const QString origin = sshd.url(repos.file("parent.git"));
    GitRepo clone(path, false);
    clone.git({"remote", "set-url", "origin", origin});

    int asked = 0;
    SubmodulesPage::CredentialsCallback credentials = [&asked, profiles, origin]() -> QCoro::Task<GitCredentialsPtr> {
        ++asked;
        const RepoEntry entry(QStringLiteral("id"), QStringLiteral("parent"), origin, GitProvider::other);
        QCoro::Task<GitCredentialsPtr> resolving = profiles->credentialsForClone(QStringLiteral("uid"), entry, origin);
        GitCredentialsPtr given = co_await resolving;
        co_return given;
    };
    start({sshKeyServiceProvider.overrideWithValue(keys)});
    open(path, credentials);

    for (const bool trust : {false, true}) {
        SCOPED_TRACE(trust ? "trust" : "decline");
        const int logged = log().size();
        QTest::mouseClick(rowButton("lib"), Qt::LeftButton);
        QDialog* dialog = waitForDialog(QStringLiteral("hostTrustDialog"));
        ASSERT_TRUE(dialog);
        click(dialog, trust ? QStringLiteral("hostTrustTrust") : QStringLiteral("hostTrustCancel"));
        ASSERT_TRUE(waitForLog(logged + 1));
        if (trust) {
            EXPECT_EQ(log().first().text, "1 submodule updated");
            EXPECT_FALSE(log().first().isError);
        } else {
            EXPECT_TRUE(log().first().text.startsWith("Error: ")) << log().first().text.toStdString();
            EXPECT_TRUE(log().first().isError);
        }
    }
    EXPECT_EQ(asked, 3) << "credentials afresh for every attempt";
    EXPECT_EQ(clone.read("lib/lib.txt"), QByteArray("lib 1\n"));
    EXPECT_EQ(gitSubmoduleStatus(clone).value("lib").first, u' ');
}

}  // namespace
}  // namespace zorvik
