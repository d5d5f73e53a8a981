#pragma once

// Comparing what the engine did to one copy of a fixture with what the git
// program did to another copy: HEAD's tree and message, the index's tree and the
// status (identities differ between the two on purpose and are checked by the
// tests themselves), and the repository's integrity.

#include "support/git_fixture.h"

#include <gtest/gtest.h>

#include <QString>

namespace zorvik::test {

struct RepoOutcome {
    QString headTree;   // HEAD^{tree}
    QString indexTree;  // git write-tree; empty while the index holds conflicts
    QString status;     // git status --porcelain
    QString message;    // HEAD's full message
    QString author;     // name <e-mail> date of HEAD's author
    QString committer;  // name <e-mail> of HEAD's committer
};

inline RepoOutcome outcomeOf(const GitRepo& repo) {
    const auto q = [](const char* s) { return QString::fromUtf8(s); };
    RepoOutcome o;
    o.headTree = repo.tryGit({q("rev-parse"), q("HEAD^{tree}")}).out;
    const auto index = repo.tryGit({q("write-tree")});
    o.indexTree = index.exitCode == 0 ? index.out : QString();
    o.status = repo.git({q("status"), q("--porcelain")});
    o.message = repo.tryGit({q("log"), q("-1"), q("--format=%B")}).out;
    o.author = repo.tryGit({q("log"), q("-1"), q("--format=%an <%ae> %ad")}).out;
    o.committer = repo.tryGit({q("log"), q("-1"), q("--format=%cn <%ce>")}).out;
    return o;
}

inline void expectSameOutcome(const GitRepo& engine, const GitRepo& git, const std::string& context = {}) {
    const RepoOutcome a = outcomeOf(engine);
    const RepoOutcome b = outcomeOf(git);
    EXPECT_EQ(a.headTree.toStdString(), b.headTree.toStdString()) << context;
    EXPECT_EQ(a.indexTree.toStdString(), b.indexTree.toStdString()) << context;
    EXPECT_EQ(a.status.toStdString(), b.status.toStdString()) << context;
    EXPECT_EQ(a.message.toStdString(), b.message.toStdString()) << context;
}

inline void expectFsckClean(const GitRepo& repo, const std::string& context = {}) {
    const auto r = repo.tryGit({QStringLiteral("fsck"), QStringLiteral("--strict"), QStringLiteral("--no-progress")});
    EXPECT_EQ(r.exitCode, 0) << context << "\n" << r.out.toStdString() << r.err.toStdString();
}

}  // namespace zorvik::test
