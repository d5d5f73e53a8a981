// Every page and dialog with asynchronous work, closed while that work waits for a
// peer that stalls: the page is popped or the dialog goes, its deferred delete runs,
// then the peer answers, and what the work does after its wait must not reach the
// widget that is gone (the AddressSanitizer build makes any such touch fail).
//
// The peers: the real git engine behind a recorder that holds a result until it is
// released, the embedded cloud on its SQLite database with a write lock taken from
// beside it, a git daemon, the hosting fakes behind their proxy and the Gemini fake,
// all on loopback.

#include "core/async/guarded.h"
#include "core/async/task_future.h"
#include "core/storage/local_settings.h"
#include "core/ui/navigator.h"
#include "core/ui/notice_overlay.h"
#include "features/ai/api_key_gemini_suggester.h"
#include "features/ai/gemini_key_store.h"
#include "features/auth/auth_providers.h"
#include "features/auth_profiles/auth_profile_service.h"
#include "features/change_requests/change_requests_page.h"
#include "features/clone/clone_dialog.h"
#include "features/clone/clone_fixture.h"
#include "features/hosting/change_request_service.h"
#include "core/net/http_client.h"
#include "features/hosting/remote_repo_service.h"
#include "features/imports/local_repos_page.h"
#include "features/imports/remote_repos_page.h"
#include "features/refs/branches_page.h"
#include "features/refs/stash_panel.h"
#include "features/repo_list/repositories_page.h"
#include "features/repo_settings/repo_settings_page.h"
#include "features/repo_settings/submodules_page.h"
#include "features/repositories/repository_store.h"
#include "features/workspace/commit_form.h"
#include "features/workspace/conflict_page.h"
#include "features/workspace/interactive_rebase_page.h"
#include "features/workspace/repo_detail_page.h"
#include "features/workspace/repo_detail_page_state.h"
#include "support/gemini_fake.h"
#include "support/hosting_network.h"
#include "support/loopback_servers.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPromise>
#include <QPushButton>

#include <sqlite3.h>

namespace zorvik {
namespace {

using namespace test;

// Builds a QString from UTF-8 text.
QString s(const char* text) { return QString::fromUtf8(text); }

// A write lock on the cloud's database, taken from a connection of its own: the
// cloud's writes wait for it (within their busy timeout) until it is released.
class DatabaseWriteLock {
public:
    // BEGIN IMMEDIATE takes the write lock at once; locked_ is set only if that succeeded, which
    // the cases check before starting work.
    explicit DatabaseWriteLock(const QString& path) {
        sqlite3_open(path.toUtf8().constData(), &db_);
        locked_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    // Releasing here means a case that never answers still leaves the database unlocked when the
    // last shared owner goes.
    ~DatabaseWriteLock() {
        release();
        sqlite3_close(db_);
    }
    bool isLocked() const { return locked_; }
    // COMMIT ends the held transaction; locked_ guards against committing twice when release runs
    // again from the destructor.
    void release() {
        if (locked_) sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        locked_ = false;
    }

private:
    sqlite3* db_ = nullptr;
    bool locked_ = false;
};

// The daemon's repositories, made once: "app.git" with two commits.
struct Served {
    TempDir root;
    QString head;
    std::unique_ptr<GitDaemon> daemon;
    Served() {
        GitRepo seed;
        seed.commitFile("a.txt", "a\n", "First");
        // head keeps what commitFile returned for the second commit.
        head = seed.commitFile("a.txt", "a\nb\n", "Second");
        // A bare clone named app.git under root, which the daemon serves.
        runGit(root.path(), {"clone", "-q", "--bare", seed.path(), root.file("app.git")});
        daemon = std::make_unique<GitDaemon>(root.path());
    }
};
// A function-local static, built on the first call and shared by every case, so the repository is
// made and the daemon started once.
const Served& served() {
    static Served instance;
    return instance;
}

// One device with everything the pages need; a fresh one per case.
struct World {
    HostingNetwork net;
    FakeGemini gemini;
    // Built from the fake's configuration, so the suggester's requests reach the fake.
    std::shared_ptr<HttpClient> geminiClient = std::make_shared<HttpClient>(gemini.clientConfiguration());
    // While it holds a promise, a stored path relative to the documents folder waits
    // for it to be resolved.
    std::shared_ptr<QPromise<QString>> documentsGate;
    TempDir documentsFolder;
    // The overrides build the hosting services on the fake network's client and settings and the
    // suggester on the fake; the lambdas capture this, and net, gemini, geminiClient,
    // documentsGate and documentsFolder are declared earlier, so they exist before the harness is
    // constructed.
    CloneHarness h{"en",
                   {remoteRepoServiceProvider.overrideWith([this](Ref ref) {
                        return std::make_shared<RemoteRepoService>(ref.watch(authProfileServiceProvider), net.client(),
                                                                   net.settings());
                    }),
                    changeRequestServiceProvider.overrideWith([this](Ref ref) {
                        return std::make_shared<ChangeRequestService>(ref.watch(authProfileServiceProvider),
                                                                      ref.watch(authProfileStoreProvider), net.client(),
                                                                      net.settings());
                    }),
                    commitMessageSuggesterProvider.overrideWith([this](Ref ref) -> std::shared_ptr<CommitMessageSuggester> {
                        return std::make_shared<ApiKeyGeminiSuggester>(ref.watch(geminiKeyStoreProvider), geminiClient,
                                                                       gemini.host());
                    })},
                   [this]() -> QFuture<QString> {
                       // Resolves the documents folder: with a gate set the lookup waits on its
                       // promise, otherwise it is ready at once with the temporary folder.
                       return documentsGate ? documentsGate->future() : readyFuture(documentsFolder.path());
                   }};
    // The working repository sits at "work" under the documents folder, so the relative stored
    // path "work" resolves to it.
    GitRepo repo{documentsFolder.file("work")};
    // The harness's recording engine, through which cases hold and release operations.
    std::shared_ptr<RecordingGitService>& git = h.git;

    World() {
        // One minute, longer than a case waits, so notices stay up while the cases run.
        NoticeOverlay::defaultDurationMs = 60000;
        // Watches the auth state from the window and waits until it holds a signed-in user, so
        // pages that need the user start after sign-in.
        h.container().watch(authStateProvider, h.window(), [](const auto&) {});
        EXPECT_TRUE(waitUntil([&] {
            const auto user = h.container().read(authStateProvider);
            return user.hasValue() && user.value().has_value();
        }));
        // Two commits, a "topic" branch at the second, then an uncommitted edit so there is a
        // change to stage, stash or commit.
        repo.commitFile("a.txt", "a\n", "First");
        repo.commitFile("a.txt", "a\nb\n", "Second");
        repo.git({"branch", "topic"});
        repo.write("a.txt", "a\nb\nc\n");
    }
    Navigator& navigator() { return *h.ui->navigator; }
    template <typename W>
    W* push(W* page) {
        navigator().push(page);
        return page;
    }
};

// What a case started: the widget to close, when its work waits for the peer, how
// the peer answers and when the work has its answer.
struct Started {
    // A QPointer, so it becomes null once the widget is destroyed, which the loop waits for.
    QPointer<QWidget> closing;
    // stalled is true once the work waits on the peer; answer lets the peer reply; answered is
    // true once the reply has reached the work.
    std::function<bool()> stalled;
    std::function<void()> answer;
    std::function<bool()> answered;
};

// The engine holds `operation`'s result until the peer "answers".
Started heldBy(World& w, QWidget* closing, const QString& operation) {
    // Stalled when exactly one call of the operation is parked, answered when exactly one result
    // has been delivered after release.
    return {closing, [&w, operation] { return w.git->parked(operation) == 1; },
            [&w, operation] { w.git->release(operation); },
            [&w, operation] { return w.git->delivered(operation) == 1; }};
}

struct Case {
    const char* name;
    std::function<Started(World&)> start;
};

TEST(PagesClosedMidWork, NothingTouchesAClosedPageWhenItsPeerAnswers) {
    ASSERT_TRUE(served().daemon->isRunning());
    const std::vector<Case> cases = {
        {"account import page, adding",
         [](World& w) {
             // One repository on the fake host, so the list fills with a single row.
             w.net.gitea.repos = {FakeRepo{.name = s("one")}};
             const AuthProfile profile = run(w.h.container().read(authProfileServiceProvider)
                                                 ->add(w.h.uid, s("gitea.test"), s("alice"), s("secret-token")));
             auto* page = w.push(new RemoteReposPage(profile));
             EXPECT_TRUE(waitUntil([&] { return page->model()->rowCount() == 1; }));
             // Selects row 0 so adding has a repository to write.
             page->findChild<RemoteRepoListView*>()->toggleRequested(0);
             // Locked before adding, so the page's database write waits and the page stays busy
             // until release.
             auto lock = std::make_shared<DatabaseWriteLock>(w.h.sandbox.databasePath());
             EXPECT_TRUE(lock->isLocked());
             // Starts the coroutine without awaiting it.
             runDetached(page->_add(), "adding");
             const QString url = QStringLiteral("https://gitea.test/alice/one.git");
             // Answered once the repository document whose id comes from the URL exists in the
             // database.
             return Started{page, [page] { return page->isBusy(); }, [lock] { lock->release(); },
                            [&w, url] { return w.h.admin().document(w.h.repoDoc(RepoEntry::idFor(url))).has_value(); }};
         }},
        {"local import page, adding",
         [](World& w) {
             w.repo.git({"remote", "add", "origin", "https://example.com/team/work.git"});
             auto* page = w.push(new LocalReposPage(w.repo.path()));
             // Waits for the folder scan to offer at least one candidate.
             EXPECT_TRUE(waitUntil([&] { return page->result().has_value() && !page->result()->candidates.isEmpty(); }));
             click(page, s("localImportToggleAll"));
             auto lock = std::make_shared<DatabaseWriteLock>(w.h.sandbox.databasePath());
             EXPECT_TRUE(lock->isLocked());
             runDetached(page->_add(), "adding");
             const QString id = RepoEntry::idFor(s("https://example.com/team/work.git"));
             return Started{page, [page] { return page->isBusy(); }, [lock] { lock->release(); },
                            [&w, id] { return w.h.admin().document(w.h.repoDoc(id)).has_value(); }};
         }},
        {"clone dialog, cloning",
         [](World& w) {
             const RepoEntry entry = w.h.add(served().daemon->url(s("app.git")));
             (void)CloneDialog::ask(w.h.window(), entry);
             auto* dialog = qobject_cast<CloneDialog*>(waitForDialog(s("CloneDialog")));
             EXPECT_TRUE(dialog);
             // The default root must be known before submitting, or the submit would not reach the
             // clone.
             EXPECT_TRUE(waitUntil([&] { return dialog->state().defaultRoot.has_value(); }));
             // Held before the submit, so the clone call parks instead of running.
             w.git->hold(s("clone"));
             clickLaidOut(dialog->findChild<QPushButton*>(s("cloneSubmit")));
             return heldBy(w, dialog, s("clone"));
         }},
        {"fetch all",
         [](World& w) {
             const RepoEntry entry = w.h.add(served().daemon->url(s("app.git")));
             // A clone under the documents folder, saved as this device's clone, gives the page
             // one entry with a local folder to fetch.
             runGit(w.documentsFolder.path(), {"clone", "-q", served().daemon->url(s("app.git")), "fetched"});
             await(w.h.container().read(repositoryStoreProvider)
                       ->saveClone(w.h.uid, entry.id(), {w.h.deviceId(), w.documentsFolder.file("fetched")}));
             auto* page = w.push(new RepositoriesPage(w.h.container()));
             EXPECT_TRUE(waitUntil([&] { return page->list()->entries().size() == 1; }));
             w.git->hold(s("fetch"));
             runDetached(page->_fetchAll(), "fetch all");
             return heldBy(w, page, s("fetch"));
         }},
        {"commit form, committing",
         [](World& w) {
             w.repo.git({"add", "a.txt"});
             CommitFormConfig config;
             config.storedPath = w.repo.path();
             config.canCommit = true;
             config.onCommitted = [](const QString&) {};
             // Parented to the top page rather than pushed, so the loop closes it with
             // deleteLater.
             auto* form = new CommitForm(std::move(config), w.navigator().top());
             form->show();
             form->nameField()->setText(s("Ada"));
             form->emailField()->setText(s("ada@example.com"));
             form->messageField()->setPlainText(s("Add c"));
             w.git->hold(s("commit"));
             form->submit();
             return heldBy(w, form, s("commit"));
         }},
        {"commit form, suggesting while the folder is resolved",
         [](World& w) {
             w.repo.git({"add", "a.txt"});
             await(w.h.container().read(localSettingsProvider)->setAiConsent());
             await(w.h.storage->write(geminiApiKeyEntry, s("AIza-key")));
             CommitFormConfig config;
             // Relative, so the suggestion first resolves the documents folder through the gate.
             config.storedPath = s("work");  // below the documents folder
             config.canCommit = true;
             auto* form = new CommitForm(std::move(config), w.navigator().top());
             form->show();
             // The gate is set before the click, so the folder lookup waits on the promise and the
             // form stays busy.
             w.documentsGate = std::make_shared<QPromise<QString>>();
             w.documentsGate->start();
             click(form, s("commitFormSuggest"));
             auto gate = w.documentsGate;
             return Started{form, [form] { return form->isBusy(); },
                            [&w, gate] {
                                // Resolving the gate resumes the suggestion; answered is true at
                                // once, so the pump below is what gives the resumed work time to
                                // run, and the fake must then have seen no prompt.
                                gate->addResult(w.documentsFolder.path());
                                gate->finish();
                            },
                            [] { return true; }};
         }},
        {"stash panel, applying",
         [](World& w) {
             // The stash takes the uncommitted edit, leaving one entry to apply.
             w.repo.git({"stash"});
             auto* page = w.push(new StashesPage(w.repo.path()));
             auto* panel = page->findChild<StashPanel*>();
             EXPECT_TRUE(waitUntil([&] { return panel->entries().size() == 1; }));
             w.git->hold(s("stashApply"));
             runDetached(panel->_act(panel->entries().first(), StashAction::apply), "stash");
             return heldBy(w, page, s("stashApply"));
         }},
        {"branches page, deleting",
         [](World& w) {
             auto* page = w.push(new BranchesPage(w.repo.path()));
             w.git->hold(s("deleteBranch"));
             // Runs the page's generic operation with a deleteBranch call on "topic".
             runDetached(page->_run(
                             s("delete"),
                             [](const GitService& git, const QString& folder) { return git.deleteBranch(folder, s("topic")); },
                             s("deleted"), true),
                         "branches");
             return heldBy(w, page, s("deleteBranch"));
         }},
        {"repository settings, saving",
         [](World& w) {
             auto* page = w.push(new RepoSettingsPage(w.repo.path()));
             EXPECT_TRUE(waitUntil([&] { return page->isLoaded(); }));
             w.git->hold(s("setLocalIdentity"));
             runDetached(page->_save(), "settings");
             return heldBy(w, page, s("setLocalIdentity"));
         }},
        {"submodules page, updating",
         [](World& w) {
             // The credentials callback yields an empty pointer.
             auto* page = w.push(new SubmodulesPage(w.repo.path(), []() -> QCoro::Task<GitCredentialsPtr> {
                 co_return GitCredentialsPtr();
             }));
             w.git->hold(s("updateSubmodules"));
             runDetached(page->_update(), "submodules");
             return heldBy(w, page, s("updateSubmodules"));
         }},
        {"change-request dialog, pushing first",
         [](World& w) {
             const AuthProfile profile = run(w.h.container().read(authProfileServiceProvider)
                                                 ->add(w.h.uid, s("github.test"), s("alice"), s("secret-token")));
             w.repo.git({"checkout", "-q", "-b", "feature"});
             auto* page = w.push(new ChangeRequestsPage(
                 w.repo.path(), s("https://github.test/alice/app.git"), profile.id,
                 []() -> QCoro::Task<GitCredentialsPtr> { co_return GitCredentialsPtr(); }, s("feature"),
                 {s("feature"), s("main")}));
             // Held before the request is created, so the push made for the new request parks.
             w.git->hold(s("pushBranch"));
             runDetached(page->_create(), "new request");
             QDialog* dialog = waitForDialog(s("newRequestDialog"));
             EXPECT_TRUE(dialog);
             dialog->findChild<QLineEdit*>(s("newRequestTitle"))->setText(s("Feature"));
             click(dialog, s("newRequestCreate"));
             return heldBy(w, page, s("pushBranch"));
         }},
        {"conflict page, taking a side",
         [](World& w) {
             // Drops the uncommitted edit so the checkouts succeed, then commits diverging
             // contents of a.txt on both branches; the merge stops with a.txt in conflict.
             w.repo.git({"checkout", "-q", "."});
             w.repo.git({"checkout", "-q", "topic"});
             w.repo.commitFile("a.txt", "theirs\n", "Theirs");
             // "-" returns to the branch checked out before "topic".
             w.repo.git({"checkout", "-q", "-"});
             w.repo.commitFile("a.txt", "ours\n", "Ours");
             runGit(w.repo.path(), {"merge", "topic"});
             auto* page = w.push(new ConflictPage(w.repo.path(), s("a.txt")));
             EXPECT_TRUE(waitUntil([&] { return page->details().has_value(); }));
             w.git->hold(s("resolveConflict"));
             runDetached(page->_resolve(ConflictSide::ours), "conflict");
             return heldBy(w, page, s("resolveConflict"));
         }},
        {"interactive rebase page, loading",
         [](World& w) {
             // Held before the page exists, so its range load parks as soon as it starts.
             w.git->hold(s("rebaseRange"));
             // The base is the first commit, one before HEAD.
             const QString base = w.repo.git({"rev-parse", "HEAD~1"});
             auto* page = w.push(new InteractiveRebasePage(w.repo.path(), base, s("main")));
             return heldBy(w, page, s("rebaseRange"));
         }},
        {"workspace, staging",
         [](World& w) {
             const RepoEntry entry = w.h.add(s("https://example.com/team/work.git"));
             auto* page = w.push(new RepoDetailPage(entry, w.repo.path()));
             EXPECT_TRUE(waitUntil([&] { return page->state() && page->state()->status(); }));
             w.git->hold(s("stage"));
             // The first change in the loaded status, the edit to a.txt.
             const FileChange change = page->state()->status()->changes.first();
             runDetached(page->state()->_stage(change), "stage");
             return heldBy(w, page, s("stage"));
         }},
        {"workspace, fetching",
         [](World& w) {
             // origin points at the daemon, so the fetch has a real peer.
             w.repo.git({"remote", "add", "origin", served().daemon->url(s("app.git"))});
             const RepoEntry entry = w.h.add(served().daemon->url(s("app.git")));
             auto* page = w.push(new RepoDetailPage(entry, w.repo.path()));
             EXPECT_TRUE(waitUntil([&] { return page->state() && page->state()->status(); }));
             w.git->hold(s("fetch"));
             runDetached(page->state()->_fetch(), "fetch");
             return heldBy(w, page, s("fetch"));
         }},
    };
    // Each case gets a fresh World, destroyed at the end of its iteration.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        Started started = c.start(w);
        ASSERT_TRUE(started.closing);
        // Waits up to 60 s for the work to reach its stall before closing anything.
        ASSERT_TRUE(waitUntil(started.stalled, 60000));
        // Pages on top of the navigator are popped; dialogs and the parented form are deleted with
        // deleteLater.
        if (w.navigator().top() == started.closing.data()) {
            w.navigator().pop();
        } else {
            started.closing->deleteLater();
        }
        // Keeps running deferred deletes until the widget is really gone, so the answer arrives
        // only after destruction.
        ASSERT_TRUE(waitUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return started.closing.isNull();
        }));
        // The peer answers only now, and the wait confirms the held result reached the work.
        started.answer();
        ASSERT_TRUE(waitUntil(started.answered, 60000));
        // What follows the answer in the same work runs in the next turns.
        pump(100);
        EXPECT_TRUE(w.gemini.requests().isEmpty()) << "a closed form sends no prompt";
        // Rejects dialogs still open, so a later case's waitForDialog does not find one left from
        // this case.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QDialog*>(top); dialog && dialog->isVisible()) dialog->reject();
        }
    }
}

}  // namespace
}  // namespace zorvik
