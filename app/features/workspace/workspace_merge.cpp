// Merge and rebase on the workspace page: the banners and the operations behind them.
//
// Frame default (no banner) until this file's owner builds them.

#include "features/workspace/repo_detail_page_state.h"

namespace zorvik {

QWidget* _RepoDetailPageState::_banners(const RepoStatus&) {
    return nullptr;
}

}  // namespace zorvik
