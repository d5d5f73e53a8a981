#include "core/git/libgit2_git_service.h"

#include "core/git/commit_support.h"
#include "core/git/libgit2_support.h"
#include "core/git/commit_facts.h"
#include "core/git/reflog_words.h"
#include "core/git/repo_state.h"
#include "core/git/index/index_lock.h"
#include "core/git/index/index_model.h"
#include "core/git/write_lane.h"

#include <git2/sys/commit.h>

#include <memory>
#include <vector>
#include <optional>
#include <vector>

namespace zorvik::git {

void requireValidAuthor(const QString& name, const QString& email) {
    const QString both = name + email;
    if (both.contains(u'<') || both.contains(u'>')) {
        throw GitOperationException(QStringLiteral("Name und E-Mail dürfen weder < noch > enthalten."),
                                    GitErrorKind::invalidAuthor);
    }
    // A line end or a zero byte would end the signature line early: git could not
    // read the commit's author or committer back.
    if (both.contains(u'\n') || both.contains(u'\r') || both.contains(QChar(0))) {
        throw GitOperationException(QStringLiteral("Name und E-Mail dürfen keine Zeilenumbrüche enthalten."),
                                    GitErrorKind::invalidAuthor);
    }
}

Signature signatureOf(const QString& name, const QString& email) {
    requireValidAuthor(name, email);
    git_signature* raw = nullptr;
    check(git_signature_now(&raw, name.toUtf8().constData(), email.toUtf8().constData()));
    return Signature(raw);
}

QByteArray commitMessageOf(const QString& message) {
    const QString trimmed = message.trimmed();
    if (trimmed.isEmpty()) {
        throw GitOperationException(QStringLiteral("Die Commit-Nachricht ist leer."), GitErrorKind::emptyMessage);
    }
    return trimmed.toUtf8() + '\n';
}

void requireNoConflicts(git_index* index) {
    if (git_index_has_conflicts(index)) {
        throw GitOperationException(
            QStringLiteral("Es gibt noch ungelöste Konflikte. Bitte zuerst alle Konflikte lösen."),
            GitErrorKind::unresolvedConflicts);
    }
}

Index repositoryIndex(git_repository* repo) {
    git_index* raw = nullptr;
    check(git_repository_index(&raw, repo));
    return Index(raw);
}

namespace {

bool holdsIntentToAdd(git_index* index) {
    const size_t count = git_index_entrycount(index);
    for (size_t i = 0; i < count; ++i) {
        const git_index_entry* e = git_index_get_byindex(index, i);
        if (e && (e->flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD)) return true;
    }
    return false;
}

}  // namespace

Tree writeIndexTree(git_repository* repo, git_index* index) {
    git_oid id;
    if (holdsIntentToAdd(index)) {
        // git leaves a file added only with intent (`git add -N`) out of the tree;
        // libgit2 would record it as an empty file.
        git_index* raw = nullptr;
        check(git_index_new(&raw));
        const Index without(raw);
        const size_t count = git_index_entrycount(index);
        for (size_t i = 0; i < count; ++i) {
            const git_index_entry* e = git_index_get_byindex(index, i);
            if (e && !(e->flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD)) check(git_index_add(without.get(), e));
        }
        check(git_index_write_tree_to(&id, without.get(), repo));
    } else {
        check(git_index_write_tree(&id, index));
    }
    git_tree* raw = nullptr;
    check(git_tree_lookup(&raw, repo, &id));
    return Tree(raw);
}

// Writing the tree filled the index's cache of trees; written back (as git's commit
// does), the next commit writes only the folders staged since. Best effort: a
// unwritable index only costs that next commit the full tree.
void keepTreeCache(git_index* index, PrivateIndex& privateIndex) {
    if (git_index_write(index) < 0) {
        git_error_clear();
        return;
    }
    try {
        privateIndex.commit();
    } catch (const LibGit2Exception&) {
        git_error_clear();
    }
}

QString shortIdOf(const git_oid& id) {
    return oidToString(&id).left(7);
}

namespace {

Commit headCommit(git_repository* repo) {
    git_object* raw = nullptr;
    check(git_revparse_single(&raw, repo, "HEAD^{commit}"));
    return Commit(reinterpret_cast<git_commit*>(raw));
}

// The reflog line git writes for a commit: the kind, then the message's subject.
QByteArray reflogLine(const char* kind, const QByteArray& message) {
    return QByteArray(kind) + ": " + QByteArray::fromStdString(reflogSubject(message.constData()));
}

// Moves the branch HEAD names (HEAD itself when detached) from `from` to `to`,
// logging `reflog` for it and for HEAD; refused when it no longer points at `from`,
// or, without `from` (an unborn branch), when it exists.
void moveHeadTo(git_repository* repo, const git_oid& to, const git_oid* from, const QByteArray& reflog) {
    git_reference* rawHead = nullptr;
    check(git_reference_lookup(&rawHead, repo, "HEAD"));
    const Reference head(rawHead);
    const char* symbolic = git_reference_symbolic_target(head.get());
    const QByteArray name = symbolic ? QByteArray(symbolic) : QByteArray("HEAD");
    git_reference* rawMoved = nullptr;
    check(from ? git_reference_create_matching(&rawMoved, repo, name.constData(), &to, 1, from, reflog.constData())
               : git_reference_create(&rawMoved, repo, name.constData(), &to, 0, reflog.constData()));
    const Reference moved(rawMoved);
}

QString commitIndex(git_repository* repo, const QString& email, const QString& name, const QString& message) {
    const QByteArray text = commitMessageOf(message);
    const Signature signature = signatureOf(name, email);
    requireNoRebase(repo);
    // Held for the whole commit, as git holds it: the tree is the index as it is
    // under the lock, and a change staged meanwhile by another program is neither
    // lost in the write-back nor committed half.
    const auto lock = lockWorkingIndex(repo);
    const bool merging = isMergeInProgress(repo);
    // The engine's own index model writes only the folders staged since the last
    // tree; libgit2's path (which loads the whole index) takes what it refuses,
    // conflicts among them.
    std::optional<IndexModel> own = loadRepositoryIndex(repo);
    std::unique_ptr<PrivateIndex> privateIndex;
    Index index;
    Tree tree;
    bool treesCached = false;
    if (own) {
        treesCached = own->hasCacheTree() && own->cacheTree()->entryCount >= 0;
        git_odb* rawOdb = nullptr;
        check(git_repository_odb(&rawOdb, repo));
        const Odb odb(rawOdb);
        const git_oid id = own->writeTree(odb.get());
        git_tree* rawTree = nullptr;
        check(git_tree_lookup(&rawTree, repo, &id));
        tree = Tree(rawTree);
    } else {
        privateIndex = std::make_unique<PrivateIndex>(repo, *lock);
        index = repositoryIndex(repo);
        if (merging) requireNoConflicts(index.get());
        tree = writeIndexTree(repo, index.get());
    }
    // Parents by id: HEAD's commit may carry a signature libgit2 cannot parse (git
    // reads it, and so must a commit on top of it).
    std::vector<git_oid> parents;
    std::optional<CommitFacts> head;
    if (git_repository_head_unborn(repo) != 1) {
        git_oid headId;
        check(git_reference_name_to_id(&headId, repo, "HEAD"));
        head = readCommitFacts(repo, headId);
        parents.push_back(headId);
        if (merging) {
            for (auto& parent : mergeParents(repo)) parents.push_back(*git_commit_id(parent.get()));
        }
    }
    if (!merging) {
        const bool unchanged = !head ? git_tree_entrycount(tree.get()) == 0
                                     : git_oid_equal(git_tree_id(tree.get()), &head->tree);
        if (unchanged) {
            throw GitOperationException(QStringLiteral("Es ist nichts zum Committen vorgemerkt."),
                                        GitErrorKind::nothingStaged);
        }
    }

    std::vector<const git_oid*> parentPointers;
    for (const auto& parent : parents) parentPointers.push_back(&parent);
    git_oid id;
    // HEAD moves here, not in libgit2: its reflog would quote the message's first
    // paragraph joined into one line, git's quotes the first line.
    check(git_commit_create_from_ids(&id, repo, nullptr, signature.get(), signature.get(), nullptr, text.constData(),
                                     git_tree_id(tree.get()), parentPointers.size(), parentPointers.data()));
    const char* kind = parents.empty() ? "commit (initial)" : parents.size() > 1 ? "commit (merge)" : "commit";
    moveHeadTo(repo, id, parents.empty() ? nullptr : &parents.front(), reflogLine(kind, text));
    if (!own) {
        keepTreeCache(index.get(), *privateIndex);
    } else if (!treesCached) {
        // As keepTreeCache: best effort, only the next commit would pay.
        try {
            writeRepositoryIndex(repo, *own, *lock);
        } catch (const LibGit2Exception&) {
            git_error_clear();
        }
    }
    if (merging) check(git_repository_state_cleanup(repo));
    return shortIdOf(id);
}

QString amendHead(git_repository* repo, const QString& email, const QString& name, const QString& message) {
    if (git_repository_head_unborn(repo) == 1) {
        throw GitOperationException(QStringLiteral("Es gibt noch keinen Commit, also auch keine Branches."),
                                    GitErrorKind::noCommits);
    }
    const Commit head = headCommit(repo);
    requireNoRebase(repo);
    if (isMergeInProgress(repo)) {
        throw GitOperationException(QStringLiteral("Ein Merge läuft bereits. Bitte zuerst abschließen oder abbrechen."),
                                    GitErrorKind::mergeRunning);
    }
    const QByteArray text = commitMessageOf(message);
    const auto lock = lockWorkingIndex(repo);
    PrivateIndex privateIndex(repo, *lock);
    const Index index = repositoryIndex(repo);
    requireNoConflicts(index.get());
    const Signature committer = signatureOf(name, email);
    const Tree tree = writeIndexTree(repo, index.get());
    git_oid id;
    // libgit2 would log the move as a plain "commit:"; git logs "commit (amend):".
    check(git_commit_amend(&id, head.get(), nullptr, nullptr, committer.get(), nullptr, text.constData(), tree.get()));
    moveHeadTo(repo, id, git_commit_id(head.get()), reflogLine("commit (amend)", text));
    keepTreeCache(index.get(), privateIndex);
    return shortIdOf(id);
}

// The repository's own configuration file (shared by all its worktrees).
Config localConfig(git_repository* repo) {
    const QByteArray file = QByteArray(git_repository_commondir(repo)) + "config";
    git_config* raw = nullptr;
    check(git_config_open_ondisk(&raw, file.constData()));
    return Config(raw);
}

std::optional<QString> localValue(git_config* config, const char* key) {
    git_buf buffer = GIT_BUF_INIT;
    if (git_config_get_string_buf(&buffer, config, key) < 0) {
        git_error_clear();
        return std::nullopt;
    }
    const QString value = QString::fromUtf8(buffer.ptr, qsizetype(buffer.size)).trimmed();
    git_buf_dispose(&buffer);
    if (value.isEmpty()) return std::nullopt;
    return value;
}

}  // namespace

}  // namespace zorvik::git

namespace zorvik {

using namespace zorvik::git;

QFuture<QString> Libgit2GitService::commit(const QString& path, const QString& email, const QString& name,
                                           const QString& message) const {
    return onOwnWorkerFor(path, [path, email, name, message]() -> QString {
        Repository repo = openRepository(path);
        const WriteLane lane(repo.get(), WriteLane::IndexNotLoaded{});
        return commitIndex(repo.get(), email, name, message);
    });
}

QFuture<QString> Libgit2GitService::amend(const QString& path, const QString& email, const QString& name,
                                          const QString& message) const {
    return onRepoWrite(path, [email, name, message](git_repository* repo) {
        return amendHead(repo, email, name, message);
    });
}

QFuture<std::optional<RepoIdentity>> Libgit2GitService::localIdentity(const QString& path) const {
    return onRepo(path, [](git_repository* repo) -> std::optional<RepoIdentity> {
        const Config config = localConfig(repo);
        const auto name = localValue(config.get(), "user.name");
        const auto email = localValue(config.get(), "user.email");
        if (!name || !email) return std::nullopt;
        return RepoIdentity{*name, *email};
    });
}

QFuture<void> Libgit2GitService::setLocalIdentity(const QString& path,
                                                  const std::optional<RepoIdentity>& identity) const {
    return onRepo(path, [identity](git_repository* repo) {
        const Config config = localConfig(repo);
        if (identity) {
            check(git_config_set_string(config.get(), "user.name", identity->userName.toUtf8().constData()));
            check(git_config_set_string(config.get(), "user.email", identity->userEmail.toUtf8().constData()));
        } else {
            // A key that is not there is no error here.
            git_config_delete_entry(config.get(), "user.name");
            git_config_delete_entry(config.get(), "user.email");
            git_error_clear();
        }
    });
}

}  // namespace zorvik
