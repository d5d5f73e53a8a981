#include "core/git/libgit2_git_service.h"

#include "core/git/abbreviated_id.h"
#include "core/git/commit_support.h"
#include "core/git/worktree/checkout_journal.h"
#include "core/git/worktree/fs_support.h"
#include "core/git/integration.h"
#include "core/git/index/checkin_attributes.h"
#include "core/git/lfs/lfs_files.h"
#include "core/git/libgit2_support.h"
#include "core/git/merge_routines.h"
#include "core/git/ref_routines.h"
#include "core/git/repo_state.h"
#include "core/git/tree_merge.h"
#include "core/git/worktree/status_scanner.h"
#include "core/git/write_lane.h"
#include "core/git/worktree/checkout_preflight.h"
#include "core/git/worktree/fresh_checkout.h"
#include "core/git/worktree/link_safe_checkout.h"
#include "core/git/worktree/worktree_files.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>

#include <algorithm>
#include <filesystem>
#include <optional>

namespace zorvik::git {

namespace {

constexpr qsizetype kConflictTextLimit = 204800;
constexpr qsizetype kBinaryProbe = 8000;

bool hasTrackedChanges(git_repository* repo) {
    // Through the operation's own handle: inside its IndexWrite that reads the
    // index copy held under the lock, which libgit2 can read also where git left
    // the index without its hash.
    const StatusMap map = scanStatus(repo, false);
    for (const auto& entry : map.entries()) {
        if (entry.bits != GIT_STATUS_WT_NEW) return true;
    }
    return false;
}

// One path's conflict entry: the three sides as copies, an absent side as none.
struct Conflict {
    std::optional<git_index_entry> ancestor;
    std::optional<git_index_entry> ours;
    std::optional<git_index_entry> theirs;
    QByteArray path;  // keeps the entries' path text alive
};

std::optional<Conflict> conflictOf(git_index* index, const QString& path) {
    Conflict conflict;
    conflict.path = path.toUtf8();
    const git_index_entry* ancestor = nullptr;
    const git_index_entry* ours = nullptr;
    const git_index_entry* theirs = nullptr;
    const int rc = git_index_conflict_get(&ancestor, &ours, &theirs, index, conflict.path.constData());
    if (rc == GIT_ENOTFOUND) {
        git_error_clear();
        return std::nullopt;
    }
    check(rc);
    auto copy = [&](const git_index_entry* side) -> std::optional<git_index_entry> {
        if (!side) return std::nullopt;
        git_index_entry entry = *side;
        entry.path = conflict.path.constData();
        return entry;
    };
    conflict.ancestor = copy(ancestor);
    conflict.ours = copy(ours);
    conflict.theirs = copy(theirs);
    return conflict;
}

Conflict requireConflict(git_index* index, const QString& path) {
    auto conflict = conflictOf(index, path);
    if (!conflict) {
        throw GitOperationException(path + QStringLiteral(" hat keinen Konflikt."), GitErrorKind::noConflict,
                                    {path});
    }
    return std::move(*conflict);
}

bool looksBinary(const QByteArray& bytes) {
    return bytes.left(kBinaryProbe).contains('\0');
}

// Some line starts with exactly seven "<" or seven ">" followed by a blank or the
// end of the line. Lines of "=" are legitimate content too often to count.
bool hasConflictMarkers(const QString& text) {
    const auto lines = QStringView(text).split(u'\n');
    for (QStringView line : lines) {
        if (line.endsWith(u'\r')) line.chop(1);
        for (const QChar mark : {QChar(u'<'), QChar(u'>')}) {
            if (line.size() < 7) continue;
            bool seven = true;
            for (int i = 0; i < 7; ++i) seven = seven && line[i] == mark;
            if (!seven) continue;
            if (line.size() == 7 || line[7] == u' ' || line[7] == u'\t') return true;
        }
    }
    return false;
}

QString workdirOf(git_repository* repo) {
    return fromUtf8(git_repository_workdir(repo));
}

// Reading or writing a conflicted file never follows a link in one of its folders
// out of the working tree.
void requireNoLinkedFolder(const QString& workdir, const QString& path) {
    const auto parts = path.split(u'/');
    QString prefix = workdir;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        prefix += parts[i];
        if (entryType(prefix) == std::filesystem::file_type::symlink) {
            throw GitOperationException(QStringLiteral("Ungültiger Pfad: ") + path, GitErrorKind::invalidPath,
                                        {path});
        }
        prefix += u'/';
    }
}

// What git sees as the content of the working file: a link's target text, a
// file's bytes; none when there is no file (or something else, such as a folder).
// At most `limit` bytes when a limit is given.
std::optional<QByteArray> workingContent(const QString& full, qint64 limit = -1) {
    switch (entryType(full)) {
    case std::filesystem::file_type::symlink: {
        std::error_code ec;
        const auto target = std::filesystem::read_symlink(toFsPath(full), ec);
        if (ec) throw std::runtime_error(full.toStdString() + ": " + ec.message());
#ifdef _WIN32
        return QString::fromStdWString(target.generic_wstring()).toUtf8();
#else
        return QByteArray::fromStdString(target.string());
#endif
    }
    case std::filesystem::file_type::regular: {
        QFile file(full);
        if (!file.open(QIODevice::ReadOnly)) {
            throw std::runtime_error(QStringLiteral("%1: %2").arg(full, file.errorString()).toStdString());
        }
        return limit < 0 ? file.readAll() : file.read(limit);
    }
    default:
        return std::nullopt;
    }
}

ConflictDetails readConflictDetails(git_repository* repo, const QString& path) {
    const Index index = repositoryIndex(repo);
    const Conflict conflict = requireConflict(index.get(), path);
    const QString workdir = workdirOf(repo);
    requireNoLinkedFolder(workdir, path);
    ConflictDetails details;
    if (const auto bytes = workingContent(workdir + path, std::max(kConflictTextLimit, kBinaryProbe))) {
        details.binary = looksBinary(*bytes);
        if (!details.binary) details.text = QString::fromUtf8(bytes->left(kConflictTextLimit));
    }
    details.oursDeleted = !conflict.ours;
    details.theirsDeleted = !conflict.theirs;
    details.fromStash = git_repository_state(repo) == GIT_REPOSITORY_STATE_NONE;
    return details;
}

void removeConflictEntry(git_index* index, const QString& path) {
    const int rc = git_index_conflict_remove(index, path.toUtf8().constData());
    if (rc == GIT_ENOTFOUND) {
        git_error_clear();
        return;
    }
    check(rc);
}

// The working file replaces the conflict sides in the index.
void addResolved(git_repository* repo, git_index* index, const QString& path) {
    // The attributes as git add reads them; the index is written after this.
    IndexedAttributesHidden asGitReads(repo, index);
    if (stageLfsFile(repo, index, path)) {
        removeConflictEntry(index, path);
        asGitReads.putBack();
        return;
    }
    // The path is taken literally (no pathspec), and the conflict sides move to
    // the resolve-undo data as git add does.
    check(git_index_add_bypath(index, path.toUtf8().constData()));
    asGitReads.putBack();
}

void acceptManualResolution(git_repository* repo, const QString& path) {
    const Index index = repositoryIndex(repo);
    requireConflict(index.get(), path);
    const QString workdir = workdirOf(repo);
    // Staged as git add stages it: nothing beyond a link.
    if (const auto link = symbolicLinkIn(workdir, path); link && *link != path) throw beyondLinkError(path);
    requireNoLinkedFolder(workdir, path);
    if (const auto bytes = workingContent(workdir + path)) {
        if (!looksBinary(*bytes) && hasConflictMarkers(QString::fromUtf8(*bytes))) {
            throw GitOperationException(
                QStringLiteral("In ") + path +
                    QStringLiteral(" stehen noch Konfliktmarkierungen (<<<<<<< oder >>>>>>>). Bitte die Datei "
                                   "bearbeiten oder eine der beiden Fassungen übernehmen."),
                GitErrorKind::conflictMarkers, {path});
        }
        addResolved(repo, index.get(), path);
    } else {
        removeConflictEntry(index.get(), path);
    }
    check(git_index_write(index.get()));
}

bool supportsLinks(git_repository* repo) {
    git_config* raw = nullptr;
    if (git_repository_config_snapshot(&raw, repo) < 0) {
        git_error_clear();
        return true;
    }
    Config config(raw);
    int value = 1;
    if (git_config_get_bool(&value, config.get(), "core.symlinks") < 0) {
        git_error_clear();
        value = 1;
    }
    return value != 0;
}

void removeWorkingEntry(const QString& full) {
    const auto type = entryType(full);
    if (type == std::filesystem::file_type::not_found) return;
    std::error_code ec;
    std::filesystem::remove(toFsPath(full), ec);  // a link itself, never its target
    if (ec) throw std::runtime_error(full.toStdString() + ": " + ec.message());
}

// Writes the side's blob as the working file with the side's kind: a link, an
// executable or a plain file, converted as a checkout converts it. An existing
// entry (a link included) is replaced, never written through.
void writeSide(git_repository* repo, const QString& full, const git_index_entry& side) {
    git_blob* raw = nullptr;
    check(git_blob_lookup(&raw, repo, &side.id));
    Blob blob(raw);
    const auto* bytes = static_cast<const char*>(git_blob_rawcontent(blob.get()));
    const size_t size = size_t(git_blob_rawsize(blob.get()));
    // Converted before the old entry goes: a filter that fails leaves it in place.
    const QByteArray content = side.mode == GIT_FILEMODE_LINK
                                   ? QByteArray(bytes, qsizetype(size))
                                   : QByteArray::fromStdString(worktreeBytes(repo, side.path, side.id, bytes, size));
    removeWorkingEntry(full);
    if (side.mode == GIT_FILEMODE_LINK && supportsLinks(repo)) {
        std::error_code ec;
        std::filesystem::create_symlink(toFsPath(QString::fromUtf8(content)), toFsPath(full), ec);
        if (ec) throw std::runtime_error(full.toStdString() + ": " + ec.message());
        return;
    }
    QFile file(full);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(content) != content.size()) {
        throw std::runtime_error(QStringLiteral("%1: %2").arg(full, file.errorString()).toStdString());
    }
    file.close();
    if (side.mode == GIT_FILEMODE_BLOB_EXECUTABLE) {
        // Executable where readable, as git checks such files out.
        QFileDevice::Permissions permissions = file.permissions();
        if (permissions & QFileDevice::ReadOwner) permissions |= QFileDevice::ExeOwner | QFileDevice::ExeUser;
        if (permissions & QFileDevice::ReadGroup) permissions |= QFileDevice::ExeGroup;
        if (permissions & QFileDevice::ReadOther) permissions |= QFileDevice::ExeOther;
        file.setPermissions(permissions);
    }
}

void resolveConflictWith(git_repository* repo, const QString& path, ConflictSide which) {
    const Index index = repositoryIndex(repo);
    const Conflict conflict = requireConflict(index.get(), path);
    const auto& side = which == ConflictSide::ours ? conflict.ours : conflict.theirs;
    const QString workdir = workdirOf(repo);
    requireNoLinkedFolder(workdir, path);
    const QString full = workdir + path;
    if (!side) {
        removeWorkingEntry(full);
        removeConflictEntry(index.get(), path);
    } else {
        const QString folder = QFileInfo(full).path();
        if (!QDir().mkpath(folder)) {
            throw std::runtime_error(QStringLiteral("%1: Ordner lässt sich nicht anlegen").arg(folder).toStdString());
        }
        writeSide(repo, full, *side);
        // The side itself, with its mode, goes into the index; the stat data of
        // the file just written lets git see it as unchanged.
        git_index_entry entry = *side;
        entry.flags &= ~GIT_INDEX_ENTRY_STAGEMASK;
        entry.flags_extended = 0;
        fillIndexStat(entry, full);
        check(git_index_add(index.get(), &entry));
        removeConflictEntry(index.get(), path);
    }
    check(git_index_write(index.get()));
}

void abortRunningMerge(git_repository* repo) {
    if (!isMergeInProgress(repo)) {
        throw GitOperationException(QStringLiteral("Es läuft kein Merge."), GitErrorKind::noMergeRunning);
    }
    const Commit head = headCommit(repo);
    check(guardedReset(repo, reinterpret_cast<const git_object*>(head.get()), GIT_RESET_HARD));
    check(git_repository_state_cleanup(repo));
}

// Writes a file of the git folder that git's merge leaves for the commit after it.
void writeMergeNote(git_repository* repo, const char* name, const QByteArray& text) {
    const QString path = gitFile(repo, QString::fromLatin1(name));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()) {
        throw std::runtime_error(QStringLiteral("%1: %2").arg(path, file.errorString()).toStdString());
    }
}

void writeMergeMessage(git_repository* repo, git_reference* other) {
    const QString name = fromUtf8(git_reference_name(other));
    const QString shorthand = fromUtf8(git_reference_shorthand(other));
    const QString what = name.startsWith(QStringLiteral("refs/remotes/"))
                             ? QStringLiteral("remote-tracking branch '") + shorthand + u'\''
                             : QStringLiteral("branch '") + shorthand + u'\'';
    writeMergeNote(repo, "MERGE_MSG", (QStringLiteral("Merge ") + what + u'\n').toUtf8());
}

PullOutcome mergeBranchInto(git_repository* repo, const QString& fullRefName) {
    requireNoRebase(repo);
    Reference head = requireBranch(repo);
    if (isMergeInProgress(repo)) throw mergeRunningError();
    Reference other = requireBranchRef(repo, fullRefName);
    return integrate(repo, head.get(), other.get());
}

}  // namespace

GitOperationException noCommitsError() {
    return GitOperationException(QStringLiteral("Es gibt noch keinen Commit, also auch keine Branches."),
                                 GitErrorKind::noCommits);
}

GitOperationException mergeRunningError() {
    return GitOperationException(QStringLiteral("Ein Merge läuft bereits. Bitte zuerst abschließen oder abbrechen."),
                                 GitErrorKind::mergeRunning);
}

GitOperationException applyConflictError(const git_oid* commit) {
    return GitOperationException(
        QStringLiteral("Die Änderungen passen nicht sauber auf den aktuellen Stand (Konflikte)."),
        GitErrorKind::applyConflict, {shortIdOf(*commit)});
}

Reference requireBranchRef(git_repository* repo, const QString& fullRefName) {
    const bool branchName = fullRefName.startsWith(QStringLiteral("refs/heads/")) ||
                            fullRefName.startsWith(QStringLiteral("refs/remotes/"));
    if (branchName) {
        git_reference* raw = nullptr;
        const int rc = git_reference_lookup(&raw, repo, fullRefName.toUtf8().constData());
        if (rc == 0) {
            Reference ref(raw);
            git_reference* resolved = nullptr;
            if (git_reference_resolve(&resolved, ref.get()) == 0) return Reference(resolved);
        }
        git_error_clear();
    }
    // The name without its first two parts: refs/heads/feature/x names feature/x.
    const QString shortName = fullRefName.section(u'/', 2);
    throw GitOperationException(
        QStringLiteral("Den Branch „") + fullRefName + QStringLiteral("“ gibt es nicht."),
        GitErrorKind::branchMissing, {shortName});
}

void requireTrackedClean(git_repository* repo) {
    if (hasTrackedChanges(repo)) {
        throw GitOperationException(
            QStringLiteral("Es gibt Änderungen an verfolgten Dateien. Bitte zuerst committen, stashen oder verwerfen."),
            GitErrorKind::trackedChanges);
    }
}

void requireCleanForMerge(git_repository* repo) {
    requireNoRebase(repo);
    if (isMergeInProgress(repo)) throw mergeRunningError();
    if (hasTrackedChanges(repo)) {
        throw GitOperationException(
            QStringLiteral("Es gibt Änderungen an verfolgten Dateien. Bitte zuerst committen oder verwerfen, damit "
                           "der Merge sauber starten kann."),
            GitErrorKind::dirtyTree);
    }
}

PullOutcome startMerge(git_repository* repo, git_reference* other, OtherSide side) {
    git_annotated_commit* raw = nullptr;
    check(git_annotated_commit_from_ref(&raw, repo, other));
    AnnotatedCommit annotated(raw);
    const git_oid otherId = *git_annotated_commit_id(annotated.get());
    // Left to itself libgit2 keeps only what follows the reference's last slash.
    const QByteArray label = side == OtherSide::fetched ? oidToString(&otherId).toUtf8()
                                                        : QByteArray(git_reference_shorthand(other));
    const Commit head = headCommit(repo);
    const git_oid headId = *git_commit_id(head.get());
    const TreeMerge merged = mergeCommits(repo, headId, otherId, "HEAD", label);
    // The merge's notes in the git folder go with the files when it is stopped.
    CheckoutJournal whole(repo);
    for (const char* note : {"MERGE_HEAD", "MERGE_MSG", "MERGE_MODE", "ORIG_HEAD"}) {
        whole.keepFile(std::filesystem::u8path(git_repository_path(repo)) / note);
    }
    git_tree* rawTree = nullptr;
    check(git_tree_lookup(&rawTree, repo, &merged.tree));
    const Tree mergedTree(rawTree);
    const Tree headTree = treeOf(head.get());
    // The merged files go in as a switch's do: one look decides what git would
    // refuse (untracked files in the way, in git's words) before anything is written.
    check(moveTrees(repo, headTree.get(), mergedTree.get(), MoveKind::merge));
    // The merged tree is in the index now; the conflicts take their stages there.
    const Index index = repositoryIndex(repo);
    check(git_index_read(index.get(), 0));
    recordConflicts(index.get(), merged);
    check(git_index_write(index.get()));
    writeMergeNote(repo, "ORIG_HEAD", oidToString(&headId).toLatin1() + '\n');
    writeMergeNote(repo, "MERGE_HEAD", oidToString(&otherId).toLatin1() + '\n');
    writeMergeNote(repo, "MERGE_MODE", QByteArray());
    writeMergeMessage(repo, other);
    return merged.clean ? PullOutcome::mergeStarted : PullOutcome::mergeConflicts;
}

PullOutcome startGuardedMerge(git_repository* repo, git_reference* /*branch*/, git_reference* other, OtherSide side) {
    requireCleanForMerge(repo);
    return startMerge(repo, other, side);
}

}  // namespace zorvik::git

namespace zorvik {

using namespace zorvik::git;

QFuture<PullOutcome> Libgit2GitService::mergeBranch(const QString& path, const QString& fullRefName) const {
    return onIndexWrite(path, [fullRefName](git_repository* repo) { return mergeBranchInto(repo, fullRefName); });
}

int Libgit2GitService::takeNeededRenameLimit(const QString& path) const {
    return git::takeNeededRenameLimit(path.toStdString());
}

QFuture<void> Libgit2GitService::abortMerge(const QString& path) const {
    return onIndexWrite(path, [](git_repository* repo) { abortRunningMerge(repo); });
}

QFuture<ConflictDetails> Libgit2GitService::conflictDetails(const QString& path, const QString& file) const {
    return onRepo(path, [file](git_repository* repo) { return readConflictDetails(repo, file); });
}

QFuture<void> Libgit2GitService::markConflictResolved(const QString& path, const QString& file) const {
    return onIndexWrite(path, [file](git_repository* repo) { acceptManualResolution(repo, file); });
}

QFuture<void> Libgit2GitService::resolveConflict(const QString& path, const QString& file, ConflictSide side) const {
    return onIndexWrite(path, [file, side](git_repository* repo) { resolveConflictWith(repo, file, side); });
}

}  // namespace zorvik
