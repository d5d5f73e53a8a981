#pragma once

#include "l10n/app_localizations.h"

namespace zorvik {

// The bottom button of both imports: what it does with `selected` chosen repositories.
inline QString importAddLabel(const AppLocalizations& texts, bool busy, qsizetype selected) {
    if (busy) return texts.localImportAdding();
    if (selected == 0) return texts.localImportSelectRepositories();
    return texts.localImportAddCount(selected);
}

}  // namespace zorvik
