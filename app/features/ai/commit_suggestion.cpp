#include "features/ai/commit_suggestion.h"

#include "core/git/staged_diff.h"
#include "features/ai/ai_unavailable_exception.h"
#include "features/ai/commit_message_suggester.h"
#include "features/ai/commit_prompt.h"

#include <QCoroFuture>

namespace zorvik {

QFuture<std::optional<CommitPrompt>> gatherCommitPrompt(const QString& workTree, const QString& language) {
    // One pass over the staged change that builds the prompt as it goes and reads of
    // each file only what the prompt can take: nothing of a file once there is no
    // room left for it, nor of a file with a secret name. Copies of files with secret
    // names count as those files.
    auto builder = std::make_shared<CommitPromptBuilder>();
    StagedDiffReader reader{
        [builder](const StagedFileDiff& file, qint64 wholeSize) {
            return !_hasSecretName(file) && builder->mayFit(_leastRendering(file.path, file.oldPath, wholeSize));
        },
        [builder](StagedFileDiff file) { builder->add(file); }};
    QFuture<QList<StagedFileDiff>> reading = readStagedDiffs(
        workTree, commitPromptReadLimit, [](const QString& path) { return _secretFileName().match(path).hasMatch(); },
        std::move(reader));
    return reading.then(QtFuture::Launch::Sync,
                        [builder, language](const QList<StagedFileDiff>&) { return builder->finish(language); });
}

QCoro::Task<CommitSuggestion> suggestCommitMessage(std::shared_ptr<CommitMessageSuggester> suggester,
                                                   QString workTree, QString language) {
    QFuture<std::optional<CommitPrompt>> gathering = gatherCommitPrompt(workTree, language);
    const std::optional<CommitPrompt> prompt = co_await gathering;
    if (!prompt) throw AiUnavailableException(AiProblem::nothingToSend);
    QCoro::Task<QString> asking = suggester->suggest(prompt->text);
    const QString message = co_await asking;
    co_return CommitSuggestion{message, prompt->notSent};
}

}  // namespace zorvik
