#include "core/git/commit_facts.h"

#include <QDateTime>

#include <cctype>
#include <cstring>
#include <limits>
#include <memory>

namespace zorvik::git {

namespace {

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// git_commit_summary's rule: the first paragraph, its line ends turned to spaces,
// white space at its start and end left out.
QString summaryOf(const QByteArray& message) {
    QByteArray summary;
    qsizetype at = 0;
    while (at < message.size() && message[at] == '\n') ++at;
    qsizetype space = -1;
    for (; at < message.size(); ++at) {
        const char c = message[at];
        if (c == '\n' && (at + 1 == message.size() || message[at + 1] == '\n')) break;
        if (isSpace(c)) {
            if (space < 0) space = at;
            continue;
        }
        if (space >= 0 && !summary.isEmpty()) {
            for (qsizetype s = space; s < at; ++s) summary += message[s] == '\n' ? ' ' : message[s];
        }
        space = -1;
        summary += c;
    }
    return QString::fromUtf8(summary);
}

// git has no dates before the epoch (a "-" is no digit to it) and shows a date it
// cannot represent as 0.
qint64 shownTime(qint64 value) {
    if (value < 0 || !QDateTime::fromSecsSinceEpoch(value, Qt::UTC).isValid()) return 0;
    return value;
}

// The time of the digits that follow an address; 0 when they do not fit 64 bits.
qint64 timeOf(const QByteArray& digits) {
    if (digits.isEmpty()) return 0;
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok);
    return ok ? shownTime(value) : 0;
}

}  // namespace

IdentParts splitIdent(const QByteArray& ident) {
    IdentParts parts;
    const qsizetype open = ident.indexOf('<');
    const qsizetype close = open < 0 ? -1 : ident.indexOf('>', open + 1);
    if (open < 0 || close < 0) {
        // Not an ident git can split: show what is written.
        parts.name = QString::fromUtf8(ident.trimmed());
        return parts;
    }
    parts.name = QString::fromUtf8(ident.left(open).trimmed());
    parts.email = QString::fromUtf8(ident.mid(open + 1, close - open - 1).trimmed());
    // The date follows the last '>' (an address may hold another one).
    qsizetype at = ident.lastIndexOf('>') + 1;
    while (at < ident.size() && isSpace(ident[at])) ++at;
    qsizetype end = at;
    while (end < ident.size() && ident[end] >= '0' && ident[end] <= '9') ++end;
    parts.time = timeOf(ident.mid(at, end - at));
    return parts;
}

CommitFacts readCommitFacts(git_repository* repo, const git_oid& id) {
    CommitFacts facts;
    facts.id = id;
    git_commit* rawCommit = nullptr;
    const int rc = git_commit_lookup(&rawCommit, repo, &id);
    if (rc == 0) {
        Commit commit(rawCommit);
        facts.tree = *git_commit_tree_id(commit.get());
        for (unsigned i = 0; i < git_commit_parentcount(commit.get()); ++i)
            facts.parents.push_back(*git_commit_parent_id(commit.get(), i));
        facts.summary = fromUtf8(git_commit_summary(commit.get()));
        facts.message = fromUtf8(git_commit_message(commit.get()));
        const git_signature* author = git_commit_author(commit.get());
        facts.authorName = fromUtf8(author->name);
        facts.authorEmail = fromUtf8(author->email);
        facts.authorTime = shownTime(author->when.time);
        return facts;
    }
    // libgit2 could not parse it: read it as git does, if it is a commit at all.
    const git_error* e = git_error_last();
    const LibGit2Exception refusal(rc, e ? e->klass : GIT_ERROR_NONE, lastErrorMessage());
    git_odb* rawOdb = nullptr;
    check(git_repository_odb(&rawOdb, repo));
    const Odb odb(rawOdb);
    git_odb_object* rawObject = nullptr;
    if (git_odb_read(&rawObject, odb.get(), &id) < 0) throw refusal;
    std::unique_ptr<git_odb_object, void (*)(git_odb_object*)> object(rawObject, git_odb_object_free);
    if (git_odb_object_type(object.get()) != GIT_OBJECT_COMMIT) throw refusal;
    const QByteArray data(static_cast<const char*>(git_odb_object_data(object.get())),
                          qsizetype(git_odb_object_size(object.get())));
    bool haveTree = false;
    qsizetype at = 0;
    while (at < data.size() && data[at] != '\n') {
        qsizetype eol = data.indexOf('\n', at);
        if (eol < 0) eol = data.size();
        const QByteArray line = data.mid(at, eol - at);
        if (line.startsWith("tree ")) {
            haveTree = git_oid_fromstrn(&facts.tree, line.constData() + 5, size_t(line.size() - 5)) == 0 &&
                       line.size() >= 5 + GIT_OID_HEXSZ;
        } else if (line.startsWith("parent ") && line.size() >= 7 + GIT_OID_HEXSZ) {
            git_oid parent;
            if (git_oid_fromstrn(&parent, line.constData() + 7, GIT_OID_HEXSZ) == 0) facts.parents.push_back(parent);
        } else if (line.startsWith("author ")) {
            const IdentParts author = splitIdent(line.mid(7));
            facts.authorName = author.name;
            facts.authorEmail = author.email;
            facts.authorTime = author.time;
        }
        at = eol + 1;
    }
    if (!haveTree) throw refusal;  // not even the tree: nothing to show
    const QByteArray message = at < data.size() ? data.mid(at + 1) : QByteArray();
    facts.message = QString::fromUtf8(message);
    facts.summary = summaryOf(message);
    git_error_clear();
    return facts;
}

Tree treeOfCommit(git_repository* repo, const CommitFacts& commit) {
    git_tree* raw = nullptr;
    check(git_tree_lookup(&raw, repo, &commit.tree));
    return Tree(raw);
}

}  // namespace zorvik::git
