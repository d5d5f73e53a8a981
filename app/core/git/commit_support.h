#pragma once

// Pieces of writing a commit that every operation creating commits shares (commit,
// amend, merge, cherry-pick, revert, rebase): the identity check and signature, the
// message rule, the conflict guard and writing the index as a tree. They run inside
// the calling operation's worker.

#include "core/git/libgit2_support.h"

#include <QByteArray>
#include <QString>

namespace zorvik::git {

// Fails with invalidAuthor when the name or the e-mail address contains "<" or ">".
void requireValidAuthor(const QString& name, const QString& email);

// A signature of name and e-mail address at the current time, after
// requireValidAuthor; libgit2's own refusals (an empty name) pass unchanged.
Signature signatureOf(const QString& name, const QString& email);

// The message as stored: trimmed, followed by one line feed. Fails with emptyMessage
// when nothing is left after trimming.
QByteArray commitMessageOf(const QString& message);

// Fails with unresolvedConflicts while the index holds conflict entries.
void requireNoConflicts(git_index* index);

// Writes the index as a tree and answers that tree.
Tree writeIndexTree(git_repository* repo, git_index* index);


// The repository's index (shared with the repository handle).
Index repositoryIndex(git_repository* repo);

// The first 7 characters of the id.
QString shortIdOf(const git_oid& id);

}  // namespace zorvik::git
