/*
 * Reads the state git leaves in a repository's folders and refuses states an operation cannot
 * start from. The merge, rebase and bisect files are read as git writes them, so states started by
 * the git program count too. Rebase progress comes from libgit2's rebase when it can open one,
 * otherwise from the folder's counters. checkedOutBranches walks the main worktree and every
 * linked one it can open. requireHeadObject checks HEAD's commit and, through a cache shared by
 * all threads, the packed-refs lines git would refuse. tracking answers a branch's ahead and
 * behind counts against its upstream.
 */
#include "core/git/repo_state.h"

#include "core/git/ref_routines.h"
#include "core/git/upstream_table.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <memory>
#include <mutex>

namespace zorvik::git {

QString gitFile(git_repository* repo, const QString& name) {
    // git_repository_path is the worktree's own git folder, so per-worktree files such as
    // MERGE_MSG or rebase-merge are found there and not in the common folder.
    return QDir(fromUtf8(git_repository_path(repo))).filePath(name);
}

bool isMergeInProgress(git_repository* repo) {
    // Only the merge state counts; a cherry-pick or revert state answers false.
    return git_repository_state(repo) == GIT_REPOSITORY_STATE_MERGE;
}

bool isRebaseInProgress(git_repository* repo) {
    // git's own folders decide, not libgit2's state value: a rebase started by the
    // git program must count too.
    return QFileInfo(gitFile(repo, QStringLiteral("rebase-merge"))).isDir() ||
           QFileInfo(gitFile(repo, QStringLiteral("rebase-apply"))).isDir();
}

void requireNoRebase(git_repository* repo) {
    if (isRebaseInProgress(repo)) {
        // The kind rebaseRunning lets callers tell this refusal from others; the message is what
        // the user reads.
        throw GitOperationException(
            QStringLiteral("Ein Rebase läuft. Bitte zuerst fortsetzen oder abbrechen."),
            GitErrorKind::rebaseRunning);
    }
}

namespace {

// 256 KiB; a longer message is cut at the last whole line before this limit.
constexpr qint64 kMergeMessageLimit = 256 * 1024;

QByteArray readWholeFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error(
            QStringLiteral("%1: %2").arg(path, file.errorString()).toStdString());
    }
    return file.readAll();
}

}  // namespace

std::optional<QString> readMergeMessage(git_repository* repo) {
    const QString path = gitFile(repo, QStringLiteral("MERGE_MSG"));
    const QFileInfo info(path);
    if (!info.exists()) return std::nullopt;
    // A FIFO or a device would block or never end: only a file is a message.
    if (!info.isFile()) return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error(QStringLiteral("%1: %2").arg(path, file.errorString()).toStdString());
    }
    // The message prefills the commit form: its beginning, up to the last whole
    // line, is all a person edits there.
    QByteArray bytes = file.read(kMergeMessageLimit + 1);
    if (bytes.size() > kMergeMessageLimit) {
        bytes.truncate(kMergeMessageLimit);
        const qsizetype lastLine = bytes.lastIndexOf('\n');
        // E.g. a 300 KiB file whose last line end within the first 262,144 bytes sits at byte
        // 262,000 keeps 262,001 bytes; with no line end at all, the full 256 KiB stay.
        if (lastLine >= 0) bytes.truncate(lastLine + 1);
    }
    return QString::fromUtf8(bytes).trimmed();
}

std::vector<Commit> mergeParents(git_repository* repo) {
    std::vector<Commit> parents;
    const QString path = gitFile(repo, QStringLiteral("MERGE_HEAD"));
    // Without MERGE_HEAD there are no merge parents and the list is empty.
    if (!QFileInfo::exists(path)) return parents;
    const auto lines = QString::fromUtf8(readWholeFile(path)).split(u'\n');
    for (const auto& raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty()) continue;
        // Each nonblank line is one parent, in file order. A commit that cannot be found throws
        // through check, and no list is answered.
        const git_oid oid = oidFromString(line);
        git_commit* commit = nullptr;
        check(git_commit_lookup(&commit, repo, &oid));
        parents.push_back(Commit(commit));
    }
    return parents;
}

QString rebaseFolder(git_repository* repo) {
    // rebase-merge is tried first, so it wins when both folders exist.
    for (const char* name : {"rebase-merge", "rebase-apply"}) {
        const QString path = gitFile(repo, QString::fromLatin1(name));
        if (QFileInfo(path).isDir()) return path;
    }
    // Empty when no rebase is running.
    return {};
}

namespace {

// A small file of the rebase folder, trimmed; none when it cannot be read.
std::optional<QByteArray> rebaseFile(const QString& folder, const char* name) {
    QFile file(folder + u'/' + QString::fromLatin1(name));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll().trimmed();
}

std::optional<int> rebaseNumber(const QString& folder, const char* name) {
    const auto text = rebaseFile(folder, name);
    if (!text) return std::nullopt;
    bool ok = false;
    const int value = text->toInt(&ok);
    // Negative or non-numeric text counts as missing: "-1" and "3x" both give none.
    return ok && value >= 0 ? std::optional<int>(value) : std::nullopt;
}

// The branch a rebase started on, from the folder's "head-name" ("detached HEAD"
// when there was none).
QString rebasedBranchName(const QString& folder) {
    const QString headName = QString::fromUtf8(rebaseFile(folder, "head-name").value_or(QByteArray()));
    // The folder's "detached HEAD", a missing file or any name that is not a branch gives an empty
    // name.
    return headName.startsWith(u"refs/heads/") ? headName : QString();
}

// The git program keeps only the commit it rebases onto: name it after a branch
// (or tag) that points there, else by its short id.
QString ontoLabel(git_repository* repo, const QByteArray& hex) {
    git_oid onto;
    // Anything but exactly GIT_OID_HEXSZ hex digits gives an empty label; a missing file reads as
    // empty.
    if (hex.size() != GIT_OID_HEXSZ || git_oid_fromstrn(&onto, hex.constData(), GIT_OID_HEXSZ) < 0) {
        git_error_clear();
        return {};
    }
    const QString id = oidToString(&onto);
    try {
        for (const CommitRef& label : readRefTable(repo).byCommit.value(id)) {
            // The labels come in label order, HEAD first, so a detached HEAD's own label is passed
            // over for the first branch or tag at that commit.
            if (label.kind != RefKind::detachedHead) return label.name;
        }
    } catch (const LibGit2Exception&) {
        // Unreadable refs leave the id.
    }
    return shortCommitId(id);
}

}  // namespace

std::optional<RebaseState> readRebaseState(git_repository* repo) {
    if (!isRebaseInProgress(repo)) return std::nullopt;
    const QString folder = rebaseFolder(repo);
    RebaseState state;
    state.branch = shortRefName(rebasedBranchName(folder));
    git_rebase* raw = nullptr;
    git_rebase_options options = GIT_REBASE_OPTIONS_INIT;
    // Only a rebase libgit2 can open gives step, total and onto from libgit2. When it cannot open
    // one, its error is cleared below before the folder is read.
    if (git_rebase_open(&raw, repo, &options) == 0) {
        // One of this engine's own rebases.
        Rebase rebase(raw);
        const size_t current = git_rebase_operation_current(rebase.get());
        // No operation yet counts as step 0; otherwise the index counts from one, e.g. current 2
        // of 5 gives step 3.
        state.step = current == GIT_REBASE_NO_OPERATION ? 0 : int(current) + 1;
        state.total = int(git_rebase_operation_entrycount(rebase.get()));
        state.onto = shortRefName(fromUtf8(git_rebase_onto_name(rebase.get())));
        return state;
    }
    git_error_clear();
    // One the git program started: its folder says how far it got.
    const bool merge = folder.endsWith(u"rebase-merge");
    // The merge backend keeps its counters in msgnum and end, the apply backend in next and last.
    const auto step = rebaseNumber(folder, merge ? "msgnum" : "next");
    const auto total = rebaseNumber(folder, merge ? "end" : "last");
    // Without a readable total the answer is a default state, with its branch not filled either.
    if (!total) return RebaseState{};
    // A missing step reads as 0, and a step past the total is capped, e.g. msgnum 7 with end 5
    // gives 5.
    state.step = std::min(step.value_or(0), *total);
    state.total = *total;
    state.onto = ontoLabel(repo, rebaseFile(folder, "onto").value_or(QByteArray()));
    return state;
}

std::optional<QString> rebasingBranch(git_repository* repo) {
    if (!isRebaseInProgress(repo)) return std::nullopt;
    const QString branch = rebasedBranchName(rebaseFolder(repo));
    // A rebase started on a detached HEAD names no branch.
    return branch.isEmpty() ? std::nullopt : std::optional<QString>(branch);
}

namespace {

// The branch the worktree of `repo` has checked out; none when it has none.
std::optional<QString> checkedOutIn(git_repository* repo) {
    // A bare repository has no worktree and so nothing checked out.
    if (git_repository_is_bare(repo)) return std::nullopt;
    git_reference* raw = nullptr;
    if (git_reference_lookup(&raw, repo, "HEAD") < 0) {
        git_error_clear();
        return std::nullopt;
    }
    const Reference head(raw);
    if (git_reference_type(head.get()) == GIT_REFERENCE_SYMBOLIC) {
        const QString name = fromUtf8(git_reference_symbolic_target(head.get()));
        // A symbolic HEAD that points at anything but a local branch counts as nothing checked
        // out.
        return name.startsWith(u"refs/heads/") ? std::optional<QString>(name) : std::nullopt;
    }
    // A detached HEAD still holds a branch while a rebase or a bisection of it runs.
    if (const std::optional<QString> rebased = rebasingBranch(repo)) return rebased;
    QFile bisect(gitFile(repo, QStringLiteral("BISECT_START")));
    if (!bisect.open(QIODevice::ReadOnly)) return std::nullopt;
    const QString started = QString::fromUtf8(bisect.readAll().trimmed());
    // It holds the branch's short name, or a commit when the bisection began detached.
    git_oid id;
    if (started.isEmpty() || git_oid_fromstr(&id, started.toUtf8().constData()) == 0) {
        git_error_clear();
        return std::nullopt;
    }
    // Here the parse failed, which means the text is a branch name; the parse's error is cleared.
    git_error_clear();
    return QStringLiteral("refs/heads/") + started;
}

// cleanPath drops the workdir's trailing slash, so the main folder comes in the same form as the
// linked ones.
QString folderOf(git_repository* repo) { return QDir::cleanPath(fromUtf8(git_repository_workdir(repo))); }

}  // namespace

QList<CheckedOutBranch> checkedOutBranches(git_repository* repo) {
    QList<CheckedOutBranch> result;
    git_repository* rawMain = nullptr;
    // Opening the common folder reaches the main worktree even when `repo` is a linked one, so the
    // list is the same from any worktree.
    check(git_repository_open(&rawMain, git_repository_commondir(repo)));
    const Repository main(rawMain);
    if (const std::optional<QString> name = checkedOutIn(main.get())) result.append({*name, folderOf(main.get())});
    git_strarray names{};
    check(git_worktree_list(&names, main.get()));
    for (size_t i = 0; i < names.count; ++i) {
        git_worktree* rawWorktree = nullptr;
        // A worktree that cannot be looked up is passed over.
        if (git_worktree_lookup(&rawWorktree, main.get(), names.strings[i]) < 0) {
            git_error_clear();
            continue;
        }
        const std::unique_ptr<git_worktree, decltype(&git_worktree_free)> worktree(rawWorktree, git_worktree_free);
        git_repository* rawLinked = nullptr;
        // One whose folder is gone has nothing checked out to leave behind.
        if (git_repository_open_from_worktree(&rawLinked, worktree.get()) < 0) {
            git_error_clear();
            continue;
        }
        const Repository linked(rawLinked);
        if (const std::optional<QString> name = checkedOutIn(linked.get())) {
            result.append({*name, QDir::cleanPath(fromUtf8(git_worktree_path(worktree.get())))});
        }
    }
    git_strarray_dispose(&names);
    return result;
}

Reference requireBranch(git_repository* repo) {
    // Only a definite 1 refuses. An error from the detached test goes on to git_repository_head,
    // whose failure check throws.
    if (git_repository_head_detached(repo) == 1) {
        throw GitOperationException(
            QStringLiteral("Es ist kein Branch ausgecheckt (detached HEAD)."),
            GitErrorKind::detachedHead);
    }
    git_reference* head = nullptr;
    check(git_repository_head(&head, repo));
    return Reference(head);
}

namespace {

bool isHexId(QByteArrayView text) {
    if (text.size() != GIT_OID_HEXSZ) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

// git stops where the packed-refs file it reads is damaged: a last line without its
// line end, or a damaged line of the ref it looks up. libgit2 1.5 passes over such
// lines, so HEAD's branch would read as unborn and the readers answer for an empty
// repository. Checks what git checks for HEAD's branch; `refName` empty for a
// detached HEAD.
void checkPackedRefsText(const QByteArray& data, const QByteArray& refName) {
    const auto refuse = [](const char* what, const QByteArray& line) {
        constexpr qsizetype kShown = 80;
        // Long lines are cut to 80 bytes in the message.
        const QByteArray shown = line.size() > kShown ? line.left(kShown) + "..." : line;
        throw LibGit2Exception(GIT_ERROR, GIT_ERROR_REFERENCE,
                               QString::fromLatin1(what) + QStringLiteral(" line in packed-refs: ") +
                                   QString::fromUtf8(shown));
    };
    // The last line end is checked first, and the loop below relies on it: every line then has its
    // '\n', so indexOf never answers -1.
    if (!data.isEmpty() && !data.endsWith('\n')) refuse("unterminated", data.mid(data.lastIndexOf('\n') + 1));
    if (refName.isEmpty()) return;
    // E.g. for refs/heads/main, a line counts only if it ends with " refs/heads/main".
    const QByteArray suffix = ' ' + refName;
    qsizetype start = 0;
    while (start < data.size()) {
        const qsizetype end = data.indexOf('\n', start);
        const QByteArray line = data.mid(start, end - start);
        start = end + 1;
        // The '#' header line is skipped, and peeled "^" lines do not end with the name.
        if (!line.endsWith(suffix) || line.startsWith('#')) continue;
        const bool sound =
            line.size() == GIT_OID_HEXSZ + suffix.size() && isHexId(QByteArrayView(line.constData(), GIT_OID_HEXSZ));
        if (!sound) {
            refuse("unexpected", line);
        }
    }
}

// A file once found sound for a ref is not read again until it changes.
void requireReadablePackedRefs(git_repository* repo) {
    const QString path = QDir(fromUtf8(git_repository_commondir(repo))).filePath(QStringLiteral("packed-refs"));
    const QFileInfo info(path);
    // Without a packed-refs file there is nothing to check.
    if (!info.exists()) return;
    QByteArray refName;
    git_reference* rawHead = nullptr;
    if (git_reference_lookup(&rawHead, repo, "HEAD") == 0) {
        const Reference head(rawHead);
        // Only a symbolic HEAD names a ref. A detached HEAD leaves refName empty, so only the last
        // line end is checked.
        if (const char* target = git_reference_symbolic_target(head.get())) refName = target;
    }
    git_error_clear();
    // The key holds the file's time, its size and HEAD's branch, so a switch to another branch
    // checks the same file again for the new name.
    struct Seen {
        QDateTime modified;
        qint64 size = -1;
        QByteArray refName;
    };
    // The cache is static and shared by every repository and thread, hence the mutex; the file is
    // read outside the lock.
    static std::mutex mutex;
    static QHash<QString, Seen> sound;
    const Seen now{info.lastModified(), info.size(), refName};
    {
        const std::lock_guard<std::mutex> lock(mutex);
        const auto found = sound.constFind(path);
        if (found != sound.cend() && found->modified == now.modified && found->size == now.size &&
            found->refName == now.refName) {
            return;
        }
    }
    QFile file(path);
    // A file that cannot be opened is neither checked nor cached.
    if (!file.open(QIODevice::ReadOnly)) return;
    // A refusal throws before the insert below, so a damaged file is read again on each call.
    checkPackedRefsText(file.readAll(), refName);
    const std::lock_guard<std::mutex> lock(mutex);
    sound.insert(path, now);
}

}  // namespace

void requireHeadObject(git_repository* repo) {
    git_reference* raw = nullptr;
    const int rc = git_repository_head(&raw, repo);
    // An unborn branch may be one that a damaged packed-refs line hides, so the file is checked
    // before an empty repository is accepted.
    if (rc == GIT_EUNBORNBRANCH) {
        git_error_clear();
        requireReadablePackedRefs(repo);
        return;
    }
    check(rc);
    const Reference head(raw);
    // packed-refs is checked before the object, so a damaged file is the failure reported.
    requireReadablePackedRefs(repo);
    const git_oid* id = git_reference_target(head.get());
    if (!id) return;
    git_odb* rawOdb = nullptr;
    check(git_repository_odb(&rawOdb, repo));
    const Odb odb(rawOdb);
    size_t size = 0;
    git_object_t type = GIT_OBJECT_INVALID;
    // Only the header is read: the type and size, not the commit's content.
    const int found = git_odb_read_header(&size, &type, odb.get(), id);
    if (found == 0 && type == GIT_OBJECT_COMMIT) return;
    // The name is "HEAD" when HEAD is detached, otherwise the branch's short name, e.g. main.
    const QString name = git_repository_head_detached(repo) == 1 ? QStringLiteral("HEAD")
                                                                 : fromUtf8(git_reference_shorthand(head.get()));
    const QString commit = oidToString(id);
    if (found == 0) {
        // git refuses such a HEAD too ("not a commit"); every reader says so alike.
        throw GitOperationException(
            QStringLiteral("%1 zeigt auf %2, ein Objekt vom Typ %3 und kein Commit.")
                .arg(name, commit, QString::fromLatin1(git_object_type2string(type))),
            GitErrorKind::headNotCommit, {name, commit});
    }
    // Errors other than not-found throw as libgit2 reports them; not-found becomes headMissing
    // below.
    if (found != GIT_ENOTFOUND) check(found);
    git_error_clear();
    throw GitOperationException(
        QStringLiteral("%1 zeigt auf den Commit %2, der im Repository fehlt.").arg(name, commit),
        GitErrorKind::headMissing, {name, commit});
}

QString shortRefName(const QString& name) {
    static const QRegularExpression prefix(QStringLiteral("^refs/(heads|remotes)/"));
    QString result = name;
    // Only one prefix goes: "refs/remotes/origin/main" gives "origin/main", and "refs/tags/v1"
    // stays whole.
    return result.remove(prefix);
}

std::optional<Tracking> tracking(git_repository* repo, git_reference* ref) {
    const char* shorthand = git_reference_shorthand(ref);
    git_reference* branchRaw = nullptr;
    // The ref is looked up again as a local branch by its short name; a ref that is not a local
    // branch gives none.
    if (git_branch_lookup(&branchRaw, repo, shorthand, GIT_BRANCH_LOCAL) < 0) return std::nullopt;
    Reference branch(branchRaw);
    const Reference upstream = branchUpstream(repo, branch.get());
    if (!upstream) return std::nullopt;
    const git_oid* local = git_reference_target(ref);
    const git_oid* remote = git_reference_target(upstream.get());
    // A symbolic ref has no direct target and gives none.
    if (!local || !remote) return std::nullopt;
    size_t ahead = 0, behind = 0;
    // ahead counts the commits only on the local side and behind those only on the upstream side;
    // a failed walk gives none.
    if (git_graph_ahead_behind(&ahead, &behind, repo, local, remote) < 0) return std::nullopt;
    return Tracking{int(ahead), int(behind), fromUtf8(git_reference_shorthand(upstream.get()))};
}

}  // namespace zorvik::git
