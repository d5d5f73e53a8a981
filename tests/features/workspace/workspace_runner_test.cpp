// The workspace page's runner with the toolbar's fetch and push against real servers
// on loopback (git daemon, git http-backend behind lighttpd with TLS, sshd), the real
// engine behind a recorder, the real credential services and Git's own credential
// helper mechanism with a recording helper script. The git program is the oracle of
// what reached the server.

#include "core/async/task_future.h"
#include "core/git/git_errors.h"
#include "features/auth/auth_providers.h"
#include "core/ui/transfer_status.h"
#include "workspace_fixture.h"

#include "support/loopback_servers.h"

#include <QCoroFuture>

#include <QFile>
#include <QMutex>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QWaitCondition>

namespace zorvik {
namespace {

using namespace test;

QString s(const char* text) {
    return QString::fromUtf8(text);
}

const TestCa& trustedCa() {
    static const TestCa* ca = [] {
        auto* made = new TestCa;
        made->trustInLibgit2();
        return made;
    }();
    return *ca;
}

// The real engine, recording the credentials of every push and the progress reports
// of every fetch. A test can make the next fetch wait until it lets it go, to press
// Cancel before the engine starts (the engine then ends the transfer itself).
class TransferRecordingGit : public RecordingGitService {
public:
    // Wraps the page's progress callback so each report is counted, then forwards it if one was
    // given. Without `gateNext` the base fetch runs at once; with it, the flag is consumed and the
    // base fetch is held back until `openGate` finishes a fresh promise.
    QFuture<void> fetch(const QString& path, GitCredentialsPtr credentials, CancelTokenPtr cancel,
                        ProgressCallback progress) const override {
        // The lambda captures `this`, so the recorder must outlive every fetch it starts; the
        // fixture's shared pointer keeps it alive for the whole test.
        ProgressCallback counting = [this, progress](const GitProgress& report) {
            progressReports.fetch_add(1);
            if (progress) progress(report);
        };
        if (!gateNext) return RecordingGitService::fetch(path, credentials, cancel, counting);
        // Cleared before anything else, so only this one fetch is gated and later fetches go
        // straight to the engine.
        gateNext = false;
        // Each gated fetch gets a new promise. It is started so its future stays unfinished until
        // `openGate` calls `finish`.
        gate_ = std::make_shared<QPromise<void>>();
        gate_->start();
        // The coroutine's task is turned into one future, so the runner sees a single future that
        // covers both the wait and the real fetch.
        return toFuture(gated(gate_->future(), path, credentials, cancel, counting));
    }
    // Arguments are taken by value because the coroutine resumes after `fetch` has returned, and
    // references to the caller's arguments would no longer be valid.
    QCoro::Task<void> gated(QFuture<void> opened, QString path, GitCredentialsPtr credentials, CancelTokenPtr cancel,
                            ProgressCallback progress) const {
        // The engine is only called after the gate opens. A cancel pressed before that is already
        // set on the token when the engine first sees it.
        co_await opened;
        QFuture<void> fetching = RecordingGitService::fetch(path, credentials, cancel, progress);
        co_await fetching;
    }
    // Appends the exact credentials pointer of each push before delegating, so a test can count
    // the tries and tell whether a retry built new credentials.
    QFuture<void> push(const QString& path, GitCredentialsPtr credentials) const override {
        pushCredentials.append(credentials);
        return RecordingGitService::push(path, credentials);
    }
    // True only between a gated fetch creating its promise and `openGate` finishing it.
    bool gateWaiting() const { return gate_ && !gate_->future().isFinished(); }
    void openGate() const {
        // Checks `isFinished` first, so calling it twice, or from `TearDown` after a test already
        // opened the gate, does nothing more.
        if (gate_ && !gate_->future().isFinished()) gate_->finish();
    }

    // Mutable (like the next two fields) because `fetch` and `push` are const overrides. Tests
    // only check that the count is above zero, never an exact number.
    mutable std::atomic<int> progressReports{0};
    mutable bool gateNext = false;
    mutable QList<GitCredentialsPtr> pushCredentials;

private:
    // Holds only the latest gated fetch's promise; a new gated fetch replaces it.
    mutable std::shared_ptr<QPromise<void>> gate_;
};

class WorkspaceRunnerTest : public ::testing::Test {
protected:
    // The same recorder is handed to the harness, so the page's engine calls pass through it and
    // its counters.
    std::shared_ptr<TransferRecordingGit> git = std::make_shared<TransferRecordingGit>();
    // Declared after `git` so that `git` is already constructed when `h` is built from it.
    WorkspaceHarness h{git};
    // `served` holds the bare repository the servers expose; `work` holds the clone the page
    // opens.
    TempDir served;
    TempDir work;

    RepoDetailPageState& st() { return h.state(); }

    // A bare "app.git" below the served folder with `files` commits, and a clone of it
    // made with git in the work folder whose origin is `originUrl`.
    GitRepo serveAndClone(const QString& originUrl, int files = 1) {
        // Each seed file `f<i>.txt` holds the digits of `i` repeated `200 + i` times. For example,
        // `files = 1` gives one file `f0.txt` of 200 zeros.
        GitRepo seed;
        for (int i = 0; i < files; ++i) {
            seed.write(QStringLiteral("f%1.txt").arg(i), QByteArray::number(i).repeated(200 + i));
        }
        seed.git({s("add"), s(".")});
        seed.git({s("commit"), s("-q"), s("-m"), s("seed")});
        // The bare repository is cloned from the seed's path. This clone's exit code is not
        // checked, but the next clone fails visibly if it went wrong.
        runGit(served.path(), {s("clone"), s("-q"), s("--bare"), seed.path(), served.file(s("app.git"))});
        const QString path = work.file(s("clone"));
        EXPECT_EQ(runGit(work.path(), {s("clone"), s("-q"), served.file(s("app.git")), path}).exitCode, 0);
        GitRepo clone(path, false);
        // The origin is pointed at the server URL instead of the bare repository's path, so the
        // page's transfers go over the network protocol under test.
        clone.git({s("remote"), s("set-url"), s("origin"), originUrl});
        // An identity is set in the clone so that commits the tests make in it succeed.
        clone.git({s("config"), s("user.name"), s("Ada")});
        clone.git({s("config"), s("user.email"), s("ada@example.com")});
        return clone;
    }
    // New commits on the served repository, made by another clone.
    QString addServedCommits(int count) {
        // A static counter shared by every call in the process. It gives each call's files new
        // names (`more1-0.txt`, then `more2-0.txt` …), which never collide with files already on
        // the server.
        static int round = 0;
        ++round;
        GitRepo other;
        other.git({s("remote"), s("add"), s("origin"), served.file(s("app.git"))});
        other.git({s("fetch"), s("-q"), s("origin")});
        // `-B main origin/main` puts the helper clone on the server's current `main`, so its push
        // is a fast-forward.
        other.git({s("checkout"), s("-q"), s("-B"), s("main"), s("origin/main")});
        for (int i = 0; i < count; ++i) {
            other.write(QStringLiteral("more%1-%2.txt").arg(round).arg(i), QByteArray("more ").repeated(100 + i));
            other.git({s("add"), s(".")});
            other.git({s("commit"), s("-q"), s("-m"), QStringLiteral("more %1").arg(i)});
        }
        other.git({s("push"), s("-q"), s("origin"), s("main")});
        // The head after the push is the commit the server's `main` now points at.
        return other.head();
    }
    QString servedHead() const {
        return GitRepo(served.file(s("app.git")), false).revParse(s("main"));
    }
    // Matches on tooltip and also requires the button to be visible, so hidden buttons left from
    // an earlier build are skipped. Returns null when no button matches.
    QToolButton* toolbarButton(const QString& label) {
        for (QToolButton* b : st().toolbar->findChildren<QToolButton*>()) {
            if (b->toolTip() == label && b->isVisible()) return b;
        }
        return nullptr;
    }
    // Opens the page without its file watcher: the runner's own reloads are counted.
    void open(const RepoEntry& entry, const QString& path) {
        h.open(entry, path, 1280);
        // Waits for the watcher and then drops it. Files the test changes afterwards cause no
        // reloads, so only the runner's own reloads are counted.
        ASSERT_TRUE(waitUntil([&] { return st().watcher != nullptr; }));
        st().watcher.reset();
    }
    // Releases a fetch still waiting at the gate, so a test that failed early does not leave the
    // coroutine suspended.
    void TearDown() override { git->openGate(); }
    void press(const QString& label) {
        // The toolbar's buttons are made anew by every build and shown a turn later.
        waitUntil([&] {
            QToolButton* button = toolbarButton(label);
            return button && button->isEnabled();
        });
        // The button is looked up again because a rebuild may have replaced the one found inside
        // the wait.
        QToolButton* button = toolbarButton(label);
        ASSERT_TRUE(button) << label.toStdString();
        ASSERT_TRUE(button->isEnabled()) << label.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }
};

TEST_F(WorkspaceRunnerTest, FetchFromGitDaemonReportsProgressThenACancelledFetchSaysSo) {
    GitDaemon daemon(served.path());
    ASSERT_TRUE(daemon.isRunning());
    GitRepo clone = serveAndClone(daemon.url(s("app.git")));
    const QString wanted = addServedCommits(30);
    open(WorkspaceHarness::entryFor(daemon.url(s("app.git"))), clone.path());

    // Every fetch that ends, even a cancelled one, raises the history revision by exactly one:
    // `+1` after this fetch and `+2` after the next.
    const int revision = st().historyRevision;
    press(s("Fetch"));
    // Both values are checked right after the click, so the runner must set them before the click
    // returns.
    EXPECT_TRUE(st().busy);
    EXPECT_TRUE(st().cancelToken) << "a fetch can be cancelled";
    ASSERT_TRUE(h.waitForLog(1));
    EXPECT_EQ(h.log().first().text, s("Fetch completed"));
    EXPECT_FALSE(h.log().first().isError);
    // The 30 commits added above make the transfer large enough for the engine to report progress.
    EXPECT_GT(git->progressReports.load(), 0);
    EXPECT_EQ(clone.revParse(s("origin/main")), wanted);
    EXPECT_FALSE(st().busy);
    EXPECT_FALSE(st().cancelToken);
    EXPECT_FALSE(st().progress);
    EXPECT_EQ(st().historyRevision, revision + 1);

    // The next fetch is cancelled from the transfer line before the engine starts.
    const QString more = addServedCommits(2);
    // The next fetch is gated, and the recorded counts are reset so that the reload calls checked
    // below come only from the cancelled run.
    git->gateNext = true;
    h.git->resetCounts();
    press(s("Fetch"));
    ASSERT_TRUE(waitUntil([&] { return git->gateWaiting() && st().transferArea->isVisible(); }));
    // A cancellable fetch shows the transfer line rather than the indeterminate bar.
    EXPECT_TRUE(st().indeterminateBar->isHidden() || !st().indeterminateBar->isVisible());
    auto* cancel = st().transferStatus->findChild<QToolButton*>();
    ASSERT_TRUE(cancel);
    QTest::mouseClick(cancel, Qt::LeftButton);
    // The click marks the token at once, while the engine is still held at the gate.
    EXPECT_TRUE(st().cancelToken->cancelled());
    git->openGate();
    ASSERT_TRUE(h.waitForLog(2));
    // The newest entry comes first: after two entries, `first()` is the cancellation, not "Fetch
    // completed".
    EXPECT_EQ(h.log().first().text, s("Cancelled."));
    EXPECT_FALSE(h.log().first().isError) << "a plain entry";
    EXPECT_FALSE(st().busy);
    EXPECT_EQ(st().historyRevision, revision + 2);
    // Cancelled before the engine began, so the two new server commits never reached
    // `origin/main`.
    EXPECT_NE(clone.revParse(s("origin/main")), more);
    // Even a cancelled fetch invalidates status, refs, branches and pending large files, which
    // then reload.
    ASSERT_TRUE(waitUntil([&] {
        return h.git->calls(s("status")) >= 1 && h.git->calls(s("refs")) >= 1 && h.git->calls(s("branches")) >= 1 &&
               h.git->calls(s("lfsPending")) >= 1;
    })) << "the values were invalidated";
    // The page rebuilds a turn after the runner ends.
    EXPECT_TRUE(waitUntil([&] { return st().progressLine->isHidden(); }));
}

TEST_F(WorkspaceRunnerTest, PushToHttpsWithATokenProfile) {
    HttpsGitServer https(served.path(), trustedCa(), {{s("alice"), s("s3cret")}});
    ASSERT_TRUE(https.isRunning());
    GitRepo clone = serveAndClone(https.url(s("app.git")));
    const AuthProfile profile =
        run(h.profiles->add(h.cloud.uid, QStringLiteral("localhost:%1").arg(https.port()), s("alice"), s("s3cret")));
    const QString head = clone.commitFile(s("pushed.txt"), "pushed\n", s("to push"));
    open(WorkspaceHarness::entryFor(https.url(s("app.git")), profile.id), clone.path());

    press(s("Push"));
    EXPECT_TRUE(st().busy);
    // A push gets no cancel token; the indeterminate bar shows its activity instead.
    EXPECT_FALSE(st().cancelToken) << "a push cannot be cancelled";
    ASSERT_TRUE(waitUntil([&] { return st().indeterminateBar->isVisible(); }));
    ASSERT_TRUE(h.waitForLog(1));
    EXPECT_EQ(h.log().first().text, s("Pushed"));
    EXPECT_EQ(servedHead(), head);
    // The server's own record shows the profile's login reached it.
    EXPECT_TRUE(https.authenticatedUsers().contains(s("alice")));
}

// Git's helper for every git process from here on: it records what it is asked and
// answers every "get" with a login the server refuses.
class RecordingHelper {
public:
    // Writes a shell script that appends the action (`$1`) and everything Git sent on stdin as one
    // blank-line-ended record. On `get` it prints a username and a wrong password.
    RecordingHelper() {
        QFile script(dir.file(s("helper.sh")));
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        // One append per call, so a reader never sees half a record.
        script.write(("#!/bin/sh\ninput=$(cat)\nprintf 'action=%s\\n%s\\n\\n' \"$1\" \"$input\" >> '" + logFile() + "'\n"
                      "if [ \"$1\" = get ]; then printf 'username=alice\\npassword=wrong\\n'; fi\n")
                         .toUtf8());
        script.close();
        // Git can run the helper only if it is executable.
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Git reads these three variables as one extra config entry. Every git process started
        // while this object lives therefore uses the script as its credential helper.
        qputenv("GIT_CONFIG_COUNT", "1");
        qputenv("GIT_CONFIG_KEY_0", "credential.helper");
        qputenv("GIT_CONFIG_VALUE_0", dir.file(s("helper.sh")).toUtf8());
    }
    // Removing the variables keeps the helper out of git processes in later tests.
    ~RecordingHelper() {
        qunsetenv("GIT_CONFIG_COUNT");
        qunsetenv("GIT_CONFIG_KEY_0");
        qunsetenv("GIT_CONFIG_VALUE_0");
    }
    QString logFile() const { return dir.file(s("asked.log")); }
    // Before the first call the log file does not exist, so the open fails and an empty string is
    // returned.
    QString log() const {
        QFile f(logFile());
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll());
    }

private:
    TempDir dir;
};

TEST_F(WorkspaceRunnerTest, ARefusedSystemLoginIsReportedAndForgottenForTheOriginsHost) {
    RecordingHelper helper;
    HttpsGitServer https(served.path(), trustedCa(), {{s("alice"), s("s3cret")}});
    ASSERT_TRUE(https.isRunning());
    GitRepo clone = serveAndClone(https.url(s("app.git")));
    const QString before = servedHead();
    clone.commitFile(s("refused.txt"), "no\n", s("refused"));
    // The stored address names another host than the clone's origin.
    open(WorkspaceHarness::entryFor(s("https://stored.example/ada/app.git"), s("system")), clone.path());

    press(s("Push"));
    ASSERT_TRUE(h.waitForLog(1));
    EXPECT_TRUE(h.log().first().isError);
    EXPECT_TRUE(h.log().first().text.startsWith(s("Error: "))) << h.log().first().text.toStdString();
    EXPECT_EQ(servedHead(), before);
    // The erase follows the refused login asynchronously, so it is waited for rather than expected
    // at once.
    ASSERT_TRUE(waitUntil([&] { return helper.log().contains(s("action=erase")); }));
    const QString asked = helper.log();
    // Keeps the text from the first erase record on, so the host check below applies to that
    // record.
    const QString erase = asked.mid(asked.indexOf(s("action=erase")));
    // Git's helper keys a login by the host name (the port left out).
    EXPECT_TRUE(erase.contains(s("host=localhost\n"))) << asked.toStdString();
    // The stored URL never reached the helper, which shows the host came from the clone's origin.
    EXPECT_FALSE(asked.contains(s("stored.example"))) << asked.toStdString();
}

TEST_F(WorkspaceRunnerTest, ATokenProfilesRefusedLoginRejectsNothing) {
    RecordingHelper helper;
    HttpsGitServer https(served.path(), trustedCa(), {{s("alice"), s("s3cret")}});
    ASSERT_TRUE(https.isRunning());
    GitRepo clone = serveAndClone(https.url(s("app.git")));
    const AuthProfile profile =
        run(h.profiles->add(h.cloud.uid, QStringLiteral("localhost:%1").arg(https.port()), s("alice"), s("wrong")));
    clone.commitFile(s("refused.txt"), "no\n", s("refused"));
    open(WorkspaceHarness::entryFor(https.url(s("app.git")), profile.id), clone.path());
    press(s("Push"));
    ASSERT_TRUE(h.waitForLog(1));
    EXPECT_TRUE(h.log().first().isError);
    // Gives a late erase time to reach the log before checking that none came.
    pump(200);
    EXPECT_FALSE(helper.log().contains(s("action=erase")));
}

TEST_F(WorkspaceRunnerTest, AnUntrustedSshHostIsAskedAndThePushRunsAgainWithFreshCredentials) {
    SshServer sshd;
    ASSERT_TRUE(sshd.isRunning());
    // An empty passphrase lets the key be used without a prompt.
    const SshKey key = await(h.sshKeys->generate(s("test key"), s("")));
    sshd.authorize(key.publicKey());
    await(h.sshKeys->setDefault(key.id()));
    // The SSH URL carries the absolute path of the bare repository.
    GitRepo clone = serveAndClone(sshd.url(served.file(s("app.git"))));
    const QString head = clone.commitFile(s("ssh.txt"), "over ssh\n", s("over ssh"));
    open(WorkspaceHarness::entryFor(sshd.url(served.file(s("app.git")))), clone.path());

    press(s("Push"));
    // The server's host key is unknown, so the first push stops at the trust prompt.
    QDialog* dialog = waitForDialog(s("hostTrustDialog"));
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(st().busy) << "busy while the prompt waits";
    // While the prompt waits, the page stays busy and another push cannot start.
    EXPECT_FALSE(toolbarButton(s("Push"))->isEnabled());
    click(dialog, s("hostTrustTrust"));
    ASSERT_TRUE(h.waitForLog(1));
    EXPECT_EQ(h.log().first().text, s("Pushed")) << h.log().first().text.toStdString();
    EXPECT_EQ(servedHead(), head);
    // Two tries: one refused for the untrusted host, one after trusting it.
    ASSERT_EQ(git->pushCredentials.size(), 2);
    EXPECT_NE(git->pushCredentials[0], git->pushCredentials[1]) << "credentials built afresh for the second try";
    EXPECT_FALSE(st().busy);
}

TEST_F(WorkspaceRunnerTest, APageClosedDuringAPushLetsItLandAndChangesNothing) {
    GitDaemon daemon(served.path());
    ASSERT_TRUE(daemon.isRunning());
    GitRepo clone = serveAndClone(daemon.url(s("app.git")));
    const QString head = clone.commitFile(s("late.txt"), "late\n", s("late"));
    open(WorkspaceHarness::entryFor(daemon.url(s("app.git"))), clone.path());

    // The engine parks the push, so the page can be closed while the push is still running.
    h.git->hold(s("push"));
    press(s("Push"));
    // Allows up to 60 seconds for the push to reach the engine.
    ASSERT_TRUE(waitUntil([&] { return h.git->parked(s("push")) == 1; }, 60000));
    ASSERT_TRUE(h.close());
    // Counts are reset after the close, so any call seen below was made after the page was gone.
    h.git->resetCounts();
    h.git->release(s("push"));
    ASSERT_TRUE(waitUntil([&] { return h.git->delivered(s("push")) == 1; }));
    // Gives any late reload or notice time to show before the negative checks.
    pump(300);
    EXPECT_EQ(servedHead(), head) << "the push landed";
    EXPECT_TRUE(h.log().isEmpty()) << "no notice";
    EXPECT_EQ(h.git->totalCalls(), 0) << "nothing invalidated";
}

TEST_F(WorkspaceRunnerTest, ConfirmAnswersTrueOnlyForItsButtonAndShowsPlainText) {
    GitRepo repo;
    repo.commitFile(s("a.txt"), "a\n");
    // Opened without `open()`, because this test starts no transfer and needs no watcher removed.
    h.open(WorkspaceHarness::entryFor(s("https://example.com/a/b.git")), repo.path(), 1280);
    struct Case {
        const char* what;
        std::function<void(QDialog*)> answer;
        bool expected;
    };
    const QList<Case> cases{
        {"confirm", [](QDialog* d) { click(d, s("workspaceConfirmConfirm")); }, true},
        {"cancel", [](QDialog* d) { click(d, s("workspaceConfirmCancel")); }, false},
        {"escape", [](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Title, text and button carry HTML-like markup. The check below shows it literally
        // because both labels use plain text.
        QFuture<bool> answer = toFuture(st()._confirm(s("Delete"), s("<b>main</b> goes"), s("Delete <i>x</i>"), true));
        QDialog* dialog = waitForDialog(s("workspaceConfirm"));
        ASSERT_TRUE(dialog);
        EXPECT_EQ(labelText(dialog, "workspaceConfirmText"), s("<b>main</b> goes"));
        EXPECT_EQ(dialog->findChild<QLabel*>(s("workspaceConfirmText"))->textFormat(), Qt::PlainText);
        EXPECT_EQ(dialog->findChild<QLabel*>(s("workspaceConfirmTitle"))->textFormat(), Qt::PlainText);
        c.answer(dialog);
        // Escape answers `false`, the same as Cancel.
        EXPECT_EQ(await(answer), c.expected);
    }
}

TEST_F(WorkspaceRunnerTest, WithoutASignedInUserANetworkOperationFailsWithItsReason) {
    GitDaemon daemon(served.path());
    ASSERT_TRUE(daemon.isRunning());
    GitRepo clone = serveAndClone(daemon.url(s("app.git")));
    open(WorkspaceHarness::entryFor(daemon.url(s("app.git"))), clone.path());
    await(h.cloud.app->auth()->signOut());
    // Waits until the auth provider holds a value and that value is empty, meaning no user is
    // signed in.
    ASSERT_TRUE(waitUntil([&] {
        const auto auth = h.ui->container.read(authStateProvider);
        return auth.valueOrNull() && !*auth.valueOrNull();
    }));
    press(s("Fetch"));
    ASSERT_TRUE(h.waitForLog(1));
    EXPECT_TRUE(h.log().first().isError);
    // The log entry carries the sign-in reason's text.
    EXPECT_TRUE(h.log().first().text.contains(s("Nicht angemeldet"))) << h.log().first().text.toStdString();
    // The check fails before the engine is reached, so the engine records no fetch.
    EXPECT_EQ(git->calls(s("fetch")), 0);
}

}  // namespace
}  // namespace zorvik
