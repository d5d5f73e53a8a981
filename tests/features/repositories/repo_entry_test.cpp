/*
 * Pins the URL helpers of RepoEntry: how a remote URL is normalized, the id derived from it, the
 * default display name, the detected provider, whether the URL counts as a valid remote, and the
 * copy methods that replace one field. Each test feeds fixed strings and compares them with
 * literal results, so a change to any of these rules shows up as a failing row.
 */
#include "features/repositories/repo_entry.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace zorvik;

TEST(RepoEntryUrls, NormaliseIdAndName) {
    // Traced: trimming gives Team/App.git/, then the trailing slash goes, then the .git suffix,
    // and lower-casing ends at team/app.
    EXPECT_EQ(RepoEntry::normalizeUrl("  Team/App.git/  "), QStringLiteral("team/app"));
    EXPECT_EQ(RepoEntry::normalizeUrl("App.GIT"), QStringLiteral("app.git"));
    // Only one .git suffix is removed. x/.git shows that slashes are trimmed before the suffix is,
    // since the slash left behind by removing the suffix stays.
    EXPECT_EQ(RepoEntry::normalizeUrl("a.git.git"), QStringLiteral("a.git"));
    EXPECT_EQ(RepoEntry::normalizeUrl("x/.git"), QStringLiteral("x/"));
    // The exact id texts are pinned, so any change in how ids are derived from a normalized URL
    // fails here.
    EXPECT_EQ(RepoEntry::idFor("ab"), QStringLiteral("YWI="));
    EXPECT_EQ(RepoEntry::idFor("a/b"), QStringLiteral("YS9i"));
    EXPECT_EQ(RepoEntry::idFor("~~~"), QStringLiteral("fn5-"));
    EXPECT_EQ(RepoEntry::idFor("https://Host/A/b.git/"), RepoEntry::idFor(" https://host/a/b "));
    // The default name is the last path segment without .git, and it keeps its case. For
    // user@host: URLs the part after the colon is used, and a URL with no segment gives an empty
    // name.
    EXPECT_EQ(RepoEntry::defaultNameFor("Team/App.git"), QStringLiteral("App"));
    EXPECT_EQ(RepoEntry::defaultNameFor(" / "), QString());
    EXPECT_EQ(RepoEntry::defaultNameFor("git@host:team/app.git"), QStringLiteral("app"));
    EXPECT_EQ(RepoEntry::defaultNameFor("git@host:app.git"), QStringLiteral("app"));
}

TEST(RepoEntryUrls, OneRepositoryOneIdWhateverTheSpelling) {
    const QString id = RepoEntry::idFor("https://host/Team/App");
    for (const char* same : {"https://host/team/app", "  https://HOST/team/app\t", "https://host/team/app///",
                             "https://host/team/app.git", "https://host/team/app.git/", " https://host/Team/App.git/ "}) {
        EXPECT_EQ(RepoEntry::idFor(QString::fromUtf8(same)), id) << same;
    }
    // The suffix test comes before lower-casing: an upper-case suffix stays part of the id.
    EXPECT_NE(RepoEntry::idFor("https://host/team/app.GIT"), id);
    EXPECT_NE(RepoEntry::idFor("https://host/team/app.git.git"), id);
}

TEST(RepoEntryUrls, ProviderAndValidity) {
    EXPECT_EQ(RepoEntry::providerOf("https://github.com/a/b"), GitProvider::github);
    EXPECT_EQ(RepoEntry::providerOf("git@gitlab.example:a/b"), GitProvider::gitlab);
    // A host containing both words counts as github.
    EXPECT_EQ(RepoEntry::providerOf("https://github.gitlab.example/a/b"), GitProvider::github);
    EXPECT_EQ(RepoEntry::providerOf("/local/path"), GitProvider::other);
    struct Case {
        const char* url;
        bool valid;
    };
    // The valid rows have an http, https, ssh or git scheme or the user@host: form, a host and at
    // least two non-empty path segments. Surrounding whitespace is ignored and doubled slashes
    // between segments are tolerated; a space, a missing host or a single segment makes the URL
    // invalid.
    for (const Case& c : QList<Case>{{"git@host:team/app.git", true},
                                     {"https://host/team/app", true},
                                     {"ssh://git@host:22/team/app", true},
                                     {"https://host/app", false},
                                     {"ftp://host/team/app", false},
                                     {"git@host:team app", false},
                                     {"/local/team/app", false},
                                     {"  git@host:team/app.git\t", true},
                                     {" https://host/team/app ", true},
                                     {"https://host/team//app", true},
                                     {"https://host//app", false},
                                     {"https://host/app/", false},
                                     {"https://host/app//", false},
                                     {"https:///team/app", false},
                                     {"git://host/team/app", true},
                                     {"http://host/team/app", true},
                                     {"", false}}) {
        EXPECT_EQ(RepoEntry::isValidRemoteUrl(QString::fromUtf8(c.url)), c.valid) << c.url;
    }
}

TEST(RepoEntryUrls, CopiesChangeOneField) {
    const RepoEntry e("id", "name", "https://h/a/b", GitProvider::other, QStringLiteral("main"), QStringLiteral("p"));
    // withRemoteUrl returns a copy in which only the URL is replaced; the profile and the branch
    // carry over.
    const RepoEntry moved = e.withRemoteUrl("git@h:a/b");
    EXPECT_EQ(moved.remoteUrl(), QStringLiteral("git@h:a/b"));
    EXPECT_EQ(moved.authProfileId(), QStringLiteral("p"));
    EXPECT_EQ(moved.defaultBranch(), QStringLiteral("main"));
    // An empty optional clears the profile without touching the URL.
    const RepoEntry cleared = e.withAuthProfile(std::nullopt);
    EXPECT_EQ(cleared.authProfileId(), std::nullopt);
    EXPECT_EQ(cleared.remoteUrl(), e.remoteUrl());
}
