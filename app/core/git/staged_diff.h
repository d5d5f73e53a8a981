#pragma once

#include "core/git/git_models.h"

#include <QFuture>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace zorvik {

// One file of the staged change as a summary of it reads it: the file's diff, and
// where a renamed or copied file came from.
struct StagedFileDiff : FileDiff {
    StagedFileDiff() = default;
    StagedFileDiff(FileDiff diff, std::optional<QString> from = std::nullopt)
        : FileDiff(std::move(diff)), oldPath(std::move(from)) {}

    std::optional<QString> oldPath;
};

// The staged change of every file not in conflict (HEAD, or nothing on an unborn
// branch, against the index of the repository at `path`) in one pass on a worker,
// with renames found as `git diff --cached` finds them, for a reader that takes the
// start of each file only: a file's hunks are read until their text holds
// `textLimit` characters (each header and line counted with two more, for its mark
// and its end), the last line cut there and the file marked truncated; nothing past
// that is converted. An added file whose content was copied from a file that
// `copySources` accepts names that file as its old path. Fails as GitService's
// operations do.
QFuture<QList<StagedFileDiff>> readStagedDiffs(const QString& path, qsizetype textLimit,
                                               std::function<bool(const QString&)> copySources = {});

}  // namespace zorvik
