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
    // Not read: its reader did not want it (see StagedDiffReader).
    bool unread = false;
};

// A reader that takes the files one by one and need not read all of them: `wants` is
// asked before a file's diff is read, given the file (its paths alone) and the size of
// the content that it adds or deletes whole (0 for a file changed in place); `take` is
// handed every file in order, those not wanted with `unread` set. Both run on the
// reading worker, one call at a time.
struct StagedDiffReader {
    std::function<bool(const StagedFileDiff& file, qint64 wholeSize)> wants;
    std::function<void(StagedFileDiff file)> take;
};

// The staged change of every file not in conflict (HEAD, or nothing on an unborn
// branch, against the index of the repository at `path`) in one pass on a worker,
// with renames found as `git diff --cached` finds them, for a reader that takes the
// start of each file only: a file's hunks are read until their text holds
// `textLimit` characters (each header and line counted with two more, for its mark
// and its end), the last line cut there and the file marked truncated; nothing past
// that is converted. An added file whose content was copied from a file that
// `copySources` accepts (half of it in common, or values of that file's lines in it)
// names that file as its old path. With a `reader`, every file goes to it and the
// answer is empty. Fails as GitService's operations do.
QFuture<QList<StagedFileDiff>> readStagedDiffs(const QString& path, qsizetype textLimit,
                                               std::function<bool(const QString&)> copySources = {},
                                               StagedDiffReader reader = {});

}  // namespace zorvik
