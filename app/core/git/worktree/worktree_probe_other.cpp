// Without the POSIX calls the working tree is not read: the answer is always
// "unknown", so attribute lookups stay the library's own.

#include "core/git/worktree/worktree_probe.h"

#ifdef _WIN32

namespace zorvik::git {

std::optional<QHash<QByteArray, std::optional<QByteArray>>> plainAttributeFiles(const QByteArray&,
                                                                                const QList<QByteArray>&) {
    return std::nullopt;
}

std::optional<bool> namesKeepCase(const QByteArray&) {
    return std::nullopt;
}

}  // namespace zorvik::git

#endif
