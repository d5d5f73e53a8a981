#include "features/ai/commit_prompt.h"

#include "features/ai/secret_redaction.h"

#include <algorithm>
#include <array>

namespace zorvik {

namespace {

const QString instruction = QStringLiteral(
    "Schreibe eine Git-Commit-Nachricht für diese Änderungen. Eine Betreffzeile mit höchstens 72 Zeichen im "
    "Imperativ, ohne Punkt am Ende; nur wenn nötig danach eine Leerzeile und kurze Stichpunkte, die das Warum "
    "erklären. Sprache: ");
const QString answerRule = QStringLiteral(". Antworte nur mit der Nachricht, ohne Anführungszeichen und ohne Markdown.");

// ---- the rules -----------------------------------------------------------------------
//
// The filter errs towards withholding: a file is held back whole when either of its
// paths or any text of its diff matches a rule, so a rule may also catch what only
// looks like a secret. "\h" is white space within a line; "(?-i:...)" is matched with
// regard to case.

// A name that says its value is secret: the words anywhere in an identifier, the
// short ones only as a part of their own (DB_PASS, MYSQL_PWD, dbPass, pw), and any
// name that ends in a key (STRIPE_KEY, client-key-data, signingKey, AccountKey).
#define SECRET_NAME                                                                                         \
    R"((?:pass(?:word|wort|wd|phrase)|secret(?!ar)|credential|authorization|token(?![a-z])|)"               \
    R"(api[_.-]?key|private[_.-]?key|(?<![a-z])(?:pass|pwd|pw)(?![a-z])|(?-i:[a-z0-9](?:Pass|Pwd|Pw)(?![a-z]))|)" \
    R"([_.-]key(?![a-z0-9])|(?-i:[a-z0-9]Key(?![a-z]))|(?<![\w.-])auth(?![\w.-])))"

// Values that are no secret themselves: nothing, a reference to a variable, a
// template or the environment, a null or a flag, a type, code (a call, a cast, a
// member, an operator, a keyword, an argument passed on by name) or the start of a
// nested object or list.
#define SAFE_VALUE                                                                                   \
    R"((?:["']{2}|["'](?:\h*[,;)\]}+]|\h*$)|[{\[]|)"                                                 \
    R"(["']?(?:[a-z]+\h+)?(?:\$[\w({]|\{\{|%[a-z_]+%|%[-+ #0-9.]*[sdiuxfgcp]\b|#\{|<%|@\{)|)"           \
    R"((?:null|nullptr|nil|none|undefined|true|false|yes|no|on|off)\b\h*[,;)}\]]?\h*$|)"             \
    R"((?:str|string|bool|boolean|number|int|bytes|secretstr)\b\h*(?:[,;)=?|\]]|$)|)"                \
    R"((?:option<|optional\[|\[\]byte|&)|)"                                                           \
    R"((?:public|private|protected|return|co_await|await|new|case|default)\b|)"                      \
    R"((?:os\.environ|os\.getenv|getenv|process\.env|system\.getenv|env(?:\.|\[|\(|::)|secrets\.|vars\.)|)" \
    R"([a-z_][\w.:>-]*\h*[(<{]|[a-z_][\w.]*\h*(?:[,)?]|[-+*/%|&=]\h)|)"                               \
    R"([a-z_]\w*(?:(?:->|::|\.)[a-z_]\w*)+\h*(?:[,;)?]|[-+*/%|&=]\h)))"

// A copy of a file that a tool, an editor or a person left beside it keeps what it
// holds: "copy of x", x.bak, x.orig, x.old, x~, x.swp, x.1, x (copy), x - Copy.
#define COPY_OF R"((?:copy[ _]of[ _])?)"
#define COPY_SUFFIX                                                                                        \
    R"((?:[._-](?:bak|backup|orig|old|save|saved|sav|copy|swp|swo|tmp|prev|\d+)|~|\h-\hcopy|)"               \
    R"(\h\(copy(?:\h\d+)?\)|\h\(\d+\))*)"

constexpr std::array fileNameRules{
    SecretRule{"dot-env files and files named *.env", R"((^|/))" COPY_OF R"((\.env[^/]*|[^/]+\.env))" COPY_SUFFIX "$"},
    SecretRule{"private keys by their default names (not the public halves)",
               R"((^|/))" COPY_OF R"((id_(rsa|dsa|ecdsa|ed25519)|deploy_key)(?![^/]*\.pub$)[^/]*$)"},
    SecretRule{"key stores, keys and secret state by extension",
               R"(\.(pem|key|p12|pfx|p8|jks|keystore|bks|ppk|kdbx|ovpn|tfvars|tfstate|tfstate\.backup|secrets?))" COPY_SUFFIX
               "$"},
    SecretRule{"names that say what they hold", R"((^|/)[^/]*(secret|credential|password|passwd)[^/]*$)"},
    SecretRule{"credential files of common tools",
               R"((^|/))" COPY_OF R"(([._]?netrc|\.?pgpass|\.?htpasswd|\.npmrc|\.pypirc|\.git-credentials|\.vault-token|\.s3cfg|)"
               R"(\.boto|kubeconfig|(access_|refresh_|auth_)?tokens?\.(json|ya?ml|txt)))" COPY_SUFFIX "$"},
    SecretRule{"credentials of docker and kubernetes",
               R"((^|/)(\.docker/)" COPY_OF R"(config\.json|\.kube/)" COPY_OF R"(config))" COPY_SUFFIX "$"},
    SecretRule{"anything below a folder for secrets or credentials", R"((^|/)\.?(secrets?|credentials?)/)"},
};

#undef COPY_OF
#undef COPY_SUFFIX

constexpr std::array lineRules{
    // ---- keys: their markers (with digits, as "SSH2", and the end line too) and
    // their bodies, which a hunk in the middle of a key shows without any marker
    SecretRule{"key marker", R"(-{3,}\h*(BEGIN|END)\h[a-z0-9 _-]*(PRIVATE|SECRET|ENCRYPTED|STATIC)\h+KEY)"},
    SecretRule{"key marker", R"(PuTTY-User-Key-File-\d|^Private-(Lines|MAC|Hash):|AGE-SECRET-KEY-1)"},
    SecretRule{"key body", R"((?-i:b3BlbnNzaC1rZXktdjE|\bMII[A-Za-z0-9+/]{60,}))"},
    // a line of base64 alone (quoted or not), never of hexadecimal digits alone
    SecretRule{"key body",
               R"(^\h*["']?(?![0-9a-f]+={0,2}(\\n)?["']?\h*[,;+]?\h*$)(?=[a-z+/]*[0-9])(?=[0-9+/]*[a-z]))"
               R"([a-z0-9+/]{40,}={0,2}(\\n)?["']?\h*[,;+]?\h*$)"},
    SecretRule{"password hash", R"(^[\w.@-]+:(\$(apr1|2[abxy]|1|5|6|y|gy|argon2(i|d|id)|scrypt|pbkdf2[\w-]*)\$|\{(SHA|SSHA|SHA256|SHA512|MD5|CRYPT)\}))"},

    // ---- a secret-looking name with a value: assigned, as a key (quoted or in
    // brackets), as a header, or with the value on the next line (YAML's "name:",
    // block scalars, an empty assignment)
    SecretRule{"named value", SECRET_NAME R"([\w.-]*["']?\]?\h*(=>|:=|\?=|=(?!=)|:(?![:=]))\h*+(?!)" SAFE_VALUE R"())"},
    // an element or an attribute of XML that carries it
    // (an element opens where no name stands before it, which tells it from a type
    // argument of code, and holds its value right after it or on the next line)
    SecretRule{"named value in XML",
               R"((?<![\w:])<[\w:.-]*)" SECRET_NAME R"([\w:.-]*(\h[^>]*)?>(?:(?![\s<>(),;{}*&:=$\[\]])|$))"},
    SecretRule{"named value in XML",
               R"(\b(key|name|id|property)\h*=\h*["'][\w:.-]*)" SECRET_NAME
               R"([\w:.-]*["'][^>]*?(\bvalue\h*=\h*["'](?!["'$])|>\h*(?!<|\$\{)\S))"},
    // a call that passes it: setPassword("..."), define('DB_PASSWORD', '...')
    SecretRule{"named value in a call", SECRET_NAME R"([\w.-]*\h*\(\h*([a-z]+\h*=\h*)?["'](?!["'$]))"},
    SecretRule{"named value in a call",
               R"((?<![:=]\h)(?<![:=])["'][\w.-]*)" SECRET_NAME R"([\w.-]*["']\h*,\h*["'](?!["'$]))"},
    // a command line: --password x, --api-key=x, curl -u user:password
    SecretRule{"command-line flag",
               R"((^|\h)--?[\w-]*)" SECRET_NAME R"([\w-]*(?<!-stdin)(?<!-file)(?<!-env)(=|\h+)(?!-|\$[\w({]|\{\{)["']?\S)"},
    SecretRule{"command-line flag", R"((^|\h)(-u|--user|--proxy-user)(=|\h*)["']?[^\s:"'$-][^\s:"']*:[^\s"']+)"},
    // a netrc line, alone or with its machine and login
    SecretRule{"netrc line", R"(^\h*(password|passwd)\h+[^\s=:]\S*\h*$|\blogin\h+\S+\h+(password|passwd|account)\h+\S)"},
    // a bearer credential anywhere
    SecretRule{"bearer credential", R"(\bbearer\h+(?!\$)[\w.~+/=-]{12,})"},

    // ---- tokens known by their shape, whatever the line says
    SecretRule{"hosting token",
               R"((?-i:\bgh[pousr]_[A-Za-z0-9]{20,}|github_pat_[A-Za-z0-9_]{20,}|)"
               R"(\bgl(pat|dt|rt|ptt|soat|cbt|imt|ft|agent|oas)-[\w-]{10,}|\bATBB[A-Za-z0-9_-]{20,}|)"
               R"(\bhf_[A-Za-z0-9]{30,}|\bnpm_[A-Za-z0-9]{30,}|pypi-AgE[\w-]{30,}|dckr_pat_[\w-]{20,}))"},
    SecretRule{"payment key",
               R"((?-i:\b(sk|rk)_(live|test)_[0-9A-Za-z]{10,}|\bwhsec_[A-Za-z0-9]{20,}|\bsq0(atp|csp)-[\w-]{20,}|)"
               R"(access_token\$production\$))"},
    SecretRule{"cloud key",
               R"((?-i:\b(AKIA|ASIA|ABIA|ACCA|AGPA|AIDA|AROA|ANPA|ANVA|AIPA|A3T[A-Z0-9])[A-Z0-9]{16}\b|)"
               R"(\bGOCSPX-[\w-]{20,}|\bya29\.[\w-]{20,}|\b1//0[\w-]{30,}|\bdo[opr]_v1_[a-f0-9]{64}|)"
               R"([?&]sig=[A-Za-z0-9%+/=]{20,}))"},
    SecretRule{"API key",
               R"((?-i:\bAIza[\w-]{30,}|\bsk-(proj-|ant-|svcacct-)?[A-Za-z0-9_-]{20,}|\bSG\.[\w-]{16,}\.[\w-]{16,}|)"
               R"(\bkey-[0-9a-f]{32}\b|\b[0-9a-f]{32}-us[0-9]{1,2}\b|\bshp(at|ca|pa|ss)_[a-fA-F0-9]{32}|)"
               R"(\bATATT3[\w=-]{20,}|\bPMAK-[\w-]{20,}|\blin_api_\w{20,}|\bfigd_[\w-]{20,}|\bglsa_\w{20,}|)"
               R"(\bNRAK-\w{20,}|\bdapi[0-9a-f]{32}|\bhv[sb]\.[\w-]{20,}|\bpul-[a-f0-9]{40}|\b(SK|AC)[0-9a-f]{32}\b))"},
    SecretRule{"chat token or webhook",
               R"((?-i:\bxox[a-z]-[A-Za-z0-9-]{10,}|\bxapp-\d-[\w-]{10,}|hooks\.slack\.com/(services|workflows|triggers)/\S+|)"
               R"(discord(app)?\.com/api/webhooks/\d+/[\w-]+|\b\d{8,10}:AA[\w-]{30,}|)"
               R"(\.webhook\.office\.com/webhookb2/\S+|\b[MNO][\w-]{23,25}\.[\w-]{6}\.[\w-]{27,}))"},
    SecretRule{"JSON web token", R"((?-i:\beyJ[\w-]{10,}\.[\w-]{10,}\.[\w-]*))"},
    // an address with a password (which may hold "/": a port is digits alone), or
    // with a long user name that is a token
    SecretRule{"address with credentials", R"(://[^\s/:@]*:(?!\d+([/?#]|$))[^\s@]+@|://[^\s/:@]{20,}@)"},
};

#undef SECRET_NAME
#undef SAFE_VALUE

QRegularExpression joined(std::span<const SecretRule> rules) {
    QString pattern;
    for (const SecretRule& rule : rules) {
        if (!pattern.isEmpty()) pattern += u'|';
        pattern += QStringLiteral("(?:") + QString::fromUtf8(rule.pattern) + u')';
    }
    // Multi-line: "^" and "$" stand at every line's ends, so all lines of a file can
    // be searched at once, joined by line feeds, with the result of one by one.
    QRegularExpression re(pattern, QRegularExpression::CaseInsensitiveOption |
                                       QRegularExpression::MultilineOption |
                                       QRegularExpression::DontCaptureOption);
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

std::span<const SecretRule> secretFileNameRules() { return fileNameRules; }
std::span<const SecretRule> secretLineRules() { return lineRules; }

const QRegularExpression& _secretFileName() {
    static const QRegularExpression pattern = joined(fileNameRules);
    return pattern;
}

const QRegularExpression& _secretLine() {
    static const QRegularExpression pattern = joined(lineRules);
    return pattern;
}

bool _hasSecretName(const StagedFileDiff& diff) {
    return _secretFileName().match(diff.path).hasMatch() ||
           (diff.oldPath && _secretFileName().match(*diff.oldPath).hasMatch());
}

bool _hasSecret(const StagedFileDiff& diff) {
    // One search over all lines: far cheaper than one per line for a large file. A
    // line that reads differently from how it is stored (JSON escapes, line ends
    // other than a line feed, UTF-16) is searched in both forms.
    qsizetype length = diff.path.size() + 1 + (diff.oldPath ? diff.oldPath->size() + 1 : 0);
    for (const DiffHunk& hunk : diff.hunks) {
        length += hunk.header.size() + 2;
        for (const DiffLine& line : hunk.lines) length += line.text.size() + 1;
    }
    QString lines;
    lines.reserve(length);
    const auto append = [&lines](QStringView text) {
        lines += text;
        lines += u'\n';
        const QString readable = _readableLine(text);
        if (readable != text) {
            lines += readable;
            lines += u'\n';
        }
    };
    append(diff.path);
    if (diff.oldPath) append(*diff.oldPath);
    for (const DiffHunk& hunk : diff.hunks) {
        // The line of the file that a header quotes after its ranges stands on a line
        // of its own, as in the file, so rules that start at a line's start see it.
        const qsizetype quoted = hunk.header.indexOf(QStringLiteral("@@ "), 2);
        if (quoted > 0) {
            lines += QStringView(hunk.header).left(quoted + 2);
            lines += u'\n';
            append(QStringView(hunk.header).mid(quoted + 3));
        } else {
            append(hunk.header);
        }
        for (const DiffLine& line : hunk.lines) append(line.text);
    }
    return _secretLine().match(lines).hasMatch();
}

namespace {

// The diff as it may be sent: values that look secret replaced in its paths, in the
// line a hunk header quotes and in every line, up to where the rendering is cut.
StagedFileDiff redacted(const StagedFileDiff& diff, qsizetype limit) {
    StagedFileDiff out;
    out.binary = diff.binary;
    out.truncated = diff.truncated;
    SecretRedactor names;
    out.path = names.redact(diff.path);
    if (diff.oldPath) out.oldPath = names.redact(*diff.oldPath);
    SecretRedactor text;
    qsizetype used = 4 + out.path.size() + 1 + (out.oldPath ? out.oldPath->size() + 4 : 0);
    for (const DiffHunk& hunk : diff.hunks) {
        if (used > limit) break;
        DiffHunk copy;
        const qsizetype quoted = hunk.header.indexOf(QStringLiteral("@@ "), 2);
        copy.header = quoted > 0 ? hunk.header.left(quoted + 3) + SecretRedactor().redact(QStringView(hunk.header).mid(quoted + 3))
                                 : hunk.header;
        used += copy.header.size() + 1;
        for (const DiffLine& line : hunk.lines) {
            if (used > limit) break;
            DiffLine l = line;
            l.text = text.redact(line.text);
            used += l.text.size() + 2;
            copy.lines.append(std::move(l));
        }
        out.hunks.append(std::move(copy));
    }
    return out;
}

}  // namespace

QString _render(const StagedFileDiff& diff, qsizetype limit) {
    QString out;
    out.reserve(std::min<qsizetype>(limit + 1, 64 * 1024));
    out += QStringLiteral("--- ");
    // A rename or copy names where it came from, as git's summaries write it.
    if (diff.oldPath) out += *diff.oldPath + QStringLiteral(" => ");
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

qsizetype _leastRendering(const QString& path, const std::optional<QString>& oldPath, qint64 wholeSize) {
    qsizetype least = 4 + path.size() + 1 + (oldPath ? oldPath->size() + 4 : 0);
    // "@@ -0,0 +1 @@" or "@@ -1 +0,0 @@", and one unit for every three bytes.
    if (wholeSize > 0) least += 14 + qsizetype(std::min<qint64>((wholeSize + 2) / 3, commitPromptFileLimit));
    return std::min(least, commitPromptFileLimit + commitPromptCutMark.size());
}

bool CommitPromptBuilder::mayFit(qsizetype least) const { return buffer_.size() + least <= commitPromptBudget; }

void CommitPromptBuilder::add(const StagedFileDiff& diff) {
    if (diff.unread || diff.binary || diff.lfs || _hasSecretName(diff)) {
        notSent_.append(diff.path);
        return;
    }
    // A file whose path alone cannot fit is not looked at further.
    if (!mayFit(_leastRendering(diff.path, diff.oldPath, 0))) {
        notSent_.append(diff.path);
        return;
    }
    // The replacement of a value leaves at least the placeholder: a file whose lines
    // cannot fit even if every long one were replaced whole is not looked at further.
    qsizetype least = _leastRendering(diff.path, diff.oldPath, 0);
    for (const DiffHunk& hunk : diff.hunks) {
        least += hunk.header.size() + 1;
        for (const DiffLine& line : hunk.lines) least += 2 + std::min(line.text.size(), secretPlaceholder.size());
        if (least > commitPromptFileLimit) break;
    }
    if (!mayFit(std::min(least, commitPromptFileLimit + commitPromptCutMark.size()))) {
        notSent_.append(diff.path);
        return;
    }
    QString rendering = _render(redacted(diff, commitPromptFileLimit));
    const bool cut = rendering.size() > commitPromptFileLimit;
    if (cut) {
        rendering.truncate(commitPromptFileLimit);
        // Never send half of a character, nor a part of the placeholder.
        if (rendering.back().isHighSurrogate()) rendering.chop(1);
        const qsizetype partial = rendering.lastIndexOf(secretPlaceholder.front());
        if (partial >= 0 && rendering.size() - partial < secretPlaceholder.size() &&
            secretPlaceholder.startsWith(QStringView(rendering).mid(partial))) {
            rendering.truncate(partial);
        }
    }
    // A file that cannot fit is not sent whatever it holds; one that fits is
    // examined as far as it was read, beyond its cut too.
    if (buffer_.size() + rendering.size() + (cut ? commitPromptCutMark.size() : 0) > commitPromptBudget) {
        notSent_.append(diff.path);  // a later, shorter file may still fit
        return;
    }
    if (_hasSecret(diff)) {
        notSent_.append(diff.path);
        return;
    }
    buffer_ += rendering;
    if (cut) buffer_ += commitPromptCutMark;
    anyIncluded_ = true;
}

std::optional<CommitPrompt> CommitPromptBuilder::finish(const QString& language) const {
    if (!anyIncluded_) return std::nullopt;
    return CommitPrompt{instruction + language + answerRule + QStringLiteral("\n\n") + buffer_, notSent_};
}

std::optional<CommitPrompt> buildCommitPrompt(const QList<StagedFileDiff>& diffs, const QString& language) {
    CommitPromptBuilder builder;
    for (const StagedFileDiff& diff : diffs) builder.add(diff);
    return builder.finish(language);
}

}  // namespace zorvik
