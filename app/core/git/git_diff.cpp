#include "core/git/libgit2_git_service.h"

#include "core/git/worktree/attribute_view.h"
#include "core/git/worktree/fs_support.h"
#include "core/git/index/index_file.h"
#include "core/git/lfs/lfs_files.h"
#include "core/git/libgit2_support.h"
#include "core/git/commit_facts.h"
#include "core/git/worktree/nesting_limit.h"
#include "core/git/repo_state.h"
#include "core/git/worktree/status_scanner.h"

#include <git2/sys/repository.h>

#include <QRegularExpression>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>

namespace zorvik {

using namespace zorvik::git;

namespace {

constexpr int kLineBudget = 5000;

// A filter selects a delta by its new path: the same path, or everything below a
// filter that ends with "/". An empty filter selects nothing; no filter selects all.
bool passes(const std::optional<QString>& filter, const char* newPath) {
    if (!filter) return true;
    if (filter->isEmpty()) return false;
    const QString path = fromUtf8(newPath);
    return path == *filter || (filter->endsWith(u'/') && path.startsWith(*filter));
}

git_diff_options baseOptions() {
    git_diff_options options;
    git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
    options.context_lines = 3;
    options.interhunk_lines = 0;
    return options;
}

// Keeps libgit2 to the filtered path (taken literally, never as a pattern), so only
// that file's content is compared. The caller still applies `passes`.
struct LiteralPathspec {
    QByteArray bytes;
    char* item = nullptr;

    void applyTo(git_diff_options& options, const std::optional<QString>& filter) {
        if (!filter || filter->isEmpty()) return;
        bytes = filter->toUtf8();
        item = bytes.data();
        options.pathspec.strings = &item;
        options.pathspec.count = 1;
        options.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
    }
};

QString trimmedEnd(QString text) {
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace()) --end;
    text.truncate(end);
    return text;
}

DiffLine toDiffLine(const git_diff_line* line) {
    QByteArray content(line->content, qsizetype(line->content_len));
    if (content.endsWith("\r\n")) {
        content.chop(2);
    } else if (content.endsWith('\n')) {
        content.chop(1);
    }
    DiffLine result;
    result.text = QString::fromUtf8(content);
    switch (line->origin) {
    case GIT_DIFF_LINE_ADDITION:
        result.kind = DiffLineKind::added;
        result.newLine = line->new_lineno;
        break;
    case GIT_DIFF_LINE_DELETION:
        result.kind = DiffLineKind::removed;
        result.oldLine = line->old_lineno;
        break;
    case GIT_DIFF_LINE_CONTEXT:
        result.kind = DiffLineKind::context;
        result.oldLine = line->old_lineno;
        result.newLine = line->new_lineno;
        break;
    default:
        result.kind = DiffLineKind::note;
        break;
    }
    return result;
}

FileDiff toFileDiff(git_patch* patch) {
    const git_diff_delta* delta = git_patch_get_delta(patch);
    FileDiff result;
    result.path = fromUtf8(delta->new_file.path);
    if (delta->flags & GIT_DIFF_FLAG_BINARY) {
        result.binary = true;
        return result;
    }
    int budget = kLineBudget;
    bool truncated = false;
    const size_t hunkCount = git_patch_num_hunks(patch);
    for (size_t h = 0; h < hunkCount && !truncated; ++h) {
        if (budget < 1) {
            truncated = true;
            break;
        }
        const git_diff_hunk* hunk = nullptr;
        size_t lineCount = 0;
        check(git_patch_get_hunk(&hunk, &lineCount, patch, h));
        DiffHunk converted;
        converted.header = trimmedEnd(QString::fromUtf8(hunk->header, qsizetype(hunk->header_len)));
        converted.identity = hunkIdentity(patch, h);
        for (size_t l = 0; l < lineCount; ++l) {
            if (budget < 1) {
                truncated = true;
                break;
            }
            const git_diff_line* line = nullptr;
            check(git_patch_get_line_in_hunk(&line, patch, h, l));
            converted.lines.append(toDiffLine(line));
            --budget;
        }
        result.hunks.append(std::move(converted));
    }
    if (auto lfs = lfsDiffOfHunks(result.hunks)) {
        result.hunks.clear();
        result.lfs = std::move(lfs);
        return result;
    }
    result.truncated = truncated;
    return result;
}

Patch patchOf(git_diff* diff, size_t index) {
    git_patch* raw = nullptr;
    check(git_patch_from_diff(&raw, diff, index));
    if (!raw) {
        // libgit2 gives no patch for a delta it cannot build one for; say which file.
        const git_diff_delta* delta = git_diff_get_delta(diff, index);
        throw GitOperationException(
            QStringLiteral("Für %1 lässt sich kein Diff erstellen.").arg(fromUtf8(delta->new_file.path)));
    }
    return Patch(raw);
}

// libgit2 1.5 frees a static empty buffer when it has converted an empty working
// file through a filter (line ends under core.autocrlf or text=auto) for a patch,
// and the process aborts. An empty working file's side is empty whatever the
// filters: the patch of such a delta is made from the stored side and an empty
// buffer, without the working file. None for any other delta.
std::optional<FileDiff> emptyWorkingFileDiff(git_repository* repo, const git_diff_delta* delta,
                                             const git_diff_options& options) {
    if (delta->status != GIT_DELTA_MODIFIED && delta->status != GIT_DELTA_ADDED &&
        delta->status != GIT_DELTA_UNTRACKED) {
        return std::nullopt;
    }
    const char* workdir = git_repository_workdir(repo);
    if (!workdir || !delta->new_file.path) return std::nullopt;
    const auto file = toFsPath(fromUtf8(workdir) + fromUtf8(delta->new_file.path));
    std::error_code ec;
    if (std::filesystem::symlink_status(file, ec).type() != std::filesystem::file_type::regular || ec) {
        return std::nullopt;
    }
    if (std::filesystem::file_size(file, ec) != 0 || ec) return std::nullopt;
    if (delta->status != GIT_DELTA_MODIFIED || git_oid_is_zero(&delta->old_file.id)) {
        FileDiff added;  // a new empty file: no lines
        added.path = fromUtf8(delta->new_file.path);
        return added;
    }
    git_blob* rawBlob = nullptr;
    check(git_blob_lookup(&rawBlob, repo, &delta->old_file.id));
    const Blob blob(rawBlob);
    git_patch* rawPatch = nullptr;
    check(git_patch_from_blob_and_buffer(&rawPatch, blob.get(), delta->old_file.path, "", 0, delta->new_file.path,
                                         &options));
    const Patch patch(rawPatch);
    return toFileDiff(patch.get());
}

// The tree of the commit a revision names. A full id is read without libgit2's
// commit parser, so that a commit with an odd signature still shows its changes.
Tree treeOfRevision(git_repository* repo, const QString& revision) {
    static const QRegularExpression fullId(QStringLiteral("^[0-9a-f]{40}$"));
    if (fullId.match(revision).hasMatch()) return treeOfCommit(repo, readCommitFacts(repo, oidFromString(revision)));
    git_object* object = nullptr;
    check(git_revparse_single(&object, repo, (revision + QStringLiteral("^{commit}")).toUtf8().constData()));
    Object owned(object);
    git_object* peeled = nullptr;
    check(git_object_peel(&peeled, owned.get(), GIT_OBJECT_TREE));
    return Tree(reinterpret_cast<git_tree*>(peeled));
}

void findRenames(git_diff* diff) {
    git_diff_find_options options;
    git_diff_find_options_init(&options, GIT_DIFF_FIND_OPTIONS_VERSION);
    options.flags = GIT_DIFF_FIND_BY_CONFIG;
    options.rename_threshold = 50;
    options.copy_threshold = 50;
    options.rename_from_rewrite_threshold = 50;
    options.break_rewrite_threshold = 60;
    options.rename_limit = 200;
    check(git_diff_find_similar(diff, &options));
}

Diff treeDiff(git_repository* repo, git_tree* oldTree, git_tree* newTree) {
    const git_diff_options options = baseOptions();
    git_diff* raw = nullptr;
    check(git_diff_tree_to_tree(&raw, repo, oldTree, newTree, &options));
    Diff diff(raw);
    findRenames(diff.get());
    return diff;
}

Diff commitDiffOf(git_repository* repo, const QString& commitId) {
    const CommitFacts commit = readCommitFacts(repo, oidFromString(commitId));
    Tree oldTree;
    if (!commit.parents.empty()) oldTree = treeOfCommit(repo, readCommitFacts(repo, commit.parents.front()));
    const Tree newTree = treeOfCommit(repo, commit);
    return treeDiff(repo, oldTree.get(), newTree.get());
}

Diff compareDiffOf(git_repository* repo, const QString& base, const QString& target) {
    const Tree oldTree = treeOfRevision(repo, base);
    const Tree newTree = treeOfRevision(repo, target);
    return treeDiff(repo, oldTree.get(), newTree.get());
}

// A diff of stored trees whose every file's content is compared: made on a bare
// view of the repository where the view's attribute lookups answer alike for all
// its paths (see attribute_view.h), otherwise on the repository itself.
struct StoredDiff {
    Repository view;  // outlives the diff, which keeps a plain pointer to it
    Diff diff;
    git_diff* get() const { return diff.get(); }
};

template <typename Make>
StoredDiff storedDiff(git_repository* repo, Make make) {
    StoredDiff result;
    result.view = bareAttributeView(repo);
    if (result.view) {
        try {
            result.diff = make(result.view.get());
        } catch (const std::exception&) {
            // The repository itself gives the failure its own words.
            result.view.reset();
        }
    }
    if (result.diff) {
        QList<QByteArray> paths;
        const size_t count = git_diff_num_deltas(result.diff.get());
        paths.reserve(qsizetype(count) * 2);
        for (size_t i = 0; i < count; ++i) {
            const git_diff_delta* delta = git_diff_get_delta(result.diff.get(), i);
            paths.append(QByteArray(delta->old_file.path));
            if (std::strcmp(delta->old_file.path, delta->new_file.path) != 0) paths.append(QByteArray(delta->new_file.path));
        }
        if (attributesReadAlike(repo, result.view.get(), paths)) return result;
        result.diff.reset();
        result.view.reset();
    }
    result.diff = make(repo);
    return result;
}

QList<FileDiff> fileDiffsOf(git_diff* diff, const std::optional<QString>& filter) {
    QList<FileDiff> result;
    const size_t count = git_diff_num_deltas(diff);
    for (size_t i = 0; i < count; ++i) {
        if (!passes(filter, git_diff_get_delta(diff, i)->new_file.path)) continue;
        result.append(toFileDiff(patchOf(diff, i).get()));
    }
    return result;
}

QList<CommitFile> filesOf(git_diff* diff) {
    QList<CommitFile> files;
    const size_t count = git_diff_num_deltas(diff);
    files.reserve(qsizetype(count));
    for (size_t i = 0; i < count; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff, i);
        CommitFile file;
        switch (delta->status) {
        case GIT_DELTA_ADDED:
        case GIT_DELTA_COPIED: file.kind = FileChangeKind::added; break;
        case GIT_DELTA_DELETED: file.kind = FileChangeKind::deleted; break;
        case GIT_DELTA_RENAMED: file.kind = FileChangeKind::renamed; break;
        default: file.kind = FileChangeKind::modified; break;
        }
        file.path = fromUtf8(delta->new_file.path);
        if (file.kind == FileChangeKind::renamed) file.oldPath = fromUtf8(delta->old_file.path);
        files.append(std::move(file));
    }
    // The lines are counted as the diff goes by; no patch is kept per file. The
    // deltas come in their order, each announced before its lines.
    struct Counting {
        QList<CommitFile>* files;
        git_diff* diff;
        qsizetype next = 0;
        CommitFile* current = nullptr;
    } counting{&files, diff};
    const auto file = [](const git_diff_delta* delta, float, void* payload) -> int {
        auto* c = static_cast<Counting*>(payload);
        c->current = nullptr;
        // Deltas the walk skips are passed over, never matched to another row.
        while (c->next < c->files->size() && git_diff_get_delta(c->diff, size_t(c->next)) != delta) ++c->next;
        if (c->next < c->files->size()) c->current = &(*c->files)[c->next++];
        return 0;
    };
    const auto line = [](const git_diff_delta*, const git_diff_hunk*, const git_diff_line* l, void* payload) -> int {
        if (l->origin != GIT_DIFF_LINE_ADDITION && l->origin != GIT_DIFF_LINE_DELETION) return 0;
        if (CommitFile* file = static_cast<Counting*>(payload)->current) {
            ++(l->origin == GIT_DIFF_LINE_ADDITION ? file->additions : file->deletions);
        }
        return 0;
    };
    // Without a binary callback libgit2 only marks binary files instead of encoding them.
    check(git_diff_foreach(diff, file, nullptr, nullptr, line, &counting));
    for (qsizetype i = 0; i < files.size(); ++i) {
        // A file that turned out binary while its content was read counts no lines.
        if (git_diff_get_delta(diff, size_t(i))->flags & GIT_DIFF_FLAG_BINARY) {
            files[i].binary = true;
            files[i].additions = files[i].deletions = 0;
        }
    }
    std::sort(files.begin(), files.end(),
              [](const CommitFile& a, const CommitFile& b) { return a.path < b.path; });
    return files;
}

}  // namespace

QFuture<QList<FileDiff>> Libgit2GitService::diff(const QString& path, const std::optional<QString>& pathFilter,
                                                 bool staged) const {
    return onOwnWorkerFor(path, [path, pathFilter, staged]() -> QList<FileDiff> {
        Repository repo = openRepository(path);
        if (pathFilter && pathFilter->isEmpty()) return {};
        // One file's changes need one entry of the index, not the whole index.
        Index index;
        if (!staged && pathFilter && !pathFilter->endsWith(u'/')) {
            // As git: a file that may not be read has no diff (libgit2 would call it "locked").
            requireReadableFiles(repo.get(), {*pathFilter});
            if (auto narrow = narrowIndex(repo.get(), pathFilter->toUtf8())) {
                // The repository's attribute lookups then see the same entries.
                if (git_repository_set_index(repo.get(), narrow->get()) == 0 &&
                    git_index_set_caps(narrow->get(), GIT_INDEX_CAPABILITY_FROM_OWNER) == 0) {
                    index = std::move(*narrow);
                } else {
                    git_error_clear();
                    git_repository_set_index(repo.get(), nullptr);
                }
            }
        }
        if (!index) {
            git_index* rawIndex = nullptr;
            check(git_repository_index(&rawIndex, repo.get()));
            index.reset(rawIndex);
        }

        git_diff_options options = baseOptions();
        LiteralPathspec pathspec;
        pathspec.applyTo(options, pathFilter);
        git_diff* rawDiff = nullptr;
        if (staged) {
            requireHeadObject(repo.get());
            Tree headTree;
            if (git_repository_head_unborn(repo.get()) != 1) {
                git_object* head = nullptr;
                check(git_revparse_single(&head, repo.get(), "HEAD^{tree}"));
                headTree.reset(reinterpret_cast<git_tree*>(head));
            }
            check(git_diff_tree_to_index(&rawDiff, repo.get(), headTree.get(), index.get(), &options));
        } else {
            options.flags |= GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS |
                             GIT_DIFF_SHOW_UNTRACKED_CONTENT;
            const int rc = git_diff_index_to_workdir(&rawDiff, repo.get(), index.get(), &options);
            if (rc < 0) throwIfNestingLimit(fromUtf8(git_repository_workdir(repo.get())));
            check(rc);
        }
        Diff diff(rawDiff);

        QList<FileDiff> result;
        const bool sparse = !staged && mayHoldSkipWorktree(index.get());
        const size_t count = git_diff_num_deltas(diff.get());
        for (size_t i = 0; i < count; ++i) {
            const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
            if (!passes(pathFilter, delta->new_file.path)) continue;
            // Outside the sparse checkout the working tree holds nothing on purpose.
            if (sparse && isSkipWorktree(index.get(), delta->old_file.path)) continue;
            if (!staged) {
                const QString file = fromUtf8(delta->new_file.path);
                if (auto lfs = lfsWorkdirChange(repo.get(), index.get(), file)) {
                    // Content that hashes to the indexed pointer is no change.
                    if (lfs->oldPointer && lfs->oldPointer == lfs->newPointer) continue;
                    FileDiff pointerChange;
                    pointerChange.path = file;
                    pointerChange.lfs = std::move(lfs);
                    result.append(std::move(pointerChange));
                    continue;
                }
                if (auto empty = emptyWorkingFileDiff(repo.get(), delta, options)) {
                    result.append(std::move(*empty));
                    continue;
                }
            }
            result.append(toFileDiff(patchOf(diff.get(), i).get()));
        }
        return result;
    });
}

QFuture<QList<FileDiff>> Libgit2GitService::commitDiff(const QString& path, const QString& commitId,
                                                       const std::optional<QString>& pathFilter) const {
    return onRepo(path, [commitId, pathFilter](git_repository* repo) {
        // One file's lookups cost little: only a whole commit goes through the view.
        if (pathFilter) return fileDiffsOf(commitDiffOf(repo, commitId).get(), pathFilter);
        const StoredDiff diff = storedDiff(repo, [&](git_repository* r) { return commitDiffOf(r, commitId); });
        return fileDiffsOf(diff.get(), pathFilter);
    });
}

QFuture<QList<FileDiff>> Libgit2GitService::compareDiff(const QString& path, const QString& baseRevision,
                                                        const QString& targetRevision,
                                                        const std::optional<QString>& pathFilter) const {
    return onRepo(path, [baseRevision, targetRevision, pathFilter](git_repository* repo) {
        if (pathFilter) return fileDiffsOf(compareDiffOf(repo, baseRevision, targetRevision).get(), pathFilter);
        const StoredDiff diff =
            storedDiff(repo, [&](git_repository* r) { return compareDiffOf(r, baseRevision, targetRevision); });
        return fileDiffsOf(diff.get(), pathFilter);
    });
}

QFuture<QList<CommitFile>> Libgit2GitService::commitFiles(const QString& path, const QString& commitId) const {
    return onRepo(path, [commitId](git_repository* repo) {
        const StoredDiff diff = storedDiff(repo, [&](git_repository* r) { return commitDiffOf(r, commitId); });
        return filesOf(diff.get());
    });
}

QFuture<QList<CommitFile>> Libgit2GitService::compareFiles(const QString& path, const QString& baseRevision,
                                                           const QString& targetRevision) const {
    return onRepo(path, [baseRevision, targetRevision](git_repository* repo) {
        const StoredDiff diff =
            storedDiff(repo, [&](git_repository* r) { return compareDiffOf(r, baseRevision, targetRevision); });
        return filesOf(diff.get());
    });
}

}  // namespace zorvik
