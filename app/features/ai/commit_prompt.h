#pragma once

#include "core/git/staged_diff.h"

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <optional>
#include <span>

namespace zorvik {

// What a commit-message suggestion sends: the whole prompt text and the staged paths
// that were left out, in the order of the diffs.
struct CommitPrompt {
    QString text;
    QStringList notSent;

    friend bool operator==(const CommitPrompt&, const CommitPrompt&) = default;
};

// The most one file's rendering may take (in UTF-16 code units) before it is cut, the
// mark that ends a cut rendering, and the most all renderings together may take.
inline constexpr qsizetype commitPromptFileLimit = 6000;
inline constexpr qsizetype commitPromptBudget = 24000;
inline const QString commitPromptCutMark = QStringLiteral("\n[gekürzt]\n");
// How much of each file the gathering reads (see readStagedDiffs): the part
// the prompt can carry, and beyond it enough that a secret cut in two by the limit is
// still seen whole by the filter.
inline constexpr qsizetype commitPromptReadLimit = commitPromptFileLimit + 4096;

// Decides which staged diffs may leave the machine and how much of each, and writes
// the prompt around them; `language` is the answer's language, named in German.
// Values that look secret in the files sent are replaced by secretPlaceholder.
// Nothing when no file may be sent. Pure, and safe to run on a worker.
std::optional<CommitPrompt> buildCommitPrompt(const QList<StagedFileDiff>& diffs, const QString& language);

// buildCommitPrompt one file at a time, so that a reader can ask before reading a file
// whether it can still fit.
class CommitPromptBuilder {
public:
    // Whether a file whose rendering takes at least `least` code units (before its
    // cut) may still fit into what is left of the budget.
    bool mayFit(qsizetype least) const;
    // The next diff, in order.
    void add(const StagedFileDiff& diff);
    // The next file, not read: it is named among the paths not sent.
    void skip(const QString& path) { notSent_.append(path); }
    std::optional<CommitPrompt> finish(const QString& language) const;

private:
    QString buffer_;
    QStringList notSent_;
    bool anyIncluded_ = false;
};

// The fewest code units that a file's rendering can take, known before it is read:
// its path line, and for a file that is added or deleted whole the hunk that shows
// its content (`size` bytes, at most three bytes to one code unit).
qsizetype _leastRendering(const QString& path, const std::optional<QString>& oldPath, qint64 wholeSize);

// One rule of the secret filter: the kind of secret it stands for and its pattern
// (a regular expression, matched without regard to case unless it says otherwise).
struct SecretRule {
    const char* kind;
    const char* pattern;
};
// The rules for paths (each path of a diff, the old one of a rename or copy too) and
// for the text of the diff (its path, hunk headers and every line, one line at a
// time: a rule never spans a line end).
std::span<const SecretRule> secretFileNameRules();
std::span<const SecretRule> secretLineRules();

// All rules of each table in one pattern.
const QRegularExpression& _secretFileName();
const QRegularExpression& _secretLine();
// Whether either path of the diff matches _secretFileName.
bool _hasSecretName(const StagedFileDiff& diff);
// Whether any text the diff holds (its path, the hunk headers and every line of every
// hunk, whatever its kind) matches _secretLine.
bool _hasSecret(const StagedFileDiff& diff);
// The file as the prompt shows it, cut after `limit` code units (the rest is not
// rendered; a rendering longer than `limit` comes back with `limit` + 1 units).
QString _render(const StagedFileDiff& diff, qsizetype limit = commitPromptFileLimit);

}  // namespace zorvik
