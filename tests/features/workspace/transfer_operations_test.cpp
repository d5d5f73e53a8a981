// The workspace's transfers with "origin" as the runner calls them: pull in each
// mode, force push of the confirmed branch, updating branches. `git daemon` on
// loopback serves the repository, a second clone made with the git program pushes
// first, and the git program reads the outcome back (HEAD, MERGE_HEAD, the rebase
// state, the server's refs).
#include "core/git/git_errors.h"
#include "core/git/libgit2_git_service.h"
#include "features/workspace/transfer_operations.h"
#include "l10n/app_localizations.h"
#include "l10n/app_languages.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"
#include "support/loopback_servers.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

using namespace zorvik;
using namespace zorvik::test;

namespace {

// One engine shared by every test, handed to the transfer functions through the GitService
// interface.
const Libgit2GitService engine;
const GitService& service = engine;

// Converts UTF-8 literals, needed for the curly quotes and umlauts in the expected texts.
QString s(const char* text) { return QString::fromUtf8(text); }

// Both languages are looked up once; tests compare the English and German texts of the same
// outcome.
const std::unique_ptr<AppLocalizations> english = lookupAppLocalizations(QLocale(QLocale::English));
const std::unique_ptr<AppLocalizations> german = lookupAppLocalizations(QLocale(QLocale::German));

// A credentials source that always offers an empty pointer and, when given a counter, counts how
// often a transfer asked; with the default null counter nothing is counted.
CredentialsSource noCredentials(int* calls = nullptr) {
    return [calls]() -> QCoro::Task<GitCredentialsPtr> {
        if (calls) ++*calls;
        co_return GitCredentialsPtr();
    };
}

// A served repository with a.txt "1 2 3" and branches "main" and "side"; "mine"
// and "other" are clones made with git.
class Transfers : public testing::Test {
protected:
    // The order matters: the seed's bare copy must exist under root before the daemon serves root,
    // and the daemon must run before "mine" and "other" are cloned from its URL, which makes it
    // their origin.
    void SetUp() override {
        GitRepo seed;
        seed.commitFile(s("a.txt"), "1\n2\n3\n", s("initial"));
        seed.git({s("branch"), s("side")});
        seed.git({s("branch"), s("third")});
        runGit(root.path(), {s("clone"), s("-q"), s("--bare"), seed.path(), root.file(s("origin.git"))});
        served = std::make_unique<GitRepo>(root.file(s("origin.git")), false);
        daemon = std::make_unique<GitDaemon>(root.path());
        ASSERT_TRUE(daemon->isRunning());
        url = daemon->url(s("origin.git"));
        mine = std::make_unique<GitRepo>(cloneAs(s("mine")));
        other = std::make_unique<GitRepo>(cloneAs(s("other")));
    }

    GitRepo cloneAs(const QString& name) const {
        runGit(clones.path(), {s("clone"), s("-q"), url, clones.file(name)});
        return GitRepo(clones.file(name), false);
    }
    // Gives the hash, or an empty string when the served repository lacks the ref, since rev-parse
    // -q --verify exits non-zero then; this lets tests assert a branch never reached the server.
    QString serverRef(const QString& ref) const {
        const GitResult r = served->tryGit({s("rev-parse"), s("--verify"), s("-q"), ref});
        return r.exitCode == 0 ? r.out : QString();
    }
    // Either directory means a rebase is still in progress.
    bool rebaseInProgress() const {
        return QFileInfo::exists(mine->file(s(".git/rebase-merge"))) ||
               QFileInfo::exists(mine->file(s(".git/rebase-apply")));
    }
    // Each pull gets a fresh cancel token and counts its credential requests in credentialCalls;
    // only the rebase mode gets an author.
    QString pull(PullMode mode, const AppLocalizations& texts = *english) {
        std::optional<GitAuthor> author;
        if (mode == PullMode::rebase) author = GitAuthor{s("Carl Committer"), s("carl@example.com")};
        return awaitTask(pullWithLargeFiles(service, mine->path(), mode, author, noCredentials(&credentialCalls),
                                            std::make_shared<CancelToken>(), {}, texts));
    }

    TempDir root;
    TempDir clones;
    std::unique_ptr<GitRepo> served;
    std::unique_ptr<GitDaemon> daemon;
    QString url;
    std::unique_ptr<GitRepo> mine;
    std::unique_ptr<GitRepo> other;
    int credentialCalls = 0;
};

enum class Local { none, separate, conflicting };
enum class Remote { none, pushed, conflicting };
enum class After { clean, merging, rebasing };

struct PullCase {
    const char* name;
    PullMode mode;
    Local local;
    Remote remote;
    PullOutcome outcome;
    const char* english;
    const char* german;
    After after;
};

// For example, merge with a separate local commit and a pushed server commit gives mergeStarted
// and leaves MERGE_HEAD set, since the merge waits for the user to finish it.
const PullCase pullCases[] = {
    {"merge, nothing new", PullMode::merge, Local::separate, Remote::none, PullOutcome::upToDate,
     "Already up to date", "Schon auf dem neuesten Stand", After::clean},
    {"merge, fast-forward", PullMode::merge, Local::none, Remote::pushed, PullOutcome::fastForwarded, "Updated",
     "Aktualisiert", After::clean},
    {"merge, merge started", PullMode::merge, Local::separate, Remote::pushed, PullOutcome::mergeStarted,
     "Merged. Please review and finish with “Finish merge”.", "Zusammengeführt. Bitte prüfen und mit „Merge abschließen“ beenden.",
     After::merging},
    {"merge, conflicts", PullMode::merge, Local::conflicting, Remote::conflicting, PullOutcome::mergeConflicts,
     "Merge with conflicts. Please resolve the conflicts or abort the merge.",
     "Merge mit Konflikten. Bitte die Konflikte lösen oder den Merge abbrechen.", After::merging},
    {"rebase, fast-forward", PullMode::rebase, Local::none, Remote::pushed, PullOutcome::fastForwarded, "Updated",
     "Aktualisiert", After::clean},
    {"rebase, rebased", PullMode::rebase, Local::separate, Remote::pushed, PullOutcome::rebased,
     "Pull: your commits were rebased onto the latest server state",
     "Pull: deine Commits wurden auf den Stand des Servers neu aufgesetzt", After::clean},
    {"rebase, conflicts", PullMode::rebase, Local::conflicting, Remote::conflicting, PullOutcome::rebaseConflicts,
     "Pull: the rebase stopped on conflicts. Please resolve them and continue",
     "Pull: Der Rebase hat bei Konflikten angehalten. Bitte lösen und fortsetzen", After::rebasing},
    {"fast-forward only, nothing new", PullMode::fastForwardOnly, Local::none, Remote::none, PullOutcome::upToDate,
     "Already up to date", "Schon auf dem neuesten Stand", After::clean},
    {"fast-forward only, fast-forward", PullMode::fastForwardOnly, Local::none, Remote::pushed,
     PullOutcome::fastForwarded, "Updated", "Aktualisiert", After::clean},
};

}  // namespace

TEST_F(Transfers, PullInEachModeEndsWithItsOutcomeText) {
    for (const PullCase& c : pullCases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the seed: the server and both clones back at it.
        const QString seedTip = serverRef(s("refs/heads/main"));
        const QString before = mine->head();
        if (c.remote != Remote::none) {
            other->commitFile(c.remote == Remote::conflicting ? s("a.txt") : s("theirs.txt"),
                              c.remote == Remote::conflicting ? "1\ntheirs\n3\n" : "theirs\n", s("theirs"));
            other->git({s("push"), s("-q"), s("origin"), s("main")});
        }
        if (c.local != Local::none) {
            mine->commitFile(c.local == Local::conflicting ? s("a.txt") : s("mine.txt"),
                             c.local == Local::conflicting ? "1\nmine\n3\n" : "mine\n", s("mine"));
        }
        const QString localTip = mine->head();
        const QString serverTip = serverRef(s("refs/heads/main"));

        // Reset per case so the count covers this pull only.
        credentialCalls = 0;
        EXPECT_EQ(pull(c.mode), s(c.english));
        EXPECT_EQ(pullOutcomeText(*german, c.outcome), s(c.german));
        // The large-file step asks for credentials again, except after conflicts.
        const bool conflicts = c.outcome == PullOutcome::mergeConflicts || c.outcome == PullOutcome::rebaseConflicts;
        EXPECT_EQ(credentialCalls, conflicts ? 1 : 2);

        // MERGE_HEAD resolves only while a merge is unfinished.
        const bool merging = mine->tryGit({s("rev-parse"), s("-q"), s("--verify"), s("MERGE_HEAD")}).exitCode == 0;
        EXPECT_EQ(merging, c.after == After::merging);
        EXPECT_EQ(rebaseInProgress(), c.after == After::rebasing);
        // The unfinished merge must have taken in exactly the server's tip.
        if (merging) EXPECT_EQ(mine->revParse(s("MERGE_HEAD")), serverTip);
        switch (c.outcome) {
            case PullOutcome::upToDate:
            case PullOutcome::mergeStarted:
            // A started or conflicting merge commits nothing, so HEAD stays on the local tip.
            case PullOutcome::mergeConflicts: EXPECT_EQ(mine->head(), localTip); break;
            case PullOutcome::fastForwarded: EXPECT_EQ(mine->head(), serverTip); break;
            case PullOutcome::rebased:
                // The rebased local commit sits directly on the server's tip and keeps its subject
                // "mine".
                EXPECT_EQ(mine->revParse(s("HEAD~1")), serverTip);
                EXPECT_EQ(mine->git({s("log"), s("-1"), s("--format=%s")}), s("mine"));
                break;
            case PullOutcome::rebaseConflicts: break;
        }

        // Back to the seed for the next case.
        if (c.after == After::merging) mine->git({s("merge"), s("--abort")});
        if (c.after == After::rebasing) mine->git({s("rebase"), s("--abort")});
        other->git({s("reset"), s("-q"), s("--hard"), seedTip});
        other->git({s("push"), s("-q"), s("-f"), s("origin"), s("main")});
        mine->git({s("fetch"), s("-q")});
        mine->git({s("reset"), s("-q"), s("--hard"), before});
    }
}

TEST_F(Transfers, PullRefusalsReachTheCaller) {
    // Diverged histories in fast-forward-only mode: nothing changes.
    other->commitFile(s("theirs.txt"), "theirs\n", s("theirs"));
    other->git({s("push"), s("-q"), s("origin"), s("main")});
    // commitFile returns the new commit's hash.
    const QString local = mine->commitFile(s("mine.txt"), "mine\n", s("mine"));
    try {
        pull(PullMode::fastForwardOnly);
        ADD_FAILURE() << "the pull went through";
    } catch (const GitOperationException& e) {
        EXPECT_EQ(e.kind(), GitErrorKind::pullDiverged);
    }
    EXPECT_EQ(mine->head(), local);
    // The refused pull left no merge behind.
    EXPECT_NE(mine->tryGit({s("rev-parse"), s("-q"), s("--verify"), s("MERGE_HEAD")}).exitCode, 0);

    // A branch without upstream.
    mine->git({s("checkout"), s("-q"), s("-b"), s("lonely")});
    for (PullMode mode : {PullMode::merge, PullMode::rebase, PullMode::fastForwardOnly}) {
        try {
            pull(mode);
            ADD_FAILURE() << "pulled without upstream";
        } catch (const GitOperationException& e) {
            EXPECT_EQ(e.kind(), GitErrorKind::noUpstream);
        }
    }
}

TEST_F(Transfers, ForcePushPushesTheConfirmedBranch) {
    // Lease holds: the server takes the rewritten history.
    mine->git({s("commit"), s("-q"), s("--amend"), s("-m"), s("rewritten")});
    const QString rewritten = mine->head();
    EXPECT_EQ(awaitTask(forcePushBranch(service, mine->path(), s("main"), noCredentials(), *english)),
              s("“main” force-pushed"));
    // ls-remote on the bare repository's own path; the first tab-separated field is the hash.
    EXPECT_EQ(served->git({s("ls-remote"), served->path(), s("refs/heads/main")}).section(u'\t', 0, 0), rewritten);

    // Another clone pushed meanwhile: the lease fails, the server keeps its commit.
    other->git({s("fetch"), s("-q")});
    other->git({s("reset"), s("-q"), s("--hard"), s("origin/main")});
    const QString theirs = other->commitFile(s("o.txt"), "o\n");
    other->git({s("push"), s("-q"), s("origin"), s("main")});
    // "mine" has not fetched the server's new commit, so its view of main is out of date and the
    // forced push must fail.
    mine->git({s("commit"), s("-q"), s("--amend"), s("-m"), s("again")});
    try {
        awaitTask(forcePushBranch(service, mine->path(), s("main"), noCredentials(), *english));
        ADD_FAILURE() << "the lease held";
    } catch (const GitOperationException& e) {
        EXPECT_EQ(e.kind(), GitErrorKind::leaseFailed);
    }
    EXPECT_EQ(serverRef(s("refs/heads/main")), theirs);

    // The git program switched the branch after the user confirmed "side": "side"
    // is pushed, the current branch is not.
    mine->git({s("checkout"), s("-q"), s("side")});
    mine->git({s("commit"), s("-q"), s("--amend"), s("-m"), s("side rewritten")});
    const QString side = mine->head();
    mine->git({s("checkout"), s("-q"), s("-b"), s("elsewhere")});
    mine->commitFile(s("e.txt"), "e\n");
    // The branch argument decides what is pushed, not the checked-out branch: "side" reaches the
    // server, "elsewhere" does not, and main keeps the other clone's commit.
    EXPECT_EQ(awaitTask(forcePushBranch(service, mine->path(), s("side"), noCredentials(), *german)),
              s("„side“ erzwungen geschoben"));
    EXPECT_EQ(serverRef(s("refs/heads/side")), side);
    EXPECT_EQ(serverRef(s("refs/heads/elsewhere")), QString());
    EXPECT_EQ(serverRef(s("refs/heads/main")), theirs);
}

TEST_F(Transfers, UpdatingBranchesCountsWhatMoved) {
    // Local branches tracking their server branches; the server moves some of them.
    for (const char* branch : {"side", "third"}) mine->git({s("branch"), s("--track"), s(branch), s("origin/") + s(branch)});
    int round = 0;
    // The round counter gives every call new content, so each advance makes and pushes a new
    // commit on that branch.
    const auto advance = [&](const char* branch) {
        other->git({s("checkout"), s("-q"), s(branch)});
        other->commitFile(s(branch) + s(".txt"), QByteArray::number(++round) + '\n');
        other->git({s("push"), s("-q"), s("origin"), s(branch)});
    };
    // only limits the update to the named branches; std::nullopt updates every tracking branch.
    const auto update = [&](std::optional<QStringList> only) {
        const BranchUpdateResult result = awaitTask(
            updateLocalBranches(service, mine->path(), noCredentials(), only, std::make_shared<CancelToken>(), {}));
        return branchUpdateText(*english, result, only);
    };

    // Nothing has been pushed yet, so no branch moves.
    EXPECT_EQ(update(std::nullopt), s("No branch needed updating"));
    advance("side");
    EXPECT_EQ(update(std::nullopt), s("One branch updated"));
    EXPECT_EQ(mine->revParse(s("side")), serverRef(s("refs/heads/side")));
    advance("side");
    advance("third");
    EXPECT_EQ(update(std::nullopt), s("2 branches updated"));
    EXPECT_EQ(mine->revParse(s("third")), serverRef(s("refs/heads/third")));

    // Single-branch texts.
    EXPECT_EQ(update(QStringList{s("side")}), s("“side” is already up to date"));
    advance("side");
    EXPECT_EQ(update(QStringList{s("side")}), s("“side” brought up to the server’s state"));

    // Two diverged branches.
    advance("side");
    advance("third");
    // A local commit on branches whose server side moved makes both diverged; none of them is
    // updated, and both are listed with their count.
    for (const char* branch : {"side", "third"}) {
        mine->git({s("checkout"), s("-q"), s(branch)});
        mine->commitFile(s("mine-") + s(branch), "m\n");
    }
    mine->git({s("checkout"), s("-q"), s("main")});
    EXPECT_EQ(update(std::nullopt), s("No branch needed updating\nDiverged (2): side, third"));
    EXPECT_EQ(update(QStringList{s("third")}),
              s("“third” and the server have diverged. Neither pull nor fast-forward is possible there: a merge or "
                "rebase is needed."));
}

TEST(TransferTexts, CountLinesAndPluralForms) {
    struct Case {
        // The first list holds the updated branches, the second the diverged ones.
        BranchUpdateResult result;
        std::optional<QStringList> only;
        const char* english;
        const char* german;
    };
    // One diverged branch prints without a count ("Diverged: b"), two print with one ("Diverged
    // (2): a, b"); a single named branch gets its own sentences, while three named branches fall
    // back to the counting text.
    const Case cases[] = {
        {{{}, {}}, std::nullopt, "No branch needed updating", "Kein Branch musste aktualisiert werden"},
        {{{"a"}, {"b"}}, std::nullopt, "One branch updated\nDiverged: b", "Ein Branch aktualisiert\nAuseinandergelaufen: b"},
        {{{"a", "b", "c"}, {}}, QStringList{"a", "b", "c"}, "3 branches updated", "3 Branches aktualisiert"},
        {{{}, {"a", "b"}}, QStringList{"a", "b"}, "No branch needed updating\nDiverged (2): a, b",
         "Kein Branch musste aktualisiert werden\nAuseinandergelaufen (2): a, b"},
        {{{"x"}, {}}, QStringList{"x"}, "“x” brought up to the server’s state", "„x“ auf den Stand des Servers gebracht"},
        {{{}, {}}, QStringList{"x"}, "“x” is already up to date", "„x“ ist schon aktuell"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(branchUpdateText(*english, c.result, c.only), s(c.english));
        EXPECT_EQ(branchUpdateText(*german, c.result, c.only), s(c.german));
    }
    // Zero takes the plural in English, one the singular.
    EXPECT_EQ(lfsLoadedText(*english, 0), s("0 LFS files loaded"));
    EXPECT_EQ(lfsLoadedText(*english, 1), s("1 LFS file loaded"));
    EXPECT_EQ(lfsLoadedText(*german, 2), s("2 LFS-Dateien geladen"));
    const auto italian = lookupAppLocalizations(QLocale(QLocale::Italian));
    EXPECT_EQ(lfsLoadedText(*italian, 1), s("1 file LFS scaricato"));
}
