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
// Nothing when no file may be sent. Pure, and safe to run on a worker.
std::optional<CommitPrompt> buildCommitPrompt(const QList<StagedFileDiff>& diffs, const QString& language);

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
