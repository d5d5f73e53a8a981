// The change lists, staging and the wide diff column of the workspace page.
//
// Until the change lists are built here, the page shows no list: these are the
// frame's empty defaults, to be replaced by this file's owner.

#include "core/ui/empty_state.h"
#include "features/workspace/repo_detail_page.h"
#include "features/workspace/repo_detail_page_state.h"
#include "l10n/localization_scope.h"

namespace zorvik {

QWidget* _RepoDetailPageState::_buildList(const RepoStatus&, bool, const std::optional<FileChange>&) {
    return nullptr;
}

QWidget* _RepoDetailPageState::_diffColumn(const RepoStatus& status) {
    if (_shownChange(status)) return nullptr;
    const AppLocalizations& texts = l10n(&page());
    QWidget* before = diffSlot_ ? diffSlot_->piece() : nullptr;
    if (before && before->property("title").toString() == texts.workspaceChooseFile()) return before;
    auto* empty = new EmptyState(QStringLiteral("difference"), texts.workspaceChooseFile(),
                                 texts.workspaceChooseFileMessage());
    empty->setObjectName(QStringLiteral("workspaceChooseFile"));
    empty->setProperty("title", texts.workspaceChooseFile());
    return empty;
}

void _RepoDetailPageState::_openDiff(const FileChange& change) {
    if (wide) setState([&] { selectedChange = change; });
}

void _RepoDetailPageState::_changesRows(_ToolbarRows&) {}

}  // namespace zorvik
