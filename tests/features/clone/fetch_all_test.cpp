// Fetch all over clones made by the git program from an origin on git daemon, with
// the real engine behind a wrapper that records every fetch and lets the test
// decide when each one's result arrives; the list page's button, bar, notice and
// details dialog driven with QTest.
#include "clone_fixture.h"

#include "core/async/task_future.h"
#include "core/ui/notice_overlay.h"
#include "features/auth_profiles/auth_profile_service.h"
#include "features/clone/fetch_all.h"
#include "features/repo_list/repositories_page.h"
#include "features/repositories/repository_store.h"
#include "l10n/app_localizations.h"
#include "l10n/app_languages.h"
#include "platform/async/then_on.h"
#include "support/loopback_servers.h"

#include <QLabel>
#include <QMutex>
#include <QProgressBar>
#include <QPromise>
#include <QToolButton>

using namespace zorvik;
using namespace zorvik::test;

namespace {

// The real engine; each fetch's result is handed on only when the test opens the
// gate of its folder (or at once for an open one), and the number of fetches under
// way is tracked.
class GatedGit : public RecordingGitService {
public:
    // Starts the real fetch at once but returns its own promise's future. The real result is
    // handed on in a continuation: immediately when ungated or the folder's gate is open,
    // otherwise parked under the folder name until open() releases it. A parked fetch still counts
    // as running, so peak_ measures how many fetches the caller had outstanding.
    QFuture<void> fetch(const QString& path, GitCredentialsPtr credentials, CancelTokenPtr cancel,
                        ProgressCallback progress) const override {
        QFuture<void> inner = RecordingGitService::fetch(path, std::move(credentials), std::move(cancel), std::move(progress));
        auto promise = std::make_shared<QPromise<void>>();
        // Starting the promise makes the returned future report itself as running until finish().
        promise->start();
        // Incremented here and decremented only when the result is handed on. With gates closed,
        // running_ and peak_ count fetches the caller is still waiting for, not fetches git is
        // busy with.
        ++running_;
        peak_ = std::max(peak_, running_);
        // Recorded in start order, keyed by the folder's last path component; tests give every
        // clone a distinct folder name.
        started_ << QFileInfo(path).fileName();
        const QString name = QFileInfo(path).fileName();
        thenOn(inner, qApp, [this, promise, name](QFuture<void> done) {
            auto finish = [this, promise, done]() mutable {
                try {
                    // waitForFinished rethrows the inner fetch's exception, which is moved into
                    // the outer promise. A failed fetch therefore reaches FetchAll as the same
                    // error.
                    done.waitForFinished();
                } catch (...) {
                    promise->setException(std::current_exception());
                }
                // Decremented before finish(), so by the time the caller sees a result the slot is
                // already free.
                --running_;
                promise->finish();
            };
            if (gated_ && !open_.contains(name)) {
                // Parked under the folder name; a second fetch of the same name would replace the
                // first closure, which the tests avoid by using unique names.
                waiting_.insert(name, finish);
            } else {
                finish();
            }
        });
        return promise->future();
    }
    // From now on results wait until their folder's gate opens.
    void gate() { gated_ = true; }
    // Marks the name open for later results and releases one already parked. take() returns an
    // empty std::function when nothing waits, which tests false and is skipped.
    void open(const QString& name) {
        open_ << name;
        if (auto finish = waiting_.take(name)) finish();
    }
    int waiting() const { return int(waiting_.size()); }
    bool isWaiting(const QString& name) const { return waiting_.contains(name); }
    int peak() const { return peak_; }
    QStringList started() const { return started_; }

private:
    // These fields are mutable because fetch() is const in the interface it overrides.
    mutable int running_ = 0;
    mutable int peak_ = 0;
    mutable QStringList started_;
    mutable bool gated_ = false;
    mutable QSet<QString> open_;
    mutable QHash<QString, std::function<void()>> waiting_;
};

// An origin on git daemon and clones of it, each one commit behind.
struct Origin {
    TempDir root;
    GitRepo seed;
    std::unique_ptr<GitDaemon> daemon;
    QString newest;
    // One commit in a seed repository, a bare copy "origin.git" in root, and git daemon serving
    // root. Clones made later fetch from that daemon.
    Origin() {
        seed.commitFile("a.txt", "one\n");
        runGit(root.path(), {"clone", "-q", "--bare", seed.path(), root.file("origin.git")});
        daemon = std::make_unique<GitDaemon>(root.path());
    }
    QString url() const { return daemon->url("origin.git"); }
    // A clone by the git program into `folder`, then one more commit on the origin.
    void cloneBehind(const QString& folder) {
        QDir().mkpath(QFileInfo(folder).path());
        EXPECT_EQ(runGit(QFileInfo(folder).path(), {"clone", "-q", url(), folder}).exitCode, 0);
        // The commit content is the folder path, so consecutive commits always differ and the
        // origin head really moves.
        seed.commitFile("a.txt", folder.toUtf8());
        newest = seed.head();
        seed.git({"push", "-q", root.file("origin.git"), "main"});
    }
};

// The remote-tracking ref as the git program sees it; it equals Origin::newest only if a fetch
// reached this folder.
QString trackedHead(const QString& folder) {
    return runGit(folder, {"rev-parse", "refs/remotes/origin/main"}).out;
}

struct FetchHarness {
    // The declaration order matters: git is declared before h, so it already exists when h's
    // constructor calls gitOverride(). Every FetchAll and page in the harness then uses the same
    // GatedGit.
    explicit FetchHarness(const char* language = "en") : h(language, {gitOverride()}) {}

    std::shared_ptr<GatedGit> git = std::make_shared<GatedGit>();
    Override gitOverride() { return gitServiceProvider.overrideWithValue(std::static_pointer_cast<GitService>(git)); }
    CloneHarness h;
    Origin origin;

    // A registry entry named `name` (its address is the origin's with the name as a
    // query, so every entry is its own) and, unless `clone` is none, this device's
    // clone document for it with that stored path.
    RepoEntry entry(const QString& name, std::optional<QString> clone) {
        // Appending "?" and the name keeps the daemon address usable while making each URL, and so
        // each registry id, distinct.
        const QString url = origin.url() + QStringLiteral("?") + name;
        await(h.container().read(repositoryStoreProvider)->add(h.uid, url, name));
        // The returned entry is rebuilt from the same URL with RepoEntry::idFor rather than read
        // back from the store. Its id must match the one the store gave the added entry.
        const QString id = RepoEntry::idFor(url);
        if (clone) h.admin().setDocument(h.cloneDoc(id), {{fields::path, *clone}});
        return RepoEntry(id, name, url, GitProvider::other);
    }
    // A fresh FetchAll over the gated engine and the harness's store, profile service, clone
    // locations, user id and device id.
    FetchAll fetchAll() {
        return FetchAll(git, h.container().read(repositoryStoreProvider),
                        h.container().read(authProfileServiceProvider), h.container().read(cloneLocationsProvider),
                        h.uid, h.deviceId());
    }
};

// Two fetched, one not cloned, one missing folder, one without "origin".
struct Mixed {
    // Three clones exist on disk. "lonely" has its remote renamed, so its fetch fails. "elsewhere"
    // has no clone document, and "gone" has one for a folder that was never made. That gives five
    // entries: two fetch, one fails, two are skipped.
    explicit Mixed(FetchHarness& f) {
        f.origin.cloneBehind(f.h.cloneFolder("one"));
        f.origin.cloneBehind(f.h.cloneFolder("two"));
        f.origin.cloneBehind(f.h.cloneFolder("lonely"));
        runGit(f.h.cloneFolder("lonely"), {"remote", "rename", "origin", "upstream"});
        entries << f.entry("one", QStringLiteral("Zorvik/one")) << f.entry("elsewhere", std::nullopt)
                << f.entry("gone", QStringLiteral("Zorvik/gone")) << f.entry("two", QStringLiteral("Zorvik/two"))
                << f.entry("lonely", QStringLiteral("Zorvik/lonely"));
    }
    QList<RepoEntry> entries;
};

}  // namespace

TEST(FetchAllRun, FetchesUsableClonesSkipsTheRestAndSumsUp) {
    FetchHarness f;
    Mixed mixed(f);
    const QString newest = f.origin.newest;
    FetchAll run = f.fetchAll();
    QList<std::pair<int, int>> progress;
    const FetchAllResult result =
        awaitTask(run.run(mixed.entries, [&](int done, int total) { progress.append({done, total}); }));

    // Compared as sets, because fetched follows finishing order, which is not fixed here.
    EXPECT_EQ(QSet<QString>(result.fetched.begin(), result.fetched.end()), (QSet<QString>{"one", "two"}));
    ASSERT_EQ(result.failures.size(), 1);
    EXPECT_EQ(result.failures[0].name, QStringLiteral("lonely"));
    EXPECT_TRUE(result.failures[0].error);
    ASSERT_EQ(result.skipped.size(), 2);
    QMap<QString, SkipReason> skipped;
    for (const FetchSkip& s : result.skipped) skipped.insert(s.name, s.reason);
    EXPECT_EQ(skipped.value("elsewhere"), SkipReason::notCloned);
    EXPECT_EQ(skipped.value("gone"), SkipReason::cloneUnusable);
    // Progress ticks once per entry, skipped ones included, so five entries give 1 of 5 through 5
    // of 5.
    EXPECT_EQ(progress, (QList<std::pair<int, int>>{{1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}}));
    // The git program sees what the fetches brought.
    EXPECT_EQ(trackedHead(f.h.cloneFolder("two")), newest);
    EXPECT_EQ(trackedHead(f.h.cloneFolder("one")), newest);

    const auto texts = lookupAppLocalizations(QLocale(QStringLiteral("en")));
    // Only the unusable-clone skip appears in the text. "elsewhere", skipped as not cloned, adds
    // nothing: 2 fetched, 1 failed, 1 skipped.
    EXPECT_EQ(describeFetchAll(result, *texts), QStringLiteral("2 fetched, 1 failed, 1 skipped (clone not usable)"));
}

TEST(FetchAllRun, AtMostThreeAtOnceAndResultsInFinishingOrder) {
    FetchHarness f;
    QList<RepoEntry> entries;
    const QStringList names{"r1", "r2", "r3", "r4", "r5", "r6"};
    for (const QString& name : names) {
        f.origin.cloneBehind(f.h.cloneFolder(name));
        entries << f.entry(name, "Zorvik/" + name);
    }
    f.git->gate();
    FetchAll run = f.fetchAll();
    int finished = 0;
    QFuture<FetchAllResult> result = toFuture(run.run(entries, [&](int done, int) { finished = done; }));
    // Three parked results mean three fetches were started and are still outstanding.
    ASSERT_TRUE(waitUntil([&] { return f.git->waiting() == 3; }));
    // Gives a wrongly started fourth fetch time to show up in started() before the check.
    pump(200);
    QStringList first = f.git->started();
    first.sort();
    EXPECT_EQ(first, (QStringList{"r1", "r2", "r3"})) << "no fourth fetch while three run";
    // Finishing in another order than they started (a fourth starts only when one
    // of the three has finished).
    const QStringList finishing{"r3", "r1", "r5", "r6", "r2", "r4"};
    // Each result is released in the listed order. The next name may not be parked yet because its
    // fetch starts only after a slot frees, hence the wait. Each release must raise the done count
    // by exactly one.
    for (const QString& name : finishing) {
        ASSERT_TRUE(waitUntil([&] { return f.git->isWaiting(name); })) << name.toStdString();
        const int before = finished;
        f.git->open(name);
        ASSERT_TRUE(waitUntil([&] { return finished == before + 1; }));
    }
    const FetchAllResult done = await(result);
    // Fetched names come out in finishing order, not start order, and the peak shows no more than
    // three were ever outstanding.
    EXPECT_EQ(done.fetched, finishing);
    EXPECT_EQ(f.git->peak(), 3);
}

TEST(FetchAllRun, FewerEntriesThanWorkers) {
    FetchHarness f;
    f.origin.cloneBehind(f.h.cloneFolder("solo"));
    FetchAll run = f.fetchAll();
    QList<std::pair<int, int>> progress;
    const FetchAllResult result = awaitTask(
        run.run({f.entry("solo", QStringLiteral("Zorvik/solo"))}, [&](int d, int t) { progress.append({d, t}); }));
    EXPECT_EQ(result.fetched, QStringList{"solo"});
    EXPECT_EQ(progress, (QList<std::pair<int, int>>{{1, 1}}));
    // An empty list with an empty progress callback finishes at once and reports nothing to do.
    EXPECT_EQ(awaitTask(run.run({}, {})).nothingToDo(), true);
}

TEST(FetchAllSummary, TextsInThreeLanguages) {
    FetchAllResult nothing;
    FetchAllResult unusable;
    // Only skips and no fetch or failure: the dedicated "Nothing fetched" text. The not-cloned
    // skip beside the unusable one does not change that.
    unusable.skipped = {{"a", SkipReason::cloneUnusable}, {"b", SkipReason::notCloned}};
    FetchAllResult mixed;
    mixed.fetched = {"a", "b", "c"};
    // A failure with an empty error still counts as one failed.
    mixed.failures = {{"d", {}}};
    mixed.skipped = {{"e", SkipReason::notCloned}};
    // Copies mixed and adds two unusable skips. The text then counts 2 skipped, while the
    // not-cloned "e" stays uncounted.
    FetchAllResult all = mixed;
    all.skipped << FetchSkip{"f", SkipReason::cloneUnusable} << FetchSkip{"g", SkipReason::cloneUnusable};
    struct Case {
        const char* language;
        const FetchAllResult* result;
        const char* text;
    };
    const Case cases[] = {
        {"en", &nothing, "Nothing has been cloned on this device yet."},
        {"de", &nothing, "Auf diesem Gerät ist noch nichts geklont."},
        {"it", &nothing, "Su questo dispositivo non è stato ancora clonato nulla."},
        {"en", &unusable, "Nothing fetched: the local folder is missing or is no longer a repository."},
        {"de", &unusable, "Nichts abgerufen: Der lokale Ordner fehlt oder ist kein Repository mehr."},
        {"en", &mixed, "3 fetched, 1 failed"},
        {"de", &mixed, "3 abgerufen, 1 fehlgeschlagen"},
        {"it", &mixed, "3 aggiornati con fetch, 1 non riusciti"},
        {"en", &all, "3 fetched, 1 failed, 2 skipped (clone not usable)"},
        {"de", &all, "3 abgerufen, 1 fehlgeschlagen, 2 übersprungen (Klon nicht benutzbar)"},
        {"it", &all, "3 aggiornati con fetch, 1 non riusciti, 2 saltati (clone non utilizzabile)"},
    };
    for (const Case& c : cases) {
        const auto texts = lookupAppLocalizations(QLocale(QString::fromLatin1(c.language)));
        EXPECT_EQ(describeFetchAll(*c.result, *texts), QString::fromUtf8(c.text)) << c.language;
    }
}

// ---- the list page -------------------------------------------------------------------

namespace {

struct PageHarness : FetchHarness {
    explicit PageHarness(const char* language = "en") : FetchHarness(language) {}
    RepositoriesPage* page = nullptr;
    // Waits until the list shows `rows` entries, so the fetch-all button acts on a loaded
    // registry.
    RepositoriesPage* open(int rows) {
        page = new RepositoriesPage(h.container());
        h.ui->navigator->setRoot(page);
        EXPECT_TRUE(waitUntil([&] { return page->list()->entries().size() == rows; }));
        return page;
    }
    QToolButton* button() { return page->findChild<QToolButton*>(QStringLiteral("repoListFetchAll")); }
    QProgressBar* bar() { return page->findChild<QProgressBar*>(QStringLiteral("repoListFetchProgress")); }
    NoticeOverlay* notice() { return NoticeOverlay::current(h.window()); }
    // The interval of the first QTimer below the notice, or -1 when it has none.
    int noticeDuration() {
        auto* timer = notice()->findChild<QTimer*>();
        return timer ? timer->interval() : -1;
    }
    QPushButton* noticeAction() { return notice()->findChild<QPushButton*>(QStringLiteral("noticeAction")); }
};

// Texts of every label with that object name, in findChildren order; one per listed entry in the
// details dialog.
QStringList labels(QWidget* parent, const char* name) {
    QStringList result;
    for (QLabel* l : parent->findChildren<QLabel*>(QString::fromLatin1(name))) result << l->text();
    return result;
}

}  // namespace

TEST(FetchAllPage, ProgressInTheBarAndTooltipThenTheSummaryWithDetails) {
    PageHarness p;
    Mixed mixed(p);
    p.git->gate();
    // With "lonely" open its failure arrives at once. Together with the two skips, progress
    // reaches 3 of 5 while "one" and "two" stay parked.
    p.git->open("lonely");  // its failure arrives at once
    p.open(5);
    EXPECT_EQ(p.button()->toolTip(), QStringLiteral("Fetch all"));
    EXPECT_FALSE(p.bar()->isVisible());
    QTest::mouseClick(p.button(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return p.git->waiting() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return p.page->fetchProgress() == std::make_pair(3, 5); }));
    EXPECT_EQ(p.button()->toolTip(), QStringLiteral("Fetching 3 of 5"));
    EXPECT_FALSE(p.button()->isEnabled());
    EXPECT_TRUE(p.bar()->isVisible());
    // The progress bar is a thin strip of fixed height 4.
    EXPECT_EQ(p.bar()->height(), 4);
    EXPECT_EQ(p.bar()->value(), 3);
    EXPECT_EQ(p.bar()->maximum(), 5);
    p.git->open("two");
    p.git->open("one");
    ASSERT_TRUE(waitUntil([&] { return p.notice() != nullptr; }));
    EXPECT_EQ(p.notice()->text(), QStringLiteral("2 fetched, 1 failed, 1 skipped (clone not usable)"));
    // A run with failures or unusable clones gives a persistent notice with a Details action
    // instead of one that times out.
    EXPECT_TRUE(p.notice()->persistent()) << "stays until the user acts";
    EXPECT_FALSE(p.bar()->isVisible());
    EXPECT_TRUE(p.button()->isEnabled());
    EXPECT_EQ(p.button()->toolTip(), QStringLiteral("Fetch all"));
    ASSERT_TRUE(p.noticeAction());
    EXPECT_EQ(p.noticeAction()->text(), QStringLiteral("Details"));

    QTest::mouseClick(p.noticeAction(), Qt::LeftButton);
    QDialog* details = waitForDialog(QStringLiteral("fetchAllDetailsDialog"));
    ASSERT_TRUE(details);
    EXPECT_EQ(details->windowTitle(), QStringLiteral("Fetch: details"));
    EXPECT_EQ(labels(details, "fetchDetailsFailureName"), QStringList{"lonely"});
    ASSERT_EQ(labels(details, "fetchDetailsFailureText").size(), 1);
    EXPECT_FALSE(labels(details, "fetchDetailsFailureText")[0].isEmpty());
    // The details list failures and unusable clones only; "elsewhere", not cloned here, does not
    // appear.
    EXPECT_EQ(labels(details, "fetchDetailsSkippedName"), QStringList{"gone"}) << "not-cloned entries are not listed";
    EXPECT_EQ(labels(details, "fetchDetailsHint"),
              QStringList{"Tap the entry in the list to clone it again or remove the assignment."});
    click(details, QStringLiteral("fetchDetailsClose"));
    EXPECT_TRUE(waitUntil([&] { return !visibleDialog(QStringLiteral("fetchAllDetailsDialog")); }));
}

// German page where no entry has a clone on this device. The notice is the short "nothing cloned"
// text without Details, closing after 4000 ms, and the engine is never asked to fetch.
TEST(FetchAllPage, OnlyEntriesNotClonedHereGiveTheShortNoticeWithoutDetails) {
    PageHarness p("de");
    p.entry("a", std::nullopt);
    p.entry("b", std::nullopt);
    p.open(2);
    EXPECT_EQ(p.button()->toolTip(), QStringLiteral("Alle abrufen"));
    QTest::mouseClick(p.button(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return p.notice() != nullptr; }));
    EXPECT_EQ(p.notice()->text(), QStringLiteral("Auf diesem Gerät ist noch nichts geklont."));
    EXPECT_FALSE(p.noticeAction());
    EXPECT_EQ(p.noticeDuration(), 4000);
    EXPECT_EQ(p.git->calls(QStringLiteral("fetch")), 0);
}

TEST(FetchAllPage, LeavingThePageDuringARunStillShowsTheNoticeWithoutDetails) {
    PageHarness p;
    p.origin.cloneBehind(p.h.cloneFolder("one"));
    p.entry("one", QStringLiteral("Zorvik/one"));
    p.entry("gone", QStringLiteral("Zorvik/gone"));
    p.git->gate();
    p.open(2);
    QTest::mouseClick(p.button(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return p.git->waiting() == 1; }));
    // The QPointer turns null when the page is deleted, which the assertion below relies on.
    QPointer<RepositoriesPage> page = p.page;
    p.h.ui->navigator->setRoot(new QWidget);
    // Processing deferred deletes runs the page's destruction now rather than at some later
    // event-loop turn.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(page) << "the page is gone";
    // The result arrives after the page is gone. The notice still appears on the window, without a
    // Details action and with a 10000 ms duration.
    p.git->open("one");
    ASSERT_TRUE(waitUntil([&] { return p.notice() != nullptr; }));
    EXPECT_EQ(p.notice()->text(), QStringLiteral("1 fetched, 1 skipped (clone not usable)"));
    EXPECT_FALSE(p.noticeAction());
    EXPECT_EQ(p.noticeDuration(), 10000);
}

TEST(FetchAllPage, AnEmptyRegistryDoesNothing) {
    PageHarness p;
    p.page = new RepositoriesPage(p.h.container());
    p.h.ui->navigator->setRoot(p.page);
    pump(100);
    // Calls the page's fetch-all entry directly on an empty registry: no notice is shown and no
    // progress is left set.
    awaitTask(p.page->_fetchAll());
    pump(50);
    EXPECT_FALSE(p.notice());
    EXPECT_EQ(p.page->fetchProgress(), std::nullopt);
}

TEST(FetchAllPage, AFailureOfTheRunItselfIsANoticeAndClearsTheProgress) {
    // Every device-identity read throws, so the run itself fails before any fetch. The page must
    // show the message after "Error: ", clear its progress and enable the button again.
    CloneHarness failing("en", {deviceIdentityProvider.overrideWith([](Ref) -> QFuture<DeviceIdentity> {
                             throw std::runtime_error("no device id here");
                         })});
    await(failing.container().read(repositoryStoreProvider)->add(failing.uid, "https://example.org/a/b", "b"));
    auto* page = new RepositoriesPage(failing.container());
    failing.ui->navigator->setRoot(page);
    ASSERT_TRUE(waitUntil([&] { return page->list()->entries().size() == 1; }));
    QTest::mouseClick(page->findChild<QToolButton*>(QStringLiteral("repoListFetchAll")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return NoticeOverlay::current(failing.window()) != nullptr; }));
    EXPECT_EQ(NoticeOverlay::current(failing.window())->text(), QStringLiteral("Error: no device id here"));
    EXPECT_EQ(page->fetchProgress(), std::nullopt);
    EXPECT_TRUE(page->findChild<QToolButton*>(QStringLiteral("repoListFetchAll"))->isEnabled());
}
