// The staged change read for a summary: one diff of HEAD against the index, each
// file read only as far as its reader can take.

#include "core/git/staged_diff.h"

#include "core/git/lfs/lfs_files.h"
#include "core/git/libgit2_support.h"
#include "core/git/repo_state.h"

#include <git2/sys/hashsig.h>

#include <QHash>
#include <QSet>

#include <algorithm>

namespace zorvik {

using namespace zorvik::git;

namespace {

using HashSig = std::unique_ptr<git_hashsig, decltype(&git_hashsig_free)>;

// git's own threshold for a copy: half of the content in common.
constexpr int kCopySimilarity = 50;
// Larger files are matched as exact copies only: their signature would cost more
// than the whole staged diff of a usual change.
constexpr qint64 kSimilarityMaxBytes = 1 << 20;

QString trimmedEnd(QString text) {
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace()) --end;
    text.truncate(end);
    return text;
}

DiffLineKind kindOf(char origin) {
    switch (origin) {
    case GIT_DIFF_LINE_ADDITION: return DiffLineKind::added;
    case GIT_DIFF_LINE_DELETION: return DiffLineKind::removed;
    case GIT_DIFF_LINE_CONTEXT: return DiffLineKind::context;
    default: return DiffLineKind::note;
    }
}

// The text of a line without its end, at most `room` characters of it: only the
// bytes those can come from are converted, so a line of many megabytes costs no more
// than a short one.
QString lineText(const git_diff_line* line, qsizetype room, bool& cut) {
    qsizetype length = qsizetype(line->content_len);
    if (length > 0 && line->content[length - 1] == '\n') --length;
    if (length > 0 && line->content[length - 1] == '\r') --length;
    // A character takes at most four bytes and at least one code unit.
    const qsizetype take = std::min(length, room * 4 + 4);
    QString text = QString::fromUtf8(line->content, take);
    if (text.size() > room || take < length) {
        text.truncate(room);
        if (!text.isEmpty() && text.back().isHighSurrogate()) text.chop(1);
        cut = true;
    }
    return text;
}

StagedFileDiff boundedFileDiff(git_patch* patch, qsizetype textLimit) {
    const git_diff_delta* delta = git_patch_get_delta(patch);
    StagedFileDiff result;
    result.path = fromUtf8(delta->new_file.path);
    if (delta->status == GIT_DELTA_RENAMED || delta->status == GIT_DELTA_COPIED) {
        result.oldPath = fromUtf8(delta->old_file.path);
    }
    if (delta->flags & GIT_DIFF_FLAG_BINARY) {
        result.binary = true;
        return result;
    }
    qsizetype used = 0;
    bool cut = false;
    const size_t hunkCount = git_patch_num_hunks(patch);
    for (size_t h = 0; h < hunkCount && !cut; ++h) {
        if (used >= textLimit) {
            cut = true;
            break;
        }
        const git_diff_hunk* hunk = nullptr;
        size_t lineCount = 0;
        check(git_patch_get_hunk(&hunk, &lineCount, patch, h));
        DiffHunk converted;
        converted.header = trimmedEnd(QString::fromUtf8(hunk->header, qsizetype(hunk->header_len)));
        used += converted.header.size() + 2;
        for (size_t l = 0; l < lineCount; ++l) {
            if (used >= textLimit) {
                cut = true;
                break;
            }
            const git_diff_line* line = nullptr;
            check(git_patch_get_line_in_hunk(&line, patch, h, l));
            DiffLine out;
            out.kind = kindOf(line->origin);
            out.text = lineText(line, textLimit - used, cut);
            if (line->old_lineno > 0) out.oldLine = line->old_lineno;
            if (line->new_lineno > 0) out.newLine = line->new_lineno;
            used += out.text.size() + 2;
            converted.lines.append(std::move(out));
        }
        result.hunks.append(std::move(converted));
    }
    if (auto lfs = lfsDiffOfHunks(result.hunks)) {
        result.hunks.clear();
        result.lfs = std::move(lfs);
        return result;
    }
    result.truncated = cut;
    return result;
}

QByteArray blobContent(git_repository* repo, const git_oid& id) {
    git_blob* raw = nullptr;
    if (git_blob_lookup(&raw, repo, &id) != 0) return {};
    Blob blob(raw);
    return QByteArray(static_cast<const char*>(git_blob_rawcontent(blob.get())), qsizetype(git_blob_rawsize(blob.get())));
}

// What a file of secrets holds, as it would be carried into another file: the value
// after the first "=" or ":" of each line without its quotes, or a whole line without
// either (a line of key material), when it is one word of six characters or more that
// is not a plain number, a short word or code.
std::vector<QByteArray> valuesOf(const QByteArray& content) {
    std::vector<QByteArray> values;
    for (const QByteArray& raw : content.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#')) continue;
        const qsizetype eq = line.indexOf('=');
        const qsizetype colon = line.indexOf(':');
        const qsizetype cut = eq < 0 ? colon : colon < 0 ? eq : std::min(eq, colon);
        QByteArray value = cut >= 0 ? line.mid(cut + 1).trimmed() : line;
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.mid(1, value.size() - 2);
        }
        if (value.size() < (cut >= 0 ? 6 : 16)) continue;
        bool letters = true, digits = true, code = false, anyLetter = false, anyDigit = false;
        QSet<char> distinct;
        for (char c : value) {
            const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            letters = letters && (letter || c == '_' || c == '-');
            digits = digits && c >= '0' && c <= '9';
            anyLetter = anyLetter || letter;
            anyDigit = anyDigit || (c >= '0' && c <= '9');
            code = code || c == ' ' || c == '\t' || c == '(' || c == ';' || c == '{' || c == '}' || c == '<';
            distinct.insert(c);
        }
        if ((letters && value.size() < 12) || digits || code || distinct.size() < 5) continue;
        // Letters and digits mixed, or long and varied: a value, not a word or a
        // host name; a line of key material always mixes them.
        if (!(anyLetter && anyDigit) && (cut < 0 || value.size() < 12 || distinct.size() < 8)) continue;
        values.push_back(value);
        if (values.size() >= 256) break;
    }
    return values;
}

// Finds, for each added file, a file of the index (or one deleted in this change)
// that `isSource` accepts and whose content it copies (the same blob, or for files up
// to a megabyte half of it in common as git measures it), and answers the source's
// path per delta index. libgit2 looks for copies only among files that changed too;
// this also finds one made from a file that stayed as it was, among the few the
// caller names.
QHash<size_t, QString> copiesFrom(git_repository* repo, git_index* index, git_diff* diff,
                                  const std::function<bool(const QString&)>& isSource) {
    QHash<size_t, QString> found;
    const size_t deltas = git_diff_num_deltas(diff);
    std::vector<size_t> targets;
    for (size_t i = 0; i < deltas; ++i) {
        if (git_diff_get_delta(diff, i)->status == GIT_DELTA_ADDED) targets.push_back(i);
    }
    if (targets.empty()) return found;

    struct Source {
        QString path;
        git_oid id;
        qint64 size;
        HashSig signature{nullptr, git_hashsig_free};
        bool tried = false;
        std::vector<QByteArray> values;
        bool valuesRead = false;
    };
    std::vector<Source> sources;
    const size_t entries = git_index_entrycount(index);
    for (size_t i = 0; i < entries; ++i) {
        const git_index_entry* entry = git_index_get_byindex(index, i);
        if (git_index_entry_stage(entry) != 0 || (entry->mode & 0170000) != 0100000) continue;
        const QString path = fromUtf8(entry->path);
        if (isSource(path)) sources.push_back(Source{path, entry->id, qint64(entry->file_size)});
    }
    // A file deleted in this change that libgit2 did not pair with a new one (too
    // little in common for a rename) may still be where a new file's content came from.
    for (size_t i = 0; i < deltas; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff, i);
        if (delta->status != GIT_DELTA_DELETED) continue;
        const QString path = fromUtf8(delta->old_file.path);
        if (isSource(path)) sources.push_back(Source{path, delta->old_file.id, qint64(delta->old_file.size)});
    }
    if (sources.empty()) return found;

    const auto signatureOf = [&](const git_oid& id) -> HashSig {
        git_blob* raw = nullptr;
        if (git_blob_lookup(&raw, repo, &id) != 0) return {nullptr, git_hashsig_free};
        Blob blob(raw);
        git_hashsig* sig = nullptr;
        const auto options = git_hashsig_option_t(GIT_HASHSIG_SMART_WHITESPACE | GIT_HASHSIG_ALLOW_SMALL_FILES);
        if (git_hashsig_create(&sig, static_cast<const char*>(git_blob_rawcontent(blob.get())),
                               size_t(git_blob_rawsize(blob.get())), options) != 0) {
            return {nullptr, git_hashsig_free};
        }
        return {sig, git_hashsig_free};
    };
    for (const size_t t : targets) {
        const git_diff_delta* delta = git_diff_get_delta(diff, t);
        const qint64 size = qint64(delta->new_file.size);
        const Source* match = nullptr;
        for (const Source& source : sources) {
            if (git_oid_equal(&source.id, &delta->new_file.id) && source.path != fromUtf8(delta->new_file.path)) {
                match = &source;
                break;
            }
        }
        if (!match && size <= kSimilarityMaxBytes) {
            HashSig target{nullptr, git_hashsig_free};
            for (Source& source : sources) {
                // Half in common needs sizes within a factor of two of each other;
                // small files are compared whatever their sizes, as libgit2 does.
                if (source.size > kSimilarityMaxBytes) continue;
                if (std::min(size, source.size) > 127 && (source.size > 2 * size || size > 2 * source.size)) continue;
                if (source.path == fromUtf8(delta->new_file.path)) continue;
                if (!target) target = signatureOf(delta->new_file.id);
                if (!target) break;
                if (!source.tried) {
                    source.signature = signatureOf(source.id);
                    source.tried = true;
                }
                if (source.signature && git_hashsig_compare(source.signature.get(), target.get()) >= kCopySimilarity) {
                    match = &source;
                    break;
                }
            }
        }
        // A copy rewritten beyond half similarity still carries the source's values.
        if (!match && size <= kSimilarityMaxBytes) {
            const QByteArray content = blobContent(repo, delta->new_file.id);
            for (Source& source : sources) {
                if (source.size > kSimilarityMaxBytes || source.path == fromUtf8(delta->new_file.path)) continue;
                if (!source.valuesRead) {
                    source.values = valuesOf(blobContent(repo, source.id));
                    source.valuesRead = true;
                }
                int shared = 0;
                bool long_ = false;
                for (const QByteArray& value : source.values) {
                    if (content.contains(value)) {
                        ++shared;
                        long_ = long_ || value.size() >= 12;
                    }
                }
                if (long_ || shared >= 2) {
                    match = &source;
                    break;
                }
            }
        }
        if (match) found.insert(t, match->path);
    }
    return found;
}

}  // namespace

QFuture<QList<StagedFileDiff>> readStagedDiffs(const QString& path, qsizetype textLimit,
                                               std::function<bool(const QString&)> copySources,
                                               StagedDiffReader reader) {
    return onOwnWorker([path, textLimit, copySources = std::move(copySources),
                        reader = std::move(reader)]() -> QList<StagedFileDiff> {
        Repository repo = openRepository(path);
        requireHeadObject(repo.get());
        git_index* rawIndex = nullptr;
        check(git_repository_index(&rawIndex, repo.get()));
        Index index(rawIndex);
        Tree headTree;
        if (git_repository_head_unborn(repo.get()) != 1) {
            git_object* head = nullptr;
            check(git_revparse_single(&head, repo.get(), "HEAD^{tree}"));
            headTree.reset(reinterpret_cast<git_tree*>(head));
        }
        git_diff_options options;
        git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
        options.context_lines = 3;
        options.interhunk_lines = 0;
        git_diff* rawDiff = nullptr;
        check(git_diff_tree_to_index(&rawDiff, repo.get(), headTree.get(), index.get(), &options));
        Diff diff(rawDiff);

        // Renames as `git diff --cached` finds them by default; copies only as below.
        git_diff_find_options find;
        git_diff_find_options_init(&find, GIT_DIFF_FIND_OPTIONS_VERSION);
        find.flags = GIT_DIFF_FIND_RENAMES;
        find.rename_threshold = 50;
        find.rename_limit = 1000;
        check(git_diff_find_similar(diff.get(), &find));
        const QHash<size_t, QString> copies =
            copySources ? copiesFrom(repo.get(), index.get(), diff.get(), copySources) : QHash<size_t, QString>();

        QList<StagedFileDiff> result;
        const size_t count = git_diff_num_deltas(diff.get());
        for (size_t i = 0; i < count; ++i) {
            const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
            if (delta->status == GIT_DELTA_CONFLICTED) continue;
            if (reader.wants) {
                // Asked before anything of the file is loaded: a file its reader has
                // no room for costs no more than its name.
                StagedFileDiff shell;
                shell.path = fromUtf8(delta->new_file.path);
                if (delta->status == GIT_DELTA_RENAMED || delta->status == GIT_DELTA_COPIED) {
                    shell.oldPath = fromUtf8(delta->old_file.path);
                }
                if (const auto copy = copies.constFind(i); copy != copies.cend()) shell.oldPath = *copy;
                const qint64 whole = delta->status == GIT_DELTA_ADDED     ? qint64(delta->new_file.size)
                                     : delta->status == GIT_DELTA_DELETED ? qint64(delta->old_file.size)
                                                                          : 0;
                if (!reader.wants(shell, whole)) {
                    shell.unread = true;
                    reader.take(std::move(shell));
                    continue;
                }
            }
            git_patch* rawPatch = nullptr;
            check(git_patch_from_diff(&rawPatch, diff.get(), i));
            if (!rawPatch) continue;  // nothing libgit2 can show (an unchanged entry)
            Patch patch(rawPatch);
            StagedFileDiff file = boundedFileDiff(patch.get(), textLimit);
            if (const auto copy = copies.constFind(i); copy != copies.cend()) file.oldPath = *copy;
            if (reader.take) {
                reader.take(std::move(file));
            } else {
                result.append(std::move(file));
            }
        }
        return result;
    });
}

}  // namespace zorvik
