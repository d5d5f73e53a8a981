#include "core/git/reflog_words.h"

#include "core/git/libgit2_support.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace zorvik::git {

namespace {

using Reflog = std::unique_ptr<git_reflog, decltype(&git_reflog_free)>;

Reflog readReflog(git_repository* repo, const char* ref) {
    git_reflog* raw = nullptr;
    if (git_reflog_read(&raw, repo, ref) < 0) {
        git_error_clear();
        return Reflog(nullptr, git_reflog_free);
    }
    return Reflog(raw, git_reflog_free);
}

}  // namespace

size_t reflogLength(git_repository* repo, const char* ref) {
    const Reflog log = readReflog(repo, ref);
    return log ? git_reflog_entrycount(log.get()) : 0;
}

void rewordReflog(git_repository* repo, const char* ref, size_t newest,
                  const std::function<std::string(const git_reflog_entry* entry)>& reword) {
    const Reflog log = readReflog(repo, ref);
    if (!log) return;
    struct Entry {
        git_oid id;
        Signature who;
        std::string message;
    };
    std::vector<Entry> entries;
    const size_t count = std::min(newest, git_reflog_entrycount(log.get()));
    // libgit2 reads a missing reflog as an empty one; written, it would appear.
    if (count == 0) return;
    for (size_t i = count; i-- > 0;) {
        const git_reflog_entry* entry = git_reflog_entry_byindex(log.get(), i);
        git_signature* who = nullptr;
        check(git_signature_dup(&who, git_reflog_entry_committer(entry)));
        entries.push_back({*git_reflog_entry_id_new(entry), Signature(who), reword(entry)});
    }
    // Dropped from the newest on, appended again from the oldest: each keeps the
    // id of the one before it as its old id.
    for (size_t i = 0; i < count; ++i) check(git_reflog_drop(log.get(), 0, 0));
    for (const Entry& entry : entries) check(git_reflog_append(log.get(), &entry.id, entry.who.get(), entry.message.c_str()));
    check(git_reflog_write(log.get()));
}

}  // namespace zorvik::git
