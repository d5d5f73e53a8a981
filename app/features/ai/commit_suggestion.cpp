#include "features/ai/commit_suggestion.h"

#include "core/async/worker.h"
#include "core/git/staged_diff.h"
#include "features/ai/ai_unavailable_exception.h"
#include "features/ai/commit_message_suggester.h"
#include "features/ai/commit_prompt.h"

#include <QCoroFuture>

namespace zorvik {

QCoro::Task<CommitSuggestion> suggestCommitMessage(std::shared_ptr<CommitMessageSuggester> suggester,
                                                   QString workTree, QString language) {
    // One pass over the staged change that reads of each file only what the prompt
    // can take; copies of files with secret names count as those files.
    QFuture<QList<StagedFileDiff>> reading = readStagedDiffs(workTree, commitPromptReadLimit, [](const QString& path) {
        return _secretFileName().match(path).hasMatch();
    });
    QList<StagedFileDiff> diffs = co_await reading;
    QFuture<std::optional<CommitPrompt>> building =
        runOnWorker([diffs = std::move(diffs), language] { return buildCommitPrompt(diffs, language); });
    const std::optional<CommitPrompt> prompt = co_await building;
    if (!prompt) throw AiUnavailableException(AiProblem::nothingToSend);
    QCoro::Task<QString> asking = suggester->suggest(prompt->text);
    const QString message = co_await asking;
    co_return CommitSuggestion{message, prompt->notSent};
}

}  // namespace zorvik
