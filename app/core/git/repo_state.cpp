#include "core/git/repo_state.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace zorvik::git {

QString gitFile(git_repository* repo, const QString& name) {
    return QDir(fromUtf8(git_repository_path(repo))).filePath(name);
}

bool isMergeInProgress(git_repository* repo) {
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
        throw GitOperationException(
            QStringLiteral("Ein Rebase läuft. Bitte zuerst fortsetzen oder abbrechen."),
            GitErrorKind::rebaseRunning);
    }
}

namespace {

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
    if (!QFileInfo::exists(path)) return std::nullopt;
    return QString::fromUtf8(readWholeFile(path)).trimmed();
}

std::vector<Commit> mergeParents(git_repository* repo) {
    std::vector<Commit> parents;
    const QString path = gitFile(repo, QStringLiteral("MERGE_HEAD"));
    if (!QFileInfo::exists(path)) return parents;
    const auto lines = QString::fromUtf8(readWholeFile(path)).split(u'\n');
    for (const auto& raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty()) continue;
        const git_oid oid = oidFromString(line);
        git_commit* commit = nullptr;
        check(git_commit_lookup(&commit, repo, &oid));
        parents.push_back(Commit(commit));
    }
    return parents;
}

std::optional<RebaseState> readRebaseState(git_repository* repo) {
    if (!isRebaseInProgress(repo)) return std::nullopt;
    git_rebase* raw = nullptr;
    git_rebase_options options = GIT_REBASE_OPTIONS_INIT;
    if (git_rebase_open(&raw, repo, &options) < 0) return RebaseState{};
    Rebase rebase(raw);
    const size_t current = git_rebase_operation_current(rebase.get());
    const size_t total = git_rebase_operation_entrycount(rebase.get());
    RebaseState state;
    state.step = current == GIT_REBASE_NO_OPERATION ? 0 : int(current) + 1;
    state.total = int(total);
    state.onto = shortRefName(fromUtf8(git_rebase_onto_name(rebase.get())));
    return state;
}

Reference requireBranch(git_repository* repo) {
    if (git_repository_head_detached(repo) == 1) {
        throw GitOperationException(
            QStringLiteral("Es ist kein Branch ausgecheckt (detached HEAD)."),
            GitErrorKind::detachedHead);
    }
    git_reference* head = nullptr;
    check(git_repository_head(&head, repo));
    return Reference(head);
}

void requireHeadObject(git_repository* repo) {
    git_reference* raw = nullptr;
    const int rc = git_repository_head(&raw, repo);
    if (rc == GIT_EUNBORNBRANCH) {
        git_error_clear();
        return;
    }
    check(rc);
    const Reference head(raw);
    const git_oid* id = git_reference_target(head.get());
    if (!id) return;
    git_odb* rawOdb = nullptr;
    check(git_repository_odb(&rawOdb, repo));
    const Odb odb(rawOdb);
    if (git_odb_exists(odb.get(), id) == 1) return;
    const QString name = git_repository_head_detached(repo) == 1 ? QStringLiteral("HEAD")
                                                                 : fromUtf8(git_reference_shorthand(head.get()));
    const QString commit = oidToString(id);
    throw GitOperationException(
        QStringLiteral("%1 zeigt auf den Commit %2, der im Repository fehlt.").arg(name, commit),
        GitErrorKind::headMissing, {name, commit});
}

QString shortRefName(const QString& name) {
    static const QRegularExpression prefix(QStringLiteral("^refs/(heads|remotes)/"));
    QString result = name;
    return result.remove(prefix);
}

std::optional<Tracking> tracking(git_repository* repo, git_reference* ref) {
    const char* shorthand = git_reference_shorthand(ref);
    git_reference* branchRaw = nullptr;
    if (git_branch_lookup(&branchRaw, repo, shorthand, GIT_BRANCH_LOCAL) < 0) return std::nullopt;
    Reference branch(branchRaw);
    git_reference* upstreamRaw = nullptr;
    if (git_branch_upstream(&upstreamRaw, branch.get()) < 0) return std::nullopt;
    Reference upstream(upstreamRaw);
    const git_oid* local = git_reference_target(ref);
    const git_oid* remote = git_reference_target(upstream.get());
    if (!local || !remote) return std::nullopt;
    size_t ahead = 0, behind = 0;
    if (git_graph_ahead_behind(&ahead, &behind, repo, local, remote) < 0) return std::nullopt;
    return Tracking{int(ahead), int(behind), fromUtf8(git_reference_shorthand(upstream.get()))};
}

}  // namespace zorvik::git
