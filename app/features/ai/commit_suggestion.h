#pragma once

#include "features/ai/commit_prompt.h"

#include <QCoroTask>
#include <QFuture>
#include <QString>
#include <QStringList>

#include <memory>

namespace zorvik {

class CommitMessageSuggester;

// A suggested commit message (trimmed) and the staged paths that were not sent.
struct CommitSuggestion {
    QString message;
    QStringList notSent;

    friend bool operator==(const CommitSuggestion&, const CommitSuggestion&) = default;
};

// Gathers the staged diffs of the working tree at `workTree` and builds the prompt from
// them as they are read, on a worker: every staged file not in conflict is named, but
// only the files the prompt still has room for are read. Nothing when no file may be
// sent. Fails with the engine's errors.
QFuture<std::optional<CommitPrompt>> gatherCommitPrompt(const QString& workTree, const QString& language);

// Gathers the staged diffs of the working tree at `workTree` (every staged file not in
// conflict, in one pass that reads of each file only what the prompt can take), builds
// the prompt and asks `suggester`. Fails with AiUnavailableException (nothingToSend
// before any request when no file may be sent) or with the engine's errors.
QCoro::Task<CommitSuggestion> suggestCommitMessage(std::shared_ptr<CommitMessageSuggester> suggester,
                                                   QString workTree, QString language);

}  // namespace zorvik
