#include "features/ai/commit_prompt.h"

#include <algorithm>

namespace zorvik {

namespace {

const QString instruction = QStringLiteral(
    "Schreibe eine Git-Commit-Nachricht für diese Änderungen. Eine Betreffzeile mit höchstens 72 Zeichen im "
    "Imperativ, ohne Punkt am Ende; nur wenn nötig danach eine Leerzeile und kurze Stichpunkte, die das Warum "
    "erklären. Sprache: ");
const QString answerRule = QStringLiteral(". Antworte nur mit der Nachricht, ohne Anführungszeichen und ohne Markdown.");

QRegularExpression compiled(const QString& pattern) {
    QRegularExpression re(pattern, QRegularExpression::CaseInsensitiveOption | QRegularExpression::DontCaptureOption);
    re.optimize();
    return re;
}

QChar kindMark(DiffLineKind kind) {
    switch (kind) {
    case DiffLineKind::context: return u' ';
    case DiffLineKind::added: return u'+';
    case DiffLineKind::removed: return u'-';
    case DiffLineKind::note: return u'\\';
    }
    return u' ';
}

}  // namespace

const QRegularExpression& _secretFileName() {
    static const QRegularExpression pattern = compiled(QStringLiteral(
        // dot-env files; the OpenSSH private keys by their default names, with any
        // suffix but the public half's; key stores and state files by extension; names
        // that say what they hold; the credential files of common tools
        R"((^|/)(\.env[^/]*)"
        R"(|id_(rsa|dsa|ecdsa|ed25519)(?![^/]*\.pub$)[^/]*)"
        R"(|[^/]*\.(pem|key|p12|pfx|jks|keystore|ppk|tfvars|tfstate|tfstate\.backup))"
        R"(|[^/]*(secret|credential|password)[^/]*)"
        R"(|\.netrc|_netrc|\.npmrc|\.pypirc|\.pgpass|\.htpasswd|\.git-credentials)$)"
        // everything below a folder that says it holds secrets
        R"(|(^|/)secrets/)"));
    return pattern;
}

const QRegularExpression& _secretLine() {
    // White space inside a form never spans a line end ([^\S\n]), so the pattern can
    // search all lines of a file, joined by line feeds, at once with the same result
    // as line by line.
    static const QRegularExpression pattern = compiled(QStringLiteral(
        R"(-----BEGIN [a-z ]*PRIVATE KEY)"
        R"(|gh[pousr]_[a-z0-9]{20,})"
        R"(|glpat-[a-z0-9_-]{10,})"
        R"(|akia[a-z0-9]{16})"
        R"(|aiza[a-z0-9_-]{30,})"
        R"(|xox[abp]-[a-z0-9-]{10,})"
        // a secret-looking name, also as a quoted key, assigned a value
        R"(|(password|passwort|passwd|secret|token|api[_-]?key)\w*["']?[^\S\n]*(=>|:=|[:=])[^\S\n]*\S{6,})"
        // a URL that carries a password; found from its "://", since a scheme in
        // front would make every letter a place where a match could begin
        R"(|://[^\s/:@]*:[^\s/@]+@)"
        R"(|bearer[^\S\n]+[a-z0-9._~+/-]{20,})"
        // an Authorization header with a scheme and a credential
        R"(|authorization["']?[^\S\n]*:[^\S\n]*["']?[a-z][a-z0-9-]*[^\S\n]+[a-z0-9._~+/-]{6,})"));
    return pattern;
}

bool _hasSecret(const FileDiff& diff) {
    // One search over all lines: far cheaper than one per line for a large file.
    qsizetype length = diff.path.size() + 1;
    for (const DiffHunk& hunk : diff.hunks) {
        length += hunk.header.size() + 1;
        for (const DiffLine& line : hunk.lines) length += line.text.size() + 1;
    }
    QString lines;
    lines.reserve(length);
    lines += diff.path;
    lines += u'\n';
    for (const DiffHunk& hunk : diff.hunks) {
        lines += hunk.header;
        lines += u'\n';
        for (const DiffLine& line : hunk.lines) {
            lines += line.text;
            lines += u'\n';
        }
    }
    return _secretLine().match(lines).hasMatch();
}

QString _render(const FileDiff& diff, qsizetype limit) {
    QString out;
    out.reserve(std::min<qsizetype>(limit + 1, 64 * 1024));
    out += QStringLiteral("--- ");
    out += diff.path;
    out += u'\n';
    for (const DiffHunk& hunk : diff.hunks) {
        if (out.size() > limit) break;
        out += hunk.header;
        out += u'\n';
        for (const DiffLine& line : hunk.lines) {
            if (out.size() > limit) break;
            out += kindMark(line.kind);
            out += line.text;
            out += u'\n';
        }
    }
    if (out.size() > limit + 1) out.truncate(limit + 1);
    return out;
}

std::optional<CommitPrompt> buildCommitPrompt(const QList<FileDiff>& diffs, const QString& language) {
    QString buffer;
    QStringList notSent;
    bool anyIncluded = false;
    for (const FileDiff& diff : diffs) {
        if (diff.binary || diff.lfs || _secretFileName().match(diff.path).hasMatch() || _hasSecret(diff)) {
            notSent.append(diff.path);
            continue;
        }
        QString rendering = _render(diff);
        if (rendering.size() > commitPromptFileLimit) {
            rendering.truncate(commitPromptFileLimit);
            // Never send half of a character.
            if (rendering.back().isHighSurrogate()) rendering.chop(1);
            rendering += commitPromptCutMark;
        }
        if (buffer.size() + rendering.size() <= commitPromptBudget) {
            buffer += rendering;
            anyIncluded = true;
        } else {
            notSent.append(diff.path);  // a later, shorter file may still fit
        }
    }
    if (!anyIncluded) return std::nullopt;
    return CommitPrompt{instruction + language + answerRule + QStringLiteral("\n\n") + buffer, notSent};
}

}  // namespace zorvik
