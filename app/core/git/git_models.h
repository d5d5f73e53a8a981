#pragma once

#include "core/git/git_enums.h"
#include "core/git/lfs/lfs_pointer.h"

#include <QDateTime>
#include <QHashFunctions>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace zorvik {

// The values the engine hands from its workers to the UI thread. They hold no
// libgit2 handle, are copied across threads and are not changed once built.

// The first 7 characters of a commit id; shorter ids stay whole.
inline QString shortCommitId(const QString& id) {
    return id.size() < 8 ? id : id.left(7);
}

// ---- Working tree ---------------------------------------------------------

struct RebaseState {
    int step = 0;   // index of the operation in progress + 1 (0 before the first)
    int total = 0;  // number of steps
    QString onto;   // short name of the branch being rebased onto (a short id when none points there)
    QString branch; // short name of the branch being rebased (empty for a detached HEAD)

    friend bool operator==(const RebaseState&, const RebaseState&) = default;
};

struct FileChange {
    QString path;  // relative to the working tree; an untracked folder ends with "/"
    FileChangeKind kind = FileChangeKind::modified;
    bool staged = false;
    // The working file may not be read: it counts as changed, as git lists it, and
    // its content can be neither compared nor staged.
    bool unreadable = false;

    friend bool operator==(const FileChange&, const FileChange&) = default;
};

struct RepoStatus {
    std::optional<RebaseState> rebase;
    std::optional<QString> branch;
    QList<FileChange> changes;
    bool unborn = false;
    bool merging = false;
    std::optional<QString> mergeMessage;
    std::optional<QString> upstream;
    int ahead = 0;
    int behind = 0;

    QList<FileChange> conflicts() const {
        QList<FileChange> result;
        for (const auto& c : changes) {
            if (c.kind == FileChangeKind::conflicted) result.append(c);
        }
        return result;
    }
    bool isClean() const { return changes.isEmpty(); }

    friend bool operator==(const RepoStatus&, const RepoStatus&) = default;
};

// A filter driver that failed without being required: the files kept their content
// as it was, as git keeps it (git prints an error for each).
struct FilterWarning {
    QString driver;     // the name in "filter.<driver>"
    int count = 0;      // files it failed on
    QStringList files;  // the first few of them, relative to the working tree

    friend bool operator==(const FilterWarning&, const FilterWarning&) = default;
};

struct RepoIdentity {
    QString userName;
    QString userEmail;

    friend bool operator==(const RepoIdentity&, const RepoIdentity&) = default;
};

inline size_t qHash(const RepoIdentity& id, size_t seed = 0) {
    return qHashMulti(seed, id.userName, id.userEmail);
}

// ---- Diffs and files ------------------------------------------------------

struct DiffLine {
    DiffLineKind kind = DiffLineKind::context;
    QString text;  // without the line end
    std::optional<int> oldLine;
    std::optional<int> newLine;

    friend bool operator==(const DiffLine&, const DiffLine&) = default;
};

struct DiffHunk {
    QString header;  // trailing white space removed
    QList<DiffLine> lines;
    // Digest of the header and of every line as the engine read them (also the lines
    // past the line budget). Staging a hunk by its position checks it, so a file that
    // changed in between never gets another hunk staged.
    QByteArray identity;

    friend bool operator==(const DiffHunk&, const DiffHunk&) = default;
};

struct FileDiff {
    QString path;
    QList<DiffHunk> hunks;
    std::optional<LfsDiff> lfs;
    bool binary = false;
    bool truncated = false;

    int additions() const { return count(DiffLineKind::added); }
    int deletions() const { return count(DiffLineKind::removed); }

    friend bool operator==(const FileDiff&, const FileDiff&) = default;

private:
    int count(DiffLineKind kind) const {
        int n = 0;
        for (const auto& h : hunks) {
            for (const auto& l : h.lines) {
                if (l.kind == kind) ++n;
            }
        }
        return n;
    }
};

struct CommitFile {
    QString path;
    FileChangeKind kind = FileChangeKind::modified;
    std::optional<QString> oldPath;  // renames only
    int additions = 0;
    int deletions = 0;
    bool binary = false;

    friend bool operator==(const CommitFile&, const CommitFile&) = default;
};

struct ConflictDetails {
    QString text;  // at most 204800 bytes of the working file; empty when binary or missing
    bool binary = false;
    bool oursDeleted = false;
    bool theirsDeleted = false;
    // Left by applying a stash (no merge, rebase, cherry-pick or revert runs): "ours"
    // is the current branch and "theirs" the stash, not a server's version.
    bool fromStash = false;

    friend bool operator==(const ConflictDetails&, const ConflictDetails&) = default;
};

// ---- History and refs -----------------------------------------------------

struct CommitRef {
    QString name;  // short name
    RefKind kind = RefKind::localBranch;
    bool isHead = false;

    QString fullName() const {
        switch (kind) {
        case RefKind::localBranch: return QStringLiteral("refs/heads/") + name;
        case RefKind::remoteBranch: return QStringLiteral("refs/remotes/") + name;
        case RefKind::tag: return QStringLiteral("refs/tags/") + name;
        case RefKind::detachedHead: return QStringLiteral("HEAD");
        }
        return name;
    }

    friend bool operator==(const CommitRef&, const CommitRef&) = default;
};

struct CommitNode {
    QString id;       // 40 hex digits
    QString summary;  // git_commit_summary
    QString message;  // trimmed full message; may be empty where not loaded
    QString authorName;
    QDateTime date;   // author date, local time
    QStringList parents;
    QList<CommitRef> refs;

    QString shortId() const { return shortCommitId(id); }
    QString fullMessage() const {
        const QString trimmed = message.trimmed();
        return trimmed.isEmpty() ? summary : trimmed;
    }

    friend bool operator==(const CommitNode&, const CommitNode&) = default;
};

struct CommitHistory {
    QList<CommitNode> commits;
    bool hasMore = false;
    QList<CommitRef> refs;

    friend bool operator==(const CommitHistory&, const CommitHistory&) = default;
};

struct BlameLine {
    int line = 0;  // from 1
    QString text;
    QString commitId;
    QString author;
    QDateTime date;
    QString summary;

    QString shortId() const { return shortCommitId(commitId); }

    friend bool operator==(const BlameLine&, const BlameLine&) = default;
};

// ---- Branches, remotes, stashes, submodules, rebase -----------------------

struct BranchInfo {
    QString name;
    bool isHead = false;
    bool isRemote = false;
    std::optional<QString> upstream;
    int ahead = 0;
    int behind = 0;

    QString shortName() const {
        if (!isRemote) return name;
        const auto slash = name.indexOf(u'/');
        return slash < 0 ? name : name.mid(slash + 1);
    }

    friend bool operator==(const BranchInfo&, const BranchInfo&) = default;
};

struct BranchList {
    std::optional<QString> current;
    QList<BranchInfo> local;
    QList<BranchInfo> remote;

    friend bool operator==(const BranchList&, const BranchList&) = default;
};

struct SyncSummary {
    std::optional<QString> branch;
    std::optional<QString> upstream;
    int ahead = 0;
    int behind = 0;
    bool unborn = false;

    friend bool operator==(const SyncSummary&, const SyncSummary&) = default;
};

struct RemoteInfo {
    QString name;
    QString url;
    QString pushUrl;

    friend bool operator==(const RemoteInfo&, const RemoteInfo&) = default;
};

struct StashEntry {
    int index = 0;
    QString message;
    // The stash commit's id: what tells this stash from the one that sits at its
    // index after another program pushed or dropped a stash.
    QString id;

    friend bool operator==(const StashEntry&, const StashEntry&) = default;
};

struct SubmoduleInfo {
    QString path;
    QString url;
    QString recordedId;
    std::optional<QString> checkedOutId;
    bool initialized = false;
    bool commitChanged = false;
    bool dirty = false;

    QString shortRecordedId() const { return *shortOf(recordedId); }
    std::optional<QString> shortCheckedOutId() const { return shortOf(checkedOutId); }

    friend bool operator==(const SubmoduleInfo&, const SubmoduleInfo&) = default;

private:
    static std::optional<QString> shortOf(const std::optional<QString>& id) {
        if (!id) return std::nullopt;
        return id->size() > 7 ? id->left(7) : *id;
    }
};

struct RebaseResult {
    bool completed = false;
    bool upToDate = false;
    int step = 0;
    int total = 0;

    friend bool operator==(const RebaseResult&, const RebaseResult&) = default;
};

struct RebaseStep {
    QString commitId;
    RebaseAction action = RebaseAction::pick;
    std::optional<QString> message;  // reword only

    friend bool operator==(const RebaseStep&, const RebaseStep&) = default;
};

struct BranchUpdateResult {
    QStringList updated;
    QStringList diverged;

    friend bool operator==(const BranchUpdateResult&, const BranchUpdateResult&) = default;
};

}  // namespace zorvik
