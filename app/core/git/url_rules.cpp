/*
 * Reads git remote addresses in two forms: the scp-like "user@host:path", matched by regular
 * expressions, and URIs that QUrl parses in strict mode. From them it extracts the host, the ssh
 * user and port, and a server identity of scheme, host and port, with each scheme's default port
 * filled in. It also hides user information: withoutCredentials drops it from an address,
 * anonymized keeps only what follows the first "@", and maskCredentials replaces passwords and
 * secret-looking user names in free text with "***". withoutCredentials and maskCredentials both
 * find the "@" that ends a URI's user information through userInfoEnd.
 */
#include "core/git/url_rules.h"

#include <QRegularExpression>
#include <QUrl>

namespace zorvik::url_rules {

namespace {

// The scp-like prefix "user@host:" (only the prefix has to match).
const QRegularExpression& scpPrefix() {
    // A user before the "@" is required, so "host:path" without one does not match here and is
    // tried as a URI instead.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_.-]+@([A-Za-z0-9_.-]+):"));
    return re;
}

// A whole scp-like address whose path is made of safe characters.
const QRegularExpression& scpWhole() {
    // A path holding any character outside the listed set, such as a space, does not match, and
    // the address is then read as a URI.
    static const QRegularExpression re(
        QStringLiteral("^([A-Za-z0-9_.-]+)@[A-Za-z0-9_.-]+:[A-Za-z0-9_./~-]+$"));
    return re;
}

// QUrl in tolerant mode accepts almost anything; an address only counts as a URI
// when it parses strictly.
std::optional<QUrl> parse(const QString& text) {
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    return url;
}

// Web schemes are tried first. An unknown scheme gives -1, so an address of that scheme without an
// explicit port keeps port -1 in serverOf.
int defaultPort(const QString& scheme) {
    if (const int web = webDefaultPortOf(scheme); web >= 0) return web;
    if (scheme == QLatin1String("ssh") || scheme == QLatin1String("git+ssh") ||
        scheme == QLatin1String("ssh+git"))
        return 22;
    if (scheme == QLatin1String("git")) return 9418;
    return -1;
}

}  // namespace

int webDefaultPortOf(const QString& scheme) {
    if (scheme == QLatin1String("https")) return 443;
    if (scheme == QLatin1String("http")) return 80;
    return -1;
}

QString hostOf(const QString& url) {
    const QString t = url.trimmed();
    const auto m = scpPrefix().match(t);
    // Hosts are lowercased so that comparisons ignore case. An address matching neither form gives
    // an empty host.
    if (m.hasMatch()) return m.captured(1).toLower();
    const auto uri = parse(t);
    if (!uri) return {};
    return uri->host().toLower();
}

std::optional<QString> sshUserOf(const QString& url) {
    const QString t = url.trimmed();
    const auto m = scpWhole().match(t);
    if (m.hasMatch()) return m.captured(1);
    const auto uri = parse(t);
    if (!uri || uri->scheme() != QLatin1String("ssh")) return std::nullopt;
    const QString info = uri->userInfo();
    // An ssh URI without user information is taken as user "git". For "me:pw", only "me" is
    // returned; any other scheme, including git+ssh, gives none.
    if (info.isEmpty()) return QStringLiteral("git");
    return info.section(u':', 0, 0);
}

std::optional<int> sshPortOf(const QString& url) {
    const auto uri = parse(url.trimmed());
    if (!uri || uri->scheme() != QLatin1String("ssh") || uri->port() < 0) return std::nullopt;
    return uri->port();
}

qsizetype userInfoEnd(const QString& text, qsizetype authorityStart) {
    qsizetype end = authorityStart;
    while (end < text.size()) {
        const QChar c = text.at(end);
        if (c == u'/' || c == u'?' || c == u'#' || c.isSpace()) break;
        ++end;
    }
    if (end == authorityStart) return -1;
    const qsizetype at = text.lastIndexOf(u'@', end - 1);
    // lastIndexOf can search back past authorityStart, so an "@" found before the authority is
    // rejected.
    return at >= authorityStart ? at : -1;
}

bool userNameIsSecret(const QString& user) {
    // Prefixes of the hosting services' tokens (GitHub, GitLab, Bitbucket, Hugging Face).
    static const QRegularExpression prefixed(
        QStringLiteral("^(gh[pousr]_|github_pat_|glpat-|gldt-|glrt-|gloas-|glptt-|ATBB|ATCTT|hf_)"));
    if (prefixed.match(user).hasMatch()) return true;
    // Thirty-two characters or more are always treated as secret and fewer than 20 never are. In
    // between, a name counts only if it mixes letters and digits: "deploy-user-account-1" (21)
    // does, "my-long-username-here" (21, no digit) does not.
    if (user.size() >= 32) return true;
    if (user.size() < 20) return false;
    bool letter = false;
    bool digit = false;
    for (const QChar c : user) {
        letter = letter || c.isLetter();
        digit = digit || c.isDigit();
    }
    return letter && digit;
}

QString withoutCredentials(const QString& url) {
    const QString t = url.trimmed();
    const qsizetype schemeEnd = t.indexOf(QLatin1String("://"));
    // Addresses without a scheme, such as scp-like ones, are returned trimmed but otherwise
    // unchanged.
    if (schemeEnd <= 0) return t;
    static const QRegularExpression schemePattern(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*$"));
    const QString scheme = t.left(schemeEnd);
    if (!schemePattern.match(scheme).hasMatch()) return t;
    const qsizetype authorityStart = schemeEnd + 3;
    const qsizetype at = userInfoEnd(t, authorityStart);
    if (at < 0) return t;
    const QString lower = scheme.toLower();
    const bool dropAll = lower == QLatin1String("http") || lower == QLatin1String("https") || lower == QLatin1String("git");
    QString keptUser;
    if (!dropAll) {
        const QString info = t.mid(authorityStart, at - authorityStart);
        keptUser = info.section(u':', 0, 0);
    }
    const QString prefix = t.left(authorityStart);
    const QString rest = t.mid(at + 1);
    return keptUser.isEmpty() ? prefix + rest : prefix + keptUser + u'@' + rest;
}

QString anonymized(const QString& url) {
    // git's rule: the text after the first "@", with the scheme kept in front.
    const qsizetype at = url.indexOf(u'@');
    const qsizetype colon = url.indexOf(u':');
    const qsizetype slash = url.indexOf(u'/');
    // No colon, or a slash before the first colon, makes the address a local path, which is
    // returned as given.
    bool local = colon < 0 || (slash >= 0 && slash < colon);
#ifdef Q_OS_WIN
    // A drive letter, as git reads it on Windows.
    local = local || (colon == 1 && url.at(0).isLetter());
#endif
    if (local || at < 0) return url;
    const QStringView rest = QStringView(url).mid(at + 1);
    const qsizetype schemeEnd = url.indexOf(QLatin1String("://"));
    if (schemeEnd < 0) {
        // Only "user@host:path" has a user to leave out.
        if (!rest.contains(u':')) return url;
        // "me@host:repo" becomes "host:repo".
        return rest.toString();
    }
    for (qsizetype i = 0; i < schemeEnd; ++i) {
        const QChar c = url.at(i);
        const bool allowed = c == u'+' || c == u'.' || c == u'-' || (c.unicode() < 128 && c.isLetterOrNumber());
        // A scheme holding any other character, including non-ASCII letters, leaves the address
        // unchanged.
        if (!allowed) return url;
    }
    // An "@" in the path is no user information.
    const qsizetype pathStart = url.indexOf(u'/', schemeEnd + 3);
    if (pathStart >= 0 && pathStart < at) return url;
    return url.left(schemeEnd + 3) + rest.toString();
}

QString maskCredentials(const QString& text) {
    static const QRegularExpression scheme(QStringLiteral("[A-Za-z][A-Za-z0-9+.-]*://"));
    QString result;
    qsizetype copied = 0;
    QRegularExpressionMatchIterator found = scheme.globalMatch(text);
    while (found.hasNext()) {
        const QRegularExpressionMatch match = found.next();
        const qsizetype start = match.capturedEnd();
        // A scheme match that begins inside user information already replaced is skipped.
        if (start < copied) continue;
        const qsizetype at = userInfoEnd(text, start);
        if (at < 0) continue;
        const QString info = text.mid(start, at - start);
        const qsizetype colon = info.indexOf(u':');
        const QString user = colon < 0 ? info : info.left(colon);
        QString shown = userNameIsSecret(user) ? QStringLiteral("***") : user;
        if (colon >= 0) shown += QStringLiteral(":***");
        result += QStringView(text).mid(copied, start - copied);
        result += shown;
        // Copying resumes at the "@", so the "@" and the host stay in the result.
        copied = at;
    }
    // When no user information was found, the text is returned as given.
    if (copied == 0) return text;
    result += QStringView(text).mid(copied);
    return result;
}

std::optional<Server> serverOf(const QString& url) {
    const QString t = url.trimmed();
    if (!t.contains(QLatin1String("://"))) {
        // The scp-like form, with or without a user.
        static const QRegularExpression scp(QStringLiteral("^(?:[A-Za-z0-9_.-]+@)?([A-Za-z0-9_.-]+):"));
        const auto m = scp.match(t);
        if (!m.hasMatch()) return std::nullopt;
        // The scp-like form is always ssh on port 22, and here the user is optional, unlike in
        // scpPrefix.
        return Server{QStringLiteral("ssh"), m.captured(1).toLower(), 22};
    }
    const auto uri = parse(t);
    if (!uri || uri->host().isEmpty()) return std::nullopt;
    const QString scheme = uri->scheme().toLower();
    return Server{scheme, uri->host().toLower(), uri->port(defaultPort(scheme))};
}

bool sameServer(const QString& a, const QString& b) {
    const auto sa = serverOf(a);
    const auto sb = serverOf(b);
    // Either address failing to parse makes the result false.
    return sa && sb && !sa->host.isEmpty() && *sa == *sb;
}

}  // namespace zorvik::url_rules
