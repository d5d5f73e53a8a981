// Remote transfers beyond fetch and push, the credentials tiles and the page openers.
//
// Frame defaults (no rows, no sidebar callbacks, no footer) until this file's owner
// builds them.

#include "features/workspace/repo_detail_page_state.h"

namespace zorvik {

void _RepoDetailPageState::_transferRows(_ToolbarRows&) {}

void _RepoDetailPageState::_transferSidebarActions(RefSidebarActions&) {}

QWidget* _RepoDetailPageState::_sidebarFooter() {
    return nullptr;
}

}  // namespace zorvik
