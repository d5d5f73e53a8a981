// Finding the LFS endpoint of a repository: directly from an HTTPS remote, or for
// an SSH remote by running git-lfs-authenticate on the SSH server, with libssh for
// stored keys and the system ssh program for the agent.
#include "core/git/lfs/lfs_transfer.h"

#include "core/git/transport/libssh_handles.h"

#include <libssh/libssh.h>

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <memory>
#include <stdexcept>

namespace zorvik::git {

namespace {

// Removes every leading slash, so "/team/repo.git" and "team/repo.git" give the same path; a text
// made only of slashes becomes empty.
QString stripSlash(QString text) {
    while (text.startsWith(u'/')) text.remove(0, 1);
    return text;
}

// A user or host name that cannot be read as an option by ssh, nor carry anything
// but a name.
bool isPlainName(const QString& name) {
    // The first character must be a letter, digit or underscore, so a name can never start with
    // "-" or "."; after it only letters, digits, underscore, dot and hyphen may follow, which
    // rules out blanks, "@", ":" and shell characters.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_.-]*$"));
    return plain.match(name).hasMatch();
}

// The SSH library refused the login.
class SshLoginRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};


// Serves as the key import's prompt callback: answering SSH_ERROR makes any request for a
// passphrase fail at once instead of waiting for input.
int refusePrompt(const char*, char*, size_t, int, int, void*) {
    return SSH_ERROR;  // the passphrase comes with the credentials, never from a terminal
}

// Appends libssh's last error text when there is a session and it has one, e.g. "Kein SSH-Kanal:
// <detail>"; with a null session or an empty detail only `what` is thrown.
[[noreturn]] void sshFailure(ssh_session session, const QString& what) {
    const QString detail = session ? QString::fromUtf8(ssh_get_error(session)) : QString();
    throw std::runtime_error((detail.isEmpty() ? what : what + QStringLiteral(": ") + detail).toStdString());
}

// Renders the SHA-256 hash of the key as "SHA256:" followed by unpadded Base64; answers an empty
// string when libssh cannot compute the hash.
QString fingerprintOf(ssh_key key) {
    unsigned char* hash = nullptr;
    size_t length = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != 0) return {};
    // The hash is copied into Qt memory before the next line releases libssh's buffer.
    const QByteArray bytes(reinterpret_cast<const char*>(hash), qsizetype(length));
    ssh_clean_pubkey_hash(&hash);
    // Malformed bytes cannot occur in Base64; the text is ASCII.
    return QStringLiteral("SHA256:") +
           QString::fromLatin1(bytes.toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals));
}

// Runs `command` through libssh with the stored private key and answers its output as text. The
// key is imported first, then the connection is made. The host key must pass the credentials'
// trust check before the key is used to log in, the command is executed, and the output is read
// until end of file or until `limit` runs out.
QString runWithKey(const LfsSshTarget& target, const SshKeyCredentials& key, const QString& command,
                   std::chrono::milliseconds limit) {
    // The deadline starts before the key import and the connect, so `limit` bounds the whole
    // exchange and not only the reading.
    const QDeadlineTimer deadline(limit.count());
    const QByteArray pem = key.privateKey().toUtf8();
    const QByteArray passphrase = key.passphrase().toUtf8();
    ssh_key rawKey = nullptr;
    // An empty passphrase is passed as null; because refusePrompt never supplies one, a wrong or
    // missing passphrase fails here.
    if (ssh_pki_import_privkey_base64(pem.constData(), passphrase.isEmpty() ? nullptr : passphrase.constData(),
                                      refusePrompt, nullptr, &rawKey) != SSH_OK) {
        throw std::runtime_error("Der private SSH-Schlüssel lässt sich nicht lesen (falsche Passphrase?).");
    }
    // KeyPtr, SessionPtr and ChannelPtr own the libssh handles, so every throw below releases
    // them.
    KeyPtr privateKey(rawKey);

    SessionPtr session(ssh_new());
    if (!session) throw std::bad_alloc();
    ssh_session s = session.get();
    bool no = false;
    const QByteArray host = target.host.toUtf8();
    const QByteArray user = target.user.toUtf8();
    const unsigned int port = unsigned(target.port);
    // libssh's timeout takes whole seconds, so the limit is rounded up and kept at least 1: 1500
    // ms gives 2 s, 200 ms gives 1 s.
    const long seconds = std::max<long>(1, long((limit.count() + 999) / 1000));
    // Only the target decides where to connect; the user's ssh configuration plays no part.
    ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(s, SSH_OPTIONS_HOST, host.constData());
    ssh_options_set(s, SSH_OPTIONS_PORT, &port);
    ssh_options_set(s, SSH_OPTIONS_USER, user.constData());
    ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &seconds);
    if (ssh_connect(s) != SSH_OK) sshFailure(s, QStringLiteral("Keine Verbindung zu %1").arg(target.host));

    ssh_key rawServerKey = nullptr;
    if (ssh_get_server_publickey(s, &rawServerKey) != SSH_OK) sshFailure(s, QStringLiteral("Kein Host-Schlüssel"));
    KeyPtr serverKey(rawServerKey);
    const QString fingerprint = fingerprintOf(serverKey.get());
    // The host key is checked before the key is offered, so an untrusted host never sees a login
    // attempt; the exception carries the fingerprint and whether the host already has a recorded
    // entry.
    if (!key.trusts(target.host, fingerprint))
        throw HostKeyException(target.host, fingerprint, key.knownHosts().contains(target.host));

    const int auth = ssh_userauth_publickey(s, nullptr, privateKey.get());
    // Denied or only partially accepted logins get their own exception type, which lfsAccessFor
    // turns into an LfsException marked true; any other non-success result is a plain failure.
    if (auth == SSH_AUTH_DENIED || auth == SSH_AUTH_PARTIAL)
        throw SshLoginRefused("Der Server hat den SSH-Schlüssel abgelehnt.");
    if (auth != SSH_AUTH_SUCCESS) sshFailure(s, QStringLiteral("Anmeldung fehlgeschlagen"));

    ChannelPtr channel(ssh_channel_new(s));
    if (!channel || ssh_channel_open_session(channel.get()) != SSH_OK) sshFailure(s, QStringLiteral("Kein SSH-Kanal"));
    if (ssh_channel_request_exec(channel.get(), command.toUtf8().constData()) != SSH_OK)
        sshFailure(s, QStringLiteral("Der Befehl lässt sich nicht starten"));

    QByteArray output;
    char buffer[4096];
    for (;;) {
        if (deadline.hasExpired()) throw std::runtime_error("Der Befehl antwortet nicht rechtzeitig.");
        // Each read waits at most 100 ms and never longer than the time left, but at least 1 ms,
        // so the deadline is checked again at least every 100 ms; with 40 ms left the read waits
        // 40 ms.
        const int wait = int(std::clamp<qint64>(deadline.remainingTime(), 1, 100));
        const int n = ssh_channel_read_timeout(channel.get(), buffer, sizeof buffer, 0, wait);
        if (n == SSH_ERROR) sshFailure(s, QStringLiteral("Lesen über SSH fehlgeschlagen"));
        if (n > 0) output.append(buffer, n);
        for (;;) {
            const int e = ssh_channel_read_nonblocking(channel.get(), buffer, sizeof buffer, 1);
            if (e <= 0) break;
            output.append(buffer, e);
        }
        // The loop ends only after a read returned nothing and the server signalled end of file; a
        // 0 without EOF just means the wait ran out.
        if (n == 0 && ssh_channel_is_eof(channel.get())) break;
    }
    return QString::fromUtf8(output);
}

// BatchMode=yes makes ssh fail instead of asking for a password or a host confirmation, and "--"
// ends the options, so user@host and the command are never read as options.
QString runWithSystemSsh(const LfsSshTarget& target, const QString& command, const LfsDiscoveryOptions& options) {
    QProcess ssh;
    ssh.start(options.sshProgram, {QStringLiteral("-p"), QString::number(target.port), QStringLiteral("-o"),
                                   QStringLiteral("BatchMode=yes"), QStringLiteral("--"),
                                   target.user + u'@' + target.host, command});
    // Nothing is sent as input; closing it at once lets a remote command that reads input see end
    // of file.
    ssh.closeWriteChannel();
    // Starting and finishing each wait for up to the full time limit.
    if (!ssh.waitForStarted(int(options.timeLimit.count())))
        throw std::runtime_error(("ssh lässt sich nicht starten: " + ssh.errorString()).toStdString());
    if (!ssh.waitForFinished(int(options.timeLimit.count()))) {
        // On a timeout the process is killed and given up to 5 s to end before the exception is
        // thrown.
        ssh.kill();
        ssh.waitForFinished(5000);
        throw std::runtime_error("ssh antwortet nicht rechtzeitig.");
    }
    const QString out = QString::fromUtf8(ssh.readAllStandardOutput());
    const QString err = QString::fromUtf8(ssh.readAllStandardError()).trimmed();
    // A crashed ssh counts as code -1; the message prefers ssh's trimmed error output and
    // otherwise names the code, e.g. "ssh meldet Fehler 255".
    const int code = ssh.exitStatus() == QProcess::NormalExit ? ssh.exitCode() : -1;
    if (code == 0) return out;
    throw LfsException(QStringLiteral("ssh meldet") +
                       (!err.isEmpty() ? QStringLiteral(": ") + err : QStringLiteral(" Fehler %1").arg(code)));
}

}  // namespace

std::optional<SshRemote> SshRemote::parse(const QString& url) {
    const QString t = url.trimmed();
    static const QRegularExpression scp(QStringLiteral("^(?:([\\w.-]+)@)?([\\w.-]+):(?!//)(.+)$"));
    const auto m = scp.match(t);
    if (m.hasMatch() && !t.contains(QLatin1String("://"))) {
        return SshRemote{m.capturedLength(1) > 0 ? m.captured(1) : QStringLiteral("git"), m.captured(2), std::nullopt,
                         stripSlash(m.captured(3))};
    }
    // Tolerant: a blank in the path must reach the path check, not end here.
    const QUrl uri(t, QUrl::TolerantMode);
    if (!uri.isValid() || uri.scheme() != QLatin1String("ssh") || uri.host().isEmpty()) return std::nullopt;
    const QString info = uri.userInfo();
    SshRemote remote;
    remote.user = info.isEmpty() ? QStringLiteral("git") : info.section(u':', 0, 0);
    remote.host = uri.host();
    if (uri.port() != -1) remote.port = uri.port();
    remote.path = stripSlash(uri.path());
    return remote;
}

// Credentials of type SshKeyCredentials go through libssh; any others, including null, go through
// the system ssh program.
QString runOverSsh(const LfsSshTarget& target, const QString& command, const LfsDiscoveryOptions& options) {
    if (const auto* key = dynamic_cast<const SshKeyCredentials*>(target.credentials))
        return runWithKey(target, *key, command, options.timeLimit);
    return runWithSystemSsh(target, command, options);
}

// Only a JSON object whose "href" is a valid https URL with a host is accepted; unreadable JSON
// and every other shape throw LfsException.
LfsAccess parseAuthenticateReply(const QString& text) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.trimmed().toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        throw LfsException(
            QStringLiteral("Der Server kennt kein LFS über SSH (git-lfs-authenticate antwortet nicht lesbar)."));
    }
    if (document.isObject()) {
        const QJsonObject object = document.object();
        const QJsonValue href = object.value(QStringLiteral("href"));
        if (href.isString()) {
            QUrl endpoint(href.toString(), QUrl::StrictMode);
            if (endpoint.isValid() && endpoint.scheme() == QLatin1String("https") && !endpoint.host().isEmpty()) {
                // The path is taken fully encoded and set back tolerantly, so chopping trailing
                // slashes keeps percent escapes intact: ".../info/lfs/" becomes ".../info/lfs".
                QString path = endpoint.path(QUrl::FullyEncoded);
                while (path.endsWith(u'/')) path.chop(1);
                endpoint.setPath(path, QUrl::TolerantMode);
                LfsHeaders headers;
                const QJsonValue header = object.value(QStringLiteral("header"));
                if (header.isObject()) {
                    const QJsonObject h = header.toObject();
                    for (auto it = h.begin(); it != h.end(); ++it) {
                        // Each member of a "header" object becomes a request header, its value
                        // made text by lfsJsonText.
                        headers.insert(it.key(), lfsJsonText(it.value()));
                    }
                }
                return {endpoint, headers};
            }
        }
    }
    throw LfsException(QStringLiteral("Der Server nennt keine HTTPS-Adresse für LFS."));
}

// An HTTPS URL yields its endpoint directly, with no headers and no SSH. Otherwise the URL must
// parse as SSH and the credentials must be SSH credentials. The server then runs
// "git-lfs-authenticate <path> <operation>", and its JSON reply gives the endpoint and headers.
LfsAccess lfsAccessFor(const QString& url, const GitCredentials* credentials, const QString& operation,
                       const LfsDiscoveryOptions& options) {
    if (const auto endpoint = LfsClient::endpointFor(url)) return {*endpoint, std::nullopt};
    const auto remote = SshRemote::parse(url);
    if (!remote) throw LfsException(QStringLiteral("Die Adresse des Repositories ist weder HTTPS noch SSH."));
    const auto* ssh = dynamic_cast<const SshCredentials*>(credentials);
    if (!ssh) throw LfsException(QStringLiteral("Für LFS über SSH fehlen die SSH-Zugangsdaten."));
    // The path becomes part of a remote command line, so only word characters, dots, slashes,
    // tildes and hyphens pass; a blank or a quote is rejected.
    static const QRegularExpression safePath(QStringLiteral("^[\\w./~-]+$"));
    if (!safePath.match(remote->path).hasMatch()) {
        throw LfsException(QStringLiteral("Der Pfad des Repositories enthält Zeichen, die LFS über SSH nicht zulässt."));
    }
    LfsSshTarget target;
    target.user = remote->user;
    // An endpoint in the credentials overrides the URL's host and port, and 22 is the port when
    // neither names one; the user always comes from the URL.
    target.host = ssh->endpoint() ? ssh->endpoint()->host : remote->host;
    target.port = ssh->endpoint() && ssh->endpoint()->port ? *ssh->endpoint()->port : remote->port.value_or(22);
    target.credentials = ssh;
    // Nothing from the repository may become an option of ssh.
    if (!isPlainName(target.user) || !isPlainName(target.host)) {
        throw LfsException(
            QStringLiteral("Benutzer oder Host des Repositories enthalten Zeichen, die LFS über SSH nicht zulässt."));
    }
    QString output;
    try {
        output = runOverSsh(target, QStringLiteral("git-lfs-authenticate ") + remote->path + u' ' + operation, options);
    } catch (const LfsException&) {
        throw;
    } catch (const HostKeyException&) {
        throw;
    } catch (const SshLoginRefused& e) {
        throw LfsException(QStringLiteral("LFS über SSH: ") + QString::fromUtf8(e.what()), true);
    } catch (const std::exception& e) {
        throw LfsException(QStringLiteral("LFS über SSH: ") + QString::fromUtf8(e.what()));
    }
    return parseAuthenticateReply(output);
}

}  // namespace zorvik::git
