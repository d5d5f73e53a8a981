// The commit form of the wide layout and the floating commit button of the narrow one.
//
// Frame defaults (nothing shown) until this file's owner builds them.

#include "features/workspace/repo_detail_page_state.h"

namespace zorvik {

QWidget* _RepoDetailPageState::_commitForm(const RepoStatus&) {
    return nullptr;
}

QWidget* _RepoDetailPageState::_floatingCommitButton(const RepoStatus&) {
    return nullptr;
}

}  // namespace zorvik
