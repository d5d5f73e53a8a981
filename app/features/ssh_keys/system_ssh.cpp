/*
 * Reads the user's OpenSSH setup from the .ssh folder under the home folder: the default identity
 * files, the IdentityFile entries that the config gives one host, that host's HostName and Port
 * override, and the SHA256 fingerprints that known_hosts records for it. Each "Now" method does
 * blocking file work, and all of them except readPrivateKeyNow turn a failure into an empty
 * result. The matching public methods copy the object and hand that work to runOnWorker, returning
 * a QFuture. identityFilesIn and endpointIn parse config lines through configLine, hostPatternList
 * and hostSpecMatches, and known_hosts lines go through the same hostSpecMatches. keyFromFile
 * builds each key, taking its public line from a .pub file or from the unencrypted private key.
 */
#include "features/ssh_keys/system_ssh.h"

#include "core/async/worker.h"
#include "features/ssh_keys/ssh_key_library.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QStringDecoder>

#include <stdexcept>

namespace zorvik {
namespace {

// Thrown by readText. The Now methods and keyFromFile catch it with catch (...) to drop a key or
// return empty; readPrivateKeyNow lets it reach its caller.
class FileReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// UTF-8 text of a file; a file that is not valid UTF-8 counts as unreadable.
QString readText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileReadError("cannot read " + path.toStdString() + ": " +
                            file.errorString().toStdString());
    const QByteArray bytes = file.readAll();
    // readAll can return partial data after a device error, so the error state is checked before
    // decoding.
    if (file.error() != QFileDevice::NoError)
        throw FileReadError("cannot read " + path.toStdString());
    // A stateless decoder with a hasError check makes any invalid byte sequence throw, instead of
    // yielding text with replacement characters.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError()) throw FileReadError(path.toStdString() + " is not UTF-8 text");
    return text;
}

// Splitting on an optional \r before \n gives CRLF files lines without a trailing \r. A final
// newline leaves an empty last entry, which every caller skips as blank.
QStringList readLines(const QString& path) {
    static const QRegularExpression lineBreak(QStringLiteral("\r?\n"));
    return readText(path).split(lineBreak);
}

// cleanPath collapses doubled or trailing separators, so "/home/u/" joined with ".ssh" gives
// "/home/u/.ssh".
QString joinPath(const QString& folder, const QString& name) {
    return QDir::cleanPath(folder + QLatin1Char('/') + name);
}

const QRegularExpression& blanks() {
    static const QRegularExpression re(QStringLiteral("\\s+"));
    return re;
}

// Splits a config line into keyword and value, separated by "=" with optional spaces or by
// whitespace. The lazy keyword stops before "=", so "Port=2222" gives "Port" and "2222", and "Port
// 2222" gives the same.
const QRegularExpression& configLine() {
    static const QRegularExpression re(QStringLiteral("^(\\S+?)\\s*(?:=\\s*|\\s+)(.+)$"));
    return re;
}

// Strips only one pair of enclosing double quotes; a lone quote character is kept as it is.
QString unquote(const QString& value) {
    if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
        return value.mid(1, value.size() - 2);
    return value;
}

// Host lines separate their patterns with whitespace; joining them with commas lets
// hostSpecMatches handle them like known_hosts lists, so "a  b" becomes "a,b".
QString hostPatternList(const QString& value) {
    return value.split(blanks(), Qt::SkipEmptyParts).join(QLatin1Char(','));
}

// Turns "*" into any run of characters and "?" into one character, escapes everything else and
// anchors the result, so "*.lan" matches "git.lan" but not "git.lan.x". The name is tried
// lowercased and as given; the pattern is never lowercased.
bool globMatches(const QString& pattern, const QString& name) {
    QString expression;
    for (const QChar c : pattern) {
        if (c == QLatin1Char('*')) expression += QStringLiteral(".*");
        else if (c == QLatin1Char('?')) expression += QLatin1Char('.');
        else expression += QRegularExpression::escape(QString(c));
    }
    const QRegularExpression re(QRegularExpression::anchoredPattern(expression),
                                QRegularExpression::DotMatchesEverythingOption);
    return re.match(name.toLower()).hasMatch() || re.match(name).hasMatch();
}

// Any decoding error gives nullopt instead of partially decoded bytes.
std::optional<QByteArray> strictBase64(const QString& text) {
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok) return std::nullopt;
    // toLatin1 turns characters outside Latin-1 into "?", which the strict
    // decoder refuses; anything else outside the alphabet is refused as well.
    return decoded.decoded;
}

// A hashed entry "|1|salt|hash" splits into "", "1", salt and hash. Each candidate name is
// HMAC-SHA1 hashed with the decoded salt as key and compared with the stored hash.
bool hashedMatches(const QString& entry, const QSet<QString>& names) {
    const QStringList parts = entry.split(QLatin1Char('|'));
    if (parts.size() < 4) return false;
    const auto salt = strictBase64(parts[2]);
    const auto hash = strictBase64(parts[3]);
    if (!salt || !hash) return false;
    for (const QString& name : names) {
        const QByteArray mac =
            QMessageAuthenticationCode::hash(name.toUtf8(), *salt, QCryptographicHash::Sha1);
        if (mac.size() == hash->size() && mac == *hash) return true;
    }
    return false;
}

// Expects "hosts keytype base64-blob", optionally followed by more fields. Lines starting with "@"
// carry a marker before the hosts and are skipped. The fingerprint is the SHA-256 of the decoded
// key blob, in base64 without padding.
std::optional<QString> fingerprintIfMatching(const QString& rawLine, const QSet<QString>& names) {
    const QString line = rawLine.trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char('@')))
        return std::nullopt;
    const QStringList fields = line.split(blanks());
    if (fields.size() < 3) return std::nullopt;
    if (!SystemSsh::hostSpecMatches(fields[0], names)) return std::nullopt;
    const auto blob = strictBase64(fields[2]);
    if (!blob) return std::nullopt;
    QString digest = QString::fromLatin1(
        QCryptographicHash::hash(*blob, QCryptographicHash::Sha256).toBase64());
    // A 32-byte digest encodes to 44 base64 characters ending in one "=", leaving 43.
    digest.remove(QLatin1Char('='));
    return QStringLiteral("SHA256:") + digest;
}

QString expandPath(QString value, const QString& home, const QString& host) {
    value.replace(QStringLiteral("%d"), home);
    value.replace(QStringLiteral("%h"), host);
    if (value == QStringLiteral("~")) {
        value = home;
    } else if (value.startsWith(QStringLiteral("~/")) || value.startsWith(QStringLiteral("~\\"))) {
        value = joinPath(home, value.mid(2));
    }
    if (QDir::isAbsolutePath(value)) return QDir::cleanPath(value);
    return QDir::cleanPath(home + QStringLiteral("/.ssh/") + value);
}

// Uses the first line of the .pub file only if it has at least two whitespace-separated fields.
// Otherwise it derives the line from the private key, unless the key is encrypted. A parse failure
// gives an empty line rather than losing the key.
QString publicLineFor(const QString& privateFile, const QString& privateText, bool encrypted) {
    const QString pubFile = privateFile + QStringLiteral(".pub");
    if (QFileInfo::exists(pubFile)) {
        // An unreadable public half throws: the caller then leaves the key out.
        const QString first = readText(pubFile).trimmed().section(QLatin1Char('\n'), 0, 0).trimmed();
        if (first.split(blanks()).size() >= 2) return first;
    }
    if (encrypted) return {};
    try {
        return ssh_key_library::parsePrivateKey(privateText, std::nullopt).publicLine();
    } catch (...) {
        return {};
    }
}

// Gives nullopt for a missing or unreadable file. Keys directly in sshFolder get short forms such
// as "system:id_rsa" and "~/.ssh/id_rsa". Others use the cleaned absolute path in both, so one
// file reached through different spellings keeps one id.
std::optional<SshKey> keyFromFile(const QString& file, const QString& sshFolder) {
    try {
        const QFileInfo info(file);
        if (!info.exists()) return std::nullopt;
        const QString privateText = readText(file);
        const bool encrypted = ssh_key_library::isEncrypted(privateText);
        const QString path = QDir::cleanPath(info.absoluteFilePath());
        const bool inFolder = QDir::cleanPath(info.absolutePath()) == QDir::cleanPath(sshFolder);
        const QString id = QStringLiteral("system:") + (inFolder ? info.fileName() : path);
        const QString name = inFolder ? QStringLiteral("~/.ssh/") + info.fileName() : path;
        return SshKey(path, encrypted, id, name, publicLineFor(path, privateText, encrypted),
                      QString(), QString());
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

// USERPROFILE wins over HOME when both are set.
std::optional<QString> SystemSsh::osHome() {
    if (qEnvironmentVariableIsSet("USERPROFILE")) return qEnvironmentVariable("USERPROFILE");
    if (qEnvironmentVariableIsSet("HOME")) return qEnvironmentVariable("HOME");
    return std::nullopt;
}

std::optional<QString> SystemSsh::sshDir() const {
    // With no home, or an empty one, there is no folder, and every query below returns an empty
    // result.
    if (!_home || _home->isEmpty()) return std::nullopt;
    return joinPath(*_home, QStringLiteral(".ssh"));
}

QList<SshKey> SystemSsh::keysNow() const {
    QList<SshKey> result;
    const auto folder = sshDir();
    if (!folder) return result;
    // Only existing, readable files are listed, in this order.
    for (const char* name : {"id_ed25519", "id_ecdsa", "id_rsa"}) {
        if (auto key = keyFromFile(joinPath(*folder, QString::fromLatin1(name)), *folder))
            result.append(*key);
    }
    return result;
}

QList<SshKey> SystemSsh::keysForNow(const QString& host) const {
    QList<SshKey> result;
    const auto folder = sshDir();
    if (!folder || host.isEmpty()) return result;
    try {
        const QString config = joinPath(*folder, QStringLiteral("config"));
        if (!QFileInfo::exists(config)) return result;
        // The config may name one file in several blocks; seen keeps the first key for each id.
        const QStringList paths = identityFilesIn(readLines(config), host, *_home);
        QSet<QString> seen;
        for (const QString& path : paths) {
            auto key = keyFromFile(path, *folder);
            if (!key || seen.contains(key->id())) continue;
            seen.insert(key->id());
            result.append(*key);
        }
        return result;
    } catch (...) {
        return {};
    }
}

std::optional<SshEndpoint> SystemSsh::endpointForNow(const QString& host) const {
    const auto folder = sshDir();
    if (!folder || host.isEmpty()) return std::nullopt;
    try {
        const QString config = joinPath(*folder, QStringLiteral("config"));
        if (!QFileInfo::exists(config)) return std::nullopt;
        return endpointIn(readLines(config), host);
    } catch (...) {
        return std::nullopt;
    }
}

QString SystemSsh::knownFingerprintsNow(const QString& host, std::optional<int> port) const {
    const auto folder = sshDir();
    if (!folder || host.isEmpty()) return {};
    try {
        const QString knownHosts = joinPath(*folder, QStringLiteral("known_hosts"));
        if (!QFileInfo::exists(knownHosts)) return {};
        // Entries for a non-default port are stored as "[host]:port", for example
        // "[git.lan]:2222"; the plain host name is checked as well.
        QSet<QString> names{host};
        if (port && *port != 22)
            names.insert(QStringLiteral("[%1]:%2").arg(host).arg(*port));
        QStringList found;
        for (const QString& line : readLines(knownHosts)) {
            const auto fingerprint = fingerprintIfMatching(line, names);
            // Each fingerprint appears once, in file order, and the results are joined with single
            // spaces.
            if (fingerprint && !found.contains(*fingerprint)) found.append(*fingerprint);
        }
        return found.join(QLatin1Char(' '));
    } catch (...) {
        return {};
    }
}

QString SystemSsh::readPrivateKeyNow(const SshKey& key) {
    if (!key.filePath()) throw FileReadError("the key has no file");
    return readText(*key.filePath());
}

QFuture<QList<SshKey>> SystemSsh::keys() const {
    // Capturing a copy of the object lets the worker run after the caller's object is gone.
    return runOnWorker([self = *this] { return self.keysNow(); });
}

QFuture<QList<SshKey>> SystemSsh::keysFor(const QString& host) const {
    return runOnWorker([self = *this, host] { return self.keysForNow(host); });
}

QFuture<QString> SystemSsh::readPrivateKey(const SshKey& key) const {
    return runOnWorker([key] { return readPrivateKeyNow(key); });
}

QFuture<std::optional<SshEndpoint>> SystemSsh::endpointFor(const QString& host) const {
    return runOnWorker([self = *this, host] { return self.endpointForNow(host); });
}

QFuture<QString> SystemSsh::knownFingerprints(const QString& host, std::optional<int> port) const {
    return runOnWorker([self = *this, host, port] { return self.knownFingerprintsNow(host, port); });
}

// Host lines switch collection on or off for the lines that follow. Lines after a Match line are
// ignored until the next Host line. IdentityFile values from every applying block are kept in file
// order.
QStringList SystemSsh::identityFilesIn(const QStringList& lines, const QString& host,
                                       const QString& home) {
    QStringList paths;
    bool applies = true;  // lines before the first Host line apply to every host
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        const auto match = configLine().match(line);
        if (!match.hasMatch()) continue;
        const QString keyword = match.captured(1).toLower();
        const QString value = match.captured(2).trimmed();
        if (keyword == QStringLiteral("host")) {
            applies = hostSpecMatches(hostPatternList(value), {host});
        } else if (keyword == QStringLiteral("match")) {
            applies = false;  // Match conditions are not evaluated
        } else if (keyword == QStringLiteral("identityfile") && applies) {
            paths.append(expandPath(unquote(value), home, host));
        }
    }
    return paths;
}

// Only the first HostName and the first valid Port (1 to 65535) from applying blocks are used; an
// invalid Port leaves room for a later one.
std::optional<SshEndpoint> SystemSsh::endpointIn(const QStringList& lines, const QString& host) {
    bool applies = true;
    std::optional<QString> hostName;
    std::optional<int> port;
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        const auto match = configLine().match(line);
        if (!match.hasMatch()) continue;
        const QString keyword = match.captured(1).toLower();
        const QString value = unquote(match.captured(2).trimmed());
        if (keyword == QStringLiteral("host")) {
            applies = hostSpecMatches(hostPatternList(value), {host});
        } else if (keyword == QStringLiteral("match")) {
            applies = false;
        } else if (keyword == QStringLiteral("hostname") && applies && !hostName) {
            // A "%h.lan" value for host "git" gives "git.lan".
            hostName = QString(value).replace(QStringLiteral("%h"), host);
        } else if (keyword == QStringLiteral("port") && applies && !port) {
            bool ok = false;
            const int number = value.toInt(&ok);
            if (ok && number > 0 && number <= 65535) port = number;
        }
    }
    // Returns nothing when no override applies. "Host git" with "Port 2222" gives git on 2222, and
    // a HostName equal to the host with no Port gives nullopt.
    if ((hostName && *hostName != host) || port) return SshEndpoint{hostName.value_or(host), port};
    return std::nullopt;
}

// A negated pattern that matches rejects the names at once, whatever comes before it. Otherwise
// any positive hit matches, so "*.lan,!bad.lan" rejects "bad.lan", and a list of only negated
// patterns never matches.
bool SystemSsh::hostSpecMatches(const QString& patternList, const QSet<QString>& names) {
    if (patternList.startsWith(QStringLiteral("|1|"))) return hashedMatches(patternList, names);
    bool matched = false;
    for (QString pattern : patternList.split(QLatin1Char(','))) {
        const bool negated = pattern.startsWith(QLatin1Char('!'));
        if (negated) pattern.remove(0, 1);
        bool hit = false;
        for (const QString& name : names) hit = hit || globMatches(pattern, name);
        if (hit && negated) return false;
        if (hit) matched = true;
    }
    return matched;
}

}  // namespace zorvik
