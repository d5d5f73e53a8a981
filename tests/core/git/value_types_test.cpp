/*
 * Unit tests for the git value types and small helpers: short ids, message fallback, branch and
 * ref names, diff and status counts, progress fractions, equality and hashing, enum name mapping,
 * exception texts, cancel-token listeners and the history filter. Each test builds plain values in
 * memory and checks what their accessors derive. The enum test also fixes the count of error kinds
 * and the index of several members. The history filter tests go from what counts as a search,
 * through copyWith, to matching single commits.
 */
#include "core/git/cancel_token.h"
#include "core/git/git_enums.h"
#include "core/git/git_errors.h"
#include "core/git/git_models.h"
#include "core/git/git_progress.h"
#include "core/git/history_filter.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace zorvik;

namespace {
// Forty characters, so shortening has something to cut off.
const QString kId40 = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
}

// shortId keeps the first seven characters and returns a shorter id whole. For example, "abc"
// stays "abc".
TEST(ValueTypes, ShortIdsCutAtSevenUnlessShort) {
    CommitNode node;
    node.id = kId40;
    EXPECT_EQ(node.shortId(), QStringLiteral("0123456"));
    node.id = QStringLiteral("abcdefg");
    EXPECT_EQ(node.shortId(), QStringLiteral("abcdefg"));
    BlameLine line;
    line.commitId = kId40;
    EXPECT_EQ(line.shortId(), QStringLiteral("0123456"));

    SubmoduleInfo sub;
    sub.recordedId = kId40;
    EXPECT_EQ(sub.shortRecordedId(), QStringLiteral("0123456"));
    // With no checked-out id set, the short form is an empty optional rather than an empty string.
    EXPECT_FALSE(sub.shortCheckedOutId().has_value());
    sub.checkedOutId = QStringLiteral("abc");
    EXPECT_EQ(sub.shortCheckedOutId(), QStringLiteral("abc"));
}

TEST(ValueTypes, FullMessageFallsBackToSummary) {
    CommitNode node;
    node.summary = QStringLiteral("Fix login");
    // A message of only whitespace counts as absent, so fullMessage falls back to the summary.
    node.message = QStringLiteral(" \n\t ");
    EXPECT_EQ(node.fullMessage(), QStringLiteral("Fix login"));
    // Leading and trailing whitespace is trimmed, while the blank line inside the message is kept.
    node.message = QStringLiteral("\nFix login\n\nBody text\n");
    EXPECT_EQ(node.fullMessage(), QStringLiteral("Fix login\n\nBody text"));
}

TEST(ValueTypes, BranchShortNameAndRefFullName) {
    // With the last flag set, everything up to the first slash is dropped: "origin/feature/x"
    // becomes "feature/x". Without the flag, or with no slash, the name stays whole.
    EXPECT_EQ((BranchInfo{QStringLiteral("origin/feature/x"), false, true}).shortName(),
              QStringLiteral("feature/x"));
    EXPECT_EQ((BranchInfo{QStringLiteral("feature/x"), false, false}).shortName(),
              QStringLiteral("feature/x"));
    EXPECT_EQ((BranchInfo{QStringLiteral("lonely"), false, true}).shortName(), QStringLiteral("lonely"));

    struct Case { CommitRef ref; const char* full; };
    // fullName adds a prefix chosen by RefKind; a detached head is always "HEAD", whatever its
    // name.
    const Case cases[] = {
        {{QStringLiteral("main"), RefKind::localBranch, true}, "refs/heads/main"},
        {{QStringLiteral("origin/main"), RefKind::remoteBranch, false}, "refs/remotes/origin/main"},
        {{QStringLiteral("v1.0"), RefKind::tag, false}, "refs/tags/v1.0"},
        {{QStringLiteral("whatever"), RefKind::detachedHead, true}, "HEAD"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.ref.fullName(), QString::fromLatin1(c.full));
}

TEST(ValueTypes, DerivedCountsAndConflicts) {
    FileDiff diff;
    // One hunk with a context line, one removed line, two added lines and a note line.
    diff.hunks = {DiffHunk{QStringLiteral("@@ -1,2 +1,2 @@"),
                           {{DiffLineKind::context, QStringLiteral("a"), 1, 1},
                            {DiffLineKind::removed, QStringLiteral("b"), 2, std::nullopt},
                            {DiffLineKind::added, QStringLiteral("c"), std::nullopt, 2},
                            {DiffLineKind::added, QStringLiteral("d"), std::nullopt, 3},
                            {DiffLineKind::note, QStringLiteral("\\ No newline"), std::nullopt, std::nullopt}}}};
    // Only added lines count as additions (2) and only removed lines as deletions (1). Context and
    // note lines count toward neither.
    EXPECT_EQ(diff.additions(), 2);
    EXPECT_EQ(diff.deletions(), 1);

    RepoStatus status;
    // A default status has no changes and is therefore clean.
    EXPECT_TRUE(status.isClean());
    status.changes = {{QStringLiteral("a"), FileChangeKind::modified, false},
                      {QStringLiteral("b"), FileChangeKind::conflicted, false},
                      {QStringLiteral("c"), FileChangeKind::added, true},
                      {QStringLiteral("d"), FileChangeKind::conflicted, false}};
    EXPECT_FALSE(status.isClean());
    // conflicts keeps only the conflicted entries, in their original order: b, then d.
    const auto conflicts = status.conflicts();
    ASSERT_EQ(conflicts.size(), 2);
    EXPECT_EQ(conflicts[0].path, QStringLiteral("b"));
    EXPECT_EQ(conflicts[1].path, QStringLiteral("d"));
}

TEST(ValueTypes, ProgressFraction) {
    // A total of zero gives no fraction at all instead of dividing by zero.
    EXPECT_FALSE((GitProgress{5, 0, 0}).fraction().has_value());
    // The fraction is clamped to 0..1: 12 of 10 gives 1.0, 1 of 4 gives 0.25 and -3 of 4 gives
    // 0.0.
    EXPECT_DOUBLE_EQ(*(GitProgress{12, 10, 0}).fraction(), 1.0);
    EXPECT_DOUBLE_EQ(*(GitProgress{1, 4, 0}).fraction(), 0.25);
    EXPECT_DOUBLE_EQ(*(GitProgress{-3, 4, 0}).fraction(), 0.0);
}

TEST(ValueTypes, IdentityAndPointerEqualityAndHash) {
    const RepoIdentity a{QStringLiteral("Ada"), QStringLiteral("ada@example.com")};
    const RepoIdentity b{QStringLiteral("Ada"), QStringLiteral("ada@example.com")};
    const RepoIdentity c{QStringLiteral("Ada"), QStringLiteral("other@example.com")};
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_NE(a, c);
    // a and b are equal and hash alike, so the set holds two members, not three.
    QSet<RepoIdentity> set{a, b, c};
    EXPECT_EQ(set.size(), 2);

    // Both the 64-character id and the size take part in equality, so sizes 12 and 13 differ.
    const LfsPointer p{QString(64, u'a'), 12};
    EXPECT_EQ(p, (LfsPointer{QString(64, u'a'), 12}));
    EXPECT_NE(p, (LfsPointer{QString(64, u'a'), 13}));
    EXPECT_EQ(qHash(p), qHash(LfsPointer{QString(64, u'a'), 12}));
}

TEST(Enums, NamesStringFormsAndCounts) {
    // enumToString prefixes the type name, while enumName gives the bare member name.
    EXPECT_EQ(enumToString(FileChangeKind::added), QStringLiteral("FileChangeKind.added"));
    EXPECT_EQ(enumName(PullMode::fastForwardOnly), QStringLiteral("fastForwardOnly"));
    EXPECT_EQ(enumFromName<PullMode>(QStringLiteral("rebase")), PullMode::rebase);
    // Lookup by name is case-sensitive, so "Rebase" finds nothing.
    EXPECT_FALSE(enumFromName<PullMode>(QStringLiteral("Rebase")).has_value());
    // The count and the fixed indices below pin the declaration order of GitErrorKind.
    EXPECT_EQ(enumCount<GitErrorKind>(), 67u);
    EXPECT_EQ(enumName(GitErrorKind::untrackedInTheWay), QStringLiteral("untrackedInTheWay"));
    EXPECT_EQ(enumName(GitErrorKind::folderTooDeep), QStringLiteral("folderTooDeep"));
    EXPECT_EQ(int(GitErrorKind::networkOther), 52);
    EXPECT_EQ(enumName(GitErrorKind::statusUnreadable), QStringLiteral("statusUnreadable"));
    EXPECT_EQ(int(GitErrorKind::statusUnreadable), 35);
    EXPECT_EQ(enumName(GitErrorKind::pushRejected), QStringLiteral("pushRejected"));
    EXPECT_EQ(int(GitErrorKind::pushRejected), 43);
    // Every member name maps back to its own index.
    for (std::size_t i = 0; i < enumCount<GitErrorKind>(); ++i) {
        // Walks every index from 0 up to the count and casts it to the enum.
        const auto kind = static_cast<GitErrorKind>(i);
        EXPECT_EQ(enumFromName<GitErrorKind>(enumName(kind)), kind);
    }
}

TEST(Exceptions, TextForms) {
    // The static text and what() give the same German message.
    EXPECT_EQ(GitCancelledException::text(), QStringLiteral("Abgebrochen."));
    EXPECT_STREQ(GitCancelledException().what(), "Abgebrochen.");
    // With the last flag false, the host is reported as unknown; with it true, as having a changed
    // key. Both messages include the fingerprint.
    EXPECT_EQ(HostKeyException(QStringLiteral("example.com"), QStringLiteral("SHA256:abc"), false).toString(),
              QStringLiteral("Unbekannter Host example.com (SHA256:abc)."));
    EXPECT_EQ(HostKeyException(QStringLiteral("example.com"), QStringLiteral("SHA256:abc"), true).toString(),
              QStringLiteral("Der Schlüssel von example.com hat sich geändert (SHA256:abc)."));
}

TEST(CancelTokenTest, CancelTwiceCallsListenerOnce) {
    CancelToken token;
    int calls = 0;
    token.listen([&] { ++calls; });
    token.cancel();
    // A second cancel keeps the token cancelled but does not call the listener again.
    token.cancel();
    EXPECT_TRUE(token.cancelled());
    EXPECT_EQ(calls, 1);
}

TEST(CancelTokenTest, ListenAfterCancelCallsAtOnceAndDetachStops) {
    CancelToken token;
    token.cancel();
    int first = 0;
    // Listening on an already cancelled token calls the listener at once.
    token.listen([&] { ++first; });
    EXPECT_EQ(first, 1);

    CancelToken other;
    int second = 0;
    other.listen([&] { ++second; });
    // detach drops the listener, so the later cancel sets the flag without calling anything.
    other.detach();
    EXPECT_FALSE(other.hasListener());
    other.cancel();
    EXPECT_EQ(second, 0);
    EXPECT_TRUE(other.cancelled());
}

TEST(CancelTokenTest, ListenReplacesEarlierListener) {
    CancelToken token;
    int a = 0, b = 0;
    token.listen([&] { ++a; });
    // A token holds one listener: the second listen replaces the first, so only b counts.
    token.listen([&] { ++b; });
    token.cancel();
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
}

// ---- History filter ----------------------------------------------------------

TEST(HistoryFilterTest, SearchAndActive) {
    // Text or author of only whitespace counts as empty. A refs selection makes the filter active
    // without making it a search.
    struct Case { HistoryFilter filter; bool search; bool active; };
    HistoryFilter none;
    const Case cases[] = {
        {none, false, false},
        {none.copyWith({.text = QStringLiteral("   ")}), false, false},
        {none.copyWith({.author = QStringLiteral("\t")}), false, false},
        {none.copyWith({.text = QStringLiteral("x")}), true, true},
        {none.copyWith({.author = QStringLiteral("ada")}), true, true},
        {none.copyWith({.since = QDate(2024, 1, 1)}), true, true},
        {none.copyWith({.until = QDate(2024, 1, 1)}), true, true},
        {none.copyWith({.hideMerges = true}), true, true},
        {none.copyWith({.refs = QSet<QString>{QStringLiteral("refs/heads/main")}}), false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.filter.isSearch(), c.search);
        EXPECT_EQ(c.filter.isActive(), c.active);
    }
}

TEST(HistoryFilterTest, CopyWithKeepsReplacesAndClears) {
    // Fields not named in copyWith keep the base's values.
    const HistoryFilter base = HistoryFilter{}.copyWith(
        {.text = QStringLiteral("fix"), .since = QDate(2024, 1, 1), .until = QDate(2024, 2, 1)});
    const HistoryFilter kept = base.copyWith({.author = QStringLiteral("ada")});
    EXPECT_EQ(kept.text, QStringLiteral("fix"));
    EXPECT_EQ(kept.since, QDate(2024, 1, 1));
    EXPECT_EQ(kept.author, QStringLiteral("ada"));

    const HistoryFilter cleared =
        base.copyWith({.since = QDate(2030, 1, 1), .clearSince = true, .clearUntil = true});
    EXPECT_FALSE(cleared.since.has_value());
    EXPECT_FALSE(cleared.until.has_value());
    EXPECT_EQ(cleared.text, QStringLiteral("fix"));
}

TEST(HistoryFilterTest, Matching) {
    const QDateTime noon(QDate(2024, 3, 10), QTime(12, 0));
    // Every call matches against the same e-mail, name "Ada Login", id "deadbeef" and ref
    // "feature/x"; only the message, parent count and date vary.
    const auto match = [&](const HistoryFilter& f, const QString& message, int parents = 1,
                           const QDateTime& date = QDateTime(QDate(2024, 3, 10), QTime(12, 0))) {
        return f.matches(QStringLiteral("ada@example.com"), QStringLiteral("Ada Login"), QStringLiteral("deadbeef"),
                         message, parents, {QStringLiteral("feature/x")}, date);
    };
    const HistoryFilter none;
    // Text of only whitespace is no search and matches any commit.
    EXPECT_TRUE(match(none.copyWith({.text = QStringLiteral("   ")}), QStringLiteral("anything")));
    // Words may be found in different parts: message and author name.
    EXPECT_TRUE(match(none.copyWith({.text = QStringLiteral("Fix  Login")}), QStringLiteral("fix the bug")));
    // Every word must be found somewhere; "nothing" appears in no field, so the commit fails.
    EXPECT_FALSE(match(none.copyWith({.text = QStringLiteral("Fix nothing")}), QStringLiteral("fix the bug")));
    // Ids, ref names and e-mail addresses are searched too; no pattern syntax.
    EXPECT_TRUE(match(none.copyWith({.text = QStringLiteral("DEADBEEF")}), QStringLiteral("x")));
    EXPECT_TRUE(match(none.copyWith({.text = QStringLiteral("feature/x")}), QStringLiteral("x")));
    // The text is taken literally, so "f.*x" does not match "fix".
    EXPECT_FALSE(match(none.copyWith({.text = QStringLiteral("f.*x")}), QStringLiteral("fix")));
    // Author against name or e-mail.
    EXPECT_TRUE(match(none.copyWith({.author = QStringLiteral(" EXAMPLE.com ")}), QStringLiteral("x")));
    EXPECT_FALSE(match(none.copyWith({.author = QStringLiteral("bob")}), QStringLiteral("x")));
    // Merges.
    EXPECT_FALSE(match(none.copyWith({.hideMerges = true}), QStringLiteral("merge"), 2));
    EXPECT_TRUE(match(none.copyWith({.hideMerges = true}), QStringLiteral("plain"), 1));
    // Dates: since from the start of its day, until through the end of its day.
    const HistoryFilter range = none.copyWith({.since = QDate(2024, 3, 10), .until = QDate(2024, 3, 12)});
    // At the boundaries, midnight of the since day and 23:59 of the until day are inside. 23:59 of
    // the day before and midnight of the day after are outside.
    EXPECT_TRUE(match(range, QStringLiteral("x"), 1, QDateTime(QDate(2024, 3, 10), QTime(0, 0))));
    EXPECT_FALSE(match(range, QStringLiteral("x"), 1, QDateTime(QDate(2024, 3, 9), QTime(23, 59))));
    EXPECT_TRUE(match(range, QStringLiteral("x"), 1, QDateTime(QDate(2024, 3, 12), QTime(23, 59))));
    EXPECT_FALSE(match(range, QStringLiteral("x"), 1, QDateTime(QDate(2024, 3, 13), QTime(0, 0))));
    (void)noon;
}
