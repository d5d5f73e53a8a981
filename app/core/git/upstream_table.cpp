/*
 * Reads every branch.<name>.remote and branch.<name>.merge entry from one configuration snapshot
 * into a table keyed by branch name, then resolves a branch's upstream by passing its merge ref
 * through the fetch refspecs of its remote. Remotes are opened on first use and cached by name in
 * _remotes, so each remote's refspecs are parsed at most once per table. A remote that fails to
 * open is cached with no refspecs, and every later lookup through it returns empty. branchUpstream
 * builds a fresh table, and so takes a fresh snapshot, on each call.
 */
#include "core/git/upstream_table.h"

#include "core/git/fetch/excluded_refs.h"

namespace zorvik::git {

namespace {

// "branch.<name>.remote" or "branch.<name>.merge" (libgit2 folds the section and the
// variable to lower case, never the branch name): the branch name, else none.
std::optional<QByteArray> branchOfUpstreamKey(const QByteArray& key, bool* remote) {
    static const QByteArray section("branch.");
    static const QByteArray remoteKey(".remote");
    static const QByteArray mergeKey(".merge");
    if (!key.startsWith(section)) return std::nullopt;
    *remote = key.endsWith(remoteKey);
    const QByteArray& variable = *remote ? remoteKey : mergeKey;
    // A key such as "branch.main.rebase" ends in neither variable and is dropped here. When it
    // ends in ".remote", *remote is already set before the name is cut out.
    if (!*remote && !key.endsWith(mergeKey)) return std::nullopt;
    // The dot after the section and the one before the variable are two dots.
    if (key.size() < section.size() + variable.size()) return std::nullopt;
    // For "branch.feature/x.merge" (22 bytes), the section takes 7 and the variable 6, so mid(7,
    // 9) gives "feature/x".
    return key.mid(section.size(), key.size() - section.size() - variable.size());
}

}  // namespace

UpstreamTable::UpstreamTable(git_repository* repo) {
    git_config* rawConfig = nullptr;
    // Without a snapshot, _config stays null and the table stays empty, so every upstreamName
    // returns empty and openRemote refuses to read.
    if (git_repository_config_snapshot(&rawConfig, repo) < 0) return;
    _config.reset(rawConfig);
    git_config_iterator* rawIt = nullptr;
    if (git_config_iterator_new(&rawIt, _config.get()) < 0) return;
    ConfigIterator it(rawIt);
    git_config_entry* entry = nullptr;
    // Any nonzero return ends the walk, whether it is the end of the entries or an error, and the
    // entries read so far are kept.
    while (git_config_next(&entry, it.get()) == 0) {
        bool remote = false;
        const std::optional<QByteArray> branch = branchOfUpstreamKey(QByteArray(entry->name), &remote);
        if (!branch) continue;
        // A later entry for the same key overwrites an earlier one, so the last value read wins. A
        // key without a value stores an empty value, which upstreamName treats as unset.
        Entry& e = _entries[*branch];
        (remote ? e.remote : e.merge) = QByteArray(entry->value ? entry->value : "");
    }
    // Clears the end-of-iteration or failure error libgit2 leaves behind, so it does not reach a
    // later caller.
    git_error_clear();
}

QByteArray UpstreamTable::upstreamName(const QByteArray& name) {
    const auto found = _entries.constFind(name);
    // Both values must be non-empty; a branch with only a remote or only a merge ref has no
    // upstream.
    if (found == _entries.cend() || found->remote.isEmpty() || found->merge.isEmpty()) return {};
    // Remote "." names a local upstream: the merge ref itself, e.g. refs/heads/main, is the answer
    // and no refspec applies.
    if (found->remote == ".") return found->merge;
    const RemoteSpecs& remote = remoteSpecs(found->remote);
    // A branch a negative refspec leaves out is tracked by no ref, as git sees it.
    if (leftOut(remote.leftOut, found->merge.constData())) return {};
    for (const Refspec& refspec : remote.fetch) {
        if (!git_refspec_src_matches(refspec.get(), found->merge.constData())) continue;
        git_buf out = GIT_BUF_INIT;
        QByteArray result;
        if (git_refspec_transform(&out, refspec.get(), found->merge.constData()) == 0) {
            result = QByteArray(out.ptr, qsizetype(out.size));
        }
        git_buf_dispose(&out);
        return result;
    }
    return {};
}

// Every value of `key`, in the order libgit2's lookup reads them; none when one of
// them is a bare key without a value (which no refspec parses).
std::optional<QList<QByteArray>> UpstreamTable::values(const QByteArray& key) const {
    QList<QByteArray> all;
    // Returning GIT_EUSER stops the walk, and the call then fails, so rc < 0 yields none.
    const auto collect = [](const git_config_entry* entry, void* payload) -> int {
        if (!entry->value) return GIT_EUSER;
        static_cast<QList<QByteArray>*>(payload)->append(QByteArray(entry->value));
        return 0;
    };
    const int rc = git_config_get_multivar_foreach(_config.get(), key.constData(), nullptr, collect, &all);
    // An unset key is an empty list, not a failure, so a remote without fetch lines still opens.
    if (rc == GIT_ENOTFOUND) return QList<QByteArray>();
    if (rc < 0) return std::nullopt;
    return all;
}

bool UpstreamTable::present(const QByteArray& key) const {
    git_config_entry* entry = nullptr;
    if (git_config_get_entry(&entry, _config.get(), key.constData()) < 0) return false;
    git_config_entry_free(entry);
    return true;
}

// Absent or a readable boolean.
bool UpstreamTable::readableBool(const QByteArray& key, bool* absent) const {
    int value = 0;
    const int rc = git_config_get_bool(&value, _config.get(), key.constData());
    *absent = rc == GIT_ENOTFOUND;
    // False only when the key is set but does not read as a boolean.
    return rc == 0 || *absent;
}

UpstreamTable::RemoteSpecs UpstreamTable::openRemote(const QByteArray& name) const {
    RemoteSpecs specs;
    int valid = 0;
    if (!_config || git_remote_name_is_valid(&valid, name.constData()) < 0 || !valid) return specs;
    const QByteArray prefix = "remote." + name + '.';
    if (!present(prefix + "url") && !present(prefix + "pushurl")) return specs;
    const auto fetch = values(prefix + "fetch");
    const auto push = values(prefix + "push");
    if (!fetch || !push) return specs;
    bool absent = false;
    if (!readableBool(prefix + "prune", &absent)) return specs;
    // remote.<name>.prune wins. fetch.prune is read only when it is absent, and an unreadable
    // value in either makes the remote fail.
    if (absent && !readableBool("fetch.prune", &absent)) return specs;
    std::vector<Refspec> parsed;
    QList<QByteArray> leftOutPatterns;
    for (const QByteArray& value : *fetch) {
        // git takes negative refspecs ("^refs/heads/skip*"), which libgit2 cannot parse.
        if (value.startsWith('^')) {
            leftOutPatterns.append(value.mid(1));
            continue;
        }
        git_refspec* raw = nullptr;
        // Any fetch value that does not parse fails the whole remote, discarding the refspecs
        // parsed before it.
        if (git_refspec_parse(&raw, value.constData(), 1) < 0) return specs;
        parsed.emplace_back(raw);
    }
    for (const QByteArray& value : *push) {
        git_refspec* raw = nullptr;
        if (git_refspec_parse(&raw, value.constData(), 0) < 0) return specs;
        // Push refspecs are only checked for parsing and are not kept.
        git_refspec_free(raw);
    }
    specs.fetch = std::move(parsed);
    specs.leftOut = std::move(leftOutPatterns);
    return specs;
}

const UpstreamTable::RemoteSpecs& UpstreamTable::remoteSpecs(const QByteArray& name) {
    auto found = _remotes.find(name);
    if (found == _remotes.end()) {
        // The result is cached even when it is empty, so a remote that fails is not opened again.
        found = _remotes.emplace(name, openRemote(name)).first;
        git_error_clear();
    }
    return found->second;
}

Reference branchUpstream(git_repository* repo, git_reference* branch) {
    if (!git_reference_is_branch(branch)) return nullptr;
    const char* name = nullptr;
    if (git_branch_name(&name, branch) < 0) {
        git_error_clear();
        return nullptr;
    }
    const QByteArray upstreamName = UpstreamTable(repo).upstreamName(QByteArray(name));
    if (upstreamName.isEmpty()) return nullptr;
    git_reference* raw = nullptr;
    // The computed name can name a ref that does not exist; the lookup then fails and null is
    // returned.
    if (git_reference_lookup(&raw, repo, upstreamName.constData()) < 0) {
        git_error_clear();
        return nullptr;
    }
    return Reference(raw);
}

}  // namespace zorvik::git
