#include "features/ai/commit_suggestion.h"

#include "core/async/worker.h"
#include "core/git/git_service.h"
#include "features/ai/ai_unavailable_exception.h"
#include "features/ai/commit_message_suggester.h"
#include "features/ai/commit_prompt.h"

#include <QCoroFuture>

namespace zorvik {

QCoro::Task<CommitSuggestion> suggestCommitMessage(std::shared_ptr<GitService> git,
                                                   std::shared_ptr<CommitMessageSuggester> suggester,
                                                   QString workTree, QString language) {
    QFuture<RepoStatus> reading = git->status(workTree);
    const RepoStatus status = co_await reading;
    QList<FileDiff> diffs;
    for (const FileChange& change : status.changes) {
        if (!change.staged || change.kind == FileChangeKind::conflicted) continue;
        QFuture<QList<FileDiff>> diffing = git->diff(workTree, change.path, true);
        const QList<FileDiff> found = co_await diffing;
        diffs.append(found);
    }
    // Every line is examined, which can take longer than a frame for a large change.
    QFuture<std::optional<CommitPrompt>> building =
        runOnWorker([diffs = std::move(diffs), language] { return buildCommitPrompt(diffs, language); });
    const std::optional<CommitPrompt> prompt = co_await building;
    if (!prompt) throw AiUnavailableException(AiProblem::nothingToSend);
    QCoro::Task<QString> asking = suggester->suggest(prompt->text);
    const QString message = co_await asking;
    co_return CommitSuggestion{message, prompt->notSent};
}

}  // namespace zorvik
