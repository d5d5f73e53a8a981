// The engine's own passes over a clone's configuration that pick settings by
// name: the remotes' names, and the boolean settings a fetch or a pull checks
// first. libgit2 1.5.1 picks names with PCRE2 and, for every name its pattern
// does not match, keeps the match block it made (git_regexp_match returns
// before freeing it; fixed in libgit2 1.6): a pass of git_config_foreach_match
// or of a glob iterator leaks a block, often with 20 KB of PCRE2's frames, per
// entry it passes over. The engine walks the entries and picks the names
// itself. What each pass answers is compared with the git program on the same
// clone, and every match block made while it runs must be freed again.
//
// The count comes from a shim in this program over two of PCRE2's functions
// (ELF symbol interposition: libgit2 binds to the program's first, and the shim
// calls the library's), so the passes run the real libgit2 on a real clone.
#include "core/git/fetch/fetch_refs.h"
#include "core/git/libgit2_support.h"
#include "transfer_support.h"

#include <QSet>

#include <atomic>
#include <cstdint>
#include <functional>
#include <ostream>
#include <utility>

#if defined(__linux__)
#include <dlfcn.h>

namespace {

std::atomic<long> matchBlocksMade{0};
std::atomic<long> matchBlocksFreed{0};

template <typename F>
F realPcre2(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* pcre2_match_data_create_8(uint32_t pairs, void* context) {
    using Real = void* (*)(uint32_t, void*);
    static const Real real = realPcre2<Real>("pcre2_match_data_create_8");
    void* made = real(pairs, context);
    if (made) ++matchBlocksMade;
    return made;
}

__attribute__((visibility("default"))) void pcre2_match_data_free_8(void* block) {
    using Real = void (*)(void*);
    static const Real real = realPcre2<Real>("pcre2_match_data_free_8");
    if (block) ++matchBlocksFreed;
    real(block);
}

}  // extern "C"

#define ZORVIK_COUNTS_MATCH_BLOCKS 1
#endif

namespace zorvik {
void PrintTo(const RemoteInfo& remote, std::ostream* out) {
    *out << "{" << remote.name.toStdString() << ", " << remote.url.toStdString() << ", "
         << remote.pushUrl.toStdString() << "}";
}
}  // namespace zorvik

using namespace zorvik;
using namespace zorvik::test;

namespace {

// A served repository, a clone of it made with the git program, and a
// configuration of more names than git writes: remotes with only a push address
// or a dotted name, a remote without any, an address rewrite and a few settings
// of other sections.
class ConfigNames : public testing::Test {
protected:
    void SetUp() override {
        served = std::make_unique<GitRepo>(makeServedRepository(root.path(), QStringLiteral("origin")));
        daemon = std::make_unique<GitDaemon>(root.path());
        ASSERT_TRUE(daemon->isRunning());
        const QString path = dir.file(QStringLiteral("mine"));
        runGit(dir.path(),
               {QStringLiteral("clone"), QStringLiteral("-q"), daemon->url(QStringLiteral("origin.git")), path});
        mine = std::make_unique<GitRepo>(path, false);
        const std::pair<const char*, const char*> settings[] = {
            {"user.name", "Tia"},
            {"user.email", "tia@example.com"},
            {"remote.Backup.pushurl", "git://127.0.0.1:1/backup.git"},
            {"remote.team.eu.url", "nowhere:team.git"},
            {"remote.nourl.fetch", "+refs/heads/*:refs/remotes/nourl/*"},
            {"remote.origin.prune", "false"},
            {"fetch.pruneTags", "off"},
            {"url.git://127.0.0.1:1/.insteadOf", "nowhere:"},
            {"url.ssh://push.example/.pushInsteadOf", "git://127.0.0.1:"},
            {"pull.rebase", "false"},
            {"color.ui", "never"},
        };
        for (const auto& [key, value] : settings) {
            mine->git({QStringLiteral("config"), QString::fromLatin1(key), QString::fromLatin1(value)});
        }
    }

    // The remotes with an address and their addresses, as the git program reads them
    // from the clone. A remote with only a push address has no fetch address to
    // libgit2 (git shows its name there).
    QList<RemoteInfo> remotesByGit() const {
        const QString names = mine->git({QStringLiteral("config"), QStringLiteral("--name-only"),
                                         QStringLiteral("--get-regexp"), QStringLiteral("^remote\\..*\\.(push)?url$")});
        QSet<QString> found;
        for (QString name : names.split(u'\n', Qt::SkipEmptyParts)) {
            name = name.trimmed().mid(QStringLiteral("remote.").size());
            found.insert(name.left(name.lastIndexOf(u'.')));
        }
        QStringList sorted(found.begin(), found.end());
        sorted.sort();
        QList<RemoteInfo> remotes;
        for (const QString& name : sorted) {
            const QString key = QStringLiteral("remote.%1.url").arg(name);
            const bool fetches = mine->tryGit({QStringLiteral("config"), key}).exitCode == 0;
            const QString url = fetches ? mine->git({QStringLiteral("remote"), QStringLiteral("get-url"), name}).trimmed()
                                        : QString();
            const QString push =
                mine->git({QStringLiteral("remote"), QStringLiteral("get-url"), QStringLiteral("--push"), name}).trimmed();
            remotes.append(RemoteInfo{name, url, push});
        }
        return remotes;
    }

    TempDir root;
    TempDir dir;
    std::unique_ptr<GitRepo> served;
    std::unique_ptr<GitDaemon> daemon;
    std::unique_ptr<GitRepo> mine;
};

// Each pass on the same clone, and each transfer: it answers what git answers, and
// frees every match block made while it ran.
TEST_F(ConfigNames, EveryPassAnswersAsGitAndKeepsNoMatchBlock) {
    git::ensureLibgit2();
    const git::Repository repo = git::openRepository(mine->path());
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"the remotes and their addresses",
         [&] {
             const QList<RemoteInfo> byGit = remotesByGit();
             ASSERT_EQ(byGit.size(), 3);
             EXPECT_EQ(await(gitService().remotes(mine->path())), byGit);
             EXPECT_EQ(await(gitService().remoteUrl(mine->path())), byGit.at(1).url);
         }},
        {"the fetch's boolean settings",
         [&] {
             // All of them are booleans here, as git's fetch finds too.
             EXPECT_EQ(mine->tryGit({QStringLiteral("fetch"), QStringLiteral("-q"), QStringLiteral("origin")}).exitCode,
                       0);
             EXPECT_NO_THROW(git::refuseBadFetchSettings(repo.get()));
         }},
        // The transfers look the remote up, addresses rewritten, as git does.
        {"a push",
         [&] {
             mine->git({QStringLiteral("config"), QStringLiteral("--unset"),
                        QStringLiteral("url.ssh://push.example/.pushInsteadOf")});
             mine->commitFile(QStringLiteral("pushed.txt"), "pushed\n", QStringLiteral("pushed"));
             await(gitService().push(mine->path(), nullptr));
             EXPECT_EQ(served->git({QStringLiteral("rev-parse"), QStringLiteral("main")}),
                       mine->git({QStringLiteral("rev-parse"), QStringLiteral("HEAD")}));
         }},
        {"a fetch",
         [&] {
             const QString other = dir.file(QStringLiteral("other"));
             runGit(dir.path(), {QStringLiteral("clone"), QStringLiteral("-q"), served->path(), other});
             GitRepo(other, false).commitFile(QStringLiteral("fetched.txt"), "fetched\n", QStringLiteral("fetched"));
             runGit(other, {QStringLiteral("push"), QStringLiteral("-q"), QStringLiteral("origin"), QStringLiteral("HEAD")});
             await(gitService().fetch(mine->path(), nullptr));
             EXPECT_EQ(mine->git({QStringLiteral("rev-parse"), QStringLiteral("origin/main")}),
                       served->git({QStringLiteral("rev-parse"), QStringLiteral("main")}));
         }},
        {"a pull",
         [&] {
             await(gitService().pull(mine->path(), nullptr, PullMode::merge, std::nullopt, std::nullopt));
             EXPECT_EQ(mine->git({QStringLiteral("rev-parse"), QStringLiteral("HEAD")}),
                       served->git({QStringLiteral("rev-parse"), QStringLiteral("main")}));
         }},
        {"a clone",
         [&] {
             const QString second = dir.file(QStringLiteral("second"));
             await(gitService().clone(nullptr, second, daemon->url(QStringLiteral("origin.git"))));
             EXPECT_EQ(GitRepo(second, false).git({QStringLiteral("rev-parse"), QStringLiteral("HEAD")}),
                       served->git({QStringLiteral("rev-parse"), QStringLiteral("main")}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
#ifdef ZORVIK_COUNTS_MATCH_BLOCKS
        const long made = matchBlocksMade, freed = matchBlocksFreed;
#endif
        c.run();
#ifdef ZORVIK_COUNTS_MATCH_BLOCKS
        EXPECT_EQ(matchBlocksMade - made, matchBlocksFreed - freed) << "match blocks left behind";
#endif
    }
}

}  // namespace
