#include "features/history/commit_actions_ui.h"

#include "l10n/app_localizations.h"

namespace zorvik {

QList<CommitActionEntry> commitActionEntries(const AppLocalizations& texts, const CommitNode& commit,
                                             const std::optional<QString>& currentBranch) {
    QList<CommitActionEntry> entries{
        {CommitAction::tag, texts.actionCreateTag(), QStringLiteral("sell"), true},
        {CommitAction::branch, texts.actionCreateBranch(), QStringLiteral("call_split"), true},
    };
    if (!currentBranch) return entries;
    const bool merge = commit.parents.size() > 1;
    const bool oneParent = commit.parents.size() == 1;
    entries.append({std::nullopt, {}, {}, false});
    entries.append({CommitAction::cherryPick, texts.actionCherryPick(*currentBranch), QStringLiteral("call_merge"), !merge});
    entries.append({CommitAction::revert, texts.actionRevert(), QStringLiteral("undo"), !merge});
    entries.append({CommitAction::reset, texts.actionReset(*currentBranch), QStringLiteral("history"), true});
    entries.append({CommitAction::reword, texts.actionReword(), QStringLiteral("edit"), oneParent});
    entries.append({CommitAction::rebaseFrom, texts.actionRebaseFrom(), QStringLiteral("low_priority"), oneParent});
    return entries;
}

}  // namespace zorvik
