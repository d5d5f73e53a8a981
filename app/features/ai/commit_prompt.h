#pragma once

#include "core/git/git_models.h"

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <optional>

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

// Decides which staged diffs may leave the machine and how much of each, and writes
// the prompt around them; `language` is the answer's language, named in German.
// Nothing when no file may be sent. Pure, and safe to run on a worker: it examines
// every line of every diff, which takes a while for a large staged change.
std::optional<CommitPrompt> buildCommitPrompt(const QList<FileDiff>& diffs, const QString& language);

// Paths whose files hold credentials or keys, whatever changed in them.
const QRegularExpression& _secretFileName();
// Lines that carry a credential, a private key or a token.
const QRegularExpression& _secretLine();
// Whether any line the rendering would carry (the path, the hunk headers and every
// line of every hunk, cut or not) matches _secretLine.
bool _hasSecret(const FileDiff& diff);
// The file as the prompt shows it, cut after `limit` code units (the rest is not
// rendered; a rendering longer than `limit` comes back with `limit` + 1 units).
QString _render(const FileDiff& diff, qsizetype limit = commitPromptFileLimit);

}  // namespace zorvik
