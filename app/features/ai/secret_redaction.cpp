#include "features/ai/secret_redaction.h"

#include "features/ai/secret_scan.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace zorvik {

namespace {

// ---- reading a line as it will be read --------------------------------------------------

// A text and, for each of its characters, where it starts in the line it was read from
// (one entry more: the line's end).
struct Mapped {
    QString text;
    std::vector<qsizetype> at;
};

bool isLineEnd(QChar c) {
    return c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029) || c == QChar(0x85) ||
           c == u'\v' || c == u'\f';
}

int hexValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

// One level of JSON string escapes decoded; what is no escape stays as it is.
Mapped unescaped(const Mapped& in) {
    Mapped out;
    out.text.reserve(in.text.size());
    out.at.reserve(in.at.size());
    const QString& t = in.text;
    for (qsizetype i = 0; i < t.size();) {
        if (t[i] == u'\\' && i + 1 < t.size()) {
            char16_t decoded = 0;
            qsizetype length = 2;
            switch (t[i + 1].unicode()) {
            case '"': decoded = '"'; break;
            case '\\': decoded = '\\'; break;
            case '/': decoded = '/'; break;
            case '\'': decoded = '\''; break;
            case 'n': decoded = '\n'; break;
            case 'r': decoded = '\r'; break;
            case 't': decoded = '\t'; break;
            case 'u':
                if (i + 5 < t.size() + 0 && i + 6 <= t.size()) {
                    int value = 0;
                    bool ok = true;
                    for (int k = 2; k < 6 && ok; ++k) {
                        const int h = hexValue(t[i + k]);
                        ok = h >= 0;
                        value = value * 16 + h;
                    }
                    if (ok && value != 0) {
                        decoded = char16_t(value);
                        length = 6;
                    }
                }
                break;
            default: break;
            }
            if (decoded != 0) {
                out.text += QChar(decoded);
                out.at.push_back(in.at[size_t(i)]);
                i += length;
                continue;
            }
        }
        out.text += t[i];
        out.at.push_back(in.at[size_t(i)]);
        ++i;
    }
    out.at.push_back(in.at.back());
    return out;
}

Mapped identity(QStringView line) {
    Mapped m;
    m.text = line.toString();
    m.at.resize(size_t(line.size()) + 1);
    for (qsizetype i = 0; i <= line.size(); ++i) m.at[size_t(i)] = i;
    return m;
}

// Text in UTF-16 that a diff shows as text has a zero byte beside every ASCII
// character, and its byte-order mark arrives as two replacement characters.
QString withoutZeroBytes(QStringView line) {
    if (!line.contains(QChar(0))) return line.toString();
    QString out;
    out.reserve(line.size() / 2 + 1);
    for (QChar c : line) {
        if (c != QChar(0) && c != QChar(0xFEFF) && c != QChar(0xFFFD)) out += c;
    }
    return out;
}

// The line decoded for matching (escapes of up to two levels: JSON in a JSON string),
// with where each character came from.
Mapped decoded(QStringView line) {
    Mapped m = identity(line);
    for (int level = 0; level < 2 && m.text.contains(u'\\'); ++level) {
        Mapped next = unescaped(m);
        if (next.text.size() == m.text.size()) break;
        m = std::move(next);
    }
    return m;
}

}  // namespace

namespace secret_scan {

// How far around a name or a value the readers look for what belongs to it. Bounded,
// so that a line of many names costs its length once, not once per name.
constexpr qsizetype nearby = 256;

// ---- small tests on text ----------------------------------------------------------------

bool isNameChar(QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'-' || c == u'.'; }

// The parts of an identifier in lower case: split at separators, at a change from
// lower case or digits to upper case, and where letters and digits meet.
QStringList partsOf(QStringView name) {
    QStringList parts;
    QString current;
    auto flush = [&] {
        if (!current.isEmpty()) parts.append(current.toLower());
        current.clear();
    };
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        if (!c.isLetterOrNumber()) {
            flush();
            continue;
        }
        if (!current.isEmpty()) {
            const QChar p = current.back();
            const bool camel = c.isUpper() && (p.isLower() || p.isDigit());
            const bool acronymEnd = c.isUpper() && p.isUpper() && i + 1 < name.size() && name[i + 1].isLower();
            const bool digitEdge = c.isDigit() != p.isDigit();
            if (camel || acronymEnd || digitEdge) flush();
        }
        current += c;
    }
    flush();
    return parts;
}

// Whether a name says that its value is secret (strong), may be (weak: "key" and its
// translations, whose values are often harmless), or neither.
NameKind classifyName(QStringView name) {
    if (name.size() < 2 || name.size() > 80) return NameKind::none;
    const QStringList parts = partsOf(name);
    if (parts.isEmpty()) return NameKind::none;
    QString compact = parts.join(QString());
    // Words that say what a name holds besides the value itself (DB_PASSWORD_FILE,
    // tokenType, password_reset): those values are no secrets.
    static const QSet<QString> notValues{
        QStringLiteral("hasher"),   QStringLiteral("hashers"),  QStringLiteral("hashing"),  QStringLiteral("validators"),
        QStringLiteral("file"),     QStringLiteral("files"),    QStringLiteral("path"),     QStringLiteral("paths"),
        QStringLiteral("dir"),      QStringLiteral("env"),      QStringLiteral("name"),     QStringLiteral("names"),
        QStringLiteral("type"),     QStringLiteral("types"),    QStringLiteral("len"),      QStringLiteral("length"),
        QStringLiteral("size"),     QStringLiteral("count"),    QStringLiteral("id"),       QStringLiteral("ids"),
        QStringLiteral("field"),    QStringLiteral("fields"),   QStringLiteral("label"),    QStringLiteral("prompt"),
        QStringLiteral("hint"),     QStringLiteral("policy"),   QStringLiteral("reset"),    QStringLiteral("min"),
        QStringLiteral("max"),      QStringLiteral("regex"),    QStringLiteral("pattern"),  QStringLiteral("expiry"),
        QStringLiteral("expires"),  QStringLiteral("expiration"), QStringLiteral("ttl"),    QStringLiteral("timeout"),
        QStringLiteral("url"),      QStringLiteral("uri"),      QStringLiteral("endpoint"), QStringLiteral("header"),
        QStringLiteral("format"),   QStringLiteral("encoding"), QStringLiteral("required"), QStringLiteral("enabled"),
        QStringLiteral("enable"),   QStringLiteral("disabled"), QStringLiteral("mode"),     QStringLiteral("kind"),
        QStringLiteral("confirm"),  QStringLiteral("strength"), QStringLiteral("validator"), QStringLiteral("input"),
        QStringLiteral("icon"),     QStringLiteral("text"),     QStringLiteral("title"),    QStringLiteral("placeholder"),
        QStringLiteral("message"),  QStringLiteral("msg"),      QStringLiteral("error"),    QStringLiteral("errors"),
        QStringLiteral("index"),    QStringLiteral("manager"),  QStringLiteral("provider"), QStringLiteral("store"),
        QStringLiteral("storage"),  QStringLiteral("service"),  QStringLiteral("class"),    QStringLiteral("prefix"),
        QStringLiteral("suffix"),   QStringLiteral("location"), QStringLiteral("source"),   QStringLiteral("ref"),
        QStringLiteral("command"),  QStringLiteral("cmd"),      QStringLiteral("script"),   QStringLiteral("lifetime"),
        QStringLiteral("method"),   QStringLiteral("methods"),  QStringLiteral("scope"),    QStringLiteral("scopes"),
        QStringLiteral("algorithm"), QStringLiteral("algo"),    QStringLiteral("alg"),      QStringLiteral("bits"),
        QStringLiteral("version"),  QStringLiteral("usage"),    QStringLiteral("list"),     QStringLiteral("cache"),
        QStringLiteral("helper"),   QStringLiteral("visible"),  QStringLiteral("hidden"),   QStringLiteral("changed"),
        QStringLiteral("option"),   QStringLiteral("options"),  QStringLiteral("flag"),     QStringLiteral("flags"),
        QStringLiteral("key"),      QStringLiteral("keys"),     QStringLiteral("kid"),      QStringLiteral("less"),
        QStringLiteral("auth"),
    };
    // Words that name a secret wherever they stand in a name.
    static const std::array strongWords{
        "password", "passwort", "passwd", "passphrase", "passcode", "kennwort", "credential", "contrase", "senha",
        "segredo", "segret", "secret", "secrèt", "geheim", "motdepasse", "parolad", "apikey", "privatekey", "privkey",
        "authtok", "accesskey", "mnemonic", "cookie", "sessionid", "sessid", "seedphrase", "recoveryphrase",
        "recoverycode", "totp", "otpsecret", "encryptionkey", "encryptkey", "signingkey", "hmac", "masterkey",
        "unsealkey", "pgpass", "authorization", "palavrapasse", "motpasse", "clavesecreta",
        "authkey", "secretkey", "accesstoken", "refreshtoken", "idtoken", "authtoken", "apitoken", "webhooksecret",
        "credenci", "credenzi", "zugangsdat", "identifiant", "passwd", "passw0rd",
        "privatekeyhex", "seedhex",
    };
    // Whole parts that name a secret; and the weaker ones.
    static const QSet<QString> strongParts{
        QStringLiteral("pass"),  QStringLiteral("pwd"),   QStringLiteral("pw"),   QStringLiteral("pword"),
        QStringLiteral("token"), QStringLiteral("mdp"),   QStringLiteral("jeton"), QStringLiteral("salt"),
        QStringLiteral("auth"),  QStringLiteral("otp"),   QStringLiteral("pin"),  QStringLiteral("encrypt"),
        QStringLiteral("sid"),   QStringLiteral("seed"),  QStringLiteral("creds"), QStringLiteral("cred"),
        QStringLiteral("psk"),   QStringLiteral("wpapsk"), QStringLiteral("passe"), QStringLiteral("pwd"),
    };
    static const QSet<QString> weakParts{
        QStringLiteral("key"),     QStringLiteral("clave"),     QStringLiteral("chave"),      QStringLiteral("chiave"),
        QStringLiteral("cle"),     QStringLiteral("clé"),       QStringLiteral("llave"),      QStringLiteral("schlüssel"),
        QStringLiteral("schluessel"), QStringLiteral("sig"),    QStringLiteral("signature"),  QStringLiteral("nonce"),
    };
    bool strong = false;
    if (compact.contains(QStringLiteral("secretar"))) compact.remove(QStringLiteral("secretar"));
    for (const char* word : strongWords) {
        if (compact.contains(QString::fromUtf8(word))) strong = true;
    }
    bool weak = false;
    for (const QString& part : parts) {
        if (strongParts.contains(part)) strong = true;
        if (weakParts.contains(part)) weak = true;
    }
    // A name written as one word that ends in one (requirepass, masterauth, dbpass).
    for (const char* end : {"pass", "pwd", "passwd", "token", "secret", "auth"}) {
        if (parts.back().endsWith(QLatin1String(end)) && parts.back().size() > int(strlen(end)) + 1) strong = true;
    }
    if (!strong && !weak) {
        const NameKind other = otherLanguageName(compact, parts);
        strong = other == NameKind::strong;
        weak = other == NameKind::weak;
    }
    if (!strong && !weak) return NameKind::none;
    if (parts.size() > 1 && notValues.contains(parts.back()) &&
        !(parts.back() == QStringLiteral("key") || parts.back() == QStringLiteral("auth") ||
          parts.back() == QStringLiteral("id"))) {
        return NameKind::none;
    }
    // An id names the secret, it is none (private_key_id, key_id); a key at the end
    // of a secret's name is a secret key (secret_key, api_key).
    if (parts.size() > 1 && (parts.back() == QStringLiteral("id") || parts.back() == QStringLiteral("ids")) &&
        !compact.endsWith(QStringLiteral("sessionid")) && !compact.endsWith(QStringLiteral("sessid"))) {
        return NameKind::none;
    }
    return strong ? NameKind::strong : NameKind::weak;
}

bool equalsAny(QStringView value, std::initializer_list<const char*> words) {
    for (const char* w : words) {
        if (value.compare(QLatin1String(w), Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

// Values that are no secret themselves: nothing, a reference to a variable, the
// environment or a template, a format, a type, a keyword, a mask.
bool isSafeValue(QStringView v) {
    v = v.trimmed();
    if (v.isEmpty()) return true;
    const bool variable = v.size() > 1 && v.front() == u'$' && (v[1].isLetter() || QStringView(u"{(_").contains(v[1]));
    if (variable || v.startsWith(QLatin1String("{{")) || v.startsWith(QLatin1String("%(")) ||
        v.startsWith(QLatin1String("#{")) || v.startsWith(QLatin1String("<%")) || v.startsWith(QLatin1String("@{")) ||
        v.startsWith(QLatin1String("%s")) || v.startsWith(QLatin1String("%.")) || v.startsWith(QLatin1String("%d")) ||
        v.startsWith(QLatin1String("%{")) || v.startsWith(QLatin1String("${"))) {
        return true;
    }
    // A placeholder (<password>, <token), cut at its ">") or a tag.
    static const QRegularExpression placeholder(QStringLiteral(R"(^<[\w .:-]+>?$)"));
    if (placeholder.match(v).hasMatch() || (v.front() == u'<' && v.contains(u'>'))) return true;
    // A placeholder in brackets ([passphrase]), an option (--lock), a path from the root,
    // the home or here (/etc/openvpn/auth.txt).
    static const QRegularExpression notAValue(QStringLiteral(
        R"(^\[[\w .-]+\]$|^--[a-z][\w-]*$|^(?:/|~/|\./|\.\./)[\w.@+-]+(?:/[\w.@+-]+)+/?$)"));
    if (notAValue.match(v).hasMatch()) return true;
    if (v.size() >= 2 && v.front() == u'%' && v.back() == u'%') return true;
    if (v.contains(QLatin1String("${")) || v.contains(QLatin1String("{{")) || v.contains(QLatin1String("$(")) ||
        v.startsWith(QLatin1String("[^"))) {
        return true;
    }
    static const QRegularExpression format(QStringLiteral(R"(%[-+ #0-9.*]*[sdiuxXfgcpl]|%\(\w+\)s|\{\d*\}$)"));
    if (format.match(v).hasMatch()) return true;
    if (equalsAny(v, {"auto", "basic", "digest", "negotiate", "ntlm", "kerberos", "oauth", "oauth2", "bearer",
                      "anonymous", "default", "disabled", "enabled", "always", "never", "plain", "none", "empty"})) {
        return true;
    }
    if (equalsAny(v, {"null", "nullptr", "nil", "none", "undefined", "true", "false", "yes", "no", "on", "off", "str",
                      "string", "bool", "boolean", "number", "int", "bytes", "secretstr", "required", "optional",
                      "sensitive", "redacted", "[redacted]", "hidden", "object", "any", "unknown", "void", "char",
                      "text", "password", "secret", "token", "type", "function", "new", "await", "async", "yield"})) {
        return true;
    }
    // A version or a range of versions ("cookie": "0.7.1", "^4.17.21").
    static const QRegularExpression version(QStringLiteral(R"(^(?:[\^~]|[<>]=?)?v?\d+(?:\.\d+){1,3}(?:[-+][\w.]+)?$)"));
    if (version.match(v).hasMatch()) return true;
    bool mask = true;
    for (QChar c : v) {
        if (c != u'*' && c != u'x' && c != u'X' && c != u'.' && c != u'•' && c != u'-' && c != u'_') mask = false;
    }
    if (mask) return true;
    if (v.contains(secretPlaceholder)) return true;
    for (const char* prefix : {"os.environ", "os.getenv", "getenv", "process.env", "system.getenv", "env.", "env[",
                               "env(", "env::", "secrets.", "vars.", "secretkeyref", "valuefrom", "!vault",
                               "!secret", "vault:", "ref+", "arn:", "op://", "keyvault", "sops:"}) {
        if (v.startsWith(QLatin1String(prefix), Qt::CaseInsensitive)) return true;
    }
    return false;
}

// Whether a value given to a weak name or passed to a call could be a secret: not a
// word, a dotted setting name, a path or a sentence.
bool plausibleSecret(QStringView v) {
    v = v.trimmed();
    if (v.size() < 6 || v.size() > 400) return false;
    if (isSafeValue(v)) return false;
    int lower = 0, upper = 0, digits = 0, symbols = 0, spaces = 0, slashes = 0;
    for (QChar c : v) {
        if (c.isLower()) ++lower;
        else if (c.isUpper()) ++upper;
        else if (c.isDigit()) ++digits;
        else if (c.isSpace()) ++spaces;
        else {
            ++symbols;
            if (c == u'/' || c == u'\\') ++slashes;
        }
    }
    if (spaces > 0) return false;
    if (slashes > 0 && digits == 0) return false;
    if (v.contains(QLatin1String("://"))) return false;
    // A file name (testrepo.git, notes_2.txt).
    static const QRegularExpression fileName(QStringLiteral(R"(^[a-z0-9_./-]+\.[a-z0-9]{1,5}$)"));
    if (fileName.match(v).hasMatch()) return false;
    const bool mixedCase = lower > 0 && upper > 0 && (upper > 1 || !v.front().isUpper());
    const bool letterAndDigit = (lower + upper) > 0 && digits > 0;
    bool symbol = false;
    for (QChar c : v) {
        if (QStringView(u"!@#$%^&*+=~?").contains(c)) symbol = true;
    }
    if (digits == v.size()) return v.size() >= 6;
    return mixedCase || letterAndDigit || symbol;
}

double entropy(QStringView s) {
    QHash<char16_t, int> counts;
    for (QChar c : s) ++counts[c.unicode()];
    double h = 0;
    for (int n : counts) {
        const double p = double(n) / double(s.size());
        h -= p * std::log2(p);
    }
    return h;
}

bool isHexDigit(QChar c) { return hexValue(c) >= 0; }

// Words on the line that say its hexadecimal or base64 runs are hashes or ids.
bool saysHash(QStringView line) {
    static const QRegularExpression words(
        QStringLiteral(R"((?i)(sha-?\d*|md5|hash|digest|checksum|integrity|commit|\boid\b|object|\btree\b|\bblob\b|)"
                       R"(\brev|fingerprint|crc|etag|\bsum\b|\bhead\b|\bid\b|index\s|revision|parent|\bref))"));
    return words.match(line).hasMatch();
}

bool saysSecretNearby(QStringView line) {
    static const QRegularExpression words(
        QStringLiteral(R"((?i)(secret|passw|priv|token|api.?key|credential|seed|mnemonic|wallet|signing|signer|hmac|keypair))"));
    return words.match(line).hasMatch();
}

// Whether a run of base64, base32, hexadecimal or URL-safe characters looks random as
// secret scanners measure it: long enough, several character classes that change often,
// high entropy, and not made of words (an identifier, a path).
bool looksRandom(QStringView run, QStringView line, qsizetype minimum) {
    // Padding and separators at the ends carry nothing.
    while (!run.isEmpty() && QStringView(u"=-_/+.").contains(run.back())) run.chop(1);
    while (!run.isEmpty() && QStringView(u"-_/+.").contains(run.front())) run = run.mid(1);
    if (run.size() < minimum) return false;
    int lower = 0, upper = 0, digits = 0, symbols = 0;
    for (QChar c : run) {
        if (c.isLower()) ++lower;
        else if (c.isUpper()) ++upper;
        else if (c.isDigit()) ++digits;
        else ++symbols;
    }
    const qsizetype n = run.size();
    // Hexadecimal: object ids and digests (40 and 64 digits, or beside words that say
    // so) are kept; other long runs, and any with "0x", are keys.
    QStringView hex = run;
    const bool prefixed = hex.startsWith(QLatin1String("0x")) || hex.startsWith(QLatin1String("0X"));
    if (prefixed) hex = hex.mid(2);
    if (std::all_of(hex.begin(), hex.end(), isHexDigit)) {
        if (hex.size() < 32) return false;
        const bool mixed = std::any_of(hex.begin(), hex.end(), [](QChar c) { return c.isDigit(); }) &&
                           std::any_of(hex.begin(), hex.end(), [](QChar c) { return c.isLetter(); });
        if (!mixed) return false;
        if (prefixed) return hex.size() != 40;
        if (saysSecretNearby(line)) return true;
        if (hex.size() == 40 || hex.size() == 64) return false;
        return !saysHash(line);
    }
    // A UUID is an identifier.
    static const QRegularExpression uuid(
        QStringLiteral(R"(^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$)"));
    if (uuid.match(run).hasMatch()) return false;
    const double h = entropy(run);
    // Base32 (one case of letters and the digits 2 to 7): fewer classes to mix.
    const bool base32 = symbols == 0 && digits >= 2 && (lower == 0 || upper == 0) &&
                        std::all_of(run.begin(), run.end(), [](QChar c) {
                            return c.isLetter() || (c.unicode() >= '2' && c.unicode() <= '7');
                        });
    // Transitions between classes, and how much of the run is made of words: random
    // text changes class at almost every other character and has few runs of three
    // or more letters of one case.
    int transitions = 0;
    auto classOf = [](QChar c) { return c.isLower() ? 0 : c.isUpper() ? 1 : c.isDigit() ? 2 : 3; };
    for (qsizetype i = 1; i < n; ++i) {
        if (classOf(run[i]) != classOf(run[i - 1])) ++transitions;
    }
    // Names and paths: every chunk between separators a word, a number, a word with
    // a number (sha256, t7528, X509) or an object id.
    bool allNames = true;
    qsizetype chunks = 0;
    qsizetype nameChars = 0;
    for (qsizetype a = 0, k = 0; k <= n; ++k) {
        if (k < n && !QStringView(u"_-/+=.").contains(run[k])) continue;
        const QStringView chunk = run.mid(a, k - a);
        a = k + 1;
        if (chunk.isEmpty()) continue;
        ++chunks;
        if (std::all_of(chunk.begin(), chunk.end(), isHexDigit) && chunk.size() >= 7) {
            nameChars += chunk.size();
            continue;
        }
        bool hasLower = false, hasUpper = false;
        int edges = 0;
        for (qsizetype j = 0; j < chunk.size(); ++j) {
            hasLower = hasLower || chunk[j].isLower();
            hasUpper = hasUpper || chunk[j].isUpper();
            if (j > 0 && chunk[j].isDigit() != chunk[j - 1].isDigit()) ++edges;
        }
        if (!(hasLower && hasUpper) && edges <= 2) {
            nameChars += chunk.size();
            continue;
        }
        const QStringList parts = partsOf(chunk);
        const bool words = parts.size() <= 4 && std::all_of(parts.begin(), parts.end(), [](const QString& part) {
            return part.size() >= 3 || std::all_of(part.begin(), part.end(), [](QChar c) { return c.isDigit(); });
        });
        if (!words) allNames = false;
        else nameChars += chunk.size();
    }
    if (allNames && chunks > 1) return false;
    // A path or name with one odd chunk: that chunk alone is judged (randomRuns).
    if (chunks > 1 && double(nameChars) >= 0.3 * double(n)) return false;
    if (allNames && chunks == 1 && !base32) {
        // One chunk alone: a word or a name unless it mixes cases and digits a lot.
        if (transitions < 6) return false;
    }
    qsizetype wordChars = 0;
    for (const QString& part : partsOf(run)) {
        const bool letters = std::all_of(part.begin(), part.end(), [](QChar c) { return c.isLetter(); });
        const bool vowel = std::any_of(part.begin(), part.end(),
                                       [](QChar c) { return QStringView(u"aeiouy").contains(c.toLower()); });
        if (letters && part.size() >= 3 && vowel) wordChars += part.size();
    }
    if (double(wordChars) >= 0.6 * double(n)) return false;
    // Paths and dotted names: every chunk between separators a word or a number.
    if (base32) {
        return n >= 16 && h >= 3.3 && transitions >= 4 && double(lower + upper) >= 0.5 * double(n);
    }
    const int classes = (lower > 0) + (upper > 0) + (digits > 0);
    if (classes < 2) return false;
    if (classes == 2 && digits == 0 && n < 24) return false;
    const double threshold = n < 16 ? 3.2 : n <= 20 ? 3.5 : n <= 32 ? 3.8 : 4.0;
    return h >= threshold && double(transitions) >= 0.3 * double(n);
}

// ---- finding values ---------------------------------------------------------------------

bool isStop(QChar c) {
    return c.isSpace() || QStringView(u",;)}]>&\"'|`").contains(c);
}

// The value that starts at `p` (quoted or up to a stop), without its quotes.
Span valueAt(QStringView s, qsizetype p) {
    if (p >= s.size()) return {p, p};
    const QChar q = s[p];
    if (q == u'"' || q == u'\'' || q == u'`') {
        qsizetype e = p + 1;
        while (e < s.size() && s[e] != q) ++e;
        return {p + 1, e};
    }
    qsizetype e = p;
    while (e < s.size() && (!isStop(s[e]) || (s[e] == u'>' && e > p && s[e - 1] == u'-'))) ++e;
    return {p, e};
}

qsizetype skipBlanks(QStringView s, qsizetype p) {
    while (p < s.size() && (s[p] == u' ' || s[p] == u'\t')) ++p;
    return p;
}

int wordsAfter(QStringView s, qsizetype p) {
    // Callers ask for one or two words: the count stops there, and so does the scan
    // (a long line of names must not cost its length for each of them).
    int words = 0;
    qsizetype i = p;
    const qsizetype end = std::min(s.size(), p + nearby);
    while (i < end && words < 2) {
        while (i < s.size() && s[i].isSpace()) ++i;
        const qsizetype start = i;
        while (i < s.size() && !s[i].isSpace()) ++i;
        if (i > start && s[start].isLetter() && std::all_of(s.begin() + start, s.begin() + i, [](QChar c) {
                return c.isLetter() || c == u',' || c == u'.';
            })) {
            ++words;
        }
    }
    return words;
}

// An unquoted value that is code: a call, a member, a variable that an operator or a
// statement's end follows.
bool isCode(QStringView s, Span v) {
    const QStringView value = s.mid(v.start, v.end - v.start);
    if (value.contains(u'(') || value.contains(u'[') || value.contains(QLatin1String("->")) ||
        value.contains(QLatin1String("::"))) {
        return true;
    }
    static const QRegularExpression identifier(QStringLiteral(R"(^[A-Za-z_$][\w$]*(\.[A-Za-z_$][\w$]*)*$)"));
    if (!identifier.match(value).hasMatch()) return false;
    const qsizetype after = skipBlanks(s, v.end);
    if (after >= s.size()) return value.contains(u'.') && value.size() > 0 && value.front().isLower() &&
                                  !value.contains(QLatin1String(".."));
    return QStringView(u";,)?:+-*/|&=[.{").contains(s[after]);
}

void add(std::vector<Span>& spans, qsizetype start, qsizetype end) {
    if (end > start) spans.push_back({start, end});
}

}  // namespace secret_scan

namespace {

using namespace secret_scan;

// A value given to a name, as it follows the name: separator, quotes, an
// authorization's scheme. Answers whether a value was found (taken or safe) and
// whether the name stood without any (so the next line may hold it).
enum class After { value, nothing, other };

const QRegularExpression& schemeWord() {
    static const QRegularExpression re(QStringLiteral(
        R"(^(?i:basic|bearer|token|digest|negotiate|ntlm|apikey|api-key|key|sharedkey|sso-key|hmac|aws4-hmac-sha256|otp)\s+)"));
    return re;
}

// A default beside a reference to the value: ${DB_PASSWORD:-x}, env.X || 'x', a or "x".
// It stands near the reference.
void fallbackOf(QStringView s, Span v, NameKind kind, std::vector<Span>& spans) {
    if (kind != NameKind::strong) return;
    static const QRegularExpression fallback(
        QStringLiteral(R"x((?:\|\||\?\?|\bor\b|:-|\?:)\s*(?:"([^"]+)"|'([^']+)'|([^\s"'}),;]+)))x"));
    const auto f = fallback.match(s.left(std::min(s.size(), v.end + nearby)), v.start);
    if (!f.hasMatch()) return;
    const int group = f.capturedStart(1) >= 0 ? 1 : f.capturedStart(2) >= 0 ? 2 : 3;
    const QStringView d = f.capturedView(group);
    if (!isSafeValue(d) && (group < 3 || plausibleSecret(d))) add(spans, f.capturedStart(group), f.capturedEnd(group));
}

After valueOfName(QStringView s, qsizetype nameStart, qsizetype nameEnd, NameKind kind, bool firstOnLine,
                  std::vector<Span>& spans) {
    qsizetype p = nameEnd;
    bool quotedName = nameStart > 0 && (s[nameStart - 1] == u'"' || s[nameStart - 1] == u'\'');
    while (p < s.size() && (s[p] == u'"' || s[p] == u'\'' || s[p] == u']' || s[p] == u'`')) ++p;
    const bool nameClosed = p > nameEnd;
    p = skipBlanks(s, p);
    bool separated = false;
    bool colonEquals = false;
    bool equalsSign = false;
    if (s.mid(p).startsWith(QLatin1String("=>")) || s.mid(p).startsWith(QLatin1String("?=")) ||
        s.mid(p).startsWith(QLatin1String("+="))) {
        p += 2;
        separated = true;
    } else if (s.mid(p).startsWith(QLatin1String(":="))) {
        p += 2;
        separated = true;
        colonEquals = true;
    } else if (p < s.size() && (s[p] == u'=' || s[p] == QChar(0xFF1D)) && !s.mid(p).startsWith(QLatin1String("=="))) {
        p += 1;
        separated = true;
        equalsSign = true;
    } else if (p < s.size() && (s[p] == u':' || s[p] == QChar(0xFF1A)) && !s.mid(p).startsWith(QLatin1String("::"))) {
        p += 1;
        separated = true;
    } else if (quotedName && p < s.size() && s[p] == u',') {
        // "password", "value": a pair in a call or a list
        const qsizetype q = skipBlanks(s, p + 1);
        if (q < s.size() && (s[q] == u'"' || s[q] == u'\'')) {
            Span v = valueAt(s, q);
            // {"name": "password", "value": "x"}: the string after the comma is the
            // key of the value, which follows its colon.
            const qsizetype colon = skipBlanks(s, std::min(v.end + 1, s.size()));
            if (colon < s.size() && s[colon] == u':' && !s.mid(colon).startsWith(QLatin1String("::"))) {
                const qsizetype at = skipBlanks(s, colon + 1);
                v = valueAt(s, at);
                if (v.start == at && isCode(s, v)) return After::value;
            }
            if (!isSafeValue(s.mid(v.start, v.end - v.start)) &&
                (kind == NameKind::strong || plausibleSecret(s.mid(v.start, v.end - v.start)))) {
                add(spans, v.start, v.end);
            }
            return After::value;
        }
        return After::other;
    } else if (p < s.size() && s[p] == u'>' && nameStart > 0 && s[nameStart - 1] == u'<') {
        // <password>value</password>
        qsizetype e = p + 1;
        while (e < s.size() && s[e] != u'<') ++e;
        const QStringView v = s.mid(p + 1, e - p - 1);
        if (v.trimmed().isEmpty()) return e >= s.size() ? After::nothing : After::value;
        // An element's content ends with its closing tag or the line: <password> in
        // prose or a placeholder (--pass[=<password>]) has none.
        if (e < s.size() && !s.mid(e).startsWith(QLatin1String("</"))) return After::other;
        if (std::none_of(v.begin(), v.end(), [](QChar c) { return c.isLetterOrNumber(); })) return After::other;
        // A property list's <key> holds a name: its value is the next element.
        if (equalsAny(s.mid(nameStart, nameEnd - nameStart), {"key"})) {
            return classifyName(v.trimmed()) == NameKind::strong ? After::nothing : After::value;
        }
        if (!isSafeValue(v) && (kind == NameKind::strong || plausibleSecret(v))) add(spans, p + 1, e);
        return After::value;
    }
    p = skipBlanks(s, p);
    // <add key="SmtpHost" value="..."/>: the key of a setting names it; its value follows.
    static const QRegularExpression keyAttribute(QStringLiteral(R"(^["'][^"']*["']\s+value\s*=)"));
    if (equalsSign && equalsAny(s.mid(nameStart, nameEnd - nameStart), {"key"}) &&
        keyAttribute.match(s.mid(p, nearby)).hasMatch()) {
        return After::other;
    }
    // "Authorization:" as a string of its own: what follows is no value of it.
    if (separated && quotedName && !nameClosed && p < s.size() && s[p] == s[nameStart - 1]) return After::other;
    if (!separated) {
        // Without "=" or ":": a name that opens its line (after a directive such as
        // ENV, export, SetEnv or #define), or one that follows a user name (as in
        // "username x password 0 y"), takes the next word.
        if (kind != NameKind::strong || p == nameEnd || p >= s.size()) return After::other;
        // A declaration of a pointer or reference (git_credential **out).
        if (s[p] == u'*' || s[p] == u'&') return After::other;
        static const QRegularExpression userBefore(
            QStringLiteral(R"((?i)\b(user(name)?|login|account|machine)\s+\S+(\s+\S+){0,2}\s+$)"));
        const bool afterUser = userBefore.match(s.mid(std::max<qsizetype>(0, nameStart - nearby), std::min(nameStart, nearby))).hasMatch();
        if (!firstOnLine && !afterUser) return After::other;
        // A type number before the value (0 for clear text, 5 or 7 for hashes).
        if (p + 1 < s.size() && s[p].isDigit() && s[p + 1] == u' ') {
            const qsizetype q = skipBlanks(s, p + 1);
            if (q < s.size()) p = q;
        }
        if (QStringView(u"{[(").contains(s[p]) && skipBlanks(s, p + 1) >= s.size()) return After::nothing;
        // A flag follows a command's name (sshpass -p x), not a value.
        if (s[p] == u'-') return After::other;
        const Span v = valueAt(s, p);
        const QStringView value = s.mid(v.start, v.end - v.start);
        if (value.isEmpty() || isSafeValue(value)) return After::value;
        const bool quoted = v.start > p;
        // The value ends the line (a comment may follow); a sentence goes on.
        const qsizetype rest = skipBlanks(s, v.end + (quoted ? 1 : 0));
        const bool ends = rest >= s.size() || s.mid(rest).startsWith(u'#') || s.mid(rest).startsWith(QLatin1String("//")) ||
                          s.mid(rest).startsWith(u';');
        if (!ends || value.startsWith(u'-')) return After::other;
        if (!quoted && (isCode(s, v) || wordsAfter(s, v.end) >= 1)) return After::other;
        if (!quoted && value.front().isLetter() && value.size() < 4) return After::other;
        if (value.size() < 4 && std::all_of(value.begin(), value.end(), [](QChar c) { return c.isDigit(); })) {
            return After::other;
        }
        // A macro or alias for another name (#define git_auth git_auth_dummy).
        static const QRegularExpression identifier(QStringLiteral(R"(^[a-z_][a-z0-9]*(_[a-z0-9]+)+$)"));
        if (!quoted && identifier.match(value).hasMatch()) return After::other;
        static const QSet<QString> prose{
            QStringLiteral("is"),    QStringLiteral("must"),  QStringLiteral("for"),  QStringLiteral("the"),
            QStringLiteral("to"),    QStringLiteral("and"),   QStringLiteral("of"),   QStringLiteral("in"),
            QStringLiteral("be"),    QStringLiteral("will"),  QStringLiteral("was"),  QStringLiteral("are"),
            QStringLiteral("with"),  QStringLiteral("from"),  QStringLiteral("that"), QStringLiteral("this"),
            QStringLiteral("if"),    QStringLiteral("or"),    QStringLiteral("not"),  QStringLiteral("can"),
            QStringLiteral("should"), QStringLiteral("der"),  QStringLiteral("die"),  QStringLiteral("das"),
            QStringLiteral("ist"),   QStringLiteral("und"),   QStringLiteral("il"),   QStringLiteral("la"),
            QStringLiteral("le"),    QStringLiteral("el"),    QStringLiteral("di"),   QStringLiteral("de"),
            QStringLiteral("as"),    QStringLiteral("when"),  QStringLiteral("has"),  QStringLiteral("have"),
            QStringLiteral("file"),  QStringLiteral("on"),    QStringLiteral("by"),   QStringLiteral("an"),
            QStringLiteral("a"),     QStringLiteral("protected"), QStringLiteral("authentication"),
        };
        if (!quoted && prose.contains(value.toString().toLower())) return After::other;
        // In languages the tables above leave to others a word after the name is the
        // sentence's next word ("Şifre gerekli"): only a value of a made shape counts.
        if (!quoted && sentenceWord(value) && foreignName(s.mid(nameStart, nameEnd - nameStart))) {
            return After::other;
        }
        add(spans, v.start, v.end);
        return After::value;
    }
    if (p >= s.size()) return After::nothing;
    // Block scalars and openings of nested values: the value follows on the next lines.
    if (QStringView(u"|>{[(").contains(s[p]) && skipBlanks(s, p + 1 + (p + 1 < s.size() && s[p + 1] == u'-')) >= s.size()) {
        return After::nothing;
    }
    if (s[p] == u'[' && kind == NameKind::strong) {
        // A list of secrets (recovery codes, keys): each string in it.
        // each string from its opening quote to the same quote ("" and '' are strings)
        static const QRegularExpression item(QStringLiteral(R"x((["'])((?:(?!\1).)+)\1|""|'')x"));
        qsizetype close = s.left(std::min(s.size(), p + 16 * nearby)).indexOf(u']', p);
        if (close < 0) close = std::min(s.size(), p + 16 * nearby);
        auto it = item.globalMatch(s.mid(p, close - p));
        bool quotedItems = false;
        while (it.hasNext()) {
            const auto m = it.next();
            quotedItems = true;
            if (m.capturedLength(2) > 0 && !isSafeValue(m.capturedView(2))) add(spans, p + m.capturedStart(2), p + m.capturedEnd(2));
        }
        // A list of plain words (YAML's [a, b]): each word that is no code.
        const qsizetype afterList = close < s.size() ? skipBlanks(s, close + 1) : close;
        const bool listEnds = afterList >= s.size() || QStringView(u",;}#").contains(s[afterList]);
        if (!quotedItems && close < s.size() && listEnds) {
            for (qsizetype a = p + 1; a < close;) {
                a = skipBlanks(s, a);
                qsizetype e = a;
                while (e < close && s[e] != u',') ++e;
                const QStringView word = s.mid(a, e - a).trimmed();
                const Span w{a, a + word.size()};
                if (!word.isEmpty() && !isSafeValue(word) && !isCode(s, w) &&
                    std::none_of(word.begin(), word.end(), [](QChar c) { return c.isSpace() || c == u'(' || c == u'"'; })) {
                    add(spans, w.start, w.end);
                }
                a = e + 1;
            }
        }
        return After::value;
    }
    if (s[p] == u'{' || s[p] == u'[') return After::other;
    Span v = valueAt(s, p);
    const bool quoted = v.start > p;
    QStringView value = s.mid(v.start, v.end - v.start);
    if (!quoted) {
        // An unquoted value runs to the line's end when it is a header or a property
        // ("Authorization: Basic x", "password = two words"): its scheme is kept.
        const auto scheme = schemeWord().match(s.mid(p, nearby));
        if (scheme.hasMatch()) {
            const qsizetype start = p + scheme.capturedLength();
            const Span rest = valueAt(s, start);
            if (!isSafeValue(s.mid(rest.start, rest.end - rest.start))) add(spans, rest.start, rest.end);
            return After::value;
        }
        // name=value; without blanks is a pair of a connection string, not code.
        const bool pair = equalsSign && s[p - 1] == u'=' && p - 1 == nameEnd && v.end < s.size() && s[v.end] == u';';
        if (!pair && isCode(s, v)) {
            fallbackOf(s, v, kind, spans);
            return After::value;
        }
        if (colonEquals) return After::value;  // Go's short declaration takes code
        if (value.isEmpty()) return After::other;
        // Prose after a colon ("password: the user's password").
        if (!equalsSign && wordsAfter(s, v.end) >= 2) return After::other;
    } else {
        const auto scheme = schemeWord().match(value);
        if (scheme.hasMatch()) {
            v.start += scheme.capturedLength();
            value = s.mid(v.start, v.end - v.start);
        }
    }
    // A sentence in a script without blanks goes on after the name ("密钥环：保密服务").
    if (!quoted && unspacedSentence(value)) return After::value;
    if (isSafeValue(value)) {
        fallbackOf(s, v, kind, spans);
        return After::value;
    }
    if (kind == NameKind::weak && !plausibleSecret(value)) return After::value;
    // A small number is a count or a flag (pin = 4, sid = 0).
    if (value.size() < 4 && std::all_of(value.begin(), value.end(), [](QChar c) { return c.isDigit(); })) {
        return After::value;
    }
    add(spans, v.start, v.end);
    return After::value;
}

// Every name that means a secret on the line, with its value.
void namedValues(QStringView s, std::vector<Span>& spans, bool& nameWithoutValue) {
    // The first name of the line, after a directive that sets a variable.
    static const QRegularExpression directive(QStringLiteral(
        R"(^\s*(?:[-*]\s+)?(?:(?i:export|env|set|setenv|setx|define|#\s*define|declare|readonly|local|arg|)"
        R"(config|option|param|property|prop|variable|var|let|const|global|\$env:)\s+(?:-\w+\s+)?)?)"));
    const qsizetype firstAt = directive.match(s).capturedLength();
    qsizetype i = 0;
    while (i < s.size()) {
        if (!isNameChar(s[i]) || (i > 0 && isNameChar(s[i - 1]))) {
            ++i;
            continue;
        }
        qsizetype e = i;
        while (e < s.size() && isNameChar(s[e])) ++e;
        // A trailing dot or dash belongs to the sentence, not to the name.
        qsizetype nameEnd = e;
        while (nameEnd > i && (s[nameEnd - 1] == u'.' || s[nameEnd - 1] == u'-')) --nameEnd;
        const QStringView name = s.mid(i, nameEnd - i);
        NameKind kind = classifyName(name);
        // JSON Web Keys: the private members by their one-letter names.
        if (kind == NameKind::none && i > 0 && s[i - 1] == u'"' &&
            equalsAny(name, {"d", "p", "q", "dp", "dq", "qi", "k"})) {
            kind = NameKind::weak;
        }
        if (kind != NameKind::none) {
            const qsizetype start = i > 0 && s[i - 1] == u'$' ? i - 1 : i;
            const bool first = skipBlanks(s, firstAt) >= start - 1 && start <= skipBlanks(s, firstAt) + 1;
            const After found = valueOfName(s, i, nameEnd, kind, first, spans);
            if (found == After::nothing) nameWithoutValue = true;
            // A name given as the value of another ("- name: DB_PASSWORD",
            // variable "db_password" {, key="Password"): its value may follow.
            if (found != After::value && kind == NameKind::strong) {
                static const QRegularExpression holder(QStringLiteral(
                    R"((?i)(\bname|\bkey|\bvariable|\bid|\bparam|\bparameter|\bsecret|\bfield|\bproperty|\benv)\s*[:=]?\s*["']?$)"));
                if (holder.match(s.mid(std::max<qsizetype>(0, i - nearby), std::min(i, nearby))).hasMatch()) {
                    nameWithoutValue = true;
                }
            }
        }
        i = e;
    }
    auto it = phraseNames().globalMatch(s);
    while (it.hasNext()) {
        const auto m = it.next();
        const After found = valueOfName(s, m.capturedStart(), m.capturedEnd(), NameKind::strong, false, spans);
        if (found == After::nothing) nameWithoutValue = true;
    }
}

// Calls whose name says they log in, connect, sign or encode: the string literals of
// their second and later arguments (and of the first, when the name says secret).
void callArguments(QStringView s, std::vector<Span>& spans) {
    static const QRegularExpression call(
        QStringLiteral(R"(([A-Za-z_$][\w$]*(?:(?:\.|::|->)[A-Za-z_$][\w$]*)*)\s*\()"));
    static const QSet<QString> verbs{
        QStringLiteral("login"),   QStringLiteral("logon"),     QStringLiteral("signin"),   QStringLiteral("auth"),
        QStringLiteral("authenticate"), QStringLiteral("authorize"), QStringLiteral("connect"), QStringLiteral("sign"),
        QStringLiteral("hmac"),    QStringLiteral("encode"),    QStringLiteral("decode"),   QStringLiteral("password"),
        QStringLiteral("passwd"),  QStringLiteral("key"),       QStringLiteral("pdo"),      QStringLiteral("mysqli"),
        QStringLiteral("credentials"), QStringLiteral("credential"), QStringLiteral("encrypt"), QStringLiteral("decrypt"),
        QStringLiteral("cipheriv"), QStringLiteral("decipheriv"), QStringLiteral("hashpw"), QStringLiteral("pbkdf2"),
        QStringLiteral("userpass"), QStringLiteral("basicauth"), QStringLiteral("createhmac"), QStringLiteral("jwt"),
        QStringLiteral("bind"),
    };
    static const QSet<QString> secretNouns{
        QStringLiteral("secret"), QStringLiteral("password"), QStringLiteral("passwd"), QStringLiteral("token"),
        QStringLiteral("cookie"), QStringLiteral("salt"),     QStringLiteral("hmac"),   QStringLiteral("apikey"),
        QStringLiteral("pass"),   QStringLiteral("credentials"), QStringLiteral("psk"),
        QStringLiteral("aes"),    QStringLiteral("cipher"),   QStringLiteral("fernet"), QStringLiteral("secretbox"),
        QStringLiteral("des"),    QStringLiteral("blowfish"),
    };
    auto it = call.globalMatch(s);
    while (it.hasNext()) {
        const auto m = it.next();
        const QStringList parts = partsOf(m.capturedView(1));
        bool verb = false, noun = false;
        for (const QString& part : parts) {
            if (verbs.contains(part)) verb = true;
            if (secretNouns.contains(part)) noun = true;
        }
        const QString joined = parts.join(QString());
        bool nounLast = !parts.isEmpty() && secretNouns.contains(parts.back());
        static const QSet<QString> takesSecret{QStringLiteral("auth"), QStringLiteral("authenticate"),
                                               QStringLiteral("password"), QStringLiteral("passwd"),
                                               QStringLiteral("passphrase"), QStringLiteral("userpass")};
        const bool passesSecret = !parts.isEmpty() && takesSecret.contains(parts.back());
        static const QSet<QString> loginVerbs{QStringLiteral("login"), QStringLiteral("logon"), QStringLiteral("signin"),
                                              QStringLiteral("auth"), QStringLiteral("authenticate"),
                                              QStringLiteral("password"), QStringLiteral("passwd"),
                                              QStringLiteral("userpass"), QStringLiteral("basicauth"),
                                              QStringLiteral("credentials"), QStringLiteral("credential"),
                                              QStringLiteral("pdo"), QStringLiteral("mysqli")};
        bool strongVerb = false;
        for (const QString& part : parts) strongVerb = strongVerb || loginVerbs.contains(part);
        // A lookup with a default: getenv("DB_PASSWORD", "x"), ENV.fetch('TOKEN', 'x').
        static const QRegularExpression firstName(QStringLiteral(R"x(^\s*["']([\w.-]+)["']\s*,)x"));
        if (const auto f = firstName.match(s.mid(m.capturedEnd(), nearby)); f.hasMatch() &&
                                                                    classifyName(f.capturedView(1)) == NameKind::strong) {
            verb = strongVerb = true;
        }
        static const QSet<QString> ciphers{QStringLiteral("aes"), QStringLiteral("cipher"), QStringLiteral("fernet"),
                                           QStringLiteral("secretbox"), QStringLiteral("des"), QStringLiteral("blowfish"),
                                           QStringLiteral("hmac")};
        for (const QString& part : parts) {
            if (ciphers.contains(part)) nounLast = true;
        }
        if (joined.contains(QStringLiteral("parser")) && joined.contains(QStringLiteral("cookie"))) noun = nounLast = true;
        if (joined == QStringLiteral("pdo") || joined == QStringLiteral("mysqli") ||
            joined.endsWith(QStringLiteral("connect")) || joined.endsWith(QStringLiteral("login"))) {
            verb = true;
        }
        // "bind" alone binds sockets and functions.
        if (verb && parts.size() == 1 && parts[0] == QStringLiteral("bind")) verb = false;
        if (!verb && !noun) continue;
        // The arguments a reader takes in: a call's own, within a few kilobytes.
        const qsizetype argumentsEnd = std::min(s.size(), m.capturedEnd() + 16 * nearby);
        // Split the arguments at commas of the top level; a call that passes one
        // argument to a verb (auth("..."), authenticate('...')) passes the secret.
        bool single = true;
        {
            int d = 0;
            QChar q;
            for (qsizetype k = m.capturedEnd(); k < argumentsEnd; ++k) {
                const QChar c = s[k];
                if (!q.isNull()) {
                    if (c == u'\\') ++k;
                    else if (c == q) q = QChar();
                    continue;
                }
                if (c == u'"' || c == u'\'' || c == u'`') q = c;
                else if (c == u'(' || c == u'[' || c == u'{') ++d;
                else if (c == u')' || c == u']' || c == u'}') {
                    if (d-- == 0) break;
                } else if (c == u',' && d == 0) {
                    single = false;
                    break;
                }
            }
        }
        qsizetype p = m.capturedEnd();
        int depth = 0;
        int index = 0;
        qsizetype argStart = p;
        auto judge = [&](qsizetype a, qsizetype b, int idx) {
            const QStringView arg = s.mid(a, b - a).trimmed();
            const qsizetype lead = s.mid(a, b - a).indexOf(arg.isEmpty() ? QStringView(u" ") : arg);
            // The one string literal of the argument, bare or in a conversion
            // ([]byte("x"), b"x", Buffer.from('x'), "x".encode()).
            static const QRegularExpression literal(QStringLiteral(
                R"(^(?:[\w.$]*(?:\[\])?\w*\(\s*)?[bBrRuUfFL@]{0,2}(["'`])((?:(?!\1).)*)\1\s*\)?(?:\.\w+\(\))?$)"));
            const auto lm = literal.match(arg);
            if (!lm.hasMatch()) return;
            const qsizetype at = a + std::max<qsizetype>(lead, 0) + lm.capturedStart(2) - 1;
            const QStringView lit = arg.mid(lm.capturedStart(2) - 1, lm.capturedLength(2) + 2);
            const QStringView inner = lit.mid(1, lit.size() - 2);
            // The first argument only of a call named for the secret it takes
            // (setPassword, withToken, cookieParser), and only one that could be.
            if (idx == 0 && !((nounLast || (passesSecret && single)) && plausibleSecret(inner))) return;
            if (inner.isEmpty() || isSafeValue(inner)) return;
            static const QRegularExpression format(QStringLiteral(R"(%[-+ #0-9.*]*[sdiuxXfgcpl])"));
            if (format.match(inner).hasMatch() || inner.count(u' ') >= 2) return;
            static const QRegularExpression algorithm(QStringLiteral(
                R"(^(?i:sha-?\d*|md5|hs\d+|rs\d+|es\d+|ps\d+|utf-?8|hex|base64|ascii|latin1|binary|aes[-\w]*|)"
                R"(des|chacha[-\w]*|bcrypt|argon2\w*|scrypt|pbkdf2|plain|json|utf8mb4|localhost|127\.0\.0\.1|)"
                R"(GET|POST|PUT|DELETE|r|w|rb|wb|a)$)"));
            if (algorithm.match(inner).hasMatch()) return;
            // Beyond calls that log in or take a password, only what could be a secret.
            if (!strongVerb && !plausibleSecret(inner)) return;
            if (inner.size() < 4) return;
            static const QRegularExpression setting(QStringLiteral(R"(^[a-z][\w-]*(\.[\w-]+)+$)"));
            if (setting.match(inner).hasMatch() && !plausibleSecret(inner)) return;
            add(spans, at + 1, at + lit.size() - 1);
        };
        QChar quote;
        for (; p < argumentsEnd; ++p) {
            const QChar c = s[p];
            if (!quote.isNull()) {
                if (c == u'\\') {
                    ++p;
                } else if (c == quote) {
                    quote = QChar();
                }
                continue;
            }
            if (c == u'"' || c == u'\'' || c == u'`') {
                quote = c;
            } else if (c == u'(' || c == u'[' || c == u'{') {
                ++depth;
            } else if (c == u')' || c == u']' || c == u'}') {
                if (depth == 0) break;
                --depth;
            } else if (c == u',' && depth == 0) {
                judge(argStart, p, index++);
                argStart = p + 1;
            }
        }
        judge(argStart, p, index);
    }
}

struct FlagRule {
    const char* pattern;
    bool plausibleOnly;
};

// Flags of well-known tools that take a password, and long flags named for one.
void flagValues(QStringView s, std::vector<Span>& spans) {
    static const std::array rules{
        FlagRule{R"(\b(?:docker|podman|nerdctl|buildah|skopeo|oc|helm|cf|argocd|az|crane|regctl|heroku)\b[^|;&]*?\blogin\b[^|;&]*?\s-p\s*(?<v>"[^"]*"|'[^']*'|\S+))", false},
        FlagRule{R"(\b(?:mysql\w*|mariadb\w*)\b[^|;&]*?\s-p(?<v>[^\s-]\S*))", false},
        FlagRule{R"(\b(?:7z|7za|7zr|rar|unrar)\b[^|;&]*?\s-p(?<v>[^\s-]\S*))", false},
        FlagRule{R"(\b(?:sshpass|mongo|mongosh|mongodump|mongorestore|mongoexport|mongoimport|useradd|usermod|rabbitmqadmin|pgbouncer)\b[^|;&]*?\s-p\s*(?<v>"[^"]*"|'[^']*'|[^\s-]\S*))", false},
        FlagRule{R"(\b(?:zip|unzip|mosquitto_\w+|sqlcmd|bcp|isql|ssh-keygen|keytool)\b[^|;&]*?\s-[PN]\s*(?<v>"[^"]*"|'[^']*'|[^\s-]\S*))", false},
        FlagRule{R"(\b(?:redis-cli|keydb-cli|valkey-cli)\b[^|;&]*?\s-a\s*(?<v>"[^"]*"|'[^']*'|\S+))", false},
        FlagRule{R"(\bldap\w*\b[^|;&]*?\s-w\s*(?<v>"[^"]*"|'[^']*'|\S+))", false},
        FlagRule{R"(\bopenssl\b[^|;&]*?\s-(?:k|pass|passin|passout|password)\s+(?:pass:)?+(?<v>(?!env:|file:|fd:|stdin)\S+))", false},
        FlagRule{R"(\bsmbclient\b[^|;&]*?\s-U\s*["']?[^\s%"']+%(?<v>[^\s"']+))", false},
        FlagRule{R"(\bcurl\b[^|;&]*?\s(?:-b|--cookie)\s+(?<v>"[^"]*"|'[^']*'|\S+))", false},
        FlagRule{R"(\bwpa_passphrase\s+(?:"[^"]*"|'[^']*'|\S+)\s+(?<v>"[^"]*"|'[^']*'|\S+))", false},
        FlagRule{R"(\becho\s+["']?[\w.-]+:(?<v>[^\s"']+)["']?\s*\|\s*(?:sudo\s+)?chpasswd)", false},
        FlagRule{R"(\b(?:sqlplus|sqlldr|expdp|impdp|exp|imp|rman)\s+[\w$#]+/(?<v>[^\s@]+)@)", false},
        // a secret piped into a command that reads it (docker login --password-stdin)
        FlagRule{R"x(\b(?:echo|printf)\s+(?:-[neE]+\s+)?(?:'%s\\?n?'\s+)?(?<v>"[^"$]+"|'[^'$]+'|[^\s"'$|]+)\s*\|[^|]*?(?:--password-stdin|--pass(?:word)?-stdin|chpasswd|passwd\s+--stdin|\blogin\b))x", false},
        FlagRule{R"x(\brabbitmqctl\s+(?:add_user|change_password)\s+(?:"[^"]+"|\S+)\s+(?<v>"[^"]*"|'[^']*'|\S+))x", false},
        FlagRule{R"x(\bConvertTo-SecureString\s+(?:-String\s+)?(?<v>"[^"]*"|'[^']*'))x", false},
        FlagRule{R"x((?i)\bnet\s+user\s+(?:"[^"]+"|\S+)\s+(?<v>(?![/*])"[^"]*"|(?![/*])\S+))x", false},
        FlagRule{R"x(\bvault\s+(?:operator\s+)?(?:unseal|login)\s+(?:-\S+\s+)*(?<v>(?!-)\S+))x", false},
        FlagRule{R"x(\b(?:npm|yarn|pnpm)\s+config\s+set\s+\S*(?:_auth|_authToken|_password|token|password)\S*\s+(?<v>"[^"]*"|'[^']*'|\S+))x", false},
        FlagRule{R"x((?i)\b(?:git\s+config|config\s+set|config:set|setx|setenv)\s+(?:-\S+\s+)*\S*(?:pass|secret|token|pwd)\S*\s+(?<v>"[^"]*"|'[^']*'|(?!-)\S+))x", false},
        FlagRule{R"((?:^|\s)--?[\w-]*?(?:pass(?:word|wd|phrase)?|secret|token|pwd|creds?|credentials?)(?![\w-]*?(?:file|stdin|env|path|dir|type|id|name|length|size|method|helper|cache|url|command|cmd|prompt|less))[\w-]*(?:=|\s+)(?<v>"[^"]*"|'[^']*'|[^\s-]\S*))", false},
        FlagRule{R"((?:^|\s)--?[\w-]*?(?:api-?key|auth-?key|authkey|key|auth|cookie|psk)(?![\w-]*?(?:file|stdin|env|path|dir|type|id|name|length|size|method|helper|cache|url|command|cmd|less|ring|server|s\b))[\w-]*(?:=|\s+)(?<v>"[^"]*"|'[^']*'|[^\s-]\S*))", true},
    };
    static const std::vector<QRegularExpression> compiled = [] {
        std::vector<QRegularExpression> all;
        for (const FlagRule& rule : rules) all.emplace_back(QString::fromUtf8(rule.pattern));
        return all;
    }();
    for (size_t r = 0; r < rules.size(); ++r) {
        auto it = compiled[r].globalMatch(s);
        while (it.hasNext()) {
            const auto m = it.next();
            qsizetype a = m.capturedStart(u"v");
            qsizetype b = m.capturedEnd(u"v");
            if (b - a >= 2 && (s[a] == u'"' || s[a] == u'\'') && s[b - 1] == s[a]) {
                ++a;
                --b;
            }
            // OpenSSL's forms of a pass phrase argument: "pass:" gives it, the others
            // name where it is read from.
            static const QRegularExpression source(QStringLiteral(R"(^(?:env|file|fd):|^stdin$)"));
            if (source.match(s.mid(a, b - a)).hasMatch()) continue;
            if (s.mid(a, b - a).startsWith(QLatin1String("pass:"))) a += 5;
            const QStringView v = s.mid(a, b - a);
            if (isSafeValue(v)) continue;
            if (rules[r].plausibleOnly && !plausibleSecret(v)) continue;
            add(spans, a, b);
        }
    }
    // htpasswd -b [file] user password
    static const QRegularExpression htpasswd(QStringLiteral(R"(\bhtpasswd\s+(.*))"));
    const auto m = htpasswd.match(s);
    if (m.hasMatch()) {
        QString flags;
        std::vector<Span> positional;
        const QStringView rest = m.capturedView(1);
        const qsizetype base = m.capturedStart(1);
        qsizetype i = 0;
        while (i < rest.size()) {
            while (i < rest.size() && rest[i].isSpace()) ++i;
            qsizetype e = i;
            while (e < rest.size() && !rest[e].isSpace() && !QStringView(u"|;&").contains(rest[e])) ++e;
            if (e == i) break;
            if (rest[i] == u'-') flags += rest.mid(i + 1, e - i - 1);
            else positional.push_back({base + i, base + e});
            i = e;
            if (i < rest.size() && QStringView(u"|;&").contains(rest[i])) break;
        }
        if (flags.contains(u'b')) {
            const size_t at = flags.contains(u'n') ? 1 : 2;
            if (positional.size() > at) add(spans, positional[at].start, positional[at].end);
        }
    }
}

// Cookie headers and cookie strings: every value of their pairs.
void cookieValues(QStringView s, std::vector<Span>& spans) {
    static const QRegularExpression header(QStringLiteral(R"((?i)(?:^|[\s"'({,])(?:set-)?cookie\s*["']?\s*[:=]\s*["']?)"));
    const auto m = header.match(s);
    if (!m.hasMatch()) return;
    qsizetype p = m.capturedEnd();
    while (p < s.size()) {
        qsizetype eq = p;
        while (eq < s.size() && s[eq] != u'=' && s[eq] != u';' && s[eq] != u'"' && s[eq] != u'\'') ++eq;
        if (eq >= s.size() || s[eq] != u'=') break;
        const QStringView name = s.mid(p, eq - p).trimmed();
        qsizetype e = eq + 1;
        while (e < s.size() && s[e] != u';' && s[e] != u'"' && s[e] != u'\'' && !s[e].isSpace()) ++e;
        if (!equalsAny(name, {"path", "domain", "expires", "max-age", "samesite", "secure", "httponly", "version"}) &&
            !isSafeValue(s.mid(eq + 1, e - eq - 1))) {
            add(spans, eq + 1, e);
        }
        if (e >= s.size() || s[e] != u';') break;
        p = e + 1;
    }
}

// Credentials in an address, with or without its scheme: user:password@host.
void addressCredentials(QStringView s, std::vector<Span>& spans) {
    static const QRegularExpression re(
        QStringLiteral(R"((?<![\w.%+-])([A-Za-z_][\w.%+-]*):([^\s:@/'"<>()\[\]{}]+)@([A-Za-z0-9][\w.-]*))"));
    auto it = re.globalMatch(s);
    while (it.hasNext()) {
        const auto m = it.next();
        if (equalsAny(m.capturedView(1), {"mailto", "xmpp", "sip", "tel", "http", "https", "git", "ssh", "news", "urn"})) {
            continue;
        }
        if (isSafeValue(m.capturedView(2))) continue;
        add(spans, m.capturedStart(2), m.capturedEnd(2));
    }
}

// Twelve to twenty-four short lower-case words alone in quotes or after a name for
// them: a wallet's seed phrase.
void seedPhrases(QStringView s, std::vector<Span>& spans) {
    static const QRegularExpression re(QStringLiteral(R"((?<![\w'’-])((?:[a-z]{3,8}[ \t]+){11,23}[a-z]{3,8})(?![\w'’-]))"));
    static const QRegularExpression named(QStringLiteral(R"((?i)(mnemonic|seed|phrase|recovery|wallet|bip39|words))"));
    static const QSet<QString> common{
        QStringLiteral("the"),  QStringLiteral("and"),  QStringLiteral("for"),  QStringLiteral("with"),
        QStringLiteral("that"), QStringLiteral("this"), QStringLiteral("from"), QStringLiteral("are"),
        QStringLiteral("was"),  QStringLiteral("not"),  QStringLiteral("you"),  QStringLiteral("but"),
        QStringLiteral("have"), QStringLiteral("has"),  QStringLiteral("will"), QStringLiteral("should"),
        QStringLiteral("when"), QStringLiteral("into"), QStringLiteral("than"), QStringLiteral("then"),
        QStringLiteral("which"), QStringLiteral("what"), QStringLiteral("there"), QStringLiteral("their"),
    };
    int namedLine = -1;
    auto it = re.globalMatch(s);
    while (it.hasNext()) {
        const auto m = it.next();
        const QStringList words = m.captured(1).split(QRegularExpression(QStringLiteral(R"(\s+)")));
        if (words.size() % 3 != 0) continue;
        int usual = 0;
        for (const QString& w : words) usual += common.contains(w);
        if (usual > 1) continue;
        const qsizetype a = m.capturedStart(1);
        const qsizetype b = m.capturedEnd(1);
        const bool quoted = a > 0 && b < s.size() && QStringView(u"\"'`").contains(s[a - 1]) && s[b] == s[a - 1];
        const bool alone = s.left(a).trimmed().isEmpty() && s.mid(b).trimmed().isEmpty() &&
                           (words.size() == 12 || words.size() == 24);
        (void)quoted;
        if (namedLine < 0) namedLine = named.match(s).hasMatch() ? 1 : 0;  // once a line, not once a match
        if (!alone && namedLine == 0) continue;
        add(spans, a, b);
    }
}

// A key written as a list of bytes: sixteen or more numbers up to 255, mostly distinct.
void byteLists(QStringView s, std::vector<Span>& spans) {
    static const QRegularExpression list(QStringLiteral(
        R"(((?:(?:0[xX][0-9a-fA-F]{1,2}|\d{1,3})[uU]?\s*,\s*){15,}(?:0[xX][0-9a-fA-F]{1,2}|\d{1,3})[uU]?))"));
    static const QRegularExpression escapes(QStringLiteral(R"(((?:\\x[0-9a-fA-F]{2}){16,}))"));
    auto it = list.globalMatch(s);
    while (it.hasNext()) {
        const auto m = it.next();
        QSet<int> distinct;
        int count = 0;
        bool bytes = true;
        for (const QString& item : m.captured(1).split(u',')) {
            QString t = item.trimmed();
            if (t.endsWith(u'u') || t.endsWith(u'U')) t.chop(1);
            bool ok = false;
            const int v = t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? t.mid(2).toInt(&ok, 16) : t.toInt(&ok);
            if (!ok || v > 255) bytes = false;
            distinct.insert(v);
            ++count;
        }
        // Tables of small numbers are common in code: a list that opens here, and is
        // long or named for a key.
        const QStringView before = s.left(m.capturedStart(1)).trimmed();
        const bool opens = before.endsWith(u'[') || before.endsWith(u'{') || before.endsWith(u'(');
        if (bytes && opens && distinct.size() * 2 >= count && (count >= 32 || saysSecretNearby(s) ||
                                                              before.contains(QLatin1String("key"), Qt::CaseInsensitive) ||
                                                              before.contains(QLatin1String("kp")))) {
            add(spans, m.capturedStart(1), m.capturedEnd(1));
        }
    }
    auto esc = escapes.globalMatch(s);
    while (esc.hasNext()) {
        const auto m = esc.next();
        QSet<QString> distinct;
        for (qsizetype k = m.capturedStart(1); k + 4 <= m.capturedEnd(1); k += 4) distinct.insert(s.mid(k, 4).toString());
        if (distinct.size() * 8 >= m.capturedLength(1)) add(spans, m.capturedStart(1), m.capturedEnd(1));
    }
}

// Runs of the characters of base64 (both alphabets), base32 and hexadecimal that look
// random, except public SSH keys.
void randomRuns(QStringView s, std::vector<Span>& spans) {
    static const QRegularExpression publicKey(
        QStringLiteral(R"((ssh-(rsa|dss|ed25519)|ecdsa-sha2-\w+|sk-ssh-\S+|sk-ecdsa-\S+)\s+AAAA)"));
    const bool hasPublicKey = publicKey.match(s).hasMatch();
    auto inRun = [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '+' || u == '/' ||
               u == '=' || u == '_' || u == '-';
    };
    qsizetype i = 0;
    while (i < s.size()) {
        if (!inRun(s[i])) {
            ++i;
            continue;
        }
        qsizetype e = i;
        while (e < s.size() && inRun(s[e])) ++e;
        const QStringView run = s.mid(i, e - i);
        // Subresource integrity and similar digests name their algorithm first.
        static const QRegularExpression digest(QStringLiteral(R"(^(sha\d+|md5)[-_])"), QRegularExpression::CaseInsensitiveOption);
        if (run.size() >= 16 && !(hasPublicKey && run.startsWith(QLatin1String("AAAA"))) && !digest.match(run).hasMatch()) {
            if (looksRandom(run, s)) {
                add(spans, i, e);
            } else if (run.contains(u'/') || run.contains(u'-') || run.contains(u'_')) {
                // A path or name with a random chunk in it (a token in a file name).
                qsizetype a = 0;
                for (qsizetype k = 0; k <= run.size(); ++k) {
                    if (k == run.size() || run[k] == u'/' || run[k] == u'-' || run[k] == u'_') {
                        if (k - a >= 12 && looksRandom(run.mid(a, k - a), s, 12)) add(spans, i + a, i + k);
                        a = k + 1;
                    }
                }
            }
        }
        i = e;
    }
}

// One line without line ends in it: the spans of every value found.
struct LineState {
    int& pending;
    int& dataIndent;
    bool& secretKind;
    SecretTableColumns& table;
    ToolLines tools;
};

// How many lines after a name without a value may carry it; and the mark of a list of
// values right under the name, whose items follow one another.
constexpr int kNameLines = 4;
constexpr int kInList = kNameLines + 1;

void valuesOfSegment(QStringView s, LineState state, std::vector<Span>& spans) {
    const qsizetype before = qsizetype(spans.size());
    qsizetype indent = 0;
    while (indent < s.size() && (s[indent] == u' ' || s[indent] == u'\t')) ++indent;
    static const QRegularExpression secretKind(QStringLiteral(R"(^\s*kind:\s*["']?(Secret|SealedSecret)["']?\s*$)"));
    if (secretKind.match(s).hasMatch()) state.secretKind = true;
    // Kubernetes: the values under data and stringData.
    static const QRegularExpression dataBlock(QStringLiteral(R"(^\s*(data|stringData|binaryData):\s*$)"));
    if (state.dataIndent >= 0 && indent <= state.dataIndent && !s.trimmed().isEmpty()) state.dataIndent = -1;
    if (state.dataIndent >= 0) {
        static const QRegularExpression entry(QStringLiteral(R"(^\s*["']?[\w.-]+["']?\s*:\s*["']?([^\s"']+))"));
        const auto m = entry.match(s);
        if (m.hasMatch()) {
            const QStringView v = m.capturedView(1);
            static const QRegularExpression base64(QStringLiteral(R"(^[A-Za-z0-9+/]{8,}={0,2}$)"));
            if (!isSafeValue(v) && v != u'|' && v != u'>' &&
                (state.secretKind || (base64.match(v).hasMatch() && v.size() % 4 == 0))) {
                add(spans, m.capturedStart(1), m.capturedEnd(1));
            }
        }
    }
    if (dataBlock.match(s).hasMatch()) state.dataIndent = int(indent);

    // The value of a name seen on a line before.
    if (state.pending > 0) {
        static const QRegularExpression valueLine(QStringLiteral(
            R"(^\s*(?:-\s*)?["']?(?i:value|default|defaultvalue|initial|val|string|content|text|data|secret|password|plain)["']?\s*[:=]\s*)"));
        static const QRegularExpression reference(QStringLiteral(R"((?i)valueFrom|secretKeyRef|fromSecret|ref:|\$\{)"));
        static const QRegularExpression bare(QStringLiteral(R"(^\s*(?:-\s+)?["']?([^\s"':=,{}\[\]]+)["']?\s*,?\s*$)"));
        static const QRegularExpression element(QStringLiteral(R"(^\s*<([\w:.-]+)[^>]*>([^<]+)</\1>\s*$)"));
        const auto v = valueLine.match(s);
        const auto x = element.match(s);
        if (reference.match(s).hasMatch()) {
            state.pending = 0;
        } else if (x.hasMatch()) {
            if (!isSafeValue(x.capturedView(2))) add(spans, x.capturedStart(2), x.capturedEnd(2));
            state.pending = 0;
        } else if (v.hasMatch()) {
            const qsizetype p = skipBlanks(s, v.capturedEnd());
            const Span value = valueAt(s, p);
            const QStringView text = s.mid(value.start, value.end - value.start);
            if (!isSafeValue(text) && !(value.start == p && isCode(s, value))) add(spans, value.start, value.end);
            state.pending = 0;
        } else if (const auto b = bare.match(s); b.hasMatch() && !s.trimmed().isEmpty()) {
            const bool quotedBare = b.capturedStart(1) > 0 && QStringView(u"\"'").contains(s[b.capturedStart(1) - 1]);
            // A list right under the name (passwords: then "- a", "- b"): each of its
            // items, which stand for themselves however plain.
            static const QRegularExpression listItem(QStringLiteral(R"(^\s*-\s+\S)"));
            const bool item = listItem.match(s).hasMatch() && state.pending >= kNameLines;
            if (!isSafeValue(b.capturedView(1)) && (quotedBare || item || plausibleSecret(b.capturedView(1)))) {
                add(spans, b.capturedStart(1), b.capturedEnd(1));
            }
            state.pending = item ? kInList : 0;
        } else if (s.trimmed() == u"}" || s.trimmed().startsWith(u'<')) {
            --state.pending;
        } else {
            --state.pending;
        }
    }

    bool nameWithoutValue = false;
    namedValues(s, spans, nameWithoutValue);
    if (nameWithoutValue) state.pending = kNameLines;
    callArguments(s, spans);
    flagValues(s, spans);
    toolValues(s, state.tools, spans);
    proseValues(s, spans);
    tableValues(s, state.table, spans);
    cookieValues(s, spans);
    addressCredentials(s, spans);
    seedPhrases(s, spans);
    byteLists(s, spans);
    randomRuns(s, spans);
    shapedValues(s, spans);
    (void)before;
}

}  // namespace

QString _readableLine(QStringView line) {
    const QString plain = withoutZeroBytes(line);
    QString text = decoded(plain).text;
    for (QChar& c : text) {
        if (isLineEnd(c)) c = u'\n';
    }
    return text;
}

QString SecretRedactor::redact(QStringView input) {
    const QString line = withoutZeroBytes(input);
    const Mapped m = decoded(line);
    std::vector<Span> spans;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= m.text.size(); ++i) {
        if (i < m.text.size() && !isLineEnd(m.text[i])) continue;
        std::vector<Span> found;
        valuesOfSegment(QStringView(m.text).mid(start, i - start),
                        LineState{pending_, dataIndent_, secretKind_, table_, {promptLines_, blockLine_, pairLines_}}, found);
        for (const Span& s : found) spans.push_back({s.start + start, s.end + start});
        start = i + 1;
    }
    if (spans.empty()) return line;
    // Back to the line as it came (escapes and all), joined where they overlap.
    for (Span& s : spans) {
        s.start = m.at[size_t(s.start)];
        s.end = m.at[size_t(s.end)];
    }
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    std::vector<Span> joined;
    for (const Span& s : spans) {
        if (s.end <= s.start) continue;
        if (!joined.empty() && s.start <= joined.back().end) {
            joined.back().end = std::max(joined.back().end, s.end);
        } else {
            joined.push_back(s);
        }
    }
    QString out;
    out.reserve(line.size());
    qsizetype at = 0;
    for (const Span& s : joined) {
        out += QStringView(line).mid(at, s.start - at);
        out += secretPlaceholder;
        at = s.end;
        ++replaced_;
    }
    out += QStringView(line).mid(at);
    return out;
}

}  // namespace zorvik
