#pragma once

// Rewording what libgit2 wrote into a reflog where git words it otherwise: libgit2
// gives one message to every ref of a fetch, and its rebase has its own words.
// Engine-internal.

#include <git2.h>

#include <cstddef>
#include <functional>
#include <string>

namespace zorvik::git {

// The entries of `ref`'s reflog; 0 when it has none.
size_t reflogLength(git_repository* repo, const char* ref);

// The `newest` entries of `ref`'s reflog get the messages `reword` gives for
// them; ids, committers, times and order stay.
void rewordReflog(git_repository* repo, const char* ref, size_t newest,
                  const std::function<std::string(const git_reflog_entry* entry)>& reword);

// The subject as git's reflog quotes a commit message: its first line, every
// run of blanks one blank, none at the ends.
std::string reflogSubject(const char* message);

// What a rebase writes into the reflogs of HEAD and of the rebased branch, in
// git's words: libgit2 has its own ("rebase: checkout …", "rebase finished: …",
// "rebase: aborting"). git names the command and the step: "<action> (start):
// checkout <onto>", "<action> (pick): <subject>", "<action> (continue):
// <subject>" for the step a continue commits, "<action> (finish): …" and
// "<action> (abort): returning to <branch>".
class RebaseReflogWords {
public:
    // `action`: the command as git's reflog names it ("rebase"; "pull" for the
    // rebase of a pull); `onto`: what its start checked out, as git names it.
    RebaseReflogWords(git_repository* repo, std::string branch, std::string action = "rebase",
                      std::string onto = {});
    RebaseReflogWords(const RebaseReflogWords&) = delete;
    RebaseReflogWords& operator=(const RebaseReflogWords&) = delete;
    // A rebase that failed part way gets its words too; a failure to write them
    // then leaves the rebase's own failure the one that counts.
    ~RebaseReflogWords();

    // Rewords what the two reflogs got since this was made.
    void apply();

private:
    std::string reword(const git_reflog_entry* entry) const;

    git_repository* repo_;
    std::string branch_;
    std::string action_;
    std::string onto_;
    size_t headBefore_;
    size_t branchBefore_;
    bool applied_ = false;
};

}  // namespace zorvik::git
