#pragma once

// libgit2's checkout takes a working file whose modification time and size are
// its index entry's for unchanged. git compares more before it trusts an entry's
// stat data: the change time (core.trustctime), the file's number and its owner
// (unless core.checkStat=minimal). An edit of the same size whose time was put
// back (`touch -r`, `cp -p`, `rsync -t`) passes libgit2's test and not git's: a
// safe checkout then writes over it where git refuses, and a forced one leaves it
// where git writes the file back.
//
// Before such a checkout, the entries whose files git would read are smudged
// (size 0, as git smudges) in the index the checkout compares with, so that
// libgit2 reads them too. Only lstat is needed: an entry git trusts is left as it
// is. A smudged entry that the checkout does not write keeps size 0 in the index
// written afterwards, which only makes the next reader look at the file.

#include <git2.h>

#include <QByteArray>

#include <vector>

namespace zorvik::git {

// Smudges the entries of `repo`'s index (stage 0, files and links) at or below
// each of `paths` ("a/b" covers "a/b" and everything under "a/b/"); every entry
// when `paths` is empty. In memory: the checkout that follows reads that index.
void smudgeWhereGitLooks(git_repository* repo, const std::vector<QByteArray>& paths = {});

}  // namespace zorvik::git
