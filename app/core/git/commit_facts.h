#pragma once

// What the readers show of a commit (history, file history, blame, commit diffs),
// read as git reads it. libgit2 refuses a whole commit whose author or committer
// line it cannot parse: a date of 20 digits or beyond 64 bits, a negative date, an
// address without its angle brackets, no author at all. git shows such commits
// (the date as 0, the name and address as written), and one of them at a branch tip
// must not make the repository unreadable. Well-formed commits are read by libgit2.

#include "core/git/libgit2_support.h"

#include <QString>

#include <vector>

namespace zorvik::git {

struct CommitFacts {
    git_oid id{};
    git_oid tree{};
    std::vector<git_oid> parents;
    QString summary;  // as git_commit_summary gives it
    QString message;  // as stored
    QString authorName;
    QString authorEmail;
    qint64 authorTime = 0;  // seconds since the epoch; 0 where git shows 0
};

// The commit `id`; libgit2's error when there is no such commit.
CommitFacts readCommitFacts(git_repository* repo, const git_oid& id);

// The tree of a commit read with readCommitFacts.
Tree treeOfCommit(git_repository* repo, const CommitFacts& commit);

// The author line's parts as git splits an ident (split_ident_line): name, address
// and time; exposed for the tests of odd lines.
struct IdentParts {
    QString name;
    QString email;
    qint64 time = 0;
};
IdentParts splitIdent(const QByteArray& ident);

}  // namespace zorvik::git
