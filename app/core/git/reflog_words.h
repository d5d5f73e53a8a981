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

}  // namespace zorvik::git
