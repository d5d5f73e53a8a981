/*
 * Reads and rewrites reflogs. readReflog gives libgit2's parsed view, which is used for counts and
 * for each entry's old message and ids. rewordReflog edits the log file's own lines, keeping
 * everything up to the tab and replacing the message. RebaseReflogWords counts the entries of
 * HEAD's and the branch's reflogs when it is made. apply, or else the destructor, then rewords
 * only the entries added since, putting libgit2's rebase messages into git's words.
 */
#include "core/git/reflog_words.h"

#include "core/git/libgit2_support.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

namespace zorvik::git {

namespace {

using Reflog = std::unique_ptr<git_reflog, decltype(&git_reflog_free)>;

// None for a ref without a reflog: libgit2 would make it one.
Reflog readReflog(git_repository* repo, const char* ref) {
    git_reflog* raw = nullptr;
    // has_log answers 1, 0 or an error code, and anything but 1 counts as no log. The error is
    // cleared so that a later call does not take it for its own.
    if (git_reference_has_log(repo, ref) != 1 || git_reflog_read(&raw, repo, ref) < 0) {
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
    // A request for more entries than the log holds is cut to the log, e.g. newest 3 on a log of 2
    // entries rewords 2.
    const size_t count = std::min(newest, git_reflog_entrycount(log.get()));
    if (count == 0) return;
    // The file's own lines get the new messages: libgit2 appends an entry with
    // the previous entry's id as its old id, which a ref whose log began empty
    // (a clone's remote-tracking refs) did not have.
    const QString path = QString::fromUtf8(std::strcmp(ref, "HEAD") == 0 ? git_repository_path(repo)
                                                                         : git_repository_commondir(repo)) +
                         QStringLiteral("logs/") + QString::fromUtf8(ref);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return;
    QList<QByteArray> lines = file.readAll().split('\n');
    file.close();
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    // When the file's line count differs from libgit2's entry count, the file is left as it is,
    // since the line for an entry could not be told.
    if (size_t(lines.size()) != git_reflog_entrycount(log.get())) return;
    for (size_t i = 0; i < count; ++i) {
        QByteArray& line = lines[lines.size() - 1 - qsizetype(i)];
        const qsizetype tab = line.indexOf('\t');
        if (tab < 0) continue;
        // Everything up to and including the tab (old id, new id, committer, time) stays.
        line = line.left(tab + 1) + QByteArray::fromStdString(reword(git_reflog_entry_byindex(log.get(), i)));
    }
    // QSaveFile writes a temporary file and replaces the log only on commit, so a failed write
    // leaves the old log whole.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) throw GitOperationException(QStringLiteral("cannot write '%1'").arg(path));
    for (const QByteArray& line : lines) out.write(line + '\n');
    if (!out.commit()) throw GitOperationException(QStringLiteral("cannot write '%1'").arg(path));
}

std::string reflogSubject(const char* message) {
    const QByteArray text(message ? message : "");
    const qsizetype end = text.indexOf('\n');
    // Only the first line is kept, its blanks squeezed, e.g. "  Fix   the\tbug\nbody" gives "Fix
    // the bug".
    return (end < 0 ? text : text.left(end)).simplified().toStdString();
}

// The counts taken here mark where the rebase's own entries begin.
RebaseReflogWords::RebaseReflogWords(git_repository* repo, std::string branch, std::string action, std::string onto)
    : repo_(repo),
      branch_(std::move(branch)),
      action_(std::move(action)),
      onto_(std::move(onto)),
      headBefore_(reflogLength(repo, "HEAD")),
      branchBefore_(reflogLength(repo, branch_.c_str())) {}

RebaseReflogWords::~RebaseReflogWords() {
    // After an explicit apply nothing is reworded twice.
    if (applied_) return;
    try {
        apply();
    } catch (...) {
        // Any failure is swallowed, and the libgit2 error it may have left is cleared.
        git_error_clear();
    }
}

void RebaseReflogWords::apply() {
    // Set first, so an apply that throws is not tried again by the destructor.
    applied_ = true;
    const auto rewordOne = [this](const git_reflog_entry* entry) { return reword(entry); };
    for (const auto& [ref, before] : {std::pair{"HEAD", headBefore_}, std::pair{branch_.c_str(), branchBefore_}}) {
        const size_t now = reflogLength(repo_, ref);
        // A reflog that did not grow, or that shrank, is left alone.
        if (now > before) rewordReflog(repo_, ref, now - before, rewordOne);
    }
}

std::string RebaseReflogWords::reword(const git_reflog_entry* entry) const {
    const char* written = git_reflog_entry_message(entry);
    const std::string message = written ? written : "";
    const auto after = [&](const std::string& prefix) {
        return message.compare(0, prefix.size(), prefix) == 0 ? std::optional(message.substr(prefix.size()))
                                                              : std::nullopt;
    };
    // The checkout's own target is replaced by onto_, e.g. with action "pull": "pull (start):
    // checkout origin/main".
    if (after("rebase: checkout ")) return action_ + " (start): checkout " + onto_;
    if (const auto rest = after("rebase finished: ")) return action_ + " (finish): " + *rest;
    if (const auto rest = after("rebase (pick): ")) return action_ + " (pick): " + *rest;
    // The abort message is matched as a whole, before the general "rebase: " prefix below would
    // take it; "rebase: checkout " is tested first for the same reason.
    if (message == "rebase: aborting") return action_ + " (abort): returning to " + branch_;
    // libgit2's own commit of a step, which only a continue leaves to it; its
    // summary joins the message's first paragraph, git quotes the first line.
    if (after("rebase: ")) {
        git_commit* raw = nullptr;
        // The entry's new id is the commit the continue made; a failed lookup keeps libgit2's
        // message.
        if (git_commit_lookup(&raw, repo_, git_reflog_entry_id_new(entry)) < 0) {
            git_error_clear();
            return message;
        }
        const std::unique_ptr<git_commit, decltype(&git_commit_free)> commit(raw, git_commit_free);
        return action_ + " (continue): " + reflogSubject(git_commit_message(commit.get()));
    }
    // Messages from other commands pass unchanged.
    return message;
}

}  // namespace zorvik::git
