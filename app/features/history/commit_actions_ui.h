#pragma once

#include "core/git/git_models.h"

#include <QList>
#include <QString>

#include <optional>

namespace zorvik {

class AppLocalizations;

// What can be done with one commit of the history; the workspace runs the chosen one.
enum class CommitAction { tag, branch, cherryPick, revert, reset, rebaseFrom, reword };

// One entry of a commit's actions menu; a divider carries no action.
struct CommitActionEntry {
    std::optional<CommitAction> value;  // none: the divider
    QString label;
    QString icon;  // Material icon name
    bool enabled = true;

    bool isDivider() const { return !value.has_value(); }
    friend bool operator==(const CommitActionEntry&, const CommitActionEntry&) = default;
};

// The menu entries for `commit` in their order. Without a checked-out branch only
// "tag" and "branch"; a merge commit cannot be cherry-picked or reverted, and only a
// commit with exactly one parent can be reworded or be the start of a rebase.
QList<CommitActionEntry> commitActionEntries(const AppLocalizations& texts, const CommitNode& commit,
                                             const std::optional<QString>& currentBranch);

}  // namespace zorvik
