/*
 * Turns libgit2's bare depth failure into an error that names a folder and the limit.
 * throwIfNestingLimit first checks the text of libgit2's last error; only on a match does it walk
 * the working tree for the first folder that reaches the depth, clear libgit2's error and throw
 * what nestingLimitError builds. The walk enters neither links nor .git folders, and skips folders
 * it may not read.
 */
#include "core/git/worktree/nesting_limit.h"

#include "core/git/libgit2_support.h"
#include "core/git/worktree/fs_support.h"

#include <filesystem>
#include <string_view>

namespace zorvik::git {

bool lastErrorIsNestingLimit() {
    const git_error* e = git_error_last();
    // Matched by message text; no error or no message counts as no match.
    return e && e->message && std::string_view(e->message).find("directory nesting too deep") != std::string_view::npos;
}

std::optional<QString> folderAtNestingLimit(const QString& workdir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Unreadable folders are passed over; any other error sets ec and ends the loop with none.
    fs::recursive_directory_iterator it(toFsPath(workdir), fs::directory_options::skip_permission_denied, ec);
    const fs::recursive_directory_iterator end;
    while (!ec && it != end) {
        const fs::directory_entry& entry = *it;
        std::error_code typeError;
        // A type that cannot be read counts as not a folder; is_directory follows links, so the
        // is_symlink test is what keeps links out.
        if (entry.is_directory(typeError) && !entry.is_symlink(typeError)) {
            if (entry.path().filename() == ".git") {
                it.disable_recursion_pending();
            } else if (it.depth() + 1 >= kLibgit2FolderDepth) {
                const fs::path relative = entry.path().lexically_relative(toFsPath(workdir));
#ifdef _WIN32
                return QString::fromStdWString(relative.generic_wstring());
#else
                return QString::fromStdString(relative.generic_string());
#endif
            }
        }
        // The error_code overload ends the loop on failure instead of throwing.
        it.increment(ec);
    }
    return std::nullopt;
}

GitOperationException nestingLimitError(const std::optional<QString>& folder) {
    // A folder 100 deep has a long path: its start and end say where it is.
    QString shown = folder.value_or(QString());
    // A 300-character path shows as its first 100 characters, an ellipsis and its last 50; up to
    // 160 it stays whole.
    if (shown.size() > 160) shown = shown.left(100) + u'\u2026' + shown.right(50);
    const QString limit = QString::number(kLibgit2FolderDepth);
    return GitOperationException(
        QStringLiteral("Der Ordner „%1“ liegt %2 Ebenen tief; tiefer liest libgit2 Arbeitsverzeichnisse nicht.")
            .arg(shown, limit),
        GitErrorKind::folderTooDeep, {shown, limit});
}

void throwIfNestingLimit(const QString& workdir) {
    if (!lastErrorIsNestingLimit()) return;
    const auto folder = folderAtNestingLimit(workdir);
    // Cleared so that a later lastErrorIsNestingLimit does not report this failure again.
    git_error_clear();
    throw nestingLimitError(folder);
}

}  // namespace zorvik::git
