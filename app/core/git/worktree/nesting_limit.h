#pragma once

// libgit2 walks the working tree at most a fixed number of folders deep and then
// fails with a bare "directory nesting too deep". git has no such limit. The limit
// is compiled into libgit2, so the engine names the folder and the limit instead.

#include "core/git/git_errors.h"

#include <QString>

#include <optional>

namespace zorvik::git {

// How many folders deep libgit2 walks a working tree (FILESYSTEM_MAX_DEPTH).
constexpr int kLibgit2FolderDepth = 100;

// Whether libgit2's last error is its nesting limit.
bool lastErrorIsNestingLimit();

// The first folder below `workdir` (relative, "/" separated) that lies as deep as
// libgit2's limit, not entering links or git folders; none when there is none.
std::optional<QString> folderAtNestingLimit(const QString& workdir);

// The error for a working tree that reaches libgit2's limit at `folder`.
GitOperationException nestingLimitError(const std::optional<QString>& folder);

// Raises nestingLimitError when libgit2's last error is its nesting limit.
void throwIfNestingLimit(const QString& workdir);

}  // namespace zorvik::git
