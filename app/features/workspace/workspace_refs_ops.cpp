// Branch and tag operations and the commit actions of the workspace page.
//
// Frame defaults until this file's owner builds them: no rows, no sidebar callbacks,
// and the commit menu only selects its commit.

#include "features/workspace/repo_detail_page_state.h"

namespace zorvik {

void _RepoDetailPageState::_refRows(_ToolbarRows&) {}

void _RepoDetailPageState::_refSidebarActions(RefSidebarActions&) {}

void _RepoDetailPageState::_showCommitMenu(const CommitNode& commit, const QPoint&) {
    setState([&] { selectedCommit = commit; });
}

QCoro::Task<> _RepoDetailPageState::_commitAction(CommitNode, CommitAction) {
    co_return;
}

}  // namespace zorvik
